// The cost centre's postings for its export: read to their end within the
// limit, refused beyond it rather than cut off.
#include <gtest/gtest.h>

#include <string>

#include "finance/kostenstellen.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

TEST(Kostenstellen, ExportBisZumEndeOderAbgelehnt) {
  Ledger l;
  l.db.exec("INSERT INTO `cost_centers` (`number`, `name`) VALUES ('1', 'Werkstatt')");
  const int64_t cc = l.db.queryRow("SELECT `id` FROM `cost_centers` WHERE `number` = '1'").get<int64_t>(0);
  const int64_t bank = l.konto("1200"), aufwand = l.konto("4930");
  CreateInput in;
  in.BookingDate = "2026-01-09";
  in.Description = "Werkzeug";
  in.DebitAccountID = aufwand;
  in.CreditAccountID = bank;
  in.Amount = 1;
  in.CostCenterID = cc;
  const int64_t erste = l.db.transaction([&](db::Tx& tx) { return BookingRepository(l.db).CreateTx(tx, in); });
  const int64_t jahr = l.db.queryRow("SELECT `fiscal_year_id` FROM `bookings` WHERE `id` = ?", {erste}).get<int64_t>(0);
  // As many more the next day as an export reads, so that the month holds
  // one too many and the days from the 10th exactly as many.
  l.db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kKostenstelleHoechstens) +
                ") INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                "`credit_account_id`, `amount`, `fiscal_year_id`, `cost_center_id`) SELECT 'BU-X' || i, '2026-01-10', "
                "'Werkzeug', ?, ?, 1, ?, ? FROM n",
            {aufwand, bank, jahr, cc});
  EXPECT_EQ(testbasis::errorOf([&] { BuchungenDerKostenstelle(l.db, cc, "2026-01-01", "2026-01-31", {}); }),
            "die Kostenstelle hat im Zeitraum mehr als 200000 Buchungen - bitte den Zeitraum eingrenzen");
  const auto ganz = BuchungenDerKostenstelle(l.db, cc, "2026-01-10", "2026-01-31", {});
  ASSERT_EQ(static_cast<int64_t>(ganz.size()), kKostenstelleHoechstens);
  EXPECT_EQ(ganz.front().BookingNumber, "BU-X1");
  EXPECT_EQ(ganz.back().BookingNumber, "BU-X" + std::to_string(kKostenstelleHoechstens));
  const auto erster = BuchungenDerKostenstelle(l.db, cc, "2026-01-01", "2026-01-09", {});
  ASSERT_EQ(erster.size(), 1u);
  EXPECT_EQ(erster[0].Description, "Werkzeug");
}

}  // namespace
}  // namespace kh::finance
