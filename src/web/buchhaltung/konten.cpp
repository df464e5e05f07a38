#include "web/buchhaltung/konten.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/kontenwahl.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/ledger.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/journal.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

std::string accountTabKey(const std::string& nummer, const std::string& typ) {
  int64_t n = 0;
  const auto [p, ec] = std::from_chars(nummer.data(), nummer.data() + nummer.size(), n);
  if (ec == std::errc() && p == nummer.data() + nummer.size() && !nummer.empty()) {
    if (n >= 10000 && n <= 69999) return "debitor";
    if (n >= 70000 && n <= 99999) return "kreditor";
  }
  if (typ == "equity" || typ == "liability") return "liability";
  if (typ == "expense" || typ == "revenue") return "other";
  return "asset";
}

std::string kontenrahmenBezeichnung(Server& s) {
  const std::string rahmen = toLower(trim(settings::Get(s.DB, "chart_frame", "")));
  if (rahmen == "skr03" || rahmen == "skr04") return toUpper(rahmen);
  try {
    return toUpper(betriebe::UeberwiegenderKontenrahmen(s.DB));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kontenrahmen bestimmen: ") + e.what());
  }
  return "";
}

namespace {

tmpl::Map kontoWert(const finance::Account& a) {
  return tmpl::Map{{"ID", a.ID},
                   {"AccountNumber", a.AccountNumber},
                   {"Name", a.Name},
                   {"AccountType", a.AccountType},
                   {"IsActive", a.IsActive},
                   {"ParentID", a.ParentID.value_or(0)},
                   {"Description", a.Description.value_or("")},
                   {"TaxRelevant", a.TaxRelevant},
                   {"DatevAutomatic", a.DatevAutomatic},
                   {"DatevTaxKey", a.DatevTaxKey},
                   {"IsCash", a.IsCash},
                   {"IsSystem", a.IsSystem},
                   {"AccountKind", a.AccountKind},
                   {"Eigen", a.Eigen},
                   {"Balance", a.Balance}};
}

// The kinds an account may be given, for its form's choice.
tmpl::List kontoarten(const std::vector<std::string>& arten) {
  tmpl::List out;
  for (const auto& a : arten) out.push_back(a);
  return out;
}

// Whether the account belongs only to businesses the user may see: else a
// change of it (its name, state, texts, the block and whether it serves
// every business) changes it for other businesses too, which needs a user
// without business restriction, as deleting it does.
bool nurEigenesKonto(Server& s, httpd::Request& r, int64_t id) {
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  if (!freigabe.Restricted) return true;
  const auto zugeordnet = finance::AccountRepository(s.DB).AssignedBetriebe(id);
  return !zugeordnet.empty() &&
         std::all_of(zugeordnet.begin(), zugeordnet.end(), [&](int64_t b) { return freigabe.erlaubt(b); });
}

constexpr const char* kKontoGemeinsam =
    "Dieses Konto gilt auch für andere Betriebe. Bezeichnung, Status, übergeordnetes Konto, Beschreibung, "
    "steuerliche und DATEV-Angaben, die Sperre und die Freigabe für alle Betriebe ändert nur ein Benutzer ohne "
    "Betriebsbeschränkung; hier lässt sich nur die Zuordnung zu Ihren Betrieben ändern.";

// Read or fail: a form offering no parent accounts would save the choice
// away. Those kept for other businesses are not the user's to choose.
tmpl::List alleKonten(Server& s, const httpd::Request& r, int64_t ohne) {
  tmpl::List out;
  for (const auto& a : sachkontenZurWahl(s, r, false))
    if (a.ID != ohne) out.push_back(kontoWert(a));
  return out;
}

}  // namespace

void handleFinanceAccounts(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<finance::Account> konten;
  try {
    konten = finance::AccountRepository(s.DB).ListWithBalances(currentYearStart(), currentYearEnd());
    if (const auto fremd = fremdeSachkontenDesBenutzers(s, r); !fremd.empty())
      std::erase_if(konten, [&](const finance::Account& a) { return fremd.count(a.ID) > 0; });
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kontenplan laden");
  }
  const std::string suche = trim(ersterWert(r, "search"));
  std::string tab = ersterWert(r, "tab");
  if (tab != "asset" && tab != "liability" && tab != "other" && tab != "debitor" && tab != "kreditor") tab = "asset";
  const std::string klein = toLower(suche);
  tmpl::Map zaehler{{"asset", int64_t(0)}, {"liability", int64_t(0)}, {"other", int64_t(0)},
                    {"debitor", int64_t(0)}, {"kreditor", int64_t(0)}};
  std::map<std::string, int64_t> z;
  tmpl::List liste;
  for (const auto& a : konten) {
    if (!klein.empty() && toLower(a.AccountNumber).find(klein) == std::string::npos &&
        toLower(a.Name).find(klein) == std::string::npos)
      continue;
    const std::string k = accountTabKey(a.AccountNumber, a.AccountType);
    ++z[k];
    if (k != tab) continue;
    tmpl::Map m = kontoWert(a);
    m["BookingCount"] = a.BookingCount;
    m["CurrentYearCount"] = a.PeriodCount;
    liste.push_back(std::move(m));
  }
  tmpl::List tabs;
  for (const auto& [k, label] : {std::pair{"asset", "Aktivkonten"}, {"liability", "Passivkonten"},
                                 {"other", "Erfolgskonten"}, {"debitor", "Debitoren"}, {"kreditor", "Kreditoren"}})
    tabs.push_back(tmpl::Map{{"Key", k}, {"Label", label}, {"Count", z[k]},
                             {"URL", "/finance/accounts?tab=" + std::string(k) + "&search=" + httpd::queryEscape(suche)}});
  render(s, w, r, "finance_accounts",
         PageData{{"Accounts", std::move(liste)},
                  {"Tab", tab},
                  {"Search", suche},
                  {"Tabs", std::move(tabs)},
                  {"Kontenrahmen", kontenrahmenBezeichnung(s)}});
}

// Every kind: which one fits the account's type the account tells when it
// is saved.
const std::vector<std::string>& alleKontoarten() {
  static const std::vector<std::string> a = {"intra_eu_supply", "eu_service", "reverse_charge", "export",
                                             "non_taxable",     "bad_debt",   "eu_acquisition"};
  return a;
}

void handleFinanceAccountNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  render(s, w, r, "finance_account_new",
         PageData{{"Accounts", alleKonten(s, r, 0)},
                  {"Kinds", kontoarten(alleKontoarten())},
                  {"Input", tmpl::Map{{"AccountType", "expense"}, {"AccountKind", ""}}}});
}

void handleFinanceAccountCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto& f = r.postForm;
  finance::AccountInput in;
  in.AccountNumber = trim(ersterWert(f, "account_number"));
  in.Name = ersterWert(f, "name");
  in.AccountType = ersterWert(f, "account_type");
  in.TaxRelevant = !ersterWert(f, "tax_relevant").empty();
  in.ParentID = std::max<int64_t>(0, formGanzzahl(ersterWert(f, "parent_id")));
  in.Description = ersterWert(f, "description");
  in.DatevAutomatic = !ersterWert(f, "datev_automatic").empty();
  in.DatevTaxKey = ersterWert(f, "datev_tax_key");
  in.IsCash = !ersterWert(f, "is_cash").empty();
  in.AccountKind = trim(ersterWert(f, "account_kind"));
  const auto zurueck = [&](const std::string& fehler) {
    render(s, w, r, "finance_account_new",
           PageData{{"Error", fehler},
                    {"Accounts", alleKonten(s, r, 0)},
                    {"Kinds", kontoarten(alleKontoarten())},
                    {"Input", tmpl::Map{{"AccountNumber", in.AccountNumber},
                                        {"Name", in.Name},
                                        {"AccountType", in.AccountType},
                                        {"TaxRelevant", in.TaxRelevant},
                                        {"ParentID", in.ParentID},
                                        {"Description", in.Description},
                                        {"DatevAutomatic", in.DatevAutomatic},
                                        {"DatevTaxKey", in.DatevTaxKey},
                                        {"IsCash", in.IsCash},
                                        {"AccountKind", in.AccountKind}}}});
  };
  // The DATEV key of the shared fields is refused by the repository with
  // its own message.
  if (std::string zuLang = laengenFehler(f, "finance_account_new"); !zuLang.empty()) return zurueck(zuLang);
  // the kind, the parent account and the figures by their columns' rules
  try {
    regelnPruefen(r, "chart_of_accounts", "finance_account_new", {}, &s);
  } catch (const Invalid& ex) {
    return zurueck(ex.what());
  }
  int64_t id = 0;
  try {
    // The chart serves every business: an account a user restricted to
    // single businesses adds serves only his (the current) business, and
    // stays his to rename, as an account of his businesses alone is.
    std::vector<int64_t> nur;
    if (allowedBetriebIDsForRequest(s, r).Restricted) nur.push_back(betriebFuerNeuenDatensatz(s, r, 0));
    id = finance::AccountRepository(s.DB).Create(in, nur);
  } catch (const Refused& e) {
    return httpd::httpError(w, e.what(), 403);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Konto anlegen");
    return zurueck(anzeigeText(e));
  }
  protokollieren(s, r, "create", "chart_of_accounts", std::to_string(id));
  flash::Set(w, r, "success", "Konto angelegt.");
  httpd::redirect(w, r, "/finance/accounts", 303);
}

void handleFinanceAccountDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    // An account offered to every business, or to one the user may not
    // see, is deleted for all of them: that needs a user without business
    // restriction.
    if (!nurEigenesKonto(s, r, *id)) return keineBerechtigung(w);
    finance::AccountRepository(s.DB).Delete(*id);
    protokollieren(s, r, "delete", "chart_of_accounts", std::to_string(*id));
    flash::Set(w, r, "success", "Konto gelöscht.");
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Konto löschen");
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, "/finance/accounts", 303);
}

namespace {

// Read or fail: a form without the businesses would save the account's
// assignment away.
std::vector<betriebe::Betrieb> sichtbareBetriebe(Server& s, httpd::Request& r) {
  return betriebe::Repository(s.DB).List(true, allowedBetriebIDsForRequest(s, r));
}

}  // namespace

namespace {

// The edit page of the account; with eingabe, the values the user typed
// instead of the stored ones, and the reason they were not stored.
void kontoBearbeiten(Server& s, httpd::Request& r, httpd::Response& w, int64_t id,
                     const finance::AccountEdit* eingabe = nullptr, const std::string& fehler = "") {
  finance::AccountRepository repo(s.DB);
  PageData d;
  try {
    if (fremdeSachkontenDesBenutzers(s, r).count(id)) return nichtGefunden(w);
    const auto a = repo.Get(id);
    tmpl::Map konto = kontoWert(a);
    // A sub-account of a till is one too: the form names the till.
    if (!a.IsCash && a.ParentID)
      if (auto k = finance::KassenkontoVon(s.DB, *a.ParentID)) konto["KasseVon"] = trim(k->Nummer + " " + k->Name);
    // the kinds the account's type allows, offered on an account of the
    // user's own only
    if (a.Eigen) konto["Kinds"] = kontoarten(finance::KontoartenFuer(a.AccountType, a.ReportKey));
    d["Blocked"] = repo.IsBlocked(id);
    tmpl::List zugeordnet;
    for (int64_t b : repo.AssignedBetriebe(id)) zugeordnet.push_back(b);
    if (eingabe) {
      konto["Name"] = eingabe->Name;
      konto["IsActive"] = eingabe->Active;
      konto["TaxRelevant"] = eingabe->TaxRelevant;
      konto["ParentID"] = eingabe->ParentID;
      konto["Description"] = eingabe->Description;
      konto["DatevAutomatic"] = eingabe->DatevAutomatic;
      konto["DatevTaxKey"] = eingabe->DatevTaxKey;
      konto["IsCash"] = eingabe->IsCash || a.IsSystem && a.IsCash;
      if (eingabe->AccountKind && a.Eigen) konto["AccountKind"] = *eingabe->AccountKind;
      d["Blocked"] = eingabe->Blocked;
      zugeordnet.clear();
      for (int64_t b : eingabe->Betriebe) zugeordnet.push_back(b);
      d["Error"] = fehler;
    }
    d["Account"] = std::move(konto);
    d["AssignedBetriebe"] = std::move(zugeordnet);
    if (!nurEigenesKonto(s, r, id)) d["GemeinsamHinweis"] = kKontoGemeinsam;
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Konto laden");
  }
  tmpl::List betriebe;
  for (const auto& b : sichtbareBetriebe(s, r)) betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  d["Betriebe"] = std::move(betriebe);
  d["Accounts"] = alleKonten(s, r, id);
  render(s, w, r, "finance_account_edit", std::move(d));
}

// Whether the edit changes what every business shares: a field of the
// account, its block, or whether it serves every business (no assignment)
// once the user's businesses are replaced by his choice.
bool gemeinsamGeaendert(Server& s, const finance::Account& alt, const finance::AccountEdit& e) {
  if (trim(e.Name) != trim(alt.Name) || e.Active != alt.IsActive || e.TaxRelevant != alt.TaxRelevant ||
      e.ParentID != alt.ParentID.value_or(0) || trim(e.Description) != trim(alt.Description.value_or("")) ||
      e.DatevAutomatic != alt.DatevAutomatic || trim(e.DatevTaxKey) != trim(alt.DatevTaxKey) ||
      (e.AccountKind && trim(*e.AccountKind) != alt.AccountKind))
    return true;
  finance::AccountRepository repo(s.DB);
  if (e.Blocked != repo.IsBlocked(alt.ID)) return true;
  const auto bisher = repo.AssignedBetriebe(alt.ID);
  std::set<int64_t> danach(e.Betriebe.begin(), e.Betriebe.end());
  for (int64_t b : bisher)
    if (std::find(e.Angeboten.begin(), e.Angeboten.end(), b) == e.Angeboten.end()) danach.insert(b);
  return bisher.empty() != danach.empty();
}

}  // namespace

void handleFinanceAccountEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  kontoBearbeiten(s, r, w, *id);
}

void handleFinanceAccountUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const auto& f = r.postForm;
  finance::AccountEdit e;
  e.ID = *id;
  e.Name = ersterWert(f, "name");
  e.Active = !ersterWert(f, "is_active").empty();
  e.TaxRelevant = !ersterWert(f, "tax_relevant").empty();
  e.ParentID = std::max<int64_t>(0, formGanzzahl(ersterWert(f, "parent_id")));
  e.Description = ersterWert(f, "description");
  e.DatevAutomatic = !ersterWert(f, "datev_automatic").empty();
  e.DatevTaxKey = ersterWert(f, "datev_tax_key");
  e.IsCash = !ersterWert(f, "is_cash").empty();
  e.Blocked = !ersterWert(f, "betrieb_blocked").empty();
  // only the form of an account of the user's own carries the kind
  if (f.count("account_kind")) e.AccountKind = trim(ersterWert(f, "account_kind"));
  const auto it = f.find("betriebe");
  if (it != f.end())
    for (const auto& v : it->second) {
      int64_t b = 0;
      const std::string t = trim(v);
      const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), b);
      if (ec == std::errc() && p == t.data() + t.size()) e.Betriebe.push_back(b);
    }
  e.Restricted = true;
  // Only the businesses the form offered are replaced; the rest stay.
  for (const auto& b : sichtbareBetriebe(s, r)) e.Angeboten.push_back(b.ID);
  const std::string seite = "/finance/accounts/" + std::to_string(*id) + "/edit";
  if (std::string zuLang = laengenFehler(f, "finance_account_edit"); !zuLang.empty())
    return kontoBearbeiten(s, r, w, *id, &e, zuLang);
  try {
    regelnPruefen(r, "chart_of_accounts", "finance_account_edit", {}, &s);
  } catch (const Invalid& ex) {
    return kontoBearbeiten(s, r, w, *id, &e, ex.what());
  }
  try {
    if (fremdeSachkontenDesBenutzers(s, r).count(*id)) return nichtGefunden(w);
    const auto alt = finance::AccountRepository(s.DB).Get(*id);
    if (!nurEigenesKonto(s, r, *id) && gemeinsamGeaendert(s, alt, e))
      return kontoBearbeiten(s, r, w, *id, &e, kKontoGemeinsam);
    finance::AccountRepository(s.DB).SaveEdit(e);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception& ex) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Konto aktualisieren");
    flash::Set(w, r, "error", "Konto nicht gespeichert: " + anzeigeText(ex));
    return httpd::redirect(w, r, seite, 303);
  }
  protokollieren(s, r, "update", "account", std::to_string(*id));
  httpd::redirect(w, r, "/finance/accounts", 303);
}

}  // namespace kh::web
