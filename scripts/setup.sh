#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
# Idempotent: does nothing when everything is present. Safe to run while
# another apt is busy (waits for its lock).
set -euo pipefail

# "fuzz" adds what the fuzz targets need (clang with libc++); "bench" adds
# the reference proxy and the load generator of bench/proxy_table.sh.
packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libboost-dev rapidjson-dev unicode-data
  g++-mingw-w64-x86-64-posix wine wine64 curl ca-certificates chromium esbuild
  libwebkit2gtk-4.1-dev libgtk-3-dev xdg-utils
  libayatana-appindicator3-dev librsvg2-bin icoutils
  libcurl4-openssl-dev libarchive-dev libssl-dev openssl
  xvfb xauth x11-utils xdotool imagemagick dbus dbus-x11 python3 iproute2 util-linux
  dpkg-dev lintian fakeroot
)
if [ "${1:-}" = "bench" ]; then
  packages+=(nginx-light wrk)
fi
if [ "${1:-}" = "fuzz" ]; then
  packages+=(clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
apt_opts=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
"${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y -qq \
  --no-install-recommends "${missing[@]}"
