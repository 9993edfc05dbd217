# SPDX-License-Identifier: MIT
"""Prints where a Python package installs, relative to an installation prefix (the argument)."""

import sys
import sysconfig

prefix = sys.argv[1].rstrip("/") if len(sys.argv) > 1 else sys.prefix
version = f"python{sys.version_info.major}.{sys.version_info.minor}"
if "deb_system" in sysconfig.get_scheme_names():
    # Debian: packages of the system go to lib/python3/dist-packages; under
    # /usr/local its interpreter searches lib/python3.X/dist-packages.
    print(f"lib/{version}/dist-packages" if prefix == "/usr/local" else "lib/python3/dist-packages")
else:
    marker = "/@prefix@"
    path = sysconfig.get_path("purelib", "posix_prefix", vars={"base": marker, "platbase": marker})
    print(path[len(marker) + 1 :])
