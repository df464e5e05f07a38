/*
 * Builds a small, complete bookkeeping world in a database handed in by the caller, then lets a
 * test add to it and read results back. Belegwelt's constructor prepares accounts, years, business
 * and customer in dependency order, and its members keep the resulting row ids. The helpers chain
 * through ids: a variant id from artikel goes into belegPos, whose items go into beleg, whose
 * document id goes into forderungImBuch. Documents are created through the repository, while
 * articles and warehouses are plain inserts.
 */
#pragma once
// A business ready for sales documents: SKR03 accounts (receivable 1400,
// revenue 8400, output VAT 1776, bank 1200), fiscal years 2025 to 2027, a
// customer, and helpers for documents, articles and warehouses.
#include <functional>
#include <string>
#include <vector>

#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "finance/kontenrahmen.h"

namespace kh::betriebe::testbasis {

// An empty result means f returned normally, so an exception whose message is empty looks the
// same. Anything thrown that does not derive from std::exception passes through to the caller.
inline std::string fehlerText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline DocumentItemInput belegPos(const std::string& name, double menge, double netto, double satz = 19,
                                  int64_t variante = 0) {
  DocumentItemInput p;
  p.Name = name;
  p.Quantity = menge;
  p.UnitPriceNet = netto;
  p.TaxRate = satz;
  p.VariantID = variante;
  return p;
}

// The receivable the ledger holds for a document, with its sign: what its
// postings debit to a receivable account less what they credit to one.
// For every posted invoice or credit note it equals the document's gross.
inline double forderungImBuch(const db::DB& db, int64_t belegID, int64_t forderungKonto) {
  // COALESCE turns the NULL that SUM gives over no rows into 0, so an unposted document reads as
  // 0. With 119 debited and 19 credited to the account the result is 100. The filter on
  // source_type is needed because source_id alone could match a row of another kind.
  return db
      .queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM `bookings` WHERE "
                "`source_id` = ? AND `source_type` LIKE 'invoice%'",
                {forderungKonto, forderungKonto, belegID})
      .get<double>(0);
}

struct Belegwelt {
  db::DB db;
  int64_t betrieb = 0, kunde = 0, bank = 0, forderung = 0;
  DocumentRepository repo;

  // The order matters: konto() can only find accounts once the chart is imported and 1200 is
  // inserted, and the update needs both those ids and the new business.
  explicit Belegwelt(db::DB d) : db(std::move(d)) {
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
            "('1200', 'Bank', 'asset', 'bank')");
    // Years already present are removed first, so exactly the three inserted below remain.
    db.exec("DELETE FROM `fiscal_years`");
    for (int y : {2025, 2026, 2027})
      db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
              {std::to_string(y), std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"});
    betrieb = neuerBetrieb(db, "Laden GmbH");
    forderung = konto("1400");
    db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `invoice_digits` = 5, `main_db_receivable_account_id` = "
            "?, `main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
            {forderung, konto("8400"), konto("1776"), betrieb});
    kunde = neuerKunde(db, "K1", "Kunde KG");
    bank = konto("1200");
    repo = NeuesDocumentRepository(db);
  }
  int64_t konto(const std::string& nr) const {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  }
  // Only a negative kundeID selects the standard customer; 0 is passed on as it is, which allows a
  // document without a customer.
  int64_t beleg(std::vector<DocumentItemInput> items, const std::string& typ = "invoice",
                const std::string& datum = "2026-03-10", int64_t kundeID = -1) const {
    DocumentInput in;
    in.CustomerID = kundeID < 0 ? kunde : kundeID;
    in.DocumentDate = datum;
    in.TaxRate = 19;
    in.Items = std::move(items);
    return repo.createTyped(betrieb, typ, in);
  }
  // An article variant (stock kept unless said otherwise) of the given type.
  int64_t artikel(const std::string& sku, bool lager = true, const std::string& typ = "physical",
                  double preis = 0) const {
    // Product and variant share SKU and net price. The id returned is the variant's, which is what
    // belegPos and bestand take, not the product's.
    const int64_t p = db.exec("INSERT INTO `products` (`name`, `sku`, `track_stock`, `type`, `tax_rate`, `price_net`) "
                              "VALUES (?, ?, ?, ?, 19, ?)",
                              {sku, sku, lager ? 1 : 0, typ, preis})
                          .lastInsertId;
    return db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `price_net`) VALUES (?, ?, ?)", {p, sku, preis})
        .lastInsertId;
  }
  int64_t lager(const std::string& code) const {
    return db.exec("INSERT INTO `warehouses` (`code`, `name`) VALUES (?, ?)", {code, "Lager " + code}).lastInsertId;
  }
  // Stock is the sum of all movements, 0 when there are none. A negative platz sums over every bin
  // of the warehouse, while platz 0 counts only movements without a bin, since a NULL bin_id is
  // read as 0.
  double bestand(int64_t variante, int64_t lagerID, int64_t platz = -1) const {
    if (platz >= 0)
      return db
          .queryRow("SELECT COALESCE(SUM(`quantity`), 0) FROM `stock_movements` WHERE `variant_id` = ? AND "
                    "`warehouse_id` = ? AND COALESCE(`bin_id`, 0) = ?",
                    {variante, lagerID, platz})
          .get<double>(0);
    return db
        .queryRow("SELECT COALESCE(SUM(`quantity`), 0) FROM `stock_movements` WHERE `variant_id` = ? AND "
                  "`warehouse_id` = ?",
                  {variante, lagerID})
        .get<double>(0);
  }
};

}  // namespace kh::betriebe::testbasis
