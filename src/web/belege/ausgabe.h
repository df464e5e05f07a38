#pragma once
// What a user downloads of a sales document: the PDF (with the invoice XML
// embedded as ZUGFeRD where that applies) and the XRechnung in UBL or CII.
#include <string>

#include "httpd/http.h"

namespace kh::betriebe {
struct Document;
struct Betrieb;
struct Customer;
struct DocumentRecipient;
}

namespace kh::web {

class Server;

// The download name of a document's PDF: a prefix by kind ("Angebot_",
// "Stornorechnung_", "Korrekturrechnung_", "Gutschrift_", "Lieferschein_",
// "Rechnung_"), "Entwurf_" for a document not yet final, and the number
// with every run outside [A-Za-z0-9_-] made one "_".
std::string belegPdfPrefix(const betriebe::Document& d);
std::string belegPdfDateiname(const betriebe::Document& d, bool final);
// An offer is final once its number is no draft number, anything else once
// it is locked.
bool belegFinal(const betriebe::Document& d);
// The number with every run outside [A-Za-z0-9_-] made one "_".
std::string sanitizeDocumentNumber(const std::string& nummer);

// The steps every output path takes before it renders a document, in this
// order: betriebForPdf, documentRecipient, prepareXRechnungDocument.
//
// The business with the global PDF header texts where it has none; throws
// when it cannot be loaded.
betriebe::Betrieb betriebForPdf(Server& s, int64_t betriebID);
// Recipient record and address text: the payee contact of a self-billing
// credit note (which also sets RecipientIBAN and RecipientName), the
// customer as the document's snapshots have it for every other kind.
betriebe::DocumentRecipient documentRecipient(Server& s, betriebe::Document& d);
// Completes the document in memory for output: the taxation by payments
// received, for a direct debit the creditor id and, when the document names
// no mandate, the customer's newest active mandate, the payment link of an
// open invoice and the down payments deducted in it.
void prepareXRechnungDocument(Server& s, betriebe::Document& d, const betriebe::Betrieb& b);
// The XRechnung of a prepared document in CII or UBL, with seller and buyer
// swapped on a self-billing credit note that has a payee. Throws with the
// writer's reason.
std::string xrechnungXML(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                         const betriebe::Customer& empfaenger, bool cii);
// Whether invoice PDFs carry their XML: the setting "embed_xml_in_pdf" is
// exactly "1" (missing counts as "1").
bool embedXRechnungInPDF(Server& s);

void handleDocumentPdf(Server& s, httpd::Request& r, httpd::Response& w);
// The inline PDF of the preview frame: named by the number as it stands,
// not marked downloaded.
void handleDocumentPdfPreview(Server& s, httpd::Request& r, httpd::Response& w);
void handleXRechnungDownload(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
