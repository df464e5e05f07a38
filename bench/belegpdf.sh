#!/usr/bin/env bash
# Invoice PDFs per second through GeneratePDF (bench_belegpdf, one core)
# beside WeasyPrint rendering the same one-page invoice (letterhead bar,
# ten lines, totals, bank block with QR code, footer) from HTML in a Python
# loop, in the same run. Both outputs are checked with poppler first, ours
# also with zbar.
set -euo pipefail
build=${1:-build-bench}
bin="$build/bench/bench_belegpdf"
[ -x "$bin" ] || { echo "bench_belegpdf fehlt"; exit 1; }
if ! /usr/bin/python3 -c 'import weasyprint' 2>/dev/null; then
  SUDO=""; [ "$(id -u)" != 0 ] && SUDO=sudo
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends weasyprint >/dev/null
fi
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

KH_PDF_MUSTER="$tmp/ours.pdf" KH_QR_MUSTER="$tmp/qr.pdf" taskset -c 0 "$bin" --benchmark_min_time=2 --benchmark_format=json >"$tmp/ours.json"
[ "$(pdfinfo "$tmp/ours.pdf" | awk '/^Pages:/{print $2}')" = 1 ] || { echo "GeneratePDF: nicht 1 Seite"; exit 1; }
pdftotext "$tmp/ours.pdf" - | grep -q '127,33 €' || { echo "GeneratePDF: Summe fehlt"; exit 1; }
pdftoppm -r 150 -png -singlefile "$tmp/ours.pdf" "$tmp/seite"
zbarimg -q --raw "$tmp/seite.png" 2>/dev/null | grep -q '^EUR127.33$' || { echo "GeneratePDF: QR nicht lesbar"; exit 1; }
pdftoppm -r 150 -png -singlefile -x 0 -y 0 -W 240 -H 240 "$tmp/qr.pdf" "$tmp/qr"
qr=$(base64 -w0 "$tmp/qr.png")

rows=""
for i in $(seq 1 10); do
  q=$((i % 3 + 1))
  rows+="<tr><td>$i</td><td>Arbeitsleistung Tischler, Position $i</td><td class=r>$q</td><td>Std.</td><td class=r>$i,00 €</td><td class=r>19 %</td><td class=r>$((i * q)),00 €</td></tr>"
done
cat >"$tmp/rechnung.html" <<HTML
<!doctype html><html lang=de><head><meta charset=utf-8><style>
@page { size: A4; margin: 20mm 20mm 25mm 20mm;
  @bottom-right { content: "Seite " counter(page) " von " counter(pages); font: 8pt "Liberation Sans"; } }
body { font: 9pt "Liberation Sans"; } .bar { position: fixed; top: -20mm; left: -20mm; right: -20mm; height: 8mm; background: #14508c; }
.abs { font-size: 6.5pt; border-bottom: .2mm solid #000; width: 85mm; margin-top: 24mm; }
.adr { font-size: 11pt; width: 80mm; } .firma { position: absolute; top: -8mm; left: 0; font-weight: bold; font-size: 14pt; }
h1 { font-size: 12pt; margin-top: 20mm; } table { width: 100%; border-collapse: collapse; } th { border-bottom: .2mm solid #000; text-align: left; }
.r { text-align: right; } .sum { width: 60%; margin-left: 40%; } .sum .g td { border-top: .2mm solid #000; font-weight: bold; font-size: 10pt; }
.bank { position: relative; margin-top: 6mm; } .qr { position: absolute; right: 0; top: 0; width: 32mm; }
footer { position: fixed; bottom: -15mm; font-size: 8pt; width: 100%; } footer .r { float: right; }
</style></head><body><div class=bar></div><div class=firma>Tischlerei Holzwurm GmbH<br><small>Sägeweg 3, 01234 Astdorf<br>Telefon 0123 456</small></div>
<div class=abs>Tischlerei Holzwurm GmbH · Sägeweg 3, 01234 Astdorf</div>
<div class=adr>Bäckerei Größe &amp; Söhne<br>Frau Erika Mustermann<br>Hauptstraße 5<br>12345 Musterstadt</div>
<p class=r>Astdorf, den 17.12.2026</p><h1>Rechnung RE-2026-0001</h1><p>Datum: 17.12.2026<br>Kundennr.: K-1001</p>
<table><tr><th>Pos.</th><th>Bezeichnung</th><th class=r>Menge</th><th>Einheit</th><th class=r>Einzelpreis</th><th class=r>USt</th><th class=r>Gesamt</th></tr>$rows</table>
<table class=sum><tr><td>Summe netto</td><td class=r>107,00 €</td></tr><tr><td>zzgl. USt 19 %</td><td class=r>20,33 €</td></tr>
<tr class=g><td>Gesamtbetrag</td><td class=r>127,33 €</td></tr></table>
<p>Zahlbar ohne Abzug bis zum 31.12.2026.</p>
<div class=bank>Bitte überweisen Sie den Betrag auf folgendes Konto:<br>Kontoinhaber: Tischlerei Holzwurm GmbH<br>Bank: Sparkasse Astdorf<br>
IBAN: DE02 1203 0000 0000 2020 51<br>Verwendungszweck: RE-2026-0001<br>Betrag: 127,33 €<img class=qr src="data:image/png;base64,$qr"></div>
<footer>Sparkasse Astdorf<br>IBAN DE02 1203 0000 0000 2020 51<span class=r>USt-IdNr.: DE123456789</span></footer>
</body></html>
HTML
cat >"$tmp/weasy.py" <<'PY'
import sys, time
from weasyprint import HTML
html = open(sys.argv[1], encoding="utf-8").read()
open(sys.argv[2], "wb").write(HTML(string=html).write_pdf())
n, t0 = 0, time.perf_counter()
while time.perf_counter() - t0 < 5:
    HTML(string=html).write_pdf()
    n += 1
print(n / (time.perf_counter() - t0))
PY
weasy=$(taskset -c 0 /usr/bin/python3 "$tmp/weasy.py" "$tmp/rechnung.html" "$tmp/weasy.pdf" 2>/dev/null)
[ "$(pdfinfo "$tmp/weasy.pdf" | awk '/^Pages:/{print $2}')" = 1 ] || { echo "WeasyPrint: nicht 1 Seite"; exit 1; }
pdftotext "$tmp/weasy.pdf" - | grep -q '127,33 €' || { echo "WeasyPrint: Summe fehlt"; exit 1; }
pdftoppm -r 150 -png -singlefile "$tmp/weasy.pdf" "$tmp/weasy"
zbarimg -q --raw "$tmp/weasy.png" 2>/dev/null | grep -q '^EUR127.33$' || { echo "WeasyPrint: QR nicht lesbar"; exit 1; }
ours=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["benchmarks"][0]["items_per_second"])' "$tmp/ours.json")
python3 - "$ours" "$weasy" <<'PY'
import sys
o, w = float(sys.argv[1]), float(sys.argv[2])
print(f"Rechnungs-PDF je Sekunde (GeneratePDF, ein Kern): KontorBuchhaus {o:.1f}, WeasyPrint {w:.2f}, Faktor {o / w:.1f} (Ziel >= 20)")
PY
