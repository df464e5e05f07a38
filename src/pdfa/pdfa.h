#pragma once
// PDF/A-3 (conformance B) for finished documents: XMP metadata, the sRGB
// output intent and embedded files as associated files, among them the
// e-invoice XML of a ZUGFeRD/Factur-X invoice.
#include <chrono>
#include <string>
#include <vector>

namespace kh::pdfa {

// A file embedded in the PDF.
struct Anhang {
  std::string Dateiname;
  std::string Daten;
  std::string MimeTyp = "application/octet-stream";
  std::string Beschreibung;
  // Relationship to the document: "Data", "Source", "Alternative",
  // "Supplement" or "Unspecified".
  std::string Beziehung = "Supplement";
};

// What the metadata say about the document.
struct Angaben {
  std::string Titel;
  std::string Autor;
  std::string Ersteller = "KontorBuchhaus";
  std::chrono::system_clock::time_point Zeit = std::chrono::system_clock::now();
};

// The name of the e-invoice inside the PDF.
inline constexpr const char* XRechnungDateiname = "xrechnung.xml";

// The files embedded into the PDF as they are (no PDF/A finishing), each
// with the time as modification date and its description. Names must be
// distinct and non-empty. Throws kh::Error when the PDF cannot be read or
// written.
std::string Einbetten(const std::string& pdf, const std::vector<Anhang>& dateien,
                      std::chrono::system_clock::time_point zeit);

// Turns the PDF into a PDF/A-3b. A non-empty invoice XML is embedded as
// "xrechnung.xml" (relationship "Alternative") and announced in the XMP with
// the Factur-X fields (conformance level "XRECHNUNG", version "1.0", type
// "INVOICE"); the further files follow. Throws kh::Error when the PDF cannot
// be read or a file cannot be embedded: a caller never gets a PDF without
// the files it asked for.
// Files the PDF already associates with itself (a PDF/A-3 made here before)
// stay associated, unless a new file takes their name.
std::string PDFA3(const std::string& pdf, const std::string& xrechnungXML, const std::vector<Anhang>& anhaenge,
                  const Angaben& angaben);

// Whether the PDF carries the e-invoice XML ("xrechnung.xml") as an
// embedded file. Throws kh::Error when the PDF cannot be read.
bool HatXRechnung(const std::string& pdf);

}  // namespace kh::pdfa
