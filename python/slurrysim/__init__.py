"""Python binding of libslurrysim.so: case files, runs and their results.

    import slurrysim
    case = slurrysim.load_case("fresh.toml")
    result = slurrysim.run(case, "fresh.out")
    print(result.end_reason, result.RHGT[-1])
    results = slurrysim.sweep(["a.toml", "b.toml"])   # many cases, any executor
    fit = slurrysim.fit_soil("compression.csv", "permeability.csv")  # the soil laws
    cal = slurrysim.calibrate("column.toml", "heights.csv", ["soil.C", "soil.D"])

The library is found through SLURRYSIM_LIB, or in the build folder beside
the package; the slurrysim program, which reads the case files, through
SLURRYSIM_CLI, or beside the library. Every run is made by the program
(`slurrysim run`), which holds its folder and leaves its files there.
"""

from .fit import calibrate, fit_soil
from .case import CommandNotFound, PlanNotRunHere, case_to_arguments, load_case, zero_stress_void_ratio
from .library import LibraryNotFound, find_library
from .runner import (FatalStop, FolderInUse, Result, SlurrysimError, WriteFailed, run,
                     run_arguments)
from .sweeps import sweep

__all__ = [
    "CommandNotFound",
    "FatalStop",
    "FolderInUse",
    "LibraryNotFound",
    "PlanNotRunHere",
    "Result",
    "SlurrysimError",
    "WriteFailed",
    "calibrate",
    "case_to_arguments",
    "find_library",
    "fit_soil",
    "load_case",
    "run",
    "run_arguments",
    "sweep",
    "zero_stress_void_ratio",
]
