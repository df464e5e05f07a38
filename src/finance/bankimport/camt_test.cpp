// The camt reader on documents made in the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "finance/bankimport/leser.h"

namespace kh::finance {
namespace {

// Assembles small camt XML documents from nested string helpers and checks what the reader makes
// of them. Detail blocks go into an entry, entries go into a document with a fixed account IBAN,
// and the text is handed to ParseCamt053 or to the two functions that find the file's own IBAN.
// Most tests walk a table of cases whose name or XML is put into the failure trace. Together they
// pin which entries become rows, how amounts are signed and split, and which input is refused with
// an Error. The helpers insert their arguments unescaped, so a case can pass markup, broken bytes
// or an empty XML declaration.
std::string dokument(const std::string& eintraege, const std::string& kopf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                     const std::string& art = "BkToCstmrStmt", const std::string& stmt = "Stmt") {
  return kopf + "<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.04\"><" + art + "><" + stmt +
         "><Acct><Id><IBAN>DE89370400440532013000</IBAN></Id></Acct>" + eintraege + "</" + stmt + "></" + art +
         "></Document>";
}

// Status is fixed to BOOK and the value date to 2026-01-16, so a case that needs another status or
// value date writes its Ntry by hand. The booking date can be swapped whole through datum,
// including its BookgDt element.
std::string eintrag(const std::string& betrag, const std::string& cd, const std::string& innen,
                    const std::string& datum = "<BookgDt><Dt>2026-01-15</Dt></BookgDt>") {
  return "<Ntry><Amt Ccy=\"EUR\">" + betrag + "</Amt><CdtDbtInd>" + cd + "</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts>" + datum +
         "<ValDt><Dt>2026-01-16</Dt></ValDt>" + innen + "</Ntry>";
}

// Callers put the NtryDtls element around one or several of these themselves, which lets a case
// place two details in one entry.
std::string detail(const std::string& innen) { return "<TxDtls>" + innen + "</TxDtls>"; }

// The debtor's name sits directly in Dbtr and the creditor's under Pty, so both places are
// covered, and the blanks around Stadtwerke must be trimmed. DBIT turns 12.50 into -12.5. The
// blank Ustrd leaves no gap in the reference: the remaining texts are joined with " | " and the
// structured reference comes last.
TEST(Camt, LiestEinenEintragMitParteienUndReferenzen) {
  std::string d = dokument(eintrag(
      "12.50", "DBIT",
      "<AcctSvcrRef>SVC-1</AcctSvcrRef><NtryDtls>" +
          detail("<Refs><EndToEndId>E2E-1</EndToEndId><MndtId>M-7</MndtId></Refs>"
                 "<RltdPties><Dbtr><Nm>Ich</Nm></Dbtr><Cdtr><Pty><Nm> Stadtwerke </Nm></Pty>"
                 "<Id><PrvtId><Othr><Id>DE98ZZZ09999999999</Id><SchmeNm><Prtry>SEPA</Prtry></SchmeNm></Othr>"
                 "</PrvtId></Id></Cdtr><CdtrAcct><Id><IBAN>DE02120300000000202051</IBAN></Id></CdtrAcct></RltdPties>"
                 "<RmtInf><Ustrd>Rechnung 4711</Ustrd><Ustrd>  </Ustrd><Ustrd>Danke</Ustrd><Strd><CdtrRefInf>"
                 "<Ref>RF18 4711</Ref></CdtrRefInf></Strd></RmtInf>") +
          "</NtryDtls>"));
  auto z = ParseCamt053(d);
  ASSERT_EQ(z.size(), 1u);
  const auto& t = z[0];
  EXPECT_EQ(t.Date, "2026-01-15");
  EXPECT_EQ(t.ValueDate, "2026-01-16");
  EXPECT_DOUBLE_EQ(t.Amount, -12.5);
  EXPECT_EQ(t.AcctSvcrRef, "SVC-1");
  EXPECT_EQ(t.EndToEndID, "E2E-1");
  EXPECT_EQ(t.MandateID, "M-7");
  EXPECT_EQ(t.DebtorName, "Ich");
  EXPECT_EQ(t.CreditorName, "Stadtwerke");
  EXPECT_EQ(t.CreditorIBAN, "DE02120300000000202051");
  EXPECT_EQ(t.SepaCreditorID, "DE98ZZZ09999999999");
  EXPECT_EQ(t.Reference, "Rechnung 4711 | Danke | RF18 4711");
  EXPECT_FALSE(t.IsReturn);
  EXPECT_FALSE(t.MandatAusText);
}

// The structured reference differs from the free text only in case and must not be appended again;
// the free text keeps its spelling.
TEST(Camt, GlaeubigerReferenzNichtDoppelt) {
  auto z = ParseCamt053(dokument(eintrag(
      "5", "CRDT",
      "<NtryDtls>" +
          detail("<RmtInf><Ustrd>Rechnung 4711</Ustrd><Strd><CdtrRefInf><Ref>rechnung 4711</Ref></CdtrRefInf></Strd>"
                 "</RmtInf>") +
          "</NtryDtls>")));
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].Reference, "Rechnung 4711");
}

// betraege and namen run in parallel, one element per expected row, so both need the same length.
struct Sammel {
  const char* name;
  std::string eintrag;
  std::vector<double> betraege;
  std::vector<std::string> namen;
};

// An entry is split only when every detail has an amount and the signed details add up to the
// entry. 60 + 40 = 100 gives two rows; 60 + 30 = 90 does not match, so one row of 100 remains and
// takes the first detail's name. With mixed signs 60 - 40 = 20 matches an entry of 20.
TEST(Camt, SammelbuchungenTabelle) {
  auto zwei = [](const char* a, const char* b, const char* cdA = "", const char* cdB = "") {
    // The same name goes in as debtor and creditor, so the check below finds it whichever sign the
    // row has.
    auto d = [](const char* betrag, const char* cd, const char* name) {
      // An empty indicator leaves the element out; the detail then has to take its sign from the
      // entry, as in the DBIT case that yields -60 and -40.
      std::string c = *cd ? std::string("<CdtDbtInd>") + cd + "</CdtDbtInd>" : "";
      return detail("<Amt Ccy=\"EUR\">" + std::string(betrag) + "</Amt>" + c + "<RltdPties><Dbtr><Nm>" + name +
                    "</Nm></Dbtr><Cdtr><Nm>" + name + "</Nm></Cdtr></RltdPties>");
    };
    return "<NtryDtls>" + d(a, cdA, "Erster") + d(b, cdB, "Zweiter") + "</NtryDtls>";
  };
  std::vector<Sammel> faelle = {
      {"100 als 60+40", eintrag("100.00", "CRDT", zwei("60.00", "40.00")), {60, 40}, {"Erster", "Zweiter"}},
      {"100 als 60+30 bleibt eins", eintrag("100.00", "CRDT", zwei("60.00", "30.00")), {100}, {"Erster"}},
      {"Soll ohne Kennzeichen der Einzelnen", eintrag("100.00", "DBIT", zwei("60.00", "40.00")), {-60, -40},
       {"Erster", "Zweiter"}},
      {"Einzelner ohne Betrag bleibt eins", eintrag("100.00", "CRDT", zwei("100.00", "")), {100}, {"Erster"}},
      {"Betrag aus TxAmt", eintrag("100.00", "CRDT", "<NtryDtls>" + detail("<AmtDtls><TxAmt><Amt>70</Amt></TxAmt></AmtDtls>") +
                                                      detail("<Amt>30</Amt>") + "</NtryDtls>"),
       {70, 30}, {"", ""}},
      {"gemischte Vorzeichen", eintrag("20.00", "CRDT", zwei("60.00", "40.00", "CRDT", "DBIT")), {60, -40},
       {"Erster", "Zweiter"}},
      {"ein Einzelner", eintrag("100.00", "CRDT", "<NtryDtls>" + detail("<Amt>100</Amt>") + "</NtryDtls>"), {100}, {""}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto z = ParseCamt053(dokument(f.eintrag));
    // Has to be fatal: the loop below uses the row index on the expected lists.
    ASSERT_EQ(z.size(), f.betraege.size());
    for (size_t i = 0; i < z.size(); ++i) {
      EXPECT_DOUBLE_EQ(z[i].Amount, f.betraege[i]);
      // The counterparty depends on direction: money going out is checked by creditor, money
      // coming in by debtor.
      EXPECT_EQ(z[i].Amount < 0 ? z[i].CreditorName : z[i].DebtorName, f.namen[i]);
    }
  }
}

TEST(Camt, StatusDatumUndBetragEntscheidenUeberDieZeile) {
  struct Fall {
    const char* name;
    std::string ntry;
    bool gelesen;
    const char* datum;
  };
  // Takes the complete Sts element, because the status may stand in Cd, stand as plain text or be
  // absent.
  auto mitSts = [](const std::string& sts) {
    return "<Ntry><Amt>1.00</Amt><CdtDbtInd>CRDT</CdtDbtInd>" + sts + "<BookgDt><Dt>2026-02-01</Dt></BookgDt></Ntry>";
  };
  // Pending entries are skipped in either notation and in lower case, and so is a zero amount;
  // INFO or no status at all is still read. From a DtTm only the day is kept: 2026-01-31T10:00:00
  // gives 2026-01-31.
  std::vector<Fall> faelle = {
      {"Sts/Cd BOOK", mitSts("<Sts><Cd>BOOK</Cd></Sts>"), true, "2026-02-01"},
      {"Sts-Text PDNG", mitSts("<Sts>PDNG</Sts>"), false, ""},
      {"Sts/Cd pdng", mitSts("<Sts><Cd>pdng</Cd></Sts>"), false, ""},
      {"INFO", mitSts("<Sts>INFO</Sts>"), true, "2026-02-01"},
      {"ohne Status", mitSts(""), true, "2026-02-01"},
      {"DtTm", eintrag("1", "CRDT", "", "<BookgDt><DtTm>2026-01-31T10:00:00</DtTm></BookgDt>"), true, "2026-01-31"},
      {"Betrag 0", eintrag("0.00", "CRDT", ""), false, ""},
      {"Betrag mit Komma", eintrag("3,50", "CRDT", ""), true, "2026-01-15"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto z = ParseCamt053(dokument(f.ntry));
    ASSERT_EQ(z.size(), f.gelesen ? 1u : 0u);
    if (f.gelesen) EXPECT_EQ(z[0].Date, f.datum);
  }
}

TEST(Camt, UnmoeglicheBetraegeUndTageLehnenDieDateiAb) {
  // The second entry is bad: the whole file is refused (nothing of it can
  // be stored) and the refusal names the entry and the field.
  struct Fall {
    std::string ntry, feld;
  };
  const std::string tag = "<BookgDt><Dt>2026-01-15</Dt></BookgDt>";
  std::vector<Fall> faelle;
  // 92233720368547758.08 is 9223372036854775808 in cents, one more than a signed 64-bit integer
  // holds. 0.001 and -0.004 would round to zero, yet they are refused and not skipped the way 0.00
  // is.
  for (const char* b : {"100000000000000000000.00", "92233720368547758.08", "0.001", "-0.004", "abc", "1e3"})
    faelle.push_back({eintrag(b, "CRDT", ""), "Buchung 2, Amt"});
  // The last value begins with a real day but is still refused: a time is accepted in DtTm, not in
  // Dt.
  for (const char* d : {"2026-02-31", "2026-13-01", "abc", "2026-12-11T00:00"})
    faelle.push_back({eintrag("1.00", "CRDT", "", std::string("<BookgDt><Dt>") + d + "</Dt></BookgDt>"), "Buchung 2, BookgDt/Dt"});
  faelle.push_back({eintrag("1.00", "CRDT", "", "<BookgDt><DtTm>2026-01</DtTm></BookgDt>"), "Buchung 2, BookgDt/DtTm"});
  faelle.push_back({eintrag("1.00", "CRDT", "", "<BookgDt><DtTm>2026-02-30T10:00:00</DtTm></BookgDt>"), "Buchung 2, BookgDt/DtTm"});
  // Written by hand because eintrag fixes the value date. The booking date is valid, so the
  // refusal can only come from the 31st of April.
  faelle.push_back({"<Ntry><Amt>1.00</Amt><CdtDbtInd>CRDT</CdtDbtInd>" + tag + "<ValDt><Dt>2026-04-31</Dt></ValDt></Ntry>",
                    "Buchung 2, ValDt/Dt"});
  // An unreadable detail amount refuses the file; it does not fall back to an unsplit entry as a
  // wrong sum does.
  faelle.push_back({eintrag("5.00", "CRDT", "<NtryDtls>" + detail("<AmtDtls><TxAmt><Amt>1e20</Amt></TxAmt></AmtDtls>") +
                                                detail("<Amt>2.00</Amt>") + "</NtryDtls>"),
                    "Buchung 2, TxDtls/AmtDtls/TxAmt/Amt"});
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ntry);
    try {
      ParseCamt053(dokument(eintrag("1.00", "CRDT", "") + f.ntry));
      ADD_FAILURE() << "angenommen";
    } catch (const Error& e) {
      // The quotation marks are part of the search, so the field must match to its end: BookgDt/Dt
      // would not pass for BookgDt/DtTm.
      EXPECT_NE(std::string(e.what()).find("„" + f.feld + "“"), std::string::npos) << e.what();
    }
  }
}

TEST(Camt, RuecklaeuferTabelle) {
  struct Fall {
    const char* name;
    std::string innen;
    bool rueck;
    const char* grund;
  };
  // The code 109 counts only as a whole part between plus signs, so 1090 is no return. A reason is
  // trimmed and upper-cased, " am04 " becoming AM04, and stays empty when the entry is marked as a
  // return without one.
  std::vector<Fall> faelle = {
      {"RvslInd", "<RvslInd>TRUE</RvslInd>", true, ""},
      {"RRTN", "<BkTxCd><Domn><Cd>PMNT</Cd><Fmly><Cd>RDDT</Cd><SubFmlyCd>RRTN</SubFmlyCd></Fmly></Domn></BkTxCd>", true, ""},
      {"proprietär 109", "<BkTxCd><Prtry><Cd>NDDT+109+00900</Cd></Prtry></BkTxCd>", true, ""},
      {"proprietär 1090 ist keiner", "<BkTxCd><Prtry><Cd>NDDT+1090+00900</Cd></Prtry></BkTxCd>", false, ""},
      {"Rückgabegrund im Detail",
       "<NtryDtls><TxDtls><RtrInf><Rsn><Cd> am04 </Cd></Rsn></RtrInf></TxDtls></NtryDtls>", true, "AM04"},
      {"Text mit Grund", "<AddtlNtryInf>Rücklastschrift MD06</AddtlNtryInf>", true, "MD06"},
      {"Text ohne Grund", "<AddtlNtryInf>RUECKLASTSCHRIFT</AddtlNtryInf>", true, ""},
      {"gewöhnlich", "<AddtlNtryInf>Lastschrift</AddtlNtryInf>", false, ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto z = ParseCamt053(dokument(eintrag("10", "DBIT", f.innen)));
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0].IsReturn, f.rueck);
    EXPECT_EQ(z[0].ReturnReason, f.grund);
  }
}

TEST(Camt, ZeichensaetzeDerDeklaration) {
  // Byte FC is ü in both encodings, but 80 is a control character in ISO-8859-1 and the euro sign
  // in cp1252, so it shows which table was used.
  std::string inhalt = eintrag("1", "CRDT", "<AddtlNtryInf>M\xFC" "ller \x80 5</AddtlNtryInf>");
  auto latin = ParseCamt053(dokument(inhalt, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"));
  ASSERT_EQ(latin.size(), 1u);
  EXPECT_EQ(latin[0].Reference, "Müller \xC2\x80 5");
  auto cp = ParseCamt053(dokument(inhalt, "<?xml version=\"1.0\" encoding=\"cp1252\"?>"));
  ASSERT_EQ(cp.size(), 1u);
  EXPECT_EQ(cp[0].Reference, "Müller € 5");
  // With an unknown encoding name the bytes are taken as the UTF-8 they already are.
  auto unbekannt =
      ParseCamt053(dokument(eintrag("1", "CRDT", "<AddtlNtryInf>Müller</AddtlNtryInf>"),
                            "<?xml version=\"1.0\" encoding=\"x-unbekannt\"?>"));
  ASSERT_EQ(unbekannt.size(), 1u);
  EXPECT_EQ(unbekannt[0].Reference, "Müller");
  // A byte order mark in front is dropped.
  EXPECT_EQ(ParseCamt053("\xEF\xBB\xBF" + dokument(eintrag("1", "CRDT", ""))).size(), 1u);
}

TEST(Camt, Camt052UndStatementsVorReports) {
  std::string rpt = dokument(eintrag("7", "CRDT", ""), "", "BkToCstmrAcctRpt", "Rpt");
  ASSERT_EQ(ParseCamt053(rpt).size(), 1u);
  EXPECT_DOUBLE_EQ(ParseCamt053(rpt)[0].Amount, 7);
  // Statements win over reports: the single row with amount 1 shows that the two report entries
  // were not added. The missing namespace does not matter to the reader.
  std::string beide = "<Document><BkToCstmrStmt><Stmt>" + eintrag("1", "CRDT", "") +
                      "</Stmt></BkToCstmrStmt><BkToCstmrAcctRpt><Rpt>" + eintrag("2", "CRDT", "") + eintrag("3", "CRDT", "") +
                      "</Rpt></BkToCstmrAcctRpt></Document>";
  auto z = ParseCamt053(beide);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_DOUBLE_EQ(z[0].Amount, 1);
}

TEST(Camt, FeindlicheUndKaputteDokumente) {
  // Each entity from b to h repeats the one before ten times, so &h; would grow to ten million
  // copies of "ha". The header argument is empty because the XML declaration must come first,
  // ahead of the DOCTYPE.
  std::string lachen =
      "<?xml version=\"1.0\"?><!DOCTYPE Document [<!ENTITY a \"ha\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
      "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>" +
      dokument(eintrag("1", "CRDT", "<AddtlNtryInf>&h;</AddtlNtryInf>"), "");
  std::string extern_ = "<?xml version=\"1.0\"?><!DOCTYPE Document SYSTEM \"file:///etc/passwd\">" +
                        dokument(eintrag("1", "CRDT", ""), "");
  struct Fall {
    const char* name;
    std::string xml;
    const char* text;
  };
  std::vector<Fall> faelle = {
      {"billion laughs", lachen, "DOCTYPE"},
      {"externe DTD", extern_, "DOCTYPE"},
      {"falsche Wurzel", "<Foo><BkToCstmrStmt/></Foo>", "Document"},
      // The parser's errors in German, with line and cause.
      {"abgebrochen", dokument(eintrag("1", "CRDT", "")).substr(0, 120), "Zeile 1"},
      {"leer", "", "leeres Dokument"},
      {"undeklarierte Entität", dokument(eintrag("1", "CRDT", "<AddtlNtryInf>&x;</AddtlNtryInf>")),
       "Verweis auf eine nicht deklarierte Entität"},
      {"kein UTF-8", dokument(eintrag("1", "CRDT", "<AddtlNtryInf>\xC3\x28</AddtlNtryInf>")),
       "ungültiges Zeichen: die Datei ist kein gültiges UTF-8"},
      {"falsch geschlossen", "<?xml version=\"1.0\"?>\n<Document><BkToCstmrStmt></Document>",
       "Zeile 2, Spalte 37: Start- und End-Tag passen nicht zusammen"},
      {"zu tief", "<?xml version=\"1.0\"?>\n<Document>" + [] {
         std::string t;
         // 300 open tags are well past the limit of 100 levels, and the depth must be reported,
         // not the missing end tags.
         for (int i = 0; i < 300; ++i) t += "<a>";
         return t;
       }(), "Zeile 2: das Dokument ist zu tief verschachtelt (mehr als 100 Ebenen)"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    try {
      ParseCamt053(f.xml);
      ADD_FAILURE() << "kein Fehler";
    } catch (const Error& e) {
      std::string m = e.what();
      // rfind with position 0 only tries the start of the message, so this is a prefix check.
      EXPECT_EQ(m.rfind("camt.053-XML konnte nicht gelesen werden: ", 0), 0u) << m;
      EXPECT_NE(m.find(f.text), std::string::npos) << m;
      // Never the library's English.
      for (const char* englisch : {"Excessive", "proper UTF-8", "mismatch", "not defined", "Premature"})
        EXPECT_EQ(m.find(englisch), std::string::npos) << m;
    }
  }
}

TEST(Camt, KontoIbanDerDatei) {
  // The entry carries the debtor's IBAN as well; the result must be the one from the statement's
  // Acct, not the counterparty's.
  std::string d = dokument(eintrag("1", "CRDT", "<NtryDtls>" + detail("<RltdPties><DbtrAcct><Id><IBAN>DE02100100100006820101</IBAN></Id></DbtrAcct></RltdPties>") + "</NtryDtls>"));
  EXPECT_EQ(CamtKontoIBAN(d), "DE89370400440532013000");
  EXPECT_EQ(ExtractImportedOwnIBAN(d, "camt053"), "DE89370400440532013000");
  // Without an Acct any IBAN element will do, even under a foreign prefix, and its text is trimmed
  // and upper-cased.
  std::string ohneAcct = "<Document><x:IBAN xmlns:x=\"u\"> de021001 </x:IBAN></Document>";
  EXPECT_EQ(ExtractImportedOwnIBAN(ohneAcct, "camt052"), "DE021001");
  // A wrong root gives an empty string here, whereas ParseCamt053 throws for it.
  EXPECT_EQ(CamtKontoIBAN("<Foo/>"), "");
  // The format argument decides: the same document passed as csv yields no IBAN.
  EXPECT_EQ(ExtractImportedOwnIBAN(d, "csv"), "");
}

}  // namespace
}  // namespace kh::finance
