/*
 * Runs the SEPA queue against real databases, from the source document through synchronisation,
 * export, cancellation and return. Each parameterised test gets a freshly built Queue in SetUp,
 * once on SQLite and once on MariaDB. The usual path is to insert a source, synchronise, look up
 * the order that arose, act on it through the repository and read the rows back with plain SQL.
 * Orders exist only after a synchronisation, except for booking transfers, whose creation queues
 * them at once. The last test stands apart: it kills an exporting child process and checks what is
 * left.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "finance/ledger_testbasis.h"
#include "finance/sepa/sepa_queue.h"
#include "finance/sepa/sepa_test_hilfen.h"

namespace kh::finance {
namespace {

using testbasis::errorOf;

// The refusal text expected in FalscheEingabenAendernNichts spells this identifier out, so both
// must change together.
const char* kQueueGlaeubiger = "DE98ZZZ09999999999";

// An installed database with a collecting bank account, a customer with a
// new mandate and open invoices of business A.
struct Queue {
  // Members are initialised in this order: the repository takes its database from l and its
  // directory from uploads, so it has to stay behind both.
  testbasis::Ledger l;
  testutil::TempDir uploads;
  SepaExportRepository repo;
  int64_t konto = 0, kunde = 0, mandat = 0;

  explicit Queue(bool mariadb) : l(mariadb, false), repo(l.db, uploads.path().string()) {
    konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `bic`, `account_holder`, `sepa_creditor_id`, "
                      "`chart_account_id`) VALUES ('Hausbank', 'DE02120300000000202051', 'BYLADEM1001', 'Kontor GmbH', "
                      "?, ?)",
                      {kQueueGlaeubiger, l.konto("1200")})
                .lastInsertId;
    // Without a WHERE clause this covers all businesses, so invoices of a and b can be collected
    // through the same account.
    l.db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ?", {konto});
    // The & has to be escaped in the XML and the umlauts encoded properly, so names like this put
    // the exported file to the test.
    kunde = l.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-1', 'Müller & Söhne GmbH')")
                .lastInsertId;
    mandat = neuesMandat("M-1", "DE89370400440532013000");
  }
  // With betrieb 0 the mandate is not tied to one business: the tests use such mandates for
  // invoices of a as well as b. No sequence type is set, so the column's default applies, which
  // the tests expect to be FRST.
  int64_t neuesMandat(const std::string& ref, const std::string& iban, int64_t betrieb = 0) {
    return l.db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
                     "`account_holder`, `sign_date`) VALUES (?, ?, ?, ?, 'Müller & Söhne GmbH', '2024-01-15')",
                     {kunde, betrieb, ref, iban})
        .lastInsertId;
  }
  // Returns the document id, not the id of the payment order; auftrag translates between the two
  // after a synchronisation.
  int64_t rechnung(const std::string& nummer, double brutto, int64_t mandatID, const std::string& betrieb = "a") {
    return l.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                     "`status`, `customer_id`, `total_gross`, `paid_amount`, `sepa_mandate_id`, `due_date`) VALUES (?, "
                     "'invoice', ?, '2026-03-01', 'open', ?, ?, 0, ?, '2026-03-15')",
                     {l.betrieb(betrieb), nummer, kunde, brutto, mandatID})
        .lastInsertId;
  }
  // Throws when the invoice has no order, so a test that expects none has to query the table
  // itself.
  int64_t auftrag(int64_t doc) const {
    return l.db.queryRow("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'betrieb_invoice' AND `source_id` = ?",
                         {doc})
        .get<int64_t>(0);
  }
  // A missing row and an empty value both give "", so an expected "" does not prove that the row
  // exists. Columns that may be NULL are wrapped in COALESCE by the callers.
  std::string feld(const std::string& sql, const db::Params& p = {}) const {
    auto r = l.db.queryOpt(sql, p);
    return r ? r->get<std::string>(0) : "";
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) const { return l.db.queryRow(sql, p).get<int64_t>(0); }
};

class SepaQueue : public ::testing::TestWithParam<bool> {
 protected:
  // On a developer's machine a missing MariaDB server skips half of the tests; in CI it is a
  // failure, so that this half cannot drop out unnoticed. FAIL and GTEST_SKIP both return, so the
  // Queue is not built without its server.
  void SetUp() override {
    if (GetParam() && !testutil::mariadbServer()) {
      if (std::getenv("CI")) FAIL() << "KH_TEST_MARIADB is not set in CI";
      GTEST_SKIP() << "no MariaDB test server (KH_TEST_MARIADB)";
    }
    q = std::make_unique<Queue>(GetParam());
  }
  // A pointer, because the database may be set up only after the server check in SetUp.
  std::unique_ptr<Queue> q;
};

// Both invoices share one new mandate, so this follows the sequence type through export and
// cancellation as well as the orders themselves.
TEST_P(SepaQueue, LastschriftVomExportBisZumStorno) {
  int64_t r1 = q->rechnung("RE-1", 100, q->mandat), r2 = q->rechnung("RE-2", 50.5, q->mandat);
  q->repo.SyncSepaRequests();
  auto offen = q->repo.QueueRequestsFiltered("direct_debit", "open", q->konto);
  // Stops the test before the index access below could read past an empty list.
  ASSERT_EQ(offen.size(), 2u);
  EXPECT_EQ(offen[0].DisplayName, "Müller & Söhne GmbH");
  EXPECT_EQ(q->feld("SELECT `sequence_type` FROM `sepa_requests` WHERE `id` = ?", {q->auftrag(r1)}), "FRST");
  // Sync again: nothing changes, nothing duplicates.
  q->repo.SyncSepaRequests();
  EXPECT_EQ(q->zahl("SELECT COUNT(*) FROM `sepa_requests`"), 2);

  // The blank and the slash in the name are deliberate; the file name check below expects them as
  // underscores.
  auto e = q->repo.CreateQueueDirectDebitExport(q->konto, "Mai 2026/Lauf 1", "2026-03-20",
                                                {q->auftrag(r1), q->auftrag(r2)}, 1);
  ASSERT_GT(e.ID, 0);
  testutil::TempDir t;
  // An empty text is the passing result; anything else is shown as the difference.
  EXPECT_EQ(sepatest::gegenSchema("pain.008.001.08", {sepatest::schreiben(t, "x.xml", e.Datei)}), "");
  // Within one export only the first debit on a new mandate may be FRST. The second order becomes
  // RCUR, and so does the mandate for whatever follows.
  EXPECT_EQ(q->feld("SELECT `sequence_type` FROM `sepa_requests` WHERE `id` = ?", {q->auftrag(r1)}), "FRST");
  EXPECT_EQ(q->feld("SELECT `sequence_type` FROM `sepa_requests` WHERE `id` = ?", {q->auftrag(r2)}), "RCUR");
  EXPECT_EQ(q->feld("SELECT `sequence_type` FROM `customer_sepa_mandates` WHERE `id` = ?", {q->mandat}), "RCUR");
  // The mandate remembers the collection date of the export, not the day on which the export was
  // made.
  EXPECT_EQ(q->feld("SELECT `last_used` FROM `customer_sepa_mandates` WHERE `id` = ?", {q->mandat}).substr(0, 10),
            "2026-03-20");
  SepaExport ex = q->repo.Get(e.ID);
  // The export id at the end keeps two exports of the same name from sharing a file.
  EXPECT_EQ(std::filesystem::path(*ex.XMLFilePath).filename().string(), "Mai_2026_Lauf_1_" + std::to_string(e.ID) + ".xml");
  EXPECT_TRUE(std::filesystem::exists(q->repo.DateiPfad(ex)));
  auto items = q->repo.Items(e.ID);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].SourceNumber, "RE-1");
  // Page 0 is read as page 1, so the one export is still listed.
  auto [liste, total] = q->repo.ListPage(0, 50);
  ASSERT_EQ(total, 1);
  EXPECT_EQ(liste[0].ItemCount, 2);
  EXPECT_NEAR(liste[0].TotalAmount, 150.5, 1e-9);

  // Reset one waiting order, cancel the export: the mandate is new again.
  EXPECT_EQ(q->repo.ResetQueueWaiting({q->auftrag(r2), q->auftrag(r1) + 1000}), 1);
  EXPECT_EQ(q->zahl("SELECT COUNT(*) FROM `sepa_export_items` WHERE `export_id` = ?", {e.ID}), 1);
  q->repo.CancelQueueExport(e.ID);
  // One order was already reopened by the reset above, the other is reopened by the cancellation.
  EXPECT_EQ(q->zahl("SELECT COUNT(*) FROM `sepa_requests` WHERE `status` = 'open'"), 2);
  // With no collection left on it, the mandate must start over: its next debit has to go out as
  // FRST again, and the date of last use is cleared.
  EXPECT_EQ(q->feld("SELECT `sequence_type` FROM `customer_sepa_mandates` WHERE `id` = ?", {q->mandat}), "FRST");
  EXPECT_EQ(q->feld("SELECT COALESCE(`last_used`, '') FROM `customer_sepa_mandates` WHERE `id` = ?", {q->mandat}), "");
  // The export row stays as a record, marked cancelled instead of deleted.
  EXPECT_EQ(q->repo.Get(e.ID).Status, "cancelled");
}

// Number, amount and IBAN are the same for both invoices, so only the end-to-end id can lead a
// return to the right order.
TEST_P(SepaQueue, RuecklastschriftUndErneutVormerken) {
  int64_t r1 = q->rechnung("RE-7", 22.5, q->mandat);
  int64_t r2 = q->rechnung("RE-7", 22.5, q->neuesMandat("M-2", "DE89370400440532013000"), "b");
  q->repo.SyncSepaRequests();
  auto e = q->repo.CreateQueueDirectDebitExport(q->konto, "", "2026-03-20", {q->auftrag(r1), q->auftrag(r2)}, 0);
  auto items = q->repo.Items(e.ID);
  ASSERT_EQ(items.size(), 2u);
  // Equal invoice numbers of two businesses: two end-to-end ids.
  std::string e2e1 = q->feld("SELECT `end_to_end_id` FROM `sepa_export_items` WHERE `request_id` = ?", {q->auftrag(r1)});
  std::string e2e2 = q->feld("SELECT `end_to_end_id` FROM `sepa_export_items` WHERE `request_id` = ?", {q->auftrag(r2)});
  EXPECT_NE(e2e1, e2e2);

  BankImportTransaction line;
  // A return is money leaving the account. Against the 22.50 collected, 25.50 leaves 3.00, which
  // is taken as the bank's fee.
  line.Amount = -25.50;
  line.EndToEndID = e2e2;
  line.IsReturn = true;
  // The lower case and the trailing blank check that the reason is normalised, to AM04 below.
  line.ReturnReason = "am04 ";
  // No SepaVorrat is passed, so the search runs its own statements.
  auto treffer = FindeSepaRuecklaeufer(q->l.db, line);
  ASSERT_TRUE(treffer);
  EXPECT_EQ(treffer->RequestID, q->auftrag(r2));
  EXPECT_NEAR(treffer->Gebuehr, 3.0, 1e-9);
  EXPECT_EQ(treffer->Grund, "AM04");
  line.Amount = -75;  // fee of 52.50: no match
  EXPECT_FALSE(FindeSepaRuecklaeufer(q->l.db, line));
  line.Amount = 22.5;  // the ordinary collection is no return
  EXPECT_FALSE(FindeSepaRuecklaeufer(q->l.db, line));
  // The same credit is found as an ordinary payment once the line is no longer marked as a return.
  line.IsReturn = false;
  ASSERT_TRUE(FindeSepaZahlung(q->l.db, line));

  {
    db::Tx tx = q->l.db.begin();
    // AM04 stands for insufficient funds, which says nothing against the mandate: it stays active
    // and there is no notice to show. As its first collection failed, its sequence type goes back
    // to FRST.
    EXPECT_EQ(SepaRuecklaeuferVermerkenTx(tx, *treffer, "2026-03-25"), "");
    tx.commit();
  }
  EXPECT_EQ(q->feld("SELECT `status` FROM `customer_sepa_mandates` WHERE `mandate_reference` = 'M-2'"), "active");
  EXPECT_EQ(q->feld("SELECT `sequence_type` FROM `customer_sepa_mandates` WHERE `mandate_reference` = 'M-2'"), "FRST");
  {
    db::Tx tx = q->l.db.begin();
    // A return may be recorded once. The second attempt meets an order that is already returned
    // and throws; this transaction is not committed.
    EXPECT_NE(errorOf([&] { SepaRuecklaeuferVermerkenTx(tx, *treffer, "2026-03-25"); }).find("bereits als "
                                                                                            "zurückgegeben"),
              std::string::npos);
  }
  EXPECT_EQ(q->repo.LastschriftErneutVormerken(q->auftrag(r2)),
            "Lastschrift erneut vorgemerkt (FRST) – sie geht mit dem nächsten Export an die Bank.");

  // AC04 revokes the mandate of the other debit.
  BankImportTransaction l2;
  // IsReturn is not set here: the negative amount together with the end-to-end id is enough to
  // find the order.
  l2.Amount = -22.5;
  l2.EndToEndID = e2e1;
  l2.ReturnReason = "AC04";
  auto t1 = FindeSepaRuecklaeufer(q->l.db, l2);
  ASSERT_TRUE(t1);
  db::Tx tx = q->l.db.begin();
  // AC04 reports a closed account, so the mandate is revoked and the returned text tells the user
  // so.
  EXPECT_NE(SepaRuecklaeuferVermerkenTx(tx, *t1, "2026-03-25").find("stillgelegt"), std::string::npos);
  tx.commit();
  EXPECT_EQ(q->feld("SELECT `status` FROM `customer_sepa_mandates` WHERE `mandate_reference` = 'M-1'"), "revoked");
  // The refused attempt still has an effect: it leaves the order cancelled, which is why closing
  // it as a return throws next.
  EXPECT_EQ(errorOf([&] { q->repo.LastschriftErneutVormerken(q->auftrag(r1)); }),
            "nicht erneut vorgemerkt – das Mandat ist nicht mehr gültig oder der Beleg ist ausgeglichen");
  // A return closed without a new attempt.
  EXPECT_NE(errorOf([&] { q->repo.RuecklaeuferErledigt(q->auftrag(r1)); }), "");  // cancelled by the re-queue
  // A third order is taken through export and return, because the first two are no longer in the
  // returned state that RuecklaeuferErledigt needs.
  auto r3 = q->rechnung("RE-8", 5, q->neuesMandat("M-3", "DE89370400440532013000"));
  q->repo.SyncSepaRequests();
  auto e3 = q->repo.CreateQueueDirectDebitExport(q->konto, "", "2026-03-20", {q->auftrag(r3)}, 0);
  BankImportTransaction l3;
  l3.Amount = -5;
  l3.EndToEndID = q->feld("SELECT `end_to_end_id` FROM `sepa_export_items` WHERE `export_id` = ?", {e3.ID});
  auto t3 = FindeSepaRuecklaeufer(q->l.db, l3);
  ASSERT_TRUE(t3);
  db::Tx tx3 = q->l.db.begin();
  SepaRuecklaeuferVermerkenTx(tx3, *t3, "2026-03-26");
  tx3.commit();
  EXPECT_EQ(q->repo.RuecklaeuferErledigt(q->auftrag(r3)), "Rückläufer als erledigt vermerkt.");
  EXPECT_EQ(q->feld("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {q->auftrag(r3)}), "cancelled");
}

// Each wrong input has to be refused as a whole: no export row may remain, and the order must
// still be open for another try.
TEST_P(SepaQueue, FalscheEingabenAendernNichts) {
  int64_t r1 = q->rechnung("RE-1", 10, q->mandat);
  q->repo.SyncSepaRequests();
  int64_t id = q->auftrag(r1);
  // sql damages one field of the order, and meldung is the beginning of the error expected for it.
  struct Fall {
    std::string sql, meldung;
  } faelle[] = {
      {"UPDATE `sepa_requests` SET `mandate_reference` = '' WHERE `id` = ?",
       "SEPA-Datei konnte nicht erzeugt werden: Position \"SR-" + std::to_string(id) + "-"},
      {"UPDATE `sepa_requests` SET `iban` = 'DE88370400440532013000' WHERE `id` = ?",
       "Rechnung RE-1: die IBAN des Mandats (DE88370400440532013000) ist ungültig (Prüfziffer)"},
  };
  for (const auto& f : faelle) {
    // Undoes the damage of the previous case, so that each case fails for its own reason.
    q->l.db.exec("UPDATE `sepa_requests` SET `mandate_reference` = 'M-1', `iban` = 'DE89370400440532013000'");
    q->l.db.exec(f.sql, {id});
    std::string m = errorOf([&] { q->repo.CreateQueueDirectDebitExport(q->konto, "", "2026-03-20", {id}, 0); });
    EXPECT_EQ(m.substr(0, f.meldung.size()), f.meldung) << m;
    EXPECT_EQ(q->zahl("SELECT COUNT(*) FROM `sepa_exports`"), 0);
    EXPECT_EQ(q->feld("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {id}), "open");
  }
  q->l.db.exec("UPDATE `sepa_requests` SET `mandate_reference` = 'M-1', `iban` = 'DE89370400440532013000'");
  // The invoice's business collects under another creditor identifier.
  int64_t anderes = q->l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `sepa_creditor_id`) "
                                 "VALUES ('Zweitbank', 'DE02500105170137075030', 'Kontor GmbH', 'DE79ZZZ00000012345')")
                        .lastInsertId;
  // The businesses now collect through the second account while the export below still names the
  // first, so the two creditor identifiers differ.
  q->l.db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ?", {anderes});
  EXPECT_EQ(errorOf([&] { q->repo.CreateQueueDirectDebitExport(q->konto, "", "2026-03-20", {id}, 0); }),
            "Rechnung RE-1 gehört zu einem Betrieb mit der Gläubiger-ID DE79ZZZ00000012345 – das gewählte Konto führt "
            "DE98ZZZ09999999999; das Mandat gilt nur für den Gläubiger, dem es erteilt wurde");
  EXPECT_EQ(q->zahl("SELECT COUNT(*) FROM `sepa_exports`"), 0);
  EXPECT_EQ(q->feld("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {id}), "open");
}

// All threads ask for the same five orders at the same moment. Because an export takes only orders
// that are still open, one may succeed and the other seven must fail without a trace.
TEST_P(SepaQueue, AchtGleichzeitigeExporteErgebenEinen) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(q->rechnung("RE-" + std::to_string(i), 10 + i, q->mandat));
  q->repo.SyncSepaRequests();
  // The list held document ids up to here; the export expects order ids.
  for (auto& id : ids) id = q->auftrag(id);
  std::atomic<int> gut{0}, schlecht{0};
  std::vector<std::thread> th;
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&] {
      // An exception leaving a thread function would end the whole process, so the losers are
      // counted here.
      try {
        SepaExportRepository r(q->l.db, q->uploads.path().string());
        r.CreateQueueDirectDebitExport(q->konto, "", "2026-03-20", ids, 0);
        ++gut;
      } catch (const std::exception&) {
        ++schlecht;
      }
    });
  for (auto& t : th) t.join();
  EXPECT_EQ(gut.load(), 1);
  EXPECT_EQ(schlecht.load(), 7);
  EXPECT_EQ(q->zahl("SELECT COUNT(*) FROM `sepa_exports`"), 1);
  EXPECT_EQ(q->zahl("SELECT COUNT(*) FROM `sepa_export_items`"), 5);
  size_t dateien = 0;
  // Counts regular files in every subfolder, so a temporary file left behind by a losing thread
  // would show up too.
  for (auto& e : std::filesystem::recursive_directory_iterator(q->uploads.path()))
    if (e.is_regular_file()) ++dateien;
  EXPECT_EQ(dateien, 1u);
}

// Here the order comes from a booking rather than an invoice, and the state of the transfer has to
// follow that of its order in both directions.
TEST_P(SepaQueue, GeplanteUeberweisung) {
  auto& db = q->l.db;
  BookingRepository buchungen(db);
  CreateInput in;
  in.BookingDate = "2026-03-01";
  in.Description = "Miete März";
  in.DebitAccountID = q->l.konto("4210");
  in.CreditAccountID = q->l.konto("1200");
  in.Amount = 800;
  int64_t buchung = buchungen.Create(in);
  // The input is untidy on purpose: blanks around the holder, a lower-case IBAN in groups, a
  // recipient type without a recipient id, and 700 where the booking says 800.
  BookingTransferInput t{buchung, q->konto, "Contact", 0, " Vermieter ", "de89 3704 0044 0532 0130 00", "", "", 700, "x", 0};
  // The bad IBAN is tried on a copy, so t stays usable. That exactly one order is open below shows
  // that this attempt queued nothing.
  EXPECT_EQ(errorOf([&] {
              auto f = t;
              f.IBAN = "DE88370400440532013000";
              CreateBookingTransfer(db, f);
            }),
            "die IBAN DE88370400440532013000 ist ungültig (Prüfziffer) – bitte prüfen");
  int64_t id = CreateBookingTransfer(db, t);
  EXPECT_EQ(q->feld("SELECT `iban` FROM `booking_transfers` WHERE `id` = ?", {id}), "DE89370400440532013000");
  // A recipient type means nothing without a recipient id, so it is stored as NULL.
  EXPECT_EQ(q->feld("SELECT COALESCE(`recipient_type`, 'NULL') FROM `booking_transfers` WHERE `id` = ?", {id}), "NULL");
  // There is no synchronisation before this: creating the transfer has already queued its order.
  // The 0 lists all accounts.
  auto offen = q->repo.QueueRequestsFiltered("credit_transfer", "open", 0);
  ASSERT_EQ(offen.size(), 1u);
  EXPECT_NEAR(offen[0].Amount, 800, 1e-9);  // the booking's amount wins
  EXPECT_EQ(*offen[0].Description, "x");
  auto e = q->repo.CreateQueueExport(q->konto, "", "2026-03-20", {offen[0].ID}, 0);
  testutil::TempDir dir;
  EXPECT_EQ(sepatest::gegenSchema("pain.001.001.09", {sepatest::schreiben(dir, "ct.xml", e.Datei)}), "");
  EXPECT_EQ(q->feld("SELECT `status` FROM `booking_transfers` WHERE `id` = ?", {id}), "exported");
  q->repo.CancelQueueExport(e.ID);
  // Cancelling the export takes the transfer itself back from exported to planned, so it can go
  // out again.
  EXPECT_EQ(q->feld("SELECT `status` FROM `booking_transfers` WHERE `id` = ?", {id}), "planned");
  q->repo.SyncSepaRequests();
  EXPECT_EQ(q->feld("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {offen[0].ID}), "open");
  // An amount that cannot be read is no amount of 0, which would count the transfer as paid.
  db.exec("ALTER TABLE `sepa_requests` RENAME TO `sepa_requests_weg`");
  // The message is kept in a variable so that the table has its name back before anything is
  // checked; the later steps need it.
  const std::string unlesbar = errorOf([&] { q->repo.QuelleZahlbarAm("booking_transfer", id, ""); });
  db.exec("ALTER TABLE `sepa_requests_weg` RENAME TO `sepa_requests`");
  // Searching backwards from position 0 succeeds only at the very start, so this tests for the
  // prefix and leaves the database's own error text open.
  EXPECT_EQ(unlesbar.rfind("Betrag der SEPA-Vormerkung konnte nicht gelesen werden: ", 0), 0u) << unlesbar;
  // The booking is reversed: its planned transfer is no longer payable.
  buchungen.Cancel(buchung, "Fehlbuchung", 0);
  q->repo.SyncSepaRequests();
  EXPECT_EQ(q->feld("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {offen[0].ID}), "cancelled");
}

// Of three open invoices only one may get an order: the second uses a mandate bound to another
// business, and the third a mandate that has lapsed.
TEST_P(SepaQueue, SynchronisationFolgtDenRechnungen) {
  int64_t bezahlt = q->rechnung("RE-1", 10, q->mandat);
  int64_t fremd = q->rechnung("RE-2", 10, q->neuesMandat("M-B", "DE89370400440532013000", q->l.betrieb("b")));
  int64_t alt = q->rechnung("RE-3", 10, q->neuesMandat("M-ALT", "DE89370400440532013000"));
  q->l.db.exec("UPDATE `customer_sepa_mandates` SET `last_used` = '2023-05-10' WHERE `mandate_reference` = 'M-ALT'");
  // The clock is fixed because expiry depends on it: 2026-05-10 is exactly 36 months after the
  // last use set above.
  q->repo.Jetzt = [] { return std::chrono::sys_days{std::chrono::year{2026} / 5 / 10}; };
  q->repo.SyncSepaRequests();
  EXPECT_EQ(q->feld("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {q->auftrag(bezahlt)}), "open");
  EXPECT_FALSE(q->l.db.queryOpt("SELECT 1 FROM `sepa_requests` WHERE `source_id` = ?", {fremd}));
  EXPECT_FALSE(q->l.db.queryOpt("SELECT 1 FROM `sepa_requests` WHERE `source_id` = ?", {alt}));
  EXPECT_EQ(q->feld("SELECT `status` FROM `customer_sepa_mandates` WHERE `mandate_reference` = 'M-ALT'"), "expired");
  // Once the invoice is paid, the next synchronisation has to withdraw its open order, or the
  // customer would be debited again.
  q->l.db.exec("UPDATE `documents` SET `paid_amount` = 10, `status` = 'paid' WHERE `id` = ?", {bezahlt});
  q->repo.SyncSepaRequests();
  EXPECT_EQ(q->feld("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {q->auftrag(bezahlt)}), "cancelled");
  // Pins the boundary: the mandate lapses on the day the 36 months are full, not the day before.
  // One without a last use does not lapse by this rule, even ten years on.
  EXPECT_TRUE(MandatVerfallen("2023-05-10", std::chrono::sys_days{std::chrono::year{2026} / 5 / 10}));
  EXPECT_FALSE(MandatVerfallen("2023-05-10", std::chrono::sys_days{std::chrono::year{2026} / 5 / 9}));
  EXPECT_FALSE(MandatVerfallen("", std::chrono::sys_days{std::chrono::year{2036} / 1 / 1}));
}

// Asks for the payable state and amount of incoming invoices directly, without orders or exports,
// over currency, discount, partial payment and status.
TEST_P(SepaQueue, ZahlbarkeitEingangsrechnung) {
  // The row text is pasted into the statement; its leading question mark takes the business id,
  // and the source format is added at the end.
  auto ein = [&](const std::string& werte) {
    return q->l.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, "
                        "`invoice_date`, `total_net`, `total_tax`, `total_gross`, `currency`, `exchange_rate`, "
                        "`status`, `paid_amount`, `skonto_pct`, `skonto_days`, `source_format`) VALUES (" + werte + ", 'manual')",
                        {q->l.betrieb("a")})
        .lastInsertId;
  };
  // Money paid on it stands in its postings: the group's reckoning reads
  // them (a payment of 40,00 against the supplier).
  auto gezahlt = [&](int64_t id, double betrag) {
    q->l.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                 "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`, `source_id`) VALUES "
                 "(?, '2026-03-02', 'Zahlung', ?, ?, ?, (SELECT MIN(`id`) FROM `fiscal_years`), ?, "
                 "'incoming_invoice_payment', ?)",
                 {"EZ-" + std::to_string(id), q->l.konto("1600"), q->l.konto("1200"), betrag, q->l.betrieb("a"), id});
  };
  // The payable amount is in euros: E1 gives 110 / 1.1 = 100, while E2 has no rate and cannot be
  // paid. With 2 percent within 10 days, E3 costs 98 on 5 March, but E4 the full 100 on 20 March.
  // E5 is within the term too, yet after a payment of 40 the plain rest of 60 is due, without
  // discount. E6 is settled, and E7 is not booked yet.
  struct Fall {
    std::string werte, datum, zustand;
    double betrag;
  } faelle[] = {
      {"?, 'L', 'E1', '2026-03-01', 110, 0, 110, 'USD', 1.1, 'booked', 0, 0, 0", "", "zahlbar", 100},
      {"?, 'L', 'E2', '2026-03-01', 100, 0, 100, 'USD', NULL, 'booked', 0, 0, 0", "", "weg", 0},
      {"?, 'L', 'E3', '2026-03-01', 100, 0, 100, 'EUR', NULL, 'booked', 0, 2, 10", "2026-03-05", "zahlbar", 98},
      {"?, 'L', 'E4', '2026-03-01', 100, 0, 100, 'EUR', NULL, 'booked', 0, 2, 10", "2026-03-20", "zahlbar", 100},
      {"?, 'L', 'E5', '2026-03-01', 100, 0, 100, 'EUR', NULL, 'booked', 40, 2, 10", "2026-03-05", "zahlbar", 60},
      {"?, 'L', 'E6', '2026-03-01', 100, 0, 100, 'EUR', NULL, 'paid', 100, 0, 0", "", "erledigt", 0},
      {"?, 'L', 'E7', '2026-03-01', 100, 0, 100, 'EUR', NULL, 'new', 0, 0, 0", "", "weg", 0},
  };
  for (const auto& f : faelle) {
    const int64_t id = ein(f.werte);
    // E5 needs its payment as a posting too; the paid_amount column in its row is not enough.
    if (f.werte.find("'E5'") != std::string::npos) gezahlt(id, 40);
    Zahlbarkeit z = q->repo.QuelleZahlbarAm("incoming_invoice", id, f.datum);
    EXPECT_EQ(z.Zustand, f.zustand) << f.werte;
    EXPECT_NEAR(z.Betrag, f.betrag, 1e-9) << f.werte;
  }
  // An unknown invoice gives the same state as one that may not be paid, not an exception.
  EXPECT_EQ(q->repo.QuelleZahlbarAm("incoming_invoice", 99999, "").Zustand, "weg");
}

// The names appear in the test output, so a failure shows which database it happened on.
INSTANTIATE_TEST_SUITE_P(Dialekte, SepaQueue, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MariaDB" : "SQLite"; });

// A process killed during exports leaves no export without its file.
TEST(SepaQueueAbbruch, KillWaehrendExporten) {
  // The child process opens the database again by its path, which is why this test uses SQLite.
  Queue q(false);
  for (int i = 0; i < 200; ++i) q.rechnung("RE-" + std::to_string(i), 10, q.mandat);
  q.repo.SyncSepaRequests();
  std::string pfad = q.l.path();
  std::vector<int64_t> ids;
  for (const auto& r : q.l.db.query("SELECT `id` FROM `sepa_requests` ORDER BY `id`")) ids.push_back(r.get<int64_t>(0));
  // An open SQLite connection must not be carried across a fork, so it is closed first and each
  // process opens its own.
  q.l.db.close();
  pid_t kind = fork();
  if (kind == 0) {
    db::DB db = db::openSQLite(pfad);
    SepaExportRepository r(db, q.uploads.path().string());
    // One export per order gives up to 200 separate commits, and so many moments at which the kill
    // can strike.
    for (int64_t id : ids) {
      try {
        r.CreateQueueDirectDebitExport(q.konto, "", "2026-03-20", {id}, 0);
      } catch (const std::exception&) {
        // _exit leaves at once, without returning into the test framework and without destroying
        // the child's copy of q.
        _exit(3);
      }
    }
    _exit(0);
  }
  {
    // Killed in the middle of its work: after a few exports, whatever the machine's speed.
    // Read through reader connections, which neither switch the journal
    // mode nor fail at once on a busy file, so the run beside is not disturbed.
    db::DB blick = db::openSQLite(pfad);
    // Waits for at least three exports, for at most 3000 times 20 ms, which is about a minute.
    for (int i = 0; i < 3000; ++i) {
      if (blick.queryRow("SELECT COUNT(*) FROM `sepa_exports`").get<int64_t>(0) >= 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    blick.close();
  }
  // A short delay after the last look, so the kill lands somewhere in the running work and not
  // right at an observed commit.
  std::this_thread::sleep_for(std::chrono::milliseconds(7));
  kill(kind, SIGKILL);
  int st = 0;
  // The child has to be gone before the database is opened again; only then is the state on disk
  // final.
  waitpid(kind, &st, 0);
  db::DB db = db::OpenSQLiteScratch(pfad);
  SepaExportRepository r(db, q.uploads.path().string());
  // A page of 1000 holds all of the at most 200 exports, so the loop below misses none.
  auto [liste, total] = r.ListPage(1, 1000);
  // Without any export the loop below would pass without having checked anything.
  EXPECT_GT(total, 0);
  // DateiPfad also gives a file its final name if the kill came between the commit and the rename,
  // so each listed export must have one now.
  for (const auto& e : liste) EXPECT_TRUE(std::filesystem::exists(r.DateiPfad(r.Get(e.ID)))) << e.ID;
  // Each export holds one order, so the two counts must agree; a difference would mean a
  // half-finished export was kept.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `sepa_requests` WHERE `status` = 'exported'").get<int64_t>(0), total);
}

}  // namespace
}  // namespace kh::finance
