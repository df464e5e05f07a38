#!/usr/bin/env bash
# The customer list /betriebe/customers beside the Django anchor rendering the
# same page from the same SQLite file, and nginx serving a static copy, in one
# run (the anchor's bench.sh does the timing and checks every answer).
#   bench/kundenliste.sh [customers, default 100000]
# KH_ANCHOR_DIR (default ../shared/anchors/django-list, or ../../shared/... from a
# worktree) and the anchor's own
# variables (KH_ANCHOR_ACTIVE_EQ, ...) pass through.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The shared folder beside the checkout, or beside the folder of worktrees.
anchor=${KH_ANCHOR_DIR:-$root/../shared/anchors/django-list}
if [ -z "${KH_ANCHOR_DIR:-}" ] && [ ! -x "$anchor/bench.sh" ]; then anchor=$root/../../shared/anchors/django-list; fi
customers=${1:-100000}
build=${KH_BENCH_BUILD:-$root/build-bench}
[ -x "$anchor/bench.sh" ] || { echo "Anker fehlt: $anchor"; exit 1; }
install_sql="$build/schema/stage/sqlite/000_install_full.sql"
source "$root/bench/lib.sh"
bench_bauen -j4 --target web_bench_server kh_schema_archive
sqlite3 "$work/leer.db" < "$install_sql"
python3 "$anchor/mkdata.py" "$work/bench.db" "$customers" --from "$work/leer.db" >/dev/null
# The anchor reads its own copy, so that both read a file of the same content
# without sharing one file's locks.
cp "$work/bench.db" "$work/anker.db"
port=18592
# The anchor's measurement sends a User-Agent; the session is bound to it.
export KH_BENCH_UA="KontorBench/1"
bench_server $port
url="http://127.0.0.1:$port/betriebe/customers"
code=$(curl -s -o "$work/seite.html" -w "%{http_code}" -H "User-Agent: $KH_BENCH_UA" -H "Cookie: $cookie" "$url")
[ "$code" = 200 ] || { echo "$url antwortete $code"; exit 1; }
echo "eigene Seite 1: $(stat -c %s "$work/seite.html") Bytes, $(grep -c '<tr' "$work/seite.html") Tabellenzeilen"
# The plan of the list statement, so that a full scan or a temporary sort shows.
echo "Plan der Listenabfrage (SQLite):"
sqlite3 "$work/bench.db" "EXPLAIN QUERY PLAN SELECT c.id FROM customers c WHERE +c.is_active = 1 ORDER BY COALESCE(c.company_name, c.last_name), c.first_name LIMIT 30" | sed 's/^/  /'
KH_PROJECT_URL="$url" KH_PROJECT_COOKIE="$cookie" KH_PROJECT_UA="$KH_BENCH_UA" bash "$anchor/bench.sh" "$work/anker.db"
