#!/usr/bin/env bash
# The rental contract list and overview over N contracts of three lines
# beside one grouped query of the same rows, and the collective billing of
# M contracts beside bare inserts of the same drafts, lines and settlement
# rows, in the same run. Goal: list and overview within three times their
# anchor. With KH_TEST_MARIADB set, the same on MariaDB.
#   bench/miete.sh [contracts 10000] [billed contracts 1000]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KH_BENCH_BUILD:-$root/build-bench}
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target miete_bench -j3 >/dev/null
"$build/bench/miete_bench" "${1:-10000}" "${2:-1000}"
