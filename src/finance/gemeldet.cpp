/*
 * Looks up whether a business's VAT return covering a day is closed or filed, and turns the answer
 * into a refusal or a later posting day. Both public lookups and all three rules built on them go
 * through one query template, which returns the period's label and its first and last day. The
 * first open day is found by repeating that lookup from the day after each period found. Nothing
 * is written here; the session passed in decides which state is read.
 */
#include "finance/gemeldet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "db/kept.h"
#include "fmtde/fmtde.h"
#include "schema/datenarten.h"

namespace kh::finance {

namespace {

// Zero stands for unreadable: a sign, blank or letter gives 0 instead of an exception, and gmAm
// turns away year 0 and month 0.
int gmZahl(const std::string& s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  return std::stoi(s);
}

std::string gmTag(int jahr, int monat, int tag) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", jahr, monat, tag);
  return b;
}

int gmMonatsletzter(int jahr, int monat) {
  using namespace std::chrono;
  return int(unsigned(year_month_day_last{year(jahr) / month(unsigned(monat)) / last}.day()));
}

// A return once submitted stays filed even when its period was saved
// again as a draft: the history keeps the submission. The returns are kept
// with the chart and the years (every correction's door asks).
template <class Quelle>
std::optional<GemeldeterZeitraum> gmAm(Quelle& q, int64_t betrieb, const std::string& datum) {
  // Seven characters reach through the month, which is all the lookup needs; the day itself is not
  // examined.
  if (betrieb <= 0 || datum.size() < 7) return std::nullopt;
  const int jahr = gmZahl(datum.substr(0, 4));
  const int monat = gmZahl(datum.substr(5, 2));
  if (jahr <= 0 || monat < 1 || monat > 12) return std::nullopt;
  // Integer division groups the months: 4 gives 6 / 3 = 2, 12 gives 14 / 3 = 4.
  const int quartal = (monat + 2) / 3;
  // Business and year are bound twice, once for each half of the UNION. 'final' counts only in the
  // current returns, while the history contributes submitted ones alone.
  const db::Rows z = db::behalteneZeilen(
      q, daten::kKonten,
      "SELECT x.`return_type` FROM (SELECT `return_type`, `period_month`, `period_quarter` FROM `vat_returns` WHERE "
      "`betrieb_id` = ? AND `period_year` = ? AND `status` IN ('final','submitted') UNION ALL SELECT `return_type`, "
      "`period_month`, `period_quarter` FROM `vat_return_history` WHERE `betrieb_id` = ? AND `period_year` = ? AND "
      "`status` = 'submitted') x WHERE (x.`return_type` = 'monthly' AND x.`period_month` = ?) OR "
      "(x.`return_type` = 'quarterly' AND x.`period_quarter` = ?) OR x.`return_type` = 'annual' ORDER BY CASE "
      "x.`return_type` WHEN 'monthly' THEN 1 WHEN 'quarterly' THEN 2 ELSE 3 END LIMIT 1",
      {betrieb, jahr, betrieb, jahr, monat, quartal});
  if (z.empty()) return std::nullopt;
  const std::string art = z.front().get<std::string>(0);
  GemeldeterZeitraum g;
  char buf[32];
  if (art == "monthly") {
    std::snprintf(buf, sizeof buf, "%02d/%d", monat, jahr);
    g.Von = gmTag(jahr, monat, 1);
    g.Bis = gmTag(jahr, monat, gmMonatsletzter(jahr, monat));
  } else if (art == "quarterly") {
    std::snprintf(buf, sizeof buf, "Q%d/%d", quartal, jahr);
    // Quarter 2 runs from month 2 * 3 - 2 = 4 to month 6, so 2027-04-01 to 2027-06-30.
    g.Von = gmTag(jahr, quartal * 3 - 2, 1);
    g.Bis = gmTag(jahr, quartal * 3, gmMonatsletzter(jahr, quartal * 3));
  } else {
    std::snprintf(buf, sizeof buf, "%d", jahr);
    g.Von = gmTag(jahr, 1, 1);
    g.Bis = gmTag(jahr, 12, 31);
  }
  g.Label = buf;
  return g;
}

std::string gmTagDanach(const std::string& tag) {
  using namespace std::chrono;
  const year_month_day d{year(gmZahl(tag.substr(0, 4))) / month(unsigned(gmZahl(tag.substr(5, 2)))) /
                         day(unsigned(gmZahl(tag.substr(8, 2))))};
  // Going through sys_days carries over month and year ends: 2027-12-31 becomes 2028-01-01.
  const year_month_day n{sys_days(d) + days(1)};
  return gmTag(int(n.year()), int(unsigned(n.month())), int(unsigned(n.day())));
}

}  // namespace

std::optional<GemeldeterZeitraum> GemeldeterZeitraumAm(db::Session& s, int64_t betriebID, const std::string& datum) {
  return gmAm(s, betriebID, datum);
}

std::optional<GemeldeterZeitraum> GemeldeterZeitraumAm(const db::DB& db, int64_t betriebID, const std::string& datum) {
  return gmAm(db, betriebID, datum);
}

std::string ErsterOffenerTag(db::Session& s, int64_t betriebID, const std::string& datum) {
  std::string tag = datum.substr(0, 10);
  // every step leaves a filed period behind; a century of them is no
  // installation's
  for (int i = 0; i < 1200; ++i) {
    const auto z = gmAm(s, betriebID, tag);
    if (!z) return tag;
    // A wider return may still cover the next day, hence the new lookup: with January and the year
    // 2026 both filed, 2026-01-15 moves to 2026-02-01, then to 2027-01-01.
    tag = gmTagDanach(z->Bis);
  }
  return tag;
}

ZeitraumGemeldet::ZeitraumGemeldet(const GemeldeterZeitraum& z, const std::string& was, const std::string& datum,
                                   const std::string& ersterOffenerTag)
    : Conflict(std::string(kZeitraumGemeldet) + ": Die Umsatzsteuer-Voranmeldung für " + z.Label +
               " ist abgeschlossen bzw. übermittelt – " + was + " zum " + fmtde::Date(datum.substr(0, 10)) +
               " würde sie nachträglich ändern. Bitte mit einem Datum ab dem " + fmtde::Date(ersterOffenerTag) +
               " erfassen."),
      Zeitraum(z),
      ErsterOffenerTag(ersterOffenerTag) {}

void ZeitraumOffenPruefen(db::Session& s, int64_t betriebID, const std::string& datum, const std::string& was) {
  const auto z = gmAm(s, betriebID, datum);
  if (!z) return;
  // The text names the period found on the date itself, though the first open day may lie several
  // periods later.
  throw ZeitraumGemeldet(*z, was, datum, ErsterOffenerTag(s, betriebID, datum));
}

// `hinweis` is left untouched when the day is open, so a caller can tell a moved booking by it
// only if it was empty before.
std::string OffenerBuchungstag(db::Session& s, int64_t betriebID, const std::string& datum, const std::string& was,
                               std::string& hinweis) {
  const auto z = gmAm(s, betriebID, datum);
  if (!z) return datum;
  const std::string tag = ErsterOffenerTag(s, betriebID, datum);
  hinweis = std::string(kZeitraumGemeldet) + ": Die Umsatzsteuer-Voranmeldung für " + z->Label +
            " ist abgeschlossen bzw. übermittelt – " + was + " vom " + fmtde::Date(datum.substr(0, 10)) +
            " ist deshalb zum " + fmtde::Date(tag) + " gebucht.";
  return tag;
}

}  // namespace kh::finance
