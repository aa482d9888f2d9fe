#!/usr/bin/env python3
"""Latency of the server's check, which the page asks for as the case is
typed: POST /api/check of each template and of the worked plan, one after
another, and of the fresh case from 8 clients at once. A measurement, not a
test.

    /usr/bin/python3 bench/check_latency.py [--build build] [--repeat 40]
"""

import argparse
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(SOURCE, "build"))
    p.add_argument("--program", help="the program (default: BUILD/app/slurrysim)")
    p.add_argument("--repeat", type=int, default=40)
    a = p.parse_args()
    program = os.path.abspath(a.program or os.path.join(a.build, "app", "slurrysim"))
    os.environ["SLURRYSIM"] = program
    sys.path.insert(0, os.path.join(SOURCE, "tests", "serve"))
    import serving

    cases = [(n, serving.new_case(n)) for n in ("fresh", "filling", "desiccation")]
    with open(os.path.join(SOURCE, "examples", "plans", "pond_three_seasons.toml")) as f:
        cases.append(("plan", f.read()))
    s = serving.Server()
    try:
        print("%-24s %9s %9s %9s" % ("case", "median ms", "p90 ms", "max ms"))
        for name, text in cases:
            times = []
            for _ in range(a.repeat):
                t0 = time.perf_counter()
                s.json("POST", "/api/check", text)
                times.append(1000 * (time.perf_counter() - t0))
            times.sort()
            print("%-24s %9.1f %9.1f %9.1f" % (name, statistics.median(times),
                                              times[int(0.9 * (len(times) - 1))], times[-1]))
        fresh = cases[0][1]
        times, lock = [], threading.Lock()

        def client():
            for _ in range(a.repeat):
                t0 = time.perf_counter()
                s.json("POST", "/api/check", fresh)
                with lock:
                    times.append(1000 * (time.perf_counter() - t0))

        threads = [threading.Thread(target=client) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        times.sort()
        print("%-24s %9.1f %9.1f %9.1f" % ("%s, 8 at once" % cases[0][0], statistics.median(times),
                                          times[int(0.9 * (len(times) - 1))], times[-1]))
    finally:
        s.close()


if __name__ == "__main__":
    main()
