#include "db/pool.h"

namespace kh::db {

Pool::~Pool() { close(); }

std::unique_ptr<Conn> Pool::acquire() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) throw DBError("sql: database is closed");
    while (!idle_.empty()) {
      auto c = std::move(idle_.front());
      idle_.pop_front();
      if (c->reusable()) return c;
      --open_;
    }
    if (open_ < maxOpen_) {
      ++open_;
      lock.unlock();
      try {
        return factory_();
      } catch (...) {
        lock.lock();
        --open_;
        cv_.notify_one();
        throw;
      }
    }
    cv_.wait(lock);
  }
}

void Pool::release(std::unique_ptr<Conn> c, bool broken) {
  std::unique_lock lock(mu_);
  if (closed_ || broken || !c->reusable()) {
    --open_;
    lock.unlock();
    c.reset();
    cv_.notify_one();
    return;
  }
  idle_.push_back(std::move(c));
  cv_.notify_one();
}

void Pool::close() {
  std::deque<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= int(idle_.size());
    idle.swap(idle_);
  }
  cv_.notify_all();
}

}  // namespace kh::db
