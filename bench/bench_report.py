"""The tables of bench/bench.py: per case and state, each side's median,
range (fastest to slowest run) and share of slow rounds, the first
program's ratios to the write floor (F), to `cat` (C) or to the canonical
case (P), and every other program against the first."""

import statistics

# A run is slow when it takes more than this many times the median of its
# own case, side and state.
SLOW_FACTOR = 1.5


def median(runs):
    return statistics.median(run.seconds for run in runs) if runs else float("nan")


def slow_share(runs):
    middle = median(runs)
    return sum(run.seconds > SLOW_FACTOR * middle for run in runs) / len(runs) if runs else 0.0


def range_text(runs):
    return f"{min(r.seconds for r in runs):.4f}-{max(r.seconds for r in runs):.4f}" if runs else ""


def ratio_text(value, unit=""):
    return "" if value != value else f"{value:.2f}{' ' + unit if unit else ''}"  # nothing for nan


def not_read(side):
    return f"not read (status {side.status})"


def runs_of(side, state):
    return side.runs.get(state, []) if side is not None else []


def main_table(cases, state, limits, judge):
    """The first program, one line per case. The goal is held against `cat`
    (C) or the canonical case (P), the ratio F against the floor."""
    lines = ["| case | Mpixel | in MB | out MB | veldrix s | range s | slow | floor s | ratio F "
             "| cat s | ratio | goal | MB/s in | ns/pixel | peak RSS MiB | write() calls |",
             "|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|"]
    for case in cases:
        picture, new = case.picture, case.new
        cells = [case.name, f"{picture.pixels / 1e6:.1f}", f"{picture.size / 1e6:.0f}"]
        if new.status != 0:
            lines.append("| " + " | ".join(cells + ["", not_read(new)] + [""] * 11) + " |")
            continue
        against = case.cat_of if case.cat_of is not None else case
        runs = runs_of(new, state)
        seconds = median(runs)
        floor_runs = runs_of(against.side("floor"), state) if case.reference is None else []
        if case.reference is not None:
            unit, reference = "P", runs_of(case.reference.new, state)
        else:
            unit, reference = "C", runs_of(against.side("cat"), state)
        ratio = seconds / median(reference) if reference else float("nan")
        limit = limits.get(case.name)
        goal = "" if limit is None or not reference else f"<= {limit}"
        if goal and judge and ratio == ratio:
            goal += " met" if ratio <= limit else " NOT met"
        out_bytes = case.out_bytes if case.copies else against.out_bytes
        writes = runs[-1].writes if runs else None
        cells += [f"{out_bytes / 1e6:.0f}{' (null)' if case.null_output else ''}",
                  f"{seconds:.4f}", range_text(runs), f"{slow_share(runs):.0%}",
                  f"{median(floor_runs):.4f}" if floor_runs else "",
                  ratio_text(seconds / median(floor_runs), "F") if floor_runs else "",
                  f"{median(reference):.4f}" if reference and unit == "C" else "",
                  ratio_text(ratio, unit), goal,
                  f"{picture.size / 1e6 / seconds:.0f}",
                  f"{seconds * 1e9 / picture.pixels:.2f}", f"{new.peak_kib / 1024:.1f}",
                  f"{writes if writes is not None else '?'}"]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def sides_table(cases, states):
    """Every side of every case and state: median / slowest run / share of
    slow rounds, and the fastest run, in seconds."""
    labels = []
    for case in cases:
        for side in case.sides:
            if side.label not in labels:
                labels.append(side.label)
    lines = ["| case | state | " + " | ".join(labels) + " |",
             "|---|---|" + "---:|" * len(labels)]
    for case in cases:
        for state in states:
            cells = [case.name, state]
            for label in labels:
                side = next((s for s in case.sides if s.label == label), None)
                runs = runs_of(side, state)
                if side is not None and side.status not in (0, None):
                    cells.append(not_read(side))
                elif not runs:
                    cells.append("")
                else:
                    cells.append(f"{median(runs):.4f} / {max(r.seconds for r in runs):.4f} / "
                                 f"{slow_share(runs):.0%} (min {min(r.seconds for r in runs):.4f})")
            lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def per_round(first, other):
    """Lowest and highest first/other of the runs of one round."""
    ratios = sorted(a.seconds / b.seconds for a, b in zip(first, other))
    return f"{ratios[0]:.2f}-{ratios[-1]:.2f}" if ratios else ""


def count_text(value):
    return f"{value / 1e6:.1f}" if value is not None else "n/a"


def against_table(cases, states):
    """Every program after the first (other) against the first: the
    ratio of the medians, its range over the rounds, the instructions and
    peak memory of each, whether its outputs are the first's."""
    lines = ["| case | state | other | first / other | per round "
             "| instructions M, first / other | peak RSS MiB, first / other | same bytes |",
             "|---|---|---|---:|---|---:|---:|---|"]
    for case in cases:
        new = case.new
        for other in case.programs()[1:]:
            for state in states:
                cells = [case.name, state, other.label]
                if new.status != 0 or other.status != 0:
                    cells += [not_read(new if new.status != 0 else other)] + [""] * 4
                else:
                    a, b = runs_of(new, state), runs_of(other, state)
                    same = {True: "yes", False: "NO", None: ""}[other.same_output]
                    cells += [ratio_text(median(a) / median(b)), per_round(a, b),
                              f"{count_text(new.instructions)} / {count_text(other.instructions)}",
                              f"{new.peak_kib / 1024:.1f} / {other.peak_kib / 1024:.1f}", same]
                lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)
