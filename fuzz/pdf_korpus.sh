#!/usr/bin/env bash
# Seeds for the fuzz entries of the PDF reader and of recognition, made
# here: hand-made PDF files and their qpdf variants (object streams,
# linearized, encrypted R2 to R6), stream dictionaries with data, Encrypt
# dictionaries, and texts. With the bench tool pdftext_messung given, pdfgen
# invoices with attached XML and XRechnung documents join them.
#   fuzz/pdf_korpus.sh DIR [pdftext_messung]
# Writes DIR/<entry>/ for each entry (pdf_lexer, pdf_xref, ...).
set -euo pipefail
out=${1:?DIR}
werkzeug=${2:-}
mkdir -p "$out"/{pdf_lexer,pdf_xref,pdf_filter,pdf_sicherheit,pdf_inhalt,zugferd,pdftext,xrechnung,erfassung,quittung}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

# A small document with a page, a font with Differences and a ToUnicode CMap.
python3 - "$tmp/ein.pdf" <<'PY'
import sys, zlib
inhalt = b"BT /F1 12 Tf 72 700 Td (Rechnung 4711) Tj 0 -14 Td [(Summe) -250 (119,00)] TJ /F2 10 Tf <0001> Tj ET 0 0 10 10 re f"
cmap = b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfrange <0001> <0002> <20AC> endbfrange endcmap end end"
z = zlib.compress(cmap)
objs = [
  b"<< /Type /Catalog /Pages 2 0 R /Outlines 8 0 R >>",
  b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
  b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>",
  b"<< /Length %d >>\nstream\n" % len(inhalt) + inhalt + b"\nendstream",
  b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [128 /Euro /fi /afii10017] >> /FirstChar 32 /LastChar 34 /Widths [278 278 355] >>",
  b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /DW 500 /W [1 [600 700] 3 9 500] >>] /ToUnicode 7 0 R >>",
  b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(z) + z + b"\nendstream",
  b"<< /First 9 0 R /Count 1 >>",
  b"<< /Title (Kapitel) /Parent 8 0 R >>",
]
s = b"%PDF-1.4\n"; off = []
for i, o in enumerate(objs):
    off.append(len(s)); s += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
x = len(s)
s += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in off)
s += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(sys.argv[1], "wb").write(s)
PY
cp "$tmp/ein.pdf" "$tmp/plain.pdf"
qpdf "$tmp/ein.pdf" --object-streams=generate "$tmp/objstm.pdf"
qpdf "$tmp/ein.pdf" --linearize "$tmp/linear.pdf"
qpdf "$tmp/ein.pdf" --allow-weak-crypto --encrypt "" geheim 40 -- "$tmp/r2.pdf"
qpdf "$tmp/ein.pdf" --allow-weak-crypto --encrypt "" geheim 128 --use-aes=n -- "$tmp/r3.pdf"
qpdf "$tmp/ein.pdf" --allow-weak-crypto --encrypt geheim geheim 128 --use-aes=y -- "$tmp/r4.pdf"
qpdf "$tmp/ein.pdf" --encrypt "" geheim 256 -- "$tmp/r6.pdf"
for f in plain objstm linear r2 r3 r4 r6; do
  for z in pdf_xref pdf_inhalt pdftext zugferd; do cp "$tmp/$f.pdf" "$out/$z/$f.pdf"; done
  cp "$tmp/$f.pdf" "$out/pdf_lexer/$f.pdf"
done
# The trailers' Encrypt dictionaries and IDs of the encrypted variants, on one line.
for f in r2 r3 r4 r6; do
  trailer=$(qpdf --password=geheim --show-object=trailer "$tmp/$f.pdf")
  id=$(grep -o '/Encrypt [0-9]*' <<<"$trailer" | awk '{print $2}')
  enc=$(qpdf --password=geheim --show-object="$id" "$tmp/$f.pdf")
  printf '/Encrypt %s /ID %s\n(Rechnung 4711) stream data' "$enc" "$(grep -o '/ID \[[^]]*\]' <<<"$trailer" | cut -c5-)" \
    >"$out/pdf_sicherheit/$f"
done
python3 - "$out/pdf_filter" <<'PY'
import sys, zlib, base64
d = sys.argv[1]
open(d + "/flate", "wb").write(b"/Filter /FlateDecode\n" + zlib.compress(b"BT (Hallo) Tj ET" * 20))
open(d + "/hex", "wb").write(b"/Filter /ASCIIHexDecode\n48 61 6C6C 6F>")
open(d + "/a85", "wb").write(b"/Filter /ASCII85Decode\n" + base64.a85encode(b"Hallo Welt") + b"~>")
rows = b"".join(b"\x02" + bytes([i, i + 1, i + 2, i + 3]) for i in range(8))
open(d + "/png", "wb").write(b"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>\n" + zlib.compress(rows))
open(d + "/kette", "wb").write(b"/Filter [/ASCIIHexDecode /FlateDecode]\n" + zlib.compress(b"Kette").hex().encode() + b">")
PY
printf '%s' '1 0 obj << /A [1 2.5 -3 (x\(y\)) <414243> /N#20x true null 2 0 R] >> endobj' >"$out/pdf_lexer/objekte"
printf '%s' '<< /S (\101\0121) /T <FEFF00410042> /U [[[[1]]]] >> stream' >"$out/pdf_lexer/strings"
printf 'ARAL Tankstelle\n14.03.2025 14:05\nSuper E10 45,678 l\nSUMME EUR 23,80\nA 19%% 20,00 3,80 23,80\nB 7%% 9,35 0,65 10,00\nGegeben Bar 50,00\n' >"$out/quittung/aral"
printf 'Bäckerei am Markt\nTotal 10,00\nEC-Karte\n' >"$out/quittung/baecker"
printf 'Holzbau Beispiel GmbH\nRechnungsnummer: RE-2024-0815\nRechnungsdatum: 01.03.24\nZahlbar innerhalb von 14 Tagen netto.\n2 %% Skonto bei Zahlung innerhalb von 10 Tagen\nNetto 100,00\nMwSt. 19 %% 19,00\nGesamtbetrag 119,00\nIBAN DE89 3704 0044 0532 0130 00 BIC: COBADEFFXXX\nUSt-IdNr. DE 123 456 789\n' >"$out/erfassung/rechnung"
if [ -n "$werkzeug" ]; then
  "$werkzeug" erzeugen "$tmp/w" >/dev/null
  for f in r0000 r0001; do for z in zugferd pdftext pdf_xref pdf_inhalt; do cp "$tmp/w/pdf/$f.pdf" "$out/$z/"; done; done
  cp "$tmp/w/xml/x00000.xml" "$tmp/w/xml/x00001.xml" "$out/xrechnung/"
fi
printf '<?xml version="1.0"?><!DOCTYPE a [<!ENTITY x "y">]><a>&x;</a>' >"$out/xrechnung/dtd.xml"
