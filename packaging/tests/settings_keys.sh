#!/bin/sh
# Every settings key the program reads is in the station's configuration
# file, in its group and not commented out, and has its item in
# quorel.conf(5); the file holds no key the program does not read.
# Usage: settings_keys.sh station.conf quorel.conf.5 SOURCE_DIR
set -u
conf=$1 page=$2 source=$3
fail=0

# "group key" pairs, from the code that reads them.
code_keys() {
    # [Station] and [Mqtt]: the table of known keys of the configuration parser.
    sed -n '/kKnown = {/,/};/p' "$source/app/common/station_config.cpp" | tr -d '\n' \
        | grep -o '{"[A-Za-z]*", {[^}]*}' \
        | sed 's/^{"\([A-Za-z]*\)", {\(.*\)}$/\1 \2/' \
        | while read -r group keys; do
            echo "$keys" | tr ',' '\n' | tr -d ' "' | sed "/^\$/d; s/^/$group /"
        done
    # [Alarms]: the switch and number tables of the alarm settings.
    sed -n 's/^ *{"\([A-Za-z/]*\)", .*/Alarms \1/p' "$source/alarms/alarm_config.cpp"
    # [Warning]: the switch and the table of numbers of the warning settings.
    echo "Warning enabled"
    sed -n 's/^ *{"\([A-Za-z]*\)", [0-9].*/Warning \1/p' "$source/alarms/warning_config.cpp"
    # [History]: the retention days and the station's database.
    grep -o 'Int("[A-Za-z]*"' "$source/history/retention_settings.cpp" \
        | sed 's/.*"\([A-Za-z]*\)"/History \1/'
    grep -q 'beginGroup("History")' "$source/app/station/station.cpp" \
        && grep -o 'value("[A-Za-z]*")' "$source/app/station/station.cpp" | sed 's/value("\([A-Za-z]*\)")/History \1/'
    # [Notify]: the keys its settings read, and the event switches send/<name>.
    grep -o '\(Text\|Int\)("[A-Za-z]*"' "$source/notify/settings.cpp" | sed 's/.*"\([A-Za-z]*\)"/Notify \1/'
    sed -n '/keys\[kSendGroupCount\]/,/};/p' "$source/notify/settings.cpp" | grep -o '"[A-Za-z]*"' | tr -d '"' \
        | sed 's/^/Notify send\//'
    # [Lightning]: the keys its settings read.
    grep -o '\(Text\|Int\)("[A-Za-z]*"' "$source/lightning/settings.cpp" | sed 's/.*"\([A-Za-z]*\)"/Lightning \1/'
}
# "group key" pairs of the configuration file's uncommented lines.
file_keys() {
    awk '/^[ \t]*[#;]/ || /^[ \t]*$/ { next }
         /^\[/ { group = $0; gsub(/[][ \t]/, "", group); next }
         { key = $0; sub(/[ \t]*=.*/, "", key); print group " " key }' "$1"
}

code_keys | sort -u > "${TMPDIR:-/tmp}/quorel-code-keys.$$"
file_keys "$conf" | sort -u > "${TMPDIR:-/tmp}/quorel-file-keys.$$"
trap 'rm -f "${TMPDIR:-/tmp}/quorel-code-keys.$$" "${TMPDIR:-/tmp}/quorel-file-keys.$$"' EXIT
count=$(wc -l < "${TMPDIR:-/tmp}/quorel-code-keys.$$")
for group in Station Mqtt Notify History Alarms Warning Lightning; do
    grep -q "^$group " "${TMPDIR:-/tmp}/quorel-code-keys.$$" || { echo "no [$group] keys found in the code"; fail=1; }
done
missing=$(comm -23 "${TMPDIR:-/tmp}/quorel-code-keys.$$" "${TMPDIR:-/tmp}/quorel-file-keys.$$")
unknown=$(comm -13 "${TMPDIR:-/tmp}/quorel-code-keys.$$" "${TMPDIR:-/tmp}/quorel-file-keys.$$")
[ -z "$missing" ] || { echo "keys the program reads, not in $conf:"; echo "$missing"; fail=1; }
[ -z "$unknown" ] || { echo "keys in $conf the program does not read:"; echo "$unknown"; fail=1; }

# Each key is set in bold in the page's text: .B key or .BR ... key ...
while read -r group key; do
    grep -q "^\.BR\? \(.* \)\?$key\( \|\$\)" "$page" || { echo "quorel.conf(5) has no item for [$group] $key"; fail=1; }
    grep -q "^\.SH \"\?\[$group\]" "$page" || { echo "quorel.conf(5) has no section [$group]"; fail=1; }
done < "${TMPDIR:-/tmp}/quorel-code-keys.$$"

[ $fail -eq 0 ] && echo "$count settings keys in the configuration file and the page"
exit $fail
