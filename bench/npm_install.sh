#!/usr/bin/env bash
# Times the agent's npm install as the program runs it (the bundled Node.js
# and npm, a fresh prefix with the program's package.json and .npmrc),
# cold (an empty npm cache) and warm (the cache the cold run filled),
# without and with prefer-offline (which the program's .npmrc sets).
# Prints one line per run.
#   bench/npm_install.sh [bin-folder]     (default: build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin}
version=$(sed -n 's/^openclaw_version=//p' scripts/bundle-runtime.sh)
libsignal=$(sed -n 's/.*kLibsignalRegistryVersion = "\(.*\)";/\1/p' src/openclaw/npm_prefix.h)
work=$(mktemp -d /var/tmp/npm-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# run <label> <cache> <extra .npmrc lines>
run() {
  local label=$1 cache=$2 extra=$3 prefix
  prefix=$(mktemp -d "$work/prefix.XXXXXX")
  # What the program's installer writes into its prefix.
  printf '{"private": true, "dependencies": {"openclaw": "%s"}, "overrides": {"libsignal": "%s"}}\n' \
    "$version" "$libsignal" > "$prefix/package.json"
  printf 'save-exact=true\naudit=false\nfund=false\nupdate-notifier=false\n%s' "$extra" > "$prefix/.npmrc"
  local began=$SECONDS
  HOME=$work/home npm_config_cache=$cache "$bin/node/node" "$bin/node/node_modules/npm/bin/npm-cli.js" \
    install --prefix "$prefix" --loglevel=error >/dev/null
  printf '%-40s %4ds  (%s packages)\n' "$label" $((SECONDS - began)) "$(ls "$prefix/node_modules" | wc -l)"
  rm -rf "$prefix"
}

mkdir -p "$work/home"
run "cold cache" "$work/cache" ""
run "warm cache" "$work/cache" ""
run "warm cache, prefer-offline" "$work/cache" $'prefer-offline=true\n'
