#include "db/lease.h"

#include <random>

#include "common/log.h"
#include "common/prozess.h"

namespace kh::db {

namespace {

int64_t sekundenJetzt() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string neuerInhaber() {
  std::random_device zufall;
  std::uniform_int_distribution<uint64_t> verteilung;
  const uint64_t a = verteilung(zufall), b = verteilung(zufall);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return buf;
}

}  // namespace

Lease::Lease(DB db, std::string name, std::string inhaber, std::chrono::seconds dauer)
    : db_(std::move(db)), name_(std::move(name)), inhaber_(std::move(inhaber)), dauer_(dauer), gehalten_(true) {}

Lease::Lease(Lease&& o) noexcept
    : db_(std::move(o.db_)), name_(std::move(o.name_)), inhaber_(std::move(o.inhaber_)), dauer_(o.dauer_),
      gehalten_(o.gehalten_) {
  o.gehalten_ = false;
}

namespace {

// Whether the holder recorded with a lease is a process of this machine
// that is gone.
bool inhaberTot(const Row& r) {
  const int64_t pid = r.get<int64_t>(2);
  if (pid <= 0) return false;  // recorded before holders were named: it runs out
  return prozess::zustand(pid, r.get<int64_t>(3), r.get<std::string>(4)) == prozess::Zustand::Beendet;
}

}  // namespace

std::optional<Lease> Lease::Nehmen(const DB& db, const std::string& name, std::chrono::seconds dauer) {
  const std::string inhaber = neuerInhaber();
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
        // A lease that ran out, or whose holder died, is taken over.
        if (alt->get<int64_t>(1) >= jetzt && !inhaberTot(*alt)) return false;
        if (alt->get<int64_t>(1) >= jetzt)
          log::line(log::kHinweis, "Sperre " + name + " eines beendeten Prozesses (" +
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
  return Lease(db, name, inhaber, dauer);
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
  // MariaDB counts only rows whose value changed, so a renewal within the
  // same second is confirmed by reading the holder.
  db_.exec("UPDATE `job_leases` SET `expires_at` = ? WHERE `name` = ? AND `holder` = ?",
           {sekundenJetzt() + dauer_.count(), name_, inhaber_});
  gehalten_ = db_.queryOpt("SELECT 1 FROM `job_leases` WHERE `name` = ? AND `holder` = ?", {name_, inhaber_})
                  .has_value();
  return gehalten_;
}

void Lease::Freigeben() noexcept {
  if (!gehalten_) return;
  gehalten_ = false;
  try {
    db_.exec("DELETE FROM `job_leases` WHERE `name` = ? AND `holder` = ?", {name_, inhaber_});
  } catch (const std::exception& e) {
    // It runs out by itself; the next holder only waits until then.
    log::line(log::kWarnung, "Sperre " + name_ + " nicht freigegeben: " + e.what());
  }
}

Lease::~Lease() { Freigeben(); }

}  // namespace kh::db
