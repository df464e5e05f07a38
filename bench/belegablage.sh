#!/usr/bin/env bash
# Receipt transfer run to a private vsftpd on loopback beside curl -T of the
# same files on one connection (goal: at least half of curl's rate). Root only.
#   bench/belegablage.sh [receipts, default 10000] [KB each, default 100]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KH_BENCH_BUILD:-$root/build-bench}
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target belegablage_ftp -j3 >/dev/null
"$build/bench/belegablage_ftp" "${1:-10000}" "${2:-100}"
