#pragma once
// For tests of the report PDFs: the file read by the independent readers
// (qpdf, pdfinfo, pdffonts, pdftotext) and their answers kept together.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pdfgen/testhilfe.h"
#include "testutil/testutil.h"

namespace kh::finance::testhilfe {

struct GelesenesPdf {
  int seiten = 0;
  bool quer = false;
  std::string text;  // pdftotext -layout
  std::vector<pdfgen::testhilfe::Wort> woerter;
};

// Writes the bytes, checks them with qpdf, that every font is embedded and
// that the pages are A4; returns what poppler reads.
inline GelesenesPdf pdfLesen(const std::string& pdf, const testutil::TempDir& tmp, const std::string& name = "r.pdf") {
  using pdfgen::testhilfe::ausfuehren;
  GelesenesPdf g;
  testutil::writeFile(tmp.path() / name, pdf);
  const std::string f = "'" + tmp.file(name) + "'";
  auto [rq, qpdf] = ausfuehren("qpdf --check " + f + " 2>&1");
  EXPECT_EQ(rq, 0) << qpdf;
  auto [ri, info] = ausfuehren("pdfinfo " + f);
  EXPECT_EQ(ri, 0) << info;
  std::smatch m;
  if (std::regex_search(info, m, std::regex("Pages: +(\\d+)"))) g.seiten = std::stoi(m[1]);
  bool hoch = std::regex_search(info, std::regex("Page size: +595.276 x 841.89 pts \\(A4\\)"));
  g.quer = std::regex_search(info, std::regex("Page size: +841.89 x 595.276 pts \\(A4\\)"));
  EXPECT_TRUE(hoch || g.quer) << info;
  auto [rf, fonts] = ausfuehren("pdffonts " + f);
  EXPECT_EQ(rf, 0);
  EXPECT_TRUE(pdfgen::testhilfe::alleSchriftenEingebettet(fonts)) << fonts;
  EXPECT_EQ(fonts.find("Liberation"), fonts.find("LiberationSans")) << fonts;
  g.text = ausfuehren("pdftotext -layout " + f + " -").second;
  g.woerter = pdfgen::testhilfe::woerter(tmp.file(name));
  return g;
}

// One cell as python3-odf reads it: its value type ("string", "float",
// "currency", "percentage", "date"; empty for an empty cell), the stored
// value (number or date) and the displayed text.
struct OdsZelle {
  std::string typ, wert, text;
};
struct OdsBlatt {
  std::string name;
  std::vector<std::vector<OdsZelle>> zeilen;
  int fixierteZeilen = 0;  // frozen rows from the settings
};

// Every sheet of the spreadsheet, read by python3-odf (Debian's python3-odf,
// run by the system's interpreter).
inline std::vector<OdsBlatt> odsLesen(const std::string& ods, const testutil::TempDir& tmp,
                                      const std::string& name = "t.ods") {
  using pdfgen::testhilfe::ausfuehren;
  testutil::writeFile(tmp.path() / name, ods);
  static const char* kSkript = R"PY(
import sys, zipfile, re
from odf.opendocument import load
from odf.table import Table, TableRow, TableCell
from odf.namespaces import TABLENS, OFFICENS
doc = load(sys.argv[1])
settings = zipfile.ZipFile(sys.argv[1]).read('settings.xml').decode()
for t in doc.spreadsheet.getElementsByType(Table):
    name = t.getAttribute('name')
    m = re.search(r'<config:config-item-map-entry config:name="' + re.escape(name) + r'">(.*?)</config:config-item-map-entry>', settings, re.S)
    frz = 0
    if m:
        v = re.search(r'config:name="VerticalSplitPosition" config:type="int">(\d+)<', m.group(1))
        if v: frz = int(v.group(1))
    print('S\t%s\t%d' % (name, frz))
    for r in t.getElementsByType(TableRow):
        print('R')
        for c in r.getElementsByType(TableCell):
            n = int(c.getAttribute('numbercolumnsrepeated') or 1)
            typ = c.attributes.get((OFFICENS, 'value-type'), '')
            wert = c.attributes.get((OFFICENS, 'value'), '') or c.attributes.get((OFFICENS, 'date-value'), '')
            text = str(c).replace(chr(9), ' ').replace(chr(10), ' ')
            for _ in range(min(n, 50)):
                print('C\t%s\t%s\t%s' % (typ, wert, text))
)PY";
  testutil::writeFile(tmp.path() / "odslesen.py", kSkript);
  auto [rc, aus] = ausfuehren("/usr/bin/python3 '" + tmp.file("odslesen.py") + "' '" + tmp.file(name) + "' 2>&1");
  EXPECT_EQ(rc, 0) << aus;
  std::vector<OdsBlatt> blaetter;
  std::size_t p = 0;
  while (p < aus.size()) {
    std::size_t e = aus.find('\n', p);
    std::string z = aus.substr(p, e == std::string::npos ? std::string::npos : e - p);
    p = e == std::string::npos ? aus.size() : e + 1;
    std::vector<std::string> teile;
    std::size_t a = 0;
    while (true) {
      std::size_t t = z.find('\t', a);
      teile.push_back(z.substr(a, t == std::string::npos ? std::string::npos : t - a));
      if (t == std::string::npos) break;
      a = t + 1;
    }
    if (teile[0] == "S" && teile.size() == 3) {
      blaetter.push_back({teile[1], {}, std::stoi(teile[2])});
    } else if (teile[0] == "R" && !blaetter.empty()) {
      blaetter.back().zeilen.emplace_back();
    } else if (teile[0] == "C" && teile.size() == 4 && !blaetter.empty() && !blaetter.back().zeilen.empty()) {
      blaetter.back().zeilen.back().push_back({teile[1], teile[2], teile[3]});
    }
  }
  return blaetter;
}

// The cell at row and column (from 1); an empty cell when there is none.
inline OdsZelle odsZelle(const OdsBlatt& b, std::size_t zeile, std::size_t spalte) {
  if (zeile == 0 || zeile > b.zeilen.size() || spalte == 0 || spalte > b.zeilen[zeile - 1].size()) return {};
  return b.zeilen[zeile - 1][spalte - 1];
}

// The sheet (from 1) of the spreadsheet as LibreOffice headless saves it as
// CSV (UTF-8, comma, formatted texts); empty when the conversion failed.
inline std::string libreOfficeCsv(const std::string& ods, const testutil::TempDir& tmp, int blatt,
                                  const std::string& name = "lo.ods") {
  using pdfgen::testhilfe::ausfuehren;
  testutil::writeFile(tmp.path() / name, ods);
  const std::string aus = tmp.file("csv" + std::to_string(blatt));
  const std::string filter = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false," +
                             std::to_string(blatt);
  auto [rc, log] = ausfuehren("timeout 180 soffice -env:UserInstallation=file://" + tmp.file("profil") +
                              " --headless --norestore --convert-to '" + filter + "' --outdir '" + aus + "' '" +
                              tmp.file(name) + "' 2>&1");
  EXPECT_EQ(rc, 0) << log;
  std::string stamm = name.substr(0, name.rfind('.'));
  auto [rl, csv] = ausfuehren("cat '" + aus + "/" + stamm + "'*.csv");
  EXPECT_EQ(rl, 0) << log;
  return csv;
}

inline bool enthaelt(const std::string& text, const std::string& teil) { return text.find(teil) != std::string::npos; }

}  // namespace kh::finance::testhilfe
