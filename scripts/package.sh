#!/usr/bin/env bash
# Makes what is handed to users, in <dist> (default dist/):
#   TolvaneNimboDrovet-<version>-windows-x64.zip    the cross build's release folder
#   TolvaneNimboDrovet-<version>-linux-x64.tar.gz   the Linux build's release folder
#   SHA256SUMS                                      one line per archive
# Each archive holds one folder, TolvaneNimboDrovet/, with the program, the
# uninstaller, node/, offline/, manifest.json and release.json (the Linux
# one also the window's module tnd-desktop.so and icons/ for the desktop
# entries); nothing of the build tree, and
# not the demo's stand-in server. The same release folders give the same
# bytes: entries sorted, times set to the commit's, owners and modes
# normalised.
#   scripts/package.sh [dist] [windows-release] [linux-release]
#     (default: dist build-win/release/TolvaneNimboDrovet build/release/TolvaneNimboDrovet)
set -euo pipefail
cd "$(dirname "$0")/.."

dist=${1:-dist}
win_release=${2:-build-win/release/TolvaneNimboDrovet}
linux_release=${3:-build/release/TolvaneNimboDrovet}
version=$(sed -n 's/^project(TolvaneNimboDrovet VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}

for f in "$win_release/TolvaneNimboDrovet.exe" "$linux_release/TolvaneNimboDrovet"; do
  [[ -f $f ]] || { echo "package: $f is missing (scripts/build.sh windows / linux first)" >&2; exit 1; }
done
mkdir -p "$dist"
zip_name=TolvaneNimboDrovet-$version-windows-x64.zip
tar_name=TolvaneNimboDrovet-$version-linux-x64.tar.gz

# What goes in: the release folder without the demo's stand-in release and
# without build markers.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
take() {  # take <release-folder> <stage-folder>
  if find "$1" -type l | grep -q .; then echo "package: links in $1 are not packed" >&2; exit 1; fi
  mkdir -p "$(dirname "$2")"
  cp -a "$1" "$2"
  rm -rf "$2/release-host"
  find "$2" -name .bundle-stamp -delete
}
take "$win_release" "$stage/win/TolvaneNimboDrovet"
take "$linux_release" "$stage/linux/TolvaneNimboDrovet"
# The programs without their debug information (which names the build
# tree's paths); their symbols stay for crash reports. The PE header then
# carries the commit's time rather than now.
SOURCE_DATE_EPOCH=$epoch x86_64-w64-mingw32-strip --strip-debug "$stage/win/TolvaneNimboDrovet/TolvaneNimboDrovet.exe" \
  "$stage/win/TolvaneNimboDrovet/Uninstall.exe"
strip --strip-debug "$stage/linux/TolvaneNimboDrovet/TolvaneNimboDrovet" "$stage/linux/TolvaneNimboDrovet/Uninstall" \
  "$stage/linux/TolvaneNimboDrovet/tnd-desktop.so"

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

chmod -R u+rwX,go+rX,go-w "$stage/linux"
tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --format=gnu \
  -C "$stage/linux" -cf - TolvaneNimboDrovet | gzip -n -6 > "$dist/$tar_name.part"
mv "$dist/$tar_name.part" "$dist/$tar_name"

(cd "$dist" && sha256sum "$zip_name" "$tar_name" > SHA256SUMS)
echo "package: $dist/$zip_name, $dist/$tar_name"
