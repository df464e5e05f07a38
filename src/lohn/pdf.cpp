// The printed records of a payroll handover: the month overview with its
// findings and signature fields, and the protocol of one archived file.
#include <memory>

#include "common/utf8.h"
#include "fmtde/fmtde.h"
#include "lohn/lohn.h"
#include "pdfgen/pdfgen.h"

namespace kh::lohn {

namespace {

// The document sits on the heap because the footer callback in neuesPDF keeps a raw pointer to it:
// moving a lohnPDF moves just the owner, and the address stays valid. kopfzeile ends in regular 8
// point, which zeile expects and returns to after a bold row.
struct lohnPDF {
  std::unique_ptr<pdfgen::Dokument> pdf;

  // The loop runs over titel alone, so breiten and ausr must be at least as long: one width and
  // one alignment letter (L, R or C) per column.
  void kopfzeile(const std::vector<std::string>& titel, const std::vector<double>& breiten, const std::string& ausr) {
    pdf->SetFont("Helvetica", "B", 8);
    pdf->SetFillColor(241, 245, 249);
    for (size_t i = 0; i < titel.size(); ++i) pdf->Cell(breiten[i], 5, titel[i], "B", 0, std::string(1, ausr[i]), true);
    pdf->Ln(5);
    pdf->SetFont("Helvetica", "", 8);
  }
  void zeile(const std::vector<std::string>& werte, const std::vector<double>& breiten, const std::string& ausr,
             bool fett = false) {
    if (fett) pdf->SetFont("Helvetica", "B", 8);
    for (size_t i = 0; i < werte.size(); ++i) pdf->Cell(breiten[i], 4.6, werte[i], "", 0, std::string(1, ausr[i]), false);
    pdf->Ln(4.6);
    if (fett) pdf->SetFont("Helvetica", "", 8);
  }
  std::string bytes() { return pdf->Output(); }
};

lohnPDF neuesPDF(const std::string& titel, const std::string& betrieb, const std::string& untertitel) {
  lohnPDF l{std::make_unique<pdfgen::Dokument>(pdfgen::Format::A4Quer)};
  auto& p = *l.pdf;
  p.AddCoreSansFonts();
  p.SetCp1252(true);
  p.SetMargins(14, 12, 14);
  p.SetAutoPageBreak(true, 14);
  // The total is not known while a footer is being drawn, so "{nb}" stands in for it and is
  // replaced when the document is put out.
  p.AliasNbPages("{nb}");
  // The callback is stored in the document it draws on, so it takes a plain pointer. It copies
  // titel and betrieb because it still runs for later pages, after this function has returned.
  pdfgen::Dokument* d = l.pdf.get();
  p.SetFooterFunc([d, titel, betrieb] {
    d->SetXY(d->LeftMargin(), d->PageHeight() - 10);
    d->SetFont("Helvetica", "", 7);
    d->SetTextColor(120, 120, 120);
    d->Cell(0, 4, titel + " · " + betrieb + " · Seite " + std::to_string(d->PageNo()) + "/{nb}", "", 0, "C");
    d->SetTextColor(0, 0, 0);
  });
  p.AddPage();
  p.SetFont("Helvetica", "B", 14);
  p.Cell(0, 7, titel, "", 1);
  p.SetFont("Helvetica", "", 9);
  p.Cell(0, 5, betrieb + " · " + untertitel, "", 1);
  p.SetXY(p.LeftMargin(), p.GetY() + 2);
  return l;
}

// A category with hours but no days thus shows an empty days cell instead of a zero.
std::string leerOder(double v) { return v == 0 ? "" : zahl(v); }

// A hint longer than 44 characters is cut to 42 and an ellipsis.
std::string kurzerHinweis(const std::string& h) {
  // Lengths count characters, not bytes, and nextRune moves i past one whole character, so an
  // umlaut is not cut in half. A hint of 44 characters stays whole; one of 45 becomes 42 plus the
  // ellipsis, 43 in all.
  if (runeCount(h) <= 44) return h;
  std::string out;
  size_t i = 0;
  for (int n = 0; n < 42 && i < h.size(); ++n) {
    const size_t von = i;
    nextRune(h, i);
    out += h.substr(von, i - von);
  }
  return out + "…";
}

}  // namespace

std::string UebersichtPDF(const Monat& mo) {
  std::string unter;
  if (!mo.Abschluss) {
    unter = "Stand " + fmtde::DateTime(uhr::zeitText(mo.Berechnet, "%Y-%m-%d %H:%M:%S")) + " – nicht abgeschlossen";
  } else {
    unter = "abgeschlossen am " + fmtde::DateTime(mo.Abschluss->ErstelltAm) + " (" + mo.Abschluss->FormatLabel() +
            ", SHA-256 " + mo.Abschluss->Hash.substr(0, 16) + "…)";
    if (!mo.Abweichungen.empty())
      unter += " – " + std::to_string(mo.Abweichungen.size()) + " Abweichung(en) seit dem Abschluss";
  }
  auto l = neuesPDF("Lohnübersicht " + mo.MonatLabel(), mo.BetriebName, unter);
  auto& p = *l.pdf;
  p.SetFont("Helvetica", "", 9);
  const auto& e = mo.Einstellungen;
  std::string prog = "Lohnprogramm: " + FormatLabel(e.Format);
  if (!e.Beraternummer.empty() || !e.Mandantennummer.empty())
    prog += " · Berater " + e.Beraternummer + " · Mandant " + e.Mandantennummer;
  p.Cell(0, 4.5, prog, "", 1);
  p.SetY(p.GetY() + 2);
  // The widths add up to 269, the 297 of A4 landscape less two side margins of 14, so widening one
  // column means narrowing another.
  const std::vector<double> breiten = {16, 58, 64, 22, 18, 22, 69};
  for (const auto& m : mo.Mitarbeiter) {
    // Starts the employee on a new page when less than 31 remains above the bottom margin (210 -
    // 14 - 165). That leaves room for the name line, the column heads and four rows: 6 + 5 + 4 *
    // 4.6 = 29.4. Longer blocks rely on the automatic page break.
    if (p.GetY() > 165) p.AddPage();
    const auto& a = m.Mitarbeiter;
    p.SetFont("Helvetica", "B", 9.5);
    p.Cell(0, 6,
           a.PayrollNumber + "  " + a.Name + "  ·  " + a.BeschaeftigungLabel() + ", " +
               (a.PayType == "gehalt" ? "Gehalt" : "Stundenlohn") + "  ·  Soll " + zahl(m.Soll) + " Std. (" +
               std::to_string(m.Arbeitstage) + " Arbeitstage), bezahlt " + zahl(m.Ist) + " Std.",
           "", 1);
    l.kopfzeile({"Lohnart", "Kategorie", "Hinweis", "Stunden", "Tage", "übergeben", "Tage im Monat"}, breiten, "LLLRRCL");
    for (const auto& k : Kategorien()) {
      const auto w = m.Wert(k.Key);
      // Rows follow the order of Kategorien(). A category with neither hours nor days gets no row,
      // while one of the two is enough to keep it.
      if (w.Stunden == 0 && w.Tage == 0) continue;
      std::string tage;
      // The day is taken from positions 8 and 9 of a date written YYYY-MM-DD: a full day on
      // 2026-03-05 and a half day on 2026-03-06 give "05. 06.½".
      for (const auto& f : m.Fehltage)
        if (f.Kategorie == k.Key) {
          if (!tage.empty()) tage += " ";
          tage += f.Datum.substr(8, 2) + "." + (f.Anteil < 1 ? "½" : "");
        }
      // A category without an assigned wage type keeps its row with an empty first cell, so its
      // hours still show.
      const auto it = mo.Lohnarten.find(k.Key);
      l.zeile({it == mo.Lohnarten.end() ? "" : it->second.Nummer, k.Label, kurzerHinweis(k.Hinweis), leerOder(w.Stunden),
               leerOder(w.Tage), mo.Uebertragen(m, k.Key) ? "ja" : "nein", tage},
              breiten, "LLLRRCL");
    }
    for (const auto& b : m.Befunde) {
      // Errors print in red, other findings in brown. The colour goes back to black after each
      // finding, or the next employee's table would take it over.
      if (b.Fehler) p.SetTextColor(180, 0, 0);
      else p.SetTextColor(150, 80, 0);
      p.MultiCell(0, 4, "• " + b.Text);
      p.SetTextColor(0, 0, 0);
    }
    p.SetY(p.GetY() + 2);
  }
  if (!mo.Befunde.empty()) {
    p.SetFont("Helvetica", "B", 9);
    p.Cell(0, 6, "Hinweise zum Monat", "", 1);
    p.SetFont("Helvetica", "", 8);
    for (const auto& b : mo.Befunde) p.MultiCell(0, 4, "• " + b.Text);
  }
  p.SetXY(p.LeftMargin(), p.GetY() + 6);
  p.SetFont("Helvetica", "", 8);
  // No line break follows this cell, so the signature field stands beside it.
  p.Cell(90, 5, "Geprüft / übergeben am: ______________________");
  p.Cell(90, 5, "Unterschrift: ______________________", "", 1);
  return l.bytes();
}

// Prints hours, days and wage types from the stored export lines without calculating the month
// again. Personnel numbers and names are joined from the employees table as it stands at printing.
std::string Repository::ProtokollPDF(const lohn::Export& ex) const {
  std::string betrieb;
  // Without a matching company row the name stays empty and the protocol is still printed.
  if (auto r = DB.queryOpt("SELECT `name` FROM `betriebe` WHERE `id` = ?", {ex.BetriebID})) betrieb = r->get<std::string>(0);
  const std::string monat = MonatLabel(ex.Periode);
  auto l = neuesPDF("Übergabeprotokoll Lohn " + monat, betrieb,
                    ex.ArtLabel() + " " + monat + " vom " + fmtde::DateTime(ex.ErstelltAm) + " · " + ex.FormatLabel() +
                        " · Datei " + ex.Dateiname);
  auto& p = *l.pdf;
  p.SetFont("Helvetica", "", 9);
  p.Cell(0, 4.5, "SHA-256 der übergebenen Datei: " + ex.Hash, "", 1);
  if (!ex.Aktiv()) {
    p.SetTextColor(180, 0, 0);
    p.Cell(0, 4.5, "AUFGEHOBEN am " + fmtde::DateTime(ex.AufgehobenAm) + ": " + ex.Grund, "", 1);
    p.SetTextColor(0, 0, 0);
  }
  p.SetY(p.GetY() + 2);
  // The LEFT JOIN keeps lines whose employee row is gone: number and name print empty, and the
  // hours still count in the total, which an inner join would lower.
  const auto zeilen = DB.query(
      "SELECT e.`payroll_number`, e.`name`, l.`category`, l.`wage_type`, l.`hours`, l.`days` "
      "FROM `payroll_export_lines` l LEFT JOIN `employees` e ON e.`id` = l.`employee_id` "
      "WHERE l.`export_id` = ? ORDER BY l.`id`",
      {ex.ID});
  const std::vector<double> breiten = {22, 70, 80, 30, 30};
  l.kopfzeile({"Personalnr.", "Name", "Kategorie", "Stunden", "Tage"}, breiten, "LLLRR");
  double h = 0, t = 0;
  for (const auto& r : zeilen) {
    std::string kat = KategorieZu(r.get<std::string>(2)).Label;
    const auto la = r.opt<std::string>(3);
    if (la && !la->empty()) kat += " (Lohnart " + *la + ")";
    const double sh = r.get<double>(4), st = r.get<double>(5);
    // The totals add up the stored values, not the formatted texts, so formatting does not build
    // up differences in the sum.
    h += sh;
    t += st;
    l.zeile({r.opt<std::string>(0).value_or(""), r.opt<std::string>(1).value_or(""), kat, zahl(sh), zahl(st)}, breiten,
            "LLLRR");
  }
  l.zeile({"", "Summe", "", zahl(h), zahl(t)}, breiten, "LLLRR", true);
  return l.bytes();
}

}  // namespace kh::lohn
