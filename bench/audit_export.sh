#!/usr/bin/env bash
# The audit export of a year (bookings in three businesses, receipts with
# their upload hash, invoice PDFs) beside Info-ZIP's zip -r -6 of the
# unpacked result plus sha256sum of the hashed receipts, in the same run.
# Goal: at most twice their time, peak RSS below 500 MB.
#   bench/audit_export.sh [bookings 100000] [receipts 20000] [KB each 100] [invoices 3000]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KH_BENCH_BUILD:-$root/build-bench}
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target audit_export_bench -j3 >/dev/null
"$build/bench/audit_export_bench" "${1:-100000}" "${2:-20000}" "${3:-100}" "${4:-3000}"
