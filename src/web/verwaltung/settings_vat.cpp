/*
 * Reads VAT rates for the settings page and handles saving and deleting them. settingsVatRows
 * fills the table and the edit dialog, settingsActiveVatRates the badges of rates valid today, and
 * settingsVatConfigWarnings the notes on gaps and overlaps. They share rolle and the two date
 * helpers, so a missing role counts as "other" throughout. The readers turn a failed read into an
 * empty list or a warning, so the page still opens. Both handlers answer with a flash message and
 * a redirect back to the VAT tab.
 */
#include <boost/json.hpp>

#include <cstdio>
#include <map>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/stamm/steuersatzlisten.h"
#include "finance/kontenfindung.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "fmtde/text.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "settings/settings.h"
#include "settings/vat.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/verwaltung/settings.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {
namespace {

const char* kVatReiter = "/settings?tab=vat";

// "other" is the role without rules of its own: the badges do not merge it and the warnings pass
// over it.
std::string rolle(const std::string& key) { return key.empty() ? std::string("other") : key; }

// A key without an entry is shown as it is stored, so an unusual role stays visible.
std::string rollenLabel(const std::string& r) {
  static const std::map<std::string, std::string> m = {
      {"standard", "Regelsatz"}, {"reduced", "Ermäßigter Satz"}, {"free", "Steuerfrei"}, {"other", "Sonstiger Satz"}};
  auto it = m.find(r);
  return it == m.end() ? r : it->second;
}

// An empty string passes as digits, so callers have to check the length themselves, as datumISO
// does.
bool ziffern(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A stored date (also with a time part) as YYYY-MM-DD; empty when none.
std::string datumISO(const std::string& v) {
  // The length check must come first, as it keeps the fixed positions inside the string.
  // "2026-01-15 00:00:00" gives "2026-01-15"; "15.01.2026" gives an empty string.
  if (v.size() >= 10 && ziffern(v.substr(0, 4)) && v[4] == '-' && ziffern(v.substr(5, 2)) && v[7] == '-' &&
      ziffern(v.substr(8, 2)))
    return v.substr(0, 10);
  return "";
}

// Expects the output of datumISO: "2026-01-15" becomes "15.01.2026", and an empty date stays
// empty.
std::string datumDE(const std::string& iso) {
  if (iso.size() != 10) return "";
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
}


}  // namespace

// Trims the two decimals: 19 goes from "19,00" to "19 %", 5.5 from "5,50" to "5,5 %". The comma
// stops the loop, so 20 does not shrink to 2.
std::string vatFormatRate(double rate) {
  std::string t = fmtde::Num(rate, 2);
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == ',') t.pop_back();
  return t + " %";
}

// The list is limited by erlaubt, the businesses the user may see. A failed read is logged and
// yields an empty list.
std::vector<settingsVatRow> settingsVatRows(const db::DB& db, const betriebe::BetriebFreigabe& erlaubt) {
  std::vector<settingsVatRow> out;
  std::vector<betriebe::Steuersatz> rows;
  try {
    rows = betriebe::SteuersaetzeDerVerwaltung(db, erlaubt);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Steuersätze laden: ") + e.what());
    return out;
  }
  for (const auto& t : rows) {
    settingsVatRow z;
    z.ID = t.ID;
    z.BetriebID = t.BetriebID;
    z.Code = t.Code;
    z.Name = t.Name;
    double rate = t.Rate;
    std::string r = rolle(t.RateKey);
    z.TaxCategory = t.TaxCategory;
    std::string land = t.Country;
    z.IsDefault = t.IsDefault;
    z.IsActive = t.IsActive;
    std::string von = datumISO(t.ValidFrom), bis = datumISO(t.ValidTo);
    int64_t sort = t.Sort;
    z.BetriebName = t.BetriebName;
    z.RateFmt = vatFormatRate(rate);
    z.RoleLabel = rollenLabel(r);
    z.ValidFrom = datumDE(von);
    z.ValidTo = datumDE(bis);

    boost::json::object j;
    j["id"] = z.ID;
    // Sent as text, whereas id is sent as a number. A script comparing the two kinds has to mind
    // the difference.
    j["betrieb_id"] = std::to_string(z.BetriebID);
    j["code"] = z.Code;
    j["name"] = z.Name;
    char buf[64];
    // The dialog gets the rate with two decimals, "19.00", not the shortened "19 %" of the table.
    std::snprintf(buf, sizeof buf, "%.2f", rate);
    j["rate"] = buf;
    j["rate_key"] = r;
    j["tax_category"] = z.TaxCategory;
    j["country"] = land;
    j["is_default"] = z.IsDefault ? 1 : 0;
    j["is_active"] = z.IsActive ? 1 : 0;
    // The dialog receives the ISO day, or null for an open end; the German form is for the table
    // alone.
    j["valid_from"] = von.empty() ? boost::json::value(nullptr) : boost::json::value(von);
    j["valid_to"] = bis.empty() ? boost::json::value(nullptr) : boost::json::value(bis);
    j["sort"] = sort;
    z.JSON = httpd::jsonForScript(j);
    out.push_back(std::move(z));
  }
  return out;
}

std::vector<settingsActiveVatBadge> settingsActiveVatRates(const db::DB& db) {
  std::vector<settingsActiveVatBadge> out;
  const std::string heute = settings::heute();
  std::vector<betriebe::Steuersatz> rows;
  try {
    rows = betriebe::GueltigeSteuersaetzeAllerBetriebe(db, heute);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Aktive Steuersätze nicht lesbar: ") + e.what());
    return out;
  }
  // Remembers the roles already shown. The first row of a role wins, so the order of the query
  // decides which business's rate represents it, while rates with the role "other" are all listed.
  std::map<std::string, bool> gesehen;
  for (const auto& t : rows) {
    std::string r = rolle(t.RateKey);
    if (r != "other") {
      if (gesehen[r]) continue;
      gesehen[r] = true;
    }
    out.push_back({rollenLabel(r), t.Name, vatFormatRate(t.Rate), t.IsDefault});
  }
  return out;
}

std::vector<std::string> settingsVatConfigWarnings(const db::DB& db) {
  struct Satz {
    int64_t id, betrieb;
    std::string code, von, bis;
  };
  // Groups the rates by role with their dates already cut to ISO days, because the overlap check
  // below compares them as text.
  std::map<std::string, std::vector<Satz>> gruppen;
  try {
    for (const auto& t : betriebe::AktiveSteuersaetzeNachSchluessel(db)) {
      std::string r = rolle(t.RateKey);
      if (r == "other") continue;
      gruppen[r].push_back({t.ID, t.BetriebID, t.Code, datumISO(t.ValidFrom), datumISO(t.ValidTo)});
    }
  } catch (const std::exception&) {
    return {"Die Steuersätze konnten nicht gelesen werden."};
  }
  std::vector<std::string> out;
  const std::pair<const char*, const char*> rollen[] = {{"standard", "Regelsatz"}, {"reduced", "ermäßigter Satz"}};
  for (const auto& [r, label] : rollen) {
    // A role without rates gets an empty list here, which leads to the warning that none is
    // stored.
    const auto& liste = gruppen[r];
    if (liste.empty()) {
      out.push_back(std::string("Es ist kein ") + label +
                    " hinterlegt – betroffene Buchungen fallen auf einen Ersatzwert zurück.");
      continue;
    }
    auto name = [](const Satz& x) { return x.code.empty() ? "#" + std::to_string(x.id) : x.code; };
    // Open ends are replaced by the smallest and largest day, so a rate without dates overlaps
    // every other one of its business and role.
    auto anfang = [](const Satz& x) { return x.von.empty() ? std::string("0000-01-01") : x.von; };
    auto ende = [](const Satz& x) { return x.bis.empty() ? std::string("9999-12-31") : x.bis; };
    for (size_t i = 0; i < liste.size(); ++i) {
      // Starting at i + 1 visits each pair once and does not compare a rate with itself.
      for (size_t j = i + 1; j < liste.size(); ++j) {
        const auto &a = liste[i], &b = liste[j];
        if (a.betrieb != b.betrieb) continue;
        // Both ends count as valid days. A rate until 2026-06-30 and one from 2026-07-01 do not
        // clash; if the second began on 2026-06-30, they would.
        if (anfang(a) <= ende(b) && anfang(b) <= ende(a))
          out.push_back(std::string("Beim ") + label + " überschneiden sich zwei Gültigkeitszeiträume (" + name(a) +
                        " und " + name(b) +
                        ") – für den überlappenden Zeitraum ist nicht eindeutig, welcher Satz gilt.");
      }
    }
  }
  int64_t standard = 0;
  try {
    standard = betriebe::AktiveStandardsaetze(db);
  } catch (const std::exception&) {
    // This replaces the warnings gathered so far with the one message.
    return {"Die Steuersätze konnten nicht gelesen werden."};
  }
  if (standard == 0)
    out.push_back("Es ist kein Standardsatz markiert – Vorbelegungen greifen dann auf den höchsten Satz zurück.");
  return out;
}

// Checks the form, finds the rate meant, validates the fields and then saves. Until Save nothing
// is written, so any early return leaves the rates as they were.
void handleVatRateSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // A rate of a business the user may not see is not changed through its id.
  // the rate the form names, or a new one: an id of none creates none
  const auto gewaehlt = formularDatensatz(s, w, r, "tax_rate");
  if (!gewaehlt) return;
  const int64_t id = *gewaehlt;
  settings::VatRate v;
  std::map<std::string, std::string> werte;
  try {
    // rate, order, days, choices and the business by their columns' rules,
    // named as the form labels them; the days as the rule gives them (ISO)
    werte = regelnPruefen(r, "tax_rates", "settings_page", {}, &s);
    v.Rate = fmtde::formBetrag(r.formValue("rate"), "Satz (%)");
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", e.what());
    return httpd::redirect(w, r, kVatReiter, 303);
  }
  v.BetriebID = formGanzzahl(r.formValue("betrieb_id"));
  // a new rate for all businesses only without restriction
  if (id <= 0) try {
      v.BetriebID = betriebFuerNeuenDatensatz(s, r, v.BetriebID);
    } catch (const Refused& e) {
      flash::Set(w, r, "error", e.what());
      return httpd::redirect(w, r, kVatReiter, 303);
    }
  v.Sort = formGanzzahl(r.formValue("sort"));
  v.Code = r.formValue("code");
  v.Name = r.formValue("name");
  v.RateKey = r.formValue("rate_key");
  v.TaxCategory = r.formValue("tax_category");
  v.Country = r.formValue("country");
  // Prefers the ISO day from the rules and falls back to the raw field when they returned none.
  v.ValidFrom = werte.count("valid_from") ? werte["valid_from"] : r.formValue("valid_from");
  v.ValidTo = werte.count("valid_to") ? werte["valid_to"] : r.formValue("valid_to");
  // Browsers leave an unticked box out of the form, so a missing field means no.
  v.IsDefault = !r.formValue("is_default").empty();
  v.IsActive = !r.formValue("is_active").empty();
  try {
    s.VatRates->Save(id, v);
    std::string meldung = "Steuersatz gespeichert.";
    // the rate's own accounts come with it: without them no door books it
    if (v.IsActive && s.Betriebe->KontenFuerSteuersatz(settings::Get(s.DB, "chart_frame", ""), v.Rate, v.BetriebID) > 0)
      meldung += " Konten für " + finance::SatzText(v.Rate) + " angelegt.";
    flash::Set(w, r, "success", meldung);
  } catch (const std::exception& e) {
    // Raw errors are passed on, so their text does not reach the user in a flash message.
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, kVatReiter, 303);
}

// An id that is no number ends as not found before the form is checked. The right to the business
// is checked before Delete, since the id comes from the address and could name a rate of another
// business.
void handleVatRateDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  if (!datensatzBetriebErlaubt(s, r, "tax_rate", r.pathValue("id")))
    return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  try {
    s.VatRates->Delete(*id);
    flash::Set(w, r, "success", "Steuersatz gelöscht.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, kVatReiter, 303);
}

}  // namespace kh::web
