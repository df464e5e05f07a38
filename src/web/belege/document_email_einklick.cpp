/*
 * Mails finalised documents with one click, either singly from the document's page or as a bulk
 * run over a list of IDs. Both entry points make their own checks, fill one EinklickVersand and
 * hand it to einklickSenden, which builds the attachments, sends the mail and then records it. The
 * outcome comes back by exception: EinklickFehler is a refusal with a text, EinklickNichtVermerkt
 * means the mail is out but unrecorded, and other exceptions are unexpected failures. The single
 * path turns these into redirects or an error response, the bulk path into counters and texts.
 */
#include <set>

#include "audit/audit.h"
#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "betriebe/kunden/kunden.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "web/render.h"
#include "web/anfrage.h"
#include "web/belege/beleg_anhaenge.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/beleg_vorbereitung.h"
#include "web/belege/belegmail.h"
#include "web/belege/mailtexte_werte.h"
#include "web/belege/versand_anhaenge.h"
#include "web/belege/versandformat.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

namespace {

// A refusal of one-click sending with the text for the user.
struct EinklickFehler {
  // The type does not derive from std::exception, so a handler for std::exception does not catch
  // it; callers need a catch clause of their own.
  std::string text;
};

// The mail went out, but recording it on the document failed (logged).
struct EinklickNichtVermerkt {};

// einklickSenden does not check these values again: lock state, access and a non-empty address
// have to be settled before the call.
struct EinklickVersand {
  betriebe::Document d;
  betriebe::Betrieb b;
  betriebe::Customer kunde;  // empty for a self-billing credit note of the bulk mail
  std::string an;
  std::string format;
  bool gutschrift = false;
};

// Builds the attachments, sends and records one document; throws
// EinklickFehler with the reason. With `zuGross` and `aus` the texts of the
// caller (single or bulk).
void einklickSenden(Server& s, EinklickVersand& v, const std::string& zuGross, const std::string& aus,
                    const std::string& sendefehlerPrefix, int64_t userID, const std::string& userName,
                    const httpd::Request* r) {
  betriebe::Document& d = v.d;
  // The bulk mail leaves kunde empty for self-billing documents, so their recipient is resolved
  // from the document itself.
  auto empf = d.DocumentType == "self_billing" ? documentRecipient(s, d)
                                                : betriebe::ResolveDocumentRecipient(&d, &v.kunde);
  prepareXRechnungDocument(s, d, v.b);
  std::vector<mail::Attachment> anhaenge;
  try {
    // The document's own attachments first: they decide what the e-invoice
    // XML written next embeds.
    auto eigene = belegAnhaengeFuerVersand(s, d, nullptr, "einbetten", versandformatMitXML(d.DocumentType, v.format));
    // The file is named after the bare document number, so RE-10 goes out as RE-10.pdf. The
    // document's own attachments were gathered earlier but are appended behind this one.
    anhaenge = rechnungsAnhaenge(s, d, v.b, &empf.Recipient, empf.AddressBlock, v.format, d.DocumentNumber + ".pdf");
    for (auto& x : eigene.Anhaenge) anhaenge.push_back(std::move(x));
  } catch (const std::exception& e) {
    // Errors that errorIsRaw reports travel on unchanged; the others become a refusal with a text
    // fit for display.
    if (errorIsRaw(std::current_exception())) throw;
    throw EinklickFehler{anzeigeText(e)};
  }
  int64_t summe = 0;
  for (const auto& x : anhaenge) summe += int64_t(x.Data.size());
  // A sum equal to the limit still passes; one byte more is refused before anything is sent.
  if (summe > kMailAnhaengeMaxBytes) throw EinklickFehler{zuGross};
  versandAnhangsPaket paket;
  // The dispatch rules are matched against the customer, which a bulk credit note does not have.
  // Its paket stays as constructed and goes through the later steps that way.
  if (!v.gutschrift) {
    auto regeln = versandAnhaengePassend(s, &d, &v.kunde, v.format);
    anhaenge = versandAnhaengeAnfuegen(s, regeln, nullptr, std::move(anhaenge), paket);
  }
  // Callers hand over only ID and name, so the mail texts get a User with just these two fields
  // filled.
  auth::User u;
  u.ID = userID;
  u.DisplayName = userName;
  auto [betreff, text] = belegMailTexte(s, d, v.b, &u, v.gutschrift ? "" : v.format);
  const std::string html = textAlsHTML(paket.mitTexten(text));
  mail::SendErgebnis erg;
  try {
    erg = mail::Send(s.DB, v.an, betreff, html, true, anhaenge);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    throw EinklickFehler{sendefehlerPrefix + anzeigeText(e)};
  }
  // Send can return without having tried, for instance when mail is switched off. Without this
  // check such a document would be marked as sent.
  if (!erg.Versucht) throw EinklickFehler{aus};
  // The mail went out; what follows only records it. Any failure before
  // this point is a failure of the sending and is passed on as such.
  try {
    // If the mark itself fails, the attachment note and the audit entry are skipped too, and the
    // caller learns only that the recording failed.
    MarkEmailSent(s, d.ID, v.an);
    versandAnhaengeVermerken(s, paket, d, v.kunde.ID, v.an);
    audit::Log(s.DB, userID, userName, "email", "document", std::to_string(d.ID), r);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Versand von Beleg " + d.DocumentNumber + " an " + v.an + " nicht vermerkt: " + e.what());
    throw EinklickNichtVermerkt{};
  }
}

}  // namespace

void handleInvoiceSendEmail(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, true);
  if (!beleg) return;
  EinklickVersand v;
  v.d = std::move(*beleg);
  const std::string seite = "/betriebe/invoices/" + std::to_string(v.d.ID);
  auto fehler = [&](const std::string& t) { weiterMitMeldung(w, r, seite, "mail_error", t); };
  if (!v.d.IsLocked) {
    fehler("E-Mail-Versand ist nur für finalisierte Belege möglich.");
    return;
  }
  try {
    v.b = betriebForPdf(s, v.d);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Betrieb für Mail laden");
  }
  try {
    // The lookup is limited to the businesses this request may see, so a customer outside them
    // ends in one of the two failure branches.
    v.kunde = s.Customers->GetOhneZaehler(v.d.CustomerID, allowedBetriebIDsForRequest(s, r));
  } catch (const std::exception&) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Kunde für die Mail laden");
    fehler("Kunde konnte nicht geladen werden.");
    return;
  }
  v.an = preferredCustomerEmail(v.kunde, "billing");
  if (v.an.empty()) {
    fehler("Für diesen Kunden ist keine E-Mail-Adresse hinterlegt.");
    return;
  }
  v.format = versandformatFuer(s, v.d, &v.kunde).Format;
  const auth::User* u = userFromContext(r);
  try {
    // Without a user in the request context the mail is recorded under ID 0 and an empty name.
    einklickSenden(s, v, "Die Anhänge sind zusammen größer als 15 MB.",
                   "E-Mail-Versand ist in den Einstellungen nicht aktiviert.",
                   "E-Mail konnte nicht versendet werden: ", u ? u->ID : 0, u ? u->DisplayName : "", &r);
  } catch (const EinklickFehler& f) {
    fehler(f.text);
    return;
  } catch (const EinklickNichtVermerkt&) {
    // The redirect still reports success, because a plain error would invite the user to send the
    // same mail twice.
    weiterMitMeldung(w, r, seite + "?mail_success=1", "mail_info", v.an + "; Versand konnte nicht am Beleg vermerkt werden");
    return;
  }
  httpd::redirect(w, r, seite + "?mail_success=1", 303);
}

BulkMailErgebnis bulkSendInvoiceEmails(Server& s, const std::vector<int64_t>& ids, int64_t betriebID,
                                       int64_t userID, const std::string& userName, const httpd::Request* r,
                                       const std::string& art) {
  BulkMailErgebnis out;
  betriebe::Betrieb b;
  try {
    // The business is loaded once for the whole run. If that fails, the result is returned with no
    // ID counted, neither as sent nor as unsent.
    b = betriebe::Repository(s.DB).Get(betriebID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Sammelversand: Betrieb laden: ") + e.what());
    return out;
  }
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  for (int64_t id : ids) {
    EinklickVersand v;
    try {
      v.d = repo.Get(id);
    } catch (const std::exception& e) {
      // An ID that no longer exists is counted but not logged; other load errors are logged as
      // well.
      if (errorKind(e) != ErrorKind::NotFound)
        log::line(log::kFehler, "Sammelversand: Beleg " + std::to_string(id) + " laden: " + e.what());
      ++out.NichtGesendet;
      continue;
    }
    if (v.d.BetriebID != betriebID || v.d.DocumentType != art || !v.d.IsLocked) {
      ++out.NichtGesendet;  // skipped without a text
      continue;
    }
    v.b = b;
    v.gutschrift = art == "self_billing";
    // Keeps text and counter in step: a failure reported here adds one line starting with the
    // document number and one to NichtGesendet.
    auto scheitern = [&](const std::string& grund) {
      out.Fehler.push_back(v.d.DocumentNumber + ": " + grund);
      ++out.NichtGesendet;
    };
    if (v.gutschrift) {
      std::optional<betriebe::SelfBillingContact> c;
      try {
        c = betriebe::ContactFor(repo, v.d.ID);
      } catch (const std::exception& e) {
        log::line(log::kFehler, "Sammelversand: Zahlungsempfänger von Beleg " + v.d.DocumentNumber + ": " + e.what());
        scheitern("Zahlungsempfänger konnte nicht geladen werden");
        continue;
      }
      // A missing contact, a missing address and one of blanks all end as an empty string and
      // share the refusal below.
      v.an = c ? trim(c->Email.value_or("")) : "";
      if (v.an.empty()) {
        scheitern("keine E-Mail beim Zahlungsempfänger hinterlegt");
        continue;
      }
      v.format = systemVersandformat(s, art);
    } else {
      try {
        v.kunde = s.Customers->GetOhneZaehler(v.d.CustomerID, betriebe::BetriebFreigabe::Nur({betriebID}));
      } catch (const std::exception& e) {
        if (errorIsRaw(std::current_exception()))
          log::line(log::kFehler, "Sammelversand: Kunde von Beleg " + v.d.DocumentNumber + ": " + e.what());
        scheitern("Kunde konnte nicht geladen werden");
        continue;
      }
      v.an = preferredCustomerEmail(v.kunde, "billing");
      if (v.an.empty()) {
        scheitern("keine E-Mail beim Kunden hinterlegt");
        continue;
      }
      v.format = versandformatFuer(s, v.d, &v.kunde).Format;
    }
    try {
      // The send error prefix is empty because scheitern already puts the document number in
      // front.
      einklickSenden(s, v, "Anhänge zusammen über 15 MB", "E-Mail-Versand ist nicht aktiviert", "", userID, userName,
                     r);
    } catch (const EinklickFehler& f) {
      scheitern(f.text);
      continue;
    } catch (const EinklickNichtVermerkt&) {
      // sent, not recorded: counted as sent, the log has the line
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Sammelversand: Beleg " + v.d.DocumentNumber + " senden: " + e.what());
      scheitern("E-Mail konnte nicht versendet werden");
      continue;
    }
    // Reached after a normal return and after EinklickNichtVermerkt; the other outcomes have left
    // the iteration by continue.
    ++out.Gesendet;
  }
  return out;
}

}  // namespace kh::web
