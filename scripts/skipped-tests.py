#!/usr/bin/env python3
"""Names the tests that CTest skipped, each with the reason it gave.

    skipped-tests.py LABEL=JUNIT_FILE...   (CTest's --output-junit, one a build)

Prints nothing when none was skipped."""
import sys
import xml.etree.ElementTree as ET


def reason(output):
    lines = [line.strip() for line in output.splitlines()]
    # GoogleTest: "file:line: Skipped", then the message.
    for i, line in enumerate(lines[:-1]):
        if line.endswith(": Skipped") and lines[i + 1]:
            return lines[i + 1]
    for line in reversed(lines):
        if "skipped" in line.lower():
            return line
    return next((line for line in lines if line), "no reason given")


def main(args):
    skipped = {}  # name -> (reason, labels)
    counts = []
    for arg in args:
        label, path = arg.split("=", 1)
        count = 0
        for case in ET.parse(path).getroot().iter("testcase"):
            if case.get("status") != "notrun":
                continue
            count += 1
            why = reason(case.findtext("system-out") or "")
            skipped.setdefault(case.get("name"), (why, []))[1].append(label)
        counts.append(f"{count} in {label}")
    total = sum(len(labels) for _, labels in skipped.values())
    if not total:
        return 0
    print(f"== {total} tests were skipped ({', '.join(counts)}):")
    for name, (why, labels) in skipped.items():
        print(f"   {name} [{' '.join(labels)}]: {why}")
    print("   Run them all as root: sudo ./test.sh")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
