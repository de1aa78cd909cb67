#!/bin/bash
# Many stations on one broker: starts one Mosquitto on a loopback port and
# N pairs of quorel-sim + `quorel --station` publishing to it, lets them run,
# and prints the CPU the broker, the services and the simulators used over
# the measured interval (utime + stime from /proc/<pid>/stat) and the
# messages per second one subscriber to quorel/# received. Stops everything.
#
#   bench/stations.sh [-b BUILD_DIR] [-n STATIONS] [-s SECONDS] [-w WARMUP]
#
# Defaults: build-rel, 50 stations, 60 s measured after 15 s of warm-up.
# Build first, e.g.
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQUOREL_TESTS=OFF
#   cmake --build build-rel -j2 --target quorel quorel-sim
set -euo pipefail

build=build-rel
stations=50
seconds=60
warmup=15
while getopts "b:n:s:w:h" option; do
    case $option in
        b) build=$OPTARG ;;
        n) stations=$OPTARG ;;
        s) seconds=$OPTARG ;;
        w) warmup=$OPTARG ;;
        *) sed -n '2,13p' "$0"; exit 2 ;;
    esac
done
for program in "$build/quorel" "$build/quorel-sim"; do
    [[ -x $program ]] || { echo "stations.sh: $program is missing; build it first" >&2; exit 2; }
done
broker=/usr/sbin/mosquitto
command -v mosquitto_sub >/dev/null || { echo "stations.sh: mosquitto_sub is missing (mosquitto-clients)" >&2; exit 2; }

work=$(mktemp -d /tmp/quorel-stations.XXXXXX)
sims=() services=()
broker_pid='' sub_pid=''

stop_all() {
    local pid
    for pid in "${services[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${services[@]}"; do wait "$pid" 2>/dev/null || true; done
    for pid in "${sims[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
    [[ -n $sub_pid ]] && { kill -TERM "$sub_pid" 2>/dev/null || true; wait "$sub_pid" 2>/dev/null || true; }
    [[ -n $broker_pid ]] && { kill -TERM "$broker_pid" 2>/dev/null || true; wait "$broker_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# A loopback port nobody listens on.
port=''
for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 30000))
    if ! ss -Htln "sport = :$candidate" | grep -q .; then port=$candidate; break; fi
done
[[ -n $port ]] || { echo "stations.sh: no free port found" >&2; exit 1; }

cat >"$work/mosquitto.conf" <<EOF
listener $port 127.0.0.1
allow_anonymous true
persistence false
log_dest stderr
max_queued_messages 10000
EOF
"$broker" -c "$work/mosquitto.conf" 2>"$work/mosquitto.log" &
broker_pid=$!
for _ in $(seq 100); do
    ss -Htln "sport = :$port" | grep -q . && break
    sleep 0.1
done
ss -Htln "sport = :$port" | grep -q . || { echo "stations.sh: the broker did not start" >&2; exit 1; }

mosquitto_sub -h 127.0.0.1 -p "$port" -t 'quorel/#' -v >"$work/received.txt" &
sub_pid=$!

# The pairs: each simulator names its pseudo-terminal on its first line.
for i in $(seq "$stations"); do
    "$build/quorel-sim" --course drift --seed "$i" >"$work/sim$i.out" 2>/dev/null &
    sims+=($!)
done
for i in $(seq "$stations"); do
    for _ in $(seq 100); do
        [[ -s $work/sim$i.out ]] && break
        sleep 0.1
    done
    pty=$(head -n 1 "$work/sim$i.out")
    [[ -n $pty ]] || { echo "stations.sh: simulator $i named no port" >&2; exit 1; }
    mkdir -p "$work/data$i"
    printf '[Station]\nport = %s\n' "$pty" >"$work/station$i.conf"
    env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data$i" \
        "$build/quorel" --station --config "$work/station$i.conf" \
        --broker "mqtt://127.0.0.1:$port" --name "s$i" 2>"$work/station$i.log" &
    services+=($!)
done

echo "stations.sh: $stations stations on 127.0.0.1:$port, warming up ${warmup} s"
sleep "$warmup"

ticks() {  # utime + stime of each pid, summed
    local total=0 pid fields
    for pid in "$@"; do
        if read -r -a fields <"/proc/$pid/stat" 2>/dev/null; then
            # The command name (field 2) holds no blanks here: quorel, quorel-sim, mosquitto.
            total=$((total + fields[13] + fields[14]))
        fi
    done
    echo "$total"
}
count_messages() { wc -l <"$work/received.txt"; }

hz=$(getconf CLK_TCK)
declare -A before
before[broker]=$(ticks "$broker_pid")
before[services]=$(ticks "${services[@]}")
before[sims]=$(ticks "${sims[@]}")
for i in "${!services[@]}"; do before[s$i]=$(ticks "${services[$i]}"); done
messages_before=$(count_messages)
readings_before=$(grep -c '/readings ' "$work/received.txt" || true)
start_ns=$(date +%s%N)
sleep "$seconds"
end_ns=$(date +%s%N)
messages_after=$(count_messages)
readings_after=$(grep -c '/readings ' "$work/received.txt" || true)
after_broker=$(ticks "$broker_pid")
after_services=$(ticks "${services[@]}")
after_sims=$(ticks "${sims[@]}")
per_service=()
for i in "${!services[@]}"; do per_service+=($(($(ticks "${services[$i]}") - before[s$i]))); done

alive=0
for pid in "${services[@]}"; do kill -0 "$pid" 2>/dev/null && alive=$((alive + 1)); done
connected=$(grep -l 'instrument open on' "$work"/station*.log 2>/dev/null | wc -l)

awk -v n="$stations" -v ns=$((end_ns - start_ns)) -v hz="$hz" \
    -v broker=$((after_broker - before[broker])) -v services=$((after_services - before[services])) \
    -v sims=$((after_sims - before[sims])) -v msgs=$((messages_after - messages_before)) \
    -v readings=$((readings_after - readings_before)) -v alive="$alive" -v connected="$connected" \
    -v per="${per_service[*]}" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
BEGIN {
    s = ns / 1e9
    pct = 100 / (hz * s)
    split(per, p, " "); min = p[1]; max = p[1]
    for (i in p) { if (p[i] < min) min = p[i]; if (p[i] > max) max = p[i] }
    printf "interval            %.1f s, %d stations (%d running, %d opened their instrument), load %s\n", s, n, alive, connected, load
    printf "broker CPU          %.2f %% of one core\n", broker * pct
    printf "services CPU        %.1f %% of one core in all; per service %.2f %% mean, %.2f %% min, %.2f %% max\n", services * pct, services * pct / n, min * pct, max * pct
    printf "simulators CPU      %.1f %% of one core in all\n", sims * pct
    printf "subscriber          %.1f messages/s (%.1f readings messages/s, %.2f per station)\n", msgs / s, readings / s, readings / s / n
}'

# An orderly stop: every service should end with status 0 and say offline.
clean=0
for pid in "${services[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
for pid in "${services[@]}"; do
    status=0
    wait "$pid" || status=$?
    [[ $status -eq 0 ]] && clean=$((clean + 1))
done
services=()
sleep 1  # the last offline messages reach the subscriber
offline=$(grep -c '/status offline$' "$work/received.txt" || true)
echo "stop                $clean of $stations services ended with status 0, $offline offline messages seen"
