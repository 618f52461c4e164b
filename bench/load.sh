# Sourced by bench/run.sh and bench/timelines.sh: how loaded the machine is,
# as lines of a results file.

# load_average WHEN: the load average over the last 1, 5 and 15 minutes
# ("load average at the start: 0.52 0.61 0.70"). At the end of a run it
# also counts the benchmark's own threads, a thousand of them at n = 1000.
load_average() {
    local one five fifteen rest
    read -r one five fifteen rest < /proc/loadavg
    echo "load average $1: $one $five $fifteen"
}

# busy_cores: how many cores were busy over one second before the run, and
# a line saying that the run is too loaded to count where that is more
# than half of them.
busy_cores() {
    local name user nice system idle iowait irq softirq steal rest
    local busy1 total1 busy2 total2 cores
    read -r name user nice system idle iowait irq softirq steal rest < /proc/stat
    busy1=$((user + nice + system + irq + softirq + steal)); total1=$((busy1 + idle + iowait))
    sleep 1
    read -r name user nice system idle iowait irq softirq steal rest < /proc/stat
    busy2=$((user + nice + system + irq + softirq + steal)); total2=$((busy2 + idle + iowait))
    cores=$(nproc)
    busy_line $((busy2 - busy1)) $((total2 - total1)) "$cores"
}

# busy_line BUSY TOTAL CORES: the lines of busy_cores, for BUSY of TOTAL
# clock ticks of all CORES.
busy_line() {
    awk -v busy="$1" -v total="$2" -v cores="$3" 'BEGIN {
        used = total > 0 ? cores * busy / total : 0
        printf "cores busy in the second before the run: %.1f of %d\n", used, cores
        if (used > cores / 2) print "too loaded to count: more than half the cores were busy before the run"
    }'
}
