// The advance VAT return page, its saving, and the address /finance/euer.
#include <boost/json.hpp>
#include <cstdio>

#include "audit/audit.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "vat/vat.h"
#include "web/faellig.h"
#include "web/anfrage.h"
#include "web/render.h"
#include "web/server.h"
#include "web/steuer/steuer.h"
#include "web/steuer/steuergruppen.h"
#include "web/steuer/vat_return_selection.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// The figures and status stored for the period, as the audit entry's old
// values; null when no return is stored. A failed read throws: the save is
// refused rather than overwriting figures nobody can trace back.
boost::json::value gespeicherteWerte(Server& s, int64_t betrieb, const std::string& art, int64_t year, int64_t m,
                                     int64_t q) {
  auto row = vat::Repository(s.DB).GespeicherteZeileDerPeriode(betrieb, art, year, m, q);
  // The JSON null is a signal that handleVatReturnSave tests twice: it then passes no old values
  // to the audit entry and leaves out the remark about a submitted version.
  if (!row) return nullptr;
  auto ganzOderNull = [](const std::optional<int64_t>& v) -> boost::json::value {
    return v ? boost::json::value(*v) : boost::json::value(nullptr);
  };
  boost::json::object o;
  o["betrieb_id"] = betrieb;
  o["return_type"] = row->ReturnType;
  o["period_year"] = row->PeriodYear;
  o["period_month"] = ganzOderNull(row->PeriodMonth);
  o["period_quarter"] = ganzOderNull(row->PeriodQuarter);
  o["taxation_type"] = row->TaxationType;
  for (const auto& [feld, betrag] : row->Betraege) o[feld] = betrag;
  // The save handler reads this key back with at(), which throws when the key is missing, so it
  // must stay in every non-null result.
  o["status"] = row->Status;
  o["created_by"] = ganzOderNull(row->CreatedBy);
  return o;
}

}  // namespace

namespace {

// Rearranges by position: "2024-03-31" becomes "31.03.2024", and a time after the tenth character
// is cut off. Text shorter than ten characters is returned unchanged, which also keeps substr
// within its range.
std::string tagDE(const std::string& t) {
  return t.size() >= 10 ? t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4) : t;
}
std::string artText(const std::string& art) { return art == "ist" ? "Ist-Versteuerung" : "Soll-Versteuerung"; }

// Why a filed period's figures differ today: a taxation type other than
// the one filed under, and the postings made after the filing.
tmpl::List ursachenDerAbweichung(Server& s, int64_t betrieb, const vatPeriod& p, const vat::SavedFigures& gemeldet,
                                 const vat::Result& jetzt) {
  // The list can stay empty although figures differ, when neither of the two causes below applies.
  tmpl::List out;
  // A switch inside the period counts even if the type at its end equals the filed one. Filed as
  // "soll", now "ist" with a change on 2024-02-15, the text reads "Gemeldet mit Soll-Versteuerung;
  // heute gilt für den Zeitraum Ist-Versteuerung, ab 15.02.2024 Ist-Versteuerung."
  if (gemeldet.TaxationType != jetzt.TaxationType || !jetzt.TaxationChanges.empty()) {
    std::string t = "Gemeldet mit " + artText(gemeldet.TaxationType) + "; heute gilt für den Zeitraum " +
                    artText(jetzt.TaxationType);
    for (const auto& w : jetzt.TaxationChanges) t += ", ab " + tagDE(w.Ab) + " " + artText(w.Art);
    out.push_back(t + ".");
  }
  // The total and the examples are separate results: the sentence states the total, and the
  // closing ellipsis appears when fewer examples than that came back.
  const auto [anzahl, beispiele] = s.Vat->BuchungenNachMeldung(betrieb, p.From, p.To, gemeldet.CreatedAt);
  if (anzahl > 0) {
    std::string t = std::to_string(anzahl) + (anzahl == 1 ? " Buchung" : " Buchungen") +
                    " des Zeitraums nach der Meldung erfasst:";
    for (size_t i = 0; i < beispiele.size(); ++i)
      t += std::string(i ? ";" : "") + " " + beispiele[i].BookingNumber + " vom " + tagDE(beispiele[i].BookingDate) +
           " „" + beispiele[i].Description + "“";
    if (anzahl > int64_t(beispiele.size())) t += " …";
    out.push_back(t);
  }
  return out;
}

}  // namespace

// Builds the page along one of two paths: a sum over several businesses, or one business with its
// saved and filed return. With neither selected, no calculation runs and the page is rendered with
// an empty result. A failed calculation ends the request with an error page, so partial figures
// are not shown.
void handleVatReturn(Server& s, httpd::Request& r, httpd::Response& w) {
  vatBetriebAuswahl auswahl = vatReturnBetriebSelection(s, r);
  const vatPeriod p = resolveVatReturnPeriod(s, w, r);
  // every business by its own taxation over time; the page names the type
  // in force at the period's end and the switches within it
  std::string art = "soll";
  tmpl::List ursachen;
  std::string sel = ersterWert(r, "betrieb");
  const auto gruppe = steuerGruppeAusParam(auswahl.Betriebe, trim(sel));

  std::optional<vat::Result> ergebnis;
  std::optional<vat::SavedReturn> gespeichert;
  std::optional<vat::SavedFigures> gemeldet;
  std::vector<vat::FiledDifference> vergleich;
  std::vector<vat::SavedFigures> verlauf;
  bool abweichend = false;
  int64_t anzahl = 0;
  // A group takes precedence over the choice of all businesses: if both are set, only the group's
  // members are summed below.
  const bool konsolidiert = gruppe || auswahl.Alle;
  if (konsolidiert) {
    const auto& liste = gruppe ? gruppe->Betriebe : auswahl.Betriebe;
    std::vector<vat::Result> teile;
    for (const auto& b : liste) {
      try {
        teile.push_back(s.Vat->Calculate(b.ID, p.From, p.To));
      } catch (const std::exception&) {
        // a sum without one of the businesses would be a wrong sum
        return fehlerAntwort(s, w, r, "UStVA für Betrieb " + b.Name + " berechnen");
      }
    }
    anzahl = int64_t(teile.size());
    // Once two types differ, the value stays "gemischt": soll, ist, soll gives "soll", then
    // "gemischt", and the third comparison fails against "gemischt" and keeps it.
    for (size_t i = 0; i < teile.size(); ++i)
      art = i == 0 || art == teile[i].TaxationType ? teile[i].TaxationType : "gemischt";
    // With an empty list there is nothing to merge, so the result stays unset and the type keeps
    // its initial "soll".
    if (!teile.empty()) ergebnis = vat::MergeVatResults(teile);
    if (ergebnis) ergebnis->TaxationType = art;
    // Clears a single business that may have been selected as well, so that the page data carries
    // BetriebID 0 beside consolidated figures.
    auswahl.Betrieb.reset();
  } else if (auswahl.Betrieb) {
    try {
      ergebnis = s.Vat->Calculate(auswahl.Betrieb->ID, p.From, p.To);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "UStVA berechnen");
    }
    art = ergebnis->TaxationType;
    anzahl = 1;
    gespeichert = s.Vat->GetSavedReturn(auswahl.Betrieb->ID, p.Year, p.Month, p.Quarter);
    // The filed figures beside today's: a booking or finalisation after
    // filing must not slip by unnoticed.
    try {
      gemeldet = s.Vat->FiledReturn(auswahl.Betrieb->ID, p.Year, p.Month, p.Quarter);
      verlauf = s.Vat->ReturnHistory(auswahl.Betrieb->ID, p.Year, p.Month, p.Quarter, 20);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Übermittelte UStVA lesen");
    }
    if (gemeldet) {
      // The comparison uses the filed figures, not the saved return read above. The result is
      // certain to be set here, because a failed calculation has already returned.
      vergleich = vat::CompareWithFiled(gemeldet->Figures, *ergebnis);
      // The rows carry their own Differs flag, so a non-empty comparison alone does not mean a
      // deviation. The causes and documents are looked up only when at least one row differs.
      for (const auto& v : vergleich) abweichend = abweichend || v.Differs;
      // a filed period is never recomputed silently: the page names why
      if (abweichend) {
        try {
          ursachen = ursachenDerAbweichung(s, auswahl.Betrieb->ID, p, *gemeldet, *ergebnis);
          // and the documents behind each difference
          vat::BelegeZuordnen(vergleich,
                              s.Vat->BelegeDerAbweichung(auswahl.Betrieb->ID, p.From, p.To, gemeldet->CreatedAt));
        } catch (const std::exception&) {
          return fehlerAntwort(s, w, r, "Ursache der Abweichung lesen");
        }
      }
    }
  }

  tmpl::List gruppen;
  for (auto& g : steuerGruppen(auswahl.Betriebe).first) gruppen.push_back(tmpl::toValue(std::move(g)));
  // The documents must be attached to the comparison before this point, since the page receives
  // the values as they are now. On the consolidated path the saved, filed and history entries are
  // passed on empty.
  PageData d{{"Result", tmpl::toValue(ergebnis)},
             {"Saved", tmpl::toValue(gespeichert)},
             {"Filed", tmpl::toValue(gemeldet)},
             {"FiledDiff", tmpl::toValue(vergleich)},
             {"FiledDiffers", abweichend},
             {"FiledCauses", std::move(ursachen)},
             {"History", tmpl::toValue(verlauf)},
             {"Consolidated", konsolidiert},
             {"SteuerGruppen", std::move(gruppen)},
             {"Gruppe", tmpl::toValue(gruppe)},
             {"Betriebe", tmpl::toValue(auswahl.Betriebe)},
             {"Betrieb", tmpl::toValue(auswahl.Betrieb)},
             {"BetriebID", auswahl.Betrieb ? auswahl.Betrieb->ID : int64_t(0)},
             {"Alle", auswahl.Alle},
             {"BetriebCount", anzahl},
             {"Year", p.Year},
             {"Month", p.Month},
             {"Quarter", p.Quarter},
             {"Period", p.Mode},
             {"PeriodLabel", vatPeriodLabel(p)},
             {"Years", tmpl::toValue(vatJahre())},
             {"VordruckJahr", int64_t(vat::kUstvaVordruckJahr)},
             {"TaxationType", art}};
  render(s, w, r, "finance_vat_return", std::move(d));
}

// Recalculates the figures on the server from the business and period in the request, so amounts
// are not taken from the form. The order matters: old values are read and the status is checked
// before SaveReturn, and the audit entry follows it.
void handleVatReturnSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  betriebe::Betrieb b;
  try {
    b = vatReturnRequiredBetrieb(s, r);
  } catch (const NotFound&) {
    flash::Set(w, r, "error", "Betrieb nicht gefunden.");
    return httpd::redirect(w, r, "/finance/vat-return", 303);
  }
  const vatPeriod p = vatPeriodFromRequest(r);
  const std::string zurueck = "/finance/vat-return?betrieb=" + std::to_string(b.ID);
  vat::Result ergebnis;
  try {
    ergebnis = s.Vat->Calculate(b.ID, p.From, p.To);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "UStVA berechnen", zurueck);
  }
  // stored with the type in force at the period's end
  const std::string art = ergebnis.TaxationType;
  // The month wins over the quarter: month 3 gives "monthly", month 0 with quarter 2 gives
  // "quarterly", and both below 1 give "annual". The old row is looked up by this type.
  const std::string typ = p.Month >= 1 ? "monthly" : p.Quarter >= 1 ? "quarterly" : "annual";
  boost::json::value alt;
  try {
    // Has to run before SaveReturn; afterwards the row would already hold the new figures and the
    // audit entry would show them as the old ones. Unset or negative month and quarter are passed
    // as 0.
    alt = gespeicherteWerte(s, b.ID, typ, p.Year, p.Month > 0 ? p.Month : 0, p.Quarter > 0 ? p.Quarter : 0);
  } catch (const std::exception&) {
    // nothing is stored without the old figures for the audit entry
    return fehlerAntwort(s, w, r, "Gespeicherte UStVA lesen");
  }
  const std::string statusRoh = r.formValue("status");
  // the status by its column's rule: one that is none of the three is
  // named, not saved as a draft
  try {
    regelnPruefen(r, "vat_returns", "finance_vat_return", {}, &s);
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", "UStVA nicht gespeichert: " + std::string(e.what()));
    return httpd::redirect(w, r, refererZiel(r, zurueck), 303);
  }
  const auth::User* u = userFromContext(r);
  // Without a user in the request context the id is 0 and the audit name is empty; the save still
  // goes ahead.
  const int64_t userID = u ? u->ID : 0;
  vat::SaveResult gespeichert;
  try {
    gespeichert = s.Vat->SaveReturn(b.ID, p.Year, p.Month, p.Quarter, art, statusRoh, ergebnis, userID);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "UStVA speichern", zurueck);
  }
  // Used for the audit entry and the closing message, while SaveReturn received the raw text.
  // Anything but the three known words, an empty field for instance, counts as "draft" here.
  const std::string status =
      (statusRoh == "draft" || statusRoh == "final" || statusRoh == "submitted") ? statusRoh : "draft";
  // Uses the same keys as gespeicherteWerte, so that old and new values can be set side by side; a
  // key renamed in one place must be renamed in the other.
  boost::json::object neu;
  neu["betrieb_id"] = b.ID;
  neu["return_type"] = typ;
  neu["period_year"] = p.Year;
  // Null rather than 0 for a part that does not apply, as in the old values: a return for quarter
  // 2 has a null month and quarter 2.
  neu["period_month"] = p.Month > 0 ? boost::json::value(p.Month) : boost::json::value(nullptr);
  neu["period_quarter"] = p.Quarter > 0 ? boost::json::value(p.Quarter) : boost::json::value(nullptr);
  neu["taxation_type"] = art;
  // the figures as stored, column by column as the old values
  for (const auto& spalte : vat::BetragsSpalten()) neu[spalte.Spalte] = ergebnis.*spalte.Feld;
  neu["status"] = status;
  neu["created_by"] = userID;
  const boost::json::value neuWert = std::move(neu);
  // The return is already stored at this point, so a failed audit entry is logged as a warning and
  // the user still gets the success message.
  if (auto fehler = audit::LogValues(s.DB, userID, u ? u->DisplayName : "", "vat_return_save", "vat_return",
                                     std::to_string(b.ID), &r, alt.is_null() ? nullptr : &alt, &neuWert))
    log::line(log::kWarnung, "UStVA speichern: Protokolleintrag: " + *fehler);
  std::string meldung = gespeichert.Updated ? "UStVA aktualisiert." : "UStVA gespeichert.";
  // The null test must come first, because as_object() throws on a JSON null. The remark appears
  // when a submitted return is replaced by another status, such as submitted to draft.
  if (!alt.is_null() && alt.as_object().at("status") == "submitted" && status != "submitted")
    meldung += " Die an das Finanzamt gemeldete Fassung bleibt im Verlauf erhalten.";
  flash::Set(w, r, "success", meldung);
  char ziel[160];
  // Carries the period along, so the page opens on the return just saved. The cast matches %lld on
  // platforms where int64_t is a plain long.
  std::snprintf(ziel, sizeof ziel, "/finance/vat-return?betrieb=%lld&year=%d&month=%d&quarter=%d", (long long)b.ID,
                p.Year, p.Month, p.Quarter);
  httpd::redirect(w, r, ziel, 303);
}

// Renders nothing itself: it turns a year with a month or quarter into a date range and redirects
// to the statistics page, keeping the other query parameters.
void handleEuer(Server& s, httpd::Request& r, httpd::Response& w) {
  (void)s;
  httpd::Values q = r.query();
  auto wert = [&](const char* k) { return ersterWert(q, k); };
  const int heuteM = int(unsigned(uhr::heute().month()));
  int64_t jahr = formGanzzahl(wert("year"));
  if (jahr < 1990 || jahr > 2100) jahr = berichtsjahr();
  // An explicit range counts only if both dates are present. With one missing, a month or quarter
  // mode overwrites both; with any other mode the dates stay as they came.
  if (wert("date_from").empty() || wert("date_to").empty()) {
    const std::string modus = wert("mode");
    char von[16];
    if (modus == "month") {
      int64_t m = formGanzzahl(wert("month"));
      if (m < 1 || m > 12) m = heuteM;
      std::snprintf(von, sizeof von, "%04d-%02d-01", int(jahr), int(m));
      // Assigning a one-element list replaces every earlier value, so a repeated or half-given
      // date does not survive beside the computed one.
      q["date_from"] = {von};
      q["date_to"] = {lastDayOfMonth(int(jahr), int(m))};
    } else if (modus == "quarter") {
      int64_t k = formGanzzahl(wert("quarter"));
      // Falls back to the current quarter by integer division: August gives (8 - 1) / 3 + 1 = 3.
      // Quarter 3 then runs from month 3 * 3 - 2 = 7 to month 9.
      if (k < 1 || k > 4) k = (heuteM - 1) / 3 + 1;
      std::snprintf(von, sizeof von, "%04d-%02d-01", int(jahr), int(3 * k - 2));
      q["date_from"] = {von};
      q["date_to"] = {lastDayOfMonth(int(jahr), int(3 * k))};
    }
  }
  // Writes back the checked year, so an entry outside 1990 to 2100 is not passed on.
  q["year"] = {std::to_string(jahr)};
  q["tab"] = {"euer"};
  // Removed only now because wert reads from the same map above; by here the choice is already
  // expressed as dates.
  q.erase("mode");
  q.erase("month");
  q.erase("quarter");
  std::string query;
  // Repeated parameters are kept, one pair per value, with name and value escaped. The query
  // cannot end up empty, since year and tab were set above.
  for (const auto& [k, werte] : q)
    for (const auto& v : werte) query += (query.empty() ? "" : "&") + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
  httpd::redirect(w, r, "/betriebe/statistics?" + query, 303);
}

}  // namespace kh::web
