#!/usr/bin/env python3
"""The symbols a shared libveldrix exports (nm -D --defined-only) against the
functions include/veldrix.h declares: the same names, nothing else, each under
its version node: VELDRIX_2 for those the header declares after its
"symbol version VELDRIX_2" section begins, VELDRIX_1 for the others."""
import re
import subprocess
import sys

SECOND = "symbol version VELDRIX_2"


def exported(library):
    listing = subprocess.run(["nm", "-D", "--defined-only", "--with-symbol-versions", library],
                             check=True, capture_output=True, text=True).stdout
    names = {}
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) < 3 or parts[1] == "A":  # the version nodes themselves
            continue
        name, _, node = parts[2].replace("@@", "@").partition("@")
        names[name] = node
    return names


def declared(header):
    text = open(header, encoding="utf-8").read()
    first, _, second = text.partition(SECOND)
    if not second:
        sys.exit(f"no '{SECOND}' section in {header}")
    pattern = r"\bVELDRIX_API\b[^;(]*?\b(veldrix_\w+)\s*\("
    names = {name: "VELDRIX_1" for name in re.findall(pattern, first)}
    names.update({name: "VELDRIX_2" for name in re.findall(pattern, second)})
    return names


def main():
    library, header = sys.argv[1], sys.argv[2]
    have, want = exported(library), declared(header)
    if not want:
        sys.exit("no functions found in " + header)
    failed = False
    for name in sorted(set(have) - set(want)):
        print("exported but not declared:", name)
        failed = True
    for name in sorted(set(want) - set(have)):
        print("declared but not exported:", name)
        failed = True
    for name in sorted(set(have) & set(want)):
        if have[name] != want[name]:
            print(f"{name} is exported under {have[name] or 'no version'}, not {want[name]}")
            failed = True
    if failed:
        sys.exit(1)
    print(len(have), "functions exported, as the header declares, under their versions")


if __name__ == "__main__":
    main()
