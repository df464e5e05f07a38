#pragma once
// Fresh databases for the business tests: SQLite in a temporary file, and
// a database of its own on the MariaDB test server.
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "betriebe/stamm/betrieb.h"
#include "db/db.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "pruefung/vorlage.h"
#include "testutil/testutil.h"

namespace kh::betriebe::testbasis {

// The message of what f throws, empty when it throws nothing.
inline std::string fehlerVon(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct Frisch {
  testutil::TempDir dir;
  db::DB db;
  // A copy of the database installed once per test binary.
  Frisch() {
    std::filesystem::copy_file(pruefung::installierteVorlage(), dir.path() / "b.db");
    db = db::OpenSQLiteScratch(dir.file("b.db"));
  }
};

// The business schema on a scratch database of the MariaDB test server.
struct MariaFrisch : testutil::MariaScratch {
  explicit MariaFrisch(const testutil::MariaDBServer& s) : MariaScratch(s, "kh_betr") { pruefung::Install(db); }
};

// A fresh installation on SQLite or, given the MariaDB test server, on a
// scratch database of it.
struct FrischAufEinerDatenbank {
  std::optional<Frisch> f;
  std::optional<MariaFrisch> m;
  db::DB db;
  explicit FrischAufEinerDatenbank(const testutil::MariaDBServer* srv) {
    if (srv) {
      m.emplace(*srv);
      db = m->db;
    } else {
      f.emplace();
      db = f->db;
    }
  }
};

using testutil::geschaeftsjahrAnlegen;

inline int64_t neuerBetrieb(const db::DB& db, const std::string& name, const std::string& scheme = "standard") {
  BetriebInput in;
  in.Name = name;
  in.TaxScheme = scheme;
  in.IsActive = true;
  return Repository(db).Create(in);
}

inline int64_t neuerBeleg(const db::DB& db, int64_t betriebID, const std::string& type, const std::string& number) {
  return db
      .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`) "
            "VALUES (?, ?, ?, '2026-03-01')",
            {betriebID, type, number})
      .lastInsertId;
}

inline int64_t neuerKunde(const db::DB& db, const std::string& number, const std::string& company = "",
                          const std::string& first = "", const std::string& last = "") {
  return db
      .exec("INSERT INTO `customers` (`customer_number`, `company_name`, `first_name`, `last_name`) VALUES (?, ?, ?, ?)",
            {number, company, first, last})
      .lastInsertId;
}

}  // namespace kh::betriebe::testbasis
