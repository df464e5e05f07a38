/*
 * Writes invoices off against a ledger in a database and compares the refusals, postings, account
 * balances and the mark on the invoice, once on SQLite and once on MariaDB. One Bestand serves a
 * whole run, so what one part changes in accounts or settings is there for the next, and the order
 * of the parts matters. Balances are mostly compared as differences around the call, because
 * earlier invoices have already moved the same accounts. Amounts are compared in whole cents to
 * keep floating-point noise out.
 */
#include "betriebe/zahlungen/abschreibung.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "finance/ledger.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace fz_ab {

// Successful write-offs, one invoice per case: the result, the rows it names and the movement on
// the accounts must agree.
void abschreibenFaelle(Bestand& k) {
  struct Fall {
    std::string name, scheme;
    double bezahlt;
    double open, net, vat;
    // Expected postings: one loss row per rate, plus one tax row per rate that carries tax. Two
    // rates give 4, a small business's invoice gives 1.
    size_t zeilen;
    // the lines (net, rate); the tax taken back per output tax account
    std::vector<std::pair<double, double>> positionen;
    // Keyed by account number. An entry of 0 demands that the account stays untouched, as 1776
    // must when the invoice has 7 % tax alone.
    std::map<std::string, double> steuer;
  };
  // The tax follows the open share: with 59.50 of 119 paid, 19 * 59.50 / 119 = 9.50 is taken back
  // and 50 is the net loss. For both rates together 119 + 321 = 440 is open, of which 19 + 21 = 40
  // is tax.
  const std::vector<Fall> faelle = {
      {"unbezahlt", "", 0, 119, 100, 19, 2, {{100, 19}}, {{"1776", 19}}},
      {"halb bezahlt", "", 59.50, 59.50, 50, 9.50, 2, {{100, 19}}, {{"1776", 9.50}}},
      {"Kleinunternehmer", "small_business", 0, 100, 100, 0, 1, {{100, 0}}, {}},
      // the tax of each rate back from the account the invoice posted it to
      {"7 %", "", 0, 321, 300, 21, 2, {{300, 7}}, {{"1771", 21}, {"1776", 0}}},
      {"19 % und 7 %", "", 0, 440, 400, 40, 4, {{100, 19}, {300, 7}}, {{"1776", 19}, {"1771", 21}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // A small business's invoice is one of a business that is a small
    // business on its date (for this invoice alone).
    const bool klein = f.scheme == "small_business";
    if (klein)
      k.db.exec("INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`) VALUES (?, "
                "'2026-03-01', 'small_business')",
                {k.betrieb});
    const int64_t id = k.rechnung(f.positionen, f.scheme);
    // The write-off goes by the scheme stored on the invoice, so this row can go before WriteOff
    // runs, and the following cases start without it.
    if (klein)
      k.db.exec("DELETE FROM `betrieb_tax_schemes` WHERE `betrieb_id` = ? AND `valid_from` = '2026-03-01'",
                {k.betrieb});
    if (f.bezahlt > 0) k.repo.RecordPayment(id, "2026-04-01", f.bezahlt, k.bank, 1);
    // Read after the payment, so that the difference below holds the write-off alone.
    const double forderungVorher = k.saldo("1400");
    std::map<std::string, double> ustVorher;
    for (const auto& [konto, betrag] : f.steuer) ustVorher[konto] = k.saldo(konto);
    const WriteOffResult r = WriteOff(k.repo, id, "2026-05-02", "Insolvenz", 1);
    EXPECT_EQ(fzCent(r.Open), fzCent(f.open));
    EXPECT_EQ(fzCent(r.Net), fzCent(f.net));
    EXPECT_EQ(fzCent(r.VAT), fzCent(f.vat));
    // Must be an ASSERT: the indexing into BookingIDs below relies on this count. A failure leaves
    // the function, so the remaining cases are skipped.
    ASSERT_EQ(r.BookingIDs.size(), f.zeilen);
    // The receivable falls by the open amount, the VAT account by the VAT.
    EXPECT_EQ(fzCent(forderungVorher - k.saldo("1400")), fzCent(f.open));
    // The tax account is debited, which raises its balance; hence after minus before here, but
    // before minus after for the credited receivable.
    for (const auto& [konto, betrag] : f.steuer) EXPECT_EQ(fzCent(k.saldo(konto) - ustVorher[konto]), fzCent(betrag)) << konto;
    const auto verlust = k.db.queryRow(
        "SELECT `debit_account_id`, `booking_date`, `description`, `source_type`, `source_id`, `created_by` FROM "
        "`bookings` WHERE `id` = ?",
        {r.BookingIDs[0]});
    EXPECT_EQ(verlust.get<int64_t>(0), k.konto("2400"));
    EXPECT_EQ(normalizeDate(verlust.at(1)).substr(0, 10), "2026-05-02");
    EXPECT_EQ(verlust.get<std::string>(3), "invoice_write_off");
    EXPECT_EQ(verlust.get<int64_t>(4), id);
    EXPECT_EQ(verlust.get<int64_t>(5), 1);
    EXPECT_EQ(verlust.get<std::string>(2), "Forderungsausfall Rechnung " + k.repo.Get(id).DocumentNumber + " – Insolvenz");
    // the loss rows first, then the tax rows, each with its rate
    for (size_t i = 0; f.zeilen > 1 && i < f.zeilen; ++i) {
      // With 4 rows, i = 0 and 1 are loss rows and 2 and 3 tax rows, and i % 2 finds the position
      // whose rate applies. A single row is left out by the loop condition, since half of 1 is 0
      // and the modulo would divide by zero.
      const auto z = k.db.queryRow("SELECT `source_type`, COALESCE(`vat_rate`, 0) FROM `bookings` WHERE `id` = ?",
                                   {r.BookingIDs[i]});
      EXPECT_EQ(z.get<std::string>(0), i < f.zeilen / 2 ? "invoice_write_off" : "invoice_write_off_vat");
      EXPECT_EQ(fzCent(z.get<double>(1)), fzCent(f.positionen[i % (f.zeilen / 2)].second));
    }
    EXPECT_EQ(k.status(id), "written_off");
    // A write-off is no payment: the paid amount stays what the customer really paid.
    EXPECT_EQ(fzCent(k.spalte(id, "paid_amount")), fzCent(f.bezahlt));
  }
}

// Refusals: each must give its exact message and leave the data as it was.
void abschreibenAblehnungen(Bestand& k) {
  const int64_t entwurf = k.entwurf({{100, 19}});
  const int64_t bezahlt = k.rechnung({{100, 19}});
  k.repo.RecordPayment(bezahlt, "2026-04-01", 119, k.bank, 1);
  const int64_t schon = k.rechnung({{100, 19}});
  // Written off beforehand, with an empty date that means today and an empty reason that is stored
  // as NULL.
  WriteOff(k.repo, schon, "", "", 1);
  const int64_t offen = k.rechnung({{100, 19}});
  struct Fall {
    int64_t id;
    // Breaks the setup for one case and restores it afterwards; two cases share the invoice offen,
    // and later parts need the accounts back.
    std::function<void()> vorher, nachher;
    std::string meldung;
  };
  const auto nichts = [] {};
  const std::vector<Fall> faelle = {
      {entwurf, nichts, nichts,
       "nur finalisierte Rechnungen können ausgebucht werden - ein Entwurf wird stattdessen gelöscht"},
      {bezahlt, nichts, nichts, "diese Rechnung ist bereits vollständig bezahlt - es besteht keine offene Forderung"},
      {schon, nichts, nichts, "diese Rechnung wurde bereits als uneinbringlich ausgebucht"},
      {offen, [&] { k.db.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `account_number` = '2400'"); },
       [&] { k.db.exec("UPDATE `chart_of_accounts` SET `is_active` = 1 WHERE `account_number` = '2400'"); },
       "im Kontenplan fehlt ein Konto \"Forderungsverluste\" (SKR03 2400 / SKR04 6930) - bitte anlegen und erneut "
       "versuchen"},
      // An invoice whose own postings are gone takes the business's output
      // tax account; without one, nothing is posted.
      {offen,
       [&] {
         k.db.exec("UPDATE `betriebe` SET `main_db_output_vat_account_id` = NULL");
         // With its own postings cancelled the invoice offers no tax account to go back to, so the
         // write-off falls back to the business's, which was just removed.
         k.db.exec("UPDATE `bookings` SET `is_cancelled` = 1 WHERE `source_id` = ? AND `source_type` IN "
                   "('invoice_receivable', 'invoice_output_vat')",
                   {offen});
       },
       [&] {
         k.db.exec("UPDATE `betriebe` SET `main_db_output_vat_account_id` = ?", {k.konto("1776")});
         k.db.exec("UPDATE `bookings` SET `is_cancelled` = 0 WHERE `source_id` = ? AND `source_type` IN "
                   "('invoice_receivable', 'invoice_output_vat')",
                   {offen});
       },
       "im Betrieb ist kein Umsatzsteuerkonto hinterlegt - die USt-Korrektur ist nicht möglich"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.meldung);
    f.vorher();
    // Taken after the setup step, so that its changes don't count as a trace of the refused
    // write-off.
    const std::string vorher = k.stand();
    EXPECT_EQ(fzMeldung([&] { WriteOff(k.repo, f.id, "2026-05-02", "", 1); }), f.meldung);
    EXPECT_EQ(k.stand(), vorher);
    f.nachher();
  }
  // Compares the beginning alone, because the text of the underlying error follows the colon.
  EXPECT_EQ(fzMeldung([&] { WriteOff(k.repo, 999999, "", "", 1); }).rfind("Rechnung nicht gefunden: ", 0), 0u);
}

// A long reason, a bad date and a customer with a debtor account of their own.
void abschreibenEinzelheiten(Bestand& k) {
  k.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
            "('10001', 'Kunde KG', 'asset', 'receivables')");
  // From here on the customer's invoices post their receivable to 10001 instead of 1400.
  k.db.exec("UPDATE `customers` SET `debitor_account_id` = ? WHERE `id` = ?", {k.konto("10001"), k.kunde});
  const int64_t id = k.rechnung({{100, 19}});
  std::string grund;
  for (int i = 0; i < 150; ++i) grund += "ä";  // 300 bytes
  // The date is not in the form YYYY-MM-DD, so the booking is expected on today's date.
  const WriteOffResult r = WriteOff(k.repo, id, "05.03.2026", grund, 1);
  ASSERT_EQ(r.BookingIDs.size(), 2u);
  EXPECT_EQ(fzCent(k.saldo("10001")), 0);  // credited on the account the invoice was posted to
  const auto b = k.db.queryRow("SELECT `booking_date`, `description` FROM `bookings` WHERE `id` = ?", {r.BookingIDs[0]});
  EXPECT_EQ(normalizeDate(b.at(0)).substr(0, 10), belegJetzt("%Y-%m-%d"));
  const std::string text = b.get<std::string>(1);
  // The description takes 120 characters of the reason; "ä" has two bytes in UTF-8, which makes
  // 240 bytes.
  EXPECT_EQ(text.substr(text.find(" – ") + std::string(" – ").size()), grund.substr(0, 240));
  const auto d = k.repo.Get(id);
  // The stored reason is limited to 255 bytes. That would cut the 128th "ä" in half, so 127 whole
  // characters remain, 254 bytes.
  EXPECT_EQ(d.WriteOffReason.value_or(""), grund.substr(0, 254));
  EXPECT_TRUE(d.WrittenOffAt.has_value());
}

// Eight threads write off the same invoice: one succeeds, and seven find it already written off.
void abschreibenGleichzeitig(Bestand& k) {
  const int64_t id = k.rechnung({{100, 19}});
  const double vorher = k.saldo("1400");
  std::atomic<int> ok{0};
  std::vector<std::thread> t;
  // Sized before the threads start, so each writes its own slot without a lock. An empty message
  // means that nothing was thrown.
  std::vector<std::string> meldungen(8);
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] { meldungen[i] = fzMeldung([&] { WriteOff(k.repo, id, "2026-05-02", "", 1); }); });
  for (auto& x : t) x.join();
  for (const auto& m : meldungen) {
    if (m.empty()) ++ok;
    else EXPECT_EQ(m, "diese Rechnung wurde bereits als uneinbringlich ausgebucht");
  }
  EXPECT_EQ(ok.load(), 1);
  // The pattern matches the loss row and the tax row, so a second write-off that slipped through
  // would show as more than 2.
  EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_type` LIKE 'invoice_write_off%' AND "
                          "`source_id` = ?",
                          {id})
                .get<int64_t>(0),
            2);
  EXPECT_EQ(fzCent(vorher - k.saldo("1400")), 11900);
}

// The write-off taken back from its loss row and from its tax row at the
// same moment, by eight writers: one takes back all of it, the others are
// refused by name, and nothing is reversed twice.
void zuruecknehmenGleichzeitig(Bestand& k) {
  // Two rates give two loss rows and two tax rows, the four rows to cancel from.
  const int64_t id = k.rechnung({{100, 19}, {100, 7}});
  const int64_t verlustVorher = fzCent(k.saldo("2400"));
  WriteOff(k.repo, id, "2026-05-02", "", 1);
  std::vector<int64_t> zeilen;
  for (const auto& r : k.db.query("SELECT `id` FROM `bookings` WHERE `source_type` LIKE 'invoice_write_off%' AND "
                                  "`source_id` = ? ORDER BY `id`",
                                  {id}))
    zeilen.push_back(r.get<int64_t>(0));
  ASSERT_EQ(zeilen.size(), 4u);
  std::vector<std::string> meldungen(8);
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      // i % 4 sends two threads to each row, so they compete both for the same row and across rows
      // of one write-off.
      meldungen[i] = fzMeldung([&] { finance::BookingRepository(k.db).CancelMitErgebnis(zeilen[i % 4], "", 1); });
    });
  for (auto& x : t) x.join();
  int ok = 0;
  for (const auto& m : meldungen) {
    if (m.empty()) ++ok;
    else EXPECT_EQ(m, "Zu dieser Buchung existiert bereits eine Stornobuchung.");
  }
  EXPECT_EQ(ok, 1);
  // One successful call reverses the whole write-off: each of the four rows has its reversal,
  // whichever row the call named.
  EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'booking_storno' AND `source_id` IN "
                          "(?, ?, ?, ?)",
                          {zeilen[0], zeilen[1], zeilen[2], zeilen[3]})
                .get<int64_t>(0),
            4);
  EXPECT_NE(k.status(id), "written_off");
  EXPECT_EQ(fzCent(k.saldo("2400")), verlustVorher);
}

// The details come last because they give the customer a debtor account of their own; run earlier,
// the concurrent case would no longer see its 119 leave account 1400.
void alleAbschreibungen(Bestand& k) {
  abschreibenFaelle(k);
  abschreibenAblehnungen(k);
  abschreibenGleichzeitig(k);
  zuruecknehmenGleichzeitig(k);
  abschreibenEinzelheiten(k);
}

}  // namespace fz_ab

TEST(Abschreibung, SQLite) {
  Frisch f;
  Bestand k(f.db);
  fz_ab::alleAbschreibungen(k);
}
// The macro has to come first, as it provides srv for the database below.
TEST(Abschreibung, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  fz_ab::alleAbschreibungen(k);
}
