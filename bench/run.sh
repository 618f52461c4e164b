#!/usr/bin/env bash
# bench/run.sh [runs]: the client against `sort -n`, interleaved, at least
# 21 runs each (default), with peak memory at n = 1000; then the micro-
# benchmarks. Writes table.txt, micro.txt and times.png to
# bench/results/all-cores/ (or cores-LIST/ with BENCH_CPUS).
# BENCH_CPUS=0,1 pins everything the benchmark starts to those cores, to see
# what a smaller machine would. BENCH_BASE=REV also builds the programs of
# git revision REV and times them in the same runs, as the "before" rows.
set -euo pipefail
runs=${1:-21}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-bench
results=$root/bench/results/all-cores
[ -z "${BENCH_CPUS:-}" ] || results=$root/bench/results/cores-${BENCH_CPUS//,/-}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target server client Bench MicroBench >/dev/null
mkdir -p "$results"

base=()
if [ -n "${BENCH_BASE:-}" ]; then
    base_build=$root/build-bench-base
    rm -rf "$base_build/src"
    mkdir -p "$base_build/src"
    git -C "$root" archive "$BENCH_BASE" | tar -x -C "$base_build/src"
    cmake -S "$base_build/src" -B "$base_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$base_build" -j "$(nproc)" --target server client >/dev/null
    base=("$base_build/bin/server" "$base_build/bin/client")
fi

pin=()
cores="all $(nproc) cores"
if [ -n "${BENCH_CPUS:-}" ]; then
    pin=(taskset -c "$BENCH_CPUS")
    cores="cores $BENCH_CPUS of $(nproc)"
fi
{
    echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), run on $cores"
    echo "date: $(date -u +%Y-%m-%d)"
    [ -z "${BENCH_BASE:-}" ] || echo "before: $(git -C "$root" rev-parse --short "$BENCH_BASE"); client: the working tree at $(git -C "$root" rev-parse --short HEAD)"
    "$root/scripts/in-private-network" "${pin[@]}" "$build/bin/Bench" "$build/bin/server" "$build/bin/client" \
        "$results" "$runs" "${base[@]}"
} | tee "$results/table.txt"

"$build/bin/MicroBench" --benchmark_min_time=0.2 --benchmark_color=false 2> "$results/micro.txt" >/dev/null
cat "$results/micro.txt"

if command -v gnuplot >/dev/null; then
    gnuplot <<PLOT
set terminal pngcairo size 800,500
set output "$results/times.png"
set title "Client wall time against the bucket count (median, min to max)"
set xlabel "buckets n"
set ylabel "ms"
set logscale x
set logscale y
set xrange [0.7:1500]
set key top left
sort = real(system("cut -d' ' -f1 '$results/sort.dat'"))
plot "$results/times.dat" using 1:2:3:4 with yerrorlines title "client (server already listening)", \
     sort with lines dashtype 2 title "sort -n numeros.txt"
PLOT
    echo "plot: $results/times.png"
else
    echo "bench: gnuplot not found, no plot (apt-get install gnuplot)" >&2
fi
