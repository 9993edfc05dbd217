#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build, the tests and the demo need, by
# their names in the release that /etc/os-release names: Debian 12 (bookworm)
# or Debian 13 (trixie). On any other release it says so and tries the
# Debian 13 names.
# Usage: scripts/install-deps.sh [build|test|demo|package|ci]...
# (default: build test demo package)
set -euo pipefail

known_releases="Debian 12 (bookworm), Debian 13 (trixie)"
# "ID CODENAME PRETTY_NAME" of this system; a subshell keeps its variables.
read -r os_id release os_name < <(. /etc/os-release 2>/dev/null
  echo "${ID:--} ${VERSION_CODENAME:--} ${PRETTY_NAME:-a system without /etc/os-release}")
if [ "$os_id" != debian ] || { [ "$release" != bookworm ] && [ "$release" != trixie ]; }; then
  # Said on every call: an untried release may lack a name, or call it otherwise.
  echo "install-deps: $os_name is not a release it knows ($known_releases): trying the Debian 13 names" >&2
  release=trixie
fi

build_pkgs=(build-essential cmake pkg-config libgtest-dev googletest libbenchmark-dev
            qt6-base-dev qt6-base-dev-tools)
# GoogleMock: the test support library links GTest::gmock.
build_pkgs+=(libgmock-dev)
# The MQTT output of the command-line tool.
build_pkgs+=(libmosquitto-dev nlohmann-json3-dev)
# Its TLS verification, which says which check failed.
build_pkgs+=(libssl-dev)
# The dq76180b command: its command line, its JSON, and its man page made
# from its own help at build time.
build_pkgs+=(libcli11-dev nlohmann-json3-dev help2man)
# The card service dq76180bd and the library's transport module to it: gRPC
# with its code generator, server reflection (in libgrpc++-dev) and protobuf.
build_pkgs+=(libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler)
# The service's configuration file (header-only).
build_pkgs+=(libtomlplusplus-dev)
# The service's /metrics endpoint: HTTP and HTTPS (GnuTLS) by libmicrohttpd.
build_pkgs+=(libmicrohttpd-dev)
# The scope's charts. Qt 6 Charts' CMake package asks for the OpenGL module's,
# which Debian 12's qt6-base-dev leaves to a package of its own; Debian 13's
# has it (there the old name is only a virtual package).
build_pkgs+=(qt6-charts-dev)
[ "$release" = bookworm ] && build_pkgs+=(libqt6opengl6-dev)
# The register benchmark counts instructions under callgrind, whose client
# header it includes (bench/register_instructions.sh runs it).
build_pkgs+=(valgrind)
# The Python binding's compiled reads are built against the interpreter's
# headers (without them it makes every call through ctypes).
build_pkgs+=(python3-dev)
# The HDF5 output of `ad stream` (a module of the tool).
build_pkgs+=(libhdf5-dev)
# The demo at run time: Qt's widgets, its gui package (which carries the ICO
# image plugin for the button icons and the xcb and offscreen platforms), a
# font, and a virtual display for machines without one.
demo_pkgs=(libqt6widgets6 libqt6gui6 fonts-dejavu-core xvfb xauth)
test_pkgs=(g++-multilib qtbase5-dev qtbase5-dev-tools binutils python3 "${demo_pkgs[@]}")
# The scope built with Qt 5.15 (the qt5 preset).
test_pkgs+=(libqt5charts5-dev)
# The fuzz targets (scripts/fuzz.sh): the release's default clang and the
# libFuzzer runtime of that clang (14 on Debian 12, 19 on Debian 13).
test_pkgs+=(clang libclang-rt-dev)
# A real broker for the MQTT tests.
test_pkgs+=(mosquitto)
test_pkgs+=(mosquitto-clients)  # mosquitto_sub: the service's publishing tests subscribe with it
# The MQTT TLS tests make their CA and certificates with openssl.
test_pkgs+=(openssl)
# The service's remote tests cut a client's network: namespaces joined by a
# veth pair (ip), the link cut with nft.
test_pkgs+=(iproute2 nftables)
# Packaging (scripts/package.sh and its test): dpkg-shlibdeps and the file
# type check it needs, the API reference, and the checks of the packages.
package_pkgs=(dpkg-dev file binutils doxygen lintian desktop-file-utils appstream man-db python3)
# The service's unit is checked with systemd-analyze verify, its user made
# in a scratch root with systemd-sysusers.
package_pkgs+=(systemd)
test_pkgs+=("${package_pkgs[@]}")
# The dq76180b tests render its man page.
test_pkgs+=(groff-base)
# The Python binding's tests: pytest, numpy (values as arrays; the tests run
# with and without it), setuptools with pip for its pyproject install, mypy
# for its type hints, and pandas for the docs' line that reads the tool's CSV.
test_pkgs+=(python3-pytest python3-numpy python3-setuptools python3-pip python3-mypy python3-pandas)
# The service's tests talk gRPC to it from Python, with messages protoc makes.
test_pkgs+=(python3-grpcio python3-protobuf)
# The /metrics tests check the text with promtool and scrape it with a real
# Prometheus server.
test_pkgs+=(prometheus)
# The recording tests read the tool's HDF5 files with h5py; the docs show
# their layout with h5dump.
test_pkgs+=(python3-h5py hdf5-tools)
# The CI host: debootstrap builds the fresh Debian root that .ci/run tests
# in, git puts the commit into it.
ci_pkgs=(debootstrap git)

wanted=()
[ $# -eq 0 ] && set -- build test demo package
for part in "$@"; do
  case "$part" in
    build) wanted+=("${build_pkgs[@]}") ;;
    test)  wanted+=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
    demo)  wanted+=("${build_pkgs[@]}" "${demo_pkgs[@]}") ;;
    package) wanted+=("${build_pkgs[@]}" "${package_pkgs[@]}") ;;
    ci)    wanted+=("${ci_pkgs[@]}") ;;
    *) echo "install-deps: unknown part '$part'" >&2; exit 2 ;;
  esac
done

# The wanted packages that are not installed.
not_installed() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
  done
}
mapfile -t missing < <(not_installed "${wanted[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
# apt-get takes a virtual package's provider, or a renamed library's new
# name, in place of a name: the list above would then be wrong for this
# release, and every later call would install again.
mapfile -t missing < <(not_installed "${missing[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: apt-get ran, but these are still not installed packages on $release: ${missing[*]}" >&2
  exit 1
fi
