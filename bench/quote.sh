#!/usr/bin/env bash
# bench/quote.sh [--check]: the docs' quotes of the committed results, kept
# equal to them. In README.md and docs/*.md:
#   <!-- copied from FILE -->    the fenced block on the next lines is FILE,
#                                whole (FILE relative to the checkout);
#   <!-- figures from FILE ... -->  up to <!-- end of figures -->, every
#                                figure of the prose (a number with a
#                                decimal point, or with a unit: ms, µs, ns,
#                                MiB, %) is bound to the line of a FILE it
#                                comes from, and is that line's (figures,
#                                below, says how);
#   <!-- figures measured by hand -->  up to <!-- end of figures -->,
#                                figures measured once, on the commits the
#                                prose names, and bound to no file.
# Every region ends before the next heading. A figure outside the regions
# fails, unless it is code or marked <!-- not measured -->. After a run on
# another machine the prose says that machine's figures: re-read each
# sentence whose figures changed, for what it says of them.
# Without --check it copies every FILE into its block and makes every bound
# figure its line's again, as bench/run.sh --update and bench/timelines.sh
# --update do after a run, but writes no doc at all where any doc has a
# problem it cannot mend; with --check it changes nothing. Either way it
# names each block that differs from its file, each figure that is not
# bound or not its line's, and each block of results (one whose first line
# begins "machine:") that is not copied, and exits with 1 if there is one.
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

# figures MODE DOC: DOC with every bound figure made its row's again. A
# figure in a region is bound to the line of the region's files it comes
# from by a comment right after it, "3.03 ms<!-- = client n=16 -->":
#   ROW            the first figure after the line that begins with ROW;
#   ROW # K        the K-th figure after it;
#   ROW / KEY      the figure after the word KEY on that line ("n=16");
# and FILE: before ROW names the one of the region's files it is in. A
# figure's unit is the one after it on the line, or else the one that the
# nearest line above names in parentheses, "(41 runs each, ms)", unless
# it is found by its KEY. Each
# figure of a region that is not bound, each binding that names no line or
# more than one, and, with MODE check, each figure that is not its row's
# (number or unit), is named on standard error.
figures() {
    awk -v mode="$1" '
    function fail(message) { print FILENAME ":" FNR ": " message > "/dev/stderr"; failed = 1 }
    # Every line of the files a region names, with its file.
    function load(files,   n, list, i, line) {
        lines = 0
        n = split(files, list, " ")
        for (i = 1; i <= n; i++) {
            while ((getline line < list[i]) > 0) { lines++; held[lines] = line; from[lines] = list[i] }
            close(list[i])
        }
    }
    function isunit(word) { return word ~ /^(ms|µs|ns|MiB|KiB|s)$/ }
    function isfigure(word) { return word ~ /^-?[0-9]+([.][0-9]+)?%?$/ }
    # The figure that SPEC names, "NUMBER UNIT", or "" with `why` set.
    function lookup(spec,   file, key, k, keyed, found, at, i, line, rest, n, word, j, seen, figure, unit) {
        file = ""; key = ""; k = 1; keyed = 0
        if (match(spec, /^[^ :]+[.]txt: /)) { file = substr(spec, 1, RLENGTH - 2); spec = substr(spec, RLENGTH + 1) }
        if (match(spec, / \/ [^ ]+$/)) { key = substr(spec, RSTART + 3); spec = substr(spec, 1, RSTART - 1); keyed = 1 }
        else if (match(spec, / # [0-9]+$/)) { k = substr(spec, RSTART + 3) + 0; spec = substr(spec, 1, RSTART - 1) }
        found = 0
        for (i = 1; i <= lines; i++) {
            if (file != "" && substr(from[i], length(from[i]) - length(file) + 1) != file) continue
            line = held[i]
            sub(/^ +/, "", line)
            if (substr(line, 1, length(spec)) != spec) continue
            if (length(line) > length(spec) && substr(line, length(spec) + 1, 1) !~ /[ :,]/ && spec !~ /[ :,]$/) continue
            found++; at = i; rest = substr(line, length(spec) + 1)
        }
        if (found == 0) { why = "no line begins with \"" spec "\""; return "" }
        if (found > 1) { why = found " lines begin with \"" spec "\""; return "" }
        n = split(rest, word, /[ ,:;()]+/)
        seen = 0; figure = ""
        for (j = 1; j <= n; j++) {
            if (key != "") { if (word[j] == key) { key = ""; seen = -1 }; if (seen != -1) continue }
            if (!isfigure(word[j])) continue
            if (++seen == k || seen == 0) { figure = word[j]; break }
        }
        if (figure == "") { why = "\"" spec "\" has no such figure"; return "" }
        unit = ""
        if (figure ~ /%$/) { unit = "%"; sub(/%$/, "", figure) }
        else if (j < n && isunit(word[j + 1])) unit = word[j + 1]
        else if (!keyed)
            for (i = at - 1; i >= 1 && from[i] == from[at]; i--)
                if (match(held[i], /[(][^)]*(ms|µs|ns|MiB)[)]/)) {
                    unit = substr(held[i], RSTART, RLENGTH); sub(/^.*[ (]/, "", unit); sub(/[)]$/, "", unit)
                    break
                }
        return figure " " unit
    }
    # A figure of the prose, its digits in groups of three or not, as the
    # file writes it: "43 372" is 43372.
    function plain(number) { gsub(/ /, "", number); return number }
    function grouped(number, like,   whole, out) {
        if (like !~ /[0-9] [0-9]/ || number ~ /[.]/) return number
        whole = number; out = ""
        while (length(whole) > 3) { out = " " substr(whole, length(whole) - 2) out; whole = substr(whole, 1, length(whole) - 3) }
        return whole out
    }
    /^<!-- figures from .* -->$/ {
        files = $0
        sub(/^<!-- figures from /, "", files)
        sub(/ -->$/, "", files)
        load(files)
        inside = 1
        print
        next
    }
    /^<!-- figures measured by hand -->$/ { byhand = 1; print; next }
    /^<!-- end of figures -->$/ { inside = 0; byhand = 0; print; next }
    /^```/ { fenced = !fenced; print; next }
    # A region ends before the next heading: one that has lost its end
    # would take the rest of its page in.
    /^#/ && !fenced && (inside || byhand) {
        fail("the region of figures above does not end before this heading")
        inside = 0; byhand = 0
    }
    # Outside the regions, no figure at all: it would be checked by nothing.
    # A figure measured by hand, once, stands in a region of its own; a
    # constant of the code or a version is marked as one.
    !inside && !byhand && !fenced && !/^(    |\t)/ {
        text = $0
        gsub(/`[^`]*`/, "", text)   # code, not prose
        while (match(text, /[0-9]+( [0-9][0-9][0-9])*([.][0-9]+)?( ?(ms|µs|ns|MiB|%))?(<!-- not measured -->)?/)) {
            token = substr(text, RSTART, RLENGTH)
            before = RSTART > 1 ? substr(text, RSTART - 1, 1) : ""
            text = substr(text, RSTART + RLENGTH)
            if (before ~ /[A-Za-z0-9_.=-]/ || text ~ /^[.][0-9]/ || token ~ /<!-- not measured -->$/) continue
            if (token ~ /[.]|ms|µs|ns|MiB|%/) fail(token " is in no region of figures")
        }
    }
    inside && !fenced {
        text = $0; out = ""
        while (match(text, /[0-9]+( [0-9][0-9][0-9])*([.][0-9]+)?( ?(ms|µs|ns|MiB|%))?(<!-- = [^>]* -->)?/)) {
            token = substr(text, RSTART, RLENGTH)
            before = RSTART > 1 ? substr(text, RSTART - 1, 1) : ""
            out = out substr(text, 1, RSTART - 1)
            text = substr(text, RSTART + RLENGTH)
            spec = ""
            if (match(token, /<!-- = [^>]* -->$/)) {
                spec = substr(token, RSTART + 7, RLENGTH - 11)
                token = substr(token, 1, RSTART - 1)
            }
            number = token; unit = ""
            if (match(number, / ?(ms|µs|ns|MiB|%)$/)) { unit = substr(number, RSTART); sub(/^ /, "", unit); number = substr(number, 1, RSTART - 1) }
            if (before ~ /[A-Za-z0-9_.=-]/ || text ~ /^[.][0-9]/ || (spec == "" && unit == "" && number !~ /[.]/)) {
                out = out token (spec == "" ? "" : "<!-- = " spec " -->")   # a name, a revision, an address, a count
                continue
            }
            if (spec == "") { fail(token " is bound to no line of " files); out = out token; continue }
            value = lookup(spec)
            if (value == "") { fail(token ": " why " in " files); out = out token "<!-- = " spec " -->"; continue }
            split(value, part, " ")
            gap = token ~ /[0-9] (ms|µs|ns|MiB)$/ ? " " : ""
            wanted = grouped(part[1], number) (part[2] == "" ? "" : (part[2] == "%" ? "" : " ") part[2])
            if (plain(number) != part[1] || unit != part[2]) {
                if (mode == "check") fail(token " is " wanted " on the line \"" spec "\" of " files)
                out = out wanted
            } else {
                out = out token
            }
            out = out "<!-- = " spec " -->"
        }
        print out text
        next
    }
    { print }
    END { exit failed }
    ' "$2"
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

# Every doc is read and made anew first, each problem named at its line
# in the doc as it is; only where there is none is any doc written, so an
# update that cannot bind every figure leaves every doc as it was.
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
docs=(README.md docs/*.md)
for k in "${!docs[@]}"; do
    doc=${docs[$k]}
    copied=$work/$k.copied
    made=$work/$k.made
    copies=made
    quoted "$doc" > "$copied" || { status=1; copies=; }
    if [ -n "$check" ]; then
        if [ -n "$copies" ] && ! cmp -s "$doc" "$copied"; then
            diff -u --label "$doc" --label "$doc, its copies made again" "$doc" "$copied" >&2 || true
            status=1
        fi
        figures check "$doc" > /dev/null || status=1
    else
        # The figures' problems named in the doc as it is; the copies
        # made again do not move them.
        figures fill "$doc" > /dev/null || status=1
        figures fill "$copied" > "$made" 2> /dev/null || true
    fi
    problems=$(unquoted "$doc")
    [ -z "$problems" ] || { echo "$problems" >&2; status=1; }
done
if [ -z "$check" ]; then
    if [ "$status" -ne 0 ]; then
        echo "quote: nothing written: every doc stays as it was until each problem above is mended" >&2
        exit 1
    fi
    for k in "${!docs[@]}"; do
        doc=${docs[$k]}
        if ! cmp -s "$doc" "$work/$k.copied"; then
            echo "quote: $doc: copied again"
        fi
        if ! cmp -s "$work/$k.copied" "$work/$k.made"; then
            echo "quote: $doc: figures made again"
        fi
        cmp -s "$doc" "$work/$k.made" || cat "$work/$k.made" > "$doc"
    done
fi
exit $status
