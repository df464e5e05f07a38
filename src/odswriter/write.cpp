// Writing a File as an OpenDocument spreadsheet (ZIP archive of XML parts).
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>
#include <utility>

#include "common/error.h"
#include "common/tempdatei.h"
#include "odswriter/intern.h"
#include "ziplimit/ziplimit.h"
#include "common/uhr.h"
#include "verdichten/verdichten.h"

namespace kh::odswriter {

using namespace std::string_view_literals;

// Holds no styles of its own: the cells refer to automatic styles, which buildContentXML writes
// into content.xml.
const std::string_view kStylesXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" office:version=\"1.2\">\n"
    "<office:styles/>\n"
    "</office:document-styles>";

const std::string_view kMetaXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" office:version=\"1.2\">\n"
    "<office:meta><meta:generator>KontorBuchhaus</meta:generator></office:meta>\n"
    "</office:document-meta>";

// Lists the parts that WriteToBuffer packs under the same names; a part added there needs an entry
// here. The media type of the root entry has to equal kMimetype.
const std::string_view kManifestXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">\n"
    " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>\n"
    " <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
    " <manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>\n"
    " <manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>\n"
    " <manifest:file-entry manifest:full-path=\"settings.xml\" manifest:media-type=\"text/xml\"/>\n"
    "</manifest:manifest>";

namespace {

constexpr std::string_view kMimetype = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::string_view kXMLDeklaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Declared on the root element of content.xml. A prefix used in that part must be in this list,
// since a namespace-aware parser rejects an undeclared one.
constexpr std::pair<std::string_view, std::string_view> kNamensraeume[] = {
    {"presentation", "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"},
    {"css3t", "http://www.w3.org/TR/css3-text/"},
    {"grddl", "http://www.w3.org/2003/g/data-view#"},
    {"xhtml", "http://www.w3.org/1999/xhtml"},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
    {"xsd", "http://www.w3.org/2001/XMLSchema"},
    {"xforms", "http://www.w3.org/2002/xforms"},
    {"dom", "http://www.w3.org/2001/xml-events"},
    {"script", "urn:oasis:names:tc:opendocument:xmlns:script:1.0"},
    {"form", "urn:oasis:names:tc:opendocument:xmlns:form:1.0"},
    {"math", "http://www.w3.org/1998/Math/MathML"},
    {"office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
    {"ooo", "http://openoffice.org/2004/office"},
    {"fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
    {"ooow", "http://openoffice.org/2004/writer"},
    {"xlink", "http://www.w3.org/1999/xlink"},
    {"drawooo", "http://openoffice.org/2010/draw"},
    {"oooc", "http://openoffice.org/2004/calc"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"calcext", "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"},
    {"style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
    {"text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
    {"of", "urn:oasis:names:tc:opendocument:xmlns:of:1.2"},
    {"tableooo", "http://openoffice.org/2009/table"},
    {"draw", "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"},
    {"dr3d", "urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0"},
    {"rpt", "http://openoffice.org/2005/report"},
    {"formx", "urn:openoffice:names:experimental:ooxml-odf-interop:xmlns:form:1.0"},
    {"svg", "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"},
    {"chart", "urn:oasis:names:tc:opendocument:xmlns:chart:1.0"},
    {"table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
    {"meta", "urn:oasis:names:tc:opendocument:xmlns:meta:1.0"},
    {"loext", "urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0"},
    {"number", "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"},
    {"field", "urn:openoffice:names:experimental:ooo-ms-interop:xmlns:field:1.0"},
};

// Empty without a style; otherwise ce and the index, the name under which buildContentXML defines
// that style.
std::string styleRef(const cellValue& c) { return c.hasStyle ? "ce" + std::to_string(c.styleIndex) : std::string(); }

// The number style of a cell; empty: none.
std::string zahlenformat(const cellValue& c) {
  // The order of the tests decides when several flags are set: date, currency, percent, decimals,
  // integer. A cell with 3 decimals gets N_Z3, an integer none, and a number without these flags
  // falls through to N_Z2.
  if (c.isDate || !c.isNumber) return "";
  if (c.isCurrency) return "N_EUR";
  if (c.isPercent) return "N_P" + std::to_string(std::max(c.decimals, 0));
  if (c.hasDecimals) return c.decimals > 0 ? "N_Z" + std::to_string(c.decimals) : "N_Z0";
  if (c.isInteger) return "";
  return "N_Z2";
}

// With style 4 and two decimals this gives ce4_N_Z2, without a style ce_N_Z2. A cell without a
// number style keeps the plain reference.
std::string zellstilName(const cellValue& c) {
  std::string nf = zahlenformat(c);
  if (nf.empty()) return styleRef(c);
  return (c.hasStyle ? styleRef(c) : std::string("ce")) + "_" + nf;
}

std::string_view boldWeight(const Style& s) { return s.Font && s.Font->Bold ? "bold" : "normal"; }

// Column 3 with width 12.5 gives co3-1250. The style definition and the column that refers to it
// both get the name from here, and sheets with the same width in the same column share it.
std::string xmlColStyleName(std::int64_t col, double w) {
  double t = w * 100;
  // Like a truncating conversion, without undefined behaviour for widths
  // that do not fit.
  std::int64_t ti = std::isfinite(t) && std::fabs(t) < 9.2e18 ? static_cast<std::int64_t>(t)
                                                               : std::numeric_limits<std::int64_t>::min();
  return "co" + std::to_string(col) + "-" + std::to_string(ti);
}

void zahlAnhaengen(std::string& out, long long n) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// The attribute of zellstilName's name, written without building the name:
// a long sheet has it in most of its cells.
void stilAnhaengen(std::string& out, const cellValue& c) {
  // The cases and their order must follow zahlenformat: a name written here that zellstilName does
  // not produce would point to a style that zahlenformateSchreiben never defines.
  const bool format = !c.isDate && c.isNumber && (c.isCurrency || c.hasDecimals || !c.isInteger);
  if (!format && !c.hasStyle) return;
  out += " table:style-name=\"ce"sv;
  if (c.hasStyle) zahlAnhaengen(out, c.styleIndex);
  if (format) {
    if (c.isCurrency) {
      out += "_N_EUR"sv;
    } else if (c.isPercent) {
      out += "_N_P"sv;
      zahlAnhaengen(out, std::max(c.decimals, 0));
    } else if (c.hasDecimals) {
      out += "_N_Z"sv;
      zahlAnhaengen(out, std::max(c.decimals, 0));
    } else {
      out += "_N_Z2"sv;
    }
  }
  out += '"';
}

// Writes exactly one cell element on each path, which zeilenXML relies on for the column
// positions. The first matching kind wins, and a cell without content becomes an empty element
// that still carries its style.
void writeCell(std::string& out, const cellValue& c) {
  if (c.isDate) {
    const std::string& d = c.text;
    out += c.hasTime ? "<table:table-cell table:style-name=\"ceZeit\" office:value-type=\"date\" office:date-value=\""sv
                     : "<table:table-cell table:style-name=\"ceDatum\" office:value-type=\"date\" office:date-value=\""sv;
    out += d;
    out += "\"><text:p>"sv;
    // Rebuilds the German date from fixed positions of the ISO text: 2024-05-31 gives 31.05.2024.
    // The text must have at least 8 characters, because append throws when the start lies behind
    // the end.
    out.append(d, 8, 2).append(".").append(d, 5, 2).append(".").append(d, 0, 4);
    // Takes hour and minute, so T10:30:00 shows as 10:30; the seconds remain in the attribute
    // only.
    if (c.hasTime) out.append(" ").append(d, 11, 5);
    out += "</text:p></table:table-cell>"sv;
    return;
  }
  // NaN and infinity give an empty cell that keeps its style. The test has to stand before the
  // number branches, whose formatting expects digits.
  if (c.isNumber && !std::isfinite(c.number)) {
    out += "<table:table-cell"sv;
    stilAnhaengen(out, c);
    out += "/>"sv;
    return;
  }
  if (c.isCurrency) {
    // Attribute and text come from the same rounding to 2 places: -1234.5 is written as -1234.50
    // and shown as -1234,50 with the euro sign and no thousands point.
    out += "<table:table-cell office:value-type=\"currency\" office:currency=\"EUR\" office:value=\""sv;
    out += festeStellen(c.number, 2);
    out += '"';
    stilAnhaengen(out, c);
    out += "><text:p>"sv;
    out += formatNumberDE2(c.number);
    out += " \xE2\x82\xAC</text:p></table:table-cell>"sv;
    return;
  }
  if (c.isPercent) {
    // The cell keeps the fraction; the text shows the percent number.
    const double prozent = std::strtod(festeStellen(c.number, c.decimals).c_str(), nullptr);
    out += "<table:table-cell office:value-type=\"percentage\" office:value=\""sv;
    // For 7.5 this is 75000000000 / 1e12 = 0.075. Rounding first makes the dividend a whole
    // number, so the quotient is the double closest to the decimal fraction and its shortest form
    // stays short.
    kuerzesteZahlAnhaengen(out, std::round(prozent * 1e10) / 1e12);
    out += '"';
    stilAnhaengen(out, c);
    out += "><text:p>"sv;
    germanThousandsAnhaengen(out, prozent, c.decimals);
    out += " %</text:p></table:table-cell>"sv;
    return;
  }
  if (c.isNumber) {
    // With fixed decimals the stored value is rounded as well, so it agrees with the text: 2.675
    // with 2 places is 2.67 in both. Without them the full value is stored.
    const double wert = c.hasDecimals ? std::strtod(festeStellen(c.number, c.decimals).c_str(), nullptr) : c.number;
    out += "<table:table-cell office:value-type=\"float\" office:value=\""sv;
    kuerzesteZahlAnhaengen(out, wert);
    out += '"';
    stilAnhaengen(out, c);
    out += "><text:p>"sv;
    // An integer is shown without thousands points, 5000 as 5000. A number without fixed decimals
    // shows two places, so 1234.567 keeps its value and reads 1.234,57.
    if (c.hasDecimals) germanThousandsAnhaengen(out, wert, c.decimals);
    else if (c.isInteger) kuerzesteZahlAnhaengen(out, wert);
    else germanThousandsAnhaengen(out, wert, 2);
    out += "</text:p></table:table-cell>"sv;
    return;
  }
  if (c.lines) {
    out += "<table:table-cell office:value-type=\"string\""sv;
    stilAnhaengen(out, c);
    out += '>';
    for (const TextLine& l : *c.lines) {
      out += "<text:p>"sv;
      // A link of blanks counts as none. Otherwise the address is written as given, not trimmed,
      // and stands in for a missing link text.
      if (!trimSpace(l.Href).empty()) {
        out += "<text:a xlink:type=\"simple\" xlink:href=\""sv;
        escapeXMLAnhaengen(out, l.Href);
        out += "\">"sv;
        escapeXMLAnhaengen(out, l.Text.empty() ? l.Href : l.Text);
        out += "</text:a>"sv;
      } else {
        textAbsatzAnhaengen(out, l.Text);
      }
      out += "</text:p>"sv;
    }
    out += "</table:table-cell>"sv;
    return;
  }
  if (!c.text.empty()) {
    out += "<table:table-cell office:value-type=\"string\""sv;
    stilAnhaengen(out, c);
    out += '>';
    zellAbsaetzeAnhaengen(out, c.text);
    out += "</table:table-cell>"sv;
    return;
  }
  out += "<table:table-cell"sv;
  stilAnhaengen(out, c);
  out += "/>"sv;
}

// The number styles of the sheet's cells and the cell styles combining
// them with a text style. A long table has few kinds of number cell: each
// kind is named once.
void formateSammeln(const sheet& sh, std::set<std::string>& formate,
                    std::map<std::string, std::pair<std::string, std::string>>& kombiniert) {
  // One tuple per kind of number cell. The style index is set to 0 where the cell has no style, so
  // that a meaningless value does not make a new kind. A field that begins to influence the style
  // names must be added here, or its cells are skipped as already seen.
  std::set<std::tuple<bool, int, bool, bool, int, bool, bool>> gesehen;
  for (const auto& [row, zellen] : sh.rows) {
    for (const auto& z : zellen) {
      const cellValue& c = z.value;
      if (c.isDate || !c.isNumber) continue;
      if (!gesehen.emplace(c.hasStyle, c.hasStyle ? c.styleIndex : 0, c.isCurrency, c.hasDecimals,
                           c.hasDecimals ? c.decimals : 0, c.isInteger, c.isPercent)
               .second)
        continue;
      std::string nf = zahlenformat(c);
      if (nf.empty()) continue;
      formate.insert(nf);
      // Maps the combined name to the text style and the number style it is made of; without a
      // text style the first part is empty.
      kombiniert.try_emplace(zellstilName(c), styleRef(c), nf);
    }
  }
}

// Merges the styles of the cells in memory with those noted for rows already moved to a temporary
// file. Set and map are sorted, so a name is defined once and the order does not depend on the
// cells.
void zahlenformateSchreiben(std::string& out, const File& f) {
  std::set<std::string> formate;
  std::map<std::string, std::pair<std::string, std::string>> kombiniert;
  for (const auto& sh : f.sheets()) {
    formateSammeln(*sh, formate, kombiniert);
    if (sh->ablage) {
      formate.insert(sh->ablage->formate.begin(), sh->ablage->formate.end());
      for (const auto& [name, paar] : sh->ablage->kombiniert) kombiniert.try_emplace(name, paar);
    }
  }
  for (const std::string& nf : formate) {
    if (nf == "N_EUR") {
      out +=
          "<number:currency-style style:name=\"N_EUR\"><number:number number:decimal-places=\"2\" "
          "number:min-decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
          "<number:text> </number:text><number:currency-symbol number:language=\"de\" number:country=\"DE\">"
          "\xE2\x82\xAC</number:currency-symbol></number:currency-style>\n";
      continue;
    }
    // The places are read from the digits behind the three-character prefix: N_P2 gives 2. What is
    // neither N_EUR nor N_P is treated as N_Z.
    if (nf.compare(0, 3, "N_P") == 0) {
      const std::string ds = std::to_string(std::atoi(nf.c_str() + 3));
      out += "<number:percentage-style style:name=\"" + nf + "\"><number:number number:decimal-places=\"" + ds +
             "\" number:min-decimal-places=\"" + ds +
             "\" number:min-integer-digits=\"1\" number:grouping=\"true\"/><number:text> %</number:text>"
             "</number:percentage-style>\n";
      continue;
    }
    int d = std::atoi(nf.c_str() + 3);
    std::string ds = std::to_string(d);
    out += "<number:number-style style:name=\"" + nf + "\"><number:number number:decimal-places=\"" + ds +
           "\" number:min-decimal-places=\"" + ds +
           "\" number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>\n";
  }
  for (const auto& [name, paar] : kombiniert) {
    const auto& [ref, nf] = paar;
    out += "<style:style style:name=\"" + name + "\" style:family=\"table-cell\" style:data-style-name=\"" + nf + "\">";
    // Text properties only for a reference to a registered style.
    if (ref.size() > 2) {
      char* ende = nullptr;
      // Reads the index behind ce; an index without a registered style leaves a cell style with
      // the number format alone.
      long k = std::strtol(ref.c_str() + 2, &ende, 10);
      if (*ende == '\0' && k >= 0 && static_cast<size_t>(k) < f.styles().size())
        out += "<style:text-properties fo:font-weight=\"" + std::string(boldWeight(f.styles()[k])) + "\"/>";
    }
    out += "</style:style>\n";
  }
}

// Pieces of content.xml are handed on once they are this large.
constexpr std::size_t kAbgabe = std::size_t(1) << 20;

}  // namespace

zeilenAblage::zeilenAblage() {
  const int fd = tempdatei::namenlos();
  // Opened for writing and reading, since buildContentXML reads the rows back through the same
  // stream. On success the stream owns the descriptor, so the destructor closes only the stream;
  // if fdopen fails the descriptor must be closed by hand.
  datei = ::fdopen(fd, "w+b");
  if (!datei) {
    ::close(fd);
    throw Error("temporäre Datei konnte nicht angelegt werden: " + std::string(std::strerror(errno)));
  }
}

zeilenAblage::~zeilenAblage() {
  if (datei) std::fclose(datei);
}

// Both bounds are included. A row that is not stored still gives maxCol empty cells, so that later
// rows keep their position.
void zeilenXML(std::string& out, const sheet& sh, std::int64_t von, std::int64_t bis) {
  static const std::vector<sheet::Zelle> leer;
  for (std::int64_t r = von; r <= bis; ++r) {
    auto row = sh.rows.find(r);
    const auto& zellen = row == sh.rows.end() ? leer : row->second;
    auto it = zellen.begin();
    out += "<table:table-row>"sv;
    for (std::int64_t c = 1; c <= sh.maxCol; ++c) {
      // The iterator only moves forward, so the cells of a row must be sorted by column without
      // duplicates. Cells in columns 1 and 3 with maxCol 4 give cell, empty, cell, empty.
      if (it != zellen.end() && it->col == c) {
        writeCell(out, it->value);
        ++it;
      } else {
        out += "<table:table-cell/>"sv;
      }
    }
    out += "</table:table-row>\n"sv;
  }
}

// Must run while the cells are still in sh.rows. In content.xml the styles stand before the rows,
// so what moved rows use has to be known without reading their text again.
void zellenVermerken(zeilenAblage& a, const sheet& sh) {
  for (const auto& [row, zellen] : sh.rows)
    for (const auto& z : zellen) {
      a.datum = a.datum || (z.value.isDate && !z.value.hasTime);
      a.zeit = a.zeit || (z.value.isDate && z.value.hasTime);
    }
  formateSammeln(sh, a.formate, a.kombiniert);
}

// Without ausgabe the whole document is returned; with it the text is handed over in pieces and
// the return value is empty. namen must have one entry per sheet, in the same order.
std::string buildContentXML(const File& f, const std::vector<std::string>& namen,
                            const std::function<void(std::string_view)>& ausgabe) {
  std::string out;
  std::uint64_t schaetzung = 4096;
  // About 80 bytes a cell in a table of texts and numbers: an estimate
  // below that copies the whole text once more when the string grows.
  for (const auto& sh : f.sheets()) schaetzung += std::uint64_t(sh->maxRow) * std::uint64_t(sh->maxCol) * 96;
  // The cap matters because one far cell makes rows times columns large while the sheet is nearly
  // empty.
  out.reserve(std::min<std::uint64_t>(schaetzung, ausgabe ? 2 * kAbgabe : std::uint64_t(1) << 28));
  // ausgabe has to be done with the view when it returns, because the buffer is then cleared and
  // reused. Less than 1 MiB is held back until more text follows or the document ends.
  auto abgeben = [&] {
    if (!ausgabe || out.size() < kAbgabe) return;
    ausgabe(out);
    out.clear();
  };

  out += kXMLDeklaration;
  out += "<office:document-content";
  for (const auto& [prefix, ns] : kNamensraeume) {
    out += " xmlns:";
    out += prefix;
    out += "=\"";
    out += ns;
    out += '"';
  }
  out += " office:version=\"1.2\">\n";
  out += "<office:automatic-styles>\n";

  // Style names must be unique in the document, so two sheets with the same column and width use
  // one definition.
  std::set<std::string> spalten;
  for (const auto& sh : f.sheets()) {
    for (const auto& [col, w] : sh->colWidths) {
      std::string name = xmlColStyleName(col, w);
      if (!spalten.insert(name).second) continue;
      // One width unit counts as 0.18 cm, so a width of 10 gives 1.800cm.
      out += "<style:style style:name=\"" + name +
             "\" style:family=\"table-column\"><style:table-column-properties fo:break-before=\"auto\" "
             "style:column-width=\"" +
             festeStellen(0.18 * w, 3) + "cm\"/></style:style>\n";
    }
  }
  // The date styles are written only if some cell uses them. For rows already moved out the answer
  // comes from the flags set by zellenVermerken.
  bool datum = false, zeit = false;
  for (const auto& sh : f.sheets()) {
    for (const auto& [row, zellen] : sh->rows)
      for (const auto& z : zellen) {
        datum = datum || (z.value.isDate && !z.value.hasTime);
        zeit = zeit || (z.value.isDate && z.value.hasTime);
      }
    datum = datum || (sh->ablage && sh->ablage->datum);
    zeit = zeit || (sh->ablage && sh->ablage->zeit);
  }
  if (datum) {
    out +=
        "<number:date-style style:name=\"N_DATUM\"><number:day number:style=\"long\"/><number:text>.</number:text>"
        "<number:month number:style=\"long\"/><number:text>.</number:text><number:year number:style=\"long\"/>"
        "</number:date-style>\n";
    out += "<style:style style:name=\"ceDatum\" style:family=\"table-cell\" style:data-style-name=\"N_DATUM\"/>\n";
  }
  if (zeit) {
    out +=
        "<number:date-style style:name=\"N_ZEIT\"><number:day number:style=\"long\"/><number:text>.</number:text>"
        "<number:month number:style=\"long\"/><number:text>.</number:text><number:year number:style=\"long\"/>"
        "<number:text> </number:text><number:hours number:style=\"long\"/><number:text>:</number:text>"
        "<number:minutes number:style=\"long\"/></number:date-style>\n";
    out += "<style:style style:name=\"ceZeit\" style:family=\"table-cell\" style:data-style-name=\"N_ZEIT\"/>\n";
  }
  for (size_t k = 0; k < f.styles().size(); ++k) {
    out += "<style:style style:name=\"ce" + std::to_string(k) +
           "\" style:family=\"table-cell\"><style:text-properties fo:font-weight=\"" +
           std::string(boldWeight(f.styles()[k])) + "\"/></style:style>\n";
  }
  zahlenformateSchreiben(out, f);
  out += "</office:automatic-styles>\n";
  out += "<office:body><office:spreadsheet>\n";

  for (size_t i = 0; i < f.sheets().size(); ++i) {
    const sheet& sh = *f.sheets()[i];
    out += "<table:table table:name=\"";
    escapeXMLAnhaengen(out, namen[i]);
    out += "\">\n";
    // An empty sheet still gets one column and one row with an empty cell, since a table element
    // needs a row.
    if (sh.maxCol == 0 || sh.maxRow == 0) {
      out += "<table:table-column/><table:table-row><table:table-cell/></table:table-row></table:table>\n";
      continue;
    }
    for (std::int64_t c = 1; c <= sh.maxCol; ++c) {
      auto w = sh.colWidths.find(c);
      if (w == sh.colWidths.end()) {
        out += "<table:table-column/>\n";
      } else {
        out += "<table:table-column table:style-name=\"" + xmlColStyleName(c, w->second) + "\"/>\n";
      }
    }
    // Rows 1 to flushedRows stand in the file as finished XML and are copied unchanged, ahead of
    // the rows still in memory.
    if (sh.ablage && sh.flushedRows > 0) {
      std::FILE* a = sh.ablage->datei;
      // Brings buffered rows into the file before reading; a write that fails, for instance on a
      // full disk, can surface here.
      if (std::fflush(a) != 0) tempdatei::fehler("ausgelagerte Zeilen konnten nicht geschrieben werden", errno);
      if (std::fseek(a, 0, SEEK_SET) != 0)
        throw Error("ausgelagerte Zeilen konnten nicht gelesen werden: " + std::string(std::strerror(errno)));
      char buf[65536];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, a)) > 0) {
        out.append(buf, n);
        abgeben();
      }
      // fread gives 0 at the end as well as on an error; without this test a failed read would cut
      // the table short unnoticed.
      if (std::ferror(a))
        throw Error("ausgelagerte Zeilen konnten nicht gelesen werden: " + std::string(std::strerror(errno)));
    }
    // Blocks of 1000 rows give abgeben a chance between them: 2500 rows go as 1 to 1000, 1001 to
    // 2000 and 2001 to 2500.
    for (std::int64_t r = sh.flushedRows + 1; r <= sh.maxRow; r += 1000) {
      zeilenXML(out, sh, r, std::min(sh.maxRow, r + 999));
      abgeben();
    }
    out += "</table:table>\n";
  }

  bool filter = false;
  int k = 0;
  for (size_t i = 0; i < f.sheets().size(); ++i) {
    const sheet& sh = *f.sheets()[i];
    if (sh.autoFilter.empty()) continue;
    // The enclosing element is opened with the first filter only, so a file without filters has
    // none.
    if (!filter) out += "<table:database-ranges>";
    filter = true;
    // The sheet name is quoted and an apostrophe in it doubled, so Plan'24 becomes 'Plan''24'. For
    // Daten and A1:F1 the address is 'Daten'.A1:'Daten'.F1 before XML escaping.
    std::string q = "'";
    for (char c : namen[i]) {
      q.push_back(c);
      if (c == '\'') q.push_back('\'');
    }
    q += "'";
    size_t p = sh.autoFilter.find(':');
    std::string von = sh.autoFilter.substr(0, p);
    std::string bis = p == std::string::npos ? std::string() : sh.autoFilter.substr(p + 1);
    out += "<table:database-range table:name=\"__Anonymous_Sheet_DB__" + std::to_string(k++) +
           "\" table:target-range-address=\"" + escapeXML(q + "." + von + ":" + q + "." + bis) +
           "\" table:display-filter-buttons=\"true\"/>";
  }
  if (filter) out += "</table:database-ranges>\n";
  out += "</office:spreadsheet></office:body></office:document-content>";
  if (!ausgabe) return out;
  ausgabe(out);
  return {};
}

std::string settingsXML(const File& f, const std::vector<std::string>& namen) {
  std::string out(kXMLDeklaration);
  out +=
      "<office:document-settings xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" office:version=\"1.2\">\n";
  bool eingefroren = false;
  for (const auto& sh : f.sheets()) eingefroren = eingefroren || sh->freezeRows > 0;
  if (!eingefroren) {
    out +=
        "<office:settings><config:config-item-set config:name=\"ooo:view-settings\"><config:config-item "
        "config:name=\"VisibleAreaTop\" config:type=\"int\">0</config:config-item></config:config-item-set>"
        "</office:settings>\n";
    out += "</office:document-settings>";
    return out;
  }
  out +=
      "<office:settings><config:config-item-set config:name=\"ooo:view-settings\"><config:config-item-map-indexed "
      "config:name=\"Views\"><config:config-item-map-entry><config:config-item config:name=\"ViewId\" "
      "config:type=\"string\">view1</config:config-item><config:config-item-map-named config:name=\"Tables\">";
  for (size_t i = 0; i < f.sheets().size(); ++i) {
    const sheet& sh = *f.sheets()[i];
    if (sh.freezeRows <= 0) continue;
    out += "<config:config-item-map-entry config:name=\"" + escapeXML(namen[i]) + "\">";
    const std::string n = std::to_string(sh.freezeRows);
    const std::pair<std::string_view, std::string_view> items[] = {
        {"HorizontalSplitMode", "short"}, {"VerticalSplitMode", "short"}, {"HorizontalSplitPosition", "int"},
        {"VerticalSplitPosition", "int"}, {"ActiveSplitRange", "short"},  {"PositionLeft", "int"},
        {"PositionRight", "int"},         {"PositionTop", "int"},         {"PositionBottom", "int"},
    };
    // Belongs to items by position, so both lists must keep the same 9 places. With one frozen
    // row, VerticalSplitPosition and PositionBottom are both 1.
    const std::string werte[] = {"0", "2", "0", n, "2", "0", "0", "0", n};
    for (size_t j = 0; j < 9; ++j) {
      out += "<config:config-item config:name=\"";
      out += items[j].first;
      out += "\" config:type=\"";
      out += items[j].second;
      out += "\">" + werte[j] + "</config:config-item>";
    }
    out += "</config:config-item-map-entry>";
  }
  out += "</config:config-item-map-named>";
  out += "</config:config-item-map-entry></config:config-item-map-indexed></config:config-item-set></office:settings>\n";
  out += "</office:document-settings>";
  return out;
}

namespace {

// Removes the temporary file on every way out.
struct TempDatei {
  // Empty means that no file is owned and the destructor has nothing to delete.
  std::string pfad;
  TempDatei() = default;
  explicit TempDatei(std::string p) : pfad(std::move(p)) {}
  // Clears the source, so that only one object deletes the file.
  TempDatei(TempDatei&& o) noexcept : pfad(std::exchange(o.pfad, {})) {}
  TempDatei& operator=(TempDatei&& o) noexcept {
    // The file held before goes to o and is deleted with it.
    std::swap(pfad, o.pfad);
    return *this;
  }
  ~TempDatei() {
    if (!pfad.empty()) ::unlink(pfad.c_str());
  }
};

// The best of zlib's fast levels (1 to 3 take about the same time): on a
// sheet of tens of thousands of rows level 6 took about a third of the whole
// export, for a file about half the size.
constexpr zip_uint32_t kDeflateStufe = 3;

// Text and codes are read before zip_discard, because the error belongs to the archive and is
// freed with it. The archive is gone afterwards, so a caller must not touch za again.
[[noreturn]] void zipFehler(zip_t* za) {
  zip_error_t* e = zip_get_error(za);
  std::string text = ziplimit::zipFehlertext(zip_error_code_zip(e), zip_error_code_system(e));
  const int system = zip_error_code_system(e);
  // The system code is an errno only for this error type; for others the same number could mean
  // something else.
  const bool voll = zip_error_system_type(e) == ZIP_ET_SYS && (system == ENOSPC || system == EDQUOT);
  zip_discard(za);
  // the archive is written into a temporary file: its full disk is said there
  if (voll) tempdatei::fehler(text, system);
  throw Error(text);
}

void eintragHinzufuegen(zip_t* za, const char* name, std::string_view daten, bool komprimiert, DosZeit zeit) {
  // The 0 means that libzip neither copies nor frees the data. It is read at zip_close, so daten
  // must live until then.
  zip_source_t* src = zip_source_buffer(za, daten.data(), daten.size(), 0);
  if (!src) zipFehler(za);
  zip_int64_t idx = zip_file_add(za, name, src, ZIP_FL_OVERWRITE);
  // Ownership of the source passes to the archive only on success.
  if (idx < 0) {
    zip_source_free(src);
    zipFehler(za);
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), komprimiert ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                               komprimiert ? kDeflateStufe : 0) < 0 ||
      zip_file_set_dostime(za, static_cast<zip_uint64_t>(idx), zeit.zeit, zeit.datum, 0) < 0)
    zipFehler(za);
}

}  // namespace

// A new empty temporary file whose name ends in the suffix.
TempDatei neueTempDatei(const char* suffix) {
  // Only the path is needed, since libzip opens the file itself; the object returned deletes it.
  tempdatei::Datei d = tempdatei::anlegen("odswriter-", suffix);
  ::close(d.fd);
  return TempDatei{d.pfad.string()};
}

std::string File::WriteToBuffer() const {
  const DosZeit zeit = dosDatumZeit(uhr::jetztSekunden());
  // content.xml and settings.xml must use the same sheet names, so they are worked out once.
  const std::vector<std::string> namen = ausgabeNamen(*this);
  // content.xml goes into the compressor in pieces while it is written, so
  // that it never stands whole in memory; a long sheet is compressed on
  // several cores.
  verdichten::ParallelDeflate pd(verdichten::ImSpeicher{}, kDeflateStufe);
  buildContentXML(*this, namen, [&](std::string_view teil) { pd.schreiben(teil); });
  verdichten::Verdichtet content = pd.abschliessen();
  const std::string settings = settingsXML(*this, namen);

  TempDatei temp = neueTempDatei(".ods");
  int fehler = 0;
  // The file already exists and is empty; ZIP_TRUNCATE makes libzip start a new archive instead of
  // reading it.
  zip_t* za = zip_open(temp.pfad.c_str(), ZIP_TRUNCATE, &fehler);
  if (!za) throw Error(ziplimit::zipFehlertext(fehler, errno));
  // The mimetype entry must be first and uncompressed, so that the document type can be recognised
  // from the first bytes of the file.
  eintragHinzufuegen(za, "mimetype", kMimetype, false, zeit);
  {
    zip_source_t* src = verdichten::vorverdichtet(za, std::move(content));
    if (!src) zipFehler(za);
    zip_int64_t idx = zip_file_add(za, "content.xml", src, ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      zipFehler(za);
    }
    // Deflate like the stream: libzip copies it as it is.
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) < 0 ||
        zip_file_set_dostime(za, static_cast<zip_uint64_t>(idx), zeit.zeit, zeit.datum, 0) < 0)
      zipFehler(za);
  }
  eintragHinzufuegen(za, "styles.xml", kStylesXML, true, zeit);
  eintragHinzufuegen(za, "meta.xml", kMetaXML, true, zeit);
  eintragHinzufuegen(za, "settings.xml", settings, true, zeit);
  zip_int64_t dir_idx = zip_dir_add(za, "META-INF", 0);
  if (dir_idx < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(dir_idx), ZIP_CM_STORE, 0) < 0 ||
      zip_file_set_dostime(za, static_cast<zip_uint64_t>(dir_idx), zeit.zeit, zeit.datum, 0) < 0)
    zipFehler(za);
  eintragHinzufuegen(za, "META-INF/manifest.xml", kManifestXML, true, zeit);
  // libzip reads the sources and writes the entries only now, so the buffers passed above must
  // still be alive, and errors such as a full disk appear here. On failure the archive stays open
  // and zipFehler discards it.
  if (zip_close(za) < 0) zipFehler(za);

  std::error_code ec;
  std::ifstream in(temp.pfad, std::ios::binary);
  std::uintmax_t groesse = std::filesystem::file_size(temp.pfad, ec);
  if (!in || ec) throw Error("temporäre Datei konnte nicht gelesen werden: " + (ec ? ec.message() : std::string(std::strerror(errno))));
  std::string bytes(groesse, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(groesse)))
    throw Error("temporäre Datei konnte nicht gelesen werden: " + std::string(std::strerror(errno)));
  return bytes;
}

}  // namespace kh::odswriter
