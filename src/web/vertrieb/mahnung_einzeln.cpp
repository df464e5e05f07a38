/*
 * Serves the pages of one dunning, from the proposal for an invoice through creation and display
 * to the letter and the deletion. Each handler builds its own DunningRepository on the server's
 * database, so requests share no state here. Preview and creation check access by the document id
 * in the request; view and letter must load the dunning first, because the stored row names its
 * business. Changes answer with a 303 redirect, with refusals and the success of a creation
 * carried over as flash messages.
 */
#include <optional>

#include "betriebe/mahnwesen/mahnverlauf.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "pdfsig/pdfsig.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "schema/spalten.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/vertrieb/mahnung.h"
#include "web/vertrieb/mahnung_panel.h"

namespace kh::web {

namespace {

std::string einzelSeite(int64_t id) { return "/betriebe/dunnings/" + std::to_string(id); }

// The path id; answers 404 itself when it is no whole number.
std::optional<int64_t> einzelPfadID(httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  // When the result is empty the answer is already written, so callers must return without writing
  // anything more.
  if (!id) nichtGefunden(w);
  return id;
}

}  // namespace

std::function<std::string(std::string)> mahnSignatur(Server& s) {
  // The returned function holds a reference to the server and must not outlive it; database and
  // key are read when a letter is signed, not when the function is made.
  return [&s](std::string pdf) { return pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf); };
}

std::string mahnDisposition(std::string_view art, const std::string& name) { return httpd::dispositionKopf(art, name); }

std::string mahnungDateiname(const betriebe::Dunning& d) {
  // An absent number and an empty one both take the fallback, so the name is never a bare ".pdf";
  // the number M-7 gives M-7.pdf.
  return (d.DunningNumber && !d.DunningNumber->empty() ? *d.DunningNumber : std::string("mahnung")) + ".pdf";
}

// Looks for the recipient in two attempts, then has the repository supply the letter. A failed
// lookup is caught here and does not stop the letter; a failure in EnsureDunningPDF reaches the
// caller.
std::string mahnungPDF(Server& s, const betriebe::Dunning& d, const betriebe::Betrieb& b, bool neu,
                       const std::function<std::string(std::string)>& signieren) {
  // The invoice's recipient first; without one (or without address) the
  // dunning's customer as it is stored now.
  std::optional<betriebe::Customer> kunde;
  std::string adresse;
  try {
    auto beleg = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(d.DocumentID);
    std::optional<betriebe::Customer> live;
    // Without a positive customer id nothing is looked up, and the recipient is resolved from the
    // document alone.
    if (beleg.CustomerID > 0) {
      try {
        live = s.Customers->GetOhneZaehler(beleg.CustomerID, betriebe::BetriebFreigabe::Alle());
      } catch (const std::exception& ex) {
        // A customer who no longer exists is an expected case and is not logged. Either way the
        // document is still asked for its recipient.
        if (errorKind(ex) != ErrorKind::NotFound)
          log::line(log::kWarnung, std::string("Mahnungs-PDF: Kunde ") + std::to_string(beleg.CustomerID) +
                                       " des Belegs " + std::to_string(d.DocumentID) + " laden: " + ex.what());
        live.reset();
      }
    }
    auto empf = betriebe::ResolveDocumentRecipient(&beleg, live ? &*live : nullptr);
    // A recipient without an id counts only if the customer was loaded. With customer id 0 and
    // recipient id 0, kunde stays empty and the second attempt runs even if the address block has
    // text.
    if (empf.Recipient.ID > 0 || live) kunde = empf.Recipient;
    adresse = empf.AddressBlock;
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Mahnungs-PDF: Empfänger aus Beleg ") + std::to_string(d.DocumentID) +
                                 " bestimmen: " + ex.what());
    // An empty kunde is enough to start the second attempt, whatever adresse holds.
    kunde.reset();
  }
  // An address of nothing but white space counts as missing. The second attempt replaces customer
  // and address together, so name and address on the letter belong to the same person.
  if (!kunde || trim(adresse).empty()) {
    try {
      auto c = s.Customers->GetOhneZaehler(d.CustomerID, betriebe::BetriebFreigabe::Alle());
      // The address must be resolved before c is moved into kunde.
      adresse = betriebe::ResolveDocumentRecipient(nullptr, &c).AddressBlock;
      kunde = std::move(c);
    } catch (const std::exception& ex) {
      if (errorKind(ex) != ErrorKind::NotFound)
        log::line(log::kWarnung,
                  std::string("Mahnungs-PDF: Kunde ") + std::to_string(d.CustomerID) + " laden: " + ex.what());
      // This also drops a recipient found without an address; the letter is then made with empty
      // address and name fields.
      kunde.reset();
      adresse.clear();
    }
  }
  std::string firma, anrede, nachname, nummer;
  if (kunde) {
    firma = kunde->CompanyName.value_or("");
    anrede = kunde->Salutation.value_or("");
    nachname = kunde->LastName.value_or("");
    nummer = kunde->CustomerNumber;
  }
  return betriebe::DunningRepository(s.DB)
      .EnsureDunningPDF(&d, b, adresse, firma, anrede, nachname, nummer, s.UploadsDir, neu, signieren)
      .first;
}

void handleDunningPreview(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!datensatzErlaubt(s, w, r, "document", "document_id")) return;
  const int64_t id = formGanzzahl(ersterWert(r, "document_id"));
  if (id <= 0) {
    httpd::redirect(w, r, "/betriebe/dunnings", 303);
    return;
  }
  PageData data;
  try {
    data["Preview"] = tmpl::toValue(betriebe::DunningRepository(s.DB).Preview(id));
  } catch (const std::exception& e) {
    // Raw errors leave the handler; others are shown on the page in place of the proposal.
    if (errorIsRaw(std::current_exception())) throw;
    data["Error"] = std::string(anzeigeText(e));
  }
  render(s, w, r, "betriebe_dunning_form", std::move(data));
}

void handleDunningCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!datensatzErlaubt(s, w, r, "document", "document_id")) return;
  if (!formularPruefen(s, w, r)) return;
  const int64_t id = formGanzzahl(r.formValue("document_id"));
  const int64_t stufe = formGanzzahl(r.formValue("level"));
  if (id <= 0) {
    flash::Set(w, r, "error", "Keine Rechnung angegeben.");
    httpd::redirect(w, r, "/betriebe/dunnings", 303);
    return;
  }
  betriebe::DunningRepository repo(s.DB);
  // A refusal leads back to the form, which keeps what was typed.
  const std::string formular = "/betriebe/dunnings/new?document_id=" + std::to_string(id);
  if (auto m = laengenFehler(r.form, "betriebe_dunning_form"); !m.empty()) {
    flash::Set(w, r, "error", std::string("Anlage fehlgeschlagen: ") + m);
    return httpd::redirect(w, r, formular, 303);
  }
  int64_t neu = 0;
  try {
    // The fields are read in the same try block as the creation, so a throw from any of them means
    // nothing is stored. Only the first failure is reported: with a bad fee and a bad date, the
    // user sees the fee.
    const double gebuehr = schema::FormBetrag(r.formValue("fee"), "dunnings", "fee", "Mahngebühr (€)");
    const double zinsen = schema::FormBetrag(r.formValue("interest"), "dunnings", "interest", "Verzugszinsen (€)");
    const std::string frist = fmtde::formDatum(r.formValue("new_due_date"), "Neue Zahlungsfrist");
    neu = repo.Create(id, stufe, frist, r.formValue("notes"), gebuehr, zinsen);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Anlage fehlgeschlagen");
    flash::Set(w, r, "error", std::string("Anlage fehlgeschlagen: ") + anzeigeText(e));
    httpd::redirect(w, r, formular, 303);
    return;
  }
  protokollieren(s, r, "create", "dunning", std::to_string(neu));
  menuZahlenVergessen();
  std::string nummer;
  try {
    // Create returns only the id, so the number is read back for the message. The dunning is
    // already stored here, so a failed read is logged and must not be reported as a failed
    // creation.
    nummer = repo.Get(neu).DunningNumber.value_or("");
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Nummer der neuen Mahnung ") + std::to_string(neu) + " lesen: " + ex.what());
    nummer.clear();
  }
  flash::Set(w, r, "success", "Mahnung " + nummer + " (Stufe " + std::to_string(stufe) + ") angelegt.");
  httpd::redirect(w, r, einzelSeite(neu), 303);
}

void handleDunningView(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = einzelPfadID(r, w);
  if (!id) return;
  betriebe::Dunning d;
  try {
    d = betriebe::DunningRepository(s.DB).Get(*id);
  } catch (const std::exception& e) {
    // only a dunning that is not there is 404; a failing database is a failure
    if (errorKind(e) != ErrorKind::NotFound) return fehlerAntwort(s, w, r, "Mahnung " + std::to_string(*id) + " laden");
    nichtGefunden(w);
    return;
  }
  // Access can be checked only now, since the business comes from the loaded row. An unknown id
  // therefore gets 404 and a dunning of another business 403.
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diese Mahnung.", 403);
    return;
  }
  PageData data;
  data["MailSuccess"] = ersterWert(r, "mail_success") == "1";
  seitenMeldungen(w, r, data, {{"mail_info", "MailInfo"}});
  // These values must be taken before d is moved into the page data below.
  data["LevelLabel"] = d.LevelLabel();
  data["Offen"] = d.Offen;
  // Open amount plus fee and interest: 100.00 open, 5.00 fee and 2.50 interest give 107.50.
  data["Gesamt"] = d.Offen + d.Fee + d.Interest;
  data["Dunning"] = tmpl::toValue(std::move(d));
  render(s, w, r, "betriebe_dunning_view", std::move(data));
}

void handleDunningPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = einzelPfadID(r, w);
  if (!id) return;
  betriebe::Dunning d;
  try {
    d = betriebe::DunningRepository(s.DB).Get(*id);
  } catch (const std::exception& e) {
    // only a dunning that is not there is 404; a failing database is a failure
    if (errorKind(e) != ErrorKind::NotFound)
      return fehlerAntwort(s, w, r, "Mahnung für das PDF " + std::to_string(*id) + " laden");
    nichtGefunden(w);
    return;
  }
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  betriebe::Betrieb b;
  try {
    b = betriebe::Repository(s.DB).Get(d.BetriebID);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Betrieb für Mahn-PDF laden");
  }
  std::string pdf;
  try {
    // The letter is requested anew, not as stored. It is complete before the first header is set,
    // so a failure can still be answered as an error.
    pdf = mahnungPDF(s, d, b, true, mahnSignatur(s));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Mahn-PDF für " + std::to_string(*id) + " erzeugen");
  }
  auto& h = w.header();
  h.set("Content-Type", "application/pdf");
  h.set("Content-Disposition", mahnDisposition("inline", mahnungDateiname(d)));
  h.set("Content-Length", std::to_string(pdf.size()));
  w.writeHeader(200);
  w.write(pdf);
}

void handleDunningDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = einzelPfadID(r, w);
  if (!id || !formularPruefen(s, w, r)) return;
  betriebe::DunningRepository repo(s.DB);
  std::optional<betriebe::Dunning> d;
  try {
    d = repo.Get(*id);
  } catch (const std::exception& ex) {
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kWarnung, std::string("Mahnung ") + std::to_string(*id) + " zum Löschen laden: " + ex.what());
    d.reset();
  }
  if (d) {
    if (!requireBetriebAccess(s, r, d->BetriebID)) {
      httpd::httpError(w, "Keine Berechtigung für diese Mahnung.", 403);
      return;
    }
    int64_t hoechste = 0;
    try {
      hoechste = betriebe::HoechsteMahnstufe(s.DB, d->DocumentID);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung,
                std::string("Höchste Mahnstufe für Beleg ") + std::to_string(d->DocumentID) + " lesen: " + ex.what());
      hoechste = 0;
    }
    // Dunnings of an invoice are removed from the top down: with levels 1 and 2 present, level 1
    // is refused (1 < 2), while level 2 may go unless it was sent.
    const bool hoeher = d->Level < hoechste;
    if (hoeher || d->SentAt) {
      // If both reasons apply, the message names the higher level.
      flash::Set(w, r, "error",
                 "Mahnung " + d->DunningNumber.value_or("") + " kann nicht gelöscht werden: " +
                     (hoeher ? "es gibt bereits eine höhere Mahnstufe" : "sie wurde bereits versendet") + ".");
      httpd::redirect(w, r, einzelSeite(*id), 303);
      return;
    }
  }
  try {
    repo.Delete(*id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Mahnung " + std::to_string(*id) + " löschen");
  }
  // Reached only when Delete did not throw, so a failed deletion is not recorded as done.
  protokollieren(s, r, "delete", "dunning", std::to_string(*id));
  menuZahlenVergessen();
  httpd::redirect(w, r, "/betriebe/dunnings", 303);
}

}  // namespace kh::web
