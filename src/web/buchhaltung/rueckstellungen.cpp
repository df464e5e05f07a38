/*
 * Serves the provision pages, from the list and the form to dissolving and deleting. A writing
 * handler checks the posted form first, hands the values to finance::ProvisionRepository, writes
 * its entry through protokollieren and ends with a 303 to the list. Create and update share one
 * form reader and one rule check, and both give the typed values back when either of these
 * refuses. In create, update and dissolve, an error that errorIsRaw reports gets the general error
 * answer, while other errors are shown to the user as text.
 */
#include "web/buchhaltung/rueckstellungen.h"
#include "web/zahlfelder.h"

#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/accounts.h"
#include "finance/anlagen/rueckstellungen.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// One posted form, read once. When Fehler is not empty, Betrag or Datum could not be read, so the
// handlers test it before they use the other values.
struct RueckstellungWerte {
  std::string Label, Typ, Datum, Notiz;
  double Betrag = 0;
  bool Buchen = false;
  int64_t AufwandKonto = 0;
  std::string Fehler;  // a number or day the form refuses
};

RueckstellungWerte rueckstellungAusFormular(httpd::Request& r) {
  const auto& f = r.postForm;
  RueckstellungWerte v;
  v.Label = ersterWert(f, "label");
  v.Typ = ersterWert(f, "provision_type");
  Zahlleser z;
  v.Betrag = z.betrag(ersterWert(f, "amount"), "provisions", "amount", "Betrag");
  v.Datum = z.datum(ersterWert(f, "formed_date"), "Bildungsdatum");
  // One Zahlleser reads both amount and day, so this single question covers the two fields. It has
  // to come after both reads.
  v.Fehler = z.fehler();
  v.Notiz = ersterWert(f, "note");
  // Only the exact value "1" asks for a booking; anything else leaves the provision unbooked.
  v.Buchen = ersterWert(f, "book") == "1";
  // A negative entry such as -5 is raised to 0, so the repository never receives a negative
  // account id.
  v.AufwandKonto = std::max<int64_t>(0, formGanzzahl(ersterWert(f, "expense_account_id")));
  return v;
}

template <class T>
tmpl::Value optWert(const std::optional<T>& o) {
  // An empty optional becomes a default tmpl::Value, so the key is in the map even when the record
  // has no value for it.
  return o ? tmpl::Value(*o) : tmpl::Value();
}

// The form template receives this map under the same name as the one from eingabeWert, so the keys
// for the form's fields must stay equal in both.
tmpl::Map rueckstellungWert(const finance::Provision& p) {
  return tmpl::Map{{"ID", p.ID},
                   {"Label", p.Label},
                   {"ProvisionType", optWert(p.ProvisionType)},
                   {"Amount", p.Amount},
                   {"FormedDate", p.FormedDate},
                   {"Status", p.Status},
                   {"FormBookingNumber", optWert(p.FormBookingNumber)},
                   {"DissolveDate", optWert(p.DissolveDate)},
                   {"DissolveBookingNum", optWert(p.DissolveBookingNum)},
                   {"Note", optWert(p.Note)}};
}

// Keeps only the accounts of type "expense". A failed read is logged and leaves the list empty or
// short, so the form still opens.
tmpl::List aufwandskonten(Server& s, const httpd::Request& r) {
  tmpl::List out;
  try {
    for (const auto& a : sachkontenZurWahl(s, r, true))
      if (a.AccountType == "expense")
        out.push_back(tmpl::Map{{"ID", a.ID}, {"AccountNumber", a.AccountNumber}, {"Name", a.Name}});
  } catch (const std::exception& e) {
    // The choice is optional: the provision can be booked later.
    log::line(log::kWarnung, std::string("Aufwandskonten für Rückstellungen: ") + e.what());
  }
  return out;
}

int64_t benutzerID(httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  return u ? u->ID : 0;
}

// When this returns nullopt the 404 is already written: the caller must only return, not answer
// again. Zero and negative ids count as not found, like an id that is no number.
std::optional<int64_t> pfadID(httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) nichtGefunden(w);
  return id && *id > 0 ? id : std::nullopt;
}

// What the user typed, for the form given back after a refusal.
tmpl::Map eingabeWert(const RueckstellungWerte& v, int64_t id) {
  return tmpl::Map{{"ID", id},           {"Label", v.Label},     {"ProvisionType", v.Typ},
                   {"Amount", v.Betrag}, {"FormedDate", v.Datum}, {"Note", v.Notiz}};
}

// After the form's own reader: the widths of the page, then the expense
// account and the other choices by their columns' rules (an account that
// is not there is named, not stored).
std::string provisionRegelFehler(Server& s, const httpd::Request& r) {
  // Returns the first refusal only, and an empty string when all rules hold. Only Invalid is
  // turned into a message; any other exception passes on to the caller.
  if (std::string m = laengenFehler(r.postForm, "finance_provision_form"); !m.empty()) return m;
  try {
    regelnPruefen(r, "provisions", "finance_provision_form", {}, &s);
  } catch (const Invalid& e) {
    return e.what();
  }
  return "";
}

}  // namespace

void handleProvisionsList(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string suche = ersterWert(r, "q");
  const std::string status = ersterWert(r, "status");
  finance::ProvisionListe liste;
  try {
    // a restricted user sees the provisions of his businesses, and totals them
    const auto f = allowedBetriebIDsForRequest(s, r);
    // A user without restriction passes nullopt and not an empty list, because an empty list would
    // mean a restricted user without any business.
    liste = finance::ProvisionRepository(s.DB).List(suche, status,
                                                    f.Restricted ? std::optional(f.IDs) : std::nullopt);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Rückstellungen laden");
  }
  tmpl::List zeilen;
  for (const auto& p : liste.Zeilen) zeilen.push_back(rueckstellungWert(p));
  // The open total is taken from the repository and not summed over zeilen, since the rows are
  // narrowed by search text and status and the total is not.
  PageData d{{"Provisions", std::move(zeilen)}, {"OpenTotal", liste.OffenSumme}, {"Q", suche}, {"Status", status}};
  seitenMeldungen(w, r, d, {{"error", "Error"}});
  render(s, w, r, "finance_provisions", std::move(d));
}

void handleProvisionNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  // formed today unless the user says otherwise: the form shows the day it stores
  render(s, w, r, "finance_provision_form",
         PageData{{"ExpenseAccounts", aufwandskonten(s, r)}, {"Heute", uhr::heuteISO()}});
}

void handleProvisionCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  // When the check fails it has already sent its answer, so nothing more may be written to w.
  if (!formularPruefen(s, w, r)) return;
  const auto v = rueckstellungAusFormular(r);
  // The rule check runs only when amount and day could be read; m then holds whichever refusal
  // came first.
  if (auto m = v.Fehler.empty() ? provisionRegelFehler(s, r) : v.Fehler; !m.empty())
    return render(s, w, r, "finance_provision_form",
                  PageData{{"ExpenseAccounts", aufwandskonten(s, r)}, {"Eingabe", eingabeWert(v, 0)}, {"Error", m}});
  int64_t id = 0;
  try {
    // formed in the user's business (one without restriction forms it for
    // the installation)
    const int64_t betrieb = betriebFuerNeuenDatensatz(s, r, 0);
    // Only the first part of the result, the new id, is kept; the log entry below needs it.
    id = finance::ProvisionRepository(s.DB)
             .Create(v.Label, v.Typ, v.Betrag, v.Datum, v.Notiz, v.Buchen, v.AufwandKonto, benutzerID(r), betrieb)
             .first;
  } catch (const std::exception& e) {
    // The exceptions left after this line are refusals with a text for the user, so the form comes
    // back with the typed values.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Rückstellung anlegen");
    return render(s, w, r, "finance_provision_form",
                  PageData{{"ExpenseAccounts", aufwandskonten(s, r)}, {"Eingabe", eingabeWert(v, 0)},
                           {"Error", anzeigeText(e)}});
  }
  protokollieren(s, r, "create", "provision", std::to_string(id));
  flash::Set(w, r, "success", "Rückstellung angelegt.");
  httpd::redirect(w, r, "/finance/provisions", 303);
}

void handleProvisionEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = pfadID(r, w);
  if (!id) return;
  finance::Provision p;
  try {
    // Handlers are tried in order, so NotFound has to stand before std::exception to give a 404
    // instead of the general error answer.
    p = finance::ProvisionRepository(s.DB).Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Rückstellung laden");
  }
  // No expense accounts are handed over here, unlike for a new provision: Update takes neither a
  // booking flag nor an account.
  render(s, w, r, "finance_provision_form", PageData{{"Provision", rueckstellungWert(p)}});
}

void handleProvisionUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = pfadID(r, w);
  if (!id) return;
  if (!formularPruefen(s, w, r)) return;
  const auto v = rueckstellungAusFormular(r);
  if (auto m = v.Fehler.empty() ? provisionRegelFehler(s, r) : v.Fehler; !m.empty())
    return render(s, w, r, "finance_provision_form", PageData{{"Provision", eingabeWert(v, *id)}, {"Error", m}});
  // Kept as a variable because the error path below reads the record once more through it.
  finance::ProvisionRepository repo(s.DB);
  try {
    repo.Update(*id, v.Label, v.Typ, v.Betrag, v.Datum, v.Notiz);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Rückstellung speichern");
    // After a refusal by Update the form shows the stored record, read anew, with the reason
    // beside it; the refusal further up shows the typed values instead.
    const std::string fehler = anzeigeText(e);
    // The second read needs its own handlers, as the record may be gone by now or the database may
    // fail.
    try {
      return render(s, w, r, "finance_provision_form",
                    PageData{{"Provision", rueckstellungWert(repo.Get(*id))}, {"Error", fehler}});
    } catch (const NotFound&) {
      return nichtGefunden(w);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Rückstellung laden");
    }
  }
  protokollieren(s, r, "update", "provision", std::to_string(*id));
  flash::Set(w, r, "success", "Rückstellung gespeichert.");
  httpd::redirect(w, r, "/finance/provisions", 303);
}

void handleProvisionDissolve(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = pfadID(r, w);
  if (!id) return;
  if (!formularPruefen(s, w, r)) return;
  try {
    finance::ProvisionRepository(s.DB).Dissolve(*id, ersterWert(r.postForm, "dissolve_date"),
                                               ersterWert(r.postForm, "book") == "1", benutzerID(r));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Rückstellung auflösen");
    // Dissolving gives no form back, so the refusal, for example of a second dissolve, travels
    // with the redirect to the list.
    return weiterMitMeldung(w, r, "/finance/provisions", "error", anzeigeText(e));
  }
  protokollieren(s, r, "dissolve", "provision", std::to_string(*id));
  httpd::redirect(w, r, "/finance/provisions", 303);
}

void handleProvisionDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = pfadID(r, w);
  if (!id) return;
  if (!formularPruefen(s, w, r)) return;
  try {
    finance::ProvisionRepository(s.DB).Delete(*id);
  } catch (const std::exception& e) {
    // The cause and the id go to the log only; the user gets a fixed text.
    log::line(log::kFehler, "Rückstellung " + std::to_string(*id) + " löschen: " + e.what());
    return httpd::httpError(w, "Löschen fehlgeschlagen", 500);
  }
  protokollieren(s, r, "delete", "provision", std::to_string(*id));
  httpd::redirect(w, r, "/finance/provisions", 303);
}

}  // namespace kh::web
