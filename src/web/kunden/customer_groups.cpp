// The customer groups page: list, form with the group's standard hourly
// rates and travel costs, save and delete.
#include "betriebe/kunden/kunden.h"
#include "betriebe/artikel/standardsaetze.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/kunden/customers.h"
#include "web/render.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {

namespace {

tmpl::List gruppenSaetze(const std::vector<betriebe::BetriebHourlyRate>& l) {
  tmpl::List out;
  for (const auto& h : l)
    out.push_back(tmpl::Map{{"ID", h.ID},
                            {"Name", h.Name},
                            {"HourlyRate", h.HourlyRate},
                            {"IsDefault", h.IsDefault},
                            {"ValidFrom", h.ValidFrom},
                            {"ValidTo", h.ValidTo ? *h.ValidTo : std::string()}});
  return out;
}

tmpl::List gruppenAnfahrt(const std::vector<betriebe::BetriebTravelCost>& l) {
  tmpl::List out;
  for (const auto& t : l)
    out.push_back(tmpl::Map{{"ID", t.ID},
                            {"CostNet", t.CostNet},
                            {"ValidFrom", t.ValidFrom},
                            {"ValidTo", t.ValidTo ? *t.ValidTo : std::string()},
                            {"Note", t.Note ? *t.Note : std::string()}});
  return out;
}

// A whole number as typed, not trimmed; 0 for anything else.
int64_t gruppenGanzzahl(const std::string& s) {
  if (s.empty() || trim(s) != s) return 0;
  return atoiOrZero(s);
}

// The form of a stored group with its lists; an id of no group leaves the
// empty form.
void gruppenFormularDaten(Server& s, PageData& d, int64_t id) {
  try {
    d["EditGroup"] = tmpl::toValue(s.CustomerGroups->Get(id));
  } catch (const db::NoRows&) {
    return;  // the empty form
  }
  betriebe::BetriebDefaultPriceRepository preise(s.DB);
  try {
    d["GroupHourlyRates"] = gruppenSaetze(preise.GroupHourlyRates(id));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Stundensätze der Kundengruppe " + std::to_string(id) + ": " + e.what());
  }
  try {
    d["GroupTravelCosts"] = gruppenAnfahrt(preise.GroupTravelCosts(id));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Anfahrtspreise der Kundengruppe " + std::to_string(id) + ": " + e.what());
  }
}

}  // namespace

void handleCustomerGroupsList(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<betriebe::CustomerGroup> gruppen;
  try {
    gruppen = s.CustomerGroups->List();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kundengruppen laden");
  }
  PageData d;
  d["Groups"] = tmpl::toValue(std::move(gruppen));
  d["AlleErlaubt"] = !allowedBetriebIDsForRequest(s, r).Restricted;
  d["NurUnbeschraenkt"] = kKundengruppenNurUnbeschraenkt;
  int64_t edit = gruppenGanzzahl(ersterWert(r, "edit"));
  d["GroupHourlyRates"] = tmpl::List{};
  d["GroupTravelCosts"] = tmpl::List{};
  if (edit > 0) gruppenFormularDaten(s, d, edit);
  render(s, w, r, "betriebe_customer_groups", std::move(d));
}

void handleCustomerGroupSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // the group the form names: "abc" or a group that is not there is none
  // to create instead
  const auto gruppe = formularDatensatz(s, w, r, "customer_group");
  if (!gruppe) return;
  const int64_t id = *gruppe;
  // The group and its lists of rates are read and checked together before
  // anything is written, and written in one transaction: a refused field
  // (a text past its column, a rate with a place too many, a day that is
  // none) stores nothing of the post and names the field.
  if (auto m = laengenFehler(r.form, "betriebe_customer_groups"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, id > 0 ? "/betriebe/customer-groups?edit=" + std::to_string(id)
                                        : "/betriebe/customer-groups", 303);
  }
  try {
    // the tax mode and the figures by their columns' rules: a mode that is
    // none of the list is named, not stored as gross
    regelnPruefen(r, "customer_groups", "betriebe_customer_groups");
    const double rabatt = fmtde::formProzent(ersterWert(r.form, "discount_pct"), "Rabatt (%)");
    std::optional<std::vector<betriebe::BetriebHourlyRate>> saetze;
    std::optional<std::vector<betriebe::BetriebTravelCost>> anfahrt;
    if (id > 0 && r.postForm.count("grp_rate_name[]"))
      saetze = sammleStundensaetze(r, "grp_rate", "customer_group_hourly_rates");
    if (id > 0 && r.postForm.count("grp_travel_value[]"))
      anfahrt = sammleAnfahrt(r, "grp_travel", "customer_group_travel_costs");
    s.CustomerGroups->Save(id, ersterWert(r.form, "name"), ersterWert(r.form, "description"), rabatt,
                           ersterWert(r.form, "tax_mode"), [&](db::Tx& tx) {
                             if (saetze) betriebe::ReplaceGroupHourlyRatesTx(tx, id, *saetze);
                             if (anfahrt) betriebe::ReplaceGroupTravelCostsTx(tx, id, *anfahrt);
                           });
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    PageData d;
    std::vector<betriebe::CustomerGroup> gruppen;
    try {
      gruppen = s.CustomerGroups->List();
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Kundengruppen für das Formular lesen: ") + ex.what());
    }
    d["Groups"] = tmpl::toValue(std::move(gruppen));
    d["AlleErlaubt"] = true;  // the route lets only unrestricted users save
    d["GroupHourlyRates"] = tmpl::List{};
    d["GroupTravelCosts"] = tmpl::List{};
    // The form of the group again, with its lists, the posted values written
    // in: sent once more it saves this group, not a new one.
    if (id > 0) gruppenFormularDaten(s, d, id);
    d["Error"] = std::string(anzeigeText(e));
    render(s, w, r, "betriebe_customer_groups", std::move(d));
    return;
  }
  protokollieren(s, r, id < 1 ? "create" : "update", "customer_group", std::to_string(id));
  flash::Set(w, r, "success", "Kundengruppe gespeichert.");
  httpd::redirect(w, r, "/betriebe/customer-groups", 303);
}

void handleCustomerGroupDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    s.CustomerGroups->Delete(*id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kundengruppe " + std::to_string(*id) + " löschen");
  }
  protokollieren(s, r, "delete", "customer_group", std::to_string(*id));
  httpd::redirect(w, r, "/betriebe/customer-groups", 303);
}

}  // namespace kh::web
