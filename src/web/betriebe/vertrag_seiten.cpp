// The stand-alone contract pages: new and edit form, create and update.
#include <map>

#include "auth/session.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/vertraege/zugehoerigkeit.h"
#include "common/error.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/vertraege.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {
namespace {

// Serves the contract form and stores what it sends back. Opening the form fills a ContractInput
// with defaults or from the stored contract; submitting builds one from the request, checks it and
// hands it to ContractRepository. The form is shown through vertragsformular, so a refused save
// returns the user's own input together with the message. A successful save sets a flash message
// and redirects to the contracts tab of the business. For an existing contract the business comes
// from the stored row, not from the request, and access to it is checked before the contract is
// shown or changed.
void vertragVerboten(httpd::Response& w) { httpd::httpError(w, "Keine Berechtigung für diesen Vertrag.", 403); }

// Flattens the optional columns for the form: missing text becomes "", a missing vehicle, premise
// or account becomes 0. A field not copied here would show its default in the edit form instead of
// the stored value.
betriebe::ContractInput werteAusVertrag(const betriebe::Contract& c) {
  betriebe::ContractInput in;
  in.ContractType = c.ContractType;
  in.Title = c.Title;
  in.PartnerName = c.PartnerName.value_or("");
  in.PartnerIBAN = c.PartnerIBAN.value_or("");
  in.ContractNumber = c.ContractNumber.value_or("");
  in.VehicleID = c.VehicleID.value_or(0);
  in.PremiseID = c.PremiseID.value_or(0);
  in.StartDate = c.StartDate.value_or("");
  in.EndDate = c.EndDate.value_or("");
  in.IntervalMonths = c.IntervalMonths;
  in.AmountNet = c.AmountNet;
  in.VatRate = c.VatRate;
  in.VatRateKey = c.VatRateKey;
  in.ExpenseAccountID = c.ExpenseAccountID.value_or(0);
  in.Notes = c.Notes.value_or("");
  in.IsActive = c.IsActive;
  return in;
}

tmpl::Map vertragAlsSeite(const betriebe::Contract& c) {
  return tmpl::Map{{"ID", c.ID}, {"BetriebID", c.BetriebID}, {"Title", c.Title}};
}

// A null c means a new contract. The field values come from werte and not from c, so after a
// refused save the form shows what was typed, while c still supplies the stored ID and title.
void vertragsformular(Server& s, httpd::Response& w, httpd::Request& r, int64_t betrieb,
                      const betriebe::Contract* c, const betriebe::ContractInput& werte, const std::string& fehler) {
  PageData data;
  data["Contract"] = c ? tmpl::Value(vertragAlsSeite(*c)) : tmpl::Value();
  data["Values"] = vertragFormWerte(werte);
  data["ZurueckBetrieb"] = betrieb;
  if (!fehler.empty()) {
    data["Error"] = fehler;
    data["HTTPStatus"] = int64_t(422);
  }
  render(s, w, r, "betriebe_contract_form", contractFormContext(s, betrieb, std::move(data)));
}

}  // namespace

// With business 0 both lists are present but empty. Entries of data are copied last and replace a
// list of the same name.
tmpl::Map contractFormContext(Server& s, int64_t betriebID, tmpl::Map data) {
  tmpl::Map out;
  tmpl::List fahrzeuge, raeume;
  if (betriebID > 0) {
    // read or fail: a form without them would save the link away
    for (const auto& [id, name] : betriebe::FahrzeugeZurWahl(s.DB, betriebID))
      fahrzeuge.push_back(tmpl::Map{{"ID", id}, {"Name", name}});
    for (const auto& [id, name] : betriebe::RaeumlichkeitenZurWahl(s.DB, betriebID))
      raeume.push_back(tmpl::Map{{"ID", id}, {"Name", name}});
  }
  out["Vehicles"] = fahrzeuge;
  out["PremisesForContract"] = raeume;
  for (auto& [k, v] : data) out[k] = std::move(v);
  return out;
}

void handleContractNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t betrieb = 0;
  try {
    betrieb = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // without a current business none is preselected
  }
  betriebe::ContractInput neu;
  neu.ContractType = "other";
  neu.VatRate = 19;
  neu.VatRateKey = "";
  vertragsformular(s, w, r, betrieb, nullptr, neu, "");
}

void handleContractCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  int64_t betrieb = 0;
  try {
    betrieb = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    return httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
  }
  auto in = contractValuesFromRequest(r);
  if (const std::string fehler = vertragFormularFehler(s, r, in, betrieb); !fehler.empty())
    return vertragsformular(s, w, r, betrieb, nullptr, in, fehler);
  try {
    betriebe::ContractRepository(s.DB).Create(betrieb, in);
  } catch (const std::exception& e) {
    // Errors that errorIsRaw picks out leave the handler unchanged through the bare throw; the
    // others become the form's message.
    if (errorIsRaw(std::current_exception())) throw;
    return vertragsformular(s, w, r, betrieb, nullptr, in, anzeigeText(e));
  }
  flash::Set(w, r, "success", "Vertrag gespeichert.");
  httpd::redirect(w, r, "/betriebe/" + std::to_string(betrieb) + "/edit?tab=tab-vertraege", 303);
}

void handleContractEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  betriebe::Contract c;
  try {
    c = betriebe::ContractRepository(s.DB).Get(*id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Vertrag laden");
  }
  // The owning business is known only once the contract is loaded, so the check has to stand
  // between loading and rendering.
  if (!requireBetriebAccess(s, r, c.BetriebID)) return vertragVerboten(w);
  vertragsformular(s, w, r, c.BetriebID, &c, werteAusVertrag(c), "");
}

void handleContractUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  betriebe::ContractRepository repo(s.DB);
  std::optional<betriebe::Contract> alt;
  try {
    alt = repo.Get(*id);
  } catch (const db::NoRows&) {
    // an unknown id is answered by the save below
  }
  if (alt && !requireBetriebAccess(s, r, alt->BetriebID)) return vertragVerboten(w);
  auto in = contractValuesFromRequest(r);
  // This page has no field for the expense account: the stored one stays.
  if (alt && !r.form.count("expense_account_id")) in.ExpenseAccountID = alt->ExpenseAccountID.value_or(0);
  // Without a stored contract the result of this check is ignored, and the request goes on to the
  // NotFound below.
  if (const std::string fehler = vertragFormularFehler(s, r, in, alt ? alt->BetriebID : 0); alt && !fehler.empty())
    return vertragsformular(s, w, r, alt->BetriebID, &*alt, in, fehler);
  try {
    // Thrown inside the try so that an unknown id takes the same route as a failed save. Past this
    // line alt is set, which the redirect relies on.
    if (!alt) throw NotFound("Vertrag nicht gefunden.");
    repo.Update(*id, in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return vertragsformular(s, w, r, alt ? alt->BetriebID : 0, alt ? &*alt : nullptr, in, anzeigeText(e));
  }
  flash::Set(w, r, "success", "Vertrag gespeichert.");
  httpd::redirect(w, r, "/betriebe/" + std::to_string(alt->BetriebID) + "/edit?tab=tab-vertraege", 303);
}

}  // namespace kh::web
