// The catalogue pages beside the products: tax rates and units.
#include "auth/session.h"
#include "betriebe/artikel/einheiten.h"
#include "betriebe/stamm/steuersaetze.h"
#include "betriebe/stamm/kontenwahl.h"
#include "finance/kontenfindung.h"
#include "fmtde/fmtde.h"
#include "settings/settings.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/katalog.h"
#include "web/render.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {
namespace {

// Answers the requests of the tax rate and unit pages. The list handlers read rows from the
// database, copy them into described row structs and render a template with them. The write
// handlers check the form first, call the betriebe layer, log the change and redirect with 303, so
// that a reload repeats no write. A tax rate belongs to one business or, with business 0, to all
// of them, so its handlers also weigh the user's business restriction. The handlers share no state
// beyond the server's database and services.
struct steuersatzZeile {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string BetriebName;
  std::string Code, Name;
  double Rate = 0;
  std::string TaxCategory, Country;
  bool IsDefault = false, IsActive = false;
  int64_t Sort = 0;
};
// tmpl::toValue finds the members through this description, so a new field has to be added here as
// well as to the struct.
BOOST_DESCRIBE_STRUCT(steuersatzZeile, (),
                      (ID, BetriebID, BetriebName, Code, Name, Rate, TaxCategory, Country, IsDefault, IsActive, Sort))

struct einheitZeile {
  int64_t ID = 0;
  std::string Code, Name;
  bool IsDecimal = false;
  std::string NameEN;
  bool IsActive = false;
  std::string ListCode;
};
BOOST_DESCRIBE_STRUCT(einheitZeile, (), (ID, Code, Name, IsDecimal, NameEN, IsActive, ListCode))

struct einheitFilter {
  std::string Suche, Status, Liste;
};
BOOST_DESCRIBE_STRUCT(einheitFilter, (), (Suche, Status, Liste))

einheitZeile einheitAnsicht(const betriebe::Unit& u) {
  // The values are matched by position. Code, Name, NameEN and ListCode are all strings, so a
  // changed order of members would still compile and show the wrong text.
  return {u.ID, u.Code, u.Name, u.IsDecimal, u.NameEN, u.IsActive, u.ListCode};
}

// The failure goes to the list as a one-shot flash.
void fehlerZiel(httpd::Response& w, httpd::Request& r, const std::string& basis, const std::string& text) {
  weiterMitMeldung(w, r, basis, "error", text);
}

// Rates for all businesses are kept by users who see all businesses.
bool alleBetriebeErlaubt(Server& s, const httpd::Request& r) { return !allowedBetriebIDsForRequest(s, r).Restricted; }

void keinBetrieb(httpd::Response& w) { httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403); }

}  // namespace

// The repository returns the rates without regard to the user; the loop below narrows them to the
// businesses he may see.
void handleTaxRatesList(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<betriebe::TaxRateRow> rows;
  try {
    rows = betriebe::TaxRateRepository(s.DB).List();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Steuersätze laden");
  }
  std::vector<betriebe::Betrieb> betriebe;
  betriebe = betriebeListe(s, r, false);
  auto freigabe = allowedBetriebIDsForRequest(s, r);
  std::vector<steuersatzZeile> zeilen;
  for (const auto& t : rows) {
    int64_t b = t.BetriebID.value_or(0);
    // A rate for all businesses has b = 0 and stays visible to restricted users. Someone limited
    // to business 1 sees the rates of 0 and 1, but not those of 2.
    if (b > 0 && !freigabe.erlaubt(b)) continue;
    zeilen.push_back({t.ID, b, t.BetriebName.value_or(""), t.Code, t.Name, t.Rate, t.TaxCategory, t.Country,
                      t.IsDefault, t.IsActive, t.Sort});
  }
  PageData data;
  data["Rows"] = tmpl::toValue(zeilen);
  data["Betriebe"] = tmpl::toValue(betriebe);
  data["AlleErlaubt"] = !freigabe.Restricted;
  seitenMeldungen(w, r, data, {{"success", "Success"}, {"error", "Error"}});
  render(s, w, r, "betriebe_tax_rates", std::move(data));
}

// Creates a rate when the id is 0 or less and changes one otherwise. The checks come before the
// first write, so a refused form leaves the table as it was.
void handleTaxRateSave(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    // A body that cannot be parsed gives no token to compare, so it is answered like a wrong
    // token.
    return csrfUngueltig(s, w, r);
  }
  if (!datensatzErlaubt(s, w, r, "tax_rate", "id")) return;
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  const auto& f = r.form;
  // rate, order, days, category and business by their columns' rules, named
  // as the form labels them: a business "abc" is none, not all of them
  try {
    regelnPruefen(r, "tax_rates", "betriebe_tax_rates", {}, &s);
  } catch (const Invalid& e) {
    return fehlerZiel(w, r, "/betriebe/tax-rates", e.what());
  }
  // An empty result means the answer is already written. The value itself may be 0, which stands
  // for a new rate.
  const auto gewaehlt = formularDatensatz(s, w, r, "tax_rate");
  if (!gewaehlt) return;
  const int64_t id = *gewaehlt;
  betriebe::TaxRateInput in;
  in.BetriebID = formGanzzahl(ersterWert(f, "betrieb_id"));
  in.Sort = formGanzzahl(ersterWert(f, "sort"));
  in.Code = ersterWert(f, "code");
  in.Name = ersterWert(f, "name");
  // The rate stays the text that was typed, such as "5,5"; it becomes a number only where the
  // accounts are made.
  in.Rate = ersterWert(f, "rate");
  in.TaxCategory = ersterWert(f, "tax_category");
  in.Country = ersterWert(f, "country");
  // Any non-empty text switches this on, even "0". To switch it off, the form must leave the field
  // out or empty.
  in.IsDefault = !ersterWert(f, "is_default").empty();
  in.IsActive = !ersterWert(f, "is_active").empty();
  if (id <= 0) {
    // a new rate for all businesses only without restriction
    try {
      // This may replace the business: a user limited to one business who names none gets that
      // one. It has to run before the access check, which would refuse him for business 0.
      in.BetriebID = betriebFuerNeuenDatensatz(s, r, in.BetriebID);
    } catch (const Refused& e) {
      return httpd::httpError(w, e.what(), 403);
    }
  }
  // This judges the business the form asks for, the check after it the one stored with the rate. A
  // restricted user who sends his own business with the id of a shared rate would pass here and be
  // stopped there.
  if (in.BetriebID > 0 ? !requireBetriebAccess(s, r, in.BetriebID) : !alleBetriebeErlaubt(s, r))
    return keinBetrieb(w);
  if (id > 0) {
    // An existing rate for all businesses stays with unrestricted users.
    if (betriebe::BetriebDesSteuersatzes(s.DB, id) == 0 && !alleBetriebeErlaubt(s, r)) return keinBetrieb(w);
  }
  if (auto m = laengenFehler(f, "betriebe_tax_rates"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, "/betriebe/tax-rates", 303);
  }
  try {
    betriebe::SaveTaxRate(s.DB, id, in);
  } catch (const std::exception& e) {
    // Raw errors travel on to the caller unchanged; the others become a message on the list. The
    // bare throw works only inside the catch block.
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerZiel(w, r, "/betriebe/tax-rates", anzeigeText(e));
  }
  protokollieren(s, r, id > 0 ? "update" : "create", "tax_rate", std::to_string(id));
  std::string meldung = "Steuersatz gespeichert.";
  // the rate's own accounts come with it: without them no door books it
  if (in.IsActive) {
    try {
      // the rate as its column's rule read it above
      const double satz = spaltenZahl(in.Rate, "tax_rates", "rate").value_or(0);
      // The result counts the accounts made. It is 0 when the rate has its accounts already, and
      // then the message keeps its short form.
      if (s.Betriebe->KontenFuerSteuersatz(settings::Get(s.DB, "chart_frame", ""), satz, in.BetriebID) > 0)
        meldung += " Konten für " + finance::SatzText(satz) + " angelegt.";
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      return fehlerZiel(w, r, "/betriebe/tax-rates", "Steuersatz gespeichert, Konten nicht angelegt: " + anzeigeText(e));
    }
  }
  weiterMitMeldung(w, r, "/betriebe/tax-rates", "success", meldung);
}

void handleTaxRateDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    return csrfUngueltig(s, w, r);
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  // Business 0 marks a rate for all businesses, which a restricted user may see but not delete.
  if (betriebe::BetriebDesSteuersatzes(s.DB, *id) == 0 && !alleBetriebeErlaubt(s, r)) return keinBetrieb(w);
  try {
    betriebe::DeleteTaxRate(s.DB, *id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerZiel(w, r, "/betriebe/tax-rates", anzeigeText(e));
  }
  protokollieren(s, r, "delete", "tax_rate", std::to_string(*id));
  weiterMitMeldung(w, r, "/betriebe/tax-rates", "success", "Steuersatz gelöscht.");
}

void handleUnitsList(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebe::UnitFilter f{ersterWert(r, "q"), ersterWert(r, "status"), ersterWert(r, "liste")};
  // Without a chosen status the plain list shows active units, while a search covers all, so that
  // it also finds switched-off ones. A status in the address wins over both.
  if (f.Status.empty()) f.Status = f.Suche.empty() ? "aktiv" : "alle";
  betriebe::UnitListe liste;
  betriebe::UnitRepository repo(s.DB);
  try {
    liste = repo.ListVerwaltung(f, 300);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Einheiten laden");
  }
  std::vector<einheitZeile> zeilen;
  for (const auto& u : liste.Units) zeilen.push_back(einheitAnsicht(u));
  PageData data;
  data["Units"] = tmpl::toValue(zeilen);
  data["Gesamt"] = liste.Total;
  data["Filter"] = tmpl::toValue(einheitFilter{f.Suche, f.Status, f.Liste});
  // Keeps the current filter in the address. handleUnitActive accepts such a path in its "back"
  // field and returns there.
  data["RueckURL"] = r.rawQuery.empty() ? r.path : r.path + "?" + r.rawQuery;
  data["AlleErlaubt"] = alleBetriebeErlaubt(s, r);
  data["NurUnbeschraenkt"] = kEinheitenNurUnbeschraenkt;
  // Sets the key even when nothing is edited, so the template finds an empty value instead of
  // none.
  data["EditRow"] = tmpl::Value();
  if (int64_t edit = formGanzzahl(ersterWert(r, "edit")); edit > 0) {
    try {
      data["EditRow"] = tmpl::toValue(einheitAnsicht(repo.Get(edit)));
    } catch (const db::NoRows&) {
      // an unknown unit opens no edit row
    }
  }
  // Only errors are read here, because the unit handlers redirect without a success message.
  seitenMeldungen(w, r, data, {{"error", "Error"}});
  render(s, w, r, "betriebe_units", std::move(data));
}

void handleUnitSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto gewaehlt = formularDatensatz(s, w, r, "unit");
  if (!gewaehlt) return;
  const int64_t id = *gewaehlt;
  std::string code = ersterWert(r.form, "code"), name = ersterWert(r.form, "name");
  bool dez = !ersterWert(r.form, "is_decimal").empty();
  betriebe::UnitRepository repo(s.DB);
  if (auto m = laengenFehler(r.form, "betriebe_units"); !m.empty()) {
    // With an id the user returns to the opened edit row. Errors from the repository below lead to
    // the plain list instead.
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, id > 0 ? "/betriebe/units?edit=" + std::to_string(id) : "/betriebe/units", 303);
  }
  try {
    if (id <= 0) repo.Create(code, name, dez);
    else repo.Update(id, code, name, dez);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerZiel(w, r, "/betriebe/units", anzeigeText(e));
  }
  // A negative id took the create path too and is logged as 0. The template argument is needed
  // because the literal 0 is an int.
  protokollieren(s, r, "save", "unit", std::to_string(std::max<int64_t>(id, 0)));
  httpd::redirect(w, r, "/betriebe/units", 303);
}

void handleUnitDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    betriebe::UnitRepository(s.DB).Delete(*id);
  } catch (const NotFound&) {
    // Catch clauses are tried in order, so this one must stay ahead of the general one for an
    // unknown unit to give 404 and not a message.
    return nichtGefunden(w);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerZiel(w, r, "/betriebe/units", anzeigeText(e));
  }
  protokollieren(s, r, "delete", "unit", std::to_string(*id));
  httpd::redirect(w, r, "/betriebe/units", 303);
}

void handleUnitActive(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  std::string zurueck = ersterWert(r.form, "back");
  // The field comes from the request, so only a path that begins with the unit page is followed;
  // anything else falls back to the plain list.
  if (!startsWith(zurueck, "/betriebe/units")) zurueck = "/betriebe/units";
  try {
    // The form names the wanted state instead of flipping the stored one, so sending it twice ends
    // the same. Only "1" switches on; a missing field switches off.
    betriebe::UnitRepository(s.DB).SetActive(*id, ersterWert(r.form, "active") == "1");
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehlerZiel(w, r, "/betriebe/units", anzeigeText(e));
  }
  protokollieren(s, r, "update", "unit", std::to_string(*id));
  httpd::redirect(w, r, zurueck, 303);
}

}  // namespace kh::web
