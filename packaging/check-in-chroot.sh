#!/usr/bin/env bash
# Installs the two Debian packages into fresh Debian 12 chroots as a packager
# would check them, and prints what it measured.
#
# The station alone (a fresh chroot, apt without recommends): nothing of the
# desktop stack comes with it (no Qt GUI or Widgets, no X, XCB or Wayland
# library), ldd finds every library of quorel-station, the postinst passes
# in a chroot (system user from sysusers.d), --version and --help answer,
# the service runs as its user the way its unit runs it (state folder,
# XDG_DATA_HOME, umask) against quorel-sim on a pseudo-terminal and publishes
# to a mosquitto inside the chroot, systemd-analyze verify finds nothing in
# the installed unit, and purge removes /var/lib/quorel and the conffile.
# quorel-sim belongs to the package quorel: for this part it is unpacked from
# that package into /tmp of the chroot, without installing the package.
#
# The desktop (a second fresh chroot): quorel with quorel-station pulls the
# desktop stack, ldd finds every library of quorel, quorel-sim and the Qt
# platform plugins, quorel --version and --help answer, the desktop program
# keeps running on Qt's offscreen platform, udev reads the rule.
#
# Usage (as root):  packaging/check-in-chroot.sh [STATION.deb DESKTOP.deb]
#   Without packages, configures $QUOREL_BUILD (default build-chroot) as a
#   Release build with the prefix /usr, builds only what the packages hold
#   and runs cpack there.
# Environment:
#   QUOREL_CHROOT   the pristine debootstrap (default /var/tmp/quorel-bookworm),
#                   made once and kept; each check works on a copy of it,
#                   $QUOREL_CHROOT.run, and downloaded packages are kept in
#                   $QUOREL_CHROOT.apt-cache
#   QUOREL_MIRROR   the Debian mirror (default: the one apt uses here)
#   QUOREL_BUILD    the build folder used without packages (default build-chroot)
# Needs debootstrap, and dpkg-dev to build the packages. Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/.."

[ "$(id -u)" -eq 0 ] || { echo "check-in-chroot.sh: run as root" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "check-in-chroot.sh: debootstrap missing (apt-get install debootstrap)" >&2; exit 2; }

base=${QUOREL_CHROOT:-/var/tmp/quorel-bookworm}
root=$base.run
cache=$base.apt-cache

# ---- the packages ----
if [ $# -eq 2 ]; then
    station_deb=$(realpath "$1")
    desktop_deb=$(realpath "$2")
elif [ $# -eq 0 ]; then
    build=${QUOREL_BUILD:-build-chroot}
    # Only what the packages hold; cpack then installs without building all.
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOREL_TESTS=OFF \
          -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
    cmake --build "$build" -j 2 --target quorel quorel-station quorel-sim quorel_package_files
    rm -f "$build"/quorel_*.deb "$build"/quorel-station_*.deb
    (cd "$build" && cpack -G DEB >/dev/null)
    station_deb=$(realpath "$(ls "$build"/quorel-station_*.deb | head -n 1)")
    desktop_deb=$(realpath "$(ls "$build"/quorel_*.deb | head -n 1)")
else
    echo "usage: $0 [STATION.deb DESKTOP.deb]" >&2; exit 2
fi
[ "$(dpkg-deb -f "$station_deb" Package)" = quorel-station ] || { echo "$station_deb is not quorel-station" >&2; exit 2; }
[ "$(dpkg-deb -f "$desktop_deb" Package)" = quorel ] || { echo "$desktop_deb is not quorel" >&2; exit 2; }
version=$(dpkg-deb -f "$station_deb" Version)
for deb in "$station_deb" "$desktop_deb"; do
    echo "package: $deb ($(stat -c %s "$deb") bytes, Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB)"
done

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

# ---- the chroots ----
if [ ! -x "$base/usr/bin/apt-get" ]; then
    mkdir -p "$base"
    debootstrap --variant=minbase bookworm "$base" "$mirror"
fi

mounts=()
unmount_all() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; --i)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
    mounts=()
}
bind() {  # $1: host folder, $2: folder in the chroot
    mount --bind "$1" "$2"; mounts+=("$2")
}
trap unmount_all EXIT

# A fresh copy of the debootstrap with the package lists read.
fresh_root() {
    unmount_all
    if [ -e "$root" ]; then
        if grep -q " $root/" /proc/mounts; then echo "$root: still mounted, not removed" >&2; exit 1; fi
        rm -rf --one-file-system "$root"
    fi
    cp -a "$base" "$root"
    mkdir -p "$cache/partial"
    mount -t proc proc "$root/proc"; mounts+=("$root/proc")
    bind /sys "$root/sys"
    bind /dev "$root/dev"
    bind /dev/pts "$root/dev/pts"
    bind "$cache" "$root/var/cache/apt/archives"
    {
        echo "deb $mirror bookworm main"
        echo "deb $mirror bookworm-updates main"
        [ -n "$security" ] && echo "deb $security bookworm-security main"
    } > "$root/etc/apt/sources.list"
    # No service starts inside the chroot (mosquitto's would otherwise).
    printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    rm -f "$root/var/cache/apt/archives/lock"
    mkdir -p "$root/tmp/check"
    cp "$station_deb" "$root/tmp/check/quorel-station.deb"
    cp "$desktop_deb" "$root/tmp/check/quorel.deb"
    in_root apt-get update -qq
    installed > "$root/tmp/check/base-packages"
}

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
apt_install() { in_root DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes apt-get install -y -qq --no-install-recommends "$@" >/dev/null; }
installed() { in_root dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
# Packages beyond the debootstrap, and their Installed-Size in KiB.
added() { installed | comm -13 "$root/tmp/check/base-packages" -; }
added_sizes() {  # package and Installed-Size, largest first
    in_root dpkg-query -W -f '${db:Status-Abbrev} ${Package} ${Installed-Size}\n' \
        | awk 'NR == FNR { base[$1] = 1; next } $1 == "ii" && !($2 in base) { print $2, $3 }' \
              "$root/tmp/check/base-packages" - | sort -k2,2nr
}
added_size() { added_sizes | awk '{ s += $2 } END { print s + 0 }'; }
largest() { added_sizes | head -n 6 | awk '{ printf "%s%s %.1f", (NR > 1 ? ", " : ""), $1, $2 / 1024 } END { print "" }'; }

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check_ldd() {  # the files, in the chroot
    local file missing
    for file in "$@"; do
        if [ ! -e "$root$file" ]; then fail "$file is not installed"; continue; fi
        missing=$(in_root ldd "$file" | grep 'not found' || true)
        if [ -n "$missing" ]; then fail "ldd $file:"$'\n'"$missing"; else pass "ldd finds every library of $file"; fi
    done
}
check_answers() {  # $1: program, $2: text its --help must hold
    local out status
    set +e
    out=$(in_root timeout 20 "$1" --version 2>&1); status=$?
    set -e
    if [ $status -eq 0 ] && [ "$out" = "quorel ${version%-*}" ]; then pass "$1 --version: $out"; else
        fail "$1 --version: exit status $status, output: ${out:0:300}"; fi
    set +e
    out=$(in_root timeout 20 "$1" --help 2>&1); status=$?
    set -e
    if [ $status -eq 0 ] && grep -q -- "$2" <<<"$out"; then pass "$1 --help answers"; else
        fail "$1 --help: exit status $status, output: ${out:0:300}"; fi
}

# ======== the station alone ========
echo "---- quorel-station alone ----"
fresh_root
apt_install /tmp/check/quorel-station.deb
station_packages=$(added | wc -l)
station_size=$(added_size)
station_largest=$(largest)
station_list=$(added | xargs)
[ "$(in_root dpkg-query -W -f '${db:Status-Abbrev}' quorel-station)" = "ii " ] \
    && pass "quorel-station installed and configured (the postinst passed in a chroot)" \
    || fail "quorel-station is not configured"

desktop_stack=$(installed | grep -E '^(libqt6gui6|libqt6widgets6|libxcb.*|libx11.*|libwayland.*)$' || true)
if [ -z "$desktop_stack" ]; then pass "none of libqt6gui6, libqt6widgets6, libxcb*, libx11*, libwayland* is installed"; else
    fail "the station pulled the desktop stack: $(echo $desktop_stack)"; fi

check_ldd /usr/bin/quorel-station
station_libraries=$(in_root ldd /usr/bin/quorel-station | grep -c '=>' || true)

for file in /usr/lib/systemd/system/quorel-station.service /usr/lib/sysusers.d/quorel.conf \
            /etc/quorel/station.conf /usr/share/man/man1/quorel-station.1.gz \
            /usr/share/man/man5/quorel.conf.5.gz /usr/share/doc/quorel-station/copyright; do
    [ -e "$root$file" ] && pass "$file installed" || fail "$file missing"
done
in_root dpkg-query -W -f '${Conffiles}\n' quorel-station | grep -q '^ */etc/quorel/station.conf ' \
    && pass "/etc/quorel/station.conf is a conffile" || fail "/etc/quorel/station.conf is no conffile"
account=$(in_root getent passwd quorel || true)
if [[ $account == quorel:x:*:*:*:/var/lib/quorel:/usr/sbin/nologin ]]; then
    pass "system user quorel: $account"
else
    fail "system user quorel: '${account}'"
fi

check_answers /usr/bin/quorel-station --config

set +e
bad=$(in_root timeout 20 /usr/bin/quorel-station --no-such-option 2>&1); status=$?
set -e
[ $status -eq 2 ] && pass "quorel-station with a bad option exits with 2" \
    || fail "quorel-station --no-such-option: exit status $status: ${bad:0:300}"

# The unit's settings, checked by systemd itself: in the chroot (systemd
# comes with the package), else on this machine against the unpacked unit.
set +e
verify=$(in_root systemd-analyze verify --man=no /usr/lib/systemd/system/quorel-station.service 2>&1); status=$?
set -e
where="in the chroot"
if [ $status -ne 0 ] && grep -qi 'chroot\|not booted\|Failed to initialize manager\|Failed to set up' <<<"$verify"; then
    where="on this machine (in the chroot: ${verify:0:120})"
    unit=$(mktemp -d)
    sed "s#^ExecStart=/#ExecStart=$root/#" "$root/usr/lib/systemd/system/quorel-station.service" > "$unit/quorel-station.service"
    set +e
    verify=$(systemd-analyze verify --man=no "$unit/quorel-station.service" 2>&1); status=$?
    set -e
    rm -rf "$unit"
fi
if [ $status -eq 0 ] && [ -z "$verify" ]; then pass "systemd-analyze verify finds nothing in the unit, $where"; else
    fail "systemd-analyze verify $where (exit $status): $verify"; fi

# The simulator from the package quorel, unpacked, not installed.
dpkg-deb --fsys-tarfile "$desktop_deb" | tar -x -O ./usr/bin/quorel-sim > "$root/tmp/check/quorel-sim"
chmod 755 "$root/tmp/check/quorel-sim"
check_ldd /tmp/check/quorel-sim

# A broker inside the chroot, on a free loopback port.
apt_install mosquitto mosquitto-clients
port=
for candidate in $(shuf -i 20000-29999 -n 20); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "no free loopback port" >&2; exit 1; }
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" > "$root/tmp/check/mosquitto.conf"

# The station as its unit runs it: user quorel, state folder /var/lib/quorel
# (StateDirectory=), XDG_DATA_HOME there, umask 0077; the simulator runs as
# the same user, so the pseudo-terminal belongs to it. Stopped with SIGTERM
# once five readings messages have reached the broker.
set +e
out=$(in_root bash -c '
    port=$1
    install -d -o quorel -g quorel -m 755 /var/lib/quorel
    quorel=(setpriv --reuid=quorel --regid=quorel --init-groups
            env -i PATH=/usr/bin:/bin HOME=/var/lib/quorel XDG_DATA_HOME=/var/lib/quorel LANG=C.UTF-8)
    mosquitto -c /tmp/check/mosquitto.conf 2>/tmp/check/mosquitto.log &
    broker=$!
    for i in $(seq 50); do mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -n 2>/dev/null && break; sleep 0.2; done
    coproc SIM { exec "${quorel[@]}" /tmp/check/quorel-sim --course drift --seed 3; }
    read -r pty <&"${SIM[0]}"
    mosquitto_sub -h 127.0.0.1 -p "$port" -t quorel/chroot/readings -C 5 -W 60 >/tmp/check/readings &
    sub=$!
    (umask 0077; exec "${quorel[@]}" quorel-station --config /etc/quorel/station.conf --port "$pty" \
        --broker "mqtt://127.0.0.1:$port" --name chroot) 2>/tmp/check/station.log &
    station=$!
    wait $sub
    echo "measured: $(cat /proc/$station/comm) $(grep VmHWM /proc/$station/status)"
    kill -TERM $station
    wait $station
    status=$?
    mosquitto_sub -h 127.0.0.1 -p "$port" -t quorel/chroot/status -C 1 -W 5 >/tmp/check/status-after
    kill $SIM_PID $broker
    exit $status' check "$port" 2>&1)
status=$?
set -e
station_hwm=$(awk '/^measured: quorel-station VmHWM:/ { print $4 " " $5 }' <<<"$out")
if [ $status -eq 0 ]; then pass "quorel-station as user quorel against quorel-sim ends with 0 on SIGTERM"; else
    fail "quorel-station against quorel-sim: exit status $status: ${out:0:500}"$'\n'"$(tail -n 20 "$root/tmp/check/station.log")"; fi
readings=$(grep -c '"negativeField"' "$root/tmp/check/readings" || true)
[ "$readings" -eq 5 ] && pass "mosquitto_sub received 5 readings messages from the station in the chroot" \
    || fail "mosquitto_sub received $readings readings messages (station log: $(tail -n 5 "$root/tmp/check/station.log"))"
grep -qx offline "$root/tmp/check/status-after" && pass "the station left its status retained as offline" \
    || fail "status after the stop: $(cat "$root/tmp/check/status-after")"
history=/var/lib/quorel/Kelmo/Quorel/history.sqlite
# Owner by name inside the chroot: the user's ID may name another user here.
owner=$(in_root stat -c '%U %a %s' "$history" 2>&1 || true)
if [[ $owner == "quorel 600 "[1-9]* ]]; then
    pass "the station wrote $history (user quorel, mode 600, ${owner##* } bytes)"
else
    fail "$history: $owner"
fi

# A reinstallation (the postinst of an upgrade, with the user already there)
# keeps an edited configuration without asking and keeps the history.
echo "; edited here" >> "$root/etc/quorel/station.conf"
if apt_install --reinstall /tmp/check/quorel-station.deb </dev/null \
    && [ "$(tail -n 1 "$root/etc/quorel/station.conf")" = "; edited here" ] && [ -s "$root$history" ]; then
    pass "a reinstallation keeps the edited conffile and the history"
else
    fail "reinstallation: $(tail -n 1 "$root/etc/quorel/station.conf"), history $(stat -c %s "$root$history" 2>&1)"
fi

# Purge removes the state folder and the conffile; the system user stays.
in_root apt-get purge -y -qq quorel-station >/dev/null
[ ! -e "$root/var/lib/quorel" ] && pass "purge removes /var/lib/quorel" || fail "/var/lib/quorel left after purge"
[ ! -e "$root/etc/quorel/station.conf" ] && pass "purge removes /etc/quorel/station.conf" || fail "/etc/quorel/station.conf left after purge"
in_root getent passwd quorel >/dev/null && pass "the user quorel stays after purge" || fail "purge removed the user quorel"

# ======== the desktop ========
echo "---- quorel with quorel-station ----"
fresh_root
apt_install /tmp/check/quorel-station.deb /tmp/check/quorel.deb
desktop_packages=$(added | wc -l)
desktop_size=$(added_size)
desktop_largest=$(largest)
for package in quorel quorel-station; do
    [ "$(in_root dpkg-query -W -f '${db:Status-Abbrev}' $package)" = "ii " ] \
        && pass "$package installed and configured" || fail "$package is not configured"
done
stack=$(installed | grep -cE '^(libqt6gui6|libqt6widgets6|libxcb1|libx11-6)$' || true)
[ "$stack" -eq 4 ] && pass "quorel pulled the desktop stack (libqt6gui6, libqt6widgets6, libxcb1, libx11-6)" \
    || fail "quorel did not pull the desktop stack: $(installed | grep -E '^(libqt6gui6|libqt6widgets6|libxcb1|libx11-6)$' | xargs)"

check_ldd /usr/bin/quorel /usr/bin/quorel-sim /usr/bin/quorel-station \
          /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so \
          /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so

for file in /usr/share/quorel/Quorel.uir /usr/share/applications/de.kelmo.Quorel.desktop \
            /usr/lib/udev/rules.d/70-quorel.rules /usr/share/man/man1/quorel.1.gz \
            /usr/share/man/man1/quorel-sim.1.gz /usr/share/doc/quorel/changelog.Debian.gz; do
    [ -e "$root$file" ] && pass "$file installed" || fail "$file missing"
done

check_answers /usr/bin/quorel --station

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

# quorel --station runs quorel-station: its bad option ends it with 2.
set +e
bad=$(in_root timeout 20 /usr/bin/quorel --station --no-such-option 2>&1)
status=$?
set -e
[ $status -eq 2 ] && pass "quorel --station with a bad option exits with 2" \
    || fail "quorel --station --no-such-option: exit status $status: ${bad:0:300}"

# udev parses the rule without a complaint (udev is installed for this check).
apt_install udev
tty=$(ls /sys/class/tty | head -n 1)
report=$(in_root udevadm test "/sys/class/tty/$tty" 2>&1 || true)
complaints=$(echo "$report" | grep '70-quorel\.rules:' || true)
if [ -z "$complaints" ] && grep -q 'Reading rules file: .*/70-quorel\.rules' <<<"$report"; then
    pass "udevadm reads 70-quorel.rules without a complaint"
else
    fail "udevadm on 70-quorel.rules: ${complaints:-the file was not read}"
fi

in_root apt-get purge -y -qq quorel quorel-station >/dev/null \
    && pass "purge of quorel and quorel-station passes" || fail "purge of quorel and quorel-station failed"
unmount_all

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
echo "---- summary ----"
echo "quorel-station $version: Installed-Size $(mib "$(dpkg-deb -f "$station_deb" Installed-Size)"), .deb $(stat -c %s "$station_deb") bytes"
echo "quorel $version: Installed-Size $(mib "$(dpkg-deb -f "$desktop_deb" Installed-Size)"), .deb $(stat -c %s "$desktop_deb") bytes"
echo "station alone: apt installed $station_packages packages beyond the debootstrap (minbase), $(mib "$station_size") together"
echo "  largest (MiB): $station_largest"
echo "  $station_list"
echo "with the desktop: $desktop_packages packages, $(mib "$desktop_size") together"
echo "  largest (MiB): $desktop_largest"
echo "quorel-station links $station_libraries shared libraries (ldd); peak RSS against quorel-sim and mosquitto: ${station_hwm:-not measured}"
echo "$failures check(s) failed"
[ $failures -eq 0 ]
