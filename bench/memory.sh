#!/bin/bash
# The memory the station service or the desktop program holds while it is
# connected to the simulator, as the kernel accounts it, after a run of
# SECONDS: the peak resident figure (VmHWM), private memory (Private_Clean +
# Private_Dirty of /proc/PID/smaps_rollup: pages no other process shares) and
# anonymous memory (Anonymous: heap, stacks, written pages; what no page
# cache can give back). Clean file-backed pages of the libraries count in
# the resident figure but are shared and reclaimable; the anonymous figure is
# what a small board must keep for the program. Anonymous memory is sampled
# every 10 s; its growth from the first minute's end to the last sample is
# printed per hour.
#
#   bench/memory.sh [-b BUILD_DIR] [-s SECONDS] [-m] [-n] station|desktop
#
# station: quorel-station publishing at 1 s to a Mosquitto started on a free
# loopback port, recording into a temporary folder. desktop: quorel on a
# virtual X server (Xvfb, openbox, xdotool), publishing at 1 s to the same
# kind of Mosquitto, CONNECT DEVICE then SELECT, polling and recording. -m
# also prints the largest mappings (Rss, Private, Anonymous) at the end.
# Defaults: build-rel, 150 s. Everything runs in a temporary folder that is
# removed afterwards.
# -n (station): notifications on, to a webhook receiver on loopback
# (python3), with the positive-field alarm at 0.30 kV/m so that events go
# out; the station's CPU time is printed too.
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
        *) sed -n '2,24p' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
what=${1:-}
[[ $what == station || $what == desktop ]] || { sed -n '2,24p' "$0"; exit 2; }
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

"$build/quorel-sim" --course drift --seed 3 >"$work/sim.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/sim.out ]] && break; sleep 0.1; done
pty=$(head -1 "$work/sim.out")
[[ -n $pty ]] || { echo "memory.sh: the simulator named no port" >&2; exit 1; }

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

if [[ $what == station ]]; then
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
    mkdir -p "$XDG_CONFIG_HOME/Kelmo"
    printf '[Mqtt]\nenabled=true\nbroker=mqtt://127.0.0.1:%s\ninterval=1\n' "$port" >"$XDG_CONFIG_HOME/Kelmo/Quorel.conf"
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
    [[ -n $(windows) ]] || { echo "memory.sh: the main window did not show" >&2; cat "$work/quorel.log" >&2; exit 1; }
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

# Anonymous kB every 10 s, the first at the start of the run.
anonymous() { awk '/^Anonymous:/ {print $2}' /proc/"$program"/smaps_rollup; }
samples=()
start=$SECONDS
while ((SECONDS - start < seconds)); do
    kill -0 "$program" 2>/dev/null || { echo "memory.sh: $what ended early" >&2; exit 1; }
    samples+=("$((SECONDS - start)) $(anonymous)")
    sleep $((seconds - (SECONDS - start) < 10 ? seconds - (SECONDS - start) : 10))
done
kill -0 "$program" 2>/dev/null || { echo "memory.sh: $what ended early" >&2; exit 1; }
samples+=("$((SECONDS - start)) $(anonymous)")
status=/proc/$program/status
if ! ls -l /proc/"$program"/fd 2>/dev/null | grep -q "$pty"; then
    echo "memory.sh: $what did not open the simulator's port $pty" >&2
    exit 1
fi
rollup=/proc/$program/smaps_rollup
field() { awk -v f="$1:" '$1 == f {print $2}' "$2"; }
hwm=$(field VmHWM "$status")
private=$(($(field Private_Clean "$rollup") + $(field Private_Dirty "$rollup")))
anon=$(field Anonymous "$rollup")
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }
printf '%s: %s s, resident peak (VmHWM) %s, resident now %s, private %s, anonymous %s, %s shared objects mapped\n' \
    "$what" "$seconds" "$(mib "$hwm")" "$(mib "$(field VmRSS "$status")")" "$(mib "$private")" "$(mib "$anon")" \
    "$(grep -c '\.so' <(awk '$6 ~ /\.so/ {print $6}' /proc/"$program"/maps | sort -u))"
# Growth: from the first sample at or after 60 s (the start's allocations
# done) to the last, extrapolated to an hour.
printf '%s\n' "${samples[@]}" | awk '
    $1 >= 60 && !from {from = $1; first = $2}
    {to = $1; last = $2}
    END {
        if (!from || to - from < 30) {print "anonymous growth: run longer than 90 s to measure it"; exit}
        printf "anonymous growth: %+d kB from %d s to %d s (%+.0f kB per hour extrapolated)\n",
               last - first, from, to, (last - first) * 3600 / (to - from)
    }'
if [[ $what == station ]]; then
    printf 'CPU %s s (user and system)' "$(awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / hz}' /proc/"$program"/stat)"
    $notify && printf ', %s webhook posts received' "$(wc -l <"$work/hook.log")"
    printf '\n'
fi
grep -E '^(Rss|Pss|Shared_Clean|Shared_Dirty|Private_Clean|Private_Dirty|Anonymous):' /proc/"$program"/smaps_rollup |
    tr -s ' ' | paste -sd ' '
if $mappings; then
    # Per file (all its mappings together), anonymous memory as [anon]: kB
    # resident, private and anonymous.
    awk '/^[0-9a-f]+-[0-9a-f]+ / {name = (NF >= 6 ? $6 : "[anon]")}
         /^Rss:/ {rss[name] += $2}
         /^Private_(Clean|Dirty):/ {priv[name] += $2}
         /^Anonymous:/ {anon[name] += $2}
         END {for (n in rss) printf "%8d %8d %8d  %s\n", rss[n], priv[n], anon[n], n}' /proc/"$program"/smaps |
        sort -k3,3nr -k1,1nr | head -40 | sed '1i\     Rss  Private     Anon  (kB)'
fi
