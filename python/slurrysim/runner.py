"""Running one simulation through the slurrysim program and collecting what it returns.

The program makes every run: it takes and clears the folder under its lock,
runs the library in a child of its own there and writes results.json. Its
exit statuses come from `slurrysim check --folder-facts`, and how a run
ended (and why a folder was refused) from the end object of its --events.
"""

import ctypes
import dataclasses
import json
import math
import numbers
import os
import re
import signal
import subprocess
import sys
import threading
import warnings
from typing import List, Optional

from . import library


class SlurrysimError(Exception):
    """A run that did not end normally."""

    def __init__(self, message, console_path=None):
        super().__init__(message)
        self.message = message
        self.console_path = console_path


class FolderInUse(OSError):
    """Another run (of this binding or of the command line) holds the output folder."""


class FatalStop(SlurrysimError):
    """The library refused the input or met a condition the model cannot survive.

    `result` is the Result of the results.json the program wrote for the
    stopped run (its summary, the arguments as written back), or None.
    """

    result = None


class WriteFailed(SlurrysimError):
    """A result file could not be written."""


@dataclasses.dataclass
class Result:
    """Everything a run hands back: the written-back arguments by name and the summary.

    VOID and ELEV hold the final column (relative void ratio, elevation),
    bottom node first. RNODE, RELEV and RVOID hold one profile of 51 rows
    per results-writer call, in the order of RTIME. TDES and TSWE are None
    when the run did not reach the event they record, steady_height when no
    steady-state profile was computed.
    """

    H0: float
    KTOP: int
    KBOT: int
    LT: float
    HT: float
    VT: float
    VB: float
    HB: float
    LX: float
    OPT: List[float]
    TBF: List[float]
    TEF: List[float]
    FRH: List[float]
    VOID: List[float]
    ELEV: List[float]
    RNODE: List[List[float]]
    RELEV: List[List[float]]
    RVOID: List[List[float]]
    RHGT: List[float]
    RTIME: List[float]
    CTIME: List[float]
    CDEPTH: List[float]
    CHGT: List[float]
    CVTOT: List[float]
    CVCRK: List[float]
    CVFLU: List[float]
    CLOSS: List[float]
    CRATE: List[float]
    HSOLID: float
    TDES: Optional[float]
    TSWE: Optional[float]
    end_reason: str
    min_void_node: int
    final_nnode: int
    has_steady: bool
    hmax: float
    steady_height: Optional[float]
    end_time: float
    steps: int
    passes: int
    message: str
    console_path: str
    directory: str
    # The void ratio itself of the final column, bottom first (VOID is the
    # argument as written back: the void ratio divided by E0).
    void_ratio: List[float] = dataclasses.field(default_factory=list)
    # With run(..., files=True), the tables of the command line by column
    # name (lists, or numpy arrays when numpy is there; None for an empty
    # cell as a list, nan as an array): step_series the start and the accepted steps of
    # steps.csv, timeseries and profiles those of results.json, and
    # consolidation its degree-of-consolidation record (t50, t90). None
    # otherwise.
    step_series: Optional[dict] = None
    timeseries: Optional[dict] = None
    profiles: Optional[dict] = None
    consolidation: Optional[dict] = None
    # The summary of results.json as the program wrote it ("end" in words,
    # "end_reason" as its code, ...).
    summary: Optional[dict] = None


def run(case, out_dir, force=False, files=True):
    """Runs a case (a dict from load_case, or the path of a case file) in out_dir.

    The run is made by the slurrysim program, which leaves in out_dir the
    files of `slurrysim run` (results.json, the CSV tables and the SVG
    plots), and the result carries the step series, the time series and the
    profiles besides the written-back arguments. A KeyboardInterrupt stops
    the run cleanly, its files complete, before it is raised again (a
    second one ends it at once). `files` is accepted for callers that still
    pass it: every run leaves its files. A deposition plan ([[phase]]) is
    refused with PlanNotRunHere before anything runs: the program runs it.
    """
    del files
    from .case import _refuse_plan, check_file, might_be_plan, plan_refusal
    if isinstance(case, (str, os.PathLike)):
        if might_be_plan(case):
            _refuse_plan(check_file(case), os.fspath(case))
    elif isinstance(case, dict) and "phase" in case:
        raise plan_refusal("the case", len(case["phase"]) if isinstance(case["phase"], list) else 1)
    return _run_command(case, out_dir, force)


def run_arguments(arguments, out_dir, force=False):
    """Runs velmor_run with the input arguments given by name.

    A scalar not given is 0; an array given shorter than its capacity is
    padded with 0.0. Integers must be whole numbers that fit in 32 bits and
    reals finite numbers: a value the library would see cut or wrapped is
    refused with a ValueError or TypeError naming it. The run is made by the
    slurrysim program (`slurrysim run --arguments - -o out_dir`): out_dir is
    created when missing, a non-empty one is refused unless force, one in use
    by another run always; in a used folder every file of an earlier run is
    removed first. The folder receives the library's files, its console
    transcript (console.txt) and results.json (the summary and every
    written-back argument). Returns a Result; raises FatalStop or
    WriteFailed when the run did not end normally.
    """
    check_arguments(arguments)
    text = json.dumps(_plain_arguments(arguments))
    results = _results_of_run(["--arguments", "-"], text, out_dir, force)
    return _result_of_arguments(results, os.path.abspath(os.fspath(out_dir)))


def _plain_arguments(arguments):
    """The arguments as JSON values: integers, numbers and lists of numbers."""
    plain = {}
    for name, value in arguments.items():
        kind = library.KIND[name]
        if kind == "int":
            plain[name] = int(value)
        elif kind == "real":
            plain[name] = float(value)
        else:
            plain[name] = [float(x) for x in value]
    return plain


def _result_of_arguments(results, out_dir):
    """The Result of a raw argument run, from its results.json."""
    names = _end_reason_names()
    console_path = os.path.join(out_dir, "console.txt")
    result = _result(results["summary"], dict(results["args"]), console_path, out_dir,
                     lambda code: names.get(code, "unknown"))
    result.void_ratio = list(results["final"]["void_ratio"])
    result.summary = results["summary"]
    return result


_INT32 = (-2 ** 31, 2 ** 31 - 1)


def check_arguments(given):
    """Refuses what velmor_run could only receive cut, wrapped or as no number.

    Unknown names, integers that are not whole numbers or do not fit in 32
    bits, reals that are not finite numbers (as a case file refuses them),
    arrays longer than their room.
    """
    unknown = sorted(set(given) - set(library.INPUT_NAMES))
    if unknown:
        raise ValueError("not arguments of velmor_run: %s" % ", ".join(unknown))
    for name, value in given.items():
        kind = library.KIND[name]
        if kind == "int":
            _check_int(name, value)
        elif kind == "real":
            _check_real(name, value)
        else:
            try:
                values = list(value)
            except TypeError:
                raise TypeError("%s = %s: must be a list of numbers" % (name, _shown(value))) from None
            room = library.CAPACITY[kind]
            if len(values) > room:
                raise ValueError("%s has %d values; room for %d" % (name, len(values), room))
            for k, x in enumerate(values):
                _check_real("%s[%d]" % (name, k + 1), x)


def _shown(value):
    text = repr(value)
    return text if len(text) <= 60 else text[:60] + "..."


def _check_int(name, value):
    if isinstance(value, bool) or not isinstance(value, (numbers.Integral, float)):
        raise TypeError("%s = %s: must be an integer" % (name, _shown(value)))
    if isinstance(value, float) and not (math.isfinite(value) and value.is_integer()):
        raise ValueError("%s = %s: must be a whole number" % (name, _shown(value)))
    if not _INT32[0] <= int(value) <= _INT32[1]:
        raise ValueError("%s = %s: must be an integer from %d to %d" % ((name, _shown(value)) + _INT32))


def _check_real(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s = %s: must be a number" % (name, _shown(value)))
    if not math.isfinite(value):
        raise ValueError("%s = %s: must be a finite number" % (name, _shown(value)))


def _written_count(values):
    """The slots up to the last one the library wrote."""
    n = len(values)
    while n > 0 and values[n - 1] == library.UNWRITTEN:
        n -= 1
    return n


def _result(summary, written, console_path, out_dir, end_reason_name=None):
    """A Result of the summary and the written-back arguments; the end
    reason named by end_reason_name(code), by default the library's name."""
    w = dict(written)
    nnode = summary["final_nnode"]
    w["VOID"] = w["VOID"][:nnode]
    w["ELEV"] = w["ELEV"][:nnode]
    calls = _written_count(w["RTIME"])
    rows = library.PROFILE_ROWS
    w["RTIME"] = w["RTIME"][:calls]
    w["RHGT"] = w["RHGT"][:calls]
    for name in ("RNODE", "RELEV", "RVOID"):
        flat = w[name]
        w[name] = [flat[k * rows:(k + 1) * rows] for k in range(calls)]
    records = _written_count(w["CTIME"])
    for name in library.SERIES_NAMES:
        w[name] = w[name][:records]
    for name in ("TDES", "TSWE"):
        if w[name] == library.UNWRITTEN:
            w[name] = None
    return Result(
        **w,
        end_reason=(end_reason_name or library.end_reason_name)(summary["end_reason"]),
        min_void_node=summary["min_void_node"],
        final_nnode=nnode,
        has_steady=bool(summary["has_steady"]),
        hmax=summary["hmax"],
        steady_height=summary["steady_height"] if summary["has_steady"] else None,
        end_time=summary["end_time"],
        steps=summary["steps"],
        passes=summary["passes"],
        message=summary["message"],
        console_path=console_path,
        directory=out_dir,
    )


def _end_reason_names():
    from .case import folder_facts
    return {r["code"]: r["name"] for r in folder_facts()["end_reasons"]}


def _numbers(values):
    """A column as a numpy array when numpy is there, else as a list."""
    try:
        import numpy
    except ImportError:
        return list(values)
    return numpy.array([math.nan if v is None else v for v in values], dtype=float)


def _read_steps(path):
    """steps.csv by column: the names of the results.json columns."""
    names = ["time", "height", "settlement_from_start", "settlement_from_highest",
             "degree_of_consolidation", "outflow_top", "outflow_bottom", "velocity_top",
             "velocity_bottom", "solids_placed", "water_placed", "water_stored", "water_made"]
    columns = {n: [] for n in names}
    with open(path) as fh:
        next(fh, None)  # the header; the data rows hold numbers only
        for line in fh:
            cells = line.rstrip("\n").split(",")
            for name, cell in zip(names, cells):
                columns[name].append(float(cell) if cell else None)
    return {n: _numbers(v) for n, v in columns.items()}


def end_program(proc, first_signal, text=None):
    """Stops a program started with pipes after an exception in its caller, and waits for it.

    The program gets first_signal and its output is read to its end (a
    program that writes to a closed pipe would die of SIGPIPE later, or
    block); a further KeyboardInterrupt while it ends kills it at once. It
    is always waited for: no process is left behind, running or unwaited.
    """
    try:
        proc.send_signal(first_signal)
    except ProcessLookupError:
        pass
    while True:
        try:
            proc.communicate(input=text)
            return
        except KeyboardInterrupt:
            proc.kill()
        except ValueError:
            # The input was already sent, or the pipes are closed.
            text = None
            try:
                proc.wait()
                return
            except KeyboardInterrupt:
                proc.kill()


def _end_with_caller():
    """In the program's process before its exec: it ends with the caller.

    The program's own child, which makes the run, ends with the program;
    a caller killed (subprocess.run(timeout=...) kills only the caller) so
    leaves no run behind, holding its folder.
    """
    if _PRCTL is not None:
        _PRCTL(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


try:
    _PRCTL = ctypes.CDLL(None, use_errno=True).prctl if sys.platform.startswith("linux") else None
except (OSError, AttributeError):
    _PRCTL = None


def _program_run(source, text, out_dir, force):
    """`slurrysim run SOURCE -o out_dir`: (exit status, error lines, standard error, end event).

    SOURCE is the program's arguments naming what to run (a case file, "-"
    for a case on standard input, or "--arguments -"); `text` goes to its
    standard input. The end event is the last object of its --events (None
    when it wrote none).
    """
    from .case import find_command
    # The events come through a pipe of their own, read as they come.
    read_end, write_end = os.pipe()
    command = [find_command(), "run"] + list(source) + ["-o", os.path.abspath(os.fspath(out_dir)), "-q",
                                                         "--events", str(write_end)] + (["--force"] if force else [])
    events = []
    reader = threading.Thread(target=_read_events, args=(read_end, events), daemon=True)
    try:
        proc = subprocess.Popen(command, stdin=subprocess.PIPE if text is not None else subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, pass_fds=(write_end,),
                                preexec_fn=_end_with_caller if _PRCTL is not None else None)
    except BaseException:
        os.close(read_end)
        raise
    finally:
        os.close(write_end)
    reader.start()
    try:
        _, err = proc.communicate(input=text)
    except BaseException:
        # Stopped as Ctrl-C stops the program: after the current step, with
        # every file complete.
        end_program(proc, signal.SIGINT)
        raise
    finally:
        reader.join()
    end = next((e for e in reversed(events) if e.get("event") == "end"), None)
    errors = [line[len("slurrysim: error: "):] for line in err.splitlines()
              if line.startswith("slurrysim: error: ")]
    if text is not None and source != ["--arguments", "-"]:
        # The lines of the TOML text made from the dict mean nothing to its caller.
        errors = [re.sub(r"^<stdin>:(\d+:)? ", "", e) for e in errors]
    return proc.returncode, errors, err, end


def _read_events(fd, into):
    """The objects of a program's --events, to the end of its pipe."""
    with os.fdopen(fd, "r", encoding="utf-8", errors="replace") as pipe:
        for line in pipe:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if isinstance(event, dict):
                into.append(event)


def _read_results(out_dir):
    """The results.json of a run folder, or None when the run left none."""
    try:
        with open(os.path.join(os.fspath(out_dir), "results.json")) as fh:
            return json.load(fh)
    except (FileNotFoundError, ValueError):
        return None


def _refusal(status, errors, err, end, out_dir, console_path, results):
    """The exception for a run of the program that did not end normally, or None.

    The kind comes from the exit status and the end event's `refused`; a
    stop of the library is told in its own words, as results.json keeps them.
    """
    from .case import exit_statuses
    statuses = exit_statuses()
    message = "; ".join(errors) or err.strip()
    refused = (end or {}).get("refused")
    library_message = ((results or {}).get("summary") or {}).get("message", "").strip()
    if status == statuses["bad_input"]:
        if refused == "folder_not_empty":
            # Refused in the caller's terms.
            return FileExistsError("%s is not empty: choose another folder or pass force=True" % out_dir)
        return ValueError(message)
    if status == statuses["fatal_stop"]:
        stop = FatalStop(library_message or _last_line(console_path) or message, console_path)
        try:
            stop.result = _result_of(results, out_dir) if "case" in results \
                else _result_of_arguments(results, out_dir)
        except (KeyError, TypeError, OSError, ValueError):
            stop.result = None
        return stop
    if status == statuses["not_written"]:
        if refused == "folder_in_use":
            return FolderInUse(message)
        if refused == "not_a_lock_file":
            return FileExistsError(message)
        if refused == "folder_unusable" and os.path.lexists(out_dir) and not os.path.isdir(out_dir):
            return NotADirectoryError(message)
        return WriteFailed(library_message or message, console_path)
    signals = (statuses["signal_base"] + signal.SIGINT, statuses["signal_base"] + signal.SIGTERM)
    if status not in (statuses["ok"],) + signals:
        return SlurrysimError("slurrysim run ended with status %d: %s" % (status, message), console_path)
    return None


def _run_command(case, out_dir, force):
    """A run made by `slurrysim run`: its files, and a Result read from them."""
    from .case import _toml
    if isinstance(case, (str, os.PathLike)):
        source, text = [os.fspath(case)], None
    else:
        source, text = ["-"], _toml(case)
    results = _results_of_run(source, text, out_dir, force)
    return _result_of(results, os.path.abspath(os.fspath(out_dir)))


def _results_of_run(source, text, out_dir, force):
    """The results.json of `slurrysim run SOURCE` into out_dir; raises when it did not end normally."""
    status, errors, err, end = _program_run(source, text, out_dir, force)
    # Implausible values of the case, as the command line words them.
    for line in err.splitlines():
        if line.startswith("slurrysim: warning: "):
            warnings.warn(line[len("slurrysim: warning: "):], stacklevel=4)
    out_dir = os.path.abspath(os.fspath(out_dir))
    console_path = os.path.join(out_dir, "console.txt")
    results = _read_results(out_dir)
    refused = _refusal(status, errors, err, end, out_dir, console_path, results)
    if refused is not None:
        raise refused
    if results is None:
        raise WriteFailed("slurrysim run ended with status %d and left no results.json in %s"
                          % (status, out_dir), console_path)
    return results


def _result_of(results, out_dir):
    """The Result of a run of the program, from the results.json it wrote."""
    names = _end_reason_names()
    console_path = os.path.join(os.fspath(out_dir), "console.txt")
    result = _result(results["summary"], dict(results["args"]), console_path, os.fspath(out_dir),
                     lambda code: names.get(code, "unknown"))
    result.summary = results["summary"]
    result.void_ratio = list(results["final"]["void_ratio"])
    result.step_series = _read_steps(os.path.join(os.fspath(out_dir), "steps.csv"))
    result.timeseries = {k: _numbers(v) for k, v in results["timeseries"].items()}
    result.profiles = {k: _numbers(v) for k, v in results["profiles"].items()}
    result.consolidation = results["consolidation"]
    return result


def _last_line(path):
    try:
        with open(path, errors="replace") as fh:
            lines = [line.strip() for line in fh if line.strip()]
    except OSError:
        return ""
    return lines[-1] if lines else ""
