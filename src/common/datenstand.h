#pragma once
// The data state: a mark of the database's committed state, and values kept
// between uses for as long as that mark stands. Neither needs anything of
// the database itself, so that the web layer keeps what it read without the
// database layer's headers; the server hands out the marks (db::Version,
// field for field). The database layer's own users keep their values in
// db::Kept, by the same rule.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace kh {

// A mark of the database's committed state. Two equal marks, taken one after
// the other, mean that nothing was committed in between, by this process or
// by any other: a value read after the first mark may still be used.
struct Datenstand {
  uint64_t own = 0;    // uses of the writer connection (MariaDB: writes) in this process
  uint64_t source = 0;  // which open database: marks of two never compare equal
  int64_t other = 0;   // SQLite: PRAGMA data_version of a connection that never writes; MariaDB: `datenstand`
  bool operator==(const Datenstand&) const = default;
};

// Values read from the database and kept between uses for as long as the
// database has not changed: each value carries the mark at which it was
// read, and any commit (ours or another process's) makes it stale. Without a
// mark (a MariaDB database without its counter row) nothing is kept and
// every use reads again.
template <class Key, class Value>
class Kept {
 public:
  explicit Kept(size_t maxEntries = 1024) : max_(maxEntries) {}

  // The value for key: the kept one when it was read at v, else the result
  // of read(), kept for v. v must have been taken before read() runs, so
  // that a commit during the read makes the kept value stale, never wrong.
  template <class F>
  Value get(const std::optional<Datenstand>& v, const Key& key, F&& read) {
    if (v) {
      std::lock_guard lock(mu_);
      if (auto it = values_.find(key); it != values_.end() && it->second.first == *v) return it->second.second;
    }
    Value fresh = read();
    if (v) {
      std::lock_guard lock(mu_);
      // Values of an older mark are of no further use.
      for (auto it = values_.begin(); it != values_.end();)
        it = it->second.first == *v ? std::next(it) : values_.erase(it);
      if (values_.size() >= max_) values_.clear();
      values_.insert_or_assign(key, std::make_pair(*v, fresh));
    }
    return fresh;
  }

  void clear() {
    std::lock_guard lock(mu_);
    values_.clear();
  }

 private:
  size_t max_;
  std::mutex mu_;
  std::map<Key, std::pair<Datenstand, Value>> values_;
};

}  // namespace kh
