"""Case files (TOML) and their mapping to the arguments of velmor_run."""

import difflib
import json
import math
import os
import tomllib

from .library import NODE_CAPACITY, STAGE_CAPACITY

TOP_CODES = {"evaporation": 1, "surcharge": 2}
BOTTOM_CODES = {"impervious": 1, "pressure-head": 2, "pervious": 3, "velocity": 4}

_TABLES = {
    "soil": ("A1", "B1", "Z1", "C", "D", "GS", "GW", "ME"),
    "layer": ("H0",),
    "top": ("type", "LT", "VT"),
    "bottom": ("type", "HB", "VB"),
    "filling": ("stage",),
    "desiccation": ("A2", "B2", "a", "b", "c", "d", "ETA"),
    "crust": ("CV",),
    "time": ("start", "outputs", "max_step"),
    "initial": ("profile", "from"),
}
_TOP_LEVEL = ("units", "name") + tuple(_TABLES)
_STAGE_KEYS = ("begin", "end", "rate", "at", "height")

_ANY, _POSITIVE, _NON_NEGATIVE, _NEGATIVE = "finite", "greater than 0", "0 or greater", "less than 0"
_SOIL_RANGES = {"A1": _POSITIVE, "B1": _NEGATIVE, "Z1": _POSITIVE, "C": _POSITIVE, "D": _ANY,
                "GS": _POSITIVE, "GW": _POSITIVE, "ME": _NON_NEGATIVE}


def zero_stress_void_ratio(A1, B1, Z1):
    """E0 = A1 * Z1^B1, the reference of the relative void ratios."""
    return A1 * math.pow(Z1, B1)


def load_case(path):
    """Reads and checks a TOML case file; returns the case as a dict.

    `name` defaults to the file's stem and a relative `[initial] from` is
    taken from the file's folder, so a case reads the same from anywhere.
    Raises ValueError listing every problem of the file.
    """
    path = os.fspath(path)
    with open(path, "rb") as fh:
        try:
            case = tomllib.load(fh)
        except tomllib.TOMLDecodeError as err:
            raise ValueError("%s: syntax error: %s" % (path, err)) from None
    case.setdefault("name", os.path.splitext(os.path.basename(path))[0])
    initial = case.get("initial")
    if isinstance(initial, dict) and isinstance(initial.get("from"), str):
        folder = initial["from"]
        if not os.path.isabs(folder):
            folder = os.path.join(os.path.dirname(os.path.abspath(path)), folder)
        initial["from"] = os.path.normpath(folder)
    try:
        case_to_arguments(case)
    except ValueError as err:
        raise ValueError("\n".join("%s: %s" % (path, line) for line in str(err).splitlines())) from None
    return case


def case_to_arguments(case):
    """The input arguments of velmor_run for a case, by name.

    The stage arrays and OPT hold all 50 slots, -1.0 beyond NS and NO, as
    the run leaves them; VOID and ELEV hold the ND pairs of a continuation
    (the slots beyond are 0.0). Raises ValueError naming each wrong or
    missing key and what is allowed.
    """
    a = _Mapper(case).arguments()
    for name in ("TBF", "TEF", "FRH", "OPT"):
        a[name] = a[name] + [-1.0] * (STAGE_CAPACITY - len(a[name]))
    return a


class _Mapper:
    def __init__(self, case):
        if not isinstance(case, dict):
            raise ValueError("a case is a table of sections such as [soil], not %r" % (case,))
        self.case = case
        self.problems = []

    def problem(self, text):
        self.problems.append(text)

    # ---- reading single values ----------------------------------------

    def unknown(self, table, label, known):
        for key, value in table.items():
            if key in known:
                continue
            text = "%s: unknown key" % _label(label, key)
            near = difflib.get_close_matches(key, known, n=1, cutoff=0.5)
            if near:
                text += " (did you mean %s?)" % near[0]
            else:
                text += "; allowed: %s" % ", ".join(known)
            self.problem(text)

    def table(self, name, required=None):
        value = self.case.get(name)
        if value is None:
            if required:
                self.problem("[%s]: missing table (%s)" % (name, required))
            return None
        if not isinstance(value, dict):
            self.problem("%s = %r: must be a table [%s]" % (name, value, name))
            return None
        self.unknown(value, name, _TABLES[name])
        return value

    def number(self, table, label, key, allowed=_ANY, meaning=None, default=None):
        if table is None:
            return default
        if key not in table:
            if meaning is not None:
                self.problem("%s: missing: %s, %s" % (_label(label, key), meaning, _a_number(allowed)))
            return default
        return self.checked(table[key], _label(label, key), allowed, default)

    def checked(self, value, what, allowed=_ANY, default=None):
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            self.problem("%s = %r: must be %s" % (what, value, _a_number(allowed)))
            return default
        x = float(value)
        good = math.isfinite(x) and {_ANY: True, _POSITIVE: x > 0.0,
                                     _NON_NEGATIVE: x >= 0.0, _NEGATIVE: x < 0.0}[allowed]
        if not good:
            self.problem("%s = %r: must be %s" % (what, value, "a finite number" if allowed == _ANY
                                                  else allowed))
            return default
        return x

    def choice(self, table, label, names):
        if table is None:
            return None
        listed = ", ".join('"%s"' % n for n in names)
        if "type" not in table:
            self.problem("%s: missing: one of %s" % (_label(label, "type"), listed))
            return None
        value = table["type"]
        if value in names:
            return value
        text = "%s = %r: must be one of %s" % (_label(label, "type"), value, listed)
        near = difflib.get_close_matches(value, names, n=1) if isinstance(value, str) else []
        if near:
            text += ' (did you mean "%s"?)' % near[0]
        self.problem(text)
        return None

    def unused(self, table, label, key, why):
        if table is not None and key in table:
            self.problem("%s = %r: %s" % (_label(label, key), table[key], why))

    # ---- the mapping --------------------------------------------------

    def arguments(self):
        case = self.case
        self.unknown(case, "", _TOP_LEVEL)
        for key in ("units", "name"):
            if key in case and not isinstance(case[key], str):
                self.problem("%s = %r: must be a text in quotes" % (key, case[key]))
        a = {}
        self.soil(a)
        continuation = isinstance(case.get("initial"), dict)
        layer = self.table("layer", None if continuation else "the initial height H0 of the slurry")
        a["H0"] = self.number(layer, "layer", "H0", _NON_NEGATIVE,
                              None if continuation else "the initial height of the slurry", 0.0)
        self.top(a)
        self.bottom(a)
        self.desiccation(a)
        self.times(a)
        self.initial(a, layer)
        self.filling(a)
        if self.problems:
            raise ValueError("\n".join(self.problems))
        return a

    def soil(self, a):
        t = self.table("soil", "the soil constants A1, B1, Z1, C, D, GS, GW, ME")
        for key in _TABLES["soil"]:
            a[key] = self.number(t, "soil", key, _SOIL_RANGES[key], "a soil constant", 0.0)
        if t is not None and all(k in t for k in ("A1", "B1", "Z1", "ME")) and not self.problems:
            E0 = zero_stress_void_ratio(a["A1"], a["B1"], a["Z1"])
            if not a["ME"] < E0:
                self.problem("[soil] ME = %r: must be less than the void ratio at zero stress "
                             "E0 = A1 Z1^B1 = %.6g" % (t["ME"], E0))

    def top(self, a):
        t = self.table("top", 'the top boundary: type = "surcharge" or "evaporation"')
        kind = self.choice(t, "top", tuple(TOP_CODES)[::-1])
        a["KTOP"] = TOP_CODES.get(kind, 2)
        a["LT"] = a["HT"] = a["VT"] = 0.0
        if kind == "surcharge":
            a["LT"] = self.number(t, "top", "LT", _NON_NEGATIVE, None, 0.0)
            self.unused(t, "top", "VT", 'only with type = "evaporation"')
        elif kind == "evaporation":
            a["VT"] = self.number(t, "top", "VT", _ANY, "the evaporation rate at the top", 0.0)
            self.unused(t, "top", "LT", 'only with type = "surcharge"')

    def bottom(self, a):
        t = self.table("bottom", 'the bottom boundary: type = "impervious", "pervious", '
                                 '"pressure-head" or "velocity"')
        kind = self.choice(t, "bottom", ("impervious", "pervious", "pressure-head", "velocity"))
        a["KBOT"] = BOTTOM_CODES.get(kind, 1)
        a["VB"] = a["HB"] = a["LX"] = 0.0
        if kind is None:
            return
        if kind == "pressure-head":
            a["HB"] = self.number(t, "bottom", "HB", _ANY, "the pressure head at the bottom", 0.0)
        else:
            self.unused(t, "bottom", "HB", 'only with type = "pressure-head"')
        if kind == "velocity":
            a["VB"] = self.number(t, "bottom", "VB", _ANY, "the velocity at the bottom", 0.0)
        else:
            self.unused(t, "bottom", "VB", 'only with type = "velocity"')

    def desiccation(self, a):
        t = self.table("desiccation")
        a["KDES"] = 1 if t is not None else 2
        for key in _TABLES["desiccation"]:
            a[key] = self.number(t, "desiccation", key, _ANY, "a desiccation constant", 0.0)
        a["CV"] = self.number(self.table("crust"), "crust", "CV", _NON_NEGATIVE, "the crust void ratio", 0.0)

    def times(self, a):
        t = self.table("time", "the times: outputs and max_step, start optional")
        self.start_given = t is not None and "start" in t
        a["TSTART"] = self.number(t, "time", "start", _ANY, None, 0.0)
        a["MAXDT"] = self.number(t, "time", "max_step", _POSITIVE, "the largest time step", 0.0)
        outputs = []
        if t is not None:
            given = t.get("outputs")
            if given is None:
                self.problem("[time] outputs: missing: the output times, a list of ascending "
                             "times after the start")
            elif not isinstance(given, list):
                self.problem("[time] outputs = %r: must be a list of times, such as [10, 100, 1000]"
                             % (given,))
            else:
                outputs = [self.checked(x, "[time] outputs", _ANY, 0.0) for x in given]
        a["NO"] = len(outputs)
        a["OPT"] = outputs

    def check_outputs(self, a):
        outputs = a["OPT"]
        if len(outputs) > STAGE_CAPACITY:
            self.problem("[time] outputs: has %d times; at most %d are allowed"
                         % (len(outputs), STAGE_CAPACITY))
            return
        for i, t in enumerate(outputs):
            if i == 0 and not t > a["TSTART"]:
                self.problem("[time] outputs: the first time, %r, must be after the start, %r"
                             % (t, a["TSTART"]))
                return
            if i > 0 and not t > outputs[i - 1]:
                self.problem("[time] outputs: must be in ascending order: %r follows %r"
                             % (t, outputs[i - 1]))
                return

    def initial(self, a, layer):
        a["KINIT"], a["ND"], a["VOID"], a["ELEV"] = 2, 0, [], []
        t = self.table("initial")
        if t is None:
            self.check_outputs(a)
            return
        a["KINIT"] = 1
        if ("profile" in t) == ("from" in t):
            self.problem('[initial]: give one of profile = [[e, z], ...] (bottom first) or '
                         'from = "DIR"')
            self.check_outputs(a)
            return
        pairs = []
        if "from" in t:
            self.unused(layer, "layer", "H0", "not allowed with [initial] from: the earlier run "
                                              "gives the height")
            pairs = self.earlier_run(a, t["from"])
        else:
            given = t["profile"]
            if not isinstance(given, list):
                self.problem("[initial] profile = %r: must be a list of [e, z] pairs, bottom first"
                             % (given,))
                given = []
            for item in given:
                if not (isinstance(item, list) and len(item) == 2):
                    self.problem("[initial] profile: %r: must be a pair [e, z] of numbers "
                                 "(void ratio, elevation)" % (item,))
                    continue
                e = self.checked(item[0], "[initial] profile void ratio", _POSITIVE)
                z = self.checked(item[1], "[initial] profile elevation", _ANY)
                if e is not None and z is not None:
                    pairs.append((e, z))
            h0_given = layer is not None and "H0" in layer
            if pairs and not h0_given:
                a["H0"] = pairs[-1][1]
            elif pairs and a["H0"] < pairs[-1][1]:
                self.problem("[layer] H0 = %r: is the highest the column has been: it must be at "
                             "least the top of [initial] profile, %r" % (a["H0"], pairs[-1][1]))
        self.check_outputs(a)
        what = "[initial] from" if "from" in t else "[initial] profile"
        if len(pairs) < 2 and not self.problems:
            self.problem("%s: needs at least 2 pairs [e, z], bottom first" % what)
        if len(pairs) > NODE_CAPACITY:
            self.problem("%s: has %d pairs; at most %d are allowed" % (what, len(pairs), NODE_CAPACITY))
        for k in range(1, len(pairs)):
            if not pairs[k][1] > pairs[k - 1][1]:
                self.problem("%s: elevations must rise from the bottom up: pair %d has z = %r "
                             "after %r" % (what, k + 1, pairs[k][1], pairs[k - 1][1]))
                break
        a["ND"] = len(pairs)
        a["VOID"] = [e for e, _ in pairs]
        a["ELEV"] = [z for _, z in pairs]

    def earlier_run(self, a, folder):
        """The final column of an earlier run's folder, as void ratios and elevations."""
        if not isinstance(folder, str):
            self.problem('[initial] from = %r: must be a folder name in quotes' % (folder,))
            return []
        path = os.path.join(folder, "results.json")
        try:
            with open(path) as fh:
                saved = json.load(fh)
            summary, written, soil = saved["summary"], saved["args"], saved["case"]["soil"]
            if summary["end_reason"] in (0, 8, 9):
                self.problem("[initial] from = %r: the run in %s did not end normally, so it has "
                             "no final column to go on from" % (folder, folder))
                return []
            # The returned column is relative to the earlier run's E0; a
            # continuation is given the void ratios themselves.
            E0 = zero_stress_void_ratio(soil["A1"], soil["B1"], soil["Z1"])
            n = summary["final_nnode"]
            pairs = [(v * E0, z) for v, z in zip(written["VOID"][:n], written["ELEV"][:n])]
            if len(pairs) < n:
                self.problem("[initial] from = %r: %s holds fewer than its %d final nodes"
                             % (folder, path, n))
                return []
            a["H0"] = float(summary["hmax"])
            if not self.start_given:
                # Time goes on from where the earlier run stopped.
                a["TSTART"] = float(summary["end_time"])
        except OSError:
            self.problem("[initial] from = %r: %s cannot be read: give the output folder of an "
                         "earlier run" % (folder, path))
            return []
        except (ValueError, KeyError, TypeError) as err:
            self.problem("[initial] from = %r: %s is not the results of a run (%s)" % (folder, path, err))
            return []
        return pairs

    def filling(self, a):
        a["KFILL"], a["NS"], a["TBF"], a["TEF"], a["FRH"] = 2, 0, [], [], []
        t = self.table("filling")
        if t is None:
            if a["KINIT"] == 2 and a["H0"] == 0.0 and "H0" in (self.case.get("layer") or {}):
                self.problem("[layer] H0 = 0.0: must be greater than 0 unless [[filling.stage]] "
                             "brings material")
            return
        stages = t.get("stage")
        if not (isinstance(stages, list) and stages and all(isinstance(s, dict) for s in stages)):
            self.problem("[filling] stage: must be a list of [[filling.stage]] tables, at least one")
            return
        slots = []
        previous_end = a["TSTART"]
        for i, stage in enumerate(stages, 1):
            where = "[[filling.stage]] %d" % i
            self.unknown(stage, where, _STAGE_KEYS)
            timed = any(k in stage for k in ("begin", "end", "rate"))
            at_once = any(k in stage for k in ("at", "height"))
            if timed == at_once:
                self.problem("%s: %s: a stage is { begin, end, rate } (a rate of 0 is a pause) or "
                             "{ at, height } (placed at once)"
                             % (where, "mixes the two forms" if timed else "gives neither a rate nor a height"))
                continue
            if at_once:
                begin = self.number(stage, where, "at", _ANY, "the time at which the height is placed")
                height = self.number(stage, where, "height", _POSITIVE, "the nominal height placed at once")
                if begin is None or height is None:
                    continue
                end, rate, first_key = begin, height, "at"
            else:
                begin = self.number(stage, where, "begin", _ANY, "the time the stage begins")
                end = self.number(stage, where, "end", _ANY, "the time the stage ends")
                rate = self.number(stage, where, "rate", _NON_NEGATIVE,
                                   "the nominal filling rate (0 for a pause)")
                if begin is None or end is None or rate is None:
                    continue
                first_key = "begin"
                if not end > begin:
                    self.problem("%s end = %r: must be later than begin = %r" % (where, end, begin))
                    continue
            if begin < a["TSTART"]:
                self.problem("%s %s = %r: must not be before the start of the run, [time] start = %r"
                             % (where, first_key, begin, a["TSTART"]))
            elif begin < previous_end:
                self.problem("%s %s = %r: overlaps the stage before it, which ends at %r"
                             % (where, first_key, begin, previous_end))
            elif begin > previous_end:
                # The library enters a stage when the one before it closes,
                # so a gap is a pause stage of its own.
                if i == 1 and a["KINIT"] == 2 and a["H0"] == 0.0:
                    self.problem("%s %s = %r: must be the start of the run, %r, when [layer] H0 = 0: "
                                 "a pause first would leave a column of no height"
                                 % (where, first_key, begin, a["TSTART"]))
                slots.append((previous_end, begin, 0.0))
            slots.append((begin, end, rate))
            previous_end = max(previous_end, end)
        if len(slots) > STAGE_CAPACITY:
            self.problem("[filling]: needs %d stage slots with the pauses for its gaps; at most %d "
                         "are allowed" % (len(slots), STAGE_CAPACITY))
        a["KFILL"] = 1
        a["NS"] = len(slots)
        a["TBF"] = [s[0] for s in slots]
        a["TEF"] = [s[1] for s in slots]
        a["FRH"] = [s[2] for s in slots]


def _label(section, key):
    return "[%s] %s" % (section, key) if section and not section.startswith("[") else \
        ("%s %s" % (section, key) if section else key)


def _a_number(allowed):
    return "a number" if allowed == _ANY else "a number " + allowed
