#include "dbdump/dbdump.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"

namespace kh::dbdump {

namespace {

constexpr int kProStapel = 200;

std::string fehlerText(const std::exception& e) { return e.what(); }

std::string tabellenZitat(const std::string& n) {
  std::string o = "\"";
  for (char c : n) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

void hexAnhaengen(std::string& o, const unsigned char* p, size_t n) {
  static const char* z = "0123456789ABCDEF";
  const size_t ab = o.size();
  o.resize(ab + 2 + 2 * n);
  char* w = o.data() + ab;
  *w++ = '0';
  *w++ = 'x';
  for (size_t i = 0; i < n; ++i) {
    *w++ = z[p[i] >> 4];
    *w++ = z[p[i] & 15];
  }
}

// The quoted text with the five escapes, appended: runs without a character
// to escape are copied whole, since dumps are mostly such runs.
void zitatAnhaengen(std::string& o, std::string_view s) {
  static const auto zeichen = [] {
    std::array<char, 256> t{};
    t[0] = '0';
    t[size_t('\n')] = 'n';
    t[size_t('\r')] = 'r';
    t[size_t('\'')] = '\'';
    t[size_t('\\')] = '\\';
    return t;
  }();
  o += '\'';
  size_t lauf = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char e = zeichen[static_cast<unsigned char>(s[i])];
    if (!e) continue;
    o.append(s.data() + lauf, i - lauf);
    o += '\\';
    o += e;
    lauf = i + 1;
  }
  o.append(s.data() + lauf, s.size() - lauf);
  o += '\'';
}

struct Spalte {
  std::string Name;
  std::string Typ;  // DATA_TYPE, lower case
};

bool binaer(const std::string& t) {
  return t == "binary" || t == "varbinary" || t == "tinyblob" || t == "blob" || t == "mediumblob" ||
         t == "longblob" || t == "bit";
}
bool ganzzahlig(const std::string& t) {
  return t == "tinyint" || t == "smallint" || t == "mediumint" || t == "int" || t == "bigint" || t == "year";
}

enum class Art : uint8_t { Binaer, Ganz, Text };

Art artVon(const std::string& typ) { return binaer(typ) ? Art::Binaer : ganzzahlig(typ) ? Art::Ganz : Art::Text; }

// Binary columns as hexadecimal literals, so that no byte passes through the
// script's character set; integers plain; everything else as the server's
// text, quoted (DECIMAL keeps its scale, a zero date stays a zero date).
void literalAnhaengen(std::string& o, const db::Value& v, Art art) {
  if (v.isNull()) {
    o += "NULL";
    return;
  }
  const auto& st = v.storage();
  const std::string* text = std::get_if<std::string>(&st);
  std::string kopie;
  if (art == Art::Binaer) {
    if (auto* b = std::get_if<db::Blob>(&st)) {
      if (b->empty()) o += "''";
      else hexAnhaengen(o, b->data(), b->size());
      return;
    }
    if (!text) text = &(kopie = v.asString());
    if (text->empty()) o += "''";
    else hexAnhaengen(o, reinterpret_cast<const unsigned char*>(text->data()), text->size());
    return;
  }
  if (auto* i = std::get_if<int64_t>(&st)) {
    o += std::to_string(*i);
    return;
  }
  if (!text) text = &(kopie = v.asString());
  if (art == Art::Ganz && !text->empty() && text->find_first_not_of("-0123456789") == std::string::npos) {
    o += *text;
    return;
  }
  zitatAnhaengen(o, *text);
}

// Restores the connection's own time zone when the dump ends.
struct ZoneZurueck {
  db::Session& s;
  std::string zone;
  bool offen = true;
  ~ZoneZurueck() {
    try {
      if (offen) s.exec("ROLLBACK");
      s.exec("SET time_zone = ?", {zone});
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("SQL-Dump: Verbindung nicht zurückgesetzt: ") + e.what());
    }
  }
};

}  // namespace

std::string quoteSQLString(std::string_view s) {
  std::string o;
  o.reserve(s.size() + 2);
  zitatAnhaengen(o, s);
  return o;
}

void DumpMariaDB(const db::DB& db, const Senke& senke) {
  db::Session s = db.conn();
  std::string zone = s.queryRow("SELECT @@session.time_zone").get<std::string>(0);
  ZoneZurueck zurueck{s, zone};
  try {
    s.exec("SET time_zone = '+00:00'");
    s.exec("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    s.exec("START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY");
  } catch (const std::exception& e) {
    throw Error("Transaktion für konsistenten Snapshot konnte nicht gestartet werden: " + fehlerText(e),
                std::current_exception());
  }
  std::vector<std::string> tabellen;
  try {
    for (const auto& r : s.query("SHOW FULL TABLES WHERE Table_type = 'BASE TABLE'"))
      tabellen.push_back(r.get<std::string>(0));
  } catch (const std::exception& e) {
    throw Error("Tabellenliste konnte nicht ermittelt werden: " + fehlerText(e), std::current_exception());
  }
  std::exception_ptr schreibFehler;
  std::string puffer;
  auto raus = [&] {
    if (puffer.empty()) return;
    if (!schreibFehler) {
      try {
        senke(puffer);
      } catch (...) {
        schreibFehler = std::current_exception();
      }
    }
    puffer.clear();
  };
  puffer +=
      "-- KontorBuchhaus MariaDB-Dump\n"
      "-- geschrieben von der Datensicherung (dbdump)\n"
      "-- Wiederherstellen: mysql -u <user> -p <datenbank> < diese-datei.sql\n\n"
      "SET FOREIGN_KEY_CHECKS=0;\n"
      "SET NAMES utf8mb4;\n"
      "SET time_zone = '+00:00';\n"
      "SET SQL_MODE = 'NO_AUTO_VALUE_ON_ZERO';\n\n";
  for (const auto& t : tabellen) {
    try {
      std::string create;
      try {
        create = s.queryRow("SHOW CREATE TABLE `" + t + "`").get<std::string>(1);
      } catch (const std::exception& e) {
        throw Error("CREATE TABLE konnte nicht gelesen werden: " + fehlerText(e), std::current_exception());
      }
      std::vector<Spalte> spalten;
      std::vector<std::string> schluessel;
      for (const auto& r : s.query("SELECT COLUMN_NAME, LOWER(DATA_TYPE), COLUMN_KEY FROM information_schema.COLUMNS "
                                   "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
                                   {t})) {
        spalten.push_back({r.get<std::string>(0), r.get<std::string>(1)});
        if (r.get<std::string>(2) == "PRI") schluessel.push_back(r.get<std::string>(0));
      }
      puffer += "-- ----------------------------\n-- Tabelle: " + t + "\n-- ----------------------------\n";
      puffer += "DROP TABLE IF EXISTS `" + t + "`;\n" + create + ";\n\n";
      raus();
      std::vector<std::string> namen;
      for (const auto& c : spalten) namen.push_back("`" + c.Name + "`");
      std::string liste = join(namen, ",");
      // Every column but the binary ones is read as the server's own text:
      // DECIMAL keeps its scale, BIGINT UNSIGNED its full range, a zero date
      // stays a zero date, and no value passes through a client-side type.
      std::vector<std::string> ausdruecke;
      for (const auto& c : spalten)
        ausdruecke.push_back(binaer(c.Typ) ? "`" + c.Name + "`" : "CAST(`" + c.Name + "` AS CHAR)");
      std::string auswahl = join(ausdruecke, ",");
      std::vector<Art> arten;
      for (const auto& c : spalten) arten.push_back(artVon(c.Typ));
      // Batches by the primary key where it is one column, so that a large
      // table is read in steps that each cost the same.
      bool nachSchluessel = schluessel.size() == 1;
      size_t schluesselIndex = 0;
      for (size_t i = 0; i < spalten.size(); ++i)
        if (nachSchluessel && spalten[i].Name == schluessel[0]) schluesselIndex = i;
      int64_t zeilen = 0;
      db::Value letzter;
      for (;;) {
        db::Rows rows;
        try {
          if (nachSchluessel) {
            std::string sql = "SELECT " + auswahl + " FROM `" + t + "`" +
                              (zeilen > 0 ? " WHERE `" + schluessel[0] + "` > ?" : std::string()) + " ORDER BY `" +
                              schluessel[0] + "` LIMIT " + std::to_string(kProStapel);
            rows = zeilen > 0 ? s.query(sql, {letzter}) : s.query(sql);
          } else {
            rows = s.query("SELECT " + auswahl + " FROM `" + t + "` LIMIT " + std::to_string(kProStapel) + " OFFSET " +
                           std::to_string(zeilen));
          }
        } catch (const std::exception& e) {
          throw Error("Daten konnten nicht gelesen werden: " + fehlerText(e), std::current_exception());
        }
        if (rows.empty()) break;
        puffer += "INSERT INTO `" + t + "` (" + liste + ") VALUES\n";
        for (size_t r = 0; r < rows.size(); ++r) {
          puffer += r ? ",\n(" : "(";
          for (size_t c = 0; c < spalten.size(); ++c) {
            if (c) puffer += ',';
            literalAnhaengen(puffer, rows[r].at(c), arten[c]);
          }
          puffer += ')';
        }
        puffer += ";\n";
        raus();
        zeilen += int64_t(rows.size());
        if (nachSchluessel) letzter = rows.back().at(schluesselIndex);
        if (rows.size() < size_t(kProStapel)) break;
      }
      puffer += "-- " + std::to_string(zeilen) + " Zeile(n)\n\n";
      raus();
    } catch (const std::exception& e) {
      throw Error("Tabelle " + tabellenZitat(t) + ": " + fehlerText(e), std::current_exception());
    }
  }
  puffer += "SET FOREIGN_KEY_CHECKS=1;\n";
  raus();
  if (schreibFehler) std::rethrow_exception(schreibFehler);
  s.exec("COMMIT");
  zurueck.offen = false;
}

void DumpMariaDBInDatei(const db::DB& db, const std::string& pfad) {
  int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw Error(pfad + ": " + std::strerror(errno));
  auto schreiben = [fd](std::string_view b) {
    while (!b.empty()) {
      ssize_t w = ::write(fd, b.data(), b.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw Error(std::string("Schreiben: ") + std::strerror(errno));
      b.remove_prefix(size_t(w));
    }
  };
  try {
    DumpMariaDB(db, schreiben);
  } catch (...) {
    ::close(fd);
    ::unlink(pfad.c_str());
    throw;
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string m = std::strerror(errno);
    ::unlink(pfad.c_str());
    throw Error("Schreiben: " + m);
  }
}

}  // namespace kh::dbdump
