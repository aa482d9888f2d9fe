#!/usr/bin/env python3
"""Runs the verification cases and writes docs/verification.md with its plots.

    python3 examples/verify_page.py --cli build/app/slurrysim [--work DIR] [--docs DIR] [--check]

Each case of examples/verify_*.toml runs into DIR (default: a scratch
folder); its results are set beside the closed form it must reproduce, each
comparison with its plot (docs/verification-*.svg) and its figure of
agreement. With --check nothing is written to docs/ unless asked with
--docs, and the status is 1 when a figure is worse than its bound.
"""
import argparse
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import verify_reload  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2"]


# --- closed forms -----------------------------------------------------------

def terzaghi_U(T):
    """Average degree of consolidation of a layer drained at one face."""
    T = np.atleast_1d(np.asarray(T, dtype=float))
    M = np.pi * (2 * np.arange(400) + 1) / 2.0
    s = (2.0 / M ** 2)[None, :] * np.exp(-np.outer(T, M ** 2))
    return np.where(T > 0, 1.0 - s.sum(axis=1), 0.0)


def terzaghi_isochrone(Z, T):
    """u / u0 at the depth Z = (distance from the drained face) / (drainage length)."""
    Z = np.asarray(Z, dtype=float)
    M = np.pi * (2 * np.arange(400) + 1) / 2.0
    terms = (2.0 / M)[None, :] * np.sin(np.outer(Z, M)) * np.exp(-(M ** 2) * T)[None, :]
    return terms.sum(axis=1)


def growing_layer_u(x, t, m, c):
    """Excess pore pressure over gamma' of a layer growing at the rate m on an
    impervious base (x the height above the base, c the coefficient of
    consolidation): u / gamma' = m t - (pi c t)^-1/2 exp(-x^2/4ct)
    * integral_0^inf xi tanh(m xi / 2c) cosh(x xi / 2ct) exp(-xi^2/4ct) dxi."""
    x = np.atleast_1d(np.asarray(x, dtype=float))
    w = math.sqrt(4.0 * c * t)
    xi = np.linspace(0.0, m * t + 12.0 * w, 20001)
    tanh = np.tanh(m * xi / (2.0 * c))
    out = []
    for xk in x:
        # exp(-x^2/4ct) cosh(x xi/2ct) exp(-xi^2/4ct), written without overflow
        k = 0.5 * (np.exp(-((xi - xk) / w) ** 2) + np.exp(-((xi + xk) / w) ** 2))
        out.append(m * t - np.trapz(xi * tanh * k, xi) / math.sqrt(math.pi * c * t))
    return np.array(out)


# --- plots ------------------------------------------------------------------

def nice_ticks(lo, hi, n=5):
    span = hi - lo if hi > lo else 1.0
    step = 10 ** math.floor(math.log10(span / n))
    for f in (1, 2, 2.5, 5, 10):
        if span / (f * step) <= n:
            step *= f
            break
    first = math.ceil(lo / step - 1e-9) * step
    return [first + i * step for i in range(int((hi - first) / step + 1e-9) + 1)]


def svg_plot(path, title, xlabel, ylabel, lines=(), points=(), logx=False, xlim=None, ylim=None,
             invert_y=False, note=("lines: closed form", "circles: slurrysim")):
    """lines: (label, xs, ys) drawn as curves (the closed form); points: (label, xs, ys)
    drawn as markers (the program's results), each pair in the same colour."""
    W, H, L, R, T, B = 640, 420, 70, 170, 40, 50
    xs = np.concatenate([np.asarray(s[1], float) for s in list(lines) + list(points)])
    ys = np.concatenate([np.asarray(s[2], float) for s in list(lines) + list(points)])
    if logx:
        xs = xs[xs > 0]
    x0, x1 = xlim or (xs.min(), xs.max())
    y0, y1 = ylim or (ys.min(), ys.max())
    fx = (lambda v: math.log10(v)) if logx else (lambda v: v)
    X = lambda v: L + (fx(v) - fx(x0)) / (fx(x1) - fx(x0)) * (W - L - R)
    Y = (lambda v: T + (v - y0) / (y1 - y0) * (H - T - B)) if invert_y else \
        (lambda v: H - B - (v - y0) / (y1 - y0) * (H - T - B))
    o = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
         'font-size="12">' % (W, H), '<rect width="100%" height="100%" fill="white"/>',
         '<text x="%d" y="22" font-size="14">%s</text>' % (L, title)]
    o.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="black"/>'
             % (L, T, W - L - R, H - T - B))
    xt = [10.0 ** k for k in range(math.floor(fx(x0)), math.ceil(fx(x1)) + 1)] if logx else nice_ticks(x0, x1)
    for v in xt:
        if x0 - 1e-12 <= v <= x1 + 1e-12:
            o.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>' % (X(v), T, X(v), H - B))
            o.append('<text x="%.1f" y="%d" text-anchor="middle">%g</text>' % (X(v), H - B + 16, v))
    for v in nice_ticks(y0, y1):
        o.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (L, Y(v), W - R, Y(v)))
        o.append('<text x="%d" y="%.1f" text-anchor="end">%g</text>' % (L - 6, Y(v) + 4, v))
    o.append('<text x="%d" y="%d" text-anchor="middle">%s</text>' % ((L + W - R) / 2, H - 12, xlabel))
    o.append('<text transform="translate(18,%d) rotate(-90)" text-anchor="middle">%s</text>'
             % ((T + H - B) / 2, ylabel))
    for i, (label, sx, sy) in enumerate(lines):
        pts = " ".join("%.2f,%.2f" % (X(a), Y(b)) for a, b in zip(sx, sy) if not logx or a > 0)
        o.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="1.5"/>'
                 % (pts, COLOURS[i % len(COLOURS)]))
    for i, (label, sx, sy) in enumerate(points):
        for a, b in zip(sx, sy):
            if not logx or a > 0:
                o.append('<circle cx="%.2f" cy="%.2f" r="3" fill="none" stroke="%s"/>'
                         % (X(a), Y(b), COLOURS[i % len(COLOURS)]))
    ly = T + 10
    for k, text in enumerate(note):
        o.append('<text x="%d" y="%d">%s</text>' % (W - R + 10, ly + 16 * k, text))
    for i, (label, _, _) in enumerate(lines):
        y = ly + 40 + 18 * i
        o.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="1.5"/>'
                 % (W - R + 10, y - 4, W - R + 30, y - 4, COLOURS[i % len(COLOURS)]))
        o.append('<text x="%d" y="%d">%s</text>' % (W - R + 36, y, label))
    o.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(o) + "\n")


# --- the cases --------------------------------------------------------------

def run_case(cli, name, work):
    out = os.path.join(work, name + ".out")
    subprocess.run([cli, "run", os.path.join(EXAMPLES, name + ".toml"), "-o", out, "--force", "-q",
                    "--no-warnings"], check=True)
    with open(os.path.join(out, "results.json")) as f:
        return json.load(f)


def profiles_at(run):
    """The printed profiles of a run by time: {time: (elevation, solids height, excess pore pressure, e)}."""
    p = run["profiles"]
    by = {}
    for i, t in enumerate(p["time"]):
        by.setdefault(t, []).append(i)
    out = {}
    for t, rows in by.items():
        rows = sorted(rows, key=lambda i: p["elevation"][i])
        z = np.array([p["elevation"][i] for i in rows])
        zs = np.array([p["solids_height"][i] for i in rows])
        # excess pore pressure as the soil carries it: total stress less the
        # hydrostatic pressure and the effective stress of the compression law
        ue = np.array([p["total_stress"][i] - p["hydrostatic_pressure"][i] - p["effective_stress"][i]
                       for i in rows])
        e = np.array([p["void_ratio"][i] for i in rows])
        out[t] = (z, zs, ue, e)
    return out


def soil_of(run):
    s = run["case"]["soil"]
    return s["A1"], s["B1"], s["Z1"], s["C"], s["D"], s["GS"], s["GW"]


def small_strain(run, docs, figs):
    A1, B1, Z1, C, D, GS, GW = soil_of(run)
    H0 = run["case"]["layer"]["H0"]
    q = run["case"]["top"]["LT"]
    E0 = A1 * Z1 ** B1
    av = -A1 * B1 * Z1 ** (B1 - 1.0)
    cv = C * E0 ** D * (1.0 + E0) / (GW * av)
    L = H0 / (1.0 + E0)
    H_end = L * (1.0 + A1 * (q + Z1) ** B1)
    ts = run["timeseries"]
    t = np.array(ts["time"][1:])
    U = (H0 - np.array(ts["height"][1:])) / (H0 - H_end)
    T = cv * t / H0 ** 2
    Ut = terzaghi_U(T)
    dU = np.max(np.abs(U - Ut))
    Tc = np.logspace(-3, math.log10(T.max()), 200)
    svg_plot(os.path.join(docs, "verification-terzaghi-degree.svg"),
             "Small strain: degree of consolidation", "time factor Tv = cv t / H0²", "U",
             lines=[("Terzaghi", Tc, terzaghi_U(Tc))], points=[("", T, U)], logx=True,
             xlim=(1e-3, T.max()), ylim=(0, 1), invert_y=True)
    prof = profiles_at(run)
    lines, points, worst = [], [], 0.0
    for tk in (14, 70, 280, 700, 1400):
        if tk not in prof:
            continue
        z, _, ue, _ = prof[tk]
        Z = (z.max() - z) / (z.max() - z.min())
        Tk = cv * tk / H0 ** 2
        zc = np.linspace(0, 1, 101)
        lines.append(("Tv = %.3g" % Tk, terzaghi_isochrone(zc, Tk), zc))
        points.append(("", ue / q, Z))
        worst = max(worst, np.max(np.abs(ue / q - terzaghi_isochrone(Z, Tk))))
    svg_plot(os.path.join(docs, "verification-terzaghi-isochrones.svg"),
             "Small strain: excess pore pressure isochrones", "u / q", "depth below the drained top / H0",
             lines=lines, points=points, xlim=(0, 1.05), ylim=(0, 1), invert_y=True)
    c = run["consolidation"]
    t50, t90 = 0.19674 * H0 ** 2 / cv, 0.84805 * H0 ** 2 / cv
    figs.append(("Terzaghi: U at every output time", "largest difference in U", dU, 0.003))
    figs.append(("Terzaghi: isochrones at Tv = 0.01 to 1", "largest difference in u / q", worst, 0.03))
    figs.append(("Terzaghi: t50", "relative difference", abs(c["t50"] / t50 - 1), 0.01))
    figs.append(("Terzaghi: t90", "relative difference", abs(c["t90"] / t90 - 1), 0.01))
    figs.append(("Terzaghi: final height", "relative difference",
                 abs(run["args"]["ELEV"][run["summary"]["final_nnode"] - 1] / H_end - 1), 1e-5))
    return {"cv": cv, "t50": (c["t50"], t50), "t90": (c["t90"], t90)}


def finite_strain(run, docs, figs):
    A1, B1, Z1, C, D, GS, GW = soil_of(run)
    H0 = run["case"]["layer"]["H0"]
    q = run["case"]["top"]["LT"]
    E0 = A1 * Z1 ** B1
    eq = A1 * (q + Z1) ** B1
    L = H0 / (1.0 + E0)
    e = np.linspace(eq, E0, 401)
    g = C * e ** D / (GW * (1.0 + e)) * (-(1.0 / B1) * (e / A1) ** (1.0 / B1) / e)
    gm = 0.5 * (g.max() + g.min())
    spread = g.max() / g.min() - 1.0
    ts = run["timeseries"]
    t = np.array(ts["time"][1:])
    U = (H0 - np.array(ts["height"][1:])) / (H0 - L * (1.0 + eq))
    T = gm * t / L ** 2
    dU = np.max(np.abs(U - terzaghi_U(T)))
    Tc = np.logspace(-3, math.log10(T.max()), 200)
    svg_plot(os.path.join(docs, "verification-finite-strain-degree.svg"),
             "Finite strain, constant g: settlement over final settlement", "T = g t / L²", "U",
             lines=[("closed form", Tc, terzaghi_U(Tc))], points=[("", T, U)], logx=True,
             xlim=(1e-3, T.max()), ylim=(0, 1), invert_y=True)
    prof = profiles_at(run)
    lines, points, worst = [], [], 0.0
    for tk in (1, 5, 20, 50, 100):
        if tk not in prof:
            continue
        _, zs, _, ev = prof[tk]
        ltop = zs.max()
        zeta = (ltop - zs) / ltop
        Tk = gm * tk / L ** 2
        zc = np.linspace(0, 1, 101)
        lines.append(("T = %.3g" % Tk, eq + (E0 - eq) * terzaghi_isochrone(zc, Tk), zc))
        points.append(("", ev, zeta))
        worst = max(worst, np.max(np.abs(ev - (eq + (E0 - eq) * terzaghi_isochrone(zeta, Tk)))) / (E0 - eq))
    svg_plot(os.path.join(docs, "verification-finite-strain-isochrones.svg"),
             "Finite strain, constant g: void ratio in the material coordinate", "void ratio e",
             "solids height above, over L", lines=lines, points=points, xlim=(eq - 0.1, E0 + 0.1),
             ylim=(0, 1), invert_y=True)
    figs.append(("Finite strain: U at every output time", "largest difference in U", dU, 0.003))
    figs.append(("Finite strain: void-ratio isochrones", "largest difference over (E0 - e_q)", worst, 0.01))
    return {"E0": E0, "eq": eq, "strain": (E0 - eq) / (1 + E0), "spread": spread, "g": gm, "L": L}


def filling(run, docs, figs):
    A1, B1, Z1, C, D, GS, GW = soil_of(run)
    stage = run["case"]["filling"]["stage"][0]
    m = stage["rate"]
    E0 = A1 * Z1 ** B1
    av = -A1 * B1 * Z1 ** (B1 - 1.0)
    cv = C * E0 ** D * (1.0 + E0) / (GW * av)
    gb = (GS - 1.0) * GW / (1.0 + E0)
    prof = profiles_at(run)
    lines, points, worst = [], [], 0.0
    for tk in sorted(prof):
        if tk <= 0:
            continue
        z, _, ue, _ = prof[tk]
        h = m * tk
        xc = np.linspace(0, 1, 51)
        lines.append(("m²t/cv = %.3g" % (m * m * tk / cv), growing_layer_u(xc * h, tk, m, cv) / h, xc))
        points.append(("", ue / (gb * h), z / z.max()))
        worst = max(worst, np.max(np.abs(ue - gb * growing_layer_u(z / z.max() * h, tk, m, cv))) / (gb * h))
    svg_plot(os.path.join(docs, "verification-filling-rate.svg"),
             "A layer filled at a constant rate: excess pore pressure", "u / (γ′ m t)",
             "height above the base / height", lines=lines, points=points, xlim=(0, 1), ylim=(0, 1))
    figs.append(("Filling at a constant rate: pore pressure at every output time",
                 "largest difference over γ′ m t", worst, 0.005))
    return {"cv": cv, "m": m, "gb": gb}


def balances(runs, figs):
    """Solids: the solids height of the column from its void ratios against the
    solids placed; water: the height lost (or not gained) against the water
    that left through the boundaries."""
    rows = []
    for name, run in runs:
        A1, B1, Z1, C, D, GS, GW = soil_of(run)
        E0 = A1 * Z1 ** B1
        ts = run["timeseries"]
        prof = profiles_at(run)
        ws, ww = 0.0, 0.0
        for i, t in enumerate(ts["time"]):
            h = ts["height"][i]
            solids = ts["dry_unit_weight"][i] * h / (GS * GW)
            placed = prof[t][1].max() if t in prof else None
            if placed is None:
                continue
            ws = max(ws, abs(solids / placed - 1.0))
            nominal = placed * (1.0 + E0)      # the slurry placed, at E0
            water = nominal - h                # the water the column has lost
            out = ts["outflow_top"][i] + ts["outflow_bottom"][i]
            ww = max(ww, abs(water - out) / nominal)
        rows.append((name, ws, ww))
        figs.append(("Solids balance: %s" % name, "largest relative difference", ws, 1e-10))
        figs.append(("Water balance: %s" % name, "largest difference over the height placed", ww, 1e-3))
    return rows


def page(figs, ss, fs, fl, bal):
    ok = lambda w, v, b: "yes" if v <= b else ("**no** (open, see below)" if w in verify_reload.OPEN else "**no**")
    table = "\n".join("| %s | %s | %.2e | %.0e | %s |" % (w, what, v, b, ok(w, v, b)) for w, what, v, b in figs)
    return """# Verification

The program's own results beside closed forms it must reproduce. This page
and its plots are written by `make verify`, which builds the program, runs
the cases `examples/verify_*.toml` and compares; the test `docs_verification`
runs the same comparisons and fails when a figure is worse than its bound.
In every plot the lines are the closed form and the circles the program.

| comparison | figure | value | bound | within |
|---|---|---|---|---|
%(table)s

## Small strain: Terzaghi

`examples/verify_small_strain.toml` is a 1 m layer of weightless solids
(`GS` = 1) under a surcharge `q` of `Z1`/100 on an impervious bottom with a
drained top: the strain stays about 0.2 %%, so the layer follows Terzaghi's
theory with `cv = k (1 + E0) / (GW av)` at E0 (`k = C E0^D`,
`av = -A1 B1 Z1^(B1 - 1)`; here %(cv).4g m²/day) and the time factor
`Tv = cv t / H0²`. The degree of consolidation is the settlement over the
settlement to the equilibrium height `L (1 + A1 (q + Z1)^B1)`, `L = H0 / (1 + E0)`;
`U(Tv) = 1 - Σ 2/M² exp(-M² Tv)`, `M = π (2m + 1) / 2`.

![degree of consolidation](verification-terzaghi-degree.svg)

The excess pore pressure is the total stress less the hydrostatic pressure
and the effective stress of the compression law at the printed void ratio;
Terzaghi's isochrones are `u / q = Σ 2/M sin(M Z) exp(-M² Tv)`, Z the depth
below the drained top over H0.

![isochrones](verification-terzaghi-isochrones.svg)

t50 of the run %(t50r).5g days against Terzaghi's %(t50).5g (Tv = 0.1967);
t90 %(t90r).5g against %(t90).5g (Tv = 0.8481).

## Finite strain with a constant coefficient

In the material coordinate (the solids height ζ), the large-strain
consolidation of weightless solids obeys `∂e/∂t = ∂/∂ζ (g(e) ∂e/∂ζ)` with
`g(e) = k / (GW (1 + e)) · (−ds'/de)`: where `g` is constant the equation is
linear, and a layer loaded at once has Terzaghi's solution in ζ, the solids
height `L` and the time factor `T = g t / L²`, whatever the strain
(Gibson, England and Hussey, 1967). `examples/verify_finite_strain.toml`
places the slurry at E0 = %(E0).4g and loads it to e_q = %(eq).4g, a strain of
%(strain).0f %% of the layer; `D` is chosen so that `g` stays within
%(spread).2f %% of %(g).4g m²/day over that range. The degree of
consolidation is the settlement over `L (E0 − e_q)`:

![finite-strain degree of consolidation](verification-finite-strain-degree.svg)

and the void ratio follows `e = e_q + (E0 − e_q) Σ 2/M sin(M ζ′) exp(−M² T)`,
ζ′ the solids height above the point over L:

![finite-strain isochrones](verification-finite-strain-isochrones.svg)

## A layer filled at a constant rate

A layer growing at the rate `m` on an impervious base, of small strain and
constant `cv`, has the excess pore pressure (Gibson, 1958)
`u = γ′ m t − γ′ (π cv t)^(−1/2) exp(−x²/4 cv t) ∫ ξ tanh(m ξ / 2 cv) cosh(x ξ / 2 cv t) exp(−ξ²/4 cv t) dξ`,
x the height above the base, γ′ = (GS − 1) GW / (1 + E0) the buoyant unit
weight (here %(gb).4g kN/m³), the integral from 0 to infinity (evaluated by
the trapezoid rule). `examples/verify_filling_rate.toml` fills an empty pond
at m = %(m).3g m/day with `cv` = %(cvf).4g m²/day, the strain below 0.2 %%:

![filling at a constant rate](verification-filling-rate.svg)

## Solids and water balances

For every case above, at every output time: the solids height of the column
from its void ratios, `Σ Δz / (1 + e_m)` (the average dry unit weight times
the height over `GS GW`), against the solids the column holds by its
material coordinate (the solids height below the top node); and the water
the column has lost, the slurry placed at E0 less the height, against the
outflow through the top and the bottom.

| case | solids: largest relative difference | water: largest difference over the height placed |
|---|---|---|
%(bal)s

## Any run against the equilibrium height

`examples/verify.py` sets any run's final height beside the equilibrium
height of its case, `L + A1 [(q + Z1 + g L)^(B1+1) − (q + Z1)^(B1+1)] / (g (B1 + 1))`,
`g = (GS − 1) GW`, and, for weightless solids on an impervious bottom, its
degree of consolidation beside Terzaghi's at every output time (for a case
the closed form does not describe it says so). It needs only Python's
standard library:

```sh
build/app/slurrysim run examples/verify_small_strain.toml -q
python3 examples/verify.py verify_small_strain.out
```
""" % {"table": table, "cv": ss["cv"], "t50r": ss["t50"][0], "t50": ss["t50"][1], "t90r": ss["t90"][0],
       "t90": ss["t90"][1], "E0": fs["E0"], "eq": fs["eq"], "strain": 100 * fs["strain"],
       "spread": 100 * fs["spread"], "g": fs["g"], "gb": fl["gb"], "m": fl["m"], "cvf": fl["cv"],
       "bal": "\n".join("| `%s` | %.2e | %.2e |" % r for r in bal)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cli", required=True, help="the slurrysim program")
    ap.add_argument("--work", help="folder for the runs (default: a scratch folder, removed)")
    ap.add_argument("--docs", help="folder for verification.md and its plots (default: docs/, or none with --check)")
    ap.add_argument("--check", action="store_true", help="status 1 when a figure is worse than its bound")
    a = ap.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="slurrysim-verify-")
    docs = a.docs or (None if a.check else os.path.join(ROOT, "docs"))
    plots = docs or os.path.join(work, "plots")
    os.makedirs(work, exist_ok=True)
    os.makedirs(plots, exist_ok=True)
    try:
        figs = []
        runs = [(n, run_case(a.cli, n, work)) for n in
                ("verify_small_strain", "verify_finite_strain", "verify_filling_rate")]
        ss = small_strain(runs[0][1], plots, figs)
        fs = finite_strain(runs[1][1], plots, figs)
        fl = filling(runs[2][1], plots, figs)
        bal = balances(runs, figs)
        reload = verify_reload.verify(a.cli, work, plots, figs, terzaghi_U, svg_plot)
        text = page(figs, ss, fs, fl, bal) + verify_reload.section(reload)
        with open(os.path.join(plots, "verification.md"), "w") as f:
            f.write(text)
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)
    bad = [f for f in figs if not f[2] <= f[3] and f[0] not in verify_reload.OPEN]
    for w, what, v, b in figs:
        print("%-62s %-44s %.2e %s %.0e" % (w, what, v, "<=" if v <= b else "> ", b))
    if docs:
        print("written: %s" % os.path.join(docs, "verification.md"))
    return 1 if a.check and bad else 0


if __name__ == "__main__":
    sys.exit(main())
