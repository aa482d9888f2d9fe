#!/bin/sh
# The shared library exports exactly the names of its public headers: the
# entries and the documented extensions of slurrysim/velmor.h and the
# numerical routines of slurrysim/velmor_routines.h.
set -eu
lib="$1"
expected="VELMOR al bouncon boundmod conpro devc dvct ev evc f f1 g g1 m m1 matcoe nodint nodredis postpro ssc step tridag v vc vct velmor_abi_version velmor_describe_argument velmor_end_reason_name velmor_last_summary velmor_request_stop velmor_run velmor_set_progress velmor_set_record_hook velmor_steady_height velmor_set_recompression"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRr]$/ {print $3}' | sed 's/@.*//' | sort -u | tr '\n' ' ' | sed 's/ $//')
want=$(echo "$expected" | tr ' ' '\n' | sort -u | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$want" ]; then
  echo "exported: $actual"
  echo "expected: $want"
  exit 1
fi
echo "exports OK: $actual"
