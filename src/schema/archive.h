#pragma once
// The built-in schema archive: install scripts, charts of accounts, update
// scripts and the reference structure of a fresh MariaDB installation.
#include <string>
#include <string_view>

#include "common/error.h"
#include "db/db.h"
#include "kompakt/kompakt.h"

namespace kh::schema {

class UnknownDialect : public Error {
 public:
  explicit UnknownDialect(const std::string& d) : Error("unbekannter Datenbank-Dialekt: " + d), dialect(d) {}
  std::string dialect;
};

// Unpacks the archive (once) and checks that the reference structure is in
// it; a broken archive ends the process. Called at process start.
void archivInitialisieren();

// The unpacked archive (unpacks it on first use).
const kompakt::FS& archiv();

std::string InstallSQL(const db::Dialect& dialect);
std::string KontenrahmenSQL(const db::Dialect& dialect, const std::string& name);
// Bytes of "mariadb/referenz_struktur.json".
std::string_view referenzStruktur();

}  // namespace kh::schema
