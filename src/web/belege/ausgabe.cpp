#include "web/belege/ausgabe.h"

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <optional>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/ausgabe/beleg_pdf.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "betriebe/belege/shop_storno.h"
#include "betriebe/kunden/kunden.h"
#include "common/log.h"
#include "common/strings.h"
#include "erechnung/erechnung.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "pdfsig/pdfsig.h"
#include "settings/settings.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/beleg_vorbereitung.h"
#include "web/belege/finalisieren.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {

namespace {

bool ausgabeRechnungsArt(const betriebe::Document& d) {
  return d.DocumentType == "invoice" || d.DocumentType == "credit_note" || d.DocumentType == "self_billing";
}

// The document's business for an output (with the global PDF layout for a
// PDF); answers 500 and gives none when it cannot be loaded.
std::optional<betriebe::Betrieb> ausgabeBetrieb(Server& s, httpd::Response& w, httpd::Request& r,
                                                const betriebe::Document& d, bool pdf, const char* vorgang) {
  try {
    return pdf ? betriebForPdf(s, d) : betriebFuerBeleg(s, d);
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, vorgang);
    return std::nullopt;
  }
}

void ausgabeDownloaded(Server& s, int64_t id) {
  try {
    betriebe::AlsHeruntergeladenVermerken(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), id);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Beleg als heruntergeladen markieren: ") + e.what());
  }
}

}  // namespace

void entwurfAusgegeben(Server& s, int64_t id) {
  // A shop's cancellation keeps a draft whose PDF left the house.
  try {
    betriebe::ShopEntwurfAusgegeben(s.DB, id);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Entwurf " + std::to_string(id) + " als ausgegeben vermerken: " + e.what());
  }
}

bool belegFinal(const betriebe::Document& d) {
  if (d.DocumentType == "offer") {
    const std::string n = toLower(d.DocumentNumber);
    return !(n.empty() || n.rfind("e-", 0) == 0 || n.rfind("entwurf-", 0) == 0);
  }
  return d.IsLocked;
}

std::string belegPdfPrefix(const betriebe::Document& d) {
  return betriebe::BelegPdfPraefix(d.DocumentType,
                                   d.ParentCancelledByDocumentID && *d.ParentCancelledByDocumentID == d.ID);
}

std::string belegPdfDateiname(const betriebe::Document& d, bool final) {
  return belegPdfPrefix(d) + (final ? "" : "Entwurf_") + sanitizeDocumentNumber(d.DocumentNumber) + ".pdf";
}

void handleDocumentPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, false);
  if (!beleg) return;
  betriebe::Document& d = *beleg;
  // A locked document was issued: its kept bytes, never a new rendering;
  // an invoice kind with its e-invoice when that is asked for, and the
  // reason when it is asked for by the link and none can be made.
  if (d.IsLocked) {
    const bool verlangt = ersterWert(r, "zugferd") == "1";
    const bool mitXML = d.Status != "draft" && ausgabeRechnungsArt(d) && (verlangt || embedXRechnungInPDF(s));
    std::string pdf;
    try {
      pdf = mitXML ? finalesBelegPDFMitXRechnung(s, d.ID, verlangt) : finalesBelegPDF(s, d.ID);
    } catch (const std::exception& e) {
      // a damaged kept file gets its page, with the way to restore it
      if (errorIsRaw(std::current_exception()) || errorIs<DateiBeschaedigt>(std::current_exception()))
        return fehlerAntwort(s, w, r, "PDF von Beleg " + std::to_string(d.ID), "/betriebe/invoices/" + std::to_string(d.ID));
      if (verlangt && dynamic_cast<const Invalid*>(&e)) {
        httpd::httpError(w, anzeigeText(e), 400);
        return;
      }
      log::line(log::kFehler, "PDF für Beleg " + std::to_string(d.ID) + ": " + e.what());
      httpd::httpError(w, "PDF konnte nicht erzeugt werden: " + anzeigeText(e), 500);
      return;
    }
    ausgabeDownloaded(s, d.ID);
    auto& h = w.header();
    h.set("Content-Type", "application/pdf");
    h.set("Content-Disposition", httpd::dispositionKopf("attachment", belegPdfDateiname(d, true)));
    h.set("Content-Length", std::to_string(pdf.size()));
    h.set("Cache-Control", "private, max-age=0");
    w.writeHeader(200);
    w.write(pdf);
    return;
  }
  auto geladen = ausgabeBetrieb(s, w, r, d, true, "Betrieb für PDF laden");
  if (!geladen) return;
  const betriebe::Betrieb& b = *geladen;
  betriebe::DocumentRecipient empf = documentRecipient(s, d);
  prepareXRechnungDocument(s, d, b);
  const bool final = belegFinal(d);

  std::string xml;
  const bool einbetten = embedXRechnungInPDF(s) || ersterWert(r, "zugferd") == "1";
  if (final && d.Status != "draft" && ausgabeRechnungsArt(d) && einbetten) {
    try {
      auto p = belegEinvoiceParteien(s, d, b, empf.Recipient);
      xml = erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      httpd::httpError(w, std::string("ZUGFeRD-PDF konnte nicht erzeugt werden: ") + anzeigeText(e), 400);
      return;
    }
  }
  std::string pdf;
  try {
    pdf = belegPDF(s, d, b, &empf.Recipient, empf.AddressBlock, xml);
  } catch (const std::exception&) {
    // A full disk (the fonts go into the temporary folder) is said as one.
    return fehlerAntwort(s, w, r, "PDF von Beleg " + std::to_string(d.ID) + " erzeugen");
  }
  pdf = signPDF(s, pdf);
  if (final) ausgabeDownloaded(s, d.ID);
  else entwurfAusgegeben(s, d.ID);
  auto& h = w.header();
  h.set("Content-Type", "application/pdf");
  h.set("Content-Disposition", httpd::dispositionKopf("attachment", belegPdfDateiname(d, final)));
  h.set("Content-Length", std::to_string(pdf.size()));
  h.set("Cache-Control", "private, max-age=0");
  w.writeHeader(200);
  w.write(pdf);
}

std::string xrechnungAblegen(Server& s, const betriebe::Document& d, const std::string& xml) {
  // The document's own earlier file is replaced; a path that another
  // document records too is no longer its own.
  const auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  std::string rel = trim(betriebe::EigeneXRechnungAblage(repo, d.ID));
  std::error_code ec;
  if (!rel.empty() && std::filesystem::is_regular_file(uploadpath::Resolve(s.UploadsDir, rel), ec)) {
    // A copy that holds these bytes already stays as it is: a download
    // writes nothing then.
    const std::filesystem::path datei = uploadpath::Resolve(s.UploadsDir, rel);
    if (std::filesystem::file_size(datei, ec) == xml.size() && !ec) {
      std::ifstream f(datei, std::ios::binary);
      const std::string da((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (!f.bad() && da == xml) return rel;
    }
    // Replaced whole: a temporary file on disk, renamed over the old one.
    uploadpath::Schreiben(s.UploadsDir, rel, xml);
  } else {
    rel = belegDateiAblegen(s,
                            uploadpath::Dated("betriebe/invoices",
                                              "xrechnung_" + sanitizeDocumentNumber(d.DocumentNumber) + ".xml",
                                              belegTag(d.DocumentDate)),
                            xml);
  }
  betriebe::XRechnungAblageVermerken(repo, d.ID, rel);
  return rel;
}

std::string ensureDocumentXRechnung(Server& s, int64_t id) {
  betriebe::Document d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(id);
  const bool cii = settings::Get(s.DB, "xrechnung_syntax", "ubl") == "cii";
  if (d.IsLocked) return xrechnungAblegen(s, d, finaleXRechnung(s, id, cii ? "cii" : "ubl"));
  const betriebe::Betrieb b = betriebe::Repository(s.DB).Get(d.BetriebID);
  betriebe::DocumentRecipient empf = documentRecipient(s, d);
  prepareXRechnungDocument(s, d, b);
  auto p = belegEinvoiceParteien(s, d, b, empf.Recipient);
  const std::string xml = cii ? erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse)
                              : erechnung::GenerateXRechnungUBL(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
  return xrechnungAblegen(s, d, xml);
}

void handleXRechnungDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, false);
  if (!beleg) return;
  betriebe::Document& d = *beleg;
  const std::string seite = "/betriebe/invoices/" + std::to_string(d.ID);
  if (!d.IsLocked) {
    flash::Set(w, r, "error", "Rechnung muss finalisiert sein, bevor eine XRechnung erzeugt werden kann.");
    httpd::redirect(w, r, seite, 303);
    return;
  }
  std::string syntax = toLower(trim(ersterWert(r, "syntax")));
  if (syntax.empty()) syntax = toLower(trim(ersterWert(r, "format")));
  syntax = syntax == "cii" ? "cii" : "ubl";
  std::string xml;
  try {
    // The XRechnung as kept at finalisation (made and kept now for an
    // older invoice that has none).
    xml = finaleXRechnung(s, d.ID, syntax);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    log::line(log::kFehler, "XRechnung zu Beleg " + std::to_string(d.ID) + ": " + e.what());
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, seite, 303);
    return;
  }
  // The XML is the one kept for the document: the copy under its number,
  // the mark and the audit entry are notes beside it, whose failure goes to
  // the log and never stands between the user and the file.
  nebenbeiSchreiben("Kopie der XRechnung von Beleg " + std::to_string(d.ID), [&] { xrechnungAblegen(s, d, xml); });
  ausgabeDownloaded(s, d.ID);
  const auth::User* u = userFromContext(r);
  boost::json::value neu = boost::json::object{{"syntax", syntax}};
  if (auto f = audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "xrechnung_generate", "document",
                                std::to_string(d.ID), &r, nullptr, &neu))
    log::line(log::kFehler, "Protokoll der XRechnung von Beleg " + std::to_string(d.ID) + " nicht geschrieben: " + *f);
  auto& h = w.header();
  h.set("Content-Type", "application/xml; charset=UTF-8");
  h.set("Content-Disposition", httpd::dispositionKopf("attachment", "xrechnung_" + sanitizeDocumentNumber(d.DocumentNumber) + "_" + syntax + ".xml"));
  h.set("Content-Length", std::to_string(xml.size()));
  w.writeHeader(200);
  w.write(xml);
}

void handleDocumentPdfPreview(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, false);
  if (!beleg) return;
  betriebe::Document& d = *beleg;
  auto geladen = ausgabeBetrieb(s, w, r, d, true, "Betrieb für PDF-Vorschau laden");
  if (!geladen) return;
  const betriebe::Betrieb& b = *geladen;
  betriebe::DocumentRecipient empf = documentRecipient(s, d);
  prepareXRechnungDocument(s, d, b);
  const bool empfaenger = d.DocumentType == "self_billing" ? !empf.AddressBlock.empty() : d.CustomerID > 0;
  std::string xml;
  if (d.IsLocked && d.Status != "draft" && ausgabeRechnungsArt(d) && empfaenger &&
      embedXRechnungInPDF(s)) {
    try {
      auto p = belegEinvoiceParteien(s, d, b, empf.Recipient);
      xml = erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
    } catch (const std::exception&) {
      xml.clear();  // the preview shows the document without it
    }
  }
  std::string pdf;
  try {
    pdf = betriebe::GeneratePDF(d, b, empf.AddressBlock, s.UploadsDir, xml);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "PDF-Vorschau für Beleg " + std::to_string(d.ID));
  }
  pdf = signPDF(s, pdf);
  auto& h = w.header();
  h.set("Content-Type", "application/pdf");
  // The number as it stands; the header form encodes what a quoted string
  // cannot carry and drops control characters.
  h.set("Content-Disposition", httpd::dispositionKopf("inline", belegPdfPrefix(d) + d.DocumentNumber + ".pdf"));
  h.set("Content-Length", std::to_string(pdf.size()));
  w.writeHeader(200);
  w.write(pdf);
}

}  // namespace kh::web
