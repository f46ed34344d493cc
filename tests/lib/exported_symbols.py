#!/usr/bin/env python3
"""The symbols a shared libveldrix exports (nm -D --defined-only) against the
functions include/veldrix.h declares: the same names, nothing else."""
import re
import subprocess
import sys


def exported(library):
    listing = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                             capture_output=True, text=True).stdout
    names = set()
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) < 3 or parts[1] == "A":  # the version node itself
            continue
        names.add(parts[2].split("@")[0])
    return names


def declared(header):
    text = open(header, encoding="utf-8").read()
    return set(re.findall(r"\bVELDRIX_API\b[^;(]*?\b(veldrix_\w+)\s*\(", text))


def main():
    library, header = sys.argv[1], sys.argv[2]
    have, want = exported(library), declared(header)
    if not want:
        sys.exit("no functions found in " + header)
    extra, missing = sorted(have - want), sorted(want - have)
    for name in extra:
        print("exported but not declared:", name)
    for name in missing:
        print("declared but not exported:", name)
    if extra or missing:
        sys.exit(1)
    print(len(have), "functions exported, as the header declares")


if __name__ == "__main__":
    main()
