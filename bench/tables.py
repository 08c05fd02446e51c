#!/usr/bin/env python3
"""Writes the tables of bench/README.md from a recorded run.

usage: tables.py [--check] [RESULTS_DIR [README]]
       tables.py --compare RESULTS_A RESULTS_B [LIMIT]

Reads RESULTS_DIR/summary.csv and RESULTS_DIR/latest.txt (default: the
folder results/ beside this script) and replaces every table between a
"<!-- table:NAME -->" line and its "<!-- /table:NAME -->" line in README
(default: README.md beside this script) with the one made from those
figures. With --check nothing is written: the exit status is 1 when README's
tables differ from the figures. A figure the run does not have shows as "—".

With --compare it prints every ratio (and every figure without a baseline)
whose median in RESULTS_B differs from RESULTS_A's by more than LIMIT
(default 0.15, 15 %), and exits with 1 when there is one: two full runs one
after the other on a quiet machine should agree within it.
"""

import csv
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load(results):
    with open(os.path.join(results, "summary.csv"), newline="") as f:
        rows = {row["id"]: row for row in csv.DictReader(f)}
    run = {"date": "—", "start": "—", "end": "—", "after_browser": "—", "cores": "—"}
    latest = os.path.join(results, "latest.txt")
    with open(latest) if os.path.exists(latest) else open(os.devnull) as f:
        for line in f:
            line = line.strip()
            for key, prefix in (("date", "date: "), ("start", "load average at the start: "),
                                ("end", "load average at the end: "),
                                ("after_browser", "load average after the browser's figures: "),
                                ("cores", "cores: ")):
                if line.startswith(prefix):
                    run[key] = line[len(prefix):]
    return rows, run


def number(text, digits):
    value = float(text)
    if digits == 0:
        return f"{value:,.0f}"
    return f"{value:,.{digits}f}"


class Figures:
    def __init__(self, rows):
        self.rows = rows

    def has(self, fid):
        return fid in self.rows

    def value(self, fid, digits=1):
        row = self.rows.get(fid)
        return number(row["median"], digits) if row else "—"

    def baseline(self, fid, digits=1):
        row = self.rows.get(fid)
        return number(row["baseline_median"], digits) if row and row["baseline_median"] else "—"

    def ratio(self, fid, spread=True):
        row = self.rows.get(fid)
        if not row or not row["ratio_median"]:
            return "—"
        text = number(row["ratio_median"], 2)
        if spread:
            text += f" ({number(row['ratio_min'], 2)}-{number(row['ratio_max'], 2)})"
        return text

    def verdict(self, fid):
        row = self.rows.get(fid)
        if not row or not row["verdict"]:
            return ""
        return "met" if row["verdict"] == "met" else "**missed**"

    def cost(self, fid, who):
        """The server's or the callers' µs a call, from the figure's name."""
        row = self.rows.get(fid)
        match = re.search(who + r" ([0-9.]+) us", row["figure"]) if row else None
        return match.group(1) if match else "—"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def run_table(f, run):
    return table(["run", "cores", "load average at the start", "at the end", "after the browser's figures"],
                 [[run["date"], run["cores"], run["start"], run["end"], run["after_browser"]]])


def verdicts_table(f, run):
    rows = []
    for fid, row in f.rows.items():
        if not row["goal"]:
            continue
        digits = 2 if abs(float(row["median"])) < 100 else 0
        measured = f"{number(row['median'], digits)} {row['unit']}".strip()
        if row["ratio_median"]:
            measured += f" against {number(row['baseline_median'], digits)}: {f.ratio(fid)}"
        rows.append([f"`{fid}`", row["figure"], measured, row["goal"], f.verdict(fid)])
    return table(["id", "figure", "measured (median; ratio, min-max)", "goal", "verdict"], rows)


def grpc_table(f, run):
    rows = []
    for callers in (1, 4, 16, 64):
        c = str(callers)
        ice_sync, ice_callback, sync, callback, raw = (
            f"concurrency.ice_sync.{c}", f"concurrency.ice_callback.{c}", f"concurrency.grpc_sync.{c}",
            f"concurrency.grpc_callback.{c}", f"concurrency.default.{c}")
        like, unlike = f"concurrency.ice_vs_grpc.{c}", f"concurrency.default_vs_grpc.{c}"
        ratio = f.ratio(like) + (", " + f.verdict(like) if f.verdict(like) else "")
        rows.append([c, f.value(ice_sync, 0), f.value(ice_callback, 0), f.value(sync, 0), f.value(callback, 0),
                     ratio if f.has(like) else "", f.value(raw, 0), f.ratio(unlike) if f.has(unlike) else "",
                     " / ".join(f.cost(i, "server") for i in (ice_sync, ice_callback, sync, callback, raw)),
                     " / ".join(f.cost(i, "callers") for i in (ice_sync, ice_callback, sync, callback, raw))])
    return table(["callers", "Ice sync, a second", "Ice callback, a second", "gRPC sync, a second",
                  "gRPC callback, a second", "Ice against gRPC, faster form each (goal: 1 caller ≥ 1, 16 and 64 ≥ 2)",
                  "raw callers, a second", "raw against gRPC (no goal)",
                  "server µs a call: Ice sync / Ice callback / gRPC sync / gRPC callback / raw",
                  "callers µs a call, the same"], rows)


def callers_table(f, run):
    rows = []
    for what, rate, cpu in (("the benchmark's raw callers (a blocking thread each)", "concurrency.default.64",
                             "concurrency.cpu.default"),
                            ("Ice's own, sync form (a thread each), one process", "concurrency.ice_sync.64",
                             "concurrency.cpu.ice_sync"),
                            ("Ice's own, callback form, one process", "concurrency.ice_callback.64",
                             "concurrency.cpu.ice_callback"),
                            ("Ice's own, callback form, 4 processes", "concurrency.ice_processes.64",
                             "concurrency.cpu.ice_processes")):
        rows.append([what, f.value(rate, 0), f.value(cpu), f.cost(rate, "callers")])
    return table(["64 callers of one default server", "a second", "server µs a call", "callers µs a call"], rows)


def pools_table(f, run):
    rows = []
    for name, what in (("default", "the default (one thread)"), ("tuned", "`Size=8`, `Serialize=1`"),
                       ("grid", "the grid")):
        pool = {"tuned": "pool8serial"}.get(name, name)
        bound = f"concurrency.callers_bound.{name}"
        rows.append([what, f.value(f"concurrency.{name}.1", 0), f.value(f"concurrency.{name}.64", 0),
                     f.value(bound), f.baseline(bound),
                     f.ratio(bound) + (", " + f.verdict(bound) if f.verdict(bound) else ""),
                     f.value(f"concurrency.order.{pool}", 0) if name != "grid" else "0 (shipped pool)"])
    rows.append(["`Size=8` alone", "", "", "", "", "", f.value("concurrency.order.pool8", 0)])
    return table(["server", "1 raw caller, a second", "64 raw callers, a second", "server µs a call at 64, raw callers",
                  "Ice's callers", "raw against Ice's (goal ≤ 1.1)", "replies out of order, 4,000 pipelined"], rows)


def cancel_table(f, run):
    rows = []
    for what, total, thread in (("by AMI callbacks (the shipped client's form)", "queue.cancel_server_cpu",
                                 "queue.cancel_thread_cpu"),
                                ("in the order sent (end_sayHello on each)", "queue.cancel_server_cpu_in_order",
                                 "queue.cancel_thread_cpu_in_order")):
        row = f.rows.get(total)
        spread = f"{f.value(total, 2)} ({number(row['min'], 2)}-{number(row['max'], 2)})" if row else "—"
        rows.append([what, spread, f.verdict(total), f.value(thread, 2)])
    return table(["the caller takes 100,000 cancellations", "server ms per 1,000 (goal ≤ 5 by callbacks)", "verdict",
                  "its busiest thread's ms per 1,000"], rows)


def full_greetings_table(f, run):
    rows = []
    for callers in (1, 4, 8):
        c = str(callers)
        grid = f"full_greetings.grid.{c}"
        ratio = f.ratio(grid, spread=callers != 1)
        if f.verdict(grid):
            ratio += ", " + f.verdict(grid)
        tuned = f"full_greetings.tuned.{c}"
        tuned_ratio = f.ratio(tuned, spread=callers != 1)
        if f.verdict(tuned):
            tuned_ratio += ", " + f.verdict(tuned)
        rows.append([c, f.baseline(grid), f.value(grid), ratio,
                     f.value(f"full_greetings.default.{c}"), f.ratio(f"full_greetings.default.{c}", spread=False),
                     f.value(tuned), tuned_ratio])
    return table(["callers", "raw streams", "grid", "ratio (goal at 4, 8: ≥ 0.8)", "shipped server (1 thread)",
                  "ratio", "`Size=8`, `Serialize=1`", "ratio (goal at 4, 8: ≥ 0.9)"], rows)


def hostile_table(f, run):
    rows = []
    for fid in [i for i in f.rows if i.startswith("hostile.")]:
        row = f.rows[fid]
        digits = 0 if abs(float(row["median"])) >= 100 else 1
        shipped = f"{number(row['median'], digits)} {row['unit']}".strip()
        lifted = (f"{number(row['baseline_median'], digits)} {row['unit']} ({row['baseline']})".strip()
                  if row["baseline_median"] else "")
        rows.append([f"`{fid}`", row["figure"], lifted, shipped, row["goal"], f.verdict(fid)])
    return table(["id", "load", "limit lifted", "shipped", "goal", "verdict"], rows)


def browser_table(f, run):
    rows = []
    for caller, fid, cpu in (("C++ client, tcp", "browser.cpp_tcp", "browser.server_cpu.tcp"),
                             ("C++ client, ws", "browser.cpp_ws", "browser.server_cpu.cpp_ws"),
                             ("the page, ws, as it ships", "browser.chromium_ws", "browser.server_cpu.chromium_ws"),
                             ("the page, ws, the runtime's default 512 KiB messages", "browser.chromium_ws_512k",
                              "browser.server_cpu.chromium_ws_512k")):
        row = f.rows.get(fid)
        spread = f"{f.value(fid)} ({number(row['min'], 1)}-{number(row['max'], 1)})" if row else "—"
        against_ws = {"browser.chromium_ws": f.ratio("browser.chromium_ws"), "browser.cpp_ws": "1"}.get(fid, "")
        rows.append([caller, spread, against_ws,
                     f.ratio(fid, spread=False) if fid in ("browser.cpp_ws", "browser.chromium_ws_512k")
                     else f.ratio("browser.chromium_ws_vs_tcp", spread=False) if fid == "browser.chromium_ws"
                     else "1", f.value(cpu, 0)])
    return table(["caller", "ms per greeting, median (min-max)", "ratio to C++ over ws", "ratio to C++ over tcp",
                  "server CPU per greeting, ms"], rows)


TABLES = {
    "run": run_table,
    "verdicts": verdicts_table,
    "grpc": grpc_table,
    "pools": pools_table,
    "callers": callers_table,
    "cancel": cancel_table,
    "full_greetings": full_greetings_table,
    "hostile": hostile_table,
    "browser": browser_table,
}


def regenerate(readme_text, figures, run):
    def replace(match):
        name = match.group(1)
        if name not in TABLES:
            raise SystemExit(f"tables.py: no table named {name}")
        return f"<!-- table:{name} -->\n{TABLES[name](figures, run)}\n<!-- /table:{name} -->"

    return re.sub(r"<!-- table:(\w+) -->\n.*?<!-- /table:\1 -->", replace, readme_text, flags=re.S)


def compare(first, second, limit):
    a, _ = load(first)
    b, _ = load(second)
    differ = 0
    for fid, row in a.items():
        other = b.get(fid)
        if other is None:
            continue
        key = "ratio_median" if row["ratio_median"] else "median"
        x, y = float(row[key]), float(other[key])
        if x == y or (x != 0 and abs(y / x - 1) <= limit):
            continue
        differ += 1
        print(f"{fid}: {key} {x:.4g} then {y:.4g}")
    print(f"{differ} of the figures in both runs differ by more than {limit:.0%}")
    return 1 if differ else 0


def main(argv):
    if argv and argv[0] == "--compare":
        if len(argv) not in (3, 4):
            raise SystemExit(__doc__)
        return compare(argv[1], argv[2], float(argv[3]) if len(argv) == 4 else 0.15)
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    results = args[0] if args else os.path.join(HERE, "results")
    readme = args[1] if len(args) > 1 else os.path.join(HERE, "README.md")
    rows, run = load(results)
    with open(readme) as f:
        before = f.read()
    after = regenerate(before, Figures(rows), run)
    if check:
        if after != before:
            print(f"tables.py: the tables of {readme} differ from the figures in {results}", file=sys.stderr)
            return 1
        return 0
    with open(readme, "w") as f:
        f.write(after)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
