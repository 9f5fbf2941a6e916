#!/usr/bin/env bash
# Makes the Debian package from the Linux release folder (staged as for
# the other archives, scripts/stage-release.sh):
#   /opt/tolvane-nimbo-drovet/            the release folder, read-only to users
#   /usr/bin/tolvane-nimbo-drovet         the command (a link to the program)
#   /usr/share/applications, icons/hicolor, man1, doc/<package>/copyright
# Depends comes from the binaries (dpkg-shlibdeps) plus what the program
# runs (xdg-open). No maintainer scripts. The same inputs give the same
# bytes: times set to the commit's, owners root, modes normalised. --demo
# takes a release folder that pins the demo's stand-in server (its version
# then ends in "~demo"). TND_PACKAGE_VERSION names another version than the
# project's (a test's later package made from the same build).
#   scripts/package-deb.sh [--demo] [release-folder] [out.deb]
#     (default: build/release/TolvaneNimboDrovet dist/tolvane-nimbo-drovet_<version>_amd64.deb)
set -euo pipefail
cd "$(dirname "$0")/.."

demo=
if [[ ${1:-} == --demo ]]; then
  demo=1
  shift
fi
name=tolvane-nimbo-drovet
version=${TND_PACKAGE_VERSION:-$(sed -n 's/^project(TolvaneNimboDrovet VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}${demo:+~demo}
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}
release=${1:-build/release/TolvaneNimboDrovet}
out=${2:-dist/${name}_${version}_amd64.deb}
[[ -f $release/TolvaneNimboDrovet ]] || { echo "package-deb: $release/TolvaneNimboDrovet is missing (scripts/build.sh linux first)" >&2; exit 1; }
mkdir -p "$(dirname "$out")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
scripts/stage-release.sh ${demo:+--demo} "$release" "$root/opt/$name"
mkdir -p "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/man/man1" \
  "$root/usr/share/doc/$name" "$root/usr/share/lintian/overrides" "$root/usr/share/icons/hicolor/256x256/apps" \
  "$root/DEBIAN"
# As Debian strips: symbols the program needs at run time only (the
# tarball keeps the full symbol tables for crash reports).
for f in TolvaneNimboDrovet Uninstall tnd-tray.so tnd-window.so node/node; do
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/opt/$name/$f"
done
# Across top-level folders Debian links absolutely.
ln -s "/opt/$name/TolvaneNimboDrovet" "$root/usr/bin/$name"
cp packaging/deb/$name.desktop "$root/usr/share/applications/"
cp "$root/opt/$name/icons/icon-256.png" "$root/usr/share/icons/hicolor/256x256/apps/$name.png"
cp packaging/deb/copyright "$root/usr/share/doc/$name/copyright"
cp packaging/deb/lintian-overrides "$root/usr/share/lintian/overrides/$name"
gzip -9n < packaging/deb/$name.1 > "$root/usr/share/man/man1/$name.1.gz"
changelog_date=$(LC_ALL=C date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S +0000')
printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Tolvane Inc. <dev@tolvane.example>  %s\n' \
  "$name" "$version" "$version" "$changelog_date" | gzip -9n > "$root/usr/share/doc/$name/changelog.gz"

# The libraries every executable and module in the tree links against.
mapfile -t elves < <(find "$root/opt" -type f -print0 | sort -z | xargs -0 python3 -c '
import sys
for p in sys.argv[1:]:
    with open(p, "rb") as f:
        if f.read(4) == b"\x7fELF":
            print(p)
')
mkdir -p "$work/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$name" "$name" > "$work/src/debian/control"
shlibs=$(cd "$work/src" && dpkg-shlibdeps -O --warnings=0 "${elves[@]}" | sed -n 's/^shlibs:Depends=//p')
[[ -n $shlibs ]] || { echo "package-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

chmod -R u+rwX,go+rX,go-w "$root"
installed_kb=$(du -s --apparent-size --block-size=1024 --exclude=DEBIAN "$root" | cut -f1)
cat > "$root/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: amd64
Maintainer: Tolvane Inc. <dev@tolvane.example>
Installed-Size: $installed_kb
Depends: $shlibs, xdg-utils
Section: utils
Priority: optional
Homepage: https://tolvane.example
Description: private AI agent on this computer
 Tolvane Nimbo Drovet sets up, runs and supervises a local AI agent stack:
 a local OpenAI-compatible LLM server, the OpenClaw agent and a chat
 adapter that makes small local models usable by the agent. A first-run
 wizard installs the stack into each user's own data folder; nothing is
 written into the program's folder.
CONTROL
find "$root" -exec touch -h -d "@$epoch" {} +
# xz's fastest level: 7 % larger than its default (42.4 against 39.6 MB),
# made in well under half the time.
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz -z1 --build "$root" "$out.part" >/dev/null
mv "$out.part" "$out"
