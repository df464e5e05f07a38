#!/usr/bin/env bash
# The subscription export with every sheet over N subscriptions (each with
# billed periods, history and addresses) beside sqlite3 -csv of the joined
# subscription rows in the same run. Goal: at most ten times the anchor.
#   bench/abo_export.sh [subscriptions 10000] [sheet keys, e.g. abos,versand]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KH_BENCH_BUILD:-$root/build-bench}
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target abo_export_bench -j3 >/dev/null
"$build/bench/abo_export_bench" "${1:-10000}" ${2:+"$2"}
