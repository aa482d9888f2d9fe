"""Shared helpers of the binding's tests: where things are, case files and number comparison."""

import json
import math
import os
import shutil
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.normpath(os.path.join(HERE, "..", ".."))
REFERENCE_DIR = os.environ.get("SLURRYSIM_REFERENCE_DIR") or os.path.join(
    SOURCE_DIR, "tests", "golden")

# The same arithmetic gives the same doubles; the margin only absorbs a
# value printed and read back in another decimal form.
REL_TOL = 1e-9


# The units line and the [soil] table of the examples' soil, as a case file
# has them.
EXAMPLE_SOIL = """units = "kPa, m, day"
[soil]
A1 = 7.72
B1 = -0.22
Z1 = 0.022
C = 1e-7
D = 4.65
GS = 2.82
GW = 9.81
ME = 1.5
"""


def settling_case(h0, bottom, outputs, max_step):
    """A layer of the examples' soil, h0 thick, settling under its own weight
    (no surcharge) over a bottom given by the lines of its [bottom] table,
    written at the output times `outputs` (a TOML array) in steps of at most
    max_step."""
    return (EXAMPLE_SOIL + "[layer]\nH0 = %s\n[top]\ntype = \"surcharge\"\nLT = 0.0\n[bottom]\n%s\n"
            "[time]\noutputs = %s\nmax_step = %s\n" % (h0, bottom, outputs, max_step))


def close(x, y, rel=REL_TOL):
    if x == y:
        return True
    if isinstance(x, float) and isinstance(y, float) and math.isnan(x) and math.isnan(y):
        return True
    return abs(x - y) <= rel * max(abs(x), abs(y))


def first_difference(got, want, rel=REL_TOL):
    """None when the two values (numbers or lists of numbers) agree, else where they part."""
    if isinstance(want, list):
        if not isinstance(got, list):
            return "a list expected, got %r" % (got,)
        if len(got) != len(want):
            return "length %d, expected %d" % (len(got), len(want))
        for k, (g, w) in enumerate(zip(got, want)):
            if not close(g, w, rel):
                return "slot %d: %r, expected %r" % (k + 1, g, w)
        return None
    return None if close(got, want, rel) else "%r, expected %r" % (got, want)


def reference(name):
    """(case arguments, written-back arguments or None, console text) of a reference run."""
    folder = os.path.join(REFERENCE_DIR, name)
    if not os.path.isfile(os.path.join(folder, "case.json")):
        # The reference runs belong to the repository: without them the
        # tests fail instead of passing with nothing compared.
        raise AssertionError("the reference run %s is missing: the reference runs belong to the "
                             "repository (tests/golden); restore them or set "
                             "SLURRYSIM_REFERENCE_DIR" % folder)
    with open(os.path.join(folder, "case.json")) as fh:
        args = json.load(fh)["args"]
    written = None
    if os.path.exists(os.path.join(folder, "args.json")):
        with open(os.path.join(folder, "args.json")) as fh:
            written = json.load(fh)
    with open(os.path.join(folder, "console.txt"), errors="replace") as fh:
        console = fh.read()
    return args, written, console


class TemporaryFolder:
    """A fresh folder for one test class, removed afterwards."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="slurrysim-py-")

    def join(self, *parts):
        return os.path.join(self.path, *parts)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)
