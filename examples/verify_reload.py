"""The verification of the unload-reload branch ([soil] Br) for
examples/verify_page.py: each check runs its cases through the program,
sets them beside what they must give and appends its figures to the page's
table; section() writes the page's part about them."""
import glob
import json
import math
import os
import re
import subprocess

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
RESULT_FILES = ("input", "vd.out", "ts.out", "tc.out")

# Comparisons the program does not meet yet, shown with their figure on the
# page and reported, but not counted by --check (see the page's text).
OPEN = set()


def run(cli, case, out):
    subprocess.run([cli, "run", case, "-o", out, "--force", "-q", "--no-warnings"], check=True)
    with open(os.path.join(out, "results.json")) as f:
        return json.load(f)


def soil(run_):
    s = run_["case"]["soil"]
    return s["A1"], s["B1"], s.get("Br", s["B1"]), s["Z1"], s["C"], s["D"], s["GS"], s["GW"]


def virgin(e_or_s, A1, B1, Z1):
    return A1 * (e_or_s + Z1) ** B1


def recompression(s, sp, A1, B1, Br, Z1):
    """e on the recompression branch of sp, in the form the program writes it."""
    ep = A1 * (sp + Z1) ** B1
    return A1 * (ep / A1) ** (1.0 - Br / B1) * (s + Z1) ** Br


def final_profile(run_):
    p = run_["profiles"]
    last = max(p["time"])
    rows = sorted([i for i, t in enumerate(p["time"]) if t == last], key=lambda i: p["elevation"][i])
    col = lambda k: np.array([p[k][i] for i in rows])
    return col("solids_height"), col("elevation"), col("void_ratio")


# --- 1. Br = B1 is the single law, to the bit ---------------------------------

def with_single_law_branch(text):
    """The case with [soil] Br = B1 added under its B1."""
    m = re.search(r"^B1\s*=\s*([-0-9.eE+]+)", text, re.M)
    return text[:m.end()] + "\nBr = " + m.group(1) + text[m.end():]


def identical_cases(cli, work, figs):
    cases = sorted(glob.glob(os.path.join(EXAMPLES, "*.toml")))
    cases += sorted(glob.glob(os.path.join(EXAMPLES, "plans", "*.toml")))
    cases = [c for c in cases if not os.path.basename(c).startswith("verify_")]
    differing, compared = [], 0
    for case in cases:
        name = os.path.splitext(os.path.basename(case))[0]
        with open(case) as f:
            text = f.read()
        if "[initial]" in text:   # a continuation of another example's folder
            continue
        b = os.path.join(work, "br-" + name + ".toml")
        with open(b, "w") as f:
            f.write(with_single_law_branch(text))
        a_out, b_out = os.path.join(work, "single-" + name), os.path.join(work, "br-" + name)
        run(cli, case, a_out)
        run(cli, b, b_out)
        folders = [("", "")]
        folders += [(os.path.basename(p), os.path.basename(p)) for p in sorted(glob.glob(os.path.join(a_out, "phase-*")))]
        for fa, fb in folders:
            for f in RESULT_FILES:
                pa, pb = os.path.join(a_out, fa, f), os.path.join(b_out, fb, f)
                if os.path.exists(pa) or os.path.exists(pb):
                    if not (os.path.exists(pa) and os.path.exists(pb)) or open(pa, "rb").read() != open(pb, "rb").read():
                        differing.append("%s/%s" % (name, os.path.join(fa, f)))
        compared += 1
    figs.append(("Br = B1: the examples against the single law (%d cases)" % compared,
                 "result files that differ", float(len(differing)), 0.0))
    return {"compared": compared, "differing": differing}


# --- 2. A preconsolidated column unloaded ------------------------------------

def simpson(f, a, b, n=2000):
    x = np.linspace(a, b, 2 * n + 1)
    y = f(x)
    h = (b - a) / (2 * n)
    return h / 3.0 * (y[0] + y[-1] + 4.0 * y[1:-1:2].sum() + 2.0 * y[2:-1:2].sum())


def unloaded_column(run_, plots, figs, svg_plot):
    A1, B1, Br, Z1, C, D, GS, GW = soil(run_)
    sp = run_["case"]["initial"]["profile"][0][2]
    zs, z, e = final_profile(run_)
    Hs = zs[-1]
    e_of = lambda zeta: recompression((GS - 1.0) * GW * (Hs - zeta), sp, A1, B1, Br, Z1)
    z_of = np.array([simpson(lambda x: 1.0 + e_of(x), 0.0, a) if a > 0 else 0.0 for a in zs])
    de = float(np.max(np.abs(e / e_of(zs) - 1.0)))
    dz = float(np.max(np.abs(z - z_of)) / z_of[-1])
    zc = np.linspace(0.0, Hs, 201)
    zc_el = np.array([simpson(lambda x: 1.0 + e_of(x), 0.0, a) if a > 0 else 0.0 for a in zc])
    svg_plot(os.path.join(plots, "verification-reload-unloaded.svg"),
             "A column of 20 kPa unloaded: void ratio at equilibrium", "void ratio e", "elevation",
             lines=[("recompression branch", e_of(zc), zc_el)], points=[("", e, z)])
    figs.append(("Unloaded column: void ratio at equilibrium", "largest relative difference", de, 1e-6))
    figs.append(("Unloaded column: elevations (Simpson)", "largest difference over the height", dz, 1e-6))
    return {"sp": sp, "Hs": Hs}


# --- 3. Small strain within and past the recompression range ------------------

def small_strain(run_, branch, plots, figs, terzaghi_U, svg_plot, name):
    A1, B1, Br, Z1, C, D, GS, GW = soil(run_)
    prof = run_["case"]["initial"]["profile"]
    e0, H0, sp = prof[0][0], prof[-1][1], prof[0][2]
    q = run_["case"]["top"]["LT"]
    if branch:
        s0 = (e0 / recompression(0.0, sp, A1, B1, Br, Z1)) ** (1.0 / Br) * Z1 - Z1
        e_end = recompression(q, sp, A1, B1, Br, Z1)
        av = -Br * e0 / (s0 + Z1)
    else:
        s0 = (e0 / A1) ** (1.0 / B1) - Z1
        e_end = virgin(q, A1, B1, Z1)
        av = -B1 * e0 / (s0 + Z1)
    cv = C * e0 ** D * (1.0 + e0) / (GW * av)
    H_end = H0 / (1.0 + e0) * (1.0 + e_end)
    ts = run_["timeseries"]
    t = np.array(ts["time"][1:])
    U = (H0 - np.array(ts["height"][1:])) / (H0 - H_end)
    T = cv * t / H0 ** 2
    dU = float(np.max(np.abs(U - terzaghi_U(T))))
    figs.append(("Small strain, %s: U at every output time" % name, "largest difference in U", dU, 3e-3))
    return {"cv": cv, "T": T, "U": U, "s0": s0, "q": q, "sp": sp}


# --- 4. Load, unload, reload ---------------------------------------------------

def cycle(work_out, plan, plots, figs, svg_plot):
    A1, B1, Br, Z1, C, D, GS, GW = soil(plan)
    loads = [p["surcharge"] for p in plan["case"]["phases"]] if "phases" in plan["case"] else None
    if loads is None:
        loads = [10.0, 0.0, 10.0, 20.0]
    sp, worst, points = 0.0, [], []
    for k, folder in enumerate(sorted(glob.glob(os.path.join(work_out, "phase-*")))):
        with open(os.path.join(folder, "results.json")) as f:
            e = np.array(json.load(f)["final"]["void_ratio"])
        s = loads[k]
        expect = virgin(s, A1, B1, Z1) if s >= sp else recompression(s, sp, A1, B1, Br, Z1)
        sp = max(sp, s)
        worst.append(float(np.max(np.abs(e / expect - 1.0))))
        points.append((s, float(e.mean())))
    sc = np.linspace(0.0, 20.0, 201)
    rc = np.linspace(0.0, 10.0, 101)
    svg_plot(os.path.join(plots, "verification-reload-cycle.svg"),
             "Load to 10 kPa, unload, reload to 10 and 20 kPa", "effective stress", "void ratio e",
             lines=[("virgin line", sc, virgin(sc, A1, B1, Z1)),
                    ("recompression branch of 10", rc, recompression(rc, 10.0, A1, B1, Br, Z1))],
             points=[("", [p[0] for p in points], [p[1] for p in points])])
    figs.append(("Load-unload-reload: the reload at 10 kPa on the virgin line", "largest relative difference in e",
                 worst[2], 1e-9))
    figs.append(("Load-unload-reload: loaded, unloaded and reloaded past", "largest relative difference in e",
                 max(worst[0], worst[1], worst[3]), 1e-9))
    return {"worst": worst, "loads": loads}


# --- 5. Balances ---------------------------------------------------------------

def balances(runs, figs):
    rows = []
    for name, r in runs:
        A1, B1, Br, Z1, C, D, GS, GW = soil(r)
        ts = r["timeseries"]
        p = r["profiles"]
        H_start = ts["height"][0]
        ws, ww = 0.0, 0.0
        for i, t in enumerate(ts["time"]):
            h = ts["height"][i]
            solids = ts["dry_unit_weight"][i] * h / (GS * GW)
            placed = max(p["solids_height"][k] for k, tt in enumerate(p["time"]) if tt == t)
            ws = max(ws, abs(solids / placed - 1.0))
            out = ts["outflow_top"][i] + ts["outflow_bottom"][i]
            ww = max(ww, abs((H_start - h) - out) / H_start)
        rows.append((name, ws, ww))
        figs.append(("Solids balance: %s" % name, "largest relative difference", ws, 1e-10))
        figs.append(("Water balance: %s" % name, "largest difference over the height", ww, 1e-3))
    return rows


# --- 6. The three-season plan with a crust that remembers ----------------------

def plan_variants(text):
    """The guide's plan as it is, with Br = B1/10, and the same two without
    the drying seasons (a consolidation phase in place of each dry one); the
    last phase goes on until the pond stops moving."""
    m = re.search(r"^B1\s*=\s*([-0-9.eE+]+)", text, re.M)
    text = re.sub(r'(kind = "consolidate"\nuntil = )(\S+)', r"\g<1>100000", text)
    text = re.sub(r"^outputs = \[(.*)\]", lambda o: "outputs = [%s, %s, 10000, 30000]" % (o.group(1), PLAN_END),
                  text, flags=re.M)
    br = text[:m.end()] + "\nBr = %r" % (float(m.group(1)) / 10.0) + text[m.end():]
    undried = lambda t: re.sub(r'kind = "dry"\nuntil = (\S+)\nevaporation = \S+', r'kind = "consolidate"\nuntil = \1', t)
    strong = lambda t: re.sub(r"^evaporation = \S+", "evaporation = %r" % STRONG_EVAPORATION, t, flags=re.M)
    return {"single law, drying": text, "Br = B1/10, drying": br,
            "single law, no drying": undried(text), "Br = B1/10, no drying": undried(br),
            "single law, strong drying": strong(text), "Br = B1/10, strong drying": strong(br)}


# The evaporation of the strongly dried plan (m/day): three times the guide's.
STRONG_EVAPORATION = 0.006


# The end of the guide's plan (its last phase's until), of its last dry
# phase and of its last fill, in days.
PLAN_END = 4370.0
LAST_DRY_END = 520.0
LAST_FILL_END = 720.0


def three_seasons(cli, work, plots, figs, svg_plot):
    with open(os.path.join(EXAMPLES, "plans", "pond_three_seasons.toml")) as f:
        text = f.read()
    heights, series, solids = {}, {}, {}
    for label, t in plan_variants(text).items():
        slug = re.sub(r"[^a-z0-9]+", "-", label.lower()).strip("-")
        case = os.path.join(work, "plan-" + slug + ".toml")
        with open(case, "w") as f:
            f.write(t)
        r = run(cli, case, os.path.join(work, "plan-" + slug))
        solids[label] = r["summary"]["solids_placed"]
        ts = []
        with open(os.path.join(work, "plan-" + slug, "timeseries.csv")) as f:
            next(f)
            for line in f:
                c = line.split(",")
                ts.append((float(c[0]), float(c[1])))
        series[label] = ts
        at = lambda t: [h for (x, h) in ts if x == t][-1]
        heights[label] = {"dried": at(LAST_DRY_END), "filled": at(LAST_FILL_END), "plan": at(PLAN_END),
                          "rest": ts[-1][1]}
    gain = lambda law, when, how="drying": heights[law + ", no drying"][when] - heights[law + ", " + how][when]
    svg_plot(os.path.join(plots, "verification-reload-three-seasons.svg"),
             "The three-season plan: height of the pond", "time [day]", "height [m]",
             lines=[(k, [p[0] for p in v], [p[1] for p in v]) for k, v in series.items() if "strong" not in k],
             note=("lines: slurrysim",))
    # What drying keeps, from every step of the two plans of a law (a plan
    # at rest keeps its last height).
    steps = {}
    for label in series:
        slug = re.sub(r"[^a-z0-9]+", "-", label.lower()).strip("-")
        steps[label] = np.loadtxt(os.path.join(work, "plan-" + slug, "steps.csv"), delimiter=",", skiprows=1,
                                  usecols=(0, 1))
    t = np.logspace(1, math.log10(max(v[-1, 0] for v in steps.values())), 600)
    kept = [(("single" if law == "single law" else "Br") +
             (" %g mm/day" % (1000 * (STRONG_EVAPORATION if how == "strong drying" else 0.002))), t,
             np.interp(t, steps[law + ", no drying"][:, 0], steps[law + ", no drying"][:, 1]) -
             np.interp(t, steps[law + ", " + how][:, 0], steps[law + ", " + how][:, 1]))
            for how in ("drying", "strong drying") for law in ("single law", "Br = B1/10")]
    svg_plot(os.path.join(plots, "verification-reload-three-seasons-kept.svg"),
             "What drying keeps: height without drying less with it", "time [day]", "height kept [m]",
             lines=kept, logx=True, note=("lines: slurrysim", "above 0: lower for drying"))
    figs.append(("Three seasons at rest, dried at %g m/day: drying with Br = B1/10 lower than without" %
                 STRONG_EVAPORATION, "the height drying keeps, negative",
                 -gain("Br = B1/10", "rest", "strong drying"), 0.0))
    return {"heights": heights, "solids": solids,
            "gain": {law: {w: gain(law, w) for w in ("dried", "filled", "plan", "rest")}
                     for law in ("single law", "Br = B1/10")},
            "strong": {law: {w: gain(law, w, "strong drying") for w in ("dried", "filled", "plan", "rest")}
                       for law in ("single law", "Br = B1/10")},
            "strong_low": (float(-kept[3][2].min()), float(kept[3][1][kept[3][2].argmin()]))}


def section(r):
    one, two, ss, vg, cyc, bal, six = (r["identical"], r["unloaded"], r["recompression"], r["virgin"], r["cycle"],
                                      r["balances"], r["three"])
    g, G = six["gain"], six["strong"]
    return """
## The unload-reload branch

A case with `[soil] Br` remembers the largest effective stress each node has
carried, its preconsolidation stress σp′; below it the node follows the
recompression branch `e = ep ((σ′ + Z1) / (σp′ + Z1))^Br`,
`ep = A1 (σp′ + Z1)^B1` (see the guide).

**Br = B1 is the single law.** Every example case (%(n1)d of them, plans
included) run with `Br = B1` added leaves `input`, `vd.out`, `ts.out` and
`tc.out` the same bytes as without it: %(d1)s. The test `reload_test` does
the same through the library for the 25 reference runs and for 500 random
cases (fresh and continued, filled, drained and drying, with random
preconsolidation stresses given), comparing every written-back argument,
file and console line.

**A preconsolidated column unloaded.** `examples/verify_reload_swelling.toml`
is 0.1 m of solids that has carried %(sp).4g kPa and now carries 5 kPa,
unloaded to a drained top at zero stress. At equilibrium the effective
stress at the solids height ζ is `(GS − 1) GW (Hs − ζ)` and the void ratio
lies on the recompression branch; the elevations are its integral
`∫ (1 + e) dζ`, by Simpson's rule:

![unloaded column](verification-reload-unloaded.svg)

**Small strain.** `examples/verify_reload_small_strain.toml` loads a layer
of weightless solids at 5 kPa on the recompression branch of 20 kPa by a
hundredth more; it consolidates as Terzaghi's layer with
`cv = k (1 + e) / (GW av)`, `av = −Br e / (σ′ + Z1)` (%(cv1).4g m²/day).
`examples/verify_reload_virgin.toml` is the same layer at its
preconsolidation stress of 5 kPa, loaded past it: the virgin line's
`av = −B1 e / (σ′ + Z1)` (%(cv2).4g m²/day), ten times as soft:

![recompression and virgin cv](verification-reload-terzaghi.svg)

**Load, unload, reload.** `examples/plans/verify_reload_cycle.toml` is a plan of
four consolidation phases of a thin weightless layer under 10, 0, 10 and
20 kPa. Each phase's final void ratios against the virgin line (loaded),
the recompression branch of 10 kPa (unloaded) and the virgin line again
(reloaded to 10 kPa, where the branch rejoins it, and past it), largest
relative differences %(cyc)s:

![load, unload, reload](verification-reload-cycle.svg)

**Balances** of the three continued columns: the solids height from the
void ratios against the material coordinate, and the height lost against
the water that left through the boundaries.

| case | solids: largest relative difference | water: largest difference over the height |
|---|---|---|
%(bal)s

**A crust that remembers.** The three-season plan of the guide
(`examples/plans/pond_three_seasons.toml`), the same plan with each dry
phase replaced by a consolidation phase of the same length, and the plan
dried three times as hard (%(ev)g m/day), each with the single law and with
`Br = B1/10`; the last phase goes on until the pond stops moving. The
preconsolidation stress goes from phase to phase in each phase folder's
`column.csv`; the cracks do not (each hand-over closes them). Heights,
without drying less with drying (positive: drying leaves the pond lower):

| | end of the last dry phase (day %(t_d)g) | end of the last fill (day %(t_f)g) | end of the plan (day %(t_p)g) | at rest |
|---|---|---|---|---|
| single law, 0.002 m/day | %(s_d)+.4f m | %(s_f)+.4f m | %(s_p)+.4f m | %(s_r)+.4f m |
| `Br = B1/10`, 0.002 m/day | %(b_d)+.4f m | %(b_f)+.4f m | %(b_p)+.4f m | %(b_r)+.4f m |
| single law, %(ev)g m/day | %(S_d)+.4f m | %(S_f)+.4f m | %(S_p)+.4f m | %(S_r)+.4f m |
| `Br = B1/10`, %(ev)g m/day | %(B_d)+.4f m | %(B_f)+.4f m | %(B_p)+.4f m | %(B_r)+.4f m |

![three seasons](verification-reload-three-seasons.svg)

![what drying keeps](verification-reload-three-seasons-kept.svg)

With the single law drying keeps nothing: at rest the pond with drying
stands where its solids put it, a little higher for the lifts that landed on
a lower, narrower surface of the pond (solids placed with drying and
without: %(s_s)s). Sixty days at 0.002 m/day keep nothing with the branch
either: they crack the top 0.2 m but leave it barely denser than the slurry
(a void ratio of about 12.6 at the top, σp′ about 0.5 kPa), and the lifts
above load it far past that σp′. Dried at %(ev)g m/day the crusts reach
σp′ of tens of kPa, more than the later lifts put on them, and with the
branch the pond comes to rest %(B_r).3f m lower than without drying, where
the single law's stands %(S_r_abs).3f m higher. Before that it stands higher
for years (by %(B_low).3f m about day %(B_low_t).0f): a buried crust is as
tight as its void ratio says, since the hand-over closes its cracks, and the
slurry below it drains through it slowly.

A node remembers the densest state it has reached as the virgin line reads
it, the stress of the virgin line at its void ratio, in a drying crust's
cracked zone too. Remembering there the suction of the shrinkage law, far
above the virgin line's stress at a barely dried void ratio, put the crust's
virgin point far denser than the crust: the next lift collapsed it under
next to no load, the fill ended 0.016 m below the single law's, and a pond
of constant area stopped at the minimum void ratio. The filling phases keep
a buried crust's nodes as they are (each deposit joins elements where the
column is smooth); resampling the column at every deposit had smoothed the
crust into the slurry around it within one fill.
""" % {"n1": one["compared"], "d1": "none differs" if not one["differing"] else ", ".join(one["differing"]),
       "sp": two["sp"], "cv1": ss["cv"], "cv2": vg["cv"],
       "cyc": ", ".join("%.1e" % w for w in cyc["worst"]),
       "bal": "\n".join("| `%s` | %.2e | %.2e |" % row for row in bal),
       "t_d": LAST_DRY_END, "t_f": LAST_FILL_END, "t_p": PLAN_END, "ev": STRONG_EVAPORATION,
       "s_d": g["single law"]["dried"], "s_f": g["single law"]["filled"], "s_p": g["single law"]["plan"],
       "s_r": g["single law"]["rest"],
       "b_d": g["Br = B1/10"]["dried"], "b_f": g["Br = B1/10"]["filled"], "b_p": g["Br = B1/10"]["plan"],
       "b_r": g["Br = B1/10"]["rest"],
       "S_d": G["single law"]["dried"], "S_f": G["single law"]["filled"], "S_p": G["single law"]["plan"],
       "S_r": G["single law"]["rest"], "S_r_abs": abs(G["single law"]["rest"]),
       "B_d": G["Br = B1/10"]["dried"], "B_f": G["Br = B1/10"]["filled"], "B_p": G["Br = B1/10"]["plan"],
       "B_r": G["Br = B1/10"]["rest"], "B_low": six["strong_low"][0], "B_low_t": six["strong_low"][1],
       "s_s": "%.6f / %.6f m" % (six["solids"]["single law, drying"], six["solids"]["single law, no drying"])}


def verify(cli, work, plots, figs, terzaghi_U, svg_plot):
    r = {}
    runs = {}
    for n in ("verify_reload_swelling", "verify_reload_small_strain", "verify_reload_virgin"):
        runs[n] = run(cli, os.path.join(EXAMPLES, n + ".toml"), os.path.join(work, n + ".out"))
    r["identical"] = identical_cases(cli, work, figs)
    r["unloaded"] = unloaded_column(runs["verify_reload_swelling"], plots, figs, svg_plot)
    r["recompression"] = small_strain(runs["verify_reload_small_strain"], True, plots, figs, terzaghi_U, svg_plot,
                                      "within the recompression range")
    r["virgin"] = small_strain(runs["verify_reload_virgin"], False, plots, figs, terzaghi_U, svg_plot,
                               "past the preconsolidation stress")
    Tc = np.logspace(-3, math.log10(max(r["recompression"]["T"].max(), r["virgin"]["T"].max())), 200)
    svg_plot(os.path.join(plots, "verification-reload-terzaghi.svg"),
             "Small strain: recompression and virgin cv", "time factor Tv = cv t / H0²", "U",
             lines=[("Terzaghi", Tc, terzaghi_U(Tc))],
             points=[("recompression", r["recompression"]["T"], r["recompression"]["U"]),
                     ("virgin", r["virgin"]["T"], r["virgin"]["U"])],
             logx=True, xlim=(1e-3, Tc.max()), ylim=(0, 1), invert_y=True)
    cyc_out = os.path.join(work, "verify_reload_cycle.out")
    plan = run(cli, os.path.join(EXAMPLES, "plans", "verify_reload_cycle.toml"), cyc_out)
    r["cycle"] = cycle(cyc_out, plan, plots, figs, svg_plot)
    r["balances"] = balances(list(runs.items()), figs)
    r["three"] = three_seasons(cli, work, plots, figs, svg_plot)
    return r
