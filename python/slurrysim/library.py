"""Finding libslurrysim.so and the layout of its C ABI (velmor.h)."""

import ctypes
import os

LIBRARY_FILE = "libslurrysim.so"
ENVIRONMENT_VARIABLE = "SLURRYSIM_LIB"

NODE_CAPACITY = 20000
STAGE_CAPACITY = 50
PROFILE_ROWS = 51
CALL_CAPACITY = 53
PROFILE_CAPACITY = PROFILE_ROWS * CALL_CAPACITY
SERIES_CAPACITY = 20000

# The result arrays start filled with this value, so that the slots the
# library wrote can be told from the ones it left alone.
UNWRITTEN = -7777.0

# The 55 arguments of velmor_run in order, with their kind:
#   real, int: scalars read by the library (some written back)
#   stage: 50 reals (stage and output arrays); node: 20000 reals
#   profile: the condensed profiles; call: one real per results-writer call
#   series: a desiccation series; out: a real scalar only written
ARGUMENTS = (
    ("A1", "real"), ("B1", "real"), ("C", "real"), ("D", "real"), ("Z1", "real"),
    ("KDES", "int"), ("A2", "real"), ("B2", "real"), ("a", "real"), ("b", "real"),
    ("c", "real"), ("d", "real"), ("ETA", "real"), ("CV", "real"), ("GS", "real"),
    ("GW", "real"), ("H0", "real"), ("KFILL", "int"), ("NS", "int"),
    ("TBF", "stage"), ("TEF", "stage"), ("FRH", "stage"), ("KTOP", "int"),
    ("LT", "real"), ("HT", "real"), ("VT", "real"), ("KBOT", "int"), ("VB", "real"),
    ("HB", "real"), ("LX", "real"), ("ME", "real"), ("TSTART", "real"), ("NO", "int"),
    ("OPT", "stage"), ("MAXDT", "real"), ("KINIT", "int"), ("ND", "int"),
    ("VOID", "node"), ("ELEV", "node"),
    ("RNODE", "profile"), ("RELEV", "profile"), ("RVOID", "profile"),
    ("RHGT", "call"), ("RTIME", "call"),
    ("CTIME", "series"), ("CDEPTH", "series"), ("CHGT", "series"), ("CVTOT", "series"),
    ("CVCRK", "series"), ("CVFLU", "series"), ("CLOSS", "series"), ("CRATE", "series"),
    ("HSOLID", "out"), ("TDES", "out"), ("TSWE", "out"),
)
KIND = dict(ARGUMENTS)
CAPACITY = {"stage": STAGE_CAPACITY, "node": NODE_CAPACITY, "profile": PROFILE_CAPACITY,
            "call": CALL_CAPACITY, "series": SERIES_CAPACITY}

# The arguments a caller gives (everything before the result arrays).
INPUT_NAMES = tuple(name for name, kind in ARGUMENTS[:39])
SERIES_NAMES = ("CTIME", "CDEPTH", "CHGT", "CVTOT", "CVCRK", "CVFLU", "CLOSS", "CRATE")
WRITTEN_BACK = ("H0", "KTOP", "KBOT", "LT", "HT", "VT", "VB", "HB", "LX", "OPT",
                "TBF", "TEF", "FRH", "VOID", "ELEV", "RNODE", "RELEV", "RVOID",
                "RHGT", "RTIME") + SERIES_NAMES + ("HSOLID", "TDES", "TSWE")

END_REASONS = {
    0: "none",
    1: "last_output",
    2: "steady_state",
    3: "min_void_ratio",
    4: "marching_difference",
    5: "unstable",
    6: "no_output_times",
    7: "all_intervals",
    8: "fatal_stop",
    9: "write_failed",
}


class Summary(ctypes.Structure):
    """struct velmor_summary."""

    _fields_ = [
        ("end_reason", ctypes.c_int32),
        ("min_void_node", ctypes.c_int32),
        ("final_nnode", ctypes.c_int32),
        ("has_steady", ctypes.c_int32),
        ("hmax", ctypes.c_double),
        ("steady_height", ctypes.c_double),
        ("end_time", ctypes.c_double),
        ("steps", ctypes.c_int64),
        ("passes", ctypes.c_int64),
        ("message", ctypes.c_char * 512),
    ]


class LibraryNotFound(FileNotFoundError):
    """libslurrysim.so is in none of the places searched."""


def candidate_paths():
    """The places searched when SLURRYSIM_LIB is not set, in order."""
    package = os.path.dirname(os.path.abspath(__file__))
    return [
        os.path.normpath(os.path.join(package, "..", "..", "build", LIBRARY_FILE)),
        os.path.join(package, LIBRARY_FILE),
    ]


def find_library():
    """The path of libslurrysim.so: SLURRYSIM_LIB when set, else beside the package."""
    given = os.environ.get(ENVIRONMENT_VARIABLE)
    if given:
        # A path the user set is not second-guessed with another library.
        if os.path.isfile(given):
            return os.path.abspath(given)
        raise LibraryNotFound(
            "slurrysim library not found: %s=%s is not a file; set it to the path of %s "
            "(a build writes it to build/%s)" % (ENVIRONMENT_VARIABLE, given, LIBRARY_FILE,
                                                  LIBRARY_FILE))
    places = candidate_paths()
    for path in places:
        if os.path.isfile(path):
            return path
    raise LibraryNotFound(
        "slurrysim library not found: %s is not set and %s is in none of: %s; build it "
        "(cmake --build build --target slurrysim) or set %s to its path"
        % (ENVIRONMENT_VARIABLE, LIBRARY_FILE, ", ".join(places), ENVIRONMENT_VARIABLE))


def load(path):
    """Opens the library at `path` and declares the routines the binding uses."""
    lib = ctypes.CDLL(path)
    lib.velmor_run.restype = ctypes.c_int
    lib.velmor_run.argtypes = [ctypes.c_void_p] * len(ARGUMENTS)
    lib.velmor_last_summary.restype = None
    lib.velmor_last_summary.argtypes = [ctypes.POINTER(Summary)]
    return lib
