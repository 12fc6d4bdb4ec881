#!/usr/bin/env bash
# Takes the pictures in docs/ from the real station: the main window at
# rest, during a recording with an answer running, and the playback window.
# The station runs under Xvfb and openbox in the end-to-end tests' private
# namespace (hence root), with the real audio programs on a null sink.
#   tools/screenshots.sh [BUILD_DIR]      (default: build)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
if [[ ! -x $build/zembolt ]]; then
  "$repo/scripts/install-deps.sh"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
  cmake --build "$build" --target zembolt -j4
fi
"$repo/tests/e2e/run-e2e.sh" "$build" screenshots
for name in main recording playback; do
  # Small files: no metadata, the strongest compression.
  convert "$build/e2e-artifacts/screenshots/shot-$name.png" -strip -define png:compression-level=9 \
    -define png:compression-filter=5 "$repo/docs/screenshot-$name.png"
  echo "docs/screenshot-$name.png: $(stat -c %s "$repo/docs/screenshot-$name.png") bytes"
done
