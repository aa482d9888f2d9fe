#!/bin/sh
# Runs reference runs under valgrind's memcheck, each in a scratch folder of
# its own: no read of a value the run has not set (the files, the console
# and every argument handed back are checked as they are written), no
# invalid access, no definite leak. Without case names, every run of the
# folder.
#   valgrind_reference.sh HOST REFERENCE_DIR [CASE...]
# HOST is build/case_json_run. Ends with status 1 after the first case that
# valgrind faults, showing its report.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 HOST REFERENCE_DIR [CASE...]" >&2; exit 64; }
host=$(realpath "$1")
ref=$(realpath "$2")
shift 2
[ $# -gt 0 ] || set -- $(cd "$ref" && for d in */; do [ -f "$d/case.json" ] && echo "${d%/}"; done)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for name in "$@"; do
  mkdir "$scratch/$name"
  # the host's own status (velmor_run's return code) is the run's; 99 is valgrind's
  status=0
  (cd "$scratch/$name" && valgrind -q --error-exitcode=99 --track-origins=yes \
    --leak-check=full --errors-for-leak-kinds=definite --log-file=valgrind.txt \
    "$host" "$ref/$name/case.json" args.bin >console.txt) || status=$?
  if [ "$status" = 99 ] || [ -s "$scratch/$name/valgrind.txt" ]; then
    cat "$scratch/$name/valgrind.txt"
    echo "valgrind: $name: memcheck found errors"
    exit 1
  fi
  echo "valgrind: $name ran clean (velmor_run returned $status)"
done
