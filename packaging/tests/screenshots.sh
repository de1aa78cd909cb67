#!/bin/sh
# The README's pictures come from the program as it is: tools/screenshots.sh
# runs the program against the simulator under Xvfb into a folder of its
# own, and every picture the README shows must come out of it, not empty
# and as large as the one in docs/ (a picture of another size is a window
# that changed, or a shot of the wrong window). Pictures made elsewhere are
# named below. Takes about five minutes.
# Usage: screenshots.sh BUILD_DIR SOURCE_DIR
set -u
build=$1 source=$2
# Made elsewhere: the console over four stations in the simulator's storm;
# the site's page in the browser (QUOREL_WEB_SHOTS=docs tests/web_page_test.py).
elsewhere="console-storm.png site-page-desktop.png site-page-phone.png"
for tool in Xvfb openbox xdotool xwd identify mosquitto mosquitto_pub; do
    command -v $tool >/dev/null 2>&1 || { echo "$tool missing: skipped"; exit 77; }
done
# ImageMagick's convert, not a stand-in of the same name earlier in PATH.
convert -version 2>/dev/null | grep -q ImageMagick || { echo "ImageMagick's convert missing: skipped"; exit 77; }
for program in quorel quorel-sim; do
    [ -x "$build/$program" ] || { echo "$program not built: skipped"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! QUOREL_SHOTS_DISPLAY=${QUOREL_SHOTS_DISPLAY:-:78} bash "$source/tools/screenshots.sh" "$build" "$tmp" >"$tmp/log" 2>&1; then
    cat "$tmp/log"; echo "tools/screenshots.sh failed"; exit 1
fi
fail=0
for picture in $(grep -o 'docs/[A-Za-z0-9_-]*\.png' "$source/README.md" | sort -u); do
    name=${picture#docs/}
    case " $elsewhere " in *" $name "*) continue ;; esac
    if [ ! -s "$tmp/$name" ]; then
        echo "$name: not made by tools/screenshots.sh"; fail=1; continue
    fi
    made=$(identify -format '%wx%h' "$tmp/$name") kept=$(identify -format '%wx%h' "$source/$picture")
    [ "$made" = "$kept" ] || { echo "$name: $made, docs/ has $kept"; fail=1; }
done
[ $fail = 0 ] && echo "every picture of the README made, of its size"
exit $fail
