#!/usr/bin/env bash
# Installs what is missing, builds every flavour and runs every test:
#  1. the Linux build: unit, integration and end-to-end tests (ctest);
#  2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer;
#  3. the Windows cross build, its unit tests under Wine.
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

echo "== windows cross build"
scripts/build.sh windows
echo "== windows unit tests under wine"
export WINEPREFIX="$PWD/build-win/wineprefix"
export WINEDEBUG=-all,err+module
mkdir -p "$WINEPREFIX"
(cd build-win && ctest --output-on-failure)
wineserver -k 2>/dev/null || true
