#!/usr/bin/env bash
# wrk against the incoming-invoice pages with N invoices of one business and
# N/5 of a second (default 100,000), on SQLite and MariaDB, beside nginx
# serving our app.css and each page's own statements run without HTTP
# (eingangsseiten_anker), in one run: the list /betriebe/incoming (first
# page, a search `q`, `status=unpaid`), the view of an invoice with 50
# positions and the e-mail tab with 50 mails of 1 MB. Every URL is checked
# first; the search also beside the LIKE statement it ran before its index.
# The same for the searches of the invoice list /betriebe/invoices and the
# journal /finance over N invoices and N bookings of the first business:
# page, the indexed statements alone and the LIKE statements they ran
# before, both of which must find the same number of rows.
# Then the time from upload to page for an XRechnung, a ZUGFeRD PDF
# and a scanned PDF (median of five each: the POST that stores and reads the
# file and the page it leads to; for the scan then also the text
# recognition the assistant asks for).
#   bench/eingangsseiten.sh [seconds per run, default 10] [invoices, default 100000]
# KH_BENCH_ENGINES (default "sqlite mariadb").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
rechnungen=${2:-100000}
engines=${KH_BENCH_ENGINES:-sqlite mariadb}
build=${KH_BENCH_BUILD:-$root/build-bench}

source "$root/bench/lib.sh"
bench_bauen --target web_bench_server eingangsseiten_anker kh_schema_archive
port_srv=18617
port_ngx=18618
bench_nginx_anker $port_ngx

# The upload files: five of each kind, each its own invoice.
mkdir -p "$work/dateien"
for k in 1 2 3 4 5; do
  convert -size 1240x900 xc:white -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 36 -fill black \
    -annotate +60+80 "Papierhandel Nord GmbH" -annotate +60+220 "Rechnung Nr. SC-$k" \
    -annotate +60+300 "Rechnungsdatum: 02.03.2026" -annotate +60+420 "Nettobetrag 100,00 EUR" \
    -annotate +60+500 "zzgl. 19 %% USt 19,00 EUR" -annotate +60+580 "Gesamtbetrag 119,00 EUR" \
    -colorspace Gray -quality 90 "$work/dateien/scan-$k.jpg"
done
"$build/bench/eingangsseiten_anker" dateien "$work/dateien" 5

export KH_BENCH_EINGANG=$rechnungen KH_BENCH_RECHNUNGEN=$rechnungen KH_BENCH_BUCHUNGEN=$rechnungen
export KH_BENCH_START_VERSUCHE=${KH_BENCH_START_VERSUCHE:-6000}
for engine in $engines; do
  bench_datenbank "$engine" 33419 || continue
  start=$(date +%s)
  bench_server $port_srv 2000 "${extra[@]}"
  echo "== $engine, $rechnungen + $((rechnungen / 5)) invoices (filled in $(($(date +%s) - start)) s)"
  betrieb=$(sed -n 's/^Betrieb: //p' "$work/srv.out")
  r50=$(sed -n 's/^Rechnung50: //p' "$work/srv.out")
  bench_anker "$engine"
  treffer=$((rechnungen / 1000 < 50 ? rechnungen / 1000 : 50))
  # name | page and query | anchor page | anchor query | rows expected | must contain
  while IFS='|' read -r k pfad ankerseite abfrage zeilenSoll muss; do
    url="http://127.0.0.1:$port_srv$pfad"
    bench_check "$k" "$url" 5000 5000000 "$muss" -H "User-Agent:" -H "Cookie: $cookie"
    seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
    last=$(cut -d' ' -f1 /proc/loadavg)
    read -r nrate zeilen <<< "$("$build/bench/eingangsseiten_anker" "${anker[@]}" "$secs" "$ankerseite" "$abfrage")"
    [ "$zeilen" = "$zeilenSoll" ] || { echo "Anker $k: $zeilen Zeilen statt $zeilenSoll"; exit 1; }
    awk -v k="$k" -v s="$seite" -v a="$nrate" -v z="$zeilen" -v n="$nginx_rate" -v l="$last" 'BEGIN {
      printf "  %-10s %8.2f pages/s, bare statements %8.2f/s (%d rows): page/bare %.2f (goal >= 0.5), page/nginx %.4f, load %s\n", k, s, a, z, (a > 0 ? s / a : 0), s / n, l }'
    if [ "$k" = suche ]; then suche_seite=$seite; suche_bar=$nrate; fi
  done <<LISTE
liste|/betriebe/incoming|liste|betrieb=$betrieb|50|ER-1
suche|/betriebe/incoming?q=Auftrag%204711|liste|betrieb=$betrieb&q=Auftrag 4711|$treffer|ER-1
unbezahlt|/betriebe/incoming?status=unpaid|liste|betrieb=$betrieb&status=unpaid|50|ER-1
ansicht|/betriebe/incoming/$r50|ansicht|id=$r50|50|Position 50 B
emails|/betriebe/incoming?tab=emails|emails|betrieb=$betrieb|50|Rechnung 50
LISTE
  # The search beside the statement it replaced: the LIKEs alone, without
  # the index, in the same run.
  read -r like zeilen <<< "$("$build/bench/eingangsseiten_anker" "${anker[@]}" "$secs" suche_like "betrieb=$betrieb&q=Auftrag 4711")"
  [ "$zeilen" = "$treffer" ] || { echo "Anker suche_like: $zeilen Zeilen statt $treffer"; exit 1; }
  awk -v s="$suche_seite" -v a="$suche_bar" -v l="$like" 'BEGIN {
    printf "  suche      page %8.2f/s, indexed statements %8.2f/s, LIKE statements (before the index) %8.2f/s: page/LIKE %.1f (goal >= 50), page/indexed %.2f (goal >= 0.5)\n", s, a, l, (l > 0 ? s / l : 0), (a > 0 ? s / a : 0) }'

  # The invoice list and the journal searched: page, indexed statements and
  # LIKE statements in the same run; both statements must find as many.
  while IFS='|' read -r k pfad anker_neu anker_alt abfrage muss; do
    url="http://127.0.0.1:$port_srv$pfad"
    bench_check "$k" "$url" 5000 5000000 "$muss" -H "User-Agent:" -H "Cookie: $cookie"
    seite=$(bench_rps 1 -H "Cookie: $cookie" "$url")
    read -r neu gefunden <<< "$("$build/bench/eingangsseiten_anker" "${anker[@]}" "$secs" "$anker_neu" "$abfrage")"
    read -r alt gefunden_alt <<< "$("$build/bench/eingangsseiten_anker" "${anker[@]}" "$secs" "$anker_alt" "$abfrage")"
    [ "$gefunden" = "$gefunden_alt" ] && [ "$gefunden" -gt 0 ] || { echo "Anker $k: $gefunden mit Index, $gefunden_alt mit LIKE"; exit 1; }
    awk -v k="$k" -v s="$seite" -v a="$neu" -v l="$alt" -v g="$gefunden" -v ld="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
      printf "  %-13s page %8.2f/s, indexed statements %8.2f/s, LIKE statements (before the index) %8.2f/s (%d found): page/LIKE %.1f (goal >= 50), page/indexed %.2f (goal >= 0.5), load %s\n", k, s, a, l, g, (l > 0 ? s / l : 0), (a > 0 ? s / a : 0), ld }'
  done <<LISTE
belege_suche|/betriebe/invoices?q=Auftrag%204711|belege_suche|belege_like|betrieb=$betrieb&q=Auftrag 4711|RE-1[0-9]{5}
journal_suche|/finance?date_from=2024-01-01&date_to=2026-12-31&search=Auftrag%204711|journal_suche|journal_like|date_from=2024-01-01&date_to=2026-12-31&search=Auftrag 4711|Auftrag 4711
LISTE

  # Upload to page: the POST that stores and reads the file, then the page
  # it leads to (the scan's with the assistant and its text recognition).
  csrf=$(echo "$cookie" | tr ';' '\n' | sed -n 's/^ *kh_csrf=//p')
  for art in xr:xml:XRechnung zf:pdf:ZUGFeRD-PDF scan:pdf:Scan-PDF; do
    kurz=${art%%:*}
    endung=${art#*:}; endung=${endung%%:*}
    zeiten=(); ocr=()
    for k in 1 2 3 4 5; do
      datei="$work/dateien/$kurz-$k.$endung"
      t0=$(date +%s.%N)
      ort=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -H "User-Agent:" -H "Cookie: $cookie" \
        -F "csrf_token=$csrf" -F "file=@$datei" "http://127.0.0.1:$port_srv/betriebe/incoming/upload")
      [ "${ort%% *}" = 303 ] && [[ "${ort#* }" =~ /betriebe/incoming/([0-9]+) ]] || { echo "Upload $datei: $ort"; exit 1; }
      id=${BASH_REMATCH[1]}
      code=$(curl -s -o "$work/answer" -w '%{http_code}' -H "User-Agent:" -H "Cookie: $cookie" "${ort#* }")
      [ "$code" = 200 ] || { echo "Seite nach Upload $datei: $code"; exit 1; }
      zeiten+=("$(echo "$(date +%s.%N) - $t0" | bc)")
      if [ "$kurz" = scan ]; then
        t1=$(date +%s.%N)
        code=$(curl -s -o "$work/text" -w '%{http_code}' -H "User-Agent:" -H "Cookie: $cookie" -H "X-CSRF-Token: $csrf" \
          -X POST "http://127.0.0.1:$port_srv/betriebe/incoming/$id/text")
        [ "$code" = 200 ] && grep -q "SC-$k" "$work/text" || { echo "Texterkennung $id: $code $(head -c 300 "$work/text")"; exit 1; }
        ocr+=("$(echo "$(date +%s.%N) - $t1" | bc)")
      else
        nr=$(echo "$kurz" | tr a-z A-Z)
        grep -q "UP-$nr-$k" "$work/answer" || { echo "Seite nach Upload $datei ohne UP-$nr-$k"; exit 1; }
      fi
    done
    printf '  upload %-12s median %.3f s (of %s), load %s\n' "${art##*:}" \
      "$(printf '%s\n' "${zeiten[@]}" | sort -n | sed -n 3p)" "$(printf '%s ' "${zeiten[@]}" | cut -c1-60)" \
      "$(cut -d' ' -f1 /proc/loadavg)"
    if [ ${#ocr[@]} -gt 0 ]; then
      printf '  then its text recognition median %.3f s (of %s)\n' "$(printf '%s\n' "${ocr[@]}" | sort -n | sed -n 3p)" \
        "$(printf '%s ' "${ocr[@]}" | cut -c1-60)"
    fi
  done
  kill "$srv"; wait "$srv" 2>/dev/null || true; srv=""
  if [ -n "$mdb" ]; then bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null; mdb=""; fi
  rm -rf "$work"/bench.db* "$work/uploads"
done
