#!/usr/bin/env bash
# Installs, through apt-get, the Debian packages that the build, the player or the tests need
# and that are not installed yet, and any further packages named as arguments (the fuzz
# script's compiler). A machine that has them all installs nothing.
#
#     bash tools/setup-packages.sh [package...]
set -euo pipefail

# The tests and the benchmarks are part of every build, so both commands need the same set.
packages=(cmake g++ make pkg-config
          libglfw3-dev libglew-dev libjsoncpp-dev liblodepng-dev libsdl2-dev libsndfile1-dev
          libgtest-dev libbenchmark-dev libgl1-mesa-dri libx11-dev xvfb xauth xdotool
          "$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
