#!/bin/sh
# Runs the bundled example case and says where its results and plots are.
set -e
cd "$(dirname "$0")/.."
case=examples/tailings_pond_staged.toml
out=demo-out
if [ -x build/app/slurrysim ] && [ -f "$case" ]; then
  build/app/slurrysim run "$case" -o "$out" --force
  echo "results and plots: $(pwd)/$out"
else
  echo "the command-line host is not built yet" >&2
  exit 1
fi
