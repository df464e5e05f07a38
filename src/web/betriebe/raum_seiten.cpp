// The premise pages: the stand-alone form, and the actions of the premises
// tab (cost positions, their bookings, building depreciation, flat rate,
// documents). Every action ends with a redirect to that tab.
#include "web/betriebe/raum_seiten.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/raumbuchungen.h"
#include "betriebe/vertraege/zugehoerigkeit.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/belege.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "settings/vat.h"
#include "uploadpath/uploadpath.h"
#include "schema/spalten.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/dateiablage.h"
#include "web/betriebe/extras.h"
#include "web/betriebe/fahrzeuge.h"
#include "web/dateiname.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

namespace fs = std::filesystem;

// Handles form posts by checking the form, loading the named record and testing access to its
// business, and only then acting on it. The stand-alone form goes through the shared record
// helpers, which raumSeite supplies with callbacks; the tab's actions load their record themselves
// and run the work inside raumAktion or a try block of their own. A loader that returns false has
// already answered, so its caller must return at once. Code that refuses a request throws, and the
// message becomes an error flash shown after the redirect. Uploads write the file first and the
// row second, and take the file away again if a later step throws.
constexpr int64_t kRaumDokumentSpeicher = 20971520;

std::string raeumeTab(int64_t betrieb) { return "/betriebe/" + std::to_string(betrieb) + "/edit?tab=tab-raeume"; }
// The extra parameter names the premise the tab is to open, so the user lands on the one just
// worked on.
std::string raeumeTabOffen(int64_t betrieb, int64_t raum) {
  return raeumeTab(betrieb) + "&open_premise=" + std::to_string(raum);
}

// 0 stands for a request without a user; the booking and document calls receive it as the acting
// user.
int64_t raumNutzer(httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  return u ? u->ID : 0;
}

// "" for a whole-number field of 0, else the German input text.
std::string raumZahl(double v, int d = 2) { return v == 0 ? std::string() : fmtde::InputNumDE(v, d); }

// Most figures go through raumZahl, so a 0 is shown as an empty field. The daily amount, the
// flat-rate months and the days do not: for amount and months an empty field means the default (6
// and 12) while 0 means 0, so a stored 0 has to appear as 0 or saving the form again would change
// it.
tmpl::Map raumFormWerte(const betriebe::PremiseInput& in) {
  return tmpl::Map{{"Name", in.Name},
                   {"PremiseType", in.PremiseType},
                   {"Ownership", in.Ownership},
                   {"AcquisitionDate", in.AcquisitionDate},
                   {"BuildingCost", raumZahl(in.BuildingCost)},
                   {"LandCost", raumZahl(in.LandCost)},
                   {"AfaRatePct", raumZahl(in.AfaRatePct)},
                   {"PropertyMarketValue", raumZahl(in.PropertyMarketValue)},
                   {"IsBusinessAsset", in.IsBusinessAsset},
                   {"PrivateUsePct", raumZahl(in.PrivateUsePct)},
                   {"Address", in.Address},
                   {"TotalSqm", raumZahl(in.TotalSqm)},
                   {"BusinessSqm", raumZahl(in.BusinessSqm)},
                   {"DeductionMethod", in.DeductionMethod},
                   {"FlatRateAnnual", raumZahl(in.FlatRateAnnual)},
                   {"FlatRateMonths", in.FlatRateMonths},
                   {"DayFlatRateDays", in.DayFlatRateDays},
                   {"DayFlatRateAmount", fmtde::InputNumDE(in.DayFlatRateAmount, 2)},
                   {"ExpenseAccountID", in.ExpenseAccountID},
                   {"Notes", in.Notes},
                   {"IsActive", in.IsActive},
                   {"ActivityCenter", in.ActivityCenter}};
}

// Turns a stored premise into form input for the edit page. A missing optional becomes 0 or "",
// which raumFormWerte mostly shows as an empty field. A field added to PremiseInput has to be
// copied here too, or the edit form opens with its default and saving overwrites the stored value.
betriebe::PremiseInput werteAusRaum(const betriebe::Premise& p) {
  betriebe::PremiseInput in;
  in.Name = p.Name;
  in.PremiseType = p.PremiseType;
  in.Ownership = p.Ownership;
  in.AcquisitionDate = p.AcquisitionDate.value_or("");
  in.BuildingCost = p.BuildingCost.value_or(0);
  in.LandCost = p.LandCost.value_or(0);
  in.AfaRatePct = p.AfaRatePct.value_or(0);
  in.PropertyMarketValue = p.PropertyMarketValue.value_or(0);
  in.IsBusinessAsset = p.IsBusinessAsset;
  in.PrivateUsePct = p.PrivateUsePct;
  in.Address = p.Address.value_or("");
  in.TotalSqm = p.TotalSqm.value_or(0);
  in.BusinessSqm = p.BusinessSqm.value_or(0);
  in.DeductionMethod = p.DeductionMethod;
  in.FlatRateAnnual = p.FlatRateAnnual.value_or(0);
  in.FlatRateMonths = p.FlatRateMonths;
  in.DayFlatRateDays = p.DayFlatRateDays;
  in.DayFlatRateAmount = p.DayFlatRateAmount;
  in.ExpenseAccountID = p.ExpenseAccountID.value_or(0);
  in.Notes = p.Notes.value_or("");
  in.IsActive = p.IsActive;
  in.ActivityCenter = p.ActivityCenter;
  return in;
}

// The stored premise with the notes the form computes from it.
tmpl::Map raumAlsSeite(const betriebe::Premise& p) {
  // Afa, Bv and Flat are set only when the premise yields them, so a missing key means there is
  // nothing to show. Shares are kept as fractions in the AfA result and multiplied here: 0.25
  // becomes 25.
  tmpl::Map m{{"ID", p.ID}, {"BetriebID", p.BetriebID}, {"Name", p.Name}};
  if (auto afa = p.BuildingAfa())
    m["Afa"] = tmpl::Map{{"Annual", afa->Annual}, {"SharePct", afa->Share * 100}, {"Business", afa->Business}};
  // The check may return a result that requires nothing; only a required one reaches the page.
  if (auto bv = p.BusinessAssetCheck(); bv && bv->Required)
    m["Bv"] = tmpl::Map{{"Value", bv->Value}, {"SharePct", bv->SharePct}};
  if (auto f = p.FlatRateAmount()) m["Flat"] = tmpl::Map{{"Amount", f->Amount}, {"Basis", f->Basis}};
  return m;
}

// Draws the form for a new premise (p null) and for a stored one. The input values come apart from
// the premise because after a refusal the fields must show what was typed, while the computed
// notes still come from the stored record.
void raumFormular(Server& s, httpd::Response& w, httpd::Request& r, int64_t betrieb, const betriebe::Premise* p,
                  const betriebe::PremiseInput& werte, const std::string& fehler) {
  PageData data;
  data["Premise"] = p ? tmpl::Value(raumAlsSeite(*p)) : tmpl::Value();
  data["Values"] = raumFormWerte(werte);
  // the accounts the rule of the column takes, and no others
  data["Accounts"] =
      tmpl::toValue(alsOptionen(betriebe::KontenNachRegel(s.DB, "betrieb_premises", "expense_account_id", betrieb)));
  // May be 0 when no business is current, see handlePremiseNewForm.
  data["ZurueckBetrieb"] = betrieb;
  if (!fehler.empty()) data["Error"] = fehler;
  render(s, w, r, "betriebe_premise_form", std::move(data));
}

void raumVerboten(httpd::Response& w) { httpd::httpError(w, "Keine Berechtigung für diesen Geschäftsraum.", 403); }

// Loads the premise named by the field and checks its business; false when
// answered (404 for none, 403 for a foreign one).
BetriebsDatensatzSeite<betriebe::Premise, betriebe::PremiseInput> raumSeite(Server& s, httpd::Request& r,
                                                                          httpd::Response& w) {
  // The callbacks hold references to the server, request and response, so the returned description
  // must not outlive the request. Each one builds its own repository on s.DB, so no repository
  // state is shared between them. The order of the entries is the order of the struct's members;
  // swapping two with the same signature would compile and do the wrong thing.
  return {
      "premise",
      "betriebe_premise_form",
      "Geschäftsraum",
      [&s](int64_t id) { return betriebe::PremiseRepository(s.DB).Get(id); },
      raumVerboten,
      [&s, &r](int64_t betrieb) { return premiseValuesFromRequest(s, r, "betriebe_premise_form", betrieb); },
      nullptr,
      [&s](int64_t betrieb, const betriebe::PremiseInput& in) {
        return betriebe::PremiseRepository(s.DB).Create(betrieb, in);
      },
      [&s](int64_t id, const betriebe::PremiseInput& in) { betriebe::PremiseRepository(s.DB).Update(id, in); },
      [&s](int64_t id) { betriebe::PremiseRepository(s.DB).Delete(id); },
      [&s, &r, &w](int64_t betrieb, const betriebe::Premise* p, const betriebe::PremiseInput& in,
                   const std::string& fehler) { raumFormular(s, w, r, betrieb, p, in, fehler); },
      raeumeTab,
  };
}

// Uses the same description as the form pages, so the tab's actions answer an unknown or foreign
// premise in the same way as those do. Use p only after true.
bool raumLadenGeprueft(Server& s, httpd::Request& r, httpd::Response& w, int64_t id, betriebe::Premise& p) {
  return betriebsDatensatzLaden(s, r, w, raumSeite(s, r, w), id, p);
}

// The business is read from the stored position and never from the form, so a posted business id
// cannot widen access. An unknown id gives 404 and a position of a foreign business 403. Only
// NotFound is caught; a database failure passes through to the caller.
bool kostenLadenGeprueft(Server& s, httpd::Request& r, httpd::Response& w, int64_t id, betriebe::PremiseCost& c) {
  try {
    c = betriebe::PremiseRepository(s.DB).GetPremiseCost(id);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return false;
  }
  if (!requireBetriebAccess(s, r, c.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diese Kostenposition.", 403);
    return false;
  }
  return true;
}

// The same order as for cost positions: load, then test the document's own business. The download
// depends on this too, since its id comes straight from the path.
bool dokumentLadenGeprueft(Server& s, httpd::Request& r, httpd::Response& w, int64_t id,
                           betriebe::PremiseDocument& d) {
  try {
    d = betriebe::PremiseRepository(s.DB).GetPremiseDocument(id);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return false;
  }
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für dieses Dokument.", 403);
    return false;
  }
  return true;
}

// Runs a booking or cost action and turns a refusal into an error flash;
// a raw failure (database, library) goes on to the route table's 500.
template <class F>
void raumAktion(httpd::Request& r, httpd::Response& w, F&& f) {
  // Returns normally after a refusal, so the handler's redirect still runs and shows the flash.
  // Code in f must therefore throw to stop; a plain return would look like success without a
  // message.
  try {
    f();
  } catch (const std::exception& e) {
    // Must run inside the catch block, because current_exception is what it examines, and the bare
    // throw passes on the same exception unchanged.
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
}

// The VAT rate of a rate key at a date: "free" or empty 0, "custom" the
// given rate, else the business's rate of the key.
double raumSatz(Server& s, int64_t betrieb, const std::string& key, double custom, const std::string& datum,
                double fallback) {
  // The order matters: both special keys are settled before the business's rates are asked, so
  // "free" and "custom" never reach ResolveRate. Saving passes 0 as the fallback, booking passes
  // the rate stored with the position.
  if (key.empty() || key == "free") return 0;
  if (key == "custom") return custom;
  return s.VatRates->ResolveRate(betrieb, key, datum, fallback);
}

}  // namespace

void handlePremiseNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t betrieb = 0;
  try {
    betrieb = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // without a current business the form still opens; saving asks for one
  }
  // A null premise with default input gives a new form, already holding the defaults of
  // PremiseInput.
  raumFormular(s, w, r, betrieb, nullptr, betriebe::PremiseInput{}, "");
}

void handlePremiseCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebsDatensatzAnlegen(s, r, w, raumSeite(s, r, w));
}

void handlePremiseEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  // werteAusRaum supplies the field values from the stored premise; the other form actions take
  // theirs from the request.
  betriebsDatensatzFormular(s, r, w, raumSeite(s, r, w), werteAusRaum);
}

void handlePremiseUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebsDatensatzAendern(s, r, w, raumSeite(s, r, w));
}

void handlePremiseDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebsDatensatzLoeschen(s, r, w, raumSeite(s, r, w));
}

// Creates a position (id 0) or changes one. The checks before raumAktion answer directly with an
// error status; refusals inside it become a flash, and the redirect follows in both cases.
void handlePremiseCostSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto& f = r.form;
  betriebe::Premise p;
  // The premise decides the business for everything below: the document check, the column rules,
  // the VAT rate and the saved row all use p.BetriebID.
  if (!raumLadenGeprueft(s, r, w, formGanzzahl(ersterWert(f, "premise_id")), p)) return;
  // An empty result means the request has been answered already; a value of 0 or less means a new
  // position, as the success message below also assumes.
  const auto gewaehlt = formularDatensatz(s, w, r, "premise_cost");
  if (!gewaehlt) return;
  const int64_t id = *gewaehlt;
  betriebe::PremiseCostInput in;
  in.PremiseID = p.ID;
  // 0 means no linked document, and a negative number is brought to 0, which skips the ownership
  // check below.
  in.DocumentID = std::max<int64_t>(0, formGanzzahl(ersterWert(f, "document_id")));
  // A linked document must be one filed for this business.
  if (in.DocumentID > 0) {
    // An unknown document has no owner and is refused with the same 403 as a foreign one, so the
    // answer does not tell the two apart.
    const auto eigner = betriebe::BetriebDesRaumdokuments(s.DB, in.DocumentID);
    if (!eigner || *eigner != p.BetriebID)
      return httpd::httpError(w, "Keine Berechtigung für dieses Dokument.", 403);
  }
  in.CostType = ersterWert(f, "cost_type");
  in.Direction = ersterWert(f, "direction");
  in.Label = ersterWert(f, "label");
  in.ValidFrom = ersterWert(f, "valid_from");
  in.ValidTo = ersterWert(f, "valid_to");
  in.DueDate = ersterWert(f, "due_date");
  in.PeriodFrom = ersterWert(f, "period_from");
  in.PeriodTo = ersterWert(f, "period_to");
  in.Notes = ersterWert(f, "notes");
  in.VatRateKey = ersterWert(f, "vat_rate_key");
  raumAktion(r, w, [&] {
    // The length check comes first and names the field as the form labels it, so an overlong label
    // is reported before other rules are tried.
    if (auto m = laengenMeldung(zuLangeFelder(f, "betrieb_premise_costs"), {{"label", "Bezeichnung"}}); !m.empty())
      throw Invalid(m);
    // kind, direction, rate, figures, days and the document by their
    // columns' rules, named as the form labels them: a choice of no list is
    // refused, not stored as the first
    regelnPruefen(r, "betrieb_premise_costs", "betriebe_form", {}, &s, p.BetriebID);
    // Reads German notation: "1.000,00" is one thousand.
    in.AmountNet = schema::FormBetrag(ersterWert(f, "amount_net"), "betrieb_premise_costs", "amount_net", "Betrag netto");
    // Rewrites the five dates in place. It has to come before the rate is worked out, because
    // ValidFrom is handed to raumSatz as a date there.
    for (std::string* d : {&in.ValidFrom, &in.ValidTo, &in.DueDate, &in.PeriodFrom, &in.PeriodTo})
      *d = fmtde::formDatum(*d, "Datum");
    // The typed rate is read only for the key "custom", so leftover text in that field does not
    // refuse a position with another key.
    const double eigener = in.VatRateKey == "custom" ? fmtde::formProzent(ersterWert(f, "vat_rate"), "USt-Satz") : 0;
    // The rate is the one in force on the first day of validity, or today when none is given. The
    // result is stored with the position and serves as the fallback when it is booked.
    in.VatRate = raumSatz(s, p.BetriebID, in.VatRateKey, eigener, in.ValidFrom.empty() ? uhr::heuteISO() : in.ValidFrom,
                          0);
    betriebe::PremiseRepository(s.DB).SavePremiseCost(p.BetriebID, id, in);
    // Set after the save, so a refused save leaves only the error message.
    flash::Set(w, r, "success", id <= 0 ? "Position angelegt." : "Position aktualisiert.");
  });
  httpd::redirect(w, r, raeumeTabOffen(p.BetriebID, p.ID), 303);
}

void handlePremiseCostDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  betriebe::PremiseCost c;
  if (!kostenLadenGeprueft(s, r, w, formGanzzahl(ersterWert(r.form, "id")), c)) return;
  raumAktion(r, w, [&] {
    // The repository can still refuse, for example a position that is already booked; raumAktion
    // shows that as an error.
    betriebe::PremiseRepository(s.DB).DeletePremiseCost(c.BetriebID, c.ID);
    flash::Set(w, r, "success", "Position gelöscht.");
  });
  httpd::redirect(w, r, raeumeTab(c.BetriebID), 303);
}

void handlePremiseCostBook(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto& f = r.form;
  // The id is accepted under two field names, cost_id first; "id" counts only when cost_id gives
  // nothing above 0.
  int64_t id = formGanzzahl(ersterWert(f, "cost_id"));
  if (id < 1) id = formGanzzahl(ersterWert(f, "id"));
  betriebe::PremiseCost c;
  if (!kostenLadenGeprueft(s, r, w, id, c)) return;
  const int64_t konto = formGanzzahl(ersterWert(f, "payment_account_id"));
  // Checked before any booking work, so a missing account writes neither a booking nor an audit
  // entry.
  if (konto < 1) {
    flash::Set(w, r, "error", "Bitte ein Zahlungskonto auswählen.");
    return httpd::redirect(w, r, raeumeTab(c.BetriebID), 303);
  }
  raumAktion(r, w, [&] {
    std::string datum = fmtde::formDatum(ersterWert(f, "booking_date"), "Buchungsdatum");
    // The booking date falls back in steps: the typed date, the position's due date, its first day
    // of validity, today. A position due on 2026-03-01 and posted without a date is booked on that
    // day.
    if (datum.empty()) datum = c.DueDate && !c.DueDate->empty()       ? *c.DueDate
                               : c.ValidFrom && !c.ValidFrom->empty() ? *c.ValidFrom
                                                                      : uhr::heuteISO();
    // Keeps the ten characters of YYYY-MM-DD in case a stored date carries a time, since the rate
    // lookup and the booking both take this text.
    datum = datum.substr(0, 10);
    // The rate is resolved again for the booking date, so a named key follows the business's rate
    // on that day and not the one of the save. "custom" gives the stored rate and an empty key
    // gives 0.
    const double satz = raumSatz(s, c.BetriebID, c.VatRateKey.empty() ? "free" : c.VatRateKey, c.VatRate, datum,
                                 c.VatRate);
    auto e = betriebe::BookPremiseCost(s.DB, c.ID, datum, konto, raumNutzer(r), satz);
    // Logged only after the booking has returned, so a refused attempt leaves no audit entry here.
    protokollieren(s, r, "book_cost", "premise", std::to_string(c.PremiseID));
    std::string text = std::string(e.Refund ? "Erstattung" : "Raumkosten") + " gebucht: netto " + fmtde::Money(e.Net);
    if (e.Vat > 0) text += ", Vorsteuer " + fmtde::Money(e.Vat);
    // Share is a fraction: 0.25 is shown as 25,0 %. A fully business position (1) gets no such
    // note.
    if (e.Share < 1) text += " (betrieblicher Anteil " + fmtde::Num(e.Share * 100, 1) + " %)";
    flash::Set(w, r, "success", text + ".");
  });
  httpd::redirect(w, r, raeumeTab(c.BetriebID), 303);
}

void handlePremiseBookDue(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  betriebe::Premise p;
  if (!raumLadenGeprueft(s, r, w, formGanzzahl(ersterWert(r.form, "id")), p)) return;
  const int64_t konto = formGanzzahl(ersterWert(r.form, "payment_account_id"));
  if (konto < 1) {
    flash::Set(w, r, "error", "Bitte ein Zahlungskonto auswählen.");
    return httpd::redirect(w, r, raeumeTabOffen(p.BetriebID, p.ID), 303);
  }
  raumAktion(r, w, [&] {
    auto e = betriebe::BookPremiseCostDue(s.DB, p.ID, konto, p.BetriebID, raumNutzer(r));
    // Written only if at least one position was booked; a run in which nothing was due or all
    // failed is not logged.
    if (e.Done > 0) protokollieren(s, r, "book_due", "premise", std::to_string(p.ID));
    std::string text = std::to_string(e.Done) + " Position(en) über netto " + fmtde::Money(e.SumNet) + " nachgebucht.";
    // One failing position does not turn the whole run into an error: the rest count as done, the
    // message gives the first cause, and the flash becomes a warning.
    if (e.Failed > 0)
      text += " " + std::to_string(e.Failed) + " übersprungen – erste Ursache: " + e.FirstError;
    flash::Set(w, r, e.Failed > 0 ? "warning" : "success", text);
  });
  httpd::redirect(w, r, raeumeTabOffen(p.BetriebID, p.ID), 303);
}

void handlePremiseBookAfa(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  betriebe::Premise p;
  if (!raumLadenGeprueft(s, r, w, formGanzzahl(ersterWert(r.form, "id")), p)) return;
  // the year by its rule: "2,125" is no year, and none is the current one
  int jahr = 0;
  try {
    // The default year is the first four characters of today's ISO date, so "2026-03-01" gives
    // 2026. Invalid is caught here, outside raumAktion, because without a valid year the handler
    // must not go on to book.
    jahr = int(fmtde::formGanzzahlImBereich(ersterWert(r.form, "year"), "Jahr", 1900, 2100,
                                           std::stoi(uhr::heuteISO().substr(0, 4))));
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", anzeigeText(e));
    return httpd::redirect(w, r, raeumeTabOffen(p.BetriebID, p.ID), 303);
  }
  // The account is optional for depreciation, unlike for costs: nothing or a negative number
  // becomes 0 and the booking goes ahead.
  const int64_t gegen = std::max<int64_t>(0, formGanzzahl(ersterWert(r.form, "payment_account_id")));
  raumAktion(r, w, [&] {
    auto e = betriebe::BookPremiseBuildingAfa(s.DB, p.ID, jahr, gegen, raumNutzer(r));
    protokollieren(s, r, "book_afa", "premise", std::to_string(p.ID));
    flash::Set(w, r, "success",
               "Gebäude-AfA " + std::to_string(jahr) + " gebucht: " + fmtde::Money(e.Amount) +
                   " – als eigene Kostenposition erfasst (getrennte Aufzeichnung nach § 4 Abs. 7 EStG).");
  });
  httpd::redirect(w, r, raeumeTabOffen(p.BetriebID, p.ID), 303);
}

void handlePremiseBookFlatRate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  betriebe::Premise p;
  if (!raumLadenGeprueft(s, r, w, formGanzzahl(ersterWert(r.form, "id")), p)) return;
  // the year by its rule (the flat rate exists from 2023): "2,125" is no
  // year, and none is the last one
  int jahr = 0;
  try {
    // An empty field means the year before the current one: during 2026 it books 2025. A year such
    // as 2022 is refused by the lower bound.
    jahr = int(fmtde::formGanzzahlImBereich(ersterWert(r.form, "year"), "Jahr", 2023, 2100,
                                           std::stoi(uhr::heuteISO().substr(0, 4)) - 1));
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", anzeigeText(e));
    return httpd::redirect(w, r, raeumeTabOffen(p.BetriebID, p.ID), 303);
  }
  raumAktion(r, w, [&] {
    auto e = betriebe::BookPremiseFlatRate(s.DB, p.ID, jahr, raumNutzer(r));
    protokollieren(s, r, "book_flat_rate", "premise", std::to_string(p.ID));
    std::string text = "Pauschale " + std::to_string(jahr) + " gebucht: " + fmtde::Money(e.Amount) + ".";
    // Gekappt reports a booking that went through with a reduced amount. When nothing of the
    // maximum is left, the booking call throws and the user sees an error instead.
    if (e.Gekappt) text += " Auf den Rest des Höchstbetrags von 1.260 € begrenzt.";
    flash::Set(w, r, "success", text);
  });
  httpd::redirect(w, r, raeumeTabOffen(p.BetriebID, p.ID), 303);
}

namespace {

// Creates the file exclusively (0640) under the wanted name or, when that
// name is taken, with "-2", "-3", … before the extension; returns the
// stored path and the open descriptor.
std::pair<std::string, int> raumDateiAnlegen(Server& s, const std::string& name) {
  // Splits at the last dot, so "a.tar.gz" is tried next as "a.tar-2.gz". A name with no dot, or
  // with its only dot in front, counts as all stem and gets the number at its end.
  const auto punkt = name.rfind('.');
  const std::string stamm = punkt == std::string::npos || punkt == 0 ? name : name.substr(0, punkt);
  const std::string endung = punkt == std::string::npos || punkt == 0 ? "" : name.substr(punkt);
  // The limit ends the search after 100 taken names; the upload is then refused.
  for (int n = 1; n <= 100; ++n) {
    const std::string versuch = n == 1 ? name : stamm + "-" + std::to_string(n) + endung;
    const std::string rel = uploadpath::Dated("betriebe/premises", versuch, uhr::jetzt());
    const fs::path ziel = uploadpath::Resolve(s.UploadsDir, rel);
    std::error_code ec;
    // An existing directory is no error here; only a real failure sets ec.
    fs::create_directories(ziel.parent_path(), ec);
    if (ec) throw Invalid("Verzeichnis konnte nicht angelegt werden.");
    // O_EXCL makes checking and creating one step, so two uploads at the same moment cannot open
    // the same file, and the loser goes on to the next number. O_NOFOLLOW refuses a symbolic link
    // under that name.
    int fd = ::open(ziel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
    // The umask can take bits away from the mode given to open, so fchmod sets 0640 afterwards.
    // The descriptor passes to the caller, who must close it.
    if (fd >= 0) {
      ::fchmod(fd, 0640);
      return {rel, fd};
    }
    // Only a taken name is worth another try; any other error would meet the next name as well.
    // Nothing may come between open and this test, or errno could change.
    if (errno != EEXIST) break;
  }
  throw Invalid("Datei konnte nicht gespeichert werden.");
}

// Writes the part into the descriptor; the byte count.
int64_t raumDateiSchreiben(int fd, const httpd::FileHeader& f) {
  // Leaves the descriptor open on success and on failure; closing it is the caller's task.
  int64_t gesamt = 0;
  auto schreiben = [&](const char* p, size_t n) {
    while (n > 0) {
      // write may take fewer bytes than offered, so the loop moves on by k until nothing is left.
      // An interrupted call (EINTR) is simply repeated.
      ssize_t k = ::write(fd, p, n);
      if (k < 0) {
        if (errno == EINTR) continue;
        throw Invalid("Datei konnte nicht geschrieben werden.");
      }
      p += k;
      n -= size_t(k);
      gesamt += k;
    }
  };
  const std::unique_ptr<std::istream> in = f.open();
  std::vector<char> buf(1 << 16);
  while (*in) {
    in->read(buf.data(), std::streamsize(buf.size()));
    // The last read usually sets the end and fail state but still delivers bytes, so gcount
    // decides and not the stream state. A file of 70000 bytes arrives as 65536 and then 4464.
    if (in->gcount() > 0) schreiben(buf.data(), size_t(in->gcount()));
  }
  // Forces the content to disk before the caller stores the row that points to it; late write
  // errors surface here as well.
  if (::fsync(fd) != 0) throw Invalid("Datei konnte nicht geschrieben werden.");
  return gesamt;
}

}  // namespace

void handlePremiseDocumentUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  // Passes its own limit of 20 * 1024 * 1024 to the form check, because this form carries a file.
  if (!formularPruefen(s, w, r, kRaumDokumentSpeicher)) return;
  betriebe::Premise p;
  if (!raumLadenGeprueft(s, r, w, formGanzzahl(ersterWert(r.form, "premise_id")), p)) return;
  const std::string ziel = raeumeTab(p.BetriebID);
  const httpd::FileHeader* f = r.formFile("document");
  // A form sent without choosing a file may still carry the part with an empty name, so both cases
  // count as no file.
  if (!f || f->filename.empty()) {
    flash::Set(w, r, "error", "Bitte eine Datei auswählen.");
    return httpd::redirect(w, r, ziel, 303);
  }
  // Checked before the file is written, so an overlong title leaves nothing on disk.
  if (auto m = laengenMeldung(zuLangeFelder(r.form, "betrieb_premise_documents"), {{"title", "Titel"}}); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, ziel, 303);
  }
  static const std::set<std::string> gesperrt = {"php", "php3", "php4", "php5", "php6", "php7", "php8", "phps",
                                                 "phtml", "pht", "phar", "cgi", "pl", "py", "sh", "bash",
                                                 "exe", "com", "bat", "cmd", "jsp", "asp", "aspx", "htaccess"};
  const std::string endung = uploadEndung(f->filename);
  // The lookup is exact and the list is in lower case, so it relies on uploadEndung giving the
  // ending in lower case and without its dot: "Vertrag.EXE" is found as "exe".
  if (gesperrt.count(endung)) {
    flash::Set(w, r, "error",
               "Dieser Dateityp (." + endung + ") darf aus Sicherheitsgründen nicht hochgeladen werden.");
    return httpd::redirect(w, r, ziel, 303);
  }
  // The content decides, not the name: a page, a script or an SVG that a
  // browser would run stays out under any name.
  if (!finance::BelegInhaltstyp(f->kopf(65536))) {
    flash::Set(w, r, "error",
               "Dieser Dateiinhalt (HTML, Skript oder SVG) darf aus Sicherheitsgründen nicht hochgeladen werden.");
    return httpd::redirect(w, r, ziel, 303);
  }
  std::string clientName = f->filename;
  // Some browsers send a whole path; both kinds of separator are cut, so "C:\Scans\a.pdf" becomes
  // "a.pdf". This name is stored for display, while the name on disk is a cleaned one.
  if (auto slash = clientName.find_last_of("/\\"); slash != std::string::npos) clientName.erase(0, slash + 1);
  // Stays empty until a file exists, which is how the catch block below knows whether there is one
  // to remove.
  std::string rel;
  try {
    // Premise id and seconds keep most names apart; two equal names within one second are told
    // apart by raumDateiAnlegen.
    const std::string name = SanitizeFilename("raum_" + std::to_string(p.ID) + "_" +
                                              std::to_string(uhr::jetztSekunden()) + "_" + clientName);
    auto [pfad, fd] = raumDateiAnlegen(s, name);
    // Set before the first byte is written, so a failure while writing also removes the partial
    // file.
    rel = pfad;
    int64_t bytes = 0;
    // Closes the descriptor on failure too and passes the exception on to the outer catch, which
    // removes the file.
    try {
      bytes = raumDateiSchreiben(fd, *f);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    // A title taken from the file's name and the name itself keep to their
    // columns; the file on disk carries the whole name.
    std::string titel = trim(ersterWert(r.form, "title"));
    // Only a title taken from the file name is shortened; a typed one was refused above if too
    // long.
    if (titel.empty()) titel = schema::AufSpalte("betrieb_premise_documents", "title", clientName);
    // The document date is parsed while the arguments are built, so a bad date throws only now,
    // with the file already written; the catch block then removes it.
    betriebe::PremiseRepository(s.DB).CreatePremiseDocument(
        p.BetriebID, p.ID, ersterWert(r.form, "doc_type"), titel,
        fmtde::formDatum(ersterWert(r.form, "doc_date"), "Datum"), rel,
        schema::AufSpalte("betrieb_premise_documents", "file_name", clientName), bytes, raumNutzer(r),
        ersterWert(r.form, "notes"));
    protokollieren(s, r, "document_upload", "premise", std::to_string(p.ID));
    flash::Set(w, r, "success", "Dokument hinterlegt.");
  } catch (const std::exception& e) {
    // Removal uses an error code so that a failure here does not replace the exception being
    // handled. The cleanup is why this handler has its own try block instead of raumAktion.
    if (!rel.empty()) {
      std::error_code ec;
      fs::remove(uploadpath::Resolve(s.UploadsDir, rel), ec);
    }
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, ziel, 303);
}

void handlePremiseDocumentDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  betriebe::PremiseDocument d;
  if (!dokumentLadenGeprueft(s, r, w, formGanzzahl(ersterWert(r.form, "id")), d)) return;
  raumAktion(r, w, [&] {
    // The row goes first and hands back the path of its file. If the repository refuses, the file
    // stays untouched.
    const std::string pfad = betriebe::PremiseRepository(s.DB).DeletePremiseDocument(d.BetriebID, d.ID);
    if (!pfad.empty()) {
      std::error_code ec;
      fs::remove(uploadpath::Resolve(s.UploadsDir, pfad), ec);
      // A file that cannot be removed is only logged; the row is gone already, so the user still
      // gets the success message.
      if (ec) log::line(log::kHinweis, "Raumdokument " + pfad + " entfernen: " + ec.message());
    }
    protokollieren(s, r, "document_delete", "premise", std::to_string(d.PremiseID));
    flash::Set(w, r, "success", "Dokument gelöscht.");
  });
  httpd::redirect(w, r, raeumeTab(d.BetriebID), 303);
}

void handlePremiseDocumentDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  betriebe::PremiseDocument d;
  if (!dokumentLadenGeprueft(s, r, w, *id, d)) return;
  // A row may exist without a file; that is a 404, but only after the access check, so a foreign
  // document still gives 403.
  if (d.FilePath.empty()) return nichtGefunden(w);
  // Always an attachment: the file is what a user uploaded.
  httpd::gespeicherteDateiAusliefern(w, r, uploadpath::Resolve(s.UploadsDir, d.FilePath), d.FileName, false);
}

}  // namespace kh::web
