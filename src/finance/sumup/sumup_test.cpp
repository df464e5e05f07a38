/*
 * Follows SumUp payments from CSV text or the API through storage to paid invoices, and checks how
 * the access keys are kept. The parser tests work on fixed text and the API test on a local
 * server. The others share the fixture Import, which brings a database with a business and a
 * customer and hands out the settings of a run. Most of them store generated sales first, since
 * the runs bill only what is in the table, and then compare documents, claims and bookings by SQL.
 * A refused finalisation, eight runs at once and a killed process test that an invoice comes into
 * being whole or not at all.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "betriebe/belege/forderungen_testbasis.h"
#include "common/log.h"
#include "finance/ledger.h"
#include "finance/provider/provider_testserver.h"
#include "finance/sumup/sumup.h"

namespace kh::finance {
namespace {

namespace json = boost::json;
using betriebe::testbasis::fzMeldung;

// Shared by the runs and the settings test, which also shows that a different key of the same
// length cannot read what was stored with this one.
const std::string kSchluessel(64, 'c');

TEST(SumupCSV, BetraegeSaetzeDaten) {
  // Where point and comma both occur, the later one is the decimal separator. A single point
  // before three digits is read as a thousands separator, so "1.234" is 1234.
  for (auto [ein, aus] : std::vector<std::pair<std::string, double>>{
           {"12.50", 12.5}, {"12,50", 12.5}, {"1.234,56", 1234.56}, {"1,234.56", 1234.56}, {"1.234", 1234}, {"-0,25", -0.25}, {"", 0}})
    EXPECT_DOUBLE_EQ(parseAmount(ein), aus) << ein;
  EXPECT_DOUBLE_EQ(*parseRate("19 %"), 19);
  EXPECT_DOUBLE_EQ(*parseRate("7,0"), 7);
  // A fraction stays a fraction here; parseRate does not turn it into percent.
  EXPECT_DOUBLE_EQ(*parseRate("0,19"), 0.19);
  EXPECT_FALSE(parseRate("120"));
  // Dates with slashes are read day first, and a missing time becomes midnight. A time inside the
  // date field, as in the next case, gives an empty result.
  EXPECT_EQ(parseSumupDate("03/04/2025", ""), "2025-04-03 00:00:00");
  EXPECT_EQ(parseSumupDate("14.03.2025 09:41", ""), "");
  EXPECT_EQ(formatQtyDe(5.5), "5,5");
  EXPECT_EQ(formatQtyDe(19), "19");
}

TEST(SumupCSV, EnglischerExportZweiZeilenEinCode) {
  // Two rows share the code TX1 and must become one payment. The byte order mark in front must not
  // spoil the name of the first column. TX2 is refunded and TX3 falls on 31 February, so both
  // count as skipped.
  std::string csv =
      "\xEF\xBB\xBFTransaction Code,Date,Time,Amount,Fee,VAT Rate,Description,Status,Type\n"
      "TX1,2025-03-14,9:41,12.50,-0.25,19 %,Kaffee,Successful,Sale\n"
      "TX1,2025-03-14,09:40,7.00,0,7 %,Kuchen,Successful,Sale\n"
      "TX2,2025-03-15,10:00,5.00,0,19,Tee,Refunded,Sale\n"
      "TX3,31.02.2025,10:00,5.00,0,19,Tee,,\n";
  auto e = ParseCSV(csv);
  ASSERT_EQ(e.Transaktionen.size(), 1u);
  EXPECT_EQ(e.Uebersprungen, 2);
  ASSERT_EQ(e.Hinweise.size(), 1u);
  const auto& t = e.Transaktionen[0];
  EXPECT_DOUBLE_EQ(t.AmountGross, 19.5);  // not 1950: the point is the decimal separator
  EXPECT_DOUBLE_EQ(t.Fee, 0.25);
  // The earlier time wins although its row comes second.
  EXPECT_EQ(t.TxDate, "2025-03-14 09:40:00");
  EXPECT_EQ(t.Items.size(), 2u);
  EXPECT_EQ(t.TaxBreakdown.size(), 2u);
  // With two different rates the payment has no single rate; the breakdown carries them.
  EXPECT_FALSE(t.TaxRate);
  EXPECT_EQ(t.ProductSummary, "Kaffee, Kuchen");
  // Two columns are not accepted as a header. Three unknown ones pass that check and fail only
  // when the columns are matched.
  EXPECT_EQ(ParseCSV("a;b\n").Hinweise.at(0), "Leere Datei oder kein CSV-Header.");
  EXPECT_EQ(ParseCSV("a;b;c\n1;2;3\n").Hinweise.at(0).rfind("Spaltenstruktur nicht erkannt", 0), 0u);
}

TEST(SumupAPI, DetailsFehlerUndVolleAntworten) {
  json::array hist;
  // Spreads 100 sales over each of 15 days, more in total than one answer holds, so the fetch has
  // to ask again. The amount comes as text and the tax as a number, and both forms must be read.
  for (int i = 0; i < 1500; ++i) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2025-03-%02dT%02d:%02d:00Z", 1 + i / 100, (i / 4) % 24, (i * 7) % 60);
    hist.push_back({{"transaction_code", "C" + std::to_string(i)}, {"timestamp", ts}, {"status", "successful"},
                    {"amount", "11.90"}, {"vat_amount", 1.90}, {"currency", "EUR"}});
  }
  hist.push_back({{"transaction_code", "R1"}, {"timestamp", "2025-03-02T08:00:00Z"}, {"status", "SUCCESSFUL"},
                  {"type", "REFUND"}, {"amount", 5}});
  // 23:30 UTC still lies in the range asked for, but is 01:30 on 1 April in local summer time.
  hist.push_back({{"transaction_code", "NACHT"}, {"timestamp", "2025-03-31T23:30:00Z"}, {"status", "SUCCESSFUL"},
                  {"amount", 10}});
  // Only C0 has details. The coffee has a net price: 3 × 10 plus 19 % gives 35.70, while the bread
  // already states its gross of 2.14. One rate comes as a fraction, the other in percent, and the
  // two fees add up to 0.17.
  json::object details{{"C0",
                        {{"products", json::array{{{"name", "Kaffee"}, {"price", 10}, {"quantity", 3}, {"vat_rate", 0.19}},
                                                  {{"name", "Brot"}, {"price_with_vat", 2.14}, {"vat_rate", 7}}}},
                         {"fees", json::array{{{"amount", 0.12}}, {{"amount", 0.05}}}}}}};
  providertest::FakeServer srv(json::object{{"client_id", "ID"}, {"secret", "SUMUP-GEHEIM"}, {"history", hist},
                                            {"details", details}});
  // Must happen before the first fetch, which would otherwise go to the real service.
  SumupEndpunktSetzen({srv.basis(), srv.ca()});
  using namespace std::chrono;
  auto von = sys_days{2025y / 3 / 1} + 0s, bis = sys_days{2025y / 3 / 31} + 23h + 59min + 59s;
  // A key of blanks counts as no key, so the client ID and secret are exchanged for a token.
  auto a = FetchTransactions("  ", "ID", "SUMUP-GEHEIM", von, bis);
  EXPECT_EQ(a.Transaktionen.size(), 1501u);  // every sale, no refund, although one answer holds 1,000 at most
  EXPECT_EQ(a.Hinweise.size(), 1500u);       // every detail but one answers 404
  EXPECT_NE(std::find(a.Hinweise.begin(), a.Hinweise.end(), "Detailabruf C1: HTTP 404"), a.Hinweise.end());
  const Transaction* c0 = nullptr;
  for (const auto& t : a.Transaktionen)
    if (t.TransactionCode == "C0") c0 = &t;
    else if (t.TransactionCode == "NACHT") EXPECT_EQ(t.TxDate, "2025-04-01 01:30:00");  // local time, next month
    else if (t.TransactionCode == "C1") {
      // C1 has no details, so its rate comes from the history: 1.90 of tax on a net of 10 is 19 %.
      EXPECT_DOUBLE_EQ(*t.TaxRate, 19);
      EXPECT_DOUBLE_EQ(t.AmountNet, 10);
    }
  ASSERT_TRUE(c0);
  EXPECT_DOUBLE_EQ(c0->AmountGross, 37.84);  // 35.70 + 2.14
  EXPECT_DOUBLE_EQ(c0->Fee, 0.17);
  EXPECT_EQ(c0->TaxBreakdown.size(), 2u);
  EXPECT_FALSE(c0->TaxRate);
  // The client secret goes to the token endpoint only.
  for (const auto& r : srv.anfragen())
    if (std::string(r.at("path").as_string()) != "/token")
      EXPECT_EQ(json::serialize(r).find("SUMUP-GEHEIM"), std::string::npos) << r.at("path");
  EXPECT_THROW(FetchTransactions("", "", "", von, bis), Error);
}

// The order of the members matters: the database is created first and destroyed last, because the
// members after it are built on it.
struct Import : ::testing::Test {
  betriebe::testbasis::Frisch f;
  betriebe::testbasis::Bestand b{f.db};
  BookingRepository buchungen{f.db};
  // Returns a new object on each call, so threads can change theirs freely. The pointers lead into
  // the fixture and are valid only as long as it lives.
  SumupRechnungslauf lauf() {
    SumupRechnungslauf l;
    l.DB = &b.db;
    l.Belege = &b.repo;
    l.Buchungen = &buchungen;
    l.BetriebID = b.betrieb;
    l.KundeID = b.kunde;
    l.UserID = "1";
    l.EncryptionKey = kSchluessel;
    return l;
  }
  // Gives the card method an account of its own. Without it bookFeesTx would skip the fees with a
  // warning, and the checks on fee bookings would fail.
  Import() {
    b.db.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`, `main_db_chart_account_id`) "
              "VALUES (?, 'card', 'Karte', ?)",
              {b.betrieb, b.konto("1200")});
  }
  int64_t zahl(const std::string& sql) { return b.db.queryRow(sql).get<int64_t>(0); }
  // Makes n equal sales of 11.90 with a fee of 0.20, spread in turn over 1 to 3 March. The codes
  // T0, T1 and so on are the same on each call, so storing a second list of equal length meets
  // only known codes.
  std::vector<Transaction> verkaeufe(int n) {
    std::vector<Transaction> v;
    for (int i = 0; i < n; ++i) {
      Transaction t;
      t.TransactionCode = "T" + std::to_string(i);
      t.TxDate = "2026-03-0" + std::to_string(1 + i % 3) + " 10:00:00";
      t.AmountGross = 11.9;
      t.AmountNet = 10;
      t.Fee = 0.2;
      t.TaxRate = 19;
      // Breakdown and items are both filled, so the daily and the detail run each find their own
      // source of lines.
      t.TaxBreakdown = {{19.0, 11.9, 10, 1.9}};
      t.Items = {{"Kaffee", 1, 11.9, 10, 1.9, 19.0}};
      v.push_back(t);
    }
    return v;
  }
};

TEST_F(Import, SpeichernUndTagesabschluss) {
  auto s = StoreTransactions(b.db, b.betrieb, verkaeufe(6), "csv", "x.csv", "", "", 1);
  EXPECT_EQ(s.Gespeichert, 6);
  auto s2 = StoreTransactions(b.db, b.betrieb, verkaeufe(6), "csv", "x.csv", "", "", 1);
  EXPECT_EQ(s2.Gespeichert, 0);
  EXPECT_EQ(s2.Uebersprungen, 6);
  std::vector<int64_t> bezahlt;
  auto l = lauf();
  // Collects the invoices reported after their commit; one call per day is expected.
  l.Zahlung = [&](int64_t dok, const std::string&, double, const betriebe::PaymentResult&) { bezahlt.push_back(dok); };
  auto e = CreateDailyInvoices(l);
  EXPECT_EQ(e.Rechnungen, 3);
  EXPECT_TRUE(e.Fehler.empty());
  EXPECT_EQ(bezahlt.size(), 3u);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `sumup_transactions` WHERE `document_id` IS NULL"), 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents` WHERE `status` = 'paid' AND `document_type` = 'invoice'"), 3);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'sumup_fee'"), 3);
  // The first day holds T0 and T3, so 2 × 11.90 = 23.80.
  EXPECT_NEAR(b.db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {bezahlt[0]}).get<double>(0), 23.8, 1e-9);
  EXPECT_NEAR(b.saldo(b.konto("1400")), 0, 1e-9);  // every receivable settled
  // Everything is billed by now, so the monthly run makes no invoice but still reports its counts.
  auto m = CreateMonthlyInvoice(l, "2026-03");
  EXPECT_EQ(m.Erstellt, 0);
  EXPECT_EQ(m.ImMonat, 6);
  EXPECT_EQ(m.SchonAbgerechnet, 6);
  EXPECT_EQ(fzMeldung([&] { CreateMonthlyInvoice(l, "2025-13"); }), "ungültiger Monat");
}

TEST_F(Import, TexteAlsUtf8Geprueft) {
  auto v = verkaeufe(3);
  // The literal is split because "fee" consists of hex digits, which the escape before it would
  // otherwise swallow. The byte FF never occurs in UTF-8, so this row must be left out.
  v[1].Items[0].Description = "Kaf\xFF" "fee";
  // U+FFFE and the control character are properly encoded, so the row is kept and only these two
  // are removed.
  v[2].ProductSummary = "Tee\xEF\xBF\xBE\x01 hell";
  auto s = StoreTransactions(b.db, b.betrieb, v, "csv", "x.csv", "", "", 1);
  EXPECT_EQ(s.Gespeichert, 2);
  ASSERT_EQ(s.Hinweise.size(), 1u);
  // The second entry is named as row 2, counted from 1.
  EXPECT_EQ(s.Hinweise[0], "Zeile 2, Feld „Artikel“: enthält Zeichen, die kein gültiges UTF-8 sind. Die Zeile wurde nicht "
                           "übernommen.");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `sumup_transactions` WHERE `transaction_code` = 'T1'"), 0);
  EXPECT_EQ(b.db.queryRow("SELECT `product_summary` FROM `sumup_transactions` WHERE `transaction_code` = 'T2'")
                .get<std::string>(0),
            "Tee hell");
}

TEST_F(Import, FehlschlagLaesstNichtsZurueck) {
  StoreTransactions(b.db, b.betrieb, verkaeufe(2), "api", "", "2026-03-01", "2026-03-02", 1);
  b.db.exec("DELETE FROM `fiscal_years`");  // finalisation and booking are refused
  auto e = CreateDetailInvoices(lauf());
  EXPECT_EQ(e.Rechnungen, 0);
  // One error per sale: the first failure does not end the run.
  ASSERT_EQ(e.Fehler.size(), 2u);
  EXPECT_EQ(e.Fehler[0].rfind("SumUp T0: ", 0), 0u);
  // The draft is written before finalisation fails, so an empty table shows that the rollback took
  // it away, and the next check shows the same for the claims.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents`"), 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `sumup_transactions` WHERE `document_id` IS NOT NULL"), 0);
}

TEST_F(Import, AchtLaeufeGleichzeitig) {
  StoreTransactions(b.db, b.betrieb, verkaeufe(12), "api", "", "", "", 1);
  std::atomic<int> rechnungen{0};
  std::vector<std::thread> th;
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&, i] {
      auto l = lauf();
      // Detail and daily runs alternate, so they compete for overlapping sets: four sales of one
      // day against each of them singly. A run that loses reports errors, which is allowed here;
      // only the final state counts.
      auto e = i % 2 ? CreateDetailInvoices(l) : CreateDailyInvoices(l);
      rechnungen += e.Rechnungen;
    });
  for (auto& t : th) t.join();
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `sumup_transactions` WHERE `document_id` IS NULL"), 0);
  // The successes of all threads must match the table, so a run that lost has left no document
  // behind.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents`"), rechnungen.load());
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents` d WHERE NOT EXISTS (SELECT 1 FROM `document_items` i WHERE "
                 "i.`document_id` = d.`id`)"),
            0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents` d WHERE d.`status` <> 'paid' OR NOT EXISTS (SELECT 1 FROM "
                 "`sumup_transactions` s WHERE s.`document_id` = d.`id`)"),
            0);
  // Numbers without gap.
  std::vector<std::string> nummern;
  for (const auto& r : b.db.query("SELECT `document_number` FROM `documents` ORDER BY `document_number`"))
    nummern.push_back(r.get<std::string>(0));
  // Compares the last five digits of neighbouring numbers. A gap would mean that a rolled-back
  // attempt had used up a number.
  for (size_t i = 1; i < nummern.size(); ++i)
    EXPECT_EQ(std::stoi(nummern[i].substr(nummern[i].size() - 5)), std::stoi(nummern[i - 1].substr(nummern[i - 1].size() - 5)) + 1);
  // The books: every receivable settled; the bank holds the sales less the fees.
  EXPECT_NEAR(b.saldo(b.konto("1400")), 0, 1e-6);
  // Twelve sales of 11.90 make 142.80 if each is billed exactly once; less 2.40 in fees, 140.40
  // must remain on account 1200.
  double umsatz = b.db.queryRow("SELECT COALESCE(SUM(`total_gross`), 0) FROM `documents`").get<double>(0);
  EXPECT_NEAR(umsatz, 12 * 11.9, 1e-6);
  EXPECT_NEAR(b.saldo(b.konto("1200")), umsatz - 12 * 0.2, 1e-6);
}

// A process killed while it makes invoices leaves no final invoice unpaid
// or without its payments, and no draft.
TEST_F(Import, KillWaehrendRechnungslauf) {
  // Enough sales that the run is still busy when the signal arrives.
  StoreTransactions(b.db, b.betrieb, verkaeufe(300), "api", "", "", "", 1);
  std::string pfad = f.dir.file("b.db");
  // Closed before the fork, because an open SQLite connection must not be carried into a child
  // process.
  b.db.close();
  pid_t kind = fork();
  if (kind == 0) {
    // The child never returns into the test program: a failure ends it
    // with its own exit code, which the parent sees as missing invoices.
    try {
      // Connections with a busy timeout, as the server's: the watcher below
      // reads beside the run.
      db::DB ndb = db::openSQLite(pfad);
      // The objects of the fixture rest on the closed connection, so the child builds its own.
      betriebe::DocumentRepository repo = betriebe::NeuesDocumentRepository(ndb);
      BookingRepository bk(ndb);
      SumupRechnungslauf l;
      l.DB = &ndb;
      l.Belege = &repo;
      l.Buchungen = &bk;
      l.BetriebID = b.betrieb;
      l.KundeID = b.kunde;
      l.UserID = "1";
      l.EncryptionKey = kSchluessel;
      CreateDetailInvoices(l);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Rechnungslauf im Kindprozess: %s\n", e.what());
      // _exit skips the exit handlers and buffers inherited from the test program, which belong to
      // the parent.
      _exit(3);
    }
    _exit(0);
  }
  {
    // Killed in the middle of its work: after a few invoices, whatever the machine's speed.
    db::DB blick = db::openSQLite(pfad);
    // Waits up to 3000 × 20 ms, one minute, for two finished invoices.
    for (int i = 0; i < 3000; ++i) {
      if (blick.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0) >= 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    blick.close();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(11));
  // SIGKILL cannot be caught, so no destructor runs and only the database itself can undo the open
  // transaction.
  kill(kind, SIGKILL);
  // Waits until the child is really gone, so that it no longer holds the database when it is
  // opened again.
  waitpid(kind, nullptr, 0);
  db::DB db = db::OpenSQLiteScratch(pfad);
  auto n = [&](const std::string& sql) { return db.queryRow(sql).get<int64_t>(0); };
  // Guards the checks below, which would also hold if the child had done nothing at all.
  EXPECT_GT(n("SELECT COUNT(*) FROM `documents`"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM `documents` WHERE `status` <> 'paid'"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM `documents` d WHERE NOT EXISTS (SELECT 1 FROM `sumup_transactions` s WHERE "
              "s.`document_id` = d.`id`) OR NOT EXISTS (SELECT 1 FROM `payments` p WHERE p.`document_id` = d.`id`)"),
            0);
  // The opposite direction: no payment may point to an invoice that does not exist.
  EXPECT_EQ(n("SELECT COUNT(*) FROM `sumup_transactions` s WHERE s.`document_id` IS NOT NULL AND NOT EXISTS (SELECT 1 "
              "FROM `documents` d WHERE d.`id` = s.`document_id`)"),
            0);
}

TEST_F(Import, EinstellungenOhneKlartext) {
  SumupConfigRepository repo(b.db, kSchluessel);
  // Without a saved row the default payment method is returned.
  auto leer = repo.Get(b.betrieb);
  EXPECT_EQ(leer.PaymentMethodKey, "card");
  // The public key is refused even with blanks around it, and the next check shows that nothing
  // was written.
  EXPECT_EQ(fzMeldung([&] { repo.Save(b.betrieb, " sup_pk_abc ", "", "", 0, ""); }).rfind("das ist der öffentliche "
                                                                                           "Schlüssel (sup_pk_",
                                                                                           0),
            0u);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `sumup_config`"), 0);
  // Without a valid encryption key saving fails, rather than falling back to plain text.
  EXPECT_EQ(fzMeldung([&] { SumupConfigRepository(b.db, "").Save(b.betrieb, "sup_sk_x", "", "", 0, ""); }),
            "SumUp-Schlüssel konnte nicht verschlüsselt gespeichert werden: kein gültiger app.encryption_key");
  // Key and secret must not appear in the table, so both columns stay NULL. The blank payment
  // method is saved as card.
  repo.Save(b.betrieb, " sup_sk_geheim ", "cid", "csecret", b.kunde, " ");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `sumup_config` WHERE `api_key` IS NULL AND `api_client_secret` IS NULL AND "
                 "`payment_method_key` = 'card'"),
            1);
  auto c = repo.Get(b.betrieb);
  EXPECT_EQ(*c.APIKey, "sup_sk_geheim");
  EXPECT_EQ(*c.APIClientSecret, "csecret");
  // An empty key means "unchanged", so other settings can be saved without entering it again.
  repo.Save(b.betrieb, "", "", "", b.kunde, "card");
  EXPECT_EQ(*repo.Get(b.betrieb).APIKey, "sup_sk_geheim");
  // Plain values of an older installation move into the credential store.
  b.db.exec("UPDATE `sumup_config` SET `api_key` = 'sup_sk_alt', `api_client_secret` = 'alt'");
  // The result counts rows, not values: one row with two plain values gives 1.
  EXPECT_EQ(repo.KlartextVerschluesseln(), 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `sumup_config` WHERE `api_key` IS NOT NULL OR `api_client_secret` IS NOT NULL"), 0);
  EXPECT_EQ(*repo.Get(b.betrieb).APIKey, "sup_sk_alt");
  // A wrong key must raise an error instead of returning unusable text.
  EXPECT_NE(fzMeldung([&] { SumupConfigRepository(b.db, std::string(64, 'd')).Get(b.betrieb); }), "");
}

}  // namespace
}  // namespace kh::finance
