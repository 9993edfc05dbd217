#!/usr/bin/env python3
"""Writes the demo's three button icons from the pixel art below.

Each icon is a classic 32x32 Windows icon with 16 colours: one image of
4 bits per pixel on the standard 16-colour palette plus a 1-bit
transparency mask, 766 bytes in all. The files are committed; run this
after changing a picture:

    scripts/make_icons.py           write demo/icon/image/*.ico
    scripts/make_icons.py --check   fail if a committed file differs
"""
import pathlib
import struct
import sys

# The standard 16-colour palette (red, green, blue), by index.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

# Pixel art letters and their palette index; '.' is transparent.
INK = {"k": 0, "g": 2, "o": 3, "G": 8, "y": 11, "w": 15}

SIZE = 32

# An open door: the olive leaf with its yellow knob swung out of a grey and
# white frame.
EXIT = [
    "................................",
    "...kkk..........................",
    "...kookkkkk..GGGGGGGGGGGGGGGG...",
    "...koooooookkkwwwwwwwwwwwwwwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koyyyoooookwkkkkkkkkkkkkwG...",
    "...koyyyoooookwkkkkkkkkkkkkwG...",
    "...koyyyoooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooooookwkkkkkkkkkkkkwG...",
    "...koooooookkkwkkkkkkkkkkkkwG...",
    "...kookkkkk.GGGGGGGGGGGGGGGGGGG.",
    "...kkk..........................",
]

# Start sampling: a dark green triangle pointing right.
RUN = [
    "................................",
    "................................",
    "................................",
    "................................",
    "........g.......................",
    "........ggg.....................",
    "........ggggg...................",
    "........ggggggg.................",
    "........ggggggggg...............",
    "........ggggggggggg.............",
    "........ggggggggggggg...........",
    "........ggggggggggggggg.........",
    "........ggggggggggggggggg.......",
    "........ggggggggggggggggggg.....",
    "........ggggggggggggggggggggg...",
    "........ggggggggggggggggggggggg.",
    "........ggggggggggggggggggggggg.",
    "........ggggggggggggggggggggg...",
    "........ggggggggggggggggggg.....",
    "........ggggggggggggggggg.......",
    "........ggggggggggggggg.........",
    "........ggggggggggggg...........",
    "........ggggggggggg.............",
    "........ggggggggg...............",
    "........ggggggg.................",
    "........ggggg...................",
    "........ggg.....................",
    "........g.......................",
    "................................",
    "................................",
    "................................",
    "................................",
]

# Stop sampling: two dark green upright bars.
STOP = [
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "........gggggg....gggggg........",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
]

ICONS = {"exit.ico": EXIT, "Run.ico": RUN, "Stop.ico": STOP}


def ico_bytes(art):
    """The icon file of one 32x32 picture."""
    if len(art) != SIZE or any(len(row) != SIZE for row in art):
        raise ValueError("pixel art must be 32 rows of 32 letters")
    # Bitmaps are stored bottom row first.
    rows = list(reversed(art))
    colour_rows = b""
    mask_rows = b""
    for row in rows:
        indexes = [INK.get(letter, 0) for letter in row]
        colour_rows += bytes((indexes[x] << 4) | indexes[x + 1] for x in range(0, SIZE, 2))
        mask = 0
        for letter in row:
            mask = (mask << 1) | (letter == ".")
        mask_rows += mask.to_bytes(SIZE // 8, "big")
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    # The image's header counts the colour image and the mask: twice the height.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0,
                         len(colour_rows) + len(mask_rows), 0, 0, len(PALETTE), 0)
    image = header + palette + colour_rows + mask_rows
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, len(PALETTE), 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main(argv):
    check = argv[1:] == ["--check"]
    if argv[1:] and not check:
        print(__doc__, file=sys.stderr)
        return 2
    folder = pathlib.Path(__file__).resolve().parent.parent / "demo" / "icon" / "image"
    stale = []
    for name, art in ICONS.items():
        data = ico_bytes(art)
        assert len(data) == 766, len(data)
        path = folder / name
        if check:
            if not path.exists() or path.read_bytes() != data:
                stale.append(str(path))
        else:
            folder.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
    if stale:
        print("make_icons: out of date, run scripts/make_icons.py: " + " ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
