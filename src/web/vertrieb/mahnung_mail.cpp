/*
 * Mails a dunning with its letter and, where possible, the invoice it refers to. The form handler
 * loads the dunning, checks access and prefills address, subject and text; the send handler checks
 * the post, has mahnungMailSenden build and send the mail, and marks the dunning as sent once that
 * has succeeded. Helpers report trouble as a sentence for the user, with an empty string meaning
 * success. The letter is indispensable, whereas an invoice that cannot be loaded or rendered is
 * logged or passed over and the mail goes out without it.
 */
#include <cctype>
#include <optional>
#include <string_view>

#include "auth/service.h"
#include "betriebe/ausgabe/beleg_pdf.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "erechnung/erechnung.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "mail/mime.h"
#include "mailtexte/mailtexte.h"
#include "pdfsig/pdfsig.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/belege/ausgabe.h"
#include "web/belege/beleg_vorbereitung.h"
#include "web/belege/belegmail.h"
#include "web/belege/mailtexte_werte.h"
#include "web/belege/versandformat.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/vertrieb/mahnung.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

std::string mahnmailSeite(int64_t id) { return "/betriebe/dunnings/" + std::to_string(id); }

std::string mahnmailStrasse(const betriebe::Customer& c) {
  return trim(c.Street.value_or("") + " " + c.HouseNumber.value_or(""));
}

// The invoice as plain PDF (ZUGFeRD when the setting asks for it); none
// when it cannot be rendered.
std::optional<mail::Attachment> mahnmailRechnungsPDF(Server& s, betriebe::Document& d, const betriebe::Betrieb& b) {
  auto empf = documentRecipient(s, d);
  prepareXRechnungDocument(s, d, b);
  // Stays empty unless the block below fills it, and an empty xml gives a PDF without embedded
  // invoice data. Embedding takes a locked invoice, the setting, and a recipient with a stored id.
  std::string xml;
  if (d.IsLocked && embedXRechnungInPDF(s) && empf.Recipient.ID > 0) {
    try {
      auto p = belegEinvoiceParteien(s, d, b, empf.Recipient);
      xml = erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung,
                std::string("Mahnmail: E-Rechnung für Beleg ") + std::to_string(d.ID) + " erzeugen: " + ex.what());
      xml.clear();
    }
  }
  try {
    // Rendering and signing share one try: if either throws, the caller gets nullopt and sends the
    // letter without the invoice.
    std::string pdf = betriebe::GeneratePDF(d, b, empf.AddressBlock, s.UploadsDir, xml);
    return mail::Attachment{"Rechnung_" + sanitizeDocumentNumber(d.DocumentNumber) + ".pdf", signPDF(s, pdf)};
  } catch (const std::exception& ex) {
    log::line(log::kWarnung,
              std::string("Mahnmail: Rechnungs-PDF für Beleg ") + std::to_string(d.ID) + " erzeugen: " + ex.what());
    return std::nullopt;
  }
}

}  // namespace

// Builds the file name of the letter from its level and number. A number cleaned to _M-7_ has its
// first other character at 1 and its last at 3, so three characters are kept; at level 2 that
// gives mahnung_M-7.pdf.
std::string mahnungAnhangName(const betriebe::Dunning& d) {
  std::string n = sanitizeDocumentNumber(d.DunningNumber.value_or(""));
  // Cleaned names carry no "_" at either end.
  size_t a = n.find_first_not_of('_');
  // Without the npos case, substr would throw on a number that is empty or consists of underscores
  // alone. Such a number leaves the prefix and the extension.
  n = a == std::string::npos ? "" : n.substr(a, n.find_last_not_of('_') - a + 1);
  return (d.Level == 1 ? "zahlungserinnerung_" : "mahnung_") + n + ".pdf";
}

std::pair<std::string, std::string> mahnungMailVorschlag(Server& s, const betriebe::Dunning& d,
                                                         const betriebe::Betrieb& b, const auth::User* u) {
  return mailtexte::Fuellen(s.DB, mahnungVorlage(d.Level), mahnungMailWerte(s, d, b, u));
}

// Runs after the mail has left, so a failure here must not look like a failed send. The exception
// is logged and turned into a warning for the user; an empty string means the mark is stored.
std::string mahnungVersandVermerken(Server& s, const betriebe::Dunning& d) {
  try {
    betriebe::DunningRepository(s.DB).MarkSent(d.ID);
    return "";
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Mahnung " + std::to_string(d.ID) + " als versendet markieren: " + e.what());
    return "Die E-Mail zur Mahnung " + d.DunningNumber.value_or("") +
           " ist versendet, der Versand konnte aber nicht an der Mahnung vermerkt werden – bitte als versendet "
           "vermerken.";
  }
}

// Returns an empty string when the mail was sent, otherwise the text to show. Exceptions for which
// errorIsRaw holds pass through to the caller. rechnungDabei may be null; it is cleared first and
// set only at the very end, so it reads false after any failure.
std::string mahnungMailSenden(Server& s, const betriebe::Dunning& d, const std::string& an,
                              const std::string& betreff, const std::string& text, bool* rechnungDabei) {
  if (rechnungDabei) *rechnungDabei = false;
  betriebe::Betrieb b;
  try {
    b = betriebe::Repository(s.DB).Get(d.BetriebID);
  } catch (const std::exception&) {
    return "Betrieb konnte nicht geladen werden";
  }
  std::vector<mail::Attachment> anhaenge;
  try {
    // The letter has to be the first attachment, because the send handler tells the user that the
    // invoice is the second. If it cannot be made, the mail is not sent at all.
    anhaenge.push_back({mahnungAnhangName(d), mahnungPDF(s, d, b, false, mahnSignatur(s))});
  } catch (const std::exception& e) {
    // throw without an operand passes on the same exception with its type intact, which works only
    // inside the handler.
    if (errorIsRaw(std::current_exception())) throw;
    return std::string("Mahn-PDF konnte nicht erzeugt werden: ") + anzeigeText(e);
  }
  std::optional<betriebe::Document> rechnung;
  try {
    rechnung = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(d.DocumentID);
  } catch (const std::exception& ex) {
    // An invoice that no longer exists is passed over silently, while any other failure to load it
    // is logged. Either way the mail goes out with the letter alone.
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kWarnung,
                std::string("Mahnmail: Rechnung ") + std::to_string(d.DocumentID) + " laden: " + ex.what());
    rechnung.reset();
  }
  bool mitRechnung = false;
  if (rechnung) {
    // imFormat records whether the customer's format worked and decides about the fallback;
    // mitRechnung records whether the mail holds the invoice in any form.
    bool imFormat = false;
    if (rechnung->IsLocked) {
      // The invoice in the format the customer receives invoices in.
      std::optional<betriebe::Customer> kunde;
      try {
        kunde = s.Customers->GetOhneZaehler(rechnung->CustomerID, betriebe::BetriebFreigabe::Alle());
      } catch (const std::exception& ex) {
        if (errorKind(ex) != ErrorKind::NotFound)
          log::line(log::kWarnung,
                    std::string("Mahnmail: Kunde ") + std::to_string(rechnung->CustomerID) + " laden: " + ex.what());
        kunde.reset();
      }
      // The customer may be missing here, in which case a null pointer is passed and the format is
      // chosen without one.
      const std::string format = versandformatFuer(s, *rechnung, kunde ? &*kunde : nullptr).Format;
      auto empf = documentRecipient(s, *rechnung);
      try {
        auto dateien = rechnungsAnhaenge(s, *rechnung, b, &empf.Recipient, empf.AddressBlock, format,
                                         "Rechnung_" + sanitizeDocumentNumber(rechnung->DocumentNumber) + ".pdf");
        // The files are appended only after rechnungsAnhaenge has returned the full list. If it
        // throws, anhaenge still holds just the letter, and the fallback cannot add the invoice
        // twice.
        for (auto& a : dateien) anhaenge.push_back(std::move(a));
        imFormat = mitRechnung = true;
      } catch (const std::exception& e) {
        log::line(log::kFehler, "Rechnung " + rechnung->DocumentNumber + " zur Mahnung im Versandformat " + format + ": " +
                  e.what() + " - Rückfall auf das PDF");
      }
    }
    // Reached in two cases: the invoice is not locked, or its format failed above.
    if (!imFormat) {
      if (auto pdf = mahnmailRechnungsPDF(s, *rechnung, b)) {
        anhaenge.push_back(std::move(*pdf));
        mitRechnung = true;
      }
    }
  }
  auto empfaenger = einzelneMailAdresse(an);
  if (!empfaenger) return "Ungültige Empfänger-Adresse.";
  mail::SendOptionen opt;
  opt.EmpfaengerName = empfaenger->Name;
  mail::SendErgebnis erg;
  try {
    erg = mail::Send(s.DB, empfaenger->Adresse, betreff, textAlsHTML(text), true, anhaenge, opt);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return std::string("Versand fehlgeschlagen: ") + anzeigeText(e);
  }
  // Send can return without an exception and without having tried, for example when outgoing mail
  // is switched off. Taking that for success would mark an unsent dunning as sent.
  if (!erg.Versucht) return "E-Mail-Versand fehlgeschlagen - Logs prüfen.";
  if (rechnungDabei) *rechnungDabei = mitRechnung;
  return "";
}

void handleDunningEmailForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) {
    nichtGefunden(w);
    return;
  }
  betriebe::Dunning d;
  try {
    d = betriebe::DunningRepository(s.DB).Get(*id);
  } catch (const std::exception& ex) {
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kWarnung, std::string("Mahnmail: Mahnung ") + std::to_string(*id) + " laden: " + ex.what());
    // A missing and an unreadable dunning both lead back to the list; the log line above tells
    // them apart.
    httpd::redirect(w, r, "/betriebe/dunnings", 303);
    return;
  }
  // Has to come before the customer lookup, which is made with BetriebFreigabe::Alle() and so
  // relies on this check of the dunning's business.
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  betriebe::Customer c;
  try {
    c = s.Customers->GetOhneZaehler(d.CustomerID, betriebe::BetriebFreigabe::Alle());
  } catch (const std::exception& ex) {
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kWarnung, std::string("Mahnmail: Kunde ") + std::to_string(d.CustomerID) + " der Mahnung " +
                                   std::to_string(*id) + " laden: " + ex.what());
    httpd::redirect(w, r, mahnmailSeite(*id), 303);
    return;
  }
  betriebe::Betrieb b;
  try {
    b = betriebe::Repository(s.DB).Get(d.BetriebID);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Betrieb für Mahn-E-Mail laden");
  }
  auto [betreff, text] = mahnungMailVorschlag(s, d, b, userFromContext(r));
  PageData data;
  data["PrefillEmail"] = preferredCustomerEmail(c, "billing");
  data["HatRechnungsadresse"] = c.BillingEmail && !trim(*c.BillingEmail).empty();
  data["Subject"] = betreff;
  data["DefaultBody"] = text;
  data["OpenAmount"] = d.Offen;
  // The invoice's open amount plus the dunning's own charges: 100 open with a fee of 5 and
  // interest of 1.23 gives 106.23.
  data["TotalDue"] = d.Fee + d.Offen + d.Interest;
  seitenMeldungen(w, r, data, {{"mail_error", "MailError"}});
  // With zurueck=rechnung the form posts return_action=document_edit, which handleDunningEmailSend
  // reads to pick its target.
  data["ZurueckRechnung"] = ersterWert(r, "zurueck") == "rechnung";
  data["LevelLabel"] = d.LevelLabel();
  // The moves come last: every value taken from c and d above must be read before the objects are
  // emptied into the page data.
  data["Customer"] = tmpl::toValue(std::move(c));
  data["Dunning"] = tmpl::toValue(std::move(d));
  render(s, w, r, "betriebe_dunning_email", std::move(data));
}

void handleDunningEmailSend(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // The business of the named dunning before anything of it is read.
  const std::string idText = r.formValue("dunning_id");
  if (!datensatzBetriebErlaubt(s, r, "dunning", idText)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  const int64_t id = formGanzzahl(idText);
  betriebe::DunningRepository repo(s.DB);
  betriebe::Dunning d;
  try {
    d = repo.Get(id);
  } catch (const std::exception& ex) {
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kWarnung, std::string("Mahnmail: Mahnung ") + std::to_string(id) + " laden: " + ex.what());
    httpd::redirect(w, r, "/betriebe/dunnings", 303);
    return;
  }
  // The first check went by the id as posted; this one goes by the business in the row actually
  // loaded.
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  const std::string formular = mahnmailSeite(d.ID) + "/email";
  const std::string an = trim(r.formValue("to_email"));
  // Checked before any PDF is rendered, so that a mistyped address leads straight back to the
  // form.
  if (!einzelneMailAdresse(an)) {
    weiterMitMeldung(w, r, formular, "mail_error", "Ungültige Empfänger-Adresse.");
    return;
  }
  std::string betreff = trim(r.formValue("subject"));
  // A blank subject is replaced by the level and the invoice, such as "Mahnung (2. Mahnstufe) zu
  // Rechnung R-100".
  if (betreff.empty()) betreff = d.EmailLevelLabel() + " zu Rechnung " + d.DocumentNumber;
  bool mitRechnung = false;
  std::string fehler = mahnungMailSenden(s, d, an, betreff, r.formValue("body"), &mitRechnung);
  if (!fehler.empty()) {
    weiterMitMeldung(w, r, formular, "mail_error", fehler);
    return;
  }
  // The mail has gone: a failed mark is said, so that it is not sent twice.
  std::vector<flash::Message> meldungen{
      {"mail_info", an + (mitRechnung ? " (inkl. Original-Rechnung als 2. Anhang)" : "")}};
  // The warning joins the success message instead of replacing it, as the mail did go out. The
  // audit entry below is written in both cases for the same reason.
  if (std::string warnung = mahnungVersandVermerken(s, d); !warnung.empty()) meldungen.push_back({"warning", warnung});
  protokollieren(s, r, "email_sent", "dunning", std::to_string(d.ID));
  // The posted value merely selects between two fixed targets, and anything but document_edit
  // means the dunning page. The address carries mail_success=1 alone; the recipient travels in the
  // flash.
  std::string ziel = r.formValue("return_action") == "document_edit"
                         ? "/betriebe/invoices/" + std::to_string(d.DocumentID)
                         : mahnmailSeite(d.ID);
  flash::SetAlle(w, r, meldungen);
  httpd::redirect(w, r, ziel + "?mail_success=1", 303);
}

}  // namespace kh::web
