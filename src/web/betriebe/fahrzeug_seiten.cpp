// The vehicle pages: the stand-alone form, the private-use bookings of the
// vehicles tab, deletion, and the annual reconciliation.
#include "web/betriebe/fahrzeug_seiten.h"

#include <boost/json.hpp>

#include <cmath>

#include "audit/audit.h"
#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/vertraege/fahrzeuge.h"
#include "finance/anlagen/anlagen.h"
#include "betriebe/vertraege/kfz_privatnutzung.h"
#include "common/error.h"
#include "common/log.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "settings/vat.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/extras.h"
#include "web/betriebe/fahrzeuge.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

// Target of the redirects after a booking, and handed to the shared record functions as the way
// back. For business 7 it gives "/betriebe/7/edit?tab=tab-fahrzeuge".
std::string fahrzeugeTab(int64_t betrieb) {
  return "/betriebe/" + std::to_string(betrieb) + "/edit?tab=tab-fahrzeuge";
}

// 0 stands for no signed-in user; the bookings below are passed this id as their author.
int64_t fzNutzer(httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  return u ? u->ID : 0;
}

void fahrzeugVerboten(httpd::Response& w) { httpd::httpError(w, "Keine Berechtigung für dieses Fahrzeug.", 403); }

// Serves both a stored vehicle and input that is shown again after an error, which is why it takes
// the input type. Prices, distances and shares of 0 appear as blank fields, since 0 means "not
// given" there. The tax rate itself is left out because it is derived from its key, and so is the
// expense account, for which this form has no field.
tmpl::Map fzFormWerte(const betriebe::VehicleInput& in) {
  return tmpl::Map{{"Name", in.Name},
                   {"LicensePlate", in.LicensePlate},
                   {"AcquisitionType", in.AcquisitionType},
                   {"FirstUseDate", in.FirstUseDate},
                   {"PrivateUseMethod", in.PrivateUseMethod},
                   {"GrossListPrice", in.GrossListPrice > 0 ? fmtde::InputNumDE(in.GrossListPrice, 2) : ""},
                   {"CommuteKm", in.CommuteKm > 0 ? fmtde::InputQtyDE(in.CommuteKm) : ""},
                   {"LogbookPrivateSharePct",
                    in.LogbookPrivateSharePct > 0 ? fmtde::InputNumDE(in.LogbookPrivateSharePct, 2) : ""},
                   {"PrivateUseVat", in.PrivateUseVat},
                   {"PrivateUseVatRateKey", in.PrivateUseVatRateKey},
                   {"RevenueAccountID", in.RevenueAccountID},
                   {"AssetID", in.AssetID},
                   {"Notes", in.Notes},
                   {"IsActive", in.IsActive},
                   {"DriveType", in.DriveType.empty() ? std::string("combustion") : in.DriveType},
                   {"UseEndDate", in.UseEndDate},
                   {"CommuteDays", in.CommuteDays}};
}

// Optional columns become 0 or an empty text, the way the input type expresses "none". A field
// added to VehicleInput has to be copied here and listed in fzFormWerte, or the edit form shows
// its default in place of the stored value.
betriebe::VehicleInput werteAusFahrzeug(const betriebe::Vehicle& v) {
  betriebe::VehicleInput in;
  in.Name = v.Name;
  in.LicensePlate = v.LicensePlate.value_or("");
  in.AcquisitionType = v.AcquisitionType;
  in.FirstUseDate = v.FirstUseDate.value_or("");
  in.PrivateUseMethod = v.PrivateUseMethod;
  in.GrossListPrice = v.GrossListPrice.value_or(0);
  in.CommuteKm = v.CommuteKm;
  in.LogbookPrivateSharePct = v.LogbookPrivateSharePct.value_or(0);
  in.PrivateUseVat = v.PrivateUseVat;
  in.PrivateUseVatRate = v.PrivateUseVatRate;
  in.PrivateUseVatRateKey = v.PrivateUseVatRateKey;
  in.RevenueAccountID = v.RevenueAccountID.value_or(0);
  in.ExpenseAccountID = v.ExpenseAccountID.value_or(0);
  in.AssetID = v.AssetID.value_or(0);
  in.Notes = v.Notes.value_or("");
  in.IsActive = v.IsActive;
  in.DriveType = v.DriveType;
  in.UseEndDate = v.UseEndDate.value_or("");
  in.CommuteDays = v.CommuteDays;
  return in;
}

// v is null for a new vehicle, and the page then gets no "Vehicle" entry. Stored record and form
// values come separately, so after a refused save the fields show what the user typed while the
// heading data still comes from the database.
void fahrzeugFormular(Server& s, httpd::Response& w, httpd::Request& r, int64_t betrieb,
                      const betriebe::Vehicle* v, const betriebe::VehicleInput& werte, const std::string& fehler) {
  PageData data;
  if (v) {
    // Built from the stored link, not from the form values, and left empty when the vehicle has no
    // asset.
    std::string anlage;
    if (v->AssetID) anlage = v->AssetInventoryNumber.value_or("") + " – " + v->AssetName.value_or("");
    data["Vehicle"] = tmpl::Map{{"ID", v->ID}, {"BetriebID", v->BetriebID}, {"Name", v->Name}, {"AssetLabel", anlage}};
  }
  data["Values"] = fzFormWerte(werte);
  // the accounts the rule of the column takes, and no others
  data["RevenueAccounts"] =
      tmpl::toValue(alsOptionen(betriebe::KontenNachRegel(s.DB, "betrieb_vehicles", "revenue_account_id", betrieb)));
  // The assets of the business the vehicle can be linked to (not disposed).
  tmpl::List anlagen;
  // A linked asset that has since been disposed of is not in this list; its name still reaches the
  // page through AssetLabel above.
  for (const auto& a : finance::NichtAbgegangeneAnlagenDesBetriebs(s.DB, betrieb))
    anlagen.push_back(tmpl::Map{{"ID", a.ID}, {"Label", a.InventoryNumber + " – " + a.Name}});
  data["Assets"] = std::move(anlagen);
  data["ZurueckBetrieb"] = betrieb;
  if (!fehler.empty()) data["Error"] = fehler;
  render(s, w, r, "betriebe_vehicle_form", std::move(data));
}

// The stand-alone form's rate: none for "free", else the business's rate
// of the key today, 19 % when it has none.
void fzSatzErsetzen(Server& s, betriebe::VehicleInput& in, int64_t betrieb) {
  // Overwrites whatever rate the input held, so the key alone decides. The day used is today's,
  // not the first day of use.
  in.PrivateUseVatRate = in.PrivateUseVatRateKey == "free"
                             ? 0
                             : s.VatRates->ResolveRate(betrieb, in.PrivateUseVatRateKey, uhr::heuteISO(), 19);
}

// Form, CSRF, the vehicle of the field "id" and its business; false when
// answered.
BetriebsDatensatzSeite<betriebe::Vehicle, betriebe::VehicleInput> fahrzeugSeite(Server& s, httpd::Request& r,
                                                                               httpd::Response& w) {
  // Describes the vehicle to the shared record functions, which do the loading, the access check
  // and the answer. The values are given by position, so their order must follow the members of
  // the struct. The callbacks hold s, r and w by reference; the object must not outlive the
  // request.
  return {
      "vehicle",
      "betriebe_vehicle_form",
      "Fahrzeug",
      [&s](int64_t id) { return betriebe::VehicleRepository(s.DB).Get(id); },
      fahrzeugVerboten,
      [&s, &r](int64_t betrieb) { return vehicleValuesFromRequest(s, r, "betriebe_vehicle_form", betrieb); },
      [&s, &r](betriebe::VehicleInput& in, int64_t betrieb, const betriebe::Vehicle* alt) {
        // This form has no field for the expense account: the stored one stays.
        if (alt && !r.form.count("expense_account_id") && alt->ExpenseAccountID)
          in.ExpenseAccountID = *alt->ExpenseAccountID;
        // Comes after the values were read from the request, for new and changed vehicles alike,
        // so the saved rate fits the key chosen.
        fzSatzErsetzen(s, in, betrieb);
      },
      [&s](int64_t betrieb, const betriebe::VehicleInput& in) {
        return betriebe::VehicleRepository(s.DB).Create(betrieb, in);
      },
      [&s](int64_t id, const betriebe::VehicleInput& in) { betriebe::VehicleRepository(s.DB).Update(id, in); },
      [&s](int64_t id) { betriebe::VehicleRepository(s.DB).Delete(id); },
      [&s, &r, &w](int64_t betrieb, const betriebe::Vehicle* v, const betriebe::VehicleInput& in,
                   const std::string& fehler) { fahrzeugFormular(s, w, r, betrieb, v, in, fehler); },
      fahrzeugeTab,
  };
}

// Loads the vehicle into v under the same access rule as the pages built on fahrzeugSeite. On
// false a response has already been written, and the caller must return without touching it.
bool fzLadenGeprueft(Server& s, httpd::Request& r, httpd::Response& w, int64_t id, betriebe::Vehicle& v) {
  return betriebsDatensatzLaden(s, r, w, fahrzeugSeite(s, r, w), id, v);
}

}  // namespace

void handleVehicleNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t betrieb = 0;
  try {
    // Only the missing current business is tolerated, leaving 0 as the id. Any other failure goes
    // on to the caller.
    betrieb = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // the form opens without a business; saving asks for one
  }
  betriebe::VehicleInput neu;
  // Preset for a new vehicle, so the tax on private use is on until the user switches it off.
  neu.PrivateUseVat = true;
  fahrzeugFormular(s, w, r, betrieb, nullptr, neu, "");
}

void handleVehicleCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebsDatensatzAnlegen(s, r, w, fahrzeugSeite(s, r, w));
}

void handleVehicleEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  // The extra argument turns the loaded vehicle into form values; the other record handlers take
  // their values from the request or need none.
  betriebsDatensatzFormular(s, r, w, fahrzeugSeite(s, r, w), werteAusFahrzeug);
}

void handleVehicleUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebsDatensatzAendern(s, r, w, fahrzeugSeite(s, r, w));
}

void handleVehicleDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebsDatensatzLoeschen(s, r, w, fahrzeugSeite(s, r, w));
}

// Books one month and answers with a 303 redirect, so reloading the page afterwards repeats a GET
// and not the booking. The form check comes before anything is loaded or written.
void handleVehicleBookPrivateUse(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  betriebe::Vehicle v;
  if (!fzLadenGeprueft(s, r, w, formGanzzahl(ersterWert(r.form, "id")), v)) return;
  std::string monat = ersterWert(r.form, "month");
  // Without a month the current one is used: from "2025-03-14" the first seven characters give
  // "2025-03".
  if (monat.empty()) monat = uhr::heuteISO().substr(0, 7);
  try {
    // Actual costs are needed for the logbook method only. For any other method they stay 0 and
    // the cost query is not run.
    double kosten = 0, kostenUSt = 0;
    if (v.PrivateUseMethod == "logbook") std::tie(kosten, kostenUSt) = betriebe::VehicleKostenMonat(s.DB, v, monat);
    // The month is passed as its first day, "2025-03" as "2025-03-01". The rate is looked up for
    // that same month, so a month booked late gets its own rate and not today's.
    auto e = betriebe::BookVehiclePrivateUseKosten(s.DB, v.ID, monat + "-01", fzNutzer(r), kosten, kostenUSt,
                                                   kfzSatzFunc(s, v)(monat));
    // Reached only when the booking did not throw, so a refused booking leaves no entry.
    protokollieren(s, r, "book_private_use", "vehicle", std::to_string(v.ID));
    std::string text = "Private Kfz-Nutzung gebucht: " + fmtde::Money(e.Gross) + " (netto " + fmtde::Money(e.Net) +
                       ", USt " + fmtde::Money(e.Vat) + ").";
    // The threshold keeps a rounding remainder, which would print as zero, from adding a sentence.
    if (e.WegeNichtAbzug > 0.004)
      text += " Wege Wohnung–Betriebsstätte: " + fmtde::Money(e.WegeNichtAbzug) + " nicht abziehbar.";
    flash::Set(w, r, "success", text);
  } catch (const std::exception& e) {
    // Errors picked out by errorIsRaw go on to the caller. The others are shown as a message, and
    // the redirect below happens just as after a success.
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, fahrzeugeTab(v.BetriebID), 303);
}

// Catches up on the months due up to a given day in one call. The result counts booked and failed
// months separately, so a run can succeed in part.
void handleVehicleBookPrivateUseDue(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  betriebe::Vehicle v;
  if (!fzLadenGeprueft(s, r, w, formGanzzahl(ersterWert(r.form, "id")), v)) return;
  std::string bis = ersterWert(r.form, "until");
  // Without an end date everything due up to today is booked.
  if (bis.empty()) bis = uhr::heuteISO();
  try {
    auto e = betriebe::BookVehiclePrivateUseDue(s.DB, v.ID, bis, kfzSatzFunc(s, v), fzNutzer(r));
    // A run that booked no month changed nothing, so it leaves no entry.
    if (e.Done > 0) protokollieren(s, r, "book_private_use_due", "vehicle", std::to_string(v.ID));
    std::string text = std::to_string(e.Done) + " Monat(e) private Kfz-Nutzung über brutto " +
                       fmtde::Money(e.SumGross) + " nachgebucht.";
    // With failures the message turns into a warning and names the first cause only, while the
    // count tells how many months were passed over. The booked months are still reported in front
    // of it.
    if (e.Failed > 0)
      text += " " + std::to_string(e.Failed) + " Monat(e) übersprungen – erste Ursache: " + e.FirstError;
    flash::Set(w, r, e.Failed > 0 ? "warning" : "success", text);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, fahrzeugeTab(v.BetriebID), 303);
}

namespace {

// Flattens the result for the template. The differences come from the methods of the result, so
// the page does no arithmetic of its own and shows the same figures the booking handler reports.
tmpl::Map abgleichDaten(const betriebe::KfzJahresabgleich& a) {
  tmpl::List offen, hinweise;
  for (const auto& m : a.OffeneMonate) offen.push_back(m);
  for (const auto& h : a.Hinweise) hinweise.push_back(h);
  // Months "YYYY-MM" shown as "MM/YYYY".
  auto monat = [](const std::string& m) { return m.size() == 7 ? m.substr(5, 2) + "/" + m.substr(0, 4) : m; };
  // HatWege looks at both the booked and the computed commute amount, so the section also appears
  // when only one of them differs from zero.
  return tmpl::Map{{"Von", monat(a.Von)},
                   {"Bis", monat(a.Bis)},
                   {"Buchungstag", a.Buchungstag},
                   {"Methode", a.Methode},
                   {"AnteilPct", a.AnteilPct},
                   {"Satz", a.Satz},
                   {"UStPflichtig", a.UStPflichtig},
                   {"Gesamtkosten", a.Gesamtkosten},
                   {"Vorsteuerbelastet", a.Vorsteuerbelastet},
                   {"IstEntnahme", a.IstEntnahme},
                   {"SollEntnahme", a.SollEntnahme},
                   {"DiffEntnahme", a.DiffEntnahme()},
                   {"IstUStBasis", a.IstUStBasis},
                   {"SollUStBasis", a.SollUStBasis},
                   {"DiffUStBasis", a.DiffUStBasis()},
                   {"IstUSt", a.IstUSt},
                   {"SollUSt", a.SollUSt},
                   {"DiffUSt", a.DiffUSt()},
                   {"IstWegeNA", a.IstWegeNA},
                   {"SollWegeNA", a.SollWegeNA},
                   {"DiffWegeNA", a.DiffWegeNA()},
                   {"IstWegeAbz", a.IstWegeAbz},
                   {"HatWege", std::fabs(a.IstWegeNA) > 0.004 || std::fabs(a.SollWegeNA) > 0.004},
                   {"Gedeckelt", a.Gedeckelt},
                   {"OffeneMonate", std::move(offen)},
                   {"Hinweise", std::move(hinweise)},
                   {"Ausgeglichen", a.Ausgeglichen()}};
}

}  // namespace

// Calculates and shows the reconciliation; booking it is left to the handler below. That is why no
// form check is needed here.
void handleVehicleJahresabgleich(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  betriebe::Vehicle v;
  if (!fzLadenGeprueft(s, r, w, *id, v)) return;
  int jahr = int(formGanzzahl(ersterWert(r, "year")));
  if (jahr <= 0) {
    const std::string heute = uhr::heuteISO();
    // The default depends on today's month: on 2025-02-10 the page opens with 2024, from
    // 2025-03-01 on with 2025. A positive year in the request is taken as it is.
    jahr = std::stoi(heute.substr(0, 4));
    // In January and February the year just ended is the one to balance.
    if (heute.substr(5, 2) == "01" || heute.substr(5, 2) == "02") --jahr;
  }
  PageData data;
  data["Vehicle"] = tmpl::Map{{"ID", v.ID},
                              {"BetriebID", v.BetriebID},
                              {"Name", v.Name},
                              {"PrivateUseVat", v.PrivateUseVat}};
  data["Jahr"] = int64_t(jahr);
  try {
    data["Abgleich"] = abgleichDaten(betriebe::KfzJahresabgleichBerechnen(s.DB, v, jahr, kfzSatzFunc(s, v)));
    // Set in both outcomes, whereas "Abgleich" exists only after a successful calculation. The
    // template therefore has to test this entry first.
    data["Fehler"] = std::string();
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    data["Fehler"] = anzeigeText(e);
  }
  render(s, w, r, "betriebe_vehicle_abgleich", std::move(data));
}

// Takes only the year from the form. The amounts are calculated again on the server, so figures on
// a page opened earlier cannot be booked after the data has changed.
void handleVehicleJahresabgleichBuchen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  betriebe::Vehicle v;
  if (!fzLadenGeprueft(s, r, w, *id, v)) return;
  // No default here, unlike the view: the year to book must come with the form, since the user has
  // to book the one on display.
  const int jahr = int(formGanzzahl(ersterWert(r.form, "year")));
  const std::string ziel =
      "/betriebe/vehicles/" + std::to_string(v.ID) + "/jahresabgleich?year=" + std::to_string(jahr);
  try {
    auto a = betriebe::KfzJahresabgleichBuchen(s.DB, v.ID, jahr, kfzSatzFunc(s, v), fzNutzer(r));
    // Asked of the result the booking call returns. With nothing to balance there is only a notice
    // and no audit entry.
    if (a.Ausgeglichen()) {
      flash::Set(w, r, "info",
                 "Kfz-Privatnutzung " + std::to_string(jahr) + " ist bereits ausgeglichen – keine Buchung nötig.");
    } else {
      // Written to the audit trail as the new values, with no old ones beside them. Rounding to
      // cents keeps floating-point remainders out of the record.
      const boost::json::value neu(boost::json::object{{"jahr", jahr},
                                                       {"entnahme", money::Round2(a.DiffEntnahme())},
                                                       {"ust", money::Round2(a.DiffUSt())},
                                                       {"wege_nicht_abziehbar", money::Round2(a.DiffWegeNA())},
                                                       {"kostendeckelung", a.Gedeckelt}});
      // Logged with values here and not through protokollieren, so id and display name are read
      // from the user directly; without a user they are 0 and empty.
      const auth::User* u = userFromContext(r);
      audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "year_true_up", "vehicle", std::to_string(v.ID),
                       &r, nullptr, &neu);
      std::string wege;
      // Tested on the rounded amount: 0.004 becomes 0 and adds nothing, 0.006 becomes 0.01 and is
      // named. Negative differences count as well.
      if (money::Round2(a.DiffWegeNA()) != 0) wege = ", Wege Wohnung–Betrieb " + fmtde::Money(a.DiffWegeNA());
      flash::Set(w, r, "success",
                 "Jahresabgleich " + std::to_string(jahr) + " gebucht: Entnahme " + fmtde::Money(a.DiffEntnahme()) +
                     ", Umsatzsteuer " + fmtde::Money(a.DiffUSt()) + wege + ".");
    }
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  // Success and failure both lead back to the view of the same year, which calculates afresh and
  // so shows what is still open.
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
