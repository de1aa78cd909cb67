#!/bin/sh
# The desktop entry passes desktop-file-validate without a single remark and
# carries what the package promises: id-named icon, Exec, Science category,
# German and French texts.
# Usage: desktop_entry.sh FILE.desktop
set -u
file=$1
command -v desktop-file-validate >/dev/null 2>&1 || { echo "desktop-file-validate missing: skipped"; exit 77; }

fail=0
out=$(desktop-file-validate "$file" 2>&1); rc=$?
if [ $rc -ne 0 ] || [ -n "$out" ]; then
    echo "desktop-file-validate (exit $rc):"; echo "$out"; fail=1
fi

id=$(basename "$file" .desktop)
expect() {
    grep -qx -- "$1" "$file" || { echo "missing line: $1"; fail=1; }
}
expect "Exec=quorel"
expect "Icon=$id"
expect "Type=Application"
grep -q '^Categories=\(.*;\)\?Science;' "$file" || { echo "Categories lacks Science"; fail=1; }
for key in Name GenericName Comment; do
    for lang in de fr; do
        grep -q "^$key\[$lang\]=." "$file" || { echo "missing $key[$lang]"; fail=1; }
    done
done
[ $fail -eq 0 ] && echo "desktop entry ok"
exit $fail
