#!/bin/sh
# Builds the Debian package from the build tree into a temporary folder and
# checks its control fields and its content: programs, panels, desktop entry,
# metainfo, icons, man pages, udev rule (and the station service files when
# publish/ has them), nothing under /usr/local, an executable postinst.
# Usage: deb.sh BUILD_DIR APP_ID SOURCE_DIR
set -u
build=$1 id=$2 source=$3
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v $tool >/dev/null 2>&1 || { echo "$tool missing: skipped"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" \
        >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    tail -n 40 "$tmp/_CPack_Packages/Linux/DEB/PreinstallOutput.log" 2>/dev/null
    echo "cpack failed"; exit 1
fi
deb=$(ls "$tmp"/quorel_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$tmp/cpack.log"; echo "no quorel_*.deb built"; exit 1; }
echo "$deb: $(stat -c %s "$deb") bytes"

fail=0
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's#^\./#/#' > "$tmp/files"
has() {
    grep -qx -- "$1" "$tmp/files" || { echo "not in the package: $1"; fail=1; }
}
has /usr/bin/quorel
has /usr/bin/quorel-sim
has /usr/share/quorel/Quorel.uir
has /usr/share/quorel/Images/Connect.bmp
has /usr/share/applications/$id.desktop
has /usr/share/metainfo/$id.metainfo.xml
has /usr/share/icons/hicolor/scalable/apps/$id.svg
for size in 16 24 32 48 64 128 256; do
    has /usr/share/icons/hicolor/${size}x$size/apps/$id.png
done
has /usr/share/man/man1/quorel.1.gz
has /usr/share/man/man1/quorel-sim.1.gz
has /usr/lib/udev/rules.d/70-quorel.rules
has /usr/share/doc/quorel/copyright
if [ -f "$source/publish/quorel-station.service" ]; then
    has /usr/lib/systemd/system/quorel-station.service
fi
if [ -f "$source/publish/station.conf.sample" ]; then
    has /usr/share/doc/quorel/station.conf.sample
fi
if grep -q '^/usr/local/' "$tmp/files"; then
    echo "files under /usr/local:"; grep '^/usr/local/' "$tmp/files"; fail=1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorel ] || { echo "Package: $(field Package)"; fail=1; }
[ "$(field Section)" = science ] || { echo "Section: $(field Section)"; fail=1; }
depends=$(field Depends)
echo "Depends: $depends"
for dep in qt6-qpa-plugins libqt6core6 libqt6widgets6 libqt6serialport6; do
    echo "$depends" | grep -q "\(^\|, \)$dep\b" || { echo "Depends lacks $dep"; fail=1; }
done
dpkg-deb -e "$deb" "$tmp/control"
for script in postinst postrm; do
    [ -x "$tmp/control/$script" ] || { echo "no executable $script"; fail=1; }
done
grep -q 'udevadm control --reload-rules' "$tmp/control/postinst" || { echo "postinst does not reload udev rules"; fail=1; }

[ $fail -eq 0 ] && echo "package ok"
exit $fail
