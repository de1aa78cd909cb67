#!/usr/bin/env bash
# Screenshots of the panels for the README, taken from the real program
# against the simulator on a virtual X server with a small window manager.
#   tools/screenshots.sh BUILD_DIR OUT_DIR
# Needs: xvfb, openbox, xdotool, x11-apps (xwd), imagemagick.
set -euo pipefail
build=$(realpath "$1"); out=$(realpath "$2")
display=:77
config=$(mktemp -d)
Xvfb $display -screen 0 1400x1000x24 >/dev/null 2>&1 & xvfb=$!
trap 'kill $xvfb ${wm:-} ${sim:-} ${app:-} 2>/dev/null || true; rm -rf "$config"' EXIT
sleep 1
export DISPLAY=$display XDG_CONFIG_HOME=$config
openbox >/dev/null 2>&1 & wm=$!
"$build/quorel-sim" --seed 7 > "$config/sim.out" & sim=$!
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
