#!/usr/bin/env bash
# The bench proper, as root inside a private mount namespace (bench/run.sh).
#   measure.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$1
quick=${BENCH_QUICK:-0}
# shellcheck source=../tests/e2e/env.sh
source "$here/../tests/e2e/env.sh"

work=$(mktemp -d /tmp/zembolt-bench.XXXXXX)
xvfb_pid=
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  umount -l /etc 2>/dev/null || true
  umount -l "$work/etc" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

e2e_overlay_etc "$work/etc"
: >/etc/astra_version

# A bare X server: no window manager, so a top-level map is seen on the
# root window the moment the program makes it.
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do grep -q '[0-9]' "$work/display" && break; sleep 0.1; done
export DISPLAY=:$(tr -dc 0-9 <"$work/display")
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export LANG=C.UTF-8 LC_ALL=C.UTF-8

probe=$build/bench/bench_startup_probe
station() { "$probe" --answer --end -- "$build/zembolt"; }
reference() { "$probe" -- "$build/bench/bench_reference" "$width" "$height"; }
floor() { "$probe" --answer -- "$build/bench/bench_reference" "$width" "$height" --text; }
field() { sed -n "s/.*\\b$1=\\([0-9]*\\).*/\\1/p" <<<"$2"; }

# Warm-up, which also gives the main window's size for the reference.
first=$(station)
width=$(field width "$first")
height=$(field height "$first")
reference >/dev/null
floor >/dev/null

runs=$((quick ? 3 : 15))
report=$work/report
: >"$report"
for ((i = 0; i < runs; i++)); do
  r=$(reference)
  f=$(floor)
  s=$(station)
  printf 'ref_startup_us %s\nref_rss_kb %s\nfloor_startup_us %s\nfloor_rss_kb %s\nstartup_us %s\nrss_kb %s\n' \
    "$(field startup_us "$r")" "$(field maxrss_kb "$r")" \
    "$(field startup_us "$f")" "$(field maxrss_kb "$f")" \
    "$(field startup_us "$s")" "$(field maxrss_kb "$s")" >>"$report"
done

BENCH_REPORT=$report BENCH_CPU_SECONDS=$((quick ? 5 : 30)) BENCH_FILLS=$((quick ? 1 : 3)) \
  BENCH_CONVERSION_SECONDS=$((quick ? 60 : 3600)) \
  "$build/bench/bench_station" --gtest_brief=1 >"$work/station.log" 2>&1 \
  || { cat "$work/station.log" >&2; echo "bench: the in-process figures failed" >&2; exit 1; }

python3 "$here/figures.py" "$report" "$runs" "${width}x$height"
