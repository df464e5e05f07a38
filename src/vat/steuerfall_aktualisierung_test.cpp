// An installation of the version before postings carried the case of a
// self-assessment, updated: its postings get the case the return read for
// them (the invoice's mode, a credit note's from the invoice it corrects,
// the acquisition accounts, a self-billing partner's country, a reversal's
// from its original), so that its months read as before and the return
// filed for them stays as stored; from then on the case is written once
// and never changed. Both engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "pruefung/pruefung.h"
#include "schema/migrate.h"
#include "testutil/datenbank.h"
#include "vat/vat.h"
#include "vat/vat_testbasis.h"

namespace kh::vat {
namespace {

using namespace testbasis;

int64_t sfCent(double x) { return std::llround(x * 100); }

void aktualisiert(db::DB& db) {
  pruefung::Install(db);
  const std::string version = "2027-01-28_buchung_steuerumkehr";
  // The structure before the update: no case column, no guard.
  db.exec("DROP TRIGGER IF EXISTS `kh_steuerfall_bookings_upd`");
  db.exec("ALTER TABLE `bookings` DROP COLUMN `reverse_charge_mode`");
  db.exec("DELETE FROM `schema_migrations` WHERE `version` LIKE ?", {version + "%"});

  stammdaten(db);
  konto(db, 40, "1574", "Vorsteuer ig. Erwerb 19 %", "asset", "input_vat");
  konto(db, 41, "1774", "Umsatzsteuer ig. Erwerb 19 %", "liability", "vat");
  konto(db, 42, "1577", "Vorsteuer § 13b 19 %", "asset", "input_vat");
  konto(db, 43, "1787", "Umsatzsteuer § 13b 19 %", "liability", "vat");
  db.exec("UPDATE `chart_of_accounts` SET `account_kind` = 'eu_acquisition' WHERE `id` IN (40, 41)");
  db.exec("UPDATE `chart_of_accounts` SET `account_kind` = 'reverse_charge' WHERE `id` IN (42, 43)");
  eingang(db, {.id = 1, .nummer = "B13", .datum = "2026-03-10", .net = 1000, .gross = 1000,
               .rcMode = "reverse_charge_13b"});
  eingang(db, {.id = 2, .nummer = "EU", .datum = "2026-03-11", .net = 500, .gross = 500, .rcMode = "eu_acquisition"});
  eingang(db, {.id = 3, .nummer = "EU-G", .datum = "2026-04-11", .net = -100, .gross = -100});
  db.exec("UPDATE `incoming_invoices` SET `cancels_invoice_id` = 2 WHERE `id` = 3");
  beleg(db, {.id = 20, .typ = "self_billing", .nummer = "A20", .datum = "2026-03-20", .subtotal = 200, .total = 200,
             .kontakt = 2});
  // Postings as the version before wrote them: without a case.
  auto alt = [&](int64_t id, const std::string& datum, int64_t soll, int64_t haben, double betrag, double netto,
                 const std::string& quelle, int64_t quelleID, int storno = 0, std::optional<int64_t> storniert = {}) {
    db.exec("INSERT INTO `bookings` (`id`, `booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `net_amount`, `vat_amount`, `vat_rate`, `fiscal_year_id`, `source_type`, "
            "`source_id`, `is_vat_booking`, `betrieb_id`, `is_storno`, `cancel_booking_id`) VALUES (?, ?, ?, 'alt', "
            "?, ?, ?, ?, ?, 19, 90, ?, ?, 1, 1, ?, ?)",
            {id, "A" + std::to_string(id), datum, soll, haben, betrag, netto, betrag, quelle, quelleID, storno,
             storniert ? db::Value(*storniert) : db::Value()});
  };
  alt(1, "2026-03-10", 42, 43, 190, 1000, "incoming_invoice_reverse_charge", 1, 0, 5);
  alt(2, "2026-03-11", 40, 41, 95, 500, "incoming_invoice_reverse_charge", 2);
  alt(3, "2026-04-11", 41, 40, 19, 100, "incoming_invoice_reverse_charge", 3);
  alt(4, "2026-03-20", 42, 43, 38, 200, "self_billing_reverse_charge", 20);
  alt(5, "2026-04-15", 43, 42, 190, 1000, "booking_storno", 1, 1);
  // The March return as it was filed.
  Repository repo(db);
  Result gemeldet;
  // The partner of the self-billing credit note is in Austria: § 13b Abs. 1.
  gemeldet.ReverseCharge13bNet = 1200;
  gemeldet.ReverseCharge13bTax = 228;
  gemeldet.IntraEuAcquisitionNet = 500;
  gemeldet.IntraEuAcquisitionTax = 95;
  gemeldet.InputTaxIntraEu = 95;
  gemeldet.InputTax13b = 228;
  gemeldet.InputTax = 323;
  repo.SaveReturn(1, 2026, 3, 0, "soll", "submitted", gemeldet, 1);

  const auto erg = schema::Migrate(db, schema::Migrations());
  EXPECT_EQ(erg.Applied, std::vector<std::string>{version});
  std::map<int64_t, std::string> fall;
  for (const auto& r : db.query("SELECT `id`, COALESCE(`reverse_charge_mode`, '') FROM `bookings` ORDER BY `id`"))
    fall[r.get<int64_t>(0)] = r.get<std::string>(1);
  EXPECT_EQ(fall, (std::map<int64_t, std::string>{{1, "reverse_charge_13b"},
                                                  {2, "eu_acquisition"},
                                                  {3, "eu_acquisition"},
                                                  {4, "reverse_charge_13b"},
                                                  {5, "reverse_charge_13b"}}));
  // The months read as filed: March as stored, April's credit note and
  // reversal take back with the sign of a correction.
  const Result maerz = repo.Calculate(1, "2026-03-01", "2026-03-31", "soll");
  for (const auto& s : BetragsSpalten()) EXPECT_EQ(sfCent(maerz.*s.Feld), sfCent(gemeldet.*s.Feld)) << s.Spalte;
  const auto filed = repo.FiledReturn(1, 2026, 3, 0);
  ASSERT_TRUE(filed);
  for (const auto& s : BetragsSpalten()) EXPECT_EQ(sfCent(filed->Figures.*s.Feld), sfCent(gemeldet.*s.Feld)) << s.Spalte;
  const Result april = repo.Calculate(1, "2026-04-01", "2026-04-30", "soll");
  EXPECT_EQ(sfCent(april.ReverseCharge13bNet), -100000);
  EXPECT_EQ(sfCent(april.ReverseCharge13bTax), -19000);
  EXPECT_EQ(sfCent(april.IntraEuAcquisitionTax), -1900);
  EXPECT_EQ(sfCent(april.InputTax), -20900);
  // A second run has nothing left to do; the case is set once.
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());
  EXPECT_THROW(db.exec("UPDATE `bookings` SET `reverse_charge_mode` = 'rc13b_inland' WHERE `id` = 1"), std::exception);
  db.exec("INSERT INTO `bookings` (`id`, `booking_number`, `booking_date`, `description`, `debit_account_id`, "
          "`credit_account_id`, `amount`, `fiscal_year_id`, `source_type`, `betrieb_id`) VALUES (9, 'A9', "
          "'2026-05-01', 'neu', 1, 18, 10, 90, 'manual', 1)");
  db.exec("UPDATE `bookings` SET `notes` = 'frei' WHERE `id` = 1");
}

TEST(SteuerfallAktualisierung, SQLite) {
  testutil::SQLiteScratch s;
  aktualisiert(s.db);
}
TEST(SteuerfallAktualisierung, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_vatsf", testutil::kUtf8mb4Unicode);
  aktualisiert(scratch.db);
}

}  // namespace
}  // namespace kh::vat
