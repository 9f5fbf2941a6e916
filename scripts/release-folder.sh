#!/usr/bin/env bash
# Lays out the release folder, what a user unpacks, from a build:
#   <out>/TolvaneNimboDrovet[.exe]  the program
#   <out>/Uninstall[.exe]           its uninstaller
#   <out>/node/ <out>/offline/      the bundled Node.js and the agent's add-on
#   <out>/manifest.json             what the bundled runtime is
#   <out>/release.json              the digests the program checks downloads against
# and on Linux <out>/tnd-desktop.so (the window and the tray, loaded when
# there is a display), <out>/icons/ (the application icon for the desktop entries)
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
  files=(TolvaneNimboDrovet tnd-desktop.so Uninstall manifest.json release.json)
  folders=(node offline icons release-host)
fi
for f in "${files[@]}"; do
  cp -p --update "$bin/$f" "$out/$f"
done
for d in "${folders[@]}"; do
  cp -a --update "$bin/$d" "$out/"
done
echo "release-folder: $out"
