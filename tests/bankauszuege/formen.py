#!/usr/bin/env python3
"""The same movements as camt.053.08 and as MT940, one pair of files per
shape that real bank files often have, written from the formats' public
descriptions:

  formen.py DIR

writes DIR/<shape>.xml, DIR/<shape>.sta and DIR/formen.json with, per
shape, the number of lines each file holds. Shapes:
  ruecklastschrift   a returned direct debit of ours (money out, camt names
                     us as creditor, the customer as debtor; MT940 the
                     customer as counterparty)
  lastschrift_aus    the same without a return (a refunded direct debit)
  notprovided        end-to-end id NOTPROVIDED, three Ustrd lines
  tags_im_zweck      MT940 purpose with EREF+, MREF+, CRED+ and blanks
  werte_ohne_tags    MT940 purpose with the SEPA values but no tags
  sammler2           a batch of two, camt with the entry's AcctSvcrRef
  sammler5           a batch of five, camt without any AcctSvcrRef
  dauerauftraege     two equal standing orders on one day
  sammler1           three batches of one transaction each: camt with the
                     batch's detail, MT940 the batch line alone
                     ("SAMMLER-REF 43 1 POSTEN", no counterparty)
  ruecklaeufer       returned payments on the debit side: two objections
                     (MD06) of equal amount and a recall (FOCR); MT940
                     names the creditor's name and IBAN and the reason
  info_null          a zero-amount information line of the closing
                     (never a transaction) beside one movement
  sammler_ganz       two batches of two that camt keeps as one line of the
                     sum with the first transaction's details (the
                     transactions without amounts of their own; one with
                     the batch count, one without), MT940 the batch line
                     ("SAMMLER-REF 35 2 POSTEN")
  umlaute            purposes with umlauts in camt that MT940 writes out
                     ("Kontoführung" / "Kontofuehrung"), one of them naming
                     a "Sammelzahlung" that is no batch
"""
import json
import os
import sys
from xml.sax.saxutils import escape

KONTO_IBAN = "DE89370400440532013000"
KONTO_NAME = "Kontor GmbH"
GLAEUBIGER = "DE98ZZZ09999999999"
KUNDE = ("Bäckerei Groß", "DE02120300000000202051")
LIEFERANTEN = [("Müller Bau GmbH", "DE12500105170648489890"), ("Elektro Weiß e.K.", "DE44500105175407324931"),
               ("Stadtwerke Nord", "DE75512108001245126199"), ("IT-Service Jürgens", "DE27100777770209299700"),
               ("Hausverwaltung Kühn", "DE91100000000123456789")]


def b(v):
    return "%.2f" % abs(v)


def mb(v):
    return ("%.2f" % abs(v)).replace(".", ",")


def partei(name, iban, glaeubiger=""):
    gid = ""
    if glaeubiger:
        gid = ("<Id><PrvtId><Othr><Id>%s</Id><SchmeNm><Prtry>SEPA</Prtry></SchmeNm></Othr></PrvtId></Id>"
               % glaeubiger)
    return "<Pty><Nm>%s</Nm>%s</Pty>" % (escape(name), gid), "<Id><IBAN>%s</IBAN></Id>" % iban


def tx(betrag, e2e, mandat, dbtr, cdtr, ustrd, rueckgabe="", betrag_eigen=False, rueckgabe_info=""):
    """One TxDtls; dbtr/cdtr are (name, iban, creditor id)."""
    refs = "<EndToEndId>%s</EndToEndId>" % e2e
    if mandat:
        refs += "<MndtId>%s</MndtId>" % mandat
    dn, da = partei(*dbtr)
    cn, ca = partei(*cdtr)
    amt = '<Amt Ccy="EUR">%s</Amt>' % b(betrag) if betrag_eigen else ""
    rtr = ""
    if rueckgabe:
        info = "<AddtlInf>%s</AddtlInf>" % escape(rueckgabe_info) if rueckgabe_info else ""
        rtr = "<RtrInf><Rsn><Cd>%s</Cd></Rsn>%s</RtrInf>" % (rueckgabe, info)
    return ("<TxDtls><Refs>%s</Refs>%s<RltdPties><Dbtr>%s</Dbtr><DbtrAcct>%s</DbtrAcct><Cdtr>%s</Cdtr><CdtrAcct>%s"
            "</CdtrAcct></RltdPties><RmtInf>%s</RmtInf>%s</TxDtls>"
            % (refs, amt, dn, da, cn, ca, "".join("<Ustrd>%s</Ustrd>" % escape(u) for u in ustrd), rtr))


def ntry(betrag, datum, svc, details, rvsl=False, fmly="ICDT", sub="ESCT", btch=0, addtl="", domn="PMNT"):
    ref = "<AcctSvcrRef>%s</AcctSvcrRef>" % svc if svc else ""
    r = "<RvslInd>true</RvslInd>" if rvsl else ""
    bt = "<Btch><NbOfTxs>%d</NbOfTxs></Btch>" % btch if btch else ""
    dtls = "<NtryDtls>%s%s</NtryDtls>" % (bt, "".join(details)) if details or bt else ""
    ai = "<AddtlNtryInf>%s</AddtlNtryInf>" % escape(addtl) if addtl else ""
    return ('<Ntry><Amt Ccy="EUR">%s</Amt><CdtDbtInd>%s</CdtDbtInd>%s<Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>%s</Dt>'
            "</BookgDt><ValDt><Dt>%s</Dt></ValDt>%s<BkTxCd><Domn><Cd>%s</Cd><Fmly><Cd>%s</Cd><SubFmlyCd>%s"
            "</SubFmlyCd></Fmly></Domn></BkTxCd>%s%s</Ntry>"
            % (b(betrag), "CRDT" if betrag >= 0 else "DBIT", r, datum, datum, ref, domn, fmly, sub, dtls, ai))


def camt(eintraege, summe):
    t = ['<?xml version="1.0" encoding="UTF-8"?>',
         '<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.08"><BkToCstmrStmt>',
         "<GrpHdr><MsgId>MSG-1</MsgId><CreDtTm>2026-04-30T18:00:00</CreDtTm></GrpHdr>",
         "<Stmt><Id>AUSZUG-1</Id><CreDtTm>2026-04-30T18:00:00</CreDtTm>",
         "<Acct><Id><IBAN>%s</IBAN></Id><Ccy>EUR</Ccy></Acct>" % KONTO_IBAN]
    for cd, v in (("PRCD", 5000.0), ("CLBD", 5000.0 + summe)):
        t.append('<Bal><Tp><CdOrPrtry><Cd>%s</Cd></CdOrPrtry></Tp><Amt Ccy="EUR">%s</Amt><CdtDbtInd>%s</CdtDbtInd>'
                 "<Dt><Dt>2026-04-30</Dt></Dt></Bal>" % (cd, b(v), "CRDT" if v >= 0 else "DBIT"))
    t += eintraege
    t += ["</Stmt></BkToCstmrStmt></Document>", ""]
    return "\n".join(t)


def mt940_zeile(betrag, datum, marke, gv, posten, zweck, iban, name, bankref="NONREF", art="NTRF", bic="COBADEFFXXX"):
    wert = datum[2:4] + datum[5:7] + datum[8:10]
    t = [":61:%s%s%s%s%s%s" % (wert, datum[5:7] + datum[8:10], marke, mb(betrag), art, bankref)]
    teile = [zweck[k:k + 27] for k in range(0, len(zweck), 27)]
    nummern = list(range(20, 30)) + list(range(60, 64))
    felder = ["?00%s" % posten] + ["?%02d%s" % (nummern[k], s) for k, s in enumerate(teile)]
    if iban:
        felder += ["?30%s" % bic, "?31%s" % iban]
    if name:
        felder.append("?32%s" % name[:27])
    z = ":86:%s" % gv + "".join(felder)
    while z:
        t.append(z[:65])
        z = z[65:]
    return t


def mt940(zeilen, summe):
    t = [":20:STARTUMSE", ":25:%s" % KONTO_IBAN, ":28C:00001/001", ":60F:C260401EUR%s" % mb(5000.0)]
    for z in zeilen:
        t += z
    t += [":62F:%s260430EUR%s" % ("C" if 5000.0 + summe >= 0 else "D", mb(5000.0 + summe)), "-"]
    return "\r\n".join(t) + "\r\n"


def formen():
    wir = (KONTO_NAME, KONTO_IBAN, GLAEUBIGER)
    kunde = (KUNDE[0], KUNDE[1], "")
    f = {}

    # A direct debit of ours returned by the customer's bank.
    e = ntry(-119.0, "2026-04-07", "RUECK-0001",
             [tx(-119.0, "E2E253309371709", "KBH-M00012", kunde, wir, ["Lastschrift RE-2026-00012"], "AM04")],
             rvsl=True, fmly="RDDT", sub="ARET")
    m = mt940_zeile(-119.0, "2026-04-07", "RC", "109", "RUECKLASTSCHRIFT",
                    "EREF+E2E253309371709 MREF+KBH-M00012 CRED+%s SVWZ+Lastschrift RE-2026-00012"
                    % GLAEUBIGER, KUNDE[1], KUNDE[0])
    f["ruecklastschrift"] = ([e], [m], -119.0, 1, 1)

    # A direct debit of ours paid back (money out, we stay its creditor).
    e = ntry(-48.5, "2026-04-08", "ERST-0002",
             [tx(-48.5, "E2E253309371710", "KBH-M00013", kunde, wir, ["Erstattung Lastschrift RE-2026-00013"])],
             fmly="RDDT", sub="ESDD")
    m = mt940_zeile(-48.5, "2026-04-08", "D", "105", "SEPA LASTSCHRIFT ERSTATTUNG",
                    "EREF+E2E253309371710 MREF+KBH-M00013 CRED+%s SVWZ+Erstattung Lastschrift RE-2026-00013"
                    % GLAEUBIGER, KUNDE[1], KUNDE[0])
    f["lastschrift_aus"] = ([e], [m], -48.5, 1, 1)

    # End-to-end id not provided; the purpose in three Ustrd lines.
    lief = LIEFERANTEN[0]
    e = ntry(-1520.75, "2026-04-09", "UEB-0003",
             [tx(-1520.75, "NOTPROVIDED", "", wir[:2] + ("",), lief + ("",),
                 ["Rechnung 2026-0815", "Kunde 4711 Baustelle", "Danke"])])
    m = mt940_zeile(-1520.75, "2026-04-09", "D", "116", "ONLINE-UEBERWEISUNG",
                    "EREF+NOTPROVIDED SVWZ+Rechnung 2026-0815 Kunde 4711 Baustelle Danke", lief[1], lief[0])
    f["notprovided"] = ([e], [m], -1520.75, 1, 1)

    # A direct debit collected from the customer, the MT940 purpose with
    # tags and blanks between them.
    e = ntry(230.0, "2026-04-10", "LS-0004",
             [tx(230.0, "E2E253309371711", "KBH-M00014", kunde, wir, ["Lastschrift RE-2026-00014"])],
             fmly="RDDT", sub="ESDD")
    m = mt940_zeile(230.0, "2026-04-10", "C", "171", "SEPA LASTSCHRIFT",
                    "EREF+E2E253309371711 MREF+KBH-M00014 CRED+%s SVWZ+Lastschrift RE-2026-00014" % GLAEUBIGER,
                    KUNDE[1], KUNDE[0])
    f["tags_im_zweck"] = ([e], [m], 230.0, 1, 1)

    # The same, the MT940 purpose with the values alone.
    e = ntry(77.0, "2026-04-11", "LS-0005",
             [tx(77.0, "E2E253309371712", "KBH-M00015", kunde, wir, ["Lastschrift RE-2026-00015"])],
             fmly="RDDT", sub="ESDD")
    m = mt940_zeile(77.0, "2026-04-11", "C", "171", "SEPA LASTSCHRIFT",
                    "E2E253309371712 KBH-M00015 Lastschrift RE-2026-00015", KUNDE[1], KUNDE[0])
    f["werte_ohne_tags"] = ([e], [m], 77.0, 1, 1)

    # Batches: one entry of the sum with a line per transaction in camt, one
    # line of the sum in MT940.
    for name, n, svc in (("sammler2", 2, "SAMMLER-0006"), ("sammler5", 5, "")):
        teile = [-(100.0 + 11.11 * k) for k in range(n)]
        summe = round(sum(teile), 2)
        details = [tx(teile[k], "E2E-S%d-%d" % (n, k + 1), "", wir[:2] + ("",), LIEFERANTEN[k] + ("",),
                      ["Rechnung L-%d-%d" % (n, k + 1)], betrag_eigen=True) for k in range(n)]
        e = ntry(summe, "2026-04-1%d" % n, svc, details, btch=n)
        m = mt940_zeile(summe, "2026-04-1%d" % n, "D", "191", "SAMMEL-UEBERWEISUNG",
                        "SAMMLER-REF 30 %d POSTEN" % n, "", "")
        f[name] = ([e], [m], summe, n, 1)

    # Two equal standing orders on one day: two movements.
    lief = LIEFERANTEN[4]
    es, ms = [], []
    for k in range(2):
        es.append(ntry(-650.0, "2026-04-01", "DA-000%d" % (k + 1),
                       [tx(-650.0, "NOTPROVIDED", "", wir[:2] + ("",), lief + ("",), ["Miete Halle 3 April"])],
                       sub="ESCT"))
        ms.append(mt940_zeile(-650.0, "2026-04-01", "D", "117", "DAUERAUFTRAG",
                              "EREF+NOTPROVIDED SVWZ+Miete Halle 3 April", lief[1], lief[0]))
    f["dauerauftraege"] = (es, ms, -1300.0, 2, 2)

    # Batches of one transaction: camt books the entry with its batch
    # details (the one transaction with its counterparty), MT940 the batch
    # line alone. Beside them on the day, a single transfer of another
    # amount.
    es, ms = [], []
    for nr, (betrag, gv, text, gegen) in enumerate(((-312.40, "191", "SAMMEL-UEBERWEISUNG", LIEFERANTEN[1]),
                                                    (-95.00, "191", "SAMMEL-UEBERWEISUNG", LIEFERANTEN[2]),
                                                    (186.00, "192", "SAMMEL-LASTSCHRIFT", KUNDE))):
        ref = 43 + nr
        if betrag < 0:
            d = tx(betrag, "E2E-SR%d-1" % ref, "", wir[:2] + ("",), gegen + ("",), ["Rechnung L-%d" % ref],
                   betrag_eigen=True)
        else:
            d = tx(betrag, "E2E-SR%d-1" % ref, "KBH-M00%d" % ref, kunde, wir, ["Lastschrift RE-2026-000%d" % ref],
                   betrag_eigen=True)
        es.append(ntry(betrag, "2026-04-21", "", [d], btch=1, fmly="ICDT" if betrag < 0 else "RDDT",
                       sub="ESCT" if betrag < 0 else "ESDD", addtl=text))
        ms.append(mt940_zeile(betrag, "2026-04-21", "D" if betrag < 0 else "C", gv, text,
                              "SAMMLER-REF %d 1 POSTEN" % ref, "", ""))
    lief = LIEFERANTEN[3]
    es.append(ntry(-58.90, "2026-04-21", "", [tx(-58.90, "E2E-EINZEL-21", "", wir[:2] + ("",), lief + ("",),
                                                   ["Wartung April"])]))
    ms.append(mt940_zeile(-58.90, "2026-04-21", "D", "116", "ONLINE-UEBERWEISUNG",
                          "EREF+E2E-EINZEL-21 SVWZ+Wartung April", lief[1], lief[0]))
    f["sammler1"] = (es, ms, round(-312.40 - 95.00 + 186.00 - 58.90, 2), 4, 4)

    # Returned payments, all on the debit side of one day. MT940 names the
    # creditor of the returned payment (the holder of this account) with
    # its IBAN as counterparty, and carries the reason and its text in the
    # purpose; camt keeps the reason in the return information and the
    # original purpose.
    es, ms = [], []
    kunde2 = ("Gärtnerei Löwe", "DE73100000000000123456", "")
    for e2e, mandat, gegen, re_nr in (("E2E-RE-2026-00031", "KBH-M00031", kunde, "RE-2026-00031"),
                                      ("E2E-RE-2026-00032", "KBH-M00032", kunde2, "RE-2026-00032")):
        es.append(ntry(-89.25, "2026-04-22", "", [tx(-89.25, e2e, mandat, gegen, wir, ["Lastschrift " + re_nr],
                                                     "MD06", rueckgabe_info="Widerspruch Erstattung")],
                       rvsl=True, fmly="RDDT", sub="ARET", addtl="RETOURE SEPA-LASTSCHRIFT"))
        ms.append(mt940_zeile(-89.25, "2026-04-22", "RC", "109", "RUECKLASTSCHRIFT",
                              "EREF+%s MREF+%s CRED+%s SVWZ+Lastschrift %s RUECKGABEGRUND MD06 Widerspruch "
                              "Erstattung" % (e2e, mandat, GLAEUBIGER, re_nr), KONTO_IBAN, KONTO_NAME,
                              art="NRTI", bic="DEUTDEFFXXX"))
    es.append(ntry(-450.0, "2026-04-22", "", [tx(-450.0, "NOTPROVIDED", "", kunde2, wir[:2] + ("",),
                                                 ["Rechnung RE-2026-00040"], "FOCR", rueckgabe_info="Rueckruf")],
                   rvsl=True, fmly="RCDT", sub="ARET", addtl="RUECKUEBERWEISUNG"))
    ms.append(mt940_zeile(-450.0, "2026-04-22", "RC", "159", "RUECKUEBERWEISUNG",
                          "EREF+NOTPROVIDED SVWZ+Rueckruf FOCR Rechnung RE-2026-00040", KONTO_IBAN, KONTO_NAME,
                          art="NRTI", bic="DEUTDEFFXXX"))
    f["ruecklaeufer"] = (es, ms, -628.5, 3, 3)

    # The closing's information line of zero amount beside a fee: only the
    # fee is a movement.
    es = [ntry(0.0, "2026-04-30", "", [tx(0.0, "NOTPROVIDED", "", wir[:2] + ("",), wir[:2] + ("",),
                                          ["Kontoabschluss Information"], betrag_eigen=True)],
               fmly="MCOP", sub="OTHR", addtl="ABSCHLUSS", domn="ACMT"),
          ntry(-12.50, "2026-04-30", "", [], fmly="MDOP", sub="CHRG", addtl="Kontofuehrung April", domn="ACMT")]
    ms = [mt940_zeile(0.0, "2026-04-30", "C", "805", "ABSCHLUSS", "NOTPROVIDED Kontoabschluss Information", "", "",
                      art="NMSC"),
          mt940_zeile(-12.50, "2026-04-30", "D", "805", "ENTGELTABSCHLUSS", "Kontofuehrung April", "", "",
                      art="NCHG")]
    f["info_null"] = (es, ms, -12.50, 1, 1)

    # Batches kept as one line of their sum: the transactions carry no
    # amounts, so camt gives the entry with its first transaction's
    # details; MT940 the batch line. One with the batch count, one without.
    es, ms = [], []
    for ref, betrag, btch, gegen in ((35, -323.05, 2, LIEFERANTEN[:2]), (40, 703.98, 0, [KUNDE, kunde2[:2]])):
        if betrag < 0:
            details = [tx(-1.0, "E2E-SG%d-%d" % (ref, k + 1), "", wir[:2] + ("",), g + ("",),
                          ["Rechnung L-%d-%d" % (ref, k + 1)]) for k, g in enumerate(gegen)]
        else:
            details = [tx(1.0, "E2E-SG%d-%d" % (ref, k + 1), "KBH-M0%d%d" % (ref, k), g + ("",), wir,
                          ["Lastschrift RE-2026-0%d%d" % (ref, k)]) for k, g in enumerate(gegen)]
        es.append(ntry(betrag, "2026-04-23", "", details, btch=btch, fmly="ICDT" if betrag < 0 else "RDDT",
                       sub="ESCT" if betrag < 0 else "ESDD"))
        ms.append(mt940_zeile(betrag, "2026-04-23", "D" if betrag < 0 else "C", "191" if betrag < 0 else "192",
                              "SAMMEL-UEBERWEISUNG" if betrag < 0 else "SAMMEL-LASTSCHRIFT",
                              "SAMMLER-REF %d 2 POSTEN" % ref, "", ""))
    f["sammler_ganz"] = (es, ms, round(-323.05 + 703.98, 2), 2, 2)

    # Umlauts in camt, written out in MT940 as banks do.
    es, ms = [], []
    lief = LIEFERANTEN[2]
    es.append(ntry(-1200.0, "2026-04-24", "", [tx(-1200.0, "NOTPROVIDED", "", wir[:2] + ("",), lief + ("",),
                                                  ["Sammelzahlung für Rechnungen April"])]))
    ms.append(mt940_zeile(-1200.0, "2026-04-24", "D", "116", "ONLINE-UEBERWEISUNG",
                          "EREF+NOTPROVIDED SVWZ+Sammelzahlung fuer Rechnungen April", lief[1], lief[0]))
    es.append(ntry(-9.90, "2026-04-24", "", [], fmly="MDOP", sub="CHRG", addtl="Entgelt Kontoführung März",
                   domn="ACMT"))
    ms.append(mt940_zeile(-9.90, "2026-04-24", "D", "805", "ENTGELTABSCHLUSS", "Entgelt Kontofuehrung Maerz", "", "",
                          art="NCHG"))
    es.append(ntry(45.0, "2026-04-24", "", [tx(45.0, "NOTPROVIDED", "", kunde, wir[:2] + ("",),
                                               ["Erstattung Überzahlung RE-2026-00077"])]))
    ms.append(mt940_zeile(45.0, "2026-04-24", "C", "166", "GUTSCHRIFT",
                          "EREF+NOTPROVIDED SVWZ+Erstattung Ueberzahlung RE-2026-00077", KUNDE[1], "Baeckerei Gross"))
    f["umlaute"] = (es, ms, round(-1200.0 - 9.90 + 45.0, 2), 3, 3)
    return f


def main():
    ziel = sys.argv[1]
    os.makedirs(ziel, exist_ok=True)
    uebersicht = {}
    for name, (eintraege, zeilen, summe, n_camt, n_mt) in formen().items():
        with open(os.path.join(ziel, name + ".xml"), "w", encoding="utf-8", newline="") as f:
            f.write(camt(eintraege, summe))
        with open(os.path.join(ziel, name + ".sta"), "w", encoding="utf-8", newline="") as f:
            f.write(mt940(zeilen, summe))
        uebersicht[name] = {"camt_lines": n_camt, "mt940_lines": n_mt}
    with open(os.path.join(ziel, "formen.json"), "w", encoding="utf-8") as f:
        json.dump(uebersicht, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
