#!/usr/bin/env bash
# Cold build of a fresh clone, as CI sees it: scratch folder, empty build
# tree, compiler cache off, pinned to two cores. Prints wall and CPU time of
# compiling and linking, the slowest compile units, the cost per 1,000 lines
# of C++ and the rebuild after touching one .cpp of src/web.
#
#   bash bench/build-time.sh [REVISION]      (default: HEAD of this checkout)
#
# Environment: CORES (taskset list, default 0,1), JOBS (default 2),
# TOUCH (file to touch for the incremental rebuild, default the largest .cpp
# below src/web), KEEP=1 keeps the scratch folder, CMAKE_ARGS adds options to
# the configure step (e.g. -DKH_UNITY=OFF to compare), TARGET builds that
# target only (TARGET=kontorbuchhaus is what `make run` builds; default all,
# what `make test` builds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-HEAD}
cores=${CORES:-0,1}
jobs=${JOBS:-2}
commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kh-build-time.XXXXXX")
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$scratch"' EXIT; fi
src="$scratch/src"
bld="$scratch/build"

git clone -q --no-checkout "$root" "$src"
git -C "$src" checkout -q "$commit"
# The front-end packages are not part of the compile; reuse this checkout's.
for d in web tests/e2e; do
  if [ -d "$root/$d/node_modules" ] && [ -f "$src/$d/package.json" ]; then
    ln -s "$root/$d/node_modules" "$src/$d/node_modules"
  elif [ -f "$src/$d/package.json" ]; then
    (cd "$src/$d" && npm ci --no-audit --no-fund --silent)
  fi
done

export CCACHE_DISABLE=1
# shellcheck disable=SC2086
cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >"$scratch/configure.log"

TIMEFORMAT='%R %U %S'
ziel=()
[ -n "${TARGET:-}" ] && ziel=(--target "$TARGET")
t=$( { time taskset -c "$cores" cmake --build "$bld" -j "$jobs" "${ziel[@]}" >"$scratch/build.log" 2>&1; } 2>&1 ) || {
  tail -n 40 "$scratch/build.log"; echo "build failed (log: $scratch/build.log)"; KEEP=1; trap - EXIT; exit 1; }
read -r wall user sys <<<"$t"

lines=$(cd "$src" && find src -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 cat | wc -l)
units=$(awk -F'\t' 'NR>1 && $4 ~ /\.o$/ {n++} END {print n+0}' "$bld/.ninja_log")

echo "revision        $(git -C "$src" log -1 --format='%h %s' | cut -c1-72)"
echo "cores           $cores (jobs $jobs), ccache off, RelWithDebInfo ${CMAKE_ARGS:-}, target ${TARGET:-all}"
steps=$(awk -F'\t' 'NR>1 {n++} END {print n+0}' "$bld/.ninja_log")
execs=$(find "$bld" -maxdepth 6 -type f -perm -u+x \( -name 'kh_*_tests' -o -name 'kontorbuchhaus' -o -name 'fuzz_*' -o -name 'bench_*' \) | wc -l)
echo "build steps     $steps, of them $execs executables (program and test binaries)"
echo "lines of C++    $lines (src/**/*.cpp, *.h), $units compile units"
awk -v w="$wall" -v u="$user" -v s="$sys" -v l="$lines" 'BEGIN {
  printf "wall            %.0f s (%.1f min)\n", w, w / 60
  printf "CPU (user+sys)  %.0f s (%.1f min)\n", u + s, (u + s) / 60
  printf "per 1,000 lines %.2f s wall, %.2f s CPU\n", w / (l / 1000), (u + s) / (l / 1000)
}'
echo "slowest compile units (s, wall of the unit while the other core was busy too):"
awk -F'\t' 'NR>1 && $4 ~ /\.o$/ { printf "%7.1f  %s\n", ($2 - $1) / 1000, $4 }' "$bld/.ninja_log" |
  sort -rn | sed -n 1,15p | while read -r secs obj; do
    # A unity batch is named by the files it joins.
    cxx="$bld/${obj%.o}"
    if [[ "$obj" == */Unity/* && -f "$cxx" ]]; then
      files=$(sed -n 's|^#include "\(.*\)"$|\1|p' "$cxx" | xargs -r -n1 basename | paste -sd' ')
      printf '%7s  %s (%s)\n' "$secs" "${obj#"$bld"/}" "$files"
    else
      printf '%7s  %s\n' "$secs" "${obj#"$bld"/}"
    fi
  done

touch_file=${TOUCH:-}
if [ -z "$touch_file" ]; then
  touch_file=$(cd "$src" && find src/web -name '*.cpp' ! -name '*_test.cpp' -printf '%s %p\n' | sort -rn | sed -n 1p | cut -d' ' -f2)
fi
if [ -n "$touch_file" ]; then
  touch "$src/$touch_file"
  t=$( { time taskset -c "$cores" cmake --build "$bld" -j "$jobs" "${ziel[@]}" >"$scratch/rebuild.log" 2>&1; } 2>&1 )
  read -r wall user sys <<<"$t"
  steps=$(grep -c '^\[' "$scratch/rebuild.log" || true)
  awk -v f="$touch_file" -v w="$wall" -v u="$user" -v s="$sys" -v n="$steps" \
    'BEGIN { printf "rebuild after touching %s: %.1f s wall, %.1f s CPU, %d build steps\n", f, w, u + s, n }'
fi
if [ "${KEEP:-0}" = 1 ]; then echo "scratch folder kept: $scratch"; fi
