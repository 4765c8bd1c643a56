#!/usr/bin/env bash
# Installs what the project needs, builds everything and recognises the bundled
# sample image with the console program, in the sample working folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
cd build/sample
# `run` waits for Enter at the end; answer it so the script ends by itself.
echo | ../bin/run
