#!/usr/bin/env bash
# Measures the station against a bare GTK+ 2 program of the same window
# size, on this machine, in one run; prints every figure as a ratio.
#   sudo bench/run.sh [--quick] [--build-dir DIR]
# --quick: fewer repetitions and a 5 s CPU window (a smoke run, not a
# measurement). Exit status 1 when a figure misses its target.
# Root is needed for a private mount namespace in which /etc/astra_version
# exists, without which the station does not start; the machine's /etc is
# not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
# --build-dir DIR: measure what is built there, building nothing (CTest).
quick=0
build=
args=("$@")
while (($#)); do
  case $1 in
    --quick) quick=1 ;;
    --build-dir) build=$(cd "$2" && pwd); shift ;;
    *) echo "usage: $0 [--quick] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
if ((EUID != 0)); then
  # CTest's smoke run by an ordinary user: root in a user namespace of its
  # own may lay the file in a mount namespace just as well.
  if [[ ${ZEMBOLT_TEST_AS_ROOT:-} == 1 ]] && unshare --user --map-root-user true 2>/dev/null; then
    exec unshare --user --map-root-user -- bash "$PWD/bench/run.sh" "${args[@]}"
  fi
  echo "bench: needs root (the station starts only with /etc/astra_version, laid in a private namespace); skipped" >&2
  exit 77
fi
if [[ -z $build ]]; then
  scripts/install-deps.sh --test
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DZEMBOLT_SANITIZE=OFF >/dev/null
  cmake --build build -j"$(nproc)" --target zembolt bench_reference bench_startup_probe bench_station >/dev/null
  build=$PWD/build
fi
exec unshare --mount --propagation private -- env BENCH_QUICK=$quick bash bench/measure.sh "$build"
