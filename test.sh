#!/usr/bin/env bash
# Configures, builds and runs every test with CTest, from a clean clone: a
# plain build with g++, cppcheck on what it compiles, a plain build with
# clang++, the ASan+UBSan and TSan builds with $CXX (g++ by default), then
# the fuzzers. Warnings are errors in every build here.
# FUZZ_SECONDS sets each fuzzer's time (default 30; 0 skips fuzzing).
# Each stage prints one line as it starts and one as it ends; its whole
# output goes to a log in build-logs/.
set -euo pipefail
usage="usage: ./test.sh
FUZZ_SECONDS=N runs each fuzzer for N s (0: not at all); CXX=clang++ builds the sanitizer stages with clang++"
case $#:${1-} in
0:) ;;
1:--help | 1:-h) echo "$usage"; exit 0 ;;
*) echo "$usage" >&2; exit 2 ;;
esac
# A CDPATH of the user's would send the cd of a relative folder elsewhere,
# and make it print where it went.
unset CDPATH
cd "$(dirname "$0")"
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-30}
sanitizer_cxx=${CXX:-g++}

# Every tool and library the run needs, installed first where it may be
# (as root, or with sudo -n), or named with its package.
logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"

source scripts/needs.sh
things=(cmake g++ clang++ make cppcheck gnuplot ip unshare strace GoogleTest nlohmann/json)
[ "$fuzz_seconds" = 0 ] || things+=(libFuzzer)
needs_log=$logs/install.log
need test.sh "${things[@]}"

# Any sanitizer report ends the process that made it, with a failure.
export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

passed=()           # one entry per stage that passed

# Set as docs/tracing.md shows a user setting it: the tests run the
# programs untraced unless a test asks for a trace, whatever is exported.
export BUCKETSORT_TRACE='trace-%e-%p.json'

# stage NAME LOG COMMAND...: runs COMMAND with its output in LOG, between
# a line that names the stage and one that says how it ended and how long
# it took. A failure ends the run with what in LOG tells why. Where
# `summarize` names a function, it is given LOG once the stage has passed,
# and what it prints ends the stage's last line.
stage() {
    local name=$1 log=$2 start status=0
    note=
    shift 2
    echo "test.sh: $name ..."
    start=$SECONDS
    "$@" > "$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "test.sh: $name FAILED after $((SECONDS - start)) s (status $status)"
        on_failure "$log"
        echo "test.sh: the whole log is in $log"
        exit 1
    fi
    [ -z "$summarize" ] || "$summarize" "$log"
    echo "test.sh: $name done in $((SECONDS - start)) s${note:+: $note}"
}
summarize=

# on_failure LOG: what in LOG tells why the stage failed. For CTest, the
# output of each failed test and the list of them; otherwise the log's end.
on_failure() {
    if grep -q 'tests failed out of' "$1"; then
        awk '/\*\*\*(Failed|Timeout|Exception)|\*\*\*Not Run| Not Run / { show = 1 }
             /^ *Start +[0-9]+: / || /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* (Passed|\*\*\*Skipped) / { show = 0 }
             /^The following tests FAILED:/ { show = 1 }
             show' "$1" | head -n 400
    else
        tail -n 60 "$1"
    fi
}

# configure DIR COMPILER [cmake options...]: a build folder for COMPILER;
# one configured with another compiler is made anew, as CMake keeps the
# compiler it first found.
configure() {
    local dir=$1 compiler=$2 wanted cached
    shift 2
    wanted=$(command -v "$compiler")
    cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
    if [ -n "$cached" ] && [ "$(readlink -f "$cached")" != "$(readlink -f "$wanted")" ]; then
        rm -rf "$dir"
    fi
    CXX=$compiler cmake -S . -B "$dir" -DBUILD_TESTING=ON -DWARNINGS_AS_ERRORS=ON "$@" &&
        cmake --build "$dir" -j "$jobs"
}

# count_tests LOG: "N passed, M skipped" of a CTest log, as the stage's
# note and in `passed`.
count_tests() {
    local total skips
    total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$1")
    skips=$(grep -c '\*\*\*Skipped ' "$1" || true)
    note="$((total - skips)) passed, $skips skipped"
    passed+=("$current $note")
}

# record_skips WHERE LOG: each test GoogleTest skipped in LOG, with its
# reason, as a line of skipped.txt: GoogleTest writes "file:line:
# Skipped", the reason, then the test's name.
record_skips() {
    awk -v where="$1" '/: Skipped$/ { getline why; next }
         /^\[  SKIPPED \] [^ ]+ \(/ && why != "" { print where "\t" why "\t" $4; why = "" }' \
        "$2" >> "$logs/skipped.txt"
}

# build_and_test DIR COMPILER [cmake options...]
build_and_test() {
    local dir=$1 compiler=$2 name
    current=$dir
    name="$dir ($compiler${3:+ $3})"
    stage "build $name" "$logs/$dir-build.log" configure "$@"
    # Each program test runs in a private network of its own (see
    # tests/CMakeLists.txt).
    summarize=count_tests
    stage "tests $name" "$logs/$dir-tests.log" \
        ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
    summarize=
    record_skips "$dir" "$dir/Testing/Temporary/LastTest.log"
}

build_and_test build-gcc g++

# The private network has root as its only user, so the tests that run the
# client as another user, or set a protection of the machine's file
# systems, skip there; as root, they run once more on the machine itself.
# count_gtest LOG: "N passed, M skipped" of one GoogleTest program's log.
count_gtest() {
    note="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$1") passed, $(sed -n 's/^\[  SKIPPED \] \([A-Z][^ ]*\).*/\1/p' "$1" | sort -u | wc -l) skipped"
}
if [ "$(id -u)" -eq 0 ]; then
    summarize=count_gtest
    stage "tests that need a second user (build-gcc, outside the private network)" \
        "$logs/second-user-tests.log" build-gcc/bin/program_tests \
        --gtest_filter='ResultFile.AnotherUser*:ResultFile.FolderTheUser*:ResultFile.LinkOfAnotherUser*:*/ProtectedInAStickyFolder.*:*/AnotherUserWritesInPlace.*'
    summarize=
    record_skips "second user" "$logs/second-user-tests.log"
fi

# Static analysis of every file the build compiles, with the build's own
# flags, and of the fuzz targets, which only a clang build compiles: any
# finding fails the run. (Case tables are read through GetParam(), which
# cppcheck does not follow.)
run_cppcheck() {
    local common=(--enable=warning,style,performance,portability --std=c++20 --inline-suppr --quiet
                  --library=googletest --suppress='unusedStructMember:*tests/*' --error-exitcode=1)
    cppcheck "${common[@]}" --project=build-gcc/compile_commands.json &&
        cppcheck "${common[@]}" -I . fuzz
}
stage cppcheck "$logs/cppcheck.log" run_cppcheck
build_and_test build-clang clang++
build_and_test build-asan "$sanitizer_cxx" -DSANITIZE=address
build_and_test build-tsan "$sanitizer_cxx" -DSANITIZE=thread

fuzzed="no fuzzing (FUZZ_SECONDS=0)"
if [ "$fuzz_seconds" != 0 ]; then
    stage "fuzzers, $fuzz_seconds s each" "$logs/fuzz.log" fuzz/run.sh "$fuzz_seconds"
    fuzzed="both fuzzers $fuzz_seconds s each"
fi

echo "test.sh: passed: cppcheck; $(IFS=';'; echo "${passed[*]}" | sed 's/;/; /g'); $fuzzed"
if [ -s "$logs/skipped.txt" ]; then
    # Each reason with the builds it was met in, beside the tests' names.
    awk -F '\t' '{ n[$2 "\t" $1]++ } END { for (k in n) { split(k, p, "\t"); print n[k] " in " p[2] ": " p[1] } }' \
        "$logs/skipped.txt" | sort -t: -k2 > "$logs/skipped-by-reason.txt"
    echo "test.sh: skipped tests by reason in $logs/skipped-by-reason.txt, by name in $logs/skipped.txt"
fi
