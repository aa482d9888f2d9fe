#!/bin/sh
# The march's figures after `make build`: whole runs of three example cases
# (wall time, steps, passes, ns per node-pass, allocations in the march) and
# the two ratios against the arithmetic floor, then the pass benchmark.
#   bench/ratios.sh            builds the two benchmarks in build/ if needed
#   BUILD=dir bench/ratios.sh  uses another build directory
#   QUICK=1 bench/ratios.sh    one turn per case (a smoke run, figures unsteady)
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSLURRYSIM_BENCHMARKS=ON >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" --target run_bench pass_bench >/dev/null
if [ -n "${QUICK:-}" ]; then
  "$BUILD/bench/run_bench" --quick
else
  "$BUILD/bench/run_bench"
  echo
  "$BUILD/bench/pass_bench" --benchmark_min_time=0.2
fi
