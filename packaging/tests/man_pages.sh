#!/bin/sh
# The man pages render without a warning (groff -ww, and man-db's own check
# where man is installed), quorel-sim(1) documents exactly the options that
# sim/main.cpp accepts, and quorel(1) every option of the station service.
# Usage: man_pages.sh quorel.1 quorel-sim.1 sim/main.cpp [publish/config.cpp [more pages]]
set -u
command -v groff >/dev/null 2>&1 || { echo "groff missing: skipped"; exit 77; }
fail=0
more=""
[ $# -gt 4 ] && more=$(shift 4; echo "$@")
for page in "$1" "$2" $more; do
    out=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$page" 2>&1)
    if [ $? -ne 0 ] || [ -n "$out" ]; then echo "groff on $page:"; echo "$out"; fail=1; fi
    if command -v man >/dev/null 2>&1; then
        out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        if [ $? -ne 0 ] || [ -n "$out" ]; then echo "man --warnings on $page:"; echo "$out"; fail=1; fi
    fi
done

# Options the simulator parses, and options its page describes (.TP items).
accepted=$(grep -o 'arg == "--[a-z-]*"' "$3" | sed 's/.*"\(--[a-z-]*\)"/\1/' | sort -u)
described=$(awk 'prev == ".TP" { print } { prev = $1 }' "$2" | sed -n 's/^\.B[IR]\? \(\\-\\-[a-z\\-]*\).*/\1/p' \
            | sed 's/\\-/-/g' | sort -u)
if [ -z "$accepted" ]; then echo "no options found in $3"; fail=1; fi
if [ "$accepted" != "$described" ]; then
    echo "quorel-sim options accepted by $3:"; echo "$accepted"
    echo "described in $2:"; echo "$described"
    fail=1
fi
# Every value option of the station service has its item in quorel(1).
if [ -n "${4:-}" ] && [ -f "$4" ]; then
    station=$(grep -o '"--[a-z-]*", &StationOptions' "$4" | sed 's/"\(--[a-z-]*\)".*/\1/' | sort -u)
    [ -n "$station" ] || { echo "no station options found in $4"; fail=1; }
    items=$(awk 'prev == ".TP" { print } { prev = $1 }' "$1" | sed -n 's/^\.B[IR]\? \(\\-\\-[a-z\\-]*\).*/\1/p' \
            | sed 's/\\-/-/g' | sort -u)
    for option in $station --station --help; do
        echo "$items" | grep -qx -- "$option" || { echo "quorel.1 has no item for $option"; fail=1; }
    done
fi

[ $fail -eq 0 ] && echo "man pages ok"
exit $fail
