/*
 * One worker thread sleeps until a deadline that callers push back under the mutex, then runs the
 * callback and logs its lines.
 */
#include "cmd/kontorbuchhaus/shop_bestand.h"

#include "common/log.h"

namespace kh::cmd {

ShopBestand::ShopBestand(std::function<std::vector<std::string>()> melden, std::chrono::milliseconds verzoegerung)
    : melden_(std::move(melden)), verzoegerung_(verzoegerung) {
  faden_ = std::thread([this] { lauf(); });
}

// A report still waiting for its deadline is dropped, since lauf() tests ende_ first; one already
// running is waited for.
ShopBestand::~ShopBestand() {
  {
    std::lock_guard<std::mutex> l(mu_);
    ende_ = true;
  }
  cv_.notify_all();
  faden_.join();
}

void ShopBestand::ShopBestandAnstossen() {
  {
    std::lock_guard<std::mutex> l(mu_);
    faellig_ = true;
    frist_ = std::chrono::steady_clock::now() + verzoegerung_;
  }
  cv_.notify_all();
}

void ShopBestand::lauf() {
  std::unique_lock<std::mutex> l(mu_);
  while (!ende_) {
    if (!faellig_) {
      cv_.wait(l);
      continue;
    }
    if (std::chrono::steady_clock::now() < frist_) {
      cv_.wait_until(l, frist_);
      continue;
    }
    // Cleared before unlocking, so a call arriving during the report sets it again and gets a
    // later report.
    faellig_ = false;
    l.unlock();
    if (melden_) {
      try {
        for (const auto& zeile : melden_()) log::line(log::kInfo, "Bestandsmeldung an den Shop: " + zeile);
      } catch (const std::exception& e) {
        log::line(log::kFehler, std::string("Bestandsmeldung an den Shop: ") + e.what());
      }
    }
    l.lock();
  }
}

}  // namespace kh::cmd
