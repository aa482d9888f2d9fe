#!/bin/bash
# Runs about forty command lines of slurrysim with two builds of the program
# and compares what each printed (stdout, stderr), its exit status and every
# file it wrote, byte for byte. Only the wall time of a run and the folder
# the comparison ran in are masked. For a change that must keep every
# printed digit, file and exit status of the existing commands:
#
#   scripts/compare_commands.sh OLD/slurrysim NEW/slurrysim
#
# Each program finds its own library: put the shared library next to it
# (LD_LIBRARY_PATH is set to the program's folder). Exit status 0 when the
# two agree in everything, 1 with the differences printed otherwise.
set -u
if [ $# -ne 2 ]; then
    echo "usage: $0 OLD_PROGRAM NEW_PROGRAM" >&2
    exit 2
fi
old=$(readlink -f "$1")
new=$(readlink -f "$2")
here=$(cd "$(dirname "$0")/.." && pwd)
ex="$here/examples"
work=$(mktemp -d)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT; echo "in $work" >&2

# One command line a line; the program is $S, the examples are under $EX.
commands() {
    cat <<'EOF'
$S --help
$S --version
$S run --help
$S check --help
$S sweep --help
$S new --help
$S check --folder-facts
$S check $EX/fresh_self_weight.toml
$S check $EX/filling_two_stages.toml
$S check $EX/desiccation_deep_cracks.toml
$S check $EX/plans/pond_three_seasons.toml
$S check $EX/tailings_pond_staged.toml
$S check --arguments $EX/settling_column.toml
$S check --arguments $EX/evaporation.toml
$S check --json $EX/fresh_self_weight.toml
$S check --json $EX/filling_from_empty.toml
$S check --json $EX/plans/pond_three_seasons.toml
$S check --json $EX/pressure_head_bottom.toml
$S check nothing-here.toml
$S check --json nothing-here.toml
printf '[soil]\nC = -1\nnope = 2\n' | $S check -
printf '[soil]\nC = -1\nnope = 2\n' | $S check --json -
$S check --json $EX/desiccation_deep_cracks.toml
$S new fresh
$S new filling
$S new continuation -o new.toml
$S run $EX/fresh_self_weight.toml -o fresh
$S run -v $EX/bottom_velocity.toml -o velocity
$S run -q $EX/desiccation_deep_cracks.toml -o deep
$S run $EX/desiccation_no_crack.toml -o nocrack
$S run $EX/evaporation.toml -o evaporation
$S run $EX/filling_from_empty.toml -o empty
$S run $EX/filling_two_stages.toml -o two
$S run $EX/pressure_head_bottom.toml -o head
$S run $EX/settling_column.toml -o settling
$S run $EX/surcharge_pervious_bottom.toml -o surcharge
$S run $EX/tailings_pond_staged.toml -o tailings
$S run $EX/verify_small_strain.toml -o small --max-steps 50
$S run $EX/fresh_self_weight.toml -o fresh
$S run $EX/fresh_self_weight.toml -o fresh --force --time-limit 0.000001
$S run $EX/plans/pond_three_seasons.toml -o plan
$S run - -o piped < $EX/settling_column.toml
$S run -
mkdir -p a/b && cp $EX/needs_earlier_run/continuation.toml a/b/ && $S check a/b/continuation.toml
mkdir -p a/b && cp $EX/needs_earlier_run/continuation.toml a/b/ && $S check --json a/b/continuation.toml
mkdir -p a/b && cp $EX/needs_earlier_run/continuation.toml a/b/ && $S run a/b/continuation.toml -o continued
$S curves $EX/fresh_self_weight.toml -o curves
$S fit --compression $EX/lab/compression.csv --permeability $EX/lab/permeability.csv
$S sweep $EX/settling_column.toml --set soil.C=1e-7,2e-7 -o sweep -j 1
$S report fresh -o fresh-report.html
$S run $EX/plans/pond_three_seasons.toml -o plancheck --step-check -q
$S run $EX/fresh_self_weight.toml -o checked --step-check
$S run $EX/plans/pond_three_seasons.toml -o p -q > ran.txt && $S report p -o p.html
EOF
}

run_all() {
    local program=$1 into=$2
    mkdir -p "$into"
    local i=0 fresh=""
    while IFS= read -r line; do
        i=$((i + 1))
        local d="$into/$(printf %02d $i)"
        mkdir -p "$d"
        # Each command after the first run finds its folder as fresh, and as
        # fresh_self_weight.out for the continuation (a/b/continuation.toml).
        if [ -n "$fresh" ]; then
            cp -r "$fresh" "$d/fresh"
            cp -r "$fresh" "$d/fresh_self_weight.out"
        fi
        (
            cd "$d" || exit 1
            export LD_LIBRARY_PATH
            LD_LIBRARY_PATH=$(dirname "$program")
            S=$program EX=$ex
            eval "${line//\$S/\"\$S\"}" >stdout 2>stderr </dev/null
            echo $? >status
        )
        echo "$line" >"$d/command"
        [ -z "$fresh" ] && [ "$line" = '$S run $EX/fresh_self_weight.toml -o fresh' ] && fresh="$d/fresh"
    done < <(commands)
}

run_all "$old" "$work/old"
run_all "$new" "$work/new"

# The wall time of a run, the program's path and the comparison's folders
# are the only things allowed to differ.
mask() {
    sed -E -e 's/[0-9]+\.[0-9]+ s;/T s;/g' -e "s#$work/(old|new)#WORK#g" -e "s#$old#PROGRAM#g" \
        -e "s#$new#PROGRAM#g" -e 's/,[0-9]+\.[0-9]+,$/,T,/' -e 's/"(wall_seconds|seconds|elapsed|started|finished|date|time_started)": *[^,}]*/"\1": X/g'
}

status=0
for d in "$work/old"/*; do
    n=$(basename "$d")
    cmd=$(cat "$d/command")
    (cd "$d" && find . -type f ! -name command | sort) >"$work/files.old"
    (cd "$work/new/$n" && find . -type f ! -name command | sort) >"$work/files.new"
    if ! diff -q "$work/files.old" "$work/files.new" >/dev/null; then
        echo "== $cmd: the files differ"
        diff "$work/files.old" "$work/files.new"
        status=1
        continue
    fi
    while IFS= read -r f; do
        if ! cmp -s <(mask <"$d/$f") <(mask <"$work/new/$n/$f"); then
            echo "== $cmd: $f differs"
            diff <(mask <"$d/$f") <(mask <"$work/new/$n/$f") | head -20
            status=1
        fi
    done <"$work/files.old"
done
count=$(commands | wc -l)
if [ $status -eq 0 ]; then
    echo "the same: $count command lines, their output, exit status and files"
fi
exit $status
