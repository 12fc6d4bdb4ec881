#!/bin/bash
# Builds the station with its tests and runs them all under Xvfb, then
# builds and runs them again with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --test
# -noreset: an X server that resets whenever its last client leaves refuses
# the connections that arrive during the reset, and with two tests at a time
# (two cores) the gaps between clients are common.
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DZEMBOLT_SANITIZE=OFF >/dev/null
cmake --build build -j"$(nproc)"
(cd build && "${xvfb[@]}" ctest --output-on-failure -j"$(nproc)" --output-junit "$PWD/ctest-junit.xml" "$@")

echo "== the same tests in the sanitizer build"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DZEMBOLT_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$(nproc)"
(cd build-sanitize && "${xvfb[@]}" ctest --output-on-failure -j"$(nproc)" --output-junit "$PWD/ctest-junit.xml" "$@")

# An ordinary user gets root for the tests that need it in a user namespace
# of their own; those that need real root are skipped, and named here.
scripts/skipped-tests.py build/=build/ctest-junit.xml build-sanitize/=build-sanitize/ctest-junit.xml
