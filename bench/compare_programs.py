#!/usr/bin/env python3
"""Runs two builds of veldrix side by side and checks that they behave alike.

    python3 bench/compare_programs.py --old PROGRAM --new PROGRAM [--keep DIR]
        [--ignore-stderr] [--skip NAME_PART]... [--only NAME_PART]... [--timeout S]

Each case is a set of files (pictures, other files, folders) and an argument
list. Both programs run it in two fresh folders with the same relative names,
with the same argument vector (its first entry is "veldrix" for both) and no
standard input. Compared are the standard output bytes, the exit status and
every file and folder left in the case's folder, with their bytes; standard
error is compared too but told apart, and --ignore-stderr leaves it out of the
verdict. A case whose name contains a --skip text is not run and counts as
skipped (for behaviour that is meant to change); --only runs just the cases
whose names contain one of its texts.

The pictures are built once in a scratch folder and copied into each case's
folders. With --keep DIR that folder is DIR and stays: the built pictures and
the folders of every case that differs (DIR/cases/NNNN-name/old and .../new,
each run from its run/ subfolder); the folders of identical cases are removed
as they finish, so that the large outputs never pile up.

The cases, by the first word of their names (what --skip and --only match):
  noise, ramp, tricky  pictures of widths 0 to 13, 15 to 17, 31 to 33, 63 to 65,
                       100, 101, 999 to 1001, 4097, 32769, 100001 and heights 0 to
                       1000 (1 x 300000 too), random or in asymmetric patterns,
                       with the switch sets none, -c, -g, -c -g, -d, -d -c -g
                       (the trace ones on small pictures only), e.g. "noise 5x3 -c -g"
  args                 unknown, slash, repeated and late switches, two sources,
                       no source, a source that starts with "/"
  usage, source        no arguments; a missing, empty or folder source
  header               rejected or oddly read headers: signature, header size,
                       bits, compression, data offset, negative, zero and huge
                       sizes, each with -c -g and -d -c -g
  name, names          output names: dots, no dot, folders, backslashes, long
                       names; gray copy names that meet another file or the source
  cut                  every length 0 to full of 3x2, 2x3, 5x1, 1x5 and 4x4
                       pictures, with -c -g and with -d

Exit status: 0 when no case differs, 1 when some do, 2 for a usage error.
"""

import argparse
import concurrent.futures
import dataclasses
import os
import random
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests"))

# --- BMP fixtures -----------------------------------------------------------------
try:
    from bmp_fixtures import bitmap_24, header_24, noise_24
except ImportError:
    # FALLBACK, only while tests/bmp_fixtures.py is missing: the same three
    # functions, kept minimal. Delete this branch once that file exists.
    def header_24(width, height, *, offset=54, header_size=40, bits=24, compression=0):
        """The canonical 54-byte header of a bottom-up picture."""
        data = (width * 3 + width % 4) * height
        return (b"BM" + struct.pack("<IHHI", (offset + data) & 0xFFFFFFFF, 0, 0, offset) +
                struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression,
                            data & 0xFFFFFFFF, 2835, 2835, 0, 0))

    def bitmap_24(width, height, pixel):
        """A whole file: pixel(x, y) gives (b, g, r); row y's alignment bytes
        are 0xA0 + y + i."""
        out = bytearray(header_24(width, height))
        for y in range(height):
            for x in range(width):
                out += bytes(pixel(x, y))
            out += bytes(0xA0 + y + i for i in range(width % 4))
        return bytes(out)

    def noise_24(path, width, height, seed):
        """Writes a picture whose pixel and alignment bytes are random."""
        noise = random.Random(seed)
        with open(path, "wb") as out:
            out.write(header_24(width, height))
            out.write(noise.randbytes((width * 3 + width % 4) * height))


# --- pictures -----------------------------------------------------------------------

def ramp(x, y):
    """Each channel runs its own way, so a swap of channels, columns or rows shows."""
    return ((x * 7 + y * 3 + 1) & 255, (x * 13 + y * 29 + 70) & 255, (250 - x * 5 - y * 17) & 255)


# Pixels (b, g, r) where a slip in the gray level shows: the red byte outside
# the minimum, sums above 255, the extremes.
TRICKY = [(255, 255, 255), (0, 0, 255), (200, 150, 0), (90, 60, 10), (0, 0, 0), (255, 255, 0),
          (0, 255, 255), (255, 0, 255), (10, 20, 30), (7, 7, 7), (1, 0, 254), (254, 255, 1),
          (128, 127, 129), (255, 254, 253), (3, 200, 100), (199, 198, 197), (0, 1, 2)]


def tricky(x, y):
    return TRICKY[(x + 5 * y) % len(TRICKY)]


PATTERNS = {"ramp": ramp, "tricky": tricky}


@dataclasses.dataclass(frozen=True)
class Picture:
    """A picture built once and copied into the cases that use it. Patterns are
    used on short pictures only: alignment bytes 0xA0 + y + i must stay bytes."""
    kind: str  # "noise" or a name in PATTERNS
    width: int
    height: int

    def file_name(self):
        return f"{self.kind}-{self.width}x{self.height}.bmp"

    def build(self, path):
        if self.kind == "noise":
            noise_24(path, self.width, self.height, self.width * 1_000_003 + self.height)
        else:
            with open(path, "wb") as out:
                out.write(bitmap_24(self.width, self.height, PATTERNS[self.kind]))


def pattern_bytes(width, height, kind="ramp"):
    return bitmap_24(width, height, PATTERNS[kind])


def with_fields(data, **fields):
    """Returns the file bytes with header fields replaced (signed 32-bit)."""
    offsets = {"width": 18, "height": 22}
    out = bytearray(data)
    for name, value in fields.items():
        struct.pack_into("<i", out, offsets[name], value)
    return bytes(out)


# --- cases --------------------------------------------------------------------------

@dataclasses.dataclass
class Case:
    name: str
    args: list
    files: dict  # path relative to the run folder -> bytes or Picture
    folders: tuple = ()


SWITCH_SETS = [[], ["-c"], ["-g"], ["-c", "-g"], ["-d"], ["-d", "-c", "-g"]]
SMALL = 5000  # pixels; the trace switch prints a line per pixel


def switch_label(switches):
    return " ".join(switches) if switches else "(no switch)"


def picture_cases(picture, sets):
    for switches in sets:
        if "-d" in switches and picture.width * picture.height > SMALL:
            continue
        yield Case(f"{picture.kind} {picture.width}x{picture.height} {switch_label(switches)}",
                   switches + ["pic.bmp"], {"pic.bmp": picture})


def build_cases():
    cases = []
    add = cases.extend

    # Pictures: every alignment count, short and tall, narrow and wide.
    for width in range(14):
        for height in (0, 1, 2, 3, 7, 11):
            add(picture_cases(Picture("noise", width, height), SWITCH_SETS))
        for height in (1, 2, 3):
            for kind in PATTERNS:
                add(picture_cases(Picture(kind, width, height), [["-c", "-g"], ["-d"]]))
    for width in (1, 2, 3, 4, 5, 9, 13):
        for height in (100, 1000):
            add(picture_cases(Picture("noise", width, height), SWITCH_SETS))
    for width in (100, 101, 999, 1000, 1001, 4097):
        for height in (0, 1, 2, 3, 7, 11, 100, 1000):
            add(picture_cases(Picture("noise", width, height), SWITCH_SETS))
        add(picture_cases(Picture("ramp", width, 11), [["-c", "-g"]]))
        add(picture_cases(Picture("tricky", width, 3), [["-c", "-g"]]))
    for width in (15, 16, 17, 31, 32, 33, 63, 64, 65):  # block widths of vector passes
        for kind in PATTERNS:
            add(picture_cases(Picture(kind, width, 3), [["-c", "-g"], ["-d"]]))
    for width, height in ((100001, 2), (1, 300000)):
        add(picture_cases(Picture("noise", width, height), SWITCH_SETS))
    # The trace prints columns as 16-bit values: 32767 is followed by -32768.
    cases.append(Case("noise 32769x1 -d", ["-d", "pic.bmp"], {"pic.bmp": Picture("noise", 32769, 1)}))

    # Command lines.
    pic = {"pic.bmp": Picture("ramp", 5, 3)}
    both = {"pic.bmp": Picture("ramp", 5, 3), "other.bmp": Picture("noise", 3, 2)}
    for args in (["-C", "pic.bmp"], ["-cg", "pic.bmp"], ["-x", "pic.bmp"], ["-G", "-D", "pic.bmp"],
                 ["-", "/", "pic.bmp"], ["-c-", "--c", "-gc", "pic.bmp"], ["/c", "/g", "pic.bmp"],
                 ["/d", "/c", "pic.bmp"], ["-c", "-c", "-g", "-g", "pic.bmp"],
                 ["-d", "-d", "-g", "-c", "-d", "pic.bmp"], ["pic.bmp", "-c"],
                 ["pic.bmp", "-c", "-g", "-d"], ["-c", "pic.bmp", "other.bmp"],
                 ["-c", "-g"], ["-d"], ["-d", "-c", "-g"], ["/pics/pic.bmp"], ["-g", "", "pic.bmp"]):
        cases.append(Case("args " + shlex.join(args), args, both if "other.bmp" in args else pic))
    cases.append(Case("usage (no arguments)", [], dict(pic)))
    cases.append(Case("source missing", ["-c", "-g", "missing.bmp"], dict(pic)))
    cases.append(Case("source missing -d", ["-d", "-c", "-g", "missing.bmp"], {}))
    cases.append(Case("source is a folder", ["-c", "-g", "dir.bmp"], {}, ("dir.bmp",)))
    cases.append(Case("source is a folder -d", ["-d", "-g", "dir"], {}, ("dir",)))
    cases.append(Case("source empty", ["-c", "-g", "pic.bmp"], {"pic.bmp": b""}))
    cases.append(Case("source empty -d", ["-d", "-c", "-g", "pic.bmp"], {"pic.bmp": b""}))

    # Headers the program rejects or must read as if they were plain.
    base = pattern_bytes(3, 2)
    pixels = base[54:]
    headers = {
        "signature BA": b"BA" + base[2:],
        "signature MB": b"MB" + base[2:],
        "signature bm": b"bm" + base[2:],
        "header size 12": header_24(3, 2, header_size=12) + pixels,
        "header size 124": header_24(3, 2, header_size=124) + pixels,
        "header size 296": header_24(3, 2, header_size=296) + pixels,
        "header size 40 + 2^24": header_24(3, 2, header_size=40 + (1 << 24)) + pixels,
        "bits 1": header_24(3, 2, bits=1) + pixels,
        "bits 8": header_24(3, 2, bits=8) + pixels,
        "bits 16": header_24(3, 2, bits=16) + pixels,
        "bits 32": header_24(3, 2, bits=32) + pixels,
        "compression RLE8": header_24(3, 2, compression=1) + pixels,
        "compression RLE4": header_24(3, 2, compression=2) + pixels,
        "compression bitfields": header_24(3, 2, compression=3) + pixels,
        "data offset 1078": header_24(3, 2, offset=1078) + pixels,
        "data offset 0": header_24(3, 2, offset=0) + pixels,
        "data offset 1078 with palette": header_24(3, 2, offset=1078) + bytes(range(256)) * 4 + pixels,
        "width -1": with_fields(base, width=-1),
        "width -3": with_fields(base, width=-3),
        "width -4": with_fields(base, width=-4),
        "width -2^31": with_fields(base, width=-(1 << 31)),
        "top-down height -2": with_fields(base, height=-2),
        "top-down height -2^31": with_fields(base, height=-(1 << 31)),
        "width 0 height 3": header_24(0, 3),
        "width 0 height 3 with data": header_24(0, 3) + bytes(range(40)),
        "height 0": header_24(3, 0),
        "height 0 with data": header_24(3, 0) + pixels,
        "huge 2^31-1 x 2^31-1 with 6 bytes": with_fields(base, width=(1 << 31) - 1, height=(1 << 31) - 1)[:60],
        "huge 2^31-1 x 1 with 6 bytes": with_fields(base, width=(1 << 31) - 1, height=1)[:60],
        "huge 1 x 2^31-1 with 6 bytes": with_fields(base, width=1, height=(1 << 31) - 1)[:60],
        "huge 65536 x 65536 with 6 bytes": with_fields(base, width=65536, height=65536)[:60],
        "claims 3x2 holds 2x3": with_fields(pattern_bytes(2, 3), width=3, height=2),
        "trailing bytes": base + bytes(range(100)),
    }
    for label, data in headers.items():
        for switches in (["-c", "-g"], ["-d", "-c", "-g"]):
            cases.append(Case(f"header {label} {' '.join(switches)}", switches + ["pic.bmp"], {"pic.bmp": data}))

    # Output names: dots, no dot, folders, separators, and names that meet.
    small = Picture("ramp", 3, 2)
    names = ["my.pic.bmp", "photo", "PHOTO.BMP", "picture1.bmp", "ab.bmp", "abcd.bmp", "abcde.bmp",
             "abcdef.bmp", "a.b.c.d.bmp", "x....bmp", ".bmp", "..bmp", "A:PIC.BMP", "my pic.bmp",
             "dir/pic.bmp", "dir/sub/pic", "sub.dir/pic", "./pic.bmp", "../pic.bmp", "back\\slash.bmp",
             "a\\b\\pic.bmp", "..\\pic", "g_pic.bmp", "n" * 200 + ".bmp"]
    for name in names:
        folders = ("a\\b",) if name.startswith("a\\b\\") else ()
        for switches in (["-c", "-g"], ["-d", "-c", "-g"]):
            cases.append(Case(f"name {name} {' '.join(switches)}", switches + [name], {name: small}, folders))
    meet = {
        # picture1 and picture2 both have the gray copy g_pictu.bmp.
        "gray copy of another picture replaced": (["-g", "picture2.bmp"],
                                                  {"picture1.bmp": small, "picture2.bmp": Picture("noise", 3, 2),
                                                   "g_pictu.bmp": Picture("noise", 5, 1)}),
        # g_g_g_g.bmp has the gray copy name g_g_g_g.bmp: itself.
        "gray copy named like the source": (["-c", "-g", "g_g_g_g.bmp"], {"g_g_g_g.bmp": small}),
        "gray copy named like the source -d": (["-d", "-g", "g_g_g_g.bmp"], {"g_g_g_g.bmp": small}),
        "outputs replace longer files": (["-c", "-g", "pic.bmp"],
                                         {"pic.bmp": small, "pic.pix": b"x" * 5000, "pic.csv": b"y" * 5000,
                                          "g_pic.bmp": b"z" * 5000}),
        "outputs are folders": (["-c", "-g", "pic.bmp"], {"pic.bmp": small, "pic.pix/keep": b"k",
                                                          "pic.csv/keep": b"k", "g_pic.bmp/keep": b"k"}),
        "pix name is the source": (["-c", "pic.pix"], {"pic.pix": small}),
        "csv name is the source": (["-c", "-g", "pic.csv"], {"pic.csv": small}),
    }
    for label, (args, files) in meet.items():
        cases.append(Case(f"names {label}", args, files))

    # Every cut point of a few small pictures.
    for width, height in ((3, 2), (2, 3), (5, 1), (1, 5), (4, 4)):
        full = pattern_bytes(width, height)
        for length in range(len(full) + 1):
            for switches in (["-c", "-g"], ["-d"]):
                cases.append(Case(f"cut {width}x{height} at {length} of {len(full)} {' '.join(switches)}",
                                  switches + ["pic.bmp"], {"pic.bmp": full[:length]}))

    seen = set()
    for case in cases:
        assert case.name not in seen, case.name
        seen.add(case.name)
    return cases


# --- running ------------------------------------------------------------------------

@dataclasses.dataclass
class Outcome:
    status: object  # exit status, "signal N" or "timed out"
    stdout: bytes
    stderr: bytes


def inside(root, relative):
    path = os.path.normpath(os.path.join(root, "run", relative))
    if os.path.commonpath([path, root]) != root:
        raise ValueError(f"{relative!r} leaves the case folder")
    return path


def lay_out(case, root, pictures):
    os.makedirs(os.path.join(root, "run"))
    for folder in case.folders:
        os.makedirs(inside(root, folder), exist_ok=True)
    for relative, content in case.files.items():
        path = inside(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, Picture):
            shutil.copyfile(pictures[content], path)
        else:
            with open(path, "wb") as out:
                out.write(content)


def run_program(program, case, root, timeout):
    proc = subprocess.Popen(["veldrix"] + case.args, executable=program, cwd=os.path.join(root, "run"),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        stdout, stderr = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)  # its own group: a wrapper's children go too
        stdout, stderr = proc.communicate()
        return Outcome("timed out", stdout, stderr)
    status = proc.returncode if proc.returncode >= 0 else f"signal {-proc.returncode}"
    return Outcome(status, stdout, stderr)


def list_tree(root):
    """Every entry below root: relative name -> ("dir",), ("file", size) or ("link", target)."""
    entries = {}
    for folder, subfolders, files in os.walk(root):
        for name in subfolders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                entries[relative] = ("link", os.readlink(path))
            elif name in subfolders:
                entries[relative + "/"] = ("dir",)
            else:
                entries[relative] = ("file", os.path.getsize(path))
    return entries


def show(data):
    return repr(bytes(data))[1:]


def difference_text(offset, line, old_size, new_size, old_window, new_window, window_start):
    cut = offset - window_start
    return (f"first difference at byte {offset} (line {line}); old {old_size} bytes, new {new_size} bytes\n"
            f"      old: {show(old_window[:cut])} | {show(old_window[cut:])}\n"
            f"      new: {show(new_window[:cut])} | {show(new_window[cut:])}")


CONTEXT = 24


def first_difference(old, new):
    """Offset of the first byte where two byte strings differ (the shorter
    one's length when it is a prefix of the other), found by halving."""
    low, high = 0, min(len(old), len(new))
    if old[:high] == new[:high]:
        return high
    while high - low > 1:  # old[:low] == new[:low], old[:high] != new[:high]
        middle = (low + high) // 2
        if old[low:middle] == new[low:middle]:
            low = middle
        else:
            high = middle
    return low


def compare_bytes(old, new):
    if old == new:
        return None
    offset = first_difference(old, new)
    start = max(0, offset - CONTEXT)
    return difference_text(offset, old.count(b"\n", 0, offset) + 1, len(old), len(new),
                           old[start:offset + CONTEXT], new[start:offset + CONTEXT], start)


def compare_files(old_path, new_path, chunk=1 << 20):
    with open(old_path, "rb") as old, open(new_path, "rb") as new:
        position, lines = 0, 1
        while True:
            a, b = old.read(chunk), new.read(chunk)
            if a != b:
                offset = position + first_difference(a, b)
                lines += a.count(b"\n", 0, offset - position)
                start = max(0, offset - CONTEXT)
                old.seek(start)
                new.seek(start)
                windows = old.read(offset + CONTEXT - start), new.read(offset + CONTEXT - start)
                return difference_text(offset, lines, os.path.getsize(old_path), os.path.getsize(new_path),
                                       *windows, start)
            if not a:
                return None
            position += len(a)
            lines += a.count(b"\n")


@dataclasses.dataclass
class Result:
    index: int
    case: Case
    differences: list  # texts about stdout, exit status and files
    stderr_difference: str = None


def run_case(index, case, scratch, pictures, args):
    folder = os.path.join(scratch, "cases", f"{index:04d}-{re.sub(r'[^A-Za-z0-9.-]+', '_', case.name)[:60]}")
    roots = {side: os.path.join(folder, side) for side in ("old", "new")}
    outcomes = {}
    for side, program in (("old", args.old), ("new", args.new)):
        lay_out(case, roots[side], pictures)
        outcomes[side] = run_program(program, case, roots[side], args.timeout)
    old, new = outcomes["old"], outcomes["new"]
    differences = []
    if old.status != new.status or "timed out" in (old.status, new.status):
        differences.append(f"exit status: old {old.status}, new {new.status}")
    text = compare_bytes(old.stdout, new.stdout)
    if text:
        differences.append("stdout: " + text)
    old_tree, new_tree = list_tree(roots["old"]), list_tree(roots["new"])
    only_old = sorted(set(old_tree) - set(new_tree))
    only_new = sorted(set(new_tree) - set(old_tree))
    if only_old:
        differences.append("only old left: " + ", ".join(only_old))
    if only_new:
        differences.append("only new left: " + ", ".join(only_new))
    for name in sorted(set(old_tree) & set(new_tree)):
        if old_tree[name] != new_tree[name] and old_tree[name][0] != "file":
            differences.append(f"{name}: old {old_tree[name]}, new {new_tree[name]}")
        elif old_tree[name][0] == "file":
            text = compare_files(os.path.join(roots["old"], name), os.path.join(roots["new"], name))
            if text:
                differences.append(f"file {name}: {text}")
    result = Result(index, case, differences, compare_bytes(old.stderr, new.stderr))
    if not differences and (result.stderr_difference is None or args.ignore_stderr):
        shutil.rmtree(folder)
    return result


def build_picture(picture, folder):
    path = os.path.join(folder, picture.file_name())
    picture.build(path)
    return picture, path


def executable(path):
    path = os.path.abspath(path)
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        raise argparse.ArgumentTypeError(f"not an executable file: {path}")
    return path


def main():
    parser = argparse.ArgumentParser(description="Runs two builds of veldrix on the same cases and compares "
                                                 "their standard output, exit status and files.")
    parser.add_argument("--old", required=True, type=executable, help="the reference program")
    parser.add_argument("--new", required=True, type=executable, help="the program under test")
    parser.add_argument("--keep", metavar="DIR", help="build in DIR and leave the pictures and the folders "
                                                      "of differing cases there")
    parser.add_argument("--ignore-stderr", action="store_true", help="standard error does not count")
    parser.add_argument("--skip", action="append", default=[], metavar="NAME_PART",
                        help="skip the cases whose names contain this text (repeatable)")
    parser.add_argument("--only", action="append", default=[], metavar="NAME_PART",
                        help="run only the cases whose names contain this text (repeatable)")
    parser.add_argument("--timeout", type=float, default=60, help="seconds for one run (default 60)")
    args = parser.parse_args()

    started = time.monotonic()
    cases = [case for case in build_cases() if not args.only or any(part in case.name for part in args.only)]
    skipped = [case for case in cases if any(part in case.name for part in args.skip)]
    skipped_names = {case.name for case in skipped}
    to_run = [(index, case) for index, case in enumerate(cases) if case.name not in skipped_names]

    if args.keep:
        scratch = os.path.abspath(args.keep)
        if os.path.exists(scratch) and os.listdir(scratch):
            parser.error(f"--keep folder is not empty: {scratch}")
        os.makedirs(scratch, exist_ok=True)
    else:
        scratch = tempfile.mkdtemp(prefix="veldrix-compare-")
    try:
        os.makedirs(os.path.join(scratch, "pictures"))
        needed = {content for _, case in to_run for content in case.files.values() if isinstance(content, Picture)}
        workers = os.cpu_count() or 2
        # Processes, not threads: the comparisons are Python work as much as the runs.
        with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
            folder = os.path.join(scratch, "pictures")
            largest_first = sorted(needed, key=lambda p: -p.width * p.height)
            pictures = dict(pool.map(build_picture, largest_first, [folder] * len(largest_first)))
            # The largest first, so that no long case starts last.
            order = sorted(to_run, key=lambda item: -max([p.width * p.height for p in item[1].files.values()
                                                          if isinstance(p, Picture)] + [0]))
            futures = [pool.submit(run_case, index, case, scratch, pictures, args) for index, case in order]
            results = sorted((future.result() for future in futures), key=lambda result: result.index)
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)

    differ, stderr_only = [], []
    for result in results:
        if result.differences or (result.stderr_difference and not args.ignore_stderr):
            differ.append(result)
        elif result.stderr_difference:
            stderr_only.append(result)
    shown = 20
    for result in differ[:shown]:
        print(f"DIFFER {result.case.name}: veldrix {shlex.join(result.case.args)}")
        for text in result.differences:
            print("  " + text)
        if result.stderr_difference:
            print("  stderr (reported apart): " + result.stderr_difference)
    if len(differ) > shown:
        print(f"... {len(differ) - shown} more differing cases not shown in detail")
    if stderr_only:
        print(f"stderr differs, ignored: {len(stderr_only)} cases: " +
              "; ".join(result.case.name for result in stderr_only[:shown]) +
              ("; ..." if len(stderr_only) > shown else ""))
    for part in args.skip:
        count = sum(part in case.name for case in skipped)
        print(f"skipped, name contains {part!r}: {count} cases")

    def label(result):
        only_stderr = not result.differences
        return result.case.name + (" (stderr only)" if only_stderr else "")

    listed = "; ".join(label(result) for result in differ[:10]) + ("; ..." if len(differ) > 10 else "")
    print(f"{len(cases)} cases, {len(results) - len(differ)} identical, {len(differ)} differ"
          f"{f' ({listed})' if differ else ''}, {len(skipped)} skipped"
          f" [{time.monotonic() - started:.1f} s, {workers} workers]")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
