#include "db/pool.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <thread>

#include "common/log.h"
#include "db/engines.h"

namespace kh::db {

namespace {
// What this thread waited for a pool's connection and spent on the mark of
// the committed state, in microseconds (wartezeitenDesThreads).
thread_local uint64_t verbindungGewartetUs = 0, markeUs = 0;
uint64_t usSeit(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

Wartezeiten wartezeitenDesThreads() noexcept { return {verbindungGewartetUs, markeUs}; }

Pool::~Pool() { close(); }

std::unique_ptr<Conn> Pool::acquire(bool transaktion) {
  std::unique_lock lock(mu_);
  const auto beginn = std::chrono::steady_clock::now();
  auto until = beginn + overflowAfter_;
  const auto frist = beginn + hoechstens_;
  bool gewartet = false;
  struct Gewartet {
    const std::chrono::steady_clock::time_point& beginn;
    const bool& ja;
    ~Gewartet() {
      if (ja) verbindungGewartetUs += usSeit(beginn);
    }
  } gezaehlt{beginn, gewartet};
  const bool begrenzt = transaktion && transaktionenHoechstens_ > 0;
  for (;;) {
    if (closed_) throw DBError("SQL: die Datenbank ist geschlossen");
    if (begrenzt && transaktionen_ >= transaktionenHoechstens_) {
      gewartet = true;
      cv_.wait(lock);
      continue;
    }
    while (!idle_.empty()) {
      // The most recently used one: its pages and statements are warm.
      auto c = std::move(idle_.back());
      idle_.pop_back();
      if (c->reusable() && !veraltet(c.get())) {
        // what this use waited for the connection counts against its wait
        // for the file
        if (warte_) c->wartenBis(gewartet ? std::optional(frist) : std::nullopt);
        if (transaktion) ++transaktionen_;
        return c;
      }
      geboren_.erase(c.get());
      --open_;
    }
    bool overflow = overflowAfter_.count() > 0 && std::chrono::steady_clock::now() >= until;
    if (open_ < maxOpen_ || overflow) {
      ++open_;
      // counted before the lock is let go, so that no other transaction
      // passes the bound meanwhile
      if (transaktion) ++transaktionen_;
      const uint64_t generation = generation_;
      lock.unlock();
      try {
        auto c = factory_();
        // also on a connection opened in place of one closed while this use
        // waited (a transaction whose BEGIN found the file held)
        if (warte_) c->wartenBis(gewartet ? std::optional(frist) : std::nullopt);
        lock.lock();
        geboren_[c.get()] = generation;
        return c;
      } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        --open_;
        if (transaktion) --transaktionen_;
        benachrichtigen();
        throw;
      }
    }
    gewartet = true;
    if (overflowAfter_.count() > 0) {
      cv_.wait_until(lock, until);
    } else if (warte_ && std::chrono::steady_clock::now() < frist) {
      cv_.wait_until(lock, frist);
    } else if (warte_ && warte_->jetzt()) {
      // The use before waits for the file another process holds: so would
      // this one, after it.
      throw Belegt("SQLite: die Datenbank ist von einem anderen Prozess gesperrt (database is locked)");
    } else if (warte_) {
      // at work: asked again in a moment whether it waits for the file
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    } else {
      cv_.wait(lock);
    }
  }
}

void Pool::benachrichtigen() {
  // With transactions bounded, a waiting transaction may not take what a
  // single statement waits for: every waiter looks.
  if (transaktionenHoechstens_ > 0) cv_.notify_all();
  else cv_.notify_one();
}

void Pool::release(std::unique_ptr<Conn> c, bool broken, bool transaktion) {
  releases_.fetch_add(1, std::memory_order_acq_rel);
  std::unique_lock lock(mu_);
  if (transaktion) --transaktionen_;
  // An extra connection opened while all were in use is closed again.
  if (closed_ || broken || !c->reusable() || open_ > maxOpen_ || veraltet(c.get())) {
    geboren_.erase(c.get());
    --open_;
    lock.unlock();
    c.reset();
    benachrichtigen();
    return;
  }
  idle_.push_back(std::move(c));
  lock.unlock();
  benachrichtigen();
}

bool Pool::veraltet(const Conn* c) const {
  auto it = geboren_.find(c);
  return it != geboren_.end() && it->second < generation_;
}

void Pool::erneuern() {
  std::deque<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu_);
    ++generation_;
    open_ -= int(idle_.size());
    for (const auto& c : idle_) geboren_.erase(c.get());
    idle.swap(idle_);
  }
  cv_.notify_all();
}

void Pool::close() {
  std::deque<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= int(idle_.size());
    for (const auto& c : idle_) geboren_.erase(c.get());
    idle.swap(idle_);
  }
  cv_.notify_all();
}

ChangeWatch::ChangeWatch(Factory factory, unsigned slots) : factory_(std::move(factory)) {
  if (slots == 0) slots = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
  slots_.reserve(slots);
  for (unsigned i = 0; i < slots; ++i) slots_.push_back(std::make_unique<Slot>());
}

ChangeWatch::ChangeWatch(Factory factory, std::string query, unsigned slots)
    : ChangeWatch(std::move(factory), slots) {
  query_ = std::move(query);
}

namespace {
// Each thread keeps the slot number it drew first; threads draw in turn.
unsigned slotOfThisThread() {
  static std::atomic<unsigned> next{0};
  thread_local const unsigned mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}
}  // namespace

std::optional<int64_t> ChangeWatch::dataVersion() {
  if (reader_) {
    // The counter row is read in parallel: shared behind one lock, every
    // request would wait for the round trips of those before it.
    if (closed_.load(std::memory_order_acquire)) return std::nullopt;
    return reader_();
  }
  auto s = staende();
  if (!s) return std::nullopt;
  return (*s)[daten::kAnzahl];
}

std::optional<ChangeWatch::Staende> ChangeWatch::staende() {
  if (closed_.load(std::memory_order_acquire)) return std::nullopt;
  struct Gezaehlt {
    std::chrono::steady_clock::time_point beginn = std::chrono::steady_clock::now();
    ~Gezaehlt() { markeUs += usSeit(beginn); }
  } gezaehlt;
  if (reader_) {
    auto v = reader_();
    if (!v) return std::nullopt;
    Staende alle;
    alle.fill(*v);
    return alle;
  }
  Slot& s = *slots_[slotOfThisThread() % slots_.size()];
  // Only a reading that begins after this point sees every commit that
  // ended before the call.
  const uint64_t needed = s.begun.load(std::memory_order_acquire) + 1;
  std::lock_guard lock(s.mu);
  if (closed_.load(std::memory_order_acquire)) return std::nullopt;
  if (s.lastTicket >= needed) return s.last;
  s.lastTicket = s.begun.fetch_add(1, std::memory_order_acq_rel) + 1;
  s.last.reset();
  try {
    if (!s.conn) s.conn = factory_();
    Rows r = s.conn->query(query_, {});
    // No counter row (a database not yet updated): no mark, so nothing is
    // kept; the connection itself is sound.
    if (r.empty()) return s.last;
    using daten::kAnzahl;
    constexpr unsigned kSonstigeBit = std::countr_zero(daten::kSonstige);
    std::array<std::optional<int64_t>, kAnzahl + 1> werte{};
    const bool einzeln = r.front().size() == 1;
    for (const auto& row : r) {
      const int64_t id = einzeln ? 1 : row.get<int64_t>(0);
      const int64_t wert = row.get<int64_t>(einzeln ? 0 : 1);
      unsigned k;
      if (id == 1) k = kAnzahl;
      else if (id >= 2 && id < 2 + int64_t(kAnzahl)) k = unsigned(id - 2);
      else if (id >= kVerteiltAb && id < kVerteiltAb + int64_t(kVerteilt)) k = kSonstigeBit;
      else continue;  // a row of a later version
      // The spread rows only rise: their sum moves whenever one of them does.
      werte[k] = werte[k].value_or(0) + wert;
    }
    // Row 1 (or the single value) stands for every kind.
    const bool alle = !s.seen || (*s.seen)[kAnzahl] != werte[kAnzahl];
    const bool irgendeine = alle || *s.seen != werte;
    Staende antwort;
    for (unsigned k = 0; k < kAnzahl; ++k) {
      const bool hatZeile = einzeln || werte[k].has_value();
      if (alle || (!einzeln && (*s.seen)[k] != werte[k])) count_[k].fetch_add(1, std::memory_order_acq_rel);
      antwort[k] = hatZeile ? count_[k].load(std::memory_order_acquire) : -1;
    }
    if (irgendeine) count_[kAnzahl].fetch_add(1, std::memory_order_acq_rel);
    antwort[kAnzahl] = count_[kAnzahl].load(std::memory_order_acquire);
    s.seen = std::move(werte);
    s.last = antwort;
  } catch (const std::exception& e) {
    // An unreadable file: no mark, so nothing is kept; the next reading
    // opens the connection afresh and counts as a change. Said once when a
    // reading that worked stops working, not on every request after.
    if (s.seen) log::line(log::kWarnung, std::string("Datenstand nicht lesbar, nichts wird behalten: ") + e.what());
    s.conn.reset();
    s.seen.reset();
  }
  return s.last;
}

void ChangeWatch::close() {
  closed_.store(true, std::memory_order_release);
  for (auto& s : slots_) {
    std::lock_guard lock(s->mu);
    s->conn.reset();
  }
}

}  // namespace kh::db
