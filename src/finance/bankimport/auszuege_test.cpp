// Statements with known answers (tests/bankauszuege/erzeugen.py, written
// from the formats' public descriptions): every field of every line as each
// reader gives it, the same movements in four formats stored once, and the
// cases of single statements as a table.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/leser.h"
#include "finance/ledger_testbasis.h"
#include "testutil/testutil.h"

namespace kh::finance {
namespace {

namespace json = boost::json;
using testbasis::Ledger;

std::string lesen(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Auszuege {
  testutil::TempDir dir;
  json::object erwartet;
  explicit Auszuege(int eintraege) {
    const std::string cmd = "python3 " + (testutil::sourceDir() / "tests/bankauszuege/erzeugen.py").string() + " " +
                            dir.path().string() + " " + std::to_string(eintraege) + " 71";
    if (std::system(cmd.c_str()) != 0) throw Error("Erzeuger fehlgeschlagen: " + cmd);
    erwartet = json::parse(lesen(dir.file("erwartet.json"))).as_object();
  }
  std::string datei(const std::string& name) const { return lesen(dir.file(name)); }
  const json::array& zeilen() const { return erwartet.at("lines").as_array(); }
};

std::string text(const json::object& o, const char* k) { return std::string(o.at(k).as_string()); }
std::string ohneNotprovided(const std::string& s) { return s == "NOTPROVIDED" ? "" : s; }

// Each line against the expected one. MT940 names only the counterparty and
// keeps the values of the SEPA tags in its purpose; both formats must give
// the same comparable purpose.
void vergleichen(const std::vector<BankImportTx>& ist, const Auszuege& a, bool mt940, const std::string& wo) {
  const json::array& soll = a.zeilen();
  ASSERT_EQ(ist.size(), soll.size()) << wo;
  for (size_t i = 0; i < ist.size(); ++i) {
    const json::object& e = soll[i].as_object();
    const BankImportTx& t = ist[i];
    const std::string w = wo + ", Zeile " + std::to_string(i + 1);
    const double betrag = e.at("amount").to_number<double>();
    EXPECT_EQ(t.Date, text(e, "date")) << w;
    EXPECT_EQ(t.ValueDate, text(e, "value_date")) << w;
    EXPECT_NEAR(t.Amount, betrag, 0.001) << w;
    const bool ein = betrag >= 0;
    EXPECT_EQ(ein ? t.DebtorName : t.CreditorName, text(e, "counterparty_name").substr(0, mt940 ? 54 : 200)) << w;
    EXPECT_EQ(ein ? t.DebtorIBAN : t.CreditorIBAN, text(e, "counterparty_iban")) << w;
    if (!mt940) {
      EXPECT_EQ(ein ? t.CreditorName : t.DebtorName, "Kontor GmbH") << w;
      EXPECT_EQ(ein ? t.CreditorIBAN : t.DebtorIBAN, "DE89370400440532013000") << w;
      EXPECT_EQ(t.Reference, text(e, "purpose")) << w;
      EXPECT_EQ(t.AcctSvcrRef, text(e, "acct_svcr_ref")) << w;
    }
    EXPECT_EQ(purposeComparable(t.Reference, t.EndToEndID, t.MandateID, t.SepaCreditorID),
              purposeComparable(text(e, "purpose"), "", "", "")) << w << ": " << t.Reference;
    EXPECT_EQ(ohneNotprovided(t.EndToEndID), text(e, "end_to_end_id")) << w;
    EXPECT_EQ(t.MandateID, text(e, "mandate_id")) << w;
    EXPECT_EQ(t.SepaCreditorID, text(e, "creditor_id")) << w;
    EXPECT_FALSE(t.IsReturn) << w;
    EXPECT_TRUE(t.Currency.empty() || t.Currency == "EUR") << w;
  }
}

class Bekannt : public ::testing::TestWithParam<int> {};

TEST_P(Bekannt, JedesFeldJedesFormatUndEinmalGespeichert) {
  Auszuege a(GetParam());
  for (const char* name : {"camt053_02.xml", "camt053_08.xml", "camt052_08.xml", "auszug.sta"}) {
    const bool mt = std::string(name) == "auszug.sta";
    std::vector<std::string> hinweise;
    auto zeilen = mt ? ParseMT940(a.datei(name), &hinweise) : ParseCamt053(a.datei(name), &hinweise);
    vergleichen(zeilen, a, mt, name);
    EXPECT_TRUE(hinweise.empty()) << name << ": " << (hinweise.empty() ? "" : hinweise[0]);
  }
  Ledger l;
  int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                            "('Hausbank', 'DE89370400440532013000', 'Kontor GmbH', ?)",
                            {l.konto("1200")})
                      .lastInsertId;
  BankImportRepository repo(l.db);
  const int n = int(a.zeilen().size());
  // Parts smaller than the file: the lines of earlier parts are copies too.
  SaveOptions teile;
  teile.ChunkLines = 25;
  auto erst = repo.SaveDetailed(konto, "camt053", "camt053_02.xml", ParseCamt053(a.datei("camt053_02.xml")), 0, teile);
  EXPECT_EQ(erst.Stored, n);
  // The same movements again in every format: nothing new.
  for (const char* name : {"camt053_02.xml", "auszug.sta", "camt053_08.xml", "camt052_08.xml"}) {
    const bool mt = std::string(name) == "auszug.sta";
    auto r = repo.SaveDetailed(konto, mt ? "mt940" : "camt053", name,
                               mt ? ParseMT940(a.datei(name)) : ParseCamt053(a.datei(name)), 0, teile);
    EXPECT_EQ(r.Stored, 0) << name;
    EXPECT_EQ(r.OpenCopies, n) << name;
  }
  // MT940 first, then camt: the same.
  Ledger l2;
  int64_t konto2 = l2.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                              "VALUES ('Hausbank', 'DE89370400440532013000', 'Kontor GmbH', ?)",
                              {l2.konto("1200")})
                       .lastInsertId;
  BankImportRepository repo2(l2.db);
  EXPECT_EQ(repo2.SaveDetailed(konto2, "mt940", "a.sta", ParseMT940(a.datei("auszug.sta")), 0).Stored, n);
  EXPECT_EQ(repo2.SaveDetailed(konto2, "camt053", "a.xml", ParseCamt053(a.datei("camt053_08.xml")), 0).Stored, 0);
  // Stored as read: the first line of the camt run field by field.
  const json::object& e = a.zeilen()[0].as_object();
  auto gespeichert = repo.Transactions(erst.ImportID);
  ASSERT_EQ(int(gespeichert.size()), n);
  const auto& t = gespeichert.back();  // newest first: the first line is last
  EXPECT_EQ(t.TransactionDate, text(e, "date"));
  EXPECT_EQ(t.Reference.value_or(""), text(e, "purpose"));
  EXPECT_EQ(t.AcctSvcrRef.value_or(""), text(e, "acct_svcr_ref"));
  EXPECT_EQ(t.CounterpartyIban().value_or(""), text(e, "counterparty_iban"));
}

INSTANTIATE_TEST_SUITE_P(Eintraege, Bekannt, ::testing::Values(60, 300));

// Shapes of real bank files (tests/bankauszuege/formen.py): each pair of
// files holds the same movements as camt.053.08 and as MT940. Read in
// either order into an account, the second file stores nothing; two equal
// standing orders of one day stay two lines.
struct Formen {
  testutil::TempDir dir;
  json::object anzahl;
  Formen() {
    const std::string cmd = "python3 " + (testutil::sourceDir() / "tests/bankauszuege/formen.py").string() + " " +
                            dir.path().string();
    if (std::system(cmd.c_str()) != 0) throw Error("Erzeuger fehlgeschlagen: " + cmd);
    anzahl = json::parse(lesen(dir.file("formen.json"))).as_object();
  }
  std::string datei(const std::string& name) const { return lesen(dir.file(name)); }
};

void formenEinmalGespeichert(bool maria) {
  Formen f;
  ASSERT_FALSE(f.anzahl.empty());
  // One bank account per shape and order, all with the holder's IBAN.
  Ledger l(maria);
  BankImportRepository repo(l.db);
  for (const auto& [name, werte] : f.anzahl) {
    const std::string form(name);
    const int nCamt = int(werte.as_object().at("camt_lines").as_int64());
    const int nMt = int(werte.as_object().at("mt940_lines").as_int64());
    const auto camtZeilen = ParseCamt053(f.datei(form + ".xml"));
    const auto mtZeilen = ParseMT940(f.datei(form + ".sta"));
    ASSERT_EQ(int(camtZeilen.size()), nCamt) << form;
    ASSERT_EQ(int(mtZeilen.size()), nMt) << form;
    for (bool camtZuerst : {true, false}) {
      const std::string wo = form + (camtZuerst ? ", camt zuerst" : ", MT940 zuerst");
      int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                                "VALUES (?, 'DE89 3704 0044 0532 0130 00', 'Kontor GmbH', ?)",
                                {wo, l.konto("1200")})
                          .lastInsertId;
      const auto& erste = camtZuerst ? camtZeilen : mtZeilen;
      const auto& zweite = camtZuerst ? mtZeilen : camtZeilen;
      const auto a = repo.SaveDetailed(konto, camtZuerst ? "camt053" : "mt940", "erst", erste, 0);
      EXPECT_EQ(a.Stored, int(erste.size())) << wo;
      const auto b = repo.SaveDetailed(konto, camtZuerst ? "mt940" : "camt053", "dann", zweite, 0);
      EXPECT_EQ(b.Stored, 0) << wo;
      EXPECT_EQ(b.OpenCopies, int(zweite.size())) << wo;
      // Both files in one archive: one run, the second file compared with
      // the first as an upload after it is.
      int64_t zip = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                              "VALUES (?, 'DE89 3704 0044 0532 0130 00', 'Kontor GmbH', ?)",
                              {wo + ", ein ZIP", l.konto("1200")})
                        .lastInsertId;
      std::vector<BankImportTx> beide = erste;
      beide.insert(beide.end(), zweite.begin(), zweite.end());
      SaveOptions archiv;
      archiv.FileStarts = {0, erste.size()};
      const auto c = repo.SaveDetailed(zip, camtZuerst ? "camt053" : "mt940", "beide.zip", beide, 0, archiv);
      EXPECT_EQ(c.Stored, int(erste.size())) << wo << ", ein ZIP";
      EXPECT_EQ(c.OpenCopies, int(zweite.size())) << wo << ", ein ZIP";
    }
  }
  // Nothing of the first files is taken for a possible duplicate.
  EXPECT_EQ(l.db.queryRow("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `match_type` IS NOT NULL").get<int64_t>(0),
            0);
}

TEST(Formen, CamtUndMt940EinmalGespeichertSQLite) { formenEinmalGespeichert(false); }

TEST(Formen, CamtUndMt940EinmalGespeichertMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  formenEinmalGespeichert(true);
}

std::string camtEintrag(const std::string& betrag, const std::string& ccy, const std::string& rvsl,
                        const std::string& cd = "CRDT") {
  return "<Ntry><Amt Ccy=\"" + ccy + "\">" + betrag + "</Amt><CdtDbtInd>" + cd + "</CdtDbtInd>" + rvsl +
         "<Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>2026-03-02</Dt></BookgDt><ValDt><Dt>2026-03-02</Dt></ValDt>"
         "<NtryDtls><TxDtls><RmtInf><Ustrd>Rechnung 1</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>";
}

std::string camtAuszug(const std::string& iban, const std::string& eintraege, const std::string& auf = "",
                       const std::string& schluss = "") {
  std::string bal;
  if (!auf.empty())
    bal = "<Bal><Tp><CdOrPrtry><Cd>PRCD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">" + auf +
          "</Amt><CdtDbtInd>CRDT</CdtDbtInd></Bal><Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">" +
          schluss + "</Amt><CdtDbtInd>CRDT</CdtDbtInd></Bal>";
  return "<Stmt><Acct><Id><IBAN>" + iban + "</IBAN></Id></Acct>" + bal + eintraege + "</Stmt>";
}

std::string camt(const std::string& auszuege) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document "
         "xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.08\"><BkToCstmrStmt>" +
         auszuege + "</BkToCstmrStmt></Document>";
}

TEST(Einzelfaelle, CamtUndMt940) {
  const std::string A = "DE89370400440532013000", B = "DE02120300000000202051";
  // Reversal indicator as xs:boolean.
  for (const auto& [wert, storno] : std::vector<std::pair<std::string, bool>>{
           {"true", true}, {"1", true}, {"false", false}, {"0", false}}) {
    auto z = ParseCamt053(camt(camtAuszug(A, camtEintrag("5.00", "EUR", "<RvslInd>" + wert + "</RvslInd>"))));
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0].IsReturn, storno) << wert;
  }
  // Two accounts in one file: both named, once each, also by the reader of
  // the lines in its one pass.
  const std::string zwei = camt(camtAuszug(A, camtEintrag("1.00", "EUR", "")) +
                                camtAuszug(B, camtEintrag("2.00", "EUR", "")) + camtAuszug(A, ""));
  EXPECT_EQ(CamtKontoIBANs(zwei), (std::vector<std::string>{A, B}));
  std::vector<std::string> konten;
  EXPECT_EQ(ParseCamt053(zwei, nullptr, &konten).size(), 2u);
  EXPECT_EQ(konten, (std::vector<std::string>{A, B}));
  // Currency of the entry.
  EXPECT_EQ(ParseCamt053(camt(camtAuszug(A, camtEintrag("7.00", "USD", ""))))[0].Currency, "USD");
  // Balances: 100 + 5 - 2 = 103; a gap names the statement and the figures.
  const std::string ein = camtEintrag("5.00", "EUR", "") + camtEintrag("2.00", "EUR", "", "DBIT");
  std::vector<std::string> h;
  ParseCamt053(camt(camtAuszug(A, ein, "100.00", "103.00")), &h);
  EXPECT_TRUE(h.empty());
  ParseCamt053(camt(camtAuszug(A, ein, "100.00", "103.00") + camtAuszug(B, ein, "100.00", "150.00")), &h);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_NE(h[0].find("Auszug 2 (IBAN " + B + ")"), std::string::npos) << h[0];
  EXPECT_NE(h[0].find("150,00"), std::string::npos) << h[0];

  // MT940: ?60 to ?63 continue the purpose; balance gap; currency.
  const std::string mt = ":20:X\r\n:25:" + A +
                         "\r\n:60F:C260301EUR100,00\r\n:61:2603020302D10,00NTRFNONREF\r\n:86:105?20SVWZ+Rechnung RE-"
                         "1\r\n?21 Teil zwei?60Teil drei RE-?6377\r\n:62F:C260302EUR95,00\r\n-\r\n";
  h.clear();
  auto z = ParseMT940(mt, &h);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_NE(z[0].Reference.find("Teil drei"), std::string::npos) << z[0].Reference;
  EXPECT_NE(z[0].Reference.find("RE- 77"), std::string::npos) << z[0].Reference;
  EXPECT_EQ(z[0].Currency, "EUR");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_NE(h[0].find("Schlusssaldo 95,00"), std::string::npos) << h[0];
  std::string usd = mt;
  usd.replace(usd.find("EUR100"), 3, "USD");
  EXPECT_EQ(ParseMT940(usd)[0].Currency, "USD");
}

// A batch line without counterparty is the copy of a stored line of the
// whole sum on the day (camt kept the batch as that line); a single
// transfer whose purpose says "Sammelzahlung" is not: it names its
// counterparty and is stored beside another line of the same amount.
TEST(Einzelfaelle, SammlerZeileUndGanzeSumme) {
  Ledger l;
  int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                            "('Hausbank', 'DE89370400440532013000', 'Ich', ?)",
                            {l.konto("1200")})
                      .lastInsertId;
  BankImportRepository repo(l.db);
  auto zeile = [](const std::string& zweck, const std::string& iban) {
    BankImportTx t;
    t.Date = "2026-04-23";
    t.Amount = -1200;
    t.Reference = zweck;
    t.CreditorIBAN = iban;
    t.CreditorName = iban.empty() ? "" : "Lieferant";
    return t;
  };
  EXPECT_EQ(repo.SaveDetailed(konto, "camt053", "a.xml", {zeile("Miete Halle 3", "DE12500105170648489890")}, 0).Stored, 1);
  const auto einzeln =
      repo.SaveDetailed(konto, "mt940", "b.sta", {zeile("Sammelzahlung fuer Rechnungen", "DE75512108001245126199")}, 0);
  EXPECT_EQ(einzeln.Stored, 1);
  const auto sammler = repo.SaveDetailed(konto, "mt940", "c.sta", {zeile("SAMMLER-REF 35 2 POSTEN", "")}, 0);
  EXPECT_EQ(sammler.Stored, 0);
  EXPECT_EQ(sammler.OpenCopies, 1);
}

TEST(Einzelfaelle, FremdwaehrungAbgelehntMitZeile) {
  Ledger l;
  int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                            "('Hausbank', 'DE89370400440532013000', 'Ich', ?)",
                            {l.konto("1200")})
                      .lastInsertId;
  std::vector<BankImportTx> z(3);
  for (size_t i = 0; i < z.size(); ++i) {
    z[i].Date = "2026-03-0" + std::to_string(i + 1);
    z[i].Amount = 10.0 + double(i);
    z[i].Reference = "Posten " + std::to_string(i);
    z[i].Currency = i == 1 ? "CHF" : "EUR";
  }
  try {
    BankImportRepository(l.db).SaveDetailed(konto, "camt053", "a.xml", z, 0);
    ADD_FAILURE() << "Fremdwährung angenommen";
  } catch (const Invalid& e) {
    EXPECT_NE(std::string(e.what()).find("Zeile 2"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("CHF"), std::string::npos) << e.what();
  }
  EXPECT_EQ(l.db.queryRow("SELECT COUNT(*) FROM `bank_import_transactions`").get<int64_t>(0), 0);
}

}  // namespace
}  // namespace kh::finance
