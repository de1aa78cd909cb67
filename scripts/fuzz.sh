#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz/ and runs
# each for a bounded time on a temporary copy of its seed corpus in
# fuzz/corpus/<target>/, so the repository's corpus does not grow.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET ...]   (default 20 s, every target)
#
# Fails when a target crashes, leaks, trips a sanitizer or times out; the
# input that did it is kept in build-fuzz/fuzz-findings/ and the log's end is
# printed. Environment: QUOREL_FUZZ_BUILD (build directory),
# QUOREL_FUZZ_KEEP=1 (keep each run's grown corpus and log).
set -euo pipefail

seconds=${1:-20}
shift $(( $# > 0 ? 1 : 0 ))
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUOREL_FUZZ_BUILD:-$root/build-fuzz}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_transaction fuzz_event_record fuzz_scan_list fuzz_dotted_address fuzz_integer fuzz_language
             fuzz_station_config fuzz_mqtt_names fuzz_console_message fuzz_site_file fuzz_evaluate_inputs
             fuzz_notify_url fuzz_web_request fuzz_lightning_flash fuzz_site_config)
fi
case $seconds in ''|*[!0-9]*) echo "fuzz.sh: seconds must be a number: $seconds" >&2; exit 2 ;; esac

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUOREL_FUZZ=ON -DQUOREL_TESTS=OFF >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --target "${targets[@]}" -j2

findings=$build/fuzz-findings
mkdir -p "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for target in "${targets[@]}"; do
    work=$(mktemp -d "${TMPDIR:-/tmp}/quorel-$target.XXXXXX")
    mkdir "$work/corpus"
    cp "$root/fuzz/corpus/$target/"* "$work/corpus/"
    dict=()
    [ -f "$root/fuzz/$target.dict" ] && dict=("-dict=$root/fuzz/$target.dict")
    status=0
    "$build/fuzz/$target" "$work/corpus" "${dict[@]}" -max_total_time="$seconds" -max_len=4096 \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" >"$work/log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
    last=$(grep -E '^#[0-9]+' "$work/log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
    printf '%-22s %s: %s runs, %s exec/s, %s, corpus %s files\n' "$target" \
        "$([ $status -eq 0 ] && echo ok || echo FAILED)" "${runs:-?}" "${speed:-?}" "${last:-?}" \
        "$(ls "$work/corpus" | wc -l)"
    if [ $status -ne 0 ]; then
        tail -n 60 "$work/log" >&2
        failed+=("$target")
    fi
    if [ "${QUOREL_FUZZ_KEEP:-0}" = 1 ]; then
        echo "  kept: $work"
    else
        rm -rf "$work"
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz.sh: findings in ${failed[*]} (inputs in $findings)" >&2
    exit 1
fi
