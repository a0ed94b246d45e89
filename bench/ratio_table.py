#!/usr/bin/env python3
"""Prints the ratio table of the benchmark results (see bench/run_all.sh).

A ratios.txt line whose benchmark B is "-" checks benchmark A's metric
itself (a counter such as mails_per_cpu_second or p99_ms) against the goal.

Arguments: the bench source folder, the results folder (one JSON file per
program, named "<folder>--<program>.json"), the manifest, and the programs
that failed to run.
"""
import json
import os
import re
import sys


def medians(path):
    """Benchmark name -> result entry: the median over the repetitions, or
    the single run when there was no repetition."""
    with open(path) as f:
        data = json.load(f)
    single, median = {}, {}
    for entry in data.get("benchmarks", []):
        name = entry.get("run_name", entry.get("name"))
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == "median":
                median[name] = entry
        elif entry.get("error_occurred"):
            continue
        else:
            single.setdefault(name, entry)
    single.update(median)
    return single


def seconds(entry, metric):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry.get("time_unit", "ns")]
    return entry[metric] * scale


def value_of(entry, metric):
    if metric in ("real_time", "cpu_time"):
        return seconds(entry, metric)
    return entry.get(metric)


def parse_ratio_lines(path):
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = [p.strip() for p in line.split("|")]
            if len(parts) != 5:
                raise SystemExit(f"{path}:{number}: want 'label | A | B | metric | goal'")
            rows.append(parts)
    return rows


def expand(label, a, b, names):
    """Every (label, A, B) the placeholders of A give over the names seen."""
    if "{" not in a:
        return [(label, a, b)]
    pattern, keys = "", []
    for piece in re.split(r"(\{\w+\})", a):
        if re.fullmatch(r"\{\w+\}", piece):
            keys.append(piece[1:-1])
            pattern += f"(?P<{piece[1:-1]}>[^/]+)"
        else:
            pattern += re.escape(piece)
    out = []
    for name in names:
        m = re.fullmatch(pattern, name)
        if not m:
            continue
        fill_label, fill_b = label, b
        for key in keys:
            fill_label = fill_label.replace("{" + key + "}", m.group(key))
            fill_b = fill_b.replace("{" + key + "}", m.group(key))
        out.append((fill_label, name, fill_b))
    return out


def meets(value, goal):
    if goal in ("", "-"):
        return ""
    m = re.fullmatch(r"(<=|>=)\s*([0-9.]+)", goal)
    if not m:
        return "bad goal"
    limit = float(m.group(2))
    ok = value <= limit if m.group(1) == "<=" else value >= limit
    return "ok" if ok else "MISSED"


def main():
    source, results, manifest = sys.argv[1:4]
    failed = sys.argv[4:]
    folders = []
    with open(manifest) as f:
        for line in f:
            if line.strip():
                folder, program = line.split(None, 1)
                if folder not in [x[0] for x in folders]:
                    folders.append((folder, []))
                dict(folders)[folder].append(os.path.basename(program.strip()))
    table = []
    notes = []
    for folder, programs in folders:
        seen = {}
        for program in programs:
            path = os.path.join(results, f"{folder}--{program}.json")
            if os.path.exists(path):
                try:
                    seen.update(medians(path))
                except (ValueError, OSError) as error:
                    notes.append(f"{folder}/{program}: unreadable results ({error})")
        ratios = os.path.join(source, folder, "ratios.txt")
        if not os.path.exists(ratios):
            notes.append(f"{folder}: no ratios.txt, results only")
            continue
        for label, a, b, metric, goal in parse_ratio_lines(ratios):
            rows = expand(label, a, b, sorted(seen))
            if not rows:
                notes.append(f"{folder}: '{label}': no benchmark named like {a}")
                if goal not in ("", "-"):
                    table.append((folder, label, "not run", metric, goal, "MISSED"))
            for row_label, row_a, row_b in rows:
                absolute = row_b == "-"
                if row_a not in seen or (not absolute and row_b not in seen):
                    missing = row_a if row_a not in seen else row_b
                    notes.append(f"{folder}: '{row_label}': {missing} not run")
                    if goal not in ("", "-"):
                        table.append((folder, row_label, "not run", metric, goal, "MISSED"))
                    continue
                top = value_of(seen[row_a], metric)
                bottom = 1.0 if absolute else value_of(seen[row_b], metric)
                if top is None or not bottom:
                    notes.append(f"{folder}: '{row_label}': no {metric}")
                    continue
                value = top / bottom
                table.append((folder, row_label, f"{value:.2f}", metric, goal, meets(value, goal)))
    header = ("folder", "ratio", "value", "metric", "goal", "")
    widths = [max(len(str(r[i])) for r in table + [header]) for i in range(len(header))]
    line = lambda r: "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()
    print(line(header))
    print("  ".join("-" * w for w in widths).rstrip())
    for row in table:
        print(line(row))
    for program in failed:
        notes.append(f"{program}: FAILED to run (see its .txt under {results})")
    if notes:
        print()
        for note in notes:
            print("note: " + note)
    missed = sum(1 for r in table if r[5] == "MISSED")
    print(f"\n{len(table)} ratios, {missed} goals missed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
