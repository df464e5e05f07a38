/*
 * Builds what the bill tests start from: GaebWelt joins the base world's business and database
 * with a bill repository, lvKnoten makes single nodes, and lvBeispiel assembles them into a
 * document that beispielImport stores. Tests then find rows by bill and item number through
 * itemID.
 */
#pragma once
// A business with a customer and the bill store, and a small bill of
// quantities, for the tests of the store.
#include <gtest/gtest.h>

#include <string>

#include "betriebe/belege/belege_testbasis.h"
#include "betriebe/gaeb/gaeb_lv.h"
#include "betriebe/stamm/betrieb.h"
#include "testutil/datenbank.h"

namespace kh::betriebe::gaebtest {

struct GaebWelt : testbasis::Belegwelt {
  GaebRepository g;
  // The repository is made from the base's member db, since d has already been moved from when g
  // is initialised.
  explicit GaebWelt(db::DB d) : Belegwelt(std::move(d)), g(db) {}
  Betrieb betriebSatz() const { return Repository(db).Get(betrieb); }
  int64_t itemID(int64_t lv, const std::string& oz) const {
    return db.queryRow("SELECT `id` FROM `gaeb_lv_items` WHERE `lv_id` = ? AND `oz` = ?", {lv, oz}).get<int64_t>(0);
  }
  int64_t zeilen(const std::string& tabelle) const { return testutil::zeilen(db, tabelle); }
};

// The total is taken as given, not computed from quantity and price, so a test can import one that
// does not fit. A price of 0 counts as no price, because HatEP follows from it.
inline gaeb::Knoten lvKnoten(const std::string& art, const std::string& rno, const std::string& oz, double menge = 0,
                      double ep = 0, double gp = 0) {
  gaeb::Knoten k;
  k.Art = art;
  k.RNoPart = rno;
  k.OZ = oz;
  k.Menge = menge;
  k.EP = ep;
  k.GP = gp;
  k.HatEP = ep != 0;
  k.Kurztext = art == "bereich" ? "Rohbau" : "Position " + rno;
  k.Einheit = "m2";
  return k;
}

// Section 01 with a normal position (total 100), one to be marked not
// offered (30), a contingency position without total (50) and an
// alternative (70).
inline gaeb::Dokument lvBeispiel() {
  gaeb::Dokument d;
  d.Phase = "83";
  d.Version = "3.3";
  d.Projekt = "Neubau";
  d.ProjektBz = "Kita Sonnenschein";
  d.Vergabenummer = "V-2026-7";
  d.Vertragsnr = "K-1";
  d.Gliederung = {{"BoQLevel", "", 2, true}, {"Item", "", 4, true}};
  d.Auftraggeber.Name1 = "Stadt Musterhausen";
  d.Auftraggeber.Ort = "Musterhausen";
  gaeb::Knoten c = lvKnoten("bereich", "01", "01");
  // Each back() refers to the node pushed just before it, and d receives a copy of c, so the
  // section must be complete before it is added.
  c.Kinder.push_back(lvKnoten("position", "0010", "01.0010", 10, 10, 100));
  c.Kinder.back().Bieter = {{"60", "B1", "", "Fabrikat:"}};
  c.Kinder.push_back(lvKnoten("position", "0020", "01.0020", 3, 10, 30));
  c.Kinder.push_back(lvKnoten("position", "0030", "01.0030", 5, 10, 50));
  c.Kinder.back().Bedarf = "WithoutTotal";
  c.Kinder.push_back(lvKnoten("position", "0040", "01.0040", 7, 10, 70));
  c.Kinder.back().Alternative = true;
  c.Kinder.back().AltGruppe = "1";
  c.Kinder.back().AltNr = "2";
  d.Knoten.push_back(c);
  return d;
}

// The mark is set after the import because it needs the stored item id. EXPECT is used since
// ASSERT cannot stand in a function that returns a value.
inline int64_t beispielImport(const GaebWelt& w, int64_t kunde) {
  gaeb::Dokument d = lvBeispiel();
  const int64_t lv = w.g.Importieren(w.betrieb, &d, "", "lv.x83", "gaeb/2026/12/lv.x83", kunde, 0, 0);
  EXPECT_EQ(w.g.NichtAnbieten(lv, {w.itemID(lv, "01.0020")}, true), 1);
  return lv;
}

}  // namespace kh::betriebe::gaebtest
