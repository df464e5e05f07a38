// Reading the first table of an OpenDocument spreadsheet as rows of texts.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <zip.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/error.h"
#include "common/strings.h"
#include "common/xmlfehler.h"
#include "odswriter/intern.h"
#include "ziplimit/ziplimit.h"

namespace kh::odswriter {

namespace {

// Repeat counts can make a small file expand into a huge table. The texts
// of the result (with their bookkeeping) may take at most this much memory.
constexpr std::int64_t kErgebnisGrenze = 4 * ziplimit::StandardGrenze;
constexpr std::int64_t kSpaltenGrenze = 16384;
constexpr int kLeerSofort = 100;

struct Leser {
  xmlParserCtxtPtr ctxt = nullptr;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  bool rowOpen = false;
  std::int64_t rowRepeat = 1;
  std::string buf;
  bool cellOpen = false;
  bool pOpen = false;
  int n = 1;
  std::optional<std::string> v;  // the text a typed cell's value gives
  // A long run of empty cells is kept only once a filled cell follows in
  // the row, so that the trailing empty columns LibreOffice repeats up to
  // the sheet's edge cost nothing.
  std::int64_t leereZellen = 0;
  std::int64_t maxZeilen = 0;  // rows with content at most (0: no bound)
  std::int64_t zeilen = 0;     // rows with content so far, repeats counted
  bool zuVieleZeilen = false;
  std::int64_t belegt = 0;
  bool fertig = false;  // the first table has ended
  bool zuGross = false;
  bool dtd = false;
  std::string fehler;  // first XML error
};

bool ist(const xmlChar* name, const char* wert) { return std::strcmp(reinterpret_cast<const char*>(name), wert) == 0; }

// Attribute value of a SAX2 attribute record (localname, prefix, URI, value, end).
std::string_view attributWert(const xmlChar** a) {
  return std::string_view(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
}

// A positive integer (decimal, optional "+") up to the given maximum.
std::optional<std::int64_t> anzahl(std::string_view s, std::int64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    if (n > max) return std::nullopt;
  }
  return n >= 1 ? std::optional<std::int64_t>(n) : std::nullopt;
}

// A percentage cell holds the fraction (0.19 for 19 %): the text is the
// percent number with its sign, as the columns of percentages take it and
// as a column of amounts can tell it from an amount.
std::optional<std::string> odsProzentAlsText(std::string_view wert) {
  auto v = leseZahl(wert);
  if (!v) return std::nullopt;
  // The fraction times 100 in binary is off in its last place (0.07 gives
  // 7.000000000000001): the percent number is rounded to ten decimals,
  // more than a percentage cell shows.
  const double prozent = std::round(*v * 100 * 1e10) / 1e10;
  return odsZahlAlsText(kuerzesteZahl(prozent)) + " %";
}

// "2027-01-01" or "2027-01-01T10:30:00[.fraction]" as the German date (and
// time) the import readers take; a value of another form stays unread.
std::optional<std::string> odsDatumAlsText(std::string_view d) {
  auto ziffern = [](std::string_view t) {
    for (char c : t)
      if (c < '0' || c > '9') return false;
    return !t.empty();
  };
  if (d.size() < 10 || d[4] != '-' || d[7] != '-' || !ziffern(d.substr(0, 4)) || !ziffern(d.substr(5, 2)) ||
      !ziffern(d.substr(8, 2)))
    return std::nullopt;
  std::string out = std::string(d.substr(8, 2)) + "." + std::string(d.substr(5, 2)) + "." + std::string(d.substr(0, 4));
  if (d.size() == 10) return out;
  if (d[10] != 'T' || d.size() < 19 || d[13] != ':' || d[16] != ':') return std::nullopt;
  const std::string_view zeit = d.substr(11, 8);
  if (zeit != "00:00:00") out += " " + std::string(zeit);
  return out;
}

std::optional<std::string> odsWahrheitAlsText(std::string_view w) {
  if (w == "true") return std::string("Ja");
  if (w == "false") return std::string("Nein");
  return std::nullopt;
}

void stoppen(Leser& l) { xmlStopParser(l.ctxt); }

void zelleSchliessen(Leser& l) {
  std::string text = l.v ? std::move(*l.v) : std::move(l.buf);
  if (text.empty() && l.n > kLeerSofort) {
    l.leereZellen += l.n;
  } else {
    l.belegt += static_cast<std::int64_t>(text.size() + sizeof(std::string)) * l.n +
                static_cast<std::int64_t>(sizeof(std::string)) * l.leereZellen;
    if (l.belegt > kErgebnisGrenze) {
      l.zuGross = true;
      stoppen(l);
    } else {
      l.row.resize(l.row.size() + static_cast<size_t>(l.leereZellen));
      for (std::int64_t i = 0; i < l.n; ++i) l.row.push_back(text);
    }
    l.leereZellen = 0;
  }
  l.buf.clear();
  l.n = 1;
  l.v.reset();
  l.cellOpen = false;
}

void start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**, int nbAttr, int,
           const xmlChar** attrs) {
  Leser& l = *static_cast<Leser*>(ctx);
  if (ist(localname, "table-row")) {
    l.row.clear();
    l.leereZellen = 0;
    l.rowOpen = true;
    l.rowRepeat = 1;
    for (int i = 0; i < nbAttr; ++i) {
      const xmlChar** a = attrs + 5 * i;
      if (ist(a[0], "number-rows-repeated")) {
        if (auto r = anzahl(attributWert(a), kErgebnisGrenze)) l.rowRepeat = *r;
      }
    }
  } else if (ist(localname, "table-cell") || ist(localname, "covered-table-cell")) {
    l.buf.clear();
    l.n = 1;
    l.v.reset();
    std::string_view typ, wert, datum, wahr;
    bool hatWert = false, hatDatum = false, hatWahr = false;
    for (int i = 0; i < nbAttr; ++i) {
      const xmlChar** a = attrs + 5 * i;
      if (ist(a[0], "value-type")) {
        typ = attributWert(a);
      } else if (ist(a[0], "value")) {
        wert = attributWert(a);
        hatWert = true;
      } else if (ist(a[0], "date-value")) {
        datum = attributWert(a);
        hatDatum = true;
      } else if (ist(a[0], "boolean-value")) {
        wahr = attributWert(a);
        hatWahr = true;
      } else if (ist(a[0], "number-columns-repeated")) {
        // A sheet is at most 16384 columns wide; a larger count is no count.
        if (auto r = anzahl(attributWert(a), kSpaltenGrenze)) l.n = static_cast<int>(*r);
      }
    }
    // A typed cell is read by its value, not by the text a spreadsheet shows
    // for it in its own locale ("01/01/27", "1,234.50", "TRUE").
    if (hatWert && (typ == "float" || typ == "currency") && leseZahl(wert)) l.v = odsZahlAlsText(wert);
    else if (hatWert && typ == "percentage") l.v = odsProzentAlsText(wert);
    else if (hatDatum && typ == "date") l.v = odsDatumAlsText(datum);
    else if (hatWahr && typ == "boolean") l.v = odsWahrheitAlsText(wahr);
    l.cellOpen = true;
  } else if (ist(localname, "p")) {
    if (l.cellOpen) l.pOpen = true;
  }
}

void ende(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*) {
  Leser& l = *static_cast<Leser*>(ctx);
  if (ist(localname, "p")) {
    l.pOpen = false;
  } else if (ist(localname, "table-cell") || ist(localname, "covered-table-cell")) {
    if (l.cellOpen) zelleSchliessen(l);
  } else if (ist(localname, "table-row")) {
    if (l.cellOpen) zelleSchliessen(l);
    if (l.zuGross) return;
    if (l.rowOpen) {
      bool inhalt = false;
      for (const auto& t : l.row) inhalt = inhalt || !t.empty();
      if (inhalt && l.maxZeilen > 0) {
        l.zeilen += l.rowRepeat;
        if (l.zeilen > l.maxZeilen) {
          l.zuVieleZeilen = true;
          stoppen(l);
          return;
        }
      }
      if (inhalt) {
        std::int64_t kosten = static_cast<std::int64_t>(sizeof(l.row));
        for (const auto& t : l.row) kosten += static_cast<std::int64_t>(t.size() + sizeof(std::string));
        // The first copy is already counted cell by cell.
        l.belegt += kosten * (l.rowRepeat - 1) + static_cast<std::int64_t>(sizeof(l.row));
        if (l.belegt > kErgebnisGrenze) {
          l.zuGross = true;
          stoppen(l);
          return;
        }
        for (std::int64_t i = 1; i < l.rowRepeat; ++i) l.rows.push_back(l.row);
        l.rows.push_back(std::move(l.row));
      }
    }
    l.row.clear();
    l.rowOpen = false;
  } else if (ist(localname, "table")) {
    // Only the first table counts.
    l.fertig = true;
    stoppen(l);
  }
}

void zeichen(void* ctx, const xmlChar* ch, int len) {
  Leser& l = *static_cast<Leser*>(ctx);
  if (l.cellOpen && l.pOpen) l.buf.append(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
}

// Uploaded files bring no document type: no entity of theirs is ever
// declared, loaded or expanded.
void doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  Leser& l = *static_cast<Leser*>(ctx);
  l.dtd = true;
  stoppen(l);
}

void fehlerMelden(void* ctx, xmlErrorPtr err) {
  Leser& l = *static_cast<Leser*>(ctx);
  if (!err || err->level < XML_ERR_ERROR || !l.fehler.empty()) return;
  // In German from the error's number, never in the library's own words.
  l.fehler = XmlFehlerText(err->code, err->line, err->int2);
}

std::once_flag xmlInit;

}  // namespace

bool prologHatDoctype(std::string_view xml) {
  // A document type can only stand before the root element: the prolog is
  // walked over the declaration, comments, processing instructions and
  // blanks up to the first element; any other "<!" there counts as a
  // declaration. Text in another encoding than UTF-8 is left to the parser,
  // whose document type callback stops it as well.
  size_t i = 0;
  if (xml.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < xml.size()) {
    const char c = xml[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '<') return false;  // no XML: the parser refuses it
    std::string_view rest = xml.substr(i);
    if (rest.substr(0, 4) == "<!--") {
      const size_t e = xml.find("-->", i + 4);
      if (e == std::string_view::npos) return false;  // unterminated: the parser refuses it
      i = e + 3;
    } else if (rest.substr(0, 2) == "<?") {
      const size_t e = xml.find("?>", i + 2);
      if (e == std::string_view::npos) return false;
      i = e + 2;
    } else if (rest.substr(0, 2) == "<!") {
      return true;
    } else {
      return false;  // the root element
    }
  }
  return false;
}

std::vector<std::vector<std::string>> parseODSContentXML(std::string_view xml, std::int64_t maxZeilen) {
  if (xml.empty()) return {};
  if (xml.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    throw Error("content.xml konnte nicht als XML gelesen werden: zu groß");
  // Refused before the parser sees it: no declaration of the file is ever
  // read, so none can declare, load or expand an entity.
  if (prologHatDoctype(xml))
    throw Error("content.xml konnte nicht als XML gelesen werden: Dokumenttyp-Deklarationen (DTD) sind nicht erlaubt");
  std::call_once(xmlInit, [] { xmlInitParser(); });

  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = start;
  sax.endElementNs = ende;
  sax.characters = zeichen;
  sax.ignorableWhitespace = zeichen;
  sax.cdataBlock = zeichen;
  sax.internalSubset = doctype;
  sax.serror = fehlerMelden;

  Leser l;
  l.maxZeilen = maxZeilen;
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size()));
  if (!ctxt) throw Error("content.xml konnte nicht als XML gelesen werden: Parser nicht verfügbar");
  xmlFree(ctxt->sax);
  ctxt->sax = &sax;
  ctxt->userData = &l;
  l.ctxt = ctxt;
  // Entities are never substituted. Predefined ones in text still arrive as
  // their characters; in attribute values "&amp;" would arrive as "&#38;",
  // but the only attribute values read are numbers and counts.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
  int rc = xmlParseDocument(ctxt);
  bool wohlgeformt = ctxt->wellFormed != 0;
  ctxt->sax = nullptr;
  xmlFreeParserCtxt(ctxt);

  if (l.zuVieleZeilen) throw ErrZuVieleZeilen(maxZeilen);
  if (l.zuGross) throw ziplimit::ErrZuGross("content.xml", kErgebnisGrenze);
  if (l.dtd) throw Error("content.xml konnte nicht als XML gelesen werden: Dokumenttyp-Deklarationen (DTD) sind nicht erlaubt");
  if (!l.fertig && (rc != 0 || !wohlgeformt))
    throw Error("content.xml konnte nicht als XML gelesen werden: " + (l.fehler.empty() ? std::string("ungültiges XML") : l.fehler));
  return std::move(l.rows);
}

namespace {

using Archiv = ziplimit::Speicherarchiv;

}  // namespace

namespace {
// 100000 as "100.000".
std::string tausender(std::int64_t n) {
  std::string s = std::to_string(n), out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && (s.size() - i) % 3 == 0) out += '.';
    out += s[i];
  }
  return out;
}
}  // namespace

ErrZuVieleZeilen::ErrZuVieleZeilen(std::int64_t grenze)
    : Invalid("Die Tabelle hat mehr als " + tausender(grenze) + " Zeilen – bitte in kleinere Dateien aufteilen."),
      Grenze(grenze) {}

std::vector<std::vector<std::string>> ReadODS(std::string_view bytes, std::int64_t maxZeilen) {
  // libzip takes empty bytes for an empty archive; they are no ODS file.
  if (bytes.empty()) throw Error("Datei ist kein gültiges ZIP/ODS-Archiv: " + ziplimit::zipFehlertext(ZIP_ER_NOZIP));
  Archiv a(bytes);
  if (!a.za) throw Error("Datei ist kein gültiges ZIP/ODS-Archiv: " + a.fehler);
  auto idx = a.eintrag("content.xml");
  if (!idx) throw Error("content.xml nicht in ODS-Datei gefunden");
  std::string xml;
  try {
    xml = ziplimit::Lesen(a.za, *idx, 0);
  } catch (...) {
    rethrowWrapped("content.xml konnte nicht gelesen werden");
  }
  try {
    return parseODSContentXML(xml, maxZeilen);
  } catch (const ziplimit::ErrZuGross&) {
    rethrowWrapped("content.xml konnte nicht gelesen werden");
  }
}

bool IsODS(std::string_view bytes) {
  if (bytes.empty()) return false;
  Archiv a(bytes);
  if (!a.za) return false;
  auto idx = a.eintrag("mimetype");
  if (!idx) return false;
  zip_file_t* f = zip_fopen_index(a.za, *idx, 0);
  if (!f) return false;
  char buf[64];
  zip_int64_t n = zip_fread(f, buf, sizeof buf);
  zip_fclose(f);
  return n > 0 && std::string_view(buf, static_cast<size_t>(n)).find("opendocument") != std::string_view::npos;
}

}  // namespace kh::odswriter
