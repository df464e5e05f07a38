#include "db/wal.h"

#include <sys/stat.h>

#include "common/log.h"

namespace kh::db {

int64_t walGroesse(const std::string& pfad) {
  struct stat st {};
  if (::stat((pfad + "-wal").c_str(), &st) != 0) return 0;
  return int64_t(st.st_size);
}

WalPflege::WalPflege(DB db, std::string pfad, std::chrono::milliseconds takt)
    : db_(std::move(db)), pfad_(std::move(pfad)) {
  if (takt.count() <= 0 || !db_.isSQLite()) return;
  t_ = std::thread([this, takt] {
    std::unique_lock lk(mu_);
    while (!cv_.wait_for(lk, takt, [this] { return ende_; })) {
      lk.unlock();
      Runde();
      lk.lock();
    }
  });
}

WalPflege::~WalPflege() {
  {
    std::lock_guard lk(mu_);
    ende_ = true;
  }
  cv_.notify_all();
  if (t_.joinable()) t_.join();
}

WalRunde WalPflege::Runde(std::chrono::milliseconds ruhe) {
  WalRunde r;
  struct stat st {};
  if (::stat((pfad_ + "-wal").c_str(), &st) != 0 || st.st_size == 0) return r;
  r.Vorher = r.Nachher = int64_t(st.st_size);
  const auto geschrieben = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                  std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  const bool ruhig = std::chrono::system_clock::now() - geschrieben >= ruhe;
  if (!ruhig && r.Vorher <= kWalGrenze) return r;
  try {
    // On the writer, waiting only briefly for readers that still use the
    // log (the next round tries again); a log past its bound waits up to a
    // second for them, so that steady readers cannot starve the reset.
    Session s = db_.conn();
    s.exec(r.Vorher > kWalGrenze ? "PRAGMA busy_timeout = 1000" : "PRAGMA busy_timeout = 250");
    Rows z = s.query("PRAGMA wal_checkpoint(TRUNCATE)");
    s.exec("PRAGMA busy_timeout = 5000");
    r.Zurueckgesetzt = !z.empty() && z.front().get<int64_t>(0) == 0;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Schreibprotokoll der Datenbank nicht zurückgesetzt: ") + e.what());
  }
  r.Nachher = walGroesse(pfad_);
  return r;
}

}  // namespace kh::db
