// Every money write on an invoice beside every other one: the payment form,
// a credit note of part and of all of it, the cancellation, the write-off,
// a bank line and a collective payment that names the invoice, the deletion
// of its payment, and the SEPA queue of its mandate: the synchronisation,
// the export of its direct debit, the debit's collection on the statement
// and its return queued again. One after the other in both orders (two
// tabs: each page was loaded before the other wrote), and on MariaDB the
// pairs of a payment beside a correction at the same moment, behind a
// barrier. After every pair the kept figures are the bookings' (the
// consistency check), the payments never exceed the invoice's gross, the
// invoice's state says what the ledger holds for it, what its direct debit
// has queued and exported never exceeds what it owes, and every answer
// names what it wrote or why it wrote nothing. The pairs that matter most
// also race with two servers of the program on one MariaDB database, one
// write in each process, under the same checks.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "betriebe/belege/anzahlungen.h"
#include "finance/ausgang_offen.h"
#include "finance/bankimport/manuell.h"
#include "finance/ledger.h"
#include "finance/offene_betraege.h"
#include "finance/sepa/sepa_queue.h"
#include "httpd/server.h"
#include "testutil/kind.h"
#include "testutil/vollplatte.h"
#include "web/bank/bestaetigen_testbasis.h"
#include "web/zweitserver_testbasis.h"

namespace kh::web::banktest {
namespace {

int64_t grCent(double v) { return std::llround(v * 100); }

// The invoice of a pair (1,190.00: 1,000.00 net at 19 %), finalised with
// its postings, a second one the collective payment names beside it, and
// the statement lines that pay them.
struct Paar {
  int64_t rechnung = 0, zweite = 0, zeile = 0, sammelzeile = 0;
  std::string nummer;
};

struct Geldrennen : Bestaetigen {
  int64_t mandat = 0;
  explicit Geldrennen(const testutil::MariaDBServer* m) : Bestaetigen(m) {
    // The customer collects by direct debit from the business's bank account.
    db.exec("UPDATE `bank_accounts` SET `sepa_creditor_id` = 'DE98ZZZ09999999999', `bic` = 'BYLADEM1001' WHERE `id` = ?",
            {haus});
    mandat = db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
                     "`account_holder`, `sign_date`, `sequence_type`, `status`) VALUES (?, 0, 'M-RENNEN', "
                     "'DE89370400440532013000', 'Müller & Söhne KG', '2024-01-15', 'RCUR', 'active')",
                     {kunde})
                 .lastInsertId;
  }
  int64_t finalisiert(double netto, int64_t mandatID = 0) {
    betriebe::DocumentInput in;
    in.SepaMandateID = mandatID;
    const int64_t id = entwurf("invoice", {{"Einbauschrank", 1, netto, "", "", 19}}, 0, 0, in);
    repo().Finalize(id, chefID);
    return id;
  }
  Paar paar() {
    Paar p;
    p.rechnung = finalisiert(1000, mandat);
    p.zweite = finalisiert(100);
    p.nummer = laden(p.rechnung).DocumentNumber;
    p.zeile = zeile(1190, "Rechnung " + p.nummer, "E2E-" + p.nummer);
    p.sammelzeile = zeile(1309, p.nummer + " " + laden(p.zweite).DocumentNumber, "E2E-S-" + p.nummer);
    return p;
  }
};

struct Schreiben {
  std::string name;
  std::function<Antwort(Geldrennen&, Browser&, const Paar&)> tun;
};

// A write of the repository (the synchronisation, as its job runs it) as a
// page would answer it.
Antwort grAntwort(const std::function<std::string()>& f) {
  Antwort a;
  a.status = 200;
  try {
    a.body = f();
  } catch (const std::exception& e) {
    a.body = std::string("Fehler: ") + e.what();
  }
  return a;
}

// The end-to-end id and amount the export wrote for the order.
std::pair<std::string, double> exportPosten(Geldrennen& s, int64_t auftrag) {
  const auto item = s.db.queryRow("SELECT `end_to_end_id`, `amount` FROM `sepa_export_items` WHERE `request_id` = ? "
                                  "ORDER BY `id` DESC LIMIT 1",
                                  {auftrag});
  return {item.get<std::string>(0), item.get<double>(1)};
}

// The invoice's direct debit in the status asked, if it has one.
std::optional<int64_t> lastschrift(Geldrennen& s, const Paar& p, const std::string& status) {
  auto r = s.db.queryOpt("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'betrieb_invoice' AND `source_id` = ? "
                         "AND `status` = ?",
                         {p.rechnung, status});
  if (!r) return std::nullopt;
  return r->get<int64_t>(0);
}

const std::vector<Schreiben>& schreibvorgaenge() {
  static const std::vector<Schreiben> alle = {
      {"Zahlung",
       [](Geldrennen&, Browser& b, const Paar& p) {
         return b.postForm("/betriebe/invoices/" + std::to_string(p.rechnung) + "/payment",
                           formular({{"amount", "1.190,00"},
                                     {"payment_date", "2026-04-01"},
                                     {"method", "bank_transfer"}}));
       }},
      {"Gutschrift",
       [](Geldrennen&, Browser& b, const Paar& p) {
         return b.postForm("/betriebe/invoices/" + std::to_string(p.rechnung) + "/credit",
                           formular({{"manual_amount_gross", "119,00"}, {"manual_tax_rate", "19"},
                                     {"manual_label", "Kulanz"}, {"document_date", "2026-04-01"}}));
       }},
      {"volle Gutschrift",
       [](Geldrennen&, Browser& b, const Paar& p) {
         return b.postForm("/betriebe/invoices/" + std::to_string(p.rechnung) + "/credit",
                           formular({{"manual_amount_gross", "1.190,00"}, {"manual_tax_rate", "19"},
                                     {"manual_label", "Rücknahme"}, {"document_date", "2026-04-01"}}));
       }},
      {"Storno",
       [](Geldrennen&, Browser& b, const Paar& p) {
         return b.postForm("/betriebe/invoices/" + std::to_string(p.rechnung) + "/cancel",
                           formular({{"reason", "Doppelt berechnet"}}));
       }},
      {"Ausbuchung",
       [](Geldrennen&, Browser& b, const Paar& p) {
         return b.postForm("/betriebe/invoices/" + std::to_string(p.rechnung) + "/write-off",
                           formular({{"write_off_date", "2026-04-01"}, {"write_off_reason", "Insolvenz"}}));
       }},
      {"Bankzeile",
       [](Geldrennen& s, Browser& b, const Paar& p) { return s.bestaetigen(b, p.zeile, "receivable", p.rechnung); }},
      {"Sammelzahlung",
       [](Geldrennen&, Browser& b, const Paar& p) {
         return b.postForm("/finance/bank-import/transactions/link-multiple",
                           formular({{"tx_id", std::to_string(p.sammelzeile)},
                                     {"doc_kind", "outgoing_invoice"},
                                     {"target_ids[]", std::to_string(p.rechnung)},
                                     {"target_ids[]", std::to_string(p.zweite)}}));
       }},
      {"Zahlung löschen",
       [](Geldrennen& s, Browser& b, const Paar& p) {
         auto z = s.db.queryOpt("SELECT MAX(`id`) FROM `payments` WHERE `document_id` = ? AND `method` <> 'credit'",
                                {p.rechnung});
         if (!z || z->at(0).isNull()) return grAntwort([] { return std::string("keine Zahlung zu löschen"); });
         return b.postForm("/betriebe/payments/" + std::to_string(z->get<int64_t>(0)) + "/delete", formular({}));
       }},
      {"SEPA-Abgleich",
       [](Geldrennen& s, Browser&, const Paar&) {
         return grAntwort([&] {
           s.srv->SepaExports->SyncSepaRequests();
           return std::string("abgeglichen");
         });
       }},
      {"Lastschrift exportiert",
       [](Geldrennen& s, Browser& b, const Paar& p) {
         const auto offen = lastschrift(s, p, "open");
         if (!offen) return grAntwort([] { return std::string("keine Lastschrift vorgemerkt"); });
         return b.postForm("/finance/sepa-queue/export-direct-debit",
                           formular({{"bank_account_id", std::to_string(s.haus)},
                                     {"request_ids[]", std::to_string(*offen)}}));
       }},
      {"Lastschrift eingegangen",
       [](Geldrennen& s, Browser& b, const Paar& p) {
         const auto exportiert = lastschrift(s, p, "exported");
         if (!exportiert) return grAntwort([] { return std::string("keine Lastschrift exportiert"); });
         const auto [e2e, betrag] = exportPosten(s, *exportiert);
         const int64_t z = s.zeile(betrag, "SEPA-Lastschrift " + p.nummer, e2e);
         return s.bestaetigen(b, z, "receivable", p.rechnung);
       }},
      {"Rücklastschrift erneut",
       [](Geldrennen& s, Browser& b, const Paar& p) {
         const auto exportiert = lastschrift(s, p, "exported");
         if (!exportiert) return grAntwort([] { return std::string("keine Lastschrift exportiert"); });
         const auto [e2e, betrag] = exportPosten(s, *exportiert);
         const int64_t z =
             s.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, "
                       "`debtor_name`, `reference`, `end_to_end_id`, `is_return`, `return_reason`, `status`) VALUES "
                       "(?, '2026-04-08', ?, 'Müller & Söhne KG', 'Rücklastschrift', ?, 1, 'AM04', 'new')",
                       {s.lauf, -betrag, e2e})
                 .lastInsertId;
         const Antwort rueck = s.bestaetigen(b, z, "sepa_return", *exportiert);
         if (!lastschrift(s, p, "returned")) return rueck;
         return b.postForm("/finance/sepa-queue/" + std::to_string(*exportiert) + "/erneut", formular({}));
       }},
  };
  return alle;
}

// What the pair left, checked against the bookings; `antworten` are the
// two answers, each a success or a refusal in words.
void pruefen(Geldrennen& s, const Paar& p, const std::vector<Antwort>& antworten) {
  for (const auto& a : finance::OffeneBetraegePruefen(s.db).Abweichungen) ADD_FAILURE() << a.Text();
  for (const auto& a : antworten) {
    EXPECT_TRUE(a.status == 303 || a.status == 200) << a.status << " " << a.body.substr(0, 300);
    const std::string worte = a.ziel() + a.body;
    EXPECT_FALSE(enthaelt(worte, "interner+Fehler") || enthaelt(worte, "interner Fehler")) << worte.substr(0, 400);
  }
  const auto r = s.db.queryRow("SELECT `status`, `paid_amount`, `total_gross`, (SELECT COALESCE(SUM(`amount`), 0) FROM "
                               "`payments` WHERE `document_id` = d.`id`) FROM `documents` d WHERE `id` = ?",
                               {p.rechnung});
  const std::string status = r.get<std::string>(0);
  EXPECT_LE(grCent(r.get<double>(3)), 119000) << "Zahlungen über dem Rechnungsbetrag";
  // A credit note and the cancellation together take back the invoice once.
  EXPECT_LE(grCent(s.db.queryRow("SELECT COALESCE(SUM(-`total_gross`), 0) FROM `documents` WHERE "
                                 "`parent_document_id` = ? AND `document_type` = 'credit_note'",
                                 {p.rechnung})
                       .get<double>(0)),
            119000)
      << "mehr gutgeschrieben als berechnet";
  EXPECT_EQ(grCent(r.get<double>(1)), grCent(r.get<double>(3))) << "bezahlter Betrag und Zahlungen";
  // The invoice's group on its receivable: open when positive, owed back
  // when negative.
  const int64_t buch = grCent(finance::AusgangOffenLautBuchungen(s.db, p.rechnung));
  if (status == "written_off") EXPECT_EQ(buch, 0) << "ausgebucht und trotzdem bezahlt oder erstattet";
  if (status == "paid") EXPECT_LE(buch, 0);
  if (status == "open" || status == "partially_paid") EXPECT_GT(buch, 0);
  // Every credit note of it owes back at most what the group holds below
  // zero, and together they owe exactly that.
  int64_t zurueck = 0;
  for (const auto& g : s.db.query("SELECT ABS(`total_gross`) - `paid_amount` FROM `documents` WHERE "
                                  "`parent_document_id` = ? AND `document_type` = 'credit_note'",
                                  {p.rechnung}))
    zurueck += grCent(g.get<double>(0));
  if (status != "paid" || zurueck > 0) EXPECT_EQ(zurueck, std::max<int64_t>(0, -buch)) << "Gutschriften und Forderung";
  // What the invoice's direct debit has queued and on its way never
  // exceeds what it owes, and an invoice no longer collectable queues none.
  const auto lastschriften = s.db.queryRow(
      "SELECT COALESCE(SUM(CASE WHEN `status` = 'open' THEN `amount` END), 0), COALESCE(SUM(CASE WHEN `status` = "
      "'exported' THEN `amount` END), 0) FROM `sepa_requests` WHERE `source_type` = 'betrieb_invoice' AND "
      "`source_id` = ?",
      {p.rechnung});
  const int64_t vorgemerkt = grCent(lastschriften.get<double>(0)), unterwegs = grCent(lastschriften.get<double>(1));
  EXPECT_LE(vorgemerkt + unterwegs, std::max<int64_t>(0, buch)) << "Lastschrift über dem offenen Betrag";
  if (status != "open" && status != "partially_paid") EXPECT_EQ(vorgemerkt, 0) << "Lastschrift ohne offenen Betrag";
  if (unterwegs > 0) EXPECT_TRUE(status == "open" || status == "partially_paid") << status;
  // What its refunds have queued and on their way never exceeds what the
  // group still owes back.
  EXPECT_LE(grCent(s.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `sepa_requests` WHERE `source_type` = "
                                 "'betrieb_refund' AND `status` IN ('open', 'exported') AND (`source_id` = ? OR "
                                 "`source_id` IN (SELECT `id` FROM `documents` WHERE `parent_document_id` = ? AND "
                                 "`document_type` = 'credit_note'))",
                                 {p.rechnung, p.rechnung})
                       .get<double>(0)),
            std::max<int64_t>(0, -buch))
      << "Erstattung über dem Guthaben";
  // The money of an invoice that had nothing open (paid, cancelled, written
  // off) is never the surplus of the other one the line names.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `bookings` WHERE `description` LIKE 'Überzahlung Rechnung %' AND `amount` >= "
                   "1190 AND `reference` = ?",
                   {s.laden(p.zweite).DocumentNumber}),
            0);
}

using Geldtueren = testbasis::AufBeidenDatenbanken<Geldrennen>;

TEST_P(Geldtueren, JedesPaarNacheinander) {
  Geldrennen& s = stand();
  for (const auto& a : schreibvorgaenge())
    for (const auto& b : schreibvorgaenge()) {
      SCOPED_TRACE(a.name + " → " + b.name);
      const Paar p = s.paar();
      Browser tabA = s.chef, tabB = s.chef;
      std::vector<Antwort> antworten{a.tun(s, tabA, p), b.tun(s, tabB, p)};
      pruefen(s, p, antworten);
      // The page's own words for the case of the issue: the payment that
      // meets a written-off invoice says so and books nothing.
      if (a.name == "Ausbuchung" && (b.name == "Zahlung" || b.name == "Bankzeile")) {
        EXPECT_TRUE(enthaelt(antworten[1].ziel() + antworten[1].body, "ausgebucht")) << antworten[1].ziel();
        EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {p.rechnung}), 0);
      }
      // A direct debit on its way is money coming: a payment, credit note,
      // cancellation or write-off beside it is refused by name, and its own
      // collection settles the invoice and the debit.
      static const std::set<std::string> daneben = {"Zahlung", "Gutschrift", "volle Gutschrift", "Storno",
                                                    "Ausbuchung", "Bankzeile", "Sammelzahlung"};
      if (a.name == "Lastschrift exportiert" && daneben.count(b.name)) {
        EXPECT_TRUE(enthaelt(antworten[1].ziel() + antworten[1].body, "SEPA-Lastschrift")) << antworten[1].ziel();
        EXPECT_EQ(s.feld(p.rechnung, "status"), "open");
        EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {p.rechnung}), 0);
      }
      if (a.name == "Lastschrift exportiert" && b.name == "Lastschrift eingegangen") {
        EXPECT_EQ(s.feld(p.rechnung, "status"), "paid");
        EXPECT_FALSE(lastschrift(s, p, "exported"));
        EXPECT_TRUE(lastschrift(s, p, "paid"));
      }
    }
}

// At the same moment: a payment (form, bank line, collective payment, the
// export of its direct debit, the synchronisation of the queue) beside a
// correction of the same invoice, each pair a few times, since either may
// come first.
TEST_P(Geldtueren, ZahlungUndKorrekturGleichzeitig) {
  if (!GetParam()) GTEST_SKIP() << "SQLite nimmt jeden Schreibvorgang nacheinander";
  Geldrennen& s = stand();
  const auto& alle = schreibvorgaenge();
  auto finden = [&](const std::string& n) {
    return *std::find_if(alle.begin(), alle.end(), [&](const Schreiben& x) { return x.name == n; });
  };
  for (const char* zahlung : {"Zahlung", "Bankzeile", "Sammelzahlung", "Lastschrift exportiert", "SEPA-Abgleich"})
    for (const char* korrektur : {"Gutschrift", "volle Gutschrift", "Storno", "Ausbuchung"})
      for (int runde = 0; runde < 2; ++runde) {
        SCOPED_TRACE(std::string(zahlung) + " ∥ " + korrektur);
        const Paar p = s.paar();
        const Schreiben a = finden(zahlung), b = finden(korrektur);
        std::atomic<int> bereit{0};
        std::vector<Antwort> antworten(2);
        auto lauf = [&](const Schreiben& w, size_t i) {
          Browser tab = s.chef;
          ++bereit;
          while (bereit < 2) std::this_thread::yield();
          antworten[i] = w.tun(s, tab, p);
        };
        std::thread eins(lauf, a, 0), zwei(lauf, b, 1);
        eins.join();
        zwei.join();
        pruefen(s, p, antworten);
      }
}

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

// The disk runs full just as the payment's posting is written: the payment
// is not kept without it, whichever door brings it, and the answer names
// the full disk. With room again the same payment books whole.
TEST_P(Geldtueren, VollePlatteBeimBuchenBehaeltKeineZahlung) {
  Geldrennen& s = stand();
  const Paar p = s.paar();
  auto voll = [&](bool an) {
    if (s.db.isMariaDB())
      testutil::vollplatte::mariadbSetzen(s.db, {"bookings"}, an, "t_voll_", {"INSERT"});
    else if (an)
      s.db.exec("CREATE TRIGGER `t_voll_bookings` BEFORE INSERT ON `bookings` BEGIN SELECT RAISE(ABORT, 'database or "
                "disk is full'); END");
    else
      s.db.exec("DROP TRIGGER `t_voll_bookings`");
  };
  auto zahlungen = [&] { return s.zahl("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {p.rechnung}); };
  const std::vector<Schreiben>& alle = schreibvorgaenge();
  voll(true);
  for (const char* name : {"Zahlung", "Bankzeile", "Sammelzahlung"}) {
    SCOPED_TRACE(name);
    const auto w = std::find_if(alle.begin(), alle.end(), [&](const Schreiben& x) { return x.name == name; });
    Browser tab = s.chef;
    const Antwort a = w->tun(s, tab, p);
    EXPECT_EQ(zahlungen(), 0);
    EXPECT_EQ(s.feld(p.rechnung, "status"), "open");
    EXPECT_TRUE(enthaelt(a.body + a.ziel(), "Speicherplatz")) << a.status << " " << a.ziel() << a.body.substr(0, 300);
    EXPECT_FALSE(enthaelt(a.ziel(), "Keine+Buchung+in+der+zentralen+Buchhaltung")) << a.ziel();
  }
  voll(false);
  Browser tab = s.chef;
  schreibvorgaenge().front().tun(s, tab, p);
  EXPECT_EQ(zahlungen(), 1);
  EXPECT_EQ(s.feld(p.rechnung, "status"), "paid");
  for (const auto& a : finance::OffeneBetraegePruefen(s.db).Abweichungen) ADD_FAILURE() << a.Text();
}

// A payment's posting taken back from the journal, for each kind of
// payment posting: the payment goes with it, the document's state and its
// kept figure follow the ledger, and the bank lines no longer see it paid.
// The reversal alone, past the page, is refused.
TEST_P(Geldtueren, ZahlungsbuchungImJournalZurueckgenommen) {
  Geldrennen& s = stand();
  struct Fall {
    std::string name;
    std::function<int64_t()> beleg;  // the document, with its payment recorded
    double zahlung;                  // the payment whose posting is taken back
    std::string status;              // the document's state afterwards
  };
  betriebe::DocumentInput mitSkonto;
  mitSkonto.DocumentDate = "2026-03-16";
  mitSkonto.SkontoPct = 2;
  mitSkonto.SkontoDays = 10;
  const std::vector<Fall> faelle = {
      {"Zahlung", [&] { return s.finalisiert(1000); }, 1190, "open"},
      {"Anzahlung",
       [&] {
         const int64_t id = s.entwurf("invoice", {{"Anzahlung", 1, 1000, "", "", 19}});
         betriebe::RechnungsartSetzen(s.repo(), id, "down_payment");
         s.repo().Finalize(id, s.chefID);
         return id;
       },
       1190, "open"},
      {"Skonto",
       [&] {
         const int64_t id = s.entwurf("invoice", {{"Einbauschrank", 1, 1000, "", "", 19}}, 0, 0, mitSkonto);
         s.repo().Finalize(id, s.chefID);
         s.repo().RecordPayment(id, "2026-03-20", 1166.20, s.bank, s.chefID);
         return id;
       },
       23.80, "partially_paid"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const int64_t id = f.beleg();
    if (f.name != "Skonto") s.repo().RecordPayment(id, "2026-03-20", f.zahlung, s.bank, s.chefID);
    EXPECT_EQ(s.feld(id, "status"), "paid");
    // A line naming the paid invoice is told it is paid, until its payment is gone.
    const auto bezahltGenannt = [&](int64_t beleg) {
      const auto d = s.laden(beleg);
      int64_t n = 0;
      for (const auto& b : finance::BezahlteBelegeZuZwecken(s.db, {"Zahlung " + d.DocumentNumber}, {d.BetriebID},
                                                            "2026-01-01"))
        n += b.Nummer == d.DocumentNumber;
      return n;
    };
    EXPECT_EQ(bezahltGenannt(id), 1);
    const int64_t buchung = s.zahl("SELECT MAX(`main_db_source_id`) FROM `payments` WHERE `document_id` = ? AND "
                                   "`main_db_source_type` = 'bookings' AND ABS(`amount` - ?) < 0.005",
                                   {id, f.zahlung});
    ASSERT_GT(buchung, 0);
    try {
      finance::BookingRepository(s.db).Cancel(buchung, "", s.chefID);
      ADD_FAILURE() << "die Zahlungsbuchung allein storniert";
    } catch (const std::exception& e) {
      EXPECT_TRUE(enthaelt(e.what(), "Zahlungswesen")) << e.what();
    }
    const std::string pfad = "/finance/bookings/" + std::to_string(buchung);
    EXPECT_TRUE(enthaelt(s.chef.get(pfad).body, "Die Zahlung wird aus der Rechnung entfernt")) << f.name;
    const Antwort a = s.chef.postForm(pfad + "/cancel", formular({{"back", "/finance"}, {"cancel_reason", "Fehler"}}));
    EXPECT_EQ(a.status, 303);
    EXPECT_TRUE(enthaelt(a.ziel(), "zur%C3%BCckgenommen")) << a.ziel();
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ? AND ABS(`amount` - ?) < 0.005",
                     {id, f.zahlung}),
              0);
    EXPECT_GT(s.zahl("SELECT COUNT(*) FROM `bookings` WHERE `id` = ? AND `cancel_booking_id` > 0", {buchung}), 0);
    EXPECT_EQ(s.feld(id, "status"), f.status);
    EXPECT_EQ(bezahltGenannt(id), 0);
    for (const auto& x : finance::OffeneBetraegePruefen(s.db).Abweichungen) ADD_FAILURE() << x.Text();
  }
}

// A payment deleted beside a write-off, a cancellation and its refund, in
// each order: the deletion is refused where the money it took back is no
// longer there to give (the rest written off, the refund paid or on its
// way to the customer), and otherwise leaves the invoice as its ledger
// says, an open refund order taken back with it.
TEST_P(Geldtueren, ZahlungLoeschenNebenAusbuchungStornoUndErstattung) {
  Geldrennen& s = stand();
  auto storno = [&](const Paar& p) {
    return s.zahl("SELECT COALESCE(`cancelled_by_document_id`, 0) FROM `documents` WHERE `id` = ?", {p.rechnung});
  };
  const std::map<std::string, std::function<Antwort(const Paar&)>> schritte = {
      {"Teilzahlung",
       [&](const Paar& p) {
         return s.chef.postForm("/betriebe/invoices/" + std::to_string(p.rechnung) + "/payment",
                                formular({{"amount", "500,00"}, {"payment_date", "2026-04-01"}, {"method", "bank_transfer"}}));
       }},
      {"Zahlung",
       [&](const Paar& p) {
         return s.chef.postForm("/betriebe/invoices/" + std::to_string(p.rechnung) + "/payment",
                                formular({{"amount", "1.190,00"}, {"payment_date", "2026-04-01"}, {"method", "bank_transfer"}}));
       }},
      {"Ausbuchung",
       [&](const Paar& p) {
         return s.chef.postForm("/betriebe/invoices/" + std::to_string(p.rechnung) + "/write-off",
                                formular({{"write_off_date", "2026-04-02"}, {"write_off_reason", "Insolvenz"}}));
       }},
      {"Storno",
       [&](const Paar& p) {
         return s.chef.postForm("/betriebe/invoices/" + std::to_string(p.rechnung) + "/cancel",
                                formular({{"reason", "Doppelt berechnet"}}));
       }},
      {"Erstattung",
       [&](const Paar& p) {
         const int64_t z = s.zeile(-1190, "Erstattung Storno", "E2E-ERST-" + p.nummer, "2026-04-03");
         return s.bestaetigen(s.chef, z, "outgoing_credit", storno(p));
       }},
      {"SEPA-Erstattung",
       [&](const Paar& p) {
         return s.chef.postForm("/betriebe/invoices/" + std::to_string(storno(p)) + "/refund-sepa",
                                formular({{"refund_account_holder", "Müller & Söhne KG"},
                                          {"refund_iban", "DE02 1203 0000 0000 2020 51"},
                                          {"refund_bank_account_id", std::to_string(s.haus)}}));
       }},
      {"exportiert",
       [&](const Paar& p) {
         const int64_t id = s.zahl("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'betrieb_refund' AND "
                                   "`source_id` = ?",
                                   {storno(p)});
         return s.chef.postForm("/finance/sepa-queue/export",
                                formular({{"bank_account_id", std::to_string(s.haus)}, {"request_ids[]", std::to_string(id)}}));
       }},
  };
  struct Fall {
    std::vector<std::string> vorher, nachher;  // the steps before and after the deletion
    bool geloescht;
    std::string meldung;  // the deletion's words
  };
  const std::vector<Fall> faelle = {
      {{"Teilzahlung", "Ausbuchung"}, {}, false, "ausgebucht"},
      {{"Teilzahlung"}, {"Ausbuchung"}, true, "Zahlung+gel%C3%B6scht"},
      {{"Zahlung", "Storno"}, {}, true, "Zahlung+gel%C3%B6scht"},
      {{"Zahlung", "Storno", "Erstattung"}, {}, false, "bereits+erstattet"},
      {{"Zahlung", "Storno", "SEPA-Erstattung"}, {}, true, "Zahlung+gel%C3%B6scht"},
      {{"Zahlung", "Storno", "SEPA-Erstattung", "exportiert"}, {}, false, "exportiert"},
  };
  for (const auto& f : faelle) {
    std::string name;
    for (const auto& x : f.vorher) name += x + " → ";
    name += "Löschen";
    for (const auto& x : f.nachher) name += " → " + x;
    SCOPED_TRACE(name);
    const Paar p = s.paar();
    std::vector<Antwort> antworten;
    for (const auto& x : f.vorher) antworten.push_back(schritte.at(x)(p));
    const int64_t zahlungID = s.zahl("SELECT MIN(`id`) FROM `payments` WHERE `document_id` = ?", {p.rechnung});
    ASSERT_GT(zahlungID, 0);
    // Offered beside an invoice still standing, never beside its write-off.
    const std::string vorherStatus = s.feld(p.rechnung, "status");
    const std::string seite = s.chef.get("/betriebe/invoices/" + std::to_string(p.rechnung)).body;
    EXPECT_EQ(enthaelt(seite, "/betriebe/payments/" + std::to_string(zahlungID) + "/delete"),
              vorherStatus == "partially_paid")
        << "„löschen“ angeboten";
    const Antwort l = s.chef.postForm("/betriebe/payments/" + std::to_string(zahlungID) + "/delete", formular({}));
    EXPECT_TRUE(enthaelt(l.ziel(), f.meldung)) << l.ziel();
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payments` WHERE `id` = ?", {zahlungID}), f.geloescht ? 0 : 1);
    if (!f.geloescht) EXPECT_EQ(s.feld(p.rechnung, "status"), vorherStatus);
    antworten.push_back(l);
    for (const auto& x : f.nachher) antworten.push_back(schritte.at(x)(p));
    // An open refund order went with the money it would have paid back.
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `sepa_requests` WHERE `source_type` = 'betrieb_refund' AND `status` = 'open' "
                     "AND `source_id` = ?",
                     {storno(p)}),
              0);
    pruefen(s, p, antworten);
  }
}

INSTANTIATE_TEST_SUITE_P(Beide, Geldtueren, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

// Two servers of the program on one MariaDB database: what one process
// decided under the group's lock must hold for the other, with no figure
// or state kept in a process's memory between them. The second process is
// this binary started again as a listening server over the parent's
// database (its port in the file "port" of the folder it is given) until
// the parent writes "ende". Skipped in an ordinary run.
TEST(GeldrennenZweiterProzess, Kind) {
  const char* name = std::getenv("KH_GELD_ZWEIT_DB");
  if (!name) GTEST_SKIP() << "nur als zweiter Prozess der Geldtürtests";
  testbasis::zweitenServerBetreiben(name, std::getenv("KH_GELD_ZWEIT_ORDNER"));
}

// The latest credit note of the pair's invoice (its cancellation's or a
// manual one), 0 when it has none.
int64_t letzteGutschrift(Geldrennen& s, const Paar& p) {
  return s.zahl("SELECT COALESCE(MAX(`id`), 0) FROM `documents` WHERE `parent_document_id` = ? AND "
                "`document_type` = 'credit_note'",
                {p.rechnung});
}

// The money paid back on a credit note: queued as a SEPA transfer from its
// page, or confirmed as an outgoing bank line of what it owes back.
const std::vector<Schreiben>& erstattungen() {
  static const std::vector<Schreiben> alle = {
      {"SEPA-Erstattung",
       [](Geldrennen& s, Browser& b, const Paar& p) {
         const int64_t g = letzteGutschrift(s, p);
         if (g == 0) return grAntwort([] { return std::string("keine Gutschrift"); });
         return b.postForm("/betriebe/invoices/" + std::to_string(g) + "/refund-sepa",
                           formular({{"refund_account_holder", "Müller & Söhne KG"},
                                     {"refund_iban", "DE02 1203 0000 0000 2020 51"},
                                     {"refund_bank_account_id", std::to_string(s.haus)}}));
       }},
      {"Erstattung",
       [](Geldrennen& s, Browser& b, const Paar& p) {
         const int64_t g = letzteGutschrift(s, p);
         if (g == 0) return grAntwort([] { return std::string("keine Gutschrift"); });
         const double offen = s.db.queryRow("SELECT ABS(`total_gross`) - `paid_amount` FROM `documents` WHERE `id` = ?",
                                            {g})
                                  .get<double>(0);
         const int64_t z = s.zeile(-offen, "Erstattung Gutschrift", "E2E-ERST-" + p.nummer, "2026-04-03");
         return s.bestaetigen(b, z, "outgoing_credit", g);
       }},
  };
  return alle;
}

const Schreiben& schreibvorgang(const std::string& name) {
  for (const auto* liste : {&schreibvorgaenge(), &erstattungen()})
    for (const auto& w : *liste)
      if (w.name == name) return w;
  throw std::invalid_argument("kein Schreibvorgang " + name);
}

// The pairs whose money meets on one invoice's group, each run twice at the
// same moment: once with the first write in this process and the second
// over HTTP in the other server, once the other way round. The steps
// before are done first, one after the other, in this process.
TEST(GeldrennenZweitprozess, PaareAufZweiServern) {
  KH_REQUIRE_MARIADB(server);
  Geldrennen s(&server);
  struct Fall {
    std::vector<std::string> vorher;
    std::string eins, zwei;
  };
  const std::vector<Fall> faelle = {
      {{}, "Zahlung", "Bankzeile"},
      {{}, "Storno", "Zahlung"},
      {{}, "Sammelzahlung", "Ausbuchung"},
      {{}, "Lastschrift exportiert", "volle Gutschrift"},
      {{"Zahlung", "Storno"}, "SEPA-Erstattung", "Zahlung löschen"},
      {{"Zahlung", "volle Gutschrift"}, "SEPA-Erstattung", "Erstattung"},
      {{"Zahlung", "Gutschrift"}, "SEPA-Erstattung", "Zahlung löschen"},
  };
  // What a write leaves behind: postings, SEPA orders and their states,
  // exported items.
  auto stand = [&] {
    const auto r = s.db.queryRow(
        "SELECT (SELECT COUNT(*) FROM `bookings`), (SELECT COALESCE(SUM(`amount`), 0) FROM `bookings`), (SELECT "
        "COUNT(*) FROM `sepa_requests`), (SELECT COALESCE(GROUP_CONCAT(`status` ORDER BY `id`), '') FROM "
        "`sepa_requests`), (SELECT COUNT(*) FROM `sepa_export_items`)");
    return std::to_string(r.get<int64_t>(0)) + "/" + std::to_string(grCent(r.get<double>(1))) + "/" +
           std::to_string(r.get<int64_t>(2)) + "/" + r.get<std::string>(3) + "/" + std::to_string(r.get<int64_t>(4));
  };
  testutil::TempDir ordner;
  const std::string name = s.db.queryRow("SELECT DATABASE()").get<std::string>(0);
  const pid_t kind = testutil::kindStarten(
      "GeldrennenZweiterProzess.Kind", {"KH_GELD_ZWEIT_DB=" + name, "KH_GELD_ZWEIT_ORDNER=" + ordner.path().string()});
  testutil::aufDateiWarten(ordner.path() / "port");
  const int port = std::atoi(testutil::readFile(ordner.path() / "port").c_str());
  EXPECT_GT(port, 0) << "der zweite Prozess hat keinen Server gestartet";
  if (port > 0) {
    Browser fremd(port);
    EXPECT_EQ(fremd.anmelden("chef").status, 303);
    fremd.cookies[kBetriebCookie] = s.chef.cookies[kBetriebCookie];
    for (const auto& f : faelle)
      for (const bool einsHier : {true, false}) {
        SCOPED_TRACE(f.eins + (einsHier ? " (hier)" : " (dort)") + " ∥ " + f.zwei + (einsHier ? " (dort)" : " (hier)"));
        const Paar p = s.paar();
        for (const auto& v : f.vorher) {
          const std::string vor = stand();
          Browser tab = s.chef;
          const Antwort a = schreibvorgang(v).tun(s, tab, p);
          EXPECT_EQ(a.status, 303) << v;
          EXPECT_NE(stand(), vor) << v << " hat nichts geschrieben";
        }
        const std::string vorRennen = stand();
        std::atomic<int> bereit{0};
        std::vector<Antwort> antworten(2);
        auto lauf = [&](const Schreiben& w, bool hier, size_t i) {
          Browser tab = hier ? s.chef : fremd;
          ++bereit;
          while (bereit < 2) std::this_thread::yield();
          try {
            antworten[i] = w.tun(s, tab, p);
          } catch (const std::exception& e) {
            antworten[i].status = 0;
            antworten[i].body = std::string("Ausnahme: ") + e.what();
          }
        };
        std::thread eins(lauf, std::cref(schreibvorgang(f.eins)), einsHier, 0),
            zwei(lauf, std::cref(schreibvorgang(f.zwei)), !einsHier, 1);
        eins.join();
        zwei.join();
        pruefen(s, p, antworten);
        // Both sides were heard by a signed-in server, and one of them wrote.
        for (const auto& a : antworten) EXPECT_FALSE(a.ziel().starts_with("/login")) << a.ziel();
        EXPECT_NE(stand(), vorRennen) << "keiner der beiden hat geschrieben";
      }
  }
  testutil::writeFile(ordner.path() / "ende", "");
  const int status = testutil::kindErwarten(kind);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Status " << status;
}

}  // namespace
}  // namespace kh::web::banktest
