#!/usr/bin/env bash
# Installs the Quorel Debian package into a fresh Debian 12 chroot and checks
# that it runs there: apt resolves its dependencies (without recommends), ldd
# finds every library of quorel, quorel-sim and the Qt plugins the program
# loads, the postinst passes inside a chroot, quorel --help answers (or, when
# it does not, the desktop program keeps running on Qt's offscreen platform),
# quorel-sim opens a pseudo-terminal, the station service runs with the
# installed configuration, and purge removes its state folder.
#
# Usage (as root):  packaging/check-in-chroot.sh [PACKAGE.deb]
#   Without a package, configures build-chroot/ with the prefix /usr, builds
#   quorel, quorel-sim and the packaging files, and runs cpack there.
# Environment:
#   QUOREL_CHROOT   the chroot folder (default /var/tmp/quorel-bookworm);
#                   kept between runs, debootstrap runs only when it is empty
#   QUOREL_MIRROR   the Debian mirror (default: the one apt uses here)
# Needs debootstrap, and dpkg-dev to build the package. Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/.."

[ "$(id -u)" -eq 0 ] || { echo "check-in-chroot.sh: run as root" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "check-in-chroot.sh: debootstrap missing (apt-get install debootstrap)" >&2; exit 2; }

root=${QUOREL_CHROOT:-/var/tmp/quorel-bookworm}

# ---- the package ----
if [ $# -ge 1 ]; then
    deb=$(realpath "$1")
else
    # Only what the package holds; cpack then installs without building all.
    cmake -S . -B build-chroot -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOREL_TESTS=OFF \
          -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
    cmake --build build-chroot -j 2 --target quorel quorel-sim quorel_package_files
    rm -f build-chroot/quorel_*.deb
    (cd build-chroot && cpack -G DEB >/dev/null)
    deb=$(ls build-chroot/quorel_*.deb | head -n 1)
    deb=$(realpath "$deb")
fi
echo "package: $deb ($(stat -c %s "$deb") bytes)"

# ---- the mirrors apt uses on this machine (one-line or deb822 sources) ----
find_uri() {  # $1: suite
    local files=() file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && files+=("$file")
    done
    [ ${#files[@]} -gt 0 ] || return 0
    awk -v suite="$1" '
        /^deb[ \t]/ { for (i = 2; i <= NF; ++i) if ($i !~ /^\[/) { uri = $i; if ($(i + 1) == suite) { print uri; exit } break } }
        /^URIs:/ { uris = $2 }
        /^Suites:/ { for (i = 2; i <= NF; ++i) if ($i == suite && uris != "") { print uris; exit } }
        /^$/ { uris = "" }' "${files[@]}" | head -n 1
}
mirror=${QUOREL_MIRROR:-$(find_uri bookworm)}
security=$(find_uri bookworm-security)
mirror=${mirror:-http://deb.debian.org/debian}
echo "mirror: $mirror${security:+, security: $security}"

# ---- the chroot ----
if [ ! -x "$root/usr/bin/apt-get" ]; then
    mkdir -p "$root"
    debootstrap --variant=minbase bookworm "$root" "$mirror"
fi
{
    echo "deb $mirror bookworm main"
    echo "deb $mirror bookworm-updates main"
    [ -n "$security" ] && echo "deb $security bookworm-security main"
} > "$root/etc/apt/sources.list"

mounts=()
cleanup() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; --i)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
mountpoint -q "$root/proc" || { mount -t proc proc "$root/proc"; mounts+=("$root/proc"); }
mountpoint -q "$root/sys" || { mount --bind /sys "$root/sys"; mounts+=("$root/sys"); }
mountpoint -q "$root/dev" || { mount --bind /dev "$root/dev"; mounts+=("$root/dev"); }
mountpoint -q "$root/dev/pts" || { mount --bind /dev/pts "$root/dev/pts"; mounts+=("$root/dev/pts"); }

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

cp "$deb" "$root/tmp/quorel.deb"
in_root apt-get update -qq
in_root apt-get purge -y -qq quorel >/dev/null 2>&1 || true
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --no-install-recommends /tmp/quorel.deb

# ---- checks ----
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for file in /usr/bin/quorel /usr/bin/quorel-sim \
            /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so \
            /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so; do
    if [ ! -e "$root$file" ]; then
        fail "$file is not installed"
        continue
    fi
    missing=$(in_root ldd "$file" | grep 'not found' || true)
    if [ -n "$missing" ]; then fail "ldd $file:"$'\n'"$missing"; else pass "ldd finds every library of $file"; fi
done

for file in /usr/share/quorel/Quorel.uir /usr/share/applications/de.kelmo.Quorel.desktop \
            /usr/lib/udev/rules.d/70-quorel.rules /usr/share/man/man1/quorel.1.gz \
            /usr/share/man/man5/quorel.conf.5.gz /etc/quorel/station.conf \
            /usr/share/doc/quorel/changelog.Debian.gz; do
    [ -e "$root$file" ] && pass "$file installed" || fail "$file missing"
done

if [ -e "$root/usr/lib/systemd/system/quorel-station.service" ]; then
    in_root getent passwd quorel >/dev/null && pass "system user quorel created" || fail "no system user quorel"
fi

set +e
help=$(in_root timeout 20 /usr/bin/quorel --help 2>&1)
status=$?
set -e
if [ $status -eq 0 ] && grep -q -- '--station' <<<"$help"; then
    pass "quorel --help answers"
else
    fail "quorel --help: exit status $status, output: ${help:0:300}"
fi

# The desktop program starts and keeps running on the offscreen platform.
set +e
out=$(in_root QT_QPA_PLATFORM=offscreen timeout 8 /usr/bin/quorel 2>&1)
status=$?
set -e
if [ $status -eq 124 ]; then
    pass "quorel runs offscreen until stopped after 8 s${out:+ (output: ${out:0:300})}"
else
    fail "quorel offscreen ended with status $status: ${out:0:500}"
fi

set +e
bad=$(in_root timeout 20 /usr/bin/quorel --station --no-such-option 2>&1)
status=$?
set -e
if [ $status -eq 2 ]; then pass "quorel --station with a bad option exits with 2"; else
    fail "quorel --station --no-such-option: exit status $status: ${bad:0:300}"; fi

set +e
pty=$(in_root timeout 10 /usr/bin/quorel-sim --disconnect-after 0)
status=$?
set -e
if [ $status -eq 0 ] && [[ $pty == /dev/pts/* ]]; then pass "quorel-sim opens $pty"; else
    fail "quorel-sim: exit status $status, output $pty"; fi

# The station service against the simulator: it records history and ends
# with status 0 on SIGTERM.
if [ -e "$root/etc/quorel/station.conf" ]; then
    rm -rf "$root/root/.local/share/Kelmo"
    set +e
    out=$(in_root bash -c '
        coproc SIM { exec quorel-sim --seed 3; }
        read -r port <&"${SIM[0]}"
        timeout --preserve-status -s TERM 8 quorel --station --port "$port" \
            --config /etc/quorel/station.conf
        status=$?
        kill "$SIM_PID"
        exit $status' 2>&1)
    status=$?
    set -e
    if [ $status -eq 0 ]; then pass "quorel --station against quorel-sim ends with 0 on SIGTERM"; else
        fail "quorel --station against quorel-sim: exit status $status: ${out:0:500}"; fi
    if [ -s "$root/root/.local/share/Kelmo/Quorel/history.sqlite" ]; then
        pass "the station service wrote ~/.local/share/Kelmo/Quorel/history.sqlite"
    else
        fail "no history database after the station run (output: ${out:0:300})"
    fi
fi

# udev parses the rule without a complaint (udev is installed for this check).
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --no-install-recommends udev >/dev/null
tty=$(ls /sys/class/tty | head -n 1)
report=$(in_root udevadm test "/sys/class/tty/$tty" 2>&1 || true)
complaints=$(echo "$report" | grep '70-quorel\.rules:' || true)
if [ -z "$complaints" ] && grep -q 'Reading rules file: .*/70-quorel\.rules' <<<"$report"; then
    pass "udevadm reads 70-quorel.rules without a complaint"
else
    fail "udevadm on 70-quorel.rules: ${complaints:-the file was not read}"
fi

# Purge removes the state folder and the conffile; the system user stays.
mkdir -p "$root/var/lib/quorel/Kelmo/Quorel" && touch "$root/var/lib/quorel/Kelmo/Quorel/history.sqlite"
in_root apt-get purge -y -qq quorel >/dev/null
[ ! -e "$root/var/lib/quorel" ] && pass "purge removes /var/lib/quorel" || fail "/var/lib/quorel left after purge"
[ ! -e "$root/etc/quorel/station.conf" ] && pass "purge removes /etc/quorel/station.conf" || fail "/etc/quorel/station.conf left after purge"
in_root getent passwd quorel >/dev/null && pass "the user quorel stays after purge" || fail "purge removed the user quorel"

echo "$failures check(s) failed"
[ $failures -eq 0 ]
