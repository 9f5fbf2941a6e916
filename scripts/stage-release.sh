#!/usr/bin/env bash
# Copies a release folder to <dest> as it is handed to users: without the
# build's markers, and refused when it holds links or when its
# release.json pins the demo's stand-in LLM server (a development
# build's). --demo asks for a demo archive instead: the stand-in's pin is
# kept, and so is the demo's release host (release-host/, the stand-in's
# release), so that "--demo" works from it; a user archive has neither.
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
[[ -n $demo ]] || rm -rf "$dest/release-host"
find "$dest" -name .bundle-stamp -delete
