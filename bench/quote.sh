#!/usr/bin/env bash
# bench/quote.sh [--check]: the docs' quotes of the committed results, kept
# equal to them. In README.md and docs/*.md:
#   <!-- copied from FILE -->    the fenced block on the next lines is FILE,
#                                whole (FILE relative to the checkout);
#   <!-- figures from FILE ... -->  up to <!-- end of figures -->, every
#                                figure of the prose (a number with a
#                                decimal point, or with a unit: ms, µs, ns,
#                                MiB, %) is one that one of the FILEs holds.
# Without --check it copies every FILE into its block, as bench/run.sh
# --update and bench/timelines.sh --update do after a run, and then checks
# the figures; with --check it changes nothing. Either way it names each
# block that differs from its file, each figure that no file holds and each
# block of results (one whose first line begins "machine:") that is not
# copied, and exits with 1 if there is one.
set -euo pipefail
# A CDPATH of the user's would send the cd of a relative folder elsewhere,
# and make it print where it went.
unset CDPATH
usage="usage: bench/quote.sh [--check]"
case ${1-} in --help | -h) echo "$usage"; exit 0 ;; esac
check=
[ "${1-}" != --check ] || { check=1; shift; }
[ $# -eq 0 ] || { echo "$usage" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# quoted DOC: DOC with every copied block made its file again.
quoted() {
    awk '
    function fail(message) { print FILENAME ":" FNR ": " message > "/dev/stderr"; failed = 1 }
    copying == 1 {           # the opening fence
        print
        if ($0 !~ /^```/) { fail("no fenced block after the marker"); copying = 0; next }
        while ((getline line < source) > 0) print line
        close(source)
        copying = 2
        next
    }
    copying == 2 { if ($0 ~ /^```$/) { print; copying = 0 }; next }
    /^<!-- copied from [^ ]+ -->$/ {
        print
        source = $4
        if ((getline probe < source) < 0) fail("no file " source)
        close(source)
        copying = 1
        next
    }
    { print }
    END { if (copying) fail("the block does not end"); exit failed }
    ' "$1"
}

# figures DOC: each figure in a region of DOC that its files do not hold.
figures() {
    awk '
    # Every line of the files a region names, read once, each after a newline.
    function load(files,   n, list, i, line) {
        held = "\n"
        n = split(files, list, " ")
        for (i = 1; i <= n; i++) {
            while ((getline line < list[i]) > 0) held = held line "\n"
            close(list[i])
        }
    }
    function holds(number,   pattern) {
        pattern = number
        gsub(/\./, "[.]", pattern)
        return held ~ ("[^0-9.]" pattern "([^0-9]|[.][^0-9])")
    }
    /^<!-- figures from .* -->$/ {
        files = $0
        sub(/^<!-- figures from /, "", files)
        sub(/ -->$/, "", files)
        load(files)
        inside = 1
        next
    }
    /^<!-- end of figures -->$/ { inside = 0; next }
    inside && /^```/ { fenced = !fenced; next }
    inside && !fenced {
        text = $0
        while (match(text, /[0-9]+([.][0-9]+)?( ?(ms|µs|ns|MiB|%))?/)) {
            token = substr(text, RSTART, RLENGTH)
            before = RSTART > 1 ? substr(text, RSTART - 1, 1) : ""
            text = substr(text, RSTART + RLENGTH)
            if (before ~ /[A-Za-z0-9_.=-]/) continue     # part of a name, a revision or n=16
            number = token
            sub(/ ?(ms|µs|ns|MiB|%)$/, "", number)
            if (number == token && number !~ /[.]/) continue # a plain count, not a figure
            if (!holds(number)) print FILENAME ":" FNR ": " token " is in none of " files
        }
    }
    ' "$1"
}

# unquoted DOC: each block of results in DOC that is not copied from a file.
unquoted() {
    awk '
    /^```/ {
        if (!fenced) { first = 1; marked = last ~ /^<!-- copied from / }
        fenced = !fenced
        last = $0
        next
    }
    fenced && first && /^machine: / && !marked { print FILENAME ":" FNR ": results not copied from a file" }
    { first = 0; last = $0 }
    ' "$1"
}

status=0
for doc in README.md docs/*.md; do
    new=$(mktemp)
    if ! quoted "$doc" > "$new"; then
        status=1
    elif ! cmp -s "$doc" "$new"; then
        if [ -n "$check" ]; then
            diff -u --label "$doc" --label "$doc, its copies made again" "$doc" "$new" >&2 || true
            status=1
        else
            cat "$new" > "$doc"
            echo "quote: $doc: copied again"
        fi
    fi
    rm -f "$new"
    problems=$(figures "$doc")$(unquoted "$doc")
    [ -z "$problems" ] || { echo "$problems" >&2; status=1; }
done
exit $status
