#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed extras of dq76180b: the man page renders without a warning
# and names every subcommand; bash completion offers what the tool accepts.
# Usage: man_and_completion_test.sh TOOL MAN_PAGE COMPLETION_SCRIPT
set -euo pipefail
tool=$1 man_page=$2 completion=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }

warnings=$(groff -man -Tutf8 -ww -z "$man_page" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"
rendered=$(groff -man -Tutf8 "$man_page" 2>/dev/null | sed 's/.\x08//g')
# "adduser": the access to the device node, which the tool's hint points to.
for command in "list" "info" "ad read" "ad stream" "ttl set" "tc pwm" "tc watch" "EXIT STATUS" "adduser"; do
  grep -q "$command" <<<"$rendered" || fail "man page lacks '$command'"
done

source "$completion"
expect() {
  local want=$1; shift
  COMP_WORDS=("$tool" "$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
  _dq76180b
  [ "${COMPREPLY[*]}" = "$want" ] || fail "completing '$*': got '${COMPREPLY[*]}', want '$want'"
}
expect "stream" ad st
expect "0..5V +-5V 0..10V +-10V off" ad read 0 --range ""
expect "input output" ttl dir 0 ""
expect "--samples" ad stream --sa
expect "csv jsonl" ad stream --format ""
expect "count" tc get 0 cou
expect "text csv jsonl" tc watch 0 --format ""

[ $failed -eq 0 ] && echo "man page and completion: all passed"
exit $failed
