/*
 * Runs the storage of GAEB bills against real databases: documents built in memory are imported
 * through `GaebRepository`, then checked both by reading them back through it and by plain SQL on
 * the tables. One long case function holds the checks that must come out the same on SQLite and
 * MariaDB, and two short tests hand it a fresh database each. Its steps build on each other, since
 * later blocks change the bill that earlier ones imported. Two further tests stand apart: the
 * label of a position, which needs no database, and the rollback after a failure forced by a
 * trigger.
 */
#include "betriebe/gaeb/gaeb_lv.h"

#include <gtest/gtest.h>

#include <functional>

#include "betriebe/gaeb/gaeb_lv_testbasis.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "gaeb/gaeb_testbasis.h"
#include "gaeb/lesen.h"
#include "testutil/datenbank.h"

namespace kh::betriebe {
namespace {

using testbasis::fehlerVon;
using namespace gaebtest;

void ablageFaelle(db::DB db) {
  GaebWelt w(std::move(db));
  // Holds the clock for as long as `zeit` lives, so it has to stand before the imports whose
  // creation time is compared further down.
  uhr::FesteZeit zeit("2026-12-28 09:00:00");
  EXPECT_EQ(fehlerVon([&] { w.g.Importieren(w.betrieb, nullptr, "", "", "", 0, 0, 0); }), "kein Leistungsverzeichnis");

  // Names, currencies and phases as stored.
  struct NameFall {
    // Input first, then the expected values with `erw`. The rows walk down the order in which a
    // name is found: the given name, `ProjektBz`, `Projekt`, the file name, and last a fixed word.
    // An empty phase becomes 83 and an empty currency EUR.
    std::string name, projektBz, projekt, datei, waehrung, phase;
    std::string erwName, erwWaehrung, erwPhase;
  } faelle[] = {
      {" Eigener ", "Bz", "Prj", "d.x83", "eur", "84", "Eigener", "EUR", "84"},
      {"", "", "Prj", "d.x83", "chf", "", "Prj", "CHF", "83"},
      {"", "", "", "", "€", "X861", "Leistungsverzeichnis", "EUR", "X861"},
      {"", "Bz", "Prj", "", "Euro", "86", "Bz", "EUR", "86"},
      {"", "", "", "d.x83", "", "83", "d.x83", "EUR", "83"},
  };
  for (const NameFall& f : faelle) {
    gaeb::Dokument d;
    d.ProjektBz = f.projektBz;
    d.Projekt = f.projekt;
    d.Waehrung = f.waehrung;
    d.Phase = f.phase;
    d.Knoten.push_back(lvKnoten("position", "1", "1"));
    // Reading back through `Get` checks what was stored, not what the import held in memory.
    GaebLV lv = w.g.Get(w.g.Importieren(w.betrieb, &d, f.name, f.datei, "", 0, 0, 0));
    EXPECT_EQ(lv.Name, f.erwName);
    EXPECT_EQ(lv.Currency, f.erwWaehrung) << f.waehrung;
    EXPECT_EQ(lv.Phase, f.erwPhase);
  }

  // A text of the file past its column refuses the file naming the field
  // and the value, never cut; nothing of the bill is stored. A name the
  // user gave likewise; one taken from the file's labels is shortened to
  // its column, the label itself stored whole.
  auto zeichen = [](const std::string& z, int n) {
    // Repeats a whole character, so n counts characters and not bytes: 501 emoji are 2004 bytes in
    // UTF-8. This shows that the limits are measured in characters.
    std::string t;
    for (int i = 0; i < n; ++i) t += z;
    return t;
  };
  struct Abgelehnt {
    std::string was, name;
    // Spoils one field of an otherwise importable document, so the refusal can only come from that
    // field. `was` merely labels the trace.
    std::function<void(gaeb::Dokument&)> setzen;
    std::string meldung;
  };
  // Most values lie just one past their limit, such as 501 for the project label and 251 for a
  // given name. The block after the loop shows the other side, with a label of 500 accepted.
  const std::vector<Abgelehnt> abgelehnt = {
      {"Phase", "", [](gaeb::Dokument& x) { x.Phase = "X8612"; }, "„Datenaustauschphase (DP)“: «X8612» ist zu lang"},
      {"Projektbezeichnung", "", [&](gaeb::Dokument& x) { x.ProjektBz = zeichen("😀", 501); },
       "„Projektbezeichnung (LblPrj)“: «😀😀"},
      {"Vergabenummer", "", [&](gaeb::Dokument& x) { x.Vergabenummer = zeichen("ä", 81); }, "„Vergabenummer“: «ää"},
      {"Kurztext", "", [&](gaeb::Dokument& x) { x.Knoten[0].Kurztext = zeichen("ä", 501); },
       "„Position 1, Kurztext“: «ää"},
      {"Bedarf", "", [](gaeb::Dokument& x) { x.Knoten[0].Bedarf = "WithTotal-und-noch-mehr-als-erlaubt"; },
       "„Position 1, Bedarfsposition (Provis)“: «WithTotal-und-noch-mehr-als-erlaubt» ist zu lang (höchstens 20 "
       "Zeichen)."},
      {"Name", zeichen("ä", 251), [](gaeb::Dokument&) {}, "„Bezeichnung“: «ää"},
  };
  const int64_t lvsVorher = testutil::zahl(w.db, "SELECT COUNT(*) FROM `gaeb_lvs`");
  for (const auto& f : abgelehnt) {
    SCOPED_TRACE(f.was);
    gaeb::Dokument x;
    x.Knoten.push_back(lvKnoten("position", "1", "1"));
    f.setzen(x);
    const std::string m = fehlerVon([&] { w.g.Importieren(w.betrieb, &x, f.name, "d.x83", "", 0, 0, 0); });
    // Only the beginning is compared, because most rows list just the first characters of a very
    // long value; the row for `Bedarf` spells out its whole message.
    EXPECT_TRUE(startsWith(m, f.meldung)) << m;
  }
  // One count after the loop covers all refusals, as a bill left behind by any of them would raise
  // it.
  EXPECT_EQ(testutil::zahl(w.db, "SELECT COUNT(*) FROM `gaeb_lvs`"), lvsVorher);
  {
    gaeb::Dokument x;
    x.ProjektBz = zeichen("😀", 500);
    x.Knoten.push_back(lvKnoten("position", "1", "1"));
    GaebLV lv = w.g.Get(w.g.Importieren(w.betrieb, &x, "", "d.x83", "", 0, 0, 0));
    EXPECT_EQ(lv.Name, zeichen("😀", 250));
    EXPECT_EQ(lv.ProjectLabel, zeichen("😀", 500));
  }

  // Tree order, parents, totals and texts at their widths.
  gaeb::Dokument d;
  // Children are added before `a` goes into `d.Knoten`, which takes a copy; anything added to `a`
  // afterwards would be missing from the import.
  gaeb::Knoten a = lvKnoten("bereich", "01", "01");
  a.Kinder.push_back(lvKnoten("position", "0010", "01.0010", 3, 12.5, 0));
  gaeb::Knoten offen = lvKnoten("position", "0020", "01.0020", 3, 12.5, 0);
  // Same quantity and unit price as its sibling, so the open quantity alone explains the different
  // totals: 3 × 12.5 = 37.5 there, 0 here.
  offen.MengeOffen = true;
  std::string lang;
  for (int i = 0; i < 500; i++) lang += "ä";
  offen.Kurztext = lang;
  offen.Bedarf = "WithTotal";
  a.Kinder.push_back(offen);
  d.Knoten = {a, lvKnoten("bereich", "02", "02")};
  const int64_t id = w.g.Importieren(w.betrieb, &d, "Baum", "", "", w.kunde, 0, 7);
  auto rows = w.db.query("SELECT `id`, `parent_id`, `sort_order`, `total_price`, `short_text` FROM `gaeb_lv_items` "
                         "WHERE `lv_id` = ? ORDER BY `sort_order`",
                         {id});
  ASSERT_EQ(rows.size(), 4u);
  // The sort order counts through the whole tree, each section followed by its children, and does
  // not restart per parent: 01, 01.0010, 01.0020, 02 become 1 to 4.
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(rows[i].get<int64_t>(2), int64_t(i + 1));
  EXPECT_TRUE(rows[0].at(1).isNull());
  EXPECT_EQ(rows[1].get<int64_t>(1), rows[0].get<int64_t>(0));
  EXPECT_EQ(rows[2].get<int64_t>(1), rows[0].get<int64_t>(0));
  EXPECT_TRUE(rows[3].at(1).isNull());
  EXPECT_DOUBLE_EQ(rows[1].get<double>(3), 37.5);
  EXPECT_DOUBLE_EQ(rows[2].get<double>(3), 0);
  EXPECT_EQ(rows[2].get<std::string>(4), lang);  // 500 two-byte letters
  EXPECT_EQ(testutil::zahl(w.db, "SELECT COUNT(*) FROM `gaeb_lv_items` WHERE `id` = ? AND `provis` = ?",
                           {rows[2].get<int64_t>(0), std::string("WithTotal")}),
            1);
  auto pos = w.g.Positionen(id);
  ASSERT_EQ(pos.size(), 4u);
  EXPECT_EQ(pos[0].Tiefe, 0);
  EXPECT_EQ(pos[1].Tiefe, 1);
  // Section 02 follows a child at depth 1, so the depth must fall back to 0 here.
  EXPECT_EQ(pos[3].Tiefe, 0);
  GaebLV baum = w.g.Get(id);
  EXPECT_EQ(baum.CustomerName, "Kunde KG");
  EXPECT_EQ(baum.CreatedAt, "2026-12-28 10:00:00");  // local time of Berlin

  // The display figures, the phase name and the JSON columns.
  const int64_t lv = beispielImport(w, w.kunde);
  GaebLV g = w.g.Get(lv);
  EXPECT_EQ(g.Positionen, 4);
  EXPECT_EQ(g.Summe, 100.0);
  EXPECT_EQ(g.NichtAngeboten, 1);
  // The position not offered still counts as priced: all 4 of 4, although `NichtAngeboten` is 1.
  EXPECT_EQ(g.Bepreist, 4);
  EXPECT_EQ(g.PhaseName(), "X83 Angebotsaufforderung");
  EXPECT_EQ(g.OwnerName, "Stadt Musterhausen");
  EXPECT_EQ(g.OwnerAddress.Ort, "Musterhausen");
  ASSERT_EQ(g.Gliederung.size(), 2u);
  EXPECT_EQ(g.Gliederung[1].Typ, "Item");
  EXPECT_EQ(g.Gliederung[1].Laenge, 4);
  EXPECT_EQ(g.FilePath, "gaeb/2026/12/lv.x83");
  EXPECT_EQ(w.g.Liste(w.betrieb, 0).front().ID, lv);  // newest first
  // A project id of 0 lifts the filter, while 99 matches none of the bills.
  EXPECT_EQ(w.g.Liste(w.betrieb, 99).size(), 0u);
  EXPECT_TRUE(errorIs<GaebLVNichtGefunden>(std::make_exception_ptr(GaebLVNichtGefunden())));
  EXPECT_EQ(fehlerVon([&] { w.g.Get(987654); }), "Leistungsverzeichnis nicht gefunden");

  // A not-offered position has no price in the rebuilt document; one with
  // a price of 0 still carries it.
  w.db.exec("UPDATE `gaeb_lv_items` SET `unit_price` = 0 WHERE `id` = ?", {w.itemID(lv, "01.0030")});
  auto [dok, karte] = w.g.Dokument(g);
  // One section and its four positions: the map holds sections too, not only priced nodes.
  EXPECT_EQ(karte.size(), 5u);
  gaeb::Knoten* nicht = karte.at(w.itemID(lv, "01.0020"));
  EXPECT_FALSE(nicht->HatEP);
  EXPECT_EQ(nicht->EP, 0);
  EXPECT_EQ(nicht->GP, 0);
  EXPECT_TRUE(karte.at(w.itemID(lv, "01.0030"))->HatEP);
  EXPECT_EQ(dok.Knoten.size(), 1u);
  EXPECT_EQ(dok.Knoten[0].Kinder.size(), 4u);
  EXPECT_EQ(dok.Knoten[0].Kinder[0].Bieter.at(0).Frage, "Fabrikat:");
  EXPECT_EQ(dok.Vergabenummer, "V-2026-7");

  // Not offered: sections and unchanged states change nothing.
  EXPECT_EQ(w.g.NichtAnbieten(lv, {w.itemID(lv, "01"), w.itemID(lv, "01.0020")}, true), 0);
  // Switching off and on again really changes the row each time, hence 1 twice, and leaves the
  // flag as it was.
  EXPECT_EQ(w.g.NichtAnbieten(lv, {w.itemID(lv, "01.0020")}, false), 1);
  EXPECT_EQ(w.g.NichtAnbieten(lv, {w.itemID(lv, "01.0020")}, true), 1);

  // Assignment.
  EXPECT_EQ(fehlerVon([&] { w.g.Zuordnen(lv, "  ", 0, 0, ""); }), "bitte eine Bezeichnung angeben");
  // The refused call must not have touched the stored name.
  EXPECT_EQ(w.g.Get(lv).Name, "Kita Sonnenschein");
  w.g.Zuordnen(lv, " Neu ", 0, 0, " Notiz ");
  g = w.g.Get(lv);
  EXPECT_EQ(g.Name, "Neu");
  // An id of 0 is stored as no customer, so the optional is empty rather than holding 0; the
  // import had set one.
  EXPECT_FALSE(g.CustomerID);
  EXPECT_EQ(g.Notes, "Notiz");

  // Removing a customer or an article variant only clears the reference.
  const int64_t weg = testbasis::neuerKunde(w.db, "K9", "Weg GmbH");
  const int64_t variante = w.artikel("V-9", false);
  w.g.Zuordnen(lv, "Neu", weg, 0, "");
  w.db.exec("UPDATE `gaeb_lv_items` SET `variant_id` = ? WHERE `id` = ?", {variante, w.itemID(lv, "01.0010")});
  // Deleted by plain SQL, past the repository, so it is the database itself that has to clear the
  // references and keep the bill and its item.
  w.db.exec("DELETE FROM `customers` WHERE `id` = ?", {weg});
  w.db.exec("DELETE FROM `product_variants` WHERE `id` = ?", {variante});
  EXPECT_FALSE(w.g.Get(lv).CustomerID);
  // Index 1 is 01.0010, the item given the variant above; index 0 is its section.
  EXPECT_FALSE(w.g.Positionen(lv)[1].VariantID);
}

TEST(GaebAblage, SQLite) {
  testbasis::Frisch f;
  ablageFaelle(f.db);
}

TEST(GaebAblage, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  ablageFaelle(f.db);
}

TEST(GaebAblage, ArtLabel) {
  // Rows two and three share group "1": with `alternative` set the position is a Wahlposition,
  // without it the Grundposition of that group. The parts always appear in a fixed order, joined
  // by " · ".
  struct Fall {
    std::string bedarf;
    bool alternative, pauschal, offen;
    std::string gruppe, label;
  } faelle[] = {{"WithoutTotal", false, true, false, "", "Bedarfsposition ohne GB · Pauschal"},
                {"WithTotal", true, false, true, "1", "Bedarfsposition mit GB · Wahlposition · Menge nach Aufwand"},
                {"", false, false, false, "1", "Grundposition"},
                {"", false, false, false, "", ""}};
  for (const Fall& f : faelle) {
    GaebPosition p;
    p.Art = "position";
    p.Bedarf = f.bedarf;
    p.Alternative = f.alternative;
    p.Pauschal = f.pauschal;
    p.MengeOffen = f.offen;
    p.AltGruppe = f.gruppe;
    EXPECT_EQ(p.ArtLabel(), f.label);
  }
}

// A failing update in a batch of "nicht anbieten" leaves every flag as it
// was; a failing node on import leaves no part of the bill.
TEST(GaebAblage, FehlerLassenNichtsHalbes) {
  testbasis::Frisch f;
  GaebWelt w(f.db);
  const int64_t lv = beispielImport(w, w.kunde);
  const int64_t a = w.itemID(lv, "01.0010"), b = w.itemID(lv, "01.0030");
  // `RAISE(ABORT, …)` is SQLite's trigger syntax, so this test runs on SQLite only. The trigger
  // fires for `b` alone, leaving the update of `a` free to succeed.
  w.db.exec("CREATE TRIGGER `t_gaeb_fehler` BEFORE UPDATE ON `gaeb_lv_items` WHEN NEW.`id` = " + std::to_string(b) +
            " BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  EXPECT_NE(fehlerVon([&] { w.g.NichtAnbieten(lv, {a, b}, true); }), "");
  // The 1 is the position the example already marks as not offered; had the change to `a`
  // survived, it would be 2.
  EXPECT_EQ(w.g.Get(lv).NichtAngeboten, 1);

  const int64_t vorher = w.zeilen("gaeb_lv_items");
  // Fails at the last position of the example, so that earlier nodes would remain if the import
  // were not undone as a whole. The update trigger above is still in place but does not act on
  // inserts.
  w.db.exec("CREATE TRIGGER `t_gaeb_import` BEFORE INSERT ON `gaeb_lv_items` WHEN NEW.`oz` = '01.0040' "
            "BEGIN SELECT RAISE(ABORT, 'voll'); END");
  gaeb::Dokument d = lvBeispiel();
  std::string fehler = fehlerVon([&] { w.g.Importieren(w.betrieb, &d, "x", "", "", 0, 0, 0); });
  EXPECT_TRUE(fehler.starts_with("Position 01.0040 konnte nicht gespeichert werden: ")) << fehler;
  EXPECT_EQ(w.zeilen("gaeb_lv_items"), vorher);
  // The one bill left is the example imported at the start.
  EXPECT_EQ(w.zeilen("gaeb_lvs"), 1);
}

}  // namespace
}  // namespace kh::betriebe
