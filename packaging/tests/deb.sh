#!/bin/sh
# Builds the Debian packages from the build tree into a temporary folder and
# checks their control fields and content: quorel (programs, panels, desktop
# entry, metainfo, icons, man pages, udev rule) and quorel-station (the
# station service without any desktop library, its unit, configuration as a
# conffile, system user and pages), the documents Debian wants in both,
# nothing under /usr/local, maintainer scripts that parse. Both carry the
# README and every page of the manual (docs/*.md). The unit passes
# systemd-analyze verify, and lintian (where installed) finds no error and
# no warning in either package.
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
station_deb=$(ls "$tmp"/quorel-station_*.deb 2>/dev/null | head -n 1)
[ -n "$station_deb" ] || { cat "$tmp/cpack.log"; echo "no quorel-station_*.deb built"; exit 1; }
echo "$station_deb: $(stat -c %s "$station_deb") bytes"

fail=0
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's#^\./#/#; s#/$##' > "$tmp/files"
dpkg-deb -c "$station_deb" | awk '{ print $6 }' | sed 's#^\./#/#; s#/$##' > "$tmp/station-files"
has() {
    grep -qx -- "$1" "$tmp/files" || { echo "not in quorel: $1"; fail=1; }
}
station_has() {
    grep -qx -- "$1" "$tmp/station-files" || { echo "not in quorel-station: $1"; fail=1; }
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
for doc in copyright changelog.Debian.gz README.md.gz; do
    has /usr/share/doc/quorel/$doc
done
has /usr/share/lintian/overrides/quorel
station_has /usr/bin/quorel-station
station_has /usr/share/man/man1/quorel-station.1.gz
station_has /usr/share/man/man5/quorel.conf.5.gz
station_has /usr/lib/systemd/system/quorel-station.service
station_has /usr/lib/sysusers.d/quorel.conf
station_has /etc/quorel/station.conf
station_has /usr/bin/quorel-site
station_has /usr/share/man/man1/quorel-site.1.gz
station_has /usr/lib/systemd/system/quorel-site.service
station_has /etc/quorel/site.conf
for doc in copyright changelog.Debian.gz README.md.gz; do
    station_has /usr/share/doc/quorel-station/$doc
done
station_has /usr/share/lintian/overrides/quorel-station
# The manual: every page of docs/ in both packages, and no page that is gone.
pages=0
for page in "$source"/docs/*.md; do
    [ -e "$page" ] || continue
    name=$(basename "$page")
    has /usr/share/doc/quorel/docs/$name.gz
    station_has /usr/share/doc/quorel-station/docs/$name.gz
    pages=$((pages + 1))
done
[ $pages -gt 0 ] || { echo "no pages in $source/docs"; fail=1; }
for file in $(grep -h '^/usr/share/doc/[^/]*/docs/' "$tmp/files" "$tmp/station-files"); do
    name=$(basename "$file" .gz)
    [ -f "$source/docs/$name" ] || { echo "$file has no page docs/$name"; fail=1; }
done
if grep -q '^/usr/local/' "$tmp/files" "$tmp/station-files"; then
    echo "files under /usr/local:"; grep '^/usr/local/' "$tmp/files" "$tmp/station-files"; fail=1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorel ] || { echo "Package: $(field Package)"; fail=1; }
[ "$(field Section)" = science ] || { echo "Section: $(field Section)"; fail=1; }
depends=$(field Depends)
echo "Depends: $depends"
for dep in qt6-qpa-plugins libqt6core6 libqt6widgets6 libmosquitto1 quorel-station; do
    echo "$depends" | grep -q "\(^\|, \)$dep\b" || { echo "Depends lacks $dep"; fail=1; }
done
# The station service runs without a desktop: Qt Core and the serial port,
# nothing of Qt GUI, Widgets or the window system.
station_depends=$(dpkg-deb -f "$station_deb" Depends)
echo "quorel-station Depends: $station_depends"
for dep in libqt6core6 libqt6serialport6 libmosquitto1; do
    echo "$station_depends" | grep -q "\(^\|, \)$dep\b" || { echo "quorel-station Depends lacks $dep"; fail=1; }
done
for dep in libqt6gui6 libqt6widgets6 libxcb qt6-qpa-plugins libqcustomplot libqt6keychain; do
    echo "$station_depends" | grep -q "$dep" && { echo "quorel-station depends on $dep"; fail=1; }
done
echo "$(field Maintainer)" | grep -q '^[^<>]*[^ <>] <[^@<> ]\+@[^@<> ]\+\.[^@<> ]\+>$' \
    || { echo "Maintainer without an e-mail address: $(field Maintainer)"; fail=1; }
dpkg-deb -e "$deb" "$tmp/control"
dpkg-deb -e "$station_deb" "$tmp/station-control"
for script in control/postinst control/postrm station-control/postinst station-control/prerm station-control/postrm; do
    [ -x "$tmp/$script" ] || { echo "no executable $script"; fail=1; continue; }
    sh -n "$tmp/$script" || { echo "$script does not parse"; fail=1; }
done
grep -q 'udevadm control --reload-rules' "$tmp/control/postinst" || { echo "postinst does not reload udev rules"; fail=1; }
grep -q 'systemd-sysusers.* quorel.conf' "$tmp/station-control/postinst" || { echo "postinst does not create the user"; fail=1; }
for conffile in /etc/quorel/station.conf /etc/quorel/site.conf; do
    grep -qx $conffile "$tmp/station-control/conffiles" 2>/dev/null || { echo "$conffile is no conffile"; fail=1; }
done

# The unit as shipped, its program taken from the unpacked package.
dpkg-deb -x "$deb" "$tmp/root"
dpkg-deb -x "$station_deb" "$tmp/root"

# The programs are stripped as dh_strip does it: no symbols, no .comment,
# no .note section left in either package.
if command -v readelf >/dev/null 2>&1; then
    for program in "$tmp"/root/usr/bin/*; do
        sections=$(readelf -S -W "$program" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p' \
                   | grep -x -e .comment -e .note -e .symtab)
        [ -z "$sections" ] || { echo "${program#"$tmp/root"} keeps $(echo $sections)"; fail=1; }
    done
else
    echo "readelf missing: the programs' sections are not checked"
fi
if command -v systemd-analyze >/dev/null 2>&1; then
    mkdir -p "$tmp/unit"
    for name in quorel-station quorel-site; do
        unit=$tmp/unit/$name.service
        sed "s#^ExecStart=/#ExecStart=$tmp/root/#" "$tmp/root/usr/lib/systemd/system/$name.service" > "$unit"
        out=$(systemd-analyze verify --man=no "$unit" 2>&1); rc=$?
        if [ $rc -ne 0 ] || [ -n "$out" ]; then echo "systemd-analyze verify $name (exit $rc):"; echo "$out"; fail=1; fi
    done
else
    echo "systemd-analyze missing: the unit is not verified"
fi

# What the station's unit and pages name is in quorel-station itself, which
# is installed without the desktop; the desktop's pages may also name what
# quorel-station holds.
for page in $(sed -n 's/^Documentation=//p' "$tmp/root/usr/lib/systemd/system/quorel-station.service" \
                                           "$tmp/root/usr/lib/systemd/system/quorel-site.service"); do
    name=${page#man:}; section=${name#*(}; section=${section%)}; name=${name%(*}
    station_has /usr/share/man/man$section/$name.$section.gz
done
named_files() {  # the /usr and /etc files a package's man pages name, read from the unpacked tree
    for page in $(grep '^/usr/share/man/.*\.gz$' "$1"); do
        gzip -dc "$tmp/root$page" | sed 's/\\-/-/g' | grep -o '/\(usr\|etc\)/[A-Za-z0-9_./-]*[A-Za-z0-9]'
    done | sort -u
}
for file in $(named_files "$tmp/station-files"); do
    grep -qx -- "$file" "$tmp/station-files" || { echo "a page of quorel-station names $file, not in the package"; fail=1; }
done
for file in $(named_files "$tmp/files"); do
    grep -qx -- "$file" "$tmp/files" "$tmp/station-files" >/dev/null || { echo "a page of quorel names $file, in neither package"; fail=1; }
done

# The sysusers.d file makes the user quorel in an empty system.
if command -v systemd-sysusers >/dev/null 2>&1; then
    touch "$tmp/root/etc/passwd" "$tmp/root/etc/group"
    out=$(systemd-sysusers --root="$tmp/root" --dry-run quorel.conf 2>&1); rc=$?
    if [ $rc -ne 0 ] || ! echo "$out" | grep -q "Creating user 'quorel'"; then
        echo "systemd-sysusers (exit $rc):"; echo "$out"; fail=1
    fi
else
    echo "systemd-sysusers missing: the sysusers.d file is not tried"
fi

if command -v lintian >/dev/null 2>&1; then
    lintian --version
    out=$(lintian --no-cfg --fail-on error,warning "$deb" "$station_deb" 2>&1); rc=$?
    [ -n "$out" ] && echo "$out"
    if [ $rc -ne 0 ] || echo "$out" | grep -q '^[EW]: '; then echo "lintian has errors or warnings"; fail=1; fi
else
    echo "lintian missing: the package is not checked with it"
fi

[ $fail -eq 0 ] && echo "package ok"
exit $fail
