#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program in
# demo mode: its install takes the stand-in LLM server that the build
# lays beside it (scripted answers, no model weights), served by the
# program itself, so the wizard ends at a chat answer without internet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux >/dev/null
exec build/bin/TolvaneNimboDrovet --demo "$@"
