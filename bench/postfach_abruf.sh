#!/usr/bin/env bash
# A mailbox run beside curl over POP3 from a private Dovecot (goal: half of
# curl's rate). Root only.
#   bench/postfach_abruf.sh [messages, default 1000] [KB each, default 1024] [rechnung]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KH_BENCH_BUILD:-$root/build-bench}
if [ -z "${KH_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target postfach_abruf -j3 >/dev/null
"$build/bench/postfach_abruf" "${1:-1000}" "${2:-1024}" ${3:+"$3"}
