#!/usr/bin/env python3
"""Throughput of a sampled sweep of 200 cases: the command line at -j 1, -j 4
and -j = the cores, and slurrysim.sweep through a Dask LocalCluster with one
worker process per core. A measurement, not a test.

    /usr/bin/python3 bench/sweep_scaling.py [--build build] [--cases 200]

Debian's Python sees python3-distributed; without it the Dask row is left
out. The machine's load average is printed before and after: on a shared
machine the scaling is only as good as the cores that are free.
"""

import argparse
import glob
import logging
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

# About a third of a second a case on one core: a 6 m layer over a pervious
# bottom settling to its steady state in steps of at most 2 days. The soil
# is the examples' one, as python/tests/support.py has it: a copy, so that
# the bench needs nothing of the tests.
CASE = """units = "kPa, m, day"
[soil]
A1 = 7.72
B1 = -0.22
Z1 = 0.022
C = 1e-7
D = 4.65
GS = 2.82
GW = 9.81
ME = 1.5
[layer]
H0 = 6.0
[top]
type = "surcharge"
LT = 0.0
[bottom]
type = "pervious"
[time]
outputs = [10, 100, 1000, 10000]
max_step = 2.0
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--cases", type=int, default=200)
    opts = parser.parse_args()
    cli = os.path.join(opts.build, "app", "slurrysim")
    os.environ.setdefault("SLURRYSIM_LIB", os.path.join(opts.build, "libslurrysim.so"))
    os.environ.setdefault("SLURRYSIM_CLI", cli)
    sys.path.insert(0, os.path.join(SOURCE, "python"))
    cores = os.cpu_count() or 1
    sampling = ["--sample", "soil.C=lognormal(1e-7,1.3)", "--samples", str(opts.cases), "--seed", "1"]

    work = tempfile.mkdtemp(prefix="slurrysim-scaling-")
    try:
        case = os.path.join(work, "pond.toml")
        with open(case, "w") as fh:
            fh.write(CASE)
        print("%d cases, %d cores; load average before: %s" % (opts.cases, cores, load()))
        rows = []
        for jobs in sorted({1, 4, cores}):
            out = os.path.join(work, "j%d" % jobs)
            c0 = children_cpu()
            t0 = time.perf_counter()
            # The sweep tells each case's end on stderr: what comes after the
            # last one (the summary and the bands) runs on one core.
            sweep = subprocess.Popen([cli, "sweep", case, *sampling, "-j", str(jobs), "-o", out],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            last_end = t0
            for line in sweep.stderr:
                if ": sweep " in line:
                    last_end = time.perf_counter()
            if sweep.wait() != 0:
                raise SystemExit("slurrysim sweep -j %d ended with status %d" % (jobs, sweep.returncode))
            wall = time.perf_counter() - t0
            rows.append(("slurrysim sweep -j %d" % jobs, jobs, wall, children_cpu() - c0,
                         time.perf_counter() - last_end))
        dask = dask_row(cli, case, sampling, work, cores)
        if dask:
            rows.append(dask)
        base = rows[0][2]
        # The CPU time of the runs tells contention for the cores (wall time
        # grows, CPU time does not) from contention for memory and caches
        # (both grow). Dask's workers are not children of this process.
        # "after last [s]": from the end of the last case to the end of the
        # sweep, the part no number of jobs shortens.
        print("%-34s %9s %9s %9s %11s %12s %15s" % ("", "wall [s]", "cases/s", "speed-up", "efficiency",
                                                    "cpu/case [s]", "after last [s]"))
        for name, jobs, wall, cpu, after in rows:
            print("%-34s %9.2f %9.1f %9.2f %11.2f %12s %15s" % (
                name, wall, opts.cases / wall, base / wall, base / wall / jobs,
                "%.3f" % (cpu / opts.cases) if cpu is not None else "-",
                "%.2f" % after if after is not None else "-"))
        print("one case on one core: %.3f s; load average after: %s" % (base / opts.cases, load()))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def dask_row(cli, case, sampling, work, cores):
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    try:
        from distributed import Client, LocalCluster
    except ImportError as err:
        print("no Dask row: %s cannot import distributed (%s)" % (sys.executable, err))
        return None
    import slurrysim
    prepared = os.path.join(work, "prepared")
    subprocess.run([cli, "sweep", case, *sampling, "--prepare", "-o", prepared], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    paths = sorted(glob.glob(os.path.join(prepared, "sample-*", "case.toml")))
    with LocalCluster(n_workers=cores, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.CRITICAL) as cluster, \
            Client(cluster) as client:
        client.wait_for_workers(cores)
        # Reading and checking the cases happens on the caller's side,
        # before any task goes out; it is timed with the runs.
        t0 = time.perf_counter()
        results = slurrysim.sweep(paths, executor=client.get_executor())
        wall = time.perf_counter() - t0
    assert len(results) == len(paths) and all(r["ok"] for r in results)
    return ("slurrysim.sweep, Dask, %d workers" % cores, cores, wall, None, None)


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def load():
    return " ".join("%.1f" % x for x in os.getloadavg())


if __name__ == "__main__":
    main()
