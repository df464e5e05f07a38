// Posts on a customer outside the master form: deactivation, deletion,
// debitor number, and the quick creation of other pages' dialogs.
#include <algorithm>
#include <boost/json.hpp>

#include "betriebe/kunden/suchtreffer.h"
#include "auth/session.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/personenkonten.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "schema/spalten.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/kunden/customers.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {

namespace {

// Lets the delete handler tell a missing customer from one that was just removed, so that a
// repeated deletion ends as not found.
bool kundeVorhanden(Server& s, int64_t id) {
  return betriebe::KundeVorhanden(s.DB, id);
}

// The quick form's fields in its messages, named as its dialog labels them.
const std::map<std::string, std::string> kSchnellKundeFelder = {
    {"company_name", "Firma"}, {"first_name", "Vorname"}, {"last_name", "Nachname"}, {"email", "E-Mail"},
    {"phone", "Telefon"},      {"vat_id", "USt-IdNr."},   {"addr_street", "Straße"}, {"addr_house_number", "Nr."},
    {"addr_zip_code", "PLZ"},  {"addr_city", "Ort"}};

// The quick form's fields too long for their column: the customer's own and
// those of its first address, which the form names with "addr_".
std::map<std::string, std::string> schnellKundeZuLang(const httpd::Values& form) {
  // The address fields need the loop below because their form names carry a prefix that the
  // columns of customer_addresses lack: "addr_city" is measured against "city" but reported under
  // "addr_city", the key that kSchnellKundeFelder translates.
  auto out = zuLangeFelder(form, "customers");
  for (const auto& [feld, spalte] : {std::pair{"addr_street", "street"}, std::pair{"addr_house_number", "house_number"},
                                     std::pair{"addr_zip_code", "zip_code"}, std::pair{"addr_city", "city"}})
    if (std::string f = schema::ZuLang("customer_addresses", spalte, ersterWert(form, feld)); !f.empty())
      out[feld] = std::move(f);
  return out;
}

}  // namespace

void handleCustomerDeactivate(Server& s, httpd::Request& r, httpd::Response& w) {
  // Without a readable id the request ends as not found before the form is checked or anything is
  // written.
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    s.Customers->Deactivate(*id);
  } catch (const std::exception&) {
    // Returning here keeps the audit entry and the redirect for calls that did not throw.
    return fehlerAntwort(s, w, r, "Kunde deaktivieren");
  }
  protokollieren(s, r, "deactivate", "customer", std::to_string(*id));
  // Status 303 makes the browser fetch the list with GET, so reloading that page does not send the
  // post again.
  httpd::redirect(w, r, "/betriebe/customers", 303);
}

void handleCustomerDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  // Declared outside the try block because the message and the audit action after it depend on it.
  bool deaktiviert = false;
  try {
    // A customer that does not exist (any more) is not reported as deleted.
    if (!kundeVorhanden(s, *id)) return nichtGefunden(w);
    // True means the customer stayed and was set inactive: one with an offer keeps its row with
    // is_active 0, one without documents loses it.
    deaktiviert = s.Customers->DeleteOrDeactivate(*id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kunde löschen/deaktivieren");
  }
  if (deaktiviert) {
    flash::Set(w, r, "info", "Kunde hat Belege – wurde deaktiviert statt gelöscht.");
    // The audit names what really happened, so "delete" entries stand for removed rows alone.
    protokollieren(s, r, "deactivate", "customer", std::to_string(*id));
  } else {
    flash::Set(w, r, "success", "Kunde gelöscht.");
    protokollieren(s, r, "delete", "customer", std::to_string(*id));
  }
  httpd::redirect(w, r, "/betriebe/customers", 303);
}

void handleCustomerAssignDebitor(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    // A missing number arrives as empty text and lets the repository pick one; with no number
    // taken yet that is 10000. A refused number throws, and its text is shown with status 400.
    betriebe::DebitorRepository(s.DB).AssignDebitor(*id, ersterWert(r.form, "debitor_number"));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Debitor zuweisen: ") + e.what());
    httpd::httpError(w, anzeigeText(e), 400);
    return;
  }
  protokollieren(s, r, "assign_debitor", "customer", std::to_string(*id));
  httpd::redirect(w, r, "/betriebe/customers/" + std::to_string(*id) + "/edit", 303);
}

// Every refusal written here is JSON with status 200, so a caller must look at "ok" and not at the
// status. The checks run from cheap to costly, and nothing is stored until Create.
void handleCustomerQuickCreateJSON(Server& s, httpd::Request& r, httpd::Response& w) {
  namespace json = boost::json;
  auto fehler = [&](const std::string& text) { httpd::writeJSON(w, 200, json::object{{"ok", false}, {"error", text}}); };
  try {
    // Must come before the token check, which reads the token from the parsed form.
    r.parseForm();
  } catch (const std::exception&) {
    return fehler("ungültige Anfrage");
  }
  if (!auth::CSRFValid(r, ersterWert(r.form, "csrf_token"))) return fehler("ungültiges CSRF-Token");
  auto f = [&](std::string_view name) { return trim(ersterWert(r.form, name)); };
  betriebe::CustomerInput in;
  // Any value but "company" becomes "person" here; a person with nothing but a company name is
  // still stored as a company.
  in.Type = ersterWert(r.form, "type") == "company" ? "company" : "person";
  in.FirstName = f("first_name");
  in.LastName = f("last_name");
  in.CompanyName = f("company_name");
  // Tested on trimmed values, so a name made of blanks counts as missing.
  if (in.FirstName.empty() && in.LastName.empty() && in.CompanyName.empty())
    return fehler("Bitte Namen oder Firmennamen angeben.");
  // Refusing overlong values before Create gives a message with the dialog's own label.
  if (auto m = laengenMeldung(schnellKundeZuLang(r.form), kSchnellKundeFelder); !m.empty()) return fehler(m);
  betriebe::Betrieb b = aktuellerBetriebOderLeer(s, r);
  // The number prefix and digit count used below belong to the business, so no customer can be
  // created without one.
  if (b.ID <= 0) return fehler("Kein aktiver Betrieb.");
  in.Street = f("addr_street");
  in.HouseNumber = f("addr_house_number");
  in.ZipCode = f("addr_zip_code");
  in.City = f("addr_city");
  // A house number alone is no address: "7" without street, postcode and city is dropped, and no
  // address row is created.
  if (in.Street.empty() && in.ZipCode.empty() && in.City.empty()) in.HouseNumber.clear();
  in.Email = f("email");
  in.Phone = f("phone");
  in.VatID = f("vat_id");
  in.Currency = "EUR";
  in.Language = "de";
  in.AddrCountry = "DE";
  in.IsActive = true;
  int64_t id = 0;
  try {
    // The running number gets at least three digits: a setting of 4 gives K0001, a setting of 0 is
    // raised to 3.
    id = s.Customers->Create(b.ID, b.CustomerPrefix, int(std::max<int64_t>(b.InvoiceDigits, 3)), in);
  } catch (const std::exception& e) {
    // Raw errors are passed on to the caller instead of being put into the JSON answer.
    if (errorIsRaw(std::current_exception())) throw;
    return fehler(std::string("Kunde konnte nicht angelegt werden: ") + anzeigeText(e));
  }
  try {
    // The customer already exists at this point, so a failure is logged and the answer stays "ok".
    betriebe::DebitorRepository(s.DB).AssignDebitor(id, "");
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Debitor für Schnellanlage " + std::to_string(id) + ": " + e.what());
  }
  std::string nummer;
  try {
    // Create returns just the id, so the number is read back; if that fails the answer carries an
    // empty number.
    nummer = s.Customers->GetOhneZaehler(id, betriebe::BetriebFreigabe::Nur({})).CustomerNumber;
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Kundennummer der Schnellanlage lesen: ") + ex.what());
  }
  // Trimming removes the blank left over when first or last name is missing.
  std::string anzeige = !in.CompanyName.empty() ? in.CompanyName : trim(in.FirstName + " " + in.LastName);
  protokollieren(s, r, "create", "customer", std::to_string(id));
  httpd::writeJSON(w, 200,
                   json::object{{"ok", true}, {"id", id}, {"customer_number", nummer}, {"display", anzeige}});
}

}  // namespace kh::web
