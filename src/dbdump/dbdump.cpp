#include "dbdump/dbdump.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <tuple>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "schema/startup_update.h"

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

// A name in backquotes at p (the opening one), "``" standing for one
// backquote; p is left after the closing one. Empty when there is none.
std::string zitierterName(const std::string& t, size_t& p) {
  std::string n;
  if (p >= t.size() || t[p] != '`') return n;
  for (++p; p < t.size(); ++p) {
    if (t[p] != '`') {
      n += t[p];
    } else if (p + 1 < t.size() && t[p + 1] == '`') {
      n += '`';
      ++p;
    } else {
      ++p;
      return n;
    }
  }
  return n;
}

// The columns of a table (name and type word, as the catalogue's DATA_TYPE
// reads it) and its primary key, from its CREATE TABLE statement as the
// server prints it: one definition per line, each column's beginning with
// two blanks and its quoted name. The catalogue's own views of them are
// built in a temporary table on the server's disk, which a full disk
// refuses; this statement is not.
std::vector<Spalte> spaltenAusCreate(const std::string& create, std::vector<std::string>& schluessel) {
  std::vector<Spalte> spalten;
  schluessel.clear();
  for (const auto& zeile : split(create, '\n')) {
    if (startsWith(zeile, "  `")) {
      size_t p = 2;
      Spalte c;
      c.Name = zitierterName(zeile, p);
      while (p < zeile.size() && zeile[p] == ' ') ++p;
      while (p < zeile.size() && (std::isalnum(static_cast<unsigned char>(zeile[p])) || zeile[p] == '_'))
        c.Typ += char(std::tolower(static_cast<unsigned char>(zeile[p++])));
      spalten.push_back(std::move(c));
    } else if (startsWith(zeile, "  PRIMARY KEY (")) {
      for (size_t p = zeile.find('('); p < zeile.size() && zeile[p] != ')';) {
        if (zeile[p] == '`') schluessel.push_back(zitierterName(zeile, p));
        else ++p;
      }
    }
  }
  return spalten;
}

bool binaer(const std::string& t) {
  return t == "binary" || t == "varbinary" || t == "tinyblob" || t == "blob" || t == "mediumblob" ||
         t == "longblob" || t == "bit";
}
// Texts come from the server as they are stored, so reading them needs no
// CAST, which would make the server copy every value once more.
bool textlich(const std::string& t) {
  return t == "char" || t == "varchar" || t == "tinytext" || t == "text" || t == "mediumtext" || t == "longtext";
}
bool ganzzahlig(const std::string& t) {
  return t == "tinyint" || t == "smallint" || t == "mediumint" || t == "int" || t == "bigint" || t == "year";
}

enum class Art : uint8_t { Binaer, Ganz, Text };

// Tables whose rows belong to the processes working on the database (the
// job leases, the backup's own among them): loaded elsewhere, nobody would
// hold them, and they would only block runs until they ran out.
bool ohneZeilen(const std::string& tabelle) { return tabelle == "job_leases"; }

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

// Formats the rows read and hands the text to the sink on a thread of its
// own, so that the server reads the next batch while the last one is
// written out. Pieces keep their order; at most a few wait, so memory
// stays bounded. After a failed write the rest is dropped and the reader
// stops at its next batch.
class Nachschub {
 public:
  struct Tabelle {
    std::string Kopf;  // INSERT INTO … VALUES
    std::vector<Art> Arten;
  };
  explicit Nachschub(const Senke& senke) : senke_(senke), faden_([this] { laufen(); }) {}
  ~Nachschub() { schliessen(); }
  Nachschub(const Nachschub&) = delete;
  Nachschub& operator=(const Nachschub&) = delete;

  void text(std::string t) { abgeben(Stueck{std::move(t), nullptr, {}, false}); }
  void zeilen(std::shared_ptr<const Tabelle> tab, db::Rows rows) {
    abgeben(Stueck{{}, std::move(tab), std::move(rows), false});
  }
  // Waits until everything handed over is written (or dropped).
  void schliessen() {
    if (!faden_.joinable()) return;
    abgeben(Stueck{{}, nullptr, {}, true});
    faden_.join();
  }
  bool gescheitert() const { return gescheitert_.load(); }
  std::exception_ptr fehler() const { return fehler_; }  // after schliessen()

 private:
  struct Stueck {
    std::string Text;
    std::shared_ptr<const Tabelle> Tab;
    db::Rows Zeilen;
    bool Ende = false;
  };
  static constexpr size_t kWartend = 3;

  void abgeben(Stueck st) {
    std::unique_lock<std::mutex> l(mu_);
    frei_.wait(l, [this] { return schlange_.size() < kWartend; });
    schlange_.push_back(std::move(st));
    da_.notify_one();
  }

  void laufen() {
    std::string puffer;
    for (;;) {
      Stueck st;
      {
        std::unique_lock<std::mutex> l(mu_);
        da_.wait(l, [this] { return !schlange_.empty(); });
        st = std::move(schlange_.front());
        schlange_.pop_front();
        frei_.notify_one();
      }
      if (st.Ende) return;
      if (fehler_) continue;
      try {
        if (st.Tab) {
          puffer.clear();
          puffer += st.Tab->Kopf;
          for (size_t r = 0; r < st.Zeilen.size(); ++r) {
            puffer += r ? ",\n(" : "(";
            for (size_t c = 0; c < st.Tab->Arten.size(); ++c) {
              if (c) puffer += ',';
              literalAnhaengen(puffer, st.Zeilen[r].at(c), st.Tab->Arten[c]);
            }
            puffer += ')';
          }
          puffer += ";\n";
          senke_(puffer);
        } else if (!st.Text.empty()) {
          senke_(st.Text);
        }
      } catch (...) {
        fehler_ = std::current_exception();
        gescheitert_ = true;
      }
    }
  }

  const Senke& senke_;
  std::mutex mu_;
  std::condition_variable da_, frei_;
  std::deque<Stueck> schlange_;
  std::exception_ptr fehler_;
  std::atomic<bool> gescheitert_{false};
  std::thread faden_;
};

// "CREATE … DEFINER=`u`@`h` TRIGGER …" without the definer: the user who
// loads the dump (on another server, under another name) becomes it; a
// foreign definer would need privileges an ordinary account lacks.
std::string ohneDefiner(const std::string& create) {
  const size_t p = create.find(" DEFINER=");
  if (p == std::string::npos || create.compare(0, 7, "CREATE ") != 0) return create;
  size_t i = p + 9;
  // user@host, each part quoted with backticks (doubled inside), quotes or bare
  for (int teil = 0; teil < 2 && i < create.size(); ++teil) {
    const char q = create[i];
    if (q == '`' || q == '\'') {
      for (++i; i < create.size(); ++i)
        if (create[i] == q) {
          if (i + 1 < create.size() && create[i + 1] == q) ++i;
          else break;
        }
      ++i;
    } else {
      while (i < create.size() && create[i] != '@' && create[i] != ' ') ++i;
    }
    if (teil == 0 && i < create.size() && create[i] == '@') ++i;
    else break;
  }
  return create.substr(0, p) + create.substr(i);
}

// The triggers (each with its SHOW CREATE TRIGGER row, in their order of
// firing), views and stored routines of the database.
struct Objekte {
  std::vector<std::pair<std::string, db::Row>> trigger;
  std::vector<std::string> sichten;
  std::vector<std::pair<std::string, std::string>> routinen;  // name, PROCEDURE or FUNCTION
  std::string hinweis;  // how they were found, when not by the catalogue
};

Objekte objekteLesen(db::Session& s) {
  Objekte o;
  for (const auto& r : s.query("SHOW FULL TABLES WHERE Table_type = 'VIEW'")) o.sichten.push_back(r.get<std::string>(0));
  // The catalogue builds its answers in a temporary table on the server's
  // disk, which a full one refuses. Then the routines are none (the
  // install script makes none), and the triggers are those of the install
  // script that the database holds, each read by its name (a statement
  // that needs no room), in their order of firing: by table, timing, event
  // and the time each was made.
  const auto voll = [&](const char* was, const std::exception& e) {
    if (!speicherVoll(std::current_exception())) throw;
    log::line(log::kWarnung, std::string("Sicherung: ") + was + " nicht aus dem Katalog gelesen, der Speicherplatz "
                                 "des Datenbankservers ist voll (" + e.what() + ")");
  };
  try {
    for (const auto& r : s.query("SELECT ROUTINE_NAME, ROUTINE_TYPE FROM information_schema.ROUTINES WHERE "
                                 "ROUTINE_SCHEMA = DATABASE() ORDER BY ROUTINE_TYPE, ROUTINE_NAME"))
      o.routinen.emplace_back(r.get<std::string>(0), r.get<std::string>(1));
  } catch (const std::exception& e) {
    voll("Routinen", e);
    o.hinweis = "Routinen nicht gesichert";
  }
  try {
    for (const auto& r : s.query("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = "
                                 "DATABASE() ORDER BY EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, "
                                 "ACTION_ORDER")) {
      const std::string n = r.get<std::string>(0);
      o.trigger.emplace_back(n, s.queryRow("SHOW CREATE TRIGGER `" + n + "`"));
    }
    return o;
  } catch (const std::exception& e) {
    voll("Trigger", e);
    o.trigger.clear();
    o.hinweis += std::string(o.hinweis.empty() ? "" : ", ") + "Trigger nach den Namen des Installationsskripts gesichert";
  }
  // "TRIGGER [IF NOT EXISTS] [db.]name BEFORE|AFTER INSERT|UPDATE|DELETE ON table", names quoted or not
  static const std::regex kopf(
      R"(TRIGGER\s+(?:IF\s+NOT\s+EXISTS\s+)?(?:(?:`(?:[^`]|``)+`|\w+)\.)?(?:`(?:[^`]|``)+`|\w+)\s+(BEFORE|AFTER)\s+)"
      R"((INSERT|UPDATE|DELETE)\s+ON\s+(?:(?:`(?:[^`]|``)+`|\w+)\.)?(`(?:[^`]|``)+`|\w+))",
      std::regex::icase);
  struct Gefunden {
    std::string tabelle, zeitpunkt, ereignis, angelegt;
    size_t stelle;
    std::pair<std::string, db::Row> trigger;
  };
  std::vector<Gefunden> gefunden;
  std::vector<std::string> namen;
  // a trigger the script makes anew later is one trigger
  for (const auto& n : schema::TriggerDesInstallskripts(db::kMariaDB))
    if (std::find(namen.begin(), namen.end(), n) == namen.end()) namen.push_back(n);
  for (size_t i = 0; i < namen.size(); ++i) {
    std::optional<db::Row> c;
    try {
      c = s.queryRow("SHOW CREATE TRIGGER `" + namen[i] + "`");
    } catch (const std::exception& e) {
      // a trigger the database does not hold (1360) is none of its own
      if (std::string_view(e.what()).find("Fehler 1360 (") == std::string_view::npos) throw;
      continue;
    }
    std::smatch m;
    const std::string text = c->get<std::string>(2);
    Gefunden g{"", "", "", "", i, {namen[i], *c}};
    if (std::regex_search(text, m, kopf)) {
      // as the catalogue orders the tables: without regard to case
      std::string t = m[3].str();
      if (t.size() > 1 && t.front() == '`') t = replaceAll(t.substr(1, t.size() - 2), "``", "`");
      g.tabelle = toUpper(t);
      g.zeitpunkt = toUpper(m[1].str());
      g.ereignis = toUpper(m[2].str());
    }
    if (c->size() > 6 && !c->at(6).isNull()) g.angelegt = c->at(6).asString();
    gefunden.push_back(std::move(g));
  }
  std::stable_sort(gefunden.begin(), gefunden.end(), [](const Gefunden& a, const Gefunden& b) {
    return std::tie(a.tabelle, a.zeitpunkt, a.ereignis, a.angelegt, a.stelle) <
           std::tie(b.tabelle, b.zeitpunkt, b.ereignis, b.angelegt, b.stelle);
  });
  for (auto& g : gefunden) o.trigger.push_back(std::move(g.trigger));
  return o;
}

// Triggers (in their order of firing), views and stored routines after all
// tables, each with the SQL mode it was created under. Bodies hold ";", so
// they are ended with ";;" under the client's DELIMITER.
void schemaObjekte(db::Session& s, std::string& puffer) {
  auto modusUnd = [&](const std::string& modus, const std::string& create) {
    puffer += "SET SESSION sql_mode = " + quoteSQLString(modus) + ";;\n" + ohneDefiner(create) + ";;\n";
  };
  const Objekte o = objekteLesen(s);
  if (o.trigger.empty() && o.sichten.empty() && o.routinen.empty()) return;
  puffer += "-- ----------------------------\n-- Trigger, Sichten und Routinen\n-- ----------------------------\n";
  if (!o.hinweis.empty())
    puffer += "-- Der Speicherplatz des Datenbankservers war voll, sein Katalog nicht lesbar: " + o.hinweis + ".\n";
  puffer += "SET @kh_sql_mode = @@SESSION.sql_mode;\nDELIMITER ;;\n";
  for (const auto& n : o.sichten) {
    const auto c = s.queryRow("SHOW CREATE VIEW `" + n + "`");
    puffer += "DROP VIEW IF EXISTS `" + n + "`;;\n";
    modusUnd("", c.get<std::string>(1));
  }
  for (const auto& [n, art] : o.routinen) {
    const auto c = s.queryRow("SHOW CREATE " + art + " `" + n + "`");
    puffer += "DROP " + art + " IF EXISTS `" + n + "`;;\n";
    modusUnd(c.get<std::string>(1), c.get<std::string>(2));
  }
  for (const auto& [n, c] : o.trigger) {
    puffer += "DROP TRIGGER IF EXISTS `" + n + "`;;\n";
    modusUnd(c.get<std::string>(1), c.get<std::string>(2));
  }
  puffer += "DELIMITER ;\nSET SESSION sql_mode = @kh_sql_mode;\n-- " + std::to_string(o.trigger.size()) +
            " Trigger, " + std::to_string(o.sichten.size()) + " Sicht(en), " + std::to_string(o.routinen.size()) +
            " Routine(n)\n\n";
}

}  // namespace

Tabellenspalten SpaltenAusCreateTable(const std::string& create) {
  Tabellenspalten t;
  for (auto& c : spaltenAusCreate(create, t.Schluessel)) t.Spalten.emplace_back(std::move(c.Name), std::move(c.Typ));
  return t;
}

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
  Nachschub nachschub(senke);
  std::string puffer;
  auto raus = [&] {
    if (!puffer.empty()) nachschub.text(std::move(puffer));
    puffer.clear();
  };
  puffer +=
      "-- KontorBuchhaus MariaDB-Dump\n"
      "-- geschrieben von der Datensicherung (dbdump)\n"
      "-- Wiederherstellen: mariadb -u <user> -p <datenbank> < diese-datei.sql\n\n"
      "SET FOREIGN_KEY_CHECKS=0;\n"
      "SET NAMES utf8mb4;\n"
      "SET time_zone = '+00:00';\n"
      "SET SQL_MODE = 'NO_AUTO_VALUE_ON_ZERO';\n\n";
  for (const auto& t : tabellen) {
    if (nachschub.gescheitert()) break;
    try {
      std::string create;
      try {
        create = s.queryRow("SHOW CREATE TABLE `" + t + "`").get<std::string>(1);
      } catch (const std::exception& e) {
        throw Error("CREATE TABLE konnte nicht gelesen werden: " + fehlerText(e), std::current_exception());
      }
      std::vector<std::string> schluessel;
      const std::vector<Spalte> spalten = spaltenAusCreate(create, schluessel);
      if (spalten.empty()) throw Error("CREATE TABLE ohne Spalten gelesen");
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
        ausdruecke.push_back(binaer(c.Typ) || textlich(c.Typ) ? "`" + c.Name + "`" : "CAST(`" + c.Name + "` AS CHAR)");
      std::string auswahl = join(ausdruecke, ",");
      auto tab = std::make_shared<Nachschub::Tabelle>();
      tab->Kopf = "INSERT INTO `" + t + "` (" + liste + ") VALUES\n";
      for (const auto& c : spalten) tab->Arten.push_back(artVon(c.Typ));
      // Batches by the primary key where it is one column, so that a large
      // table is read in steps that each cost the same.
      bool nachSchluessel = schluessel.size() == 1;
      size_t schluesselIndex = 0;
      for (size_t i = 0; i < spalten.size(); ++i)
        if (nachSchluessel && spalten[i].Name == schluessel[0]) schluesselIndex = i;
      int64_t zeilen = 0;
      db::Value letzter;
      for (;;) {
        if (nachschub.gescheitert() || ohneZeilen(t)) break;
        db::Rows rows;
        try {
          if (nachSchluessel) {
            std::string sql = "SELECT " + auswahl + " FROM `" + t + "`" +
                              (zeilen > 0 ? " WHERE `" + schluessel[0] + "` > ?" : std::string()) + " ORDER BY `" +
                              schluessel[0] + "` LIMIT " + std::to_string(kProStapel);
            rows = zeilen > 0 ? s.query(sql, {letzter}) : s.query(sql);
          } else {
            // A key of several columns orders the batches, so that no row
            // is read twice or left out between them.
            std::string ordnung;
            for (const auto& k : schluessel) ordnung += (ordnung.empty() ? " ORDER BY `" : ", `") + k + "`";
            rows = s.query("SELECT " + auswahl + " FROM `" + t + "`" + ordnung + " LIMIT " +
                           std::to_string(kProStapel) + " OFFSET " + std::to_string(zeilen));
          }
        } catch (const std::exception& e) {
          throw Error("Daten konnten nicht gelesen werden: " + fehlerText(e), std::current_exception());
        }
        if (rows.empty()) break;
        const size_t anzahl = rows.size();
        zeilen += int64_t(anzahl);
        if (nachSchluessel) letzter = rows.back().at(schluesselIndex);
        nachschub.zeilen(tab, std::move(rows));
        if (anzahl < size_t(kProStapel)) break;
      }
      puffer += "-- " + std::to_string(zeilen) + " Zeile(n)\n\n";
      raus();
    } catch (const std::exception& e) {
      throw Error("Tabelle " + tabellenZitat(t) + ": " + fehlerText(e), std::current_exception());
    }
  }
  if (!nachschub.gescheitert()) {
    try {
      schemaObjekte(s, puffer);
    } catch (const std::exception& e) {
      throw Error("Trigger, Sichten und Routinen: " + fehlerText(e), std::current_exception());
    }
  }
  puffer += "SET FOREIGN_KEY_CHECKS=1;\n";
  raus();
  nachschub.schliessen();
  if (nachschub.fehler()) std::rethrow_exception(nachschub.fehler());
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
