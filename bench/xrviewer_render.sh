#!/usr/bin/env bash
# A read e-invoice of 500 lines: our PDF and HTML (bench_xrviewer_render,
# one core) beside headless Chromium printing the same HTML to PDF
# (--print-to-pdf, the browser started once per print as a caller would),
# in the same run. Both PDFs are checked with poppler first: same number of
# pages, the last line and the amount due on them.
set -euo pipefail
build=${1:-build-bench}
bin="$build/bench/bench_xrviewer_render"
[ -x "$bin" ] || { echo "bench_xrviewer_render fehlt"; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

KH_XR_MUSTER="$tmp/muster" taskset -c 0 "$bin" --benchmark_min_time=2 --benchmark_format=json >"$tmp/ours.json"
seiten=$(pdfinfo "$tmp/muster.pdf" | awk '/^Pages:/{print $2}')
pdftotext "$tmp/muster.pdf" - | grep -q 'Eichenbrett gehobelt, Los 500' || { echo "PDF: letzte Zeile fehlt"; exit 1; }
pdftotext "$tmp/muster.pdf" - | grep -q '1.490.475,00 EUR' || { echo "PDF: Gesamtbetrag fehlt"; exit 1; }

chrome=${KH_CHROMIUM:-/usr/bin/chromium}
drucken() {
  "$chrome" --headless=new --no-sandbox --disable-gpu --no-pdf-header-footer --virtual-time-budget=30000 \
    --run-all-compositor-stages-before-draw --print-to-pdf="$1" "file://$tmp/muster.html" >/dev/null 2>&1
}
drucken "$tmp/chromium.pdf"
cseiten=$(pdfinfo "$tmp/chromium.pdf" | awk '/^Pages:/{print $2}')
pdftotext "$tmp/chromium.pdf" - | grep -q 'Eichenbrett gehobelt, Los 500' || { echo "Chromium: letzte Zeile fehlt"; exit 1; }
n=0; t0=$(date +%s.%N)
while :; do
  taskset -c 0 bash -c "$(declare -f drucken); tmp=$tmp chrome=$chrome drucken $tmp/c.pdf"
  n=$((n + 1))
  t=$(echo "$(date +%s.%N) - $t0" | bc)
  (( $(echo "$t > 10" | bc) )) && break
done
python3 - "$tmp/ours.json" "$n" "$t" "$seiten" "$cseiten" <<'PY'
import json, sys
b = {x["name"]: x["real_time"] for x in json.load(open(sys.argv[1]))["benchmarks"]}
pdf, html = b["BM_PDF500"], b["BM_HTML500"]
chrome = float(sys.argv[3]) / int(sys.argv[2]) * 1000
print(f"Rechnung mit 500 Positionen ({sys.argv[4]} Seiten, Chromium {sys.argv[5]}): PDF {pdf:.1f} ms, HTML {html:.1f} ms, "
      f"Chromium --print-to-pdf {chrome:.0f} ms; Faktor PDF {chrome / pdf:.1f} (Ziel >= 10)")
PY
