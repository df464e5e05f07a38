// The contact form with its mandates, further VAT identifiers and creditor
// number, and the small posts of the contact page.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/kunden/personenkonten.h"
#include "common/log.h"
#include "common/strings.h"
#include "contacts/repository.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/kunden/contacts.h"
#include "web/render.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {

namespace kontakte {

namespace {

// Returns every value sent under one name, in the order sent. A field missing from the form gives
// an empty list, so the callers' loops simply find no rows.
std::vector<std::string> kontaktWerte(const httpd::Request& r, const std::string& name) {
  auto it = r.form.find(name);
  return it == r.form.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace

// Names, address and bank details go on as typed, blanks included. Later steps that compare such a
// value must trim it themselves, as the check of the salutation does.
contacts::Input contactInputFromForm(const httpd::Request& r) {
  auto f = [&](std::string_view n) { return ersterWert(r.form, n); };
  contacts::Input in;
  in.Salutation = f("salutation");
  in.Title = f("title");
  in.FirstName = f("first_name");
  in.LastName = f("last_name");
  in.Company = f("company");
  in.Position = f("position");
  in.Email = f("email");
  in.Phone = f("phone");
  in.Mobile = f("mobile");
  in.Street = f("street");
  in.HouseNumber = f("house_number");
  in.ZipCode = f("zip_code");
  in.City = f("city");
  std::string land = f("country");
  if (land.empty()) land = "DE";
  in.Country = toUpper(trim(land));
  in.TaxID = trim(f("tax_id"));
  // Blanks, tabs and line breaks are dropped anywhere in the text, not just at its ends: "de 123
  // 456 789" becomes "DE123456789". The check of the further identifiers receives this cleaned
  // form.
  std::string ust;
  for (char c : f("vat_id"))
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') ust += c;
  in.VatID = toUpper(ust);
  in.TradeName = trim(f("trade_name"));
  in.PartyIdentifier = trim(f("party_identifier"));
  in.RegisterNumber = trim(f("register_number"));
  in.ElectronicAddress = trim(f("electronic_address"));
  in.ElectronicAddressScheme = trim(f("electronic_address_scheme"));
  in.Region = trim(f("region"));
  in.ContactPreference = f("contact_preference");
  in.ContactType = f("contact_type");
  in.BankName = f("bank_name");
  in.AccountHolder = f("account_holder");
  in.IBAN = f("iban");
  in.BIC = f("bic");
  in.Notes = f("notes");
  in.ReverseCharge13b = postFormTruthy(r, "reverse_charge_13b");
  return in;
}

contacts::Input inputFromContact(const contacts::Contact& c) { return contacts::AlsInput(c); }

// The three lists belong together by index, so the form must send its rows' fields in the same
// order. With 2 creditor ids and 3 references there are 3 rows, the last with an empty creditor
// id, which leaves it to the later check to judge. A description beyond the longer of the two
// lists is dropped.
std::vector<contacts::SepaMandat> sepaMandateAusFormular(const httpd::Request& r) {
  auto glaeubiger = kontaktWerte(r, "sepa_creditor_id[]");
  auto referenz = kontaktWerte(r, "sepa_mandate_reference[]");
  auto bezeichnung = kontaktWerte(r, "sepa_description[]");
  size_t n = std::max(glaeubiger.size(), referenz.size());
  std::vector<contacts::SepaMandat> zeilen;
  for (size_t i = 0; i < n; ++i) {
    contacts::SepaMandat m;
    if (i < glaeubiger.size()) m.GlaeubigerID = glaeubiger[i];
    if (i < referenz.size()) m.Mandatsreferenz = referenz[i];
    if (i < bezeichnung.size()) m.Bezeichnung = bezeichnung[i];
    zeilen.push_back(std::move(m));
  }
  return zeilen;
}

// Here the identifiers alone decide the number of rows: 2 ids and 3 sources give 2 rows. A row
// with an empty id is kept at this point; SepaMandate rows are treated likewise, and checking is
// left to the contact store.
std::vector<contacts::WeitereUStID> weitereUStIDsAusFormular(const httpd::Request& r) {
  auto ids = kontaktWerte(r, "vat_more_id[]");
  auto herkunft = kontaktWerte(r, "vat_more_source[]");
  std::vector<contacts::WeitereUStID> zeilen;
  for (size_t i = 0; i < ids.size(); ++i) {
    contacts::WeitereUStID u;
    u.UStID = ids[i];
    if (i < herkunft.size()) u.Herkunft = herkunft[i];
    zeilen.push_back(std::move(u));
  }
  return zeilen;
}

}  // namespace kontakte

namespace {

// The number is a preview for the form. Automatic assignment later passes an empty number instead
// of this one, so the contact may end up with a different number. If it cannot be read, the form
// still opens without it.
std::string naechsteKreditorNummer(Server& s) {
  try {
    return betriebe::CreditorRepository(s.DB).NextKreditorNumber();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Nächste Kreditorennummer nicht lesbar: ") + e.what());
    return "";
  }
}

// Draws the form for a new contact (null contact) and for an existing one. The stored contact and
// the values in the fields are passed separately, so a refused post can show what the user typed
// while the page still knows which contact it edits.
void kontaktFormular(Server& s, httpd::Request& r, httpd::Response& w, const contacts::Contact* kontakt,
                     const contacts::Input& werte, const std::vector<contacts::SepaMandat>& mandate,
                     const std::vector<contacts::WeitereUStID>& ustids, const std::string& fehler) {
  PageData d;
  d["Contact"] = kontakt ? tmpl::toValue(*kontakt) : tmpl::Value();
  d["Values"] = tmpl::toValue(werte);
  d["NextCreditorNumber"] = naechsteKreditorNummer(s);
  d["SepaMandate"] = tmpl::toValue(mandate);
  d["WeitereUStIDs"] = tmpl::toValue(ustids);
  if (!fehler.empty()) d["Error"] = fehler;
  render(s, w, r, "contacts_form", std::move(d));
}

// A missing contact and a failed read both give an empty result; the log entry is what tells them
// apart. Callers therefore answer a database failure as "not found" too.
std::optional<contacts::Contact> kontaktLaden(Server& s, int64_t id) {
  try {
    return s.Contacts->Get(id);
  } catch (const NotFound&) {  // no such contact: the caller answers not found
    return std::nullopt;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Kontakt " + std::to_string(id) + " nicht lesbar: " + e.what());
    return std::nullopt;
  }
}

// What the form offers beside the rules of the columns, checked before
// anything is stored: a salutation of the list (or the one the contact
// has, which an import may have brought), and a creditor number typed that
// may be given to the contact, so that a post is taken whole or not at all.
void kontaktAuswahlPruefen(Server& s, const httpd::Request& r, const contacts::Input& in,
                           const contacts::Contact* kontakt) {
  const std::string anrede = trim(in.Salutation);
  // An empty salutation is allowed. The contact's present one is allowed even if it is not on the
  // list, so that an imported contact can be saved again without changing it; a new contact has no
  // such exception.
  bool angeboten = anrede.empty() || (kontakt && kontakt->Salutation && trim(*kontakt->Salutation) == anrede);
  for (const auto& a : contacts::Anreden()) angeboten = angeboten || a.Wert == anrede;
  if (!angeboten) throw Invalid("„Anrede“: «" + anrede + "» ist keine der angebotenen Anreden.");
  if (const std::string nummer = trim(ersterWert(r.form, "creditor_number")); !nummer.empty()) {
    try {
      // The contact's own id goes along so that the number can be judged for that contact; 0
      // stands for one that is not stored yet.
      betriebe::CreditorRepository(s.DB).ValidateKreditorNumber(nummer, kontakt ? kontakt->ID : 0);
    } catch (const std::exception& e) {
      // Raw errors leave unchanged; wrapping them in Invalid would present them to the user as a
      // mistake in the field.
      if (errorIsRaw(std::current_exception())) throw;
      throw Invalid("„Kreditorennummer“: «" + nummer + "» " + anzeigeText(e));
    }
  }
}

// Steps shared by create and update: the creditor number the form asks for.
void kreditorAusFormular(Server& s, httpd::Request& r, int64_t id, bool neu, bool hatNummer,
                         std::vector<flash::Message>& meldungen) {
  // Runs after the contact has been stored, so failures here become warnings beside the success
  // message rather than refusing the post. A typed number takes precedence; the automatic choice
  // is looked at only when the field is blank.
  betriebe::CreditorRepository kred(s.DB);
  std::string nummer = trim(ersterWert(r.form, "creditor_number"));
  if (!nummer.empty()) {
    try {
      // The number was already checked before storing, but it is checked again against the
      // contact's real id, which a new contact did not have then. If this fails, no assignment is
      // tried and the contact stays as saved.
      kred.ValidateKreditorNumber(nummer, id);
    } catch (const std::exception& e) {
      meldungen.push_back({"warning", std::string(neu ? "Kontakt angelegt" : "Kontakt gespeichert") +
                                          ", aber Kreditorennummer nicht übernommen: " + anzeigeText(e)});
      return;
    }
    try {
      kred.AssignKreditor(id, nummer);
    } catch (const std::exception& e) {
      meldungen.push_back({"warning", anzeigeText(e)});
    }
    // Stops here even if assigning failed: a typed number that could not be given is not replaced
    // by an automatic one.
    return;
  }
  // Without the form's request, or with a number on record, nothing is assigned.
  if (ersterWert(r.form, "creditor_auto").empty() || hatNummer) return;
  try {
    // An empty number asks the repository to choose one itself.
    kred.AssignKreditor(id, "");
  } catch (const std::exception& e) {
    meldungen.push_back({"warning", std::string("Kreditorennummer konnte nicht vergeben werden: ") + anzeigeText(e)});
  }
}

}  // namespace

void handleContactNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  kontaktFormular(s, r, w, nullptr, contacts::Input{}, {}, {}, "");
}

// Opens the form with the stored values. The mandates and further identifiers are read separately,
// as the form's input does not carry them.
void handleContactEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  auto k = kontaktLaden(s, *id);
  if (!k) return nichtGefunden(w);
  std::vector<contacts::SepaMandat> mandate;
  std::vector<contacts::WeitereUStID> ustids;
  mandate = s.Contacts->SepaMandate(*id);
  ustids = s.Contacts->WeitereUStIDs(*id);
  kontaktFormular(s, r, w, &*k, kontakte::inputFromContact(*k), mandate, ustids, "");
}

// Works in three stages: check everything, store the contact, then store what hangs on its id. Up
// to the second stage an error brings the form back with the entries; after it the contact exists,
// and problems with mandates, identifiers or creditor number are mostly collected as messages for
// the next page.
void handleContactCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  contacts::Input in = kontakte::contactInputFromForm(r);
  auto mandate = kontakte::sepaMandateAusFormular(r);
  auto ustids = kontakte::weitereUStIDsAusFormular(r);
  try {
    // An overlong field is turned into an exception so that it takes the same way out as the
    // checks that follow. The first failing check ends the sequence, before anything is stored.
    if (auto m = laengenFehler(r.form, "contacts_form"); !m.empty()) throw Invalid(m);
    in.Pruefen();
    kontaktAuswahlPruefen(s, r, in, nullptr);
    // The lists returned by the checks replace those read from the form and are the ones saved
    // later. The id 0 again means that the contact does not exist yet.
    mandate = s.Contacts->SepaMandatePruefen(0, mandate);
    ustids = s.Contacts->WeitereUStIDsPruefen(0, in.VatID, ustids);
  } catch (const std::exception&) {
    if (errorIsRaw(std::current_exception())) throw;
    // Both lists are read from the request afresh: if the check of the identifiers fails, the
    // mandates have already been replaced by their checked version, and the user should get back
    // what was typed.
    return kontaktFormular(s, r, w, nullptr, in, kontakte::sepaMandateAusFormular(r),
                           kontakte::weitereUStIDsAusFormular(r), feldMeldung("contacts_form", r));
  }
  int64_t id = 0;
  try {
    id = s.Contacts->CreateForImport("", in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    log::line(log::kFehler, std::string("Kontakt anlegen: ") + e.what());
    return kontaktFormular(s, r, w, nullptr, in, kontakte::sepaMandateAusFormular(r),
                           kontakte::weitereUStIDsAusFormular(r), "Kontakt konnte nicht gespeichert werden.");
  }
  // Logged as soon as the contact exists, so the entry is made even if one of the following steps
  // fails.
  protokollieren(s, r, "create", "contact", std::to_string(id));
  std::vector<flash::Message> meldungen;
  try {
    // The mandates need the id just created. Returning the form at this point would invite a
    // second post and with it a second contact, so the failure is reported as a warning instead.
    s.Contacts->SepaMandateSpeichern(id, mandate);
  } catch (const std::exception& e) {
    meldungen.push_back({"warning", std::string("Kontakt angelegt, Lastschriftmandate nicht gespeichert: ") + anzeigeText(e)});
  }
  try {
    s.Contacts->WeitereUStIDsSpeichern(id, in.VatID, ustids);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    meldungen.push_back(
        {"warning", std::string("Kontakt angelegt, weitere USt-IdNrn. nicht gespeichert: ") + anzeigeText(e)});
  }
  // The fixed false says that a contact just created has no creditor number yet, so the automatic
  // choice is not held back.
  kreditorAusFormular(s, r, id, true, false, meldungen);
  // Added last, so warnings come before the success message. All are then set in one call and
  // shown after the redirect.
  meldungen.push_back({"success", "Kontakt angelegt."});
  flash::SetAlle(w, r, meldungen);
  // With 303 the browser fetches the contact's page by GET, so reloading it does not send the form
  // again.
  httpd::redirect(w, r, "/contacts/" + std::to_string(id), 303);
}

// Follows the same stages as creating, but loads the contact first. That copy supplies the
// permitted old salutation, the contact shown in a refused form, and whether a creditor number was
// on record before the update.
void handleContactUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  auto k = kontaktLaden(s, *id);
  if (!k) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  contacts::Input in = kontakte::contactInputFromForm(r);
  auto mandate = kontakte::sepaMandateAusFormular(r);
  auto ustids = kontakte::weitereUStIDsAusFormular(r);
  try {
    if (auto m = laengenFehler(r.form, "contacts_form"); !m.empty()) throw Invalid(m);
    in.Pruefen();
    // Passing the stored contact lets its present salutation through and has a typed creditor
    // number checked against its own id.
    kontaktAuswahlPruefen(s, r, in, &*k);
    mandate = s.Contacts->SepaMandatePruefen(*id, mandate);
    ustids = s.Contacts->WeitereUStIDsPruefen(*id, in.VatID, ustids);
  } catch (const std::exception&) {
    if (errorIsRaw(std::current_exception())) throw;
    return kontaktFormular(s, r, w, &*k, in, kontakte::sepaMandateAusFormular(r),
                           kontakte::weitereUStIDsAusFormular(r), feldMeldung("contacts_form", r));
  }
  try {
    // The contact's own fields are written first. If that fails, the request ends with an error
    // answer, and neither mandates nor identifiers are touched.
    s.Contacts->Update(*id, in);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kontakt aktualisieren");
  }
  protokollieren(s, r, "update", "contact", std::to_string(*id));
  std::vector<flash::Message> meldungen;
  try {
    // Mandates and identifiers are saved in separate steps, each with its own catch, so a failure
    // in one still lets the other be saved and ends up as a warning.
    s.Contacts->SepaMandateSpeichern(*id, mandate);
  } catch (const std::exception& e) {
    meldungen.push_back({"warning", std::string("Lastschriftmandate nicht gespeichert: ") + anzeigeText(e)});
  }
  try {
    s.Contacts->WeitereUStIDsSpeichern(*id, in.VatID, ustids);
  } catch (const std::exception& e) {
    meldungen.push_back({"warning", std::string("Weitere USt-IdNrn. nicht gespeichert: ") + anzeigeText(e)});
  }
  // A stored empty number counts as present: only a contact that never had
  // one gets the next free number automatically.
  kreditorAusFormular(s, r, *id, false, k->CreditorNumber.has_value(), meldungen);
  meldungen.push_back({"success", "Kontakt aktualisiert."});
  flash::SetAlle(w, r, meldungen);
  httpd::redirect(w, r, "/contacts/" + std::to_string(*id), 303);
}

// Gives an existing contact the next number at the press of a button. Every outcome is told by a
// flash message and a redirect: to the list if the contact cannot be loaded, otherwise back to its
// edit form.
void handleContactAssignCreditor(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  std::optional<contacts::Contact> k;
  // The id is tested before loading, so a missing, zero or negative one ends in the same "not
  // found" message as an unknown contact.
  if (id && *id > 0) k = kontaktLaden(s, *id);
  if (!k) {
    flash::Set(w, r, "error", "Kontakt nicht gefunden.");
    return httpd::redirect(w, r, "/contacts", 303);
  }
  // Unlike in the update, a stored but empty number does not count as present here, so this action
  // can still fill it.
  if (k->CreditorNumber && !k->CreditorNumber->empty()) {
    flash::Set(w, r, "info", "Der Kontakt hat bereits die Kreditorennummer " + *k->CreditorNumber + ".");
  } else {
    try {
      auto pk = betriebe::CreditorRepository(s.DB).AssignKreditor(*id, "");
      flash::Set(w, r, "success", "Kreditorennummer " + pk.Number + " vergeben und Personenkonto angelegt.");
      // Reached only after the assignment has succeeded; a failed attempt leaves no entry in the
      // protocol.
      protokollieren(s, r, "assign_creditor", "contact", std::to_string(*id));
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      log::line(log::kFehler, std::string("Kreditor zuweisen: ") + e.what());
      flash::Set(w, r, "error", std::string("Kreditorennummer konnte nicht vergeben werden: ") + anzeigeText(e));
    }
  }
  httpd::redirect(w, r, "/contacts/" + std::to_string(*id) + "/edit", 303);
}

namespace {

// Deactivation and reactivation: a contact that does not exist is not
// reported as changed.
void kontaktSchalten(Server& s, httpd::Request& r, httpd::Response& w, bool aktiv) {
  if (!formularPruefen(s, w, r)) return;
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  // The loaded contact itself is not needed. The call only makes sure that it exists, since the
  // switch below is reported as done whenever it does not throw.
  if (!kontaktLaden(s, *id)) return nichtGefunden(w);
  std::string seite = "/contacts/" + std::to_string(*id);
  try {
    if (aktiv)
      s.Contacts->Reactivate(*id);
    else
      s.Contacts->SoftDelete(*id);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string(aktiv ? "Kontakt reaktivieren: " : "Kontakt deaktivieren: ") + e.what());
    flash::Set(w, r, "error",
               aktiv ? "Kontakt konnte nicht wieder aktiviert werden." : "Kontakt konnte nicht deaktiviert werden.");
    return httpd::redirect(w, r, seite, 303);
  }
  protokollieren(s, r, aktiv ? "reactivate" : "deactivate", "contact", std::to_string(*id));
  // After reactivation the user stays on the contact's page. After deactivation the list is the
  // target, as the contact no longer appears there and the message says so.
  if (aktiv) {
    flash::Set(w, r, "success", "Kontakt wieder aktiviert.");
    return httpd::redirect(w, r, seite, 303);
  }
  flash::Set(w, r, "success", "Kontakt deaktiviert - er erscheint nicht mehr in der Liste.");
  httpd::redirect(w, r, "/contacts", 303);
}

}  // namespace

void handleContactDeactivate(Server& s, httpd::Request& r, httpd::Response& w) { kontaktSchalten(s, r, w, false); }
void handleContactReactivate(Server& s, httpd::Request& r, httpd::Response& w) { kontaktSchalten(s, r, w, true); }

// Removes the contact itself, in contrast to deactivation, which goes through SoftDelete. There is
// no loading beforehand; what happens with an unknown id is left to the delete call.
void handleContactHardDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  try {
    s.Contacts->Delete(*id);
  } catch (const std::exception& e) {
    // Raw errors get the general error answer. Other refusals are shown in their own words on the
    // contact's page.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Aktion " + r.path);
    flash::Set(w, r, "error", anzeigeText(e));
    return httpd::redirect(w, r, "/contacts/" + std::to_string(*id), 303);
  }
  // The entry is made after the deletion has gone through, so a refused one is not recorded as
  // done.
  protokollieren(s, r, "delete", "contact", std::to_string(*id));
  flash::Set(w, r, "success", "Kontakt gelöscht.");
  // The contact's own page no longer exists, hence the return to the list.
  httpd::redirect(w, r, "/contacts", 303);
}

}  // namespace kh::web
