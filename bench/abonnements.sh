#!/usr/bin/env bash
# The subscription list and the due ids over N subscriptions beside their
# bare SQL, and an automatic run billing M periods beside the same rows as
# bare inserts, in the same run; peak memory reported. Goal: the list and
# the due ids within three times their anchor; the run reported beside its
# anchor. With KH_TEST_MARIADB set, the same on MariaDB.
#   bench/abonnements.sh [subscriptions 100000] [automatic periods 10000]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KH_BENCH_BUILD:-$root/build-bench}
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target abonnements_bench -j3 >/dev/null
"$build/bench/abonnements_bench" "${1:-100000}" "${2:-10000}"
