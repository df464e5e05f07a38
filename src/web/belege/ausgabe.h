#pragma once
// What a user downloads of a sales document: the PDF (with the invoice XML
// embedded as ZUGFeRD where that applies) and the XRechnung in UBL or CII.
#include <cstdint>
#include <string>

#include "httpd/http.h"
#include "web/dateiname.h"
#include "web/belege/beleg_vorbereitung.h"

namespace kh::betriebe {
struct Document;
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
// A draft's PDF was fetched or printed: a shop order holding the draft
// counts it as worked on. A failure is logged; the PDF goes out either way.
void entwurfAusgegeben(Server& s, int64_t id);

void handleDocumentPdf(Server& s, httpd::Request& r, httpd::Response& w);
// The inline PDF of the preview frame: named by the number as it stands,
// not marked downloaded.
void handleDocumentPdfPreview(Server& s, httpd::Request& r, httpd::Response& w);
void handleXRechnungDownload(Server& s, httpd::Request& r, httpd::Response& w);

// The stored PDF of a sales document, made and recorded when it is missing;
// the stored e-invoice XML (UBL, or CII when "xrechnung_syntax" is "cii"),
// made and recorded. Both return the path below the uploads folder and throw.
std::string ensureDocumentPDF(Server& s, int64_t id);
std::string ensureDocumentXRechnung(Server& s, int64_t id);
// Files the e-invoice XML as "xrechnung_" + number + ".xml" in the month
// folder of the document and records the path on it: the document's own
// earlier file is replaced, another document's file of that name never
// (the new one gets a free name). Returns the path; throws.
std::string xrechnungAblegen(Server& s, const betriebe::Document& d, const std::string& xml);

}  // namespace kh::web
