#include "finance/eingangspositionen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "testutil/testutil.h"

namespace kh::finance {
namespace {

// Every source that reads an incoming invoice's positions, collected from
// the code: either it takes their amounts through the one rule, or it is one
// of the readers below that hands no amount on. A new reader fails here
// until it is put on one side.
TEST(Eingangspositionen, JedeWeitergabeNachDerAufschluesselung) {
  namespace fs = std::filesystem;
  const fs::path src = testutil::sourceDir() / "src";
  const std::regex tabelle(R"(\bincoming_invoice_items\b)"), repo(R"(betriebe/eingang/eingang(_intern)?\.h)"),
      lesen(R"(\bItems(Tx)?\()"), regel(R"(\bPositionen(AufAufschluesselung|WieAufgeschluesselt)\()");
  std::set<std::string> mitRegel, ohneRegel;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string pfad = fs::relative(e.path(), src).string();
    if (!e.is_regular_file() || e.path().extension() != ".cpp" || pfad.ends_with("_test.cpp")) continue;
    const std::string text = testutil::readFile(e.path());
    const bool liest =
        std::regex_search(text, tabelle) || (std::regex_search(text, repo) && std::regex_search(text, lesen));
    if (!liest) continue;
    (std::regex_search(text, regel) ? mitRegel : ohneRegel).insert(pfad);
  }
  EXPECT_EQ(mitRegel, (std::set<std::string>{
                          "betriebe/eingang/eingang_lesen.cpp",        // split booking and its preview
                          "betriebe/vertraege/kfz_privatnutzung.cpp",  // vehicle costs
                          "finance/anlagen/anlagen_entwuerfe.cpp",     // asset drafts
                          "finance/eingangspositionen.cpp",            // the rule itself
                          "steuerberater/rechnungseingang.cpp",        // batch, XML and GoBD for the tax advisor
                          "web/buchhaltung/anlagen.cpp",               // the asset form's positions
                      }));
  const std::map<std::string, std::string> ohne{
      {"betriebe/eingang/einlesen.cpp", "writes the positions of the intake"},
      {"betriebe/eingang/erkennung.cpp", "writes the positions of the form"},
      {"betriebe/eingang/kopf.cpp", "makes the breakdown from the positions"},
      {"betriebe/eingang/eingang_buchungen.cpp", "reads accounts only; books through the split booking"},
      {"betriebe/eingang/kontierung.cpp", "sets accounts"},
      {"betriebe/eingang/umkehr.cpp", "sets accounts"},
      {"finance/kontenrahmen.cpp", "account references"},
      {"korrektur/protokoll.cpp", "the change log"},
      {"schema/datenarten.cpp", "the table's declaration"},
      {"schema/regel.cpp", "the labels of the columns' rules"},
      {"web/bank/eingangsrechnung.cpp", "shows the e-invoice's positions as written"},
      {"web/eingang/incoming_ansicht.cpp", "shows the invoice's positions as written"},
  };
  std::set<std::string> erwartet;
  for (const auto& [pfad, grund] : ohne) erwartet.insert(pfad);
  EXPECT_EQ(ohneRegel, erwartet);
}

// The rule itself: a final invoice's positions are fitted rate by rate to
// the breakdown, in proportion and to the cent; other kinds keep theirs.
TEST(Eingangspositionen, SchlussrechnungJeSatzAnteilig) {
  const std::vector<PositionsBetrag> zeilen{{19, 22500, 4275}, {7, 3000, 210}};
  std::vector<PositionsBetrag> posten{{19, 20000, 3800}, {19, 10000, 1900}, {7, 4000, 280}, {19, 0.01, 0}};
  PositionenAufAufschluesselung("final", posten, zeilen);
  double netto19 = 0, steuer19 = 0;
  for (const auto& p : posten)
    if (p.Satz == 19) netto19 += p.Netto, steuer19 += p.Steuer;
  EXPECT_NEAR(netto19, 22500, 0.001);
  EXPECT_NEAR(steuer19, 4275, 0.001);
  EXPECT_NEAR(posten[0].Netto, 15000, 0.011);
  EXPECT_NEAR(posten[1].Netto, 7500, 0.011);
  EXPECT_NEAR(posten[2].Netto, 3000, 0.001);
  EXPECT_NEAR(posten[2].Steuer, 210, 0.001);

  std::vector<PositionsBetrag> normal{{19, 20000, 3800}};
  PositionenAufAufschluesselung("invoice", normal, zeilen);
  EXPECT_DOUBLE_EQ(normal[0].Netto, 20000);
}

}  // namespace
}  // namespace kh::finance
