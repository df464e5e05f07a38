/*
 * Finds the ledger accounts a business posts to and records them as its defaults, as one row of
 * accounts per VAT rate and as assignments of accounts to the business. The small lookups answer 0
 * for "no account", so callers can chain fallbacks. ProvisionAccounts builds on them: the business
 * with the lowest id uses the chart's standard accounts, while further ones mostly get copies.
 * KontenNachprovisionieren repeats this for all businesses, and KontenFuerSteuersatz first creates
 * the chart accounts of a new rate and then provisions.
 */
#include "betriebe/stamm/konten.h"

#include <map>
#include <optional>
#include <cmath>
#include <cstdio>
#include <set>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/euer.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "finance/kontenfindung.h"
#include "fmtde/fmtde.h"

namespace kh::betriebe {

namespace {

// Rates are doubles, so they are compared with a tolerance: 18.995 counts as 19, 18.9 does not.
bool rateIs(double r, double v) { return std::fabs(r - v) < 0.01; }

// Answers 0 for no row, for a NULL in the first column and for a failed query alike. The failure
// is only logged, so a caller moves on to its next fallback instead of stopping.
int64_t firstId(const db::DB& db, const std::string& sql, const db::Params& p) {
  try {
    auto row = db.queryOpt(sql, p);
    if (row && !row->at(0).isNull()) return row->get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Kontensuche: ") + e.what());
  }
  return 0;
}

// The first of the numbers (left to right) that belongs to an active account.
int64_t firstActive(const db::DB& db, const std::vector<std::string>& numbers) {
  // The order of the list is the preference, unlike accountByNumber, where the shortest and
  // smallest number wins whatever the order of the list.
  for (const auto& n : numbers)
    if (int64_t id = accountByNumberAktiv(db, n); id > 0) return id;
  return 0;
}

// The rate is the account's stored one, never read from its name.
int64_t vatSearch(const db::DB& db, const std::string& key, std::optional<double> rate, bool systemOnly);

// For 19 and 7 the account comes from the chart's standard number, for 0 from the small business
// account or the tax-free ones. If those are not active, the first active account with the report
// key "sales" stands in.
int64_t defaultRevenueAccountForRate(const db::DB& db, const std::string& frame, double rate, bool small) {
  int64_t id = 0;
  const bool skr04 = frame == "skr04";
  // Another rate has a revenue account only of its own (made with the
  // rate): never that of 19 % or the chart's first.
  if (rate > 0.005 && !rateIs(rate, 19) && !rateIs(rate, 7)) return vatSearch(db, "sales", rate, true);
  if (rateIs(rate, 19) || rateIs(rate, 7)) {
    const std::string_view nr = finance::standardKontoNummer(frame, finance::Kontorolle::Erloes, rate);
    if (!nr.empty()) id = accountByNumberAktiv(db, std::string(nr));
  } else if (rateIs(rate, 0)) {
    if (small) {
      id = finance::KleinunternehmerErloesKontoID(db);
      if (id <= 0) id = firstActive(db, {skr04 ? "4200" : "8200"});
    } else
      id = skr04 ? firstActive(db, {"4125", "4200"}) : firstActive(db, {"8125", "8200"});
  }
  if (id > 0) return id;
  return accountByReportKey(db, "sales");
}

// The rate is the account's stored one, never read from its name.
int64_t vatSearch(const db::DB& db, const std::string& key, std::optional<double> rate, bool systemOnly) {
  std::string sql = "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = ? AND `is_active` = 1";
  db::Params p{key};
  if (systemOnly) sql += " AND `is_system` = 1";
  if (rate) {
    sql += " AND `vat_rate` = ?";
    // The rate is compared for equality in SQL, so it is rounded to two decimals, the same
    // rounding KontenFuerSteuersatz applies before it stores a rate.
    p.push_back(std::round(*rate * 100) / 100);
  }
  // Accounts for intra-Community purchases, reverse charge and imports are kept out, as they may
  // share report key and rate with the ordinary ones. Without COALESCE a NULL description would
  // make the condition NULL and drop the account. Ordering by length first sorts number texts by
  // value, "980" before "1000".
  sql += " AND `name` NOT LIKE '%innergemeinschaftlich%' AND `name` NOT LIKE '%13b%' AND `name` NOT LIKE '%Einfuhr%'"
         " AND COALESCE(`description`, '') NOT LIKE '%Reverse Charge%' ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1";
  return firstId(db, sql, p);
}

// (output account, input account) of a rate: for 19 and 7 the chart's; for
// another rate the system's accounts of that rate (made with it), else (0,
// 0): never another rate's.
std::pair<int64_t, int64_t> defaultVatAccountsForRate(const db::DB& db, const std::string& frame, double rate) {
  const bool r19 = rateIs(rate, 19), r7 = rateIs(rate, 7);
  if (rate <= 0.005) return {0, 0};
  if (!r19 && !r7) return {vatSearch(db, "vat", rate, true), vatSearch(db, "input_vat", rate, true)};
  // Four attempts, from exact to loose: the standard number, a system account of the rate, a
  // system account of the key whatever its rate, and finally any active account of the key. The
  // last two find charts whose accounts carry no stored rate.
  auto one = [&](finance::Kontorolle rolle, const std::string& key) -> int64_t {
    const std::string_view nr = finance::standardKontoNummer(frame, rolle, rate);
    if (!nr.empty())
      if (int64_t id = accountByNumberAktiv(db, std::string(nr)); id > 0) return id;
    if (int64_t id = vatSearch(db, key, r19 ? 19.0 : 7.0, true); id > 0) return id;
    if (int64_t id = vatSearch(db, key, std::nullopt, true); id > 0) return id;
    return vatSearch(db, key, std::nullopt, false);
  };
  const int64_t out = one(finance::Kontorolle::Umsatzsteuer, "vat");
  const int64_t in = one(finance::Kontorolle::Vorsteuer, "input_vat");
  return {out, in};
}

// Tries the number of the given chart first and then that of the other one. Rates other than 19
// and 7 have no such account and give 0.
int64_t defaultEUInputAccount(const db::DB& db, const std::string& frame, double rate) {
  const bool skr04 = frame == "skr04";
  if (rateIs(rate, 19)) return skr04 ? firstActive(db, {"1404", "1574"}) : firstActive(db, {"1574", "1404"});
  if (rateIs(rate, 7)) return skr04 ? firstActive(db, {"1402", "1572"}) : firstActive(db, {"1572", "1402"});
  return 0;
}

// Small businesses prefer 3200 (5200 in skr04), others 3400 (5400); each falls back to the other's
// number, and then to the first active account with the key "wareneingang".
int64_t defaultExpenseAccount(const db::DB& db, const std::string& frame, bool small) {
  const bool skr04 = frame == "skr04";
  int64_t id = small ? (skr04 ? firstActive(db, {"5200", "5400"}) : firstActive(db, {"3200", "3400"}))
                     : (skr04 ? firstActive(db, {"5400", "5200"}) : firstActive(db, {"3400", "3200"}));
  if (id > 0) return id;
  return firstId(db,
                 "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'wareneingang' AND `is_active` = 1 "
                 "ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1",
                 {});
}

// The ledger of the given bank account wins. Without one, or when it has none, the ledger of an
// active account of type "bank" is taken, the default one first; a NULL type counts as "bank".
int64_t defaultBankChartAccount(const db::DB& db, int64_t bankAccountID) {
  if (bankAccountID > 0) {
    int64_t id = firstId(db, "SELECT `chart_account_id` FROM `bank_accounts` WHERE `id` = ?", {bankAccountID});
    if (id > 0) return id;
  }
  int64_t id = firstId(db,
                       "SELECT `chart_account_id` FROM `bank_accounts` WHERE `is_active` = 1 AND "
                       "`chart_account_id` IS NOT NULL AND COALESCE(`account_type`, 'bank') = 'bank' "
                       "ORDER BY `is_default` DESC, `id` LIMIT 1",
                       {});
  return id > 0 ? id : 0;
}

void assignAccount(const db::DB& db, int64_t accountID, int64_t betriebID) {
  // Callers pass on ids that may be unresolved, so 0 is ignored here rather than tested at each
  // call.
  if (accountID <= 0 || betriebID <= 0) return;
  try {
    // Counting first makes repeated provisioning harmless: an account already assigned gets no
    // second row.
    if (db.queryRow("SELECT COUNT(*) FROM `betrieb_chart_accounts` WHERE `betrieb_id` = ? AND `chart_account_id` = ?",
                    {betriebID, accountID})
            .get<int64_t>(0) == 0)
      db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)",
              {betriebID, accountID});
  } catch (const std::exception&) {
    rethrowWrapped("Konto konnte dem Betrieb nicht zugeordnet werden");
  }
}

// `column` is always one of the fixed default-account column names.
void setBetriebAccount(const db::DB& db, int64_t betriebID, const std::string& column, int64_t accountID) {
  try {
    // A column name cannot be bound as a parameter, so it is joined into the text; the values are
    // bound.
    db.exec("UPDATE `betriebe` SET `" + column + "` = ? WHERE `id` = ?", {accountID, betriebID});
  } catch (const std::exception&) {
    rethrowWrapped("Standardkonto des Betriebs konnte nicht gesetzt werden");
  }
}

// Returns the id of the new account, or 0 when reading or inserting fails. The failure is logged
// and not thrown, so the caller decides whether to go without or to use the source account.
int64_t cloneAccountForBetrieb(const db::DB& db, int64_t sourceID, const std::string& displayName) {
  try {
    auto src = db.queryRow(
        "SELECT `account_number`, `name`, `account_type`, `report_key`, `report_section`, `account_group`, "
        "`tax_relevant`, `vat_rate`, `account_kind` FROM `chart_of_accounts` WHERE `id` = ?",
        {sourceID});
    const std::string number = nextAccountNumber(db, src.get<std::string>(0));
    // The copy stands for what its source stands for: its rate and kind go with it.
    return db
        .exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`, "
              "`report_section`, `account_group`, `tax_relevant`, `is_system`, `is_active`, `description`, "
              "`vat_rate`, `account_kind`) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 1, ?, ?, ?)",
              {number, src.get<std::string>(1) + " – " + displayName, src.at(2), src.at(3), src.at(4), src.at(5),
               src.at(6), "Eigenes Konto für Betrieb " + displayName, src.at(7), src.at(8)})
        .lastInsertId;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Eigenes Konto für Betrieb " + displayName + " nicht angelegt: " + e.what());
    return 0;
  }
}

std::optional<int64_t> optID(const db::Row& r, size_t i) { return r.opt<int64_t>(i); }

// Gives equal rates an equal text, 19 as "19.00", for use as a key in a set.
std::string rateText(double r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", r);
  return buf;
}

}  // namespace

int64_t accountByNumberAktiv(const db::DB& db, const std::string& number) {
  if (trim(number).empty()) return 0;
  return firstId(db, "SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ? AND `is_active` = 1", {number});
}

// Of several active accounts the one with the lowest number is taken, so the answer does not
// depend on the order of rows.
int64_t accountByReportKey(const db::DB& db, const std::string& key) {
  return firstId(db,
                 "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = ? AND `is_active` = 1 "
                 "ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1",
                 {key});
}

int64_t accountByNumber(const db::DB& db, const std::vector<std::string>& numbers) {
  // An empty list would produce `IN ()`, which is no valid SQL.
  if (numbers.empty()) return 0;
  const db::Params p(numbers.begin(), numbers.end());
  const std::string marks = db::platzhalter(p.size());
  return firstId(db,
                 "SELECT `id` FROM `chart_of_accounts` WHERE `account_number` IN (" + marks +
                     ") AND `is_active` = 1 ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1",
                 p);
}

std::pair<int64_t, int64_t> SuggestVehicleAccounts(const db::DB& db) {
  return {accountByReportKey(db, "kfz"), accountByReportKey(db, "own_use")};
}

int64_t SuggestPremiseAccount(const db::DB& db, const std::string& type) {
  // Home offices have accounts of their own; if neither is active they share the general premises
  // account with the other types.
  if (type == "home_office" || type == "home_office_owned")
    if (int64_t id = accountByNumber(db, {"4288", "6348"}); id > 0) return id;
  return accountByReportKey(db, "raumkosten");
}

// A frame given as skr03 or skr04 is believed, whatever its case. Otherwise it is inferred from
// active accounts, and both numbers of a pair are required because one alone proves little: 1400
// also lies in the range where skr04 keeps its input VAT.
std::string ErkenneKontenrahmen(const db::DB& db, const std::string& frame) {
  const std::string f = toLower(trim(frame));
  if (f == "skr03" || f == "skr04") return f;
  if (accountByNumberAktiv(db, "8400") > 0 && accountByNumberAktiv(db, "1400") > 0) return "skr03";
  if (accountByNumberAktiv(db, "4400") > 0 && accountByNumberAktiv(db, "1200") > 0) return "skr04";
  // Undetected, the text goes back as it came. The comparisons in this file ask only for "skr04",
  // so such a frame takes the other branch there.
  return frame;
}

// Gives the first free number after the source: "8400" leads to "8401", or to "8402" if that is
// taken. Inactive accounts count as taken too. A source that is empty, zero or not purely digits
// starts from 90000.
std::string nextAccountNumber(const db::DB& db, const std::string& sourceNumber) {
  int64_t base = 90000;
  const std::string t = trim(sourceNumber);
  // At most 17 digits are let through, which std::stoll can always hold.
  if (!t.empty() && t.size() < 18 && t.find_first_not_of("0123456789") == std::string::npos) {
    const int64_t v = std::stoll(t);
    if (v > 0) base = v;
  }
  for (int64_t i = 1; i <= 2000; ++i) {
    const std::string cand = std::to_string(base + i);
    if (!db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {cand})) return cand;
  }
  // Reached when all 2000 numbers after the base are in use.
  return std::to_string(base) + "-x";
}

// Stores the four accounts of one rate, replacing what the row held before. Each database step has
// its own message, so the user learns whether checking, creating, updating or removing failed.
void VatAccountRepository::Save(int64_t betriebID, double rate, int64_t revenue, int64_t output, int64_t input,
                                int64_t euInput) const {
  // 0 means "none" and is stored as NULL, the form in which ProvisionAccounts recognises an unset
  // account.
  auto v = [](int64_t id) { return id == 0 ? db::Value(db::Null{}) : db::Value(id); };
  // A row without accounts is removed, so ProvisionAccounts finds no row for this rate and fills
  // in the defaults again when it next handles it.
  if (revenue == 0 && output == 0 && input == 0 && euInput == 0) {
    try {
      DB.exec("DELETE FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND `vat_rate` = ?", {betriebID, rate});
    } catch (const std::exception&) {
      rethrowWrapped("Zuordnung konnte nicht entfernt werden");
    }
    return;
  }
  std::optional<db::Row> row;
  try {
    row = DB.queryOpt("SELECT `id` FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND `vat_rate` = ?",
                      {betriebID, rate});
  } catch (const std::exception&) {
    rethrowWrapped("Zuordnung konnte nicht geprüft werden");
  }
  if (!row) {
    try {
      DB.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `revenue_account_id`, "
              "`output_account_id`, `input_account_id`, `eu_input_account_id`) VALUES (?, ?, ?, ?, ?, ?)",
              {betriebID, rate, v(revenue), v(output), v(input), v(euInput)});
    } catch (const std::exception&) {
      rethrowWrapped("Zuordnung konnte nicht angelegt werden");
    }
    return;
  }
  try {
    DB.exec("UPDATE `betrieb_vat_accounts` SET `revenue_account_id` = ?, `output_account_id` = ?, "
            "`input_account_id` = ?, `eu_input_account_id` = ? WHERE `id` = ?",
            {v(revenue), v(output), v(input), v(euInput), row->get<int64_t>(0)});
  } catch (const std::exception&) {
    rethrowWrapped("Zuordnung konnte nicht aktualisiert werden");
  }
}

// Can be run repeatedly: accounts already set are kept and merely assigned, and gaps are filled.
// The order matters, since the main defaults come first, then the rows per VAT rate, and last the
// VAT defaults of a further business, which are read from its row of 19 %.
void Repository::ProvisionAccounts(int64_t id, const std::string& frameIn, const std::vector<double>& rates) const {
  if (id <= 0) return;
  int64_t first = firstId(DB, "SELECT `id` FROM `betriebe` ORDER BY `id` ASC LIMIT 1", {});
  // a failing query makes the given business the first
  if (first == 0) first = id;
  const bool isFirst = first == id;
  const std::string frame = ErkenneKontenrahmen(DB, frameIn);

  const db::Row b = DB.queryRow(
      "SELECT `name`, `tax_scheme`, `main_db_revenue_account_id`, `main_db_receivable_account_id`, "
      "`main_db_payable_account_id`, `main_db_expense_account_id`, `main_db_input_vat_account_id`, "
      "`main_db_output_vat_account_id`, `main_db_bank_chart_account_id`, `main_db_bank_account_id` "
      "FROM `betriebe` WHERE `id` = ?",
      {id});
  const bool small = trim(b.get<std::string>(1)) == "small_business";
  std::string display = trim(b.get<std::string>(0));
  if (display.empty()) display = "Betrieb " + std::to_string(id);
  // Reads NULL as 0; the index follows the SELECT above, from 2 for revenue to 9 for the bank
  // account. The row is read once, so values written further down do not show up here.
  auto col = [&](size_t i) { return optID(b, i).value_or(0); };
  // A further business gets one copy of a standard account, whichever of
  // its defaults and rates it serves: its main revenue account is its
  // revenue account of 19 %, not a second "Erlöse 19 %" beside it.
  std::map<int64_t, int64_t> kopien;
  auto kopie = [&](int64_t acc) -> int64_t {
    // Lasts for this call only. A failed copy is not remembered, so the next use of the same
    // account tries again.
    if (auto it = kopien.find(acc); it != kopien.end()) return it->second;
    const int64_t c = cloneAccountForBetrieb(DB, acc, display);
    if (c > 0) kopien[acc] = c;
    return c;
  };

  // revenue, receivables and payables: copies for every further business
  struct Spalte {
    const char* column;
    const char* reportKey;
    size_t index;
  };
  for (const Spalte& s : {Spalte{"main_db_revenue_account_id", "sales", 2},
                          Spalte{"main_db_receivable_account_id", "trade_receivables", 3},
                          Spalte{"main_db_payable_account_id", "trade_payables", 4}}) {
    int64_t standard = accountByReportKey(DB, s.reportKey);
    // The main revenue account is looked up as that of 19 %, not as the first with the key
    // "sales". Otherwise it could differ from the account of the 19 % row, and a further business
    // would get two copies.
    if (s.index == 2)
      if (int64_t r = defaultRevenueAccountForRate(DB, frame, 19, small); r > 0) standard = r;
    if (standard == 0) continue;
    const int64_t current = col(s.index);
    // The first business is assigned the standard account even when it has chosen another as its
    // default. A further business is assigned only the account it has set or its own copy.
    if (isFirst) {
      if (current <= 0) setBetriebAccount(DB, id, s.column, standard);
      assignAccount(DB, standard, id);
    } else if (current > 0) {
      assignAccount(DB, current, id);
    } else if (int64_t copy = kopie(standard); copy > 0) {
      setBetriebAccount(DB, id, s.column, copy);
      assignAccount(DB, copy, id);
    }
  }

  // expense, VAT and bank ledger: the standard accounts themselves
  auto [out19, in19] = defaultVatAccountsForRate(DB, frame, 19);
  // A small business charges no VAT and deducts none, so its two VAT defaults stay unset.
  if (small) out19 = in19 = 0;
  const int64_t expense = defaultExpenseAccount(DB, frame, small);
  // A further business gets no bank ledger of another business's account:
  // only that of the bank account chosen or made for it.
  int64_t bankLedger = 0;
  if (isFirst)
    bankLedger = defaultBankChartAccount(DB, col(9));
  else if (col(9) > 0)
    bankLedger = firstId(DB, "SELECT `chart_account_id` FROM `bank_accounts` WHERE `id` = ?", {col(9)});
  struct Vorgabe {
    const char* column;
    size_t index;
    int64_t def;
  };
  // A further business takes no standard account for itself: assigned to
  // it, the account would be kept for both businesses (or, shared, taken
  // from the others). It gets its own expense account; its VAT defaults
  // are the accounts of its 19 % row, made below, which its postings use.
  for (const Vorgabe& v : {Vorgabe{"main_db_expense_account_id", 5, expense},
                           Vorgabe{"main_db_input_vat_account_id", 6, isFirst ? in19 : 0},
                           Vorgabe{"main_db_output_vat_account_id", 7, isFirst ? out19 : 0},
                           Vorgabe{"main_db_bank_chart_account_id", 8, bankLedger}}) {
    // A choice already made wins over the computed default.
    if (col(v.index) > 0) {
      assignAccount(DB, col(v.index), id);
    } else if (v.def > 0) {
      int64_t konto = v.def;
      // Only the expense account is copied. If the copy fails, the standard account is used after
      // all, so the default does not stay empty.
      if (!isFirst && v.index == 5)
        if (int64_t c = kopie(konto); c > 0) konto = c;
      setBetriebAccount(DB, id, v.column, konto);
      assignAccount(DB, konto, id);
    }
  }

  // The main bank account is filled in for the first business alone; a further one keeps it empty
  // until an account is chosen for it.
  if (col(9) < 1 && isFirst) {
    int64_t bank = firstId(DB, "SELECT `id` FROM `bank_accounts` WHERE `is_active` = 1 ORDER BY `is_default` DESC, `id` LIMIT 1", {});
    if (bank > 0) setBetriebAccount(DB, id, "main_db_bank_account_id", bank);
  }

  // accounts per VAT rate, the rate 0 included
  std::vector<double> list = rates;
  // Tax-free revenue needs its row too, so 0 is handled even if the caller did not list it.
  list.push_back(0);
  std::set<std::string> done;
  for (double raw : list) {
    const double r = std::round(raw * 100) / 100;  // half away from zero
    // Rates equal after rounding are handled once: 19 and 19.001 both become "19.00", and a 0 in
    // the caller's list does not run twice.
    if (!done.insert(rateText(r)).second) continue;
    // The first business uses the account itself, a further one its copy. If copying fails the
    // standard account is returned, so the row still gets an account.
    auto copyOf = [&](int64_t acc) -> int64_t {
      if (acc <= 0) return 0;
      if (isFirst) return acc;
      const int64_t c = kopie(acc);
      return c > 0 ? c : acc;
    };
    std::optional<db::Row> row;
    bool readFailed = false;
    try {
      row = DB.queryOpt(
          "SELECT `output_account_id`, `input_account_id`, `revenue_account_id`, `eu_input_account_id` "
          "FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND `vat_rate` = ?",
          {id, r});
    } catch (const std::exception&) {
      // reported through readFailed below, which keeps the accounts as they are
      readFailed = true;
    }
    // One account set is enough for the row to count as configured. Its accounts are then kept and
    // assigned, and empty ones stay empty, except the EU input account below.
    const bool anySet = row && (!row->at(0).isNull() || !row->at(1).isNull() || !row->at(2).isNull() ||
                                !row->at(3).isNull());
    if (anySet) {
      for (size_t i = 0; i < 4; ++i)
        if (auto a = optID(*row, i); a && *a > 0) assignAccount(DB, *a, id);
      // Fills in a missing EU input account without touching the other three. For rate 0 there is
      // none to find.
      if (r > 0 && optID(*row, 3).value_or(0) <= 0) {
        int64_t eu = defaultEUInputAccount(DB, frame, r);
        if (eu > 0 && !isFirst)
          if (int64_t c = kopie(eu); c > 0) eu = c;
        if (eu > 0) {
          assignAccount(DB, eu, id);
          // Failing to store this one account is logged only, so the remaining rates are still
          // processed.
          try {
            DB.exec("UPDATE `betrieb_vat_accounts` SET `eu_input_account_id`=? WHERE `betrieb_id`=? AND `vat_rate`=?",
                    {eu, id, r});
          } catch (const std::exception& e) {
            log::line(log::kFehler, std::string("EU-Vorsteuerkonto des Betriebs speichern: ") + e.what());
          }
        }
      }
      continue;
    }
    int64_t out = 0, in = 0, eu = 0;
    // At rate 0 only the revenue account is looked up; the VAT and EU accounts stay 0.
    if (r > 0) {
      std::tie(out, in) = defaultVatAccountsForRate(DB, frame, r);
      eu = defaultEUInputAccount(DB, frame, r);
    }
    int64_t revenue = defaultRevenueAccountForRate(DB, frame, r, small);
    out = copyOf(out);
    in = copyOf(in);
    eu = copyOf(eu);
    revenue = copyOf(revenue);
    // Unresolved accounts are 0 here, which assignAccount ignores.
    for (int64_t a : {out, in, revenue, eu}) assignAccount(DB, a, id);
    // No empty row is written. A rate such as 16 % stays without one until the chart has accounts
    // for it, which KontenFuerSteuersatz creates.
    if (out == 0 && in == 0 && revenue == 0 && eu == 0) continue;
    auto v = [](int64_t a) { return a > 0 ? db::Value(a) : db::Value(db::Null{}); };
    try {
      if (!row || readFailed)
        DB.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `output_account_id`, "
                "`input_account_id`, `revenue_account_id`, `eu_input_account_id`) VALUES (?, ?, ?, ?, ?, ?)",
                {id, r, v(out), v(in), v(revenue), v(eu)});
      else
        DB.exec("UPDATE `betrieb_vat_accounts` SET `output_account_id` = ?, `input_account_id` = ?, "
                "`revenue_account_id` = ?, `eu_input_account_id` = ? WHERE `betrieb_id` = ? AND `vat_rate` = ?",
                {v(out), v(in), v(revenue), v(eu), id, r});
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Steuerkonten des Betriebs speichern: ") + e.what());
    }
  }

  // Has to follow the loop, which may only just have created the row of 19 %. The VAT defaults
  // then name the same accounts as that row, so no further copies are needed. If there is no such
  // row, they stay unset.
  if (!isFirst && !small && (col(6) <= 0 || col(7) <= 0)) {
    auto satz19 = DB.queryOpt("SELECT COALESCE(`input_account_id`, 0), COALESCE(`output_account_id`, 0) FROM "
                              "`betrieb_vat_accounts` WHERE `betrieb_id` = ? AND `vat_rate` = 19",
                              {id});
    if (satz19) {
      if (col(6) <= 0 && satz19->get<int64_t>(0) > 0)
        setBetriebAccount(DB, id, "main_db_input_vat_account_id", satz19->get<int64_t>(0));
      if (col(7) <= 0 && satz19->get<int64_t>(1) > 0)
        setBetriebAccount(DB, id, "main_db_output_vat_account_id", satz19->get<int64_t>(1));
    }
  }
}

// Provisions every business again and returns how many of them changed. An empty chart has nothing
// to hand out, so the answer is 0 without touching any business.
int64_t Repository::KontenNachprovisionieren(const std::string& frame, const std::vector<double>& rates) const {
  if (DB.queryRow("SELECT COUNT(*) FROM `chart_of_accounts`").get<int64_t>(0) == 0) return 0;
  std::vector<int64_t> ids;
  for (const auto& row : DB.query("SELECT `id` FROM `betriebe` ORDER BY `id`")) {
    ids.push_back(row.get<int64_t>(0));
  }
  // Joins the eight default accounts and the number of VAT rows into one text such as
  // "12/13/14/15/16/17/18/2/3". Comparing it before and after shows whether a default or a row was
  // added. An unreadable business gives an empty text.
  auto fingerprint = [&](int64_t id) -> std::string {
    try {
      auto r = DB.queryRow(
          "SELECT COALESCE(`main_db_revenue_account_id`,0), COALESCE(`main_db_receivable_account_id`,0), "
          "COALESCE(`main_db_payable_account_id`,0), COALESCE(`main_db_expense_account_id`,0), "
          "COALESCE(`main_db_input_vat_account_id`,0), COALESCE(`main_db_output_vat_account_id`,0), "
          "COALESCE(`main_db_bank_chart_account_id`,0), COALESCE(`main_db_bank_account_id`,0), "
          "(SELECT COUNT(*) FROM `betrieb_vat_accounts` v WHERE v.`betrieb_id` = b.`id`) "
          "FROM `betriebe` b WHERE b.`id` = ?",
          {id});
      std::string s;
      for (size_t i = 0; i < r.size(); ++i) s += (i ? "/" : "") + r.get<std::string>(i);
      return s;
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, "Kontenzuordnung des Betriebs " + std::to_string(id) + " nicht lesbar: " + ex.what());
      return "";
    }
  };
  int64_t changed = 0;
  EuerMappingRepository euer(DB);
  for (int64_t id : ids) {
    const std::string before = fingerprint(id);
    // An exception from here ends the whole run, whereas a failure of the EÜR mappings below is
    // logged and the next business follows.
    ProvisionAccounts(id, frame, rates);
    int64_t added = 0;
    try {
      added = euer.ApplyNewOnly(id);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("neue EÜR-Zuordnungen: ") + e.what());
    }
    if (fingerprint(id) != before || added > 0) ++changed;
  }
  return changed;
}

// Creates the chart accounts a rate lacks (output VAT, input VAT, revenue) and then provisions the
// given business, or all of them when the id is not positive. Returns the number of accounts
// created. For 0, 7 and 19 nothing happens, because the lookups above have their own accounts for
// these.
int64_t Repository::KontenFuerSteuersatz(const std::string& frameIn, double rateIn, int64_t betriebID) const {
  const double rate = std::round(rateIn * 100) / 100;
  if (rate <= 0.005 || rateIs(rate, 19) || rateIs(rate, 7)) return 0;
  if (DB.queryRow("SELECT COUNT(*) FROM `chart_of_accounts`").get<int64_t>(0) == 0) return 0;
  const std::string frame = ErkenneKontenrahmen(DB, frameIn);
  const bool skr04 = frame == "skr04";
  const std::string satz = fmtde::InputPctDE(rate) + " %";
  struct Art {
    const char* key;
    const char* vorlage;  // the chart's account of 7 % the new one is made like
    int von, bis;         // the number range it is numbered in
    std::string name;
  };
  const Art arten[] = {
      {"vat", skr04 ? "3801" : "1771", skr04 ? 3800 : 1770, skr04 ? 3819 : 1779, "Umsatzsteuer " + satz},
      {"input_vat", skr04 ? "1401" : "1571", skr04 ? 1400 : 1570, skr04 ? 1419 : 1579, "Abziehbare Vorsteuer " + satz},
      {"sales", skr04 ? "4300" : "8300", skr04 ? 4300 : 8300, skr04 ? 4399 : 8399, "Erlöse " + satz + " USt"},
  };
  int64_t gemacht = 0;
  for (const Art& a : arten) {
    // An active system account of this key and rate is reused, so a second call for the same rate
    // normally creates nothing.
    if (vatSearch(DB, a.key, rate, true) > 0) continue;
    // Number and report key must both match, so that an account the user put under that number for
    // another purpose does not serve as the model. Without a model the type is chosen by key
    // below, and section, group and description stay NULL.
    std::optional<db::Row> vorlage =
        DB.queryOpt("SELECT `account_type`, `report_section`, `account_group`, `description` FROM `chart_of_accounts` "
                    "WHERE `account_number` = ? AND `report_key` = ? ORDER BY `id` LIMIT 1",
                    {std::string(a.vorlage), std::string(a.key)});
    std::string nummer;
    // Takes the lowest free number of the range: for revenue outside skr04 that is 8300, or 8301
    // if 8300 is in use. With the range full, nextAccountNumber continues behind its upper end,
    // for VAT from 1780.
    for (int n = a.von; n <= a.bis && nummer.empty(); ++n)
      if (!DB.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = ?", {std::to_string(n)}))
        nummer = std::to_string(n);
    if (nummer.empty()) nummer = nextAccountNumber(DB, std::to_string(a.bis));
    const char* typ = std::string_view(a.key) == "sales" ? "revenue" : std::string_view(a.key) == "vat" ? "liability"
                                                                                                       : "asset";
    try {
      // Stored as an active system account with its rate, which is what vatSearch asks for. Only
      // so can the provisioning below find the new accounts.
      DB.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`, "
              "`report_section`, `account_group`, `tax_relevant`, `is_system`, `is_active`, `description`, `vat_rate`) "
              "VALUES (?, ?, ?, ?, ?, ?, 1, 1, 1, ?, ?)",
              {nummer, a.name, vorlage ? vorlage->at(0) : db::Value(typ), std::string(a.key),
               vorlage ? vorlage->at(1) : db::Value(), vorlage ? vorlage->at(2) : db::Value(),
               vorlage ? vorlage->at(3) : db::Value(), rate});
    } catch (const std::exception&) {
      rethrowWrapped("Konto " + nummer + " „" + a.name + "“ konnte nicht angelegt werden");
    }
    ++gemacht;
  }
  // Runs even when no account was created, so a business that lacks its row for an existing rate
  // still gets one.
  const std::vector<double> saetze{rate};
  if (betriebID > 0) {
    ProvisionAccounts(betriebID, frame, saetze);
  } else {
    for (const auto& row : DB.query("SELECT `id` FROM `betriebe` ORDER BY `id`"))
      ProvisionAccounts(row.get<int64_t>(0), frame, saetze);
  }
  return gemacht;
}

}  // namespace kh::betriebe
