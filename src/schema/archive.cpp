/*
 * Serves the SQL scripts, the update scripts and the reference structure out of an archive
 * embedded in the program. The functions that return text go through archiv(), which hands out one
 * shared unpacked copy under a mutex. The weak pointer finds a copy that is still in use, the
 * strong one keeps it alive until archivLoslassen.
 */
#include "schema/archive.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/embed.h"
#include "common/log.h"
#include "common/strings.h"
#include "schema/migration.h"

KH_EMBEDDED_DECLARE(schema_archive)

namespace kh::schema {
namespace {
constexpr const char* kReferenz = "mariadb/referenz_struktur.json";

kompakt::FS entpacken() {
  kompakt::FS f = kompakt::MussLesen(KH_EMBEDDED(schema_archive));
  // Checked at unpacking, so a copy that leaves here has the reference structure in it.
  if (!f.find(kReferenz)) {
    log::line(log::kFehler, std::string("kompakt: ") + kReferenz + " fehlt im Archiv");
    std::exit(1);
  }
  return f;
}

std::mutex archivSperre;
std::weak_ptr<const kompakt::FS> archivInGebrauch;  // while any caller holds it
std::shared_ptr<const kompakt::FS> archivGehalten;  // until archivLoslassen
bool losgelassen = false;
}  // namespace

std::shared_ptr<const kompakt::FS> archiv() {
  std::lock_guard l(archivSperre);
  if (auto a = archivInGebrauch.lock()) return a;
  auto a = std::make_shared<const kompakt::FS>(entpacken());
  archivInGebrauch = a;
  // After archivLoslassen a new copy is left to its callers: the weak pointer alone remembers it,
  // and it is freed with the last of them.
  if (!losgelassen) archivGehalten = a;
  return a;
}

void archivInitialisieren() { (void)archiv(); }

void archivLoslassen() {
  std::lock_guard l(archivSperre);
  losgelassen = true;
  archivGehalten.reset();
}

std::string referenzStruktur() { return archiv()->read(kReferenz); }

std::string InstallSQL(const db::Dialect& dialect) {
  if (dialect == db::kSQLite) return archiv()->read("sqlite/000_install_full.sql");
  if (dialect == db::kMariaDB) return archiv()->read("mariadb/000_install_full.sql");
  throw UnknownDialect(dialect);
}

std::string KontenrahmenSQL(const db::Dialect& dialect, const std::string& name) {
  if (dialect != db::kSQLite && dialect != db::kMariaDB) throw UnknownDialect(dialect);
  auto path = kompakt::cleanPath(dialect + "/" + name + ".sql");
  // The path has to stay in the dialect's folder after cleaning; one that ends up elsewhere is
  // reported like a missing script.
  if (!path || !startsWith(*path, dialect + "/")) throw kompakt::NotFound(dialect + "/" + name + ".sql");
  return archiv()->read(*path);
}

std::vector<Migration> Migrations::Scripts(const db::Dialect& dialect) const {
  const std::string ending = "_" + dialect + ".sql";
  std::vector<Migration> out;
  std::vector<std::string> names;
  // Held through the loop, so listing and reading share one copy instead of unpacking for each
  // script.
  const auto a = archiv();
  try {
    names = a->list("migrations");
  } catch (const kompakt::NotFound&) {
    // No update scripts shipped: an empty list, as for an unknown dialect.
    return out;
  }
  for (const auto& n : names) {
    if (!endsWith(n, ending)) continue;
    try {
      // For sqlite the ending "_sqlite.sql" has 11 characters, so "0007_x_sqlite.sql" gets the
      // name "0007_x".
      out.push_back(Migration{n.substr(0, n.size() - ending.size()), n, a->read("migrations/" + n)});
    } catch (const std::exception&) {
      rethrowWrapped(n);
    }
  }
  // Names compare as text: "10_x" comes before "9_x", so numbers need leading zeros to run in
  // order.
  std::sort(out.begin(), out.end(), [](const Migration& a, const Migration& b) { return a.Name < b.Name; });
  return out;
}

}  // namespace kh::schema
