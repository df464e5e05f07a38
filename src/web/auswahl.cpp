/*
 * Decides which records a user limited to certain businesses may name in a request, and builds the
 * matching lists to pick from. feldTabelle turns a field name and an address into a table;
 * angefragteIDsWaehlbar uses it to gather the ids of a whole request and checks them table by
 * table. The remaining functions check a single id or filter accounts, bank accounts and tax
 * rates. Most start from the user's BetriebFreigabe, where a user who is not Restricted skips that
 * check; the current business can still narrow the ledger accounts.
 */
#include "web/auswahl.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "betriebe/stamm/datensatz_betrieb.h"
#include "betriebe/stamm/steuersaetze.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankkonten.h"
#include "fmtde/text.h"
#include "schema/datenarten.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

namespace {

// The fields whose table the schema cannot give, each with its reason. An
// address prefix limits a name to the pages below it (first match wins);
// an empty table says the field names no record there.
struct Felddeklaration {
  // An empty pfad fits every address. The views point at string literals, so the table can be
  // constexpr.
  std::string_view pfad, feld, tabelle;
  bool aendert = false;  // the record the form changes, not one it picks
};
// Entries with a prefix must stand before the entry with an empty one for the same field:
// category_id below "/subscriptions" means subscription_product_categories, elsewhere
// product_categories, and the general entry placed first would hide the others. Names are written
// without "[]", which feldTabelle removes before it looks here.
constexpr Felddeklaration kFelder[] = {
    // the filters and pickers whose form names are no column
    {"", "mitarbeiter", "employees"},
    {"", "project", "erp_projects"},
    {"", "link_project", "erp_projects"},
    {"", "link_customer", "customers"},
    {"", "link_product", "products"},
    {"", "link_product_category", "product_categories"},
    {"", "link_customer_group", "customer_groups"},
    {"", "group", "customer_groups"},
    {"", "f_gruppe", "customer_groups"},
    {"", "artikel", "rental_articles"},
    {"", "artikel_id", "rental_articles"},
    {"", "soll_konto_id", "chart_of_accounts"},
    {"", "afa_expense_account", "chart_of_accounts"},
    {"", "konto", "bank_accounts"},
    {"", "target_warehouse_id", "warehouses"},
    {"", "bank_tx_id", "bank_import_transactions"},
    {"", "fy_id", "fiscal_years"},
    // columns that name a row without a foreign key the schema would show
    {"", "employee_id", "employees"},
    {"", "vehicle_id", "betrieb_vehicles"},
    {"", "premise_id", "betrieb_premises"},
    {"", "tax_rate_id", "tax_rates"},
    {"", "cost_center_id", "cost_centers"},
    {"", "main_db_cost_center_id", "cost_centers"},
    {"", "sub_cost_center_id", "cost_centers"},
    {"", "kostenstelle_id", "cost_centers"},
    // the user pages answer a business beyond the caller's with their own
    // message (and keep what was typed)
    {"/users", "betrieb_ids", ""},
    // names that mean different tables in different areas, the first
    // match winning
    {"/finance/bank-import", "import_id", "bank_imports"},
    {"/finance/bank-import", "tx_id", "bank_import_transactions"},
    {"/finance/paypal", "import_id", "paypal_imports"},
    {"/betriebe/sumup", "import_id", "sumup_imports"},
    {"/subscriptions", "category_id", "subscription_product_categories"},
    {"/documents", "category_id", "dms_document_categories"},
    {"", "category_id", "product_categories"},
    {"/finance/accounts", "parent_id", "chart_of_accounts"},
    {"/costcenters", "parent_id", "cost_centers"},
    {"/documents", "parent_id", "dms_document_categories"},
    {"/betriebe/products/categories", "parent_id", "product_categories"},
    {"/betriebe/premise-costs", "document_id", "betrieb_premise_documents"},
    {"/documents", "document_id", "dms_documents"},
    {"", "document_id", "documents"},
    {"/projects/new", "template_id", "project_templates"},
    // the record a save form without id in its address changes
    {"/betriebe/premise-documents/delete", "id", "betrieb_premise_documents", true},
    {"/betriebe/variants/save", "id", "product_variants", true},
    {"/betriebe/shipping/carriers/save", "id", "shipping_carriers", true},
    {"/betriebe/shop/save", "id", "shop_connections", true},
    {"/betriebe/warehouses/save", "id", "warehouses", true},
    {"/finance/belegexport/profile", "id", "tax_advisor_transfers", true},
    {"/finance/dauerbuchungen/save", "id", "recurring_bookings", true},
    {"/finance/paypal/accounts/save", "id", "paypal_accounts", true},
    {"/finance/recurring-rules/save", "id", "bank_import_rules", true},
    {"/finance/recurring-rules/delete", "id", "bank_import_rules", true},
    {"/settings/vat-rates", "id", "tax_rates", true},
    {"/betriebe/tax-rates", "id", "tax_rates", true},
    {"/profile/sitzungen/beenden", "id", "user_sessions"},
};

// Compares whole path segments: "/documents" fits "/documents", "/documents/3" and
// "/documents?x=1", but not "/documentsarchiv". Reading pfad[kopf.size()] stays in range because
// equal strings are handled before, so pfad is longer here.
bool kopfVon(std::string_view pfad, std::string_view kopf) {
  return kopf.empty() || pfad == kopf ||
         (pfad.starts_with(kopf) && (kopf.back() == '/' || pfad[kopf.size()] == '/' || pfad[kopf.size()] == '?'));
}

// No value means "not declared", and the caller goes on searching. An entry with an empty table is
// a value and ends the search.
std::optional<Feldverweis> deklariert(std::string_view feld, std::string_view pfad) {
  for (const auto& d : kFelder)
    if (d.feld == feld && kopfVon(pfad, d.pfad)) return Feldverweis{std::string(d.tabelle), false, d.aendert};
  return std::nullopt;
}

// The record ids of a value as the handlers read it: a list separated by
// commas, each part without its blanks and its sign, its leading digits.
void idsAus(std::string_view wert, std::vector<int64_t>& out) {
  size_t anfang = 0;
  // With <= an empty last part still gets its turn, as after the comma in "5,"; it yields no id.
  // The loop then ends because anfang lies beyond the size.
  while (anfang <= wert.size()) {
    size_t ende = wert.find(',', anfang);
    if (ende == std::string_view::npos) ende = wert.size();
    std::string t = fmtde::trimSpace(wert.substr(anfang, ende - anfang));
    std::string_view v = t;
    // A minus is not removed, so "-5" has no leading digits and yields nothing.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    int64_t id = 0;
    size_t i = 0;
    // 18 digits always fit into int64_t, so the sum cannot overflow. "12, +7x,abc,0" yields 12 and
    // 7: "abc" has no digit, and 0 is no record. The cast is needed because isdigit is undefined
    // for negative char values.
    for (; i < v.size() && i < 18 && std::isdigit(static_cast<unsigned char>(v[i])); ++i) id = id * 10 + (v[i] - '0');
    if (i > 0 && id > 0) out.push_back(id);
    anfang = ende + 1;
  }
}

}  // namespace

// Recognises a business field by its name alone, with or without a prefix: "betrieb_id",
// "ziel_betrieb_id" and "betrieb_ids[]" all count. "betriebe" is listed by itself because the last
// ending requires an underscore.
bool betriebsfeldName(std::string_view feld) {
  if (feld.ends_with("[]")) feld.remove_suffix(2);
  return feld == "betrieb" || feld == "betriebe" || feld.ends_with("betrieb_id") || feld.ends_with("betrieb_ids") ||
         feld.ends_with("_betriebe");
}

// Searches from the most certain source to the least: the declarations, the singular of a list
// name, the schema's references, then name endings. On "/documents/upload" the field
// "document_ids[]" loses its brackets, has no entry of its own, is tried as "document_id" and
// gives dms_documents. An empty table in the result means there is none to check against.
Feldverweis feldTabelle(std::string_view feld, std::string_view pfad) {
  if (feld.ends_with("[]")) feld.remove_suffix(2);
  // Must come before the singular form is tried: below "/users" the entry for betrieb_ids has an
  // empty table and ends the search here.
  if (auto d = deklariert(feld, pfad)) return *d;
  // a list of ids ("document_ids") names what one of them names
  if (feld.ends_with("_ids")) {
    const std::string eins(feld.substr(0, feld.size() - 1));
    return feldTabelle(eins, pfad);
  }
  const auto& tabellen = schema::VerweisTabellen(feld);
  if (tabellen.size() == 1) return {tabellen.front(), false};
  if (tabellen.size() > 1) {
    // several tables, but none whose picks are limited: nothing to check
    const bool begrenzt = std::any_of(tabellen.begin(), tabellen.end(), [](const std::string& t) {
      const schema::Tabellenart* a = schema::TabellenartVon(t);
      return a && schema::AuswahlBeschraenkt(*a);
    });
    return begrenzt ? Feldverweis{"", true} : Feldverweis{tabellen.front(), false};
  }
  if (betriebsfeldName(feld)) return {"betriebe", false};
  if (feld.ends_with("_customer_id")) return {"customers", false};
  if (feld.ends_with("_contact_id")) return {"contacts", false};
  // Has to stand before the next line, since "bank_account_id" also ends with "account_id" and
  // would be taken for a ledger account.
  if (feld.ends_with("bank_account_id")) return {"bank_accounts", false};
  if (feld.ends_with("account_id")) return {"chart_of_accounts", false};
  return {};
}

namespace {

// Whether the table's rows belong to businesses through a bank account.
bool ueberBankkonto(std::string_view tabelle) {
  // Climbs from the table to its parent tables until bank_accounts turns up or no parent is left.
  // bank_accounts itself counts, a table unknown to the schema does not. The climb relies on the
  // parents forming no cycle.
  for (const schema::Tabellenart* t = schema::TabellenartVon(tabelle); t;
       t = t->elternTabelle.empty() ? nullptr : schema::TabellenartVon(t->elternTabelle))
    if (t->tabelle == "bank_accounts") return true;
  return false;
}

}  // namespace

// Collects first and checks afterwards, so ids of the same table from several fields share one
// check. It returns false at the first table with an id out of reach and leaves the answer to the
// caller. Form values count only as far as they already stand in postForm or multipartForm.
bool angefragteIDsWaehlbar(Server& s, httpd::Request& r, const betriebe::BetriebFreigabe& f) {
  if (!f.Restricted) return true;
  std::optional<bool> bankAlle;  // asked only when a bank record is named
  // by table, and whether the form changes the record or picks it
  std::map<std::pair<std::string, bool>, std::vector<int64_t>> jeTabelle;
  const bool schreibend = r.method == "POST" || r.method == "PUT";
  auto sammeln = [&](const httpd::Values& werte, bool formular) {
    for (const auto& [name, liste] : werte) {
      const Feldverweis v = feldTabelle(name, r.path);
      if (v.tabelle.empty()) continue;
      const schema::Tabellenart* art = schema::TabellenartVon(v.tabelle);
      if (!art) continue;
      // A record counts as changed only when its id comes from the form of a writing request; the
      // same field in the query is a pick. Posting id=4 to "/betriebe/warehouses/save" files 4
      // under warehouses as changed, while target_warehouse_id=4 files it there as picked, and the
      // two are checked apart. Changed records are checked even where picks from the table are not
      // limited.
      const bool aendert = v.aendert && formular && schreibend;
      if (!aendert && !schema::AuswahlBeschraenkt(*art)) continue;
      auto& ids = jeTabelle[{v.tabelle, aendert}];
      for (const auto& w : liste) idsAus(w, ids);
    }
  };
  // The query is read for writing requests too, since an address can carry ids beside the form.
  sammeln(r.query(), false);
  if (schreibend) {
    if (!r.postForm.empty()) sammeln(r.postForm, true);
    if (r.multipartForm) sammeln(r.multipartForm->value, true);
  }
  for (auto& [schluessel, ids] : jeTabelle) {
    const auto& [tabelle, aendert] = schluessel;
    // unique removes only neighbouring duplicates, so the ids must be sorted first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty()) continue;
    // the bank accounts a bank clerk's role reaches, as the bank area has it
    if (ueberBankkonto(tabelle)) {
      // Asked at most once per request. Without access to all bank accounts the ids go on to the
      // ordinary check below.
      if (!bankAlle) bankAlle = alleBankkonten(s, r);
      if (*bankAlle) continue;
    }
    // the businesses themselves by the list the request holds already
    if (tabelle == "betriebe") {
      if (!std::all_of(ids.begin(), ids.end(), [&](int64_t id) { return f.erlaubt(id); })) return false;
      continue;
    }
    // Changing and picking follow different rules; both calls return the ids that fail, and a
    // single one refuses the request.
    const auto fremd =
        aendert ? betriebe::NichtAenderbare(s.DB, tabelle, f, ids) : betriebe::NichtWaehlbare(s.DB, tabelle, f, ids);
    if (!fremd.empty()) return false;
  }
  return true;
}

// No value means no limit, an empty set means that nothing is usable. Callers must keep the two
// apart.
std::optional<std::set<int64_t>> nutzbareIDs(Server& s, const httpd::Request& r, std::string_view tabelle) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return std::nullopt;
  const auto ids = betriebe::NutzbareIDs(s.DB, tabelle, f);
  return std::set<int64_t>(ids.begin(), ids.end());
}

// On false the response is already written, and the caller just returns. An id of 0 or less stands
// for no choice and passes, so true does not prove that a record exists.
bool auswahlErlaubt(Server& s, httpd::Response& w, const httpd::Request& r, std::string_view tabelle, int64_t id) {
  if (id <= 0) return true;
  const auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return true;
  std::optional<bool> ok;
  try {
    ok = betriebe::ZeileNutzbar(s.DB, tabelle, f, id);
  } catch (const std::exception&) {
    // A check that fails refuses the pick. The call sits inside the catch, where the exception is
    // still the current one, because it is not passed along. The cast is there because
    // fehlerAntwort takes a non-const request.
    fehlerAntwort(s, w, const_cast<httpd::Request&>(r), "Betriebsprüfung " + std::string(tabelle) + " " + std::to_string(id));
    return false;
  }
  // Only a definite no leads to the 403; a result without a value passes.
  if (!ok || *ok) return true;
  httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  return false;
}

// Called without ids, NichtWaehlbare covers the whole table. The result lists what to leave out,
// so empty means that nothing is excluded.
std::set<int64_t> fremdeSachkontenDesBenutzers(Server& s, const httpd::Request& r) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return {};
  const auto fremd = betriebe::NichtWaehlbare(s.DB, "chart_of_accounts", f);
  return std::set<int64_t>(fremd.begin(), fremd.end());
}

// Adds the accounts of businesses other than the current one to those beyond the user's reach. A
// user without limits is therefore still narrowed to the current business.
std::set<int64_t> fremdeSachkonten(Server& s, const httpd::Request& r) {
  auto fremd = fremdeSachkontenDesBenutzers(s, r);
  int64_t betrieb = 0;
  try {
    betrieb = currentBetriebID(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    // without a current business the user's own businesses decide alone
    return fremd;
  }
  // merge moves the entries over; ids present in both sets remain once.
  fremd.merge(finance::KontenAndererBetriebe(s.DB, {betrieb}));
  return fremd;
}

// Works without a request, by treating the given business as the sole one allowed. Without a
// business (0 or less) nothing is excluded.
std::set<int64_t> fremdeSachkontenFuer(Server& s, int64_t betrieb) {
  if (betrieb <= 0) return {};
  const auto fremd = betriebe::NichtWaehlbare(s.DB, "chart_of_accounts", betriebe::BetriebFreigabe::Nur({betrieb}));
  return std::set<int64_t>(fremd.begin(), fremd.end());
}

// Follows the current business as well as the user's reach, by way of fremdeSachkonten.
std::vector<finance::Account> sachkontenZurWahl(Server& s, const httpd::Request& r, bool nurAktive) {
  auto konten = finance::AccountRepository(s.DB).List(nurAktive);
  const auto fremd = fremdeSachkonten(s, r);
  std::erase_if(konten, [&](const finance::Account& a) { return fremd.count(a.ID) > 0; });
  return konten;
}

// Leaves the current business out of account, so the list spans all businesses of the user.
std::vector<finance::Account> sachkontenSeinerBetriebeZurWahl(Server& s, const httpd::Request& r, bool nurAktive) {
  auto konten = finance::AccountRepository(s.DB).List(nurAktive);
  const auto fremd = fremdeSachkontenDesBenutzers(s, r);
  std::erase_if(konten, [&](const finance::Account& a) { return fremd.count(a.ID) > 0; });
  return konten;
}

std::vector<finance::BankAccount> bankkontenZurWahl(Server& s, const httpd::Request& r) {
  auto konten = s.BankAccounts->List();
  nurNutzbare(nutzbareIDs(s, r, "bank_accounts"), konten, [](const finance::BankAccount& b) { return b.ID; });
  return konten;
}

namespace {

// Loads the rates valid for the date and filters them in memory. A rate without a business enters
// the check as 0, and BeschraenktLesbar decides whether it stays.
std::vector<betriebe::TaxRateRow> steuersaetzeDer(Server& s, const std::vector<int64_t>& ids, const std::string& datum) {
  auto saetze = betriebe::TaxRateRepository(s.DB).ListActiveCurrent(datum);
  const schema::Tabellenart& art = schema::ArtDerTabelle("tax_rates");
  std::erase_if(saetze, [&](const betriebe::TaxRateRow& t) {
    return !schema::BeschraenktLesbar(art, t.BetriebID.value_or(0), ids);
  });
  return saetze;
}

}  // namespace

// A user without limits takes the unfiltered list, since filtering by f.IDs makes sense only for a
// restricted one.
std::vector<betriebe::TaxRateRow> steuersaetzeZurWahl(Server& s, const httpd::Request& r, const std::string& datum) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return betriebe::TaxRateRepository(s.DB).ListActiveCurrent(datum);
  return steuersaetzeDer(s, f.IDs, datum);
}

// Without a business the filter still runs, with an empty list of ids; that differs from
// fremdeSachkontenFuer, where 0 excludes nothing.
std::vector<betriebe::TaxRateRow> steuersaetzeFuer(Server& s, int64_t betrieb, const std::string& datum) {
  return steuersaetzeDer(s, betrieb > 0 ? std::vector<int64_t>{betrieb} : std::vector<int64_t>{}, datum);
}

}  // namespace kh::web
