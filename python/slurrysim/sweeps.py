"""Many cases at once through any concurrent.futures executor.

    import slurrysim
    results = slurrysim.sweep(["a.toml", "b.toml"])          # a process pool here

    from distributed import Client                           # or a Dask cluster
    with Client("tcp://scheduler:8786") as client:
        results = slurrysim.sweep(cases, executor=client.get_executor())

The cases are read and turned into the arguments of velmor_run here, by the
slurrysim program; a task carries only those plain values, runs its case in
a process of its own wherever the executor puts it (only the library and
this package are needed there) and hands back plain data. Nothing depends
on a shared file system unless out_dir asks for folders.
"""

import concurrent.futures
import ctypes
import os
import shutil
import tempfile

from . import library, runner
from . import case as case_module
from .case import case_to_arguments

# The heights after the time steps are kept at every stride-th step, the
# stride doubling whenever this many are held: a long run keeps a few
# thousand points spread over all of it, as the command line's plots do.
STEP_CAP = 4096

_PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_double, ctypes.c_double, ctypes.c_int32, ctypes.c_void_p)


def sweep(cases, executor=None, out_dir=None, progress=None, force=False):
    """Runs every case; returns one result per case, in the order given.

    `cases` holds case-file paths or case tables (dicts as a TOML reader
    gives them), mixed as you like. `executor` is any
    concurrent.futures.Executor, such as a Dask client's get_executor();
    by default a process pool with one worker per core. With `out_dir`,
    the k-th case runs into out_dir/case-00k on the machine that runs it
    and leaves its files there (an out_dir that is not empty is refused
    unless force); otherwise a scratch folder is removed after the run.
    `progress`, when given, is called as progress(done, total)
    each time a case has ended, in the order they end.

    Each result is a dict of plain values:
      "name"     the case's name
      "ok"       True when the run ended normally
      "error"    None, or the message of a fatal stop or a failed write
      "summary"  the run summary, as in results.json
      "steps"    [[time, height], ...] after the accepted time steps
      "outputs"  {"RTIME", "RHGT", "RELEV", "RVOID"}: the heights and the
                 profiles at the output calls (one list of 51 per call)
      "final"    {"VOID", "ELEV"}: the final column, bottom first
    Raises ValueError (before anything runs) when a case is not valid.
    """
    if out_dir is not None and not force and os.path.isdir(out_dir) and os.listdir(out_dir):
        # The runs would replace the files of an earlier sweep.
        raise FileExistsError("%s is not empty: choose another folder or pass force=True" % out_dir)
    tasks = _tasks(list(cases), out_dir)
    own = executor is None
    if own:
        executor = concurrent.futures.ProcessPoolExecutor(max_workers=os.cpu_count() or 1)
    try:
        futures = [executor.submit(run_task, task) for task in tasks]
        if progress is not None:
            for done, _ in enumerate(concurrent.futures.as_completed(futures), 1):
                progress(done, len(futures))
        return [f.result() for f in futures]
    finally:
        if own:
            executor.shutdown()


def _tasks(cases, out_dir):
    """Every case read and checked here, before any task is handed out."""
    # Each check is a short run of the slurrysim program: a few at once.
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, max(1, len(cases)))) as pool:
        read = list(pool.map(_read, cases))
    tables = [t for t, _ in read]
    arguments = [a for _, a in read]
    problems = [(k, a) for k, a in enumerate(arguments) if isinstance(a, ValueError)]
    if problems:
        raise ValueError("\n".join("case %d (%s): %s" % (k + 1, _name(tables[k], k), err)
                                   for k, err in problems))
    width = max(3, len(str(len(tables))))
    tasks = []
    for k, (table, args) in enumerate(zip(tables, arguments)):
        folder = None
        if out_dir is not None:
            folder = os.path.join(os.path.abspath(os.fspath(out_dir)), "case-%0*d" % (width, k + 1))
        tasks.append({"name": _name(table, k), "arguments": args, "case": table, "folder": folder})
    return tasks


def _read(case):
    """(case table, arguments of velmor_run or the ValueError of its problems)."""
    try:
        if isinstance(case, (str, os.PathLike)):
            # One reading gives both the table and its arguments.
            report = case_module.check_file(os.fspath(case))
            if not report["valid"]:
                return {"name": os.fspath(case)}, ValueError("\n".join(report["problems"]))
            return report["case"], report["arguments"]
        return case, case_to_arguments(case)
    except ValueError as err:
        return case, err


def _name(table, k):
    name = table.get("name") if isinstance(table, dict) else None
    return name if isinstance(name, str) and name else "case-%d" % (k + 1)


def run_task(task):
    """One case in a process of its own; the plain data of its result.

    A module-level function of plain arguments, so that any executor can
    send it to another process or machine.
    """
    folder = task.get("folder")
    scratch = folder is None
    runner.check_arguments(task["arguments"])
    if scratch:
        folder = tempfile.mkdtemp(prefix="slurrysim-task-")
        try:
            return _run_task_in(task, folder, scratch)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    # A case folder is held like the folder of every run, and cleared of
    # an earlier run's files.
    with runner.prepared_folder(folder, force=True):
        return _run_task_in(task, folder, scratch)


def _run_task_in(task, folder, scratch):
    path = library.find_library()
    console = os.path.join(folder, "console.txt")
    reply = runner._in_child(lambda: _call_with_steps(path, task["arguments"]), folder, console)
    if "error" in reply:
        raise RuntimeError("the run could not be made: %s" % reply["error"])
    return _plain(task, reply, console, folder, scratch)


def _call_with_steps(path, arguments):
    """In the run's child: the run, with the height after every accepted step."""
    lib = library.load(path)
    lib.velmor_set_progress.restype = None
    lib.velmor_set_progress.argtypes = [_PROGRESS, ctypes.c_void_p]
    steps = _Steps()
    callback = _PROGRESS(lambda t, h, k, user: steps.add(t, h))
    lib.velmor_set_progress(callback, None)
    try:
        reply = runner._call(path, arguments)
    finally:
        lib.velmor_set_progress(_PROGRESS(), None)
    reply["steps"] = steps.points()
    return reply


class _Steps:
    def __init__(self):
        self.kept = []
        self.stride = 1
        self.count = 0
        self.last = None

    def add(self, t, h):
        self.count += 1
        self.last = [t, h]
        if (self.count - 1) % self.stride:
            return
        self.kept.append([t, h])
        if len(self.kept) >= STEP_CAP:
            self.kept = self.kept[::2]
            self.stride *= 2

    def points(self):
        if self.last is not None and (not self.kept or self.kept[-1] != self.last):
            return self.kept + [self.last]
        return self.kept


def _plain(task, reply, console, folder, scratch):
    code, summary = reply["code"], reply["summary"]
    error = None
    if code != 0:
        error = summary["message"].strip() or runner._last_line(console)
    result = None
    if code == 0:
        result = runner._result(summary, reply["written"], console, folder)
        if not scratch:
            runner._save(result, task["case"])
    written = reply["written"]
    nnode = max(0, summary["final_nnode"])
    calls = runner._written_count(written["RTIME"])
    rows = library.PROFILE_ROWS
    plain_summary = dict(summary)
    plain_summary["end"] = library.END_REASONS.get(summary["end_reason"], str(summary["end_reason"]))
    plain_summary["steady_height"] = summary["steady_height"] if summary["has_steady"] else None
    return {
        "name": task["name"],
        "ok": code == 0,
        "error": error,
        "summary": plain_summary,
        "steps": reply["steps"],
        "outputs": {
            "RTIME": written["RTIME"][:calls],
            "RHGT": written["RHGT"][:calls],
            "RELEV": [written["RELEV"][k * rows:(k + 1) * rows] for k in range(calls)],
            "RVOID": [written["RVOID"][k * rows:(k + 1) * rows] for k in range(calls)],
        },
        "final": {"VOID": written["VOID"][:nnode], "ELEV": written["ELEV"][:nnode]},
        "folder": None if scratch else folder,
    }
