#include "db/lauf.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "common/log.h"
#include "common/prozess.h"
#include "db/db.h"

namespace kh::db {

namespace {

// A mark ended here matters only as long as a record of it could still be
// taken as alive by its sign of life: the longest of those is well below.
constexpr int64_t kBeendetMerken = 6 * 3600;

struct Register {
  std::mutex mu;
  std::multiset<std::string, std::less<>> amWerk;
  std::map<std::string, int64_t, std::less<>> beendet;  // mark → when it ended
  int64_t geputzt = 0;
};
Register& reg() {
  static Register r;
  return r;
}

struct Nachholliste {
  std::mutex mu;    // the list
  std::mutex lauf;  // one pass at a time
  struct Eintrag {
    uint64_t nr;
    std::function<void()> f;
  };
  std::map<std::string, Eintrag> offen;
  uint64_t naechste = 0;
};
Nachholliste& liste() {
  static Nachholliste l;
  return l;
}

bool hierBeendet(std::string_view marke) {
  Register& r = reg();
  std::lock_guard lk(r.mu);
  return r.beendet.find(marke) != r.beendet.end();
}

}  // namespace

int64_t laufJetzt() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Laufhalter Laufhalter::dieser(std::string marke) {
  const prozess::Kennung& ich = prozess::eigene();
  return Laufhalter{ich.Pid, ich.Start, ich.Rechner, std::move(marke)};
}

std::string neueLaufmarke() {
  std::random_device zufall;
  std::uniform_int_distribution<uint64_t> verteilung;
  const uint64_t a = verteilung(zufall), b = verteilung(zufall);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return buf;
}

LaufHier::LaufHier() : LaufHier(neueLaufmarke()) {}

LaufHier::LaufHier(std::string marke) : marke_(std::move(marke)), aktiv_(true) {
  Register& r = reg();
  std::lock_guard lk(r.mu);
  r.amWerk.insert(marke_);
  r.beendet.erase(marke_);
}

LaufHier::LaufHier(LaufHier&& o) noexcept : marke_(std::move(o.marke_)), aktiv_(o.aktiv_) { o.aktiv_ = false; }

LaufHier::~LaufHier() { beenden(); }

void LaufHier::beenden() noexcept {
  if (!aktiv_) return;
  aktiv_ = false;
  Register& r = reg();
  const int64_t jetzt = laufJetzt();
  std::lock_guard lk(r.mu);
  if (auto it = r.amWerk.find(marke_); it != r.amWerk.end()) r.amWerk.erase(it);
  if (r.amWerk.count(marke_) > 0) return;
  try {
    r.beendet[marke_] = jetzt;
    if (jetzt - r.geputzt > 600) {
      std::erase_if(r.beendet, [&](const auto& e) { return jetzt - e.second > kBeendetMerken; });
      r.geputzt = jetzt;
    }
  } catch (const std::exception& e) {
    // Without the entry the record is told dead by its silence instead.
    log::line(log::kWarnung, std::string("Laufende Arbeit nicht vermerkt: ") + e.what());
  }
}

bool laeuftHier(std::string_view marke) {
  Register& r = reg();
  std::lock_guard lk(r.mu);
  return r.amWerk.find(marke) != r.amWerk.end();
}

bool laufLebt(const DB& db, const Laufhalter& h, int64_t lebendBis) {
  if (laufJetzt() > lebendBis) return false;
  const prozess::Kennung& ich = prozess::eigene();
  // This process: only what still works here. A start recorded that is not
  // ours is an earlier process that had our id.
  if (h.Pid == ich.Pid && (h.Start == 0 || h.Start == ich.Start) &&
      (h.Rechner == ich.Rechner || (h.Rechner.empty() && db.isSQLite())))
    return laeuftHier(h.Marke);
  switch (prozess::zustand(h.Pid, h.Start, h.Rechner)) {
    case prozess::Zustand::Beendet: return false;
    case prozess::Zustand::Laeuft: return true;
    case prozess::Zustand::Unbekannt: break;
  }
  // A record made before holders were named runs out by its silence.
  if (!db.isSQLite() || h.Pid <= 0) return true;
  return prozess::lebt(h.Pid);
}

bool laufLebt(std::string_view marke, bool lebenszeichenFrisch) {
  if (laeuftHier(marke)) return true;
  if (hierBeendet(marke)) return false;
  return lebenszeichenFrisch;
}

void nachholenVormerken(const std::string& schluessel, std::function<void()> aufraeumen) {
  Nachholliste& l = liste();
  std::lock_guard lk(l.mu);
  l.offen[schluessel] = Nachholliste::Eintrag{++l.naechste, std::move(aufraeumen)};
}

size_t nachholen() noexcept {
  Nachholliste& l = liste();
  // A clean-up that takes a run itself asks again from within: it goes on.
  static thread_local bool drin = false;
  if (drin) return nachzuholen();
  std::unique_lock lauf(l.lauf, std::try_to_lock);
  if (!lauf.owns_lock()) return nachzuholen();
  drin = true;
  struct Raus {
    ~Raus() { drin = false; }
  } raus;
  std::vector<std::pair<std::string, Nachholliste::Eintrag>> jetzt;
  {
    std::lock_guard lk(l.mu);
    if (l.offen.empty()) return 0;
    for (auto& [k, e] : l.offen) jetzt.emplace_back(k, e);
  }
  for (auto& [k, e] : jetzt) {
    bool erledigt = false;
    try {
      e.f();
      erledigt = true;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Aufräumen „" + k + "“ weiter ausstehend: " + e.what());
    } catch (...) {
      log::line(log::kWarnung, "Aufräumen „" + k + "“ weiter ausstehend: unbekannter Fehler");
    }
    if (!erledigt) continue;
    std::lock_guard lk(l.mu);
    // one registered meanwhile under the same key waits on
    if (auto it = l.offen.find(k); it != l.offen.end() && it->second.nr == e.nr) l.offen.erase(it);
    log::line(log::kHinweis, "Aufräumen „" + k + "“ nachgeholt");
  }
  return nachzuholen();
}

size_t nachzuholen() noexcept {
  Nachholliste& l = liste();
  std::lock_guard lk(l.mu);
  return l.offen.size();
}

}  // namespace kh::db
