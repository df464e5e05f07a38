#!/usr/bin/env bash
# Reading supplier documents beside independent readers, on one core, over
# the same files in the same run:
#  - PDFText over 1,000 invoice PDFs (500 of 1 page, 500 of 4 pages, made by
#    pdfgen) beside `pdftotext -layout -l 4` per file (goal: as fast);
#  - ExtractZugferdAlle over the same files beside `pdfdetach -saveall` per
#    file (goal: as fast);
#  - ParseXRechnungXML over 10,000 CII and UBL documents beside one
#    `xmllint --noout` over all of them (goal: half as fast).
# Before timing, each anchor is checked to answer as ours does on a sample.
# With the test build (KH_TEST_BUILD, default build) at hand, the hostile
# files' peak memory is listed as well.
set -euo pipefail
build=${1:-build-bench}
bin="$build/bench/pdftext_messung"
[ -x "$bin" ] || { echo "pdftext_messung fehlt"; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
"$bin" erzeugen "$tmp"
[ "$(ls "$tmp/pdf" | wc -l)" = 1000 ] && [ "$(ls "$tmp/xml" | wc -l)" = 10000 ] || { echo "Dateien fehlen"; exit 1; }

# The anchors answer what ours answers.
probe="$tmp/pdf/r0001.pdf"
# pdftotext starts each page with a form feed; words per line are compared.
woerter() { tr -d '\f' | awk 'NF { $1 = $1; print }'; }
diff <("$bin" zeigen "$probe" | woerter) <(pdftotext -layout -l 4 "$probe" - | woerter) >/dev/null ||
  { echo "pdftotext und PDFText lesen verschiedene Wörter"; exit 1; }
mkdir "$tmp/det"
pdfdetach -saveall -o "$tmp/det" "$probe"
[ "$(ls "$tmp/det")" = xrechnung.xml ] || { echo "pdfdetach: kein xrechnung.xml"; exit 1; }
xmllint --noout "$tmp/det/xrechnung.xml" "$tmp/xml/x00000.xml" "$tmp/xml/x00001.xml" ||
  { echo "xmllint lehnt ab"; exit 1; }

zeit() { local t0 t1; t0=$(date +%s.%N); "$@"; t1=$(date +%s.%N); echo "$t0 $t1" | awk '{print $2 - $1}'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", n / s }'; }

read -r n s_text < <(taskset -c 0 "$bin" text "$tmp")
s_pdftotext=$(zeit taskset -c 0 bash -c 'for f in "$1"/pdf/*.pdf; do pdftotext -layout -l 4 "$f" /dev/null; done' _ "$tmp")
read -r _ s_anhang < <(taskset -c 0 "$bin" anhang "$tmp")
s_pdfdetach=$(zeit taskset -c 0 bash -c 'for f in "$1"/pdf/*.pdf; do pdfdetach -saveall -o "$1/det" "$f"; done' _ "$tmp")
read -r m s_xml < <(taskset -c 0 "$bin" xml "$tmp")
s_xmllint=$(zeit taskset -c 0 bash -c 'cd "$1/xml" && ls | xargs xmllint --noout' _ "$tmp")

echo "PDF-Dateien je Sekunde, ein Kern ($n Rechnungen mit 1 und 4 Seiten):"
echo "  Textebene: PDFText $(rate "$n" "$s_text"), pdftotext -layout $(rate "$n" "$s_pdftotext") (Ziel: gleich schnell)"
echo "  Anhänge: ExtractZugferdAlle $(rate "$n" "$s_anhang"), pdfdetach -saveall $(rate "$n" "$s_pdfdetach") (Ziel: gleich schnell)"
echo "XML-Dokumente je Sekunde, ein Kern ($m CII und UBL):"
echo "  ParseXRechnungXML $(rate "$m" "$s_xml"), xmllint --noout $(rate "$m" "$s_xmllint") (Ziel: halb so schnell)"

tests="${KH_TEST_BUILD:-build}/src/betriebe/erkennung/kh_betriebe_erkennung_tests"
if [ -x "$tests" ]; then
  echo "Feindliche Dateien, Spitzenspeicher des Kindprozesses (Grenze 512 MiB):"
  "$tests" --gtest_filter='Feindlich.*:Texterkennung.FotosWerdenVerkleinertNurWennKleiner' | grep '^feindlich' | sed 's/^/  /'
else
  echo "Feindliche Dateien: Testbuild $tests fehlt, übersprungen"
fi
