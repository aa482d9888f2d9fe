#!/bin/sh
# Runs the bundled tailings-pond example and says where its results and plots are.
set -e
cd "$(dirname "$0")/.."
case=examples/tailings_pond_staged.toml
out=demo-out
if [ ! -x build/app/slurrysim ] || [ ! -f "$case" ]; then
  echo "the command-line host is not built yet: run make demo" >&2
  exit 1
fi
build/app/slurrysim run "$case" -o "$out" --force
echo
echo "results: $(pwd)/$out/"
echo "  results.json, profiles.csv, timeseries.csv and the library's own files"
echo "plots (SVG, open them in a web browser):"
for f in "$out"/*.svg; do echo "  $(pwd)/$f"; done
