#!/usr/bin/env bash
# The due payments and shipments of one shop connection, M of them among N
# shop orders, read as the feedback reads them, beside one set-based read of
# the same rows by their ids, in the same run. With KH_TEST_MARIADB set, the
# same on MariaDB; for a million orders start that server with a buffer pool
# that holds the tables, as a real server's does (KH_MARIADB_PUFFER=1G for
# scripts/mariadb-test-server.sh; its 64M default makes the fill crawl).
#   bench/shop_rueckmeldung.sh [orders 1000000] [due 10000]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KH_BENCH_BUILD:-$root/build-bench}
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target shop_rueckmeldung_bench -j3 >/dev/null
"$build/bench/shop_rueckmeldung_bench" "${1:-1000000}" "${2:-10000}"
