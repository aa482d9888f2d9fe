#!/usr/bin/env python3
"""How much the crack depth and a plan's heights move with each drying constant.

    python3 examples/lab/drying_sensitivity.py [--samples 20] [--spread 0.2] [-j 4] [-o drying.sens]

Each of A2, B2, a, b, c and d in turn is drawn uniformly within +-spread of
its value (the others held), by `slurrysim sweep --sample`, for two cases of
examples/: desiccation_deep_cracks.toml (1 m drying at 10 mm/day until a node
reaches ME) and plans/pond_three_seasons.toml (three seasons of filling with
60 days of drying after the first two, then ten years of consolidation).
Prints a Markdown table of P10, P50 and P90 of: the crack depth at 30 days,
the crack depth and the time when the drying column reaches ME, the plan's
height at the end of its last dry phase (day 520) and at its end (day 4370).
`slurrysim` is taken from the PATH.
"""
import argparse
import csv
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.dirname(HERE)
CONSTANTS = ["A2", "B2", "a", "b", "c", "d"]


def values(case):
    """The [desiccation] constants of a case, as the program reads them."""
    try:
        import tomllib
    except ImportError:
        sys.exit("drying_sensitivity.py: needs Python 3.11 or later (tomllib)")
    with open(case, "rb") as f:
        return tomllib.load(f)["desiccation"]


def sweep(case, key, lo, hi, samples, jobs, folder):
    if os.path.isdir(folder):
        subprocess.run(["rm", "-rf", folder], check=True)
    subprocess.run(["slurrysim", "sweep", case, "--sample", f"desiccation.{key}=uniform({lo!r},{hi!r})",
                    "--samples", str(samples), "--seed", "7", "-j", str(jobs), "-o", folder],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return sorted(os.path.join(folder, d) for d in os.listdir(folder) if d.startswith("sample-"))


def cracks(folder):
    """Crack depth at 30 days; crack depth and time at the end of the run."""
    with open(os.path.join(folder, "cracks.csv"), newline="") as f:
        rows = [[float(x) for x in r] for r in list(csv.reader(f))[1:]]
    at30 = next(r[1] for r in rows if r[0] == 30.0)
    return at30, rows[-1][1], rows[-1][0]


def heights(folder):
    """The plan's height at the end of its last dry phase and at its end."""
    with open(os.path.join(folder, "results.json")) as f:
        r = json.load(f)
    last_dry = [p for p in r["phases"] if p["kind"] == "dry"][-1]
    return last_dry["final_height"], r["summary"]["final_height"]


def percentiles(xs):
    xs = sorted(xs)
    def at(p):
        k = p * (len(xs) - 1)
        i = int(k)
        return xs[i] if i + 1 >= len(xs) else xs[i] + (xs[i + 1] - xs[i]) * (k - i)
    return at(0.1), at(0.5), at(0.9)


def band(xs, digits):
    lo, mid, hi = percentiles(xs)
    return f"{lo:.{digits}f} / {mid:.{digits}f} / {hi:.{digits}f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--samples", type=int, default=20)
    ap.add_argument("--spread", type=float, default=0.2)
    ap.add_argument("-j", type=int, default=4)
    ap.add_argument("-o", default="drying.sens")
    a = ap.parse_args()
    column = os.path.join(EXAMPLES, "desiccation_deep_cracks.toml")
    plan = os.path.join(EXAMPLES, "plans", "pond_three_seasons.toml")
    base = values(column)
    os.makedirs(a.o, exist_ok=True)
    print(f"| constant (±{a.spread:.0%}) | crack depth at 30 days [m] | crack depth at ME [m] | "
          "time to ME [day] | plan height after the last drying [m] | plan height at 4370 days [m] |")
    print("|---|---|---|---|---|---|")
    for key in CONSTANTS:
        v = base[key]
        lo, hi = sorted((v * (1 - a.spread), v * (1 + a.spread)))
        c = [cracks(f) for f in sweep(column, key, lo, hi, a.samples, a.j, os.path.join(a.o, f"column-{key}"))]
        p = [heights(f) for f in sweep(plan, key, lo, hi, a.samples, a.j, os.path.join(a.o, f"plan-{key}"))]
        print(f"| `{key}` = {v:.4g} | {band([x[0] for x in c], 3)} | {band([x[1] for x in c], 3)} | "
              f"{band([x[2] for x in c], 1)} | {band([x[0] for x in p], 3)} | {band([x[1] for x in p], 3)} |")


if __name__ == "__main__":
    main()
