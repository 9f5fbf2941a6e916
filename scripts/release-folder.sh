#!/usr/bin/env bash
# Lays out the release folder, what a user unpacks, from a build:
#   <out>/TolvaneNimboDrovet        the program
#   <out>/Uninstall                 its uninstaller
#   <out>/node/ <out>/offline/      the bundled Node.js and the agent's add-on
#   <out>/manifest.json             what the bundled runtime is
#   <out>/release.json              the digests the program checks downloads against
#   <out>/icons/                    the application icon for the desktop entries
# and, for the demo, <out>/release-host/ (the stand-in LLM server's release,
# as the loopback release host serves it). Copies only what changed.
#   scripts/release-folder.sh [bin-folder] [out]   (default: build/bin build/release/TolvaneNimboDrovet)
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${1:-build/bin}
out=${2:-build/release/TolvaneNimboDrovet}
mkdir -p "$out"
for f in TolvaneNimboDrovet Uninstall manifest.json release.json; do
  cp -p --update "$bin/$f" "$out/$f"
done
for d in node offline icons release-host; do
  cp -a --update "$bin/$d" "$out/"
done
echo "release-folder: $out"
