#pragma once
// Connection pool shared by both engines (internal to the db package).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "db/db.h"

namespace kh::db {

class Pool {
 public:
  using Factory = std::function<std::unique_ptr<Conn>()>;
  // overflowAfter: how long acquire waits while all maxOpen connections are
  // in use before it opens one more for this use alone (closed when it comes
  // back). Zero: it waits until one comes back.
  Pool(Factory factory, int maxOpen, std::chrono::milliseconds overflowAfter = {})
      : factory_(std::move(factory)), maxOpen_(maxOpen), overflowAfter_(overflowAfter) {}
  ~Pool();

  // Hands out a connection, waiting while all are in use.
  std::unique_ptr<Conn> acquire();
  // Takes a connection back; broken or expired ones are closed.
  void release(std::unique_ptr<Conn> c, bool broken = false);
  void close();
  // Connections opened before this call are not handed out again: SQLite
  // reads the planner's statistics when a connection opens, so after
  // ANALYZE only connections opened since plan with them.
  void erneuern();
  // How often a connection came back: a use of the writer that ended.
  uint64_t releases() const { return releases_.load(std::memory_order_acquire); }
  // How many writes of this process ended (MariaDB, whose pool serves reads
  // too): counted after each write or write transaction.
  uint64_t writes() const { return writes_.load(std::memory_order_acquire); }
  void wrote() { writes_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::atomic<uint64_t> releases_{0};
  std::atomic<uint64_t> writes_{0};
  Factory factory_;
  int maxOpen_;
  std::chrono::milliseconds overflowAfter_;
  int open_ = 0;
  bool closed_ = false;
  bool veraltet(const Conn* c) const;
  uint64_t generation_ = 0;
  std::unordered_map<const Conn*, uint64_t> geboren_;  // generation each open connection was opened in
  std::deque<std::unique_ptr<Conn>> idle_;
  std::mutex mu_;
  std::condition_variable cv_;
};

// A connection of its own that never writes, asked for PRAGMA data_version:
// its value moves whenever any other connection (ours or another process's)
// commits. Opened on first use, since a scratch file may not exist before.
// On MariaDB the mark is the counter row `datenstand`, read through the pool.
class ChangeWatch {
 public:
  using Factory = std::function<std::unique_ptr<Conn>()>;
  using Reader = std::function<std::optional<int64_t>()>;
  explicit ChangeWatch(Factory factory) : factory_(std::move(factory)) {}
  explicit ChangeWatch(Reader reader) : reader_(std::move(reader)) {}
  // nullopt when the file cannot be read.
  std::optional<int64_t> dataVersion();
  void close();

 private:
  Factory factory_;
  Reader reader_;
  std::unique_ptr<Conn> conn_;
  bool closed_ = false;
  // SQLite: reads begun and the last one's answer. A caller that gets the
  // connection after a read that began once it had arrived takes that
  // answer: under many parallel requests the waiters behind one read share
  // the next instead of each reading in turn.
  std::atomic<uint64_t> begun_{0};
  uint64_t lastTicket_ = 0;
  std::optional<int64_t> last_;
  std::mutex mu_;
};

}  // namespace kh::db
