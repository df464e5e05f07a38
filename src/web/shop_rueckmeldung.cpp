/*
 * Runs feedback rounds on one background thread, with mu_ guarding the flags and the thread
 * handle. anstossen() starts that thread or, while laeuft_ is set, leaves a request in nochmal_.
 * arbeiten() reads the request after each round and goes round again or clears laeuft_, which
 * wakes abwarten().
 */
#include "web/shop_rueckmeldung.h"

#include "common/log.h"
#include "shop/rueckmeldelauf.h"

namespace kh::web {

ShopRueckmelder::ShopRueckmelder(db::DB db, std::string key, Lauf lauf)
    : db_(std::move(db)), key_(std::move(key)), lauf_(std::move(lauf)) {
  if (!lauf_) lauf_ = [this] { return shop::shopRueckmeldungLauf(db_, key_, 0); };
}

ShopRueckmelder::~ShopRueckmelder() { beenden(); }

void ShopRueckmelder::anstossen() {
  if (!db_ || !shop::shopRueckmeldungAktiv(db_)) return;
  std::lock_guard lock(mu_);
  if (ende_) return;
  if (laeuft_) {
    nochmal_ = true;
    return;
  }
  // The previous worker has left its loop; it is joined before the next starts.
  if (worker_.joinable()) worker_.join();
  laeuft_ = true;
  try {
    worker_ = std::thread([this] { arbeiten(); });
  } catch (const std::exception& e) {
    laeuft_ = false;
    log::line(log::kFehler, std::string("Shop-Rückmeldung: Hintergrundlauf nicht gestartet: ") + e.what());
  }
}

void ShopRueckmelder::arbeiten() {
  for (;;) {
    try {
      for (const auto& z : lauf_()) log::line(log::kInfo, "Shop-Rückmeldung: " + z);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Shop-Rückmeldung: ") + e.what());
    } catch (...) {
      log::line(log::kFehler, "Shop-Rückmeldung: unbekannter Abbruch");
    }
    std::lock_guard lock(mu_);
    // Tested and cleared under one lock, so a call to anstossen() either sets nochmal_ in time or
    // finds laeuft_ false and starts a thread. Once ende_ is set, a pending request is dropped.
    if (!nochmal_ || ende_) {
      laeuft_ = false;
      leer_.notify_all();
      return;
    }
    nochmal_ = false;
  }
}

void ShopRueckmelder::abwarten() {
  std::unique_lock lock(mu_);
  leer_.wait(lock, [this] { return !laeuft_; });
}

void ShopRueckmelder::beenden() {
  std::thread t;
  {
    std::lock_guard lock(mu_);
    ende_ = true;
    // Moved out so that the join runs without mu_, which the worker needs to leave its loop.
    t = std::move(worker_);
  }
  if (t.joinable()) t.join();
}

}  // namespace kh::web
