#!/usr/bin/env bash
# Copies a release folder to <dest> as it is handed to users: without the
# demo's release host and the build's markers, and refused when it holds
# links or when its release.json pins the demo's stand-in LLM server (a
# development build's) unless --demo asks for a demo archive.
#   scripts/stage-release.sh [--demo] <release-folder> <dest>
set -euo pipefail

demo=
if [[ ${1:-} == --demo ]]; then
  demo=1
  shift
fi
release=${1:?usage: scripts/stage-release.sh [--demo] <release-folder> <dest>}
dest=${2:?}
if find "$release" -type l | grep -q .; then echo "package: links in $release are not packed" >&2; exit 1; fi
if [[ -z $demo ]] && grep -q '"stand_in": *true' "$release/release.json"; then
  echo "package: $release/release.json pins the demo's stand-in LLM server; pin the real release first" \
       "(scripts/pin-release.sh $release) or make a demo archive (--demo)" >&2
  exit 1
fi
mkdir -p "$(dirname "$dest")"
cp -a "$release" "$dest"
rm -rf "$dest/release-host"
find "$dest" -name .bundle-stamp -delete
