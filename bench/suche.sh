#!/usr/bin/env bash
# wrk against the customer live search /api/search?type=betriebe_customers
# over 100,000 customers (SQLite): a frequent word, a rare word, two words
# and the empty text, at one connection (one user typing) and at 16; beside
# it the same query run bare through the SQLite C API on the same database
# in the same run (the anchor). Prints p50, p99, req/s and the ratio.
#   bench/suche.sh [seconds per run, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=10
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then secs=$1; fi
customers=${KH_BENCH_CUSTOMERS:-100000}
# KH_BENCH_BUILD names an optimised build folder configured with KH_BENCH=ON
# (only the two programs are built there); by default a Release folder of
# its own.
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --parallel 4 --target web_bench_server suche_anker
port=18592
bench_server $port "$customers"

# texts: a frequent word, a rare word, two words, nothing
declare -a namen=("frequent" "rare" "two words" "empty")
declare -a texte=("Vorname1" "Nachname4011" "Vorname5 Nachname7" "")
echo "== $customers customers, SQLite, $secs s per run"
for i in "${!texte[@]}"; do
  q=${texte[$i]}
  url="http://127.0.0.1:$port/api/search?type=betriebe_customers&q=$(printf '%s' "$q" | sed 's/ /%20/g')"
  # the anchor answers what the endpoint answers: same number of rows
  out=$(curl -s -w "\n%{http_code}" -H "User-Agent:" -H "Cookie: $cookie" "$url")
  code=${out##*$'\n'}
  body=${out%$'\n'*}
  treffer=$( (printf "%s" "$body" | grep -o "\"customer_number\"" || true) | wc -l)
  anker=$("$build/bench/suche_anker" "$work/bench.db" 1 "$q")
  anker_rows=$(echo "$anker" | awk '{print $2}')
  if [ "$code" != 200 ] || [ "$treffer" != "$anker_rows" ] || [ "$treffer" = 0 ]; then
    echo "${namen[$i]}: Endpunkt $code mit $treffer Treffern, Anker $anker_rows Zeilen"; exit 1
  fi
  anker=$("$build/bench/suche_anker" "$work/bench.db" "$secs" "$q")
  anker_rate=$(echo "$anker" | awk '{print $4}')
  for c in 1 16; do
    t=$((c < 4 ? c : 4))
    w=$(wrk -t"$t" -c"$c" -d"${secs}s" --latency -H "Cookie: $cookie" "$url")
    if echo "$w" | grep -q 'Non-2xx'; then echo "wrk: Antworten ohne 2xx"; echo "$w"; exit 1; fi
    rate=$(echo "$w" | awk '/Requests\/sec/ {print $2}')
    p50=$(echo "$w" | awk '$1 == "50%" {print $2}')
    p99=$(echo "$w" | awk '$1 == "99%" {print $2}')
    awk -v n="${namen[$i]}" -v c="$c" -v r="$rate" -v a="$anker_rate" -v p50="$p50" -v p99="$p99" -v rows="$treffer" \
      'BEGIN { printf "  %-9s %2d conn: %8.1f req/s  p50 %-8s p99 %-8s rows %2d  bare SQLite %8.1f runs/s  ratio %.2f\n", n, c, r, p50, p99, rows, a, r / a }'
  done
done
