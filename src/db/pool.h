#pragma once
// Connection pool shared by both engines (internal to the db package).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "db/db.h"

namespace kh::db {

class Pool {
 public:
  using Factory = std::function<std::unique_ptr<Conn>()>;
  Pool(Factory factory, int maxOpen) : factory_(std::move(factory)), maxOpen_(maxOpen) {}
  ~Pool();

  // Hands out a connection, waiting while all are in use.
  std::unique_ptr<Conn> acquire();
  // Takes a connection back; broken or expired ones are closed.
  void release(std::unique_ptr<Conn> c, bool broken = false);
  void close();

 private:
  Factory factory_;
  int maxOpen_;
  int open_ = 0;
  bool closed_ = false;
  std::deque<std::unique_ptr<Conn>> idle_;
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace kh::db
