// The cases of the certification of the construction phases through the
// store: a client's X83 imported, priced, made into an offer and written as
// bid, award and invoice, on SQLite and MariaDB.
#include <gtest/gtest.h>

#include <map>

#include "betriebe/gaeb/gaeb_lv_testbasis.h"
#include "common/utf8.h"
#include "gaeb/gaeb_testbasis.h"
#include "gaeb/lesen.h"

namespace kh::betriebe {
namespace {

using namespace gaebtest;

std::map<std::string, const gaeb::Knoten*> nachOZ(const gaeb::Dokument& d) {
  std::map<std::string, const gaeb::Knoten*> out;
  for (const gaeb::Knoten* k : d.Positionen()) out[k->OZ] = k;
  return out;
}

// The total of each top section of a tree, as the positions that count
// give it.
double zaehlendeSumme(const std::vector<gaeb::Knoten>& liste) {
  double s = 0;
  for (const gaeb::Knoten& k : liste) s += k.Art == "bereich" ? zaehlendeSumme(k.Kinder) : k.Summenwirksam() ? k.GP : 0;
  return s;
}
std::vector<std::string> abschnittSummen(const gaeb::Dokument& d) {
  std::vector<std::string> out;
  for (const gaeb::Knoten& k : d.Knoten)
    if (k.Art == "bereich") out.push_back(k.OZ + " " + gaeb::dez(2, zaehlendeSumme(k.Kinder)));
  return out;
}

double itSumme(const std::string& xml) {
  double it = 0;
  for (size_t a = xml.find("<IT>"); a != std::string::npos; a = xml.find("<IT>", a + 1))
    it += gaeb::zahl(xml.substr(a + 4, xml.find("</IT>", a) - a - 4)).second;
  return it;
}

void bauausfuehrungFaelle(db::DB db) {
  GaebWelt w(std::move(db));
  const Betrieb b = w.betriebSatz();
  gaeb::Dokument x83 = gaeb::Lesen(gaeb::testbasis::bauausfuehrungX83());
  const int64_t lv = w.g.Importieren(w.betrieb, &x83, "", "pruef.x83", "", w.kunde, 0, 0);

  // A bid of the bill before any price: no position, markup or section is
  // offered at zero; the hint says the prices are missing.
  const GaebDatei leer = w.g.LVDatei(w.g.Get(lv), b, nullptr, "84");
  for (const char* tag : {"<UP>", "<IT>", "<ITMarkup>", "<Total>"})
    EXPECT_EQ(leer.Inhalt.find(tag), std::string::npos) << tag;
  EXPECT_NE(leer.Inhalt.find("<MarkupItem"), std::string::npos);
  EXPECT_EQ(leer.Hinweise, (std::vector<std::string>{"Hinweis: Nicht alle Positionen haben einen Einheitspreis - die "
                                                     "Angebotsabgabe wurde trotzdem erzeugt."}));

  // Priced through the form's operation: 1,00 and 2,00 under the markup,
  // its rate 10 %, 0,01 on the largest quantity, 10,00 elsewhere.
  w.g.PreiseSpeichern(lv, [](const GaebPosition& p) -> std::optional<GaebPreis> {
    GaebPreis g;
    if (p.Art == "zuschlag") {
      g.Zuschlag = 10;
      return g;
    }
    g.Menge = p.Menge;
    g.EP = 10;
    return g;
  });
  std::map<int64_t, GaebPreis> preise;
  for (auto [oz, ep] : {std::pair{"002.001.0010", 1.0}, {"002.001.0020", 2.0}, {"001.002.0030", 0.01}}) {
    GaebPreis g;
    g.EP = ep;
    preise[w.itemID(lv, oz)] = g;
  }
  w.g.PreiseSpeichern(lv, preise);

  const GaebLV gespeichert = w.g.Get(lv);
  auto [dok, karte] = w.g.Dokument(gespeichert);
  auto k = nachOZ(dok);
  // 1.14: the markup at its rate on the two items before it.
  EXPECT_EQ(gaeb::dez(2, k["002.001.0030"]->GP), "85000.00");
  EXPECT_EQ(w.db.queryRow("SELECT `total_price` FROM `gaeb_lv_items` WHERE `id` = ?", {w.itemID(lv, "002.001.0030")})
                .get<double>(0),
            85000);
  // 1.10 and 1.11: the base position in the totals, the alternative not.
  double erwartet = 85000;
  for (const gaeb::Knoten* p : dok.Positionen())
    if (p->Art == "position" && p->OZ != "001.002.0050") erwartet += p->GP;
  EXPECT_EQ(gaeb::dez(2, gespeichert.Summe), gaeb::dez(2, erwartet));
  // The bill page counts row by row as the list's query does.
  GaebLV seite = gespeichert;
  seite.ZahlenAus(w.g.Positionen(lv));
  EXPECT_EQ(gaeb::dez(2, seite.Summe), gaeb::dez(2, erwartet));
  EXPECT_EQ(seite.Positionen, gespeichert.Positionen);
  // 1.17, 1.7, 1.15, 2.5 through the store.
  ASSERT_EQ(k["002.003.0010"]->Unter.size(), 2u);
  EXPECT_EQ(gaeb::dez(3, k["002.003.0010"]->Unter[1].Menge), "17.500");
  EXPECT_NE(k["001.002.0010"]->TextXML.find("<Image Name=\"skizze.png\""), std::string::npos);
  EXPECT_EQ(runeCount(k["002.001.0040"]->Kurztext), 234u);
  EXPECT_EQ(dok.Gliederung.at(2).ExtraXML, "<Alignment>right</Alignment>");

  // The bid: its IT add up to the bill's total, and read again into the
  // store it gives the same totals per section.
  const GaebDatei x84 = w.g.LVDatei(gespeichert, b, nullptr, "84");
  EXPECT_EQ(gaeb::dez(2, itSumme(x84.Inhalt)), gaeb::dez(2, erwartet));
  gaeb::Dokument wieder = gaeb::Lesen(x84.Inhalt);
  const int64_t lv84 = w.g.Importieren(w.betrieb, &wieder, "", "bid.x84", "", w.kunde, 0, 0);
  EXPECT_EQ(gaeb::dez(2, w.g.Get(lv84).Summe), gaeb::dez(2, erwartet));
  EXPECT_EQ(abschnittSummen(w.g.Dokument(w.g.Get(lv84)).first), abschnittSummen(dok));
  // The award and the phases 81 and 83 keep what the client's file had.
  testutil::TempDir tmp;
  for (const char* phase : {"81", "83", "86"}) {
    const GaebDatei f = w.g.LVDatei(gespeichert, b, nullptr, phase);
    EXPECT_EQ(gaeb::testbasis::fehlendePfade(gaeb::testbasis::bauausfuehrungX83(), f.Inhalt, "", tmp.path()), "")
        << phase;
  }

  // The offer: every counting position, the markup as its own line and the
  // sub-descriptions under their lead item; its net is the bill's total.
  const int64_t angebot = w.g.AngebotAusLV(w.repo, b, gespeichert, {}, false, false, 0, 19, 1);
  EXPECT_EQ(gaeb::dez(2, w.repo.Get(angebot).SubtotalNet), gaeb::dez(2, erwartet));
  std::vector<std::string> namen;
  for (const db::Row& r : w.db.query("SELECT `name`, `quantity`, `unit_price_net`, COALESCE(`gaeb_oz`, '') FROM "
                                     "`document_items` WHERE `document_id` = ? AND `name` LIKE '002.00%' ORDER BY "
                                     "`position`",
                                     {angebot}))
    namen.push_back(r.get<std::string>(0) + " | " + gaeb::dez(3, r.get<double>(1)) + " | " +
                    gaeb::dez(2, r.get<double>(2)) + " | " + r.get<std::string>(3));
  EXPECT_EQ(namen, (std::vector<std::string>{
                       "002.000.0000 Position 0000 | 1.000 | 10.00 | 002.000.0000",
                       "002.001.0010 Dübel | 50000.000 | 1.00 | 002.001.0010",
                       "002.001.0020 Schrauben | 400000.000 | 2.00 | 002.001.0020",
                       "002.001.0030 Zuschlag auf 0010 und 0020 | 1.000 | 85000.00 | 002.001.0030",
                       "002.001.0040 " + k["002.001.0040"]->Kurztext + " | 3.000 | 10.00 | 002.001.0040",
                       "002.002.0020 Fenster nach Wahl | 2.000 | 10.00 | 002.002.0020",
                       "002.003.0010 Putz, Leitbeschreibung | 30.000 | 10.00 | 002.003.0010",
                       "002.003.0010/1 Innenputz | 12.500 | 0.00 | 002.003.0010/1",
                       "002.003.0010/2 Außenputz | 17.500 | 0.00 | 002.003.0010/2",
                   }));
  // The offer's bid against the bill: the same total, the markup and the
  // sub-descriptions in it.
  const GaebDatei angebot84 = w.g.BelegDatei(w.repo.Get(angebot), b, nullptr, "84");
  EXPECT_EQ(gaeb::dez(2, itSumme(angebot84.Inhalt)), gaeb::dez(2, erwartet));
  auto ka = gaeb::Lesen(angebot84.Inhalt);
  auto kk = nachOZ(ka);
  EXPECT_EQ(gaeb::dez(2, kk["002.001.0030"]->GP), "85000.00");
  ASSERT_EQ(kk["002.003.0010"]->Unter.size(), 2u);
  EXPECT_EQ(gaeb::dez(3, kk["002.003.0010"]->Unter[0].Menge), "12.500");
}

TEST(GaebBauausfuehrung, SQLite) {
  testbasis::Frisch f;
  bauausfuehrungFaelle(f.db);
}

TEST(GaebBauausfuehrung, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  bauausfuehrungFaelle(f.db);
}

}  // namespace
}  // namespace kh::betriebe
