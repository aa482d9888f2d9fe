#!/bin/sh
# Builds the fuzz targets in fuzz/build and runs each for N seconds (default
# 60) on a copy of its committed corpus, in a scratch working directory.
#   fuzz/run.sh [SECONDS] [TARGET...]     (targets: velmor case_file)
# Exits non-zero when a target finds a crash or a sanitizer report; the
# reproducer is left in fuzz/build/findings/TARGET/. An input that runs past
# FUZZ_TIMEOUT seconds (default 30) is kept there as timeout-* too, but fails
# the run only with FUZZ_HANGS=1: some sound inputs take that long under the
# sanitizers. Read a velmor reproducer with
#   SLURRYSIM_FUZZ_DESCRIBE=1 fuzz/build/velmor_fuzz FILE
set -eu
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"velmor case_file"}
cxx=${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}
jobs=${JOBS:-2}
timeout=${FUZZ_TIMEOUT:-30}
hangs=${FUZZ_HANGS:-0}
ignore_timeouts=1
[ "$hangs" = 1 ] && ignore_timeouts=0

cmake -S "$here" -B "$here/build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$here/build" -j "$jobs" >/dev/null

# The phases of a target, "SECONDS:MAX_LEN" each, on one growing corpus. The
# case reader spends its last third on inputs long enough for keys and
# tables nested thousands deep.
phases() {
  case $1 in
    case_file) short=$((seconds * 2 / 3)); echo "$short:4096 $((seconds - short)):262144" ;;
    *) echo "$seconds:4096" ;;
  esac
}

status=0
for t in $targets; do
  work=$(mktemp -d)
  mkdir -p "$work/corpus" "$work/run" "$here/build/findings/$t"
  cp "$here/corpus/$t"/* "$work/corpus"/
  for phase in $(phases "$t"); do
    secs=${phase%%:*}
    len=${phase##*:}
    [ "$secs" -gt 0 ] || continue
    echo "fuzzing $t for ${secs}s, inputs of up to $len bytes"
    # One worker process: a crash ends the run, a timeout is only recorded
    # unless hangs count. The leak check is off: the case reader keeps
    # process-wide caches.
    if (cd "$work/run" && ASAN_OPTIONS=detect_leaks=0 "$here/build/${t}_fuzz" \
          -fork=1 -ignore_crashes=0 -ignore_ooms=0 -ignore_timeouts=$ignore_timeouts \
          -max_total_time="$secs" -timeout="$timeout" -rss_limit_mb=2048 -max_len="$len" \
          -artifact_prefix="$here/build/findings/$t/" "$work/corpus" >"$work/log" 2>&1); then
      grep -E '^#[0-9]+: cov' "$work/log" | tail -n 1 || true
      grep -E 'oom/timeout/crash' "$work/log" | tail -n 1 | grep -oE 'oom/timeout/crash: [0-9/]+' || true
    else
      status=1
      echo "$t: finding (see $here/build/findings/$t/)"
      grep -E 'ERROR|SUMMARY|runtime error|Test unit written|CRASH' "$work/log" | head -n 20
      echo "last lines of the fuzzer's log:"
      grep -vE '^(#[0-9]+|  NEW_FUNC)' "$work/log" | tail -n 15
    fi
  done
  rm -rf "$work"
done
exit $status
