// The install scripts' guards of what a booking points to, on both engines:
// a linked statement line, a booked incoming invoice, an asset with
// postings, its booked depreciation and a submitted VAT return are not
// deleted; the same rows without a booking still are.
#include <gtest/gtest.h>

#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

// Inserts every row first, each either tied to one shared booking or closed by its status, or else
// free, then tries to delete them one by one. A refusal has to come from the database itself,
// since the deletes are plain SQL.
void verweiseGeschuetzt(Ledger& l) {
  BookingRepository repo(l.db);
  CreateInput in;
  in.BookingDate = "2026-03-01";
  in.Description = "Zahlung";
  in.DebitAccountID = l.konto("1200");
  in.CreditAccountID = l.konto("8400");
  in.Amount = 119;
  // The one booking that all linked rows below point to.
  const int64_t buchung = repo.Create(in);
  const int64_t betrieb = l.betrieb("a");

  const int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`) VALUES "
                                  "('Giro', 'DE89370400440532013000', 'A')")
                            .lastInsertId;
  const int64_t import = l.db.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`) VALUES "
                                   "(?, 'camt053', 'a.xml')",
                                   {konto})
                             .lastInsertId;
  // Status, booking and match type vary independently, because the cases show that the status
  // alone does not decide: an ignored line with a booking is kept, while the same line marked
  // possible_duplicate may go.
  auto zeile = [&](const char* status, db::Value booking, db::Value art) {
    return l.db
        .exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `status`, "
              "`booking_id`, `match_type`) VALUES (?, '2026-03-01', 119, ?, ?, ?)",
              {import, std::string(status), booking, art})
        .lastInsertId;
  };
  // The status goes into the number as well, so the three invoices get different numbers:
  // ER-booked, ER-paid and ER-new.
  auto rechnung = [&](const char* status) {
    return l.db
        .exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `source_format`, "
              "`status`) VALUES (?, ?, '2026-03-01', 'manual', ?)",
              {betrieb, std::string("ER-") + status, std::string(status)})
        .lastInsertId;
  };
  // The booking given here is the acquisition's; with Null the asset has no posting of its own.
  auto anlage = [&](const std::string& nr, db::Value booking) {
    return l.db
        .exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
              "`current_book_value`, `betrieb_id`, `acquisition_booking_id`) VALUES (?, 'Gerät', '2026-01-10', 1000, "
              "1000, ?, ?)",
              {nr, betrieb, booking})
        .lastInsertId;
  };
  // The amounts fit the asset above: 1000 less 200 leaves 800.
  auto afa = [&](int64_t asset, db::Value booking) {
    return l.db
        .exec("INSERT INTO `asset_depreciations` (`asset_id`, `betrieb_id`, `year`, `amount`, `book_value_after`, "
              "`months`, `method`, `booking_id`) VALUES (?, ?, 2026, 200, 800, 12, 'linear', ?)",
              {asset, betrieb, booking})
        .lastInsertId;
  };
  // Carries no booking at all, so submitted and draft differ in the status alone.
  auto erklaerung = [&](const char* status) {
    return l.db
        .exec("INSERT INTO `vat_returns` (`betrieb_id`, `return_type`, `period_year`, `status`) VALUES (?, "
              "'monthly', 2026, ?)",
              {betrieb, std::string(status)})
        .lastInsertId;
  };
  // Made ahead of the table because its depreciation needs the id. Its acquisition booking stays
  // Null, so that only the booked depreciation can be what protects this asset.
  const int64_t mitAfa = anlage("A-2", db::Null{});
  afa(mitAfa, buchung);
  struct Fall {
    const char* was;
    const char* tabelle;
    int64_t id;
    bool geschuetzt;
  } faelle[] = {
      {"gebuchte Zeile", "bank_import_transactions", zeile("booked", buchung, db::Null{}), true},
      {"ignorierte Zeile mit Buchung", "bank_import_transactions", zeile("ignored", buchung, db::Null{}), true},
      {"ignorierte Dublette", "bank_import_transactions", zeile("ignored", buchung, std::string("possible_duplicate")), false},
      {"neue Zeile", "bank_import_transactions", zeile("new", db::Null{}, db::Null{}), false},
      {"gebuchte Rechnung", "incoming_invoices", rechnung("booked"), true},
      {"bezahlte Rechnung", "incoming_invoices", rechnung("paid"), true},
      {"neue Rechnung", "incoming_invoices", rechnung("new"), false},
      {"Anlage mit Anschaffungsbuchung", "assets", anlage("A-1", buchung), true},
      {"Anlage mit gebuchter AfA", "assets", mitAfa, true},
      {"gebuchte AfA", "asset_depreciations", l.db.queryRow("SELECT `id` FROM `asset_depreciations`").get<int64_t>(0), true},
      {"Anlage ohne Buchung", "assets", anlage("A-3", db::Null{}), false},
      {"übermittelte Voranmeldung", "vat_returns", erklaerung("submitted"), true},
      {"Entwurf", "vat_returns", erklaerung("draft"), false},
  };
  // The rows exist by now, as the table's initialisers ran in order when it was built. A-2 is
  // tried before its depreciation, and both have to stay.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    // One clause serves the delete and the count after it, so both look at the same row.
    const std::string wo = std::string(" FROM `") + f.tabelle + "` WHERE `id` = ?";
    bool abgelehnt = false;
    try {
      l.db.exec("DELETE" + wo, {f.id});
    } catch (const std::exception& e) {
      abgelehnt = true;
      // The text tells the guard's refusal from any other database error, such as a broken foreign
      // key or a mistyped column, which would otherwise pass as protection.
      EXPECT_NE(std::string(e.what()).find("(GoBD)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(abgelehnt, f.geschuetzt);
    // Counted as well, so that a delete which reports success but leaves the row, or an error
    // raised after the row has gone, fails the test.
    EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*)" + wo, {f.id}), f.geschuetzt ? 1 : 0);
  }
}

TEST(Festschreibung, VerweiseDerBuchungenSQLite) {
  Ledger l;
  verweiseGeschuetzt(l);
}

TEST(Festschreibung, VerweiseDerBuchungenMariaDB) {
  // Stands before the ledger, which with true is set up on MariaDB and so needs the server.
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  Ledger l(true);
  verweiseGeschuetzt(l);
}

}  // namespace
}  // namespace kh::finance
