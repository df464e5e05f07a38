#pragma once
// Tests only: what must hold for every document a shop test leaves in its
// database, on either engine. The buyer paid the shop's total, so the
// invoice made of a shop order states that total to the cent; and the
// postings of a finalised invoice put its gross, with its sign, on the
// customer's receivable.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "db/db.h"

namespace kh::shop::test {

inline void belegeStimmen(const db::DB& db) {
  // An order whose shop sent no total has nothing to compare with.
  for (const auto& r : db.query("SELECT o.`external_id`, o.`total_gross`, d.`total_gross`, d.`document_number` FROM "
                                "`shop_orders` o JOIN `documents` d ON d.`id` = o.`document_id` WHERE "
                                "d.`document_type` = 'invoice' AND o.`total_gross` <> 0")) {
    const double bestellt = r.get<double>(1), beleg = r.get<double>(2);
    EXPECT_LT(std::fabs(bestellt - beleg), 0.005)
        << "Bestellung " << r.get<std::string>(0) << ": Shop-Summe " << bestellt << ", Rechnung "
        << r.get<std::string>(3) << " " << beleg;
  }
  // The receivable account is the customer's active debtor account, else
  // the business's; only what finalisation posted counts, not payments.
  for (const auto& r : db.query(
           "SELECT d.`document_number`, d.`total_gross`, COALESCE(SUM(CASE WHEN b.`debit_account_id` = f.`konto` "
           "THEN b.`amount` ELSE 0 END), 0) - COALESCE(SUM(CASE WHEN b.`credit_account_id` = f.`konto` THEN "
           "b.`amount` ELSE 0 END), 0) FROM `documents` d JOIN (SELECT x.`id` AS `beleg`, COALESCE((SELECT "
           "c.`debitor_account_id` FROM `customers` c JOIN `chart_of_accounts` a ON a.`id` = c.`debitor_account_id` "
           "AND a.`is_active` = 1 WHERE c.`id` = x.`customer_id`), (SELECT t.`main_db_receivable_account_id` FROM "
           "`betriebe` t WHERE t.`id` = x.`betrieb_id`)) AS `konto` FROM `documents` x) f ON f.`beleg` = d.`id` JOIN "
           "`bookings` b ON b.`source_id` = d.`id` AND b.`source_type` IN ('invoice_receivable', "
           "'invoice_output_vat', 'invoice_margin_vat') WHERE d.`document_type` = 'invoice' AND d.`is_locked` = 1 "
           "GROUP BY d.`id`, d.`document_number`, d.`total_gross`")) {
    const double brutto = r.get<double>(1), forderung = r.get<double>(2);
    EXPECT_LT(std::fabs(brutto - forderung), 0.005)
        << "Rechnung " << r.get<std::string>(0) << ": Gesamtbetrag " << brutto << ", Forderung im Buch " << forderung;
  }
}

}  // namespace kh::shop::test
