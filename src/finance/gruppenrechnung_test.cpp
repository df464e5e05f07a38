#include "finance/gruppenrechnung.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kh::finance {
namespace {

int64_t grtCent(double v) { return std::llround(v * 100); }

Gruppenbeleg grtBeleg(int64_t id, Gruppenart art, double betrag, const std::string& tag, int64_t bezug = 0) {
  Gruppenbeleg b;
  b.ID = id;
  b.Art = art;
  b.Betrag = betrag;
  b.Tag = tag;
  b.Bezug = bezug;
  const double netto = std::round(betrag / 1.19 * 100) / 100;
  b.Saetze = {{19, netto, std::round((betrag - netto) * 100) / 100}};
  return b;
}

// The figures expected of one document, in cents.
struct GrtSoll {
  int64_t id;
  int64_t offen, zurueck, traegt = -1, ausRest = -1, skontoBasis = -1;
};

struct GrtFall {
  std::string name;
  Richtung seite;
  std::vector<Gruppenbeleg> belege;
  std::vector<Gruppengeld> geld;
  std::string bis;
  std::vector<GrtSoll> soll;
};

// The contract of the issue: a down payment of 5.950,00 with 5.000,00
// paid and a credit note of 1.190,00 on it, and the variants around it,
// on both sides alike.
std::vector<GrtFall> grtFaelle() {
  const auto A = Gruppenart::Anzahlung, G = Gruppenart::Gutschrift, R = Gruppenart::Rechnung,
             S = Gruppenart::Schluss;
  std::vector<GrtFall> out;
  for (Richtung r : {Richtung::Verkauf, Richtung::Einkauf}) {
    out.push_back({"Gutschrift über dem offenen Rest", r,
                   {grtBeleg(1, A, 5950, "2025-01-02"), grtBeleg(2, G, 1190, "2025-03-05", 1)},
                   {{1, "2025-02-10", 5000}},
                   "",
                   {{1, 0, 0, 476000, 95000, 476000}, {2, 0, 24000, -1, 95000}}});
    out.push_back({"erstattet", r,
                   {grtBeleg(1, A, 5950, "2025-01-02"), grtBeleg(2, G, 1190, "2025-03-05", 1)},
                   {{1, "2025-02-10", 5000}, {2, "2025-03-20", 240}},
                   "",
                   {{1, 0, 0, 476000}, {2, 0, 0}}});
    // A payment dated before the credit note: on its day all was open.
    out.push_back({"am Tag der Zahlung", r,
                   {grtBeleg(1, A, 5950, "2025-01-02"), grtBeleg(2, G, 1190, "2025-03-05", 1)},
                   {},
                   "2025-02-10",
                   {{1, 595000, 0, 0}}});
    out.push_back({"Gutschrift vor dem Geld", r,
                   {grtBeleg(1, A, 5950, "2025-01-02"), grtBeleg(2, G, 1190, "2025-01-05", 1)},
                   {{1, "2025-02-10", 4760}},
                   "",
                   {{1, 0, 0, 476000, 119000}, {2, 0, 0}}});
    // Overpaid before its credit note: the invoice's own excess stands on
    // it, the credit note's on the credit note.
    out.push_back({"überzahlt mit Gutschrift", r,
                   {grtBeleg(1, R, 1000, "2025-01-02"), grtBeleg(2, G, 100, "2025-01-05", 1)},
                   {{1, "2025-01-10", 1100}},
                   "",
                   {{1, 0, 10000}, {2, 0, 10000}}});
    // The oldest credit note takes the unpaid rest first.
    out.push_back({"zwei Gutschriften", r,
                   {grtBeleg(1, R, 1000, "2025-01-02"), grtBeleg(3, G, 300, "2025-02-05", 1),
                    grtBeleg(2, G, 300, "2025-01-05", 1)},
                   {{1, "2025-01-03", 600}},
                   "",
                   {{1, 0, 0, -1, 40000, 40000}, {2, 0, 0, -1, 30000}, {3, 0, 20000, -1, 10000}}});
    // A final invoice below its down payments is refunded on it.
    out.push_back({"Schlussrechnung unter den Anzahlungen", r, {grtBeleg(1, S, -300, "2025-04-02")}, {}, "",
                   {{1, 0, 30000}}});
    out.push_back({"Schlussrechnung mit Gutschrift und Skonto", r,
                   {grtBeleg(1, S, 22015, "2025-04-02"), grtBeleg(2, G, 595, "2025-04-10", 1)},
                   {{1, "2025-04-12", 20991.60, 428.40}},
                   "",
                   {{1, 0, 0, -1, 59500, 2142000}, {2, 0, 0}}});
    out.push_back({"Gutschrift ohne Bezug", r, {grtBeleg(5, G, 119, "2025-01-02")}, {{5, "2025-01-09", 19}}, "",
                   {{5, 0, 10000}}});
  }
  return out;
}

TEST(Gruppenrechnung, BeideSeitenGleich) {
  for (const auto& f : grtFaelle()) {
    SCOPED_TRACE(f.name + (f.seite == Richtung::Verkauf ? " (Verkauf)" : " (Einkauf)"));
    Gruppe g;
    g.Seite = f.seite;
    g.Belege = f.belege;
    g.Geld = f.geld;
    const Gruppenstand s = GruppeRechnen(g, f.bis);
    for (const auto& soll : f.soll) {
      SCOPED_TRACE("Beleg " + std::to_string(soll.id));
      const Gruppenzahlen& z = s.von(soll.id);
      EXPECT_EQ(grtCent(z.Offen), soll.offen);
      EXPECT_EQ(grtCent(z.Zurueck), soll.zurueck);
      if (soll.traegt >= 0) EXPECT_EQ(grtCent(z.Traegt), soll.traegt);
      if (soll.ausRest >= 0) EXPECT_EQ(grtCent(z.AusRest), soll.ausRest);
      if (soll.skontoBasis >= 0) EXPECT_EQ(grtCent(z.SkontoBasis), soll.skontoBasis);
    }
  }
}

// After a part payment our own side still grants the discount on the
// rest; the supplier's is refused, as the terms of each side have it.
TEST(Gruppenrechnung, SkontoNachTeilzahlung) {
  for (Richtung r : {Richtung::Verkauf, Richtung::Einkauf}) {
    Gruppe g;
    g.Seite = r;
    g.Belege = {grtBeleg(1, Gruppenart::Rechnung, 1190, "2025-01-02")};
    EXPECT_TRUE(GruppeRechnen(g).von(1).SkontoZulaessig);
    g.Geld = {{1, "2025-01-05", 500}};
    EXPECT_EQ(GruppeRechnen(g).von(1).SkontoZulaessig, r == Richtung::Verkauf);
    EXPECT_EQ(grtCent(GruppeRechnen(g).von(1).SkontoBasis), 119000);
  }
}

TEST(Gruppenrechnung, Abzug) {
  Gruppe g;
  g.Belege = {grtBeleg(1, Gruppenart::Anzahlung, 5950, "2025-01-02"),
              grtBeleg(2, Gruppenart::Gutschrift, 1190, "2025-03-05", 1),
              grtBeleg(3, Gruppenart::Anzahlung, 2975, "2025-02-02"), grtBeleg(4, Gruppenart::Schluss, 22015, "2025-04-02")};
  g.Geld = {{1, "2025-02-10", 5000}, {3, "2025-03-25", 2975}};
  g.Abzuege = {{1, 4}, {3, 4}};
  const auto s = GruppeRechnen(g);
  EXPECT_EQ(grtCent(s.von(4).Verrechnet), 773500);
  // Before the credit note the down payment carries what it was paid.
  EXPECT_EQ(grtCent(GruppeRechnen(g, "2025-03-01").von(1).Traegt), 500000);
  // A document not booked counts nowhere.
  g.Belege[1].Zaehlt = false;
  EXPECT_EQ(grtCent(GruppeRechnen(g).von(1).Traegt), 500000);
  EXPECT_EQ(grtCent(GruppeRechnen(g).von(2).Zurueck), 0);
}

// The final invoice booked before the second down payment is held: the
// ledger asks 24.990,00, the file 22.015,00; the supplier's credit note of
// 595,00 lowers both, the discount is on what the file asks.
TEST(Gruppenrechnung, LautBelegUndBuchhaltung) {
  Gruppe g;
  g.Seite = Richtung::Einkauf;
  g.Belege = {grtBeleg(1, Gruppenart::Schluss, 24990, "2025-04-02"),
              grtBeleg(2, Gruppenart::Gutschrift, 595, "2025-04-10", 1)};
  g.Belege[0].Angegeben = 22015;
  auto s = GruppeRechnen(g);
  EXPECT_EQ(grtCent(s.von(1).Offen), 2439500);
  EXPECT_EQ(grtCent(s.von(1).OffenLautBeleg), 2142000);
  EXPECT_EQ(grtCent(s.von(1).SkontoBasis), 2142000);
  g.Geld = {{1, "2025-04-12", 21420}};
  s = GruppeRechnen(g);
  EXPECT_EQ(grtCent(s.von(1).Offen), 297500);
  EXPECT_EQ(grtCent(s.von(1).OffenLautBeleg), 0);
}

// A refund takes back expense and tax in the credit note's proportions;
// the shares of several parts add up to the share of their sum.
TEST(Gruppenrechnung, SteuerAnteil) {
  const std::vector<Steuerteil> zeilen = {{19, 1000, 190}};
  const auto a = SteuerAnteil(zeilen, 1190, 240);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(grtCent(a[0].Netto), 20168);
  EXPECT_EQ(grtCent(a[0].Steuer), 3832);
  const std::vector<Steuerteil> zwei = {{19, 1000, 190}, {7, 500, 35}};
  double netto = 0, steuer = 0;
  for (auto [alt, neu] : {std::pair{0.0, 333.33}, std::pair{333.33, 1000.0}, std::pair{1000.0, 1725.0}})
    for (const auto& t : SteuerAnteilZwischen(zwei, 1725, alt, neu)) netto += t.Netto, steuer += t.Steuer;
  EXPECT_EQ(grtCent(netto), 150000);
  EXPECT_EQ(grtCent(steuer), 22500);
  EXPECT_STREQ(Kontoname(Richtung::Einkauf, Gruppenkonto::Person), "Verbindlichkeit");
  EXPECT_STREQ(Kontoname(Richtung::Verkauf, Gruppenkonto::Erfolg), "Erlös");
}

}  // namespace
}  // namespace kh::finance
