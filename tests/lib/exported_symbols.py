#!/usr/bin/env python3
"""The symbols a shared libveldrix exports (nm -D --defined-only) against the
functions its two headers declare: include/veldrix.h, the public one, and
src/lib/veldrix_program.h, the calls exported for the veldrix program alone.
The same names, nothing else, each under its version node: VELDRIX_2 for
those veldrix.h declares after its "symbol version VELDRIX_2" section begins,
VELDRIX_1 for its others and for every call of the program's header (kept
from 1.x). No function and no code is declared by both headers."""
import re
import subprocess
import sys

SECOND = "symbol version VELDRIX_2"
FUNCTION = r"\bVELDRIX_API\b[^;(]*?\b(veldrix_\w+)\s*\("
CODE = r"\b(VELDRIX_E_\w+)\s*(?:=|VELDRIX_PROGRAM_CODE)"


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


def declared_public(text, header):
    first, _, second = text.partition(SECOND)
    if not second:
        sys.exit(f"no '{SECOND}' section in {header}")
    names = {name: "VELDRIX_1" for name in re.findall(FUNCTION, first)}
    names.update({name: "VELDRIX_2" for name in re.findall(FUNCTION, second)})
    return names


def main():
    library, public, program = sys.argv[1], sys.argv[2], sys.argv[3]
    public_text = open(public, encoding="utf-8").read()
    program_text = open(program, encoding="utf-8").read()
    want = declared_public(public_text, public)
    program_calls = {name: "VELDRIX_1" for name in re.findall(FUNCTION, program_text)}
    if not want or not program_calls:
        sys.exit(f"no functions found in {public if not want else program}")
    failed = False
    for name in sorted(set(want) & set(program_calls)):
        print("declared by both headers:", name)
        failed = True
    for code in sorted(set(re.findall(CODE, public_text)) & set(re.findall(CODE, program_text))):
        print("a code of both headers:", code)
        failed = True
    want.update(program_calls)
    have = exported(library)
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
    print(len(have), "functions exported, as the headers declare, under their versions",
          f"({len(program_calls)} for the program alone)")


if __name__ == "__main__":
    main()
