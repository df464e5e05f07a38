// Payments booked by hand before their statement line: found by number or
// counterparty within the date window, and linked to exactly one line.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/manuell.h"
#include "finance/bankimport/status.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::finance {
namespace {

using testbasis::errorOf;
using testbasis::Ledger;

// Serves both as the supplier's IBAN on booked invoices and as the counterparty IBAN of statement
// lines, so that a match by IBAN can be shown where the name differs or is missing.
constexpr const char* kIBAN = "DE89370400440532013000";

// A fresh ledger with one bank account, into which a test puts payments booked by hand and then
// the statement lines that should or should not find them. Both helpers write real rows, since the
// search under test reads the database.
struct HandZahlungen {
  explicit HandZahlungen(bool maria = false) : l(maria) {
    bank = l.konto("1200");
    verb = l.konto("1600");
    konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                      "('Hausbank', 'DE02120300000000202051', 'Ich', ?)",
                      {bank})
                .lastInsertId;
  }
  // An incoming invoice paid by a separate payment booking on the date.
  int64_t bezahlt(const std::string& nr, double betrag, const std::string& datum, const std::string& lieferant,
                  const std::string& iban = "") {
    // The invoice is stored as already paid and its date equals the payment date, so a test moves
    // a single day to shift the payment against its line.
    int64_t ii = l.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, "
                           "`total_gross`, `source_format`, `status`, `vendor_name`, `vendor_iban`) VALUES (?, ?, ?, "
                           "?, 'manual', 'paid', ?, ?)",
                           {l.betrieb("a"), nr, datum, betrag, lieferant, iban})
                     .lastInsertId;
    // Debit on 1600 and credit on 1200 make this money going out, which is why a matching line
    // needs a negative amount. SourceType and SourceID are what tie the booking to the invoice and
    // its number.
    CreateInput in;
    in.BookingDate = datum;
    in.Description = "Zahlung " + nr;
    in.DebitAccountID = verb;
    in.CreditAccountID = bank;
    in.Amount = betrag;
    in.SourceType = "incoming_invoice_payment";
    in.SourceID = ii;
    // The id returned is that of the booking, not of the invoice; tests compare it with BuchungID.
    return l.db.transaction([&](db::Tx& tx) { return BookingRepository(l.db).CreateTx(tx, in); });
  }
  // Stores the line through the real import and reads it back, so the test works on a row with its
  // own id and import. The counterparty goes into the creditor fields whatever the sign of the
  // amount.
  BankImportTransaction zeile(double betrag, const std::string& datum, const std::string& zweck,
                              const std::string& name = "", const std::string& iban = "") {
    BankImportTx t;
    t.Date = datum;
    t.Amount = betrag;
    // The running number keeps the purposes of otherwise equal lines distinct, as in the test that
    // imports the same payment eight times.
    t.Reference = zweck + " #" + std::to_string(++n);
    t.CreditorName = name;
    t.CreditorIBAN = iban;
    BankImportRepository(l.db).SaveDetailed(konto, "camt053", "a.xml", {t}, 0);
    // The highest id is the row just saved as long as nothing else imports at the same time;
    // create the lines before starting threads.
    return BankImportRepository(l.db).GetTransaction(
        l.db.queryRow("SELECT MAX(`id`) FROM `bank_import_transactions`").get<int64_t>(0));
  }
  Ledger l;
  int64_t bank = 0, verb = 0, konto = 0;
  int n = 0;
};

// All lines are dated 2026-12-31, so the days in the case names count back from there: 2026-10-02
// is 90 days before and still found by counterparty, 2026-10-01 is 91 and is not. A number in the
// purpose reaches further, found at 300 days and no longer at 400.
TEST(ManuelleZahlung, Fundregeln) {
  struct Fall {
    const char* name;
    const char* gebucht;  // payment date of the booked payment
    double betrag;
    const char* zweck;
    const char* gegenseite;
    const char* iban;
    int64_t stufe;  // 0 = not found
  } faelle[] = {
      {"Nummer, 300 Tage davor", "2026-03-06", -100, "Rechnung ER-4711", "", "", 1},
      {"Nummer, 400 Tage davor", "2025-11-26", -100, "Rechnung ER-4711", "", "", 0},
      {"Gegenseite, 90 Tage", "2026-10-02", -100, "Danke", "Lieferwerk Nord", "", 3},
      {"Gegenseite, 91 Tage", "2026-10-01", -100, "Danke", "Lieferwerk Nord", "", 0},
      {"IBAN statt Name", "2026-12-20", -100, "Danke", "Ganz Anders", kIBAN, 3},
      {"Geld herein findet keine Lieferantenzahlung", "2026-01-10", 100, "Rechnung ER-4711", "", "", 0},
      {"Anderer Betrag", "2026-01-10", -100.01, "Rechnung ER-4711", "", "", 0},
  };
  for (const auto& f : faelle) {
    // A new ledger for each case, or the payments of earlier cases would be candidates too and
    // make the hit ambiguous.
    HandZahlungen z;
    z.bezahlt("ER-4711", 100, f.gebucht, "Lieferwerk Nord", kIBAN);
    auto t = z.zeile(f.betrag, "2026-12-31", f.zweck, f.gegenseite, f.iban);
    auto m = FindeManuelleZahlung(z.l.db, t);
    EXPECT_EQ(m ? m->Stufe : 0, f.stufe) << f.name;
    if (m && m->Stufe == 1) EXPECT_EQ(m->Grund, "Verwendungszweck enthält Rechnungsnummer ER-4711") << f.name;
    if (m && m->Stufe == 3) EXPECT_EQ(m->Grund, "Betrag und Gegenseite passen (Lieferwerk Nord)") << f.name;
  }
}

// A deposit received or refunded on a rental contract is offered for the
// line of its direction; a reversed one is not.
TEST(ManuelleZahlung, Mietkaution) {
  HandZahlungen z;
  auto& db = z.l.db;
  const int64_t kunde =
      db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-7', 'Bau KG')").lastInsertId;
  const int64_t vertrag = db.exec("INSERT INTO `rental_contracts` (`betrieb_id`, `rental_number`, `customer_id`, "
                                  "`start_date`) VALUES (?, 'M-1-2026-0007', ?, '2026-01-02')",
                                  {z.l.betrieb("a"), kunde})
                              .lastInsertId;
  const int64_t kaution = z.l.konto("1734");
  // Received debits the bank and credits 1734, refunded the other way round. The cancelled flag is
  // set on the deposit row alone; the booking itself stays as it is, so the search has to look at
  // that flag.
  auto buchen = [&](const char* art, const char* datum, int storniert) {
    CreateInput in;
    in.BookingDate = datum;
    in.Description = "Kaution";
    in.DebitAccountID = std::string(art) == "received" ? z.bank : kaution;
    in.CreditAccountID = std::string(art) == "received" ? kaution : z.bank;
    in.Amount = 500;
    in.SourceType = "rental_deposit";
    const int64_t b = db.transaction([&](db::Tx& tx) { return BookingRepository(db).CreateTx(tx, in); });
    db.exec("INSERT INTO `rental_deposit_bookings` (`contract_id`, `kind`, `amount`, `booking_date`, "
            "`money_account_id`, `booking_id`, `is_cancelled`) VALUES (?, ?, 500, ?, ?, ?, ?)",
            {vertrag, std::string(art), std::string(datum), z.bank, b, storniert});
    return b;
  };
  const int64_t erhalten = buchen("received", "2026-01-05", 0);
  buchen("refunded", "2026-01-20", 1);
  auto m = FindeManuelleZahlung(db, z.zeile(500, "2026-01-06", "Kaution M-1-2026-0007", "Bau KG"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Art, "deposit");
  EXPECT_EQ(m->BelegID, vertrag);
  EXPECT_EQ(m->BuchungID, erhalten);
  EXPECT_EQ(m->Bezeichnung(), "Kaution Mietvorgang M-1-2026-0007");
  // Amount, day, direction and contract number all fit the refund of 2026-01-20, so its
  // cancellation is what keeps it from being offered.
  EXPECT_FALSE(FindeManuelleZahlung(db, z.zeile(-500, "2026-01-20", "Kaution M-1-2026-0007 zurueck", "Bau KG")));
}

TEST(ManuelleZahlung, MehrdeutigUndKurzeNummern) {
  HandZahlungen z;
  z.bezahlt("ER-1", 50, "2026-01-10", "Lieferwerk Nord");
  // Both payments are 50 to the same supplier, five days either side of the line, so the
  // counterparty cannot tell them apart.
  z.bezahlt("ER-2", 50, "2026-01-20", "Lieferwerk Nord");
  // Two counterparty hits, and numbers of three characters never count.
  EXPECT_FALSE(FindeManuelleZahlung(z.l.db, z.zeile(-50, "2026-01-15", "ER-1 ER-2", "Lieferwerk Nord")));
  HandZahlungen y;
  y.bezahlt("ER-0001", 70, "2026-01-10", "A");
  // 10 and 20 January both lie five days from the line on the 15th. The same number with different
  // suppliers keeps the counterparty from deciding.
  y.bezahlt("ER-0001", 70, "2026-01-20", "B");
  // Equally near number hits are ambiguous; 5 and 6 days give the nearer.
  EXPECT_FALSE(FindeManuelleZahlung(y.l.db, y.zeile(-70, "2026-01-15", "ER-0001")));
  HandZahlungen x;
  // The farther payment is booked first, so taking simply the first row would fail: from 14
  // January the 20th is six days away, the 9th five.
  x.bezahlt("ER-0001", 70, "2026-01-20", "A");
  int64_t naeher = x.bezahlt("ER-0001", 70, "2026-01-09", "B");
  auto m = FindeManuelleZahlung(x.l.db, x.zeile(-70, "2026-01-14", "ER-0001"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->BuchungID, naeher);
  // The date is compared by its day, so a time after it is no deviation, nor is account 0 for this
  // payment. One day later already is.
  EXPECT_EQ(m->Vergleiche("2026-01-09 10:00", 0).Vorhanden(), false);
  EXPECT_TRUE(m->Vergleiche("2026-01-10", 0).Datum);
}

// The lines of a page asked together find what each finds alone: the same
// amount on several lines, both directions, days more than a year apart, a
// line of money in for a supplier's payment, a cent more.
TEST(ManuelleZahlung, ZeilenZusammenWieEinzeln) {
  HandZahlungen z;
  z.bezahlt("ER-5001", 70, "2026-01-10", "Lieferwerk Nord");
  z.bezahlt("ER-5002", 70, "2025-01-20", "Lieferwerk Nord");
  z.bezahlt("ER-5003", 45.5, "2026-02-01", "Holz Süd", kIBAN);
  std::vector<BankImportTransaction> zeilen = {
      z.zeile(-70, "2026-01-15", "ER-5001"),          z.zeile(-70, "2025-01-22", "ER-5002"),
      z.zeile(-70, "2026-01-16", "Danke", "Lieferwerk Nord"), z.zeile(-45.5, "2026-02-03", "Danke", "", kIBAN),
      z.zeile(-70.01, "2026-01-15", "ER-5001"),       z.zeile(70, "2026-01-15", "ER-5001")};
  // These are pointers into zeilen, which must not grow or be reordered until the search has
  // returned; result i belongs to line i.
  std::vector<const BankImportTransaction*> alle;
  for (const auto& t : zeilen) alle.push_back(&t);
  const auto zusammen = FindeManuelleZahlungen(z.l.db, alle);
  ASSERT_EQ(zusammen.size(), zeilen.size());
  // Counts the hits, because the comparison alone would also pass if both searches found nothing.
  int gefunden = 0;
  for (size_t i = 0; i < zeilen.size(); ++i) {
    const auto einzeln = FindeManuelleZahlung(z.l.db, zeilen[i]);
    // Must stop the test on a difference, since the lines below dereference both results.
    ASSERT_EQ(bool(zusammen[i]), bool(einzeln)) << i;
    if (!einzeln) continue;
    ++gefunden;
    EXPECT_EQ(zusammen[i]->BuchungID, einzeln->BuchungID) << i;
    EXPECT_EQ(zusammen[i]->Stufe, einzeln->Stufe) << i;
    // The payment's amount carries no sign: a line of -70 gives 70.
    EXPECT_EQ(zusammen[i]->Betrag, std::fabs(zeilen[i].Amount)) << i;
  }
  // ER-5001 by number, ER-5002 by number a year before, the third line
  // the one of 70 within a year by its counterparty, the fourth by IBAN.
  EXPECT_EQ(gefunden, 4);
  EXPECT_EQ(zusammen[0]->Belegnummer, "ER-5001");
  EXPECT_EQ(zusammen[1]->Belegnummer, "ER-5002");
  EXPECT_EQ(zusammen[2]->Belegnummer, "ER-5001");
  EXPECT_EQ(zusammen[3]->Belegnummer, "ER-5003");
}

// Eight threads each try to link their own line to the same payment. One must win and seven must
// be refused with the message for a payment already linked, whichever database is used.
void einmalVerknuepft(HandZahlungen& z) {
  int64_t b = z.bezahlt("ER-9000", 80, "2026-01-10", "Lieferwerk Nord");
  std::vector<BankImportTransaction> zeilen;
  for (int i = 0; i < 8; ++i) zeilen.push_back(z.zeile(-80, "2026-01-15", "ER-9000"));
  // Searched once, before any link exists, and shared by all threads: each acts on a result that
  // was right when read, so the refusal has to come from the linking itself.
  auto m = FindeManuelleZahlung(z.l.db, zeilen[0]);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->BuchungID, b);
  BankImport run = BankImportRepository(z.l.db).GetImport(zeilen[0].ImportID);
  std::atomic<int> ok{0}, verknuepft{0};
  std::vector<std::thread> th;
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&, i] {
      try {
        // The retry wraps the whole transaction, so that a repeated attempt starts again from the
        // lock and the check. The counter stands after it and counts a line once, however many
        // attempts it took.
        db::mitWiederholung([&] {
          z.l.db.transaction([&](db::Tx& tx) { VerknuepfeManuelleZahlungTx(tx, &run, zeilen[i], *m); });
        });
        ++ok;
      } catch (const std::exception& e) {
        // Any other error is counted nowhere, so it shows as a total below eight.
        if (std::string(e.what()).find("bereits mit einer anderen Kontobewegung verknüpft") != std::string::npos)
          ++verknuepft;
      }
    });
  // The threads use locals of this function by reference; the counters and tables are read after
  // all have ended.
  for (auto& t : th) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(verknuepft.load(), 7);
  EXPECT_EQ(testutil::zahl(z.l.db, "SELECT COUNT(*) FROM `bank_import_transactions` WHERE `booking_id` = ?", {b}), 1);
  EXPECT_EQ(testutil::zahl(z.l.db, "SELECT COUNT(*) FROM `bank_import_transactions` WHERE `status` = 'booked'"), 1);
  // Linking also puts the bank account of the line on the booking row.
  EXPECT_EQ(z.l.db.queryRow("SELECT `bank_account_id` FROM `bookings` WHERE `id` = ?", {b}).get<int64_t>(0), z.konto);
  // A linked payment is no candidate any more.
  EXPECT_FALSE(FindeManuelleZahlung(z.l.db, zeilen[1]));
  // The payment is linked by now, so this text also shows that a missing run is reported before
  // the existing link.
  EXPECT_EQ(errorOf([&] { z.l.db.transaction([&](db::Tx& tx) { VerknuepfeManuelleZahlungTx(tx, nullptr, zeilen[1], *m); }); }),
            "Importlauf fehlt");
}

// SQLite has no row locks and lets one writer in at a time, while MariaDB works with row locks;
// both must give the same single link.
TEST(ManuelleZahlung, EineZahlungAchtZeilenSQLite) {
  HandZahlungen z;
  einmalVerknuepft(z);
}

TEST(ManuelleZahlung, EineZahlungAchtZeilenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  HandZahlungen z(true);
  einmalVerknuepft(z);
}

// Both lines name both numbers, so the number cannot decide. Money out of 50 gives the supplier's
// invoice, money in of 100 the sales invoice. The list is built by hand, as this step needs no
// database.
TEST(ManuelleZahlung, BezahlteBelegeImZweck) {
  std::vector<BezahlterBeleg> belege{{"invoice", "RE-2026-0001", 100, "2026-01-02"},
                                     {"incoming", "ER-2026-0001", 50, "2026-01-03"}};
  BankImportTransaction aus, ein;
  aus.Amount = -50;
  aus.Reference = "Zahlung RE-2026-0001 ER-2026-0001";
  ein.Amount = 100;
  ein.Reference = aus.Reference;
  EXPECT_EQ(BezahlterBelegImZweck(belege, aus)->Art, "incoming");
  EXPECT_EQ(BezahlterBelegImZweck(belege, ein)->Art, "invoice");
  ein.Reference = "";
  EXPECT_FALSE(BezahlterBelegImZweck(belege, ein));
}

}  // namespace
}  // namespace kh::finance
