/*
 * Carries a stop from the thread that sets it to the database statements another thread is
 * running. Bereich puts an Anlass into a thread-local pointer, Wache picks it up there and
 * registers its statement, and setting the stop walks the registered ones and interrupts them. The
 * list, the reason and the flags change under one mutex, while ausgeloest reads the atomic flag
 * without it.
 */
#include "common/abbruch.h"

#include <algorithm>
#include <stdexcept>

#include "common/log.h"

namespace kh::abbruch {
namespace {
thread_local Anlass* imBereich = nullptr;
}  // namespace

void Anlass::ausloesen(const std::string& grund) {
  std::lock_guard lock(mu_);
  // A stop set by the client's going does not block this one: reason and origin are replaced, so a
  // later commit no longer lifts it.
  if (gesetzt_.load(std::memory_order_relaxed) && !vomKunden_) return;
  const bool schonGesetzt = gesetzt_.load(std::memory_order_relaxed);
  grund_ = grund;
  vomKunden_ = false;
  gesetzt_.store(true, std::memory_order_release);
  // Statements registered before a client's stop were interrupted by it, and anmelden has let none
  // in since.
  if (!schonGesetzt)
    for (Unterbrechbar* u : laufend_) u->unterbrechen();
}

void Anlass::kundeWeg(const std::string& grund) {
  std::lock_guard lock(mu_);
  if (festgeschrieben_ || gesetzt_.load(std::memory_order_relaxed)) return;
  grund_ = grund;
  vomKunden_ = true;
  gesetzt_.store(true, std::memory_order_release);
  for (Unterbrechbar* u : laufend_) u->unterbrechen();
}

void Anlass::festgeschrieben() {
  std::lock_guard lock(mu_);
  festgeschrieben_ = true;
  // The commit stands: a stop the client set while it ran stopped nothing
  // of it, and nothing after it is to be stopped for the client.
  if (vomKunden_ && gesetzt_.load(std::memory_order_relaxed)) {
    gesetzt_.store(false, std::memory_order_release);
    vomKunden_ = false;
    grund_.clear();
  }
}

std::string Anlass::grund() const {
  std::lock_guard lock(mu_);
  return grund_;
}

void Anlass::weitereMeldung() {
  std::lock_guard lock(mu_);
  if (meldungsGrund_.empty()) meldungsGrund_ = grund_;
  weitere_.fetch_add(1, std::memory_order_relaxed);
}

std::string Anlass::meldungsGrund() const {
  std::lock_guard lock(mu_);
  return meldungsGrund_;
}

bool Anlass::anmelden(Unterbrechbar* u) {
  std::lock_guard lock(mu_);
  if (gesetzt_.load(std::memory_order_relaxed)) return false;
  laufend_.push_back(u);
  return true;
}

void Anlass::abmelden(Unterbrechbar* u) {
  std::lock_guard lock(mu_);
  auto it = std::find(laufend_.begin(), laufend_.end(), u);
  if (it != laufend_.end()) laufend_.erase(it);
}

Anlass* aktuell() { return imBereich; }

Bereich::Bereich(std::shared_ptr<Anlass> a) : a_(std::move(a)), vorher_(imBereich) { imBereich = a_.get(); }

Bereich::~Bereich() {
  // Restored before the summary is logged, so that its line is written outside this stop's scope.
  imBereich = vorher_;
  if (!a_) return;
  if (const int64_t n = a_->weitereMeldungenNehmen(); n > 0)
    log::line(log::kWarnung, "Anfrage abgebrochen (" + a_->meldungsGrund() + "): " + std::to_string(n) +
                                 " Meldung(en) danach entfallen, ihre Schritte schlugen mit ihr fehl");
}

Wache::Wache(Unterbrechbar& u) : a_(imBereich), u_(&u) {
  if (!a_) return;
  if (!a_->anmelden(u_)) throw Abgebrochen("Anfrage abgebrochen (" + a_->grund() + ")");
}

Wache::~Wache() {
  // abmelden waits for mu_, so an interruption under way ends before the guard is gone.
  if (a_) a_->abmelden(u_);
}

void Wache::fehlgeschlagen(const std::string& was) const {
  if (a_ && a_->ausgeloest())
    throw Abgebrochen("Anfrage abgebrochen (" + a_->grund() + ")" + (was.empty() ? "" : ": " + was));
}

}  // namespace kh::abbruch
