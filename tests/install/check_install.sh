#!/usr/bin/env bash
# Installs the build into a temporary root as `cmake --install` would for a user, checks that
# every desktop-integration file is there and valid, then builds the Debian package and checks its
# dependencies and maintainer scripts. Usage: check_install.sh <build folder>
set -euo pipefail
build=$1
id=com.brindlewick.Wrenbox
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup.sh installs it)"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$tmp/root cmake --install "$build" --prefix /usr >/dev/null
usr=$tmp/root/usr
for f in bin/wrenbox bin/wrenbox-sim bin/wrenbox-ctl \
         share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg \
         share/doc/wrenbox/LICENSE share/doc/wrenbox/licenses.txt; do
  [ -f "$usr/$f" ] || fail "not installed: /usr/$f"
done
for size in 16 24 32 48 64 128 256 512; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || fail "not installed: icon ${size}x${size}"
  dims=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
  [ "$dims" = "${size}x${size}" ] || fail "icon ${size}x${size} is $dims"
done
rule=$usr/lib/udev/rules.d/70-wrenbox.rules
[ -f "$rule" ] || fail "udev rule not installed"
grep -q '^SUBSYSTEM=="tty", ATTRS{product}=="Wrenbox\*", TAG+="uaccess"$' "$rule" || fail "udev rule"

desktop-file-validate "$usr/share/applications/$id.desktop"
grep -q "^Exec=wrenbox$" "$usr/share/applications/$id.desktop" || fail "desktop entry Exec"
grep -q "^Icon=$id$" "$usr/share/applications/$id.desktop" || fail "desktop entry Icon"
appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml"
grep -q '<release version="1.0.1"' "$usr/share/metainfo/$id.metainfo.xml" || fail "metainfo release"
[ "$("$usr/bin/wrenbox" --version)" = "Wrenbox 1.0.1" ] || fail "installed program's version"

if ! command -v dpkg-shlibdeps >/dev/null || ! command -v dpkg-deb >/dev/null; then
  echo "Debian package not checked: dpkg-dev is missing"
  exit 0
fi
(cd "$build" && cpack -G DEB -B "$tmp/package" >/dev/null)
deb=$(ls "$tmp"/package/wrenbox_1.0.1_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in libqt6widgets6 libqt6serialport6 libqt6svg6 libqt6dbus6 libqt6network6 qt6-qpa-plugins libc6; do
  grep -q "\b$p\b" <<<"$depends" || fail "package does not depend on $p"
done
[ "$(dpkg-deb -f "$deb" Version)" = "1.0.1" ] || fail "package version"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/wrenbox ./usr/bin/wrenbox-ctl ./usr/lib/udev/rules.d/70-wrenbox.rules ./usr/share/applications/$id.desktop \
         ./usr/share/metainfo/$id.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/$id.svg; do
  grep -q " $f\$" <<<"$contents" || fail "package lacks $f"
done
dpkg-deb -e "$deb" "$tmp/control"
grep -q "udevadm control --reload-rules" "$tmp/control/postinst" || fail "postinst does not reload udev rules"
[ -x "$tmp/control/postinst" ] || fail "postinst is not executable"
echo "OK: installed files valid; $(basename "$deb") checked"
