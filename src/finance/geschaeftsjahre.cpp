#include "finance/geschaeftsjahre.h"

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/kept.h"
#include "db/nach_commit.h"
#include "fmtde/fmtde.h"
#include "settings/settings.h"

namespace kh::finance {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

std::optional<year_month_day> tagLesen(const std::string& s) {
  if (!fmtde::isoDatumGueltig(s)) return std::nullopt;
  return year_month_day{std::chrono::year(std::stoi(s.substr(0, 4))),
                        std::chrono::month(unsigned(std::stoi(s.substr(5, 2)))),
                        std::chrono::day(unsigned(std::stoi(s.substr(8, 2))))};
}

std::string tagText(year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

std::string plusTage(const std::string& s, int n) {
  auto d = tagLesen(s);
  if (!d) return s;
  return tagText(year_month_day{sys_days{*d} + days(n)});
}

// The day before the same day one year later (a 29 February start ends on
// 28 February).
std::string zwoelfMonateAb(const std::string& start) {
  auto d = tagLesen(start);
  if (!d) return start;
  const year_month_day spaeter{d->year() + std::chrono::years(1), d->month(), d->day()};
  // An overflowing day (29 February of a common year) rolls into March.
  const sys_days tag = spaeter.ok() ? sys_days{spaeter}
                                    : sys_days{year_month_day{spaeter.year(), spaeter.month(), std::chrono::day(1)}} +
                                          days(int(unsigned(spaeter.day())) - 1);
  return tagText(year_month_day{tag - days(1)});
}

GeschaeftsjahrVorschlag vorschlag(const std::string& start, const std::string& ende) {
  GeschaeftsjahrVorschlag v;
  v.StartDate = start;
  v.EndDate = ende;
  v.Name = start.substr(0, 4) == ende.substr(0, 4) ? start.substr(0, 4) : start.substr(0, 4) + "/" + ende.substr(0, 4);
  return v;
}

template <class Q>
std::vector<FiscalYear> jahreLesen(Q&& q) {
  std::vector<FiscalYear> out;
  for (const auto& r :
       q.query("SELECT `id`, `name`, `start_date`, `end_date`, `is_closed` FROM `fiscal_years` ORDER BY `start_date`, `id`"))
    out.push_back({r.template get<int64_t>(0), r.template get<std::string>(1), normalizeDate(r.at(2)),
                   normalizeDate(r.at(3)), r.template get<int64_t>(4) != 0});
  return out;
}

const FiscalYear* jahrMit(const std::vector<FiscalYear>& jahre, const std::string& datum) {
  for (const auto& j : jahre)
    if (j.StartDate <= datum && datum <= j.EndDate) return &j;
  return nullptr;
}

std::string spanne(const GeschaeftsjahrVorschlag& v) {
  return fmtde::formatDateDE(v.StartDate) + "–" + fmtde::formatDateDE(v.EndDate);
}

}  // namespace

std::vector<FiscalYear> GeschaeftsjahreAufsteigend(db::Session& s) { return jahreLesen(s); }
std::vector<FiscalYear> GeschaeftsjahreAufsteigend(const db::DB& db) {
  // Kept while no fiscal year (nor anything else of the accounts) changed:
  // the start page and every posting form ask for them.
  const auto v = db.version(daten::kKonten);
  if (!v) return jahreLesen(db);
  using Jahre = std::shared_ptr<const std::vector<FiscalYear>>;
  static db::Kept<uint64_t, Jahre> gemerkt(8);
  return *gemerkt.get(v, v->source, [&] { return std::make_shared<const std::vector<FiscalYear>>(jahreLesen(db)); });
}

GeschaeftsjahrVorschlag FolgejahrNach(const std::string& ende) {
  const std::string start = plusTage(ende, 1);
  return vorschlag(start, zwoelfMonateAb(start));
}

bool Lueckenlos(const std::vector<FiscalYear>& jahre) {
  if (jahre.empty()) return false;
  for (size_t i = 1; i < jahre.size(); ++i)
    if (jahre[i].StartDate != plusTage(jahre[i - 1].EndDate, 1)) return false;
  return tagLesen(jahre.back().EndDate).has_value();
}

std::optional<GeschaeftsjahrVorschlag> AutomatischesGeschaeftsjahr(const std::vector<FiscalYear>& jahre,
                                                                   const std::string& datum,
                                                                   const std::string& heute) {
  if (!Lueckenlos(jahre) || !tagLesen(datum)) return std::nullopt;
  GeschaeftsjahrVorschlag v = FolgejahrNach(jahre.back().EndDate);
  if (datum < v.StartDate || datum > v.EndDate) return std::nullopt;
  // Only the year that has begun: on 1 January 2027 a posting of 2027
  // creates 2027, one dated 5 January 2028 asks for 2028 to be created.
  if (heute < v.StartDate || heute > v.EndDate) return std::nullopt;
  return v;
}

GeschaeftsjahrVorschlag FehlendesGeschaeftsjahr(const std::vector<FiscalYear>& jahre, const std::string& datum) {
  std::string start, naechsterStart;
  for (const auto& j : jahre) {
    if (j.EndDate < datum) start = std::max(start, plusTage(j.EndDate, 1));
    if (j.StartDate > datum && (naechsterStart.empty() || j.StartDate < naechsterStart)) naechsterStart = j.StartDate;
  }
  // A year that ended more than twelve months before the date leaves a gap
  // that the user decides about; the proposal is then the date's calendar
  // year.
  if (start.empty() || zwoelfMonateAb(start) < datum) start = datum.substr(0, 4) + "-01-01";
  std::string ende = zwoelfMonateAb(start);
  if (!naechsterStart.empty() && ende >= naechsterStart) ende = plusTage(naechsterStart, -1);
  return vorschlag(start, ende);
}

std::string KeinGeschaeftsjahrText(const std::vector<FiscalYear>& jahre, const std::string& datum) {
  if (!tagLesen(datum)) return "für dieses Datum existiert kein Geschäftsjahr";
  const GeschaeftsjahrVorschlag v = FehlendesGeschaeftsjahr(jahre, datum);
  return "für dieses Datum existiert kein Geschäftsjahr – das Geschäftsjahr " + v.Name + " (" + spanne(v) +
         ") ist nicht angelegt; bitte unter Buchhaltung › Geschäftsjahre anlegen";
}

int64_t GeschaeftsjahrFuerErsteBuchungTx(db::Tx& tx, const std::string& datum) {
  // Two first postings of the new year at once: the second waits for the
  // first one's year on the row of the last year, then finds it.
  auto jahre = jahreLesen(tx);
  if (!jahre.empty() && tx.dialect() == db::kMariaDB) {
    tx.queryOpt("SELECT `id` FROM `fiscal_years` WHERE `id` = ? FOR UPDATE", {jahre.back().ID});
    auto r = tx.queryOpt("SELECT `id` FROM `fiscal_years` WHERE ? BETWEEN `start_date` AND `end_date` LOCK IN SHARE MODE",
                         {datum});
    if (r) return r->get<int64_t>(0);
    jahre = jahreLesen(tx);
  }
  auto v = AutomatischesGeschaeftsjahr(jahre, datum, uhr::heuteISO());
  if (!v) throw KeinGeschaeftsjahr(KeinGeschaeftsjahrText(jahre, datum));
  const int64_t id =
      tx.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`, `is_closed`) VALUES (?, ?, ?, 0)",
              {v->Name, v->StartDate, v->EndDate})
          .lastInsertId;
  settings::SetWithCategoryTx(tx, kGeschaeftsjahrAngelegtHinweis,
                              v->Name + "|" + v->StartDate + "|" + v->EndDate + "|" + datum, "finance");
  // The audit entry stands or falls with the year, in the same transaction;
  // the year is the system's doing, so it names no user.
  tx.exec("INSERT INTO `audit_log` (`user_name`, `action`, `entity_type`, `entity_id`, `new_values`) VALUES (?, ?, ?, ?, ?)",
          {"System (erste Buchung vom " + fmtde::formatDateDE(datum) + ")", "auto_create", "fiscal_year",
           std::to_string(id),
           "{\"name\":\"" + v->Name + "\",\"start_date\":\"" + v->StartDate + "\",\"end_date\":\"" + v->EndDate +
               "\"}"});
  const std::string name = v->Name, tag = datum;
  db::nachCommit(tx, [name, tag, id] {
    log::line(log::kInfo, "Geschäftsjahr " + name + " mit der ersten Buchung vom " + fmtde::formatDateDE(tag) +
                              " angelegt (Nr. " + std::to_string(id) + ")");
  });
  return id;
}

GeschaeftsjahrLage GeschaeftsjahrLageAm(const db::DB& db, const std::string& heute, bool hinweisNehmen) {
  GeschaeftsjahrLage lage;
  const auto jahre = GeschaeftsjahreAufsteigend(db);
  if (const FiscalYear* j = jahrMit(jahre, heute)) {
    const std::string danach = plusTage(j->EndDate, 1);
    // From the first day of the year's last month, a following year that
    // nothing will create by itself once it has begun is due.
    if (!jahrMit(jahre, danach) && heute >= j->EndDate.substr(0, 8) + "01" &&
        !AutomatischesGeschaeftsjahr(jahre, danach, danach))
      lage.Fehlt = FehlendesGeschaeftsjahr(jahre, danach);
  } else if (!AutomatischesGeschaeftsjahr(jahre, heute, heute)) {
    lage.Fehlt = FehlendesGeschaeftsjahr(jahre, heute);
  }
  std::string notiz = settings::Get(db, kGeschaeftsjahrAngelegtHinweis, "");
  if (!notiz.empty()) {
    auto teile = split(notiz, '|');
    if (teile.size() == 4)
      lage.Angelegt = "Das Geschäftsjahr " + teile[0] + " (" + fmtde::formatDateDE(teile[1]) + "–" + fmtde::formatDateDE(teile[2]) +
                      ") wurde mit der ersten Buchung vom " + fmtde::formatDateDE(teile[3]) + " automatisch angelegt.";
    if (hinweisNehmen) settings::SetWithCategory(db, kGeschaeftsjahrAngelegtHinweis, "", "finance");
  }
  return lage;
}

}  // namespace kh::finance
