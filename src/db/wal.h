#pragma once
// The write-ahead log of an SQLite database kept bounded. SQLite's own
// checkpoints (every 1000 pages, wal_autocheckpoint) copy the log into the
// database but never shrink the file, and under steady load with readers
// they cannot start the log afresh, so it grew without end. Here the file
// is cut back to kWalGrenze after each checkpoint (journal_size_limit, set
// on the writer), and a care thread resets it to nothing (checkpoint
// TRUNCATE) once the database has been quiet for a moment, or at once when
// it has grown past the bound anyway. A backup or a restart after a crash
// then meets at most that much log.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "db/db.h"

namespace kh::db {

// The size the log file is cut back to after a checkpoint, and the size
// past which it is reset at once.
inline constexpr int64_t kWalGrenze = int64_t(64) << 20;

// The size of the log file of the database file (0 when there is none).
int64_t walGroesse(const std::string& pfad);

struct WalRunde {
  int64_t Vorher = 0, Nachher = 0;
  bool Zurueckgesetzt = false;  // a TRUNCATE checkpoint ran through
};

class WalPflege {
 public:
  // Starts the care thread for the database file (takt 0: no thread, rounds
  // only by Runde()).
  WalPflege(DB db, std::string pfad, std::chrono::milliseconds takt = std::chrono::seconds(1));
  ~WalPflege();
  WalPflege(const WalPflege&) = delete;
  WalPflege& operator=(const WalPflege&) = delete;

  // One round: resets the log when it is not empty and was not written for
  // `ruhe`, or when it is larger than kWalGrenze. Failures are logged.
  WalRunde Runde(std::chrono::milliseconds ruhe = std::chrono::seconds(2));

 private:
  DB db_;
  std::string pfad_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ende_ = false;
  std::thread t_;
};

}  // namespace kh::db
