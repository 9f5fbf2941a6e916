#!/usr/bin/env bash
# Lists every test case that a ctest run in each <build-folder> skipped,
# with its reason: GoogleTest cases (the Windows unit tests, one ctest
# entry, included), Node's test runner and Python's unittest. A skip reads
# as a pass in ctest's summary; this says which checks never ran.
#   scripts/list-skips.sh <build-folder>...
set -uo pipefail
for build in "$@"; do
  log=$build/Testing/Temporary/LastTest.log
  [[ -f $log ]] || continue
  awk -v where="$build" '
    # GoogleTest: "file:line: Skipped", the reason, then "[  SKIPPED ] Case (N ms)".
    / Skipped$/ { reason = ""; want = 1; next }
    want == 1 { reason = $0; want = 0; next }
    /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)/ { print where ": " $4 " — " (reason == "" ? "(no reason given)" : reason); reason = ""; next }
    # Node: "ok N - name # SKIP reason"; Python: "test (Class.test) ... skipped \x27reason\x27".
    /^ *ok [0-9]+ - .* # SKIP/ { sub(/^ *ok [0-9]+ - /, ""); print where ": " $0; next }
    / \.\.\. skipped / { print where ": " $0; next }
  ' "$log"
done
