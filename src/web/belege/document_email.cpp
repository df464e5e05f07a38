/*
 * Shows the form for mailing a sales document and sends the mail once it is posted. The form
 * handler proposes address, subject, text, format and attachments; the send handler loads the
 * document again and repeats the access and lock checks instead of relying on the form. It then
 * gathers the files in one list, starting with the document and its own attachments, then uploads,
 * then those added by rule. Only after the mail has gone out are the sending and the audit entry
 * recorded. Errors the user can act on return to the form as a message, while raw errors take the
 * general error path.
 */
#include <set>
#include <sstream>

#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "audit/audit.h"
#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/ausgabe/beleg_pdf.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "betriebe/kunden/kunden.h"
#include "common/log.h"
#include "common/strings.h"
#include "erechnung/erechnung.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/belege/ausgabe.h"
#include "web/belege/beleg_anhaenge.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/beleg_vorbereitung.h"
#include "web/belege/finalisieren.h"
#include "web/belege/belegmail.h"
#include "web/belege/geschaeftsdokumente_xml.h"
#include "web/belege/mailtexte_werte.h"
#include "web/verwaltung/verfahrensdoku.h"
#include "web/belege/versand_anhaenge.h"
#include "web/belege/versandformat.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

namespace {

// 20 * 1024 * 1024 = 20971520 bytes, handed to the multipart parser. The limit for the attachments
// together is a separate one, kMailAnhaengeMaxBytes, checked after parsing.
constexpr int64_t kDokMailSpeicher = 20 * 1024 * 1024;

// Splits the types into two families. Offers and delivery notes use the main address, carry no
// Leitweg-ID and get their files from another builder than the invoice types.
bool dokMailGeschaeftsdokument(const std::string& art) { return art == "offer" || art == "delivery_note"; }

std::string dokMailLabel(const std::string& art) {
  if (art == "offer") return "Angebot";
  if (art == "credit_note" || art == "self_billing") return "Gutschrift";
  if (art == "delivery_note") return "Lieferschein";
  return "Rechnung";
}

// The caller appends the sanitised number and ".pdf": an offer E-1 becomes "Angebot_E-1.pdf", or
// "Quotation_E-1.pdf" when the document's language is English.
std::string dokMailPdfPrefix(const std::string& art, bool en = false) {
  if (en) {
    if (art == "offer") return "Quotation_";
    if (art == "delivery_note") return "Delivery_Note_";
    if (art == "credit_note") return "Credit_Note_";
    return "Invoice_";
  }
  if (art == "offer") return "Angebot_";
  if (art == "delivery_note") return "Lieferschein_";
  return "Rechnung_";
}

// The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
// char can hold for bytes from 0x80 on.
bool dokMailAtext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 of internationalised addresses
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(char(c)) != std::string_view::npos;
}

bool dokMailAddrSpec(std::string_view a) {
  const auto at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= a.size() || a.find('@', at + 1) != std::string_view::npos)
    return false;
  const std::string_view lokal = a.substr(0, at), domain = a.substr(at + 1);
  auto punktAtom = [](std::string_view t, bool domainTeil) {
    if (t.empty() || t.front() == '.' || t.back() == '.' || t.find("..") != std::string_view::npos) return false;
    for (unsigned char c : t) {
      if (c == '.') continue;
      if (domainTeil ? !(std::isalnum(c) || c == '-' || c >= 0x80) : !dokMailAtext(c)) return false;
    }
    return true;
  };
  return punktAtom(lokal, false) && punktAtom(domain, true) && domain.find('.') != std::string_view::npos;
}

// Who may see the customer records of the request.
betriebe::BetriebFreigabe dokMailFreigabe(Server& s, const httpd::Request& r) {
  return allowedBetriebIDsForRequest(s, r);
}

// Reads a repeated field of ids. Entries that are not plain digits are skipped without an error
// and duplicates collapse: "7", " 7 " and "x" give {7}. A missing field gives the same empty set
// as no valid entry, so callers look at a separate marker field to tell whether a choice was made.
std::set<int64_t> dokMailIDs(const httpd::Values& v, std::string_view feld) {
  std::set<int64_t> out;
  auto it = v.find(std::string(feld));
  if (it == v.end()) return out;
  for (const auto& t : it->second) {
    const std::string x = trim(t);
    // Eighteen digits always fit into int64_t, whose largest value has nineteen, so stoll cannot
    // throw for range.
    if (x.empty() || x.find_first_not_of("0123456789") != std::string::npos || x.size() > 18) continue;
    out.insert(std::stoll(x));
  }
  return out;
}

// One document mail as the form posts it, after the request checks.
struct DokMailAuftrag {
  betriebe::Document d;
  betriebe::Betrieb b;
  betriebe::Customer kunde;       // for Leitweg-ID and automatic attachments
  betriebe::Customer empfaenger;  // the recipient record of the files
  // Comes from the same recipient lookup as empfaenger; the two must be set together, as the files
  // are built from both.
  std::string adressblock;
};

}  // namespace

void MarkEmailSent(Server& s, int64_t documentID, const std::string& an) {
  betriebe::AlsVersendetVermerken(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), documentID, an);
}

// The purpose only decides which address comes first; the other one steps in when it is blank. The
// result is empty only if both are.
std::string preferredCustomerEmail(const betriebe::Customer& k, std::string_view zweck) {
  const std::string haupt = trim(k.Email.value_or(""));
  const std::string rechnung = trim(k.BillingEmail.value_or(""));
  if (zweck == "billing") return rechnung.empty() ? haupt : rechnung;
  return haupt.empty() ? rechnung : haupt;
}

std::optional<MailEmpfaenger> einzelneMailAdresse(std::string_view roh) {
  const std::string text = trim(roh);
  if (text.empty()) return std::nullopt;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return std::nullopt;  // no CR, LF or other control character
  const auto lt = text.find('<');
  if (lt == std::string::npos) {
    if (!dokMailAddrSpec(text) || !mail::istAdresse(text)) return std::nullopt;
    return MailEmpfaenger{text, ""};
  }
  if (text.back() != '>' || text.find('<', lt + 1) != std::string::npos || text.find('>') != text.size() - 1)
    return std::nullopt;
  const std::string adresse = text.substr(lt + 1, text.size() - lt - 2);
  if (!dokMailAddrSpec(adresse) || !mail::istAdresse(adresse)) return std::nullopt;
  std::string name = trim(text.substr(0, lt));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string innen;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      // A backslash takes the next character literally. The bound keeps it from escaping the
      // closing quote: in "a\" with its quotes, the backslash is the last inner character, so it
      // falls through to the refusal below.
      if (name[i] == '\\' && i + 2 < name.size()) {
        innen += name[++i];
        continue;
      }
      if (name[i] == '"' || name[i] == '\\') return std::nullopt;
      innen += name[i];
    }
    name = innen;
  } else {
    // A phrase: words of atext, blanks and full stops; specials such as the
    // comma of a list or the colon of a group are refused.
    for (unsigned char c : name)
      if (!(dokMailAtext(c) || c == ' ' || c == '.')) return std::nullopt;
  }
  return MailEmpfaenger{adresse, trim(name)};
}

// Builds the form without changing the document. An unknown id gives 404, a foreign business 403,
// and a document not ready for mailing leads back to its own page with a message.
void handleDocumentEmailForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return;
  }
  betriebe::Document d;
  try {
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return;
  }
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  const std::string seite = documentViewPath(d);
  // Only an offer may be mailed while unlocked; the other types need finalising first. The send
  // handler applies the same condition.
  if (d.DocumentType != "offer" && !d.IsLocked) {
    weiterMitMeldung(w, r, seite, "mail_error",
                     d.DocumentType == "delivery_note" ? "Lieferschein muss zuerst finalisiert werden."
                                                       : "Rechnung muss zuerst finalisiert werden.");
    return;
  }
  const bool gutschrift = d.DocumentType == "self_billing";
  betriebe::Customer kunde;
  try {
    kunde = s.Customers->GetOhneZaehler(d.CustomerID, dokMailFreigabe(s, r));
  } catch (const std::exception&) {
    // Raw errors go to the general error answer; the rest become a message on the document's page.
    // Self-billing carries on with an empty customer, because its address can come from the
    // document's contact further down.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Kunde für die Mail laden");
    if (!gutschrift) {
      weiterMitMeldung(w, r, seite, "mail_error", "Kunde konnte nicht geladen werden.");
      return;
    }
    kunde = betriebe::Customer{};
  }
  betriebe::Betrieb b;
  try {
    b = betriebForPdf(s, d);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Betrieb für Mail laden");
  }
  const bool gd = dokMailGeschaeftsdokument(d.DocumentType);
  std::string leitweg;
  if (!gd) {
    // The document's own Leitweg-ID wins over the customer's. Both are trimmed first, so a field
    // of blanks does not hide the customer's value.
    leitweg = toUpper(trim(d.LeitwegID.value_or("")));
    if (leitweg.empty()) leitweg = toUpper(trim(kunde.LeitwegID.value_or("")));
  }
  std::string email = preferredCustomerEmail(kunde, gd ? "other" : "billing");
  // Self-billing without a customer address falls back to the contact of the document. If that
  // lookup fails, the form still opens with an empty address for the user to fill in.
  if (gutschrift && email.empty()) {
    try {
      if (auto c = betriebe::ContactFor(betriebe::NeuesDocumentRepository(s.DB), d.ID))
        email = trim(c->Email.value_or(""));
    } catch (const std::exception& ex) {
      log::line(log::kFehler,
                "Zahlungsempfänger von Beleg " + std::to_string(d.ID) + " für die Mail lesen: " + ex.what());
      email.clear();
    }
  }
  // Self-billing takes the system's format; for the other types the customer record is passed
  // along and may be considered. The second part of the value names the source and is shown by the
  // form.
  VersandformatWahl wahl = gutschrift ? VersandformatWahl{systemVersandformat(s, d.DocumentType), "system"}
                                      : versandformatFuer(s, d, &kunde);
  const auth::User* u = userFromContext(r);
  auto [betreff, text] = belegMailTexte(s, d, b, u, gd ? "" : wahl.Format);
  std::vector<betriebe::BelegAnhang> anhaenge;
  try {
    anhaenge = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Anhaenge(d.ID);
  } catch (const std::exception& e) {
    // A failed read only costs the list of attachments; the form still opens.
    log::line(log::kFehler, "Anhänge von Beleg " + std::to_string(d.ID) + " lesen: " + e.what());
  }
  std::vector<betriebe::VersandAnhangRegel> regeln;
  if (!gutschrift) regeln = versandAnhaengePassend(s, &d, &kunde, wahl.Format);
  tmpl::List regelZeilen;
  for (const auto& g : regeln) {
    regelZeilen.push_back(tmpl::Map{{"ID", g.ID},
                                    {"Name", g.Name},
                                    {"FileName", g.FileName},
                                    {"FileSize", g.FileSize},
                                    {"GroesseText", g.GroesseText()},
                                    {"Mailtext", g.Mailtext}});
  }
  tmpl::List anhangZeilen;
  for (const auto& x : anhaenge) {
    anhangZeilen.push_back(tmpl::Map{{"ID", x.ID},
                                     {"FileName", x.FileName},
                                     {"FileSize", x.FileSize},
                                     {"GroesseText", x.GroesseText()},
                                     {"Einbettbar", x.Einbettbar()}});
  }
  const auto liste = betriebe::VersandformateFuer(d.DocumentType);
  // The variable first holds the format's value and then its display name. The loop must stop at
  // the match, since later turns would compare against the name. Without a match the raw value is
  // shown.
  std::string systemName = systemVersandformat(s, d.DocumentType);
  for (const auto& f : liste)
    if (f.Wert == systemName) {
      systemName = f.Name;
      break;
    }

  PageData data;
  data["Document"] = tmpl::Map{{"ID", d.ID}, {"DocumentNumber", d.DocumentNumber}, {"DocumentType", d.DocumentType}};
  data["BelegLabel"] = tmpl::toValue(dokMailLabel(d.DocumentType));
  data["IsOffer"] = tmpl::toValue(d.DocumentType == "offer");
  data["IsDelivery"] = tmpl::toValue(d.DocumentType == "delivery_note");
  data["ZurueckURL"] = tmpl::toValue(seite);
  data["PrefillEmail"] = tmpl::toValue(email);
  data["RechnungsadresseGenutzt"] =
      tmpl::toValue(!gd && !trim(kunde.BillingEmail.value_or("")).empty() && email == trim(*kunde.BillingEmail) &&
                    email != trim(kunde.Email.value_or("")));
  data["LeitwegID"] = tmpl::toValue(leitweg);
  data["Subject"] = tmpl::toValue(betreff);
  data["DefaultBody"] = tmpl::toValue(text);
  data["Versandformat"] = tmpl::toValue(wahl.Format);
  data["VersandformatQuelle"] = tmpl::toValue(wahl.Quelle);
  // Each format with the words the text uses for it, so that the form
  // changes them with the choice.
  tmpl::List formate;
  for (const auto& f : liste)
    formate.push_back(tmpl::Map{{"Wert", f.Wert},
                                {"Name", f.Name},
                                {"Hinweis", f.Hinweis},
                                {"Beschreibung", gd ? std::string() : versandformatBeschreibung(f.Wert)}});
  data["Versandformate"] = std::move(formate);
  data["VersandformatSystem"] = tmpl::toValue(systemName);
  data["OfferFinal"] = tmpl::toValue(belegFinal(d));
  data["BelegAnhaenge"] = std::move(anhangZeilen);
  // Any value other than "separat", a missing one included, means embedding; the send handler
  // reads its field the same way.
  data["AnhangVersand"] = tmpl::toValue(std::string(ersterWert(r, "anhaenge") == "separat" ? "separat" : "einbetten"));
  data["VersandAnhaenge"] = std::move(regelZeilen);
  data["KundeName"] = tmpl::toValue(d.CustomerName);
  data["Belegdatum"] = tmpl::toValue(mailDatum(d.DocumentDate));
  data["Faellig"] = tmpl::toValue(d.DueDate ? mailDatum(*d.DueDate) : std::string());
  data["Betrag"] = tmpl::toValue(betragDE(d.Currency, d.TotalGross));
  // Picks up the message the send handler leaves under mail_error when it redirects back here.
  seitenMeldungen(w, r, data, {{"mail_error", "MailError"}});
  data["MaxBytes"] = tmpl::toValue(kMailAnhaengeMaxBytes);
  render(s, w, r, "betriebe_document_email", std::move(data));
}

// Sends the posted mail. Everything up to the call of mail::Send may still stop with a message and
// leaves nothing recorded; everything after it must treat the mail as sent.
void handleDocumentEmailSend(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    const std::string typ = toLower(r.header.get("Content-Type"));
    // The type is lowered first because media types ignore case, and only the start is compared
    // because a boundary parameter follows it.
    if (typ.rfind("multipart/", 0) == 0) r.parseMultipartForm(kDokMailSpeicher);
    else r.parseForm();
  } catch (const std::exception&) {
    httpd::httpError(w, "ungültige Anfrage", 400);
    return;
  }
  // The token is a form field, so it can be checked only after parsing, but it must be checked
  // before the document is loaded or anything is sent.
  if (!auth::CSRFValid(r, ersterWert(r.postForm, "csrf_token"))) {
    csrfUngueltig(s, w, r);
    return;
  }
  const int64_t id = formGanzzahl(ersterWert(r.postForm, "document_id"));
  DokMailAuftrag a;
  try {
    // Thrown only to share the handling below: a missing or invalid id ends like an unknown
    // document, with a redirect to the invoice list.
    if (id <= 0) throw Error("keine Beleg-ID");
    a.d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(id);
  } catch (const std::exception&) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Beleg für die Mail laden");
    httpd::redirect(w, r, "/betriebe/invoices", 303);
    return;
  }
  betriebe::Document& d = a.d;
  // A document of a business the user may not see is refused before any
  // of its data is read or sent.
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  const std::string formular = "/betriebe/documents/" + std::to_string(d.ID) + "/email";
  // Only writes the redirect back to the form; it does not leave the handler, so each use needs
  // its own return.
  auto fehler = [&](const std::string& text) {
    weiterMitMeldung(w, r, formular, "mail_error", text);
  };
  const bool gd = dokMailGeschaeftsdokument(d.DocumentType);
  const bool gutschrift = d.DocumentType == "self_billing";
  // Checked again because the request can arrive without the form having been opened.
  if (d.DocumentType != "offer" && !d.IsLocked) {
    weiterMitMeldung(w, r, documentViewPath(d), "mail_error", dokMailLabel(d.DocumentType) + " muss finalisiert sein.");
    return;
  }
  std::set<int64_t> anhangIDs;
  // The marker separates "nothing ticked" from "no choice offered": with it an empty set is passed
  // on, without it nullptr. Browsers do not send unticked boxes, so the ids alone could not tell.
  const bool anhangAuswahl = r.postForm.count("anhang_auswahl") > 0;
  if (anhangAuswahl) anhangIDs = dokMailIDs(r.postForm, "anhang_ids[]");
  const std::string modus = ersterWert(r.postForm, "anhang_versand") == "separat" ? "separat" : "einbetten";

  // The trimmed input is kept for the record and the final message, while sending uses the parsed
  // address and name.
  const std::string an = trim(ersterWert(r.postForm, "to_email"));
  auto empf = einzelneMailAdresse(an);
  if (!empf) {
    fehler("Ungültige Empfänger-Adresse.");
    return;
  }
  // A subject never opens a header of its own: each run of line breaks
  // becomes one blank.
  std::string betreff;
  for (char c : trim(ersterWert(r.postForm, "subject"))) {
    const bool umbruch = c == '\r' || c == '\n';
    // A line break after a blank is dropped: "A\r\nB" turns the \r into a blank, skips the \n and
    // gives "A B".
    if (umbruch && !betreff.empty() && betreff.back() == ' ') continue;
    betreff += umbruch ? ' ' : c;
  }
  betreff = trim(betreff);
  if (betreff.empty()) betreff = betriebe::DocumentTitle(d) + " " + d.DocumentNumber;
  std::string text = ersterWert(r.postForm, "body");

  try {
    a.b = betriebForPdf(s, d);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Betrieb für Mail laden");
  }
  // Self-billing resolves its recipient through the document, and a.kunde stays empty. The other
  // types load the customer with the user's permissions and derive the recipient from it.
  if (gutschrift) {
    auto e = documentRecipient(s, d);
    a.empfaenger = e.Recipient;
    a.adressblock = e.AddressBlock;
  } else {
    try {
      a.kunde = s.Customers->GetOhneZaehler(d.CustomerID, dokMailFreigabe(s, r));
    } catch (const std::exception&) {
      if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Kunde für die Mail laden");
      fehler("Kunde konnte nicht geladen werden.");
      return;
    }
    auto e = betriebe::ResolveDocumentRecipient(&d, &a.kunde);
    a.empfaenger = e.Recipient;
    a.adressblock = e.AddressBlock;
  }
  // Has to stay ahead of the blocks below, which build the XML and PDF files from d.
  prepareXRechnungDocument(s, d, a.b);

  const std::string format = trim(ersterWert(r.postForm, "versandformat"));
  // A valid format selects the first of the two ways to build the files. A missing or unknown one
  // falls to the check boxes of the older form.
  const bool mitFormat = betriebe::VersandformatGueltig(d.DocumentType, format);
  // The text was written for the format the form proposed: another format
  // chosen, its words follow the choice (the page does so as well; a page
  // without its script still sends what goes out).
  if (const std::string fuer = trim(ersterWert(r.postForm, "versandformat_text"));
      mitFormat && !gd && fuer != format && betriebe::VersandformatGueltig(d.DocumentType, fuer)) {
    const std::string alt = versandformatBeschreibung(fuer), neu = versandformatBeschreibung(format);
    // Only the first occurrence is replaced. If the user has reworded the phrase, it is not found
    // and the text stays as written.
    if (const size_t pos = text.find(alt); alt != neu && pos != std::string::npos) text.replace(pos, alt.size(), neu);
  }
  const std::string safe = sanitizeDocumentNumber(d.DocumentNumber);
  const std::string pdfName = dokMailPdfPrefix(d.DocumentType, d.Belegsprache == "en") + safe + ".pdf";
  std::vector<mail::Attachment> anhaenge;
  std::string anhangHinweis;
  bool nurXRechnung = false;
  bool geschaeftsXML = false;  // an offer or delivery-note XML went out
  std::string infoFormat;
  try {
    if (mitFormat) {
      bool mitXML = versandformatMitXML(d.DocumentType, format);
      // An offer or delivery note counts as carrying XML only once it is final, even if the chosen
      // format includes it. The value decides how the document's own attachments are prepared.
      if (gd) mitXML = mitXML && erechnung::GeschaeftsdokumentFinal(d);
      auto eigene = belegAnhaengeFuerVersand(s, d, anhangAuswahl ? &anhangIDs : nullptr, modus, mitXML);
      anhangHinweis = eigene.Hinweis;
      anhaenge = gd ? geschaeftsdokumentAnhaenge(s, d, a.b, &a.empfaenger, a.adressblock, format, pdfName)
                    : rechnungsAnhaenge(s, d, a.b, &a.empfaenger, a.adressblock, format, pdfName);
      // The document's files come first and its own attachments follow, which is also the order of
      // the list in the mail text.
      for (auto& x : eigene.Anhaenge) anhaenge.push_back(std::move(x));
      // Remembered because an XRechnung sent alone gets no attachments by rule further down.
      nurXRechnung = format == "xrechnung_ubl" || format == "xrechnung_cii";
      geschaeftsXML = gd && erechnung::GeschaeftsdokumentFinal(d) && format.rfind("pdf+", 0) == 0;
      // An offer that is not final is reported as PDF only, even when a "pdf+" format was chosen,
      // since no XML counts as sent for it.
      infoFormat = d.DocumentType == "offer" && !geschaeftsXML
                       ? " (nur PDF)"
                       : " (" + betriebe::VersandformatName(d.DocumentType, format) + ")";
    } else {
      // The older form of the request: check boxes instead of a format.
      const bool rechnungsart = !gd;
      std::string lw = trim(d.LeitwegID.value_or(""));
      if (lw.empty()) lw = trim(a.kunde.LeitwegID.value_or(""));
      // A Leitweg-ID counts only for invoice types past draft. It then forces the XML, whatever
      // attach_xrechnung says.
      const bool leitweg = rechnungsart && !lw.empty() && d.Status != "draft";
      const bool separat =
          rechnungsart && d.Status != "draft" && (leitweg || !ersterWert(r.postForm, "attach_xrechnung").empty());
      const bool angebotXML = d.DocumentType == "offer" && !ersterWert(r.postForm, "attach_xml").empty() &&
                              erechnung::GeschaeftsdokumentFinal(d);
      std::string standard = ersterWert(r.postForm, "xml_format");
      if (!betriebe::XMLFormatGueltig("offer", standard)) standard = xmlStandardFormat(s, "offer");
      const std::string syntax = ersterWert(r.postForm, "xrechnung_syntax") == "cii" ? "cii" : "ubl";
      const bool einbettenPDF = rechnungsart && embedXRechnungInPDF(s);
      // Embedded XML, separate XML and an offer in UBL each count here, before any of them is
      // built, because the attachments are prepared on the next line with this answer.
      const bool mitXML = leitweg || einbettenPDF || separat || (angebotXML && standard == "ubl");
      auto eigene = belegAnhaengeFuerVersand(s, d, anhangAuswahl ? &anhangIDs : nullptr, modus, mitXML);
      anhangHinweis = eigene.Hinweis;
      anhaenge = std::move(eigene.Anhaenge);
      // A lambda so that the parties are worked out only when an XRechnung is generated now; a
      // locked document uses the stored one and needs none.
      auto parteien = [&] { return belegEinvoiceParteien(s, d, a.b, a.empfaenger); };
      auto xrechnung = [&](const std::string& syn) {
        // A locked invoice's XRechnung as kept at finalisation.
        if (d.IsLocked) return finaleXRechnung(s, d.ID, syn);
        auto p = parteien();
        return syn == "cii" ? erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse)
                            : erechnung::GenerateXRechnungUBL(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
      };
      const std::string xmlName = "xrechnung_" + safe + "_" + syntax + ".xml";
      if (leitweg) {
        try {
          // This way sends the XML without a PDF, next to the document's own attachments. A
          // failure stops the mail, because nothing else would carry the invoice.
          anhaenge.push_back({xmlName, xrechnung(syntax)});
        } catch (const std::exception& e) {
          throw Error(std::string("XRechnung konnte nicht erzeugt werden: ") + e.what(), std::current_exception());
        }
        nurXRechnung = true;
        infoFormat = " (XRechnung-XML – Kunde mit Leitweg-ID)";
      } else {
        std::string xml;
        if (einbettenPDF) {
          try {
            // The embedded part is requested as CII whatever syntax was posted; xrechnung_syntax
            // only affects the XML sent as a file of its own.
            xml = xrechnung("cii");
          } catch (const std::exception& ex) {
            // the PDF goes out without the embedded invoice data
            log::line(log::kWarnung, "Beleg " + std::to_string(d.ID) + ": XML für das PDF der Mail: " + ex.what());
            // The empty string is the signal for the PDF step below to take the plain PDF.
            xml.clear();
          }
        }
        std::string pdf;
        try {
          // A locked document goes out as it was issued.
          pdf = !d.IsLocked       ? signPDF(s, belegPDF(s, d, a.b, &a.empfaenger, a.adressblock, xml))
                : xml.empty()     ? finalesBelegPDF(s, d.ID)
                                  : finalesBelegPDFMitXRechnung(s, d.ID, false);
        } catch (const std::exception& e) {
          throw Error(std::string("PDF konnte nicht erzeugt werden: ") + e.what(), std::current_exception());
        }
        std::vector<mail::Attachment> liste;
        liste.push_back({dokMailPdfPrefix(d.DocumentType, d.Belegsprache == "en") + safe + ".pdf", pdf});
        // The attachments from eAnlagenAlsAnhang are added only if no embedded XML exists, no
        // separate one was asked for and no UBL offer is due.
        if (xml.empty() && !separat && !(angebotXML && standard == "ubl"))
          for (auto& x : eAnlagenAlsAnhang(d)) liste.push_back(std::move(x));
        if (separat) {
          try {
            liste.push_back({xmlName, xrechnung(syntax)});
          } catch (const std::exception& ex) {
            log::line(log::kFehler, std::string("XRechnung als eigener Anhang: ") + ex.what());
          }
        }
        // The XML of an offer was asked for explicitly, so a failure here stops the mail, unlike a
        // failure of the embedded data above.
        if (angebotXML) {
          try {
            auto x = erechnung::GeschaeftsdokumentXML(&d, &a.b, &a.empfaenger, standard);
            liste.push_back({x.DateiName, std::move(x.XML)});
            geschaeftsXML = true;
          } catch (const std::exception& e) {
            throw Error(std::string("Angebots-XML konnte nicht erzeugt werden: ") + e.what(), std::current_exception());
          }
        }
        // The own attachments gathered earlier move behind the PDF and XML, matching the order of
        // the first way.
        for (auto& x : anhaenge) liste.push_back(std::move(x));
        anhaenge = std::move(liste);
        infoFormat = geschaeftsXML ? " (PDF + XML " + betriebe::XMLFormatName("offer", standard) + ")"
                     : separat     ? " (PDF + XRechnung-XML)"
                                   : " (nur PDF)";
      }
    }
  } catch (const std::exception& e) {
    // Raw errors leave the handler untouched; the others are put into readable words and shown on
    // the form.
    if (errorIsRaw(std::current_exception())) throw;
    fehler(anzeigeText(e));
    return;
  }

  // Own files of the form.
  if (r.multipartForm) {
    // multipartForm is unset for a plain urlencoded post, which can carry no files.
    if (auto it = r.multipartForm->file.find("extra_attachments[]"); it != r.multipartForm->file.end()) {
      for (const auto& f : it->second) {
        std::string inhalt;
        try {
          inhalt = f.read();
        } catch (const std::exception& ex) {
          log::line(log::kFehler,
                    "Eigener Mail-Anhang " + httpd::uploadDateiname(f.filename) + " nicht lesbar: " + ex.what());
          continue;
        }
        // A file field left empty can arrive as a part without content; it must not become an
        // empty attachment.
        if (inhalt.empty()) continue;
        anhaenge.push_back({httpd::uploadDateiname(f.filename), std::move(inhalt)});
      }
    }
  }
  int64_t summe = 0;
  // Counts the raw bytes of the files gathered so far. Attachments added by rule join after this
  // check and are not part of the sum. The message divides by 1024 twice, so 18874368 bytes appear
  // as 18 MB.
  for (const auto& x : anhaenge) summe += int64_t(x.Data.size());
  if (summe > kMailAnhaengeMaxBytes) {
    fehler("Die Anhänge sind zusammen " + formatMoneyDE(double(summe) / 1024.0 / 1024.0) +
           " MB groß und überschreiten das Limit von 15 MB.");
    return;
  }
  versandAnhangsPaket paket;
  // Skipped for self-billing, as in the form, and for an XRechnung sent alone. The package then
  // stays empty and adds neither text nor hints below.
  if (!gutschrift && !nurXRechnung) {
    std::set<int64_t> gewaehlt;
    const bool auswahl = r.postForm.count("versand_anhang_auswahl") > 0;
    if (auswahl) gewaehlt = dokMailIDs(r.postForm, "versand_anhang_ids[]");
    auto regeln = versandAnhaengePassend(s, &d, &a.kunde, mitFormat ? format : "");
    // Takes the list over and returns the extended one, while paket collects the rules used, their
    // texts and hints. The later steps read it, so it must be filled before the text is built.
    anhaenge = versandAnhaengeAnfuegen(s, regeln, auswahl ? &gewaehlt : nullptr, std::move(anhaenge), paket);
  }
  std::vector<std::string> zeilen;
  // Built last so that the list in the mail names exactly the files handed to mail::Send.
  for (const auto& x : anhaenge) zeilen.push_back("- " + x.Name);
  // The texts of the rules and the list of files are joined as plain text first; turning the whole
  // into HTML has to be the final step.
  const std::string html = textAlsHTML(mitAnlagenliste(paket.mitTexten(text), zeilen));

  mail::SendErgebnis erg;
  try {
    mail::SendOptionen opt;
    opt.EmpfaengerName = empf->Name;
    erg = mail::Send(s.DB, empf->Adresse, betreff, html, true, anhaenge, opt);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    fehler(std::string("Versand fehlgeschlagen: ") + anzeigeText(e));
    return;
  }
  // No exception but no attempt either: the user is told, and nothing is recorded as sent.
  if (!erg.Versucht) {
    fehler("E-Mail-Versand fehlgeschlagen.");
    return;
  }
  // The mail is out: a failure to record it must not look like a failed send.
  std::string warnung;
  try {
    MarkEmailSent(s, d.ID, an);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Versand von Beleg " + d.DocumentNumber + " an " + empf->Adresse +
              " nicht vermerkt: " + e.what());
    warnung = "; Versand konnte nicht am Beleg vermerkt werden";
  }
  // Stands after the send so that an attachment is not noted for a mail that never left.
  versandAnhaengeVermerken(s, paket, d, d.CustomerID, an);
  const auth::User* u = userFromContext(r);
  // Without a user in the request the entry is written with id 0 and an empty name.
  audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "email", "document", std::to_string(d.ID), &r);

  std::string info = an + infoFormat;
  if (!anhangHinweis.empty()) info += "; " + anhangHinweis;
  if (!paket.Regeln.empty()) info += "; " + std::to_string(paket.Regeln.size()) + " Versand-Anhang/-Anhänge";
  if (!paket.Hinweise.empty()) {
    info += " (";
    for (size_t i = 0; i < paket.Hinweise.size(); ++i) info += (i ? ", " : "") + paket.Hinweise[i];
    info += ")";
  }
  if (!erg.Unsigniert.empty()) info += "; unsigniert: " + erg.Unsigniert;
  // Empty unless recording the sending failed; the user still lands on the success page, now with
  // the hint that the document does not show it.
  info += warnung;
  weiterMitMeldung(w, r, documentViewPath(d) + "?mail_success=1", "mail_info", info);
}

}  // namespace kh::web
