#!/usr/bin/env bash
# ./demo.sh [n]: sorts "numeros.txt" in the current directory with n buckets
# (default 4), end to end: server, client, check, summary. Writes a
# "numeros.txt" of 3500 random numbers from 0 to 999 first if there is none.
# BUCKETSORT_BIN=DIR runs the programs in DIR instead of building them.
set -euo pipefail

usage() {
    echo "usage: demo.sh [buckets from 1 to 1000]" >&2
    exit 2
}
# A decimal whole number: leading zeros are dropped, never read as octal.
[[ ${1-4} =~ ^0*([0-9]{1,4})$ ]] || usage
n=$((10#${BASH_REMATCH[1]}))
((n >= 1 && n <= 1000)) || usage

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=${BUCKETSORT_BIN:-}
if [ -z "$bin" ]; then
    cmake -S "$root" -B "$root/build" >/dev/null
    cmake --build "$root/build" -j "$(nproc)" --target server client >/dev/null
    bin=$root/build/bin
fi

if [ ! -e numeros.txt ]; then
    shuf -r -i 0-999 -n 3500 > numeros.txt
    echo "demo: wrote 3500 random numbers from 0 to 999 to numeros.txt"
fi

logs=$(mktemp -d)
server_pid=
cleanup() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$logs"
}
trap cleanup EXIT

fail() {
    echo "demo: $*" >&2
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

"$bin/server" "$n" > "$logs/server.out" 2> "$logs/server.err" &
server_pid=$!
for _ in $(seq 1000); do
    [ "$(listening)" -eq "$n" ] && break
    kill -0 "$server_pid" 2>/dev/null || fail "the server ended before it was listening"
    sleep 0.01
done
[ "$(listening)" -eq "$n" ] || fail "the server is not listening on all $n ports after 10 s"

start=$(date +%s%N)
status=0
echo "$n" | "$bin/client" > "$logs/client.out" 2> "$logs/client.err" || status=$?
finish=$(date +%s%N)
[ "$status" -eq 0 ] || fail "the client exited with status $status"

status=0
wait "$server_pid" || status=$?
server_pid=
[ "$status" -eq 0 ] || fail "the server exited with status $status"

# The first 3500 numbers of the input, each written the way the client
# writes it ("+7" and "007" are 7), sorted: the result must be exactly that.
expected=$logs/expected
awk '{ for (i = 1; i <= NF && taken < 3500; i++) { printf "%d\n", $i; taken++ } }
     taken == 3500 { exit }' numeros.txt | sort -n > "$expected"
cmp -s "$expected" numeros_ordenados.txt || fail "numeros_ordenados.txt does not hold the input sorted"

echo "demo: $(wc -l < numeros_ordenados.txt) numbers sorted with $n bucket$([ "$n" -eq 1 ] || echo s)" \
     "from $(head -n 1 numeros_ordenados.txt) to $(tail -n 1 numeros_ordenados.txt)" \
     "in $(( (finish - start) / 1000000 )) ms (client wall time)"
