#!/usr/bin/env bash
# Configures, builds and runs every test with CTest, from a clean clone:
# cppcheck, then the plain, ASan+UBSan and TSan builds, then the fuzzers.
# FUZZ_SECONDS sets each fuzzer's time (default 30; 0 skips fuzzing).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-30}

# Every tool and library the run needs, installed first where it may be
# (as root, or with sudo -n), or named with its package.
source scripts/needs.sh
things=(cmake g++ make cppcheck jq gnuplot ip unshare GoogleTest nlohmann/json)
[ "$fuzz_seconds" = 0 ] || things+=(libFuzzer)
need test.sh "${things[@]}"

# Static analysis: any finding fails the run. (Case tables are read through
# GetParam(), which cppcheck does not follow.)
cppcheck --enable=warning,style,performance,portability --std=c++20 --inline-suppr --quiet --library=googletest \
    --suppress='unusedStructMember:tests/*' \
    --error-exitcode=1 -I process -I protocol -I server -I client -I tests/support \
    process protocol server client tests fuzz bench

# Any sanitizer report ends the process that made it, with a failure.
export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

passed=()  # "build 186 tests", one per build
skipped=() # "build: names (why)", one per build and reason

# build_and_test DIR [cmake options...]
build_and_test() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DBUILD_TESTING=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    # Each program test runs in a private network of its own (see
    # tests/CMakeLists.txt).
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" |
        tee "$dir/ctest.txt"
    passed+=("$dir $(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$dir/ctest.txt") tests")
    # GoogleTest writes "file:line: Skipped", the reason, then the test's name.
    local line
    while IFS= read -r line; do
        skipped+=("$dir: $line")
    done < <(awk '/: Skipped$/ { getline why; next }
                  /^\[  SKIPPED \] [^ ]+ \(/ && why != "" { names[why] = names[why] sep[why] $4; sep[why] = ", "; why = "" }
                  END { for (why in names) print names[why] " (" why ")" }' \
                 "$dir/Testing/Temporary/LastTest.log" | sort)
}

build_and_test build
build_and_test build-asan -DSANITIZE=address
build_and_test build-tsan -DSANITIZE=thread

fuzzed="no fuzzing (FUZZ_SECONDS=0)"
if [ "$fuzz_seconds" != 0 ]; then
    fuzz/run.sh "$fuzz_seconds"
    fuzzed="FuzzNumbers and FuzzBucket fuzzed for $fuzz_seconds s each"
fi

summary="test.sh: passed: cppcheck; $(IFS=,; echo "${passed[*]}" | sed 's/,/, /g'); $fuzzed."
if [ ${#skipped[@]} -gt 0 ]; then
    summary+=" Skipped: $(printf '%s; ' "${skipped[@]}" | sed 's/; $//')."
fi
echo "$summary"
