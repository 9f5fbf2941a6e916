#!/usr/bin/env bash
# Installs what is missing, builds every flavour and runs every test:
#  1. the Linux build: unit, integration and end-to-end tests (ctest);
#  2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer;
#  3. the App's concurrency test under ThreadSanitizer;
#  4. the Windows cross build: its unit tests and the Windows program under
#     Wine, and the release archives (scripts/package.sh).
# The other flavours build (at low priority) while the Linux tests run,
# which mostly wait on children, the network stand-ins and the browser;
# their tests run after, the sanitizers' beside the Windows build. Each
# stage's time and every skipped check are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=()
began=$SECONDS
stage_start=$SECONDS
stage() {  # closes the running stage, opens the next
  local now=$SECONDS
  if [ -n "${current:-}" ]; then stages+=("$(printf '%6ds  %s' $((now - stage_start)) "$current")"); fi
  current=$1
  stage_start=$now
  [ -n "$current" ] && echo "== $current"
  return 0
}
report() {
  wait  # a failed run too lets the background builds end first
  stage ""
  echo "== stage times"
  printf '%s\n' "${stages[@]}"
  printf '%6ds  whole run\n' $((SECONDS - began))
  echo "== skipped checks"
  local skipped unreviewed
  skipped=$(scripts/list-skips.sh build build-win)
  echo "${skipped:-none}"
  # A skip reads as a pass: in CI only the reviewed ones may stand.
  if [ -n "${TND_CI:-}" ] && [ -n "$skipped" ]; then
    unreviewed=$(comm -23 <(printf '%s\n' "$skipped" | sed 's/ — .*//' | sort -u) \
                          <(grep -v '^#' scripts/reviewed-skips.txt | sed 's/ — .*//' | sort -u))
    if [ -n "$unreviewed" ]; then
      echo "== skips that are not on scripts/reviewed-skips.txt fail this run"
      echo "$unreviewed"
      exit 1
    fi
  fi
}
trap report EXIT

stage "setup"
scripts/setup.sh
jobs=$(nproc)

# The agent tests reinstall into one shared agent tree (build/test-cache)
# through a link in each test's temporary home; npm then re-resolves the
# tree and fails when the homes and the checkout share one temporary
# folder (seen with a clone in /tmp). The homes go elsewhere in that case.
tmp_root=${TMPDIR:-/tmp}
case "$PWD/" in
  "${tmp_root%/}"/*)
    export TMPDIR=/var/tmp/tnd-tests
    mkdir -p "$TMPDIR"
    ;;
esac

stage "linux build"
scripts/build.sh linux

# The sanitizer builds, then the Windows build, in the background at low
# priority. The sanitizer tests run while Windows still compiles.
sanitizer_log=$(mktemp)
windows_log=$(mktemp)
(nice -n 15 scripts/build.sh asan && nice -n 15 scripts/build.sh tsan) >"$sanitizer_log" 2>&1 &
sanitizer_builds=$!
# tail --pid waits for a process that is not this shell's own child.
(tail --pid="$sanitizer_builds" -f /dev/null && nice -n 15 scripts/build.sh windows) >"$windows_log" 2>&1 &
windows_build=$!
# wait_build PID LOG WHAT: the build's log only when it failed.
wait_build() {
  if ! wait "$1"; then
    cat "$2"
    echo "the $3 build failed" >&2
    return 1
  fi
  rm -f "$2"
}

stage "linux tests (other flavours building beside them)"
linux_ok=0
(cd build && ctest --output-on-failure -j "$jobs") || linux_ok=$?

stage "waiting for the sanitizer builds"
wait_build "$sanitizer_builds" "$sanitizer_log" sanitizer
if [ "$linux_ok" -ne 0 ]; then
  echo "linux tests failed" >&2
  exit "$linux_ok"
fi

stage "sanitizer unit tests (windows building beside them)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build-asan/bin/unit_tests --gtest_brief=1

stage "thread sanitizer concurrency tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/bin/app_tsan_tests --gtest_brief=1 --gtest_repeat=5

stage "waiting for the windows build"
wait_build "$windows_build" "$windows_log" windows

stage "windows tests under wine (unit, desktop, release archives)"
export WINEPREFIX="$PWD/build-win/wineprefix"
export WINEDEBUG=-all,err+module
mkdir -p "$WINEPREFIX"
# A display of its own, so that windows (the tray's) can be made under Wine.
(cd build-win && xvfb-run -a ctest --output-on-failure -j "$jobs")
wineserver -k 2>/dev/null || true
