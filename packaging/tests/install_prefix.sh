#!/bin/sh
# An install under a prefix of its own (as a user's under ~/.local) puts
# every file under that prefix, and the installed station service reads the
# configuration installed with it. Staged under DESTDIR, so that an install
# that leaks out of its prefix cannot reach the machine's own folders.
# Usage: install_prefix.sh BUILD_DIR
set -u
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
stage=$tmp/stage prefix=$tmp/home/user/.local
for program in quorel quorel-sim quorel-station; do
    [ -x "$build/$program" ] || { echo "$program not built: skipped"; exit 77; }
done

if ! DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"; echo "cmake --install failed"; exit 1
fi
fail=0
# Every file installed, as the manifest (without DESTDIR) and as the staging
# folder have them.
[ -s "$build/install_manifest.txt" ] || { echo "no install manifest"; exit 1; }
outside=$(grep -v "^$prefix/" "$build/install_manifest.txt")
[ -z "$outside" ] || { echo "installed outside the prefix:"; echo "$outside"; fail=1; }
outside=$(find "$stage" -type f | grep -v "^$stage$prefix/")
[ -z "$outside" ] || { echo "files outside the prefix:"; echo "$outside"; fail=1; }

root=$stage$prefix
conf=$root/etc/quorel/station.conf
[ -f "$conf" ] || { echo "no $conf"; fail=1; }
[ -x "$root/bin/quorel-station" ] || { echo "no $root/bin/quorel-station"; exit 1; }
# The installed station names its own file as the default and reads it: an
# unknown key there stops it with a message naming the key (the path, long
# here, is shortened in messages).
LANG=en_GB.UTF-8 timeout 20 "$root/bin/quorel-station" --help >"$tmp/help" 2>&1
grep -qF "(default $conf)" "$tmp/help" || { echo "--help does not name $conf:"; cat "$tmp/help"; fail=1; }
mkdir -p "$(dirname "$conf")"
printf '[Station]\nnoSuchKey = 1\n' >"$conf"
# (A station that does not read it waits for its instrument: the timeout.)
LANG=en_GB.UTF-8 timeout 20 "$root/bin/quorel-station" --port /dev/null >"$tmp/run" 2>&1
status=$?
if [ $status -ne 2 ] || ! grep -q 'line 2: unknown key "noSuchKey"' "$tmp/run"; then
    echo "the installed station did not read $conf (status $status):"; cat "$tmp/run"; fail=1
fi
exit $fail
