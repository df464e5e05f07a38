#!/usr/bin/env bash
# The receipt export's ZIP download of many invoice PDFs beside Info-ZIP's
# zip -r -6 of the same files, in the same run. Goal: at most 1.5 times its
# time.
#   bench/belegexport_zip.sh [receipts 10000] [KB each 50]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KH_BENCH_BUILD:-$root/build-bench}
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target belegexport_zip -j3 >/dev/null
"$build/bench/belegexport_zip" "${1:-10000}" "${2:-50}"
