// ECB monthly averages: the table first, the ECB's files when a month is
// missing or still running.
#include "betriebe/eingang/wechselkurse.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "betriebe/eingang/eingang_intern.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/provider/provider_http.h"
#include "money/money.h"
#include "settings/settings.h"
#include "settings/vat.h"

namespace kh::betriebe::eingang {

namespace {

const char* kDatei90 = "/stats/eurofxref/eurofxref-hist-90d.xml";
const char* kDateiAlle = "/stats/eurofxref/eurofxref-hist.xml";

// Checks the shape before converting anything, so std::stoi sees digits only. The calendar is
// asked last: 2026-02-30 has the right shape, fills y, m and d, and is then refused by ok(). The
// outputs therefore mean something only when the result is true.
bool istDatum(const std::string& s, int& y, int& m, int& d) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  y = std::stoi(s.substr(0, 4));
  m = std::stoi(s.substr(5, 2));
  d = std::stoi(s.substr(8, 2));
  if (m < 1 || m > 12 || d < 1) return false;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  return ymd.ok();
}

// The zero padding makes text order equal to date order, which the BETWEEN queries and the
// comparisons in storeRatesFromXML rely on.
std::string iso(std::chrono::year_month_day ymd) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// Cuts by position and so needs a full ten-character date: 2025-04-01 becomes 01.04.2025.
std::string deutsch(const std::string& isoDatum) {
  return isoDatum.substr(8, 2) + "." + isoDatum.substr(5, 2) + "." + isoDatum.substr(0, 4);
}

int64_t anzahl(const db::DB& db, const std::string& code, const std::string& first, const std::string& last) {
  try {
    return db
        .queryRow("SELECT COUNT(*) FROM `exchange_rates` WHERE `currency` = ? AND `rate_date` BETWEEN ? AND ?",
                  {code, first, last})
        .get<int64_t>(0);
  } catch (const std::exception& e) {
    // A failed count counts as none: the month is fetched again.
    log::line(log::kWarnung, std::string("EZB-Kurse zählen: ") + e.what());
    return 0;
  }
}

std::string holen(const db::DB& db, const char* pfad, const std::string& caFile) {
  finance::HttpAnfrage a;
  a.Basis = trim(settings::Get(db, kEcbBasisSetting, kEcbBasisStandard));
  a.Pfad = pfad;
  a.TimeoutSekunden = 20;
  a.MaxBody = 64u << 20;
  a.Kopfzeilen = {"User-Agent: KontorBuchhaus/1.0 (+exchange-rate-lookup)"};
  finance::HttpAntwort r;
  try {
    r = finance::httpSenden(a, caFile);
  } catch (const std::exception&) {
    weiter("EZB-Kursabruf fehlgeschlagen (Netzwerk): ");
  }
  // Only a 2xx answer goes on to the parser, so an error page is reported by its status and not as
  // unreadable rates.
  if (r.Status < 200 || r.Status > 299) throw Error("EZB-Kursabruf fehlgeschlagen (HTTP " + std::to_string(r.Status) + ")");
  return r.Body;
}

}  // namespace

void upsertExchangeRate(const db::DB& db, const std::string& code, const std::string& day, double rate) {
  // One statement per dialect, so two lookups of one month at once both end
  // with the day stored.
  if (db.isMariaDB())
    db.exec("INSERT INTO `exchange_rates` (`currency`, `rate_date`, `rate`) VALUES (?,?,?) ON DUPLICATE KEY UPDATE "
            "`rate` = VALUES(`rate`)",
            {code, day, rate});
  else
    db.exec("INSERT INTO `exchange_rates` (`currency`, `rate_date`, `rate`) VALUES (?,?,?) ON CONFLICT (`currency`, "
            "`rate_date`) DO UPDATE SET `rate` = excluded.`rate` WHERE `rate` <> excluded.`rate`",
            {code, day, rate});
}

// The code must arrive in upper case, because only the file's side of the comparison is converted.
// A day already in the table takes the file's rate, so reading the same file twice leaves no
// duplicates.
void storeRatesFromXML(const db::DB& db, const std::string& xml, const std::string& code, const std::string& first,
                       const std::string& last) {
  pugi::xml_document doc;
  // No DTD handling: pugixml never expands external entities.
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype))
    throw Error("die von der EZB gelieferten Kursdaten konnten nicht gelesen werden");
  pugi::xml_node env = doc.document_element();
  std::string name = env.name();
  // Strips the namespace prefix, so gesmes:Envelope and a bare Envelope both pass.
  if (auto p = name.find(':'); p != std::string::npos) name = name.substr(p + 1);
  if (name != "Envelope") throw Error("die von der EZB gelieferten Kursdaten konnten nicht gelesen werden");
  pugi::xml_node aussen = env.child("Cube");
  // The Cube elements are nested three deep: one outer element, one per day with its time, and one
  // per currency with its rate.
  for (pugi::xml_node tag : aussen.children("Cube")) {
    const std::string zeit = tag.attribute("time").as_string();
    // ISO dates compare correctly as text, and both ends of the range count. A file that covers
    // years adds nothing outside the wanted month.
    if (zeit.empty() || zeit < first || zeit > last) continue;
    for (pugi::xml_node k : tag.children("Cube")) {
      if (toUpper(k.attribute("currency").as_string()) != code) continue;
      char* ende = nullptr;
      const std::string text = k.attribute("rate").as_string();
      double rate = std::strtod(text.c_str(), &ende);
      // strtod has to consume the whole text, so 1.08x is skipped because of the x. Written as
      // !(rate > 0), the test also turns away NaN, which rate <= 0 would let through.
      if (text.empty() || *ende != '\0' || !(rate > 0)) continue;
      upsertExchangeRate(db, code, zeit, rate);
      break;
    }
  }
}

// Validates, fetches if needed, then averages what the table holds. A download never feeds the
// average directly, so the first call and later ones go through the same query.
ExchangeRateResult FetchMonthlyAverage(const db::DB& db, const std::string& currency, const std::string& referenceDate,
                                       const std::string& caFile) {
  const std::string code = toUpper(trim(currency));
  bool ok = code.size() == 3;
  for (char c : code) ok = ok && c >= 'A' && c <= 'Z';
  if (!ok) throw Error("ungültiger Währungscode \xE2\x80\x9E" + code + "\xE2\x80\x9C");
  ExchangeRateResult res;
  res.Source = "ecb_monthly_average";
  // The euro needs neither table nor network. DaysUsed stays 0, because no daily rate went into
  // the result.
  if (code == "EUR") {
    if (referenceDate.size() < 7) throw Error("ungültiges Bezugsdatum");
    res.Rate = 1;
    res.Month = referenceDate.substr(0, 7);
    return res;
  }
  int y = 0, m = 0, d = 0;
  if (!istDatum(referenceDate, y, m, d)) throw Error("ungültiges Bezugsdatum");
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // Compared in business days: nanoseconds of the system clock end in 2262.
  if (sys_days{ymd} > sys_days{uhr::heute()})
    throw Error("das Bezugsdatum liegt in der Zukunft – für zukünftige Zeiträume gibt es noch keinen EZB-Kurs");
  const year_month_day erster{ymd.year(), ymd.month(), day{1}};
  // The month end comes from the calendar, leap years included: February 2024 gives 2024-02-29.
  const year_month_day letzter{sys_days{year_month_day{ymd.year() / ymd.month() / last}}};
  const std::string first = iso(erster), lastDay = iso(letzter);

  // Fetch the month when it has no rates, or while it is still running.
  if (anzahl(db, code, first, lastDay) == 0 || !(lastDay < settings::heute())) {
    // The age runs from the first of the month, because the short file has to cover the month from
    // its start. January 2026 asked on 1 March is 59 days old and the 90-day file is enough;
    // December 2025 is 90 days old, above 85, and needs the full history.
    const auto alter = duration_cast<hours>(uhr::jetzt() - sys_days{erster}).count() / 24;
    const bool voll = alter > 85;
    storeRatesFromXML(db, holen(db, voll ? kDateiAlle : kDatei90, caFile), code, first, lastDay);
    // The short file may have held nothing for this currency and month, so the full history gets
    // one try.
    if (!voll && anzahl(db, code, first, lastDay) == 0) {
      try {
        storeRatesFromXML(db, holen(db, kDateiAlle, caFile), code, first, lastDay);
      } catch (const std::exception& e) {
        // The month stays empty and the caller hears that below.
        log::line(log::kWarnung, std::string("EZB-Gesamthistorie: ") + e.what());
      }
    }
  }
  // A plain mean in which each stored day weighs the same; days without a rate do not count.
  double summe = 0;
  int n = 0;
  for (const auto& r : db.query(
           "SELECT `rate` FROM `exchange_rates` WHERE `currency` = ? AND `rate_date` BETWEEN ? AND ? ORDER BY `rate_date`",
           {code, first, lastDay})) {
    summe += r.get<double>(0);
    ++n;
  }
  // This also keeps the division below from running with n = 0.
  if (n == 0)
    throw Error("für " + code + " im Zeitraum " + deutsch(first) + " – " + deutsch(lastDay) +
                " liegen keine EZB-Kurse vor. Bitte den Kurs manuell eintragen (z. B. laut Bankabrechnung)");
  res.Rate = money::RoundN(summe / n, 6);
  res.Month = referenceDate.substr(0, 7);
  res.DaysUsed = n;
  return res;
}

}  // namespace kh::betriebe::eingang
