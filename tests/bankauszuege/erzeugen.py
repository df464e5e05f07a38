#!/usr/bin/env python3
"""Bank statements with known answers, written from the public descriptions
of camt.053 (versions .02 and .08), camt.052 (.08) and MT940, deterministic
for a seed: one statement per format with the same movements, and
erwartet.json with the lines every reader must give.

  erzeugen.py DIR [ENTRIES=60] [SEED=71]

The money of the account holder "Kontor GmbH", IBAN DE89370400440532013000;
every fifth movement is a SEPA direct debit with mandate and creditor id,
every seventh has a purpose longer than the ten MT940 subfields ?20-?29
(continued in ?60-?63), names and purposes carry umlauts.
"""
import json
import os
import random
import sys
from xml.sax.saxutils import escape

KONTO_IBAN = "DE89370400440532013000"
KONTO_NAME = "Kontor GmbH"
WOERTER = ["Rechnung", "Abschlag", "Miete", "Wartung", "Büromaterial", "Lieferung", "Gutschrift", "Beitrag",
           "Überweisung", "Kundennummer", "Vertrag", "Zählerstand", "März", "Größe"]
NAMEN = ["Müller Bau GmbH", "Schäfer & Söhne KG", "Stadtwerke Nord", "Bäckerei Groß", "Elektro Weiß e.K.",
         "Versicherung Allianz Süd", "Hausverwaltung Kühn", "IT-Service Jürgens"]


def iban(n):
    # German IBAN with a valid check number (ISO 13616, mod 97).
    bban = "%08d%010d" % (10020030 + n % 7, 1000 + n)
    zahl = int(bban + "131400")
    return "DE%02d%s" % (98 - zahl % 97, bban)


def glaeubiger(n):
    # Creditor identifier DEkkZZZ + 11 digits, check digits mod 97 over the
    # national part and "DE00" (letters as numbers, the business code left out).
    national = "%011d" % (5000000 + n)
    zahl = int(national + "131400")
    return "DE%02dZZZ%s" % (98 - zahl % 97, national)


def bewegungen(anzahl, seed):
    rnd = random.Random(seed)
    out = []
    saldo = 1000.00
    for i in range(anzahl):
        tag = 1 + i * 27 // max(anzahl, 1)
        datum = "2026-03-%02d" % tag
        valuta = "2026-03-%02d" % min(28, tag + (1 if i % 4 == 3 else 0))
        eingang = rnd.random() < 0.45
        cent = rnd.randint(100, 250000)
        betrag = cent / 100.0 if eingang else -cent / 100.0
        name = NAMEN[rnd.randrange(len(NAMEN))]
        woerter = [WOERTER[rnd.randrange(len(WOERTER))] for _ in range(rnd.randint(2, 5))]
        zweck = " ".join(woerter) + " RE-2026-%05d" % (i + 1)
        if i % 7 == 3:
            # Longer than ten MT940 subfields of 27 characters.
            zweck += " " + " ".join(WOERTER[(i + k) % len(WOERTER)] for k in range(40))
            zweck = zweck[:250].rstrip()
        lastschrift = (not eingang) and i % 5 == 0
        z = {
            "date": datum, "value_date": valuta, "amount": round(betrag, 2), "purpose": zweck,
            "counterparty_name": name, "counterparty_iban": iban(i % 50),
            "end_to_end_id": "E2E-%06d" % (i + 1) if i % 3 else "",
            "mandate_id": "MANDAT-%04d" % (i % 40) if lastschrift else "",
            "creditor_id": glaeubiger(i % 10) if lastschrift else "",
            "acct_svcr_ref": "BANKREF%08d" % (i + 1),
        }
        saldo += z["amount"]
        out.append(z)
    return out, round(saldo, 2)


def betrag_xml(v):
    return "%.2f" % abs(v)


def partei_camt(name, version):
    if version >= 8:
        return "<Pty><Nm>%s</Nm></Pty>" % escape(name)
    return "<Nm>%s</Nm>" % escape(name)


def camt(zeilen, schluss, art, version):
    ns = "urn:iso:std:iso:20022:tech:xsd:%s.001.%02d" % (art, version)
    wurzel, liste = ("BkToCstmrStmt", "Stmt") if art == "camt.053" else ("BkToCstmrAcctRpt", "Rpt")
    t = ['<?xml version="1.0" encoding="UTF-8"?>', '<Document xmlns="%s">' % ns, "<%s>" % wurzel,
         "<GrpHdr><MsgId>MSG-71</MsgId><CreDtTm>2026-03-31T18:00:00</CreDtTm></GrpHdr>",
         "<%s><Id>AUSZUG-2026-03</Id><CreDtTm>2026-03-31T18:00:00</CreDtTm>" % liste,
         "<Acct><Id><IBAN>%s</IBAN></Id><Ccy>EUR</Ccy></Acct>" % KONTO_IBAN]
    for cd, v in (("PRCD", 1000.00), ("CLBD", schluss)):
        t.append('<Bal><Tp><CdOrPrtry><Cd>%s</Cd></CdOrPrtry></Tp><Amt Ccy="EUR">%s</Amt><CdtDbtInd>%s</CdtDbtInd>'
                 "<Dt><Dt>2026-03-31</Dt></Dt></Bal>" % (cd, betrag_xml(v), "CRDT" if v >= 0 else "DBIT"))
    for z in zeilen:
        eingang = z["amount"] >= 0
        sts = "<Sts><Cd>BOOK</Cd></Sts>" if version >= 8 else "<Sts>BOOK</Sts>"
        refs = ""
        if z["end_to_end_id"]:
            refs += "<EndToEndId>%s</EndToEndId>" % z["end_to_end_id"]
        else:
            refs += "<EndToEndId>NOTPROVIDED</EndToEndId>"
        if z["mandate_id"]:
            refs += "<MndtId>%s</MndtId>" % z["mandate_id"]
        gegen = partei_camt(z["counterparty_name"], version)
        selbst = partei_camt(KONTO_NAME, version)
        if z["creditor_id"]:
            # The creditor identifier of a direct debit (SEPA scheme).
            gegen_cdtr = gegen.replace("</Nm>", "</Nm><Id><PrvtId><Othr><Id>%s</Id><SchmeNm><Prtry>SEPA</Prtry>"
                                       "</SchmeNm></Othr></PrvtId></Id>" % z["creditor_id"], 1)
        else:
            gegen_cdtr = gegen
        if eingang:
            parteien = ("<Dbtr>%s</Dbtr><DbtrAcct><Id><IBAN>%s</IBAN></Id></DbtrAcct><Cdtr>%s</Cdtr><CdtrAcct><Id>"
                        "<IBAN>%s</IBAN></Id></CdtrAcct>" % (gegen, z["counterparty_iban"], selbst, KONTO_IBAN))
        else:
            parteien = ("<Dbtr>%s</Dbtr><DbtrAcct><Id><IBAN>%s</IBAN></Id></DbtrAcct><Cdtr>%s</Cdtr><CdtrAcct><Id>"
                        "<IBAN>%s</IBAN></Id></CdtrAcct>" % (selbst, KONTO_IBAN, gegen_cdtr, z["counterparty_iban"]))
        t.append('<Ntry><Amt Ccy="EUR">%s</Amt><CdtDbtInd>%s</CdtDbtInd>%s<BookgDt><Dt>%s</Dt></BookgDt>'
                 "<ValDt><Dt>%s</Dt></ValDt><AcctSvcrRef>%s</AcctSvcrRef><BkTxCd><Domn><Cd>PMNT</Cd><Fmly><Cd>RCDT"
                 "</Cd><SubFmlyCd>ESCT</SubFmlyCd></Fmly></Domn></BkTxCd><NtryDtls><TxDtls><Refs>%s</Refs>"
                 "<RltdPties>%s</RltdPties><RmtInf><Ustrd>%s</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>"
                 % (betrag_xml(z["amount"]), "CRDT" if eingang else "DBIT", sts, z["date"], z["value_date"],
                    z["acct_svcr_ref"], refs, parteien, escape(z["purpose"])))
    t += ["</%s>" % liste, "</%s>" % wurzel, "</Document>", ""]
    return "\n".join(t)


def mt940_betrag(v):
    return ("%.2f" % abs(v)).replace(".", ",")


def mt940(zeilen, schluss):
    t = [":20:STARTUMSE", ":25:%s" % KONTO_IBAN, ":28C:00003/001", ":60F:C260301EUR%s" % mt940_betrag(1000.00)]
    for z in zeilen:
        eingang = z["amount"] >= 0
        wert = z["value_date"][2:4] + z["value_date"][5:7] + z["value_date"][8:10]
        buchung = z["date"][5:7] + z["date"][8:10]
        t.append(":61:%s%s%s%sNTRFNONREF//%s" % (wert, buchung, "C" if eingang else "D", mt940_betrag(z["amount"]),
                                                  z["acct_svcr_ref"]))
        text = "EREF+" + (z["end_to_end_id"] or "NOTPROVIDED")
        if z["mandate_id"]:
            text += "MREF+" + z["mandate_id"]
        if z["creditor_id"]:
            text += "CRED+" + z["creditor_id"]
        text += "SVWZ+" + z["purpose"]
        teile = [text[k:k + 27] for k in range(0, len(text), 27)]
        felder = ["?00%s" % ("GUTSCHR. UEBERWEISUNG" if eingang else ("FOLGELASTSCHRIFT" if z["mandate_id"]
                                                                         else "ONLINE-UEBERWEISUNG")),
                  "?10%s" % ("166" if eingang else "105")]
        nummern = list(range(20, 30)) + list(range(60, 64))
        if len(teile) > len(nummern):
            raise SystemExit("Verwendungszweck zu lang für MT940")
        felder += ["?%02d%s" % (nummern[k], teil) for k, teil in enumerate(teile)]
        felder += ["?30COBADEFFXXX", "?31%s" % z["counterparty_iban"], "?32%s" % z["counterparty_name"][:27]]
        if len(z["counterparty_name"]) > 27:
            felder.append("?33%s" % z["counterparty_name"][27:54])
        felder.append("?34%s" % ("992" if z["mandate_id"] else "000"))
        zeile86 = ":86:%s" % ("166" if eingang else "105") + "".join(felder)
        # Lines of at most 65 characters, continued without a tag.
        t.append(zeile86[:65])
        rest = zeile86[65:]
        while rest:
            t.append(rest[:65])
            rest = rest[65:]
    t.append(":62F:%s260331EUR%s" % ("C" if schluss >= 0 else "D", mt940_betrag(schluss)))
    t.append("-")
    return "\r\n".join(t) + "\r\n"


def main():
    ziel = sys.argv[1]
    anzahl = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 71
    os.makedirs(ziel, exist_ok=True)
    zeilen, schluss = bewegungen(anzahl, seed)
    dateien = {
        "camt053_02.xml": camt(zeilen, schluss, "camt.053", 2),
        "camt053_08.xml": camt(zeilen, schluss, "camt.053", 8),
        "camt052_08.xml": camt(zeilen, schluss, "camt.052", 8),
        "auszug.sta": mt940(zeilen, schluss),
    }
    for name, inhalt in dateien.items():
        with open(os.path.join(ziel, name), "w", encoding="utf-8", newline="") as f:
            f.write(inhalt)
    with open(os.path.join(ziel, "erwartet.json"), "w", encoding="utf-8") as f:
        json.dump({"account_iban": KONTO_IBAN, "account_name": KONTO_NAME, "opening": 1000.00, "closing": schluss,
                   "files": sorted(dateien), "lines": zeilen}, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
