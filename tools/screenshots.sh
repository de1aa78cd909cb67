#!/usr/bin/env bash
# Screenshots of the panels for the README, taken from the real program
# against the simulator on a virtual X server with a small window manager.
#   tools/screenshots.sh BUILD_DIR OUT_DIR [panels|console]
# (both without the third argument). The console's pictures come from twelve
# stations on a ring of 2 km radius fed to a local Mosquitto.
# Needs: xvfb, openbox, xdotool, x11-apps (xwd), imagemagick, mosquitto,
# mosquitto-clients.
set -euo pipefail
build=$(realpath "$1"); out=$(realpath "$2"); part=${3:-all}
display=:77
config=$(mktemp -d)
Xvfb $display -screen 0 1400x1000x24 >/dev/null 2>&1 & xvfb=$!
trap 'kill $xvfb ${wm:-} ${sim:-} ${app:-} ${broker:-} ${feeder:-} 2>/dev/null || true; rm -rf "$config"' EXIT
sleep 1
export DISPLAY=$display XDG_CONFIG_HOME=$config
openbox >/dev/null 2>&1 & wm=$!
"$build/quorel-sim" --course drift --seed 7 > "$config/sim.out" & sim=$!
sleep 1
port=$(head -1 "$config/sim.out")

shoot() { # window-name file
    local id; id=$(xdotool search --name "$1" | tail -1)
    xwd -silent -frame -id "$id" | convert xwd:- "$out/$2"
}
click() { # window-name x y (relative to the window)
    local id; id=$(xdotool search --name "$1" | tail -1)
    xdotool mousemove --window "$id" "$2" "$3" click 1
}

run_in() { # language file-suffix
    mkdir -p "$config/Kelmo"
    printf '[General]\nLanguage=%s\n' "$1" > "$config/Kelmo/Quorel.conf"
    QUOREL_PORTS="$port=Quorel simulator" "$build/quorel" & app=$!
    sleep 2
}

if [ "$part" != console ]; then
run_in EN
shoot '^Quorel$' main-unconnected.png
xdotool key --window "$(xdotool search --name '^Quorel$' | tail -1)" Tab  # focus stays sensible
click '^Quorel$' 78 121; sleep 1.5
shoot 'Select device' device-dialog.png
xdotool key Return; sleep 6
shoot '^Quorel$' main-connected-en.png
click '^Quorel$' 892 121; sleep 6
shoot 'Wireless networks' network-dialog.png
kill $app; wait $app 2>/dev/null || true

for lang in DE FR; do
    run_in $lang
    click '^Quorel$' 78 121; sleep 1.5
    xdotool key Return; sleep 6
    shoot '^Quorel$' "main-connected-$(echo $lang | tr A-Z a-z).png"
    kill $app; wait $app 2>/dev/null || true
done
fi

if [ "$part" != panels ]; then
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
main=$(xdotool search --name '^Quorel' | tail -1)
for width in 980 1270; do
    xdotool windowsize "$main" $width 780; sleep 1.5
    xwd -silent -frame -id "$main" | convert xwd:- "$out/main-site-alarms-$width.png"
done
xdotool windowsize "$main" 980 780
# View → Stations…: the last item of the second menu.
xdotool mousemove --window "$main" 75 9 click 1; sleep 0.5
xdotool key Up Return; sleep 2
console=$(xdotool search --name 'Stations' | tail -1)
xdotool windowsize "$console" 1100 760; sleep 3
xwd -silent -frame -id "$console" | convert xwd:- "$out/console.png"
kill $app $feeder $broker; wait $app 2>/dev/null || true
fi
