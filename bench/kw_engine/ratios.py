#!/usr/bin/env python3
"""Ratio table of one kw_engine_bench run (JSON output of Google Benchmark).

Usage: kw_engine_bench --benchmark_format=json --benchmark_out=run.json
       python3 ratios.py run.json

For every set and text: the keyword engine with recording and evaluation
(record_eval) against RE2::Set and Hyperscan (throughput ratio, above 1 is
faster), the same on small texts (4 and 64 KiB, where the cost per scan
counts), record_eval_full (match lists that never fill, so the scan never
ends early) beside record_eval, both against RE2::Set, the adversarial
per-byte cost at 16 MiB over that at 1 MiB, and the compile time and table
bytes. Goals missed are marked with '!' and listed at the end.
"""
import json
import sys
from collections import defaultdict

GOAL_RE2 = 1.0        # at least RE2::Set's throughput (16 MiB; 64 KiB at one hit per 64 bytes)
GOAL_HS = 0.5         # within 2x of Hyperscan at 16 MiB, every set and density
GOAL_HEAP = 3.0       # compiled heap at most 3x Hyperscan's database bytes (dict1k, dict10k)
GOAL_COMPILE = 1.0    # compile time at most Hyperscan's
GOAL_ADV_RE2 = 0.5    # adversarial: at least half RE2::Set's throughput
GOAL_GROWTH = 1.2     # adversarial: per-byte cost at 16 MiB within 1.2x of 1 MiB


def load(path):
    with open(path) as f:
        data = json.load(f)
    times = {}
    counters = {}
    for b in data["benchmarks"]:
        name = b["name"].replace("/iterations:1", "").replace("/manual_time", "")
        if b.get("error_occurred"):
            times[name] = None
            continue
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        times[name] = b["real_time"] * unit
        counters[name] = {k: v for k, v in b.items() if k.endswith("_KiB") or k == "held"}
    return times, counters


def ratio(times, ours, theirs):
    a, b = times.get(ours), times.get(theirs)
    if not a or not b:
        return None
    return b / a  # time theirs / time ours = throughput ours / theirs


def fmt(r, goal):
    if r is None:
        return "   n/a "
    mark = "!" if goal is not None and r < goal else " "
    return "%6.2f%s" % (r, mark)


def main():
    times, counters = load(sys.argv[1])
    sets = []
    for name in times:
        parts = name.split("/")
        if parts[0] in ("scan", "kwalpha", "adversarial") and parts[1] not in sets:
            sets.append(parts[1])
    missed = []
    print("record_eval throughput / RE2::Set (first) and / Hyperscan (second); '!' = goal missed")
    header = "%-11s" % "set"
    texts = [("scan", "16384KiB/hit0"), ("scan", "16384KiB/hit1024"), ("scan", "16384KiB/hit64"),
             ("kwalpha", "16384KiB/hit0"), ("scan", "1024KiB/hit64"), ("scan", "4KiB/hit64")]
    for kind, t in texts:
        header += " | %-22s" % (kind + "/" + t)
    print(header)
    for s in sets:
        line = "%-11s" % s
        for kind, t in texts:
            base = "%s/%s/%s/" % (kind, s, t)
            r2 = ratio(times, base + "record_eval", base + "re2_set")
            hs = ratio(times, base + "record_eval", base + "hyperscan")
            hs_goal = GOAL_HS if kind == "scan" and t.startswith("16384") else None
            re2_goal = GOAL_RE2 if t.startswith("16384") else None
            line += " | %s %s     " % (fmt(r2, re2_goal), fmt(hs, hs_goal))
            if re2_goal and r2 is not None and r2 < re2_goal:
                missed.append("%s%s vs RE2::Set %.2f" % (base, "record_eval", r2))
            if hs_goal and hs is not None and hs < hs_goal:
                missed.append("%s%s vs Hyperscan %.2f" % (base, "record_eval", hs))
        print(line)
    print()
    print("small texts: record_eval throughput / RE2::Set")
    small = ["%sKiB/hit%s" % (size, hits) for size in (4, 64) for hits in (0, 1024, 64)]
    print("%-11s" % "set" + "".join(" | %-12s" % t for t in small))
    for s in sets:
        line = "%-11s" % s
        for t in small:
            base = "scan/%s/%s/" % (s, t)
            r = ratio(times, base + "record_eval", base + "re2_set")
            goal = GOAL_RE2 if t == "64KiB/hit64" else None
            line += " | %s     " % fmt(r, goal)
            if goal and r is not None and r < goal:
                missed.append("%srecord_eval vs RE2::Set %.2f" % (base, r))
        print(line)
    print()
    print("record_eval_full (lists never fill) / RE2::Set beside record_eval / RE2::Set: full | capped")
    full = [("scan", "%sKiB/hit%s" % (size, hits)) for size in (1024, 16384) for hits in (0, 1024, 64)]
    full += [("adversarial", "1024KiB"), ("adversarial", "16384KiB")]
    print("%-11s" % "set" + "".join(" | %-17s" % (k[:3] + "/" + t) for k, t in full))
    for s in sets:
        line = "%-11s" % s
        for kind, t in full:
            base = "%s/%s/%s/" % (kind, s, t)
            line += " | %s %s   " % (fmt(ratio(times, base + "record_eval_full", base + "re2_set"), None),
                                     fmt(ratio(times, base + "record_eval", base + "re2_set"), None))
        print(line)
    print()
    print("adversarial single line: record_eval / RE2::Set at 1 and 16 MiB; per-byte cost 16 MiB / 1 MiB")
    for s in sets:
        small = "adversarial/%s/1024KiB/" % s
        big = "adversarial/%s/16384KiB/" % s
        r1 = ratio(times, small + "record_eval", small + "re2_set")
        r16 = ratio(times, big + "record_eval", big + "re2_set")
        growth = None
        if times.get(small + "record_eval") and times.get(big + "record_eval"):
            growth = times[big + "record_eval"] / 16.0 / times[small + "record_eval"]
        print("%-11s  1MiB %s  16MiB %s  growth %s" % (s, fmt(r1, GOAL_ADV_RE2), fmt(r16, GOAL_ADV_RE2),
                                                       "n/a" if growth is None else "%.2f%s" % (
                                                           growth, "!" if growth > GOAL_GROWTH else "")))
        for label, r in (("1MiB", r1), ("16MiB", r16)):
            if r is not None and r < GOAL_ADV_RE2:
                missed.append("adversarial/%s/%s vs RE2::Set %.2f" % (s, label, r))
        if growth is not None and growth > GOAL_GROWTH:
            missed.append("adversarial/%s per-byte growth %.2f" % (s, growth))
    print()
    print("compile: median ms of five builds, table KiB, heap KiB the engine holds (rss growth KiB)")
    for s in sets:
        cells = []
        for e in ("lexer", "re2_set", "hyperscan"):
            n = "compile/%s/%s" % (s, e)
            t = times.get(n)
            c = counters.get(n, {})
            cells.append("%s %8.1f ms %7s %7s (%s)" % (e, (t or 0) * 1e3,
                                                      "%.0f" % c["tables_KiB"] if "tables_KiB" in c else "-",
                                                      "%.0f" % c["heap_held_KiB"] if "heap_held_KiB" in c else "-",
                                                      "%.0f" % c.get("rss_growth_KiB", 0)))
        print("%-11s %s" % (s, " | ".join(cells)))
        ours, theirs = "compile/%s/lexer" % s, "compile/%s/hyperscan" % s
        if times.get(ours) and times.get(theirs) and times[ours] > GOAL_COMPILE * times[theirs]:
            missed.append("%s compile %.1f ms vs Hyperscan %.1f ms" % (s, times[ours] * 1e3, times[theirs] * 1e3))
        held = counters.get(ours, {}).get("heap_held_KiB")
        db = counters.get(theirs, {}).get("tables_KiB")
        if s in ("dict1k", "dict10k") and held and db and held > GOAL_HEAP * db:
            missed.append("%s compiled heap %.0f KiB vs Hyperscan database %.0f KiB" % (s, held, db))
    print()
    print("goals missed (%d):" % len(missed))
    for m in missed:
        print("  " + m)


if __name__ == "__main__":
    main()
