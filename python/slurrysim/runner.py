"""Running one simulation in a child process and collecting what it returns."""

import contextlib
import ctypes
import dataclasses
import errno
import fcntl
import json
import math
import numbers
import os
import re
import signal
import stat
import subprocess
import sys
import time
import traceback
import warnings
from typing import List, Optional

from . import library
from .case import case_to_arguments, load_case
from .library import UNWRITTEN


class SlurrysimError(Exception):
    """A run that did not end normally."""

    def __init__(self, message, console_path=None):
        super().__init__(message)
        self.message = message
        self.console_path = console_path


class FolderInUse(OSError):
    """Another run (of this binding or of the command line) holds the output folder."""


class FatalStop(SlurrysimError):
    """The library refused the input or met a condition the model cannot survive."""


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
    refused with a ValueError or TypeError naming it. The run's working
    directory is out_dir (created when missing; a non-empty one is refused
    unless force, one in use by another run always) and its console
    transcript goes to out_dir/console.txt; it is held with the lock of the
    slurrysim program, and in a used folder every file of an earlier run
    (the program's list) is removed first. The run leaves the library's
    files only: no results.json. Returns a Result; raises FatalStop or
    WriteFailed when the run did not end normally.
    """
    check_arguments(arguments)
    path = library.find_library()
    with prepared_folder(out_dir, force) as folder:
        return _run_in(path, arguments, folder)


def _run_in(path, arguments, out_dir):
    console_path = os.path.join(out_dir, "console.txt")
    reply = _in_child(lambda: _call(path, arguments), out_dir, console_path)
    if "error" in reply:
        raise RuntimeError("the run could not be made: %s" % reply["error"])
    code, summary, written = reply["code"], reply["summary"], reply["written"]
    if code != 0:
        message = summary["message"].strip() or _last_line(console_path)
        error = FatalStop if code == 1 else WriteFailed
        raise error(message, console_path)
    result = _result(summary, written, console_path, out_dir)
    try:
        E0 = arguments["A1"] * math.pow(arguments["Z1"], arguments["B1"])
        result.void_ratio = [E0 * v for v in result.VOID]
    except (KeyError, TypeError, ValueError):
        result.void_ratio = []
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


@contextlib.contextmanager
def prepared_folder(out_dir, force):
    """The output folder made, held against every other run, and cleared.

    The hold is the lock of the slurrysim program on the lock file it names,
    taken as the program takes it; it lasts until the block ends. A used
    folder loses every file a run of the program may leave there.
    """
    from .case import folder_facts
    facts = folder_facts()
    lock_name = facts["lock_file"]
    out_dir = os.path.abspath(os.fspath(out_dir))
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise NotADirectoryError("%s is not a folder" % out_dir)
    os.makedirs(out_dir, exist_ok=True)
    fd = _lock(out_dir, lock_name)
    try:
        if not force and any(name != lock_name for name in os.listdir(out_dir)):
            # The run writes its files from their beginning: an earlier result
            # would be lost.
            raise FileExistsError("%s is not empty: choose another folder or pass force=True"
                                  % out_dir)
        # results.json first: a run ended early never leaves the earlier one's.
        names = sorted(facts["run_files"] + facts["partial_files"], key=lambda n: n != "results.json")
        for name in names:
            file = os.path.join(out_dir, name)
            if os.path.islink(file) or os.path.isfile(file):
                os.remove(file)
        yield out_dir
    finally:
        # Removed while still held, so that no other run takes the old file.
        try:
            os.remove(os.path.join(out_dir, lock_name))
        except OSError:
            pass
        os.close(fd)


# The longest text a lock file holds: a process number and its newline.
_LOCK_TEXT_ROOM = 24

# Whether a folder is held is asked (by `slurrysim serve`, say) by taking a
# shared hold for an instant: a run that meets one tries again a while,
# 40 times 5 ms as the program does, before it is refused.
_LOOK_TRIES, _LOOK_PAUSE = 40, 0.005


def _take_lock(fd):
    for attempt in range(_LOOK_TRIES):
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        except BlockingIOError:
            if attempt + 1 == _LOOK_TRIES:
                raise
            time.sleep(_LOOK_PAUSE)


def _not_a_lock_file(path, why):
    return FileExistsError("%s is not a lock file of slurrysim: %s; it is left as it is: remove it "
                           "or choose another folder" % (path, why))


def _foreign(fd):
    """Why the open file at the lock's name is not a lock file of slurrysim, or None.

    One is a regular file of one link holding nothing or a process number.
    """
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        return "it is not a regular file"
    if st.st_nlink > 1:
        return "it is a hard link: the file has %d names" % st.st_nlink
    if st.st_size > _LOCK_TEXT_ROOM:
        return "it holds more than a process number"
    text = os.pread(fd, _LOCK_TEXT_ROOM + 1, 0)
    if not re.fullmatch(rb"[0-9]*\n?", text):
        return "it holds more than a process number"
    return None


def _lock(out_dir, lock_name):
    """Takes the folder without waiting; the open lock file, held.

    The lock is the flock; the process number in the file only tells a
    refused run who holds it. A file made here is ours to write; one found
    at the name is only opened, and written only once it shows itself as a
    lock file of slurrysim: a name that leads to another file (a hard or a
    symbolic link) or holds anything else is left untouched.
    """
    path = os.path.join(out_dir, lock_name)
    for _ in range(100):
        made = True
        try:
            try:
                fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC | os.O_NOFOLLOW,
                             0o644)
            except FileExistsError:
                made = False
                fd = os.open(path, os.O_RDWR | os.O_CLOEXEC | os.O_NOFOLLOW | os.O_NONBLOCK)
        except FileNotFoundError:
            continue  # removed since: made anew
        except OSError as err:
            try:
                mode = os.lstat(path).st_mode
            except OSError:
                raise err from None
            if stat.S_ISLNK(mode):
                raise _not_a_lock_file(path, "it is a symbolic link") from None
            if not stat.S_ISREG(mode):
                raise _not_a_lock_file(path, "it is not a regular file") from None
            raise
        try:
            why = None if made else _foreign(fd)
            if why:
                raise _not_a_lock_file(path, why)
            try:
                _take_lock(fd)
            except BlockingIOError:
                holder = os.pread(fd, 32, 0).decode("ascii", "replace").strip()
                raise FolderInUse("%s is in use by another run%s: wait until it has ended, or choose "
                                  "another folder" % (out_dir, " (process %s)" % holder
                                                      if holder.isdigit() else "")) from None
            # A lock file removed by the run that held it may have been
            # opened just before: hold it only when the path is still it.
            try:
                same = os.path.samestat(os.fstat(fd), os.lstat(path))
            except OSError:
                same = False
            if same:
                # Looked at again under the hold: a link made to it since
                # would be written too.
                why = None if made else _foreign(fd)
                if why:
                    raise _not_a_lock_file(path, why)
                if not made:
                    os.ftruncate(fd, 0)
                os.pwrite(fd, b"%d\n" % os.getpid(), 0)
                return fd
        except BaseException:
            os.close(fd)
            raise
        os.close(fd)
    raise FolderInUse("%s cannot be locked: its lock file is replaced again and again" % out_dir)


def _die_with_parent(parent):
    """In the run's child: the child ends with the process that forked it."""
    if sys.platform.startswith("linux"):
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
            # A write past a file-size limit fails as every other write.
            libc.signal.restype = ctypes.c_void_p
            libc.signal.argtypes = [ctypes.c_int, ctypes.c_void_p]
            libc.signal(signal.SIGXFSZ, 1)  # SIG_IGN
        except (OSError, AttributeError):
            pass
    # The parent may have gone before the line above: then nobody waits.
    if os.getppid() != parent:
        os._exit(1)


def _in_child(work, out_dir, console_path):
    """Runs work() in a forked child in out_dir, its fd 1 into console_path.

    The library keeps its run state, console and open files for the whole
    process, and its files go to the working directory: a child of its own
    keeps the caller's process, directory and standard output untouched.
    The child ends with its caller, and with any exception in the caller
    (a KeyboardInterrupt included) it is ended and waited for before the
    exception goes on.
    """
    # Started without them, Python has no sys.stdout or sys.stderr.
    for stream in (sys.stdout, sys.stderr):
        if stream is not None:
            stream.flush()
    read_end, write_end = os.pipe()
    parent = os.getpid()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            _die_with_parent(parent)
            os.close(read_end)
            os.chdir(out_dir)
            fd = os.open(console_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            # Started without a standard output, the open takes its number.
            if fd != 1:
                os.dup2(fd, 1)
                os.close(fd)
            try:
                reply = work()
            except BaseException:
                reply = {"error": traceback.format_exc()}
            data = json.dumps(reply).encode()
            with os.fdopen(write_end, "wb") as pipe:
                pipe.write(data)
            status = 0
        finally:
            os._exit(status)
    try:
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            data = pipe.read()
        _, status = os.waitpid(pid, 0)
    except BaseException:
        _end_child(pid)
        raise
    if not data:
        raise RuntimeError("the run's process ended without an answer (%s); see %s"
                           % (_describe_status(status), console_path))
    return json.loads(data)


def _end_child(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    while True:
        try:
            os.waitpid(pid, 0)
            return
        except ChildProcessError:
            return
        except InterruptedError:
            continue
        except KeyboardInterrupt:
            # A second interrupt does not leave the child unwaited.
            continue


def _describe_status(status):
    if os.WIFSIGNALED(status):
        return "signal %d" % os.WTERMSIG(status)
    return "exit status %d" % os.WEXITSTATUS(status)


def _call(path, given):
    """In the child: fill the 55 storages, call velmor_run, read what came back."""
    lib = library.load(path)
    capacity = library.CAPACITY
    rows = library.PROFILE_ROWS
    storage = {}
    pointers = []
    for name, kind in library.ARGUMENTS:
        if kind == "int":
            storage[name] = ctypes.c_int32(int(given.get(name, 0)))
        elif kind == "real":
            storage[name] = ctypes.c_double(float(given.get(name, 0.0)))
        elif kind == "out":
            storage[name] = ctypes.c_double(UNWRITTEN)
        else:
            array = (ctypes.c_double * capacity[kind])()
            values = given.get(name, [])
            if kind in ("stage", "node"):
                if len(values) > len(array):
                    raise ValueError("%s has %d values; room for %d" % (name, len(values), len(array)))
                for k, x in enumerate(values):
                    array[k] = float(x)
            else:
                array[:] = [UNWRITTEN] * len(array)
            storage[name] = array
        obj = storage[name]
        pointers.append(ctypes.cast(obj if kind in capacity else ctypes.pointer(obj),
                                    ctypes.c_void_p))
    code = lib.velmor_run(*pointers)
    ctypes.CDLL(None).fflush(None)
    summary = library.Summary()
    lib.velmor_last_summary(ctypes.byref(summary))
    fields = {name: getattr(summary, name) for name, _ in library.Summary._fields_}
    fields["message"] = summary.message.decode("utf-8", "replace")
    # Only the slots the run filled travel back to the caller.
    calls = _written_count(storage["RTIME"])
    records = _written_count(storage["CTIME"])
    used = {"stage": library.STAGE_CAPACITY, "node": max(0, summary.final_nnode),
            "profile": calls * rows, "call": calls, "series": records}
    written = {}
    for name in library.WRITTEN_BACK:
        obj, kind = storage[name], library.KIND[name]
        written[name] = obj.value if kind in ("int", "real", "out") else obj[:used[kind]]
    return {"code": code, "summary": fields, "written": written}


def _written_count(values):
    """The slots up to the last one the library wrote."""
    n = len(values)
    while n > 0 and values[n - 1] == UNWRITTEN:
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
        if w[name] == UNWRITTEN:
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


# The command line's exit statuses.
_EXIT_BAD_INPUT, _EXIT_FATAL_STOP, _EXIT_NOT_WRITTEN = 2, 3, 4
# How the command line refuses a folder that holds files, after its name.
_NOT_EMPTY = " is not empty: give --force to run into it anyway, or choose another folder with -o DIR"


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


def _program_run(case, out_dir, force):
    """`slurrysim run` of a case into out_dir: (exit status, error lines, standard error)."""
    from .case import _toml, find_command
    command = [find_command(), "run"]
    text = None
    if isinstance(case, (str, os.PathLike)):
        command.append(os.fspath(case))
    else:
        command.append("-")
        text = _toml(case)
    command += ["-o", os.fspath(out_dir), "-q"] + (["--force"] if force else [])
    proc = subprocess.Popen(command, stdin=subprocess.PIPE if text is not None else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        _, err = proc.communicate(input=text)
    except BaseException:
        # Stopped as Ctrl-C stops the program: after the current step, with
        # every file complete.
        end_program(proc, signal.SIGINT)
        raise
    errors = [line[len("slurrysim: error: "):] for line in err.splitlines()
              if line.startswith("slurrysim: error: ")]
    if text is not None:
        # The lines of the TOML text made from the dict mean nothing to its caller.
        errors = [re.sub(r"^<stdin>:(\d+:)? ", "", e) for e in errors]
    return proc.returncode, errors, err


def _read_results(out_dir):
    """The results.json of a run folder, or None when the run left none."""
    try:
        with open(os.path.join(os.fspath(out_dir), "results.json")) as fh:
            return json.load(fh)
    except FileNotFoundError:
        return None


def _refusal(status, errors, err, force, console_path):
    """The exception for a run of the program that did not end normally, or None."""
    message = "; ".join(errors) or err.strip()
    if status == _EXIT_BAD_INPUT:
        if not force and len(errors) == 1 and errors[0].endswith(_NOT_EMPTY):
            # Refused as a run of run_arguments refuses it, in the caller's terms.
            return FileExistsError("%s is not empty: choose another folder or pass force=True"
                                   % errors[0][:-len(_NOT_EMPTY)])
        return ValueError(message)
    if status == _EXIT_FATAL_STOP:
        return FatalStop(message, console_path)
    if status == _EXIT_NOT_WRITTEN:
        if "in use by another run" in message:
            return FolderInUse(message)
        if "is not a lock file of slurrysim" in message:
            return FileExistsError(message)
        return WriteFailed(message, console_path)
    if status not in (0, 128 + signal.SIGINT, 128 + signal.SIGTERM):
        return SlurrysimError("slurrysim run ended with status %d: %s" % (status, message), console_path)
    return None


def _run_command(case, out_dir, force):
    """A run made by `slurrysim run`: its files, and a Result read from them."""
    status, errors, err = _program_run(case, out_dir, force)
    # Implausible values of the case, as the command line words them.
    for line in err.splitlines():
        if line.startswith("slurrysim: warning: "):
            warnings.warn(line[len("slurrysim: warning: "):], stacklevel=3)
    console_path = os.path.join(os.fspath(out_dir), "console.txt")
    refused = _refusal(status, errors, err, force, console_path)
    if refused is not None:
        raise refused
    results = _read_results(out_dir)
    if results is None:
        raise WriteFailed("slurrysim run ended with status %d and left no results.json in %s"
                          % (status, os.fspath(out_dir)), console_path)
    return _result_of(results, out_dir)


def _result_of(results, out_dir):
    """The Result of a run of the program, from the results.json it wrote."""
    from .case import folder_facts
    names = {r["code"]: r["name"] for r in folder_facts()["end_reasons"]}
    console_path = os.path.join(os.fspath(out_dir), "console.txt")
    result = _result(results["summary"], dict(results["args"]), console_path, os.fspath(out_dir),
                     lambda code: names.get(code, "unknown"))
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
