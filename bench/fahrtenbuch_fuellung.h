/*
 * Creates vehicles through the repository but writes their fuel bookings straight into the table,
 * linking the two through an expense account inserted just before, and returns the vehicle ids in
 * the order of creation.
 */
#pragma once
// Logbook vehicles for the bench fills: each with its own cost account and
// one fuel booking of 80.00 in each of the 60 months from July 2021.
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/vertraege/fahrzeuge.h"
#include "db/db.h"
#include "fuellsql.h"

inline std::vector<int64_t> fahrtenbuchWagen(const kh::db::DB& db, int64_t betrieb, int64_t fiscalYear, int anzahl) {
  std::vector<int64_t> wagen;
  // The credit side of every fuel booking; account 1200 must already exist, so the installation
  // has to come first.
  const int64_t bankkonto =
      db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'").get<int64_t>(0);
  for (int f = 0; f < anzahl; ++f) {
    const int64_t konto = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                  "`report_key`, `is_active`) VALUES (?, ?, 'expense', 'kfz', 1)",
                                  {"KFZ" + std::to_string(10 + f), "Kfz-Kosten " + std::to_string(f)})
                              .lastInsertId;
    kh::betriebe::VehicleInput v;
    v.Name = "Wagen " + std::to_string(f);
    v.LicensePlate = "K-AB " + std::to_string(100 + f);
    v.FirstUseDate = "2021-07-01";
    v.PrivateUseMethod = "logbook";
    v.LogbookPrivateSharePct = 20;
    v.PrivateUseVat = true;
    v.ExpenseAccountID = konto;
    wagen.push_back(kh::betriebe::VehicleRepository(db).Create(betrieb, v));
    auto tx = db.begin();
    // Month s.i runs from 0 to 59, shifted by 6 to start in July: 0 gives 2021 + 0 and month 7, so
    // 2021-07-20; 59 gives 65, so 2021 + 5 and month 6, 2026-06-20. The first parameter fills the
    // vehicle number inside the booking number.
    tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `gross_amount`, `net_amount`, `fiscal_year_id`, `source_type`, "
            "`betrieb_id`) SELECT " + verbunden(db, {"'K-'", "?", "'-'", "s.i"}) + ", " +
                verbunden(db, {"2021 + " + ganzzahlig(db, "s.i + 6", "12"), "'-'", zweistellig(db, "1 + (s.i + 6) % 12"),
                               "'-20'"}) +
                ", 'Tanken', ?, ?, 80, 80, 80, ?, 'manual', ? FROM " + zaehler(db, 0, 59),
            {f, konto, bankkonto, fiscalYear, betrieb});
    tx.commit();
  }
  return wagen;
}
