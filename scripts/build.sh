#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh            Linux build in build/ (the real program),
#                               with the bundled Node.js runtime beside it
#                               and the release folder in build/release/
#   scripts/build.sh asan       Linux unit tests with AddressSanitizer and
#                               UndefinedBehaviorSanitizer in build-asan/
#   scripts/build.sh tsan       the App's concurrency test with
#                               ThreadSanitizer in build-tsan/
#   scripts/build.sh windows    MinGW-w64 cross build in build-win/
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-linux}
case "$flavour" in
  linux)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    ninja -C build
    scripts/bundle-runtime.sh build/bin
    scripts/browser-tools.sh build
    scripts/release-folder.sh build/bin build/release/TolvaneNimboDrovet
    ;;
  asan)
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DTND_SANITIZE=ON -DTND_BENCHMARKS=OFF >/dev/null
    ninja -C build-asan unit_tests testchild
    ;;
  tsan)
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DTND_TSAN=ON -DTND_BENCHMARKS=OFF >/dev/null
    ninja -C build-tsan app_tsan_tests
    ;;
  windows)
    cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTND_BENCHMARKS=OFF >/dev/null
    ninja -C build-win
    ;;
  *)
    echo "usage: $0 [linux|asan|tsan|windows]" >&2
    exit 2
    ;;
esac
