"""Finding libslurrysim.so and the layout of its C ABI (velmor.h)."""

import ctypes
import os

LIBRARY_FILE = "libslurrysim.so"
ENVIRONMENT_VARIABLE = "SLURRYSIM_LIB"

# The result arrays start filled with this value, so that the slots the
# library wrote can be told from the ones it left alone.
UNWRITTEN = -7777.0

# The arguments of velmor_run and the room of its arrays come from the
# library's own table (velmor_describe_argument), read the first time one of
# these names is used:
#   ARGUMENTS      (name, kind) of every argument, in the order of the call
#   KIND           name -> kind
#   INPUT_NAMES    the arguments a caller gives (read by the run)
#   WRITTEN_BACK   the arguments the run writes (normalised inputs and results)
#   SERIES_NAMES   the desiccation series
#   CAPACITY       kind -> the room of an array of that kind
#   NODE_CAPACITY, STAGE_CAPACITY, PROFILE_CAPACITY, CALL_CAPACITY,
#   SERIES_CAPACITY  the same one by one
#   PROFILE_ROWS   the rows of one condensed profile (room of a profile
#                  array over the room of the calls)
# The kinds:
#   real, int: scalars read by the library (some written back)
#   stage: the stage and output arrays; node: the node arrays
#   profile: the condensed profiles; call: one real per results-writer call
#   series: a desiccation series; out: a real scalar only written
# Each array kind is known by one argument of the call that has it.
_ROOM_OF = {"stage": "TBF", "node": "VOID", "profile": "RNODE", "call": "RTIME", "series": "CTIME"}

# enum velmor_argument_kind and enum velmor_argument_use.
_INT32, _DOUBLE = 1, 2
_IN, _INOUT, _OUT = 0, 1, 2


class ArgumentInfo(ctypes.Structure):
    """struct velmor_argument_info."""

    _fields_ = [
        ("name", ctypes.c_char_p),
        ("kind", ctypes.c_int32),
        ("room", ctypes.c_int32),
        ("use", ctypes.c_int32),
    ]


def describe_arguments(lib):
    """[(name, kind, use)] of the library's argument table, in the order of the call."""
    lib.velmor_describe_argument.restype = ctypes.c_int
    lib.velmor_describe_argument.argtypes = [ctypes.c_int32, ctypes.POINTER(ArgumentInfo)]
    raw = []
    info = ArgumentInfo()
    while lib.velmor_describe_argument(len(raw), ctypes.byref(info)) == 0:
        raw.append((info.name.decode("ascii"), info.kind, info.room, info.use))
    rooms = {name: room for name, _, room, _ in raw}
    capacity = {kind: rooms[name] for kind, name in _ROOM_OF.items()}

    def kind_of(name, kind, room, use):
        if kind == _INT32:
            return "int"
        if room == 0:
            return "out" if use == _OUT else "real"
        # A series has the room of the node arrays but is only written.
        if room == capacity["series"] and use == _OUT:
            return "series"
        for k in ("stage", "node", "profile", "call"):
            if room == capacity[k]:
                return k
        raise RuntimeError("argument %s of the library has a room of %d, of no kind this binding knows"
                           % (name, room))

    return [(name, kind_of(name, kind, room, use), use) for name, kind, room, use in raw], capacity


_TABLE_NAMES = ("ARGUMENTS", "KIND", "INPUT_NAMES", "WRITTEN_BACK", "SERIES_NAMES", "CAPACITY",
                "NODE_CAPACITY", "STAGE_CAPACITY", "PROFILE_CAPACITY", "CALL_CAPACITY",
                "SERIES_CAPACITY", "PROFILE_ROWS")
_table = {}


def __getattr__(name):
    """The names of the argument table, read from the library on first use."""
    if name not in _TABLE_NAMES:
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
    return _argument_table(None)[name]


def _argument_table(lib):
    """The argument table, read once: from lib, or from the library find_library finds."""
    if not _table:
        table, capacity = describe_arguments(lib if lib is not None else ctypes.CDLL(find_library()))
        _table["ARGUMENTS"] = tuple((n, kind) for n, kind, _ in table)
        _table["KIND"] = dict(_table["ARGUMENTS"])
        _table["INPUT_NAMES"] = tuple(n for n, _, use in table if use != _OUT)
        _table["WRITTEN_BACK"] = tuple(n for n, _, use in table if use != _IN)
        _table["SERIES_NAMES"] = tuple(n for n, kind, _ in table if kind == "series")
        _table["CAPACITY"] = capacity
        for kind, room in capacity.items():
            _table[kind.upper() + "_CAPACITY"] = room
        _table["PROFILE_ROWS"] = capacity["profile"] // capacity["call"]
    return _table


_end_reason_names = {}


def end_reason_name(code):
    """The library's name of an end reason ("last_output"), from velmor_end_reason_name."""
    if code not in _end_reason_names:
        lib = ctypes.CDLL(find_library())
        lib.velmor_end_reason_name.restype = ctypes.c_char_p
        lib.velmor_end_reason_name.argtypes = [ctypes.c_int32]
        _end_reason_names[code] = lib.velmor_end_reason_name(int(code)).decode("ascii")
    return _end_reason_names[code]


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
    lib.velmor_run.argtypes = [ctypes.c_void_p] * len(_argument_table(lib)["ARGUMENTS"])
    lib.velmor_last_summary.restype = None
    lib.velmor_last_summary.argtypes = [ctypes.POINTER(Summary)]
    return lib
