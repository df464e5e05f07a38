/*
 * Installs a standard chart by running its script, then tidies up around it. Rows the script added
 * beside an account number already present are removed, the chart's numbers are marked with its
 * name, and unused accounts that only the other chart has are switched off. The account numbers
 * for the last two steps are read from the script texts, not from the database. An account counts
 * as used when a column listed in kVerweise holds its id, so a new column that refers to accounts
 * has to be entered there.
 */
#include "finance/kontenrahmen.h"

#include <set>
#include <vector>

#include "common/log.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "schema/archive.h"
#include "schema/migrate.h"

namespace kh::finance {
namespace {

// Every column that may hold the id of a ledger account.
const std::pair<const char*, const char*> kVerweise[] = {
    {"assets", "account_id"},
    {"assets", "expense_account_id"},
    {"bank_accounts", "chart_account_id"},
    {"bank_import_rules", "credit_account_id"},
    {"bank_import_rules", "debit_account_id"},
    {"bank_import_rules", "vat_account_id"},
    {"betriebe", "main_db_bank_chart_account_id"},
    {"betriebe", "main_db_expense_account_id"},
    {"betriebe", "main_db_input_vat_account_id"},
    {"betriebe", "main_db_output_vat_account_id"},
    {"betriebe", "main_db_payable_account_id"},
    {"betriebe", "main_db_receivable_account_id"},
    {"betriebe", "main_db_revenue_account_id"},
    {"betrieb_blocked_accounts", "chart_account_id"},
    {"betrieb_chart_accounts", "chart_account_id"},
    {"betrieb_contracts", "expense_account_id"},
    {"betrieb_euer_accounts", "chart_account_id"},
    {"betrieb_euer_accounts_jahre", "chart_account_id"},
    {"betrieb_payment_methods", "main_db_chart_account_id"},
    {"betrieb_premises", "expense_account_id"},
    {"betrieb_vat_accounts", "eu_input_account_id"},
    {"betrieb_vat_accounts", "input_account_id"},
    {"betrieb_vat_accounts", "output_account_id"},
    {"betrieb_vat_accounts", "revenue_account_id"},
    {"betrieb_vehicles", "expense_account_id"},
    {"betrieb_vehicles", "revenue_account_id"},
    {"bookings", "credit_account_id"},
    {"bookings", "debit_account_id"},
    {"chart_of_accounts", "parent_id"},
    {"contacts", "creditor_account_id"},
    {"contacts", "default_expense_account_id"},
    {"contacts", "default_payment_account_id"},
    {"customers", "debitor_account_id"},
    {"documents", "main_db_expense_account_id"},
    {"documents", "main_db_payable_account_id"},
    {"incoming_invoices", "main_db_expense_account_id"},
    {"incoming_invoices", "main_db_payment_account_id"},
    {"incoming_invoice_items", "expense_account_id"},
    {"paypal_accounts", "chart_account_id"},
    {"paypal_accounts", "expense_chart_account_id"},
    {"paypal_accounts", "standard_shop_chart_account_id"},
    {"provisions", "account_id"},
    {"provisions", "expense_account_id"},
    {"recurring_bookings", "credit_account_id"},
    {"recurring_bookings", "debit_account_id"},
    {"subscription_products", "revenue_account_id"},
    {"rental_articles", "revenue_account_id"},
    {"rental_settings", "deposit_account_id"},
    {"rental_settings", "retain_account_id"},
    {"rental_deposit_bookings", "money_account_id"},
    {"vendor_mappings", "main_db_expense_account_id"},
    {"vendor_mappings", "main_db_payment_account_id"},
};

// Account numbers of a chart script: lines that begin, after blanks, with
// "('" digits "'".
std::set<std::string> kontonummern(const std::string& script) {
  // A line "  ('1000', ..." gives 1000. Lines with no digits, or with anything but a quote after
  // them, are passed over, so the scripts must keep each account on its own line with the number
  // first. The set drops duplicates and sorts.
  std::set<std::string> out;
  for (const auto& line : split(script, '\n')) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, 2, "('") != 0) continue;
    size_t j = i + 2, k = j;
    while (k < line.size() && line[k] >= '0' && line[k] <= '9') ++k;
    if (k > j && k < line.size() && line[k] == '\'') out.insert(line.substr(j, k - j));
  }
  return out;
}

// True also for blank text. Each line is checked, because a statement may carry comment lines
// above its SQL and must then still run. Only "--" comments are recognised.
bool nurKommentar(const std::string& stmt) {
  for (const auto& line : split(stmt, '\n')) {
    std::string t = trim(line);
    if (!t.empty() && !startsWith(t, "--")) return false;
  }
  return true;
}

// A failed count is logged and taken as 0, since the number serves the report and should not stop
// an import.
int64_t zaehleKonten(const db::DB& db) {
  try {
    return db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts`").get<int64_t>(0);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Konten nicht gezählt: ") + ex.what());
    return 0;
  }
}

}  // namespace

// Asks column by column and stops at the first hit, so an unused account costs one query for each
// entry of kVerweise. The state of the referring row does not matter: an account that is the
// parent of a switched-off one still counts as used.
bool kontoVerwendet(const db::DB& db, int64_t id) {
  for (const auto& [table, column] : kVerweise) {
    try {
      // Table and column names cannot be bound as parameters, so they are joined into the text;
      // they come from the constant list alone, while the id is bound.
      auto n = db.queryRow(std::string("SELECT COUNT(*) FROM `") + table + "` WHERE `" + column + "` = ?", {id})
                   .get<int64_t>(0);
      if (n > 0) return true;
    } catch (const std::exception&) {
      // A table that is not there (yet) cannot be checked: count the account
      // as used, so that it is never switched off by mistake.
      return true;
    }
  }
  return false;
}

int64_t DeactivateForeignFrameAccounts(const db::DB& db, const db::Dialect& dialect, const std::string& chart) {
  // An unknown chart changes nothing here, whereas ImportChartOfAccounts throws on it.
  if (chart != "skr03" && chart != "skr04") return 0;
  std::string other = chart == "skr04" ? "skr03" : "skr04";
  auto own = kontonummern(schema::KontenrahmenSQL(dialect, chart));
  auto foreign = kontonummern(schema::KontenrahmenSQL(dialect, other));
  // Without its own numbers, the chart's shared accounts would look foreign and could be switched
  // off.
  if (own.empty() || foreign.empty()) return 0;
  int64_t count = 0;
  for (const auto& nr : foreign) {
    // A number in both charts, such as 1600, belongs to the chosen chart too and stays as it is.
    if (own.count(nr)) continue;
    // Looks for active accounts only, so a second run does not count those already switched off.
    auto row = db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ? AND `is_active` = 1", {nr});
    if (!row) continue;
    int64_t id = row->get<int64_t>(0);
    if (kontoVerwendet(db, id)) continue;
    try {
      db.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `id` = ?", {id});
      ++count;
    } catch (const std::exception& e) {
      // One account that fails is logged and left out of the count; the loop goes on with the
      // rest.
      log::line(log::kFehler, std::string("unbenutztes Konto deaktivieren: ") + e.what());
    }
  }
  return count;
}

ImportErgebnis ImportChartOfAccounts(const db::DB& db, const db::Dialect& dialect, const std::string& chart) {
  // The comparison is exact, so "SKR03" is refused. It comes before the script is looked up by
  // this name.
  if (chart != "skr03" && chart != "skr04") throw Error("unbekannter Kontenrahmen");
  std::string script;
  try {
    script = schema::KontenrahmenSQL(dialect, chart);
  } catch (const std::exception&) {
    rethrowWrapped("Kontenrahmen-Datei fehlt");
  }
  int64_t vorher = zaehleKonten(db);
  // The highest id before the import parts old rows from new: everything above it is taken as
  // added by the script. On an empty table it is 0, so all rows are new and none can clash with an
  // older one.
  int64_t letzteID = 0;
  try {
    letzteID = db.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `chart_of_accounts`").get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Kontenrahmen " + toUpper(chart) + " konnte nicht eingespielt werden");
  }
  for (const auto& raw : schema::SplitStatements(script)) {
    std::string stmt = trim(raw);
    // A piece with nothing but comments is no statement the database could run, so it is skipped.
    if (stmt.empty() || nurKommentar(stmt)) continue;
    try {
      db.exec(stmt);
    } catch (const std::exception&) {
      rethrowWrapped("Kontenrahmen " + toUpper(chart) + " konnte nicht eingespielt werden");
    }
  }
  // The scripts skip a number only where a shared account holds it: one a
  // business keeps has another scope. A standard account of such a number
  // would stand beside the business's own, so the import leaves it out, and
  // says which (the business's account may be one the user does not see).
  ImportErgebnis r;
  try {
    // Must run before the DELETE, which removes the very rows it lists. If the highest id was 500
    // and a business held 4400, a new 4400 with id 620 is named here and then deleted, while the
    // older row stays.
    for (const auto& z : db.query("SELECT DISTINCT `account_number` FROM `chart_of_accounts` WHERE `id` > ? AND "
                                  "`account_number` IN (SELECT x.`n` FROM (SELECT `account_number` AS `n` FROM "
                                  "`chart_of_accounts` WHERE `id` <= ?) x) ORDER BY `account_number`",
                                  {letzteID, letzteID}))
      r.ausgelassen.push_back(z.get<std::string>(0));
    // The inner select is wrapped as table x because MySQL refuses a DELETE whose subquery reads
    // the same table directly.
    db.exec("DELETE FROM `chart_of_accounts` WHERE `id` > ? AND `account_number` IN (SELECT x.`n` FROM (SELECT "
            "`account_number` AS `n` FROM `chart_of_accounts` WHERE `id` <= ?) x)",
            {letzteID, letzteID});
  } catch (const std::exception&) {
    rethrowWrapped("Kontenrahmen " + toUpper(chart) + " konnte nicht eingespielt werden");
  }
  // Counted after the DELETE, so accounts left out are not reported as new. With 153 accounts
  // before and 289 after, neu is 136. The lower bound of 0 keeps a failed second count from giving
  // a negative number.
  r.neu = std::max<int64_t>(0, zaehleKonten(db) - vorher);
  r.schonVollstaendig = r.neu <= 0;
  std::vector<std::string> nummern;
  for (const auto& n : kontonummern(script)) nummern.push_back(n);
  // Batches of 200 keep the parameter list short: 450 numbers make 200, 200 and 50. The chart name
  // is bound first, matching the first placeholder, so a full batch has 201 parameters.
  for (size_t i = 0; i < nummern.size(); i += 200) {
    size_t end = std::min(nummern.size(), i + 200);
    db::Params params{chart};
    params.insert(params.end(), nummern.begin() + i, nummern.begin() + end);
    // Runs even if nothing was added. A number in both charts takes the mark of the chart imported
    // last: 1600 changes from skr03 to skr04.
    const std::string sql = "UPDATE `chart_of_accounts` SET `chart_frame` = ? WHERE `account_number` IN (" +
                            db::platzhalter(end - i) + ")";
    try {
      db.exec(sql, params);
    } catch (const std::exception&) {
      rethrowWrapped("Kontenrahmen-Kennzeichnung fehlgeschlagen");
    }
  }
  try {
    // By now the chart is installed and marked, so a failure here is only logged and reported as 0
    // switched off.
    r.deaktiviert = DeactivateForeignFrameAccounts(db, dialect, chart);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Konten fremder Kontenrahmen nicht deaktiviert: ") + ex.what());
    r.deaktiviert = 0;
  }
  return r;
}

}  // namespace kh::finance
