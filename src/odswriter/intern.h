#pragma once
// Building blocks of the ODS writer and reader, shared by their source files
// and the tests.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "odswriter/odswriter.h"
#include "ziplimit/dos_zeit.h"

namespace kh::odswriter {

// References and column names.
std::pair<std::int64_t, std::int64_t> parseCellRef(std::string_view ref);  // (column, row)
std::int64_t columnNameToNumber(std::string_view name);
std::string columnNumberToName(std::int64_t n);

// Texts.
std::string xmlZeichen(std::string_view s);
std::string escapeXML(std::string_view s);
std::string zellText(std::string_view s);
std::string textAbsatz(std::string_view s);
void escapeXMLAnhaengen(std::string& out, std::string_view s);
void textAbsatzAnhaengen(std::string& out, std::string_view s);
// The paragraphs of a text cell, each as <text:p>…</text:p>.
void zellAbsaetzeAnhaengen(std::string& out, std::string_view s);
std::string trimSpace(std::string_view s);  // Unicode white space, like the writer's callers expect
std::string excelBlattname(std::string_view name);
std::vector<std::string> ausgabeNamen(const File& f);

// Whether anything before the root element of an XML text is a document
// type declaration (or could be read as one).
bool prologHatDoctype(std::string_view xml);

// Numbers.
std::string kuerzesteZahl(double v);             // shortest round-trip form, never exponent
void kuerzesteZahlAnhaengen(std::string& out, double v);
std::string festeStellen(double v, int decimals);  // fixed decimals, exact rounding (ties to even)
std::string germanThousands(double v, int decimals);
void germanThousandsAnhaengen(std::string& out, double v, int decimals);
std::string formatNumberDE2(double v);
std::string odsZahlAlsText(std::string_view value);
// A finite double-precision number in decimal form (optional sign, exponent).
std::optional<double> leseZahl(std::string_view s);

using ziplimit::DosZeit;
using ziplimit::dosDatumZeit;

// Rows of a sheet already written out: their XML in an unnamed temporary
// file, and what the head of content.xml needs to know of their cells.
struct zeilenAblage {
  std::FILE* datei = nullptr;
  bool datum = false;                                                       // a date cell among them
  bool zeit = false;                                                        // a date cell with its time
  std::set<std::string> formate;                                            // number styles used
  std::map<std::string, std::pair<std::string, std::string>> kombiniert;  // cell style → (style, number style)
  zeilenAblage();
  ~zeilenAblage();
  zeilenAblage(const zeilenAblage&) = delete;
  zeilenAblage& operator=(const zeilenAblage&) = delete;
};

// The rows von … bis of the sheet as XML, appended to out.
void zeilenXML(std::string& out, const sheet& sh, std::int64_t von, std::int64_t bis);
// Notes the number styles and date cells of the sheet's rows in the store.
void zellenVermerken(zeilenAblage& a, const sheet& sh);

// The documents of the file. content.xml is handed to `ausgabe` in pieces
// when given, so that it never stands whole in memory.
std::string buildContentXML(const File& f, const std::vector<std::string>& namen,
                            const std::function<void(std::string_view)>& ausgabe = nullptr);
std::string settingsXML(const File& f, const std::vector<std::string>& namen);
extern const std::string_view kStylesXML;
extern const std::string_view kMetaXML;
extern const std::string_view kManifestXML;

// The reader's pass over content.xml.
std::vector<std::vector<std::string>> parseODSContentXML(std::string_view xml, std::int64_t maxZeilen = 0);

}  // namespace kh::odswriter
