#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the demo's three button icons and the application icons.

Each button icon is a classic 32x32 Windows icon with 16 colours, drawn
as the pixel art below: one image of 4 bits per pixel on the standard
16-colour palette plus a 1-bit transparency mask, 766 bytes in all.

The application icons (the demo's: a card with a signal on it; the
scope's: three traces on a chart's screen) are drawn from shapes at each
size of the hicolor theme that launchers and menus ask for, as RGBA PNG
files, smoothed by sampling every pixel several times.

The files are committed; run this after changing a picture:

    scripts/make_icons.py           write demo/icon/image/*.ico,
                                    packaging/icons/hicolor/*/apps/dq76180bdemo.png and
                                    packaging/icons/hicolor/*/apps/dq76180b-scope.png
    scripts/make_icons.py --check   fail if a committed file differs
"""
import math
import pathlib
import struct
import sys
import zlib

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


# The application icon, in coordinates of 0 to 1 across and down, painted
# in this order (a later shape covers an earlier one).
PCB = (30, 112, 66, 255)
PCB_EDGE = (16, 72, 40, 255)
COPPER = (126, 196, 120, 255)
GOLD = (222, 176, 58, 255)
CHIP = (38, 40, 48, 255)
PIN1 = (200, 200, 200, 255)
TRACE = (255, 224, 64, 255)

APP_ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        dx = max(x0 + radius - x, 0.0, x - (x1 - radius))
        dy = max(y0 + radius - y, 0.0, y - (y1 - radius))
        return dx * dx + dy * dy <= radius * radius
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def sine(x0, x1, centre, amplitude, periods, width):
    """A line of the given width along a sine, as a chain of short segments."""
    steps = 96
    points = [(x0 + (x1 - x0) * i / steps,
               centre - amplitude * math.sin(2 * math.pi * periods * i / steps))
              for i in range(steps + 1)]
    segments = list(zip(points, points[1:]))
    step = (x1 - x0) / steps
    half = width / 2

    def near(x, y, a, b):
        (ax, ay), (bx, by) = a, b
        dx, dy = bx - ax, by - ay
        t = min(1.0, max(0.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        ex, ey = ax + t * dx - x, ay + t * dy - y
        return ex * ex + ey * ey <= half * half

    def inside(x, y):
        if not (x0 - half <= x <= x1 + half and abs(y - centre) <= amplitude + half):
            return False
        # Only the segments within half a width across can be that near.
        first = max(0, int((x - half - x0) / step))
        last = min(steps, int((x + half - x0) / step) + 1)
        return any(near(x, y, *segments[i]) for i in range(first, last))
    return inside


def app_icon_shapes(size):
    """The shapes of the icon; details that would only blur are left out at
    small sizes."""
    shapes = [
        (rounded_rect(0.04, 0.14, 0.96, 0.80, 0.08), PCB_EDGE),
        (rounded_rect(0.07, 0.17, 0.93, 0.77, 0.06), PCB),
    ]
    # The edge connector: gold fingers on a tab below the board.
    fingers = 6 if size >= 32 else 3
    left, right = 0.22, 0.84
    pitch = (right - left) / fingers
    shapes.append((rect(left - 0.02, 0.77, right + 0.02, 0.82), PCB_EDGE))
    for i in range(fingers):
        x = left + i * pitch
        shapes.append((rect(x + pitch * 0.18, 0.79, x + pitch * 0.82, 0.92), GOLD))
    if size >= 48:
        # Copper tracks from the chip down to the connector.
        for x in (0.19, 0.26, 0.33):
            shapes.append((rect(x - 0.012, 0.50, x + 0.012, 0.78), COPPER))
    shapes.append((rounded_rect(0.12, 0.26, 0.40, 0.52, 0.02), CHIP))
    if size >= 32:
        shapes.append((rounded_rect(0.145, 0.285, 0.185, 0.325, 0.02), PIN1))
    width = max(0.07, 1.6 / size)
    shapes.append((sine(0.46, 0.89, 0.45, 0.17, 1.5, width), TRACE))
    return shapes


# The scope's icon: three traces on the dark screen of a chart.
SCREEN_EDGE = (72, 78, 88, 255)
SCREEN = (18, 26, 36, 255)
GRID = (52, 70, 84, 255)
SCOPE_TRACES = ((90, 220, 120, 255), (255, 176, 64, 255), (96, 170, 255, 255))


def scope_icon_shapes(size):
    """The shapes of the scope's icon; the grid only where it shows."""
    shapes = [
        (rounded_rect(0.04, 0.10, 0.96, 0.90, 0.08), SCREEN_EDGE),
        (rounded_rect(0.09, 0.15, 0.91, 0.85, 0.04), SCREEN),
    ]
    if size >= 32:
        line = max(0.012, 1.0 / size)
        for x in (0.295, 0.50, 0.705):
            shapes.append((rect(x - line / 2, 0.15, x + line / 2, 0.85), GRID))
        for y in (0.325, 0.50, 0.675):
            shapes.append((rect(0.09, y - line / 2, 0.91, y + line / 2), GRID))
    width = max(0.06, 1.6 / size)
    for (centre, amplitude, periods), colour in zip(((0.32, 0.10, 2.0), (0.52, 0.13, 1.0), (0.70, 0.07, 3.0)),
                                                   SCOPE_TRACES):
        shapes.append((sine(0.13, 0.87, centre, amplitude, periods, width), colour))
    return shapes


def app_icon_pixels(size, draw=app_icon_shapes):
    """RGBA rows of an application icon at one size."""
    shapes = draw(size)
    samples = 4 if size < 128 else 2
    offsets = [(i + 0.5) / samples for i in range(samples)]
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for oy in offsets:
                y = (py + oy) / size
                for ox in offsets:
                    x = (px + ox) / size
                    for inside, colour in reversed(shapes):
                        if inside(x, y):
                            r += colour[0]
                            g += colour[1]
                            b += colour[2]
                            a += 255
                            break
            if a:
                # Colours of the covered samples only, so edges do not darken.
                count = a // 255
                row += bytes((round(r / count), round(g / count), round(b / count),
                              round(a / samples ** 2)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png_bytes(rows):
    """A PNG file of RGBA rows, 8 bits per channel."""
    height, width = len(rows), len(rows[0]) // 4

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main(argv):
    check = argv[1:] == ["--check"]
    if argv[1:] and not check:
        print(__doc__, file=sys.stderr)
        return 2
    top = pathlib.Path(__file__).resolve().parent.parent
    files = {}
    for name, art in ICONS.items():
        data = ico_bytes(art)
        assert len(data) == 766, len(data)
        files[top / "demo" / "icon" / "image" / name] = data
    for size in APP_ICON_SIZES:
        folder = top / "packaging" / "icons" / "hicolor" / f"{size}x{size}" / "apps"
        files[folder / "dq76180bdemo.png"] = png_bytes(app_icon_pixels(size))
        files[folder / "dq76180b-scope.png"] = png_bytes(app_icon_pixels(size, scope_icon_shapes))
    stale = []
    for path, data in files.items():
        if check:
            if not path.exists() or path.read_bytes() != data:
                stale.append(str(path))
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
    if stale:
        print("make_icons: out of date, run scripts/make_icons.py: " + " ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
