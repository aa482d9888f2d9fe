"""The soil laws from laboratory data, and case values from observed heights.

    fit = slurrysim.fit_soil("lab/compression.csv", "lab/permeability.csv",
                             units="kPa, m, day")
    fit["constants"]["A1"], fit["standard_errors"]["A1"], fit["soil_table"]

    cal = slurrysim.calibrate("column.toml", "lab/column_heights.csv",
                              ["soil.C", "soil.D"], jobs=4)
    cal["values"]["soil.C"], cal["standard_errors"]["soil.C"], cal["residuals"]

Both are made by the slurrysim program (`slurrysim fit`, `slurrysim
calibrate`), so they give the very numbers the command line gives; they
return its fit.json and calibration.json as plain data. Bad data raise
ValueError with every problem, each with its file and line (data given as
numbers: "the compression pairs, pair 3"; a case given as a table: "the
case table").
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from . import case as case_module
from .case import exit_statuses
from .runner import FatalStop, WriteFailed, end_program


def _csv(pairs, header, folder, name):
    """A CSV file of (x, y) pairs in `folder`, for data given as numbers."""
    path = os.path.join(folder, name)
    with open(path, "w") as fh:
        fh.write(header + "\n")
        for x, y in pairs:
            fh.write("%r,%r\n" % (float(x), float(y)))
    return path


def _named(text, given):
    """text with the scratch files made of given data named as that data.

    given maps such a file to its name ("the compression pairs"). A line of
    a file of pairs is a pair (the first after the header is pair 1); the
    lines of a case table written out as TOML mean nothing to its caller.
    """
    import re

    def pair(m):
        return "(pair %d)" % (int(m.group(1)) - 1)

    lines = text.split("\n")
    for path, (name, pairs) in given.items():
        def where(m):
            return "%s, pair %d:" % (name, int(m.group(1)) - 1) if pairs else "%s:" % name
        for k, line in enumerate(lines):
            if path not in line:
                continue
            if pairs:
                line = re.sub(r"\(line (\d+)\)", pair, line)
            lines[k] = re.sub(re.escape(path) + r":(\d+):", where, line).replace(path, name)
    return "\n".join(lines)


def _as_arguments(text, arguments):
    """text with the program's options named as the Python arguments.

    arguments maps an option to its argument ("--e0": "e0"): "--e0 -3: ..."
    reads "e0=-3: ...", "give it with --e0" reads "give it with e0=".
    """
    import re

    for option, name in arguments.items():
        text = re.sub(re.escape(option) + r"(?![\w-])(?: (?=\S+:))?", name + "=", text)
    return text


def _run(args, progress, given=None, arguments=None):
    """Runs the program; returns its standard output, raises on a failure."""
    command = [case_module.find_command()] + args
    errors = []
    # What the program prints on stdout is a few lines: it cannot fill the
    # pipe while stderr is being read.
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stderr:
            line = line.rstrip("\n")
            if line.startswith("slurrysim: error: "):
                errors.append(line[len("slurrysim: error: "):])
            elif callable(progress):
                progress(line)
            elif progress:
                print(line, file=sys.stderr, flush=True)
        out = proc.stdout.read()
        status = proc.wait()
    except BaseException:
        # Interrupted here (a notebook's KeyboardInterrupt reaches the
        # caller only) or failed in a progress callback: the program and its
        # runs are ended and waited for before the exception goes on.
        end_program(proc, signal.SIGTERM)
        raise
    finally:
        proc.stdout.close()
        proc.stderr.close()
    message = "\n".join(_as_arguments(_named(e, given or {}), arguments or {}) for e in errors) or \
        "slurrysim %s ended with status %d" % (args[0], status)
    statuses = exit_statuses()
    if status == statuses["bad_input"]:
        raise ValueError(message)
    if status == statuses["fatal_stop"]:
        raise FatalStop(message)
    if status != statuses["ok"]:
        raise WriteFailed(message)
    return out


def _results(args, folder, progress, json_name, text, given=None, arguments=None):
    """Runs the program with args into folder; its JSON file json_name as a
    dict, with the content of the file text[1] under the key text[0].

    The files in folder name given data as the dict does: the scratch
    files they name are gone when the caller reads them.
    """
    _run(args + ["-o", folder], progress, given, arguments)
    for name in os.listdir(folder) if given else ():
        path = os.path.join(folder, name)
        if not name.endswith((".json", ".toml", ".svg")) or not os.path.isfile(path):
            continue
        with open(path) as fh:
            old = fh.read()
        new = _named(old, given)
        if new != old:
            with open(path, "w") as fh:
                fh.write(new)
    with open(os.path.join(folder, json_name)) as fh:
        result = json.load(fh)
    with open(os.path.join(folder, text[1])) as fh:
        result[text[0]] = fh.read()
    return result


def fit_soil(compression=None, permeability=None, e0=None, on="e", units=None, output=None,
             shrinkage=None, cracking=None):
    """Fits the soil laws to laboratory data; returns fit.json as a dict.

    compression: a CSV file of effective stress, void ratio (one header row),
    or a sequence of (stress, void ratio) pairs, for e = A1 (s' + Z1)^B1;
    permeability likewise with void ratio, hydraulic conductivity, for
    k = C e^D; shrinkage with suction, void ratio, for e = A2 s^B2; cracking
    with total vertical stress, the void ratio at which cracks started, for
    1 / (b s + a)^c + 1 / d. Give at least one. e0 holds A1 Z1^B1 at that
    value (and bounds the drying void ratios); on = "e" or "ln-e" chooses
    the residuals of the laws of void ratio; units labels the outputs. The
    result also holds "soil_table", soil.toml as text (its [soil] and
    [desiccation] tables). output: the folder for soil.toml, fit.json and
    fit.svg (default: none kept).
    """
    work = tempfile.mkdtemp(prefix="slurrysim-fit-")
    given = {}
    try:
        args = ["fit", "--on", on]
        for option, data, header in (("compression", compression, "effective stress,void ratio"),
                                     ("permeability", permeability, "void ratio,hydraulic conductivity"),
                                     ("shrinkage", shrinkage, "suction,void ratio"),
                                     ("cracking", cracking, "total vertical stress,void ratio at cracking")):
            if data is None:
                continue
            if not isinstance(data, (str, os.PathLike)):
                data = _csv(data, header, work, option + ".csv")
                given[data] = ("the %s pairs" % option, True)
            args += ["--" + option, os.fspath(data)]
        if e0 is not None:
            args += ["--e0", repr(float(e0))]
        if units:
            args += ["--units", units]
        return _results(args, output if output is not None else os.path.join(work, "out"), False,
                        "fit.json", ("soil_table", "soil.toml"), given,
                        {"--e0": "e0", "--units": "units", "--compression": "compression",
                         "--permeability": "permeability", "--shrinkage": "shrinkage", "--cracking": "cracking"})
    finally:
        shutil.rmtree(work, ignore_errors=True)


def calibrate(case, observed, free, jobs=None, output=None, bounds=None, max_iterations=None,
              central=False, step=None, progress=False):
    """Fits case values to observed heights; returns calibration.json as a dict.

    case: a case file, or a case table as load_case gives it; observed: a CSV
    file of time, height (one header row) or a sequence of (time, height)
    pairs; free: the case keys to fit ("soil.C,soil.D" or a list); bounds:
    {key: (low, high)}, None for an open side; jobs: runs at a time. The
    result also holds "calibrated_case", the case file with the fitted
    values, as text. progress: True sends the line of every iteration to
    stderr, a callable receives each line. output: the folder for the
    results (default: none kept).
    """
    work = tempfile.mkdtemp(prefix="slurrysim-calibrate-")
    given = {}
    try:
        if isinstance(case, dict):
            path = os.path.join(work, "case.toml")
            with open(path, "w") as fh:
                fh.write(case_module._toml(case))
            case = path
            given[path] = ("the case table", False)
        if not isinstance(observed, (str, os.PathLike)):
            observed = _csv(observed, "time,height", work, "observed.csv")
            given[observed] = ("the observed pairs", True)
        keys = free if isinstance(free, str) else ",".join(free)
        args = ["calibrate", os.fspath(case), "--observed", os.fspath(observed), "--free", keys]
        for key, (low, high) in (bounds or {}).items():
            args += ["--bound", "%s=%s:%s" % (key, "" if low is None else repr(float(low)),
                                              "" if high is None else repr(float(high)))]
        if jobs:
            args += ["-j", str(int(jobs))]
        if max_iterations:
            args += ["--max-iterations", str(int(max_iterations))]
        if central:
            args.append("--central")
        if step:
            args += ["--step", repr(float(step))]
        return _results(args, output if output is not None else os.path.join(work, "out"), progress,
                        "calibration.json", ("calibrated_case", "calibrated.toml"), given)
    finally:
        shutil.rmtree(work, ignore_errors=True)
