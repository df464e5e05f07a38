// Figures beyond what the forms take never reach a final document: the line
// is refused when it is stored, the totals refuse to wrap around, and a
// line that got in another way stops the finalisation.
#include <gtest/gtest.h>

#include "betriebe/belege/beleg.h"
#include "betriebe/belege/belegsummen.h"
#include "betriebe/belege/belege_testbasis.h"
#include "common/error.h"

namespace kh::betriebe {
namespace {

using testbasis::belegPos;
using testbasis::Belegwelt;
using testbasis::fehlerText;
using testbasis::Frisch;

TEST(Betragsgrenzen, ZeilenAusserhalbWerdenNichtGespeichert) {
  Frisch f;
  Belegwelt w(f.db);
  const int64_t id = w.beleg({belegPos("Tisch", 1, 100)});
  struct Fall {
    DocumentItemInput zeile;
    std::string feld;
  };
  DocumentItemInput brutto = belegPos("B", 1, 0);
  brutto.UnitPriceGross = 1e12;
  const std::vector<Fall> faelle = {
      {belegPos("Menge", 1e14, 10), "„Menge“"},
      {belegPos("Preis", 1, 1e11), "„Einzelpreis netto“"},
      {brutto, "„Einzelpreis brutto“"},
      {belegPos("Summe", 999999, 999999), "„Positionsbetrag“"},
      {belegPos("Satz", 1, 10, 150), "„Steuersatz“"},
      {belegPos("NaN", std::nan(""), 10), "„Menge“"},
  };
  for (const auto& c : faelle) {
    SCOPED_TRACE(c.zeile.Name);
    try {
      w.repo.AddItem(id, 19, c.zeile);
      ADD_FAILURE() << "gespeichert";
    } catch (const Invalid& e) {
      EXPECT_NE(std::string(e.what()).find(c.feld), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(w.repo.Get(id).Items.size(), 1u);
  // the same bounds when a line is changed
  const int64_t zeile = w.repo.Get(id).Items[0].ID;
  EXPECT_THROW(w.repo.UpdateItem(id, zeile, belegPos("Tisch", 1e14, 10)), Invalid);
  EXPECT_DOUBLE_EQ(w.repo.Get(id).Items[0].Quantity, 1);
}

TEST(Betragsgrenzen, SummenLaufenNichtUeber) {
  auto zeile = [](double netto, double satz) {
    DocumentItem it;
    it.LineNet = netto;
    it.TaxRate = satz;
    return it;
  };
  // the largest amounts the forms take still sum exactly
  const auto s = belegsummenBerechnen({zeile(99999999999.99, 19), zeile(99999999999.99, 19)});
  EXPECT_DOUBLE_EQ(s.Netto, 199999999999.98);
  EXPECT_DOUBLE_EQ(s.Steuer, 38000000000.00);
  // what the old arithmetic wrapped around to a negative net is refused
  EXPECT_THROW(belegsummenBerechnen({zeile(1e15, 19)}), Invalid);
  EXPECT_THROW(belegsummenBerechnen({zeile(9e13, 100), zeile(9e13, 100)}), Invalid);
  std::vector<DocumentItem> viele(200, zeile(9e13, 19));
  EXPECT_THROW(belegsummenBerechnen(viele), Invalid);
}

TEST(Betragsgrenzen, FinalisierenVerweigertUebergrosseZeilen) {
  Frisch f;
  Belegwelt w(f.db);
  const int64_t id = w.beleg({belegPos("Tisch", 1, 100)});
  // a line written past the form, as an import or an old version could
  w.db.exec("UPDATE `document_items` SET `quantity` = 1e14, `line_net` = 1e15, `line_gross` = 1.19e15 WHERE "
            "`document_id` = ?",
            {id});
  const Document vorher = w.repo.Get(id);
  EXPECT_GT(w.repo.BelegPruefen(&vorher).Fehler, 0);
  EXPECT_NE(fehlerText([&] { w.repo.Finalize(id, 0); }).find("außerhalb des zulässigen Bereichs"), std::string::npos);
  const auto d = w.repo.Get(id);
  EXPECT_FALSE(d.IsLocked);
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0), 0);
}

}  // namespace
}  // namespace kh::betriebe
