#pragma once
// The send format of a document mail: which files go out (plain PDF,
// ZUGFeRD PDF, pure XRechnung, PDF with a separate XRechnung, or for offers
// and delivery notes a PDF with a business-document XML), the default and
// the choice for one document and customer, and the files a format makes.
#include <string>
#include <string_view>
#include <vector>

#include "betriebe/belege/beleg.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/versandformate.h"
#include "mail/mime.h"

namespace kh::web {

class Server;

// "cii" when the setting "xrechnung_format", trimmed, is "CII" in any case;
// otherwise "ubl".
std::string xrechnungSyntaxSystem(Server& s);

// The system default: offers and delivery notes "pdf+" and their standard;
// every other type "zugferd" when "embed_xml_in_pdf" is "1" (also when
// missing), else "pdf+xrechnung_" and the system syntax.
std::string systemVersandformat(Server& s, const std::string& art);

// The preselected format and its source: "kunde" (the customer's valid
// preference), "leitweg" (XRechnung for a Leitweg-ID on the document or the
// customer; never for offers and delivery notes) or "system".
struct VersandformatWahl {
  std::string Format;
  std::string Quelle;
};
VersandformatWahl versandformatFuer(Server& s, const betriebe::Document& d, const betriebe::Customer* kunde);

// The lists and default names the customer form shows as selects.
struct VersandformatAuswahl {
  std::vector<betriebe::Versandformat> Rechnung, Angebot, Lieferschein;
  std::string RechnungVorgabe, AngebotVorgabe, LieferscheinVorgabe;
};
VersandformatAuswahl versandformatAuswahl(Server& s);

// A German phrase for mail texts ("als PDF-Datei", ...).
std::string versandformatBeschreibung(std::string_view format);

// Whether the format carries an XML into which document attachments can be
// embedded: offers and delivery notes only with "pdf+ubl", every other type
// with any non-empty format but "pdf".
bool versandformatMitXML(const std::string& art, const std::string& format);

// The document's e-invoice attachments as mail attachments, in order; the
// document's list is emptied.
std::vector<mail::Attachment> eAnlagenAlsAnhang(betriebe::Document& d);

// The files of an invoice-like document in the format: the PDF (with the
// CII XRechnung embedded for "zugferd" and every unknown key) under
// pdfName, then a separate XRechnung file where the format asks for one.
// empfaenger may be null. Throws kh::Error: "PDF konnte nicht erzeugt
// werden: …", "XRechnung konnte nicht erzeugt werden: …", and
// "ZUGFeRD-XML konnte nicht erzeugt werden: …" (a ZUGFeRD mail never goes
// out silently without its e-invoice).
std::vector<mail::Attachment> rechnungsAnhaenge(Server& s, betriebe::Document& d, const betriebe::Betrieb& b,
                                                const betriebe::Customer* empfaenger, const std::string& adresse,
                                                const std::string& format, const std::string& pdfName);

// The files of an offer or delivery note: the PDF under pdfName, the
// e-invoice attachments as files (unless a final document goes out with
// UBL, which embeds them), then the business-document XML of the format's
// standard for a final document. Throws kh::Error.
std::vector<mail::Attachment> geschaeftsdokumentAnhaenge(Server& s, betriebe::Document& d,
                                                         const betriebe::Betrieb& b,
                                                         const betriebe::Customer* empfaenger,
                                                         const std::string& adresse, const std::string& format,
                                                         const std::string& pdfName);

}  // namespace kh::web
