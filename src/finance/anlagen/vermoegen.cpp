/*
 * Values what a business owns and owes at a given date and builds the net-worth statement from it.
 * Fixed assets are valued one by one, by manual valuation or depreciated book value; stock is
 * today's level with later movements taken back; the remaining lines come from account balances
 * grouped by report key. vermoegensbilanz joins the three sources, and VermoegensbilanzDataAt
 * reads the bookings once for all requested dates before calling it per date. Dates are compared
 * as text throughout, so they must be zero-padded ISO dates. Scope conditions append their own
 * parameters, so they have to be built in the order their placeholders appear in the SQL.
 */
#include "finance/anlagen/vermoegen.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "common/error.h"
#include "common/uhr.h"
#include "finance/anlagen/anlagen_intern.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

using anlagendetail::kAssetSelect;
using anlagendetail::scanAsset;

namespace {

// An asset without a report key counts as equipment, in the totals as well as in the label of the
// report.
std::string schluessel(const Asset& a) {
  return a.ReportKey && !a.ReportKey->empty() ? *a.ReportKey : std::string("fixed_equipment");
}

// "YYYY-MM-DD 00:00:00" of the day after the date.
std::string folgetagBeginn(const std::string& datum) {
  // Used as an inclusive lower bound for "after the date", so movements at any time on the date
  // itself still belong to it. Going through sys_days carries month and year ends: 2024-02-28
  // becomes 2024-02-29 00:00:00.
  auto ymd = parseISODate(datum);
  if (!ymd) throw Invalid("Stichtag ist kein Datum: " + datum);
  return uhr::isoDatum(std::chrono::year_month_day{std::chrono::sys_days{*ymd} + std::chrono::days{1}}) +
         " 00:00:00";
}

// The latest manual valuation of every asset up to the date (ties: the
// higher id), read at once instead of one query per asset; an empty value
// stands as none.
std::map<int64_t, std::optional<double>> manuelleWerte(const db::DB& db, const std::string& date) {
  // The ascending order does the work: each later row overwrites the earlier one of its asset, so
  // 900 from March gives way to 700 from June. A NULL as the latest value overwrites too and sends
  // the asset back to its book value.
  std::map<int64_t, std::optional<double>> out;
  try {
    for (const auto& r : db.query("SELECT `asset_id`, `value` FROM `asset_valuations` WHERE `method` = 'manual' AND "
                                  "`valuation_date` <= ? ORDER BY `asset_id`, `valuation_date`, `id`",
                                  {date}))
      out[r.get<int64_t>(0)] = r.at(1).isNull() ? std::nullopt : std::optional<double>(r.get<double>(1));
  } catch (...) {
    rethrowWrapped("Bewertungen der Anlagen konnten nicht gelesen werden");
  }
  return out;
}

double wertMit(const std::map<int64_t, std::optional<double>>& manuell, const std::string& date, const Asset& a) {
  auto it = manuell.find(a.ID);
  return anlagendetail::wertZumStichtag(a, date, it == manuell.end() ? std::nullopt : it->second);
}

// The warehouses of the scope: those of its businesses and the central ones.
std::string lagerBedingung(const std::string& spalte, const Betriebsbereich& bereich, db::Params& p) {
  // An unrestricted scope adds neither text nor parameters. Otherwise the parameters go to the end
  // of p, so the call must come when every earlier placeholder of the statement already has its
  // value. NULLIF makes a stored 0 equal to NULL, the mark of a central warehouse.
  if (!bereich.Restricted) return "";
  return " AND " + spalte + " IN (SELECT w.`id` FROM `warehouses` w WHERE 1 = 1" +
         bereich.bedingung("NULLIF(w.`betrieb_id`, 0)", p) + ")";
}

}  // namespace

// Reads the first ten characters and ignores what follows, so a date with a time is accepted.
// Every digit is checked, and ok() refuses dates such as 2023-02-30. Short or malformed text gives
// nullopt, not an exception.
std::optional<std::chrono::year_month_day> parseISODate(std::string_view s) {
  s = s.substr(0, 10);
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int teile[3] = {0, 0, 0};
  const std::pair<std::size_t, std::size_t> felder[3] = {{0, 4}, {5, 2}, {8, 2}};
  for (int i = 0; i < 3; ++i)
    for (std::size_t j = felder[i].first; j < felder[i].first + felder[i].second; ++j) {
      if (s[j] < '0' || s[j] > '9') return std::nullopt;
      teile[i] = teile[i] * 10 + (s[j] - '0');
    }
  std::chrono::year_month_day d{std::chrono::year{teile[0]}, std::chrono::month{unsigned(teile[1])},
                                std::chrono::day{unsigned(teile[2])}};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::string nowDateString() { return uhr::heuteISO(); }

namespace anlagendetail {

// The order of the tests is the rule: disposed or not yet acquired means 0, even if a manual value
// exists; then the manual value; then the depreciated book value. An asset disposed of on the date
// itself is already gone, while one acquired on that date counts. Assets with the "pool" method
// ignore the disposal and keep depreciating.
double wertZumStichtag(const Asset& a, const std::string& date, std::optional<double> manuell) {
  if (a.DisposedDate && *a.DisposedDate <= date && a.DepreciationMethod != "pool") return 0;
  if (a.AcquisitionDate.empty() || a.AcquisitionDate > date) return 0;
  if (manuell) return *manuell;
  return afaBookValueAt(a, date);
}

}  // namespace anlagendetail

// Value of a single asset, with its own query for the manual valuation. The rules repeat those of
// wertZumStichtag, and the descending order with LIMIT 1 picks the same row that manuelleWerte
// keeps, so a change to one has to be made to the other. The first two tests come before the query
// and save it for assets worth 0.
double valuationAt(const db::DB& db, const std::string& date, const Asset& a) {
  if (a.DisposedDate && *a.DisposedDate <= date && a.DepreciationMethod != "pool") return 0;
  if (a.AcquisitionDate.empty() || a.AcquisitionDate > date) return 0;
  std::optional<db::Row> manuell;
  try {
    manuell = db.queryOpt(
        "SELECT `value` FROM `asset_valuations` WHERE `asset_id` = ? AND `method` = 'manual' AND `valuation_date` <= ? "
        "ORDER BY `valuation_date` DESC, `id` DESC LIMIT 1",
        {a.ID, date});
  } catch (...) {
    rethrowWrapped("Bewertung der Anlage " + a.InventoryNumber + " konnte nicht gelesen werden");
  }
  if (manuell && !manuell->at(0).isNull()) return manuell->get<double>(0);
  return afaBookValueAt(a, date);
}

InventoryTotals InventoryTotalsAt(const db::DB& db, const std::string& date, const Betriebsbereich& bereich) {
  InventoryTotals t;
  std::vector<Asset> anlagen;
  try {
    // The two dates fill the placeholders of the WHERE clause; the scope adds its own behind them.
    db::Params p{date, date};
    const std::string scope = bereich.bedingung("NULLIF(a.`betrieb_id`, 0)", p);
    for (const auto& r : db.query(std::string(kAssetSelect) +
                                      " WHERE a.`acquisition_date` <= ? AND (a.`disposed_date` IS NULL OR "
                                      "a.`disposed_date` > ?)" +
                                      scope + " ORDER BY a.`inventory_number`, a.`id`",
                                  p))
      anlagen.push_back(scanAsset(r));
  } catch (...) {
    rethrowWrapped("Anlagen konnten nicht gelesen werden");
  }
  const auto manuell = manuelleWerte(db, date);
  for (const auto& a : anlagen) {
    const double wert = wertMit(manuell, date, a);
    // Fully written-off assets, and those with a manual value of 0, do not appear in the items.
    if (wert == 0) continue;
    const std::string k = schluessel(a);
    // Only this key makes a financial asset; every other key, known or not, counts among the
    // tangible assets. The sums stay unrounded here and are rounded when the statement is built.
    const bool finanz = k == "financial_assets";
    (finanz ? t.Finanzanlagen : t.Sachanlagen) += wert;
    t.Items.push_back({a.ID, a.InventoryNumber, a.Name, finanz ? "finanzanlagen" : "sachanlagen", k, wert});
  }
  return t;
}

// One group per business with a formatted line per asset and a sum. The valuation goes through
// wertMit, so a disposed asset is read from the database but drops out with the value 0.
std::vector<InventoryReportGroup> InventoryReportData(const db::DB& db, const std::string& date,
                                                      const Betriebsbereich& bereich) {
  std::vector<Asset> anlagen;
  try {
    db::Params p;
    const std::string scope = bereich.bedingung("NULLIF(a.`betrieb_id`, 0)", p);
    for (const auto& r : db.query(std::string(kAssetSelect) + " WHERE 1 = 1" + scope +
                                      " ORDER BY CASE WHEN a.`betrieb_id` IS NULL THEN 1 ELSE 0 END, b.`name`, "
                                      "a.`inventory_number`, a.`id`",
                                  p))
      anlagen.push_back(scanAsset(r));
  } catch (...) {
    rethrowWrapped("Anlagen konnten nicht gelesen werden");
  }
  const auto manuell = manuelleWerte(db, date);
  static const std::map<std::string, std::string> kSchluessel = {
      {"fixed_property", "Sachanlagen – Grundstücke und Gebäude"},
      {"fixed_equipment", "Sachanlagen – Betriebs- und Geschäftsausstattung"},
      {"financial_assets", "Finanzanlagen / Beteiligungen"}};
  std::map<int64_t, InventoryReportGroup> gruppen;
  for (const auto& a : anlagen) {
    const double wert = wertMit(manuell, date, a);
    if (wert == 0) continue;
    // Assets without a business share the group 0. A group comes into being only with its first
    // asset of value, so no empty group is returned.
    auto& g = gruppen[a.BetriebID.value_or(0)];
    const std::string name = a.BetriebName.value_or("");
    if (g.Label.empty()) g.Label = name.empty() ? "Ohne Gliederung" : name;
    std::string label = a.InventoryNumber + " – " + a.Name;
    // A report key outside the table adds nothing to the label.
    if (auto it = kSchluessel.find(schluessel(a)); it != kSchluessel.end()) label += " (" + it->second + ")";
    g.Rows.push_back({label, fmtde::Money(wert)});
    g.Sum += wert;
  }
  std::vector<InventoryReportGroup> out;
  for (auto& [id, g] : gruppen) {
    // Rounded once after adding up, which removes the noise of the floating-point sum.
    g.Sum = money::Round2(g.Sum);
    out.push_back(std::move(g));
  }
  return out;
}

// Values the stock per variant at cost price. For a past date the current level is rolled back: 12
// pieces now and a net 5 received since then give 7 at the date. An empty date, today or a later
// date takes the current levels as they are.
StockValue BetriebeStockValue(const db::DB& db, const std::string& date, const Betriebsbereich& bereich) {
  StockValue s;
  s.Historical = !date.empty() && date < nowDateString();
  std::map<int64_t, double> zurueck;
  if (s.Historical) {
    try {
      db::Params p{folgetagBeginn(date)};
      // Must be the same scope as for the levels below; otherwise movements would be taken back
      // from warehouses whose stock was never counted.
      const std::string lager = lagerBedingung("`warehouse_id`", bereich, p);
      for (const auto& r : db.query("SELECT `variant_id`, SUM(`quantity`) FROM `stock_movements` WHERE `created_at` >= ? "
                                    "AND `movement_type` NOT IN ('reservation', 'release')" +
                                        lager + " GROUP BY `variant_id`",
                                    p))
        zurueck[r.get<int64_t>(0)] = r.get<double>(1);
    } catch (...) {
      rethrowWrapped("Lagerbewegungen nach dem Stichtag konnten nicht gelesen werden");
    }
  }
  try {
    // The levels summed per variant in one grouped pass (a sum per variant
    // row made MariaDB read the levels once for every variant).
    db::Params p;
    // A new parameter list, since the one above starts with the date, which this statement has no
    // placeholder for.
    const std::string lager = lagerBedingung("l.`warehouse_id`", bereich, p);
    for (const auto& r :
         db.query("SELECT v.`id`, v.`sku`, p.`name`, v.`name_suffix`, COALESCE(v.`cost_price`, 0), "
                  "COALESCE(l.`menge`, 0) FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` "
                  "LEFT JOIN (SELECT l.`variant_id`, SUM(l.`quantity`) AS `menge` FROM `stock_levels` l WHERE 1 = 1" +
                      lager + " GROUP BY l.`variant_id`) l ON l.`variant_id` = v.`id` ORDER BY v.`id`",
                  p)) {
      double menge = r.get<double>(5);
      // The LEFT JOIN also returns variants without any level, and they matter here: 0 now with 4
      // pieces issued since, a movement of -4, gives 4 at the date.
      if (auto it = zurueck.find(r.get<int64_t>(0)); it != zurueck.end()) menge -= it->second;
      // A negative quantity does not reduce the total; the variant is left out.
      if (menge <= 0) continue;
      const double preis = r.get<double>(4);
      // Each position is rounded before it is added, so the total equals the sum of the values
      // shown.
      const double wert = money::Round2(menge * preis);
      if (wert == 0) continue;
      std::string name = r.get<std::string>(2);
      if (std::string zusatz = r.get<std::string>(3); !zusatz.empty()) name += " " + zusatz;
      s.Positions.push_back({r.get<std::string>(1), name, menge, preis, wert});
      s.Total += wert;
    }
  } catch (...) {
    rethrowWrapped("Lagerbestand konnte nicht gelesen werden");
  }
  s.Total = money::Round2(s.Total);
  return s;
}

namespace {

// The balances of the asset and liability accounts per report key at each
// of the dates.
struct SaldenJeSchluessel {
  std::map<std::string, double> Aktiva, Passiva;
};

// One grouped pass over the bookings up to the latest date, summed per
// (debit, credit) pair with one sum per date, the few pairs added up here
// per account type and report key. Summing each side on its own joined to
// the accounts, for each type and date, read the bookings eight times for
// one net-worth page; MariaDB took many seconds for each at a million
// bookings.
std::vector<SaldenJeSchluessel> saldenJeSchluessel(const db::DB& db, const std::vector<std::string>& daten,
                                                   const Betriebsbereich& bereich) {
  // One result per date, in the order given. An empty list has to leave here, because the latest
  // date is dereferenced below.
  std::vector<SaldenJeSchluessel> out(daten.size());
  if (daten.empty()) return out;
  struct Art {
    bool aktiv;
    std::string schluessel;
  };
  std::map<int64_t, Art> konten;
  try {
    for (const auto& r : db.query("SELECT `id`, `account_type`, `report_key` FROM `chart_of_accounts` WHERE "
                                  "`account_type` IN ('asset', 'liability')")) {
      std::string k = r.opt<std::string>(2).value_or("");
      // The placeholder key is in neither of the two key sets of vermoegensbilanz, so these
      // balances end up in the "other" lines instead of being lost.
      if (k.empty()) k = "_none";
      konten.emplace(r.get<int64_t>(0), Art{r.get<std::string>(1) == "asset", std::move(k)});
    }
    std::string spalten;
    db::Params p;
    // One sum column per date, so date i is read back from column 2 + i. These placeholders stand
    // in the SELECT list, hence their values come before the latest date and the scope.
    for (const auto& d : daten) {
      spalten += ", SUM(CASE WHEN b.`booking_date` <= ? THEN b.`amount` ELSE 0 END)";
      p.push_back(d);
    }
    p.push_back(*std::max_element(daten.begin(), daten.end()));
    const std::string scope = bereich.bedingung("b.`betrieb_id`", p);
    for (const auto& r : db.query("SELECT b.`debit_account_id`, b.`credit_account_id`" + spalten +
                                      " FROM `bookings` b WHERE b.`booking_date` <= ? AND (b.`is_cancelled` IS NULL "
                                      "OR b.`is_cancelled` = 0)" +
                                      scope + " GROUP BY b.`debit_account_id`, b.`credit_account_id`",
                                  p)) {
      // Accounts of other types are not in the map, so that side of a booking is skipped while the
      // other still counts: an expense paid from the bank only lowers the bank.
      const auto soll = konten.find(r.opt<int64_t>(0).value_or(0));
      const auto haben = konten.find(r.opt<int64_t>(1).value_or(0));
      for (size_t i = 0; i < daten.size(); ++i) {
        const double betrag = r.opt<double>(2 + int(i)).value_or(0);
        // Assets grow on the debit side, liabilities on the credit side. A loan of 1000 paid into
        // the bank adds 1000 to the bank here and 1000 to the loan below; paying a supplier 200
        // takes 200 off both the payables and the bank.
        if (soll != konten.end())
          (soll->second.aktiv ? out[i].Aktiva : out[i].Passiva)[soll->second.schluessel] +=
              soll->second.aktiv ? betrag : -betrag;
        if (haben != konten.end())
          (haben->second.aktiv ? out[i].Aktiva : out[i].Passiva)[haben->second.schluessel] +=
              haben->second.aktiv ? -betrag : betrag;
      }
    }
  } catch (...) {
    rethrowWrapped("Kontensalden konnten nicht gelesen werden");
  }
  return out;
}

// Declared ahead because VermoegensbilanzDataAt calls it before its definition further down.
VermoegensbilanzResult vermoegensbilanz(const db::DB& db, const std::string& date, const SaldenJeSchluessel& salden,
                                        bool includeStock, const Betriebsbereich& bereich);

}  // namespace

// Both sides are computed in any case and the requested one is handed out. An account type other
// than "asset" or "liability" gives an empty map.
std::map<std::string, double> glBalancesByReportKey(const db::DB& db, const std::string& accountType,
                                                    const std::string& date, const Betriebsbereich& bereich) {
  auto salden = saldenJeSchluessel(db, {date}, bereich);
  if (accountType == "asset") return std::move(salden.front().Aktiva);
  if (accountType == "liability") return std::move(salden.front().Passiva);
  return {};
}

// The bookings are read once for all dates, while assets and stock are read again for each. The
// results keep the order of the dates.
std::vector<VermoegensbilanzResult> VermoegensbilanzDataAt(const db::DB& db, const std::vector<std::string>& dates,
                                                           bool includeStock, const Betriebsbereich& bereich) {
  const auto salden = saldenJeSchluessel(db, dates, bereich);
  std::vector<VermoegensbilanzResult> out;
  for (size_t i = 0; i < dates.size(); ++i)
    out.push_back(vermoegensbilanz(db, dates[i], salden[i], includeStock, bereich));
  return out;
}

VermoegensbilanzResult VermoegensbilanzData(const db::DB& db, const std::string& date, bool includeStock,
                                            const Betriebsbereich& bereich) {
  return std::move(VermoegensbilanzDataAt(db, {date}, includeStock, bereich).front());
}

namespace {

VermoegensbilanzResult vermoegensbilanz(const db::DB& db, const std::string& date, const SaldenJeSchluessel& salden,
                                        bool includeStock, const Betriebsbereich& bereich) {
  const auto& A = salden.Aktiva;
  const auto& L = salden.Passiva;
  InventoryTotals I = InventoryTotalsAt(db, date, bereich);
  StockValue S = includeStock ? BetriebeStockValue(db, date, bereich) : StockValue{};

  // Keys that have a place of their own in the statement; all others are collected in the "other"
  // line of their side. The two fixed keys are listed although no line reads them from the ledger:
  // tangible assets come from the asset register, and without the entry their ledger balance would
  // be counted a second time.
  static const std::set<std::string> kBesitz = {"fixed_property", "fixed_equipment", "financial_assets",
                                                "trade_receivables", "cash", "bank", "other_receivables",
                                                "securities", "clearing", "input_vat"};
  static const std::set<std::string> kSchuld = {"provisions", "bank_loans", "loans", "trade_payables",
                                                "down_payments", "vat", "vat_prepayment", "payroll_tax",
                                                "payroll_payables", "expense_claims", "other_payables"};
  auto wert = [](const std::map<std::string, double>& m, const char* k) {
    auto it = m.find(k);
    return it == m.end() ? 0.0 : it->second;
  };
  double sonstBesitz = 0, sonstSchuld = 0;
  for (const auto& [k, v] : A)
    if (!kBesitz.count(k)) sonstBesitz += v;
  for (const auto& [k, v] : L)
    if (!kSchuld.count(k)) sonstSchuld += v;
  // Each line is rounded by itself and the totals add the rounded lines, so the printed figures
  // add up: two lines of 100.004 show 100.00 each and total 200.00, not 200.01.
  auto g = [](const char* label, double v) { return VermoegenGroup{label, money::Round2(v)}; };

  VermoegensbilanzResult r;
  r.To = date;
  // The groups are filled by position, so their order must follow the members of the target. All
  // have the same type, and a swap would compile and put a value under the wrong line.
  r.Besitz = {g("I. Sachanlagen", I.Sachanlagen),
              g("II. Finanzanlagen", I.Finanzanlagen + wert(A, "financial_assets")),
              g("I. Vorräte (Warenbestand)", S.Total),
              g("II. Forderungen aus Lieferungen und Leistungen", wert(A, "trade_receivables")),
              g("III. Kassenbestand und Bankguthaben", wert(A, "cash") + wert(A, "bank")),
              g("IV. Sonstige Vermögensgegenstände", sonstBesitz + wert(A, "other_receivables") +
                                                        wert(A, "securities") + wert(A, "clearing") +
                                                        wert(A, "input_vat"))};
  r.Schuld = {g("A. Rückstellungen", wert(L, "provisions")),
              g("I. gegenüber Kreditinstituten", wert(L, "bank_loans")),
              g("II. aus Lieferungen und Leistungen", wert(L, "trade_payables")),
              g("III. gegenüber sonstigen Darlehensgebern", wert(L, "loans")),
              g("IV. Erhaltene Anzahlungen", wert(L, "down_payments")),
              g("V. Steuerverbindlichkeiten", wert(L, "vat") + wert(L, "vat_prepayment") + wert(L, "payroll_tax")),
              g("VI. Sonstige Verbindlichkeiten", sonstSchuld + wert(L, "payroll_payables") +
                                                     wert(L, "expense_claims") + wert(L, "other_payables"))};
  const auto& b = r.Besitz;
  const auto& s = r.Schuld;
  r.BesitzTotal = money::Round2(b.AnlageI.Value + b.AnlageII.Value + b.UmlaufI.Value + b.UmlaufII.Value +
                                b.UmlaufIII.Value + b.UmlaufIV.Value);
  r.SchuldTotal = money::Round2(s.Rueckstellungen.Value + s.VerbI.Value + s.VerbII.Value + s.VerbIII.Value +
                                s.VerbIV.Value + s.VerbV.Value + s.VerbVI.Value);
  r.Reinvermoegen = money::Round2(r.BesitzTotal - r.SchuldTotal);
  // The ledger balance of the tangible assets only serves for comparison with the register. With
  // 10000 in the ledger and 9600 in the register, FixedDiff is 400; neither figure enters the
  // totals.
  r.FixedGL = money::Round2(wert(A, "fixed_property") + wert(A, "fixed_equipment"));
  r.FixedDiff = money::Round2(r.FixedGL - I.Sachanlagen);
  r.Inventory = std::move(I);
  r.Stock = std::move(S);
  return r;
}

}  // namespace

}  // namespace kh::finance
