#include "finance/kontenfindung.h"

#include <cmath>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/strings.h"
#include "db/kept.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "schema/regel.h"

namespace kh::finance {

namespace {

bool nahe(double a, double b) { return std::abs(a - b) <= 0.01; }

// The rate of the chart's own account of a rate, as a literal of the
// statement (19 or 7; other rates have none): the rate is the account's
// stored fact, never its name, which the user may change.
const char* satzWert(double rate) { return nahe(rate, 19) ? "19" : (nahe(rate, 7) ? "7" : nullptr); }

// The first row of a read of the chart (and the businesses' accounts), kept
// while neither changed: every posting of an invoice or a payment finds its
// accounts this way.
std::optional<db::Row> kontoZeile(db::Session& s, daten::Arten arten, const std::string& sql,
                                  const db::Params& params = {}) {
  db::Rows r = db::behalteneZeilen(s, arten, sql, params);
  if (r.empty()) return std::nullopt;
  return r.front();
}

constexpr daten::Arten kKontoplan = daten::kKonten;
constexpr daten::Arten kBetriebskonten = daten::kKonten | daten::kBetriebe;

}  // namespace

std::string_view standardKontoNummer(std::string_view rahmen, Kontorolle rolle, double satz) {
  for (const auto& k : kStandardkonten)
    if (k.rahmen == rahmen && k.rolle == rolle && nahe(satz, k.satz)) return k.nummer;
  return {};
}

int64_t standardKontoID(db::Session& s, std::string_view rahmen, Kontorolle rolle, double satz) {
  const std::string_view nr = standardKontoNummer(rahmen, rolle, satz);
  if (nr.empty()) return 0;
  auto r = kontoZeile(
      s, kKontoplan,
      "SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ? AND `is_active` = 1 ORDER BY `id` LIMIT 1",
      {std::string(nr)});
  return r ? r->get<int64_t>(0) : 0;
}

namespace {

template <class Quelle>
int64_t kleinunternehmerErloes(Quelle& q) {
  // The numbers of both charts with their key: SKR03's 4200 is an expense.
  const db::Rows r = db::behalteneZeilen(
      q, kKontoplan,
      "SELECT `id` FROM `chart_of_accounts` WHERE `account_number` IN ('8195', '4200') AND `report_key` = 'sales' "
      "AND `is_active` = 1 ORDER BY `account_number` DESC, `id` LIMIT 1");
  return r.empty() ? 0 : r.front().get<int64_t>(0);
}

}  // namespace

int64_t KleinunternehmerErloesKontoID(db::Session& s) { return kleinunternehmerErloes(s); }

int64_t KleinunternehmerErloesKontoID(const db::DB& db) { return kleinunternehmerErloes(db); }

namespace {

// Whether an account stands for the rate: its stored rate is the rate, or
// it has none and the rate is one of the two every chart has accounts of
// (a chart imported without rates). A rate of 0 or below asks no rate.
bool kontoDesSatzes(db::Session& q, int64_t konto, double rate) {
  if (konto <= 0) return false;
  if (rate <= 0.005) return true;
  auto r = kontoZeile(q, kKontoplan, "SELECT `vat_rate` FROM `chart_of_accounts` WHERE `id` = ?", {konto});
  if (!r) return false;
  if (r->at(0).isNull()) return satzWert(rate) != nullptr;
  return std::abs(r->get<double>(0) - rate) < 0.005;
}

// The system's account of a report key whose stored rate is the rate (the
// exempt, EU and § 13b accounts carry another kind or are not the
// system's).
std::optional<db::Row> systemkontoDesSatzes(db::Session& s, const char* schluessel, double rate) {
  if (const char* satz = satzWert(rate))
    return kontoZeile(s, kKontoplan,
                      std::string("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = ? AND `is_active` = 1 "
                                  "AND `is_system` = 1 AND `vat_rate` = ") +
                          satz + " ORDER BY `account_number` LIMIT 1",
                      {schluessel});
  if (rate <= 0.005) return std::nullopt;
  return kontoZeile(s, kKontoplan,
                    "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = ? AND `is_active` = 1 AND "
                    "`is_system` = 1 AND `account_kind` IS NULL AND `vat_rate` = ? ORDER BY `account_number` LIMIT 1",
                    {schluessel, money::RoundN(rate, 2)});
}

}  // namespace

int64_t resolveRevenueAccountID(db::Session& s, int64_t betriebID, int64_t def, double rate) {
  if (betriebID > 0) {
    auto r = kontoZeile(s, kBetriebskonten, "SELECT `revenue_account_id` FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND "
                        "`vat_rate` = ?",
                        {betriebID, money::RoundN(rate, 2)});
    if (r && !r->at(0).isNull() && r->get<int64_t>(0) > 0) return r->get<int64_t>(0);
  }
  // The chart's account of the rate: among the sales accounts the system's
  // own one of that rate.
  if (auto r = systemkontoDesSatzes(s, "sales", rate)) return r->get<int64_t>(0);
  if (rate <= 0.005) return def;
  return kontoDesSatzes(s, def, rate) ? def : 0;
}

std::pair<int64_t, bool> resolveVatAccountID(db::Session& s, int64_t betriebID, std::string_view direction,
                                             int64_t def, bool defSet, double rate) {
  const bool input = direction == "input";
  auto r = kontoZeile(s, kBetriebskonten, std::string("SELECT ") + (input ? "`input_account_id`" : "`output_account_id`") +
                          " FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND `vat_rate` = ?",
                      {betriebID, money::RoundN(rate, 2)});
  if (r && !r->at(0).isNull()) return {r->get<int64_t>(0), true};
  if (auto a = systemkontoDesSatzes(s, input ? "input_vat" : "vat", rate)) return {a->get<int64_t>(0), true};
  if (rate <= 0.005) return {def, defSet};
  if (defSet && kontoDesSatzes(s, def, rate)) return {def, true};
  return {0, false};
}

std::string SatzText(double rate) { return fmtde::InputPctDE(money::RoundN(rate, 2)) + " %"; }

std::string KontoFehltText(Kontorolle rolle, double rate) {
  const char* konto = rolle == Kontorolle::Umsatzsteuer ? "Umsatzsteuerkonto"
                      : rolle == Kontorolle::Vorsteuer  ? "Vorsteuerkonto"
                                                        : "Erlöskonto";
  return "Für " + SatzText(rate) + " ist im Betrieb kein " + konto + " hinterlegt.";
}

schema::Steuersaetze SteuersaetzeDerTabelle(db::Session& s) {
  schema::Steuersaetze out;
  for (const auto& r : db::behalteneZeilen(s, daten::kStammdaten, schema::Steuersaetze::kAbfrage))
    out.hinzu(r.get<int64_t>(0), r.get<double>(1));
  return out;
}

void SatzkontenPruefen(db::Session& s, int64_t betriebID, double rate, SatzBedarf bedarf) {
  if (rate <= 0.005) return;
  int64_t defU = 0, defV = 0, defE = 0;
  if (betriebID > 0)
    if (auto b = kontoZeile(s, kBetriebskonten,
                            "SELECT COALESCE(`main_db_output_vat_account_id`, 0), COALESCE(`main_db_input_vat_account_id`, "
                            "0), COALESCE(`main_db_revenue_account_id`, 0) FROM `betriebe` WHERE `id` = ?",
                            {betriebID})) {
      defU = b->get<int64_t>(0);
      defV = b->get<int64_t>(1);
      defE = b->get<int64_t>(2);
    }
  if (bedarf.Umsatzsteuer && resolveVatAccountID(s, betriebID, "output", defU, defU > 0, rate).first <= 0)
    throw Invalid(KontoFehltText(Kontorolle::Umsatzsteuer, rate));
  if (bedarf.Vorsteuer && resolveVatAccountID(s, betriebID, "input", defV, defV > 0, rate).first <= 0)
    throw Invalid(KontoFehltText(Kontorolle::Vorsteuer, rate));
  if (bedarf.Erloes && resolveRevenueAccountID(s, betriebID, defE, rate) <= 0)
    throw Invalid(KontoFehltText(Kontorolle::Erloes, rate));
}

namespace {

// Both doors (in a transaction and outside) read the business's taxation
// through the kept rows, by the same statement: the history the schema's
// triggers write with every change (each row the scheme and the type from
// its day on), else (a business the update found without one) the
// business's own values for every day. `spalte` is "tax_scheme" or
// "taxation_type".
template <class Quelle>
std::vector<std::pair<std::string, std::string>> verlaufLesen(Quelle& q, int64_t betriebID, const char* spalte) {
  std::vector<std::pair<std::string, std::string>> out;
  if (betriebID <= 0) return out;
  const db::Rows verlauf = db::behalteneZeilen(
      q, daten::kBetriebe,
      "SELECT `valid_from`, `tax_scheme`, `taxation_type` FROM `betrieb_tax_schemes` WHERE `betrieb_id` = ? ORDER BY "
      "`valid_from`",
      {betriebID});
  const size_t i = std::string_view(spalte) == "tax_scheme" ? 1 : 2;
  for (const db::Row& r : verlauf) out.emplace_back(r.at(0).asString().substr(0, 10), r.get<std::string>(i));
  if (out.empty()) {
    const db::Rows r = db::behalteneZeilen(
        q, daten::kBetriebe, "SELECT COALESCE(`tax_scheme`, ''), COALESCE(`taxation_type`, '') FROM `betriebe` WHERE `id` = ?",
        {betriebID});
    if (!r.empty()) out.emplace_back("", r.front().get<std::string>(i - 1));
  }
  return out;
}

}  // namespace

std::string SteuerartAus(const std::vector<std::pair<std::string, std::string>>& verlauf, const std::string& datum) {
  // Before the first change the oldest known scheme holds.
  std::string art = verlauf.empty() ? std::string("standard") : verlauf.front().second;
  const std::string tag = datum.substr(0, 10);
  for (const auto& [ab, a] : verlauf)
    if (ab <= tag) art = a;
  return art.empty() ? "standard" : art;
}

std::vector<std::pair<std::string, std::string>> Steuerartverlauf(const db::DB& db, int64_t betriebID) {
  return verlaufLesen(db, betriebID, "tax_scheme");
}

std::string SteuerartAm(db::Session& s, int64_t betriebID, const std::string& datum) {
  return SteuerartAus(verlaufLesen(s, betriebID, "tax_scheme"), datum);
}

std::string SteuerartAm(const db::DB& db, int64_t betriebID, const std::string& datum) {
  return SteuerartAus(verlaufLesen(db, betriebID, "tax_scheme"), datum);
}

std::string VersteuerungAus(const std::vector<std::pair<std::string, std::string>>& verlauf, const std::string& datum) {
  std::string art = verlauf.empty() ? std::string("soll") : verlauf.front().second;
  const std::string tag = datum.substr(0, 10);
  for (const auto& [ab, a] : verlauf)
    if (ab <= tag) art = a;
  return art == "ist" ? "ist" : "soll";
}

namespace {
template <class Quelle>
std::vector<std::pair<std::string, std::string>> versteuerungLesen(Quelle& q, int64_t betriebID) {
  if (betriebID > 0) return verlaufLesen(q, betriebID, "taxation_type");
  // no business: the type new businesses are given
  const db::Rows r = db::behalteneZeilen(q, daten::kEinstellungen,
                                         "SELECT `value` FROM `settings` WHERE `key` = 'vat_taxation_type'");
  return {{"", r.empty() || r.front().at(0).isNull() ? std::string("soll") : trim(r.front().get<std::string>(0))}};
}
}  // namespace

std::vector<std::pair<std::string, std::string>> Versteuerungsverlauf(const db::DB& db, int64_t betriebID) {
  return versteuerungLesen(db, betriebID);
}

std::map<int64_t, std::vector<std::pair<std::string, std::string>>> VersteuerungsverlaeufeAller(const db::DB& db) {
  // The kept rows as verlaufLesen reads them, for all businesses in one
  // statement; a business without rows holds its own type for every day.
  std::map<int64_t, std::vector<std::pair<std::string, std::string>>> out;
  for (const db::Row& r : db::behalteneZeilen(
           db, daten::kBetriebe,
           "SELECT bt.`id`, h.`valid_from`, COALESCE(h.`taxation_type`, bt.`taxation_type`, '') FROM `betriebe` bt "
           "LEFT JOIN `betrieb_tax_schemes` h ON h.`betrieb_id` = bt.`id` ORDER BY bt.`id`, h.`valid_from`"))
    out[r.get<int64_t>(0)].emplace_back(r.at(1).isNull() ? std::string() : r.at(1).asString().substr(0, 10),
                                        r.get<std::string>(2));
  return out;
}

std::string VersteuerungAm(db::Session& s, int64_t betriebID, const std::string& datum) {
  return VersteuerungAus(versteuerungLesen(s, betriebID), datum);
}

std::string VersteuerungAm(const db::DB& db, int64_t betriebID, const std::string& datum) {
  return VersteuerungAus(versteuerungLesen(db, betriebID), datum);
}

bool VorsteuerAbzugsberechtigt(db::Session& s, int64_t betriebID, const std::string& datum) {
  return betriebID <= 0 || SteuerartAm(s, betriebID, datum) != "small_business";
}

bool VorsteuerAbzugsberechtigt(const db::DB& db, int64_t betriebID, const std::string& datum) {
  return betriebID <= 0 || SteuerartAm(db, betriebID, datum) != "small_business";
}

int64_t BankSachkontoDesBetriebs(db::Session& s, int64_t betriebID) {
  auto r = s.queryOpt(
      "SELECT b.`main_db_bank_chart_account_id`, ba.`chart_account_id` FROM `betriebe` b LEFT JOIN `bank_accounts` "
      "ba ON ba.`id` = b.`main_db_bank_account_id` WHERE b.`id` = ?",
      {betriebID});
  if (!r) return 0;
  if (auto k = r->opt<int64_t>(0); k && *k > 0) return *k;
  if (auto k = r->opt<int64_t>(1); k && *k > 0) return *k;
  return 0;
}

int64_t VerbindlichkeitskontoFuer(db::Session& s, int64_t contactID, int64_t betriebID) {
  if (contactID > 0) {
    auto r = s.queryOpt(
        "SELECT c.`creditor_account_id`, COALESCE(a.`is_active`, 0) FROM `contacts` c LEFT JOIN `chart_of_accounts` a "
        "ON a.`id` = c.`creditor_account_id` WHERE c.`id` = ?",
        {contactID});
    if (r && r->opt<int64_t>(0).value_or(0) > 0 && r->get<int64_t>(1) == 1) return *r->opt<int64_t>(0);
  }
  auto b = s.queryOpt("SELECT `main_db_payable_account_id` FROM `betriebe` WHERE `id` = ?", {betriebID});
  return b ? b->opt<int64_t>(0).value_or(0) : 0;
}

int64_t AccountByReportKey(db::Session& s, std::string_view key) {
  std::optional<db::Row> r;
  try {
    r = kontoZeile(s, kKontoplan,
                   "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = ? AND `is_active` = 1 ORDER BY "
                   "`account_number` LIMIT 1",
                   {std::string(key)});
  } catch (const std::exception&) {
    throw NotFound("kein Konto mit report_key \"" + std::string(key) + "\" gefunden", std::current_exception());
  }
  if (!r) throw NotFound("kein Konto mit report_key \"" + std::string(key) + "\" gefunden");
  return r->get<int64_t>(0);
}

int64_t AccountByNumber(db::Session& s, const std::vector<std::string>& numbers) {
  for (const auto& nr : numbers) {
    auto r = kontoZeile(
        s, kKontoplan,
        "SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ? AND `is_active` = 1 ORDER BY `id` LIMIT 1",
        {nr});
    if (r) return r->get<int64_t>(0);
  }
  return 0;
}

}  // namespace kh::finance
