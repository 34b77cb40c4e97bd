#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests under Xvfb: the whole suite in a normal
# build and under AddressSanitizer and UndefinedBehaviorSanitizer, then the tests of platform/
# and timeline/ (the audio layer, the music, the sync timeline) under ThreadSanitizer.
# JOBS limits the parallel build and test jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-packages.sh
jobs=${JOBS:-$(nproc)}

# run_suite folder "build target" "ctest options" cmake options...
run_suite() {
    local folder=$1 target=$2 selection=$3
    shift 3
    cmake -S . -B "$folder" "$@" >/dev/null
    # shellcheck disable=SC2086 # the target and the selection are separate words
    cmake --build "$folder" -j"$jobs" $target
    # shellcheck disable=SC2086
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --test-dir "$folder" --output-on-failure -j"$jobs" --timeout 300 $selection
}

echo "== normal build"
run_suite build "" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
run_suite build-asan "" "" -DCMAKE_BUILD_TYPE=Debug -DMIRELKA_SANITIZE=ON
# GL stays out: Mesa's software rasteriser trips ThreadSanitizer inside the driver. A race
# makes the test that saw it fail (halt_on_error), whatever the test itself checks.
echo "== ThreadSanitizer build (platform/ and timeline/ tests)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_suite build-tsan "--target mirelka_thread_tests" "-L threads" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELKA_THREAD_SANITIZE=ON -DMIRELKA_BENCHMARKS=OFF
