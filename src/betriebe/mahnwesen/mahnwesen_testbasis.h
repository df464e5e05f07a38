#pragma once
// Invoices for the dunning and SEPA tests: finalised invoices with a
// customer, dated relative to today.
#include <chrono>
#include <functional>
#include <string>

#include "betriebe/stamm/basiszins.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::betriebe::testbasis {

// Today plus n days, "YYYY-MM-DD".
inline std::string tag(int n) { return datumText(heuteLokal() + std::chrono::days{n}); }

struct Rechnung {
  std::string Nummer;
  double Brutto = 100;
  double Bezahlt = 0;
  std::string Faellig;  // empty = none
  std::string Status = "open";
  std::string Typ = "invoice";
  int Gesperrt = 1;  // is_locked
};

inline int64_t neueRechnung(const db::DB& db, int64_t betrieb, int64_t kunde, const Rechnung& r) {
  return db
      .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`customer_id`, `status`, `due_date`, `total_gross`, `paid_amount`, `is_locked`) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {betrieb, r.Typ, r.Nummer, tag(-120), kunde, r.Status,
             r.Faellig.empty() ? db::Value() : db::Value(r.Faellig), r.Brutto, r.Bezahlt, r.Gesperrt})
      .lastInsertId;
}

// The date of a text "YYYY-MM-DD".
inline std::chrono::sys_days am(const char* s) { return *datumLesen(s); }

// The message of what f throws, empty when it throws nothing.
inline std::string meldungVon(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline int64_t zaehle(const db::DB& db, const std::string& table) {
  return testutil::zeilen(db, table);
}

}  // namespace kh::betriebe::testbasis
