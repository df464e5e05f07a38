#include "shop/nachlese.h"

#include <algorithm>
#include <ctime>

#include "common/strings.h"
#include "fmtde/fmtde.h"

namespace kh::shop {

uhr::Zeitpunkt NachleseKante(uhr::Zeitpunkt stelle, uhr::Zeitpunkt shopJetzt) {
  return std::min(stelle, uhr::Zeitpunkt(std::chrono::floor<std::chrono::seconds>(shopJetzt - kRueckblick)));
}

uhr::Zeitpunkt NachleseWeiter(uhr::Zeitpunkt erreicht, bool gelesen, uhr::Zeitpunkt kante,
                              uhr::Zeitpunkt stelleVorher, uhr::Zeitpunkt stelleNachher, uhr::Zeitpunkt shopJetzt) {
  if (!gelesen) return erreicht;
  if (kante < stelleVorher) return kante;
  // What the pull read beyond its old place had passed the margin when it
  // was read: read so, it is read for good.
  return std::max(kante, NachleseKante(stelleNachher, shopJetzt));
}

std::string NachleseHinweis(uhr::Zeitpunkt ab) {
  return "Änderungen ab " + uhr::zeitText(ab, "%d.%m.%Y %H:%M:%S") + " Uhr werden noch nachgelesen (höchstens " +
         fmtde::Num(static_cast<double>(kNachleseHoechstens), 0) +
         " Bestellungen je Abruf) – der nächste Abruf liest an dieser Stelle weiter.";
}

std::optional<uhr::Zeitpunkt> httpDatumLesen(const std::string& text) {
  const std::string t = trim(text);
  std::tm tm{};
  const char* e = strptime(t.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!e || *e) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

void ShopUhr::antwort(const std::string& datum) {
  if (versatz_) return;
  const auto t = httpDatumLesen(datum);
  if (!t) return;
  const auto v = std::chrono::duration_cast<std::chrono::seconds>(*t - uhr::jetzt());
  if (std::chrono::abs(v) > std::chrono::hours(24)) return;
  // The header counts whole seconds: an offset within a second is none.
  versatz_ = std::chrono::abs(v) <= std::chrono::seconds(1) ? std::chrono::seconds(0) : v;
}

uhr::Zeitpunkt ShopUhr::jetzt() const { return uhr::jetzt() + versatz(); }

}  // namespace kh::shop
