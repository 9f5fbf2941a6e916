#!/usr/bin/env bash
# Installs what is missing, builds every flavour and runs every test:
#  1. the Linux build: unit, integration and end-to-end tests (ctest);
#  2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer;
#  3. the App's concurrency test under ThreadSanitizer;
#  4. the Windows cross build, its unit tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)

echo "== linux build"
scripts/build.sh linux
echo "== linux tests"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build"
scripts/build.sh asan
echo "== sanitizer unit tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build-asan/bin/unit_tests --gtest_brief=1

echo "== thread sanitizer build"
scripts/build.sh tsan
echo "== thread sanitizer concurrency tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/bin/app_tsan_tests --gtest_brief=1 --gtest_repeat=5

echo "== windows cross build"
scripts/build.sh windows
echo "== windows unit tests under wine"
export WINEPREFIX="$PWD/build-win/wineprefix"
export WINEDEBUG=-all,err+module
mkdir -p "$WINEPREFIX"
# A display of its own, so that windows (the tray's) can be made under Wine.
(cd build-win && xvfb-run -a ctest --output-on-failure)
wineserver -k 2>/dev/null || true
