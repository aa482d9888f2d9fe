#!/bin/sh
# make demo: installs the Debian packages the build needs that are missing,
# builds, runs the bundled tailings-pond example and says where its results
# and plots are. The build's own output goes to a log file; a failure shows
# the log's last lines.
set -u
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
case=examples/tailings_pond_staged.toml
out=demo-out
log=$(pwd)/demo-build.log
: >"$log" || { echo "demo: $log cannot be written" >&2; exit 1; }

# Stops the demo after `what` failed, with the last lines of the log.
failed() {
  echo "demo: $1 failed; the last lines of $log:" >&2
  tail -n 25 "$log" >&2
  exit 1
}

missing=""
for p in $(awk '$1 == "build" {print $2}' scripts/debian-packages.txt); do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "demo: installing the Debian packages the build needs:$missing"
    { apt-get install -y $missing || { apt-get update && apt-get install -y $missing; }; } >>"$log" 2>&1 ||
      failed "installing$missing"
  else
    echo "demo: missing Debian packages (install them as root, or run make demo as root):$missing"
  fi
fi

echo "demo: building with $jobs jobs (the build's output is in $log)"
{ cmake --preset default && cmake --build build -j "$jobs"; } >>"$log" 2>&1 || failed "the build"

echo "demo: running $case into $out/"
build/app/slurrysim run "$case" -o "$out" --force -q 2>>"$log" || failed "the run of $case"
echo "demo: results in $(pwd)/$out/"
echo "  results.json, profiles.csv, timeseries.csv and the library's own files"
echo "  plots (SVG, open them in a web browser):"
for f in "$out"/*.svg; do echo "    $(pwd)/$f"; done
