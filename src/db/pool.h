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
#include <vector>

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

// Connections of their own that never write, asked for PRAGMA data_version:
// a connection's value moves whenever any other connection (ours or another
// process's) commits. Opened on first use, since a scratch file may not exist
// before. On MariaDB the mark is the counter row `datenstand`, read the same
// way on connections of the watch's own, not taken from the pool: a view
// while nothing changed then never waits for a pooled connection, and the
// requests behind one reading share the next.
//
// A thread asks the connection of its own slot, so that parallel
// requests do not queue behind one connection and its lock. The values of
// two connections cannot be compared, so the answer is a count of this
// watch instead: a slot whose value differs from the one it saw before (or
// that reads for the first time) raises the count before it answers. Any
// reading that begins after a commit thus answers more than any reading
// answered before the commit ended, whichever slots the two used.
class ChangeWatch {
 public:
  using Factory = std::function<std::unique_ptr<Conn>()>;
  using Reader = std::function<std::optional<int64_t>()>;
  // slots: 0 for about one per core. The connections are asked for PRAGMA
  // data_version, or for the one value of `query` (a counter that moves
  // with every commit); a query without a row means no mark.
  explicit ChangeWatch(Factory factory, unsigned slots = 0);
  ChangeWatch(Factory factory, std::string query, unsigned slots);
  explicit ChangeWatch(Reader reader) : reader_(std::move(reader)) {}
  // nullopt when the file cannot be read.
  std::optional<int64_t> dataVersion();
  void close();
  // Unique among the watches of this process, also of closed ones.
  uint64_t id() const { return id_; }

 private:
  // Readings begun and the last one's answer. A caller that gets the slot
  // after a reading that began once it had arrived takes that answer:
  // under many parallel requests the waiters behind one reading share the
  // next instead of each reading in turn.
  struct Slot {
    std::mutex mu;
    std::unique_ptr<Conn> conn;
    std::atomic<uint64_t> begun{0};
    uint64_t lastTicket = 0;
    std::optional<int64_t> last;  // the answer of the last reading
    std::optional<int64_t> seen;  // the connection's value at that reading
  };
  Factory factory_;
  std::string query_ = "PRAGMA data_version";
  Reader reader_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::atomic<int64_t> count_{0};
  std::atomic<bool> closed_{false};
  const uint64_t id_ = nextID();
  static uint64_t nextID() {
    static std::atomic<uint64_t> n{0};
    return n.fetch_add(1, std::memory_order_relaxed) + 1;
  }
};

}  // namespace kh::db
