# Sourced by demo.sh and scripts/timeline: the bucket count, the programs,
# and a server started in the background that is always ended with the
# script. The script sets `me` (its name in messages) and `usage_line`.

# parse_count ARG: sets n to ARG read as a decimal whole number from 1 to
# 1000 (leading zeros are dropped, never read as octal); anything else gets
# the usage line and status 2.
parse_count() {
    if [[ $1 =~ ^0*([0-9]{1,4})$ ]]; then
        n=$((10#${BASH_REMATCH[1]}))
        ((n >= 1 && n <= 1000)) && return 0
    fi
    echo "$usage_line" >&2
    exit 2
}

# find_programs ROOT: sets bin to the folder of server and client: the
# BUCKETSORT_BIN of the environment, or ROOT/build/bin after a build.
find_programs() {
    bin=${BUCKETSORT_BIN:-}
    if [ -z "$bin" ]; then
        cmake -S "$1" -B "$1/build" >/dev/null
        cmake --build "$1/build" -j "$(nproc)" --target server client >/dev/null
        bin=$1/build/bin
    fi
}

# start_logs: a scratch folder `logs` for the programs' output, removed with
# the script, and the server in `server_pid` ended then if it still runs.
start_logs() {
    logs=$(mktemp -d)
    server_pid=
    trap end_run EXIT
}

end_run() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$logs"
}

# fail MESSAGE: the message and every non-empty log, then status 1.
fail() {
    echo "$me: $*" >&2
    local log
    for log in "$logs"/*; do
        [ -s "$log" ] && { echo "--- ${log##*/}" >&2; cat "$log" >&2; }
    done
    exit 1
}

# How many of the ports 5000 .. 5000 + n - 1 are listening, read from the
# kernel's table: a probe connection would use up a listener's only one.
listening() {
    local count=0 slot address remote state rest port
    local -A seen=()
    while read -r slot address remote state rest; do
        [ "$state" = 0A ] || continue
        port=$((16#${address##*:}))
        if ((port >= 5000 && port < 5000 + n)) && [ -z "${seen[$port]:-}" ]; then
            seen[$port]=1
            count=$((count + 1))
        fi
    done < <(tail -n +2 /proc/net/tcp)
    echo "$count"
}

# start_server DIR: `server n` in DIR, in the background, its output in
# logs/; returns once all n ports listen, or fails.
start_server() {
    (cd "$1" && exec "$bin/server" "$n") > "$logs/server.out" 2> "$logs/server.err" &
    server_pid=$!
    local _
    for _ in $(seq 1000); do
        [ "$(listening)" -eq "$n" ] && return 0
        kill -0 "$server_pid" 2>/dev/null || fail "the server ended before it was listening"
        sleep 0.01
    done
    fail "the server is not listening on all $n ports after 10 s"
}

# wait_server: waits for the server to end, and fails unless its status is 0.
wait_server() {
    local status=0
    wait "$server_pid" || status=$?
    server_pid=
    [ "$status" -eq 0 ] || fail "the server exited with status $status"
}
