"""Case files: their mapping to the 55 arguments, their checks, and agreement with `slurrysim check`."""

import copy
import glob
import os
import re
import subprocess
import unittest

import slurrysim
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


def toml_text(case):
    """A case dict as TOML (strings, numbers, lists and lists of tables are enough here)."""
    def value(x):
        if isinstance(x, str):
            return '"%s"' % x
        if isinstance(x, list):
            return "[%s]" % ", ".join(value(v) for v in x)
        return repr(x)

    lines = ["%s = %s" % (k, value(v)) for k, v in case.items() if not isinstance(v, dict)]
    for name, table in case.items():
        if not isinstance(table, dict):
            continue
        plain = {k: v for k, v in table.items()
                 if not (isinstance(v, list) and v and all(isinstance(s, dict) for s in v))}
        lines.append("[%s]" % name)
        lines += ["%s = %s" % (k, value(v)) for k, v in plain.items()]
        for key, tables in table.items():
            if key in plain:
                continue
            for t in tables:
                lines.append("[[%s.%s]]" % (name, key))
                lines += ["%s = %s" % (k, value(v)) for k, v in t.items()]
    return "\n".join(lines) + "\n"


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


def find_cli():
    given = os.environ.get("SLURRYSIM_CLI")
    if given:
        return given if os.access(given, os.X_OK) else None
    places = [os.path.join(support.SOURCE_DIR, d, "app", "slurrysim") for d in ("build", "build-cli")]
    lib = os.environ.get("SLURRYSIM_LIB")
    if lib:
        places.insert(0, os.path.join(os.path.dirname(lib), "app", "slurrysim"))
    return next((p for p in places if os.access(p, os.X_OK)), None)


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
        self.folder = support.TemporaryFolder()
        self.addCleanup(self.folder.remove)

    def write(self, name, case):
        path = self.folder.join(name)
        with open(path, "w") as fh:
            fh.write(case if isinstance(case, str) else toml_text(case))
        return path


class Mapping(Folder):
    def test_base_case_is_the_reference_case(self):
        if not support.have_reference():
            self.skipTest("reference runs not found")
        args, _, _ = support.reference("c13_no1")
        got = slurrysim.case_to_arguments(slurrysim.load_case(self.write("c13.toml", BASE)))
        for name in library.INPUT_NAMES:
            want = args.get(name, [] if library.KIND[name] in ("stage", "node") else 0)
            if library.KIND[name] == "stage":
                want = padded(want) if name == "OPT" else padded([])
            with self.subTest(argument=name):
                self.assertEqual(got[name], want)

    def test_sections_map_to_codes_and_values(self):
        cases = [
            ("evaporation top",
             variant(top={"type": "evaporation", "VT": 0.01}),
             {"KTOP": 1, "VT": 0.01, "LT": 0.0, "HT": 0.0}),
            ("surcharge top without LT", variant(top={"type": "surcharge"}),
             {"KTOP": 2, "LT": 0.0, "VT": 0.0}),
            ("pressure-head bottom", variant(bottom={"type": "pressure-head", "HB": 2.5}),
             {"KBOT": 2, "HB": 2.5, "VB": 0.0, "LX": 0.0}),
            ("pervious bottom", variant(bottom={"type": "pervious"}), {"KBOT": 3, "HB": 0.0}),
            ("velocity bottom", variant(bottom={"type": "velocity", "VB": -1e-3}),
             {"KBOT": 4, "VB": -1e-3, "HB": 0.0}),
            ("desiccation and crust",
             variant(desiccation={"A2": 10.0, "B2": -0.3, "a": 0.1, "b": 0.05, "c": 1.0,
                                  "d": 0.5, "ETA": 0.5}, crust={"CV": 8.0}),
             {"KDES": 1, "A2": 10.0, "B2": -0.3, "a": 0.1, "b": 0.05, "c": 1.0, "d": 0.5,
              "ETA": 0.5, "CV": 8.0}),
            ("crust alone", variant(crust={"CV": 8.0}), {"KDES": 2, "CV": 8.0, "A2": 0.0}),
            ("outputs and start",
             variant(time={"start": 5, "outputs": [10, 100, 365], "max_step": 2}),
             {"TSTART": 5.0, "NO": 3, "OPT": padded([10.0, 100.0, 365.0]), "MAXDT": 2.0}),
            ("no output times", variant(time={"outputs": [], "max_step": 2}),
             {"NO": 0, "OPT": padded([]), "TSTART": 0.0}),
            # The stages enter one after the other: every gap is a pause.
            ("stages with gaps",
             variant(top={"type": "surcharge"}, filling={"stage": [
                 {"begin": 0, "end": 60, "rate": 0.02}, {"at": 120, "height": 0.5},
                 {"begin": 200, "end": 300, "rate": 0.01}]}),
             {"KFILL": 1, "NS": 5, "TBF": padded([0.0, 60.0, 120.0, 120.0, 200.0]),
              "TEF": padded([60.0, 120.0, 120.0, 200.0, 300.0]),
              "FRH": padded([0.02, 0.0, 0.5, 0.0, 0.01])}),
            ("first stage after the start",
             variant(top={"type": "surcharge"}, filling={"stage": [
                 {"begin": 10, "end": 20, "rate": 0.1}, {"begin": 20, "end": 30, "rate": 0.0}]}),
             {"KFILL": 1, "NS": 3, "TBF": padded([0.0, 10.0, 20.0]),
              "TEF": padded([10.0, 20.0, 30.0]), "FRH": padded([0.0, 0.1, 0.0])}),
            ("no filling", BASE, {"KFILL": 2, "NS": 0, "TBF": padded([]), "KINIT": 2, "ND": 0,
                                  "VOID": [], "ELEV": []}),
            ("continuation profile, H0 from its top",
             variant(layer=None, initial={"profile": [[6.35, 0.2], [8.93, 2.0], [17.87, 2.6]]}),
             {"KINIT": 1, "ND": 3, "VOID": [6.35, 8.93, 17.87], "ELEV": [0.2, 2.0, 2.6],
              "H0": 2.6}),
            ("continuation profile, H0 given",
             variant(layer={"H0": 3.0}, initial={"profile": [[6.35, 0.0], [17.87, 2.6]]}),
             {"KINIT": 1, "ND": 2, "H0": 3.0}),
        ]
        for label, case, expected in cases:
            with self.subTest(case=label):
                got = slurrysim.case_to_arguments(slurrysim.load_case(self.write("c.toml", case)))
                self.assertEqual({k: got[k] for k in expected}, expected)
                self.assertEqual(set(got), set(library.INPUT_NAMES))

    def test_name_defaults_to_the_file_stem(self):
        self.assertEqual(slurrysim.load_case(self.write("pond-7.toml", BASE))["name"], "pond-7")


class Checks(Folder):
    def test_wrong_or_missing_values_name_the_key_and_what_is_allowed(self):
        def soil(**changes):
            s = dict(BASE["soil"], **changes)
            return variant(soil={k: v for k, v in s.items() if v is not None})

        stages = lambda *s: variant(top={"type": "surcharge"}, filling={"stage": list(s)})
        cases = [
            ("syntax", "[soil\nA1 = 1\n", ["syntax error"]),
            ("negative C", soil(C=-1.0), ["[soil] C = -1.0", "greater than 0"]),
            ("missing GW", soil(GW=None), ["[soil] GW", "missing"]),
            ("unknown key", soil(A3=1.0), ["[soil] A3", "unknown key", "did you mean A1"]),
            ("unknown table", variant(soils={"A1": 1.0}), ["soils", "unknown key"]),
            ("wrong type", variant(layer={"H0": "tall"}), ["[layer] H0 = 'tall'", "must be a number"]),
            ("negative height", variant(layer={"H0": -1.0}), ["[layer] H0", "0 or greater"]),
            ("ME not below E0", soil(ME=20.0), ["[soil] ME", "E0"]),
            ("misspelt top type", variant(top={"type": "surchage"}),
             ["[top] type", '"surcharge", "evaporation"', 'did you mean "surcharge"']),
            ("bottom without type", variant(bottom={}), ["[bottom] type", "missing", '"velocity"']),
            ("HB on a pervious bottom", variant(bottom={"type": "pervious", "HB": 1.0}),
             ["[bottom] HB", "pressure-head"]),
            ("missing table", variant(top=None), ["[top]", "missing table"]),
            ("zero max_step", variant(time={"outputs": [10], "max_step": 0}),
             ["[time] max_step", "greater than 0"]),
            ("outputs not ascending", variant(time={"outputs": [10, 5], "max_step": 1}),
             ["[time] outputs", "ascending"]),
            ("output at the start", variant(time={"start": 10, "outputs": [10], "max_step": 1}),
             ["[time] outputs", "after the start"]),
            ("51 outputs", variant(time={"outputs": list(range(1, 52)), "max_step": 1}),
             ["[time] outputs", "at most 50"]),
            ("stage without rate or height", stages({}),
             ["[[filling.stage]] 1", "neither a rate nor a height"]),
            ("stage mixing forms", stages({"begin": 0, "end": 1, "height": 1.0}),
             ["[[filling.stage]] 1", "mixes the two forms"]),
            ("overlapping stages", stages({"begin": 0, "end": 60, "rate": 0.1},
                                          {"begin": 50, "end": 70, "rate": 0.1}),
             ["[[filling.stage]] 2 begin = 50.0", "overlaps"]),
            ("stage before the start", stages({"at": -1, "height": 1.0}),
             ["[[filling.stage]] 1 at", "before the start"]),
            ("stage ending before it begins", stages({"begin": 5, "end": 5, "rate": 0.1}),
             ["[[filling.stage]] 1 end", "later than begin"]),
            ("pause first with no height", variant(layer={"H0": 0.0}, filling={"stage": [
                {"begin": 10, "end": 20, "rate": 0.1}]}),
             ["[[filling.stage]] 1 begin", "must be the start"]),
            ("51 stage slots", stages(*[{"at": 2.0 * k + 1.0, "height": 0.1} for k in range(26)]),
             ["[filling]", "at most 50"]),
            ("no height and no stages", variant(layer={"H0": 0.0}), ["[layer] H0", "filling.stage"]),
            ("profile with one pair", variant(initial={"profile": [[6.0, 1.0]]}),
             ["[initial] profile", "at least 2 pairs"]),
            ("profile not rising", variant(initial={"profile": [[6.0, 1.0], [7.0, 1.0]]}),
             ["[initial] profile", "rise"]),
            ("profile and from", variant(initial={"profile": [[6.0, 1.0]], "from": "x"}),
             ["[initial]", "one of"]),
            ("from a missing folder", variant(layer=None, initial={"from": "no-such-run"}),
             ["[initial] from", "no-such-run", "cannot be read"]),
        ]
        for label, case, words in cases:
            with self.subTest(case=label):
                path = self.write("bad.toml", case)
                with self.assertRaises(ValueError) as caught:
                    slurrysim.load_case(path)
                text = str(caught.exception)
                self.assertTrue(text.startswith(path + ": "), text)
                for word in words:
                    self.assertIn(word, text)

    def test_every_problem_is_reported(self):
        case = variant(soil=dict(BASE["soil"], C=-1.0, GS=0.0), time={"outputs": [1], "max_step": -1})
        with self.assertRaises(ValueError) as caught:
            slurrysim.case_to_arguments(case)
        self.assertEqual(len(str(caught.exception).splitlines()), 3, str(caught.exception))


class Continuation(Folder):
    def test_from_an_earlier_run_takes_its_final_column(self):
        earlier = slurrysim.run(self.write("first.toml", BASE), self.folder.join("first.out"))
        later = variant(layer=None, initial={"from": "first.out"},
                        time={"outputs": [earlier.end_time + 50.0], "max_step": 5.0})
        args = slurrysim.case_to_arguments(slurrysim.load_case(self.write("second.toml", later)))
        E0 = slurrysim.zero_stress_void_ratio(7.72, -0.22, 0.022)
        self.assertEqual(args["KINIT"], 1)
        self.assertEqual(args["ND"], earlier.final_nnode)
        self.assertEqual(args["VOID"], [v * E0 for v in earlier.VOID])
        self.assertEqual(args["ELEV"], earlier.ELEV)
        self.assertEqual(args["H0"], earlier.hmax)
        self.assertEqual(args["TSTART"], earlier.end_time)
        # The CLI goes on from the same folder in the same way.
        cli = find_cli()
        if cli:
            shown = subprocess.run([cli, "check", self.folder.join("second.toml")],
                                   capture_output=True, text=True)
            self.assertEqual(shown.returncode, 0, shown.stderr)
            cli_args = parse_check(shown.stdout)
            for name in library.INPUT_NAMES:
                with self.subTest(argument=name):
                    self.assertEqual(cli_args[name], args[name])


class AgreementWithTheCommandLine(Folder):
    """The binding passes what `slurrysim check` shows, and refuses what it refuses."""

    def setUp(self):
        super().setUp()
        self.cli = find_cli()
        if not self.cli:
            self.skipTest("the slurrysim command line is not built")

    def cases(self):
        paths = sorted(glob.glob(os.path.join(support.SOURCE_DIR, "examples", "*.toml")))
        for template in ("fresh", "filling", "desiccation", "continuation"):
            made = subprocess.run([self.cli, "new", template], capture_output=True, text=True)
            if made.returncode == 0:
                paths.append(self.write("template-%s.toml" % template, made.stdout))
        extra = {
            "velocity-bottom": variant(bottom={"type": "velocity", "VB": -1e-3}),
            "pressure-head": variant(bottom={"type": "pressure-head", "HB": 2.5}),
            "paused-start": variant(top={"type": "surcharge"}, time={"start": 3, "outputs": [50],
                                                                     "max_step": 5}, filling={
                "stage": [{"begin": 10, "end": 20, "rate": 0.1}, {"at": 30, "height": 0.2}]}),
            "overlap": variant(top={"type": "surcharge"}, filling={"stage": [{"begin": 0, "end": 60, "rate": 0.1},
                                                  {"begin": 50, "end": 70, "rate": 0.1}]}),
            "not-ascending": variant(time={"outputs": [10, 5], "max_step": 1}),
        }
        paths += [self.write(name + ".toml", case) for name, case in extra.items()]
        return paths

    def test_arguments_equal_those_of_check(self):
        for path in self.cases():
            shown = subprocess.run([self.cli, "check", path], capture_output=True, text=True)
            with self.subTest(case=os.path.basename(path)):
                if shown.returncode != 0:
                    self.assertEqual(shown.returncode, 2, shown.stderr)
                    self.assertRaises(ValueError, slurrysim.load_case, path)
                    continue
                want = parse_check(shown.stdout)
                got = slurrysim.case_to_arguments(slurrysim.load_case(path))
                self.assertEqual(set(want), set(library.INPUT_NAMES))
                for name in library.INPUT_NAMES:
                    self.assertEqual(got[name], want[name], name)


if __name__ == "__main__":
    unittest.main()
