#pragma once
// Sales documents as A4 letters: invoices, credit notes, offers and delivery
// notes on the business's letterhead, optionally as PDF/A-3 with the
// e-invoice XML (ZUGFeRD) and further XML files embedded; the combined print
// of several documents and the sample pages of the layout settings.
#include <string>
#include <vector>

#include "pdfa/pdfa.h"

namespace kh::betriebe {

struct Betrieb;
struct Document;

// The German title: "Angebot", "Stornorechnung", "Korrekturrechnung",
// "Gutschrift", "Lieferschein", "Anzahlungsrechnung" or "Rechnung".
std::string DocumentTitle(const Document& d);
// "Sehr geehrte Frau …," / "Sehr geehrter Herr …," for a private customer
// with salutation and last name, else "Sehr geehrte Damen und Herren,".
std::string BuildSalutation(const Document& d);
// The English title as an English document prints it ("Invoice", "Quotation", …).
std::string DocumentTitleEN(const Document& d);
// An amount and a date as the document prints them: "1.234,50 €" and
// "18.12.2026" in German, "EUR 1,234.50" and "18/12/2026" in English.
std::string BelegBetrag(const std::string& currency, double amount, bool en);
std::string BelegDatum(const std::string& date, bool en);

// Renders the document. With an invoice XML the result is a PDF/A-3 with the
// XML embedded as "xrechnung.xml"; an XML that is not well-formed or a
// failing PDF/A finishing is then an error, never a plain PDF. Throws
// kh::Error ("PDF konnte nicht erzeugt werden: …" for the drawing).
std::string GeneratePDF(const Document& d, const Betrieb& b, const std::string& address, const std::string& uploadsDir,
                        const std::string& xrechnungXML = "");
// As GeneratePDF, with further files (business-document XML) embedded.
// Without invoice XML a failing finishing is logged and the plain PDF
// returned.
std::string GeneratePDFMitAnhaengen(const Document& d, const Betrieb& b, const std::string& address,
                                    const std::string& uploadsDir, const std::string& xrechnungXML,
                                    const std::vector<pdfa::Anhang>& anhaenge);
// A PDF of the document made before (an issued one, kept as it was) with the
// invoice XML embedded as "xrechnung.xml" and finished as PDF/A-3; the pages
// stay as they are. A PDF that carries the XML already is returned
// unchanged. Throws kh::Error as GeneratePDF does for the embedding.
std::string XRechnungNachtragen(const std::string& pdf, const Document& d, const Betrieb& b,
                                const std::string& xrechnungXML);
// One A4 PDF of several documents, each with its own page numbering; with
// duplex printing a blank page follows every document of odd page count
// except the last. addresses[i] belongs to docs[i]; a non-empty issued[i]
// is docs[i]'s PDF as issued, printed as it is instead of a new rendering.
std::string GenerateCombinedPDF(const std::vector<Document>& docs, const Betrieb& b,
                                const std::vector<std::string>& addresses, const std::string& uploadsDir,
                                const std::vector<std::string>& issued = {});

// One line of the sample invoice.
struct musterPosition {
  std::string name, kurz, sku, einheit;
  double menge = 0;
  double preis = 0;
};
// An unsaved invoice of the business with these lines (standard rate 19 %,
// or 0 % for a small business).
Document musterRechnung(const Betrieb& b, const std::vector<musterPosition>& lines);
// The sample page of the setup wizard: two lines with the business's layout.
std::string Probeseite(const Betrieb* b, const std::string& uploadsDir);
// The layout preview: as many sample lines as fit on two pages (at most 80).
std::string Mustervorschau(const Betrieb* b, const std::string& uploadsDir);

// The EPC069-12 payment code of an invoice (version 002, UTF-8, EUR, the
// business's IBAN, the open amount); empty when the document gets none.
std::string EpcQrDaten(const Document& d, const Betrieb& b);

}  // namespace kh::betriebe
