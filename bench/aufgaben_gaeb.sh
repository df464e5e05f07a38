#!/usr/bin/env bash
# wrk against the view of a bill of quantities with 20,000 positions
# (/betriebe/gaeb/{id}) and its price post (every position's unit price in
# one form), on SQLite and MariaDB, beside the bare SQL of the same rows
# (gaeb_seiten_anker) in the same run. Every URL is checked first. Goal:
# half the rate of the bare statements.
#   bench/aufgaben_gaeb.sh [seconds per run, default 10] [positions, default 20000]
# KH_BENCH_ENGINES (default "sqlite mariadb"). Beside each rate: the server's CPU per
# request and the anchor's CPU per round, which other load changes much less
# (on MariaDB both leave out the database server's own CPU).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
positionen=${2:-20000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
# CPU seconds (user + system) a process has used so far.
cpu_s() { awk -v t="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat"; }
# The anchor with its CPU per round beside its rate: "<rate> <rows> <ms CPU per round>".
anker_cpu() {
  local out rate zeilen
  out=$( { /usr/bin/time -f "%U %S" "$build/bench/gaeb_seiten_anker" "$@" 2>&3; } 3>&1 1>"$work/anker.out")
  read -r rate zeilen < "$work/anker.out"
  awk -v r="$rate" -v z="$zeilen" -v s="$secs" -v c="$(echo "$out" | tail -1)" 'BEGIN {
    split(c, t, " "); printf "%s %s %.1f\n", r, z, 1000 * (t[1] + t[2]) / (r * s) }'
}
bench_bauen --target web_bench_server gaeb_seiten_anker kh_schema_archive
port_srv=18771

for engine in $engines; do
  extra=()
  anker=(sqlite "$work/bench.db")
  if [ "$engine" = mariadb ]; then
    command -v mariadbd >/dev/null || { echo "mariadb: mariadbd fehlt, übersprungen"; continue; }
    mdb="$work/mariadb"
    line=$(bash "$root/scripts/mariadb-test-server.sh" start "$mdb" 33471)
    extra=(mariadb "${line#KH_TEST_MARIADB=}")
  fi
  export KH_BENCH_GAEB=$positionen
  KH_BENCH_START_VERSUCHE=30000 bench_server $port_srv 0 "${extra[@]}"
  if [ "$engine" = mariadb ]; then anker=(mariadb "${line#KH_TEST_MARIADB=}:$(sed -n 's/^Datenbank: //p' "$work/srv.out")"); fi
  lv=$(sed -n 's/^GAEB-LV: //p' "$work/srv.out")
  csrf=$(echo "$cookie" | tr ';' '\n' | sed -n 's/^ *kh_csrf=//p' | tail -1)
  echo "== $engine, one bill of $positionen positions (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  url="http://127.0.0.1:$port_srv/betriebe/gaeb/$lv"
  bench_check ansicht "$url" 100000 500000000 "Position $((positionen - 1)) Mauerwerk" -H "User-Agent:" -H "Cookie: $cookie"
  c0=$(cpu_s "$srv")
  seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
  c1=$(cpu_s "$srv")
  read -r nrate zeilen acpu <<< "$(anker_cpu "${anker[@]}" "$secs" "$lv" ansicht)"
  awk -v s="$seite" -v a="$nrate" -v z="$zeilen" -v c0="$c0" -v c1="$c1" -v n="$secs" -v ac="$acpu" 'BEGIN {
    sc = 1000 * (c1 - c0) / (s * n)
    printf "  %-10s %7.2f pages/s, bare SQL %7.2f/s (%d rows): page/bare %.2f (goal >= 0.5)\n", "ansicht", s, a, z, s / a
    printf "  %-10s server CPU %.1f ms/page, bare SQL CPU %.1f ms/round: bare/page %.2f\n", "", sc, ac, ac / sc }'

  # The price post: every position's price in one form, as the page sends
  # it; the posts alternate between two prices, so that each one changes
  # every position.
  ids=$(curl -s -H "User-Agent:" -H "Cookie: $cookie" "$url" | grep -o 'name="ep_[0-9]*"' | sed 's/name="ep_\([0-9]*\)"/\1/')
  { printf 'csrf_token=%s' "$csrf"; for id in $ids; do printf '&ep_%s=12%%2C5' "$id"; done; } > "$work/preise.body"
  sed 's/=12%2C5/=13%2C5/g' "$work/preise.body" > "$work/preise2.body"
  code=$(curl -s -o /dev/null -w "%{http_code}" -H "User-Agent:" -H "Cookie: $cookie" \
    -H "Content-Type: application/x-www-form-urlencoded" --data-binary "@$work/preise.body" "$url/preise")
  [ "$code" = 303 ] || { echo "preise: $code"; exit 1; }
  echo "  checked preise: 303, $(echo "$ids" | wc -w) price fields"
  cat > "$work/preise.lua" <<LUA
local function lesen(name)
  local f = io.open(name, "rb")
  local b = f:read("*a")
  f:close()
  return b
end
local bodies = { lesen("$work/preise.body"), lesen("$work/preise2.body") }
local n = 0
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Cookie"] = "$cookie"
function request()
  n = n + 1
  return wrk.format(nil, nil, nil, bodies[n % 2 + 1])
end
function response(status) if status ~= 303 then print("preise: " .. status) end end
LUA
  c0=$(cpu_s "$srv")
  out=$(wrk -t1 -c1 -d"${secs}s" -s "$work/preise.lua" "$url/preise")
  c1=$(cpu_s "$srv")
  echo "$out" >> "$work/wrk.log"
  post=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  read -r nrate zeilen acpu <<< "$(anker_cpu "${anker[@]}" "$secs" "$lv" preise)"
  awk -v s="$post" -v a="$nrate" -v z="$zeilen" -v c0="$c0" -v c1="$c1" -v n="$secs" -v ac="$acpu" 'BEGIN {
    sc = 1000 * (c1 - c0) / (s * n)
    printf "  %-10s %7.2f posts/s, bare SQL %7.2f/s (%d rows): post/bare %.2f (goal >= 0.5)\n", "preise", s, a, z, s / a
    printf "  %-10s server CPU %.1f ms/post, bare SQL CPU %.1f ms/round: bare/post %.2f\n", "", sc, ac, ac / sc }'
  echo "  (load after: $(cut -d' ' -f1-3 /proc/loadavg))"
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
done
