# Sourced by the plan benchmarks from the repository's top folder, with
# BUILD set: the program, the guide's worked plan, a scratch folder to work
# in (removed on exit) and a clock.
PROGRAM=$(pwd)/$BUILD/app/slurrysim
CASE=$(pwd)/examples/plans/pond_three_seasons.toml
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
now() { date +%s.%N; }
