#!/bin/sh
# What a plan costs against its phases run one by one: the worked plan of
# the guide (examples/plans/pond_three_seasons.toml) run as one command, then each
# of its phases' case.toml run alone in order (each going on from the
# folder of the one before), best of N turns each.
#   bench/plan_cost.sh              uses build/app/slurrysim
#   BUILD=dir TURNS=5 bench/plan_cost.sh
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
TURNS=${TURNS:-5}
. bench/plan_bench.sh
best_plan=999999
best_phases=999999
for turn in $(seq "$TURNS"); do
  t0=$(now)
  "$PROGRAM" run "$CASE" -q --force -o plan >/dev/null
  t1=$(now)
  # The phases alone, in the plan's own folder so each finds the one before.
  for f in plan/phase-*/; do
    "$PROGRAM" run "$f/case.toml" -q --force -o "$f" >/dev/null
  done
  t2=$(now)
  best_plan=$(echo "$t1 - $t0 $best_plan" | awk '{d=$1-$3; print (d<$4)?d:$4}')
  best_phases=$(echo "$t2 - $t1 $best_phases" | awk '{d=$1-$3; print (d<$4)?d:$4}')
done
phases=$(ls -d plan/phase-*/ | wc -l)
printf 'plan of %d phases, one command:   %.3f s (best of %d)\n' "$phases" "$best_plan" "$TURNS"
printf 'its phases run one by one:       %.3f s (best of %d)\n' "$best_phases" "$TURNS"
echo "$best_plan $best_phases" | awk '{printf "plan / phases:                   %.2f\n", $1/$2}'
