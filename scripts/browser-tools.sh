#!/usr/bin/env bash
# Lays down what the page tests drive Debian's Chromium with: playwright-
# core at the version tests/browser/package-lock.json pins (checked
# against its integrity by npm ci; no browser download), installed with
# the bundled Node.js and npm into <build>/browser-tools.
#   scripts/browser-tools.sh build
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
node_dir="$build/bin/node"
dest="$build/browser-tools"
stamp="$dest/.stamp"
want=$(cat tests/browser/package.json tests/browser/package-lock.json tests/browser/page.mjs | sha256sum | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
mkdir -p "$dest"
cp tests/browser/package.json tests/browser/package-lock.json tests/browser/page.mjs "$dest/"
(cd "$dest" && PATH="$PWD/../bin/node:$PATH" "../bin/node/node" "../bin/node/node_modules/npm/bin/npm-cli.js" \
  ci --no-audit --no-fund --loglevel=error --cache "$HOME/.cache/tolvane-nimbo-drovet/npm")
echo "$want" > "$stamp"
echo "browser-tools: playwright-core in $dest"
