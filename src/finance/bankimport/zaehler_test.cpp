// The counters of the statement lines per run (tabs, open, all) are kept by
// the database with every write of a line: every writer the code holds
// runs in one table, in order on one database per engine, and after each
// the counters agree with a count of the lines, and the list's counts from
// the counters agree with the counts of a search over the same lines.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/haltepunkt.h"
#include "finance/bankimport/autobuchung.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/buchung.h"
#include "finance/bankimport/status.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "finance/paypal/paypal.h"
#include "re2/re2.h"
#include "testutil/testutil.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

// Ties the line of the import to the rule that the automatic booking step inserts for this IBAN.
constexpr const char* kStrom = "DE89370400440532013000";

// One row of the table. quelle is compared as a string with the paths schreiberImCode returns, so
// it has to be relative to src/.
struct Schritt {
  std::string name;
  std::string quelle;  // the file under src/ whose write it runs
  std::function<void()> tun;
};

// The files under src/ (tests aside) that write statement lines.
std::set<std::string> schreiberImCode() {
  const std::filesystem::path src = testutil::sourceDir() / "src";
  // Finds the verb followed by the table name, with or without a backtick. The boundary at the end
  // keeps out tables whose names merely start this way. The text of the source is searched, so a
  // statement counts only if verb and name stand together in it.
  const RE2 schreibt(R"((?i)(UPDATE|INSERT\s+INTO|DELETE\s+FROM|REPLACE\s+INTO)\s+`?bank_import_transactions\b)");
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    const std::string name = e.path().filename().string();
    // Any file with "test" in its name is left out, as tests write lines directly to set up their
    // cases.
    if (!e.is_regular_file() || name.find("test") != std::string::npos) continue;
    if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    if (RE2::PartialMatch(text.str(), schreibt)) out.insert(std::filesystem::relative(e.path(), src).string());
  }
  return out;
}

class BankZaehler : public ::testing::TestWithParam<bool> {};

TEST_P(BankZaehler, JederSchreiberHaeltSie) {
  if (GetParam()) {
    KH_REQUIRE_MARIADB(srv);
  }
  Ledger l(GetParam());
  const int64_t bank = l.konto("1200"), erloes = l.konto("8400");
  const int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                                  "VALUES ('Hausbank', 'DE44500105175407324931', 'Ich', ?)",
                                  {bank})
                            .lastInsertId;
  BankImportRepository repo(l.db);
  BookingRepository buchungen(l.db);
  // The sign decides which side the partner is on: creditor for money going out, debtor for money
  // coming in. The purpose later serves as the key in id, so it has to be unique among the lines.
  auto zeile = [](const std::string& tag, double betrag, const std::string& zweck, const std::string& name,
                  const std::string& iban = "", const std::string& e2e = "") {
    BankImportTx t;
    t.Date = tag;
    t.Amount = betrag;
    t.Reference = zweck;
    t.EndToEndID = e2e;
    (betrag < 0 ? t.CreditorName : t.DebtorName) = name;
    (betrag < 0 ? t.CreditorIBAN : t.DebtorIBAN) = iban;
    return t;
  };
  // Filled by the import step and read by later ones. The steps capture by reference, so they see
  // the values at the time they run, not those at the time the table is built.
  int64_t lauf = 0;
  std::map<std::string, int64_t> id;  // line by its purpose
  auto ids = [&] {
    for (const auto& z : l.db.query("SELECT `id`, `reference` FROM `bank_import_transactions`"))
      id[z.get<std::string>(1)] = z.get<int64_t>(0);
  };
  // Works in the caller's transaction, so that a booking and the marking of its line can be
  // committed together. A match key is passed only where the booking is to be found again by its
  // line.
  auto buchung = [&](db::Tx& tx, double betrag, const std::string& schluessel = "") {
    CreateInput in;
    in.BookingDate = "2026-03-05";
    in.Description = "Zahlung";
    in.DebitAccountID = bank;
    in.CreditAccountID = erloes;  // read before: the transaction holds the writer
    in.Amount = betrag;
    in.BankImportMatchKey = schluessel;
    return buchungen.CreateTx(tx, in);
  };
  int64_t gebucht = 0;

  // The order is part of the test, as steps build on each other. Of seven imported lines,
  // "Rechnung 3" is deleted as ignored; "Schon gebucht", "Abschlag Strom" and "PayPal-Transfer"
  // end up booked. "Rechnung 1" is booked, freed by the cancellation and then deleted as open
  // together with "Lieferung 2" and "Gebuehr". That leaves the three booked lines expected at the
  // end.
  const std::vector<Schritt> schritte = {
      {"Import", "finance/bankimport/bankimport.cpp",
       [&] {
         lauf = repo.SaveDetailed(konto, "camt053", "a.xml",
                                  {zeile("2026-03-01", 100, "Rechnung 1", "Kunde A"),
                                   zeile("2026-03-02", -50, "Lieferung 2", "Lieferant B"),
                                   zeile("2026-03-03", 30, "Rechnung 3", "Kunde C"),
                                   zeile("2026-03-04", 25, "Schon gebucht", "Kunde D"),
                                   zeile("2026-03-05", -12.5, "Abschlag Strom", "Stadtwerke", kStrom),
                                   zeile("2026-03-06", 40, "PayPal-Transfer", "PayPal", "", "PPTX1"),
                                   zeile("2026-03-07", -9, "Gebuehr", "Bank")},
                                  0)
                    .ImportID;
         ids();
       }},
      {"Ignorieren", "finance/bankimport/bankimport.cpp", [&] { repo.MarkTransactionIgnored(id["Rechnung 3"]); }},
      {"Wieder aufnehmen", "finance/bankimport/bankimport.cpp", [&] { repo.MarkTransactionNew(id["Rechnung 3"]); }},
      {"Ignorierte löschen", "finance/bankimport/bankimport.cpp",
       [&] {
         // Ignored once more, because the step before has made the line new again.
         repo.MarkTransactionIgnored(id["Rechnung 3"]);
         repo.DeleteIgnored(id["Rechnung 3"], 0);
       }},
      {"Gebucht markiert", "finance/bankimport/status.cpp",
       [&] {
         l.db.transaction([&](db::Tx& tx) {
           gebucht = buchung(tx, 100);
           MarkiereBewegungGebucht(tx, id["Rechnung 1"], "manual", gebucht, {gebucht});
         });
       }},
      {"Storno gibt frei", "betriebe/belege/zahlung_zuruecknehmen.h",
       [&] { buchungen.Cancel(gebucht, "falsch zugeordnet", 0); }},
      {"Sammelbuchung verknüpft die vorhandene Buchung", "finance/bankimport/buchung.cpp",
       [&] {
         // The booking is created first, under the match key of this very line. BulkBook must then
         // link it instead of making a second one, which Linked shows.
         const BankImportTransaction t = repo.GetTransaction(id["Schon gebucht"]);
         l.db.transaction([&](db::Tx& tx) { buchung(tx, 25, BuildBankImportMatchKey(konto, t)); });
         BulkBookInput in;
         in.DebitAccountID = bank;
         in.CreditAccountID = erloes;
         const BulkBookResult r = BulkBook(repo, {t.ID}, buchungen, in);
         EXPECT_EQ(r.Linked, 1) << (r.Errors.empty() ? "" : r.Errors.front());
       }},
      {"Vollautomatik", "finance/bankimport/autobuchung.cpp",
       [&] {
         // Of the lines still open, only "Abschlag Strom" has this IBAN and goes out, so exactly
         // one is booked.
         l.db.exec("INSERT INTO `bank_import_rules` (`match_iban`, `direction`, `betrieb_id`, `debit_account_id`, "
                   "`label`, `auto_book`, `hit_count`) VALUES (?, 'debit', ?, ?, 'Strom', 1, 1)",
                   {kStrom, l.betrieb("a"), l.konto("4930")});
         const AutoBookResult r = AutoBookPendingTransactions(l.db, repo, buchungen, 0, {});
         EXPECT_EQ(r.Booked, 1);
       }},
      {"PayPal-Altbuchungen", "finance/paypal/paypal_import.cpp",
       [&] {
         const int64_t pp = l.db.exec("INSERT INTO `paypal_accounts` (`name`, `bank_account_id`) VALUES ('PayPal', ?)",
                                      {konto})
                                .lastInsertId;
         const int64_t imp =
             l.db.exec("INSERT INTO `paypal_imports` (`paypal_account_id`) VALUES (?)", {pp}).lastInsertId;
         const int64_t b = l.db.transaction([&](db::Tx& tx) { return buchung(tx, 40); });
         // The transaction number equals the end-to-end reference of the bank line, and the amount
         // is the same 40. The existing booking can thus be carried over to that line.
         l.db.exec("INSERT INTO `paypal_import_transactions` (`import_id`, `paypal_account_id`, "
                   "`paypal_transaction_id`, `transaction_date`, `amount`, `status`, `booking_id`) VALUES (?, ?, "
                   "'PPTX1', '2026-03-06 10:00:00', 40, 'booked', ?)",
                   {imp, pp, b});
         EXPECT_EQ(paypalAltBuchungenUebernehmen(l.db, pp, lauf), 1);
       }},
      {"Offene löschen", "finance/bankimport/bankimport.cpp", [&] { EXPECT_GT(repo.DeletePending(lauf), 0); }},
  };

  // Every writer of the code is in the table.
  std::set<std::string> inDerTabelle;
  for (const auto& s : schritte) inDerTabelle.insert(s.quelle);
  const std::set<std::string> schreiber = schreiberImCode();
  // If the search found nothing, the loop below would pass without checking a single file.
  EXPECT_TRUE(schreiber.count("finance/bankimport/bankimport.cpp")) << "keine Schreiber gefunden";
  // A new file that writes statement lines fails here until a step for it is added to the table.
  for (const auto& datei : schreiber) EXPECT_TRUE(inDerTabelle.count(datei)) << datei << " fehlt in der Tabelle";

  auto zaehlen = [&](const BankzeilenFilter& f) {
    const BankzeilenJeReiter c = BankzeilenZaehlen(l.db, f);
    return std::vector<int64_t>{c.Incoming, c.Outgoing, c.Booked, c.Ignored};
  };
  BankzeilenFilter suche;  // a filter that narrows nothing: the lines are counted
  // Earlier than any line, so it excludes none, but it makes the filter non-empty and the numbers
  // come from a search instead of the counters.
  suche.Von = "1900-01-01";
  std::vector<int64_t> vorher = zaehlen({});
  std::string vorherLaeufe;
  for (const auto& s : schritte) {
    // Names the step in each failure message, as the assertions are the same for all of them.
    SCOPED_TRACE(s.name);
    s.tun();
    EXPECT_EQ(testbasis::bankZaehlerAbweichung(l.db), "");
    const std::vector<int64_t> jetzt = zaehlen({});
    EXPECT_EQ(jetzt, zaehlen(suche));
    // Total, open and ignored for each run: one with seven lines, six open and one ignored, reads
    // "7/6/1;".
    std::string laeufe;
    for (const auto& r : ImportlaeufeMitZaehlern(l.db, {}))
      laeufe += std::to_string(r.Gesamt) + "/" + std::to_string(r.Offen) + "/" + std::to_string(r.Ignoriert) + ";";
    // Each step changed what the list shows.
    EXPECT_TRUE(jetzt != vorher || laeufe != vorherLaeufe);
    vorher = jetzt;
    vorherLaeufe = laeufe;
  }
  // The open lines are gone; the three booked stay.
  EXPECT_EQ(zaehlen({}), (std::vector<int64_t>{0, 0, 3, 0}));
}

// Lines of a run not yet published, changed and removed by another write
// between its parts (on MariaDB the import's own inserts pass by the
// trigger and the run is counted as it is published; the triggers of those
// other writes must not count twice).
TEST_P(BankZaehler, VerborgeneZeilenGeaendertZaehlenEinmal) {
  if (GetParam()) {
    KH_REQUIRE_MARIADB(srv);
  }
  Ledger l(GetParam());
  const int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                                  "VALUES ('Hausbank', 'DE44500105175407324931', 'Ich', ?)",
                                  {l.konto("1200")})
                            .lastInsertId;
  std::vector<BankImportTx> zeilen;
  for (int i = 0; i < 6; ++i) {
    BankImportTx t;
    t.Date = "2026-03-0" + std::to_string(i + 1);
    // Even lines come in with 10, 12 and 14, odd ones go out with -6, -8 and -10, three of each.
    t.Amount = i % 2 == 0 ? 10.0 + i : -5.0 - i;
    t.Reference = "Zeile " + std::to_string(i);
    (t.Amount < 0 ? t.CreditorName : t.DebtorName) = "Partner " + std::to_string(i);
    zeilen.push_back(t);
  }
  // Atomic because the parts are stored by several threads, and the count is raised before the
  // lock is taken.
  std::atomic<int> teile{0};
  std::mutex mu;
  bool geaendert = false;
  std::string verborgen;
  haltepunktAusloesen("bankimport_teil_gespeichert", [&] {
    ++teile;
    // The parts are written side by side and end in any order: the other
    // write waits for the part that holds lines 0 and 1.
    std::lock_guard lk(mu);
    // Both lines lie in the same part, so fewer than two means that it is not stored yet. The lock
    // makes check and change one step, so the change happens once however the parts arrive.
    if (geaendert || l.db.queryRow("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `reference` IN ('Zeile 0', "
                                   "'Zeile 1')")
                             .get<int64_t>(0) < 2)
      return;
    geaendert = true;
    // that part's lines, hidden under the run's mark
    verborgen = l.db.queryRow("SELECT COUNT(*) FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = "
                              "t.`import_id` WHERE i.`lauf_id` IS NOT NULL")
                    .get<std::string>(0);
    // One line changes its tab and one disappears while the run is still hidden, so both an update
    // and a delete trigger are put to the test.
    l.db.exec("UPDATE `bank_import_transactions` SET `status` = 'ignored' WHERE `reference` = 'Zeile 0'");
    l.db.exec("DELETE FROM `bank_import_transactions` WHERE `reference` = 'Zeile 1'");
  });
  SaveOptions o;
  // Six lines in parts of two make the three calls checked below.
  o.ChunkLines = 2;
  const SaveResult r = BankImportRepository(l.db).SaveDetailed(konto, "camt053", "a.xml", zeilen, 0, o);
  // Removed before the first fatal assertion: the callback refers to local variables of this test
  // and must not outlive them if the test ends early.
  haltepunktAusloesen("", nullptr);
  ASSERT_EQ(teile.load(), 3);
  ASSERT_TRUE(geaendert);
  // Shows that the lines were still hidden when they were changed; otherwise the case under test
  // would not have occurred.
  ASSERT_NE(verborgen, "0");
  // Counts what the import wrote, including the line deleted meanwhile; the run itself holds five.
  EXPECT_EQ(r.Stored, 6);
  EXPECT_EQ(testbasis::bankZaehlerAbweichung(l.db), "");
  const BankzeilenJeReiter c = BankzeilenZaehlen(l.db, {});
  // Three lines came in and three went out. "Zeile 0" moved from the incoming to the ignored and
  // "Zeile 1" is gone from the outgoing, which leaves 2, 2, 0 and 1.
  EXPECT_EQ((std::vector<int64_t>{c.Incoming, c.Outgoing, c.Booked, c.Ignored}), (std::vector<int64_t>{2, 2, 0, 1}));
  const auto laeufe = ImportlaeufeMitZaehlern(l.db, {});
  ASSERT_EQ(laeufe.size(), 1u);
  EXPECT_EQ(laeufe[0].Gesamt, 5);
  EXPECT_EQ(laeufe[0].Offen, 4);
  EXPECT_EQ(laeufe[0].Ignoriert, 1);
}

// Runs both tests once per engine; the parameter is true for MariaDB and also chooses the name
// shown.
INSTANTIATE_TEST_SUITE_P(Engines, BankZaehler, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "MariaDB" : "SQLite"; });

}  // namespace
}  // namespace kh::finance
