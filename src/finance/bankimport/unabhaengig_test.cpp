// The readers against independent ones: Debian's aqbanking reads the same
// MT940 and camt.053 files, the camt.052 files pass the official schema
// from libhbci4j-core-java, and LibreOffice writes the XLSX export.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/strings.h"
#include "finance/bankimport/leser.h"
#include "finance/sepa/sepa_test_hilfen.h"
#include "testutil/testutil.h"

namespace kh::finance {
namespace {

using sepatest::befehl;

struct Posten {
  const char* datum;  // YYYY-MM-DD
  const char* valuta;
  double betrag;
  const char* name;
  const char* zweck;
};

// One set of items feeds every generated file, so the formats can be compared with each other. It
// holds both signs, a single cent, an umlaut and a value date in the month after the booking. The
// tests use fixed positions and the fixed sum -998677.94, so a changed item means changing those
// too.
const std::vector<Posten>& posten() {
  static const std::vector<Posten> p = {
      {"2026-01-02", "2026-01-02", -12.50, "Stadtwerke", "Strom Januar"},
      {"2026-01-02", "2026-01-03", 100.00, "Muster GmbH", "Rechnung 4711"},
      {"2026-01-05", "2026-01-05", 1234.56, "Jäger KG", "RE-2026-7"},
      {"2026-01-31", "2026-02-01", -0.01, "Bank", "Entgelt"},
      {"2026-02-02", "2026-02-02", -999999.99, "Lieferant", "Ware"},
  };
  return p;
}

// Cuts out the two-digit year, month and day: "2026-01-02" becomes "260102".
std::string kurz(const char* iso) { return std::string(iso + 2, 2) + std::string(iso + 5, 2) + std::string(iso + 8, 2); }

// Drops the sign, which each caller writes in its own way: 1234.56 and -1234.56 both give
// "1234,56".
std::string betragMt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", std::abs(v));
  std::string s = b;
  s[s.find('.')] = ',';
  return s;
}

std::string mt940() {
  std::string s = ":20:STARTUMS\r\n:25:37040044/0532013000\r\n:28C:1/1\r\n:60F:C260101EUR0,00\r\n";
  for (const auto& p : posten()) {
    // The value date comes first with its year, then the booking date as month and day only, hence
    // the substr. The fourth item starts ":61:2602010131D0,01".
    s += ":61:" + kurz(p.valuta) + kurz(p.datum).substr(2) + (p.betrag < 0 ? "D" : "C") + betragMt(p.betrag) +
         "NTRFNONREF\r\n:86:166?00GUTSCHRIFT?20" + p.zweck + "?32" + p.name + "\r\n";
  }
  return s + ":62F:C260202EUR0,00\r\n-\r\n";
}

// The same body serves camt.053 and camt.052; only namespace, message and statement element
// differ. The order of the elements matters, as the schema check would refuse another one.
std::string camt(const std::string& ns, const std::string& art, const std::string& stmt) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:" + ns +
                  "\"><" + art + "><GrpHdr><MsgId>M1</MsgId><CreDtTm>2026-02-03T10:00:00</CreDtTm></GrpHdr><" + stmt +
                  "><Id>S1</Id><CreDtTm>2026-02-03T10:00:00</CreDtTm><Acct><Id><IBAN>DE89370400440532013000</IBAN>"
                  "</Id></Acct>\n";
  int i = 0;
  for (const auto& p : posten()) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", std::abs(p.betrag));
    bool soll = p.betrag < 0;
    // The name is that of the other party: the creditor when money goes out, the debtor when it
    // comes in.
    std::string partei = soll ? "<Cdtr><Nm>" + std::string(p.name) + "</Nm></Cdtr>"
                              : "<Dbtr><Nm>" + std::string(p.name) + "</Nm></Dbtr>";
    // Counts from 1, so the references run from A1 and E1 to A5 and E5, which the camt.052 test
    // expects.
    ++i;
    s += "<Ntry><Amt Ccy=\"EUR\">" + std::string(b) + "</Amt><CdtDbtInd>" + (soll ? "DBIT" : "CRDT") +
         "</CdtDbtInd><Sts>BOOK</Sts><BookgDt><Dt>" + p.datum + "</Dt></BookgDt><ValDt><Dt>" + p.valuta +
         "</Dt></ValDt><AcctSvcrRef>A" + std::to_string(i) + "</AcctSvcrRef><BkTxCd/><NtryDtls><TxDtls><Refs>"
         "<EndToEndId>E" + std::to_string(i) + "</EndToEndId></Refs><RltdPties>" + partei +
         "</RltdPties><RmtInf><Ustrd>" + p.zweck + "</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>\n";
  }
  return s + "</" + stmt + "></" + art + "></Document>\n";
}

// The lines aqbanking reads from the file: "date;valuta;amount" each.
std::vector<std::string> aqbanking(const testutil::TempDir& dir, const std::string& datei, const std::string& importer,
                                   const std::string& profil) {
  std::string cfg = dir.file("aqcfg"), ctx = dir.file("ctx-" + profil);
  int rc = 0;
  std::string out = befehl("aqbanking-cli -D " + cfg + " import --importer=" + importer + " --profile=" + profil +
                               " -f " + datei + " -c " + ctx,
                           &rc);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_EQ(rc, 0) << "aqbanking-tools fehlt (scripts/setup.sh)? " << out;
  // The "#" in front marks the listed transactions, so that other output of the tool is left out
  // below. The single quotes keep the shell from expanding the $(...) fields.
  out = befehl("aqbanking-cli -D " + cfg + " listtrans -c " + ctx +
                   " -T '#$(dateAsString);$(valutaDateAsString);$(valueAsString)'",
               &rc);
  EXPECT_EQ(rc, 0) << out;
  std::vector<std::string> zeilen;
  std::istringstream in(out);
  for (std::string z; std::getline(in, z);)
    if (startsWith(z, "#")) zeilen.push_back(z.substr(1));
  return zeilen;
}

std::string deutsch(const std::string& iso) { return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4); }

// Writes our lines in the form the aqbanking listing has, so both compare as plain strings:
// "02.01.2026;03.01.2026;100.00" for the second item.
std::vector<std::string> unsere(const std::vector<BankImportTx>& z) {
  std::vector<std::string> o;
  for (const auto& t : z) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", t.Amount);
    o.push_back(deutsch(t.Date) + ";" + deutsch(t.ValueDate) + ";" + b);
  }
  return o;
}

double summe(const std::vector<BankImportTx>& z) {
  double s = 0;
  for (const auto& t : z) s += t.Amount;
  return s;
}

TEST(Unabhaengig, MT940WieAqbanking) {
  testutil::TempDir dir;
  std::string text = mt940();
  std::string datei = sepatest::schreiben(dir, "auszug.sta", text);
  auto z = ParseMT940(text);
  // Fatal, because z[2] is read further down.
  ASSERT_EQ(z.size(), posten().size());
  EXPECT_EQ(unsere(z), aqbanking(dir, datei, "swift", "SWIFT-MT940"));
  // Binary doubles do not add up to exact cents, hence the tolerance.
  EXPECT_NEAR(summe(z), -998677.94, 0.001);
  EXPECT_EQ(z[2].DebtorName, "Jäger KG");
}

TEST(Unabhaengig, Camt053WieAqbanking) {
  testutil::TempDir dir;
  std::string text = camt("camt.053.001.04", "BkToCstmrStmt", "Stmt");
  std::string datei = sepatest::schreiben(dir, "auszug.xml", text);
  auto z = ParseCamt053(text);
  ASSERT_EQ(z.size(), posten().size());
  EXPECT_EQ(unsere(z), aqbanking(dir, datei, "xml", "camt_053_001_04"));
  EXPECT_NEAR(summe(z), -998677.94, 0.001);
  EXPECT_EQ(CamtKontoIBAN(text), "DE89370400440532013000");
}

TEST(Unabhaengig, Camt052NachSchemaGueltig) {
  testutil::TempDir dir;
  std::string text = camt("camt.052.001.02", "BkToCstmrAcctRpt", "Rpt");
  std::string datei = sepatest::schreiben(dir, "bericht.xml", text);
  EXPECT_EQ(sepatest::gegenSchema("camt.052.001.02", {datei}), "");
  // The camt.053 reader takes the camt.052 report too, and must get the same lines from it as from
  // the statement.
  auto z = ParseCamt053(text);
  ASSERT_EQ(z.size(), posten().size());
  EXPECT_EQ(unsere(z), unsere(ParseCamt053(camt("camt.053.001.04", "BkToCstmrStmt", "Stmt"))));
  EXPECT_EQ(z[0].EndToEndID, "E1");
  EXPECT_EQ(z[4].AcctSvcrRef, "A5");
}

TEST(Unabhaengig, XlsxVonLibreOffice) {
  testutil::TempDir dir;
  std::string csv = "Buchung;Valuta;Sender / Empfänger;IBAN;Buchungstext;Verwendungszweck;Betrag\n";
  for (const auto& p : posten()) {
    std::string b = betragMt(p.betrag);
    // betragMt has dropped the sign, so it is put back here.
    csv += deutsch(p.datum) + ";" + deutsch(p.valuta) + ";" + p.name + ";DE02120300000000202051;Überweisung;" + p.zweck +
           ";" + (p.betrag < 0 ? "-" : "") + b + "\n";
  }
  std::string datei = sepatest::schreiben(dir, "umsaetze.csv", csv);
  // HOME points into the temporary directory, which keeps the profile soffice creates away from
  // the user's own.
  int rc = 0;
  // Semicolon-separated, UTF-8, German locale: dates and amounts become
  // date and number cells.
  std::string out = befehl("cd " + dir.file("") + " && HOME=" + dir.file("") +
                               " soffice --headless --infilter=CSV:59,34,76,1,,1031 --convert-to xlsx " + datei,
                           &rc);
  ASSERT_EQ(rc, 0) << out;
  std::ifstream in(dir.file("umsaetze.xlsx"), std::ios::binary);
  std::string xlsx((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(xlsx.empty()) << out;
  EXPECT_TRUE(IstConsorsXlsx(xlsx));
  auto ausMappe = ParseConsorsXlsx(xlsx);
  auto ausCsv = ParseConsorsCsv(csv);
  ASSERT_EQ(ausMappe.size(), posten().size());
  EXPECT_EQ(unsere(ausMappe), unsere(ausCsv));
  for (size_t i = 0; i < ausMappe.size(); ++i) {
    EXPECT_EQ(ausMappe[i].Reference, ausCsv[i].Reference);
    EXPECT_EQ(ausMappe[i].DebtorName, ausCsv[i].DebtorName);
    EXPECT_EQ(ausMappe[i].CreditorName, ausCsv[i].CreditorName);
    // The IBAN belongs to the creditor or the debtor depending on the sign. Joined, the two equal
    // it only if one field holds it and the other is empty.
    EXPECT_EQ(ausMappe[i].CreditorIBAN + ausMappe[i].DebtorIBAN, "DE02120300000000202051");
  }
  // The upload keeps the workbook whole.
  auto q = ExpandBankImportUpload("export.bin", xlsx);
  // The name gives no hint, so the content has to. A workbook is itself a ZIP archive, and if it
  // were not recognised before the ZIP test, it would be unpacked.
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].Content.size(), xlsx.size());
}

}  // namespace
}  // namespace kh::finance
