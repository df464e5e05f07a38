/*
 * Checks the permitted codes, validation, storage, lists and naming of units against databases
 * prepared by the shared test base. The expected numbers rest on its initial content: 2162 units,
 * of which 27 are active. Most tests change rows directly by SQL and then look at the effect
 * through the repository.
 */
#include "betriebe/artikel/einheiten.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "betriebe/artikel/artikel_testbasis.h"

namespace kh::betriebe {
namespace {

using testbasis::Frisch;

// Returns the message of what `fn` throws and an empty text when it throws nothing, so success and
// failure can be compared in the same way.
template <class F>
std::string fehlerText(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(Einheiten, ErlaubteCodesSindDieCodelisteDerInstallation) {
  Frisch f;
  std::set<std::string> installiert;
  for (const auto& r : f.db.query("SELECT `code` FROM `units`")) installiert.insert(r.get<std::string>(0));
  // Copied into an ordered set so that both sides compare as a whole: a code missing on either
  // side fails the test, not just a differing count.
  std::set<std::string> erlaubt(ErlaubteEinheitenCodes().begin(), ErlaubteEinheitenCodes().end());
  EXPECT_EQ(erlaubt.size(), 2162u);
  EXPECT_EQ(erlaubt, installiert);
  // The published list of the shared reference data, where it is at hand.
  std::filesystem::path csv = "/work/shared/data/units-en16931.csv";
  if (std::filesystem::exists(csv)) {
    std::ifstream in(csv);
    std::string zeile;
    // Skips the heading line; from the others only the text before the first comma, the code, is
    // kept.
    std::getline(in, zeile);
    std::set<std::string> liste;
    while (std::getline(in, zeile))
      if (!zeile.empty()) liste.insert(zeile.substr(0, zeile.find(',')));
    EXPECT_EQ(erlaubt, liste);
  }
}

// An empty `fehler` marks input that must pass, which covers lower case and surrounding blanks.
// The others give only the start of the message, since the one for a forbidden code goes on with
// examples.
TEST(Einheiten, Pruefung) {
  const std::string br = " ist keine zulässige Mengeneinheit für die E-Rechnung. Nach EN 16931 (Regel BR-CL-23)";
  struct Fall {
    std::string code, name, fehler;
  } faelle[] = {
      {"KGM", "Kilo", ""},
      {"kgm", "Kilo", ""},
      {" C62 ", "Stück", ""},
      {"XPK", "Paket", ""},
      {"", "x", "bitte Code und Name angeben"},
      {"C62", "  ", "bitte Code und Name angeben"},
      {" ABCDEFGHI ", "x", "der Code darf höchstens 10 Zeichen lang sein"},
      {"ABC", "x", "\"ABC\"" + br},
      {"QQQ", "Stück", "\"QQQ\"" + br},
  };
  for (const auto& c : faelle) {
    std::string t = fehlerText([&] { validateUnit(c.code, c.name, false); });
    if (c.fehler.empty()) EXPECT_EQ(t, "") << c.code;
    else EXPECT_THAT(t, ::testing::StartsWith(c.fehler)) << c.code;
  }
}

TEST(Einheiten, AnlegenUebernimmtVorhandenenCodeUndAblehnungAendertNichts) {
  Frisch f;
  UnitRepository repo(f.db);
  // The unit is made inactive first, so that Create has to find it, rename it and switch it on
  // again. The English name and the list code show what the takeover must leave alone.
  int64_t kgm = f.db.queryRow("SELECT `id` FROM `units` WHERE `code` = 'KGM'").get<int64_t>(0);
  f.db.exec("UPDATE `units` SET `is_active` = 0 WHERE `id` = ?", {kgm});
  EXPECT_EQ(repo.Create("kgm", " Kilo ", true), kgm);
  Unit u = repo.Get(kgm);
  EXPECT_EQ(u.Name, "Kilo");
  EXPECT_TRUE(u.IsActive);
  EXPECT_EQ(u.NameEN, "kilogram");
  EXPECT_EQ(u.ListCode, "rec20");

  // The count before and after shows that a refused code leaves no row behind.
  int64_t vorher = testbasis::zahl(f.db, "SELECT COUNT(*) FROM `units`");
  EXPECT_THROW(repo.Create("ABC", "x", false), Error);
  EXPECT_EQ(testbasis::zahl(f.db, "SELECT COUNT(*) FROM `units`"), vorher);

  int64_t mtr = f.db.queryRow("SELECT `id` FROM `units` WHERE `code` = 'MTR'").get<int64_t>(0);
  // KGM belongs to another unit, so the database refuses the change; the text ends in a colon
  // because the cause follows it.
  EXPECT_THAT(fehlerText([&] { repo.Update(mtr, "KGM", "Meter", true); }),
              ::testing::StartsWith("Einheit konnte nicht aktualisiert werden (Code bereits vergeben?): "));
  EXPECT_EQ(repo.Get(mtr).Code, "MTR");
}

TEST(Einheiten, LoeschenVerwendeterEinheitUndStandardeinheiten) {
  Frisch f;
  UnitRepository repo(f.db);
  // Zero, as the fresh database already holds the standard units. After HUR is deleted below, the
  // same call must add exactly that one again with its values from the table.
  EXPECT_EQ(repo.EnsureStandardUnits(), 0);
  int64_t hur = f.db.queryRow("SELECT `id` FROM `units` WHERE `code` = 'HUR'").get<int64_t>(0);
  auto a = testbasis::neuerArtikel(f.db, "A1");
  auto b = testbasis::neuerArtikel(f.db, "A2");
  f.db.exec("UPDATE `products` SET `unit_id` = ? WHERE `id` IN (?, ?)", {hur, a.id, b.id});
  EXPECT_EQ(fehlerText([&] { repo.Delete(hur); }),
            "Einheit wird von 2 Artikeln verwendet und kann nicht gelöscht werden");
  // Releases the unit from both articles; until then Delete refuses it.
  f.db.exec("UPDATE `products` SET `unit_id` = NULL");
  repo.Delete(hur);
  EXPECT_THROW(repo.Get(hur), db::NoRows);
  EXPECT_EQ(repo.EnsureStandardUnits(), 1);
  auto neu = f.db.queryRow("SELECT `name`, `is_active`, `is_decimal` FROM `units` WHERE `code` = 'HUR'");
  EXPECT_EQ(neu.get<std::string>(0), "Stunde(n)");
  EXPECT_EQ(neu.get<int64_t>(1), 1);
  EXPECT_EQ(neu.get<int64_t>(2), 1);
}

// The pickers' list on MariaDB: the active units and an inactive one that
// articles use, each once.
TEST(Einheiten, ListeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  UnitRepository repo(f.db);
  const auto aktiv = repo.List();
  EXPECT_EQ(aktiv.size(), 27u);
  int64_t xbo = f.db.queryRow("SELECT `id` FROM `units` WHERE `code` = 'XBO'").get<int64_t>(0);
  int64_t hur = f.db.queryRow("SELECT `id` FROM `units` WHERE `code` = 'HUR'").get<int64_t>(0);
  // Two articles share the inactive XBO, and a third uses HUR, which is active anyway. Neither may
  // appear twice, so the 27 units grow by one to 28.
  for (const char* sku : {"A1", "A2"}) {
    auto a = testbasis::neuerArtikel(f.db, sku);
    f.db.exec("UPDATE `products` SET `unit_id` = ? WHERE `id` = ?", {xbo, a.id});
  }
  auto c = testbasis::neuerArtikel(f.db, "A3");
  f.db.exec("UPDATE `products` SET `unit_id` = ? WHERE `id` = ?", {hur, c.id});
  const auto liste = repo.List();
  ASSERT_EQ(liste.size(), 28u);
  // The set drops repeated codes, so 28 entries in it prove that the list has no duplicates.
  std::set<std::string> codes;
  for (const auto& u : liste) codes.insert(u.Code);
  EXPECT_EQ(codes.size(), 28u);
  EXPECT_TRUE(codes.count("XBO"));
}

TEST(Einheiten, Listen) {
  Frisch f;
  UnitRepository repo(f.db);
  auto doks = repo.ListForDocuments();
  ASSERT_GE(doks.size(), 27u);
  EXPECT_EQ(doks[0].Code, "C62");
  EXPECT_EQ(doks[1].Code, "HUR");
  EXPECT_EQ(doks[2].Code, "H87");
  EXPECT_EQ(doks.size(), 27u);

  // An inactive unit stays in the article picker while an article uses it.
  int64_t xbo = f.db.queryRow("SELECT `id` FROM `units` WHERE `code` = 'XBO'").get<int64_t>(0);
  auto a = testbasis::neuerArtikel(f.db, "A1");
  f.db.exec("UPDATE `products` SET `unit_id` = ? WHERE `id` = ?", {xbo, a.id});
  auto liste = repo.List();
  EXPECT_EQ(liste.size(), 28u);

  // A total of -1 stands for a count that is not fixed and only has to exceed 10. The inactive
  // units of rec20 are its 1756 units less the 26 active ones.
  struct Fall {
    UnitFilter filter;
    int64_t total;
  } faelle[] = {
      {{"", "", ""}, 27},
      {{"", "alle", "rec21"}, 406},
      {{"", "alle", ""}, 2162},
      {{"", "inaktiv", "rec20"}, 1756 - 26},
      {{"kilogramm", "", ""}, 1},
      {{"KILOGRAM", "alle", ""}, -1},
  };
  for (const auto& c : faelle) {
    // Limit 0 falls back to 300, so the number of returned units is the total or 300, whichever is
    // smaller.
    auto r = repo.ListVerwaltung(c.filter, 0);
    if (c.total >= 0) EXPECT_EQ(r.Total, c.total) << c.filter.Status << "/" << c.filter.Liste << "/" << c.filter.Suche;
    else EXPECT_GT(r.Total, 10);
    EXPECT_EQ(int64_t(r.Units.size()), std::min<int64_t>(r.Total, 300));
  }
}

// Every standard unit is shown by a German short form and found by it; a
// unit without a usual one shows its name.
TEST(Einheiten, BenennungJederStandardeinheit) {
  for (const auto& u : StandardUnits()) {
    SCOPED_TRACE(u.Code);
    const std::string kurz = EinheitKurzform(u.Code, u.Name);
    EXPECT_NE(kurz, u.Code);
    EXPECT_FALSE(kurz.empty());
    // The blanks on both sides make this a search for whole words; a short form that merely occurs
    // inside a longer word does not count.
    EXPECT_NE((" " + EinheitSuchworte(u.Code) + " ").find(" " + kurz + " "), std::string::npos);
    EXPECT_EQ(EinheitAnzeige(u.Code, u.Name), std::string(u.Name) + " (" + u.Code + ")");
  }
  EXPECT_EQ(EinheitKurzform("XBX", "Kiste"), "Kiste");
  EXPECT_EQ(EinheitSuchworte("XBX"), "");
  EXPECT_EQ(EinheitAnzeige("XBX", ""), "XBX");
}

}  // namespace
}  // namespace kh::betriebe
