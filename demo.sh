#!/usr/bin/env bash
# ./demo.sh [n]: sorts "numeros.txt" in the current directory with n buckets
# (default 4), end to end: server, client, check, summary. Writes a
# "numeros.txt" of 3500 random numbers from 0 to 999 first if there is none.
# BUCKETSORT_BIN=DIR runs the programs in DIR instead of building them.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
me=demo
usage_line="usage: demo.sh [buckets from 1 to 1000]"
source "$root/scripts/pair.sh"
parse_count "${1-4}"
find_programs "$root"

if [ ! -e numeros.txt ]; then
    shuf -r -i 0-999 -n 3500 > numeros.txt
    echo "demo: wrote 3500 random numbers from 0 to 999 to numeros.txt"
fi

start_logs
start_server .

start=$(date +%s%N)
status=0
echo "$n" | "$bin/client" > "$logs/client.out" 2> "$logs/client.err" || status=$?
finish=$(date +%s%N)
[ "$status" -eq 0 ] || fail "the client exited with status $status"

wait_server

# The first 3500 numbers of the input, each written the way the client
# writes it ("+7" and "007" are 7), sorted: the result must be exactly that.
expected=$logs/expected
awk '{ for (i = 1; i <= NF && taken < 3500; i++) { printf "%d\n", $i; taken++ } }
     taken == 3500 { exit }' numeros.txt | sort -n > "$expected"
cmp -s "$expected" numeros_ordenados.txt || fail "numeros_ordenados.txt does not hold the input sorted"

echo "demo: $(wc -l < numeros_ordenados.txt) numbers sorted with $n bucket$([ "$n" -eq 1 ] || echo s)" \
     "from $(head -n 1 numeros_ordenados.txt) to $(tail -n 1 numeros_ordenados.txt)" \
     "in $(( (finish - start) / 1000000 )) ms (client wall time)"
