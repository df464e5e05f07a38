// The contracts of the business form: saving from the contracts tab with
// an optional contract document, deleting, and booking instalments.
#include "betriebe/vertraege/vertraege.h"

#include <chrono>
#include <ctime>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/stamm/kennungen.h"
#include "betriebe/vertraege/zugehoerigkeit.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "fmtde/text.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "settings/vat.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "schema/spalten.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/dateiablage.h"
#include "web/betriebe/vertraege.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {
namespace {

// Handles the requests of the contracts tab: saving a contract with its document, deleting it, and
// booking one instalment or those due. A save passes the form, access and owner checks first; then
// contractValuesFromRequest copies the texts, vertragFormularFehler checks them and fills in dates
// and figures, and the repository writes the row. The document follows last, as its name needs the
// contract's id. Both booking handlers start with buchungVorbereiten and take the VAT rate from
// contractRate. A save or booking tells its outcome by a flash message and a 303 redirect to the
// tab built here, so reloading the page repeats no POST.
std::string vertragsTab(int64_t betriebID) {
  return "/betriebe/" + std::to_string(betriebID) + "/edit?tab=tab-vertraege";
}

std::string heuteISO() {
  return uhr::heuteISO();
}

void keinVertrag(httpd::Response& w) { httpd::httpError(w, "Keine Berechtigung für diesen Vertrag.", 403); }

// A contract document is a PDF or an image, told by its content; it is
// kept under a name of the program, never the uploaded one.
void vertragsdokumentSpeichern(Server& s, httpd::Request& r, int64_t vertragID) {
  // A browser sends an empty file name when no file was chosen. Returning here keeps the stored
  // document when a contract is saved without a new one.
  const auto* f = r.formFile("document");
  if (!f || f->filename.empty()) return;
  std::string bytes = readMultipartFile(*f, kBriefpapierGrenze);
  // The kind found in the content becomes the extension. Content of no accepted kind throws here,
  // before a file is written or the old document is touched.
  std::string art = logoArtPruefen(bytes);
  // The name joins the contract's id and the current second: contract 7 at second 1700000000 with
  // a PDF gives contract7_1700000000.pdf.
  std::string name = "contract" + std::to_string(vertragID) + "_" + std::to_string(uhr::jetztSekunden()) + "." + art;
  std::string pfad = uploadpath::Static("betriebe/contracts", name);
  betriebe::ContractRepository repo(s.DB);
  // Read before SetDocument overwrites it, as the row is the one place that names the old file. A
  // second upload within the same second can produce the same path; the comparison at the end then
  // keeps the new file from being removed as the old one.
  const std::string alt = repo.Get(vertragID).DocumentPath.value_or("");
  // The file is written before the row names it, and the old file goes last. If the row cannot be
  // updated, the new file is taken away again and the contract keeps its former document.
  uploadSchreiben(s, pfad, bytes);
  try {
    repo.SetDocument(vertragID, pfad, f->filename);
  } catch (const std::exception&) {
    uploadEntfernen(s, pfad);
    throw;
  }
  // The replaced document goes with its row.
  if (!alt.empty() && alt != pfad) uploadEntfernen(s, alt);
}

}  // namespace

// Copies the fields as typed and refuses nothing. Interval, net amount and rate stay at their
// initial values, so vertragFormularFehler has to run on the result before it is stored.
betriebe::ContractInput contractValuesFromRequest(httpd::Request& r) {
  const auto& f = r.form;
  betriebe::ContractInput in;
  in.ContractType = ersterWert(f, "contract_type");
  in.Title = ersterWert(f, "title");
  in.PartnerName = ersterWert(f, "partner_name");
  in.PartnerIBAN = ersterWert(f, "partner_iban");
  in.ContractNumber = ersterWert(f, "contract_number");
  in.StartDate = ersterWert(f, "start_date");
  in.EndDate = ersterWert(f, "end_date");
  in.Notes = ersterWert(f, "notes");
  in.VehicleID = formGanzzahl(ersterWert(f, "vehicle_id"));
  in.PremiseID = formGanzzahl(ersterWert(f, "premise_id"));
  in.ExpenseAccountID = formGanzzahl(ersterWert(f, "expense_account_id"));
  // An insurance loses this key again below: "standard" sent with a vehicle_insurance becomes
  // "free".
  in.VatRateKey = ersterWert(f, "vat_rate_key");
  // A checkbox is sent only while it is ticked, so a missing field means inactive.
  in.IsActive = !ersterWert(f, "is_active").empty();
  // the figures are vertragFormularFehler's, read by the rules of their
  // columns
  if (betriebe::istVersicherung(in.ContractType)) in.VatRateKey = "free";
  return in;
}

// Stops at the first refusal, so one message comes back even when several fields are wrong. A
// refusal by regelnPruefen leaves `in` untouched, while one by the later rate or IBAN check comes
// after its dates and figures were replaced.
std::string vertragFormularFehler(Server& s, httpd::Request& r, betriebe::ContractInput& in, int64_t betrieb) {
  if (auto m = laengenFehler(r.form, "_vertrag_felder"); !m.empty()) return m;
  try {
    const auto werte = regelnPruefen(r, "betrieb_contracts", "_vertrag_felder", {}, &s, betrieb);
    if (auto t = werte.find("start_date"); t != werte.end()) in.StartDate = t->second;
    if (auto t = werte.find("end_date"); t != werte.end()) in.EndDate = t->second;
    // An empty interval becomes 0 here; handleContractSaveUnified then turns it into 1.
    in.IntervalMonths = int(gepruefteZahl(werte, "interval_months", 0));
    in.AmountNet = gepruefteZahl(werte, "amount_net");
    // A rate typed for an insurance is dropped: 19 becomes 0.
    in.VatRate = betriebe::istVersicherung(in.ContractType) ? 0 : gepruefteZahl(werte, "vat_rate");
  } catch (const Invalid& e) {
    return e.what();
  }
  // an own rate is one typed: left empty it is no rate of 0 %
  if (in.VatRateKey == "custom" && !betriebe::istVersicherung(in.ContractType) &&
      trim(ersterWert(r.form, "vat_rate")).empty())
    return "„" + Feldlabels("_vertrag_felder", r.path)("vat_rate", "Satz %") +
           "“: Bitte den eigenen Steuersatz angeben (0 für steuerfrei).";
  // The check runs on a copy without blanks and in capitals, so "de89 3704 0044 0532 0130 00" is
  // tested as DE89370400440532013000. A field of blanks alone counts as empty and passes. The text
  // in `in` stays as typed.
  const std::string iban = fmtde::removeBlanks(ersterWert(r.form, "partner_iban"));
  if (!iban.empty() && !betriebe::IsValidIBAN(toUpper(iban)))
    return "„IBAN“: «" + iban + "» ist keine gültige IBAN (Prüfziffer oder Länge stimmt nicht).";
  return "";
}

tmpl::Map vertragFormWerte(const betriebe::ContractInput& in) {
  return tmpl::Map{{"Title", in.Title},
                   {"ContractType", in.ContractType},
                   {"PartnerName", in.PartnerName},
                   {"PartnerIBAN", in.PartnerIBAN},
                   {"ContractNumber", in.ContractNumber},
                   {"VehicleID", in.VehicleID},
                   {"PremiseID", in.PremiseID},
                   {"StartDate", in.StartDate},
                   {"EndDate", in.EndDate},
                   {"IntervalMonths", in.IntervalMonths},
                   {"AmountNet", in.AmountNet},
                   {"VatRate", in.VatRate},
                   {"VatRateKey", in.VatRateKey},
                   {"ExpenseAccountID", in.ExpenseAccountID},
                   {"Notes", in.Notes},
                   {"IsActive", in.IsActive}};
}

// The insurance test comes first, so an insurance yields 0 whatever key its row holds. For a key
// such as "standard" the rate follows the date passed in, not the one resolved when the contract
// was saved.
double contractRate(Server& s, const betriebe::Contract& c, const std::string& date) {
  if (betriebe::istVersicherung(c.ContractType) || c.VatRateKey == "free") return 0;
  if (c.VatRateKey == "custom") return c.VatRate;
  return s.VatRates->ResolveRate(c.BetriebID, c.VatRateKey, date, c.VatRate);
}

// Creates when the form names no id above 0 and updates otherwise. A refused form redirects before
// anything is written.
void handleContractSaveUnified(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, 20971520) || !betriebDesFormularsVorhanden(s, w, r)) return;
  int64_t betrieb = formGanzzahl(ersterWert(r.form, "betrieb_id"));
  if (!requireBetriebAccess(s, r, betrieb)) return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  const auto gewaehlt = formularDatensatz(s, w, r, "contract");
  if (!gewaehlt) return;
  int64_t id = *gewaehlt;
  // An existing contract moves to no other business through the form.
  if (id > 0) {
    // Access was checked for the business the form names, so the contract must belong to that same
    // business. A contract without an owner gets the same 403 as one of another business.
    const auto eigner = betriebe::BetriebDesVertrags(s.DB, id);
    if (!eigner || *eigner != betrieb) return keinVertrag(w);
  }
  auto in = contractValuesFromRequest(r);
  if (const std::string fehler = vertragFormularFehler(s, r, in, betrieb); !fehler.empty()) {
    flash::Set(w, r, "error", fehler);
    return httpd::redirect(w, r, vertragsTab(betrieb), 303);
  }
  if (in.VatRateKey != "custom") {
    // The stored rate is the one valid on the start date, or today's when no start is given. A
    // "custom" rate skips this block and stays as typed.
    std::string datum = in.StartDate.empty() ? heuteISO() : in.StartDate;
    in.VatRate = in.VatRateKey == "free" ? 0 : s.VatRates->ResolveRate(betrieb, in.VatRateKey, datum, in.VatRate);
  }
  // Intervals above a year stay as entered, so a two-year contract is not
  // booked yearly; only a missing interval becomes monthly.
  if (in.IntervalMonths <= 0) in.IntervalMonths = 1;
  try {
    // Taken before Create assigns the id: afterwards id is above 0 in both cases, and the log
    // could not tell "create" from "update".
    const bool neu = id <= 0;
    if (neu)
      id = betriebe::ContractRepository(s.DB).Create(betrieb, in);
    else
      betriebe::ContractRepository(s.DB).Update(id, in);
    // Logged before the document is handled, so a failed upload still leaves the entry. The inner
    // try keeps that failure from the outer catch, which would report the whole save as failed.
    protokollieren(s, r, neu ? "create" : "update", "contract", std::to_string(id));
    try {
      vertragsdokumentSpeichern(s, r, id);
      flash::Set(w, r, "success", "Vertrag gespeichert.");
    } catch (const std::exception& e) {
      // the contract stands; the document beside it is told as a warning
      log::line(log::kFehler, "Vertrag " + std::to_string(id) + ": Dokument speichern: " + e.what());
      flash::Set(w, r, "warning", std::string("Vertrag gespeichert, Dokument nicht gespeichert: ") + anzeigeText(e));
    }
  } catch (const std::exception& e) {
    // Errors that errorIsRaw picks out go on to the caller; the others become a message on the
    // tab.
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, vertragsTab(betrieb), 303);
}

// The route names only the contract, so the business to check comes from the stored row. The
// document path is read with it, as the row is gone after Delete. The file is removed only once
// Delete has succeeded, so a failed one leaves row and file together.
void handleContractDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto pid = r.pathInt("id");
  if (!pid) return nichtGefunden(w);
  int64_t id = *pid;
  if (!formularPruefen(s, w, r)) return;
  betriebe::ContractRepository repo(s.DB);
  int64_t betrieb = 0;
  std::string dokument;
  try {
    auto c = repo.Get(id);
    betrieb = c.BetriebID;
    dokument = c.DocumentPath.value_or("");
  } catch (const db::NoRows&) {
    // an unknown contract is answered as none below
  }
  if (!requireBetriebAccess(s, r, betrieb)) return keinVertrag(w);
  try {
    repo.Delete(id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Vertrag " + std::to_string(id) + " löschen");
  }
  uploadEntfernen(s, dokument);
  httpd::redirect(w, r, vertragsTab(betrieb), 303);
}

namespace {

// The shared start of both booking handlers; false when answered.
bool buchungVorbereiten(Server& s, httpd::Request& r, httpd::Response& w, betriebe::Contract& c, int64_t& konto) {
  if (!formularPruefen(s, w, r)) return false;
  try {
    // Access is checked against the business stored with the contract, not against one named by
    // the form.
    c = betriebe::ContractRepository(s.DB).Get(formGanzzahl(ersterWert(r.form, "id")));
  } catch (const NotFound&) {
    nichtGefunden(w);
    return false;
  }
  if (!requireBetriebAccess(s, r, c.BetriebID)) {
    keinVertrag(w);
    return false;
  }
  konto = formGanzzahl(ersterWert(r.form, "payment_account_id"));
  if (konto <= 0) {
    flash::Set(w, r, "error", "Bitte ein Zahlungskonto auswählen.");
    httpd::redirect(w, r, vertragsTab(c.BetriebID), 303);
    return false;
  }
  return true;
}

int64_t benutzer(httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  return u ? u->ID : 0;
}

}  // namespace

void handleContractBook(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebe::Contract c;
  int64_t konto = 0;
  if (!buchungVorbereiten(s, r, w, c, konto)) return;
  std::string datum = ersterWert(r.form, "booking_date");
  if (datum.empty()) datum = heuteISO();
  try {
    // The rate is resolved for the booking date, so it follows a change of rate during the
    // contract.
    auto e = betriebe::BookContractInstalment(s.DB, c.ID, datum, konto, benutzer(r), contractRate(s, c, datum));
    protokollieren(s, r, "book_instalment", "contract", std::to_string(c.ID));
    // Parts that do not apply are left out. A rent of 1000 net at 19 % with a business share of
    // 0.25 reads: netto 250, Vorsteuer 47,50, Anteil 25,0 %, privat 892,50 (three quarters of
    // 1190).
    std::string text = "Vertragsrate gebucht: netto " + fmtde::Money(e.Net);
    if (e.Vat > 0) text += ", Vorsteuer " + fmtde::Money(e.Vat);
    if (e.Share < 1) text += " (betrieblicher Anteil " + fmtde::Num(e.Share * 100, 1) + " %)";
    if (e.Private > 0) text += "; privater Anteil " + fmtde::Money(e.Private) + " als Privatentnahme";
    flash::Set(w, r, "success", text + ".");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, vertragsTab(c.BetriebID), 303);
}

void handleContractBookDue(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebe::Contract c;
  int64_t konto = 0;
  if (!buchungVorbereiten(s, r, w, c, konto)) return;
  std::string bis = ersterWert(r.form, "until");
  if (bis.empty()) bis = heuteISO();
  try {
    // The rate goes in as a function of the date, because the periods of one run may lie on both
    // sides of a rate change.
    auto e = betriebe::BookContractInstalmentDue(
        s.DB, c.ID, konto, bis, [&](const std::string& d) { return contractRate(s, c, d); }, benutzer(r));
    // A run that booked nothing leaves no audit entry. Skipped periods do not undo the booked
    // ones: the message gives both counts and turns into a warning.
    if (e.Done > 0) protokollieren(s, r, "book_due", "contract", std::to_string(c.ID));
    std::string text = std::to_string(e.Done) + " Rate(n) über netto " + fmtde::Money(e.SumNet) + " nachgebucht.";
    if (e.Failed > 0)
      text += " " + std::to_string(e.Failed) + " Periode(n) übersprungen – erste Ursache: " + e.FirstError;
    flash::Set(w, r, e.Failed > 0 ? "warning" : "success", text);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, vertragsTab(c.BetriebID), 303);
}

}  // namespace kh::web
