#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for the given number of seconds (default 60).
#
#     bash tools/run-fuzz.sh [seconds]
#
# Each target starts from its committed seeds; the inputs it finds on the way are kept in
# build-fuzz/corpus/<target> for the next run, an input that breaks the code goes to
# build-fuzz/findings/ and each run's output to build-fuzz/logs/. The exit status is 1 when
# any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: bash tools/run-fuzz.sh [seconds]" >&2
    exit 2
fi
jobs=${JOBS:-$(nproc)}
# Absolute, so that the paths stay right for a target that changes its directory.
build="$PWD/build-fuzz"

bash tools/setup-packages.sh clang
# libFuzzer comes with the compiler's runtime package, which clang only recommends.
probe() {
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
        clang++ -x c++ -fsanitize=fuzzer,address -o /dev/null - 2>/dev/null
}
if ! probe; then
    bash tools/setup-packages.sh "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
fi

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELKA_SANITIZE=ON -DMIRELKA_FUZZ=ON \
    -DMIRELKA_TESTS=OFF -DMIRELKA_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target mirelka_fuzz_targets

mkdir -p "$build/corpus" "$build/findings" "$build/logs"
# The targets' scratch files (track files the editor saves, configuration copies) stay in
# memory when the machine has a tmpfs for them.
scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}" )/mirelka-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

summary=()
status=0
while IFS=$'\t' read -r name binary seeds flags; do
    corpus="$build/corpus/$name"
    log="$build/logs/$name.log"
    mkdir -p "$corpus"
    inputs=("$corpus")
    if [ -d "$seeds" ]; then
        inputs+=("$seeds")
    fi
    echo "== $name for $seconds s"
    # shellcheck disable=SC2086 # the flags are separate words
    if TMPDIR="$scratch" LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0" \
        "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$name-" $flags "${inputs[@]}" >"$log" 2>&1; then
        result="nothing found"
    else
        result="FOUND something: see $log and $build/findings/"
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [ -z "$runs" ]; then
        runs=$(grep -o 'Done [0-9]* runs' "$log" | tail -n 1 | grep -o '[0-9]*' || true)
    fi
    summary+=("$name: ${runs:-?} executions, $(find "$corpus" -type f | wc -l) inputs kept, $result")
done <"$build/fuzz-targets.txt"

echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$status"
