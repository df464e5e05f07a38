#pragma once
// Values kept between uses for as long as their source has not changed:
// each value carries the mark of the source's state (`Stand`, comparable
// with ==) at which it was read, and a new mark makes it stale. Without a
// mark nothing is kept and every use reads again. The database layer's
// db::Kept is this keeper with the database's version as the mark.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace kh {

template <class Stand, class Key, class Value>
class Behalten {
 public:
  explicit Behalten(size_t maxEntries = 1024) : max_(maxEntries) {}

  // The value for key: the kept one when it was read at version v, else the
  // result of read(), kept for v. v must have been taken before read() runs,
  // so that a commit during the read makes the kept value stale, never wrong.
  template <class F>
  Value get(const std::optional<Stand>& v, const Key& key, F&& read) {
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

  // The kept value for key when it was read at version v; nothing is read.
  std::optional<Value> find(const std::optional<Stand>& v, const Key& key) {
    if (!v) return std::nullopt;
    std::lock_guard lock(mu_);
    if (auto it = values_.find(key); it != values_.end() && it->second.first == *v) return it->second.second;
    return std::nullopt;
  }

  void clear() {
    std::lock_guard lock(mu_);
    values_.clear();
  }

 private:
  size_t max_;
  std::mutex mu_;
  std::map<Key, std::pair<Stand, Value>> values_;
};

}  // namespace kh
