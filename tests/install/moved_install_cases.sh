#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and moves the prefix; then, in
# the moved tree only, builds the installed examples as a user would (C with
# pkg-config, C and C++ with find_package(DQ76180B)) and runs them on the
# installed simulator through the installed launcher.
# Usage: moved_install_cases.sh BUILD_DIR C_COMPILER CXX_COMPILER
set -uo pipefail
build_dir=$1 cc=$2 cxx=$3
. "$(dirname "$0")/../launcher/case_table.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/staged" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
mv "$work/staged" "$work/moved"
prefix=$(cd "$work/moved" && pwd -P)
# The tree's own layout, whatever the libdir (lib, lib/<multiarch>).
pc_file=$(find "$prefix" -name lib76180B.pc)
examples=$(find "$prefix" -type d -path '*/doc/*/examples')
launcher=$prefix/bin/dq76180b-sim
export PKG_CONFIG_PATH=$(dirname "$pc_file")
# pkg-config reports the moved tree, not the place it was installed to.
expect 0 "-I$prefix/" -- pkg-config --cflags lib76180B
# The launcher finds the simulator in the moved tree.
expect 0 ": $prefix/" -- "$launcher" --version

# Every installed program finds the libraries beside it.
for program in "$prefix"/bin/*; do
  [ "$(head -c 4 "$program" | tail -c 3)" = ELF ] || continue
  expect_without 0 "not found" -- ldd "$program"
done

# The examples with pkg-config, each on the simulator.
mkdir "$work/pkg-config"
libdir=$(pkg-config --variable=libdir lib76180B)
for source in "$examples"/*.c; do
  name=$(basename "$source" .c)
  # shellcheck disable=SC2046 # pkg-config prints several words
  expect 0 "" -- "$cc" -std=c99 -Wall -Wextra -Werror -pthread "$source" -o "$work/pkg-config/$name" \
    $(pkg-config --cflags --libs lib76180B) -Wl,-rpath,"$libdir"
done

# The examples and the C++ test with find_package.
expect 0 "Build files have been written" -- cmake -S "$examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
expect 0 "Built target test_on_simulator" -- cmake --build "$work/cmake" -j 2

for built in pkg-config cmake; do
  bin=$work/$built
  expect 0 "card 3: base address 0xe200" -- "$launcher" --cards 0,3 "$bin/list_cards"
  expect 0 "channel 0: +2.500 V" -- "$launcher" --set ad0=dc,2.5 "$bin/read_analog"
  expect 0 "port 1 drives 0xa5, port 0 reads 0xa5" -- "$launcher" "$bin/ttl_loopback"
  expect 0 "us passed" -- "$launcher" "$bin/timer_count"
  expect 0 "5 pulses on line 0, 5 interrupts counted" -- "$launcher" "$bin/interrupt_count"
done
expect 0 "[  PASSED  ] 1 test" -- "$launcher" "$work/cmake/test_on_simulator"
finish
