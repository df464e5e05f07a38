#include "auth/service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "audit/audit.h"
#include "auth/password.h"
#include "common/error.h"
#include "common/dateisperre.h"
#include "common/eigentum.h"
#include "common/log.h"
#include "common/strings.h"
#include "totp/totp.h"
#include "common/uhr.h"
#include "db/begleitdatei.h"
#include "db/lauf.h"

namespace kh::auth {

namespace {

constexpr int64_t kPendingSeconds = 300;       // time for the second factor after the password step
constexpr int64_t kActivityWriteSeconds = 60;  // a session row records activity at most this often

const char* const kUserSelect =
    "SELECT u.`id`, u.`username`, u.`email`, u.`display_name`, u.`password_hash`, u.`role_id`, r.`name`, "
    "r.`slug`, r.`permissions`, u.`totp_secret`, u.`totp_enabled`, u.`failed_logins`, u.`locked_until`, "
    "u.`is_active`, u.`search_delay_ms` FROM `users` u JOIN `roles` r ON r.`id` = u.`role_id` WHERE ";

std::string fehlerText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unbekannter Fehler";
  }
}

// The years the clock spans, with room: a time outside stays in seconds.
constexpr int kErstesUhrjahr = 1900, kLetztesUhrjahr = 2200;

bool imUhrbereich(int64_t t) {
  using namespace std::chrono;
  const int64_t von = duration_cast<seconds>(sys_days{year{kErstesUhrjahr} / 1 / 1}.time_since_epoch()).count();
  const int64_t bis = duration_cast<seconds>(sys_days{year{kLetztesUhrjahr + 1} / 1 / 1}.time_since_epoch()).count();
  return t >= von && t < bis;
}

// The display form of the session list ("16.11.2026 09:30").
std::string anzeige(const db::Value& v) {
  auto t = zeitAus(v);
  // Outside the clock's years: as written.
  if (!t || !imUhrbereich(*t)) return v.asString();
  std::time_t tt = *t;
  std::tm tm = uhr::lokal(tt);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min);
  return buf;
}

// Cut to at most n bytes without splitting a UTF-8 sequence.
std::string cutBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

db::Value nullWhenBlank(const std::string& s) {
  if (trim(s).empty()) return db::Null{};
  return s;
}

}  // namespace

std::string lokalText(int64_t unixSeconds) {
  std::time_t tt = unixSeconds;
  std::tm tm = uhr::lokal(tt);
  // A time whose local day lies after the year 9999 (a lock end late on
  // 9999-12-31 UTC, east of Greenwich) as the last second of that year: the
  // text of a year 10000 would compare as earlier than any date of ours and
  // read back as none, which would lift the lock.
  if (tm.tm_year + 1900 > 9999) return "9999-12-31 23:59:59";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<int64_t> zeitAus(const db::Value& v) {
  const auto& st = v.storage();
  std::string text;
  if (auto* s = std::get_if<std::string>(&st)) text = *s;
  else if (auto* b = std::get_if<db::Blob>(&st)) text.assign(b->begin(), b->end());
  else return std::nullopt;
  text = trim(text);
  if (size_t t = text.find('T'); t != std::string::npos) text[t] = ' ';
  if (text.size() > 19) text.resize(19);
  if (text.size() != 19) return std::nullopt;
  std::tm tm{};
  int y, mo, d, h, mi, s;
  char tail;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0)
    return std::nullopt;
  // Beyond what the clock spans (its nanoseconds since 1970 end in 2262): a
  // time such as a lock written by hand "for ever" stands as written, in
  // seconds, where the zone's offset is of no weight; through the clock it
  // would wrap around into some year of the past.
  if (y < kErstesUhrjahr || y > kLetztesUhrjahr) {
    using namespace std::chrono;
    const auto t = sys_days{year{y} / month{unsigned(mo)} / day{unsigned(d)}} + hours{h} + minutes{mi} + seconds{s};
    return int64_t(t.time_since_epoch().count());
  }
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return int64_t(std::chrono::system_clock::to_time_t(uhr::ausLokal(tm)));
}

Service::Service(db::DB db, std::shared_ptr<SessionManager> sessions, int64_t maxLoginAttempts,
                 int64_t lockoutSeconds, std::string encryptionKey)
    : DB(std::move(db)),
      Sessions(std::move(sessions)),
      MaxLoginAttempts(maxLoginAttempts),
      LockoutDuration(lockoutSeconds),
      EncryptionKey(std::move(encryptionKey)) {
  if (!Sessions) throw Error("Anmeldedienst ohne Sitzungsverwaltung");
  addressFailures_ = std::make_shared<AddressFailures>();
  ungezaehlt_ = std::make_shared<Ungezaehlt>();
}

struct Service::Ungezaehlt {
  // The bounds of the numbers read from the file.
  static constexpr int64_t kHoechsteAnzahl = 100000;
  static constexpr int64_t kSpaetestesSperrende = 253402300799;  // 9999-12-31 23:59:59 UTC
  struct Stand {
    int64_t anzahl = 0;  // failures not written
    int64_t bis = 0;     // end of the lock they reached, 0 for none
  };
  std::mutex mu;
  // Those of the database: with a file, every process's that works on it.
  std::map<int64_t, Stand> offen;
  // The file that keeps them across a restart and shares them between the
  // processes of one database (-1: none), and its path.
  int fd = -1;
  std::string pfad;
  ~Ungezaehlt() {
    if (fd >= 0) ::close(fd);
  }

  // f(offen) with mu held; with a file, under its lock from reading it to
  // writing it back, so that what other processes hold is kept and merged,
  // never replaced. f answers whether it changed something (only then the
  // file is written).
  template <class F>
  void aendern(F&& f) {
    std::lock_guard lk(mu);
    if (fd < 0) {
      f(offen);
      return;
    }
    // The file deleted while the program runs (by hand, a clean-up): what
    // it held is still readable through the open file; it is made anew
    // under its name and written back whole, so that a restart still finds
    // the held failures.
    std::map<int64_t, Stand> ausGeloeschter;
    bool neuAngelegt = false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
      {
        const Dateisperre alt(fd, "Anmeldesperren-Datei");
        lesen();
        ausGeloeschter.swap(offen);
      }
      const int neu = ::open(pfad.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (neu < 0) {
        log::line(log::kFehler, "Anmeldesperren-Datei " + pfad + " wurde gelöscht und lässt sich nicht neu anlegen (" +
                                    std::strerror(errno) + ") – " + std::to_string(ausGeloeschter.size()) +
                                    " gehaltene Anmeldesperre(n) gehen bei einem Neustart verloren");
        offen.swap(ausGeloeschter);
        f(offen);
        return;
      }
      if (const int rc = ::posix_fallocate(neu, 0, off_t(kSperrenDateiGroesse)); rc != 0)
        log::line(log::kWarnung, "Anmeldesperren-Datei " + pfad + " nicht vorbelegt: " + std::strerror(rc));
      ::close(fd);
      fd = neu;
      neuAngelegt = true;
      log::line(log::kWarnung, "Anmeldesperren-Datei " + pfad + " wurde gelöscht – neu angelegt, " +
                                   std::to_string(ausGeloeschter.size()) +
                                   " gehaltene Anmeldesperre(n) wieder hineingeschrieben");
    }
    const Dateisperre sperre(fd, "Anmeldesperren-Datei");
    lesen();
    for (const auto& [id, alt] : ausGeloeschter) {
      Stand& z = offen[id];
      z.anzahl = std::max(z.anzahl, alt.anzahl);
      z.bis = std::max(z.bis, alt.bis);
    }
    if (f(offen) || neuAngelegt) sichern();
  }

  // Reads the file into offen, with mu held and the file locked. A line is
  // a user, the failures held and the end of their lock ("3 2 0"); one
  // that is no such entry, is cut off or holds fewer than one failure is
  // passed over, named by its number (never its bytes: the file may hold
  // anything), and goes with the next write.
  void lesen() {
    std::string text(kSperrenDateiGroesse, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? size_t(n) : 0);
    std::replace(text.begin(), text.end(), '\0', ' ');
    offen.clear();
    size_t nr = 0;
    for (size_t pos = 0; pos < text.size();) {
      const size_t nl = text.find('\n', pos);
      const bool ganz = nl != std::string::npos;
      const std::string zeile = trim(std::string_view(text).substr(pos, ganz ? nl - pos : std::string::npos));
      pos = ganz ? nl + 1 : text.size();
      ++nr;
      if (zeile.empty()) continue;
      const auto uebergangen = [&](const char* grund) {
        log::line(log::kWarnung, "Anmeldesperren-Datei " + pfad + ": Zeile " + std::to_string(nr) + " übergangen (" +
                                     grund + ")");
      };
      if (!ganz) {
        uebergangen("abgeschnitten");
        continue;
      }
      const auto teile = split(zeile, ' ');
      std::vector<int64_t> zahlen;
      for (const auto& t : teile) {
        if (t.empty() || t.size() > 18 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
          break;
        zahlen.push_back(std::stoll(t));
      }
      if (teile.size() != 3 || zahlen.size() != 3) {
        uebergangen("kein Eintrag aus Benutzer, Anzahl und Sperrende");
        continue;
      }
      if (zahlen[0] < 1 || zahlen[1] < 1) {
        uebergangen(zahlen[0] < 1 ? "kein Benutzer" : "weniger als ein Fehlversuch");
        continue;
      }
      // A hand-edited number beyond what the program writes would lock for
      // ever or wrap as a date.
      if (zahlen[1] > kHoechsteAnzahl) {
        uebergangen("mehr als 100000 Fehlversuche");
        continue;
      }
      if (zahlen[2] > kSpaetestesSperrende) {
        uebergangen("Sperrende nach dem Jahr 9999");
        continue;
      }
      Stand& st = offen[zahlen[0]];
      st.anzahl += zahlen[1];
      st.bis = std::max(st.bis, zahlen[2]);
    }
  }

  // Writes offen into the file; with mu held and the file locked. The file
  // was given its whole size when it was opened, so that it is written in
  // place even on the full disk that keeps the database from taking the
  // counts.
  void sichern() {
    if (fd < 0) return;
    std::string text;
    size_t ausgelassen = 0;
    for (const auto& [id, st] : offen) {
      const std::string zeile = std::to_string(id) + " " + std::to_string(st.anzahl) + " " + std::to_string(st.bis) + "\n";
      if (text.size() + zeile.size() > kSperrenDateiGroesse) {
        ++ausgelassen;
        continue;
      }
      text += zeile;
    }
    if (ausgelassen > 0)
      log::line(log::kWarnung, "Anmeldesperren: " + std::to_string(ausgelassen) + " Benutzer passen nicht in " + pfad);
    text.resize(kSperrenDateiGroesse, ' ');
    if (::pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size()) || ::fdatasync(fd) != 0)
      log::line(log::kFehler, "Anmeldesperren nicht in " + pfad + " gesichert: " + std::strerror(errno));
  }
};

namespace {

// Writes the failures held into the accounts: their count, and the lock
// they reached while it lasts. Throws while the database takes none of
// them (they stay held, and the file keeps them). Under the file's lock, so
// that two processes of one database never write one hold twice.
void ungezaehltNachtragen(const db::DB& db, Service::UngezaehltStand& u, int64_t jetzt) {
  std::string fehler;
  u.aendern([&](std::map<int64_t, Service::UngezaehltStand::Stand>& offen) {
    bool geaendert = false;
    for (auto it = offen.begin(); it != offen.end();) {
      const int64_t id = it->first;
      const auto st = it->second;
      try {
        if (st.bis > jetzt)
          db.exec("UPDATE `users` SET `failed_logins` = `failed_logins` + ?, `locked_until` = CASE WHEN "
                  "`locked_until` IS NOT NULL AND `locked_until` > ? THEN `locked_until` ELSE ? END WHERE `id` = ?",
                  {st.anzahl, lokalText(st.bis), lokalText(st.bis), id});
        else
          db.exec("UPDATE `users` SET `failed_logins` = `failed_logins` + ? WHERE `id` = ?", {st.anzahl, id});
      } catch (const std::exception& e) {
        fehler = e.what();
        ++it;
        continue;
      }
      it = offen.erase(it);
      geaendert = true;
      log::line(log::kHinweis, "Fehlversuche von Benutzer " + std::to_string(id) + " nachgetragen");
    }
    return geaendert;
  });
  if (!fehler.empty()) throw Error("Fehlversuche weiter nur im Speicher: " + fehler);
}

}  // namespace

void Service::nachtragenVormerken() const {
  // The minute timer and the next requests try again (db::nachholen).
  db::nachholenVormerken("Anmeldesperren " + std::to_string(reinterpret_cast<uintptr_t>(ungezaehlt_.get())),
                         [db = DB, u = ungezaehlt_, sessions = Sessions] { ungezaehltNachtragen(db, *u, sessions->now()); });
}

void Service::nachholenAbUndZu() const {
  // What failed writes left waiting (failed sign-ins the database did not
  // take, the ends of runs) goes with the next requests once the database
  // takes writes again, not only with the minute timer: tried at most once
  // a second, and only while something waits.
  static std::atomic<int64_t> zuletzt{0};
  if (db::nachzuholen() == 0) return;
  const int64_t jetzt = now();
  int64_t vorher = zuletzt.load();
  if (vorher == jetzt || !zuletzt.compare_exchange_strong(vorher, jetzt)) return;
  db::nachholen();
}

std::string SperrenDateiPfad(const std::string& sqlitePfad, const std::string& configOrdner, const std::string& host,
                             int64_t port, const std::string& name) {
  return db::Begleitdatei(sqlitePfad, configOrdner, host, port, name, "anmeldesperren");
}

std::string SperrenDateiDerDatenbank(const db::DB& db, const std::string& sqlitePfad, const std::string& uploadsOrdner,
                                     const std::string& host, int64_t port, const std::string& name) {
  if (!sqlitePfad.empty()) return SperrenDateiPfad(sqlitePfad, "", "", 0, "");
  std::string h = host, n = name;
  int64_t p = port;
  try {
    const db::Row r = db.queryRow("SELECT @@hostname, @@port, DATABASE()");
    h = r.get<std::string>(0);
    p = r.get<int64_t>(1);
    n = r.get<std::string>(2);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Anmeldesperren-Datei nach der Schreibweise der Konfiguration benannt, der "
                                         "Datenbankserver nannte sich nicht: ") +
                                 e.what());
  }
  std::error_code ec;
  const auto ordner = std::filesystem::weakly_canonical(uploadsOrdner, ec);
  return SperrenDateiPfad("", ec ? uploadsOrdner : ordner.string(), h, p, n);
}

void Service::SperrenDateiOeffnen(const std::string& pfad) {
  // The program's own file, never one a link in its place leads to.
  const int fd = ::open(pfad.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log::line(log::kWarnung, "Anmeldesperren-Datei " + pfad + " nicht zu öffnen: " +
                                 eigentum::oeffnenGrund(pfad, errno, true) +
                                 " – gehaltene Fehlversuche gehen bei einem Neustart verloren");
    return;
  }
  // The whole size at once: later writes need no new room.
  if (const int rc = ::posix_fallocate(fd, 0, off_t(kSperrenDateiGroesse)); rc != 0)
    log::line(log::kWarnung, "Anmeldesperren-Datei " + pfad + " nicht vorbelegt: " + std::strerror(rc));
  size_t geladen = 0;
  {
    std::map<int64_t, Ungezaehlt::Stand> vorher;
    {
      std::lock_guard lk(ungezaehlt_->mu);
      vorher.swap(ungezaehlt_->offen);
      if (ungezaehlt_->fd >= 0) ::close(ungezaehlt_->fd);
      ungezaehlt_->fd = fd;
      ungezaehlt_->pfad = pfad;
    }
    // what this process held before, added to what the file holds
    ungezaehlt_->aendern([&](std::map<int64_t, Ungezaehlt::Stand>& offen) {
      geladen = offen.size();
      for (const auto& [id, st] : vorher) {
        offen[id].anzahl += st.anzahl;
        offen[id].bis = std::max(offen[id].bis, st.bis);
      }
      return true;
    });
  }
  if (geladen == 0) return;
  // Failures held by the processes before this one: they hold here until
  // they stand in the accounts, which is at once when the database takes them.
  log::line(log::kHinweis, std::to_string(geladen) + " gehaltene Anmeldesperre(n) aus " + pfad + " übernommen");
  try {
    if (DB) ungezaehltNachtragen(DB, *ungezaehlt_, now());
  } catch (const std::exception& e) {
    log::line(log::kWarnung, e.what());
    nachtragenVormerken();
  }
}

// Failed sign-ins per client address and per address and name, each with
// the time of its first failure in the current window and the next free
// turn of a slowed attempt.
struct Service::AddressFailures {
  struct Stand {
    int64_t since = 0;
    int64_t count = 0;
    int64_t turn = 0;
  };
  std::mutex mu;
  std::map<std::string, Stand> byKey;
};

namespace {
// The two keys of an attempt: the address alone, and address and name (the
// name as the sign-in looks it up, so that spellings do not count apart).
std::string adressSchluessel(const httpd::Request& r) { return audit::ClientIP(r); }
std::string namensSchluessel(const httpd::Request& r, std::string_view username) {
  return audit::ClientIP(r) + '\n' + toLower(trim(username));
}
}  // namespace

void Service::addressTurn(const httpd::Request& r, std::string_view username) const {
  int64_t t = now();
  int64_t warte = 0;
  {
    std::lock_guard lk(addressFailures_->mu);
    auto& m = addressFailures_->byKey;
    // Every key over its limit has its own queue of turns; a slowed
    // attempt waits for the later one and moves both on.
    std::vector<AddressFailures::Stand*> ueber;
    for (auto [key, limit] : {std::pair{adressSchluessel(r), MaxAddressFailures},
                              std::pair{namensSchluessel(r, username), MaxAddressNameFailures}}) {
      if (limit <= 0) continue;
      auto it = m.find(key);
      if (it == m.end()) continue;
      if (t - it->second.since >= LockoutDuration && it->second.turn <= t) {
        m.erase(it);
        continue;
      }
      if (it->second.count >= limit) ueber.push_back(&it->second);
    }
    if (ueber.empty()) return;
    int64_t turn = t;
    for (auto* st : ueber) turn = std::max(turn, st->turn);
    if (turn - t > MaxAddressWait) throw ErrTooManyAttempts;
    for (auto* st : ueber) st->turn = turn + std::max<int64_t>(1, AddressDelay);
    warte = turn - t;
  }
  if (warte <= 0) return;
  if (warten)
    warten(warte);
  else
    std::this_thread::sleep_for(std::chrono::seconds(warte));
}

void Service::registerAddressFailure(const httpd::Request& r, std::string_view username) const {
  int64_t t = now();
  std::lock_guard lk(addressFailures_->mu);
  auto& m = addressFailures_->byKey;
  // Expired windows go first, so that the map stays as small as the set of
  // addresses failing right now.
  if (m.size() > 10000)
    std::erase_if(m, [&](const auto& e) { return t - e.second.since >= LockoutDuration && e.second.turn <= t; });
  for (const auto& key : {adressSchluessel(r), namensSchluessel(r, username)}) {
    auto& st = m[key];
    if (st.count == 0 || t - st.since >= LockoutDuration) {
      st.since = t;
      st.count = 0;
    }
    ++st.count;
  }
}

void Service::addressSuccess(const httpd::Request& r, std::string_view username) const {
  std::lock_guard lk(addressFailures_->mu);
  addressFailures_->byKey.erase(namensSchluessel(r, username));
}

// --- lookups -------------------------------------------------------------------

namespace {

User userAusZeile(const db::Row& row) {
  User u;
  u.ID = row.get<int64_t>(0);
  u.Username = row.get<std::string>(1);
  u.Email = row.get<std::string>(2);
  u.DisplayName = row.get<std::string>(3);
  u.PasswordHash = row.get<std::string>(4);
  u.RoleID = row.get<int64_t>(5);
  u.RoleName = row.get<std::string>(6);
  u.RoleSlug = row.get<std::string>(7);
  u.Permissions = perm::Parse(row.get<std::string>(8));
  u.TOTPSecret = row.opt<std::string>(9);
  u.TOTPEnabled = row.get<int64_t>(10) != 0;
  u.FailedLogins = row.get<int64_t>(11);
  u.LockedUntil = zeitAus(row.at(12));
  u.IsActive = row.get<int64_t>(13) != 0;
  u.SearchDelayMs = row.get<int64_t>(14);
  return u;
}

}  // namespace

User Service::findUser(std::string_view where, const db::Value& arg) const {
  if (!DB) throw db::NoRows();
  return userAusZeile(DB.queryRow(std::string(kUserSelect) + std::string(where), {arg}));
}

Service::UserUndSitzung Service::userUndSitzung(std::string_view sid, int64_t userID) const {
  static const std::string sql = [] {
    std::string q = kUserSelect;
    q.erase(q.find(" FROM "));
    return q + ", s.`user_id`, s.`revoked_at`, s.`last_activity` FROM `users` u JOIN `roles` r ON r.`id` = "
               "u.`role_id` LEFT JOIN `user_sessions` s ON s.`sid` = ? WHERE u.`id` = ?";
  }();
  if (!DB) throw db::NoRows();
  db::Row row = DB.queryRow(sql, {sid, userID});
  UserUndSitzung z;
  z.user = userAusZeile(row);
  z.pwVersion = PasswordVersion(z.user.PasswordHash);
  z.sitzungDa = !row.at(15).isNull();
  if (z.sitzungDa) {
    z.besitzer = row.get<int64_t>(15);
    z.widerrufen = !row.at(16).isNull();
    z.letzteAktion = zeitAus(row.at(17));
  }
  return z;
}

User Service::FindUserByUsername(std::string_view username) const {
  return findUser("u.`username` = ?", db::Value(username));
}

User Service::FindUserByID(int64_t id) const { return findUser("u.`id` = ?", db::Value(id)); }

// --- failure counter -------------------------------------------------------------

void Service::registerFailedLogin(int64_t userID, int64_t bisher) const {
  if (!DB) return;
  bool locking = false, gehalten = false;
  std::string fehler;
  // Failures held because they could not be written go along with this
  // one, taken from what every process of the database holds and written
  // in the same step.
  ungezaehlt_->aendern([&](std::map<int64_t, Ungezaehlt::Stand>& offen) {
    int64_t nachtrag = 0;
    if (auto it = offen.find(userID); it != offen.end()) nachtrag = it->second.anzahl;
    // Increment and read back in one transaction, so that parallel attempts
    // are each counted and the one that reaches the limit sets the lock.
    try {
      DB.transaction([&](db::Tx& tx) {
        // After a lock has run out the count starts again: the next failure is
        // the first one, so a single attempt cannot renew the lock.
        std::string jetzt = lokalText(now());
        tx.exec("UPDATE `users` SET `failed_logins` = CASE WHEN `locked_until` IS NOT NULL AND `locked_until` <= ? "
                "THEN ? ELSE `failed_logins` + ? END, `locked_until` = CASE WHEN `locked_until` <= ? THEN NULL "
                "ELSE `locked_until` END WHERE `id` = ?",
                {jetzt, 1 + nachtrag, 1 + nachtrag, jetzt, userID});
        int64_t n = tx.queryRow("SELECT `failed_logins` FROM `users` WHERE `id` = ?", {userID}).get<int64_t>(0);
        if (MaxLoginAttempts >= 1 && n >= MaxLoginAttempts) {
          locking = true;
          tx.exec("UPDATE `users` SET `locked_until` = ? WHERE `id` = ?", {lokalText(sperrEnde()), userID});
        }
      });
      return offen.erase(userID) > 0;
    } catch (...) {
      fehler = fehlerText();
      // Counted here, and the lock applied from here once the limit is
      // reached, so that guessing goes on no further while nothing can be
      // written.
      gehalten = true;
      auto& st = offen[userID];
      ++st.anzahl;
      if (MaxLoginAttempts >= 1 && bisher + st.anzahl >= MaxLoginAttempts && st.bis <= now())
        st.bis = sperrEnde();
      return true;
    }
  });
  if (!gehalten) return;
  nachtragenVormerken();
  if (locking)
    log::line(log::kFehler, "Kontosperre für Benutzer " + std::to_string(userID) +
              " konnte nicht gesetzt werden, sie gilt vorerst im Speicher: " + fehler);
  else
    log::line(log::kFehler, "Fehlversuch für Benutzer " + std::to_string(userID) +
              " konnte nicht gespeichert werden, er zählt vorerst im Speicher: " + fehler);
}

void Service::zeileBereit(int64_t userID) const {
  if (!DB) return;
  try {
    DB.transaction([&](db::Tx& tx) {
      // The wait of a write (SQLite's busy time; on MariaDB a few seconds,
      // not the server's long wait for a row lock).
      if (tx.dialect() == db::kMariaDB)
        tx.queryOpt("SELECT `id` FROM `users` WHERE `id` = ? FOR UPDATE WAIT 5", {userID});
    });
  } catch (...) {
    // A full disk takes no count either, but the failures are held then
    // (registerFailedLogin): the check goes on.
    if (speicherVoll(std::current_exception())) return;
    throw;
  }
}

int64_t Service::sperrEnde() const {
  // 9999-12-31 23:59:59 UTC less the widest offset of a zone (14 hours)
  constexpr int64_t kSpaetestens = 253402300799 - 14 * 3600;
  const int64_t jetzt = now();
  if (LockoutDuration >= kSpaetestens - jetzt) return kSpaetestens;
  return jetzt + std::max<int64_t>(LockoutDuration, 0);
}

bool Service::gesperrtOhneZeile(int64_t userID) const {
  bool gesperrt = false;
  ungezaehlt_->aendern([&](std::map<int64_t, Ungezaehlt::Stand>& offen) {
    auto it = offen.find(userID);
    if (it == offen.end() || it->second.bis == 0) return false;
    if (it->second.bis <= now()) {
      // run out: the count starts again, as for a written lock
      offen.erase(it);
      return true;
    }
    gesperrt = true;
    if (!DB) return false;
    const Ungezaehlt::Stand st = it->second;
    try {
      // The database takes writes again: the lock and its failures stand in
      // the account from now on.
      DB.exec("UPDATE `users` SET `failed_logins` = `failed_logins` + ?, `locked_until` = ? WHERE `id` = ?",
              {st.anzahl, lokalText(st.bis), userID});
    } catch (...) {
      log::line(log::kWarnung, "Kontosperre für Benutzer " + std::to_string(userID) +
                                   " weiter nur im Speicher: " + fehlerText());
      return false;
    }
    offen.erase(it);
    log::line(log::kHinweis, "Kontosperre für Benutzer " + std::to_string(userID) + " nachgetragen");
    return true;
  });
  return gesperrt;
}

bool Service::resetFailedLogins(int64_t userID) const {
  if (!DB) return true;
  int64_t t = now();
  try {
    // Only while no lock is in force: a lock set by parallel failed attempts
    // after this sign-in's check must not be lifted by it.
    db::ExecResult res = DB.exec(
        "UPDATE `users` SET `failed_logins` = 0, `locked_until` = NULL, `last_login` = ? WHERE `id` = ? "
        "AND (`locked_until` IS NULL OR `locked_until` <= ?)",
        {lokalText(t), userID, lokalText(t)});
    if (res.rowsAffected > 0) {
      ungezaehlt_->aendern(
          [&](std::map<int64_t, Ungezaehlt::Stand>& offen) { return offen.erase(userID) > 0; });
      return true;
    }
    // No row changed: the account is locked now (or was deleted).
    auto row = DB.queryOpt("SELECT `locked_until` FROM `users` WHERE `id` = ?", {userID});
    if (!row) return false;
    auto lu = zeitAus(row->at(0));
    return !(lu && *lu > t);
  } catch (...) {
    // A busy database (the row held by another connection) would hold the
    // session's row as well: the sign-in answers that it is busy after one
    // wait, not after a second.
    if (datenbankBelegt(std::current_exception())) throw;
    log::line(log::kFehler, "Anmeldezeitpunkt für Benutzer " + std::to_string(userID) +
              " konnte nicht gespeichert werden: " + fehlerText());
    return true;
  }
}

void Service::auditLogin(int64_t userID, const char* action, const httpd::Request& r) const {
  if (!DB) return;
  (void)audit::Log(DB, userID, "", action, "user", std::to_string(userID), &r);
}

void Service::signIn(httpd::Response& w, const httpd::Request& r, const User& u, const std::string& hash) const {
  const std::string sid = SessionManager::neueSitzungsID();
  bool ohneZeile = false;
  try {
    sitzungAnlegen(sid, u.ID, r);
  } catch (const std::exception& e) {
    const std::exception_ptr err = std::current_exception();
    // A session without its row is one nobody could end from outside: a
    // sign-in that cannot store it fails, and says why. Only a full disk
    // lets an administrator in without it, so that someone can still reach
    // the warning and make room; the row follows once there is.
    if (!speicherVoll(err)) {
      log::line(log::kFehler, "Sitzung für Benutzer " + std::to_string(u.ID) + " konnte nicht gespeichert werden: " +
                                  e.what());
      rethrowWrapped("Die Sitzung konnte nicht gespeichert werden");
    }
    log::line(log::kFehler, "Sitzung für Benutzer " + std::to_string(u.ID) + " konnte nicht gespeichert werden: " +
                                speicherVollProtokoll(err));
    if (!darfOhneZeile(u)) throw ErrSpeicherVoll;
    {
      // Only the few administrators that need to make room sign in so.
      std::lock_guard lock(ohneZeile_->mu);
      if (ohneZeile_->ausgegeben.size() >= OhneZeileHoechstens) {
        log::line(log::kWarnung, "Administrator " + u.Username + " nicht angemeldet: schon " +
                                     std::to_string(OhneZeileHoechstens) + " Sitzungen ohne Zeile");
        throw ErrSpeicherVollGrenze;
      }
      ohneZeile_->ausgegeben.insert(sid);
    }
    ohneZeile = true;
    log::line(log::kWarnung, "Administrator " + u.Username + " bei vollem Speicher ohne Sitzungszeile angemeldet");
  }
  Sessions->NewSessionMit(w, r, u.ID, PasswordVersion(hash), sid, ohneZeile);
  auditLogin(u.ID, "login_success", r);
}

// --- sign-in -------------------------------------------------------------------

bool Service::Login(httpd::Response& w, const httpd::Request& r, std::string_view username,
                    std::string_view password) const {
  nachholenAbUndZu();
  try {
    addressTurn(r, username);
  } catch (const AuthError&) {
    dummyVerify(password);
    throw;
  }
  User u;
  try {
    u = FindUserByUsername(username);
  } catch (const NotFound&) {
    dummyVerify(password);
    registerAddressFailure(r, username);
    throw ErrInvalidCredentials;
  } catch (...) {
    // a failing database is a failure of the sign-in, never a wrong password
    dummyVerify(password);
    throw;
  }
  if ((u.LockedUntil && *u.LockedUntil > now()) || gesperrtOhneZeile(u.ID)) {
    // The same work and the same answer as a wrong password: telling the
    // lock apart would name an existing account, and answering differently
    // for the right password would let guessing go on during the lock.
    dummyVerify(password);
    registerAddressFailure(r, username);
    throw ErrInvalidCredentials;
  }
  // A failure must be countable before the password is checked: while the
  // account's row is held (another connection writes it, on SQLite the file
  // held by another process), the attempt is answered as a busy database
  // and the password stays unchecked, so that no guess goes uncounted.
  zeileBereit(u.ID);
  bool match = false;
  try {
    match = VerifyPassword(password, u.PasswordHash);
  } catch (const std::exception&) {
    match = false;  // a hash that cannot be checked counts as a wrong password
  }
  if (!match) {
    // after a lock that has run out the count starts again
    registerFailedLogin(u.ID, u.LockedUntil && *u.LockedUntil <= now() ? 0 : u.FailedLogins);
    registerAddressFailure(r, username);
    auditLogin(u.ID, "login_failed", r);
    throw ErrInvalidCredentials;
  }
  addressSuccess(r, username);
  if (!u.IsActive) throw ErrAccountDisabled;
  if (!resetFailedLogins(u.ID)) throw ErrInvalidCredentials;

  std::string hash = u.PasswordHash;
  if (NeedsRehash(hash)) {
    std::string neu = HashPassword(password);
    try {
      // Only over the hash just verified: a password set in the meantime
      // must not be overwritten with the old one.
      db::ExecResult res = DB.exec("UPDATE `users` SET `password_hash` = ? WHERE `id` = ? AND `password_hash` = ?",
                                   {neu, u.ID, hash});
      if (res.rowsAffected > 0) hash = neu;
    } catch (...) {
      log::line(log::kHinweis, "Passwort-Hash von Benutzer " + std::to_string(u.ID) +
                " konnte nicht aktualisiert werden: " + fehlerText());
    }
  }

  if (u.TOTPEnabled) {
    Sessions->NewPending2FASession(w, r, u.ID);
    return true;
  }
  signIn(w, r, u, hash);
  return false;
}

void Service::CompleteTwoFactor(httpd::Response& w, const httpd::Request& r, std::string_view code) const {
  SessionData d;
  try {
    d = Sessions->Read(w, r);
  } catch (const Error&) {
    throw ErrTwoFactorExpired;
  }
  if (d.Pending2FAUser == 0) throw ErrTwoFactorExpired;
  if (now() - d.Pending2FAAt > kPendingSeconds) {
    Sessions->Clear(w);
    throw ErrTwoFactorExpired;
  }
  User u;
  try {
    u = FindUserByID(d.Pending2FAUser);
  } catch (const NotFound&) {
    Sessions->Clear(w);
    throw ErrTwoFactorExpired;
  }
  if (!u.IsActive) {
    Sessions->Clear(w);
    throw ErrTwoFactorExpired;
  }
  if (u.LockedUntil && *u.LockedUntil > now()) throw ErrAccountLocked;
  // as for the password: no code is checked that could not be counted
  zeileBereit(u.ID);

  bool accepted = false;
  if (u.TOTPSecret && !u.TOTPSecret->empty()) {
    try {
      accepted = totp::CodePruefen(DB, EncryptionKey, u.ID, std::string(code), 1);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("2FA-Prüfung für Benutzer ") + std::to_string(u.ID) + ": " + e.what());
      accepted = false;
    }
  }
  if (!accepted) {
    registerFailedLogin(u.ID);
    registerAddressFailure(r, u.Username);
    auditLogin(u.ID, "login_failed_2fa", r);
    throw ErrInvalidTOTPCode;
  }
  if (!resetFailedLogins(u.ID)) throw ErrAccountLocked;
  signIn(w, r, u, u.PasswordHash);
}

bool Service::PasswortBestaetigen(const httpd::Request& r, const User& u, std::string_view password) const {
  try {
    addressTurn(r, u.Username);
  } catch (const AuthError&) {
    // too many attempts from this address: answered like a wrong password, at the same cost
    dummyVerify(password);
    return false;
  }
  // read afresh: the request's record may predate a lock set meanwhile
  User jetzt;
  try {
    jetzt = FindUserByID(u.ID);
  } catch (...) {
    log::line(log::kWarnung,
              std::string("Passwortbestätigung: Benutzer ") + std::to_string(u.ID) + " konnte nicht gelesen werden");
    dummyVerify(password);
    return false;
  }
  if (jetzt.LockedUntil && *jetzt.LockedUntil > now()) {
    dummyVerify(password);
    return false;
  }
  // as at the sign-in: no password is checked that could not be counted
  zeileBereit(jetzt.ID);
  bool match = false;
  try {
    match = VerifyPassword(password, jetzt.PasswordHash);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Passwortbestätigung: gespeicherter Passwort-Hash von Benutzer ") +
                                 std::to_string(u.ID) + " nicht prüfbar: " + ex.what());
    match = false;
  }
  if (!match) {
    registerFailedLogin(jetzt.ID);
    registerAddressFailure(r, jetzt.Username);
    auditLogin(jetzt.ID, "login_failed", r);
  } else {
    addressSuccess(r, jetzt.Username);
  }
  return match;
}

void Service::LoginWithPasskey(httpd::Response& w, const httpd::Request& r, int64_t userID) const {
  User u;
  try {
    u = FindUserByID(userID);
  } catch (const NotFound&) {
    throw ErrInvalidCredentials;
  }
  if (u.LockedUntil && *u.LockedUntil > now()) throw ErrAccountLocked;
  if (!u.IsActive) throw ErrAccountDisabled;
  if (!resetFailedLogins(u.ID)) throw ErrAccountLocked;
  signIn(w, r, u, u.PasswordHash);
}

// --- per request -----------------------------------------------------------------

std::pair<User, SessionData> Service::CurrentSession(httpd::Response& w, const httpd::Request& r) const {
  nachholenAbUndZu();
  SessionData d;
  try {
    d = Sessions->Read(w, r);
  } catch (const AuthError& e) {
    if (!(e == ErrNoSession)) Sessions->Clear(w);
    throw;
  }
  if (d.UserID == 0) throw ErrNoSession;
  // User and session row in one statement, kept while nothing was committed.
  UserUndSitzung z;
  try {
    z = gemerkt_->get(DB ? DB.version(daten::kZugriff | daten::kSitzungen) : std::nullopt, {d.SID, d.UserID},
                      [&] { return userUndSitzung(d.SID, d.UserID); });
  } catch (const db::NoRows&) {
    Sessions->Clear(w);
    throw ErrSessionInvalid;
  } catch (...) {
    // A database that does not answer says nothing about the session: it
    // stays, and the request fails as a failure.
    rethrowWrapped("Sitzungsprüfung");
  }
  User u = std::move(z.user);
  if (!u.IsActive) {
    SitzungBeenden(d.SID, "deaktiviert");
    Sessions->Clear(w);
    throw ErrSessionInvalid;
  }
  if (!d.PwVersion.empty() && d.PwVersion != z.pwVersion) {
    SitzungBeenden(d.SID, "passwort");
    Sessions->Clear(w);
    throw ErrSessionInvalid;
  }
  try {
    if (DB && !z.sitzungDa && d.OhneZeile) ohneZeilePruefen(d.SID, u, r);
    else if (DB) sitzungsZeilePruefen(d.SID, u.ID, z);
  } catch (const AuthError&) {
    Sessions->Clear(w);
    throw;
  }
  return {std::move(u), std::move(d)};
}

User Service::CurrentUser(httpd::Response& w, const httpd::Request& r) const { return CurrentSession(w, r).first; }

// --- session rows ----------------------------------------------------------------

void Service::sitzungAnlegen(std::string_view sid, int64_t userID, const httpd::Request& r) const {
  if (!DB || sid.empty()) return;
  std::string t = lokalText(now());
  std::string ip = audit::ClientIP(r);
  std::string ua = cutBytes(r.header.get("User-Agent"), 255);
  DB.exec("INSERT INTO `user_sessions` (`sid`, `user_id`, `created_at`, `last_activity`, `ip_address`, "
          "`user_agent`) VALUES (?, ?, ?, ?, ?, ?)",
          {sid, userID, t, t, nullWhenBlank(ip), nullWhenBlank(ua)});
  sitzungenAufraeumen();
}

bool Service::darfOhneZeile(const User& u) const {
  if (!ohneZeileErlaubt) return false;
  try {
    return ohneZeileErlaubt(u);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Ob " + u.Username + " ohne Sitzungszeile weiterarbeiten darf, ließ sich nicht prüfen: " +
                                e.what());
    return false;
  }
}

void Service::ohneZeilePruefen(std::string_view sid, const User& u, const httpd::Request& r) const {
  // Only an administrator's session goes without its row, and only as long
  // as the row cannot be stored; one ended in this process stays ended.
  if (sid.empty() || !darfOhneZeile(u)) throw ErrSessionEnded;
  {
    std::lock_guard lock(ohneZeile_->mu);
    if (ohneZeile_->beendet.count(std::string(sid))) throw ErrSessionEnded;
    // Issued by another process or before a restart: whether it was ended
    // there is not known here.
    if (!ohneZeile_->ausgegeben.count(std::string(sid))) throw ErrSessionEnded;
  }
  try {
    sitzungAnlegen(sid, u.ID, r);
    log::line(log::kHinweis, "Sitzungszeile von " + u.Username + " nachgetragen");
    std::lock_guard lock(ohneZeile_->mu);
    ohneZeile_->ausgegeben.erase(std::string(sid));
    return;
  } catch (const std::exception&) {
    const std::exception_ptr err = std::current_exception();
    if (!speicherVoll(err)) {
      // another server may have written it meanwhile: the row decides
      log::line(log::kWarnung, "Sitzungszeile von " + u.Username + " nicht nachgetragen: " + fehlerText());
      sitzungPruefen(sid, u.ID);
      return;
    }
    std::lock_guard lock(ohneZeile_->mu);
    if (ohneZeile_->gemeldet.size() > 1000) ohneZeile_->gemeldet.clear();
    if (ohneZeile_->gemeldet.insert(std::string(sid)).second)
      log::line(log::kWarnung, "Sitzung von " + u.Username + " weiter ohne Zeile: " + speicherVollProtokoll(err));
  }
}

void Service::sitzungenAufraeumen() const {
  if (!DB) return;
  int64_t keep = std::max(Sessions->Leerlauf(), Sessions->MaxLifetime());
  if (keep <= 0) keep = 2592000;
  std::string cutoff = lokalText(now() - keep - 86400);
  try {
    DB.exec("DELETE FROM `user_sessions` WHERE `last_activity` < ? OR (`revoked_at` IS NOT NULL AND `revoked_at` < ?)",
            {cutoff, cutoff});
  } catch (const std::exception& e) {
    // old rows stay until the next clean-up; nobody is signed in by them
    log::line(log::kFehler, std::string("alte Sitzungen löschen: ") + e.what());
  }
}

void Service::sitzungPruefen(std::string_view sid, int64_t userID) const {
  if (!DB) return;
  if (sid.empty()) throw ErrSessionEnded;
  std::optional<db::Row> row;
  try {
    row = DB.queryOpt("SELECT `user_id`, `revoked_at`, `last_activity` FROM `user_sessions` WHERE `sid` = ?", {sid});
  } catch (...) {
    log::line(log::kFehler, "Sitzungsprüfung: " + fehlerText());
    throw ErrSessionInvalid;
  }
  if (!row) throw ErrSessionEnded;
  UserUndSitzung z;
  z.sitzungDa = true;
  try {
    z.besitzer = row->get<int64_t>(0);
  } catch (...) {
    log::line(log::kFehler, "Sitzungsprüfung: " + fehlerText());
    throw ErrSessionInvalid;
  }
  z.widerrufen = !row->at(1).isNull();
  z.letzteAktion = zeitAus(row->at(2));
  sitzungsZeilePruefen(sid, userID, z);
}

void Service::sitzungsZeilePruefen(std::string_view sid, int64_t userID, const UserUndSitzung& z) const {
  if (sid.empty() || !z.sitzungDa) throw ErrSessionEnded;
  if (z.besitzer != userID || z.widerrufen) throw ErrSessionEnded;
  int64_t t = now();
  auto last = z.letzteAktion;
  if (!last || t - *last >= kActivityWriteSeconds) {
    try {
      DB.exec("UPDATE `user_sessions` SET `last_activity` = ? WHERE `sid` = ? AND `revoked_at` IS NULL",
              {lokalText(t), sid});
    } catch (const std::exception& e) {
      // the request goes on; the idle time counts from the last stored activity
      log::line(log::kFehler, std::string("Sitzungsaktivität speichern: ") + e.what());
    }
  }
}

void Service::SitzungBeenden(std::string_view sid, std::string_view reason) const {
  if (!DB || sid.empty()) return;
  try {
    DB.exec("UPDATE `user_sessions` SET `revoked_at` = ?, `revoke_reason` = ? WHERE `sid` = ? AND `revoked_at` IS NULL",
            {lokalText(now()), reason, sid});
  } catch (const std::exception& e) {
    // The cookie is cleared all the same; the log must show that the session
    // row itself was not ended.
    log::line(log::kFehler, std::string("Sitzung beenden: ") + e.what());
  }
}

std::vector<std::string> Service::SitzungenBeenden(int64_t userID, std::string_view spare,
                                                   std::string_view reason) const {
  std::vector<std::string> sids;
  if (!DB) return sids;
  // A failure is reported: "nothing was open" must not stand for "could
  // not be ended".
  db::Rows rows = DB.query("SELECT `sid` FROM `user_sessions` WHERE `user_id` = ? AND `revoked_at` IS NULL", {userID});
  for (const db::Row& row : rows) {
    std::string sid = row.get<std::string>(0);
    if (!spare.empty() && sid == spare) continue;
    sids.push_back(std::move(sid));
  }
  for (const std::string& sid : sids)
    DB.exec("UPDATE `user_sessions` SET `revoked_at` = ?, `revoke_reason` = ? WHERE `sid` = ? AND `revoked_at` IS NULL",
            {lokalText(now()), reason, sid});
  return sids;
}

std::vector<Sitzung> Service::Sitzungen(int64_t userID, std::string_view currentSID) const {
  std::vector<Sitzung> out;
  if (!DB) return out;
  int64_t idle = Sessions->Leerlauf();
  int64_t cutoff = now() - idle;
  db::Rows rows = DB.query(
      "SELECT `id`, `sid`, `created_at`, `last_activity`, `ip_address`, `user_agent` FROM `user_sessions` "
      "WHERE `user_id` = ? AND `revoked_at` IS NULL ORDER BY `last_activity` DESC",
      {userID});
  for (const db::Row& row : rows) {
    Sitzung s;
    s.ID = row.get<int64_t>(0);
    s.SID = row.get<std::string>(1);
    s.Aktuell = s.SID == currentSID;
    auto last = zeitAus(row.at(3));
    if (idle > 0 && last && *last < cutoff && !s.Aktuell) continue;
    s.UserID = userID;
    s.Angelegt = anzeige(row.at(2));
    s.LetzteAktion = anzeige(row.at(3));
    s.IP = row.get<std::string>(4);
    s.Geraet = row.get<std::string>(5);
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::string> Service::SitzungBeendenNachID(int64_t userID, int64_t rowID,
                                                         std::string_view reason) const {
  if (!DB || rowID <= 0) return std::nullopt;
  std::optional<db::Row> row =
      DB.queryOpt("SELECT `sid` FROM `user_sessions` WHERE `id` = ? AND `user_id` = ? AND `revoked_at` IS NULL",
                  {rowID, userID});
  if (!row) return std::nullopt;
  std::string sid = row->get<std::string>(0);
  DB.exec("UPDATE `user_sessions` SET `revoked_at` = ?, `revoke_reason` = ? WHERE `sid` = ? AND `revoked_at` IS NULL",
          {lokalText(now()), reason, sid});
  return sid;
}

// --- sign-out and password change ------------------------------------------------

void Service::Logout(httpd::Response& w, const httpd::Request* r) const {
  std::optional<SessionData> d = SessionFromResponse(w);
  std::string sid = d ? d->SID : std::string();
  if (sid.empty() && r) {
    auto discard = httpd::Response::discarding();
    try {
      d = Sessions->Read(*discard, *r);
      sid = d->SID;
    } catch (const Error&) {
      // no readable session: there is nothing to end but the cookie
    }
  }
  SitzungBeenden(sid, "logout");
  if (d && d->OhneZeile && !sid.empty()) {
    // A session without its row is ended in this process at once, and by
    // a row that says so once it can be written: its cookie must not write
    // a live row later.
    {
      std::lock_guard lock(ohneZeile_->mu);
      ohneZeile_->beendet.insert(sid);
    }
    try {
      const std::string t = lokalText(now());
      DB.exec("INSERT INTO `user_sessions` (`sid`, `user_id`, `created_at`, `last_activity`, `revoked_at`, "
              "`revoke_reason`) SELECT ?, ?, ?, ?, ?, 'logout' FROM `users` WHERE `id` = ? AND NOT EXISTS (SELECT 1 "
              "FROM `user_sessions` WHERE `sid` = ?)",
              {sid, d->UserID, t, t, t, d->UserID, sid});
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Abmeldung einer Sitzung ohne Zeile nicht gespeichert: ") + e.what());
    }
  }
  Sessions->Clear(w);
}

void Service::SitzungErneuern(httpd::Response& w, const httpd::Request& r, int64_t userID,
                              std::string_view newPwVersion) const {
  auto discard = httpd::Response::discarding();
  std::optional<SessionData> d;
  try {
    d = Sessions->Read(*discard, r);
  } catch (const Error&) {
    // no readable session: a new one is started below
  }
  if (d && d->UserID == userID && !d->SID.empty()) {
    Sessions->Renew(w, newPwVersion, *d);
    SitzungenBeenden(userID, d->SID, "passwort");
    return;
  }
  std::string sid = Sessions->NewSession(w, r, userID, newPwVersion);
  try {
    sitzungAnlegen(sid, userID, r);
  } catch (const std::exception& e) {
    // The password is changed already; this browser signs in again.
    log::line(log::kFehler, "Sitzung für Benutzer " + std::to_string(userID) + " konnte nicht gespeichert werden: " +
                                e.what());
  }
  SitzungenBeenden(userID, sid, "passwort");
}

}  // namespace kh::auth
