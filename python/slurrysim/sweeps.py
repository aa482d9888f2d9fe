"""Many cases at once through any concurrent.futures executor.

    import slurrysim
    results = slurrysim.sweep(["a.toml", "b.toml"])          # a process pool here

    from distributed import Client                           # or a Dask cluster
    with Client("tcp://scheduler:8786") as client:
        results = slurrysim.sweep(cases, executor=client.get_executor())

The cases are read and checked here, by the slurrysim program; a task
carries the case as plain values, runs it with slurrysim.run (the slurrysim
program, `slurrysim run`) wherever the executor puts it, in a scratch folder
of its own or in the folder it keeps, and hands back plain data. The
program and this package are needed where a task runs. Nothing depends on a
shared file system unless out_dir asks for folders.
"""

import concurrent.futures
import os
import shutil
import tempfile
import time

from . import case as case_module
from .case import case_to_arguments
from .runner import FatalStop, run

# The heights after the time steps are kept at every stride-th step, the
# stride doubling whenever this many are held: a long run keeps a few
# thousand points spread over all of it, as the command line's plots do.
STEP_CAP = 4096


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
    # The scratch folders of the runs live in one folder of the sweep, which
    # goes with the sweep: a task whose process is killed cannot remove its
    # own, nor can the siblings a broken pool ends with it.
    scratch = None if out_dir is not None else tempfile.mkdtemp(prefix="slurrysim-sweep-")
    try:
        tasks = _tasks(list(cases), out_dir, scratch)
        own = executor is None
        if own:
            executor = concurrent.futures.ProcessPoolExecutor(max_workers=os.cpu_count() or 1)
        futures = []
        try:
            futures = [executor.submit(run_task, task) for task in tasks]
            if progress is not None:
                for done, _ in enumerate(concurrent.futures.as_completed(futures), 1):
                    progress(done, len(futures))
            return [f.result() for f in futures]
        except BaseException:
            # No task starts after this; the running ones end before their
            # scratch folders go.
            for f in futures:
                f.cancel()
            if not own:
                concurrent.futures.wait(futures)
            raise
        finally:
            if own:
                executor.shutdown(wait=True, cancel_futures=True)
    finally:
        if scratch is not None:
            _remove_folder(scratch)


def _remove_folder(path):
    """Removes a folder whose last writers (the runs of a killed worker,
    ending at their parent's death) may still be going for a moment."""
    until = time.monotonic() + 10.0
    while True:
        shutil.rmtree(path, ignore_errors=True)
        if not os.path.lexists(path) or time.monotonic() > until:
            return
        time.sleep(0.05)


def _tasks(cases, out_dir, scratch):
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
    for k, table in enumerate(tables):
        folder = None
        if out_dir is not None:
            folder = os.path.join(os.path.abspath(os.fspath(out_dir)), "case-%0*d" % (width, k + 1))
        tasks.append({"name": _name(table, k), "case": table, "folder": folder, "scratch": scratch,
                      "machine": _machine()})
    return tasks


def _read(case):
    """(case table, its arguments of velmor_run or the ValueError of its problems)."""
    try:
        if isinstance(case, (str, os.PathLike)):
            # One reading gives both the table and its arguments.
            report = case_module.check_file(os.fspath(case))
            if not report["valid"]:
                return {"name": os.fspath(case)}, ValueError("\n".join(p["message"] for p in report["problems"]))
            if report["phases"]:
                return report["case"], case_module.plan_refusal(os.fspath(case), report["phases"])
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
    if folder is not None:
        return _run_task_in(task, folder)
    root = task.get("scratch") or tempfile.gettempdir()
    # On the sweep's own machine its folder is the sweep's to make and to
    # remove: a task that finds it gone belongs to a sweep that has ended
    # (a sibling of a killed worker, still starting), and must not make it
    # again behind the sweep's back.
    at_home = task.get("scratch") is not None and task.get("machine") == _machine()
    folder = _scratch_folder(root, make_root=not at_home)
    try:
        return _run_task_in(task, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        if root != tempfile.gettempdir() and not at_home:
            # On a machine of its own the sweep's folder goes with its last task.
            try:
                os.rmdir(root)
            except OSError:
                pass


def _machine():
    """This machine and its boot: a sweep's tasks on the sweep's own machine see the same."""
    try:
        with open("/proc/sys/kernel/random/boot_id") as f:
            boot = f.read().strip()
    except OSError:
        boot = ""
    return "%s %s" % (os.uname().nodename if hasattr(os, "uname") else "", boot)


def _scratch_folder(root, make_root=True):
    """A fresh folder in root; root made when missing (on another machine)."""
    for _ in range(100):
        if make_root:
            os.makedirs(root, exist_ok=True)
        try:
            return tempfile.mkdtemp(prefix="slurrysim-task-", dir=root)
        except FileNotFoundError:
            if not make_root:
                raise FileNotFoundError("%s is gone: the sweep this task belongs to has ended" % root)
            continue  # the last task of a sibling removed root just now
    raise FileNotFoundError("%s cannot be made to hold the runs" % root)


def _run_task_in(task, folder):
    """The case run into folder by the slurrysim program (slurrysim.run)."""
    try:
        result, error = run(task["case"], folder, force=True), None
    except FatalStop as stop:
        # A fatal stop is a result of the sweep, with its message.
        if stop.result is None:
            raise
        result, error = stop.result, stop.message
    steps = _Steps()
    # steps.csv: the start, then each accepted step.
    for t, h in list(zip(result.step_series["time"], result.step_series["height"]))[1:]:
        steps.add(float(t), float(h))
    return _plain_result(task, result, steps.points(), error, folder if task.get("folder") else None)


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


def _plain_result(task, result, steps, error, folder):
    return {
        "name": task["name"],
        "ok": error is None,
        "error": error,
        "summary": result.summary,
        "steps": steps,
        "outputs": {"RTIME": list(result.RTIME), "RHGT": list(result.RHGT), "RELEV": list(result.RELEV),
                    "RVOID": list(result.RVOID)},
        "final": {"VOID": list(result.VOID), "ELEV": list(result.ELEV)},
        "folder": folder,
    }
