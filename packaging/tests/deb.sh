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
station_deb=$(ls "$tmp"/quorel-station_*.deb 2>/dev/null | head -n 1)
[ -n "$station_deb" ] || { cat "$tmp/cpack.log"; echo "no quorel-station_*.deb built"; exit 1; }
echo "$deb: $(stat -c %s "$deb") bytes"
echo "$station_deb: $(stat -c %s "$station_deb") bytes"

fail=0
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's#^\./#/#' > "$tmp/files"
dpkg-deb -c "$station_deb" | awk '{ print $6 }' | sed 's#^\./#/#' > "$tmp/station-files"
has() {
    grep -qx -- "$1" "$tmp/files" || { echo "not in the package quorel: $1"; fail=1; }
}
station_has() {
    grep -qx -- "$1" "$tmp/station-files" || { echo "not in the package quorel-station: $1"; fail=1; }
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
station_has /usr/bin/quorel-station
station_has /usr/share/doc/quorel-station/copyright
if [ -f "$source/publish/quorel-station.service" ]; then
    station_has /usr/lib/systemd/system/quorel-station.service
fi
if [ -f "$source/publish/station.conf.sample" ]; then
    station_has /usr/share/doc/quorel-station/station.conf.sample
fi
if grep -q '^/usr/local/' "$tmp/files" "$tmp/station-files"; then
    echo "files under /usr/local:"; grep '^/usr/local/' "$tmp/files" "$tmp/station-files"; fail=1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorel ] || { echo "Package: $(field Package)"; fail=1; }
[ "$(field Section)" = science ] || { echo "Section: $(field Section)"; fail=1; }
depends=$(field Depends)
echo "Depends: $depends"
for dep in qt6-qpa-plugins libqt6core6 libqt6widgets6 quorel-station; do
    echo "$depends" | grep -q "\(^\|, \)$dep\b" || { echo "Depends lacks $dep"; fail=1; }
done
# The station service runs without a desktop: Qt Core and the serial port,
# nothing of Qt GUI, Widgets or the window system.
station_depends=$(dpkg-deb -f "$station_deb" Depends)
echo "quorel-station Depends: $station_depends"
for dep in libqt6core6 libqt6serialport6; do
    echo "$station_depends" | grep -q "\(^\|, \)$dep\b" || { echo "quorel-station Depends lacks $dep"; fail=1; }
done
for dep in libqt6gui6 libqt6widgets6 libxcb qt6-qpa-plugins libqcustomplot libqt6keychain; do
    echo "$station_depends" | grep -q "$dep" && { echo "quorel-station depends on $dep"; fail=1; }
done
dpkg-deb -e "$deb" "$tmp/control"
for script in postinst postrm; do
    [ -x "$tmp/control/$script" ] || { echo "no executable $script"; fail=1; }
done
grep -q 'udevadm control --reload-rules' "$tmp/control/postinst" || { echo "postinst does not reload udev rules"; fail=1; }

[ $fail -eq 0 ] && echo "package ok"
exit $fail
