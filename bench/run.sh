#!/usr/bin/env bash
# bench/run.sh [--update] [--inputs-only] [runs]: the client against
# `sort -n` and against the bare programs (bench/BareServer.cpp and
# bench/BareClient.cpp: the same wire calls and nothing else), interleaved,
# 21 runs each by default, with peak memory at n = 1000; the
# micro-benchmarks; then the client under other inputs
# (uniform, skewed, one value, ascending, descending, beyond 0 .. 999), and
# the largest bucket's share of each. Writes table.txt, micro.txt, times.png,
# inputs.txt and inputs.png to build-bench/results/all-cores/ (or cores-LIST/
# with BENCH_CPUS), which git ignores; --update writes them to bench/results/
# instead, the committed figures that docs/performance.md shows, and copies
# them into the docs (bench/quote.sh), naming each sentence whose figure
# the new results no longer hold. --inputs-only runs only the part with
# other inputs.
# BENCH_CPUS=0,1 pins everything the benchmark starts to those cores, to see
# what a smaller machine would. BENCH_BASE=REV also builds the programs of
# git revision REV and times them in the same runs, as the "before" rows.
set -euo pipefail
# A CDPATH of the user's would send the cd of a relative folder elsewhere,
# and make it print where it went.
unset CDPATH
usage() {
    echo "usage: bench/run.sh [--update] [--inputs-only] [runs]"
}
case ${1-} in --help | -h) usage; exit 0 ;; esac
update=
inputs_only=
while [ $# -gt 0 ]; do
    case $1 in
    --update) update=1 ;;
    --inputs-only) inputs_only=1 ;;
    *) break ;;
    esac
    shift
done
runs=${1:-21}
[[ $runs =~ ^[1-9][0-9]*$ ]] && [ $# -le 1 ] || { usage >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-bench
results=$build/results
[ -z "$update" ] || results=$root/bench/results
if [ -z "${BENCH_CPUS:-}" ]; then
    results=$results/all-cores
else
    results=$results/cores-${BENCH_CPUS//,/-}
fi

source "$root/scripts/needs.sh"
source "$root/bench/load.sh"
need bench/run.sh cmake g++ make ip unshare gnuplot nlohmann/json "Google Benchmark"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target server client BareServer BareClient Bench BenchInputs \
    MicroBench >/dev/null
mkdir -p "$results"
# Nothing of an earlier run stays beside this one's tables.
rm -f "$results"/{inputs.txt,inputs.png,inputs.dat}
[ -n "$inputs_only" ] || rm -f "$results"/{table.txt,micro.txt,times.png,times.dat,sort.dat,ratios.dat}

# The pairs of programs each run times: the ones under test, the base
# revision's, the bare ones.
pairs=(client "$build/bin/server" "$build/bin/client")
if [ -n "${BENCH_BASE:-}" ]; then
    base_build=$root/build-bench-base
    # Built afresh each time: the extracted files carry their commit's
    # times, older than what an earlier build of a later revision left, and
    # make would keep those objects.
    rm -rf "$base_build"
    mkdir -p "$base_build/src"
    git -C "$root" archive "$BENCH_BASE" | tar -x -C "$base_build/src"
    cmake -S "$base_build/src" -B "$base_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$base_build" -j "$(nproc)" --target server client >/dev/null
    pairs+=(before "$base_build/bin/server" "$base_build/bin/client")
fi
pairs+=(bare "$build/bin/BareServer" "$build/bin/BareClient")

head_rev=$(git -C "$root" rev-parse --short HEAD)
base_rev=
[ -z "${BENCH_BASE:-}" ] || base_rev=$(git -C "$root" rev-parse --short "$BENCH_BASE")
pin=()
cores="all $(nproc) cores"
if [ -n "${BENCH_CPUS:-}" ]; then
    pin=(taskset -c "$BENCH_CPUS")
    cores="cores $BENCH_CPUS of $(nproc)"
fi
machine() {
    echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), run on $cores"
    echo "date: $(date -u +%Y-%m-%d)"
    echo "made by: ${BENCH_CPUS:+BENCH_CPUS=$BENCH_CPUS }${BENCH_BASE:+BENCH_BASE=$BENCH_BASE }bench/run.sh${update:+ --update}${inputs_only:+ --inputs-only} $runs"
    load_average "at the start"
    busy_cores
}

# The bucket counts from 1 to 1000 on the uniform input, and the micro-
# benchmarks.
bucket_counts() {
    {
        machine
        echo "client: the working tree at $head_rev${BENCH_BASE:+; before: $base_rev}; bare: bench/BareServer.cpp and bench/BareClient.cpp"
        "$root/scripts/in-private-network" "${pin[@]}" "$build/bin/Bench" "$results" "$runs" "${pairs[@]}"
        load_average "at the end"
    } | tee "$results/table.txt"

    # Google Benchmark names the program's own path: the table keeps it
    # relative to the checkout.
    "$build/bin/MicroBench" --benchmark_min_time=0.2 --benchmark_color=false 2>&1 >/dev/null |
        sed "s|$root/||" > "$results/micro.txt"
    cat "$results/micro.txt"

    # Columns of times.dat: n, then median, min and max of the client and
    # of the pair, for each pair of programs in turn: those under test
    # solid, the "before" ones dotted, the bare ones dashed and dotted.
    # Each pair of programs is drawn a little to the side of the counts it
    # ran at, so that no series hides another.
    local plot="" ratio="" lows="" highs="" column=2 ratioColumn=2 label style title shift
    for label in client ${BENCH_BASE:+before} bare; do
        # Each pair of programs keeps its own marker in every run: a circle
        # for those under test, a square for the base revision's, a
        # triangle for the bare ones.
        case $label in
        client) style="pt 7 " shift=0.9 title=(" (server already listening)" " (server start to listening, plus the exchange)" "the programs" "#2ca02c") ;;
        before) style="dashtype 3 pt 5 " shift=1.0 title=(", before ($base_rev)" ", before ($base_rev)" "before ($base_rev)" "#9467bd") ;;
        bare) style="dashtype 4 pt 9 " shift=1.1 title=(", bare programs" ", bare programs") ;;
        esac
        plot+="${plot:+, }'$results/times.dat' using (\$1*$shift):$column:$((column + 1)):$((column + 2)) with yerrorlines ${style}lc rgb '#1f77b4' title 'client${title[0]}'"
        plot+=", '' using (\$1*$shift):$((column + 3)):$((column + 4)):$((column + 5)) with yerrorlines ${style}lc rgb '#ff7f0e' title 'pair${title[1]}'"
        if [ "$label" != bare ]; then
            ratio+="${ratio:+, }'$results/ratios.dat' using (\$1*$shift):$ratioColumn:$((ratioColumn + 1)):$((ratioColumn + 2)) with yerrorlines ${style}ps 1.5 lw 2 lc rgb '${title[3]}' title '${title[2]}'"
            ratioColumn=$((ratioColumn + 3))
        fi
        lows+=" $((column + 1)) $((column + 4))"
        highs+=" $((column + 2)) $((column + 5))"
        column=$((column + 6))
    done
    # The x tics at the measured counts, the y range fitted to every min and
    # max of the data and the sort's time.
    gnuplot <<PLOT
sort = real(system("cut -d' ' -f1 '$results/sort.dat'"))
low = sort; high = sort
do for [c in "$lows"] { stats "$results/times.dat" using int(c) nooutput; low = STATS_min < low ? STATS_min : low }
do for [c in "$highs"] { stats "$results/times.dat" using int(c) nooutput; high = STATS_max > high ? STATS_max : high }
# The two panels one above the other, each as wide as a page shows it.
set terminal pngcairo size 900,1150 noenhanced
set output "$results/times.png"
set multiplot layout 2,1 title "$cores, $head_rev"
# What a reader comes for first: how near the floor, the bare programs.
set title "The pair's time against the bare programs' in the same run\n(median, quartiles)"
set xlabel "buckets n"
set ylabel "time of the pair / time of the bare pair"
set logscale x
set xrange [0.7:1500]
set xtics ($(grep -v '^#' "$results/times.dat" | cut -d' ' -f1 | paste -sd, -))
set grid ytics
set key below
plot $ratio, 1 with lines dashtype 2 lc rgb '#7f7f7f' title "the floor: as fast as the bare programs"
unset logscale
set title "Time against the bucket count (median, min to max)"
set xlabel "buckets n"
set ylabel "ms"
set logscale x
set logscale y
set xrange [0.7:1500]
set yrange [low / 1.25 : high * 1.25]
# A labelled tic at 1, 2, 3 and 5 of every decade, and a grid along them,
# so that a time can be read off the log axis.
set format y "%g"
set ytics (1)
do for [e = -1:3] { do for [m in "1 2 3 5"] { set ytics add (int(m) * 10.0 ** e) } }
set grid ytics
set xtics ($(grep -v '^#' "$results/times.dat" | cut -d' ' -f1 | paste -sd, -))
set key below maxcols 2
plot $plot, sort with lines dashtype 2 lc rgb '#7f7f7f' title "sort -n numeros.txt"
unset multiplot
PLOT
    echo "plot: $results/times.png"
}

[ -n "$inputs_only" ] || bucket_counts

{
    machine
    "$root/scripts/in-private-network" "${pin[@]}" "$build/bin/BenchInputs" "$build/bin/server" \
        "$build/bin/client" "$results" "$runs"
    load_average "at the end"
} | tee "$results/inputs.txt"

# The bars drawn as a histogram, each in its own colour, and the min to max
# of each drawn over it as a dark grey line with flat ends, at the bar's own
# place: a cluster of four bars a unit wide, with a gap of one bar.
gnuplot <<PLOT
set terminal pngcairo size 900,560 noenhanced
set output "$results/inputs.png"
set title "Client wall time on each input (median, min to max), beside sort -n, $cores, $head_rev"
set ylabel "ms"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.9 noborder
set xtics rotate by 25 right scale 0
set bmargin 9
set key below maxcols 4
set yrange [0:*]
set offsets 0, 0, graph 0.1, 0
place(j) = \$0 + (j - 1.5) / 5.0
plot "$results/inputs.dat" using 2:xtic(1) lc rgb '#CC79A7' title "client n=1", \\
     "" using 5 lc rgb '#009E73' title "client n=4", \\
     "" using 8 lc rgb '#56B4E9' title "client n=16", \\
     "" using 11 lc rgb '#E69F00' title "sort -n", \\
     for [j=0:3] "" using (place(j)):(column(3 + 3 * j)):(0):(column(4 + 3 * j) - column(3 + 3 * j)) \\
         with vectors heads size screen 0.006,90 lc rgb '#333333' notitle
PLOT
echo "plot: $results/inputs.png"
[ -z "$update" ] || "$root/bench/quote.sh" ||
    { echo "bench/run.sh: the docs quote figures that these results do not hold: say these, or none" >&2; exit 1; }
