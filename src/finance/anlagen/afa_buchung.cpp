// The depreciation plan of an asset and the yearly depreciation posting.
#include <algorithm>
#include <cstdio>

#include "afa/afa.h"
#include "common/error.h"
#include "common/strings.h"
#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/anlagen_intern.h"
#include "finance/ledger.h"
#include "finance/ledger_intern.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

using namespace anlagendetail;
using ledgerdetail::idOrNull;

// Satz is kept as a fraction and shown in percent, so 0.25 comes out as 25. Rounding after the
// multiplication keeps two decimals of the percentage.
double AfaYearAmount::SatzProzent() const { return money::Round2(Satz * 100); }

// The plan is computed anew from the asset's own data on each call; nothing posted is read. A
// change to cost, useful life, method or disposal date therefore changes past years of the plan
// too, while rows in asset_depreciations stay as they were posted.
std::vector<AfaYearAmount> AfaSchedule(const Asset& a) {
  std::vector<AfaYearAmount> out;
  for (const auto& j : afa::Plan(a.AcquisitionDate, a.AcquisitionCost, a.ResidualValue, a.UsefulLifeYears,
                                 a.DepreciationMethod, a.DisposedDate.value_or(""))) {
    // The values are matched to the fields of AfaYearAmount by position. Several neighbours are
    // plain numbers, so a field moved in the struct could still compile here and end up with the
    // wrong value.
    out.push_back({j.Jahr, j.Betrag, j.Monate, j.BuchwertDanach, j.Methode, j.VonMonat, j.VerteilMonate, j.Linear,
                   j.Satz});
  }
  return out;
}

AfaYearAmount AfaAmountForYear(const Asset& a, int year) {
  for (const auto& j : AfaSchedule(a))
    if (j.Year == year) return j;
  // A year outside the plan is no error. The result keeps the default amount and carries the
  // current book value, and the callers in this module recognise it by testing Amount > 0.
  AfaYearAmount leer;
  leer.Year = year;
  leer.BookValueAfter = a.CurrentBookValue;
  leer.Method = a.DepreciationMethod;
  return leer;
}

// Gives the planned book value at a date, not the posted one. With a cost of 12000, 2000 planned
// for 2024 and a date in June 2025, the result is 12000 - 2000 minus what BisMonat(6) reports for
// 2025. Dates are compared as text, which needs the year-month-day form. Before the acquisition
// the value is 0.
double afaBookValueAt(const Asset& a, const std::string& date) {
  if (a.AcquisitionDate.empty() || date < a.AcquisitionDate) return 0;
  // Seven characters are the length of "YYYY-MM". The check has to come before zahl, which indexes
  // into the date without looking at its length.
  if (a.DepreciationMethod == "none" || date.size() < 7 || a.AcquisitionDate.size() < 7)
    return money::Round2(a.AcquisitionCost);
  // Reads n digits from position von. One character that is no digit makes the whole part 0, and a
  // month of 0 is then raised to 1 by the clamp.
  auto zahl = [&](std::size_t von, std::size_t n) {
    int v = 0;
    for (std::size_t i = von; i < von + n; ++i) {
      if (date[i] < '0' || date[i] > '9') return 0;
      v = v * 10 + (date[i] - '0');
    }
    return v;
  };
  const int jahr = zahl(0, 4);
  const int monat = std::clamp(zahl(5, 2), 1, 12);
  // Each subtraction is rounded to cents, so that binary fractions do not add up over a long plan.
  double wert = money::Round2(a.AcquisitionCost);
  for (const auto& j : afa::Plan(a.AcquisitionDate, a.AcquisitionCost, a.ResidualValue, a.UsefulLifeYears,
                                 a.DepreciationMethod, a.DisposedDate.value_or(""))) {
    // Earlier years count in full, the year of the date up to its month, and later years not at
    // all.
    if (j.Jahr < jahr) wert = money::Round2(wert - j.Betrag);
    if (j.Jahr == jahr) wert = money::Round2(wert - j.BisMonat(monat));
  }
  // The residual value is the floor, also when the rounded yearly amounts add up to slightly more
  // than the depreciable part.
  return wert < a.ResidualValue ? money::Round2(a.ResidualValue) : wert;
}

// Oldest acquisition first, then by inventory number as text, so "INV-10" comes before "INV-9"
// when the dates are equal.
void afaSortAssets(std::vector<Asset>& assets) {
  std::stable_sort(assets.begin(), assets.end(), [](const Asset& x, const Asset& y) {
    if (x.AcquisitionDate != y.AcquisitionDate) return x.AcquisitionDate < y.AcquisitionDate;
    return x.InventoryNumber < y.InventoryNumber;
  });
}

std::set<int> AssetRepository::PostedYears(int64_t assetID) const {
  std::set<int> out;
  for (const auto& r : DB.query("SELECT `year` FROM `asset_depreciations` WHERE `asset_id` = ?", {assetID}))
    out.insert(int(r.get<int64_t>(0)));
  return out;
}

std::vector<AfaDepreciation> AssetRepository::PostedDepreciations(int year, const Betriebsauswahl& erlaubt) const {
  // Declared outside the try block because the rows are used after it.
  db::Rows rows;
  try {
    // The join to assets supplies the business for the filter. The booking is joined with LEFT
    // JOIN, so a depreciation without a matching booking is still listed, with an empty booking
    // number.
    rows = DB.query(
        "SELECT d.`id`, d.`asset_id`, a.`inventory_number`, a.`name`, d.`year`, d.`amount`, d.`book_value_after`, "
        "d.`months`, d.`method`, d.`booking_id`, b.`booking_number` FROM `asset_depreciations` d JOIN `assets` a ON "
        "a.`id` = d.`asset_id` LEFT JOIN `bookings` b ON b.`id` = d.`booking_id` WHERE d.`year` = ? AND " +
            betriebBedingung("a.`betrieb_id`", erlaubt) + " ORDER BY a.`inventory_number`",
        {year});
  } catch (const std::exception& e) {
    throw Error(std::string("gebuchte AfA konnte nicht geladen werden: ") + e.what(), std::current_exception());
  }
  std::vector<AfaDepreciation> out;
  // The indexes follow the column order of the SELECT above and have to be changed together with
  // it. The last two columns may be NULL and are therefore read with opt.
  for (const auto& r : rows)
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<std::string>(3),
                   int(r.get<int64_t>(4)), r.get<double>(5), r.get<double>(6), int(r.get<int64_t>(7)),
                   r.get<std::string>(8), r.opt<int64_t>(9), r.opt<std::string>(10)});
  return out;
}

namespace {

// A betriebID of 0 or less means no narrowing beyond erlaubt. An asset without a business counts
// as 0 and so drops out as soon as one business is asked for. The sort replaces the order that
// List delivers.
std::vector<Asset> assetsOf(const AssetRepository& repo, int64_t betriebID, const Betriebsauswahl& erlaubt) {
  std::vector<Asset> out;
  for (auto& a : repo.List(erlaubt))
    if (betriebID <= 0 || a.BetriebID.value_or(0) == betriebID) out.push_back(std::move(a));
  afaSortAssets(out);
  return out;
}

}  // namespace

std::pair<std::vector<AfaYearAmount>, std::vector<Asset>> AssetRepository::PreviewYear(
    int year, int64_t betriebID, const Betriebsauswahl& erlaubt) const {
  // Both vectors are filled in step: first[i] is the year amount of the asset in second[i].
  // Whether the year has been posted already is not checked here; PostedYears answers that.
  std::pair<std::vector<AfaYearAmount>, std::vector<Asset>> out;
  for (auto& a : assetsOf(*this, betriebID, erlaubt)) {
    AfaYearAmount j = AfaAmountForYear(a, year);
    if (j.Amount > 0) {
      out.first.push_back(j);
      out.second.push_back(std::move(a));
    }
  }
  return out;
}

std::vector<Asset> AssetRepository::UnvollstaendigeAnlagen(int64_t betriebID, const Betriebsauswahl& erlaubt) const {
  // Create refuses a linear asset without a useful life and stores at least 1 year, so a row found
  // here did not get its useful life from Create. Disposed assets and those without cost are left
  // out.
  std::vector<Asset> out;
  for (auto& a : assetsOf(*this, betriebID, erlaubt))
    if (a.DepreciationMethod == "linear" && a.UsefulLifeYears <= 0 && a.AcquisitionCost > 0 && !a.DisposedDate)
      out.push_back(std::move(a));
  return out;
}

namespace anlagendetail {

// Written as a template so that the same search runs on the plain connection and inside a
// transaction. The order is the asset's own account, the account for gwg or pool, the configured
// account, then the first "afa" account. The bool is false when none of them is found.
template <class Leser>
std::pair<int64_t, bool> aufwandskontoAus(Leser& q, const Asset& a) {
  if (a.ExpenseAccountID && *a.ExpenseAccountID > 0) return {*a.ExpenseAccountID, true};
  const std::string key = a.DepreciationMethod == "gwg" ? "gwg" : (a.DepreciationMethod == "pool" ? "sammelposten" : "afa");
  int64_t setting = 0;
  if (auto r = q.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'afa_expense_account'"))
    setting = std::atoll(r->template get<std::string>(0).c_str());
  // Sorting by length first puts account numbers of digits into numeric order: "900" comes before
  // "4830", which plain text order would reverse.
  auto erstes = [&](const std::string& k) -> int64_t {
    auto r = q.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_type` = 'expense' AND `report_key` = ? "
                        "AND `is_active` = 1 ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1",
                        {k});
    return r ? r->template get<int64_t>(0) : 0;
  };
  // For gwg and pool the account with the matching report key wins over the setting. A pool asset
  // without a "sammelposten" account falls through to the setting and then to "afa".
  if (key != "afa")
    if (int64_t id = erstes(key)) return {id, true};
  // atoll yields 0 for text that is no number, so an unreadable setting is passed over like a
  // missing one.
  if (setting >= 1) return {setting, true};
  if (int64_t id = erstes("afa")) return {id, true};
  return {0, false};
}

// Same pattern for the balance sheet side: the asset's own account, then the first active account
// with its report key, then "fixed_equipment". The last step is skipped when that key was already
// tried.
template <class Leser>
std::pair<int64_t, bool> anlagekontoAus(Leser& q, const Asset& a) {
  if (a.AccountID && *a.AccountID > 0) return {*a.AccountID, true};
  std::string key = (a.ReportKey && !a.ReportKey->empty()) ? *a.ReportKey : "fixed_equipment";
  auto erstes = [&](const std::string& k) -> int64_t {
    auto r = q.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_type` = 'asset' AND `report_key` = ? "
                        "AND `is_active` = 1 ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1",
                        {k});
    return r ? r->template get<int64_t>(0) : 0;
  };
  if (int64_t id = erstes(key)) return {id, true};
  if (key != "fixed_equipment")
    if (int64_t id = erstes("fixed_equipment")) return {id, true};
  return {0, false};
}

// Plain functions over the templates, whose bodies exist in this file; the lookup then reads
// through the caller's transaction.
std::pair<int64_t, bool> aufwandskontoTx(db::Tx& tx, const Asset& a) { return aufwandskontoAus(tx, a); }
std::pair<int64_t, bool> anlagekontoTx(db::Tx& tx, const Asset& a) { return anlagekontoAus(tx, a); }

// Posts one year of one asset: ledger booking, depreciation row, new book value and a valuation
// entry. The caller has to hold the lock on the asset row, since the check for an existing row and
// the later insert belong together. False means that nothing was written, because the year is
// already there or has no amount.
bool afaJahrBuchenTx(db::Tx& tx, const Asset& a, int year, const std::string& datum, int64_t aufwand,
                     int64_t anlage, int64_t userID) {
  if (tx.queryOpt("SELECT 1 FROM `asset_depreciations` WHERE `asset_id` = ? AND `year` = ?", {a.ID, year}))
    return false;
  AfaYearAmount j = AfaAmountForYear(a, year);
  // Written as a negated comparison so that a NaN amount is turned away as well.
  if (!(j.Amount > 0)) return false;
  // The repository gets an empty DB because the booking is written through tx.
  BookingRepository ledger(db::DB{});
  ExactBookingInput b;
  b.BookingDate = b.ValueDate = datum;
  b.Description = "AfA " + std::to_string(year) + " – " + a.Name + " (" + a.InventoryNumber + ")";
  // The expense account is debited and the asset account credited directly, so the asset account
  // itself goes down by the depreciation.
  b.DebitAccountID = aufwand;
  b.CreditAccountID = anlage;
  b.Amount = b.GrossAmount = b.NetAmount = money::Round2(j.Amount);
  b.SourceType = "asset_depreciation";
  b.SourceID = a.ID;
  b.Reference = "AfA-" + std::to_string(year) + "-" + a.InventoryNumber;
  b.CreatedBy = userID;
  b.BetriebID = a.BetriebID.value_or(0);
  int64_t bookingID = ledger.CreateExactBookingTx(tx, b);
  // A method name outside this list is stored as "linear".
  static const char* const methoden[] = {"linear", "degressive", "e_sonder", "gwg", "pool"};
  std::string methode = "linear";
  for (const char* m : methoden)
    if (j.Method == m) methode = m;
  try {
    tx.exec("INSERT INTO `asset_depreciations` (`asset_id`, `betrieb_id`, `year`, `amount`, `book_value_after`, "
            "`months`, `method`, `booking_id`) VALUES (?,?,?,?,?,?,?,?)",
            {a.ID, idOrNull(a.BetriebID.value_or(0)), year, money::Round2(j.Amount), money::Round2(j.BookValueAfter),
             j.Months, methode, bookingID});
  } catch (const std::exception& e) {
    // A transient error leaves unwrapped, so that the repetition around the transaction can
    // recognise it and start again.
    if (db::isTransient(e)) throw;
    throw Error(std::string("AfA-Eintrag konnte nicht gespeichert werden: ") + e.what(), std::current_exception());
  }
  // Years may be posted out of order. If 2024 is already posted with a planned book value of 6000
  // and 2023 follows with 8000, the asset keeps 6000. The MAX finds at least the row just
  // inserted.
  double buchwert = j.BookValueAfter;
  int hoechstes =
      int(tx.queryRow("SELECT MAX(`year`) FROM `asset_depreciations` WHERE `asset_id` = ?", {a.ID}).get<int64_t>(0));
  if (hoechstes > year) buchwert = AfaAmountForYear(a, hoechstes).BookValueAfter;
  std::string status = a.Status;
  // Half a cent of tolerance absorbs floating point noise. A status other than "active" and a
  // disposed asset are left untouched.
  if (status == "active" && !a.DisposedDate && buchwert <= a.ResidualValue + 0.005) status = "written_off";
  tx.exec("UPDATE `assets` SET `current_book_value` = ?, `status` = ? WHERE `id` = ?",
          {money::Round2(buchwert), status, a.ID});
  // The valuation takes the book value of the posted year, not the one of the latest year, because
  // it is dated with that year's posting.
  wertansatzTx(tx, a.ID, datum, j.BookValueAfter, "depreciation",
               "AfA " + std::to_string(year) + " gebucht (" + fmtde::Money(money::Round2(j.Amount)) + ")", 0);
  return true;
}

}  // namespace anlagendetail

std::pair<int64_t, bool> AssetRepository::resolveExpenseAccountID(const Asset& a) const {
  return aufwandskontoAus(DB, a);
}

std::pair<int64_t, bool> AssetRepository::resolveAssetAccountID(const Asset& a) const { return anlagekontoAus(DB, a); }

PostYearResult AssetRepository::PostYearByUser(int year, int64_t betriebID, int64_t userID,
                                               const Betriebsauswahl& erlaubt) const {
  // Failures are reported as texts in Messages instead of being thrown, and Posted and Skipped are
  // filled after a successful commit.
  PostYearResult res;
  char datum[16];
  std::snprintf(datum, sizeof datum, "%04d-12-31", year);
  try {
    // The posting date is 31 December of the year asked for, so the fiscal year that contains this
    // day decides, also when it does not match the calendar year.
    auto r = DB.queryOpt("SELECT `is_closed` FROM `fiscal_years` WHERE ? BETWEEN `start_date` AND `end_date`", {datum});
    if (!r) {
      res.Messages.push_back("Für das Buchungsdatum konnte kein Geschäftsjahr ermittelt werden.");
      return res;
    }
    if (r->get<int64_t>(0) != 0) {
      res.Messages.push_back(ledgerdetail::kClosedYearMsg);
      return res;
    }
  } catch (const std::exception& e) {
    res.Messages.push_back(std::string("Für das Buchungsdatum konnte kein Geschäftsjahr ermittelt werden: ") + e.what());
    return res;
  }
  std::vector<Asset> assets;
  try {
    assets = assetsOf(*this, betriebID, erlaubt);
  } catch (const std::exception& e) {
    res.Messages.push_back(e.what());
    return res;
  }
  // The accounts are found before the year is posted; an asset without them
  // is left out and named.
  struct Posten {
    // Points into the assets vector above, which must not grow or be reordered while posten is in
    // use.
    const Asset* a0;
    int64_t aufwand, anlage;
  };
  std::vector<Posten> posten;
  for (const auto& a0 : assets) {
    // Assets without an amount for the year drop out before the account search, so they cause no
    // message about missing accounts and are not counted as skipped.
    if (!(AfaAmountForYear(a0, year).Amount > 0)) continue;
    auto [aufwand, aufwandDa] = resolveExpenseAccountID(a0);
    auto [anlage, anlageDa] = resolveAssetAccountID(a0);
    if (!aufwandDa || !anlageDa) {
      res.Messages.push_back("Anlage " + a0.InventoryNumber + ": AfA-Aufwandskonto oder Anlagenkonto fehlt.");
      continue;
    }
    posten.push_back({&a0, aufwand, anlage});
  }
  // The whole year is one transaction: a crash or a failure halfway leaves
  // no asset of it posted, and a run after it posts all of them.
  int gebucht = 0, uebersprungen = 0;
  try {
    db::mitWiederholung([&] {
      // The block may run more than once. Without the reset, assets counted in an abandoned
      // attempt would be counted again.
      gebucht = uebersprungen = 0;
      auto tx = DB.begin();
      for (const Posten& p : posten) {
        const std::string& inv = p.a0->InventoryNumber;
        try {
          // The asset row is locked first: a second run waits here and then
          // sees the year as posted.
          Asset a = GetTx(tx, p.a0->ID);
          // The freshly read, locked row is passed on, not the copy from the list, so the amount
          // follows the state inside this transaction. The accounts are still those found before
          // it began.
          if (afaJahrBuchenTx(tx, a, year, datum, p.aufwand, p.anlage, userID)) ++gebucht;
          else ++uebersprungen;
        } catch (const std::exception& e) {
          // Transient errors go on to mitWiederholung as they are. Others get the inventory number
          // added and end the run for the whole year, so one failing asset keeps the rest from
          // being posted.
          if (db::isTransient(e)) throw;
          throw Error("Anlage " + inv + ": " + e.what(), std::current_exception());
        }
      }
      tx.commit();
    });
  } catch (const std::exception& e) {
    res.Messages.push_back("Die AfA " + std::to_string(year) + " wurde nicht gebucht, es ist nichts verändert: " + e.what());
    return res;
  }
  res.Posted = gebucht;
  res.Skipped = uebersprungen;
  return res;
}

}  // namespace kh::finance
