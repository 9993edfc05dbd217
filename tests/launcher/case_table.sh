# SPDX-License-Identifier: MIT
# The table runner the launcher tests share: each case runs one command and
# checks its exit status and a fragment of its output (stdout and stderr).
failures=0
# A case still running after this many seconds is stopped and fails.
case_bound_s=120

# expect STATUS FRAGMENT [VAR=VALUE...] -- COMMAND [ARG...]: the output holds FRAGMENT
expect() { run_case holds "$@"; }
# expect_without STATUS FRAGMENT [VAR=VALUE...] -- COMMAND [ARG...]: it does not
expect_without() { run_case lacks "$@"; }

run_case() {
  local mode=$1 status=$2 fragment=$3
  shift 3
  local environment=()
  while [ "$1" != -- ]; do environment+=("$1"); shift; done
  shift
  local output actual=0 found=lacks
  output=$(timeout -k 5 "$case_bound_s" env "${environment[@]}" "$@" 2>&1 </dev/null) || actual=$?
  [[ "$output" == *"$fragment"* ]] && found=holds
  if [ "$actual" -eq "$status" ] && [ "$found" = "$mode" ]; then
    echo "ok: ${environment[*]} $* -> $status"
  else
    echo "FAIL: ${environment[*]} $*"
    echo "  status $actual, wanted $status; wanted the output to ${mode%s}: $fragment"
    [ "$actual" -ne 124 ] || echo "  stopped: still running after $case_bound_s s"
    printf '%s\n' "$output" | sed 's/^/  | /'
    failures=$((failures + 1))
  fi
}

finish() {
  [ "$failures" -eq 0 ] && echo "all cases passed" || echo "$failures case(s) failed"
  [ "$failures" -eq 0 ]
}
