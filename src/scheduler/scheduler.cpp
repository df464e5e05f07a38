#include "scheduler/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "backup/profil.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "schema/regel.h"
#include "settings/settings.h"
#include "common/uhr.h"
#include "db/lauf.h"
#include "db/lease.h"

namespace kh::scheduler {

// Guards the one running cycle; shared by a scheduler and the copy its loop
// works on, so that a Tick from outside never overlaps a cycle of the loop.
namespace detail {
struct Kern {
  std::mutex mu;
  bool laeuft = false;
};

// The stop signal of one loop: closed once, never reopened.
struct StopSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool zu = false;
};
}  // namespace detail

namespace {

const char* const kLastRun = "scheduler_last_run_";
const char* const kLastResult = "scheduler_last_result_";
// Consecutive failed runs of a record key; 0 or absent after a success.
const char* const kFehlversuche = "scheduler_failures_";

std::tm lokal(Zeit t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm = uhr::lokal(tt);
  return tm;
}

// A decimal integer with an optional sign; nothing else.
std::optional<int> ganzzahl(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return std::nullopt;
  long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    if (v > 1000000) return std::nullopt;  // far outside every range asked for here
  }
  return int(neg ? -v : v);
}

bool schaltjahr(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// YYYY-MM-DD HH:MM:SS in the local time zone, strictly.
std::optional<Zeit> parseLokal(std::string_view s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto feld = [&](size_t pos, size_t len) -> int {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int y = feld(0, 4), mo = feld(5, 2), d = feld(8, 2), h = feld(11, 2), mi = feld(14, 2), se = feld(17, 2);
  static const int tage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59)
    return std::nullopt;
  if (d > tage[mo - 1] + (mo == 2 && schaltjahr(y) ? 1 : 0)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  return uhr::ausLokal(tm);
}

std::string uhrzeitOder(const db::DB& pool, const std::string& key, const std::string& vorgabe) {
  std::string v = trim(settings::Get(pool, key, vorgabe));
  return parseUhrzeit(v) ? v : vorgabe;
}

// The schedules of the five backup profiles.
std::vector<ProfilZeitplan> profileLaden(const db::DB& db, const std::string& appKey) {
  std::vector<ProfilZeitplan> v;
  for (const auto& p : backup::LoadProfiles(db, appKey)) {
    // Its schedule is inside the set that cannot be read: it is run (and so
    // fails in the history with the reason) once a day, at the day's start.
    if (p.Unlesbar) v.push_back({p.Slot, true, "00:00", {}, false});
    else v.push_back({p.Slot, p.Enabled, p.ScheduleTime, p.ScheduleDays});
  }
  return v;
}

void schleife(Scheduler& s, detail::StopSignal& sig, std::chrono::milliseconds anlauf, std::chrono::milliseconds takt);

}  // namespace

// --- rules -------------------------------------------------------------------

std::optional<std::pair<int, int>> parseUhrzeit(std::string_view text) {
  // a time as the forms and the settings file take it ("07:15:00" too)
  if (const auto u = schema::UhrzeitLesen(text)) return std::make_pair(std::stoi(u->substr(0, 2)), std::stoi(u->substr(3, 2)));
  // what older versions kept ("6:5") is still read
  std::vector<std::string> teile = split(trim(text), ':');
  if (teile.size() != 2) return std::nullopt;
  auto h = ganzzahl(trim(teile[0]));
  auto m = ganzzahl(trim(teile[1]));
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
  return std::make_pair(*h, *m);
}

std::optional<Zeit> letzterLauf(const db::DB& pool, const std::string& key) {
  std::string v = trim(settings::Get(pool, kLastRun + key, ""));
  if (v.empty()) return std::nullopt;
  return parseLokal(v);
}

bool taeglichFaellig(const db::DB& pool, const std::string& key, const std::string& uhrzeit, Zeit now,
                     bool wiederholen) {
  auto hm = parseUhrzeit(uhrzeit);
  if (!hm) return false;
  std::tm tm = lokal(now);
  tm.tm_hour = hm->first;
  tm.tm_min = hm->second;
  tm.tm_sec = 0;
  Zeit slot = uhr::ausLokal(tm);
  if (now < slot) return false;
  auto letzter = letzterLauf(pool, key);
  if (!letzter || *letzter < slot) return true;
  return wiederholen && wiederholungFaellig(pool, key, *letzter, now);
}

std::chrono::minutes wiederholungsAbstand(int64_t fehlversuche) {
  if (fehlversuche < 1) fehlversuche = 1;
  return std::chrono::minutes(fehlversuche > 7 ? 60 : std::min<int64_t>(int64_t{1} << (fehlversuche - 1), 60));
}

bool wiederholungFaellig(const db::DB& pool, const std::string& key, Zeit letzter, Zeit now) {
  if (!startsWith(settings::Get(pool, kLastResult + key, ""), "Fehler")) return false;
  return now >= letzter + wiederholungsAbstand(settings::GetInt(pool, kFehlversuche + key, 1));
}

std::optional<Zeit> naechsterVersuch(const db::DB& pool, const std::string& key) {
  if (!startsWith(settings::Get(pool, kLastResult + key, ""), "Fehler")) return std::nullopt;
  auto letzter = letzterLauf(pool, key);
  if (!letzter) return std::nullopt;
  return *letzter + wiederholungsAbstand(settings::GetInt(pool, kFehlversuche + key, 1));
}

std::string laufSchluessel(const std::string& aktion, const std::string& grund, int64_t slot) {
  std::string key = aktion;
  if (startsWith(grund, "Shop-Abgleich")) key = "shop_sync";
  if (startsWith(grund, "Postfachabruf")) key = "pop3_fetch";
  if (slot > 0) key = "profile_" + std::to_string(slot);
  return key;
}

std::string kurz(std::string_view bericht) {
  std::string s;
  bool luecke = false;
  for (char c : bericht) {
    bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    if (ws) {
      luecke = true;
      continue;
    }
    if (luecke && !s.empty()) s += ' ';
    luecke = false;
    s += c;
  }
  // Count code points: every byte that does not continue a UTF-8 sequence.
  size_t zeichen = 0, schnitt = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (zeichen == 197) schnitt = i;
    ++zeichen;
  }
  if (zeichen <= 200) return s;
  return s.substr(0, schnitt) + "...";
}

std::string AboUhrzeit(const db::DB& pool) { return uhrzeitOder(pool, "scheduler_abo_time", "06:00"); }
std::string MieteUhrzeit(const db::DB& pool) { return uhrzeitOder(pool, "scheduler_rental_time", "06:15"); }

std::vector<Aufgabe> faelligeAufgaben(const db::DB& pool, Zeit now, const std::vector<ProfilZeitplan>& profile) {
  std::vector<Aufgabe> liste;
  std::string backupZeit = settings::Get(pool, "scheduler_backup_time", "");
  if (TagPasst(TageAusText(settings::Get(pool, "scheduler_backup_days", "")), now) &&
      taeglichFaellig(pool, "backup", backupZeit, now))
    liste.push_back({"backup", "tägliche Sicherung " + backupZeit, 0});
  std::string betriebZeit = settings::Get(pool, "scheduler_betrieb_time", "");
  if (taeglichFaellig(pool, "betrieb_tasks", betriebZeit, now))
    liste.push_back({"betrieb_tasks", "tägliche Betriebsaufgaben " + betriebZeit, 0});
  std::string abo = AboUhrzeit(pool);
  if (cronjobs::AboAutomatikFaellig(pool) && taeglichFaellig(pool, "subscription_auto", abo, now))
    liste.push_back({"subscription_auto", "automatische Abo-Abrechnung " + abo, 0});
  std::string miete = MieteUhrzeit(pool);
  if (cronjobs::MieteAutomatikFaellig(pool) && taeglichFaellig(pool, "rental_auto", miete, now))
    liste.push_back({"rental_auto", "Abrechnung der Vermietung " + miete, 0});
  if (cronjobs::BelegUebergabeFaellig(pool, now))
    liste.push_back({"beleg_uebergabe", "Belegübergabe an den Steuerberater (Profile mit Automatik)", 0});
  if (cronjobs::ShopSyncFaellig(pool, now)) liste.push_back({"shop_sync", "Shop-Abgleich (Takt der Verbindungen)", 0});
  if (cronjobs::Pop3Faellig(pool, now)) liste.push_back({"pop3_auto", "Postfachabruf (Takt der Postfächer)", 0});
  std::vector<ProfilZeitplan> sortiert = profile;
  std::stable_sort(sortiert.begin(), sortiert.end(), [](const auto& a, const auto& b) { return a.Slot < b.Slot; });
  for (const auto& p : sortiert) {
    if (!p.Enabled || trim(p.ScheduleTime).empty() || !TagPasst(p.ScheduleDays, now)) continue;
    if (!taeglichFaellig(pool, "profile_" + std::to_string(p.Slot), p.ScheduleTime, now, p.Wiederholen)) continue;
    liste.push_back({"backup_profile", "Profil " + std::to_string(p.Slot) + " um " + p.ScheduleTime, p.Slot});
  }
  return liste;
}

// --- the scheduler -----------------------------------------------------------

Scheduler::Scheduler() : kern_(std::make_shared<detail::Kern>()) {}

Scheduler::Scheduler(const Scheduler& o)
    : DB(o.DB),
      Dialect(o.Dialect),
      BackupDir(o.BackupDir),
      ConfigPath(o.ConfigPath),
      EncryptionKeyHex(o.EncryptionKeyHex),
      UploadsDir(o.UploadsDir),
      Now(o.Now),
      Anlauf(o.Anlauf),
      Takt(o.Takt),
      Ausfuehren(o.Ausfuehren),
      kern_(o.kern_) {}

Scheduler::~Scheduler() { Stop(); }

bool Scheduler::Aktiv() const { return settings::Get(DB, "scheduler_enabled", "0") == "1"; }

std::pair<std::string, std::string> Scheduler::LetzterLaufAnzeige(const std::string& key) const {
  return {settings::Get(DB, kLastRun + key, ""), settings::Get(DB, kLastResult + key, "")};
}

void Scheduler::Start() {
  if (!DB) return;
  if (!Now) Now = [] { return uhr::jetzt(); };
  // A second Start replaces the loop instead of running two.
  Stop();
  auto sig = std::make_shared<detail::StopSignal>();
  stop_ = sig;
  // The loop owns what it uses, so that it never reaches into an object
  // that its owner may already have destroyed during shutdown.
  auto kopie = std::make_shared<Scheduler>(*this);
  auto anlauf = Anlauf, takt = Takt;
  std::thread([kopie, sig, anlauf, takt] { schleife(*kopie, *sig, anlauf, takt); }).detach();
}

void Scheduler::Stop() {
  if (!stop_) return;
  {
    std::lock_guard lock(stop_->mu);
    stop_->zu = true;
  }
  stop_->cv.notify_all();
  stop_.reset();
}

void Scheduler::Tick() {
  // What runs that failed left (their clean-up met a full disk or a lost
  // connection) goes within a minute of the database taking writes again,
  // also without the scheduler's jobs switched on.
  db::nachholen();
  if (!Aktiv()) return;
  {
    std::lock_guard lock(kern_->mu);
    if (kern_->laeuft) return;
    kern_->laeuft = true;
  }
  struct Frei {
    detail::Kern& k;
    ~Frei() {
      std::lock_guard lock(k.mu);
      k.laeuft = false;
    }
  } frei{*kern_};
  Zeit now = Now ? Now() : uhr::jetzt();
  for (const auto& a : faelligeAufgaben(DB, now, profileLaden(DB, EncryptionKeyHex)))
    ausfuehren(a.Aktion, a.Grund, a.Slot, now);
}

void Scheduler::ausfuehren(const std::string& aktion, const std::string& grund, int64_t slot, Zeit now) {
  std::string key = laufSchluessel(aktion, grund, slot);
  // Every server of the database runs its own scheduler: the job runs under
  // its lease, and what is due is read again once the lease is held, so that
  // a job another server has just run (and recorded) is not run again.
  std::optional<db::Laufsperre> sperre;
  std::optional<cronjobs::Ergebnis> belegt;
  std::string ohneSperre;
  try {
    sperre = cronjobs::JobSperre(DB, aktion, slot);
    if (!sperre) belegt = cronjobs::JobBelegt(DB, aktion, slot);
  } catch (const std::exception& e) {
    // Nothing can be written (a full disk, a lost connection): the job's own
    // writes meet the same failure and say what failed.
    log::line(log::kWarnung, "Zeitplan: " + aktion + ": Sperre nicht geschrieben, der Lauf meldet selbst: " + e.what());
    ohneSperre = anzeigeText(e);
  }
  if (belegt && belegt->Spaeter) {
    log::line(log::kZeitplan, aktion + " übersprungen: " + kurz(belegt->Bericht));
    return;
  }
  if (belegt) return ergebnisVermerken(aktion, key, now, *belegt);
  bool faellig = false;
  try {
    for (const auto& a : faelligeAufgaben(DB, now, profileLaden(DB, EncryptionKeyHex)))
      faellig = faellig || (a.Aktion == aktion && a.Slot == slot);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Zeitplan: " + aktion + ": fällige Aufgaben nicht lesbar: " + e.what());
    return;
  }
  if (!faellig) {
    log::line(log::kZeitplan, aktion + " ist inzwischen erledigt (von einem anderen Server) – übersprungen");
    return;
  }
  log::line(log::kZeitplan, aktion + " wird ausgeführt (" + grund + ")");
  cronjobs::Ergebnis r;
  try {
    r = Ausfuehren ? Ausfuehren(aktion, slot)
                   : cronjobs::DispatchGesperrt(DB, Dialect, BackupDir, ConfigPath, EncryptionKeyHex, UploadsDir,
                                                aktion, slot);
  } catch (const std::exception& e) {
    // One broken job must not end the cycle or the loop.
    log::line(log::kFehler, "Zeitplan: " + aktion + " abgebrochen: " + e.what());
    r = {std::string("Aufgabe abgebrochen: ") + e.what(), false};
  } catch (...) {
    log::line(log::kFehler, "Zeitplan: " + aktion + " abgebrochen");
    r = {"Aufgabe abgebrochen", false};
  }
  cronjobs::SperreVermerken(r, sperre, ohneSperre);
  // Refused by the work's own lease (a run of a page, or of a process that
  // died): nothing was done and nothing is recorded, so the page keeps
  // showing the run that did the work, and the next cycle asks again.
  if (r.Spaeter) {
    log::line(log::kZeitplan, aktion + " wartet auf einen anderen Lauf, nächster Versuch im nächsten Takt: " + kurz(r.Bericht));
    return;
  }
  ergebnisVermerken(aktion, key, now, r);
}

void Scheduler::ergebnisVermerken(const std::string& aktion, const std::string& key, Zeit now,
                                  const cronjobs::Ergebnis& r) {
  // Failed writes are not reported: the job then counts as never run and may
  // run again at the next cycle.
  try {
    settings::SetWithCategory(DB, kLastRun + key, cronjobs::zeitText(now), "scheduler");
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Zeitplan: letzten Lauf von ") + aktion + " speichern: " + e.what());
  }
  try {
    settings::SetWithCategory(DB, kLastResult + key, std::string(r.OK ? "ok" : "Fehler") + ": " + kurz(r.Bericht),
                              "scheduler");
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Zeitplan: Ergebnis von ") + aktion + " speichern: " + e.what());
  }
  // A failed daily job is tried again at the next cycle, then after 2, 4, …
  // minutes (at most an hour) until it succeeds or its next slot comes.
  try {
    const int64_t bisher = settings::GetInt(DB, kFehlversuche + key, 0);
    if (!r.OK) settings::SetWithCategory(DB, kFehlversuche + key, std::to_string(bisher + 1), "scheduler");
    else if (bisher != 0) settings::SetWithCategory(DB, kFehlversuche + key, "0", "scheduler");
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Zeitplan: Fehlversuche von ") + aktion + " speichern: " + e.what());
  }
  if (!r.OK) log::line(log::kZeitplan, aktion + " meldete einen Fehler: " + kurz(r.Bericht));
}

namespace {

void schleife(Scheduler& s, detail::StopSignal& sig, std::chrono::milliseconds anlauf, std::chrono::milliseconds takt) {
  using steady = std::chrono::steady_clock;
  takt = std::max(takt, std::chrono::milliseconds(1));
  // False when the stop signal closed before the time.
  auto warte = [&](steady::time_point bis) {
    std::unique_lock lock(sig.mu);
    return !sig.cv.wait_until(lock, bis, [&] { return sig.zu; });
  };
  if (!warte(steady::now() + anlauf)) return;
  // Ticks fall on fixed times; a cycle that overruns is followed at once by
  // one more, and missed ticks are not made up one by one.
  steady::time_point naechster = steady::now() + takt;
  for (;;) {
    try {
      s.Tick();
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Zeitplan: ") + e.what());
    } catch (...) {
      log::line(log::kFehler, "Zeitplan: unbekannter Fehler");
    }
    if (!warte(naechster)) return;
    auto jetzt = steady::now();
    while (naechster <= jetzt) naechster += takt;
  }
}

}  // namespace

}  // namespace kh::scheduler
