/*
 * Picks the format of a document mail and turns it into attachments. Choice and building are
 * linked by the format key, a string such as "pdf+xrechnung_cii": versandformatFuer takes it from
 * the customer, the Leitweg-ID or the system settings, and the two Anhaenge functions cut it apart
 * again to see which files it asks for. A new key therefore needs its place in the description,
 * the XML check and the builder alike.
 */
#include "web/belege/versandformat.h"

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "erechnung/erechnung.h"
#include "settings/settings.h"
#include "web/belege/ausgabe.h"
#include "web/belege/beleg_vorbereitung.h"
#include "web/belege/finalisieren.h"
#include "web/belege/geschaeftsdokumente_xml.h"
#include "web/server.h"

namespace kh::web {

namespace {

// Every type string not named here, unknown ones included, counts as invoice-like in the functions
// below.
bool versandformatGeschaeftsdokument(const std::string& art) { return art == "offer" || art == "delivery_note"; }

// A key the list does not hold comes back as it is, so the form shows the bare key rather than an
// empty name.
std::string versandformatVorgabeName(const std::vector<betriebe::Versandformat>& liste, const std::string& wert) {
  for (const auto& f : liste)
    if (f.Wert == wert) return f.Name;
  return wert;
}

}  // namespace

// The result becomes the tail of format keys and is later compared with "cii", so it has to stay
// in lower case.
std::string xrechnungSyntaxSystem(Server& s) {
  return toLower(trim(settings::Get(s.DB, "xrechnung_format", "UBL"))) == "cii" ? "cii" : "ubl";
}

std::string systemVersandformat(Server& s, const std::string& art) {
  if (versandformatGeschaeftsdokument(art))
    return betriebe::GeschaeftsdokumentVersandformat(xmlStandardFormat(s, art));
  if (embedXRechnungInPDF(s)) return "zugferd";
  return "pdf+xrechnung_" + xrechnungSyntaxSystem(s);
}

// The first source that yields something wins: with "pdf" at the customer and a Leitweg-ID on the
// invoice the result is "pdf" from "kunde". With kunde null only the document's own Leitweg-ID and
// the system default are left.
VersandformatWahl versandformatFuer(Server& s, const betriebe::Document& d, const betriebe::Customer* kunde) {
  if (kunde) {
    std::string f = kunde->KundenVersandformat(d.DocumentType);
    if (!f.empty()) return {f, "kunde"};
  }
  if (!versandformatGeschaeftsdokument(d.DocumentType)) {
    // Either ID is enough; one made of spaces counts as none because of the trim.
    const bool leitweg = !trim(d.LeitwegID.value_or("")).empty() ||
                         (kunde && !trim(kunde->LeitwegID.value_or("")).empty());
    if (leitweg) return {"xrechnung_" + xrechnungSyntaxSystem(s), "leitweg"};
  }
  return {systemVersandformat(s, d.DocumentType), "system"};
}

VersandformatAuswahl versandformatAuswahl(Server& s) {
  VersandformatAuswahl a;
  a.Rechnung = betriebe::VersandformateFuer("invoice");
  a.Angebot = betriebe::VersandformateFuer("offer");
  a.Lieferschein = betriebe::VersandformateFuer("delivery_note");
  a.RechnungVorgabe = versandformatVorgabeName(a.Rechnung, systemVersandformat(s, "invoice"));
  a.AngebotVorgabe = versandformatVorgabeName(a.Angebot, systemVersandformat(s, "offer"));
  a.LieferscheinVorgabe = versandformatVorgabeName(a.Lieferschein, systemVersandformat(s, "delivery_note"));
  return a;
}

// The exact XRechnung keys are tested before the general "pdf+" prefix, which would otherwise
// catch them. The length check keeps a bare "pdf+", which names no standard, with the plain PDF
// phrase.
std::string versandformatBeschreibung(std::string_view format) {
  if (format == "pdf") return "als PDF-Datei";
  if (format == "zugferd") return "als ZUGFeRD-PDF (mit eingebetteter XRechnung)";
  if (format == "xrechnung_cii" || format == "xrechnung_ubl") return "als XRechnung (XML)";
  if (format == "pdf+xrechnung_cii" || format == "pdf+xrechnung_ubl") return "als PDF-Datei und als XRechnung (XML)";
  if (format.size() > 4 && format.substr(0, 4) == "pdf+") return "als PDF-Datei und als XML-Datei";
  return "als PDF-Datei";
}

bool versandformatMitXML(const std::string& art, const std::string& format) {
  if (versandformatGeschaeftsdokument(art)) return betriebe::VersandformatXML(format) == "ubl";
  return !format.empty() && format != "pdf";
}

std::vector<mail::Attachment> eAnlagenAlsAnhang(betriebe::Document& d) {
  std::vector<mail::Attachment> out;
  out.reserve(d.EAnlagen.size());
  for (auto& a : d.EAnlagen) out.push_back({a.DateiName, std::move(a.Daten)});
  // The data has been moved out of the entries, so they must not stay in the list.
  d.EAnlagen.clear();
  return out;
}

std::vector<mail::Attachment> rechnungsAnhaenge(Server& s, betriebe::Document& d, const betriebe::Betrieb& b,
                                                const betriebe::Customer* empfaenger, const std::string& adresse,
                                                const std::string& format, const std::string& pdfName) {
  // Stands in for a missing recipient, so the code below needs no null checks. It must live as
  // long as kunde, which may refer to it.
  const betriebe::Customer leer;
  const betriebe::Customer& kunde = empfaenger ? *empfaenger : leer;
  prepareXRechnungDocument(s, d, b);

  bool pdf = true, eingebettet = false;
  std::string syntax;  // of a separate XRechnung file
  if (format == "pdf") {
  } else if (format == "xrechnung_cii" || format == "xrechnung_ubl") {
    pdf = false;
    // "xrechnung_" is 10 characters long, so "xrechnung_ubl" leaves "ubl".
    syntax = format.substr(10);
  } else if (format == "pdf+xrechnung_cii" || format == "pdf+xrechnung_ubl") {
    // "pdf+xrechnung_" is 14 characters long; pdf stays true, so two files result.
    syntax = format.substr(14);
  } else {
    eingebettet = true;
  }

  std::vector<mail::Attachment> out;
  if (pdf) {
    std::string xml;
    if (eingebettet) {
      // Runs for locked documents too, though their file comes from the kept PDF: a failure here
      // stops the mail before any file is made. It sits outside the PDF's try block, so the
      // message keeps its own ZUGFeRD wording.
      try {
        auto p = belegEinvoiceParteien(s, d, b, kunde);
        xml = erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
      } catch (const std::exception& e) {
        log::line(log::kFehler, "ZUGFeRD zu " + d.DocumentNumber + ": " + e.what() + " - Rechnung geht nicht hinaus");
        throw Error(std::string("ZUGFeRD-XML konnte nicht erzeugt werden: ") + e.what(), std::current_exception());
      }
    }
    std::string datei;
    // Only an unlocked document is rendered from d and signed here, with xml empty unless the
    // format embeds. A locked one is fetched by its ID.
    try {
      // A locked document goes out as it was issued.
      // (as ZUGFeRD with the e-invoice that went with it, added to a kept
      // PDF that was issued without)
      datei = !d.IsLocked  ? signPDF(s, belegPDF(s, d, b, &kunde, adresse, xml))
              : eingebettet ? finalesBelegPDFMitXRechnung(s, d.ID, true)
                            : finalesBelegPDFOhneXRechnung(s, d.ID);
    } catch (const std::exception& e) {
      throw Error(std::string("PDF konnte nicht erzeugt werden: ") + e.what(), std::current_exception());
    }
    out.push_back({pdfName, datei});
  }
  if (!syntax.empty()) {
    std::string xml;
    try {
      if (d.IsLocked) {
        xml = finaleXRechnung(s, d.ID, syntax);  // as kept at finalisation
      } else {
        auto p = belegEinvoiceParteien(s, d, b, kunde);
        xml = syntax == "cii" ? erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse)
                              : erechnung::GenerateXRechnungUBL(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
      }
    } catch (const std::exception& e) {
      throw Error(std::string("XRechnung konnte nicht erzeugt werden: ") + e.what(), std::current_exception());
    }
    out.push_back({"xrechnung_" + sanitizeDocumentNumber(d.DocumentNumber) + "_" + syntax + ".xml", std::move(xml)});
  }
  return out;
}

std::vector<mail::Attachment> geschaeftsdokumentAnhaenge(Server& s, betriebe::Document& d,
                                                         const betriebe::Betrieb& b,
                                                         const betriebe::Customer* empfaenger,
                                                         const std::string& adresse, const std::string& format,
                                                         const std::string& pdfName) {
  std::vector<mail::Attachment> out;
  std::string datei;
  try {
    // The PDF's own XML versions are made from the document as it stands,
    // without the mail's e-invoice attachments.
    betriebe::Document ohne = d;
    // Cleared on the copy alone; d needs its list for the steps below.
    ohne.EAnlagen.clear();
    datei = belegPDF(s, ohne, b, empfaenger, adresse, "");
  } catch (const std::exception& e) {
    throw Error(std::string("PDF konnte nicht erzeugt werden: ") + e.what(), std::current_exception());
  }
  out.push_back({pdfName, signPDF(s, datei)});
  // The tail after "pdf+" names the standard: "pdf+opentrans" gives "opentrans", while "pdf" gives
  // an empty string and so no XML.
  const std::string standard = format.rfind("pdf+", 0) == 0 ? format.substr(4) : "";
  const bool final = erechnung::GeschaeftsdokumentFinal(d);
  // Attachments stay in d only when a final document goes out as UBL. A draft with "pdf+ubl" gets
  // no XML, so its attachments leave as files or they would be missing from the mail.
  if (!d.EAnlagen.empty() && !(standard == "ubl" && final)) {
    for (auto& a : eAnlagenAlsAnhang(d)) out.push_back(std::move(a));
  }
  // Has to follow the step above, which settles whether d still holds attachments when the XML is
  // made from it.
  if (!standard.empty() && final) {
    try {
      auto x = erechnung::GeschaeftsdokumentXML(&d, &b, empfaenger, standard);
      out.push_back({x.DateiName, std::move(x.XML)});
    } catch (const std::exception& e) {
      throw Error("XML (" + betriebe::XMLFormatName(d.DocumentType, standard) + ") konnte nicht erzeugt werden: " +
                  e.what());
    }
  }
  return out;
}

}  // namespace kh::web
