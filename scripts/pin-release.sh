#!/usr/bin/env bash
# Pins what a release folder installs: downloads each third-party artifact
# the program in <release-folder> downloads at install time, from the
# official release host (or <host>, a mirror of its layout), and writes
# their version and SHA-256 into <release-folder>/release.json, replacing
# a stand-in's pin, with the versions of the LLM server and the agent the
# release installs ("versions"). Other entries (a publisher to check) are
# kept. Downloads go over HTTPS only; plain HTTP only from a mirror on this
# machine (loopback). Where the host publishes a checksum beside an
# artifact (<artifact>.sha256), the download must match it.
#   Linux folder:   lemonade-embeddable-<version>-ubuntu-x64.tar.gz
#   Windows folder: lemonade.msi and Git-<version>-64-bit.exe
# The versions are the program's own (src/lemonade/setup.h,
# src/openclaw/installer.h, src/gitdetect/gitdetect.h).
#   scripts/pin-release.sh <release-folder> [host]   (default host: https://github.com)
set -euo pipefail
cd "$(dirname "$0")/.."

folder=${1:?usage: scripts/pin-release.sh <release-folder> [host]}
host=${2:-https://github.com}
host=${host%/}
[[ -d $folder ]] || { echo "pin-release: $folder is not a folder" >&2; exit 1; }
case $host in
  https://*) proto='=https' ;;
  http://127.0.0.1[:/]* | http://127.0.0.1 | http://localhost[:/]* | http://localhost | "http://[::1]"*) proto='=http' ;;
  *) echo "pin-release: $host: downloads go over HTTPS (plain HTTP only from a mirror on this machine)" >&2; exit 1 ;;
esac

server_version=$(sed -n 's/.*kServerVersion = "\(v[0-9.]*\)".*/\1/p' src/lemonade/setup.h)
git_version=$(sed -n 's/.*kGitVersion = "\([0-9.]*\)".*/\1/p' src/gitdetect/gitdetect.h)
agent_version=$(sed -n 's/.*kOpenclawVersion = "\([0-9.]*\)".*/\1/p' src/openclaw/installer.h)
[[ -n $server_version && -n $git_version && -n $agent_version ]] ||
  { echo "pin-release: versions not found in the sources" >&2; exit 1; }

# name version url, one artifact per line
if [[ -f $folder/TolvaneNimboDrovet.exe ]]; then
  artifacts=(
    "lemonade.msi $server_version $host/lemonade-sdk/lemonade/releases/download/$server_version/lemonade.msi"
    "Git-$git_version-64-bit.exe v$git_version.windows.1 $host/git-for-windows/git/releases/download/v$git_version.windows.1/Git-$git_version-64-bit.exe"
  )
else
  linux_name=lemonade-embeddable-${server_version#v}-ubuntu-x64.tar.gz
  artifacts=("$linux_name $server_version $host/lemonade-sdk/lemonade/releases/download/$server_version/$linux_name")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pins=()
for line in "${artifacts[@]}"; do
  read -r name version url <<<"$line"
  echo "pin-release: $url"
  curl -fsSL --proto "$proto" --proto-redir "$proto" --retry 2 -o "$work/$name" "$url" ||
    { echo "pin-release: cannot download $url" >&2; exit 1; }
  digest=$(sha256sum "$work/$name" | cut -d' ' -f1)
  # A checksum the host publishes beside the artifact; none is no error.
  if curl -fsSL --proto "$proto" --proto-redir "$proto" -o "$work/$name.sha256" "$url.sha256" 2>/dev/null; then
    published=$(tr 'A-F' 'a-f' <"$work/$name.sha256" | grep -oE '[0-9a-f]{64}' | head -n1 || true)
    if [[ $published != "$digest" ]]; then
      echo "pin-release: $url does not match the checksum published beside it (${published:-none readable})" >&2
      exit 1
    fi
    echo "pin-release: $name matches its published checksum"
  fi
  pins+=("$name" "$version" "$digest")
done

python3 - "$folder/release.json" "$server_version" "$agent_version" "${pins[@]}" <<'PY'
import json, os, sys
path, server, agent, rest = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
try:
    with open(path) as f:
        data = json.load(f)
except FileNotFoundError:
    data = {}
data.setdefault("schema_version", 1)
data["versions"] = {"lemonade": server, "openclaw": agent}
artifacts = data.setdefault("artifacts", {})
for name, version, sha in zip(rest[0::3], rest[1::3], rest[2::3]):
    entry = artifacts.setdefault(name, {})
    entry.pop("stand_in", None)
    entry["version"] = version
    entry["sha256"] = sha
tmp = path + ".tmp"
with open(tmp, "w") as f:
    json.dump(data, f, indent=2)
    f.write("\n")
os.replace(tmp, path)
PY
echo "pin-release: $folder/release.json"
