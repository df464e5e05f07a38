/*
 * Checks the product, stock, price and contact lists of listenexport against a small database,
 * both as cells in memory and after writing them to a file and reading it back. The product tests
 * start from ExportWelt, change rows by SQL where a case needs it and build the export afterwards,
 * since the builders are handed the database and read its current state. Cells are addressed by
 * column index, so a column added or moved in a list also shifts the indices used here. The
 * contact test fills its own table instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "artikeldaten/artikeldaten.h"
#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/lager/lager.h"
#include "listenexport/listenexport.h"
#include "odswriter/odswriter.h"
#include "testutil/ods_blaetter.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe::testbasis;
namespace le = kh::listenexport;

namespace {

// ZL belongs to no business, LA to A and LB to B, which the tests with a restricted user depend
// on. After the constructor X has 10 in LA and 5 in LB, and Y has 2 - 0.5 = 1.5 in ZL.
struct ExportWelt {
  Frisch f;
  int64_t a = 0, b = 0, zentral = 0, lagerA = 0, lagerB = 0;
  NeuerArtikel x, y;
  ExportWelt() {
    a = neuerBetrieb(f.db, "A GmbH");
    b = neuerBetrieb(f.db, "B GmbH");
    zentral = neuesLager(f.db, "ZL");
    lagerA = neuesLager(f.db, "LA", a);
    lagerB = neuesLager(f.db, "LB", b);
    x = neuerArtikel(f.db, "X-1", false, false, false, 4);
    y = neuerArtikel(f.db, "Y-1");
    betriebe::StockRepository s(f.db);
    s.Move(x.variante, lagerA, "in", 10, "manual", 0, "", 0);
    s.Move(x.variante, lagerA, "reservation", 3, "manual", 0, "", 0);
    s.Move(x.variante, lagerB, "in", 5, "manual", 0, "", 0);
    s.Move(y.variante, zentral, "in", 2, "manual", 0, "", 0);
    // An outgoing movement carries its sign in the quantity, so 0.5 leaving the warehouse is
    // passed as -0.5.
    s.Move(y.variante, zentral, "out", -0.5, "manual", 0, "", 0);
  }
};

// Keys are SKU (column 3) and warehouse name (column 5), the value is the quantity in column 6.
// Two rows with the same key would collapse into one entry, so the size of the map counts distinct
// pairs, not rows.
std::map<std::pair<std::string, std::string>, double> bestandNachZeilen(const le::ExportData& d) {
  std::map<std::pair<std::string, std::string>, double> m;
  for (const auto& r : d.Rows) m[{r[3].Text, r[5].Text}] = r[6].Number;
  return m;
}

}  // namespace

TEST(Listenexport, ArtikelWieArtikeldaten) {
  ExportWelt w;
  // With Y inactive, the two exports below must differ: the one built with false has a single row
  // left, X.
  w.f.db.exec("UPDATE `products` SET `is_active` = 0 WHERE `id` = ?", {w.y.id});
  const auto aktiv = le::BuildProductExport(w.f.db, "", "", false);
  const auto alle = le::BuildProductExport(w.f.db, "catalog", "", true);
  EXPECT_EQ(aktiv.Sheet, "Artikel");
  EXPECT_EQ(aktiv.Headers, artikeldaten::Spalten());
  EXPECT_EQ(aktiv.Headers.front(), "SKU");
  EXPECT_EQ(aktiv.Headers.back(), "Aktiv");
  // The flag is false here but true in the export it is compared with; both lists must
  // nevertheless have the same length and the same order, because the loop pairs them by index.
  const auto zeilen = artikeldaten::Laden(w.f.db, false);
  ASSERT_EQ(alle.Rows.size(), zeilen.size());
  EXPECT_EQ(aktiv.Rows.size(), 1u);
  for (size_t i = 0; i < zeilen.size(); ++i)
    for (size_t c = 0; c < alle.Headers.size(); ++c) {
      // The column heading is the key into Werte, so at() throws when a heading has no value of
      // that name.
      const auto& soll = zeilen[i].Werte.at(alle.Headers[c]);
      const auto& ist = alle.Rows[i][c];
      EXPECT_EQ(ist.IsNum, soll.IstZahl) << alle.Headers[c];
      if (soll.IstZahl) EXPECT_DOUBLE_EQ(ist.Number, soll.Zahl) << alle.Headers[c];
      else EXPECT_EQ(ist.Text, soll.Text) << alle.Headers[c];
    }
  // Round trip through the file: the extra row is the heading line, which comes first.
  const auto gelesen = odswriter::ReadODS(le::WriteExportXLSX(alle));
  ASSERT_EQ(gelesen.size(), zeilen.size() + 1);
  EXPECT_EQ(gelesen[0], artikeldaten::Spalten());
}

TEST(Listenexport, BestandZumStichtag) {
  ExportWelt w;
  // today's export equals the levels: the reservation changes no level
  const auto heute = le::BuildProductExport(w.f.db, "stock_at_date", "", false);
  const auto m = bestandNachZeilen(heute);
  // Walks the stored levels and looks each one up in the export; at() throws if a pair has no row.
  // Rows without a level are not seen by this loop, they are covered by the row count further
  // down.
  for (const auto& r : w.f.db.query("SELECT v.`sku`, wh.`name`, sl.`quantity` FROM `stock_levels` sl JOIN "
                                    "`product_variants` v ON v.`id` = sl.`variant_id` JOIN `warehouses` wh ON wh.`id` = "
                                    "sl.`warehouse_id`"))
    EXPECT_DOUBLE_EQ(m.at({r.get<std::string>(0), r.get<std::string>(1)}), r.get<double>(2)) << r.get<std::string>(1);
  EXPECT_DOUBLE_EQ(m.at({"X-1-DEF", "Lager LA"}), 10);
  // X has a cost price, so all three warehouses show it; Y (net 10) too
  EXPECT_EQ(heute.Rows.size(), 6u);

  // a restricted user sees his and the central warehouse only
  const auto nurA = bestandNachZeilen(le::BuildProductExport(w.f.db, "stock_at_date", "", false,
                                                             std::vector<int64_t>{w.a}));
  for (const auto& [k, v] : nurA) EXPECT_NE(k.second, "Lager LB");
  // Two variants in two warehouses, LA and ZL, give four pairs; without the restriction it is 2 ×
  // 3 = 6 rows.
  EXPECT_EQ(nurA.size(), 4u);

  // the bound is the end of the cut-off day
  w.f.db.exec("UPDATE `stock_movements` SET `created_at` = '2024-12-31 23:59:59' WHERE `warehouse_id` = ?", {w.lagerA});
  // One second after the other movement, but already on the next day, so this one must not count
  // at the cut-off.
  w.f.db.exec("UPDATE `stock_movements` SET `created_at` = '2025-01-01 00:00:00' WHERE `warehouse_id` = ?", {w.lagerB});
  const auto stichtag = le::BuildProductExport(w.f.db, "stock_at_date", "2024-12-31", false);
  EXPECT_EQ(stichtag.Sheet, "Bestand 31.12.2024");
  EXPECT_EQ(stichtag.Headers[6], "Bestand zum 31.12.2024");
  const auto s = bestandNachZeilen(stichtag);
  EXPECT_DOUBLE_EQ(s.at({"X-1-DEF", "Lager LA"}), 10);
  // The pair must still have a row with 0: a missing row would make at() throw instead of
  // comparing.
  EXPECT_DOUBLE_EQ(s.at({"X-1-DEF", "Lager LB"}), 0);
  for (const auto& r : stichtag.Rows)
    if (r[3].Text == "X-1-DEF" && r[5].Text == "Lager LA") EXPECT_DOUBLE_EQ(r[10].Number, 40);  // 10 × 4
}

TEST(Listenexport, PreislisteUndUnbekannterTyp) {
  ExportWelt w;
  // X gets a price in each business and Y gets none, so Y has to fall back to its standard row.
  w.f.db.exec("INSERT INTO `platform_prices` (`variant_id`, `betrieb_id`, `price_net`, `price_gross`) VALUES (?, ?, 9, "
              "10.71), (?, ?, 8, 9.52)",
              {w.x.variante, w.a, w.x.variante, w.b});
  const auto alle = le::BuildProductExport(w.f.db, "price_list", "", false);
  EXPECT_EQ(alle.Sheet, "Preisliste");
  ASSERT_EQ(alle.Rows.size(), 3u);  // X twice, Y once with the standard columns
  EXPECT_EQ(alle.Rows[0][2].Text, "A GmbH");
  EXPECT_EQ(alle.Rows[0][3].Text, "(alle Shops)");
  EXPECT_DOUBLE_EQ(alle.Rows[0][6].Number, 9);
  EXPECT_EQ(alle.Rows[2][2].Text, "Standard");
  // The standard row leaves this price cell without a number, where the rows of a business carry
  // one.
  EXPECT_FALSE(alle.Rows[2][6].IsNum);
  // B's price of X drops out, which leaves X for A and one further row.
  const auto nurA = le::BuildProductExport(w.f.db, "price_list", "", false, std::vector<int64_t>{w.a});
  ASSERT_EQ(nurA.Rows.size(), 2u);
  EXPECT_EQ(nurA.Rows[0][2].Text, "A GmbH");
  try {
    // The kind has to match as a whole: "stock" is refused although "stock_at_date" exists.
    le::BuildProductExport(w.f.db, "stock", "", false);
    ADD_FAILURE() << "unknown kind accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "unbekannter Export-Typ");
  }
}

TEST(Listenexport, LibreOfficeLiestDieDreiDateien) {
  ExportWelt w;
  for (const char* art : {"catalog", "price_list", "stock_at_date"}) {
    const std::string bytes = le::WriteExportXLSX(le::BuildProductExport(w.f.db, art, "", true));
    auto wieder = testutil::odsDurchLibreOffice(bytes);
    // An empty optional means that LibreOffice is missing and ends the whole test as skipped; a
    // present but empty result is a failure, caught by the next line.
    if (!wieder) GTEST_SKIP() << "LibreOffice ist nicht installiert";
    ASSERT_FALSE(wieder->empty()) << art;
    // Compares the parsed cells, not the bytes, since LibreOffice writes the file anew in its own
    // form.
    EXPECT_EQ(odswriter::ReadODS(*wieder), odswriter::ReadODS(bytes)) << art;
  }
  // Brackets and a vertical bar in the name have to survive the trip through LibreOffice as well.
  neuerKunde(w.f.db, "K-1", "Berger (Bau) | GmbH");
  for (const char* art : {"customers", "contacts", "bookings", "accounts"}) {
    const std::string bytes = le::WriteExportXLSX(le::BuildExport(w.f.db, art, {}));
    auto wieder = testutil::odsDurchLibreOffice(bytes);
    // No skip here: the first loop has already shown that LibreOffice is installed.
    ASSERT_TRUE(wieder && !wieder->empty()) << art;
    EXPECT_EQ(odswriter::ReadODS(*wieder), odswriter::ReadODS(bytes)) << art;
  }
}

TEST(Listenexport, Hilfstexte) {
  EXPECT_EQ(le::formatDateDEIfSet("2024-02-09"), "09.02.2024");
  // Text that is no date comes back unchanged instead of raising an error.
  EXPECT_EQ(le::formatDateDEIfSet("morgen"), "morgen");
  // Two decimals with a comma and no separator for thousands.
  EXPECT_EQ(le::germanDecimal(1234.5), "1234,50");
  EXPECT_EQ(le::germanDecimal(-3), "-3,00");
}

TEST(KontaktListe, CaptionsRowsAndLabelsReadBack) {
  Frisch f;
  auto kontakt = [&](const char* nr, const char* vor, const char* nach, const char* typ, const char* praeferenz,
                     int aktiv) {
    f.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `contact_type`, "
              "`contact_preference`, `is_active`, `street`) VALUES (?, ?, ?, ?, ?, ?, ?)",
              {nr, vor, nach, typ, praeferenz, aktiv, "Hauptstraße"});
  };
  // Inserted before K-1 but expected after it, so the list does not follow the order of insertion.
  // The blanks around the type must not prevent its translation to "Lieferant".
  kontakt("K-2", "Bernd", "Zander", " supplier ", "postal", 1);
  kontakt("K-1", "Anna", "Albers", "Handwerker", "email", 1);
  kontakt("K-3", "Carl", "Albers", "person", "email", 0);  // inactive: not listed
  auto d = le::exportContactsDedicated(f.db);
  const std::vector<std::string> kopf = {"Nr.",     "Anrede", "Titel",   "Vorname", "Nachname", "Firma",
                                         "Position", "E-Mail", "Telefon", "Mobil",   "Straße",   "Hausnr.",
                                         "PLZ",      "Ort",    "Typ",     "Kontaktpräferenz", "Notizen"};
  EXPECT_EQ(d.Headers, kopf);
  auto zeilen = odswriter::ReadODS(le::WriteExportXLSX(d));
  ASSERT_EQ(zeilen.size(), 3u);
  EXPECT_EQ(zeilen[0], kopf);
  EXPECT_EQ(zeilen[1][0], "K-1");
  // A type without a translation is shown as it was entered.
  EXPECT_EQ(zeilen[1][14], "Handwerker");
  EXPECT_EQ(zeilen[1][15], "E-Mail");
  EXPECT_EQ(zeilen[2][0], "K-2");
  EXPECT_EQ(zeilen[2][10], "Hauptstraße");
  EXPECT_EQ(zeilen[2][14], "Lieferant");
  EXPECT_EQ(zeilen[2][15], "Briefpost");
}
