# Sourced by demo.sh and scripts/timeline: the bucket count, the programs,
# and a server started in the background that is always ended with the
# script. The script sets `me` (its name in messages) and `usage_line`.

# answer_help ARGS...: where the first argument is --help or -h, the usage
# on standard output and status 0, before anything else is done.
answer_help() {
    case ${1-} in
    --help | -h)
        echo "$usage_line"
        exit 0
        ;;
    esac
}

# parse_count ARG: sets n to ARG read as both programs read a count: a
# decimal whole number from 1 to 1000, blanks around it and a plus sign
# allowed (leading zeros are dropped, never read as octal); anything else
# gets the usage line and status 2.
parse_count() {
    if [[ $1 =~ ^[[:space:]]*\+?0*([0-9]{1,4})[[:space:]]*$ ]]; then
        n=$((10#${BASH_REMATCH[1]}))
        ((n >= 1 && n <= 1000)) && return 0
    fi
    echo "$usage_line" >&2
    exit 2
}

# find_programs ROOT: sets bin to the absolute path of the folder of server,
# client and listening: the BUCKETSORT_BIN of the environment, or
# ROOT/build/bin after building only those three, which need nothing but a
# C++20 compiler and CMake. A build folder already configured is only
# built: CMake configures it again itself when a CMakeLists.txt changed.
find_programs() {
    bin=${BUCKETSORT_BIN:-}
    if [ -z "$bin" ]; then
        source "$1/scripts/needs.sh"
        report_missing "$me" cmake c++ || exit 1
        if [ ! -f "$1/build/CMakeCache.txt" ]; then
            cmake -S "$1" -B "$1/build" >/dev/null
        fi
        cmake --build "$1/build" -j "$(nproc)" --target server client listening >/dev/null
        bin=$1/build/bin
    fi
    local program missing=()
    for program in server client listening; do
        [ -x "$bin/$program" ] || missing+=("$program")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "$me: no ${missing[*]} in $bin" >&2
        exit 1
    fi
    bin=$(cd "$bin" && pwd)
}

# start_logs: a scratch folder `logs` for the programs' output, removed with
# the script, and the server in `server_pid` and the client in `client_pid`
# ended then if they still run. A signal that ends the script ends them
# too, so that none outlives it.
start_logs() {
    logs=$(mktemp -d)
    server_pid=
    client_pid=
    trap end_run EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

end_run() {
    local pid
    for pid in "$client_pid" "$server_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$logs"
}

# run_client DIR: the client in DIR, typed n, its output in logs/; sets
# `status` to its exit status. It runs in the background, waited for, so
# that a signal to the script is taken at once and ends it too.
run_client() {
    echo "$n" | (cd "$1" && exec "$bin/client") > "$logs/client.out" 2> "$logs/client.err" &
    client_pid=$!
    status=0
    wait "$client_pid" || status=$?
    client_pid=
}

# fail MESSAGE: the message and each of the programs' logs that is not
# empty, then status 1.
fail() {
    echo "$me: $*" >&2
    local log
    for log in client.out client.err server.out server.err; do
        if [ -f "$logs/$log" ] && [ -s "$logs/$log" ]; then
            echo "--- $log" >&2
            cat "$logs/$log" >&2
        fi
    done
    exit 1
}

# listeners [PID]: the ports from 5000 to 5000 + n - 1 in the LISTEN state,
# one line each; with PID, only those whose socket is one of that process's.
# Asked of the kernel by `listening`: a probe connection would use up a
# listener's only one.
listeners() {
    "$bin/listening" 5000 "$n" "$@"
}

# server_moves: true while the server runs or waits for a disk, or has used
# CPU time since it was last asked (kept in `server_cpu`, in clock ticks).
# Where /proc cannot say, it is taken to move.
server_moves() {
    local stat
    stat=$(cat "/proc/$server_pid/stat" 2>/dev/null) || return 0
    local -a fields
    read -r -a fields <<< "${stat##*) }"
    local cpu=$((fields[11] + fields[12])) before=$server_cpu
    server_cpu=$cpu
    [ "${fields[0]}" = R ] || [ "${fields[0]}" = D ] || [ "$cpu" != "$before" ]
}

# start_server DIR: `server n` in DIR, in the background, its output in
# logs/; returns once all n ports listen on sockets of its own, or fails:
# after 10 s, or once the server has neither run nor listened on one more
# port for a second (a thread that never started, say), naming the ports
# it does not listen on. A port that another program already holds fails
# before the server starts, so that no client of ours ever talks to
# someone else's server.
start_server() {
    local held
    held=$(listeners | head -n 1)
    if [ -n "$held" ]; then
        fail "port $held is already in use by another program;" \
             "ss -ltnp 'sport = :$held' shows which"
    fi
    (cd "$1" && exec "$bin/server" "$n") > "$logs/server.out" 2> "$logs/server.err" &
    server_pid=$!
    server_cpu=
    local _ ports count listened=-1 still since now
    for _ in $(seq 1000); do
        ports=$(listeners "$server_pid")
        count=$(grep -c . <<< "$ports") || true
        [ "$count" -eq "$n" ] && return 0
        kill -0 "$server_pid" 2>/dev/null || fail "the server ended before it was listening"
        now=${EPOCHREALTIME//[!0-9]/} # in µs, whatever the locale's decimal point
        still=
        if [ "$count" -ne "$listened" ] || server_moves; then
            listened=$count
            since=$now
        elif [ $((now - since)) -ge 1000000 ]; then
            still=yes
            break
        fi
        sleep 0.01
    done
    local port missing=()
    for ((port = 5000; port < 5000 + n; port++)); do
        grep -qx "$port" <<< "$ports" || missing+=("$port")
    done
    local named="${missing[*]:0:5}"
    [ ${#missing[@]} -le 5 ] || named="$named and $((${#missing[@]} - 5)) more"
    local why="after 10 s"
    [ -z "$still" ] || why="and has done nothing for a second"
    fail "the server does not listen on port$([ ${#missing[@]} -eq 1 ] || echo s) $named $why"
}

# wait_server: waits for the server to end, and fails unless its status is 0.
wait_server() {
    local status=0
    wait "$server_pid" || status=$?
    server_pid=
    [ "$status" -eq 0 ] || fail "the server exited with status $status"
}
