#!/usr/bin/env bash
# The pages that show open amounts over a ledger posted as the program
# posts (bench/offene_posten_fuellung.h: finalised invoices with receivable
# and VAT, payments in full and in part, cash discounts, credit notes, down
# payments released in their final invoices), at each size given, on SQLite
# and MariaDB: both open-items tabs, the invoice list, a customer's page,
# the start page, the dunning proposal and the bank proposals of a 40-line
# import, each timed on its first view after a write of the documents and
# again (median of 3; once for a page above 10 s; curl, 60 s at most: a
# page that takes longer is reported as "> 60 s"), beside the anchor: bare SQL written for the
# benchmark that reads the first 50 open invoices' figures from the
# bookings by index (bench/offene_posten_anker.cpp).
#   bench/offene_posten.sh [invoices ..., default 1000]
# KH_BENCH_ENGINES (default "sqlite mariadb"), KH_BENCH_ANKER_SEKUNDEN (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${KH_BENCH_ANKER_SEKUNDEN:-3}
groessen=("${@:-1000}")
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server offene_posten_anker kh_schema_archive
port_srv=18611

# Milliseconds of one GET (or "> 60 s"), after checking its status.
zeit() {  # URL
  local r
  r=$(curl -s -m 60 -H "User-Agent:" -o "$work/answer" -w '%{http_code} %{time_total}' -H "Cookie: $cookie" "$1" || true)
  case "$r" in
    200\ *) awk -v t="${r#* }" 'BEGIN { printf "%.1f", t * 1000 }' ;;
    000\ *) echo "> 60 s" ;;
    *) echo "HTTP ${r%% *}" ;;
  esac
}
# The middle of the values; a page that did not answer is reported as such.
median() {
  local v
  for v in "$@"; do [[ $v =~ ^[0-9.]+$ ]] || { echo "$v"; return; }; done
  printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'
}

for n in "${groessen[@]}"; do
  export KH_BENCH_OFFENE_POSTEN=$n
  for engine in $engines; do
    bench_datenbank "$engine" 33411 || continue
    start=$(date +%s)
    KH_BENCH_START_VERSUCHE=100000 bench_server $port_srv 500 "${extra[@]}"
    bench_anker "$engine"
    betrieb=$(sed -n 's/^Betrieb: //p' "$work/srv.out")
    kunde=$(sed -n 's/^Kunde: //p' "$work/srv.out")
    lauf=$(sed -n 's/^Lauf: //p' "$work/srv.out")
    fehler=$(sed -n 's/^Fehler: //p' "$work/srv.out")
    buchungen=$(sed -n 's/^Buchungen: //p' "$work/srv.out")
    read -r arate azeilen asumme <<< "$("$build/bench/offene_posten_anker" "${anker[@]}" "$secs" "$betrieb")"
    echo "== $engine, $n invoices, $buchungen postings (filled in $(( $(date +%s) - start )) s, $fehler steps refused), anchor: $azeilen rows, $(awk -v r="$arate" 'BEGIN { printf "%.2f", 1000 / r }') ms"
    base="http://127.0.0.1:$port_srv"
    for seite in "Offene Posten, Forderungen|/finance/open-items?tab=receivables" \
                 "Offene Posten, Verbindlichkeiten|/finance/open-items?tab=payables" \
                 "Rechnungsliste|/betriebe/invoices" \
                 "Kundenseite|/betriebe/customers/$kunde/edit" \
                 "Startseite|/dashboard" \
                 "Mahnvorschlag|/betriebe/dunnings?tab=vorschlag" \
                 "Bankvorschläge (40 Zeilen)|/finance/bank-import/$lauf"; do
      name=${seite%%|*}; pfad=${seite#*|}
      erst=(); wieder=()
      for _ in 1 2 3; do
        curl -s -m 60 -H "User-Agent:" -o /dev/null -H "Cookie: $cookie" "$base/__bench/schreiben" || true
        erst+=("$(zeit "$base$pfad")")
        case "${erst[-1]}" in *s*|*HTTP*) wieder+=("–"); break ;; esac
        wieder+=("$(zeit "$base$pfad")")
        case "${wieder[-1]}" in *s*|*HTTP*) break ;; esac
        # A page above 10 s is timed once: its median would take minutes.
        awk -v t="${erst[-1]}" 'BEGIN { exit !(t + 0 > 10000) }' && break
      done
      e=$(median "${erst[@]}"); w=$(median "${wieder[@]}")
      awk -v n="$name" -v e="$e" -v w="$w" -v r="$arate" 'BEGIN {
        a = 1000 / r
        if (e ~ /^[0-9.]+$/) printf "  %-34s after a write %9.1f ms, again %9.1f ms, page/anchor %8.1f\n", n, e, w, e / a
        else printf "  %-34s after a write %s, again %s\n", n, e, w }'
    done
    kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
    if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
    rm -f "$work"/bench.db*
  done
done
