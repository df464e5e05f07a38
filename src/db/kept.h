#pragma once
// Values read from the database and kept between uses for as long as the
// database has not changed: each value carries the version at which it was
// read, and any commit (ours or another process's) makes it stale. Without a
// version (a MariaDB database without its counter row) nothing is kept and
// every use reads again.
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "db/db.h"

namespace kh::db {

template <class Key, class Value>
class Kept {
 public:
  explicit Kept(size_t maxEntries = 1024) : max_(maxEntries) {}

  // The value for key: the kept one when it was read at version v, else the
  // result of read(), kept for v. v must have been taken before read() runs,
  // so that a commit during the read makes the kept value stale, never wrong.
  template <class F>
  Value get(const std::optional<Version>& v, const Key& key, F&& read) {
    if (v) {
      std::lock_guard lock(mu_);
      if (auto it = values_.find(key); it != values_.end() && it->second.first == *v) return it->second.second;
    }
    Value fresh = read();
    if (v) {
      std::lock_guard lock(mu_);
      // Values of an older version are of no further use.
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
  std::map<Key, std::pair<Version, Value>> values_;
};

}  // namespace kh::db
