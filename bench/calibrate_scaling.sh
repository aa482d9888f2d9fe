#!/bin/sh
# Wall time of a calibration of three free values (C, D, Z1) of the worked
# example's settling column, in steps of at most 0.1 day, at -j 1 and -j 4.
# A measurement, not a test: on a shared machine the scaling is only as
# good as the cores that are free, so the load average is printed too.
#
#     sh bench/calibrate_scaling.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
program=$build/app/slurrysim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e 's/^max_step = 1.0 .*/max_step = 0.1/' -e 's/^Z1 = 0.022 .*/Z1 = 0.044/' \
  "$root/examples/settling_column.toml" >"$work/column.toml"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for j in 1 4; do
  start=$(date +%s.%N)
  "$program" calibrate "$work/column.toml" --observed "$root/examples/lab/column_heights.csv" \
    --free soil.C,soil.D,soil.Z1 -j "$j" -o "$work/j$j" 2>/dev/null | tail -1 >"$work/line"
  end=$(date +%s.%N)
  runs=$(sed -n 's/.* \([0-9]*\) runs in .*/\1/p' "$work/line")
  echo "-j $j: $(awk "BEGIN { printf \"%.2f\", $end - $start }") s wall, $runs runs"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
