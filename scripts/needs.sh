# Sourced by test.sh and bench/run.sh: the one list of the tools and
# libraries they need, each found by trying it and named with the Debian
# package that brings it, and `need`, which installs what is missing where
# it may.

# has THING: true when THING works here.
has() {
    local scratch status=0
    scratch=$(mktemp -d)
    case $1 in
    GoogleTest)
        printf '#include <gtest/gtest.h>\nint main() { return RUN_ALL_TESTS(); }\n' |
            g++ -std=c++20 -x c++ - -o "$scratch/probe" -lgtest -pthread ;;
    nlohmann/json)
        printf '#include <nlohmann/json.hpp>\n' | g++ -std=c++20 -x c++ -E - -o /dev/null ;;
    "Google Benchmark")
        printf '#include <benchmark/benchmark.h>\nBENCHMARK_MAIN();\n' |
            g++ -std=c++20 -x c++ - -o "$scratch/probe" -lbenchmark -pthread ;;
    libFuzzer)
        printf 'extern "C" int LLVMFuzzerTestOneInput(const char *, long) { return 0; }\n' |
            clang++ -x c++ - -fsanitize=fuzzer -o "$scratch/probe" ;;
    *)
        command -v "$1" ;;
    esac >/dev/null 2>&1 || status=$?
    rm -rf "$scratch"
    return "$status"
}

# packages_of THING: the Debian packages that bring THING.
packages_of() {
    case $1 in
    c++) echo g++ ;;
    clang++) echo clang ;;
    gnuplot) echo gnuplot-nox ;;
    ip) echo iproute2 ;;
    unshare) echo util-linux ;;
    GoogleTest) echo libgtest-dev ;;
    nlohmann/json) echo nlohmann-json3-dev ;;
    "Google Benchmark") echo libbenchmark-dev ;;
    libFuzzer)
        # The runtime must be the one of the clang that runs.
        if command -v clang >/dev/null; then
            echo "libclang-rt-$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)-dev"
        else
            echo clang libclang-rt-dev
        fi ;;
    *) echo "$1" ;;
    esac
}

# need ME THING...: returns when every THING works. What is missing is
# installed with apt-get where that may be done without asking (as root, or
# where `sudo -n` works), in one line of output; apt-get's own goes, each
# command first, to the file $needs_log (a new temporary file unless set).
# Elsewhere
# each missing THING is named with its package, then the one command that
# installs them all, and the script ends with status 1.
need() {
    local me=$1 thing missing packages
    shift
    find_missing "$@"
    [ ${#missing[@]} -gt 0 ] || return 0

    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
    if ! command -v apt-get >/dev/null || { [ ${#sudo[@]} -gt 0 ] && ! sudo -n true 2>/dev/null; }; then
        report_missing "$me" "${missing[@]}"
        exit 1
    fi
    # apt-get's own output goes to a log, each command first: one line
    # here says what is installed and where that log is.
    local log=${needs_log:-$(mktemp "${TMPDIR:-/tmp}/needs.XXXXXX")} status=0
    echo "$me: installing what is missing: ${missing[*]} (apt-get's output in $log)"
    {
        echo "+ ${sudo[*]:+${sudo[*]} }apt-get update"
        "${sudo[@]}" apt-get -q update &&
            echo "+ ${sudo[*]:+${sudo[*]} }apt-get install -y --no-install-recommends ${packages[*]}" &&
            "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q install -y --no-install-recommends \
                "${packages[@]}"
    } > "$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "$me: apt-get failed with status $status; the end of its output:" >&2
        tail -n 20 "$log" >&2
        exit 1
    fi
    for thing in "${missing[@]}"; do
        has "$thing" || { echo "$me: $thing still does not work after the install" >&2; exit 1; }
    done
}

# find_missing THING...: sets `missing` to the THINGs that do not work here
# and `packages` to the Debian packages that bring them.
find_missing() {
    local thing
    missing=()
    packages=()
    for thing in "$@"; do
        if ! has "$thing"; then
            missing+=("$thing")
            # shellcheck disable=SC2207 # one word per package
            packages+=($(packages_of "$thing"))
        fi
    done
}

# report_missing ME THING...: names each THING that does not work here with
# its package, then the one command that installs them all, and returns 1;
# returns 0, saying nothing, when every THING works. Installs nothing.
report_missing() {
    local me=$1 thing missing packages
    shift
    find_missing "$@"
    [ ${#missing[@]} -gt 0 ] || return 0
    for thing in "${missing[@]}"; do
        echo "$me: missing $thing (package $(packages_of "$thing"))" >&2
    done
    echo "$me: to install them: sudo apt-get install ${packages[*]}" >&2
    return 1
}
