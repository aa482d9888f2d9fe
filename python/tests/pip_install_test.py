"""`pip install ./python` in a fresh virtual environment, offline, and the
installed package running a case from outside the source tree.

Needs a Python with venv, pip, setuptools and wheel (Debian: python3-venv,
python3-setuptools, python3-wheel); without them it skips (status 77).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.normpath(os.path.join(HERE, ".."))
SKIP = 77


def missing():
    for module in ("venv", "ensurepip", "setuptools", "wheel"):
        try:
            __import__(module)
        except ImportError:
            return module
    return None


class PipInstall(unittest.TestCase):
    def test_the_installed_package_runs_a_case(self):
        work = tempfile.mkdtemp(prefix="slurrysim-pip-")
        self.addCleanup(shutil.rmtree, work, True)
        env_dir = os.path.join(work, "env")
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", env_dir], check=True)
        python = os.path.join(env_dir, "bin", "python")
        # From a copy: a build leaves its build/ and egg-info beside the
        # sources, which stay as they are.
        source = os.path.join(work, "python")
        shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns(
            "tests", "build", "*.egg-info", "__pycache__"))
        done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                               "--no-deps", "--quiet", source], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        case = os.path.join(work, "pond.toml")
        with open(case, "w") as fh:
            fh.write('units = "kPa, m, day"\n[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.022\nC = 1e-7\n'
                     'D = 4.65\nGS = 2.82\nGW = 9.81\nME = 1.5\n[layer]\nH0 = 2.0\n[top]\n'
                     'type = "surcharge"\n[bottom]\ntype = "impervious"\n[time]\noutputs = [10]\n'
                     'max_step = 5.0\n')
        script = ("import slurrysim, sys; r = slurrysim.run(sys.argv[1], sys.argv[2]); "
                  "print(slurrysim.__file__.startswith(sys.prefix), r.end_reason)")
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        ran = subprocess.run([python, "-c", script, case, os.path.join(work, "pond.out")], cwd=work,
                             env=env, capture_output=True, text=True)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(ran.stdout.split(), ["True", "last_output"])


if __name__ == "__main__":
    absent = missing()
    if absent:
        print("skipped: this Python has no %s (Debian: python3-venv, python3-setuptools, "
              "python3-wheel)" % absent)
        sys.exit(SKIP)
    if not os.environ.get("SLURRYSIM_CLI") or not os.environ.get("SLURRYSIM_LIB"):
        print("skipped: SLURRYSIM_CLI and SLURRYSIM_LIB name the program and library of the build")
        sys.exit(SKIP)
    unittest.main()
