/*
 * Writes two asset reports as ODS files and returns the bytes: the register of a year and the
 * lists of low-value and pooled assets. Both hand a fill function to odsBauen, which creates the
 * file, runs the function and serialises the result. The sheets are filled through Blatt by column
 * and row, with headings in row 1, data from row 2 and a bold total below.
 */
#include "common/error.h"
#include "finance/berichte/berichte.h"
#include "finance/berichte/ods_blatt.h"
#include "money/money.h"

namespace kh::finance {

// "none" is a known method and shows a dash; an unknown key gives an empty cell instead of an
// error.
std::string assetMethodLabel(const std::string& m) {
  if (m == "linear") return "Linear";
  if (m == "degressive") return "Degressiv";
  if (m == "gwg") return "GWG";
  if (m == "pool") return "Sammelposten";
  if (m == "none") return "–";
  if (m == "e_sonder") return "E-Fahrzeug § 7 Abs. 2a";
  return "";
}

namespace {

using berichtdetail::Blatt;

// Sheets named and laid out before any cell is written; a failure there
// is the sheet's, a later one the file's.
template <class F>
std::string odsBauen(F&& fuellen) {
  odswriter::File f = odswriter::NewFile();
  // Two separate blocks, so that the message tells a failure while filling the sheets from one
  // while writing the finished file.
  try {
    fuellen(f);
  } catch (...) {
    rethrowWrapped("ODS-Arbeitsblatt konnte nicht angelegt werden");
  }
  try {
    return f.WriteToBuffer();
  } catch (...) {
    rethrowWrapped("ODS-Erzeugung fehlgeschlagen");
  }
}

}  // namespace

std::string AssetRegisterODS(int year, const std::vector<AssetRegisterDetailRow>& rows,
                             const AssetRegisterDetailSum& sum) {
  return odsBauen([&](odswriter::File& f) {
    const std::string name = "AVEÜR " + std::to_string(year);
    // Renames the sheet a new file starts with instead of adding one, which would leave an empty
    // "Sheet1" in front.
    f.SetSheetName("Sheet1", name);
    Blatt b{f, name, f.NewStyle({odswriter::Font{true}})};
    b.kopf({"Inventar-Nr.", "Anlage", "Anschaffung", "AK/HK", "Buchwert 1.1.", "Zugang", "Abgang",
            "AfA " + std::to_string(year), "Buchwert 31.12.", "Methode"});
    // After the loop z stands on the row for the total: with three assets in rows 2 to 4, it is
    // row 5.
    int z = 2;
    for (const auto& r : rows) {
      const Asset& a = r.Anlage;
      b.text(1, z, a.InventoryNumber);
      b.text(2, z, a.Name);
      b.datum(3, z, a.AcquisitionDate);
      b.betrag(4, z, money::Round2(a.AcquisitionCost));
      b.betrag(5, z, r.BeginValue);
      b.betrag(6, z, r.Addition);
      b.betrag(7, z, r.Disposal);
      b.betrag(8, z, r.Depreciation);
      b.betrag(9, z, r.EndValue);
      b.text(10, z, assetMethodLabel(a.DepreciationMethod));
      ++z;
    }
    b.text(1, z, "Summe");
    b.text(2, z, "");
    b.text(3, z, "");
    // The totals are taken over from the caller and not added up here, so they must belong to the
    // same rows.
    b.betrag(4, z, sum.AcquisitionCost);
    b.betrag(5, z, sum.BeginValue);
    b.betrag(6, z, sum.Additions);
    b.betrag(7, z, sum.Disposals);
    b.betrag(8, z, sum.Depreciation);
    b.betrag(9, z, sum.EndValue);
    b.text(10, z, "");
    b.fettVon(1, 10, z);
    b.breiten({14, 26, 12, 12, 13, 12, 12, 12, 14, 13});
  });
}

std::string GWGVerzeichnisODS(int year, const std::vector<GWGZeile>& gwg, const std::vector<GWGZeile>& pool) {
  return odsBauen([&](odswriter::File& f) {
    const int fett = f.NewStyle({odswriter::Font{true}});
    const std::string j = std::to_string(year);
    // Serves both sheets. mitPflicht adds an eighth column, and its heading, its cells and its
    // width must stay in step.
    auto blatt = [&](const std::string& name, const std::vector<GWGZeile>& zeilen, bool mitPflicht) {
      Blatt b{f, name, fett};
      std::vector<std::string> kopf = {"Inventar-Nr.", "Bezeichnung", "Tag der Anschaffung", "AK/HK netto",
                                       "Lieferant",    "Betrieb",     "Abgang"};
      if (mitPflicht) kopf.push_back("Verzeichnispflichtig (> 250 €)");
      b.kopf(kopf);
      int z = 2;
      double summe = 0;
      for (const auto& g : zeilen) {
        b.text(1, z, g.Inventarnummer);
        b.text(2, z, g.Bezeichnung);
        b.datum(3, z, g.Anschaffung);
        b.betrag(4, z, g.Kosten);
        b.text(5, z, g.Lieferant);
        b.text(6, z, g.Betrieb);
        // Without a disposal date the cell stays empty.
        if (!g.Abgang.empty()) b.datum(7, z, g.Abgang);
        if (mitPflicht) b.text(8, z, g.Verzeichnispflicht ? "ja" : "nein");
        summe += g.Kosten;
        ++z;
      }
      b.text(1, z, "Summe");
      // Rounded once at the end, so the tiny errors of adding doubles don't show: 0.1 + 0.2 is
      // written as 0.30.
      b.betrag(4, z, money::Round2(summe));
      b.fettVon(1, int(kopf.size()), z);
      std::vector<double> breiten = {14, 30, 14, 12, 24, 20, 12, 16};
      // Without the eighth column the list is cut to seven widths, dropping the 16.
      breiten.resize(kopf.size());
      b.breiten(breiten);
    };
    const std::string erstes = "GWG " + j, zweites = "Sammelposten " + j;
    f.SetSheetName("Sheet1", erstes);
    // Both sheets must exist under their final names before either is filled, because cells are
    // addressed by sheet name.
    f.NewSheet(zweites);
    blatt(erstes, gwg, true);
    blatt(zweites, pool, false);
  });
}

}  // namespace kh::finance
