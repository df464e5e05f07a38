#!/usr/bin/env bash
# The e-invoice reader beside the anchors, same run, same files:
#  - CII invoices of 10,000 lines (about 12 MB) and of 1,900,000 elements,
#    read by xrviewer_lesen and by xmllint --noout --stream (goal: at most 4x
#    its time; peak memory at most 6x the file);
#  - a ZUGFeRD PDF (the 10,000-line invoice embedded by qpdf), read by
#    xrviewer_lesen and by qpdf --show-attachment;
#  - the hostile CII whose lines name each other's shared IDs (time and
#    memory of the cut tree).
# Each anchor's answer is checked first. Usage: bench/xrviewer.sh [BUILD]
set -euo pipefail
build=${1:-build-bench}
bin="$build/bench/xrviewer_lesen"
[ -x "$bin" ] || { echo "xrviewer_lesen fehlt (cmake -DKH_BENCH=ON, ninja xrviewer_lesen)"; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" <<'PY'
import sys
tmp = sys.argv[1]
head = ('<?xml version="1.0" encoding="UTF-8"?>\n<rsm:CrossIndustryInvoice '
        'xmlns:rsm="urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100" '
        'xmlns:ram="urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100" '
        'xmlns:udt="urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100">\n'
        '<rsm:ExchangedDocumentContext><ram:GuidelineSpecifiedDocumentContextParameter><ram:ID>'
        'urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0</ram:ID>'
        '</ram:GuidelineSpecifiedDocumentContextParameter></rsm:ExchangedDocumentContext>\n'
        '<rsm:ExchangedDocument><ram:ID>BENCH-1</ram:ID><ram:TypeCode>380</ram:TypeCode><ram:IssueDateTime>'
        '<udt:DateTimeString format="102">20260301</udt:DateTimeString></ram:IssueDateTime></rsm:ExchangedDocument>\n'
        '<rsm:SupplyChainTradeTransaction>\n')
def line(i, text):
    return ('<ram:IncludedSupplyChainTradeLineItem><ram:AssociatedDocumentLineDocument><ram:LineID>%d</ram:LineID>'
            '<ram:IncludedNote><ram:Content>%s</ram:Content></ram:IncludedNote></ram:AssociatedDocumentLineDocument>\n'
            '<ram:SpecifiedTradeProduct><ram:SellerAssignedID>ART-%06d</ram:SellerAssignedID><ram:Name>Artikel %d</ram:Name>'
            '<ram:Description>%s</ram:Description></ram:SpecifiedTradeProduct>\n<ram:SpecifiedLineTradeAgreement>'
            '<ram:NetPriceProductTradePrice><ram:ChargeAmount>10.00</ram:ChargeAmount></ram:NetPriceProductTradePrice>'
            '</ram:SpecifiedLineTradeAgreement><ram:SpecifiedLineTradeDelivery><ram:BilledQuantity unitCode="H87">2'
            '</ram:BilledQuantity></ram:SpecifiedLineTradeDelivery>\n<ram:SpecifiedLineTradeSettlement><ram:ApplicableTradeTax>'
            '<ram:TypeCode>VAT</ram:TypeCode><ram:CategoryCode>S</ram:CategoryCode><ram:RateApplicablePercent>19'
            '</ram:RateApplicablePercent></ram:ApplicableTradeTax><ram:SpecifiedTradeSettlementLineMonetarySummation>'
            '<ram:LineTotalAmount>20.00</ram:LineTotalAmount></ram:SpecifiedTradeSettlementLineMonetarySummation>'
            '</ram:SpecifiedLineTradeSettlement></ram:IncludedSupplyChainTradeLineItem>\n') % (i, text, i, i, text)
def tail(n):
    net = "%.2f" % (20 * n); tax = "%.2f" % (20 * n * 0.19); tot = "%.2f" % (20 * n * 1.19)
    return ('<ram:ApplicableHeaderTradeAgreement><ram:SellerTradeParty><ram:Name>Lieferant</ram:Name></ram:SellerTradeParty>'
            '<ram:BuyerTradeParty><ram:Name>Kunde</ram:Name></ram:BuyerTradeParty></ram:ApplicableHeaderTradeAgreement>'
            '<ram:ApplicableHeaderTradeDelivery/><ram:ApplicableHeaderTradeSettlement><ram:InvoiceCurrencyCode>EUR'
            '</ram:InvoiceCurrencyCode><ram:SpecifiedTradeSettlementHeaderMonetarySummation><ram:LineTotalAmount>%s'
            '</ram:LineTotalAmount><ram:TaxBasisTotalAmount>%s</ram:TaxBasisTotalAmount><ram:TaxTotalAmount currencyID="EUR">%s'
            '</ram:TaxTotalAmount><ram:GrandTotalAmount>%s</ram:GrandTotalAmount><ram:DuePayableAmount>%s</ram:DuePayableAmount>'
            '</ram:SpecifiedTradeSettlementHeaderMonetarySummation></ram:ApplicableHeaderTradeSettlement>'
            '</rsm:SupplyChainTradeTransaction></rsm:CrossIndustryInvoice>\n') % (net, net, tax, tot, tot)
text = "Lieferung und Montage laut Aufmaß, " * 2
with open(tmp + "/zeilen.xml", "w") as f:
    f.write(head); [f.write(line(i, text)) for i in range(1, 10001)]; f.write(tail(10000))
# 21 elements per line: 1,890,000 elements and the frame's in 90,000 lines.
with open(tmp + "/elemente.xml", "w") as f:
    f.write(head); [f.write(line(i, "x")) for i in range(1, 90001)]; f.write(tail(90000))
# Hostile: ten lines share each of two IDs and name the other as parent.
with open(tmp + "/wiederholt.xml", "w") as f:
    f.write(head)
    items = [("0", "")] + [("a", "0"), ("a", "b"), ("b", "a")] * 10
    for i, p in items:
        f.write('<ram:IncludedSupplyChainTradeLineItem><ram:AssociatedDocumentLineDocument><ram:LineID>%s</ram:LineID>%s'
                '</ram:AssociatedDocumentLineDocument></ram:IncludedSupplyChainTradeLineItem>\n'
                % (i, ('<ram:ParentLineID>%s</ram:ParentLineID>' % p) if p else ''))
    f.write(tail(0))
PY
cp "$tmp/zeilen.xml" "$tmp/factur-x.xml"
qpdf --empty --add-attachment "$tmp/factur-x.xml" -- "$tmp/zugferd.pdf"

# The anchors' answers first.
xmllint --noout --stream "$tmp/zeilen.xml" && xmllint --noout --stream "$tmp/elemente.xml" || { echo "xmllint: nicht wohlgeformt"; exit 1; }
qpdf --show-attachment=factur-x.xml "$tmp/zugferd.pdf" | cmp -s - "$tmp/zeilen.xml" || { echo "qpdf: Anhang weicht ab"; exit 1; }
"$bin" "$tmp/zeilen.xml" | grep -q "lines 10000 findings 0 extras 0 attachments 0 payable 238000.00" || { echo "Leser: 10.000 Zeilen falsch"; exit 1; }
"$bin" "$tmp/elemente.xml" | grep -q "lines 90000 findings 0 extras 0" || { echo "Leser: 90.000 Zeilen falsch"; exit 1; }
"$bin" "$tmp/zugferd.pdf" | grep -q "lines 10000 findings 0" || { echo "Leser: PDF falsch"; exit 1; }
echo "Elemente in elemente.xml: $(grep -o '<[a-zA-Z]' "$tmp/elemente.xml" | wc -l)"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Seconds (median of five runs) and peak memory of one run of a command.
messen() {
  local t rss
  t=$(for i in 1 2 3 4 5; do /usr/bin/time -f '%e' "$@" 2>&1 >/dev/null | tail -1; done | median)
  rss=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1)
  echo "$t $rss"
}
bericht() {
  local name=$1 file=$2 anker=$3; shift 3
  read -r at ar < <(messen "$@")
  read -r ot or < <(messen "$bin" "$file")
  local size=$(( $(stat -c %s "$file") / 1024 ))
  awk -v n="$name" -v a="$anker" -v at="$at" -v ot="$ot" -v orss="$or" -v ar="$ar" -v s="$size" 'BEGIN {
    printf "%-22s %-28s %6.2f s  Leser %6.2f s  = %4.1fx  Speicher Leser %7d KB = %4.1fx Datei (%d KB; Anker %d KB)\n",
      n, a, at, ot, (at > 0 ? ot / at : 0), orss, orss / s, s, ar }'
}
taskset -c 0 true 2>/dev/null && pin="taskset -c 0" || pin=""
bericht "CII 10.000 Zeilen" "$tmp/zeilen.xml" "xmllint --noout --stream" $pin xmllint --noout --stream "$tmp/zeilen.xml"
bericht "CII 1.900.000 Elemente" "$tmp/elemente.xml" "xmllint --noout --stream" $pin xmllint --noout --stream "$tmp/elemente.xml"
bericht "ZUGFeRD-PDF" "$tmp/zugferd.pdf" "qpdf --show-attachment" $pin qpdf --show-attachment=factur-x.xml "$tmp/zugferd.pdf"
read -r wt wr < <(messen "$bin" "$tmp/wiederholt.xml")
echo "Wiederholte IDs ($(stat -c %s "$tmp/wiederholt.xml") Bytes): $("$bin" "$tmp/wiederholt.xml" | cut -d' ' -f3-6), $wt s, $wr KB"
