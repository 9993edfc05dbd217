#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packaging test: builds the Debian packages (or takes the .deb files in
# DEB_DIR), unpacks them into a scratch root (nothing is installed on this
# machine) and checks them there: lintian, the udev rule, the desktop entry
# and AppStream data, the manual pages, the API reference, and user programs
# built against the unpacked files with pkg-config and with CMake.
# Usage: tests/packaging/run.sh [DEB_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."
scripts/install-deps.sh package
version=$(sed -n 's/^project(DQ76180B VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The packages' version names the release they were built on: 1.0.0+deb13
# (none where the release has no number, as testing has not).
package_version=$(. /etc/os-release; [ "$ID" = debian ] && ID=deb
  if [ -n "${VERSION_ID:-}" ]; then echo "$version+$ID$VERSION_ID"; else echo "$version"; fi)
debs=${1:-}
if [ -z "$debs" ]; then
  debs=build/packages
  scripts/package.sh "$debs"
fi
debs=$(realpath "$debs")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dq76180b-packages.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$root/usr/lib/$multiarch

passed=0
failed=0
# check NAME COMMAND...: runs the command, shows its output only if it fails.
check() {
  local name=$1
  shift
  if "$@" >"$scratch/log" 2>&1; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAIL: $name"
    sed 's/^/    /' "$scratch/log"
  fi
}

deb() { ls "$debs/$1"_*.deb 2>/dev/null; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }

# has_package PACKAGE: the package was built, with the version of the
# project and this release.
has_package() {
  [ -n "$(deb "$1")" ] || { echo "no $1 package in $debs"; return 1; }
  [ "$(field "$1" Version)" = "$package_version" ] ||
    { echo "$1 has version $(field "$1" Version), not $package_version"; return 1; }
}

# depends_on PACKAGE PATTERN...: each pattern matches one of its Depends.
depends_on() {
  local package=$1 pattern depends
  shift
  depends=$(field "$package" Depends | tr ',' '\n' | sed 's/^ *//')
  for pattern in "$@"; do
    grep -Eqx "$pattern" <<<"$depends" || { echo "$package Depends: no '$pattern' in:"; echo "$depends"; return 1; }
  done
}

# described PACKAGE: a synopsis and a description of a few lines, as users
# see them in a package manager.
described() {
  local description
  description=$(field "$1" Description)
  [ "$(wc -l <<<"$description")" -ge 3 ] || { echo "$1: description too short: $description"; return 1; }
}

# outputs PATTERN COMMAND...: the command succeeds and prints a line matching
# the pattern; fails_with PATTERN COMMAND...: it fails and prints one.
outputs() {
  local pattern=$1 output
  shift
  output=$("$@" 2>&1) || { local status=$?; echo "$output"; echo "exit status $status"; return 1; }
  grep -Eq "$pattern" <<<"$output" || { echo "$output"; echo "no line matches '$pattern'"; return 1; }
}
fails_with() {
  local pattern=$1 output
  shift
  if output=$("$@" 2>&1); then echo "$output"; echo "succeeded, expected a failure"; return 1; fi
  grep -Eq "$pattern" <<<"$output" || { echo "$output"; echo "no line matches '$pattern'"; return 1; }
}

echo "=== packages in $debs"
for package in lib76180b1 lib76180b-dev libdq76180b-sim1 libdq76180b-sim-dev dq76180b-tools dq76180bdemo \
               dq76180b-scope python3-dq76180b lib76180b-service dq76180b-service libdq76180b-calibration1; do
  check "$package is built, version $package_version" has_package "$package"
done
for file in "$debs"/*.deb; do
  package=$(dpkg-deb -f "$file" Package)
  check "$package is described" described "$package"
  dpkg-deb -x "$file" "$root"
  mkdir -p "$scratch/control/$package"
  dpkg-deb -e "$file" "$scratch/control/$package"
done
check "lib76180b1 depends on the C++ runtime and adduser" \
  depends_on lib76180b1 'libc6 .*' 'libstdc\+\+6 .*' adduser
for library in lib76180B:lib76180b1 libdq76180b_sim:libdq76180b-sim1 libdq76180b-calibration:libdq76180b-calibration1; do
  check "${library#*:} tells dpkg-shlibdeps about ${library%:*}.so.1" \
    grep -qx "${library%:*} 1 ${library#*:} (>= $package_version)" "$scratch/control/${library#*:}/shlibs"
done
# The project's packages depend on each other at the same version (an ERE).
exact_version="\(= ${package_version//+/\\+}\)"
check "lib76180b-dev depends on the libraries of its version" \
  depends_on lib76180b-dev "lib76180b1 $exact_version" "libdq76180b-calibration1 $exact_version"
check "libdq76180b-calibration1 holds the calibration library alone" \
  bash -c 'dpkg-deb -c "$1" | grep -q "libdq76180b-calibration\.so\.1\.0\.0$" && ! dpkg-deb -c "$1" | grep -E "\.h$|\.so( |$)"' \
  _ "$(deb libdq76180b-calibration1)"
check "libdq76180b-sim-dev depends on the simulator and the library's development files" \
  depends_on libdq76180b-sim-dev "libdq76180b-sim1 $exact_version" "lib76180b-dev $exact_version"
check "dq76180b-tools depends on the library, the simulator and the calibration library" \
  depends_on dq76180b-tools "lib76180b1 $exact_version" "libdq76180b-sim1 $exact_version" \
  "libdq76180b-calibration1 $exact_version"
check "dq76180bdemo depends on the library and Qt" \
  depends_on dq76180bdemo "lib76180b1 $exact_version" 'libqt6widgets6 .*'
check "python3-dq76180b depends on the library and Python 3" \
  depends_on python3-dq76180b "lib76180b1 $exact_version" 'python3( \(.*\))?'
check "dq76180b-scope depends on the library and Qt Charts" \
  depends_on dq76180b-scope "lib76180b1 $exact_version" 'libqt6charts6 .*'
for package in dq76180bdemo dq76180b-scope; do
  check "$package recommends the tools, whose launcher its menu's simulator entry runs" \
    grep -qx "dq76180b-tools (= $package_version)" <<<"$(field "$package" Recommends)"
done
check "lintian finds no error and no warning" \
  lintian --fail-on error,warning "$debs"/*.deb

echo "=== device access"
rules=$root/usr/lib/udev/rules.d/60-dq76180b.rules
sysusers=$root/usr/lib/sysusers.d/dq76180b.conf
if udevadm verify --help >/dev/null 2>&1; then
  check "udevadm verify accepts the udev rule" udevadm verify --resolve-names=never "$rules"
fi
check "the udev rule gives /dev/DQ76180B to the group dq76180b, mode 0660" \
  /usr/bin/python3 "$here/check_udev_rule.py" "$rules" "$sysusers" DQ76180B
# The parse above must see faults: a misspelt key, a match written as an
# assignment, a mode that lets everyone in, another group.
for fault in 's/GROUP=/GRUOP=/' 's/KERNEL==/KERNEL=/' 's/0660/0666/' 's/"dq76180b"/"users"/'; do
  sed "$fault" "$rules" >"$scratch/faulty.rules"
  check "the rule check refuses the rule changed by $fault" \
    fails_with . /usr/bin/python3 "$here/check_udev_rule.py" "$scratch/faulty.rules" "$sysusers" DQ76180B
done
check "the postinst creates the group of the sysusers file" \
  grep -q "addgroup --system --quiet $(awk '$1 == "g" {print $2}' "$sysusers")\$" "$scratch/control/lib76180b1/postinst"
for script in "$scratch"/control/*/p*; do
  check "${script#"$scratch/control/"} is valid shell" sh -n "$script"
done

echo "=== the card service"
# files_are PACKAGE FILE...: the package holds these files and no others.
files_are() {
  local package=$1
  shift
  diff <(dpkg-deb -c "$(deb "$package")" | awk '$1 !~ /^d/ { sub("^\\./", "", $6); print $6 }' | sort) \
    <(printf '%s\n' "$@" | sort)
}
check "dq76180b-service holds the service, its unit, user, manual page and contract" \
  files_are dq76180b-service usr/sbin/dq76180bd usr/lib/systemd/system/dq76180bd.service \
  usr/lib/sysusers.d/dq76180bd.conf usr/share/man/man8/dq76180bd.8.gz usr/share/dq76180b/proto/dq76180b.proto \
  usr/share/dq76180b/proto/dq76180b_sim.proto usr/share/doc/dq76180b-service/changelog.gz usr/share/doc/dq76180b-service/copyright
# The library loads the module from <libdir>/dq76180b/, beside itself.
check "lib76180b-service holds the library's and the tool's client modules and the contract's code" \
  files_are lib76180b-service "usr/lib/$multiarch/dq76180b/libdq76180b-service.so" \
  "usr/lib/$multiarch/dq76180b/libdq76180b-proto.so" "usr/lib/$multiarch/dq76180b/dq76180b-sim-control.so" \
  "usr/lib/$multiarch/dq76180b/dq76180b-service-status.so" usr/share/doc/lib76180b-service/changelog.gz usr/share/doc/lib76180b-service/copyright
check "dq76180b-service depends on the client module, the library (the card's group) and adduser" \
  depends_on dq76180b-service "lib76180b-service $exact_version" "lib76180b1 $exact_version" adduser 'libgrpc\+\+.*'
check "lib76180b-service depends on the library of its version and gRPC" \
  depends_on lib76180b-service "lib76180b1 $exact_version" 'libgrpc\+\+.*'
check "lib76180b1 pulls in no gRPC and suggests the client module" \
  bash -c '! grep -Ei "grpc|protobuf|absl" <<<"$1" && [ "$2" = "lib76180b-service (= $3)" ]' \
  _ "$(field lib76180b1 Depends)" "$(field lib76180b1 Suggests)" "$package_version"

unit=$root/usr/lib/systemd/system/dq76180bd.service
service_sysusers=$root/usr/lib/sysusers.d/dq76180bd.conf
# The unpacked programs find the contract's code in the unpacked root.
service_env=(env LD_LIBRARY_PATH="$libdir/dq76180b:$libdir")
check "the unpacked dq76180bd gives its version" outputs "^dq76180bd $version\$" "${service_env[@]}" "$root/usr/sbin/dq76180bd" --version
socket=$("${service_env[@]}" "$root/usr/sbin/dq76180bd" --help | sed -n 's|.*--socket TEXT[=[ ]*\(/[^] ]*\).*|\1|p')
# The units it needs (sysinit.target, ...) are not in the unpacked root: the
# unit itself is checked, its command in the root. A unit under --root must
# be in the root, and one of the same name as an installed unit is read from
# the installed file: a faulty copy gets a name of its own.
verify_unit() { systemd-analyze verify --man=no --recursive-errors=no --root="$root" "$1"; }
check "systemd-analyze verify accepts the unpacked unit" verify_unit "$unit"
faulty_unit=$root/etc/systemd/system/faulty-dq76180bd.service
mkdir -p "${faulty_unit%/*}" "$scratch/faulty"
for fault in 's/^ProtectHome=/ProtectHom=/' 's|^ExecStart=/usr/sbin/|ExecStart=/usr/bin/|'; do
  sed "$fault" "$unit" >"$faulty_unit"
  check "systemd-analyze verify refuses the unit changed by $fault" fails_with . verify_unit "$faulty_unit"
done
rm "$faulty_unit"
check_unit() { /usr/bin/python3 "$here/check_service_unit.py" "$1" "$service_sysusers" "$rules" "$socket" /dev/DQ76180B; }
check "the unit runs the service as its user, in the card's group, closed off but for the node and $socket" \
  check_unit "$unit"
# The check must see faults: root, a directory that the group may write, the
# network, another device, a capability, the whole /dev, no chown().
for fault in 's/^User=.*/User=root/' 's/^RuntimeDirectoryMode=.*/RuntimeDirectoryMode=0775/' \
             's/^PrivateNetwork=yes/PrivateNetwork=no/' 's|^DeviceAllow=.*|DeviceAllow=/dev/sda rw|' \
             's/^CapabilityBoundingSet=$/CapabilityBoundingSet=CAP_SYS_ADMIN/' 's/^DevicePolicy=closed/DevicePolicy=auto/' \
             '/^SystemCallFilter=@chown/d'; do
  sed "$fault" "$unit" >"$scratch/faulty/dq76180bd.service"
  check "the unit check refuses the unit changed by $fault" fails_with . check_unit "$scratch/faulty/dq76180bd.service"
done
# makes_user CONF: systemd-sysusers, given the file alone (as the postinst
# does), makes the service's user with the card's group as its own.
makes_user() {
  local users=$scratch/users user group
  rm -rf "$users" && mkdir -p "$users/etc"
  systemd-sysusers --root="$users" "$1"
  user=$(awk '$1 == "u" { print $2 }' "$1")
  group=$(sed -n 's/.*GROUP="\([^"]*\)".*/\1/p' "$rules")
  awk -F: -v user="$user" '$1 == user { print $4 }' "$users/etc/passwd" >"$scratch/gid"
  awk -F: -v group="$group" '$1 == group { print $3 }' "$users/etc/group" | cmp - "$scratch/gid" ||
    { echo "$user is not in the group $group:"; cat "$users/etc/passwd" "$users/etc/group"; return 1; }
  [ -s "$scratch/gid" ] || { echo "no user $user"; return 1; }
}
check "systemd-sysusers makes the service's user in the card's group from dq76180bd.conf alone" makes_user "$service_sysusers"
check "the postinst makes the same user where systemd-sysusers is missing" \
  grep -q "adduser --system --quiet --ingroup dq76180b .* $(awk '$1 == "u" { print $2 }' "$service_sysusers")\$" \
  "$scratch/control/dq76180b-service/postinst"

# serves COMMAND...: the unpacked service runs on two simulated cards, on a
# socket of its own, while the command runs as its client.
serves() {
  local sock=$scratch/dq76180bd.sock log=$scratch/dq76180bd.log pid deadline=$((SECONDS + 30)) status=0
  "${service_env[@]}" DQ76180B_SIM="cards=0,3" "$root/usr/bin/dq76180b-sim" "$root/usr/sbin/dq76180bd" \
    --socket "$sock" >"$log" 2>&1 &
  pid=$!
  until grep -q "serving on" "$log"; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      kill "$pid" 2>/dev/null; cat "$log"; return 1
    fi
    sleep 0.1
  done
  "${service_env[@]}" DQ76180B_SERVICE="unix:$sock" "$@" || status=$?
  kill "$pid"
  wait "$pid" || { cat "$log"; status=1; }
  return "$status"
}
check "the unpacked tool lists the simulated cards through the unpacked service and client module" \
  outputs '^card 3: base address 0xe200, TC address 0xe300$' serves "$root/usr/bin/dq76180b" list

echo "=== desktop integration"
for entry in "$root"/usr/share/applications/*.desktop; do
  name=${entry##*/}
  check "desktop-file-validate accepts $name" desktop-file-validate "$entry"
  for program in $(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry"); do
    check "$name starts $program, which is installed" test -x "$root/usr/bin/$program"
  done
  icon=$(sed -n 's/^Icon=//p' "$entry")
  for size in 16 22 24 32 48 64 128 256; do
    check "$name has its icon $icon at ${size}x$size" \
      outputs "PNG image data, $size x $size" file "$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png"
  done
done
for metainfo in "$root"/usr/share/metainfo/*.xml; do
  check "appstreamcli validates ${metainfo##*/}" appstreamcli validate --no-net --pedantic "$metainfo"
  launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
  check "${metainfo##*/} launches $launchable, which is installed" test -f "$root/usr/share/applications/$launchable"
done

echo "=== documentation"
while IFS= read -r page; do
  # man warns on stderr about what it cannot render; a page must give none.
  check "man -l renders ${page#"$root"/usr/share/man/} without warnings" \
    bash -c 'out=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null) && [ -z "$out" ] || { echo "$out"; exit 1; }' _ "$page"
done < <(find "$root/usr/share/man" -type f | sort)
html=$root/usr/share/doc/lib76180b-dev/html
check "the API reference documents the library's functions" grep -q DQ76180B_initial "$html/DQ76180B_8h.html"
check "the API reference documents the simulator's control API" grep -q dq76180b_sim_reset "$html/dq76180b__sim_8h.html"

echo "=== programs built against the unpacked packages"
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$libdir/pkgconfig:$root/usr/share/pkgconfig
check "a C program builds with pkg-config lib76180B" \
  bash -c 'cc -Wall -Werror -o "$1/consumer-c" "$2" $(pkg-config --cflags --libs lib76180B)' _ "$scratch" "$here/consumer.c"
check "a C++ test builds with find_package(DQ76180B COMPONENTS simulator)" \
  bash -c 'cmake -S "$1" -B "$2/consumer-cpp" -DCMAKE_PREFIX_PATH="$3/usr" && cmake --build "$2/consumer-cpp"' \
  _ "$here/consumer" "$scratch" "$root"
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
export LD_LIBRARY_PATH=$libdir
if [ ! -e /dev/DQ76180B ]; then
  check "the C program runs with the unpacked library and reports the missing node" \
    fails_with 'cannot open /dev/DQ76180B \(-103\)' "$scratch/consumer-c" "$version"
fi
# on_simulator SETTINGS COMMAND...: runs the command on the unpacked
# simulator with these settings, through the unpacked launcher.
on_simulator() { env DQ76180B_SIM="$1" "$root/usr/bin/dq76180b-sim" "${@:2}"; }
check "the C program runs on the unpacked simulator through the unpacked launcher" \
  outputs '^card 0: base 0xe000$' on_simulator "" "$scratch/consumer-c" "$version"
check "the C++ test sets up two simulated cards and reads a DC level back" \
  outputs '^card 3 channel 5: 2.50 V$' on_simulator "" "$scratch/consumer-cpp/consumer" "$version"
check "the unpacked dq76180b tool gives its version and the library's" \
  outputs "^dq76180b $version \(lib76180B $version\)$" "$root/usr/bin/dq76180b" --version
check "the unpacked dq76180b tool lists the simulated cards" \
  outputs '^card 3: base address 0xe200, TC address 0xe300$' \
  on_simulator "cards=0,3" "$root/usr/bin/dq76180b" list
check "dq76180b-tools ships the MQTT module and depends on what it links" \
  bash -c 'test -f "$1/dq76180b/dq76180b-mqtt.so" && ! ldd "$2" | grep -E "libmosquitto|libssl|libcrypto"' \
  _ "$libdir" "$root/usr/bin/dq76180b"
check "dq76180b-tools depends on libmosquitto for its MQTT module" depends_on dq76180b-tools 'libmosquitto1 .*'
check "the unpacked dq76180b tool loads its MQTT module for --mqtt" \
  fails_with 'cannot reach the MQTT broker at mqtt://127.0.0.1:1' \
  on_simulator "" "$root/usr/bin/dq76180b" ad stream --mode 0 --samples 1 --mqtt mqtt://127.0.0.1:1
check "the unpacked dq76180b tool records HDF5 through its module" \
  on_simulator "ad0=dc,2.5" "$root/usr/bin/dq76180b" ad stream --mode 1 --channels 0 --samples 3 --raw \
  --format hdf5 -o "$scratch/recorded.h5"
check "the unpacked simulator replays that recording through its HDF5 module" \
  outputs '^[0-9.]+,8192$' on_simulator "clock=manual replay=$scratch/recorded.h5" \
  "$root/usr/bin/dq76180b" ad stream --mode 1 --channels 0 --samples 3 --raw
examples=$root/usr/share/doc/lib76180b-dev/examples
check "the installed examples build with CMake against the unpacked files" \
  bash -c 'cmake -S "$1" -B "$2/examples" -DCMAKE_PREFIX_PATH="$3/usr" && cmake --build "$2/examples"' \
  _ "$examples" "$scratch" "$root"
check "the installed list_cards example lists two simulated cards" \
  outputs '^2 cards found$' on_simulator "cards=0,3" "$scratch/examples/list_cards"
check "the installed test_on_simulator example passes" outputs 'PASSED' "$scratch/examples/test_on_simulator"

check "the unpacked Python binding reads a DC level on the simulated card 3" \
  outputs '^card 3 channel 5: 2.50 V$' env PYTHONPATH="$root/usr/lib/python3/dist-packages" \
  "$root/usr/bin/dq76180b-sim" --cards 0,3 --set card3.ad5=dc,2.5 /usr/bin/python3 "$here/consumer.py" "$version" "$root"

# starts PROGRAM LINE: the program starts on two simulated cards and prints
# the line; it runs until closed, so it is ended once it has, and must then
# be gone. The launcher is started itself, not through a function: it execs
# the program, so $! is the program's own id.
starts() {
  local log=$scratch/${1##*/}.log pid deadline=$((SECONDS + 30))
  env QT_QPA_PLATFORM=offscreen DQ76180B_SIM="cards=0,3" "$root/usr/bin/dq76180b-sim" "$1" >"$log" 2>&1 &
  pid=$!
  until grep -qx -- "$2" "$log"; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      kill "$pid" 2>/dev/null; cat "$log"; return 1
    fi
    sleep 0.1
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  if pgrep -f -- "$1" >/dev/null; then
    echo "$1 still runs after it was ended:"; pgrep -af -- "$1"; pkill -KILL -f -- "$1"; return 1
  fi
}
check "the unpacked demo starts on the simulated cards and selects card 0" \
  starts "$root/usr/bin/dq76180bdemo" 'card id = 0'
check "the unpacked scope starts the library on the simulated cards" \
  starts "$root/usr/bin/dq76180b-scope" '#DQ76180B CardID:3'
unset LD_LIBRARY_PATH

echo "packaging: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
