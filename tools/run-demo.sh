#!/usr/bin/env bash
# Installs what is missing, builds the player and runs it on the bundled demo.
# Without a display the player runs under Xvfb. JOBS limits the parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-packages.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target mirelka -j"${JOBS:-$(nproc)}"

if [ -n "${DISPLAY:-}" ]; then
    exec ./build/mirelka configuration.json
else
    exec xvfb-run -a -s "-screen 0 1280x1024x24" ./build/mirelka configuration.json
fi
