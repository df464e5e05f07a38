#!/usr/bin/env bash
# The shop order import and the catalogue import beside bare inserts of the
# same rows, in the same run; with KH_TEST_MARIADB set, also on MariaDB.
# Goal: each within three times its anchor.
#   bench/shop.sh [orders 10000] [products 5000] [mariadb: MariaDB only]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KH_BENCH_BUILD:-$root/build-bench}
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target shop_bench -j3 >/dev/null
"$build/bench/shop_bench" "${1:-10000}" "${2:-5000}" ${3:+"$3"}
