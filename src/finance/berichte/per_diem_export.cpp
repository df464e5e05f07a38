/*
 * Turns a filtered list of per diem entries into a spreadsheet or a PDF and returns the bytes in a
 * string. Both exports take status, period and total hours from the same small helpers, so they
 * word them alike. The hours are added up from the rows, while the money totals are the caller's
 * openSum and bookedSum and are not compared with the rows. Once the document is begun, a failure
 * leaves through rethrowWrapped with a German text that names the step or the kind of export.
 */
#include "common/error.h"
#include "finance/berichte/berichte.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "odswriter/odswriter.h"
#include "pdfgen/pdfgen.h"

namespace kh::finance {

namespace {

std::string num2DE(double v) { return fmtde::Num(v, 2); }
// An id below 1 counts as not booked, so 0 and negative ids both read "offen".
std::string status(const PerDiemFilteredEntry& e) { return e.BookingID < 1 ? "offen" : "gebucht"; }
std::string zeitraum(const std::string& von, const std::string& bis) { return fmtDateDE(von) + " bis " + fmtDateDE(bis); }
double stunden(const std::vector<PerDiemFilteredEntry>& rows) {
  double h = 0;
  for (const auto& r : rows) h += r.AbsenceHours;
  return h;
}

}  // namespace

std::string PerDiemODS(const std::vector<PerDiemFilteredEntry>& rows, const std::string& businessName,
                       const std::string& viewLabel, const std::string& from, const std::string& to,
                       double openSum, double bookedSum, const std::string& search) {
  using odswriter::CellName;
  odswriter::File f = odswriter::NewFile();
  const std::string ueb = "Übersicht";
  int fett = 0;
  try {
    fett = f.NewStyle({odswriter::Font{true}});
    f.SetSheetName("Sheet1", ueb);
  } catch (...) {
    rethrowWrapped("ODS-Arbeitsblatt konnte nicht angelegt werden");
  }
  try {
    const double gesamtStunden = stunden(rows);
    // Counts and sums as numbers, the moment as a date: the overview is
    // computed with like the table.
    int64_t zeile = 0;
    // Moves to the next row before it writes, so an optional line needs no row numbers: the count
    // of entries lands in row 5, or in row 6 when a search term is shown. The value keeps its own
    // type, which makes the count a number cell and the moment a date cell.
    auto angabe = [&](const std::string& was, const auto& wert) {
      ++zeile;
      f.SetCellValue(ueb, CellName(1, zeile), was);
      f.SetCellValue(ueb, CellName(2, zeile), wert);
    };
    // Shares the row counter with angabe, so the order of the calls below is the order of the
    // rows.
    auto summe = [&](const std::string& was, double wert) {
      ++zeile;
      f.SetCellValue(ueb, CellName(1, zeile), was);
      f.SetCellCurrency(ueb, CellName(2, zeile), money::RoundN(wert, 2));
    };
    angabe("Angabe", "Wert");
    angabe("Betrieb", businessName);
    angabe("Auswahl", viewLabel);
    angabe("Zeitraum", zeitraum(from, to));
    if (!search.empty()) angabe("Suchbegriff", search);
    angabe("Einträge", static_cast<long long>(rows.size()));
    summe("Summe gesamt", openSum + bookedSum);
    angabe("Gesamtdauer", PerDiemDurationLabel(gesamtStunden));
    summe("davon gebucht", bookedSum);
    summe("davon offen", openSum);
    angabe("Erstellt am", odswriter::Zeitpunkt{ReportTimestamp()});
    f.SetCellStyle(ueb, "A1", "B1", fett);
    f.SetColWidth(ueb, "A", "A", 20);
    f.SetColWidth(ueb, "B", "B", 40);

    // An empty view label cannot serve as the sheet's name, so a fixed one stands in. The calls
    // below address the sheet by this name.
    const std::string blatt = viewLabel.empty() ? "Verpflegungsmehraufwand" : viewLabel;
    f.NewSheet(blatt);
    const std::pair<const char*, double> koepfe[11] = {
        {"Datum", 12}, {"Termin", 30},         {"Ort", 26},     {"Pauschale", 30}, {"Dauer", 12},   {"Dauer (Stunden)", 14},
        {"Für wen", 14}, {"Name", 20}, {"Betrag", 12}, {"Status", 10},    {"Buchung", 16}};
    for (int c = 0; c < 11; ++c) {
      f.SetCellValue(blatt, CellName(c + 1, 1), koepfe[c].first);
      const std::string col = odswriter::ColumnName(c + 1);
      f.SetColWidth(blatt, col, col, koepfe[c].second);
    }
    f.SetCellStyle(blatt, "A1", "K1", fett);
    // Row 1 holds the headings. After the loop z is the row below the last entry and becomes the
    // sum row: row 5 for three entries, row 2 for none.
    int64_t z = 2;
    for (const auto& r : rows) {
      // The blanks at 0, 5 and 8 hold the places of day, hours and amount. The loop skips them and
      // they are written below with their own types, so that the sheet can sort and add them up.
      const std::string texte[11] = {"", r.AppointmentTitle, r.AppointmentLocation,
                                     PerDiemRateTypeLabel(r.RateType), PerDiemDurationLabel(r.AbsenceHours), "",
                                     PerDiemTravelerLabel(r.TravelerType), r.TravelerName, "", status(r),
                                     r.BookingNumber};
      for (int c = 0; c < 11; ++c)
        if (c != 0 && c != 5 && c != 8) f.SetCellValue(blatt, CellName(c + 1, z), texte[c]);
      f.SetCellValue(blatt, CellName(1, z), odswriter::Date{r.TravelDate});
      f.SetCellValue(blatt, CellName(6, z), money::RoundN(r.AbsenceHours, 2));
      f.SetCellValue(blatt, CellName(9, z), r.Amount);
      ++z;
    }
    // The blanks go in first; written after the sums they would overwrite them.
    for (int c = 1; c <= 11; ++c) f.SetCellValue(blatt, CellName(c, z), "");
    f.SetCellValue(blatt, CellName(4, z), "Summe");
    f.SetCellValue(blatt, CellName(5, z), PerDiemDurationLabel(gesamtStunden));
    f.SetCellValue(blatt, CellName(6, z), money::RoundN(gesamtStunden, 2));
    f.SetCellValue(blatt, CellName(9, z), openSum + bookedSum);
    f.SetCellStyle(blatt, CellName(1, z), CellName(11, z), fett);
    return f.WriteToBuffer();
  } catch (...) {
    // No value is returned on this path, so rethrowWrapped has to leave by an exception.
    rethrowWrapped("ODS-Erzeugung fehlgeschlagen");
  }
}

std::string PerDiemPDF(const std::vector<PerDiemFilteredEntry>& rows, const std::string& businessName,
                       const std::string& viewLabel, const std::string& from, const std::string& to,
                       double openSum, double bookedSum, const std::string& search) {
  try {
    auto doc = NewReportDocument(pdfgen::Format::A4Quer);
    pdfgen::Dokument& pdf = *doc;
    pdf.SetMargins(20, 20, 20);
    pdf.SetAutoPageBreak(true, 20);
    pdf.AddPage();
    pdf.SetFont("Arial", "B", 14);
    pdf.Cell(0, 8, "Verpflegungsmehraufwand – " + viewLabel, "", 1, "L");
    pdf.SetFont("Arial", "", 9);
    pdf.SetTextColor(100, 100, 100);
    pdf.Cell(0, 5, "Zeitraum: " + zeitraum(from, to), "", 1, "L");
    if (!businessName.empty()) pdf.Cell(0, 5, "Betrieb: " + businessName, "", 1, "L");
    if (!search.empty()) pdf.Cell(0, 5, "Suchbegriff: " + search, "", 1, "L");
    pdf.SetTextColor(0, 0, 0);
    pdf.Ln(3);
    // The widths add up to 257, which is the 297 mm of a landscape A4 page less two margins of 20.
    // A wider column must take its space from another one.
    const double breiten[8] = {20, 78, 52, 24, 20, 26, 20, 17};
    const char* koepfe[8] = {"Datum", "Termin", "Ort", "Pauschale", "Dauer", "Für wen", "Betrag", "Status"};
    auto rechts = [](int i) { return i == 4 || i == 6; };
    // Sets the bold font for the headings and goes back to the plain one at the end, because the
    // rows that follow set no font themselves.
    auto kopf = [&] {
      pdf.SetFont("Arial", "B", 8);
      pdf.SetFillColor(241, 245, 249);
      for (int i = 0; i < 8; ++i) pdf.Cell(breiten[i], 6, koepfe[i], "1", 0, rechts(i) ? "R" : "L", true);
      pdf.Ln(6);
      pdf.SetFont("Arial", "", 8);
    };
    kopf();
    for (const auto& r : rows) {
      // Breaks the page before the automatic break at 190 can, since only this branch repeats the
      // headings. A row that starts at 180 ends at 185.5 and still fits.
      if (pdf.GetY() > 180) {
        pdf.AddPage();
        kopf();
      }
      const std::string zellen[8] = {fmtDateDE(r.TravelDate),          r.AppointmentTitle,
                                     r.AppointmentLocation,            PerDiemRateTypeLabel(r.RateType),
                                     PerDiemDurationLabel(r.AbsenceHours), PerDiemTravelerLabel(r.TravelerType),
                                     num2DE(r.Amount),                 status(r)};
      for (int i = 0; i < 8; ++i) pdf.Cell(breiten[i], 5.5, zellen[i], "1", 0, rechts(i) ? "R" : "L");
      pdf.Ln(5.5);
    }
    pdf.SetFont("Arial", "B", 9);
    // 174 spans the first four columns (20 + 78 + 52 + 24); the cells after it repeat the widths
    // of the other four, so that the sums stand under their columns. Change them together with
    // breiten.
    pdf.Cell(174, 6, "Summe (" + std::to_string(rows.size()) + " Einträge)", "1", 0, "R");
    pdf.Cell(20, 6, PerDiemDurationLabel(stunden(rows)), "1", 0, "R");
    pdf.Cell(26, 6, "", "1", 0, "L");
    pdf.Cell(20, 6, num2DE(openSum + bookedSum), "1", 0, "R");
    pdf.Cell(17, 6, "", "1", 1, "L");
    pdf.Ln(3);
    pdf.SetFont("Arial", "", 8);
    pdf.MultiCell(0, 4.5, "davon gebucht: " + num2DE(bookedSum) + " EUR · offen: " + num2DE(openSum) + " EUR", "",
                  "L");
    return pdf.Output();
  } catch (...) {
    rethrowWrapped("PDF-Erzeugung fehlgeschlagen");
  }
}

}  // namespace kh::finance
