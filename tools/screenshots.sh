#!/usr/bin/env bash
# Screenshots of the panels for the README, taken from the real program
# against the simulator on a virtual X server with a small window manager.
#   tools/screenshots.sh BUILD_DIR OUT_DIR [panels|alarm|console]
# (all three without the third argument). The panels come from the
# simulator's default course, the main window in alarm, the warning line,
# the trend and the evaluation window from its scripted storm (asked for by
# name: the default course may be calm), the console's pictures from twelve stations on a ring of 2 km
# radius fed to a local Mosquitto.
# Needs: xvfb, openbox, xdotool, x11-apps (xwd), imagemagick, mosquitto,
# mosquitto-clients.
set -euo pipefail
build=$(realpath "$1"); out=$(realpath "$2"); part=${3:-all}
display=${QUOREL_SHOTS_DISPLAY:-:77}
# The row of CONNECT DEVICE and NETWORK SETTINGS, below the verdict and the
# lines of the alarms and the lightning warning.
connect_y=254
config=$(mktemp -d)
Xvfb $display -screen 0 1600x1400x24 >/dev/null 2>&1 & xvfb=$!
trap 'kill $xvfb ${wm:-} ${sim:-} ${app:-} ${broker:-} ${feeder:-} 2>/dev/null || true; rm -rf "$config"' EXIT
sleep 1
export DISPLAY=$display XDG_CONFIG_HOME=$config
openbox >/dev/null 2>&1 & wm=$!
start_sim() { # [simulator options]
    [ -z "${sim:-}" ] || { kill $sim; wait $sim 2>/dev/null || true; }
    "$build/quorel-sim" --seed 7 "$@" > "$config/sim.out" & sim=$!
    sleep 1
    port=$(head -1 "$config/sim.out")
}
start_sim

# The main window's title ends with the program's name ("Lightning
# warning — Quorel"); only shown windows count (Qt keeps hidden ones).
main='Quorel$'
window() { # window-name: the last shown window of that name, waited for up to 20 s
    local id tries=0
    until id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1) && [ -n "$id" ]; do
        tries=$((tries + 1)); [ $tries -lt 40 ] || { echo "no window '$1'" >&2; return 1; }
        sleep 0.5
    done
    echo "$id"
}
shoot() { # window-name file
    local id; id=$(window "$1")
    xwd -silent -frame -id "$id" | convert xwd:- "$out/$2"
}
click() { # window-name x y (relative to the window)
    local id; id=$(window "$1")
    xdotool mousemove --window "$id" "$2" "$3" click 1
}

run_in() { # language [more settings]
    mkdir -p "$config/Kelmo"
    printf '[General]\nLanguage=%s\n%b' "$1" "${2:-}" > "$config/Kelmo/Quorel.conf"
    QUOREL_PORTS="$port=Quorel simulator" "$build/quorel" & app=$!
    sleep 2
}

if [ "$part" = all ] || [ "$part" = panels ]; then
run_in EN
shoot "$main" main-unconnected.png
xdotool key --window "$(window "$main")" Tab  # focus stays sensible
click "$main" 78 $connect_y; sleep 1.5
shoot 'Select device' device-dialog.png
xdotool key Return; sleep 6
shoot "$main" main-connected-en.png
click "$main" 892 $connect_y; sleep 6
shoot 'Wireless networks' network-dialog.png
kill $app; wait $app 2>/dev/null || true

for lang in DE FR; do
    run_in $lang
    click "$main" 78 $connect_y; sleep 1.5
    xdotool key Return; sleep 6
    shoot "$main" "main-connected-$(echo $lang | tr A-Z a-z).png"
    kill $app; wait $app 2>/dev/null || true
done
fi

if [ "$part" = all ] || [ "$part" = alarm ]; then
# The scripted storm: both fields at 2.60 kV/m from 50 s (the field alarms),
# a discharge at 90 s (the lightning warning); the trend of it and the
# evaluation window beside.
start_sim --course storm
run_in EN '[Alarms]\ndesktopNotifications=false\nsound=false\nnegativeField/enabled=true\npositiveField/enabled=true\n'
started=$(date +%s)
click "$main" 78 $connect_y; sleep 1.5
xdotool key Return
sleep $((started + 72 - $(date +%s)))
shoot "$main" main-alarm-en.png
click "$main" 48 38  # TREND
trend=$(window 'Trend'); xdotool windowsize "$trend" 1100 640; sleep 2
shoot 'Trend' trend-window.png
xdotool windowminimize "$trend"
sleep $((started + 96 - $(date +%s)))
shoot "$main" warning-line.png
# View → Evaluate the warning…: the third item of the second menu.
xdotool mousemove --window "$(window "$main")" 80 9 click 1; sleep 0.5
xdotool key Down Down Down Return
shoot 'Evaluate the warning' evaluate-window.png
kill $app; wait $app 2>/dev/null || true
fi

if [ "$part" = all ] || [ "$part" = console ]; then
mqtt=18883
mosquitto -p $mqtt >/dev/null 2>&1 & broker=$!
sleep 1
pub() { mosquitto_pub -p $mqtt -q 1 "$@"; }
# Mast i at 30·i degrees on the ring; a storm over masts 0 to 2 in the east.
field() { case $1 in 0) echo 3.6 ;; 1 | 11) echo 2.4 ;; 2 | 10) echo 1.1 ;; 6) echo -0.8 ;; *) echo 0.1 ;; esac; }
for i in $(seq 0 11); do
    read -r lat lon <<<"$(awk -v i=$i 'BEGIN { a = 3.14159265 * i / 6;
        printf "%.6f %.6f", 48.1 + 2000 * sin(a) / 111320, 11.5 + 2000 * cos(a) / (111320 * cos(48.1 * 3.14159265 / 180)) }')"
    pub -r -t quorel/mast-$i/status -m online
    pub -r -t quorel/mast-$i/instrument -m '{"state":"connected"}'
    pub -r -t quorel/mast-$i/location -m "{\"latitude\":$lat,\"longitude\":$lon,\"label\":\"Mast $i\"}"
    active=false; case $i in 0 | 1 | 11) active=true ;; esac
    pub -r -t quorel/mast-$i/alarms -m "{\"alarms\":{\"positiveField\":{\"active\":$active,\"since\":\"$(date -u +%FT%T.000Z)\",\"peak\":$(field $i),\"acknowledged\":false}}}"
done
(while true; do
    now=$(date -u +%FT%T); ms=$(date -u +%3N)
    for i in $(seq 0 11); do
        f=$(field $i); neg=0.05; pos=$f
        case $f in -*) neg=${f#-}; pos=0.02 ;; esac
        pub -t quorel/mast-$i/readings -m "{\"time\":\"$now.${ms}Z\",\"from\":\"$now.000Z\",\"count\":15,\"negativeField\":{\"value\":-$neg,\"min\":-$neg,\"max\":-$neg,\"state\":0},\"positiveField\":{\"value\":$pos,\"min\":$pos,\"max\":$pos,\"state\":0},\"discharge\":{\"value\":0,\"min\":0,\"max\":0,\"state\":0},\"temperature\":12.5,\"humidity\":80,\"usbVoltage\":5.0}"
    done
    sleep 1
done) & feeder=$!
mkdir -p "$config/Kelmo"
printf '[General]\nLanguage=EN\n[Mqtt]\nbroker=mqtt://127.0.0.1:%s\n[Console]\nenabled=true\nsiteWarning=true\nsiteWarningStations=2\n[Alarms]\ndesktopNotifications=false\nsound=false\n' \
    $mqtt > "$config/Kelmo/Quorel.conf"
"$build/quorel" & app=$!
sleep 4
pub -r -t quorel/mast-5/status -m offline   # a station lost: a station alarm beside the site warning
sleep 2
main=$(window "$main")
for width in 980 1270; do
    xdotool windowsize "$main" $width 780; sleep 1.5
    xwd -silent -frame -id "$main" | convert xwd:- "$out/main-site-alarms-$width.png"
done
xdotool windowsize "$main" 980 780
# View → Stations…: the last item of the second menu.
xdotool mousemove --window "$main" 75 9 click 1; sleep 0.5
xdotool key Up Return; sleep 2
console=$(window 'Stations')
xdotool windowsize "$console" 1100 760; sleep 3
xwd -silent -frame -id "$console" | convert xwd:- "$out/console.png"
kill $app $feeder $broker; wait $app 2>/dev/null || true
fi
