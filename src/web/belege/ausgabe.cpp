#include "web/belege/ausgabe.h"

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/beleg_pdf.h"
#include "betriebe/belege.h"
#include "betriebe/betrieb.h"
#include "betriebe/gutschriftverfahren.h"
#include "betriebe/kunden.h"
#include "betriebe/anzahlungen.h"
#include "betriebe/zahlungslink.h"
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
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

bool ausgabeRechnungsArt(const betriebe::Document& d) {
  return d.DocumentType == "invoice" || d.DocumentType == "credit_note" || d.DocumentType == "self_billing";
}

std::string ausgabeStrasse(const betriebe::Customer& c) {
  std::string s = c.Street.value_or("");
  std::string h = c.HouseNumber.value_or("");
  return trim(s + " " + h);
}

// Seller, buyer and buyer street text of the e-invoice: the business sells
// to the recipient; on a self-billing credit note with a known payee the
// payee sells and the business buys.
erechnung::EinvoiceParteien ausgabeParteien(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                                            const betriebe::Customer& empfaenger) {
  erechnung::EinvoiceParteien p{b, empfaenger, ausgabeStrasse(empfaenger)};
  if (d.DocumentType != "self_billing") return p;
  std::optional<betriebe::SelfBillingContact> c;
  try {
    c = betriebe::ContactFor(betriebe::NeuesDocumentRepository(s.DB), d.ID);
  } catch (const std::exception& e) {
    log::line("E-Rechnung: Zahlungsempfänger von Beleg " + std::to_string(d.ID) + " nicht ermittelbar: " + e.what());
    return p;
  }
  if (!c) return p;
  auto partner = betriebe::SelfBillingParties(&b, &*c);
  p.Verkaeufer = partner.Seller;
  if (partner.Buyer) p.Kaeufer = *partner.Buyer;
  const std::string zeile = trim(b.AddressLine1.value_or(""));
  const std::string ort = trim(b.PostalCode.value_or("") + " " + b.City.value_or(""));
  p.Strasse = zeile.empty() ? ort : (ort.empty() ? zeile : zeile + "\n" + ort);
  return p;
}

void ausgabeDownloaded(Server& s, int64_t id) {
  try {
    s.DB.exec("UPDATE `documents` SET `downloaded_at` = CURRENT_TIMESTAMP WHERE `id` = ?", {id});
  } catch (const std::exception& e) {
    log::line(std::string("Beleg als heruntergeladen markieren: ") + e.what());
  }
}


bool ausgabeLastschrift(const std::optional<std::string>& methode) {
  const std::string m = toLower(trim(methode.value_or("")));
  return m == "direct_debit" || m == "lastschrift" || m == "sepa_lastschrift" || m == "sepa_direct_debit" ||
         m == "debit";
}

std::string ausgabeOhneLeer(const std::string& s) {
  std::string o;
  for (char c : s)
    if (c != ' ' && c != '\t') o += c;
  return o;
}

}  // namespace

// The recipient and its address text. A self-billing credit note goes to
// its payee contact (nothing when it has none); every other document to its
// customer as the document's snapshots have it.
betriebe::DocumentRecipient documentRecipient(Server& s, betriebe::Document& d) {
  if (d.DocumentType == "self_billing") {
    std::optional<betriebe::SelfBillingContact> c;
    try {
      c = betriebe::ContactFor(betriebe::NeuesDocumentRepository(s.DB), d.ID);
    } catch (const std::exception&) {
      c.reset();
    }
    if (!c) return {};
    betriebe::DocumentRecipient out;
    const std::string name = c->DisplayName();
    if (!name.empty()) out.Recipient.CompanyName = name;
    out.Recipient.TaxNumber = c->TaxID;
    if (!c->VatID.empty()) out.Recipient.VatID = c->VatID;
    d.RecipientIBAN = c->IBAN.value_or("");
    d.RecipientName = name;
    out.AddressBlock = c->AddressLines();
    return out;
  }
  std::optional<betriebe::Customer> kunde;
  if (d.CustomerID > 0) {
    try {
      kunde = s.Customers->Get(d.CustomerID, betriebe::BetriebFreigabe::Alle());
    } catch (const std::exception&) {
      kunde.reset();
    }
  }
  return betriebe::ResolveDocumentRecipient(&d, kunde ? &*kunde : nullptr);
}

betriebe::Betrieb betriebForPdf(Server& s, int64_t betriebID) {
  betriebe::Betrieb b = betriebe::Repository(s.DB).Get(betriebID);
  betriebe::ApplyGlobalPdfLayout(s.DB, &b);
  return b;
}

bool embedXRechnungInPDF(Server& s) { return settings::Get(s.DB, "embed_xml_in_pdf", "1") == "1"; }

void prepareXRechnungDocument(Server& s, betriebe::Document& d, const betriebe::Betrieb& b) {
  if (settings::Get(s.DB, "vat_taxation_type", "soll") == "ist") d.IstTaxation = true;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  // What the PDF prints below the totals: the payment link of an open
  // invoice and the down payments this invoice deducts.
  if (d.Zahlungslink.empty()) d.Zahlungslink = betriebe::zahlungslinkLaden(repo, d);
  if (d.DocumentType == "invoice" && d.Anzahlungen.empty()) d.Anzahlungen = betriebe::AnzahlungenZurSchlussrechnung(repo, d.ID);
  if (!ausgabeLastschrift(d.PaymentMethod)) return;
  // The creditor id: the business's main bank account first, then the one
  // with the business's IBAN, then any; default accounts before others.
  d.SepaCreditorID.reset();
  try {
    const std::string iban = ausgabeOhneLeer(b.BankIBAN.value_or(""));
    auto row = s.DB.queryOpt(
        "SELECT TRIM(`sepa_creditor_id`) FROM `bank_accounts` WHERE TRIM(COALESCE(`sepa_creditor_id`, '')) <> '' "
        "ORDER BY CASE WHEN `id` = ? THEN 0 WHEN REPLACE(REPLACE(`iban`, ' ', ''), '\t', '') = ? THEN 1 ELSE 2 END, "
        "`is_default` DESC, `id` LIMIT 1",
        {b.MainDBBankAccountID ? db::Value(*b.MainDBBankAccountID) : db::Value(),
         iban.empty() ? db::Value() : db::Value(iban)});
    if (row) d.SepaCreditorID = row->get<std::string>(0);
  } catch (const std::exception& e) {
    log::line("Gläubiger-ID für Beleg " + std::to_string(d.ID) + ": " + e.what());
  }
  if (!trim(d.SepaMandateReference.value_or("")).empty() || d.CustomerID <= 0) return;
  try {
    auto row = s.DB.queryOpt(
        "SELECT `mandate_reference`, `iban` FROM `customer_sepa_mandates` WHERE `customer_id` = ? AND "
        "(`betrieb_id` = ? OR `betrieb_id` = 0) AND `status` = 'active' ORDER BY `sign_date` DESC, `id` DESC LIMIT 1",
        {d.CustomerID, d.BetriebID});
    if (row) {
      d.SepaMandateReference = row->get<std::string>(0);
      d.SepaMandateIBAN = row->get<std::string>(1);
    }
  } catch (const std::exception& e) {
    log::line("SEPA-Mandat für Beleg " + std::to_string(d.ID) + ": " + e.what());
  }
}

std::string xrechnungXML(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                         const betriebe::Customer& empfaenger, bool cii) {
  auto p = ausgabeParteien(s, d, b, empfaenger);
  return cii ? erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse)
             : erechnung::GenerateXRechnungUBL(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
}

std::string sanitizeDocumentNumber(const std::string& nummer) {
  std::string out;
  bool lauf = false;
  for (unsigned char c : nummer) {
    if (std::isalnum(c) && c < 0x80) {
      out += char(c);
      lauf = false;
    } else if (c == '_' || c == '-') {
      out += char(c);
      lauf = false;
    } else if (!lauf) {
      out += '_';
      lauf = true;
    }
  }
  return out;
}

bool belegFinal(const betriebe::Document& d) {
  if (d.DocumentType == "offer") {
    const std::string n = toLower(d.DocumentNumber);
    return !(n.empty() || n.rfind("e-", 0) == 0 || n.rfind("entwurf-", 0) == 0);
  }
  return d.IsLocked;
}

std::string belegPdfPrefix(const betriebe::Document& d) {
  if (d.DocumentType == "offer") return "Angebot_";
  if (d.DocumentType == "credit_note")
    return (d.ParentCancelledByDocumentID && *d.ParentCancelledByDocumentID == d.ID) ? "Stornorechnung_"
                                                                                    : "Korrekturrechnung_";
  if (d.DocumentType == "self_billing") return "Gutschrift_";
  if (d.DocumentType == "delivery_note") return "Lieferschein_";
  return "Rechnung_";
}

std::string belegPdfDateiname(const betriebe::Document& d, bool final) {
  return belegPdfPrefix(d) + (final ? "" : "Entwurf_") + sanitizeDocumentNumber(d.DocumentNumber) + ".pdf";
}

void handleDocumentPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, false);
  if (!beleg) return;
  betriebe::Document& d = *beleg;
  betriebe::Betrieb b;
  try {
    b = betriebForPdf(s, d.BetriebID);
  } catch (const std::exception& e) {
    log::line(std::string("Betrieb für PDF laden: ") + e.what());
    httpd::httpError(w, "interner Fehler", 500);
    return;
  }
  betriebe::DocumentRecipient empf = documentRecipient(s, d);
  prepareXRechnungDocument(s, d, b);
  const bool final = belegFinal(d);

  std::string xml;
  const bool einbetten = embedXRechnungInPDF(s) || ersterWert(r, "zugferd") == "1";
  if (final && d.Status != "draft" && ausgabeRechnungsArt(d) && einbetten) {
    try {
      auto p = ausgabeParteien(s, d, b, empf.Recipient);
      xml = erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
    } catch (const std::exception& e) {
      httpd::httpError(w, std::string("ZUGFeRD-PDF konnte nicht erzeugt werden: ") + e.what(), 400);
      return;
    }
  }
  // A final offer or a locked delivery note carries its business-document
  // XML versions; a version that cannot be made is left out and logged.
  std::vector<pdfa::Anhang> anhaenge;
  if (final && (d.DocumentType == "offer" || d.DocumentType == "delivery_note") &&
      settings::Get(s.DB, "geschaeftsdokument_xml_in_pdf", "1") == "1") {
    auto g = erechnung::GeschaeftsdokumentPDFAnhaenge(d, b, &empf.Recipient);
    for (const auto& f : g.Fehler)
      log::line("XML im PDF zu " + d.DocumentNumber + ": " + f + " - PDF ohne diese Fassung");
    anhaenge = std::move(g.Anhaenge);
  }
  std::string pdf;
  try {
    pdf = betriebe::GeneratePDFMitAnhaengen(d, b, empf.AddressBlock, s.UploadsDir, xml, anhaenge);
  } catch (const std::exception& e) {
    log::line("PDF-Erzeugung für Beleg " + std::to_string(d.ID) + " fehlgeschlagen: " + e.what());
    httpd::httpError(w, "PDF konnte nicht erzeugt werden", 500);
    return;
  }
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  if (final) ausgabeDownloaded(s, d.ID);
  auto& h = w.header();
  h.set("Content-Type", "application/pdf");
  h.set("Content-Disposition", httpd::dispositionKopf("attachment", belegPdfDateiname(d, final)));
  h.set("Content-Length", std::to_string(pdf.size()));
  h.set("Cache-Control", "private, max-age=0");
  w.writeHeader(200);
  w.write(pdf);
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
  betriebe::Betrieb b;
  try {
    b = betriebe::Repository(s.DB).Get(d.BetriebID);
  } catch (const std::exception& e) {
    log::line(std::string("Betrieb für XRechnung laden: ") + e.what());
    httpd::httpError(w, "interner Fehler", 500);
    return;
  }
  betriebe::DocumentRecipient empf = documentRecipient(s, d);
  prepareXRechnungDocument(s, d, b);
  std::string syntax = toLower(trim(ersterWert(r, "syntax")));
  if (syntax.empty()) syntax = toLower(trim(ersterWert(r, "format")));
  syntax = syntax == "cii" ? "cii" : "ubl";
  std::string xml;
  try {
    auto p = ausgabeParteien(s, d, b, empf.Recipient);
    xml = syntax == "cii" ? erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse)
                          : erechnung::GenerateXRechnungUBL(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
  } catch (const std::exception& e) {
    log::line("XRechnung zu Beleg " + std::to_string(d.ID) + ": " + e.what());
    flash::Set(w, r, "error", e.what());
    httpd::redirect(w, r, seite, 303);
    return;
  }
  const std::string nummer = sanitizeDocumentNumber(d.DocumentNumber);
  std::chrono::year_month_day tag{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  {
    int y = 0;
    unsigned m = 0, t = 0;
    if (std::sscanf(d.DocumentDate.c_str(), "%4d-%2u-%2u", &y, &m, &t) == 3) {
      std::chrono::year_month_day kandidat{std::chrono::year(y), std::chrono::month(m), std::chrono::day(t)};
      if (kandidat.ok()) tag = kandidat;
    }
  }
  const std::string rel = uploadpath::Dated("betriebe/invoices", "xrechnung_" + nummer + ".xml", tag);
  try {
    const std::filesystem::path ziel = uploadpath::Resolve(s.UploadsDir, rel);
    std::filesystem::create_directories(ziel.parent_path());
    std::ofstream f(ziel, std::ios::binary | std::ios::trunc);
    f << xml;
    f.close();
    if (!f) throw std::runtime_error("Schreiben fehlgeschlagen");
  } catch (const std::exception& e) {
    log::line(std::string("XRechnung speichern: ") + e.what());
    httpd::httpError(w, "XRechnung konnte nicht gespeichert werden", 500);
    return;
  }
  try {
    s.DB.exec("UPDATE `documents` SET `xrechnung_path` = ? WHERE `id` = ?", {rel, d.ID});
  } catch (const std::exception&) {
    httpd::httpError(w, "XRechnung-Pfad konnte nicht gespeichert werden", 500);
    return;
  }
  ausgabeDownloaded(s, d.ID);
  const auth::User* u = userFromContext(r);
  boost::json::value neu = boost::json::object{{"syntax", syntax}};
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "xrechnung_generate", "document",
                   std::to_string(d.ID), &r, nullptr, &neu);
  auto& h = w.header();
  h.set("Content-Type", "application/xml; charset=UTF-8");
  h.set("Content-Disposition", httpd::dispositionKopf("attachment", "xrechnung_" + nummer + "_" + syntax + ".xml"));
  h.set("Content-Length", std::to_string(xml.size()));
  w.writeHeader(200);
  w.write(xml);
}

void handleDocumentPdfPreview(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, false);
  if (!beleg) return;
  betriebe::Document& d = *beleg;
  betriebe::Betrieb b;
  try {
    b = betriebForPdf(s, d.BetriebID);
  } catch (const std::exception& e) {
    log::line(std::string("Betrieb für PDF-Vorschau laden: ") + e.what());
    httpd::httpError(w, "interner Fehler", 500);
    return;
  }
  betriebe::DocumentRecipient empf = documentRecipient(s, d);
  prepareXRechnungDocument(s, d, b);
  const bool empfaenger = d.DocumentType == "self_billing" ? !empf.AddressBlock.empty() : d.CustomerID > 0;
  std::string xml;
  if (d.IsLocked && d.Status != "draft" && ausgabeRechnungsArt(d) && empfaenger &&
      embedXRechnungInPDF(s)) {
    try {
      auto p = ausgabeParteien(s, d, b, empf.Recipient);
      xml = erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
    } catch (const std::exception&) {
      xml.clear();  // the preview shows the document without it
    }
  }
  std::string pdf;
  try {
    pdf = betriebe::GeneratePDF(d, b, empf.AddressBlock, s.UploadsDir, xml);
  } catch (const std::exception& e) {
    log::line("PDF-Vorschau für Beleg " + std::to_string(d.ID) + " fehlgeschlagen: " + e.what());
    httpd::httpError(w, "PDF konnte nicht erzeugt werden", 500);
    return;
  }
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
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
