/*
 * Checks pricing, the figures of a bill and price suggestions end to end against a real database.
 * Each scenario is a function that takes a database handle, imports its own bill, saves or
 * suggests prices and compares the stored rows; a pair of tests runs it on SQLite and on MariaDB.
 * Clocks are fixed wherever a stored time decides the result.
 */
#include <gtest/gtest.h>

#include "betriebe/gaeb/gaeb_lv_testbasis.h"
#include "common/uhr.h"

namespace kh::betriebe {
namespace {

using namespace gaebtest;
using testbasis::fehlerVon;

// Holds a price, quantity and total, both as the expected values and as those read back.
struct preisSoll {
  double ep, menge, gp;
};

// Reads the row with plain SQL, so a mistake in the repository's own reading cannot hide one in
// its writing.
preisSoll preisIst(const GaebWelt& w, int64_t id) {
  auto r = w.db.queryRow("SELECT `unit_price`, `quantity`, `total_price` FROM `gaeb_lv_items` WHERE `id` = ?", {id});
  return {r.get<double>(0), r.get<double>(1), r.get<double>(2)};
}

// One save covers all the entry rules at once; later saves on the same bill check removing an
// article and an unknown bill id. The order matters, because the last check relies on the price 10
// stored just before it.
void preisFaelle(db::DB db) {
  GaebWelt w(std::move(db));
  uhr::FesteZeit t0("2026-12-01 08:00:00");
  gaeb::Dokument d;
  gaeb::Knoten c = lvKnoten("bereich", "01", "01");
  c.Kinder.push_back(lvKnoten("position", "0010", "01.0010", 3));
  c.Kinder.push_back(lvKnoten("position", "0020", "01.0020", 12));
  c.Kinder.push_back(lvKnoten("position", "0030", "01.0030", 0));
  c.Kinder.back().MengeOffen = true;
  c.Kinder.push_back(lvKnoten("position", "0040", "01.0040", 2));
  c.Kinder.back().MengeOffen = true;
  c.Kinder.push_back(lvKnoten("position", "0050", "01.0050", 1));
  // Two marks, of which only 60 is answered below: its text must be trimmed and replaced, 61 must
  // stay empty, and the entry for the unknown mark 99 must not add a third.
  c.Kinder.back().Bieter = {{"60", "", "alt", "Fabrikat"}, {"61", "", "", "Typ"}};
  d.Knoten = {c};
  const int64_t lv = w.g.Importieren(w.betrieb, &d, "Preise", "", "", 0, 0, 0);
  auto id = [&](const std::string& oz) { return w.itemID(lv, oz); };
  const int64_t v = w.artikel("ART-1", false, "physical", 5);

  // A day after the import, so that the time of the save can be told from that of the import.
  uhr::FesteZeit t1("2026-12-02 08:00:00");
  // In the first case 10.005 is stored as entered, but the total takes it as 10.01, and 10.01
  // times 3 is 30.03; unrounded, it would be 30.015 before the final rounding. The quantity 99 is
  // ignored there because the position's quantity is not open.
  struct Fall {
    std::string oz;
    GaebPreis in;
    preisSoll soll;
  } faelle[] = {
      {"01.0010", {10.005, 99, v, {}}, {10.005, 3, 30.03}},  // the total uses the price in cents
      {"01.0020", {2, 99, 0, {}}, {2, 12, 24}},              // a fixed quantity never changes
      {"01.0030", {1, 7.5, 0, {}}, {1, 7.5, 7.5}},           // an open one takes the entry
      {"01.0040", {-5, -1, 0, {}}, {0, 2, 0}},               // negative: price 0, quantity kept
      {"01.0050", {3, 0, 0, {{"60", "  neu  "}, {"99", "fremd"}}}, {3, 1, 3}},
  };
  std::map<int64_t, GaebPreis> preise;
  for (const Fall& f : faelle) preise[id(f.oz)] = f.in;
  preise[id("01")] = {9, 9, 0, {}};  // a section is never written
  w.g.PreiseSpeichern(lv, preise);
  for (const Fall& f : faelle) {
    preisSoll ist = preisIst(w, id(f.oz));
    EXPECT_DOUBLE_EQ(ist.ep, f.soll.ep) << f.oz;
    EXPECT_DOUBLE_EQ(ist.menge, f.soll.menge) << f.oz;
    EXPECT_DOUBLE_EQ(ist.gp, f.soll.gp) << f.oz;
  }
  EXPECT_DOUBLE_EQ(preisIst(w, id("01")).ep, 0);
  // The section is row 0, so index 1 is 01.0010 and index 5 is 01.0050.
  auto pos = w.g.Positionen(lv);
  EXPECT_EQ(pos[1].VariantID.value_or(0), v);
  EXPECT_EQ(pos[1].ArtikelLabel, "ART-1 – ART-1");  // SKU – product name
  EXPECT_DOUBLE_EQ(pos[1].ArtikelPreis, 5);
  ASSERT_EQ(pos[5].Bieter.size(), 2u);
  EXPECT_EQ(pos[5].Bieter[0].Text, "neu");
  EXPECT_EQ(pos[5].Bieter[1].Text, "");
  // Four of five, since the negative entry left 01.0040 at price 0.
  EXPECT_EQ(w.g.Get(lv).Bepreist, 4);
  // The stored text runs one hour ahead of the fixed clock; the seconds are cut off.
  EXPECT_EQ(w.db.queryRow("SELECT `updated_at` FROM `gaeb_lvs` WHERE `id` = ?", {lv}).get<std::string>(0).substr(0, 16),
            "2026-12-02 09:00");

  // An empty article field removes the assignment.
  w.g.PreiseSpeichern(lv, {{id("01.0010"), {10, 0, 0, {}}}});
  // Article id 0 means none and has to be stored as NULL.
  EXPECT_TRUE(w.db.queryRow("SELECT `variant_id` FROM `gaeb_lv_items` WHERE `id` = ?", {id("01.0010")}).at(0).isNull());
  // An unknown bill: an error and nothing written.
  EXPECT_EQ(fehlerVon([&] { w.g.PreiseSpeichern(987654, {{id("01.0010"), {1, 0, 0, {}}}}); }),
            "Leistungsverzeichnis nicht gefunden");
  EXPECT_DOUBLE_EQ(preisIst(w, id("01.0010")).ep, 10);
}

TEST(GaebPreise, SQLite) {
  testbasis::Frisch f;
  preisFaelle(f.db);
}

// These few rows go through the joined UPDATE here and through single-row statements on SQLite, so
// neither run stands in for the other.
TEST(GaebPreise, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  preisFaelle(f.db);
}

// The figures counted from the items are those of the grouped query, over
// every kind of row that the sum leaves out; the bill's head alone has none.
void zahlenFaelle(db::DB db) {
  GaebWelt w(std::move(db));
  gaeb::Dokument d;
  gaeb::Knoten c = lvKnoten("bereich", "01", "01");
  c.Kinder.push_back(lvKnoten("position", "0010", "01.0010", 3, 0.1, 0.3));
  c.Kinder.push_back(lvKnoten("position", "0020", "01.0020", 1, 0.2, 0.2));
  c.Kinder.push_back(lvKnoten("position", "0030", "01.0030", 5, 10, 50));
  c.Kinder.back().Bedarf = "WithoutTotal";
  c.Kinder.push_back(lvKnoten("position", "0040", "01.0040", 1, 7, 7));
  c.Kinder.back().Alternative = true;
  c.Kinder.push_back(lvKnoten("position", "0050", "01.0050", 2, 0, 0));
  c.Kinder.push_back(lvKnoten("position", "0060", "01.0060", 1, 1234.565, 1234.57));
  c.Kinder.push_back(lvKnoten("position", "0070", "01.0070", 1, 9, 9));
  c.Kinder.push_back(lvKnoten("hinweis", "", "", 0, 5, 5));
  c.Kinder.push_back(lvKnoten("zuschlag", "0080", "01.0080", 1, 3, 3));
  // The last position lies outside the section and must be counted as well.
  d.Knoten = {c, lvKnoten("position", "0090", "0090", 1, 0.05, 0.05)};
  const int64_t lv = w.g.Importieren(w.betrieb, &d, "Zahlen", "", "", 0, 0, 0);
  ASSERT_EQ(w.g.NichtAnbieten(lv, {w.itemID(lv, "01.0070")}, true), 1);

  const GaebLV soll = w.g.Get(lv);
  EXPECT_EQ(soll.Positionen, 8);
  // Only 01.0050 has no price; positions not offered, alternative or without total still count as
  // priced.
  EXPECT_EQ(soll.Bepreist, 7);
  EXPECT_EQ(soll.NichtAngeboten, 1);
  // 0.3 + 0.2 + 1234.57 + 3 + 0.05 = 1238.12. Left out are 50 (without total), 7 (alternative), 9
  // (not offered) and the note's 5.
  EXPECT_DOUBLE_EQ(soll.Summe, 1238.12);  // the markup item's 3 counts, as a position's total would
  GaebLV kopf = w.g.Kopf(lv);
  EXPECT_EQ(kopf.Name, soll.Name);
  EXPECT_EQ(kopf.Positionen, 0);
  EXPECT_DOUBLE_EQ(kopf.Summe, 0);
  // The list also holds the section, the note and the markup item, so ZahlenAus has to sort the
  // rows itself to reach the same figures.
  kopf.ZahlenAus(w.g.Positionen(lv));
  EXPECT_EQ(kopf.Positionen, soll.Positionen);
  EXPECT_EQ(kopf.Bepreist, soll.Bepreist);
  EXPECT_EQ(kopf.NichtAngeboten, soll.NichtAngeboten);
  EXPECT_DOUBLE_EQ(kopf.Summe, soll.Summe);
  EXPECT_THROW(w.g.Kopf(987654), GaebLVNichtGefunden);
}

TEST(GaebLVZahlen, SQLite) {
  testbasis::Frisch f;
  zahlenFaelle(f.db);
}

TEST(GaebLVZahlen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  zahlenFaelle(f.db);
}

// A form of 601 positions: written in several statements, the last one
// short; a second save writes what changed, also when only the article
// changes, and leaves the others as they are.
void preisStapel(db::DB db) {
  GaebWelt w(std::move(db));
  gaeb::Dokument d;
  gaeb::Knoten c = lvKnoten("bereich", "01", "01");
  // With 250 rows to a statement on MariaDB this makes batches of 250, 250 and 101.
  constexpr int kAnzahl = 601;
  for (int i = 0; i < kAnzahl; ++i) {
    const std::string rno = std::to_string(10000 + i);
    c.Kinder.push_back(lvKnoten("position", rno, "01." + rno, 2));
  }
  d.Knoten = {c};
  const int64_t lv = w.g.Importieren(w.betrieb, &d, "Stapel", "", "", 0, 0, 0);
  const int64_t v = w.artikel("ART-S", false, "physical", 5);
  std::vector<int64_t> ids;
  // The ids are expected in import order and without the section, so that index i belongs to the
  // i-th position.
  for (const auto& p : w.g.Preisstand(lv)) ids.push_back(p.ID);
  ASSERT_EQ(ids.size(), size_t(kAnzahl));
  std::map<int64_t, GaebPreis> preise;
  // Adding 0.5 keeps the first price from being 0, so every row changes in this save. The entered
  // quantity 0 is ignored and the imported 2 stays.
  for (size_t i = 0; i < ids.size(); ++i) preise[ids[i]] = {double(i) + 0.5, 0, 0, {}};
  w.g.PreiseSpeichern(lv, preise);
  for (size_t i = 0; i < ids.size(); ++i) {
    const preisSoll ist = preisIst(w, ids[i]);
    ASSERT_DOUBLE_EQ(ist.ep, double(i) + 0.5) << i;
    ASSERT_DOUBLE_EQ(ist.gp, 2 * (double(i) + 0.5)) << i;
  }
  // The map still holds all 601 entries, but just these two differ from what is stored: one in its
  // price, the other in its article alone.
  preise[ids[300]].EP = 7;
  preise[ids[600]].VariantID = v;
  w.g.PreiseSpeichern(lv, preise);
  EXPECT_DOUBLE_EQ(preisIst(w, ids[300]).gp, 14);
  EXPECT_EQ(w.g.Preisstand(lv)[600].VariantID.value_or(0), v);
  // The first row, both sides of the first batch boundary and the last two; a shifted parameter
  // would show up here.
  for (size_t i : {size_t(0), size_t(249), size_t(250), size_t(599), size_t(600)})
    EXPECT_DOUBLE_EQ(preisIst(w, ids[i]).ep, double(i) + 0.5) << i;
}

TEST(GaebPreise, StapelSQLite) {
  testbasis::Frisch f;
  preisStapel(f.db);
}

TEST(GaebPreise, StapelMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  preisStapel(f.db);
}

// The number serves as the full item number too, so itemID finds the row without a section prefix.
// The total is 0, leaving it to be computed from the quantity 2.
gaeb::Knoten vorschlagPos(const std::string& rno, const std::string& kurz, const std::string& einheit, double ep) {
  gaeb::Knoten k = lvKnoten("position", rno, rno, 2, ep, 0);
  k.Kurztext = kurz;
  k.Einheit = einheit;
  return k;
}

void vorschlagFaelle(db::DB db) {
  GaebWelt w(std::move(db));
  const int64_t andererBetrieb = testbasis::neuerBetrieb(w.db, "Andere GmbH");
  // The clock is fixed only while the bill is imported and so dates it; the search for earlier
  // prices takes the newest bill first and depends on that.
  auto lvAus = [&](int64_t betrieb, std::vector<gaeb::Knoten> k, const char* zeit) {
    uhr::FesteZeit t(zeit);
    gaeb::Dokument d;
    d.Knoten = std::move(k);
    return w.g.Importieren(betrieb, &d, "LV", "", "", 0, 0, 0);
  };
  // For "Mauerwerk abbrechen" in m3 the answer must be 55: 40 is older, 99 has another unit and 77
  // belongs to another business. The lower-case text checks that case is ignored.
  lvAus(w.betrieb, {vorschlagPos("1", "mauerwerk abbrechen", "m3", 40)}, "2026-11-01 08:00:00");
  lvAus(w.betrieb, {vorschlagPos("1", "Mauerwerk abbrechen", "m3", 55)}, "2026-11-02 08:00:00");
  lvAus(w.betrieb, {vorschlagPos("1", "Mauerwerk abbrechen", "m³", 99)}, "2026-11-03 08:00:00");
  lvAus(andererBetrieb, {vorschlagPos("1", "Mauerwerk abbrechen", "m3", 77)}, "2026-11-04 08:00:00");
  const int64_t fliesen = w.artikel("FL-1", false, "physical", 40);
  // The helper names a product after its SKU, so it needs a real name before the search by short
  // text can find it.
  w.db.exec("UPDATE `products` SET `name` = 'Fliesen legen' WHERE `sku` = 'FL-1'");
  const int64_t zugeordnet = w.artikel("Z-1", false, "physical", 12);
  const int64_t nullpreis = w.artikel("N-0", false, "physical", 0);

  const int64_t lv = lvAus(w.betrieb,
                           {vorschlagPos("0010", "Mauerwerk abbrechen", "m3", 0),
                            vorschlagPos("0020", "fliesen legen", "m2", 0), vorschlagPos("0030", "Zugeordnet", "St", 0),
                            vorschlagPos("0040", "Mauerwerk abbrechen", "m3", 0),
                            vorschlagPos("0050", "Mauerwerk abbrechen", "m3", 0),
                            vorschlagPos("0060", "Unbekannt", "St", 0), vorschlagPos("0070", "Schon", "St", 8)},
                           "2026-12-01 08:00:00");
  auto id = [&](const std::string& oz) { return w.itemID(lv, oz); };
  w.db.exec("UPDATE `gaeb_lv_items` SET `variant_id` = ? WHERE `id` = ?", {zugeordnet, id("0030")});
  // An assigned article without a price falls through to the earlier bills, yet the assignment
  // itself must survive: 0040 ends with 55 and still this article.
  w.db.exec("UPDATE `gaeb_lv_items` SET `variant_id` = ? WHERE `id` = ?", {nullpreis, id("0040")});
  w.db.exec("UPDATE `gaeb_lv_items` SET `not_offered` = 1 WHERE `id` = ?", {id("0050")});

  uhr::FesteZeit t("2026-12-05 08:00:00");
  // 0010 to 0050 get a price, the not offered 0050 included; 0060 matches nothing and 0070 already
  // has one.
  EXPECT_EQ(w.g.PreiseVorschlagen(w.g.Get(lv)), 5);
  auto pos = w.g.Positionen(lv);
  struct Soll {
    double ep;
    int64_t variante;
  } soll[] = {{55, 0}, {40, fliesen}, {12, zugeordnet}, {55, nullpreis}, {55, 0}, {0, 0}, {8, 0}};
  ASSERT_EQ(pos.size(), 7u);
  for (size_t i = 0; i < 7; i++) {
    EXPECT_DOUBLE_EQ(pos[i].EP, soll[i].ep) << pos[i].OZ;
    EXPECT_EQ(pos[i].VariantID.value_or(0), soll[i].variante) << pos[i].OZ;
    // The total of 0070 must be 16 although its price 8 is unchanged, as the save is given all
    // positions and not just the suggested ones.
    EXPECT_DOUBLE_EQ(pos[i].GP, money::RoundN(soll[i].ep * 2, 2)) << pos[i].OZ;
  }
  // Nothing left to suggest: 0, and the bill is not touched.
  const std::string vorher = w.db.queryRow("SELECT `updated_at` FROM `gaeb_lvs` WHERE `id` = ?", {lv}).get<std::string>(0);
  // A later clock, so that a save would change the stored time. 0060 is still without a price, but
  // with no match the method returns before saving.
  uhr::FesteZeit spaeter("2026-12-06 08:00:00");
  EXPECT_EQ(w.g.PreiseVorschlagen(w.g.Get(lv)), 0);
  EXPECT_EQ(w.db.queryRow("SELECT `updated_at` FROM `gaeb_lvs` WHERE `id` = ?", {lv}).get<std::string>(0), vorher);
}

TEST(GaebVorschlag, SQLite) {
  testbasis::Frisch f;
  vorschlagFaelle(f.db);
}

// SQLite tells m3 from m³ anyway; on MariaDB the newer 99 would win over 55 without the binary
// collation in the query.
TEST(GaebVorschlag, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  vorschlagFaelle(f.db);
}

}  // namespace
}  // namespace kh::betriebe
