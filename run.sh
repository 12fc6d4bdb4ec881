#!/bin/bash
# Builds the station and starts it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc)"
# On Debian the terminal of Astra Linux is stood in for by tools/fly-term.
if ! command -v fly-term >/dev/null 2>&1; then export PATH="$PWD/tools:$PATH"; fi
exec ./build/zembolt
