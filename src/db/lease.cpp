#include "db/lease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "common/eigentum.h"
#include "common/error.h"
#include "common/log.h"
#include "common/prozess.h"
#include "common/uhr.h"
#include "db/lauf.h"

namespace kh::db {

namespace {

int64_t sekundenJetzt() { return laufJetzt(); }

// The mark of a holder that took its lease under the lock of the name: a
// later taker that holds that lock knows it no longer runs.
constexpr std::string_view kMitNamen = "n:";

// Whether the holder recorded with a lease (holder, expires_at, holder_pid,
// holder_start, holder_host) still holds it, by the rule of every run. The
// mark of a run is the holder without the prefix of the name lock.
bool inhaberLebt(const DB& db, const Row& r) {
  std::string marke = r.get<std::string>(0);
  if (marke.starts_with(kMitNamen)) marke.erase(0, kMitNamen.size());
  return laufLebt(db, Laufhalter{r.get<int64_t>(2), r.get<int64_t>(3), r.get<std::string>(4), marke},
                  r.get<int64_t>(1));
}

// A time of a lease in local time: the clock time, with the day before it
// when that is not today.
std::string zeitpunkt(int64_t sekunden) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(sekunden));
  const bool heute = uhr::zeitText(t, "%Y-%m-%d") == uhr::zeitText(uhr::jetzt(), "%Y-%m-%d");
  return uhr::zeitText(t, heute ? "%H:%M:%S" : "%d.%m.%Y %H:%M:%S");
}

// Gives a lease back; a failure (a full disk, a lost connection) is tried
// again later, and meanwhile the lease counts as free for this process,
// whose work on it has ended.
void zurueckgeben(const DB& db, const std::string& name, const std::string& inhaber) {
  db.exec("DELETE FROM `job_leases` WHERE `name` = ? AND `holder` = ?", {name, inhaber});
}

}  // namespace

Lease::Lease(DB db, std::string name, std::string inhaber, std::chrono::seconds dauer, std::unique_ptr<LaufHier> hier)
    : db_(std::move(db)),
      name_(std::move(name)),
      inhaber_(std::move(inhaber)),
      dauer_(dauer),
      gehalten_(true),
      hier_(std::move(hier)) {}

Lease::Lease(Lease&& o) noexcept
    : db_(std::move(o.db_)),
      name_(std::move(o.name_)),
      inhaber_(std::move(o.inhaber_)),
      dauer_(o.dauer_),
      gehalten_(o.gehalten_),
      hier_(std::move(o.hier_)) {
  o.gehalten_ = false;
}

std::optional<Lease> Lease::Nehmen(const DB& db, const std::string& name, std::chrono::seconds dauer) {
  return nehmen(db, name, dauer, false);
}

std::optional<Lease> Lease::nehmen(const DB& db, const std::string& name, std::chrono::seconds dauer, bool mitNamen) {
  // What failed runs left waits no longer than the next run.
  nachholen();
  const std::string marke = neueLaufmarke();
  const std::string inhaber = (mitNamen ? std::string(kMitNamen) : std::string()) + marke;
  // At work before the row names it, so that no other thread of this
  // process takes the new row for a left one.
  auto hier = std::make_unique<LaufHier>(marke);
  const prozess::Kennung& ich = prozess::eigene();
  // Times are seconds since 1970 in UTC, so that no change of the clocks
  // lets a second holder in.
  // Two processes asking at once may deadlock on MariaDB; the loser asks
  // again and then finds the lease taken.
  const bool genommen = mitWiederholung([&] {
    return db.transaction([&](Tx& tx) {
      const int64_t jetzt = sekundenJetzt();
      const int64_t bis = jetzt + dauer.count();
      const bool maria = tx.dialect() == kMariaDB;
      auto alt = tx.queryOpt("SELECT `holder`, `expires_at`, `holder_pid`, `holder_start`, `holder_host`, `taken_at` "
                             "FROM `job_leases` WHERE `name` = ?" +
                                 std::string(maria ? " FOR UPDATE" : ""),
                             {name});
      if (alt) {
        // A lease that ran out, or whose holder's work ended, is taken over;
        // so is one taken under the lock of the name that the caller holds
        // now: its holder lost that lock with its process or connection.
        bool ohneNamen = mitNamen && alt->get<std::string>(0).starts_with(kMitNamen);
        // A restart of the database server ends every lock of a name while
        // their holders live on and take them again at their next beat: a
        // lease taken before the server's start (a few seconds of clock
        // apart between machines allowed) is judged by its lease alone.
        if (ohneNamen && maria) {
          const int64_t laeuft = std::stoll(tx.queryRow("SHOW GLOBAL STATUS LIKE 'Uptime'").at(1).asString());
          if (jetzt - laeuft >= alt->get<int64_t>(5) - 5) ohneNamen = false;
        }
        if (!ohneNamen && inhaberLebt(db, *alt)) return false;
        if (alt->get<int64_t>(1) >= jetzt)
          log::line(log::kHinweis, "Sperre " + name + " eines beendeten Laufs (Prozess " +
                                       std::to_string(alt->get<int64_t>(2)) + ") übernommen");
        return tx.exec("UPDATE `job_leases` SET `holder` = ?, `expires_at` = ?, `holder_pid` = ?, `holder_start` = ?, "
                       "`holder_host` = ?, `taken_at` = ?, `renewed_at` = ? WHERE `name` = ? AND `holder` = ?",
                       {inhaber, bis, ich.Pid, ich.Start, ich.Rechner, jetzt, jetzt, name, alt->get<std::string>(0)})
                   .rowsAffected > 0;
      }
      const std::string insert = maria ? "INSERT IGNORE" : "INSERT OR IGNORE";
      return tx.exec(insert + " INTO `job_leases` (`name`, `holder`, `expires_at`, `holder_pid`, `holder_start`, "
                              "`holder_host`, `taken_at`, `renewed_at`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                     {name, inhaber, bis, ich.Pid, ich.Start, ich.Rechner, jetzt, jetzt})
                 .rowsAffected > 0;
    });
  });
  if (!genommen) return std::nullopt;
  return Lease(db, name, inhaber, dauer, std::move(hier));
}

Leasehalter Lease::Halter(const DB& db, const std::string& name) {
  Leasehalter h;
  auto r = db.queryOpt("SELECT `holder`, `expires_at`, `holder_pid`, `holder_start`, `holder_host`, `taken_at`, "
                       "`renewed_at` FROM `job_leases` WHERE `name` = ?",
                       {name});
  // Without a row no run of this program shows itself at work.
  if (!r) {
    h.Lebt = false;
    return h;
  }
  h.Vorhanden = true;
  h.Pid = r->get<int64_t>(2);
  const std::string rechner = r->get<std::string>(4);
  h.HierRechner = rechner == prozess::eigene().Rechner || (rechner.empty() && db.isSQLite());
  h.Rechner = rechner.substr(0, rechner.find('#'));
  h.Ablauf = r->get<int64_t>(1);
  h.Seit = r->get<int64_t>(5);
  h.Lebenszeichen = r->get<int64_t>(6);
  h.Lebt = inhaberLebt(db, *r);
  const bool mitNamen = r->get<std::string>(0).starts_with(kMitNamen);
  // A holder that renews by a beat renews every third of its lease: one
  // that let half of it pass has missed its beat and is silent.
  if (h.Lebt && mitNamen && h.Lebenszeichen > 0)
    h.Lebt = laufJetzt() - h.Lebenszeichen <= (h.Ablauf - h.Lebenszeichen) / 2;
  // Its lock of the name lasts, when nothing asks about it, twice its lease
  // after the last beat (Laufsperre).
  if (mitNamen && h.Lebenszeichen > 0 && db.isMariaDB())
    h.NamensFrei = h.Lebenszeichen + 2 * (h.Ablauf - h.Lebenszeichen);
  return h;
}

std::string Leasehalter::Wo() const {
  // the lock of the name held without a lease (a run on a full disk), or a
  // run that ended a moment ago
  if (!Vorhanden) return "anderswo (ohne Eintrag)";
  std::string wo = HierRechner ? "auf diesem Rechner" : "auf Rechner „" + (Rechner.empty() ? "?" : Rechner) + "“";
  wo += " (Prozess " + std::to_string(Pid);
  if (Seit > 0) wo += ", seit " + zeitpunkt(Seit);
  return wo + ")";
}

std::string Leasehalter::Text() const {
  if (!Vorhanden)
    return "hält " + (Sperrhalter.empty() ? std::string("etwas") : Sperrhalter) + " mit der Sperre" +
           (Sperre.empty() ? "" : " " + Sperre) +
           " ohne Eintrag eines Laufs: kein Lauf dieses Programms, der sich zu erkennen gibt (ein anderes Programm "
           "oder ein Lauf, der bei vollem Speicher keinen Eintrag schreiben konnte); die Sperre wird frei, sobald "
           "ihr Halter sie freigibt oder endet";
  if (Lebt) return "läuft gerade " + Wo();
  std::string t = "hält ein Lauf " + Wo() + ", der";
  if (Lebenszeichen > 0) t += " seit " + zeitpunkt(Lebenszeichen);
  t += " kein Lebenszeichen gibt; ";
  const int64_t frei = std::max(Ablauf, NamensFrei);
  if (frei > laufJetzt()) return t + "seine Sperre wird um " + zeitpunkt(frei) + " frei";
  return t + "seine Sperre lief um " + zeitpunkt(Ablauf) + " ab, sein Prozess hält sie aber noch – sie wird frei, "
             "sobald er endet";
}

bool Lease::Belegt(const DB& db, const std::string& name) {
  auto r = db.queryOpt("SELECT `holder`, `expires_at`, `holder_pid`, `holder_start`, `holder_host` FROM `job_leases` "
                       "WHERE `name` = ?",
                       {name});
  return r && inhaberLebt(db, *r);
}

std::vector<std::string> Lease::VerwaisteFreigeben(const DB& db) {
  std::vector<std::string> frei;
  for (const auto& r : db.query("SELECT `name`, `holder`, `holder_pid`, `holder_start`, `holder_host` FROM "
                                "`job_leases` WHERE `holder_pid` > 0")) {
    const int64_t pid = r.get<int64_t>(2);
    if (prozess::zustand(pid, r.get<int64_t>(3), r.get<std::string>(4)) != prozess::Zustand::Beendet) continue;
    if (db.exec("DELETE FROM `job_leases` WHERE `name` = ? AND `holder` = ?", {r.get<std::string>(0), r.get<std::string>(1)})
            .rowsAffected > 0)
      frei.push_back(r.get<std::string>(0));
  }
  return frei;
}

bool Lease::Erneuern() {
  if (!gehalten_) return false;
  // Both engines count the row matched, also a renewal within the same
  // second that sets what it holds: none means another holder took it.
  const int64_t jetzt = sekundenJetzt();
  gehalten_ = db_.exec("UPDATE `job_leases` SET `expires_at` = ?, `renewed_at` = ? WHERE `name` = ? AND `holder` = ?",
                       {jetzt + dauer_.count(), jetzt, name_, inhaber_})
                  .rowsAffected > 0;
  return gehalten_;
}

void Lease::Freigeben() noexcept {
  if (!gehalten_) return;
  gehalten_ = false;
  // From here the work on it has ended: this process takes it again at
  // once, whatever became of the row.
  if (hier_) hier_->beenden();
  try {
    zurueckgeben(db_, name_, inhaber_);
  } catch (const std::exception& e) {
    // Tried again with the next run's take; until then another process
    // waits for it to run out.
    log::line(log::kWarnung, "Sperre " + name_ + " nicht freigegeben: " + e.what());
    try {
      nachholenVormerken("Sperre " + name_ + " " + inhaber_,
                         [d = db_, n = name_, i = inhaber_] { zurueckgeben(d, n, i); });
    } catch (const std::exception& e2) {
      log::line(log::kWarnung, "Sperre " + name_ + ": Freigabe nicht vorgemerkt: " + e2.what());
    }
  }
}

Lease::~Lease() { Freigeben(); }

// --- NamensSperre -------------------------------------------------------

namespace {

// Where the byte of a name lies in the database file: one of 2^32 by the
// name's hash, far beyond any page of the database and the bytes SQLite
// locks itself.
off_t sperrByte(const std::string& name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return off_t(int64_t(1) << 62) + off_t(h);
}

// The descriptors the locks of names are taken on, per database file
// (device and inode), each with an open file description of its own. None
// is ever closed: the close of any descriptor of a file drops every POSIX
// lock the process holds on it, SQLite's own among them, and another
// process could then take the database's write lock or remove its WAL
// under the server. A lock given back leaves its descriptor for the next.
struct Sperrdeskriptoren {
  std::mutex mu;
  std::map<uint64_t, std::vector<int>> frei;
  std::map<uint64_t, std::pair<dev_t, ino_t>> datei;
};
Sperrdeskriptoren& deskriptoren() {
  static Sperrdeskriptoren d;
  return d;
}

uint64_t dateiSchluessel(dev_t dev, ino_t ino) {
  auto& d = deskriptoren();
  for (const auto& [k, v] : d.datei)
    if (v == std::make_pair(dev, ino)) return k;
  const uint64_t k = d.datei.size() + 1;
  d.datei[k] = {dev, ino};
  return k;
}

// A descriptor open on the database file at `pfad` (one left by a lock
// given back, else a new one) and the key of that file.
std::pair<int, uint64_t> deskriptorFuer(const std::string& name, const std::string& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0)
    throw Error("Sperre " + name + ": " + pfad + " nicht lesbar: " + std::strerror(errno));
  auto& d = deskriptoren();
  {
    std::lock_guard lk(d.mu);
    const uint64_t k = dateiSchluessel(st.st_dev, st.st_ino);
    auto& liste = d.frei[k];
    if (!liste.empty()) {
      const int fd = liste.back();
      liste.pop_back();
      return {fd, k};
    }
  }
  // Opened for writing, as an exclusive lock asks, but never written.
  const int fd = ::open(pfad.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const std::string grund = std::strerror(errno);
    throw Error("Sperre " + name + ": " + pfad + " nicht zu öffnen: " + grund + eigentum::fremderHinweis(pfad));
  }
  struct stat offen {};
  // (a descriptor that cannot be looked at stays open unused rather than
  // closed, see above)
  if (::fstat(fd, &offen) != 0) throw Error("Sperre " + name + ": " + pfad + ": " + std::strerror(errno));
  std::lock_guard lk(d.mu);
  return {fd, dateiSchluessel(offen.st_dev, offen.st_ino)};
}

void deskriptorZurueck(int fd, uint64_t datei) {
  auto& d = deskriptoren();
  std::lock_guard lk(d.mu);
  d.frei[datei].push_back(fd);
}

// The name of a lock on the MariaDB server: the server's locks are one set
// for all its databases, so the database's name goes with the lock's, and a
// name longer than the server takes (64 characters) goes by its hash.
template <class H>
std::string serverSperrname(H& h, const std::string& name) {
  return h
      .queryRow("SELECT IF(CHAR_LENGTH(`n`) <= 64, `n`, CONCAT('kh:', SHA1(`n`))) FROM (SELECT CONCAT('kh:', "
                "COALESCE(DATABASE(), ''), ':', ?) AS `n`) AS `x`",
                {name})
      .template get<std::string>(0);
}

// What holds the lock of the name without a row, as far as the database
// tells: on MariaDB the lock's name, the connection and its account (a
// connection of another account shows with the right PROCESS only); on
// SQLite the database file. A look that fails leaves the description empty.
void sperrhalterBeschreiben(const DB& db, const std::string& name, Leasehalter& h) {
  try {
    if (!db.isMariaDB()) {
      for (const auto& r : db.query("PRAGMA database_list"))
        if (r.get<std::string>(1) == "main") h.Sperre = "auf der Datenbankdatei " + r.get<std::string>(2);
      h.Sperrhalter = "ein anderer Prozess";
      return;
    }
    const std::string servername = serverSperrname(db, name);
    h.Sperre = "„" + servername + "“";
    const Row r = db.queryRow("SELECT IS_USED_LOCK(?)", {servername});
    if (r.at(0).isNull()) return;
    const int64_t verbindung = r.get<int64_t>(0);
    h.Sperrhalter = "die Verbindung " + std::to_string(verbindung) + " des Datenbankservers";
    if (auto p = db.queryOpt("SELECT `USER`, `HOST` FROM `information_schema`.`PROCESSLIST` WHERE `ID` = ?",
                             {verbindung}))
      h.Sperrhalter += " (" + p->get<std::string>(0) + "@" + p->get<std::string>(1) + ")";
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Sperre " + name + ": Halter nicht erfragt: " + e.what());
  }
}

}  // namespace

std::optional<NamensSperre> NamensSperre::Nehmen(const DB& db, const std::string& name, std::chrono::seconds stille) {
  NamensSperre n;
  n.name_ = name;
  if (db.isMariaDB()) {
    n.sitzung_.emplace(db.eigeneVerbindung());
    // A holder whose machine went away without closing the connection
    // would keep the lock for the server's idle time (hours by default).
    if (stille.count() > 0) n.sitzung_->exec("SET SESSION wait_timeout = " + std::to_string(stille.count()), {});
    n.servername_ = serverSperrname(*n.sitzung_, name);
    auto r = n.sitzung_->queryRow("SELECT GET_LOCK(?, 0)", {n.servername_});
    // A holder killed a moment ago keeps its lock until the server has seen
    // its connection close (on a busy server some hundred milliseconds):
    // where no living run holds the name's lease, a few seconds' wait lets
    // the server end it.
    if ((r.at(0).isNull() || r.get<int64_t>(0) != 1) && !Lease::Belegt(db, name))
      r = n.sitzung_->queryRow("SELECT GET_LOCK(?, 5)", {n.servername_});
    if (r.at(0).isNull() || r.get<int64_t>(0) != 1) {
      n.sitzung_.reset();
      return std::nullopt;
    }
    return n;
  }
  std::string datei;
  for (const auto& r : db.query("PRAGMA database_list"))
    if (r.get<std::string>(1) == "main") datei = r.get<std::string>(2);
  if (datei.empty()) throw Error("Sperre " + name + ": die Datenbank hat keine Datei");
  std::tie(n.fd_, n.datei_) = deskriptorFuer(name, datei);
  struct flock f{};
  f.l_type = F_WRLCK;
  f.l_whence = SEEK_SET;
  f.l_start = sperrByte(name);
  f.l_len = 1;
  if (::fcntl(n.fd_, F_OFD_SETLK, &f) != 0) {
    const int fehler = errno;
    deskriptorZurueck(n.fd_, n.datei_);
    n.fd_ = -1;
    if (fehler == EAGAIN || fehler == EACCES) return std::nullopt;
    throw Error("Sperre " + name + ": " + std::strerror(fehler));
  }
  return n;
}

bool NamensSperre::Gehalten() {
  if (!sitzung_) return fd_ >= 0;
  try {
    const Row r = sitzung_->queryRow("SELECT COALESCE(IS_USED_LOCK(?) = CONNECTION_ID(), 0)", {servername_});
    return r.get<int64_t>(0) == 1;
  } catch (const std::exception&) {
    // The server ended the lock with the connection: nothing is left to
    // give back.
    sitzung_.reset();
    throw;
  }
}

NamensSperre::NamensSperre(NamensSperre&& o) noexcept
    : name_(std::move(o.name_)),
      servername_(std::move(o.servername_)),
      fd_(o.fd_),
      datei_(o.datei_),
      sitzung_(std::move(o.sitzung_)) {
  o.fd_ = -1;
  o.sitzung_.reset();
}

NamensSperre::~NamensSperre() {
  if (fd_ >= 0) {
    struct flock f{};
    f.l_type = F_UNLCK;
    f.l_whence = SEEK_SET;
    f.l_start = sperrByte(name_);
    f.l_len = 1;
    if (::fcntl(fd_, F_OFD_SETLK, &f) != 0) {
      // A lock that cannot be given back stays on its descriptor, which
      // then serves no other name: it goes with the process.
      log::line(log::kWarnung, "Sperre " + name_ + " nicht freigegeben: " + std::strerror(errno));
    } else {
      try {
        deskriptorZurueck(fd_, datei_);
      } catch (const std::exception& e) {
        // the descriptor stays open unused: never closed, see above
        log::line(log::kWarnung, "Sperre " + name_ + ": Deskriptor nicht vermerkt: " + e.what());
      }
    }
  }
  if (!sitzung_) return;
  try {
    sitzung_->queryRow("SELECT RELEASE_LOCK(?)", {servername_});
  } catch (const std::exception& e) {
    // A release that fails has lost its connection, and the server ended
    // the lock with it: nothing to tell unless it failed otherwise.
    if (!datenbankWeg(std::current_exception()))
      log::line(log::kWarnung, "Sperre " + name_ + " nicht freigegeben: " + e.what());
  }
}

// --- Laufsperre ----------------------------------------------------------

std::optional<Laufsperre> Laufsperre::Nehmen(const DB& db, const std::string& name, std::chrono::seconds dauer) {
  return nehmen(db, name, dauer, false);
}

std::optional<Laufsperre> Laufsperre::NehmenAuchOhnePlatz(const DB& db, const std::string& name,
                                                          std::chrono::seconds dauer) {
  return nehmen(db, name, dauer, true);
}

namespace {
// The holder the last failed take of this thread saw, for the answer that
// names it.
struct GesehenerHalter {
  std::string name;
  Leasehalter halter;
  std::chrono::steady_clock::time_point wann;
};
thread_local std::optional<GesehenerHalter> zuletztGesehen;
}  // namespace

Leasehalter Laufsperre::Halter(const DB& db, const std::string& name) {
  // Given once, to the answer of that take; asked again, the row is read.
  std::optional<GesehenerHalter> gesehen;
  gesehen.swap(zuletztGesehen);
  if (gesehen && gesehen->name == name && std::chrono::steady_clock::now() - gesehen->wann < std::chrono::seconds(2))
    return gesehen->halter;
  return Lease::Halter(db, name);
}

std::optional<Laufsperre> Laufsperre::nehmen(const DB& db, const std::string& name, std::chrono::seconds dauer,
                                             bool auchOhnePlatz) {
  // A run takes the lock of the name and then writes its row, and at its
  // end gives up its row (its work here ended first) before it drops the
  // lock: a take that finds the lock held without a row, or with the row of
  // a run of this process that no longer works, has met a run a moment
  // from its start or its end, and asks again for a moment, so that it
  // either runs itself or can name the holder at work. A run that holds the
  // lock without a row for good (a full disk) is named as such after that
  // moment; a silent one elsewhere at once.
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  auto n = [&]() -> std::optional<NamensSperre> {
    for (;;) {
      if (auto genommen = NamensSperre::Nehmen(db, name, 2 * dauer)) return genommen;
      Leasehalter h = Lease::Halter(db, name);
      const bool hierZuEnde = h.Vorhanden && !h.Lebt && h.HierRechner && h.Pid == prozess::eigene().Pid;
      if ((h.Vorhanden && !hierZuEnde) || std::chrono::steady_clock::now() >= bis) {
        if (!h.Vorhanden) sperrhalterBeschreiben(db, name, h);
        zuletztGesehen = GesehenerHalter{name, h, std::chrono::steady_clock::now()};
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }();
  if (!n) return std::nullopt;
  zuletztGesehen.reset();
  std::optional<Lease> l;
  try {
    auto neu = Lease::nehmen(db, name, dauer, true);
    if (!neu) return std::nullopt;
    l.emplace(std::move(*neu));
  } catch (const std::exception& e) {
    if (!auchOhnePlatz || !speicherVoll(std::current_exception())) throw;
    // The lock of the name alone keeps a second run out meanwhile.
    log::line(log::kWarnung, "Sperre " + name + " nicht geschrieben (" + e.what() +
                                 "); der Lauf hält die Sperre des Namens ohne Eintrag");
  }
  return Laufsperre(db, std::move(l), std::move(n), dauer, name);
}

bool Laufsperre::Gehalten() const {
  if (!zustand_) return false;
  std::lock_guard lk(zustand_->mu);
  return !zustand_->verloren;
}

std::string Laufsperre::Verlust() const {
  if (!zustand_) return "keine Sperre gehalten";
  std::lock_guard lk(zustand_->mu);
  return zustand_->verlust;
}

void Laufsperre::pruefen(Zustand& z) {
  if (z.verloren) return;
  const auto verlieren = [&z](const std::string& grund) {
    z.verloren = true;
    z.verlust = "die Sperre " + z.name + " ging verloren: " + grund;
    log::line(log::kWarnung, "Sperre " + z.name + " ging verloren: " + grund);
  };
  // The lease is the run's claim on the work: one that another run took
  // over (after it ran out) is lost, whatever became of the lock of the
  // name. It names this run alone, so a renewal that finds it names it
  // still: no other run took the work meanwhile.
  if (z.lease) {
    try {
      if (!z.lease->Erneuern()) return verlieren("ein anderer Lauf hat die Arbeit übernommen");
      z.bestaetigt = std::chrono::steady_clock::now();
    } catch (const std::exception& e) {
      // the lease stands until it runs out: the next look tries again
      log::line(log::kWarnung, "Sperre " + z.name + " nicht erneuert: " + e.what());
    }
  }
  // The lock of the name, asked by the same beat, which keeps its
  // connection alive however long the run lasts. The server ends it with
  // its connection (a restart of the server, a cut connection): it is
  // taken again on a connection of its own as soon as nobody else holds
  // it. Without a lease (a run on a full disk) that lock alone kept a
  // second run out: one not held any more is lost.
  if (!z.ohnePlatz) return;
  std::string grund;
  try {
    if (z.ohnePlatz->Gehalten()) return;
    grund = "sie war nicht mehr gehalten";
  } catch (const std::exception& e) {
    grund = std::string("ihre Verbindung endete (") + e.what() + ")";
  }
  try {
    if (auto neu = NamensSperre::Nehmen(z.db, z.name, 2 * z.dauer)) {
      z.ohnePlatz.reset();
      z.ohnePlatz.emplace(std::move(*neu));
      log::line(log::kHinweis, "Sperre " + z.name + " wieder genommen (" + grund + ")");
      return;
    }
  } catch (const std::exception& e) {
    grund += "; nicht wieder genommen: " + std::string(e.what());
  }
  if (!z.lease) verlieren(grund);
}

bool Laufsperre::Bestaetigen() {
  if (!zustand_) return false;
  Zustand& z = *zustand_;
  std::lock_guard lk(z.mu);
  pruefen(z);
  if (z.verloren) return false;
  if (z.lease && std::chrono::steady_clock::now() - z.bestaetigt > z.dauer) {
    z.verlust = "die Sperre " + z.name + " ließ sich länger, als sie gilt, nicht erneuern: ein anderer Lauf kann die "
                "Arbeit inzwischen übernommen haben";
    return false;
  }
  return true;
}

Laufsperre::Laufsperre(const DB& db, std::optional<Lease> l, std::optional<NamensSperre> n,
                       std::chrono::seconds dauer, std::string name)
    : zustand_(std::make_unique<Zustand>()) {
  Zustand* z = zustand_.get();
  z->db = db;
  if (l) z->lease.emplace(std::move(*l));
  if (n) z->ohnePlatz.emplace(std::move(*n));
  z->name = std::move(name);
  z->dauer = dauer;
  z->bestaetigt = std::chrono::steady_clock::now();
  // The beat also for the lock of the name alone (a run on a full disk):
  // the server ends a lock whose connection stays silent.
  if (!z->lease && !z->ohnePlatz) return;
  const auto takt = std::max<std::chrono::milliseconds>(dauer / 3, std::chrono::milliseconds(100));
  z->t = std::thread([z, takt] {
    std::unique_lock lk(z->mu);
    while (!z->cv.wait_for(lk, takt, [z] { return z->ende; })) pruefen(*z);
  });
}

Laufsperre& Laufsperre::operator=(Laufsperre&& o) noexcept {
  if (this != &o) {
    beenden();
    zustand_ = std::move(o.zustand_);
  }
  return *this;
}

Laufsperre::~Laufsperre() { beenden(); }

void Laufsperre::beenden() noexcept {
  if (!zustand_) return;
  {
    std::lock_guard lk(zustand_->mu);
    zustand_->ende = true;
  }
  zustand_->cv.notify_all();
  if (zustand_->t.joinable()) zustand_->t.join();
  if (zustand_->lease) zustand_->lease->Freigeben();
  zustand_.reset();
}

}  // namespace kh::db
