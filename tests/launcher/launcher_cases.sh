#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dq76180b-sim's command line, case by case.
# Usage: launcher_cases.sh LAUNCHER SIMULATOR LIST_CARDS VERSION
set -uo pipefail
launcher=$1 simulator=$(readlink -f "$2") list_cards=$3 version=$4
. "$(dirname "$0")/case_table.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/not-executable"
mkdir "$work/alone"
cp "$launcher" "$work/alone/"
# Any loadable library stands for what the user preloads already.
other_preload=$(ldd "$list_cards" | awk '/libc\.so/ {print $3}')

L=$launcher
expect 125 "no program to run (usage: dq76180b-sim"     -- "$L"
expect 0   "Usage: dq76180b-sim [OPTION]... [--] PROGRAM" -- "$L" --help
expect 0   "125  the launcher failed"                   -- "$L" -h
expect 0   "dq76180b-sim $version"$'\n'"simulator $version: $simulator" -- "$L" --version
expect 125 "unknown option '--bogus'"                   -- "$L" --bogus true
expect 125 "unknown option '-x'"                        -- "$L" -x true
expect 125 "unknown option '-x'"                        -- "$L" --cards=1 -xy true
expect 125 "option '--cards' needs a value"             -- "$L" --cards
expect 125 "option '-s' needs a value"                  -- "$L" -s
expect 125 "--set 'ad0=dc, 2.5': a setting is one word" -- "$L" --set "ad0=dc, 2.5" true
expect 125 "--cards '0;3': a setting is one word"       -- "$L" --cards "0;3" true
expect 125 "--set 'clock': expected KEY=VALUE"          -- "$L" --set clock true
expect 125 "--set '=x': expected KEY=VALUE"             -- "$L" --set =x true
# Refused settings name the word; the program never starts.
expect 125 "nonsense"                                   -- "$L" --set nonsense=1 echo started
expect 125 "nonsense"          DQ76180B_SIM=nonsense=1  -- "$L" echo started
expect 127 "no-such-program-dq76180b: command not found" -- "$L" no-such-program-dq76180b
expect 127 "./no-such-file: no such file"               -- "$L" ./no-such-file
expect 127 "$work/not-executable/x: no such file"      -- "$L" "$work/not-executable/x"
expect 126 "cannot run $work/not-executable: Permission denied" -- "$L" "$work/not-executable"
expect 126 "cannot run $work: Permission denied"        -- "$L" "$work"
expect 127 "--help: command not found"                  -- "$L" -- --help
expect 125 "no simulator found at $work/alone/"         -- "$work/alone/dq76180b-sim" true
# The program's own status and options are its own.
expect 7   ""                                           -- "$L" sh -c 'exit 7'
expect 0   "args: --cards x"                            -- "$L" sh -c 'echo "args: $*"' sh --cards x
# The program runs on the simulator with the combined settings.
expect 0   "card 3: base address 0xe200"                -- "$L" --cards=0,3 "$list_cards"
expect 0   "DQ76180B_SIM=ad0=dc,1 cards=0,3 clock=manual" DQ76180B_SIM=ad0=dc,1 -- "$L" -c 0,3 -s clock=manual env
expect 0   "LD_PRELOAD=$simulator:$other_preload"   LD_PRELOAD="$other_preload" -- "$L" env
# A sanitizer's runtime must stay the first library (the loader only warns
# that this one cannot be found).
runtime=/nonexistent/libasan.so.8
expect 0   "LD_PRELOAD=$runtime:$simulator:$other_preload" LD_PRELOAD="$other_preload $runtime" -- "$L" env

# The loader preloads nothing into a program that changes the user it runs
# as: the launcher refuses it rather than let it reach the card's driver.
if [ "$(id -u)" -eq 0 ] && ! findmnt -no OPTIONS -T "$work" | grep -qw nosuid; then
  cp "$(type -P true)" "$work/set-user-id"
  chown nobody "$work/set-user-id"
  chmod 4755 "$work/set-user-id"
  expect 125 "$work/set-user-id is set-user-id: the system does not preload the simulator" -- "$L" "$work/set-user-id"
  expect 0   "running it so, as --allow-real-driver asks" -- "$L" --allow-real-driver "$work/set-user-id"
  mkdir "$work/bin" && mv "$work/set-user-id" "$work/bin/"
  expect 125 "set-user-id is set-user-id" PATH="$work/bin:$PATH" -- "$L" set-user-id
else
  echo "skipped: the set-user-id cases need root and a mount without nosuid"
fi
# A set-user-id program of this user changes nothing: it runs on the simulator.
cp "$list_cards" "$work/own-set-user-id"
chmod 4755 "$work/own-set-user-id"
expect 0   "card 0: base address 0xe000"                -- "$L" "$work/own-set-user-id"
finish
