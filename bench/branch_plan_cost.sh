#!/bin/sh
# What the unload-reload branch costs a plan with drying: the worked plan of
# the guide (examples/plans/pond_three_seasons.toml) with the single law and
# with Br = B1/10 added to its [soil], each at max_step and at halves of it.
# For each run: the best time of N turns, and for each phase the step
# restarts (halvings of the time step, "INSTABILITY OCCURS" on its console)
# and the height it ends at, so that the restarts of the dry phases and the
# convergence of the heights with the time step can be read side by side.
#   bench/branch_plan_cost.sh                   uses build/app/slurrysim
#   BUILD=dir TURNS=3 MAX_STEPS="5 2.5 1.25" bench/branch_plan_cost.sh
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
TURNS=${TURNS:-3}
MAX_STEPS=${MAX_STEPS:-5 2.5 1.25}
. bench/plan_bench.sh
grep -q '^B1 = -0.22$' "$CASE" || { echo "branch_plan_cost: $CASE has no line 'B1 = -0.22'" >&2; exit 1; }
for law in single branch; do
  for step in $MAX_STEPS; do
    sed "s/^max_step = .*/max_step = $step/" "$CASE" > "$law.toml"
    if [ "$law" = branch ]; then
      sed -i 's/^B1 = -0.22$/B1 = -0.22\nBr = -0.022/' "$law.toml"
    fi
    best=999999
    for turn in $(seq "$TURNS"); do
      t0=$(now)
      "$PROGRAM" run "$law.toml" -q --force -o plan >/dev/null
      t1=$(now)
      best=$(echo "$t1 - $t0 $best" | awk '{d=$1-$3; print (d<$4)?d:$4}')
    done
    printf '%-6s max_step %-6s %6.3f s (best of %d)' "$law" "$step" "$best" "$TURNS"
    for f in plan/phase-*/; do
      name=$(basename "$f")
      restarts=$(grep -c 'INSTABILITY OCCURS' "$f/console.txt" || true)
      height=$(tail -n 1 "$f/steps.csv" | cut -d, -f2)
      printf ' | %s %5d restarts %.6f m' "${name#phase-}" "$restarts" "$height"
    done
    echo
  done
done
