#!/bin/bash
# Peak resident memory (VmHWM) of the station service or the desktop program
# connected to the simulator, read from /proc after a run of SECONDS.
#
#   bench/memory.sh [-b BUILD_DIR] [-s SECONDS] [-m] [-n] station|desktop
#
# station: quorel-station publishing at 1 s to a Mosquitto started on a free
# loopback port, recording into a temporary folder. desktop: quorel on a
# virtual X server (Xvfb, openbox, xdotool), CONNECT DEVICE then SELECT,
# polling. -m also prints the largest mappings (Rss, Private_Dirty) at the
# end. -n (station): notifications on, to a webhook receiver on loopback
# (python3), with the positive-field alarm at 0.30 kV/m so that events go
# out; the station's CPU time is printed too. Defaults: build-rel, 150 s. Everything runs in a temporary folder that
# is removed afterwards.
set -euo pipefail

build=build-rel
seconds=150
mappings=false
notify=false
while getopts "b:s:mnh" option; do
    case $option in
        b) build=$OPTARG ;;
        s) seconds=$OPTARG ;;
        m) mappings=true ;;
        n) notify=true ;;
        *) sed -n '2,14p' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
what=${1:-}
[[ $what == station || $what == desktop ]] || { sed -n '2,14p' "$0"; exit 2; }
build=$(realpath "$build")

work=$(mktemp -d /tmp/quorel-memory.XXXXXX)
pids=()
stop_all() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
    rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

"$build/quorel-sim" --seed 3 >"$work/sim.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/sim.out ]] && break; sleep 0.1; done
pty=$(head -1 "$work/sim.out")
[[ -n $pty ]] || { echo "memory.sh: the simulator named no port" >&2; exit 1; }

if [[ $what == station ]]; then
    port=''
    for _ in $(seq 50); do
        candidate=$((20000 + RANDOM % 30000))
        if ! ss -Htln "sport = :$candidate" | grep -q .; then port=$candidate; break; fi
    done
    [[ -n $port ]] || { echo "memory.sh: no free port found" >&2; exit 1; }
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$work/mosquitto.conf"
    /usr/sbin/mosquitto -c "$work/mosquitto.conf" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do ss -Htln "sport = :$port" | grep -q . && break; sleep 0.1; done
    cat >"$work/station.conf" <<EOF
[Station]
port = $pty
name = memory
[Mqtt]
enabled = true
broker = mqtt://127.0.0.1:$port
interval = 1
[History]
database = $work/history.sqlite
EOF
    if $notify; then
        hook=$((port + 1))
        python3 -c '
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(204); self.end_headers()
        print(self.path, flush=True)
    def log_message(self, *a): pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()' "$hook" >"$work/hook.log" 2>&1 &
        pids+=($!)
        printf '[Alarms]\npositiveField/enabled = true\npositiveField/setpoint = 0.30\npositiveField/delaySeconds = 0\n' \
            >>"$work/station.conf"
        printf 'positiveField/clearSeconds = 0\n[Notify]\nwebhookUrls = http://127.0.0.1:%s/hook\n' "$hook" \
            >>"$work/station.conf"
    fi
    "$build/quorel-station" --config "$work/station.conf" 2>"$work/station.log" &
    program=$!
    pids+=($program)
else
    display=:$((80 + RANDOM % 400))
    Xvfb "$display" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=$display
    for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
    openbox >/dev/null 2>&1 &
    pids+=($!)
    QUOREL_PORTS="$pty=Quorel simulator" "$build/quorel" >"$work/quorel.log" 2>&1 &
    program=$!
    pids+=($program)
    # The program's windows larger than 100×100, largest first.
    windows() {
        for w in $(xdotool search --pid "$program" 2>/dev/null); do
            xdotool getwindowgeometry "$w" 2>/dev/null |
                awk -v w="$w" '/Geometry/ {split($2, s, "x"); if (s[1] * s[2] > 10000) print s[1] * s[2], w}'
        done | sort -rn | awk '{print $2}'
    }
    for _ in $(seq 200); do [[ -n $(windows) ]] && break; sleep 0.1; done
    [[ -n $(windows) ]] || { echo "memory.sh: the main window did not show" >&2; exit 1; }
    # CONNECT DEVICE (again while the device dialog does not show: a busy
    # machine may still be laying the window out), then SELECT.
    for _ in 1 2 3 4 5; do
        sleep 1
        xdotool mousemove --window "$(windows | head -1)" 78 121 click 1
        for _ in $(seq 50); do (($(windows | wc -l) > 1)) && break 2; sleep 0.1; done
    done
    sleep 0.5
    xdotool key Return
    for _ in $(seq 200); do ls -l /proc/"$program"/fd 2>/dev/null | grep -q "$pty" && break; sleep 0.1; done
fi

sleep "$seconds"
kill -0 "$program" 2>/dev/null || { echo "memory.sh: $what ended early" >&2; exit 1; }
status=/proc/$program/status
if ! ls -l /proc/"$program"/fd 2>/dev/null | grep -q "$pty"; then
    echo "memory.sh: $what did not open the simulator's port $pty" >&2
    exit 1
fi
printf '%s: %s s, VmHWM %s kB, VmRSS %s kB, %s shared objects mapped\n' "$what" "$seconds" \
    "$(awk '/^VmHWM/ {print $2}' "$status")" "$(awk '/^VmRSS/ {print $2}' "$status")" \
    "$(grep -c '\.so' <(awk '$6 ~ /\.so/ {print $6}' /proc/"$program"/maps | sort -u))"
if [[ $what == station ]]; then
    printf 'CPU %s s (user and system)' "$(awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / hz}' /proc/"$program"/stat)"
    $notify && printf ', %s webhook posts received' "$(wc -l <"$work/hook.log")"
    printf '\n'
fi
grep -E '^(Rss|Pss|Shared_Clean|Shared_Dirty|Private_Clean|Private_Dirty|Anonymous):' /proc/"$program"/smaps_rollup |
    tr -s ' ' | paste -sd ' '
if $mappings; then
    # Resident kB per file (all its mappings together), anonymous memory as [anon].
    awk '/^[0-9a-f]+-[0-9a-f]+ / {name = (NF >= 6 ? $6 : "[anon]")}
         /^Rss:/ {rss[name] += $2}
         /^Private_Dirty:/ {dirty[name] += $2}
         END {for (n in rss) printf "%8d %8d  %s\n", rss[n], dirty[n], n}' /proc/"$program"/smaps |
        sort -rn | head -40 | sed '1i\     Rss    Dirty  (kB)'
fi
