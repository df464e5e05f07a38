#include "db/lease.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/error.h"
#include "common/log.h"
#include "common/prozess.h"
#include "db/lauf.h"

namespace kh::db {

namespace {

int64_t sekundenJetzt() { return laufJetzt(); }

// Whether the holder recorded with a lease (holder, expires_at, holder_pid,
// holder_start, holder_host) still holds it, by the rule of every run.
bool inhaberLebt(const DB& db, const Row& r) {
  return laufLebt(db, Laufhalter{r.get<int64_t>(2), r.get<int64_t>(3), r.get<std::string>(4), r.get<std::string>(0)},
                  r.get<int64_t>(1));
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
  // What failed runs left waits no longer than the next run.
  nachholen();
  const std::string inhaber = neueLaufmarke();
  // At work before the row names it, so that no other thread of this
  // process takes the new row for a left one.
  auto hier = std::make_unique<LaufHier>(inhaber);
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
      auto alt = tx.queryOpt("SELECT `holder`, `expires_at`, `holder_pid`, `holder_start`, `holder_host` FROM "
                             "`job_leases` WHERE `name` = ?" +
                                 std::string(maria ? " FOR UPDATE" : ""),
                             {name});
      if (alt) {
        // A lease that ran out, or whose holder's work ended, is taken over.
        if (inhaberLebt(db, *alt)) return false;
        if (alt->get<int64_t>(1) >= jetzt)
          log::line(log::kHinweis, "Sperre " + name + " eines beendeten Laufs (Prozess " +
                                       std::to_string(alt->get<int64_t>(2)) + ") übernommen");
        return tx.exec("UPDATE `job_leases` SET `holder` = ?, `expires_at` = ?, `holder_pid` = ?, `holder_start` = ?, "
                       "`holder_host` = ? WHERE `name` = ? AND `holder` = ?",
                       {inhaber, bis, ich.Pid, ich.Start, ich.Rechner, name, alt->get<std::string>(0)})
                   .rowsAffected > 0;
      }
      const std::string insert = maria ? "INSERT IGNORE" : "INSERT OR IGNORE";
      return tx.exec(insert + " INTO `job_leases` (`name`, `holder`, `expires_at`, `holder_pid`, `holder_start`, "
                              "`holder_host`) VALUES (?, ?, ?, ?, ?, ?)",
                     {name, inhaber, bis, ich.Pid, ich.Start, ich.Rechner})
                 .rowsAffected > 0;
    });
  });
  if (!genommen) return std::nullopt;
  return Lease(db, name, inhaber, dauer, std::move(hier));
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
  gehalten_ = db_.exec("UPDATE `job_leases` SET `expires_at` = ? WHERE `name` = ? AND `holder` = ?",
                       {sekundenJetzt() + dauer_.count(), name_, inhaber_})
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

// Where the byte of a name lies in the lock file: one of 2^32 by the
// name's hash.
off_t sperrByte(const std::string& name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return off_t(int64_t(1) << 62) + off_t(h);
}

}  // namespace

std::optional<NamensSperre> NamensSperre::Nehmen(const DB& db, const std::string& name) {
  NamensSperre n;
  n.name_ = name;
  if (db.isMariaDB()) {
    n.sitzung_.emplace(db.conn());
    auto r = n.sitzung_->queryRow("SELECT GET_LOCK(?, 0)", {"kh:" + name});
    // A holder killed a moment ago keeps its lock until the server has seen
    // its connection close (on a busy server some hundred milliseconds):
    // where no living run holds the name's lease, a few seconds' wait lets
    // the server end it.
    if ((r.at(0).isNull() || r.get<int64_t>(0) != 1) && !Lease::Belegt(db, name))
      r = n.sitzung_->queryRow("SELECT GET_LOCK(?, 5)", {"kh:" + name});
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
  // A file of its own beside the database, never the database file: the
  // close of any descriptor of a file drops every POSIX lock the process
  // holds on it, SQLite's own among them, and another process could then
  // take the database's write lock or remove its WAL under the server.
  // Opened for writing, as an exclusive lock asks, but never written; it
  // stays, so that a full disk later still finds it.
  const std::string sperrdatei = datei + "-sperre";
  n.fd_ = ::open(sperrdatei.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (n.fd_ < 0) throw Error("Sperre " + name + ": " + sperrdatei + " nicht zu öffnen: " + std::strerror(errno));
  struct flock f{};
  f.l_type = F_WRLCK;
  f.l_whence = SEEK_SET;
  f.l_start = sperrByte(name);
  f.l_len = 1;
  if (::fcntl(n.fd_, F_OFD_SETLK, &f) != 0) {
    const int fehler = errno;
    ::close(n.fd_);
    n.fd_ = -1;
    if (fehler == EAGAIN || fehler == EACCES) return std::nullopt;
    throw Error("Sperre " + name + ": " + std::strerror(fehler));
  }
  return n;
}

NamensSperre::NamensSperre(NamensSperre&& o) noexcept
    : name_(std::move(o.name_)), fd_(o.fd_), sitzung_(std::move(o.sitzung_)) {
  o.fd_ = -1;
  o.sitzung_.reset();
}

NamensSperre::~NamensSperre() {
  if (fd_ >= 0) ::close(fd_);
  if (!sitzung_) return;
  try {
    sitzung_->queryRow("SELECT RELEASE_LOCK(?)", {"kh:" + name_});
  } catch (const std::exception& e) {
    // a release that fails has lost its connection, and the server ends
    // the lock with it
    log::line(log::kWarnung, "Sperre " + name_ + " nicht freigegeben: " + e.what());
  }
}

// --- Laufsperre ----------------------------------------------------------

std::optional<Laufsperre> Laufsperre::Nehmen(const DB& db, const std::string& name, std::chrono::seconds dauer) {
  auto l = Lease::Nehmen(db, name, dauer);
  if (!l) return std::nullopt;
  return Laufsperre(std::move(l), std::nullopt, dauer);
}

std::optional<Laufsperre> Laufsperre::NehmenAuchOhnePlatz(const DB& db, const std::string& name,
                                                          std::chrono::seconds dauer) {
  auto n = NamensSperre::Nehmen(db, name);
  if (!n) return std::nullopt;
  std::optional<Lease> l;
  try {
    auto neu = Lease::Nehmen(db, name, dauer);
    if (!neu) return std::nullopt;
    l.emplace(std::move(*neu));
  } catch (const std::exception& e) {
    if (!speicherVoll(std::current_exception())) throw;
    // The lock of the name alone keeps a second run out meanwhile.
    log::line(log::kWarnung, "Sperre " + name + " nicht geschrieben (" + e.what() +
                                 "); der Lauf hält die Sperre des Namens ohne Eintrag");
  }
  return Laufsperre(std::move(l), std::move(n), dauer);
}

Laufsperre::Laufsperre(std::optional<Lease> l, std::optional<NamensSperre> n, std::chrono::seconds dauer)
    : zustand_(std::make_unique<Zustand>()) {
  Zustand* z = zustand_.get();
  if (l) z->lease.emplace(std::move(*l));
  if (n) z->ohnePlatz.emplace(std::move(*n));
  z->name = z->lease ? z->lease->name() : "";
  if (!z->lease) return;
  const auto takt = std::max<std::chrono::milliseconds>(dauer / 3, std::chrono::milliseconds(100));
  z->t = std::thread([z, takt] {
    std::unique_lock lk(z->mu);
    while (!z->cv.wait_for(lk, takt, [z] { return z->ende; })) {
      try {
        if (!z->lease->Erneuern()) log::line(log::kWarnung, "Sperre " + z->name + " ging verloren");
      } catch (const std::exception& e) {
        log::line(log::kWarnung, "Sperre " + z->name + " nicht erneuert: " + e.what());
      }
    }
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
