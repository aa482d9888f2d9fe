"""Case files (TOML) and their mapping to the arguments of velmor_run.

The command line reads and checks every case (`slurrysim check --json`), so
a case means here exactly what it means to `slurrysim run`, and its
problems read the same, each with its file and line.
"""

import json
import math
import os
import re
import shutil
import subprocess

from . import library

COMMAND_VARIABLE = "SLURRYSIM_CLI"
COMMAND_FILE = "slurrysim"


class CommandNotFound(FileNotFoundError):
    """The slurrysim program, which reads the case files, is in none of the places searched."""


def zero_stress_void_ratio(A1, B1, Z1):
    """E0 = A1 * Z1^B1, the reference of the relative void ratios."""
    return A1 * math.pow(Z1, B1)


def command_candidates():
    """The places searched when SLURRYSIM_CLI is not set, in order."""
    places = []
    try:
        lib = os.path.dirname(library.find_library())
        # A build folder holds app/slurrysim beside the library; an installed
        # prefix holds bin/slurrysim beside lib/.
        places += [os.path.join(lib, "app", COMMAND_FILE),
                   os.path.normpath(os.path.join(lib, "..", "bin", COMMAND_FILE))]
    except library.LibraryNotFound:
        pass
    package = os.path.dirname(os.path.abspath(__file__))
    places.append(os.path.normpath(os.path.join(package, "..", "..", "build", "app", COMMAND_FILE)))
    on_path = shutil.which(COMMAND_FILE)
    if on_path:
        places.append(on_path)
    return places


def find_command():
    """The path of the slurrysim program: SLURRYSIM_CLI when set, else beside the library."""
    given = os.environ.get(COMMAND_VARIABLE)
    if given:
        # A path the user set is not second-guessed with another program.
        if os.path.isfile(given) and os.access(given, os.X_OK):
            return os.path.abspath(given)
        raise CommandNotFound(
            "slurrysim program not found: %s=%s is not an executable file; set it to the path of "
            "the slurrysim program (a build writes it to build/app/slurrysim)" % (COMMAND_VARIABLE, given))
    places = command_candidates()
    for path in places:
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    raise CommandNotFound(
        "slurrysim program not found: %s is not set and slurrysim is in none of: %s; build it "
        "(cmake --build build --target slurrysim_app) or set %s to its path"
        % (COMMAND_VARIABLE, ", ".join(places) or "(no place)", COMMAND_VARIABLE))


_facts = {}


def folder_facts():
    """What a run folder holds and means, as the slurrysim program tells it.

    `slurrysim check --folder-facts`, read once per program: "lock_file"
    (the lock a run holds on its folder), "run_files" (every file a run may
    leave there), "partial_files" (those a cut-short run may leave),
    "end_reasons" ([{"code", "name", "end"}]: the library's name of each
    end reason and the words of results.json's summary.end) and
    "exit_statuses" (the program's exit status by meaning).
    """
    command = [find_command(), "check", "--folder-facts"]
    if command[0] not in _facts:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              encoding="utf-8", errors="replace")
        try:
            facts = json.loads(done.stdout)
            facts["lock_file"], facts["run_files"], facts["partial_files"], facts["end_reasons"]
            facts["exit_statuses"]["bad_input"]
        except (ValueError, TypeError, KeyError):
            raise RuntimeError("%s did not answer with the facts of a run folder (exit status %d): %s"
                               % (" ".join(command), done.returncode,
                                  (done.stderr or done.stdout).strip() or "no output")) from None
        _facts[command[0]] = facts
    return _facts[command[0]]


def exit_statuses():
    """The program's exit statuses by meaning: {"ok", "bad_input", "fatal_stop", "not_written",
    "signal_base"} (a run a signal stopped ends with signal_base plus its number)."""
    return folder_facts()["exit_statuses"]


def end_words():
    """{end reason code: the words of results.json's summary.end}."""
    return {r["code"]: r["end"] for r in folder_facts()["end_reasons"]}


def _check(path=None, text=None):
    """The report of `slurrysim check --json` on a file, or on TOML text given on stdin."""
    command = [find_command(), "check", "--json", "--", path if text is None else "-"]
    done = subprocess.run(command, input=text, stdin=None if text is not None else subprocess.DEVNULL,
                          capture_output=True, text=True, encoding="utf-8", errors="replace")
    try:
        report = json.loads(done.stdout)
        report["valid"], report["problems"]
    except (ValueError, TypeError, KeyError):
        raise RuntimeError("%s did not answer with a case report (exit status %d): %s"
                           % (" ".join(command), done.returncode,
                              (done.stderr or done.stdout).strip() or "no output")) from None
    return report


class PlanNotRunHere(ValueError):
    """A deposition plan ([[phase]] tables) given to the binding, which runs one call at a time."""


def plan_refusal(where, phases):
    """The error for a plan, which the binding does not run: it names the program that does."""
    return PlanNotRunHere(
        "%s is a deposition plan of %d phases ([[phase]]): a plan is a chain of runs, one per phase, "
        "and the binding makes one run at a time; run the plan with the program, "
        "`slurrysim run %s` (or `slurrysim sweep` and `slurrysim calibrate`, which accept plans), "
        "and read a phase's folder, an ordinary run folder, with load_case or the results.json there"
        % (where, phases, where if where != "the case" else "CASE.toml"))


def _refuse_plan(report, where):
    if report.get("valid") and report.get("phases"):
        raise plan_refusal(where, report["phases"])


def might_be_plan(path):
    """False when the case file cannot hold [[phase]]: no check is then needed before a run."""
    try:
        with open(path, "rb") as fh:
            return b"phase" in fh.read()
    except OSError:
        return False  # the run tells what is wrong with the file


def load_case(path):
    """Reads and checks a TOML case file; returns the case as a dict.

    The dict holds every table with its defaults written out: `name`
    defaults to the file's stem and `[initial] from` is made absolute (a
    relative folder is taken from the file's folder), so a case reads the
    same from anywhere. Raises ValueError listing every problem of the file,
    each as "case.toml:12: [soil] C = -1: must be greater than 0", and
    PlanNotRunHere (a ValueError) for a deposition plan, which the program
    runs (`slurrysim run`), not the binding.
    """
    report = check_file(path)
    if not report["valid"]:
        raise ValueError("\n".join(p["message"] for p in report["problems"]))
    _refuse_plan(report, os.fspath(path))
    return report["case"]


def check_file(path):
    """The report of `slurrysim check --json` on a case file: "valid",
    "problems" (each a dict of "table", "key", "index", "line" and
    "message") and, for a valid case, "case" and "arguments"."""
    path = os.fspath(path)
    with open(path, "rb"):
        pass  # an unreadable file raises its own OSError, as open() does
    if path.startswith("-"):
        path = os.path.join(".", path)
    return _check(path=path)


def case_to_arguments(case):
    """The input arguments of velmor_run for a case (a dict), by name.

    The stage arrays and OPT hold all 50 slots, -1.0 beyond NS and NO, as
    the run leaves them; VOID and ELEV hold the ND pairs of a continuation.
    Raises ValueError naming each wrong or missing key and what is allowed.
    A relative `[initial] from` is taken from the current directory.
    """
    if not isinstance(case, dict):
        raise ValueError("a case is a table of sections such as [soil], not %r" % (case,))
    report = _check(text=_toml(case))
    if not report["valid"]:
        # The lines are those of the text written for the dict: only the
        # problem itself means something to the caller.
        raise ValueError("\n".join(re.sub(r"^<stdin>:(\d+:)? ", "", p["message"]) for p in report["problems"]))
    _refuse_plan(report, "the case")
    return report["arguments"]


# ---- a case dict as TOML text ------------------------------------------------

def _toml(case):
    """Top-level values, then one [table] per dict; deeper tables inline."""
    # The program's report and the page write TOML of their own, the one
    # from the case of a run's results.json, the other from the page's form
    # as typed: each from other data in another language. This one writes a
    # dict of Python values for `check`, which reads it with the program's
    # one case reader and says what is wrong with it.
    lines = ["%s = %s" % (_key(k), _value(v, k)) for k, v in case.items() if not isinstance(v, dict)]
    for name, table in case.items():
        if isinstance(table, dict):
            lines.append("[%s]" % _key(name))
            lines += ["%s = %s" % (_key(k), _value(v, "%s.%s" % (name, k))) for k, v in table.items()]
    return "\n".join(lines) + "\n"


def _key(key):
    key = str(key)
    return key if re.fullmatch(r"[A-Za-z0-9_-]+", key) else _string(key)


def _string(text):
    # JSON escapes are TOML escapes; TOML also wants DEL escaped.
    return json.dumps(text, ensure_ascii=False).replace("\x7f", "\\u007f")


def _value(x, where):
    if isinstance(x, bool):
        return "true" if x else "false"
    if isinstance(x, int):
        return str(x)
    if isinstance(x, float):
        return repr(x)  # shortest round-trip form; inf and nan are TOML too
    if isinstance(x, str):
        return _string(x)
    if isinstance(x, (list, tuple)):
        return "[%s]" % ", ".join(_value(v, where) for v in x)
    if isinstance(x, dict):
        return "{%s}" % ", ".join("%s = %s" % (_key(k), _value(v, "%s.%s" % (where, k)))
                                  for k, v in x.items())
    raise ValueError("%s = %r: a case holds texts, numbers, true/false, lists and tables only"
                     % (where, x))
