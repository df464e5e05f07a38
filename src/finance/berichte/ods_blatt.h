#pragma once
// The writer's calls on one sheet, shared by the spreadsheets of the
// reports. Every failure of the writer throws, so that no file leaves with
// a missing cell.
#include <cmath>
#include <string>
#include <vector>

#include "common/error.h"
#include "odswriter/odswriter.h"

namespace kh::finance::berichtdetail {

struct Blatt {
  odswriter::File& f;
  std::string name;
  int fett;
  void text(int col, int row, const std::string& t) { f.SetCellValue(name, odswriter::CellName(col, row), t); }
  void betrag(int col, int row, double v) { f.SetCellValue(name, odswriter::CellName(col, row), v); }
  void anzahl(int col, int row, long long v) { f.SetCellValue(name, odswriter::CellName(col, row), v); }
  // A day of the books ("2026-11-18", "18.11.2026") as a date cell, so that
  // the sheet sorts and filters by it; a text that is no day stays text.
  void datum(int col, int row, const std::string& tag) {
    f.SetCellValue(name, odswriter::CellName(col, row), odswriter::Date{tag});
  }
  // A moment such as the time the file was made ("31.12.2026 10:05").
  void zeitpunkt(int col, int row, const std::string& t) {
    f.SetCellValue(name, odswriter::CellName(col, row), odswriter::Zeitpunkt{t});
  }
  // A percentage given as its percent number (19 for 19 %).
  void prozent(int col, int row, double v, int stellen = 1) {
    f.SetCellValue(name, odswriter::CellName(col, row), odswriter::Prozent{v, stellen});
  }
  // A VAT rate (19, 5.5) as a percentage, whole rates without decimals.
  void steuersatz(int col, int row, double satz) {
    prozent(col, row, satz, std::fabs(satz - std::round(satz)) < 0.005 ? 0 : 1);
  }
  // The rate label of a receipt row: one rate ("19 %", "5,5 %") is a
  // percentage, several or a word ("19 % / 7 %", "Skonto") stay as text.
  void satz(int col, int row, const std::string& label) {
    const size_t p = label.find(" %");
    if (p != std::string::npos && p + 2 == label.size() && p > 0 &&
        label.find_first_not_of("0123456789,") == p) {
      std::string zahl = label.substr(0, p);
      const size_t k = zahl.find(',');
      if (k != std::string::npos) zahl[k] = '.';
      prozent(col, row, std::stod(zahl), k == std::string::npos ? 0 : int(zahl.size() - k - 1));
      return;
    }
    text(col, row, label);
  }
  void fettVon(int c1, int c2, int row) { f.SetCellStyle(name, odswriter::CellName(c1, row), odswriter::CellName(c2, row), fett); }
  void kopf(const std::vector<std::string>& titel) {
    for (std::size_t i = 0; i < titel.size(); ++i) text(int(i) + 1, 1, titel[i]);
    fettVon(1, int(titel.size()), 1);
  }
  void breiten(const std::vector<double>& w) {
    for (std::size_t i = 0; i < w.size(); ++i) {
      const std::string c = odswriter::ColumnName(int64_t(i) + 1);
      f.SetColWidth(name, c, c, w[i]);
    }
  }
};

// The file's bytes; a failure of the writer as "ODS konnte nicht erzeugt
// werden: …".
inline std::string fertig(const odswriter::File& f) {
  try {
    return f.WriteToBuffer();
  } catch (...) {
    rethrowWrapped("ODS konnte nicht erzeugt werden");
  }
}

}  // namespace kh::finance::berichtdetail
