#include "common/log.h"

#include <cstdio>
#include <mutex>

#include "common/abbruch.h"
#include "common/uhr.h"

namespace kh::log {
namespace {
std::mutex mu;
std::function<void(std::string_view)> sink;
}  // namespace

std::string_view marke(Stufe stufe) {
  switch (stufe) {
    case Stufe::Fehler: return "[FEHLER]";
    case Stufe::Warnung: return "[WARNUNG]";
    case Stufe::Info: return "[INFO]";
    case Stufe::Hinweis: return "[HINWEIS]";
    case Stufe::Schema: return "[SCHEMA]";
    case Stufe::Zeitplan: return "[ZEITPLAN]";
  }
  return "[FEHLER]";
}

namespace {
void schreiben(Stufe stufe, std::string_view text) {
  std::string out = uhr::zeitText(uhr::jetzt(), "%Y/%m/%d %H:%M:%S ");
  out.append(marke(stufe));
  out.push_back(' ');
  out.append(text);
  if (out.back() != '\n') out.push_back('\n');
  std::lock_guard lock(mu);
  if (sink) {
    sink(out);
  } else {
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace

void line(Stufe stufe, std::string_view msg) {
  // What fails after its request was stopped (the browser left, the
  // server stops) failed for that stop, wherever it is reported: no fault
  // of the program, and one line for the request, not one per statement
  // that met the stop.
  if (stufe == Stufe::Fehler || stufe == Stufe::Warnung)
    if (abbruch::Anlass* a = abbruch::aktuell(); a && a->ausgeloest()) {
      a->weitereMeldung();
      return;
    }
  schreiben(stufe, msg);
}

void abbruchZeile(std::string_view msg) {
  std::string text(msg);
  if (abbruch::Anlass* a = abbruch::aktuell())
    if (const int64_t n = a->weitereMeldungenNehmen(); n > 0)
      text += " – " + std::to_string(n) + " weitere Meldung(en) der Anfrage danach entfallen";
  schreiben(Stufe::Warnung, text);
}

void setSink(std::function<void(std::string_view)> s) {
  std::lock_guard lock(mu);
  sink = std::move(s);
}

}  // namespace kh::log
