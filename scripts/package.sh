#!/usr/bin/env bash
# Makes what is handed to users, in <dist> (default dist/):
#   TolvaneNimboDrovet-<version>-windows-x64.zip    the cross build's release folder
#   TolvaneNimboDrovet-<version>-linux-x64.tar.gz   the Linux build's release folder
#   tolvane-nimbo-drovet_<version>_amd64.deb        the same as a Debian package (scripts/package-deb.sh)
#   SHA256SUMS                                      one line per archive
# Each archive holds one folder, TolvaneNimboDrovet/, with the program, the
# uninstaller, node/, offline/, manifest.json and release.json (the Linux
# one also the tray's and the window's modules tnd-tray.so and tnd-window.so
# and icons/ for the desktop entries); nothing of the build tree, and
# not the demo's stand-in server. The same release folders give the same
# bytes: entries sorted, times set to the commit's, owners and modes
# normalised.
# A release folder whose release.json pins the demo's stand-in server (a
# development build's) makes no user archive: pin the real release first
# (scripts/pin-release.sh), or ask for a demo archive with --demo (its
# names end in "-demo"; it keeps the stand-in's release for "--demo").
#   scripts/package.sh [--demo] [dist] [windows-release] [linux-release]
#     (default: dist build-win/release/TolvaneNimboDrovet build/release/TolvaneNimboDrovet)
set -euo pipefail
cd "$(dirname "$0")/.."

demo=
if [[ ${1:-} == --demo ]]; then
  demo=-demo
  shift
fi

dist=${1:-dist}
win_release=${2:-build-win/release/TolvaneNimboDrovet}
linux_release=${3:-build/release/TolvaneNimboDrovet}
version=$(sed -n 's/^project(TolvaneNimboDrovet VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}

for f in "$win_release/TolvaneNimboDrovet.exe" "$linux_release/TolvaneNimboDrovet"; do
  [[ -f $f ]] || { echo "package: $f is missing (scripts/build.sh windows / linux first)" >&2; exit 1; }
done
mkdir -p "$dist"
zip_name=TolvaneNimboDrovet-$version-windows-x64$demo.zip
tar_name=TolvaneNimboDrovet-$version-linux-x64$demo.tar.gz

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
scripts/stage-release.sh ${demo:+--demo} "$win_release" "$stage/win/TolvaneNimboDrovet"
scripts/stage-release.sh ${demo:+--demo} "$linux_release" "$stage/linux/TolvaneNimboDrovet"
# The programs without their debug information (which names the build
# tree's paths); their symbols stay for crash reports. The PE header then
# carries the commit's time rather than now.
SOURCE_DATE_EPOCH=$epoch x86_64-w64-mingw32-strip --strip-debug "$stage/win/TolvaneNimboDrovet/TolvaneNimboDrovet.exe" \
  "$stage/win/TolvaneNimboDrovet/Uninstall.exe"
strip --strip-debug "$stage/linux/TolvaneNimboDrovet/TolvaneNimboDrovet" "$stage/linux/TolvaneNimboDrovet/Uninstall" \
  "$stage/linux/TolvaneNimboDrovet/tnd-tray.so" "$stage/linux/TolvaneNimboDrovet/tnd-window.so"

python3 - "$stage/win" "$dist/$zip_name.part" "$epoch" <<'PY'
import os, sys, time, zipfile
root, out, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip times start in 1980
with zipfile.ZipFile(out, "w") as z:
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        rel = os.path.relpath(folder, root).replace(os.sep, "/")
        if rel != ".":
            info = zipfile.ZipInfo(rel + "/", stamp)
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, b"")
        for name in sorted(files):
            path = os.path.join(folder, name)
            arc = os.path.relpath(path, root).replace(os.sep, "/")
            info = zipfile.ZipInfo(arc, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=6)
PY
mv "$dist/$zip_name.part" "$dist/$zip_name"

deb_name=tolvane-nimbo-drovet_$version${demo:+~demo}_amd64.deb
SOURCE_DATE_EPOCH=$epoch scripts/package-deb.sh ${demo:+--demo} "$linux_release" "$dist/$deb_name"

# The tarball says what the package would have brought along.
{
  echo "Tolvane Nimbo Drovet $version for Linux (x86_64)"
  echo
  echo "Start ./TolvaneNimboDrovet from this folder; it keeps everything per user in"
  echo "~/.local/share and never writes into this folder. On Debian and Ubuntu the"
  echo "package $deb_name installs it with what it needs:"
  echo "  sudo apt install ./$deb_name"
  echo
  echo "Without the package, the program needs these libraries (Debian package names):"
  dpkg-deb -f "$dist/$deb_name" Depends | tr ',' '\n' | sed 's/^ */  /'
} > "$stage/linux/TolvaneNimboDrovet/README.txt"
chmod -R u+rwX,go+rX,go-w "$stage/linux"
tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --format=gnu \
  -C "$stage/linux" -cf - TolvaneNimboDrovet | gzip -n -6 > "$dist/$tar_name.part"
mv "$dist/$tar_name.part" "$dist/$tar_name"

(cd "$dist" && sha256sum "$zip_name" "$tar_name" "$deb_name" > SHA256SUMS)
echo "package: $dist/$zip_name, $dist/$tar_name, $dist/$deb_name"
