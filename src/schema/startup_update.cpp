#include "schema/startup_update.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "config/config.h"
#include "schema/archive.h"
#include "schema/migrate.h"
#include "common/uhr.h"

namespace kh::schema {

namespace fs = std::filesystem;

namespace {

// Creates the folder and its missing parents; new folders get mode 0700.
void mkdirAll(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw Error("mkdir " + dir.string() + ": " + std::strerror(ENOTDIR));
  }
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) mkdirAll(parent);
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw Error("mkdir " + dir.string() + ": " + std::strerror(err));
  }
}

// The file name without its extension (from the last dot of the name on).
std::string ohneEndung(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string zeitstempel(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm = uhr::lokal(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H%M%S", &tm);
  return buf;
}

void logReport(const MigrationResult& r) {
  for (const auto& line : split(trim(Format(r)), '\n'))
    if (!line.empty()) log::line(log::kSchema, line);
}

}  // namespace

std::string sqliteSicherung(db::DB& db, const config::Config& cfg) {
  return sqliteSicherung(db, cfg, uhr::jetzt());
}

namespace {

constexpr const char* kTeilEndung = ".teil";

// Copies left by a start that died while writing them (kill -9, power
// loss): the hidden ".<name>.<pid>.teil" of a process that no longer runs.
// One of a process still running (another start of the same database) is
// left alone.
void verwaisteTeileEntfernen(const fs::path& dir, const std::string& praefix) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), ende; !ec && it != ende; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (!startsWith(n, "." + praefix)) continue;
    // The copy, or the journal SQLite keeps beside it while writing.
    std::string ohne = n;
    if (endsWith(ohne, "-journal")) ohne.resize(ohne.size() - std::strlen("-journal"));
    if (!endsWith(ohne, kTeilEndung)) continue;
    ohne.resize(ohne.size() - std::strlen(kTeilEndung));
    const auto punkt = ohne.rfind('.');
    const long pid = punkt == std::string::npos ? 0 : std::strtol(ohne.c_str() + punkt + 1, nullptr, 10);
    if (pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM)) continue;
    std::error_code weg;
    if (fs::remove(it->path(), weg))
      log::line(log::kSchema, "Unvollständige Sicherungskopie eines abgebrochenen Starts entfernt: " + it->path().string());
    else if (weg)
      log::line(log::kWarnung, "Unvollständige Sicherungskopie " + it->path().string() +
                                   " nicht entfernt: " + weg.message());
  }
  if (ec) log::line(log::kWarnung, "Sicherungsordner " + dir.string() + " nicht gelesen: " + ec.message());
}

void syncDatei(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw Error("open " + path + ": " + std::strerror(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw Error("fsync " + path + ": " + std::strerror(err));
}

// Gives the whole copy its name without replacing anything under it; false
// when the name is taken.
bool ohneErsetzenUmbenennen(const std::string& von, const std::string& nach) {
  if (::renameat2(AT_FDCWD, von.c_str(), AT_FDCWD, nach.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    throw Error("rename " + von + " " + nach + ": " + std::strerror(errno));
  // A file system without the flag: a second link fails as well when the
  // name is taken.
  if (::link(von.c_str(), nach.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throw Error("link " + von + " " + nach + ": " + std::strerror(errno));
  }
  if (::unlink(von.c_str()) != 0)
    log::line(log::kWarnung, "Zwischendatei " + von + " nicht entfernt: " + std::strerror(errno));
  return true;
}

// The file the copy is written into: made empty and readable by its owner
// alone before VACUUM INTO fills it (which takes an existing empty file and
// keeps its mode), so that the copy never stands readable for others, as
// the database itself does not.
void leerAnlegen(const std::string& pfad) {
  const int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw Error("open " + pfad + ": " + std::strerror(errno));
  // The process's umask may take more, never give more: 0600 exactly.
  const int rc = ::fchmod(fd, 0600);
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw Error("chmod " + pfad + ": " + std::strerror(err));
}

// Bytes as MB for the administrator, to a tenth below 10 MB; rounded up
// for what is needed, down for what is free.
std::string mbText(int64_t bytes, bool aufrunden) {
  constexpr int64_t kZehntelMB = 1024 * 1024 / 10;
  const int64_t zehntel = aufrunden ? (bytes + kZehntelMB - 1) / kZehntelMB : bytes / kZehntelMB;
  if (zehntel >= 100) return std::to_string(zehntel / 10) + " MB";
  return std::to_string(zehntel / 10) + "," + std::to_string(zehntel % 10) + " MB";
}

// A copy that found no room: the administrator reads which folder is full
// and how much the copy needs (the database's pages in use), against what
// is free there.
[[noreturn]] void keinPlatz(const db::DB& db, const fs::path& dir) {
  const std::exception_ptr grund = std::current_exception();
  int64_t noetig = 0;
  try {
    const int64_t seiten = db.queryRow("PRAGMA page_count").get<int64_t>(0);
    const int64_t frei = db.queryRow("PRAGMA freelist_count").get<int64_t>(0);
    noetig = (seiten - frei) * db.queryRow("PRAGMA page_size").get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Größe der Datenbank nicht ermittelt: ") + e.what());
  }
  std::string text = "Im Ordner " + dir.string() + " ist nicht genug Platz für die Sicherungskopie";
  if (noetig > 0) text += ": sie braucht etwa " + mbText(noetig, true);
  struct statvfs sv {};
  if (::statvfs(dir.c_str(), &sv) == 0)
    text += std::string(noetig > 0 ? ", " : ": ") + "frei sind " +
            mbText(int64_t(sv.f_bavail) * int64_t(sv.f_frsize), false);
  text += ". Bitte dort Platz schaffen oder [paths] backups auf einen Ordner mit genug Platz setzen";
  throw Error(text, grund);
}

}  // namespace

std::string sqliteSicherung(db::DB& db, const config::Config& cfg, std::chrono::system_clock::time_point now) {
  const fs::path dbPath(cfg.DB.SQLite.Path);
  fs::path dir = trim(cfg.Paths.Backups);
  if (dir.empty()) {
    dir = dbPath.parent_path();
    if (dir.empty()) dir = ".";
  }
  mkdirAll(dir);

  const std::string praefix = ohneEndung(dbPath.filename().string()) + "_vor-update_";
  const std::string stamm = praefix + zeitstempel(now);
  verwaisteTeileEntfernen(dir, praefix);

  // Written under a hidden name of its own and named like a copy only when
  // whole: a full disk or a killed start leaves nothing that looks like a
  // copy, and what a failure wrote is removed at once (the disk is not
  // left full for the next start).
  const std::string teil =
      (dir / ("." + stamm + ".db." + std::to_string(::getpid()) + kTeilEndung)).lexically_normal().string();
  auto teilWeg = [&] {
    for (const std::string& datei : {teil, teil + "-journal"}) {
      std::error_code ec;
      fs::remove(datei, ec);
      if (ec) log::line(log::kWarnung, "Unvollständige Sicherungskopie " + datei + " nicht entfernt: " + ec.message());
    }
  };
  teilWeg();
  try {
    leerAnlegen(teil);
    db.exec("VACUUM INTO ?", {teil});
    syncDatei(teil, O_RDONLY);
  } catch (...) {
    teilWeg();
    if (speicherVoll(std::current_exception())) keinPlatz(db, dir);
    throw;
  }
  // An earlier copy is never replaced: a second start within the same
  // second (after a failed one) takes the next free number.
  for (int n = 1; n <= 100; ++n) {
    const std::string path =
        (dir / (stamm + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".db")).lexically_normal().string();
    bool frei = false;
    try {
      frei = ohneErsetzenUmbenennen(teil, path);
    } catch (...) {
      teilWeg();
      throw;
    }
    if (!frei) continue;
    try {
      syncDatei(dir.string(), O_RDONLY | O_DIRECTORY);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Sicherungsordner nicht synchronisiert: ") + e.what());
    }
    return path;
  }
  teilWeg();
  throw Error((dir / stamm).string() + "*.db: alle Namen dieser Sekunde vergeben");
}

std::string AbbruchMeldung(const db::DB& db, const std::string& sqlitePfad, const MigrationError& e,
                           const std::exception_ptr& err, const std::vector<std::string>& offen,
                           const std::string& kopie, const std::string& weiter) {
  // Each script stands once its own transaction committed: the message says
  // what stands, which script stopped and why, never that nothing was
  // stored.
  const MigrationResult& r = e.result();
  std::vector<std::string> fertig = r.Nachgeholt;
  fertig.insert(fertig.end(), r.Adopted.begin(), r.Adopted.end());
  fertig.insert(fertig.end(), r.Applied.begin(), r.Applied.end());
  std::string stand;
  if (!fertig.empty())
    stand = std::to_string(fertig.size()) + " von " + std::to_string(std::max(offen.size(), fertig.size())) +
            " Aktualisierungen sind eingespielt und bleiben es (" + join(fertig, ", ") + "); ";
  std::string naechste;
  for (const auto& n : offen)
    if (std::find(fertig.begin(), fertig.end(), n) == fertig.end()) {
      naechste = n;
      break;
    }
  const size_t uebrig = offen.size() - std::min(offen.size(), fertig.size());
  const std::string die = uebrig <= 1 ? "sie" : "die übrigen " + std::to_string(uebrig);
  const std::string sicherung = kopie.empty() ? "" : "; die Sicherungskopie vor der Aktualisierung liegt unter " + kopie;
  if (speicherVoll(err)) {
    const std::string wo = db.isSQLite() ? "der Datenträger der Datenbank " + sqlitePfad + " ist voll"
                                         : "der Speicherplatz des Datenbankservers ist voll";
    return "Schema-Aktualisierung abgebrochen: " + stand + (naechste.empty() ? "die nächste" : naechste) +
           " fand keinen Platz: " + wo + ". Bitte dort Platz schaffen; " + weiter + " spielt " + die + " ein" +
           sicherung + ".";
  }
  if (stand.empty()) return std::string("Schema-Aktualisierung abgebrochen: ") + e.what();
  return "Schema-Aktualisierung abgebrochen: " + stand + e.what() + " – " + weiter + " versucht " + die + " erneut" +
         sicherung + ".";
}

void offeneAktualisierungenEinspielen(db::DB& db, const config::Config& cfg, const MigrationSource& source) {
  MigrationResult status;
  try {
    status = MigrationStatus(db, source);
  } catch (...) {
    log::line(log::kSchema, "Stand der Aktualisierungen nicht prüfbar: " + errorText(std::current_exception()));
    return;
  }

  if (!status.Unlesbar.empty())
    log::line(log::kWarnung, "Stand von " + std::to_string(status.Unlesbar.size()) +
                                 " Schema-Aktualisierung(en) nicht prüfbar, der Speicherplatz des Datenbankservers "
                                 "ist voll (beim nächsten Start erneut): " +
                                 join(status.Unlesbar, ", ") + ": " + status.UnlesbarGrund);

  if (!status.Pending.empty() || !status.Nachgeholt.empty()) {
    std::vector<std::string> names = status.Pending;
    names.insert(names.end(), status.Nachgeholt.begin(), status.Nachgeholt.end());
    const std::string count = std::to_string(names.size());
    const std::string joined = join(names, ", ");

    if (!cfg.DB.AutoMigrateAn())
      throw Error(count + " offene Schema-Aktualisierung(en): " + joined +
                  " - einspielen mit: kontorbuchhaus -config <datei> -migrate (oder [db] auto_migrate = true)");

    log::line(log::kSchema, count + " offene Schema-Aktualisierung(en) nach Programm-Update: " + joined);

    std::string copy;
    if (db.isSQLite()) {
      try {
        copy = sqliteSicherung(db, cfg);
      } catch (...) {
        rethrowWrapped("Sicherungskopie vor der Aktualisierung fehlgeschlagen (es wurde nichts geändert)");
      }
      log::line(log::kSchema, "Sicherungskopie angelegt: " + copy);
    } else {
      log::line(log::kSchema, "MariaDB: Die Skripte sind wiederholbar; eine aktuelle Datensicherung wird dennoch empfohlen.");
    }

    try {
      logReport(Migrate(db, source));
    } catch (const MigrationError& e) {
      // What went in before the failure; not the line of an up-to-date
      // database, which the abort right after would contradict.
      const MigrationResult& r = e.result();
      for (const auto& line : split(trim(Format(r)), '\n'))
        if (!line.empty() && !startsWith(line, "Datenbank ist aktuell")) log::line(log::kSchema, line);
      throw Error(AbbruchMeldung(db, cfg.DB.SQLite.Path, e, std::current_exception(), names, copy, "der nächste Start"),
                  std::current_exception());

    } catch (...) {
      rethrowWrapped("Schema-Aktualisierung abgebrochen");
    }
    return;
  }

  if (!status.Adopted.empty() && cfg.DB.AutoMigrateAn()) {
    try {
      Migrate(db, source);
    } catch (...) {
      log::line(log::kSchema, "Vermerken fehlgeschlagen: " + errorText(std::current_exception()));
      return;
    }
    log::line(log::kSchema, "Bereits vorhanden, vermerkt: " + join(status.Adopted, ", "));
  }
}

namespace {

// The CREATE TRIGGER statements of the install script by trigger name.
// The triggers of the install script with their statements, in the
// script's order.
std::vector<std::pair<std::string, std::string>> installTriggerGeordnet(const db::Dialect& dialect) {
  static const std::regex kopf(R"(^\s*CREATE\s+TRIGGER\s+(?:IF\s+NOT\s+EXISTS\s+)?[`"]?([A-Za-z0-9_]+))",
                               std::regex::icase);
  std::vector<std::pair<std::string, std::string>> v;
  for (const auto& stmt : SplitStatements(InstallSQL(dialect))) {
    for (const auto& zeile : split(stmt, '\n')) {
      const std::string z = trim(zeile);
      if (z.empty() || startsWith(z, "--")) continue;
      std::smatch m;
      if (std::regex_search(z, m, kopf)) v.emplace_back(m[1].str(), trim(stmt));
      break;
    }
  }
  return v;
}

std::map<std::string, std::string> installTrigger(const db::Dialect& dialect) {
  std::map<std::string, std::string> v;
  for (auto& [name, stmt] : installTriggerGeordnet(dialect)) v[name] = std::move(stmt);
  return v;
}

std::set<std::string> vorhandeneTrigger(const db::DB& db) {
  std::set<std::string> v;
  // MariaDB finds a database's triggers through their tables: filtered by
  // TRIGGER_SCHEMA it reads every database on the server.
  const char* sql = db.isSQLite()
                        ? "SELECT name FROM sqlite_master WHERE type = 'trigger'"
                        : "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = DATABASE()";
  for (const auto& r : db.query(sql)) v.insert(r.get<std::string>(0));
  return v;
}

}  // namespace

std::vector<std::string> TriggerDesInstallskripts(const db::Dialect& dialect) {
  std::vector<std::string> v;
  for (const auto& t : installTriggerGeordnet(dialect)) v.push_back(t.first);
  return v;
}

std::vector<std::string> FehlendeTrigger(const db::DB& db) {
  const auto vorhanden = vorhandeneTrigger(db);
  std::vector<std::string> fehlend;
  for (const auto& [name, stmt] : installTrigger(db.dialect()))
    if (!vorhanden.count(name)) fehlend.push_back(name);
  return fehlend;
}

std::vector<std::string> FehlendeTriggerWiederherstellen(db::DB& db) {
  const auto vorhanden = vorhandeneTrigger(db);
  std::vector<std::string> neu;
  for (const auto& [name, stmt] : installTrigger(db.dialect())) {
    if (vorhanden.count(name)) continue;
    log::line(log::kSchema, "Trigger " + name + " fehlt in der Datenbank - wird aus dem Installationsskript angelegt");
    try {
      db.exec(stmt);
    } catch (...) {
      rethrowWrapped("Trigger " + name + " ließ sich nicht anlegen");
    }
    neu.push_back(name);
  }
  if (!neu.empty()) log::line(log::kSchema, std::to_string(neu.size()) + " fehlende(r) Trigger angelegt: " + join(neu, ", "));
  return neu;
}

}  // namespace kh::schema
