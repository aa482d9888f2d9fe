#!/bin/sh
# Lists every include of the library's src/ that reaches up to a room after
# the including one, and ends with status 1 when there is one. The rooms,
# lowest first, as docs/development.md lists them.
#
#   scripts/check_rooms.sh [SRC_DIR]
set -eu
src=${1:-$(dirname "$0")/../src}
cd "$src"
up=$(grep -rHo '#include "[a-z_]*/' -- */ | sed 's|/[^:]*:#include "| |; s|/$||' |
    awk 'BEGIN { n = split("base soil state output solver steady grid run abi", r, " ");
                 for (i = 1; i <= n; ++i) o[r[i]] = i }
         !($1 in o) { print $1 " is no room of the library" }
         ($2 in o) && o[$2] > o[$1] { print $1 " includes " $2 ", a room after it" }' | sort | uniq -c)
if [ -n "$up" ]; then
    echo "$up"
    exit 1
fi
