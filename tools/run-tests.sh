#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: once in a normal
# build and once under AddressSanitizer and UndefinedBehaviorSanitizer, both under Xvfb.
# JOBS limits the parallel build and test jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-packages.sh
jobs=${JOBS:-$(nproc)}

run_suite() {
    local folder=$1
    shift
    cmake -S . -B "$folder" "$@" >/dev/null
    cmake --build "$folder" -j"$jobs"
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --test-dir "$folder" --output-on-failure -j"$jobs" --timeout 300
}

echo "== normal build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DMIRELKA_SANITIZE=ON
