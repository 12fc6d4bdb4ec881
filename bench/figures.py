"""Turns the bench's raw readings into ratios against their references.

    figures.py REPORT RUNS WINDOW_SIZE
REPORT holds "name value" lines; repeated names are medians' inputs.
Exit status 1 when a figure misses its target.
"""
import statistics
import sys
from collections import defaultdict

report, runs, size = sys.argv[1], int(sys.argv[2]), sys.argv[3]
values = defaultdict(list)
with open(report) as f:
    for line in f:
        name, value = line.split()
        values[name].append(float(value))


def med(name):
    if not values.get(name):
        sys.exit(f"bench: no reading of {name}")
    return statistics.median(values[name])


rows = [
    ("start-up: process start to main window mapped",
     med("startup_us") / med("ref_startup_us"), "x the reference", 1.3),
    ("peak memory (RSS) of that start",
     med("rss_kb") / med("ref_rss_kb"), "x the reference", 1.3),
    (f"CPU, recording and answer running, {med('cpu_seconds'):.0f} s",
     med("cpu_share"), "of one core", 0.01),
    ("protocol: adding the 10,000th line",
     med("add10000_seconds") / med("add100_seconds"), "x adding the 100th", 2.0),
    ("protocol: saving 10,000 lines",
     med("save_seconds") / 0.050, "of the 50 ms budget", 1.0),
    (f"conversion check, {med('conversion_length_seconds') / 60:.0f} min recording",
     med("check_seconds") / med("conversion_seconds"), "of ffmpeg's conversion", 0.02),
]
print(f"Station against a bare GTK+ 2 window of {size}: medians of {runs} starts each")
print(f"{'figure':<48} {'measured':<30} {'target':<8} result")
missed = 0
for name, ratio, unit, target in rows:
    met = ratio <= target
    missed += not met
    shown = f"{ratio:.4f}" if ratio < 0.1 else f"{ratio:.2f}"
    print(f"{name:<48} {shown + ' ' + unit:<30} {'<= ' + str(target):<8} {'met' if met else 'MISSED'}")
floor_t = med("floor_startup_us") / med("ref_startup_us")
floor_m = med("floor_rss_kb") / med("ref_rss_kb")
print(f"{'':<48} a bare program showing a message box, then one line")
print(f"{'':<48} of text, starts in {floor_t:.2f} x and peaks at {floor_m:.2f} x the")
print(f"{'':<48} reference; the station takes {med('startup_us') / med('floor_startup_us'):.2f} x and "
      f"{med('rss_kb') / med('floor_rss_kb'):.2f} x that")
print(f"{'':<48} the check takes {med('check_seconds') * 1000:.0f} ms, ffmpeg "
      f"{med('conversion_seconds'):.1f} s")
print(f"{'':<48} saving is {med('save_seconds') / med('plain_write_seconds'):.2f} x a plain write of the same bytes")
sys.exit(1 if missed else 0)
