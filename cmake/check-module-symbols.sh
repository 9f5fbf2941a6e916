#!/usr/bin/env bash
# Fails when a module uses one of our functions that the program it is
# loaded into does not export: it would fail to load at run time, so the
# build fails instead. Our names are the unversioned C++ ones outside the
# libraries the module links itself (fmt).
#   check-module-symbols.sh <module> <program> <stamp>
set -euo pipefail
module=$1 program=$2 stamp=$3
missing=$(comm -23 \
  <(nm -D --undefined-only "$module" | awk '{print $NF}' | grep '^_Z' | grep -v '@' | sort -u) \
  <(nm -D --defined-only "$program" | awk '{print $NF}' | sort -u) |
  c++filt | grep -v '^fmt::' || true)
if [[ -n $missing ]]; then
  echo "$(basename "$module") needs what $(basename "$program") does not export:" >&2
  echo "$missing" >&2
  exit 1
fi
touch "$stamp"
