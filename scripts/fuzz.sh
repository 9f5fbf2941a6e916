#!/usr/bin/env bash
# Builds the libFuzzer targets (clang + libc++, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds
# (default 60). Installs clang and libc++ from Debian when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/setup.sh fuzz

out=build-fuzz
mkdir -p "$out/obj"

# The adapter's parsers and what they stand on: no Boost, no platform code.
sources=(
  src/base/error.cpp src/base/json.cpp src/base/log.cpp src/base/strings.cpp
  src/base/text_format.cpp src/base/utf8.cpp src/base/files.cpp
  src/net/http.cpp
  src/lemonade/whitelist.cpp
  src/base/raw_json.cpp src/lemonade/adapter/toolcall_parse.cpp
  src/lemonade/adapter/stream_repair.cpp src/lemonade/adapter/parse_error.cpp
  src/lemonade/adapter/toolfree_guard.cpp src/lemonade/adapter/guidance.cpp
  src/lemonade/adapter/lang.cpp src/lemonade/adapter/unicode_script.cpp
  src/lemonade/adapter/line_reader.cpp src/lemonade/adapter/writers.cpp
  src/lemonade/adapter/rewrite.cpp src/lemonade/adapter/json_access.cpp
)

mkdir -p "$out/generated"
cmake -DSCRIPTS_TXT=/usr/share/unicode/Scripts.txt -DOUTPUT="$out/generated/script_tables.inc" \
  -P cmake/GenerateScriptTables.cmake

cxx=(clang++-16 -std=c++2b -stdlib=libc++ -O1 -g -fno-omit-frame-pointer
     -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
     -DFMT_HEADER_ONLY -Isrc -I"$out/generated")

objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(echo "$src" | tr '/' '_').o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    "${cxx[@]}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done

# By path: clang turns "-lstdc++" into "-lc++" when libc++ is selected.
libstdcxx=$(g++ -print-file-name=libstdc++.so)

status=0
for target in inline_tool_calls_fuzz reassemble_fuzz toolfree_guard_fuzz; do
  # Debian's libFuzzer runtime is built against libstdc++; it shares no
  # types with our libc++ code, so both runtimes link side by side.
  "${cxx[@]}" -fsanitize=fuzzer,address,undefined "fuzz/$target.cpp" "${objects[@]}" \
    -Wl,--no-as-needed "$libstdcxx" -Wl,--as-needed -o "$out/$target"
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  cp -n fuzz/seeds/* "$corpus/" 2>/dev/null || true
  echo "== $target: ${seconds}s"
  if ! (cd "$out" && "./$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
          -print_final_stats=1 "corpus/$target" 2>&1 | tail -n 12); then
    status=1
  fi
done
exit $status
