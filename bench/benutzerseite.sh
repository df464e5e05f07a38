#!/usr/bin/env bash
# The user list /users of the signed-in administrator beside nginx serving
# our app.css in the same run: requests per second at 1 connection (median
# of five runs) and at 16, and the ratio to nginx at 1 connection. Every
# page passes the script-data encoder and every request the origin check,
# so this page shows what they cost a plain list.
#   bench/benutzerseite.sh [seconds per run, default 10]
# KH_BENCH_BUILD (a configured build folder with -DKH_BENCH=ON instead of build-bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=10
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then secs=$1; fi
build=${KH_BENCH_BUILD:-$root/build-bench}
source "$root/bench/lib.sh"
bench_bauen -j4 --target web_bench_server
bench_nginx_anker 18593
bench_server 18594 10
url="http://127.0.0.1:18594/users"
bench_check "users" "$url" 2000 2000000 "Benutzerverwaltung" -H "User-Agent:" -H "Cookie: $cookie"
einzeln=()
for _ in 1 2 3 4 5; do einzeln+=("$(bench_rps 1 -H "Cookie: $cookie" "$url")"); done
eins=$(printf '%s\n' "${einzeln[@]}" | sort -g | sed -n 3p)
sechzehn=$(bench_rps 16 -H "Cookie: $cookie" "$url")
echo "/users, 1 connection, five runs: ${einzeln[*]} views/s (median $eins); 16 connections: $sechzehn views/s"
awk -v a="$eins" -v n="$nginx_rate" 'BEGIN { printf "/users : nginx at 1 connection = %.3f\n", a / n }'
