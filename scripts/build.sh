#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh            Linux build in build/ (the real program),
#                               with the bundled Node.js runtime beside it
#                               and the release folder in build/release/
#   scripts/build.sh asan       Linux unit tests with AddressSanitizer and
#                               UndefinedBehaviorSanitizer in build-asan/
#   scripts/build.sh tsan       the App's concurrency test with
#                               ThreadSanitizer in build-tsan/
#   scripts/build.sh windows    MinGW-w64 cross build in build-win/, with the
#                               Windows Node.js beside it and the release
#                               folder in build-win/release/
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-linux}
# The compiler cache (Debian's ccache, under ~/.cache/ccache): it keys each
# object on the compiler, its flags and the preprocessed source, so a
# fresh machine builds everything from nothing and a warm one only what
# changed.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
  # Paths relative to the checkout, so that a clone elsewhere (CI's) hits
  # the same entries.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
# Line tables only (-g1): stack traces, sanitizer reports and profiles
# still name the function, file and line, and the objects compile much
# faster than with full debug information (build with -g for a debugger's
# view of locals). The shipped Windows program at -O2, which compiles
# faster than -O3, for a program that waits on children and the network.
linux_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
sanitizer_flags=(-DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1")
windows_flags=(-DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG")
# The flavours nobody edits against (the sanitizers', Windows') compile as
# unity builds: a handful of sources per object, so the heavy headers
# (JSON, Asio, GoogleTest) are read a few times instead of once per file.
# That halves a cold build; it asks that file-local names be unique among
# the sources of one target. The Linux build compiles file by file, which
# keeps a one-file edit cheap and each file's includes honest, unless
# TND_UNITY_BUILD=1 asks for one pass from nothing (CI's clean clone).
unity=(-DCMAKE_UNITY_BUILD=ON)
linux_unity=(-DCMAKE_UNITY_BUILD="$([ "${TND_UNITY_BUILD:-0}" = 1 ] && echo ON || echo OFF)")
case "$flavour" in
  linux)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${linux_unity[@]}" "${linux_flags[@]}" "${launcher[@]}" >/dev/null
    ninja -C build
    scripts/bundle-runtime.sh build/bin
    scripts/browser-tools.sh build
    scripts/release-folder.sh build/bin build/release/TolvaneNimboDrovet
    ;;
  asan)
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DTND_SANITIZE=ON -DTND_BENCHMARKS=OFF "${unity[@]}" "${sanitizer_flags[@]}" "${launcher[@]}" >/dev/null
    ninja -C build-asan unit_tests testchild
    ;;
  tsan)
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DTND_TSAN=ON -DTND_BENCHMARKS=OFF "${unity[@]}" "${sanitizer_flags[@]}" "${launcher[@]}" >/dev/null
    ninja -C build-tsan app_tsan_tests
    ;;
  windows)
    cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTND_BENCHMARKS=OFF "${unity[@]}" "${windows_flags[@]}" "${launcher[@]}" >/dev/null
    ninja -C build-win
    scripts/bundle-runtime.sh build-win/bin windows
    scripts/release-folder.sh build-win/bin build-win/release/TolvaneNimboDrovet
    ;;
  *)
    echo "usage: $0 [linux|asan|tsan|windows]" >&2
    exit 2
    ;;
esac
