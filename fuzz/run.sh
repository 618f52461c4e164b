#!/usr/bin/env bash
# fuzz/run.sh [seconds]: builds the fuzz targets with clang and runs each for
# the given time (default 30 s) from its seed corpus. Any finding fails the
# run and leaves the input that caused it in build-fuzz/findings/.
set -euo pipefail
usage="usage: fuzz/run.sh [seconds]"
case ${1-} in --help | -h) echo "$usage"; exit 0 ;; esac
[[ ${1-30} =~ ^[0-9]+$ ]] && [ $# -le 1 ] || { echo "$usage" >&2; exit 2; }
# A CDPATH of the user's would send the cd of a relative folder elsewhere,
# and make it print where it went.
unset CDPATH
seconds=${1:-30}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-fuzz

CXX=clang++ cmake -S "$root" -B "$build" -DFUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target FuzzNumbers FuzzBucket

mkdir -p "$build/findings"
run() {
    local target=$1 max_len=$2
    local corpus=$build/corpus/$target log=$build/$target.log
    # New inputs go to a scratch corpus; the seeds in the repo stay as they are.
    mkdir -p "$corpus"
    echo "fuzz: $target for $seconds s"
    if ! "$build/bin/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
        -rss_limit_mb=1024 -malloc_limit_mb=256 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$target-" \
        "$corpus" "$root/fuzz/corpus/$target" 2> "$log"; then
        tail -n 60 "$log" >&2
        echo "fuzz: $target found a fault; the input is in $build/findings/" >&2
        return 1
    fi
    grep -E '^(Done|stat::new_units_added)' "$log"
}
run FuzzNumbers 40000
run FuzzBucket 4096
