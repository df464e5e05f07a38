#pragma once
// The steps every path that finalises a document takes: the check that
// holds back a draft with missing or wrong data, the parts of a split
// invoice finalised together, and after a successful Finalize the audit
// entries and the follow-up work.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/belege/beleg.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

// Whether the document is checked before finalising: an unlocked invoice or
// self-billing credit note, or an offer that still has its draft number.
bool belegPruefbar(const betriebe::Document* d);
// The check before finalising: the repository's findings and those of the
// e-invoice the customer receives.
betriebe::Belegpruefung belegPruefen(Server& s, const betriebe::Document& d);

// Runs the check on a checkable document; when it finds errors, sets the
// error flash (prefix + "Finalisieren nicht möglich – …") and redirects to
// the check on the document's page. True when it has answered.
bool finalisierenGesperrt(Server& s, httpd::Response& w, httpd::Request& r, int64_t id, const std::string& prefix);
// The same for a document the request has just loaded.
bool finalisierenGesperrt(Server& s, httpd::Response& w, httpd::Request& r, const betriebe::Document& d,
                          const std::string& prefix);

// The check result the document page shows after a refused finalisation:
// only with "pruefung=1" on a checkable document that has errors.
std::optional<betriebe::Belegpruefung> belegpruefungFuerAnsicht(Server& s, httpd::Request& r,
                                                                const betriebe::Document& d);

// Of a selection: the ids that may go on to finalisation (in input order)
// and a label for each document the check holds back. A document that
// cannot be loaded passes, so that the finalisation reports it.
struct BelegeOhneFehler {
  std::vector<int64_t> Frei;
  std::vector<std::string> Gesperrt;
};
BelegeOhneFehler belegeOhneFehler(Server& s, const std::vector<int64_t>& ids);

// The parts of a split invoice that must be finalised with it (the
// document alone when it is none), and whether the request was answered.
struct TeilrechnungenVorab {
  std::vector<int64_t> Teile;
  bool Beantwortet = false;
};
TeilrechnungenVorab teilrechnungenVorab(Server& s, httpd::Response& w, httpd::Request& r, int64_t id,
                                        const std::string& prefix);
// The same for a document the request has just loaded: one of no split
// group is its only part, without a read.
TeilrechnungenVorab teilrechnungenVorab(Server& s, httpd::Response& w, httpd::Request& r,
                                        const betriebe::Document& d, const std::string& prefix);
// Finalises all parts and always answers the request.
void teilrechnungenFinalisieren(Server& s, httpd::Response& w, httpd::Request& r, int64_t id,
                                const std::vector<int64_t>& teile);
// Of a bulk selection: the ids to finalise and the labels held back.
struct TeilrechnungenStapel {
  std::vector<int64_t> Finalisieren;
  std::vector<std::string> Zurueckgehalten;
};
TeilrechnungenStapel teilrechnungenImStapel(Server& s, const std::vector<int64_t>& ids);

// The audit entries after a successful finalisation, of the document as the
// finalisation handed it on; nothing without a user.
void auditDocumentFinalize(Server& s, httpd::Request& r, const betriebe::Document& d, int64_t userID);
// The same for a run without a request (the automatic completion): the
// acting party's name is given, address and user agent stay empty.
void auditDocumentFinalize(Server& s, const betriebe::Document& d, int64_t userID, const std::string& name,
                           const httpd::Request* r);
// Finalises an offer or a delivery note, whose pages show no notes of the
// follow-up work: Finalize, then on success the success flash, the audit
// entries and the follow-up work; a refusal becomes the error flash.
void finalisierenMitNacharbeit(Server& s, httpd::Request& r, httpd::Response& w, int64_t id, int64_t userID,
                               const std::string& erfolg);

// The follow-up work after a successful finalisation, on the document as
// the finalisation handed it on: project entries billed, the issued PDF
// (and the XRechnung in both syntaxes) rendered and kept, the subscriptions
// the invoice created reported. Info names the subscriptions created;
// Warnung is the warning to show; each empty when there is nothing to say.
// The warning when a final document's files could not be kept for want of
// space: the document stands, its files are made on their next read.
inline constexpr const char* kDateienAusstehend =
    "Der Beleg ist finalisiert, seine Dateien (PDF, E-Rechnung) konnten aber noch nicht gespeichert werden: der "
    "Speicherplatz des Servers ist voll. Sie werden beim nächsten Abruf erstellt, sobald wieder Platz ist – bitte den "
    "Administrator verständigen.";
// The same of several documents at once (a bulk finalisation).
inline constexpr const char* kDateienAusstehendMehrere =
    "Die Belege sind finalisiert, ihre Dateien (PDF, E-Rechnung) konnten aber noch nicht gespeichert werden: der "
    "Speicherplatz des Servers ist voll. Sie werden beim nächsten Abruf erstellt, sobald wieder Platz ist – bitte den "
    "Administrator verständigen.";
struct Nacharbeit {
  std::string Info, Warnung;
  // Both joined by a blank, the information first.
  std::string Text() const;
};
Nacharbeit nachFinalisierung(Server& s, const betriebe::Document& d, int64_t userID);

// The year-month-day of a document date, today when it does not parse: the
// month folder its files are kept in.
std::chrono::year_month_day belegTag(const std::string& datum);
// Writes bytes below the uploads folder at the relative path, or, when a
// file stands there already, at the first free name with "_2", "_3", …
// before the extension: two businesses may issue the same number in one
// month, and the file of one must never replace the other's. Returns the
// path written.
std::string belegDateiAblegen(Server& s, const std::string& pfad, const std::string& bytes);

// The bytes of a final document's issued PDF: the kept file, rendered once
// and kept when there is none yet. Throws, also for a kept file whose hash
// no longer matches.
std::string finalesBelegPDF(Server& s, int64_t id);
// The issued PDF of a final invoice, credit note or self-billing credit note
// with its e-invoice embedded (ZUGFeRD): the kept file as it is when it
// carries the XML, else the kept pages with the kept CII XRechnung added
// (and signed again when signing is on); the kept file itself stays as
// issued. When no XML can be made, pflicht throws the reason
// ("ZUGFeRD-PDF konnte nicht erzeugt werden: …"), otherwise the kept PDF is
// returned without it and the reason logged.
std::string finalesBelegPDFMitXRechnung(Server& s, int64_t id, bool pflicht);
// The issued PDF of a final document as "Nur PDF" and the formats with a
// separate XML send it: the kept file when it carries no e-invoice, else
// its pages made from the final document without the embedded XRechnung
// (an issued ZUGFeRD-PDF would hand over a second, unasked e-invoice).
std::string finalesBelegPDFOhneXRechnung(Server& s, int64_t id);
// Why a final document offers no e-invoice ("E-Rechnung nicht möglich, es
// fehlt: …"); empty when its XRechnung is kept or can be made. It keeps
// nothing: the page that asks is a read, and the file is made and kept on
// its first download.
std::string keineERechnungGrund(Server& s, const betriebe::Document& d);
// The XRechnung ("ubl" or "cii") of a final document, kept on its first
// making. Throws.
std::string finaleXRechnung(Server& s, int64_t id, const std::string& syntax);

// The main ledger bookings of a document: the positive ids of
// MainDBBookingIDs, each once, in order of first appearance.
std::vector<int64_t> documentMainBookingIDs(const betriebe::Document* d);

// Renders and stores the PDF of a posted document and hangs it on its main
// bookings as receipt file. Nothing happens for an empty list. Throws on
// the first failure, leaving what was done before it.
struct BelegPdfAnBuchungen {
  std::string Pfad;       // relative to the uploads directory's parent ("uploads/...")
  int64_t ReceiptID = 0;  // the receipt created or found, 0 when none
};
BelegPdfAnBuchungen attachDocumentPDFToBookings(Server& s, int64_t id, const std::vector<int64_t>& bookingIDs,
                                                int64_t userID);

// GET: the live check of the document page as JSON.
void handleBelegLivePruefung(Server& s, httpd::Request& r, httpd::Response& w);
// POST: the finalise button of the invoice page.
void handleInvoiceFinalize(Server& s, httpd::Request& r, httpd::Response& w);
// POST: splits a draft invoice among customers.
void handleRechnungAufteilen(Server& s, httpd::Request& r, httpd::Response& w);


}  // namespace kh::web
