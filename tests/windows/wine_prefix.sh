#!/bin/sh
# Boots the two wine prefixes the tests share, win32 and win64 under ROOT,
# once and both at the same time: the first start of a prefix takes about
# ten seconds, a start in a booted one a fraction of a second.
#   wine_prefix.sh WINE ROOT
set -eu
wine=$1
root=$2
export WINEDEBUG=-all
# no Mono or Gecko installers: the tests need neither
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

boot() {
  prefix="$root/$1"
  if [ ! -f "$prefix/system.reg" ]; then
    rm -rf "$prefix"
    mkdir -p "$root"
    WINEPREFIX="$prefix" WINEARCH="$1" "$wine" wineboot --init
  fi
  # the prefix is complete once its server has written everything out
  WINEPREFIX="$prefix" wineserver -w
  echo "wine prefix ready: $prefix"
}

boot win32 &
first=$!
status=0
boot win64 || status=$?
wait "$first" || status=$?
exit "$status"
