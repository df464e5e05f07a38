#pragma once
// The writer's calls on one sheet, shared by the spreadsheets of the
// reports. Every failure of the writer throws, so that no file leaves with
// a missing cell.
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
