#pragma once
// Connection pool shared by both engines (internal to the db package).
#include <array>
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

#include "common/datenarten.h"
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
  // The writer of a file that other processes may hold: a use that waits
  // for the connection while the use holding it waits for the file waits no
  // longer than `hoechstens` in all (that wait included), then fails as the
  // busy database, instead of queueing behind each use before it; one
  // waiting for a connection at work waits on.
  void dateiwarteSetzen(std::shared_ptr<const struct Dateiwarte> warte, std::chrono::milliseconds hoechstens) {
    warte_ = std::move(warte);
    hoechstens_ = hoechstens;
  }
  ~Pool();
  // Transactions hold at most this many of the connections at once (0: any
  // number), so that the rest serve single statements: a page's reads never
  // wait behind transactions that wait on a row's lock, and they hold a
  // connection only for a statement, so the transactions never wait long
  // for them either.
  void transaktionenBegrenzen(int hoechstens) { transaktionenHoechstens_ = hoechstens; }

  // Hands out a connection, waiting while all are in use (for a transaction,
  // also while transactions hold as many as they may).
  std::unique_ptr<Conn> acquire(bool transaktion = false);
  // How the pool opens a connection (for one kept apart from it).
  const Factory& factory() const { return factory_; }
  // Takes a connection back; broken or expired ones are closed.
  // transaktion: it was handed out for a transaction.
  void release(std::unique_ptr<Conn> c, bool broken = false, bool transaktion = false);
  void close();
  // Connections opened before this call are not handed out again: SQLite
  // reads the planner's statistics when a connection opens, so after
  // ANALYZE only connections opened since plan with them.
  void erneuern();
  // How often a connection came back: a use of the writer that ended.
  uint64_t releases() const { return releases_.load(std::memory_order_acquire); }
  // How many writes of this process ended that changed rows of the kinds
  // (MariaDB, whose pool serves reads too): counted per kind after each
  // write or write transaction, the sum over the kinds asked.
  uint64_t writes(daten::Arten arten = daten::kAlle) const {
    uint64_t n = 0;
    for (unsigned k = 0; k < daten::kAnzahl; ++k)
      if (arten & (1u << k)) n += writes_[k].load(std::memory_order_acquire);
    return n;
  }
  // Unique among the pools of this process, also of closed ones.
  uint64_t kennung() const { return kennung_; }
  void wrote(daten::Arten arten) {
    for (unsigned k = 0; k < daten::kAnzahl; ++k)
      if (arten & (1u << k)) writes_[k].fetch_add(1, std::memory_order_acq_rel);
    ++eigene();
  }
  // How many writes the calling thread ended, through any pool.
  static uint64_t& eigene() {
    static thread_local uint64_t n = 0;
    return n;
  }

 private:
  std::atomic<uint64_t> releases_{0};
  std::array<std::atomic<uint64_t>, daten::kAnzahl> writes_{};
  const uint64_t kennung_ = [] {
    static std::atomic<uint64_t> n{0};
    return n.fetch_add(1, std::memory_order_relaxed) + 1;
  }();
  Factory factory_;
  int maxOpen_;
  std::chrono::milliseconds overflowAfter_;
  std::shared_ptr<const struct Dateiwarte> warte_;
  std::chrono::milliseconds hoechstens_{0};
  int open_ = 0;
  int transaktionenHoechstens_ = 0;
  int transaktionen_ = 0;  // connections handed out for transactions
  bool closed_ = false;
  bool veraltet(const Conn* c) const;
  void benachrichtigen();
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
//
// A query of two columns gives the marks of the kinds of kept data
// (`datenstand`: id and counter): row 1 stands for every kind, row 2 + k
// for the kind of bit k, and the rows from kVerteiltAb on together for the
// documents, postings, payments and the rest (daten::kSonstige), whose
// writers are many: each write raises the row of its connection's number,
// so that two writers seldom lock the same row, and the reader adds them
// up. A kind is counted only when its rows (or row 1) changed; a kind
// without a row has no mark (-1). A query of one column (PRAGMA
// data_version) is the mark of every kind alike.
inline constexpr int64_t kVerteiltAb = 64;
inline constexpr unsigned kVerteilt = 32;
class ChangeWatch {
 public:
  using Factory = std::function<std::unique_ptr<Conn>()>;
  using Reader = std::function<std::optional<int64_t>()>;
  // The count of each kind (by bit position; -1: no mark of that kind),
  // and at kAnzahl the count of any change at all.
  using Staende = std::array<int64_t, daten::kAnzahl + 1>;
  // slots: 0 for about one per core. The connections are asked for PRAGMA
  // data_version, or for the value(s) of `query` (counters that move with
  // the commits they stand for); a query without a row means no mark.
  explicit ChangeWatch(Factory factory, unsigned slots = 0);
  ChangeWatch(Factory factory, std::string query, unsigned slots);
  explicit ChangeWatch(Reader reader) : reader_(std::move(reader)) {}
  // nullopt when the file cannot be read: the count of any change.
  std::optional<int64_t> dataVersion();
  // The counts of every kind.
  std::optional<Staende> staende();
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
    std::optional<Staende> last;  // the answer of the last reading
    // The connection's values at that reading: per kind (by bit position)
    // the sum of its rows, or nullopt without a row; at kAnzahl row 1 or
    // the single value.
    std::optional<std::array<std::optional<int64_t>, daten::kAnzahl + 1>> seen;
  };
  Factory factory_;
  std::string query_ = "PRAGMA data_version";
  Reader reader_;
  std::vector<std::unique_ptr<Slot>> slots_;
  // Per kind, and at kAnzahl of any change.
  std::array<std::atomic<int64_t>, daten::kAnzahl + 1> count_{};
  std::atomic<bool> closed_{false};
  const uint64_t id_ = nextID();
  static uint64_t nextID() {
    static std::atomic<uint64_t> n{0};
    return n.fetch_add(1, std::memory_order_relaxed) + 1;
  }
};

}  // namespace kh::db
