// The state of a statement line as the booking paths read it under their
// lock, on both engines.
#include <gtest/gtest.h>

#include <string>

#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/status.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"

namespace kh::finance {
namespace {

// Runs one line through both states on the chosen engine. Fresh from the import it reads as "new"
// with booking 0; once the booking's transaction has ended it reads as "booked" with that
// booking's id. Every call of lesen opens a transaction of its own, so the row lock of one read is
// gone before the next step needs the row.
void standLesen(bool maria) {
  testbasis::Ledger l(maria);
  const int64_t bank = l.konto("1200"), erloes = l.konto("8400");
  const int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                                  "VALUES ('Hausbank', 'DE89370400440532013000', 'Ich', ?)",
                                  {bank})
                            .lastInsertId;
  BankImportTx t;
  t.Date = "2026-01-15";
  t.Amount = 40;
  t.Reference = "Rechnung 7";
  BankImportRepository(l.db).SaveDetailed(konto, "camt053", "a.xml", {t}, 0);
  // The import held a single line, so the highest id is the one just saved.
  const int64_t zeile = l.db.queryRow("SELECT MAX(`id`) FROM `bank_import_transactions`").get<int64_t>(0);

  auto lesen = [&](int64_t id) { return l.db.transaction([&](db::Tx& tx) { return BewegungsStandSperren(tx, id); }); };
  auto offen = lesen(zeile);
  ASSERT_TRUE(offen);
  EXPECT_EQ(offen->Status, "new");
  EXPECT_EQ(offen->BookingID, 0);
  // An id past the highest stored one has no row and must come back as none, not as an empty
  // state.
  EXPECT_FALSE(lesen(zeile + 1000));

  const int64_t buchung = l.db.transaction([&](db::Tx& tx) {
    CreateInput in;
    in.BookingDate = "2026-01-15";
    in.Description = "Zahlung";
    in.DebitAccountID = bank;
    in.CreditAccountID = erloes;
    in.Amount = 40;
    const int64_t id = BookingRepository(l.db).CreateTx(tx, in);
    // Read under the lock inside the booking's own transaction, as the
    // booking paths do before they mark the line.
    auto vorher = BewegungsStandSperren(tx, zeile);
    EXPECT_TRUE(vorher && vorher->Status == "new");
    // Marking happens in the transaction that creates the booking, so both take effect together.
    MarkiereBewegungGebucht(tx, zeile, "manual", id, {id});
    return id;
  });
  auto gebucht = lesen(zeile);
  ASSERT_TRUE(gebucht);
  EXPECT_EQ(gebucht->Status, "booked");
  EXPECT_EQ(gebucht->BookingID, buchung);
}

TEST(ZeilenAbgleich, BewegungsStandSQLite) { standLesen(false); }

TEST(ZeilenAbgleich, BewegungsStandMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  standLesen(true);
}

}  // namespace
}  // namespace kh::finance
