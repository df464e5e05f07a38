/*
 * Wraps a storage so that uploads, listings and deletions each run on a detached thread while the
 * caller waits on a future with a deadline. The flag tot, guarded by mu, is shared by the whole
 * object: a time-out or Schliessen sets it, and nothing clears it, so later operations fail before
 * a thread starts. Storage and result slot are held by shared pointers, because the thread may
 * still be running when the wrapper is gone.
 */
#include "backup/zeitlimit.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>
#include <type_traits>

namespace kh::backup {

namespace {

std::atomic<int64_t> testLimit{0};

// The limit is read anew for each operation, so a test can change it on a storage that is already
// open; zero or less keeps the fixed one.
std::chrono::seconds limitOder(std::chrono::seconds fest) {
  int64_t t = testLimit.load();
  return t > 0 ? std::chrono::seconds(t) : fest;
}

constexpr std::chrono::seconds kZehnMinuten{600};
const char* const kGetrennt = "Die Verbindung wurde nach einer Zeitüberschreitung getrennt.";

}  // namespace

void SetzeZeitlimitFuerTests(std::chrono::seconds limit) { testLimit = limit.count(); }

zeitlimitSpeicher::zeitlimitSpeicher(std::unique_ptr<Speicher> s) : inner(std::move(s)) {}

zeitlimitSpeicher::~zeitlimitSpeicher() { Schliessen(); }

template <class T, class F>
T zeitlimitSpeicher::laufen(const std::string& aktion, std::chrono::seconds limit, F op) {
  {
    std::lock_guard<std::mutex> l(mu);
    if (tot) throw fehler(aktion, FehlerArt::ArtVerbindung, nullptr, kGetrennt);
  }
  // The task owns its result slot and the storage, so that it can always
  // deliver and end, also after the caller stopped waiting for it.
  auto ergebnis = std::make_shared<std::promise<T>>();
  std::future<T> f = ergebnis->get_future();
  // A second owner beside the member: the storage stays alive for the thread even when the wrapper
  // is destroyed first.
  std::shared_ptr<Speicher> s = inner;
  try {
    std::thread([s, ergebnis, op]() mutable {
      try {
        if constexpr (std::is_void_v<T>) {
          op(*s);
          ergebnis->set_value();
        } else {
          ergebnis->set_value(op(*s));
        }
      } catch (...) {
        ergebnis->set_exception(std::current_exception());
      }
    }).detach();
  } catch (const std::system_error& e) {
    // No thread was started, so nothing hangs: tot stays false and the storage can be used again.
    throw fehler(aktion, FehlerArt::ArtAllgemein, std::current_exception(), e.what());
  }
  // get() also rethrows what the operation threw, so its own failure reaches the caller unchanged.
  if (f.wait_for(limit) == std::future_status::ready) return f.get();
  {
    // Marked before the connection is closed, so that no new operation starts on it and a later
    // Schliessen does not close the storage a second time.
    std::lock_guard<std::mutex> l(mu);
    tot = true;
  }
  // Closing the connection is what ends the hanging operation; its late
  // result is dropped with the slot.
  s->Schliessen();
  std::string dauer = dauerText(limit);
  throw fehler(aktion, FehlerArt::ArtVerbindung, std::make_exception_ptr(Error("Zeitlimit " + dauer + " überschritten")),
               "Zeitüberschreitung: Der Vorgang „" + aktion + "“ dauerte länger als " + dauer +
                   " und wurde abgebrochen (Verbindung zum Ziel hängt).");
}

void zeitlimitSpeicher::Hochladen(const std::string& lokalerPfad, const std::string& name) {
  std::error_code ec;
  // On failure file_size returns the largest possible value, so ec decides and size 0 sets the
  // limit.
  auto groesse = std::filesystem::file_size(lokalerPfad, ec);
  // Copies: the task may outlive this call.
  laufen<void>("Hochladen", limitOder(hochladenLimit(ec ? 0 : int64_t(groesse))),
               [lokalerPfad, name](Speicher& s) { s.Hochladen(lokalerPfad, name); });
}

std::vector<Datei> zeitlimitSpeicher::Liste() {
  return laufen<std::vector<Datei>>("Auflisten", limitOder(kZehnMinuten), [](Speicher& s) { return s.Liste(); });
}

void zeitlimitSpeicher::Loeschen(const std::string& name) {
  laufen<void>("Löschen", limitOder(kZehnMinuten), [name](Speicher& s) { s.Loeschen(name); });
}

void zeitlimitSpeicher::Schliessen() {
  bool war;
  {
    // Test and set under one lock, so that of several callers only the first closes; the close
    // itself runs outside the lock.
    std::lock_guard<std::mutex> l(mu);
    war = tot;
    tot = true;
  }
  if (!war) inner->Schliessen();
}

std::string zeitlimitSpeicher::Ziel() const { return inner->Ziel(); }

std::unique_ptr<Speicher> zeitlimitUmhuellen(std::unique_ptr<Speicher> s) {
  if (!s || dynamic_cast<zeitlimitSpeicher*>(s.get())) return s;
  return std::make_unique<zeitlimitSpeicher>(std::move(s));
}

}  // namespace kh::backup
