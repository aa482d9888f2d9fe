#!/usr/bin/env python3
"""Compares a run with the answers known in closed form.

    python3 examples/verify.py verify_small_strain.out

Reads the run's results.json and prints:
- the final height against the equilibrium height
  H = L + A1 [(q + Z1 + g L)^(B1+1) - (q + Z1)^(B1+1)] / (g (B1 + 1)),
  L = H0 / (1 + E0), g = (GS - 1) GW, q = LT (for g = 0 its limit
  L (1 + A1 (q + Z1)^B1));
- for weightless solids (GS = 1) on an impervious bottom under a small
  surcharge, the degree of consolidation U = settlement / final settlement
  at each output time against Terzaghi's U(Tv), Tv = cv t / H0^2,
  cv = k (1 + E0) / (GW av), k = C E0^D, av = -A1 B1 Z1^(B1 - 1).
Only the standard library is used.
"""
import json
import math
import os
import sys


def equilibrium_height(A1, B1, Z1, GS, GW, H0, q):
    E0 = A1 * Z1 ** B1
    L = H0 / (1.0 + E0)
    g = (GS - 1.0) * GW
    if g == 0.0:
        return L * (1.0 + A1 * (q + Z1) ** B1)
    return L + A1 * ((q + Z1 + g * L) ** (B1 + 1.0) - (q + Z1) ** (B1 + 1.0)) / (g * (B1 + 1.0))


def terzaghi_U(Tv, terms=200):
    """Average degree of consolidation, one drained face."""
    if Tv <= 0.0:
        return 0.0
    s = 0.0
    for m in range(terms):
        M = math.pi * (2 * m + 1) / 2.0
        s += 2.0 / M ** 2 * math.exp(-M ** 2 * Tv)
    return 1.0 - s


def not_closed_form(case):
    """Why the equilibrium height above is not the end of this run's case ("" when it is)."""
    if case.get("filling", {}).get("stage"):
        return "the column is filled in stages"
    if "initial" in case:
        return "the run goes on from an earlier column"
    if "desiccation" in case or case["top"]["type"] != "surcharge":
        return "the top evaporates"
    if case["bottom"]["type"] not in ("impervious", "pervious"):
        return "the bottom is a %s bottom (the steady state is not hydrostatic)" % case["bottom"]["type"]
    if not case["layer"]["H0"] > 0.0:
        return "the layer has no height"
    return ""


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = os.path.join(argv[1], "results.json")
    try:
        with open(path) as f:
            run = json.load(f)
    except (OSError, ValueError) as e:
        print("verify.py: %s cannot be read (%s): give the output folder of a run"
              % (path, getattr(e, "strerror", None) or e), file=sys.stderr)
        return 2
    case, args = run["case"], run["args"]
    why = not_closed_form(case)
    if why:
        print("no closed form to compare with: %s; it holds for a fresh layer of H0 > 0 under a "
              "surcharge top on an impervious or pervious bottom" % why)
        return 0
    soil = case["soil"]
    A1, B1, Z1, C, D = soil["A1"], soil["B1"], soil["Z1"], soil["C"], soil["D"]
    GS, GW = soil["GS"], soil["GW"]
    H0 = case["layer"]["H0"]
    q = case["top"].get("LT", 0.0)
    n = run["summary"]["final_nnode"]
    h_end = args["ELEV"][n - 1]

    H = equilibrium_height(A1, B1, Z1, GS, GW, H0, q)
    print("final height: simulated %.6f, closed form %.6f, difference %.3e (%.4f %% of the closed form)"
          % (h_end, H, h_end - H, 100.0 * (h_end - H) / H))
    if run["summary"]["end_reason"] not in (1, 2):
        print("(the run ended before its last output time: %s)" % run["summary"]["end"])

    if GS == 1.0 and case["bottom"]["type"] == "impervious" and case["top"]["type"] == "surcharge":
        E0 = A1 * Z1 ** B1
        av = -A1 * B1 * Z1 ** (B1 - 1.0)
        cv = C * E0 ** D * (1.0 + E0) / (GW * av)
        print("Terzaghi: cv = %.6g (length^2/time); U = settlement / (H0 - closed-form height)" % cv)
        print("%12s %10s %12s %12s %12s" % ("time", "Tv", "U simulated", "U Terzaghi", "difference"))
        worst = 0.0
        for t, h in zip(args["RTIME"], args["RHGT"]):
            if t <= case["time"]["start"]:
                continue
            Tv = cv * (t - case["time"]["start"]) / H0 ** 2
            U = (H0 - h) / (H0 - H)
            Ut = terzaghi_U(Tv)
            worst = max(worst, abs(U - Ut))
            print("%12.6g %10.4f %12.5f %12.5f %12.2e" % (t, Tv, U, Ut, U - Ut))
        print("largest difference in U: %.3e" % worst)
        # t50 and t90 of the run, interpolated between its accepted steps.
        u = run.get("consolidation", {})
        for name, T in (("t50", 0.197), ("t90", 0.848)):
            if u.get(name) is not None:
                t = T * H0 ** 2 / cv
                print("%s: simulated %.6g, Terzaghi %.6g (Tv = %.3f), difference %.2f %%"
                      % (name, u[name], t, T, 100.0 * (u[name] - t) / t))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
