/*
 * Inserts minimal documents and addresses straight into the tables with raw SQL and returns their
 * new ids, so no repository check runs on them. Customer input is only built in memory, and the
 * test passes it on itself.
 */
#pragma once
// Fixtures of the customer tests: a business, customers, documents.
#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/nummernkreise.h"

namespace kh::betriebe::kundentest {

using testbasis::neuerBetrieb;
using testbasis::neuerKunde;

// A locked invoice (or other document) of the customer with the given figures.
inline int64_t beleg(const db::DB& db, int64_t betrieb, int64_t kunde, const std::string& typ, const std::string& status,
                     double brutto, const std::string& datum, bool gesperrt = true, double bezahlt = 0,
                     std::optional<std::string> faellig = std::nullopt, int64_t eltern = 0) {
  // One counter serves the whole test process, giving T-1, T-2 and so on. It never restarts, so
  // numbers stay distinct across tests, but no test should expect a fixed one.
  static int n = 0;
  // An eltern of 0 or less is stored as NULL, meaning no parent document.
  return db
      .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `customer_id`, `status`, "
            "`total_gross`, `document_date`, `is_locked`, `paid_amount`, `due_date`, `parent_document_id`) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {betrieb, typ, "T-" + std::to_string(++n), kunde, status, brutto, datum, gesperrt ? 1 : 0, bezahlt, faellig,
             eltern > 0 ? db::Value(eltern) : db::Value()})
      .lastInsertId;
}

// House number and zip code are fixed, so tests tell addresses apart by street, city or type.
inline int64_t adresse(const db::DB& db, int64_t kunde, const std::string& typ, int standard, const std::string& strasse,
                       const std::string& ort = "Berlin") {
  return db
      .exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, `house_number`, "
            "`zip_code`, `city`) VALUES (?, ?, ?, ?, '1', '10115', ?)",
            {kunde, typ, standard, strasse, ort})
      .lastInsertId;
}

// Fields not set here keep the defaults of CustomerInput.
inline CustomerInput eingabe(const std::string& firma, const std::string& vor = "", const std::string& nach = "") {
  CustomerInput in;
  in.CompanyName = firma;
  in.FirstName = vor;
  in.LastName = nach;
  in.IsActive = true;
  return in;
}

}  // namespace kh::betriebe::kundentest
