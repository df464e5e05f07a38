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
  // How often a connection came back: a use of the writer that ended.
  uint64_t releases() const { return releases_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint64_t> releases_{0};
  Factory factory_;
  int maxOpen_;
  std::chrono::milliseconds overflowAfter_;
  int open_ = 0;
  bool closed_ = false;
  std::deque<std::unique_ptr<Conn>> idle_;
  std::mutex mu_;
  std::condition_variable cv_;
};

// A connection of its own that never writes, asked for PRAGMA data_version:
// its value moves whenever any other connection (ours or another process's)
// commits. Opened on first use, since a scratch file may not exist before.
class ChangeWatch {
 public:
  using Factory = std::function<std::unique_ptr<Conn>()>;
  explicit ChangeWatch(Factory factory) : factory_(std::move(factory)) {}
  // nullopt when the file cannot be read.
  std::optional<int64_t> dataVersion();
  void close();

 private:
  Factory factory_;
  std::unique_ptr<Conn> conn_;
  bool closed_ = false;
  std::mutex mu_;
};

}  // namespace kh::db
