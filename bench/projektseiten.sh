#!/usr/bin/env bash
# wrk against the project pages at N projects with ten entries each
# (default 100,000 with 1,000,000 entries): the list's first page, a
# search and a sort, the page of a project with 5,000 entries, the
# new-entry form and the edit form of one of that project's entries; and
# billings of 500 entries through POST /projects/{id}/bill, each beside the
# pages' own statements run through the repositories without HTTP
# (projektseiten_anker; for the billing the bare SQL of the rows it writes,
# committed, and the earlier narrower round that rolls back), on SQLite and
# MariaDB, in one run. Every URL is checked
# first; goal: a page at least half the rate of its statements.
#   bench/projektseiten.sh [seconds per run, default 10] [projects, default 100000]
# KH_BENCH_ENGINES (default "sqlite mariadb"); KH_BENCH_PORT (server, nginx on the next
# port; default 18621) and KH_BENCH_MARIADB_PORT (default 33421) beside another run;
# KH_BENCH_ABRECHNUNGEN: billings timed (default 5; the median counts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
rows=${2:-100000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
# KH_BENCH_SEITEN: the pages to time (default all six).
seiten=${KH_BENCH_SEITEN:-list list_search list_sort project form edit}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server projektseiten_anker kh_schema_archive
# KH_BENCH_SERVER=FILE: that build of the server instead (old and new
# alternating in one series); removed at the end, so that the next run
# builds its own again.
if [ -n "${KH_BENCH_SERVER:-}" ]; then
  cp "$KH_BENCH_SERVER" "$build/bench/web_bench_server"
  trap 'bench_cleanup; rm -f "$build/bench/web_bench_server"' EXIT
fi
echo "load: $(uptime)"
port_srv=${KH_BENCH_PORT:-18621}
port_ngx=$((port_srv + 1))
bench_nginx_anker $port_ngx

gross=$((rows + 1))
abrechnung=$((rows + 2))
declare -A pfad=([list]="/projects" [list_search]="/projects?status=all&search=Stadt17"
                 [list_sort]="/projects?status=all&sort=name&dir=DESC" [project]="/projects/$gross"
                 [form]="/projects/$gross/entries/new")
declare -A muster=([list]="Projekt [0-9]+" [list_search]="Stadt17" [list_sort]="Projekt [0-9]+"
                   [project]="Montage [0-9]+" [form]="Position erfassen" [edit]="Arbeitszeit bearbeiten")
export KH_BENCH_PROJEKTE=$rows
for engine in $engines; do
  extra=()
  anker=(sqlite "$work/bench.db")
  if [ "$engine" = mariadb ]; then
    command -v mariadbd >/dev/null || { echo "mariadb: mariadbd fehlt, übersprungen"; continue; }
    mdb="$work/mariadb"
    line=$(bash "$root/scripts/mariadb-test-server.sh" start "$mdb" "${KH_BENCH_MARIADB_PORT:-33421}")
    extra=(mariadb "${line#KH_TEST_MARIADB=}")
  fi
  KH_BENCH_START_VERSUCHE=3000 bench_server $port_srv 2000 "${extra[@]}"
  if [ "$engine" = mariadb ]; then anker=(mariadb "${line#KH_TEST_MARIADB=}:$(sed -n 's/^Datenbank: //p' "$work/srv.out")"); fi
  echo "== $engine, $rows projects with $((rows * 10)) entries"
  read -r _ eintrag <<< "$("$build/bench/projektseiten_anker" "${anker[@]}" 0 edit_id "$rows")"
  pfad[edit]="/projects/$gross/entries/$eintrag/edit"
  for k in $seiten; do
    url="http://127.0.0.1:$port_srv${pfad[$k]}"
    bench_check "$k" "$url" 2000 20000000 "${muster[$k]}" -H "User-Agent:" -H "Cookie: $cookie"
    seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
    # A view that takes seconds (the list's sums on MariaDB) completes only
    # once or never within a wrk run: such a page is timed over three views
    # in a row instead.
    if awk -v s="$seite" -v d="$secs" 'BEGIN { exit !(s * d < 5) }'; then
      t0=$(date +%s.%N)
      for _ in 1 2 3; do curl -s -o /dev/null -H "User-Agent:" -H "Cookie: $cookie" "$url"; done
      seite=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", 3 / (b - a) }')
    fi
    read -r nrate zeilen <<< "$("$build/bench/projektseiten_anker" "${anker[@]}" "$secs" "$k" "$rows")"
    [ "$zeilen" -gt 0 ] || { echo "Anker $k: keine Zeilen"; exit 1; }
    awk -v k="$k" -v s="$seite" -v a="$nrate" -v n="$nginx_rate" 'BEGIN {
      printf "  %-12s %8.1f pages/s, bare statements %8.1f/s: page/bare %.2f (goal >= 0.5), page/nginx %.4f\n", k, s, a, s / a, s / n }'
  done
  # The billing: the anchors first (they roll back), then the real POST,
  # KH_BENCH_ABRECHNUNGEN times (default 5), each after the project's
  # drafts went and its 500 entries are open again; the median counts.
  read -r brate bzeilen <<< "$("$build/bench/projektseiten_anker" "${anker[@]}" "$secs" billing "$rows")"
  [ "$bzeilen" -eq 500 ] || { echo "Anker billing: $bzeilen Zeilen statt 500"; exit 1; }
  read -r krate kzeilen <<< "$("$build/bench/projektseiten_anker" "${anker[@]}" "$secs" billing_kurz "$rows")"
  [ "$kzeilen" -eq 500 ] || { echo "Anker billing_kurz: $kzeilen Zeilen statt 500"; exit 1; }
  csrf=$(echo "$cookie" | tr ';' '\n' | sed -n 's/^ *kh_csrf=//p' | tail -1)
  zeiten=()
  for _ in $(seq 1 "${KH_BENCH_ABRECHNUNGEN:-5}"); do
    read -r _ offen <<< "$("$build/bench/projektseiten_anker" "${anker[@]}" 0 billing_reset "$rows")"
    [ "$offen" -eq 500 ] || { echo "billing: $offen offene Einträge statt 500"; exit 1; }
    zeit=$(curl -s -H "User-Agent:" -o "$work/bill.out" -w '%{http_code} %{redirect_url} %{time_total}' -H "Cookie: $cookie" \
      --data "csrf_token=$csrf&mode=all" "http://127.0.0.1:$port_srv/projects/$abrechnung/bill")
    read -r code ziel sekunden <<< "$zeit"
    [ "$code" = 303 ] && [[ "$ziel" == */betriebe/invoices/* ]] || { echo "billing: $zeit"; head -c 400 "$work/bill.out"; exit 1; }
    zeiten+=("$sekunden")
  done
  sekunden=$(printf '%s\n' "${zeiten[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  echo "  billing runs: ${zeiten[*]} s"
  awk -v s="$sekunden" -v a="$brate" -v k="$krate" 'BEGIN {
    printf "  %-12s %8.4f s for 500 entries (median), bare SQL %8.4f s: bare/page %.2f (goal >= 0.5); narrower earlier anchor %8.4f s: %.2f\n", "billing", s, 1 / a, (1 / a) / s, 1 / k, (1 / k) / s }'
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -f "$work"/bench.db*
done
