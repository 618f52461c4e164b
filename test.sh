#!/usr/bin/env bash
# Configures, builds and runs every test with CTest, from a clean clone.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

# build_and_test DIR [cmake options...]
build_and_test() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DBUILD_TESTING=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    # The program tests use the fixed ports 5000 and up.
    scripts/in-private-network ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
}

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

build_and_test build
build_and_test build-asan -DSANITIZE=address
build_and_test build-tsan -DSANITIZE=thread

# Fuzzing needs clang with libFuzzer; .ci/run installs them.
if command -v clang++ >/dev/null; then
    fuzz/run.sh "${FUZZ_SECONDS:-30}"
else
    echo "test.sh: clang++ not found, the fuzz targets were not run" >&2
fi
