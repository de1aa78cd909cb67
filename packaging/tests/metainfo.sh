#!/bin/sh
# The installed metainfo and its variant with screenshots both pass
# appstreamcli validate --no-net; the release entry names the project version.
# Usage: metainfo.sh INSTALLED.metainfo.xml WITH-SCREENSHOTS.metainfo.xml VERSION
set -u
command -v appstreamcli >/dev/null 2>&1 || { echo "appstreamcli missing: skipped"; exit 77; }

fail=0
for file in "$1" "$2"; do
    out=$(appstreamcli validate --no-net --no-color "$file" 2>&1); rc=$?
    echo "$out"
    if [ $rc -ne 0 ]; then
        echo "appstreamcli rejects $file (exit $rc)"; fail=1
    elif echo "$out" | grep -q '^[EW]:'; then
        echo "appstreamcli has errors or warnings for $file"; fail=1
    fi
done
grep -q "<release version=\"$3\"" "$1" || { echo "no release entry for version $3"; fail=1; }
grep -q "<screenshot type=\"default\">" "$2" || { echo "the screenshot variant has no default screenshot"; fail=1; }
for lang in de fr; do
    for tag in name summary p; do
        grep -q "<$tag xml:lang=\"$lang\">" "$1" || { echo "no <$tag xml:lang=\"$lang\">"; fail=1; }
    done
done
[ $fail -eq 0 ] && echo "metainfo ok"
exit $fail
