#!/bin/sh
# make demo's script in a copy of the project's layout, with a stand-in for
# cmake: a build that works prints a few lines of the demo's own and leaves
# the build's output in the log it names; a build that fails prints the
# log's last lines and ends non-zero.
# demo_check.sh SOURCE_DIR SLURRYSIM SCRATCH
set -u
src=$1 program=$2 scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch/tree/scripts" "$scratch/tree/examples" "$scratch/bin" || exit 1
cp "$src/scripts/demo.sh" "$scratch/tree/scripts/"
cp "$src/examples/tailings_pond_staged.toml" "$scratch/tree/examples/"
# Packages that are there on every Debian machine: nothing to install.
printf 'build dpkg\nwindows no-such-package-of-the-demo\n' >"$scratch/tree/scripts/debian-packages.txt"
cat >"$scratch/bin/cmake" <<EOS
#!/bin/sh
i=0; while [ \$i -lt 200 ]; do echo "cmake line \$i of the build"; i=\$((i+1)); done
if [ -n "\${DEMO_FAIL:-}" ]; then echo "error: the compiler stopped here"; exit 2; fi
if [ "\$1" = "--build" ]; then mkdir -p build/app && ln -sf "$program" build/app/slurrysim; fi
EOS
chmod +x "$scratch/bin/cmake"
fail() { echo "FAIL: $1"; echo "--- output:"; cat "$scratch/said"; exit 1; }

PATH="$scratch/bin:$PATH" sh "$scratch/tree/scripts/demo.sh" >"$scratch/said" 2>&1 || fail "the demo ended non-zero"
log="$scratch/tree/demo-build.log"
grep -q "cmake line 199 of the build" "$log" || fail "the build's output is not in $log"
grep -q "cmake line" "$scratch/said" && fail "the build's output was printed"
grep -q "demo: building with [0-9]* jobs (the build's output is in $log)" "$scratch/said" || fail "no line names the log"
grep -q "demo: installing" "$scratch/said" && fail "it said it installs what is installed"
grep -q "demo: results in $scratch/tree/demo-out/" "$scratch/said" || fail "no line says where the results are"
grep -q "height.svg" "$scratch/said" || fail "the plots are not listed"
[ -f "$scratch/tree/demo-out/results.json" ] || fail "the example did not run"
[ "$(wc -l <"$scratch/said")" -le 15 ] || fail "more than a few lines"

DEMO_FAIL=1 PATH="$scratch/bin:$PATH" sh "$scratch/tree/scripts/demo.sh" >"$scratch/said" 2>&1 && fail "a failed build ended 0"
grep -q "demo: the build failed; the last lines of $log:" "$scratch/said" || fail "a failed build does not say so"
grep -q "error: the compiler stopped here" "$scratch/said" || fail "the log's last lines are not shown"
grep -q "cmake line 0 of the build" "$scratch/said" && fail "the whole log was shown"
rm -rf "$scratch"
echo "ok"
