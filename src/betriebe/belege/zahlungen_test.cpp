#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "common/uhr.h"
#include "db/db.h"
#include "finance/ausgang_offen.h"
#include "finance/kontenrahmen.h"
#include "finance/ledger.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// The receivable tests' business, with invoices that may carry a cash
// discount and stay drafts on request.
struct Kasse : Bestand {
  using Bestand::Bestand;
  int64_t rechnung(const std::vector<std::pair<double, double>>& zeilen, double skonto = 0, int64_t tage = 0,
                   bool finalisieren = true) const {
    const int64_t id = entwurf(zeilen, "", skonto, tage);
    if (finalisieren) repo.Finalize(id, 1);
    return id;
  }
  double bezahlt(int64_t id) const { return spalte(id, "paid_amount"); }
  int64_t anzahl(const std::string& tabelle) const { return testutil::zeilen(db, tabelle); }
  // An active direct-debit mandate of the customer.
  int64_t mandat(const std::string& referenz) const {
    return db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
                   "`account_holder`, `sign_date`, `sequence_type`, `status`) VALUES (?, 0, ?, "
                   "'DE89370400440532013000', 'Kunde KG', '2024-01-15', 'RCUR', 'active')",
                   {kunde, referenz})
        .lastInsertId;
  }
};

// Payments with and without cash discount; the ledger stays balanced and
// the receivable account carries exactly the open amount.
void zahlungenUndSkonto(Kasse& k) {
  struct Fall {
    std::string name;
    std::vector<std::pair<double, double>> zeilen;
    double zahlung;
    std::string datum;
    std::string status;
    std::vector<std::pair<std::string, double>> skonto;  // posting number suffix and amount
  };
  const std::vector<Fall> faelle = {
      {"19 % in der Frist", {{1000, 19}}, 1166.20, "2026-03-24", "paid", {{"-01", 20.00}, {"-02", 3.80}}},
      {"nach der Frist", {{1000, 19}}, 1166.20, "2026-03-25", "partially_paid", {}},
      {"Rest ein Cent über Skonto", {{1000, 19}}, 1166.19, "2026-03-20", "paid", {{"-01", 20.01}, {"-02", 3.80}}},
      {"Rest drei Cent über Skonto", {{1000, 19}}, 1166.17, "2026-03-20", "partially_paid", {}},
      {"19 % und 7 %", {{100, 19}, {100, 7}}, 221.48, "2026-03-20", "paid",
       {{"-01", 2.00}, {"-02", 0.38}, {"-03", 2.00}, {"-04", 0.14}}},
      {"voll bezahlt", {{1000, 19}}, 1190.00, "2026-03-20", "paid", {}},
  };
  double offen = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const int64_t id = k.rechnung(f.zeilen, 2, 14);
    PaymentResult res;
    PaymentMeta m;
    m.Reference = "Auszug 7";
    m.Result = &res;
    k.repo.RecordPayment(id, f.datum, f.zahlung, k.bank, 1, m);
    EXPECT_EQ(k.status(id), f.status);
    EXPECT_GT(res.PaymentID, 0);
    const auto b = k.db.queryRow("SELECT `booking_number`, `description`, `amount` FROM `bookings` WHERE `id` = ?",
                                 {res.BookingID});
    char nr[64];
    std::snprintf(nr, sizeof nr, "ZE-%lld-2026-%06lld-P%04lld", (long long)k.betrieb, (long long)id,
                  (long long)res.PaymentID);
    EXPECT_EQ(b.get<std::string>(0), nr);
    EXPECT_NE(b.get<std::string>(1).find("(Ref: Auszug 7) [Überweisung]"), std::string::npos) << b.get<std::string>(1);
    EXPECT_EQ(res.SkontoApplied, !f.skonto.empty());
    EXPECT_EQ(res.SkontoBookingIDs.size(), f.skonto.size());
    for (size_t i = 0; i < f.skonto.size() && i < res.SkontoBookingIDs.size(); ++i) {
      auto s = k.db.queryRow("SELECT `booking_number`, `amount` FROM `bookings` WHERE `id` = ?",
                             {res.SkontoBookingIDs[i]});
      char sk[64];
      std::snprintf(sk, sizeof sk, "SK-%lld-2026-%06lld-P%04lld", (long long)k.betrieb, (long long)id,
                    (long long)res.SkontoPaymentID);
      EXPECT_EQ(s.get<std::string>(0), sk + f.skonto[i].first);
      EXPECT_EQ(fzCent(s.get<double>(1)), fzCent(f.skonto[i].second));
      // Every second row is the tax correction: the VAT child of the discount before it.
      auto v = k.db.queryRow("SELECT COALESCE(`parent_booking_id`, 0), COALESCE(`is_vat_booking`, 0) FROM `bookings` "
                             "WHERE `id` = ?",
                             {res.SkontoBookingIDs[i]});
      EXPECT_EQ(v.get<int64_t>(0), i % 2 ? res.SkontoBookingIDs[i - 1] : 0) << i;
      EXPECT_EQ(v.get<int64_t>(1), i % 2 ? 1 : 0) << i;
    }
    if (res.SkontoApplied) {
      auto p = k.db.queryRow("SELECT `reference`, `notes` FROM `payments` WHERE `id` = ?", {res.SkontoPaymentID});
      EXPECT_EQ(p.get<std::string>(0), "Skonto 2,00 %");
      if (f.zeilen.size() == 1)
        EXPECT_EQ(p.get<std::string>(1), "Skontoabzug: 1.190,00 € × 2,00 % = 23,80 € (Frist bis 24.03.2026)");
    }
    const auto g = k.db.queryRow("SELECT `total_gross`, `paid_amount` FROM `documents` WHERE `id` = ?", {id});
    offen += g.get<double>(0) - g.get<double>(1);
  }
  EXPECT_EQ(fzCent(k.saldo("1400")), fzCent(offen));
  // Money account and receivable: every payment row has exactly its posting.
  EXPECT_EQ(fzCent(k.saldo("1200")),
            fzCent(k.db.queryRow("SELECT SUM(`amount`) FROM `payments` WHERE `method` <> 'skonto'").get<double>(0)));
}

// Refusals change no table.
void ablehnungen(Kasse& k) {
  const int64_t entwurf = k.rechnung({{100, 19}}, 0, 0, false);
  const int64_t id = k.rechnung({{100, 19}});
  struct Fall {
    std::string name;
    int64_t beleg;
    std::string datum;
    double betrag;
    std::string meldung;
  };
  const std::vector<Fall> faelle = {
      {"Entwurf", entwurf, "2026-04-01", 10,
       "die Rechnung muss zuerst finalisiert werden, bevor eine Zahlung erfasst werden kann"},
      {"Betrag 0", id, "2026-04-01", 0, "der Zahlbetrag muss größer als 0 sein"},
      {"deutsches Datum", id, "05.03.2026", 10, "ungültiges Zahlungsdatum \"05.03.2026\" (erwartet JJJJ-MM-TT)"},
      {"31. Februar", id, "2026-02-31", 10, "ungültiges Zahlungsdatum \"2026-02-31\" (erwartet JJJJ-MM-TT)"},
      {"abgeschlossenes Jahr", id, "2025-12-30", 10,
       "das Geschäftsjahr 2025 ist abgeschlossen; Buchungsvorgänge mit dem Datum 30.12.2025 sind nicht mehr möglich"},
      {"kein Beleg", 999999, "2026-04-01", 10, "Rechnung nicht gefunden"},
  };
  k.db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `name` = '2025'");
  const int64_t zahlungen = k.anzahl("payments"), buchungen = k.anzahl("bookings");
  for (const auto& f : faelle) {
    const std::string e = fzMeldung([&] { k.repo.RecordPayment(f.beleg, f.datum, f.betrag, k.bank, 1); });
    EXPECT_EQ(e.substr(0, f.meldung.size()), f.meldung) << f.name << ": " << e;
  }
  EXPECT_EQ(k.anzahl("payments"), zahlungen);
  EXPECT_EQ(k.anzahl("bookings"), buchungen);
  EXPECT_EQ(k.status(id), "open");
  // Without a default receivable account no posting is possible: refused,
  // or in best-effort mode stored without posting, in one transaction.
  k.db.exec("UPDATE `betriebe` SET `main_db_receivable_account_id` = NULL WHERE `id` = ?", {k.betrieb});
  EXPECT_EQ(fzMeldung([&] { k.repo.RecordPayment(id, "2026-04-01", 10, k.bank, 1); }), "kein Debitoren-Konto ermittelbar");
  PaymentMeta m;
  m.BookingBestEffort = true;
  k.repo.RecordPayment(id, "2026-04-01", 10, k.bank, 1, m);
  EXPECT_EQ(k.anzahl("payments"), zahlungen + 1);
  EXPECT_EQ(k.anzahl("bookings"), buchungen);
  EXPECT_EQ(k.status(id), "partially_paid");
}

// A failed cash-discount posting leaves no discount: the payment stays,
// the invoice "partially_paid".
void skontoFehlschlag(Kasse& k) {
  const int64_t id = k.rechnung({{1000, 19}}, 2, 14);
  const int64_t naechste =
      k.db.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `payments`").get<int64_t>(0) + 2;
  char nr[64];
  std::snprintf(nr, sizeof nr, "SK-%lld-2026-%06lld-P%04lld-01", (long long)k.betrieb, (long long)id,
                (long long)naechste);
  // A row already holding the first discount number makes its insert fail.
  k.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `fiscal_year_id`) SELECT ?, '2026-03-01', 'belegt', ?, ?, 1, `id` FROM "
            "`fiscal_years` WHERE `name` = '2026'",
            {std::string(nr), k.konto("1200"), k.konto("1000")});
  PaymentResult res;
  PaymentMeta m;
  m.Result = &res;
  k.repo.RecordPayment(id, "2026-03-20", 1166.20, k.bank, 1, m);
  EXPECT_FALSE(res.SkontoApplied);
  EXPECT_EQ(k.status(id), "partially_paid");
  EXPECT_EQ(fzCent(k.bezahlt(id)), fzCent(1166.20));
  EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {id}).get<int64_t>(0), 1);
  EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'invoice_skonto'").get<int64_t>(0),
            0);
}

// Deleting: storno rows today, linked both ways; the status falls back;
// the discount stays until deleted itself; a second deletion is refused.
void loeschen(Kasse& k) {
  const int64_t id = k.rechnung({{1000, 19}}, 2, 14);
  PaymentResult res;
  PaymentMeta m;
  m.Result = &res;
  k.repo.RecordPayment(id, "2026-03-20", 1166.20, k.bank, 1, m);
  ASSERT_TRUE(res.SkontoApplied);
  auto liste = k.repo.ListPayments(id);
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0].Method, "skonto");  // same date: highest id first
  EXPECT_EQ(liste[1].BookingNumber.value_or(""), k.db.queryRow("SELECT `booking_number` FROM `bookings` WHERE `id` = ?",
                                                               {res.BookingID}).get<std::string>(0));
  EXPECT_EQ(liste[1].BookingDebitNumber.value_or(""), "1200");
  EXPECT_TRUE(liste[1].Deletable);

  auto ergebnis = k.repo.DeletePaymentMitErgebnis(res.PaymentID, 1);
  EXPECT_EQ(ergebnis.DocumentID, id);
  EXPECT_EQ(k.status(id), "partially_paid");
  EXPECT_EQ(fzCent(k.bezahlt(id)), fzCent(23.80));
  auto st = k.db.queryRow("SELECT s.`booking_number`, s.`cancel_booking_id`, o.`cancel_booking_id`, s.`id`, "
                          "s.`debit_account_id`, o.`credit_account_id`, s.`is_storno` FROM `bookings` o JOIN "
                          "`bookings` s ON s.`source_id` = o.`id` AND s.`source_type` = 'invoice_payment_reverse' "
                          "WHERE o.`id` = ?",
                          {res.BookingID});
  EXPECT_EQ(st.get<int64_t>(1), res.BookingID);
  EXPECT_EQ(st.get<int64_t>(2), st.get<int64_t>(3));
  EXPECT_EQ(st.get<int64_t>(4), st.get<int64_t>(5));
  EXPECT_EQ(st.get<int64_t>(6), 1);
  EXPECT_EQ(st.get<std::string>(0), k.db.queryRow("SELECT `booking_number` FROM `bookings` WHERE `id` = ?",
                                                    {res.BookingID}).get<std::string>(0) + "-STORNO");
  EXPECT_THROW(k.repo.DeletePayment(res.PaymentID, 1), ZahlungNichtGefunden);

  k.repo.DeletePayment(res.SkontoPaymentID, 1);
  // The reversal of the tax correction is the VAT child of the discount's reversal.
  auto kind = k.db.queryRow("SELECT COALESCE(s.`is_vat_booking`, 0), s.`parent_booking_id`, ps.`id` FROM `bookings` o "
                            "JOIN `bookings` s ON s.`id` = o.`cancel_booking_id` JOIN `bookings` ps ON ps.`id` = "
                            "o.`parent_booking_id` WHERE o.`id` = ?",
                            {res.SkontoBookingIDs.at(1)});
  EXPECT_EQ(kind.get<int64_t>(0), 1);
  EXPECT_EQ(kind.opt<int64_t>(1).value_or(0),
            k.db.queryRow("SELECT `cancel_booking_id` FROM `bookings` WHERE `id` = ?", {res.SkontoBookingIDs.at(0)})
                .get<int64_t>(0));
  EXPECT_EQ(k.status(id), "overdue");  // due 2026-03-24, long past
  EXPECT_EQ(fzCent(k.bezahlt(id)), 0);
  EXPECT_EQ(fzCent(k.saldo("1400")), fzCent(1190.00));
  EXPECT_EQ(fzCent(k.saldo("1776")), fzCent(-190.00));
  EXPECT_EQ(fzCent(k.saldo("1200")), 0);

  // A payment taken over from an import cannot be deleted.
  k.repo.RecordPayment(id, "2026-03-30", 100, k.bank, 1);
  const int64_t p = k.db.queryRow("SELECT MAX(`id`) FROM `payments`").get<int64_t>(0);
  k.db.exec("UPDATE `payments` SET `main_db_source_type` = 'bank_import_transactions' WHERE `id` = ?", {p});
  EXPECT_THROW(k.repo.DeletePayment(p, 1), ZahlungAusImport);
  // A closed year refuses before anything changes.
  k.db.exec("UPDATE `payments` SET `main_db_source_type` = 'bookings' WHERE `id` = ?", {p});
  const int64_t zahlungen = k.anzahl("payments"), buchungen = k.anzahl("bookings");
  k.db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `name` = ?", {uhr::heuteISO().substr(0, 4)});
  EXPECT_NE(fzMeldung([&] { k.repo.DeletePayment(p, 1); }).find("ist abgeschlossen"), std::string::npos);
  k.db.exec("UPDATE `fiscal_years` SET `is_closed` = 0");
  EXPECT_EQ(k.anzahl("payments"), zahlungen);
  EXPECT_EQ(k.anzahl("bookings"), buchungen);
  EXPECT_EQ(k.status(id), "partially_paid");
}

// Eight payments at once on one invoice: none is lost, one discount at most.
void gleichzeitig(Kasse& k) {
  const int64_t id = k.rechnung({{1000, 19}}, 2, 14);
  std::vector<std::thread> t;
  std::atomic<int> fehlgeschlagen{0};
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&] {
      try {
        k.repo.RecordPayment(id, "2026-03-20", 145.78, k.bank, 1);
      } catch (const std::exception& e) {
        ++fehlgeschlagen;
        ADD_FAILURE() << e.what();
      }
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(fehlgeschlagen.load(), 0);
  EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ? AND `method` = 'skonto'", {id})
                .get<int64_t>(0),
            1);
  EXPECT_EQ(fzCent(k.bezahlt(id)), fzCent(1190.00));
  EXPECT_EQ(k.status(id), "paid");
  EXPECT_EQ(fzCent(k.saldo("1400")), 0);
}

// Cancelling: credit note, mirror rows and offset, all or nothing.
void stornieren(Kasse& k) {
  struct Fall {
    std::string name;
    double bezahlt;
    std::string gutschriftStatus;
    double verrechnet;
  };
  const std::vector<Fall> faelle = {
      {"unbezahlt", 0, "refunded", 119.00},
      {"voll bezahlt", 119.00, "open", 0},
      {"teilweise bezahlt", 50.00, "partially_paid", 69.00},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const int64_t id = k.rechnung({{100, 19}});
    if (f.bezahlt > 0) k.repo.RecordPayment(id, "2026-04-01", f.bezahlt, k.bank, 1);
    const int64_t g = k.repo.Cancel(id, 1, "Irrtum");
    ASSERT_GT(g, 0);
    EXPECT_EQ(k.status(id), "cancelled");
    EXPECT_EQ(fzCent(k.bezahlt(id)), fzCent(f.bezahlt + f.verrechnet));
    EXPECT_EQ(k.status(g), f.gutschriftStatus);
    auto gs = k.db.queryRow("SELECT `total_gross`, `document_type`, `parent_document_id`, `is_locked`, `reference` "
                            "FROM `documents` WHERE `id` = ?",
                            {g});
    EXPECT_EQ(fzCent(gs.get<double>(0)), fzCent(-119.00));
    EXPECT_EQ(gs.get<std::string>(1), "credit_note");
    EXPECT_EQ(gs.get<int64_t>(2), id);
    EXPECT_EQ(gs.get<int64_t>(3), 1);
    auto z = k.db.queryRow("SELECT SUM(`quantity`), SUM(`line_gross`) FROM `document_items` WHERE `document_id` = ?",
                           {g});
    EXPECT_EQ(fzCent(z.get<double>(0)), -100);
    EXPECT_EQ(fzCent(z.get<double>(1)), fzCent(-119.00));
    EXPECT_EQ(fzMeldung([&] { k.repo.Cancel(id, 1); }), "diese Rechnung ist bereits storniert");
  }
  // Mirror rows undo the invoice: revenue and VAT are back at zero; the
  // receivable carries only the refunds still owed (paid money minus 0).
  EXPECT_EQ(fzCent(k.saldo("8400")), 0);
  EXPECT_EQ(fzCent(k.saldo("1776")), 0);
  EXPECT_EQ(fzCent(k.saldo("1400")), fzCent(-(119.00 + 50.00)));

  // A draft is deleted, not cancelled.
  const int64_t entwurf = k.rechnung({{10, 19}}, 0, 0, false);
  EXPECT_EQ(k.repo.Cancel(entwurf, 1), 0);
  EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {entwurf}).get<int64_t>(0), 0);

  // A mirror posting that cannot be made (today's year closed) stores nothing.
  const int64_t id = k.rechnung({{100, 19}});
  const int64_t belege = k.anzahl("documents"), zahlungen = k.anzahl("payments"), buchungen = k.anzahl("bookings");
  k.db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `name` = ?", {uhr::heuteISO().substr(0, 4)});
  EXPECT_NE(fzMeldung([&] { k.repo.Cancel(id, 1); }), "");
  k.db.exec("UPDATE `fiscal_years` SET `is_closed` = 0");
  EXPECT_EQ(k.anzahl("documents"), belege);
  EXPECT_EQ(k.anzahl("payments"), zahlungen);
  EXPECT_EQ(k.anzahl("bookings"), buchungen);
  EXPECT_EQ(k.status(id), "open");
}

// Credit notes: returned quantities of a discounted line, a manual
// amount, the creditable limit, the offset and the "refunded" invoice.
void gutschriften(Kasse& k) {
  DocumentInput in;
  in.CustomerID = k.kunde;
  in.DocumentDate = "2026-03-10";
  in.TaxRate = 19;
  DocumentItemInput a;
  a.Name = "A";
  a.Quantity = 2;
  a.UnitPriceNet = 50;
  a.TaxRate = 19;
  a.DiscountPct = 10;
  DocumentItemInput b = a;
  b.Name = "B";
  b.Quantity = 1;
  b.UnitPriceNet = 100;
  b.TaxRate = 7;
  b.DiscountPct = 0;
  in.Items = {a, b};
  const int64_t id = k.repo.createTyped(k.betrieb, "invoice", in);
  k.repo.Finalize(id, 1);
  const Document inv = k.repo.Get(id);
  ASSERT_EQ(fzCent(inv.TotalGross), fzCent(214.10));
  const int64_t zeileA = inv.Items.at(0).ID;

  const int64_t g1 = k.repo.CreateCreditNote(id, k.betrieb, {{zeileA, 1}}, "", 0, 0, "2026-04-01", 1);
  EXPECT_EQ(fzCent(k.repo.Get(g1).TotalGross), fzCent(-53.55));
  EXPECT_EQ(k.status(g1), "refunded");  // fully offset against the open invoice
  EXPECT_EQ(k.status(id), "partially_paid");
  EXPECT_EQ(fzCent(k.repo.OpenRefundAmount(g1)), 0);
  // Two more requested, one is left.
  const int64_t g2 = k.repo.CreateCreditNote(id, k.betrieb, {{zeileA, 2}}, "", 0, 0, "2026-04-02", 1);
  EXPECT_EQ(fzCent(k.repo.Get(g2).TotalGross), fzCent(-53.55));
  const int64_t belege = k.anzahl("documents"), zahlungen = k.anzahl("payments"), buchungen = k.anzahl("bookings");
  EXPECT_EQ(fzMeldung([&] { k.repo.CreateCreditNote(id, k.betrieb, {{zeileA, 1}}, "", 0, 0, "2026-04-03", 1); }),
            "bitte mindestens eine Position oder einen manuellen Gutschriftsbetrag angeben");
  EXPECT_EQ(fzMeldung([&] { k.repo.CreateCreditNote(id, k.betrieb, {}, "Kulanz", 107.01, 7, "2026-04-03", 1); }),
            "die Gutschrift über 107,01 € übersteigt den noch nicht gutgeschriebenen Rechnungsbetrag von 107,00 € "
            "(bereits gutgeschrieben: 107,10 €)");
  EXPECT_EQ(k.anzahl("documents"), belege);
  EXPECT_EQ(k.anzahl("payments"), zahlungen);
  EXPECT_EQ(k.anzahl("bookings"), buchungen);
  // The rest as a manual amount: the invoice is fully credited.
  const int64_t g3 = k.repo.CreateCreditNote(id, k.betrieb, {}, "Kulanz", 107.00, 7, "2026-04-03", 1);
  EXPECT_EQ(fzCent(k.repo.Get(g3).TaxTotal), fzCent(-7.00));
  EXPECT_EQ(k.status(id), "paid");  // offset in full; only one credit note of the whole amount means "refunded"
  EXPECT_EQ(fzCent(k.bezahlt(id)), fzCent(214.10));
  EXPECT_EQ(fzCent(k.saldo("1400")), 0);
  EXPECT_EQ(fzCent(k.saldo("8400") + k.saldo("8300")), 0);
  EXPECT_EQ(fzCent(k.saldo("1776") + k.saldo("1771")), 0);
  EXPECT_EQ(fzMeldung([&] { k.repo.CreateCreditNote(id, k.betrieb, {}, "", 1, 19, "", 1); }),
            "die Gutschrift über 1,00 € übersteigt den noch nicht gutgeschriebenen Rechnungsbetrag von 0,00 € "
            "(bereits gutgeschrieben: 214,10 €)");
  // One credit note of the whole amount marks the invoice "refunded".
  const int64_t id2 = k.rechnung({{100, 19}});
  k.repo.CreateCreditNote(id2, k.betrieb, {{k.repo.Get(id2).Items.at(0).ID, 1}}, "", 0, 0, "2026-04-05", 1);
  EXPECT_EQ(k.status(id2), "refunded");
  EXPECT_EQ(fzMeldung([&] { k.repo.CreateCreditNote(id2, k.betrieb, {}, "", 1, 19, "", 1); }),
            "die Rechnung ist bereits vollständig gutgeschrieben");

  // The VAT of a credit note per rate group, from the group's net rounded
  // once, as on an invoice (never the invoice line's rounded VAT scaled
  // down); an invoice priced in gross amounts is credited back to the cent.
  struct Posten {
    double menge, preis, satz;
  };
  struct Fall {
    const char* was;
    std::vector<Posten> zeilen;
    bool ausBrutto;
    std::map<size_t, double> zurueck;  // line index → quantity taken back
    double nachlass;                   // gross price reduction on line 0
    int64_t netto, steuer, brutto;     // cents of the credit note, negative
    const char* rechnungDanach;
  };
  const std::vector<Fall> faelle = {
      {"ein Stück von zwei zu 24,90 € bei 7 %", {{2, 24.90, 7}}, false, {{0, 1}}, 0, -2490, -174, -2664,
       "partially_paid"},
      {"Rücknahme und Nachlass in einer Satzgruppe", {{2, 24.90, 7}}, false, {{0, 1}}, 5.00, -2957, -207, -3164,
       "partially_paid"},
      {"Bruttopreise 3 × 9,99 € ganz zurück", {{1, 8.395, 19}, {1, 8.395, 19}, {1, 8.395, 19}}, true,
       {{0, 1}, {1, 1}, {2, 1}}, 0, -2519, -478, -2997, "refunded"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    DocumentInput r;
    r.CustomerID = k.kunde;
    r.DocumentDate = "2026-03-10";
    r.TaxRate = 19;
    for (const auto& z : f.zeilen) {
      DocumentItemInput p;
      p.Name = "Artikel";
      p.Quantity = z.menge;
      p.UnitPriceNet = z.preis;
      p.TaxRate = z.satz;
      r.Items.push_back(p);
    }
    const int64_t rid = k.repo.createTyped(k.betrieb, "invoice", r);
    if (f.ausBrutto) k.db.exec("UPDATE `documents` SET `totals_from_gross` = 1 WHERE `id` = ?", {rid});
    k.repo.Finalize(rid, 1);
    const Document rg = k.repo.Get(rid);
    std::map<int64_t, double> mengen;
    for (const auto& [i, m] : f.zurueck) mengen[rg.Items.at(i).ID] = m;
    std::vector<CreditDiscount> nachlaesse;
    if (f.nachlass > 0) nachlaesse.push_back({rg.Items.at(0).ID, f.nachlass, "Kratzer"});
    const int64_t gs = k.repo.CreateCreditNoteWithDiscounts(rid, k.betrieb, mengen, nachlaesse, "", 0, 0, "2026-04-07", 1);
    const Document g = k.repo.Get(gs);
    EXPECT_EQ(fzCent(g.SubtotalNet), f.netto);
    EXPECT_EQ(fzCent(g.TaxTotal), f.steuer);
    EXPECT_EQ(fzCent(g.TotalGross), f.brutto);
    double zeilenSteuer = 0;
    for (const auto& b : g.TaxBreakdown()) zeilenSteuer += b.Tax;
    EXPECT_EQ(fzCent(zeilenSteuer), f.steuer) << "Aufschlüsselung wie die Summe";
    if (f.ausBrutto) EXPECT_EQ(fzCent(g.TotalGross), -fzCent(rg.TotalGross));
    EXPECT_EQ(k.status(rid), f.rechnungDanach);
  }

  // A credit note of a project invoice enters the project once, negative and billed.
  const int64_t projekt = k.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `customer_id`, "
                                    "`default_tax_rate`) VALUES ('P0001', 'Bau', ?, 19)",
                                    {k.kunde})
                              .lastInsertId;
  const int64_t id3 = k.rechnung({{200, 19}});
  k.db.exec("UPDATE `documents` SET `project_id` = ? WHERE `id` = ?", {projekt, id3});
  const int64_t g4 = k.repo.CreateCreditNote(id3, k.betrieb, {}, "Kulanz", 119, 19, "2026-04-06", 1);
  auto e = k.db.query("SELECT `amount`, `tax_rate`, `billed`, `billable`, `entry_date`, `title` FROM "
                      "`erp_project_entries` WHERE `source_credit_note_id` = ?",
                      {g4});
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(fzCent(e[0].get<double>(0)), fzCent(-100));
  EXPECT_EQ(fzCent(e[0].get<double>(1)), fzCent(19));
  EXPECT_EQ(e[0].get<int64_t>(2), 1);
  EXPECT_EQ(e[0].get<int64_t>(3), 0);
  EXPECT_EQ(e[0].get<std::string>(4).substr(0, 10), "2026-04-06");
  EXPECT_EQ(e[0].get<std::string>(5), "Gutschrift " + k.repo.Get(g4).DocumentNumber);
  k.repo.createCreditProjectEntry(g4, projekt, 1);  // a second call adds nothing
  EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `erp_project_entries`").get<int64_t>(0), 1);
}

// A payment above what is open is refused unless the user confirmed it,
// for every kind of document a payment settles: the refusal writes
// nothing, the confirmed payment is taken as it is.
void ueberzahlung(Kasse& k) {
  const int64_t rechnung = k.rechnung({{100, 19}});
  const int64_t teil = k.rechnung({{100, 19}});
  k.repo.RecordPayment(teil, "2026-03-20", 100, k.bank, 1);
  const int64_t anzahlung = k.entwurf({{100, 19}});
  RechnungsartSetzen(k.repo, anzahlung, "down_payment");
  k.repo.Finalize(anzahlung, 1);
  // A credit note of a paid invoice: its refund is open.
  const int64_t bezahlt = k.rechnung({{100, 19}});
  k.repo.RecordPayment(bezahlt, "2026-03-20", 119, k.bank, 1);
  const int64_t gutschrift =
      k.repo.CreateCreditNote(bezahlt, k.betrieb, {{k.repo.Get(bezahlt).Items.at(0).ID, 1}}, "", 0, 0, "2026-03-21", 1);
  struct Fall {
    const char* name;
    int64_t id;
    double offen;
  };
  for (const Fall& f : {Fall{"Rechnung", rechnung, 119}, Fall{"teilbezahlt", teil, 19},
                        Fall{"Anzahlungsrechnung", anzahlung, 119}, Fall{"Erstattung einer Gutschrift", gutschrift, 119}}) {
    SCOPED_TRACE(f.name);
    const std::string vorher = k.stand();
    const double betrag = f.offen + 0.01;
    try {
      k.repo.RecordPayment(f.id, "2026-03-25", betrag, k.bank, 1);
      ADD_FAILURE() << "Überzahlung ohne Bestätigung erfasst";
    } catch (const UeberzahlungUnbestaetigt& e) {
      EXPECT_EQ(fzCent(e.Offen), fzCent(f.offen));
      if (f.id == rechnung)
        EXPECT_EQ(std::string(e.what()),
                  "Überzahlung: der Betrag von 119,01 € übersteigt den offenen Betrag von 119,00 € um 0,01 € – eine "
                  "Zahlung über den offenen Betrag wird nur nach Bestätigung erfasst; die Zahlung wurde nicht erfasst");
    }
    EXPECT_EQ(k.stand(), vorher);
    PaymentMeta m;
    m.UeberzahlungBestaetigt = true;
    k.repo.RecordPayment(f.id, "2026-03-25", betrag, k.bank, 1, m);
    EXPECT_EQ(fzCent(k.spalte(f.id, "paid_amount")), fzCent(std::fabs(k.spalte(f.id, "total_gross")) + 0.01));
  }
}

// The finalisation and a payment write the document's kept open figure with
// their own write of the document: the commit's check finds it as the
// postings say and writes no second time, nor looks the payment up to find
// its document; a payment reads its group's postings once, under the lock,
// and the commit takes the figure it wrote. A payment whose figure differs
// from the simple one (a cash discount) is still written right by that
// check, which reads the postings again.
void offenMitDemSchreiben(Kasse& k) {
  struct Fall {
    std::string name;
    double zahlung;  // 0: the finalisation alone
    std::string datum;
    bool einSchreiben;  // no write of the figure alone, no look-up of the payment
  };
  const std::vector<Fall> faelle = {
      {"Finalisierung", 0, "", true},
      {"Teilzahlung", 500, "2026-03-30", true},
      {"Rest", 690, "2026-03-30", true},
      {"mit Skonto", 1166.20, "2026-03-20", false},
  };
  int64_t id = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    std::vector<std::string> gesehen;
    {
      db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) { gesehen.emplace_back(sql); });
      if (f.zahlung == 0 || f.name == "mit Skonto") {
        id = k.entwurf({{1000, 19}}, "", 2, 14);
        k.repo.Finalize(id, 1);
      }
      if (f.zahlung > 0) k.repo.RecordPayment(id, f.datum, f.zahlung, k.bank, 1, PaymentMeta{});
    }
    const auto allein = std::count_if(gesehen.begin(), gesehen.end(), [](const std::string& sql) {
      return sql.rfind("UPDATE `documents` SET `open_amount` = ?", 0) == 0;
    });
    const auto nachgeschlagen = std::count_if(gesehen.begin(), gesehen.end(), [](const std::string& sql) {
      return sql.find("SELECT `document_id` FROM `payments` WHERE `id` = ?") != std::string::npos;
    });
    // The group's postings, as the figure is reckoned from them.
    const auto buchungenGelesen = std::count_if(gesehen.begin(), gesehen.end(), [](const std::string& sql) {
      return sql.rfind("SELECT 'b', x.`id`", 0) == 0;
    });
    if (f.einSchreiben) {
      EXPECT_EQ(allein, 0);
      EXPECT_EQ(nachgeschlagen, 0);
      if (f.zahlung > 0) EXPECT_EQ(buchungenGelesen, 1) << "unter der Sperre, nicht noch einmal beim Commit";
    } else {
      EXPECT_GE(buchungenGelesen, 2) << "nach dem Skonto beim Commit noch einmal";
    }
    const double laut = finance::AusgangOffenLautBuchungen(k.db, id);
    EXPECT_EQ(fzCent(k.spalte(id, "open_amount")), fzCent(laut));
  }
  EXPECT_EQ(fzCent(k.spalte(id, "open_amount")), 0) << "mit Skonto ausgeglichen";
  EXPECT_EQ(fzCent(finance::AusgangOffen(k.db, id)), 0);
}

// A payment reads the locked document's row once: the head it takes comes
// with the state in the statement under the lock. Where that read found no
// SEPA order in the group and no mandate, the commit asks for them no
// second time; with a mandate, an order of any state, or a write after the
// payment's own (a cash discount's postings), it asks, and the direct
// debit follows what is left open.
void einmalGelesen(Kasse& k) {
  const int64_t mandat = k.mandat("M-EINMAL");
  struct Fall {
    std::string name;
    bool mitMandat, alterAuftrag;
    double skonto, zahlung;
    std::string datum;
    bool sepaGefragt;
    double lastschrift;  // the direct debit's amount after it, -1: none
  };
  const std::vector<Fall> faelle = {
      {"ohne SEPA", false, false, 0, 500, "2026-03-30", false, -1},
      {"mit Mandat", true, false, 0, 500, "2026-03-30", true, 690},
      {"alte Lastschrift storniert", false, true, 0, 500, "2026-03-30", true, 1190},
      {"mit Skonto", false, false, 2, 1166.20, "2026-03-20", true, -1},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const int64_t id = k.entwurf({{1000, 19}}, "", f.skonto, f.skonto > 0 ? 14 : 0);
    if (f.mitMandat) k.db.exec("UPDATE `documents` SET `sepa_mandate_id` = ? WHERE `id` = ?", {mandat, id});
    k.repo.Finalize(id, 1);
    if (f.alterAuftrag)
      k.db.exec("INSERT INTO `sepa_requests` (`request_type`, `source_type`, `source_id`, `account_holder`, `iban`, "
                "`amount`, `status`) VALUES ('direct_debit', 'betrieb_invoice', ?, 'Kunde KG', "
                "'DE89370400440532013000', 1190, 'cancelled')",
                {id});
    std::vector<std::string> gesehen;
    {
      db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) { gesehen.emplace_back(sql); });
      k.repo.RecordPayment(id, f.datum, f.zahlung, k.bank, 1, PaymentMeta{});
    }
    std::string alle;
    for (const auto& sql : gesehen) alle += sql.substr(0, 120) + "\n";
    const auto zaehlen = [&](const std::function<bool(const std::string&)>& p) {
      return std::count_if(gesehen.begin(), gesehen.end(), p);
    };
    // The head's columns, and the state's (the receivable account) in the
    // same statement.
    EXPECT_EQ(zaehlen([](const std::string& sql) { return sql.find("d.`seller_snapshot`") != std::string::npos; }), 1)
        << alle;
    EXPECT_EQ(zaehlen([](const std::string& sql) {
                return sql.find("d.`seller_snapshot`") != std::string::npos &&
                       sql.find("h.`source_type` = 'invoice_receivable'") != std::string::npos;
              }),
              1)
        << alle;
    EXPECT_EQ(zaehlen([](const std::string& sql) {
                return sql.rfind("SELECT d.`document_type`, d.`sepa_mandate_id` IS NOT NULL", 0) == 0;
              }),
              f.sepaGefragt ? 1 : 0)
        << alle;
    EXPECT_EQ(k.status(id), f.skonto > 0 ? "paid" : "partially_paid");
    auto a = k.db.queryOpt("SELECT `amount` FROM `sepa_requests` WHERE `source_type` = 'betrieb_invoice' AND "
                           "`source_id` = ?",
                           {id});
    EXPECT_EQ(a ? fzCent(a->get<double>(0)) : -100, fzCent(f.lastschrift));
    EXPECT_EQ(fzCent(k.spalte(id, "open_amount")), fzCent(finance::AusgangOffenLautBuchungen(k.db, id)));
  }
}

// The direct debit of an invoice with a mandate collects what the group
// owes after each write of its money, in the write's own transaction:
// the commit brings the order in step after the figure the write moved.
void lastschriftFolgt(Kasse& k) {
  const int64_t mandat = k.mandat("M-FOLGT");
  const int64_t id = k.entwurf({{1000, 19}});
  k.db.exec("UPDATE `documents` SET `sepa_mandate_id` = ? WHERE `id` = ?", {mandat, id});
  int64_t zahlung = 0;
  struct Schritt {
    std::string name;
    std::function<void()> tun;
    double lastschrift;
  };
  const std::vector<Schritt> schritte = {
      {"finalisiert", [&] { k.repo.Finalize(id, 1); }, 1190},
      {"Teilzahlung",
       [&] {
         PaymentResult r;
         PaymentMeta m;
         m.Result = &r;
         k.repo.RecordPayment(id, "2026-03-30", 500, k.bank, 1, m);
         zahlung = r.PaymentID;
       },
       690},
      {"Zahlung gelöscht", [&] { k.repo.DeletePayment(zahlung, 1); }, 1190},
      {"Gutschrift", [&] { k.repo.CreateCreditNote(id, k.betrieb, {}, "Kulanz", 100, 19, "2026-04-01", 1); }, 1090},
  };
  for (const auto& s : schritte) {
    SCOPED_TRACE(s.name);
    s.tun();
    const auto a = k.db.queryRow("SELECT `amount`, `status` FROM `sepa_requests` WHERE `source_type` = "
                                 "'betrieb_invoice' AND `source_id` = ?",
                                 {id});
    EXPECT_EQ(a.get<std::string>(1), "open");
    EXPECT_EQ(fzCent(a.get<double>(0)), fzCent(s.lastschrift));
    EXPECT_EQ(fzCent(finance::AusgangOffen(k.db, id)), fzCent(s.lastschrift));
  }
}

}  // namespace

TEST(Zahlungen, LastschriftFolgtSQLite) {
  Frisch f;
  Kasse k(f.db);
  lastschriftFolgt(k);
}
TEST(Zahlungen, LastschriftFolgtMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Kasse k(f.db);
  lastschriftFolgt(k);
}

TEST(Zahlungen, EinmalGelesenSQLite) {
  Frisch f;
  Kasse k(f.db);
  einmalGelesen(k);
}
TEST(Zahlungen, EinmalGelesenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Kasse k(f.db);
  einmalGelesen(k);
}

TEST(Zahlungen, OffenMitDemSchreibenSQLite) {
  Frisch f;
  Kasse k(f.db);
  offenMitDemSchreiben(k);
}
TEST(Zahlungen, OffenMitDemSchreibenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Kasse k(f.db);
  offenMitDemSchreiben(k);
}

TEST(Zahlungen, UeberzahlungNurBestaetigtSQLite) {
  Frisch f;
  Kasse k(f.db);
  ueberzahlung(k);
}
TEST(Zahlungen, UeberzahlungNurBestaetigtMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Kasse k(f.db);
  ueberzahlung(k);
}

// The doors, collected from the sources: every payment row of a sales
// document is written below the posting that refuses an unconfirmed
// overpayment (a cash discount and a credit offset take at most what is
// open, a returned debit is negative), and only the payment forms (of sales
// documents and of supplier invoices) and the bank line's assignment, where
// the user ticks the confirmation, say that an overpayment was confirmed.
TEST(Zahlungen, JedeZahlungstuerUnterDerUeberzahlungsregel) {
  namespace fs = std::filesystem;
  const fs::path src = testutil::sourceDir() / "src";
  std::set<std::string> schreiben, bestaetigen;
  const std::regex zeile(R"(INSERT INTO `payments`)"), flagge(R"(UeberzahlungBestaetigt\s*=[^=])");
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string pfad = fs::relative(e.path(), src).string();
    if (!e.is_regular_file() || e.path().extension() != ".cpp" || pfad.ends_with("_test.cpp")) continue;
    const std::string text = testutil::readFile(e.path());
    if (std::regex_search(text, zeile)) schreiben.insert(pfad);
    if (std::regex_search(text, flagge)) bestaetigen.insert(pfad);
  }
  EXPECT_EQ(schreiben, (std::set<std::string>{"betriebe/belege/storno.cpp", "betriebe/belege/zahlungen.cpp",
                                               "betriebe/belege/zahlungen_skonto.cpp",
                                               "betriebe/zahlungen/rueckbuchung.cpp"}));
  // The supplier invoices' payment form and the bank door ask the same way.
  EXPECT_EQ(bestaetigen, (std::set<std::string>{"web/bank/bestaetigen.cpp", "web/belege/zahlungen.cpp",
                                                "web/eingang/incoming_zahlung.cpp"}));
  for (const char* datei : {"web/bank/bestaetigen.cpp", "web/belege/zahlungen.cpp", "web/eingang/incoming_zahlung.cpp"})
    EXPECT_NE(testutil::readFile(src / datei).find("meta.UeberzahlungBestaetigt = postFormTruthy(r, \"confirm_overpayment\");"),
              std::string::npos)
        << datei;
}

TEST(Zahlungen, GutschriftSQLite) {
  Frisch f;
  Kasse k(f.db);
  gutschriften(k);
}
TEST(Zahlungen, GutschriftMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Kasse k(f.db);
  gutschriften(k);
}

TEST(Zahlungen, Verrechnungsplan) {
  struct Fall {
    double rechnung, bezahlt, gutschrift, offen, verrechnet, erstattet;
  };
  for (const auto& f : std::vector<Fall>{{119, 0, -119, 119, 119, 0},
                                         {119, 119, -119, 0, 0, 119},
                                         {119, 50, -119, 69, 69, 50},
                                         {119, 130, -20, 0, 0, 20},
                                         {119, 0, -20, 119, 20, 0}}) {
    auto s = PlanCreditSettlement(f.rechnung, f.bezahlt, f.gutschrift);
    EXPECT_EQ(fzCent(s.InvoiceOpen), fzCent(f.offen));
    EXPECT_EQ(fzCent(s.Offset), fzCent(f.verrechnet));
    EXPECT_EQ(fzCent(s.Refund), fzCent(f.erstattet));
  }
}

TEST(Zahlungen, StornoSQLite) {
  Frisch f;
  Kasse k(f.db);
  stornieren(k);
}
TEST(Zahlungen, StornoMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Kasse k(f.db);
  stornieren(k);
}

TEST(Zahlungen, KleineHelfer) {
  EXPECT_EQ(paymentBookingYear("2026-03-05"), "2026");
  EXPECT_EQ(paymentBookingYear("2026"), "2026");
  EXPECT_EQ(paymentBookingYear("").size(), 4u);
  EXPECT_EQ(Zahlungsdatum(" 2026-03-05T10:00 "), "2026-03-05");
  EXPECT_EQ(Zahlungsdatum("2024-02-29 08:00"), "2024-02-29");
  EXPECT_THROW(Zahlungsdatum("2026-03-05X"), Error);
  EXPECT_EQ(formatDateDESkonto("2026-03-24"), "24.03.2026");
  EXPECT_EQ(formatDateDESkonto("morgen"), "morgen");
}

TEST(Zahlungen, PaidSum) {
  Frisch f;
  Kasse k(f.db);
  const int64_t id = k.rechnung({{100, 19}});
  EXPECT_EQ(k.repo.paidSum(id), 0);
  k.db.exec("UPDATE `documents` SET `prepaid_amount` = 100 WHERE `id` = ?", {id});
  for (double b : {50.00, 19.99})
    k.db.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) VALUES (?, '2026-04-01', "
              "?, 'cash')",
              {id, b});
  EXPECT_EQ(fzCent(k.repo.paidSum(id)), fzCent(169.99));
}

TEST(Zahlungen, SkontoSQLite) {
  Frisch f;
  Kasse k(f.db);
  zahlungenUndSkonto(k);
}
TEST(Zahlungen, SkontoMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Kasse k(f.db);
  zahlungenUndSkonto(k);
}
TEST(Zahlungen, AblehnungenSQLite) {
  Frisch f;
  Kasse k(f.db);
  ablehnungen(k);
}
TEST(Zahlungen, AblehnungenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Kasse k(f.db);
  ablehnungen(k);
}
TEST(Zahlungen, SkontoFehlschlagSQLite) {
  Frisch f;
  Kasse k(f.db);
  skontoFehlschlag(k);
}
TEST(Zahlungen, SkontoFehlschlagMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Kasse k(f.db);
  skontoFehlschlag(k);
}
TEST(Zahlungen, LoeschenSQLite) {
  Frisch f;
  Kasse k(f.db);
  loeschen(k);
}
TEST(Zahlungen, LoeschenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Kasse k(f.db);
  loeschen(k);
}
TEST(Zahlungen, GleichzeitigSQLite) {
  Frisch f;
  Kasse k(f.db);
  gleichzeitig(k);
}
TEST(Zahlungen, GleichzeitigMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Kasse k(f.db);
  gleichzeitig(k);
}
