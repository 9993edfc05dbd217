#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages: one for each part this tree has (the library,
# its development files, the simulator, the tools, the demo, ...), for the
# release this runs on: dpkg-shlibdeps takes their dependencies from this
# system's libraries, and their version names the release (1.0.0+deb13).
# Usage: scripts/package.sh [OUTPUT_DIR]   (default: build/packages)
# JOBS sets the number of parallel compile jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
named=${1:-build/packages}
out=$(realpath -m "$named")
build=build/package
scripts/install-deps.sh build package

# Debian's compiler and linker flags (hardening included); CMake reads them
# from the environment at the first configure. No debug information: the
# packages carry stripped binaries and no debug symbol packages are made.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_DOCDIR=share/doc/lib76180b-dev -DCMAKE_SKIP_INSTALL_RPATH=ON \
  -DDQ76180B_PACKAGING=ON -DDQ76180B_BUILD_DOCS=ON \
  -DDQ76180B_BUILD_TESTS=OFF -DDQ76180B_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

# Only what an earlier run put there goes: OUTPUT_DIR may be a folder of the user's.
mkdir -p "$out"
rm -rf "$out"/*.deb "$out/_CPack_Packages"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$build/cpack.log" 2>&1 ||
  { cat "$build/cpack.log" >&2; exit 1; }
rm -rf "$out/_CPack_Packages"
echo "package: built in $named:"
(cd "$out" && ls -1 ./*.deb | sed 's|^\./|  |')
