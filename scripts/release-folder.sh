#!/usr/bin/env bash
# Lays out the release folder, what a user unpacks, from a build:
#   <out>/TolvaneNimboDrovet[.exe]  the program
#   <out>/Uninstall[.exe]           its uninstaller
#   <out>/node/ <out>/offline/      the bundled Node.js and the agent's add-on
#   <out>/manifest.json             what the bundled runtime is
#   <out>/release.json              the digests the program checks downloads against
# and on Linux <out>/tnd-tray.so and <out>/tnd-window.so (the tray, loaded
# by the program when there is a display, and the window, loaded by the
# window's own process), <out>/icons/ (the application icon for the desktop entries)
# and, for the demo, <out>/release-host/ (the stand-in LLM server's release,
# as the loopback release host serves it). The Windows build (its programs
# end in .exe) has its icon inside the program. Copies only what changed.
#   scripts/release-folder.sh [bin-folder] [out]   (default: build/bin build/release/TolvaneNimboDrovet)
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${1:-build/bin}
out=${2:-build/release/TolvaneNimboDrovet}
mkdir -p "$out"
if [[ -f $bin/TolvaneNimboDrovet.exe ]]; then
  files=(TolvaneNimboDrovet.exe Uninstall.exe manifest.json release.json)
  folders=(node offline)
else
  files=(TolvaneNimboDrovet tnd-tray.so tnd-window.so Uninstall manifest.json release.json)
  folders=(node offline icons release-host)
  # The one module of the earlier layout.
  rm -f "$out/tnd-desktop.so"
fi
# By content, not by time: the runtime's files carry their package's fixed
# times, so a newer Node.js is no newer by its date. A changed file is
# replaced by a rename, never written over where it may be running.
for f in "${files[@]}"; do
  if ! cmp -s "$bin/$f" "$out/$f"; then
    cp -p "$bin/$f" "$out/$f.new"
    mv -f "$out/$f.new" "$out/$f"
  fi
done
for d in "${folders[@]}"; do
  if ! diff -rq --no-dereference "$bin/$d" "$out/$d" >/dev/null 2>&1; then
    rm -rf "$out/$d.new"
    cp -a "$bin/$d" "$out/$d.new"
    rm -rf "$out/$d"
    mv "$out/$d.new" "$out/$d"
  fi
done
echo "release-folder: $out"
