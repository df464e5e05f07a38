#pragma once
// The built-in schema archive: install scripts, charts of accounts, update
// scripts and the reference structure of a fresh MariaDB installation.
#include <memory>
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

// The unpacked archive: unpacked on first use and held by the process until
// archivLoslassen; after that only while a caller holds it (each later use
// unpacks it for its time).
std::shared_ptr<const kompakt::FS> archiv();
// The server lets go of the archive once its start has checked and updated
// the database: at rest it holds none of its 3 MB.
void archivLoslassen();

std::string InstallSQL(const db::Dialect& dialect);
std::string KontenrahmenSQL(const db::Dialect& dialect, const std::string& name);
// Bytes of "mariadb/referenz_struktur.json".
std::string referenzStruktur();

}  // namespace kh::schema
