#!/usr/bin/env python3
"""Fails when a leak suppression could match a frame of the station's own
code: a function defined in our objects, one of our source files or our
program. LeakSanitizer matches a template against each frame's function,
file and module, as a substring with '*' wildcards, '^' and '$' anchors.

    check-suppressions.py SUPPRESSIONS SOURCE_DIR OBJECT...
"""
import os
import re
import subprocess
import sys


def template_regex(template):
    start = template.startswith("^")
    end = template.endswith("$")
    body = template[1 if start else 0:len(template) - 1 if end else len(template)]
    regex = ".*".join(re.escape(part) for part in body.split("*"))
    return re.compile(("^" if start else "") + regex + ("$" if end else ""))


def our_names(source_dir, objects):
    names = set()
    for obj in objects:
        out = subprocess.run(["nm", "-C", "--defined-only", obj], capture_output=True, text=True,
                             check=True).stdout
        for line in out.splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] in "TtWi":
                names.add(parts[2])
        names.add(os.path.basename(obj))
    for folder, _, files in os.walk(os.path.join(source_dir, "src")):
        for f in files:
            names.add(os.path.join(folder, f))
    return names


def main():
    supp, source_dir, objects = sys.argv[1], sys.argv[2], sys.argv[3:]
    templates = []
    with open(supp) as f:
        for line in f:
            line = line.strip()
            if line.startswith("leak:"):
                templates.append(line[len("leak:"):])
    if not templates:
        print(f"no leak suppressions read from {supp}")
        return 1
    names = our_names(source_dir, objects)
    if len(names) < 50:
        print(f"only {len(names)} names of our code found; the objects are wrong")
        return 1
    bad = 0
    for t in templates:
        regex = template_regex(t)
        hits = sorted(n for n in names if regex.search(n))
        if hits:
            bad += 1
            print(f"suppression leak:{t} matches our code: {', '.join(hits[:5])}")
    print(f"{len(templates)} suppressions checked against {len(names)} names of our code")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
