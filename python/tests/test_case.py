"""Case files through the binding: the command line reads them, the binding hands on what it read."""

import copy
import glob
import os
import re
import subprocess
import unittest
from unittest import mock

import slurrysim
from slurrysim import case as case_module
from slurrysim import library
import support

# A fresh layer under a surcharge on an impervious bottom, one output time:
# the case of the reference run c13_no1.
BASE = {
    "units": "kPa, m, day",
    "soil": {"A1": 7.72, "B1": -0.22, "Z1": 0.022, "C": 1e-7, "D": 4.65, "GS": 2.82,
             "GW": 9.81, "ME": 1.5},
    "layer": {"H0": 5.0},
    "top": {"type": "surcharge", "LT": 5.0},
    "bottom": {"type": "impervious"},
    "time": {"start": 0.0, "outputs": [50.0], "max_step": 5.0},
}
PAD = -1.0  # the stage and output slots beyond NS and NO


def variant(**changes):
    """BASE with whole tables replaced (None removes one)."""
    case = copy.deepcopy(BASE)
    for name, table in changes.items():
        if table is None:
            case.pop(name, None)
        else:
            case[name] = table
    return case


def padded(values):
    return values + [PAD] * (library.STAGE_CAPACITY - len(values))


def parse_check(text):
    """The input arguments as `slurrysim check` prints them, by name."""
    out = {}
    line_form = re.compile(r"^\s*\d+ (\S+)\s*= (.*?)(?:   \((.*)\))?$")
    for line in text.splitlines():
        m = line_form.match(line)
        if not m:
            continue
        name, shown, note = m.groups()
        kind = library.KIND.get(name)
        if kind in ("int", "real"):
            out[name] = int(shown) if kind == "int" else float(shown)
        elif kind in ("stage", "node"):
            values = [] if shown == "(none)" else [float(x) for x in shown.split(", ")]
            if kind == "stage" and note:
                values += [float(note.rsplit(": ", 1)[1])] * (library.STAGE_CAPACITY - len(values))
            out[name] = values
    return out


class Folder(unittest.TestCase):
    def setUp(self):
        try:
            self.cli = case_module.find_command()
        except slurrysim.CommandNotFound as err:
            self.skipTest(str(err))
        self.folder = support.TemporaryFolder()
        self.addCleanup(self.folder.remove)

    def write(self, name, case):
        path = self.folder.join(name)
        with open(path, "w") as fh:
            fh.write(case if isinstance(case, str) else case_module._toml(case))
        return path

    def check(self, path):
        return subprocess.run([self.cli, "check", "--arguments", path], capture_output=True, text=True)


class Reading(Folder):
    def test_base_case_is_the_reference_case(self):
        args, _, _ = support.reference("c13_no1")
        got = slurrysim.case_to_arguments(slurrysim.load_case(self.write("c13.toml", BASE)))
        self.assertEqual(set(got), set(library.INPUT_NAMES))
        for name in library.INPUT_NAMES:
            want = args.get(name, [] if library.KIND[name] in ("stage", "node") else 0)
            if library.KIND[name] == "stage":
                want = padded(want) if name == "OPT" else padded([])
            with self.subTest(argument=name):
                self.assertEqual(got[name], want)

    def test_a_loaded_case_gives_the_arguments_check_shows(self):
        """Examples, templates and edge forms: the dict of load_case goes back to the same arguments."""
        paths = sorted(glob.glob(os.path.join(support.SOURCE_DIR, "examples", "*.toml")))
        for template in ("fresh", "filling", "desiccation", "continuation"):
            made = subprocess.run([self.cli, "new", template], capture_output=True, text=True)
            self.assertEqual(made.returncode, 0, made.stderr)
            paths.append(self.write("template-%s.toml" % template, made.stdout))
        extra = {
            "velocity-bottom": variant(bottom={"type": "velocity", "VB": -1e-3}),
            "pressure-head": variant(bottom={"type": "pressure-head", "HB": 2.5}),
            "evaporation": variant(top={"type": "evaporation", "VT": 0.01}),
            "paused-start": variant(top={"type": "surcharge"}, time={"start": 3, "outputs": [50],
                                                                     "max_step": 5}, filling={
                "stage": [{"begin": 10, "end": 20, "rate": 0.1}, {"at": 30, "height": 0.2}]}),
            "profile-no-layer": variant(layer=None, initial={"profile": [[6.35, 0.2], [8.93, 2.0]]}),
            "no-outputs": variant(time={"outputs": [], "max_step": 2}),
            "named": dict(BASE, name='pond "A" – north'),
        }
        paths += [self.write(name + ".toml", case) for name, case in extra.items()]
        for path in paths:
            with self.subTest(case=os.path.basename(path)):
                shown = self.check(path)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                want = parse_check(shown.stdout)
                self.assertEqual(set(want), set(library.INPUT_NAMES))
                case = slurrysim.load_case(path)
                self.assertEqual(slurrysim.case_to_arguments(case), want)

    def test_an_edited_dict_is_read_again(self):
        case = slurrysim.load_case(self.write("c.toml", BASE))
        case["soil"]["C"] = 2e-7
        case["filling"] = {"stage": [{"begin": 0, "end": 60, "rate": 0.02}, {"at": 120, "height": 0.5}]}
        case["top"] = {"type": "surcharge"}
        got = slurrysim.case_to_arguments(case)
        self.assertEqual((got["C"], got["KTOP"], got["LT"], got["KFILL"], got["NS"]), (2e-7, 2, 0.0, 1, 3))
        self.assertEqual(got["TBF"], padded([0.0, 60.0, 120.0]))
        self.assertEqual(got["FRH"], padded([0.02, 0.0, 0.5]))

    def test_a_case_without_units_reads_back_as_it_was(self):
        case = slurrysim.load_case(self.write("plain.toml", variant(units=None)))
        self.assertNotIn("units", case)
        self.assertEqual(slurrysim.case_to_arguments(case)["KTOP"], 2)

    def test_name_defaults_to_the_file_stem(self):
        self.assertEqual(slurrysim.load_case(self.write("pond-7.toml", BASE))["name"], "pond-7")


class Problems(Folder):
    CASES = [
        ("syntax", "[soil\nA1 = 1\n"),
        ("unknown key", variant(soil=dict(BASE["soil"], A3=1.0))),
        ("misspelt top type", variant(top={"type": "surchage"})),
        ("wrong type", variant(layer={"H0": "tall"})),
        ("missing table", variant(top=None)),
        ("several", variant(soil=dict(BASE["soil"], C=-1.0, GS=0.0),
                            time={"outputs": [10, 5], "max_step": -1})),
        ("overlapping stages", variant(filling={"stage": [{"begin": 0, "end": 60, "rate": 0.1},
                                                          {"begin": 50, "end": 70, "rate": 0.1}]})),
        ("from a missing folder", variant(layer=None, initial={"from": "no-such-run"})),
        # Characters of several bytes before and in the value quoted.
        ("a unit of several bytes", variant(layer={"H0": "2 ｍ"})),
        ("a key of several bytes", variant(soil=dict(BASE["soil"], **{"Ä1": "m³³"}))),
    ]

    def test_every_problem_reads_as_the_command_line_prints_it(self):
        for label, case in self.CASES:
            with self.subTest(case=label):
                path = self.write("bad.toml", case)
                shown = self.check(path)
                self.assertEqual(shown.returncode, 2)
                want = [line[len("slurrysim: error: "):] for line in shown.stderr.splitlines()
                        if line.startswith("slurrysim: error: ")]
                self.assertTrue(want and all(w.startswith(path + ":") for w in want), shown.stderr)
                with self.assertRaises(ValueError) as caught:
                    slurrysim.load_case(path)
                self.assertEqual(str(caught.exception).splitlines(), want)
                if isinstance(case, dict) and "initial" not in case:
                    # A dict has no file: the same problems, without file and line
                    # (and a relative folder in it is not the file's).
                    with self.assertRaises(ValueError) as caught:
                        slurrysim.case_to_arguments(case)
                    bare = [re.sub(r"^%s:(\d+:)? " % re.escape(path), "", w) for w in want]
                    self.assertEqual(sorted(str(caught.exception).splitlines()), sorted(bare))

    def test_what_a_case_cannot_hold_is_named(self):
        for case, words in ((variant(layer={"H0": None}), ["layer.H0 = None"]),
                            ("not a dict", ["a case is a table"])):
            with self.subTest(case=case), self.assertRaises(ValueError) as caught:
                slurrysim.case_to_arguments(case)
            for word in words:
                self.assertIn(word, str(caught.exception))

    def test_an_unreadable_file_raises_as_open_does(self):
        with self.assertRaises(FileNotFoundError):
            slurrysim.load_case(self.folder.join("no-such.toml"))


class Continuation(Folder):
    def test_from_an_earlier_run_takes_its_final_column(self):
        earlier = slurrysim.run(self.write("first.toml", BASE), self.folder.join("first.out"))
        later = variant(layer=None, initial={"from": "first.out"},
                        time={"outputs": [earlier.end_time + 50.0], "max_step": 5.0})
        second = self.write("second.toml", later)
        case = slurrysim.load_case(second)
        # The folder is taken from the case file's, and kept absolute.
        self.assertEqual(case["initial"], {"from": self.folder.join("first.out")})
        args = slurrysim.case_to_arguments(case)
        E0 = slurrysim.zero_stress_void_ratio(7.72, -0.22, 0.022)
        self.assertEqual(args["KINIT"], 1)
        self.assertEqual(args["ND"], earlier.final_nnode)
        self.assertEqual(args["VOID"], [v * E0 for v in earlier.VOID])
        self.assertEqual(args["ELEV"], earlier.ELEV)
        self.assertEqual(args["H0"], earlier.hmax)
        self.assertEqual(args["TSTART"], earlier.end_time)
        self.assertEqual(args, parse_check(self.check(second).stdout))
        # In a dict, a relative folder is taken from the current directory.
        with mock.patch.dict(later["initial"], {"from": "first.out"}):
            cwd = os.getcwd()
            os.chdir(self.folder.path)
            try:
                self.assertEqual(slurrysim.case_to_arguments(later), args)
            finally:
                os.chdir(cwd)


class Plans(Folder):
    """A deposition plan is a chain of runs that the program makes: the binding refuses it, saying so."""

    PLAN = support.EXAMPLE_SOIL + (
        "[layer]\nH0 = 0.0\n[bottom]\ntype = \"impervious\"\n"
        "[time]\noutputs = [50]\nmax_step = 5.0\n"
        "[[phase]]\nkind = \"fill\"\nuntil = 100\nrate = 0.01\n"
        "[[phase]]\nkind = \"consolidate\"\nuntil = 300\n")

    def test_a_plan_is_refused_naming_the_program_and_nothing_runs(self):
        path = self.write("pond.toml", self.PLAN)
        out = self.folder.join("pond.out")
        calls = {
            "load_case": lambda: slurrysim.load_case(path),
            "run": lambda: slurrysim.run(path, out),
            # A sweep tells every refused case at once, each named.
            "sweep": lambda: slurrysim.sweep([path]),
            "run of a dict": lambda: slurrysim.run(dict(BASE, phase=[{"kind": "consolidate", "until": 60}]), out),
            "case_to_arguments": lambda: slurrysim.case_to_arguments(
                dict(BASE, phase=[{"kind": "consolidate", "until": 60}])),
        }
        messages = {}
        for name, call in calls.items():
            with self.subTest(call=name):
                with self.assertRaises(ValueError if name == "sweep" else slurrysim.PlanNotRunHere) as caught:
                    call()
                messages[name] = str(caught.exception)
                self.assertIn("is a deposition plan of ", messages[name])
                self.assertIn("`slurrysim run ", messages[name])
                # Not the column's own problems, which a plan does not have.
                self.assertNotIn("H0", messages[name])
                self.assertFalse(os.path.exists(out))
        self.assertTrue(messages["load_case"].startswith(path + " is a deposition plan of 2 phases ([[phase]])"),
                        messages["load_case"])
        self.assertIsInstance(slurrysim.PlanNotRunHere("x"), ValueError)

    def test_the_program_runs_the_plan_the_binding_refused(self):
        path = self.write("pond.toml", self.PLAN)
        done = subprocess.run([self.cli, "run", path, "-q", "-o", self.folder.join("pond.out")],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        # Each phase's folder is an ordinary run, which the binding reads.
        phase = slurrysim.load_case(self.folder.join("pond.out", "phase-02-consolidate", "case.toml"))
        self.assertEqual(phase["initial"], {"from": self.folder.join("pond.out", "phase-01-fill")})


class CommandLocation(unittest.TestCase):
    def test_missing_program_names_every_place_searched(self):
        folder = support.TemporaryFolder()
        self.addCleanup(folder.remove)
        missing = folder.join("nowhere", "slurrysim")
        places = [folder.join("a", "slurrysim"), folder.join("b", "slurrysim")]
        cases = [
            ({"SLURRYSIM_CLI": missing}, None, [missing, "SLURRYSIM_CLI"]),
            ({}, places, places + ["SLURRYSIM_CLI", "is not set"]),
        ]
        path = folder.join("c.toml")
        with open(path, "w") as fh:
            fh.write(case_module._toml(BASE))
        for env, searched, words in cases:
            with self.subTest(env=env):
                environ = {k: v for k, v in os.environ.items() if k != "SLURRYSIM_CLI"}
                environ.update(env)
                with mock.patch.dict(os.environ, environ, clear=True), \
                        mock.patch.object(case_module, "command_candidates", lambda: searched or []):
                    with self.assertRaises(slurrysim.CommandNotFound) as caught:
                        slurrysim.load_case(path)
                for word in words:
                    self.assertIn(word, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
