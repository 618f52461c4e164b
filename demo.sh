#!/usr/bin/env bash
# ./demo.sh [n]: sorts "numeros.txt" in the current directory with n buckets
# (default 4), end to end: server, client, check, summary. Writes a
# "numeros.txt" of 3500 random numbers from 0 to 999 first if there is none.
# BUCKETSORT_BIN=DIR runs the programs in DIR instead of building them.
set -euo pipefail
# A CDPATH of the user's would send the cd of a relative folder elsewhere,
# and make it print where it went.
unset CDPATH

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
me=demo
usage_line="usage: demo.sh [buckets from 1 to 1000]"
source "$root/scripts/pair.sh"
answer_help "$@"
parse_count "${1-4}"
# The demo's programs run untraced, whatever the user's shell has set.
unset BUCKETSORT_TRACE
find_programs "$root"

if [ ! -e numeros.txt ]; then
    if [ ! -w . ]; then
        echo "demo: cannot write numeros.txt in $PWD: the demo writes its input and its result in the" \
             "folder it runs in, which must be one you may write; run it in a folder of yours, as in" \
             "mkdir -p ~/bucketsort && cd ~/bucketsort && $(printf %q "$root")/demo.sh" >&2
        exit 1
    fi
    shuf -r -i 0-999 -n 3500 > numeros.txt
    echo "demo: wrote 3500 random numbers from 0 to 999 to numeros.txt"
fi

start_logs
start_server .

start=$(date +%s%N)
run_client .
finish=$(date +%s%N)
[ "$status" -eq 0 ] || fail "the client exited with status $status"

wait_server

# The first 3500 numbers of the input, each written the way the client
# writes it ("+7", "007" and "-0" are 7, 7 and 0), sorted: the result must
# be exactly that. The words are split as the client splits them, at every
# white-space byte, a UTF-8 byte-order mark first in the file skipped. The
# numbers are rewritten as text, not through awk's arithmetic, which is not
# exact for every 32-bit number in every awk; and sort -n compares digit
# strings exactly, however long.
expected=$logs/expected
LC_ALL=C sed '1s/^\xEF\xBB\xBF//' numeros.txt | LC_ALL=C tr '\t\v\f\r' '    ' | awk 'taken < 3500 {
         for (i = 1; i <= NF && taken < 3500; i++) {
             sign = ""; digits = $i
             if (digits ~ /^[-+]/) { sign = substr(digits, 1, 1); digits = substr(digits, 2) }
             sub(/^0+/, "", digits)
             if (digits == "") print "0"
             else print (sign == "-" ? "-" : "") digits
             taken++
         }
     }
     # The rest is read, not left: an early exit would end tr with SIGPIPE.
     ' | sort -n > "$expected"
if ! cmp -s "$expected" numeros_ordenados.txt; then
    # Only the first line that differs, not whole files.
    fail "numeros_ordenados.txt does not hold the input sorted:" \
         "$(awk 'NR == FNR { want[FNR] = $0; lines = FNR; next }
                 FNR > lines || $0 != want[FNR] { differs = FNR; got = $0; exit }
                 END {
                     if (!differs) printf "it ends after %d lines of %d", FNR, lines
                     else if (differs > lines) printf "line %d, %s, is one too many", differs, got
                     else printf "line %d holds %s where %s belongs", differs, got, want[differs]
                 }' \
                "$expected" numeros_ordenados.txt)"
fi

echo "demo: $(wc -l < numeros_ordenados.txt) numbers sorted with $n bucket$([ "$n" -eq 1 ] || echo s)" \
     "from $(head -n 1 numeros_ordenados.txt) to $(tail -n 1 numeros_ordenados.txt)" \
     "in $(( (finish - start) / 1000000 )) ms (client wall time)"
