#!/bin/sh
# The installed library is usable by others: cmake --install into a scratch
# prefix, then a small C program built against it once with find_package and
# once with pkg-config, and run. The library carries its versioned SONAME and
# the program binds its names under the version node.
#   install_check.sh BUILD_DIR SCRATCH_DIR CMAKE C_COMPILER
set -eu
build=$1 scratch=$2 cmake=$3 cc=$4
fail() { echo "install check: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/consumer"
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install failed"; }

lib=$(find "$prefix" -name 'libslurrysim.so.0.*' -type f)
[ -n "$lib" ] || fail "no libslurrysim.so.0.* under $prefix"
libdir=$(dirname "$lib")
[ -L "$libdir/libslurrysim.so" ] && [ -L "$libdir/libslurrysim.so.0" ] ||
  fail "libslurrysim.so and libslurrysim.so.0 are not links in $libdir"
readelf -d "$lib" | grep -F '(SONAME)' | tee "$scratch/soname.txt"
grep -q 'Library soname: \[libslurrysim.so.0\]' "$scratch/soname.txt" || fail "SONAME is not libslurrysim.so.0"
for h in velmor.h velmor_routines.h; do
  [ -f "$prefix/include/slurrysim/$h" ] || fail "the header slurrysim/$h is not installed"
done

# A host of the routines: the second header brings the first.
cat >"$scratch/consumer/consumer.c" <<'C'
#include <slurrysim/velmor_routines.h>
#include <stdio.h>

int main(void) {
    struct velmor_summary s;
    const double one = 1.0;
    velmor_last_summary(&s);
    printf("end reason %s, %d arguments, ABI %d, al %.6f\n", velmor_end_reason_name(s.end_reason),
           VELMOR_ARGUMENT_COUNT, (int)velmor_abi_version(), al(&one, &one, &one));
    return s.end_reason == VELMOR_END_NONE && VELMOR_ABI_SERVES(velmor_abi_version()) ? 0 : 1;
}
C
cat >"$scratch/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(consumer C)
find_package(slurrysim 0.1 REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE slurrysim::slurrysim)
CMAKE

# Once with find_package...
"$cmake" -S "$scratch/consumer" -B "$scratch/consumer/build" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/consumer.log" 2>&1 &&
  "$cmake" --build "$scratch/consumer/build" >>"$scratch/consumer.log" 2>&1 ||
  { cat "$scratch/consumer.log"; fail "the find_package consumer does not build"; }
# ... once with pkg-config.
command -v pkg-config >/dev/null || fail "pkg-config is not installed"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion slurrysim)" = 0.1.0 ] || fail "slurrysim.pc gives version $(pkg-config --modversion slurrysim)"
# shellcheck disable=SC2046
"$cc" -o "$scratch/consumer/pc_consumer" "$scratch/consumer/consumer.c" $(pkg-config --cflags --libs slurrysim) \
  -Wl,-rpath,"$libdir" || fail "the pkg-config consumer does not build"

for exe in "$scratch/consumer/build/consumer" "$scratch/consumer/pc_consumer"; do
  out=$(LD_LIBRARY_PATH="$libdir" "$exe") || fail "$exe failed: $out"
  [ "$out" = "end reason none, 55 arguments, ABI 4, al 1.000000" ] || fail "$exe printed: $out"
  readelf -d "$exe" | grep -q 'Shared library: \[libslurrysim.so.0\]' || fail "$exe does not need libslurrysim.so.0"
  readelf -V "$exe" | grep -q 'Name: SLURRYSIM_0' || fail "$exe binds no name under SLURRYSIM_0"
done
"$prefix/bin/slurrysim" --version >/dev/null || fail "the installed slurrysim program does not run"
echo "install check: find_package and pkg-config consumers built against $prefix and ran"
