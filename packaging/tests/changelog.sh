#!/bin/sh
# The Debian changelog parses without a remark, its newest entry is the
# package's version (project version and Debian revision), and its date is
# the date of that version's release in the AppStream metainfo, which lists
# it first.
# Usage: changelog.sh CHANGELOG METAINFO.xml VERSION REVISION
set -u
changelog=$1 metainfo=$2 version=$3 revision=$4
command -v dpkg-parsechangelog >/dev/null 2>&1 || { echo "dpkg-parsechangelog missing: skipped"; exit 77; }
fail=0

err=$(dpkg-parsechangelog -l "$changelog" --all 2>&1 >/dev/null)
[ -z "$err" ] || { echo "dpkg-parsechangelog:"; echo "$err"; fail=1; }
top=$(dpkg-parsechangelog -l "$changelog" -S Version 2>/dev/null)
[ "$top" = "$version-$revision" ] || { echo "changelog's newest entry is $top, the package is $version-$revision"; fail=1; }
date=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date 2>/dev/null)" +%Y-%m-%d)

first=$(grep -o '<release version="[^"]*" date="[^"]*"' "$metainfo" | head -n 1)
[ "$first" = "<release version=\"$version\" date=\"$date\"" ] \
    || { echo "metainfo's first release: $first; expected version $version of $date"; fail=1; }

[ $fail -eq 0 ] && echo "changelog $version-$revision of $date agrees with the metainfo"
exit $fail
