/*
 * Checks a database against the schema the program needs, at two depths. The quick check looks up
 * fixed lists of tables and then columns and throws at the first gap. The full check builds a
 * reference schema, reads the live one by the same introspection and sorts the differences into
 * extra tables and other deviations. SQLite gets its reference by running the install script on a
 * throwaway database, MariaDB from a stored JSON structure. The script runner collects failures
 * and goes on; the installer turns them into one exception.
 */
#include "pruefung/pruefung.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/strings.h"
#include "schema/archive.h"
#include "schema/migrate.h"

namespace kh::pruefung {
namespace {

// The first missing entry is the one reported, so an empty database is said to lack users.
// user_sessions stands last: its hint to run the migration appears only when the ten tables before
// it exist.
const char* kPflichtTabellen[] = {"users",     "settings",       "betriebe", "customers",         "products",
                                  "documents", "document_items", "payments", "bookings",          "chart_of_accounts",
                                  "user_sessions"};

// betrieb_vat_accounts is not among the required tables, so its absence is reported as a missing
// column.
const std::vector<std::pair<std::string, std::vector<std::string>>> kPflichtSpalten = {
    {"betriebe", {"pdf_letterhead_pdf_path", "pdf_letterhead_all_pages", "pdf_layout_mode"}},
    {"documents", {"status"}},
    {"betrieb_vat_accounts", {"eu_input_account_id"}},
};

// Words joined by single blanks, cut after 200 bytes.
std::string kurz(const std::string& stmt) {
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (char c : stmt) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') flush();
    else word += c;
  }
  flush();
  if (out.size() > 200) out = out.substr(0, 200) + " …";
  return out;
}

// Also true for empty text; a line with code before its "--" makes it a statement.
bool nurKommentar(const std::string& stmt) {
  for (const auto& line : split(stmt, '\n')) {
    std::string t = trim(line);
    if (!t.empty() && !startsWith(t, "--")) return false;
  }
  return true;
}

}  // namespace

void ValidateSchema(const db::DB& db) {
  for (const char* t : kPflichtTabellen) {
    bool ok = false;
    try {
      ok = db.tableExists(t);
    } catch (const std::exception&) {
      rethrowWrapped(std::string("Schema konnte nicht geprüft werden (") + t + ")");
    }
    if (ok) continue;
    if (std::string(t) == "user_sessions")
      throw Error("Tabelle " + quote(t) +
                  " fehlt - nach dem Programm-Update bitte die Schema-Aktualisierungen einspielen: kontorbuchhaus "
                  "-config <datei> -migrate");
    throw Error("inkompatible oder nicht initialisierte Datenbank: erforderliche Tabelle " + quote(t) +
                " fehlt; das Programm nimmt selbst keine Änderungen am Datenbankschema vor");
  }
  for (const auto& [table, cols] : kPflichtSpalten) {
    for (const auto& c : cols) {
      bool ok = false;
      try {
        ok = db.columnExists(table, c);
      } catch (const std::exception&) {
        rethrowWrapped("Schema konnte nicht geprüft werden (" + table + "." + c + ")");
      }
      if (!ok)
        throw Error("inkompatibles Datenbankschema: erforderliche Originalspalte " + table + "." + c +
                    " fehlt; das Programm führt selbst keine Migration aus");
    }
  }
}

std::vector<std::string> Run(const db::DB& db, const std::string& script) {
  std::vector<std::string> errors;
  // One connection for the whole script, so that its PRAGMA settings apply
  // to every statement in between.
  db::Session s = db.conn();
  for (const auto& raw : schema::SplitStatements(script)) {
    std::string stmt = trim(raw);
    if (stmt.empty() || nurKommentar(stmt)) continue;
    try {
      s.exec(stmt);
    } catch (const std::exception& e) {
      errors.push_back(std::string(e.what()) + "\n      " + kurz(stmt));
    }
  }
  return errors;
}

void Install(const db::DB& db) {
  std::string script = schema::InstallSQL(db.dialect());
  auto errors = Run(db, script);
  if (!errors.empty())
    throw Error("000_install_full.sql: " + std::to_string(errors.size()) + " Fehler, erster: " + errors.front());
}

PruefErgebnis Pruefen(const db::DB& db) {
  dbschema::Schema referenz;
  if (db.dialect() == db::kSQLite) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kh-schema-XXXXXX").string();
    // mkdtemp writes the final name over the X's in tmpl, so the path is usable only after this
    // call.
    if (!mkdtemp(tmpl.data())) throw Error("mkdtemp: " + std::string(std::strerror(errno)));
    // Declared before the scratch handle and its closer, hence destroyed after them: the database
    // is closed before its directory is deleted, also when Install throws. The error_code overload
    // keeps the destructor from throwing.
    struct Aufraeumen {
      std::string dir;
      ~Aufraeumen() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    } aufraeumen{tmpl};
    db::DB scratch = db::OpenSQLiteScratch(tmpl + "/referenz.db");
    struct Schliessen {
      db::DB& d;
      ~Schliessen() { d.close(); }
    } schliessen{scratch};
    Install(scratch);
    referenz = dbschema::Introspect(scratch, db::kSQLite);
  } else if (db.dialect() == db::kMariaDB) {
    try {
      referenz = dbschema::FromJSON(schema::referenzStruktur());
    } catch (const std::exception&) {
      rethrowWrapped("Referenzstruktur");
    }
  } else {
    throw Error("unbekannter Dialekt " + quote(db.dialect()));
  }
  dbschema::Schema live = dbschema::Introspect(db, db.dialect());
  PruefErgebnis r;
  for (auto& d : dbschema::Compare(referenz, live, "Neuinstallation", "Datenbank")) {
    // The text to match contains the label handed to Compare above, so both must change together.
    // A table missing in the live database ends in "fehlt in Datenbank" and stays a deviation.
    if (d.Kind == "table" && endsWith(d.Detail, "fehlt in Neuinstallation"))
      r.zusatzTabellen.push_back(d.Table);
    else
      r.abweichungen.push_back(std::move(d));
  }
  return r;
}

}  // namespace kh::pruefung
