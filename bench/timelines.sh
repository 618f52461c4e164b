#!/usr/bin/env bash
# bench/timelines.sh [--update]: the timelines of 4, 16 and 1000 buckets
# that docs/tracing.md and docs/performance.md show, each drawn by
# scripts/timeline from one run of the programs built for the benchmark
# (build-bench, Release), as nN.png
# with the legend's figures in nN.txt, to build-bench/results/timeline/,
# which git ignores; --update writes them to bench/results/timeline/
# instead and copies the figures into the docs (bench/quote.sh).
set -euo pipefail
# A CDPATH of the user's would send the cd of a relative folder elsewhere,
# and make it print where it went.
unset CDPATH
usage="usage: bench/timelines.sh [--update]"
case ${1-} in --help | -h) echo "$usage"; exit 0 ;; esac
update=
[ "${1-}" != --update ] || { update=1; shift; }
[ $# -eq 0 ] || { echo "$usage" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/load.sh"
results=$root/build-bench/results/timeline
[ -z "$update" ] || results=$root/bench/results/timeline
build=$root/build-bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target server client listening Timeline >/dev/null
export BUCKETSORT_BIN=$build/bin
mkdir -p "$results"
rm -f "$results"/n*.png "$results"/n*.txt

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
shuf -r -i 0-999 -n 3500 > "$scratch/numeros.txt"
for n in 4 16 1000; do
    start_load=$(load_average "at the start"; busy_cores)
    (cd "$scratch" && "$root/scripts/timeline" "$n" > /dev/null)
    mv "$scratch/timeline.png" "$results/n$n.png"
    {
        echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
        echo "date: $(date -u +%Y-%m-%d)"
        echo "made by: bench/timelines.sh${update:+ --update}, the programs of $(git -C "$root" rev-parse --short HEAD), built Release"
        echo "$start_load"
        load_average "at the end"
        cat "$scratch/timeline.txt"
    } > "$results/n$n.txt"
    echo "timeline: $results/n$n.png"
done
[ -z "$update" ] || "$root/bench/quote.sh"
