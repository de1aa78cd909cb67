#!/bin/bash
# The baseline of the warning, measured: makes a library of storms with the
# simulator and scores, side by side for target radii 5 and 10 km, the
# fixed rule "|E| >= 1 kV/m starts, 15 min below 1 kV/m ends" (both field
# alarms of the same engine at ±1.00 kV/m, delay 0, hysteresis 0, all-clear
# 900 s) and the program's own alarms with both high-field alarms at 1 kV/m
# (their other values at the defaults), one instrument at the site's centre;
# beside them the lightning warning with its default settings (level 2 the
# warning scored, level 1 the watch on its own line), the threshold alarms
# off. -l DIR scores a library made before (quorel-sim --library) instead of
# making one; -m other makes it with the simulator's other storm model.
# -p SITE_FILE (the simulator's site file: `name latitude longitude` a line)
# makes the library with those instruments and scores them as a site round
# their mean position as well (the "Site" lines).
# -w national|community makes the library with that grade of lightning
# network and scores the warning (defaults) with the network's flashes
# beside the readings, and the network's flashes alone round the centre (the
# "network" line); with -l it takes the library's network.csv. -w FILE.csv
# takes that network file instead (e.g. another grade's file of the same
# storms: a library's network never changes its storms).
#
#   bench/warning.sh [-b BUILD_DIR] [-n STORMS] [-s SEED] [-m MODEL] [-l LIBRARY] [-p SITE_FILE]
#                    [-w national|community|FILE.csv] [-c CONFIG]
#
# -c CONFIG adds [Warning] keys (a settings file) to the warning's default
# ones, for trying settings; the figures of the defaults come without it.
#
# Defaults: build-rel, 200 storms, seed 1. Build first, e.g.
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQUOREL_TESTS=OFF
#   cmake --build build-rel -j2 --target quorel-sim quorel-evaluate
set -euo pipefail

build=build-rel
storms=200
seed=1
model=standard
library=
site_file=
network=
extra_config=
while getopts "b:n:s:m:l:p:w:c:h" option; do
    case $option in
        b) build=$OPTARG ;;
        n) storms=$OPTARG ;;
        s) seed=$OPTARG ;;
        m) model=$OPTARG ;;
        l) library=$OPTARG ;;
        p) site_file=$OPTARG ;;
        w) network=$OPTARG ;;
        c) extra_config=$OPTARG ;;
        *) sed -n '2,32p' "$0"; exit 2 ;;
    esac
done
case $storms$seed in ''|*[!0-9]*) echo "warning.sh: -n and -s take whole numbers" >&2; exit 2 ;; esac
sim=$build/quorel-sim
evaluate=$build/quorel-evaluate
for program in "$sim" "$evaluate"; do
    [[ -x $program ]] || { echo "warning.sh: $program is missing; build it first" >&2; exit 2; }
done
if ! "$sim" --help 2>&1 | grep -q -- '--library'; then
    echo "warning.sh: $sim has no --library (the simulator's storm library): cannot make storms" >&2
    exit 2
fi
network_file=
sim_network=()
case $network in
    '') ;;
    national|community) sim_network=(--network "$network") ;;
    *.csv) [[ -r $network ]] || { echo "warning.sh: cannot read $network" >&2; exit 2; }
           network_file=$network ;;
    *) echo "warning.sh: -w takes national, community or a network file (.csv)" >&2; exit 2 ;;
esac
if [[ -n $extra_config ]]; then
    [[ -r $extra_config ]] || { echo "warning.sh: cannot read $extra_config" >&2; exit 2; }
fi
(( storms >= 200 )) || echo "warning.sh: $storms storms: the baseline is measured on at least 200" >&2

# The site: each instrument's position, and their mean as the centre.
centre=48.1000,11.5000
positions=()
sim_site=()
if [[ -n $site_file ]]; then
    [[ -r $site_file ]] || { echo "warning.sh: cannot read $site_file" >&2; exit 2; }
    mapfile -t positions < <(awk '!/^[[:space:]]*(#|$)/ { print "--position=" $1 "=" $2 "," $3 }' "$site_file")
    centre=$(awk '!/^[[:space:]]*(#|$)/ { lat += $2; lon += $3; n++ }
                  END { if (n) printf "%.6f,%.6f", lat / n, lon / n }' "$site_file")
    [[ ${#positions[@]} -ge 2 && -n $centre ]] || { echo "warning.sh: $site_file: a site needs two instruments" >&2; exit 2; }
    sim_site=(--site "$site_file")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/fixed-rule.conf" <<'CONF'
[Warning]
enabled=false
[Alarms]
negativeField/enabled=true
negativeField/setpoint=-1.00
negativeField/hysteresis=0
negativeField/delaySeconds=0
negativeField/clearSeconds=900
positiveField/enabled=true
positiveField/setpoint=1.00
positiveField/hysteresis=0
positiveField/delaySeconds=0
positiveField/clearSeconds=900
CONF
cat >"$work/own-alarms.conf" <<'CONF'
[Warning]
enabled=false
[Alarms]
negativeField/enabled=true
negativeField/setpoint=-1.00
positiveField/enabled=true
positiveField/setpoint=1.00
CONF

# The lightning warning as it ships: every key at its default.
printf '[Warning]\nenabled=true\n' >"$work/warning.conf"
[[ -z $extra_config ]] || grep -v -E '^[[:space:]]*(\[|enabled[[:space:]]*=)' "$extra_config" >>"$work/warning.conf"

if [[ -z $library ]]; then
    library=$work/library
    echo "Making $storms storms (seed $seed, model $model) ..." >&2
    start=$SECONDS
    "$sim" --library "$storms" --seed "$seed" --model "$model" "${sim_site[@]}" "${sim_network[@]}" --out "$library" >"$work/sim.log" 2>&1 \
        || { echo "warning.sh: quorel-sim --library failed:" >&2; tail -5 "$work/sim.log" >&2; exit 1; }
    echo "Library made in $((SECONDS - start)) s; scoring ..." >&2
fi
shopt -s nullglob
inputs=("$library"/storm-*.sqlite)
storms=${#inputs[@]}
[[ $storms -gt 0 ]] || { echo "warning.sh: no storm-*.sqlite in $library" >&2; exit 1; }
[[ -f $library/flashes.csv ]] || { echo "warning.sh: $library has no flashes.csv" >&2; exit 1; }
if [[ -n $network && -z $network_file ]]; then
    network_file=$library/network.csv
    [[ -f $network_file ]] || { echo "warning.sh: $library has no network.csv" >&2; exit 1; }
fi

# Each configuration's total for each radius: the table's header and Total
# lines, the rule named above them.
for radius in 5 10; do
    LANG=C.UTF-8 LC_ALL= "$evaluate" --config "$work/fixed-rule.conf" --config "$work/own-alarms.conf" \
        --config "$work/warning.conf" \
        --site "$centre" "${positions[@]}" --radius "$radius" --lightning "$library/flashes.csv" "${inputs[@]}" \
        >"$work/radius-$radius.txt"
    if [[ -n $network_file ]]; then
        # The warning with the network's flashes, then the network alone.
        LANG=C.UTF-8 LC_ALL= "$evaluate" --config "$work/warning.conf" --network "$network_file" \
            --site "$centre" "${positions[@]}" --radius "$radius" --lightning "$library/flashes.csv" "${inputs[@]}" \
            | sed 's/^Settings: .*$/Settings: warning with network/' >>"$work/radius-$radius.txt"
        LANG=C.UTF-8 LC_ALL= "$evaluate" --config "$work/warning.conf" --network "$network_file" \
            --site "$centre" --radius "$radius" --lightning "$library/flashes.csv" \
            | sed 's/^Settings: .*$/Settings: network alone/' >>"$work/radius-$radius.txt"
    fi
    echo
    echo "== Target radius $radius km, $storms storms${network:+, network $network} =="
    awk '/^Settings: / { sub(/^Settings: (.*\/)?/, ""); sub(/\.conf$/, ""); print "-- " $0 }
         /^Instrument / || /^Total / || /^Watch / || /^Site, / { print }' "$work/radius-$radius.txt"
done
