// Payroll settings and wage types on both engines, the category and
// format tables and the statutory limits.
#include <gtest/gtest.h>

#include "lohn/lohn.h"
#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"

namespace kh::lohn {
namespace {

// Each test runs once per engine; the parameter names it. The repository is held by pointer
// because it can only be built once SetUp has opened the database.
class LohnDB : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "mariadb") {
      KH_REQUIRE_MARIADB(srv);
      // The named tables have to be empty at the start, since the tests count rows across the
      // whole table.
      db = pruefung::geleerteMariaDB(srv, "kh_lohn", {"payroll_wage_types", "payroll_settings"});
    } else {
      dir_ = std::make_unique<testutil::TempDir>();
      // Each SQLite test works on its own copy of the installed template, so what it writes
      // reaches neither the template nor another test.
      db::DB::backupSQLite(pruefung::installierteVorlage().string(), dir_->file("lohn.db"));
      db = db::openSQLite(dir_->file("lohn.db"));
    }
    repo = std::make_unique<Repository>(db);
  }
  void TearDown() override {
    // The repository goes first, as it was built on the database that is closed next.
    repo.reset();
    if (GetParam() != "mariadb") db.close();
  }
  db::DB db;
  std::unique_ptr<Repository> repo;

 private:
  // Members are destroyed in reverse order, so the directory would go before db; the close in
  // TearDown comes ahead of both.
  std::unique_ptr<testutil::TempDir> dir_;
};

TEST_P(LohnDB, EinstellungenVorgabeUndPruefung) {
  // No row exists for this business yet, so these are the defaults, with approval required.
  const auto v = repo->Einstellungen(7);
  EXPECT_EQ(v.Format, "datev_lodas");
  EXPECT_TRUE(v.FreigabePflicht);
  EXPECT_FALSE(v.KostenstelleUeberg || v.GehaltStunden || v.Mehrarbeit);
  EXPECT_TRUE(v.Beraternummer.empty() && v.Mandantennummer.empty());

  struct Fall {
    std::string berater, mandant, meldung;
  };
  // One digit too few, one too many, a letter among digits, and a client number of six digits.
  for (const auto& f : std::vector<Fall>{{"123", "", "die Beraternummer hat 4 bis 7 Ziffern"},
                                         {"12345678", "", "die Beraternummer hat 4 bis 7 Ziffern"},
                                         {"12a4", "", "die Beraternummer hat 4 bis 7 Ziffern"},
                                         {"", "123456", "die Mandantennummer ist eine Zahl von 1 bis 99999"}}) {
    Einstellungen e;
    e.BetriebID = 7;
    e.Beraternummer = f.berater;
    e.Mandantennummer = f.mandant;
    EXPECT_EQ(testutil::fehlerText([&] { repo->EinstellungenSpeichern(e); }), f.meldung) << f.berater << f.mandant;
  }
  // The refusals come before any write, so the table is still empty.
  EXPECT_EQ(testutil::zeilen(db, "payroll_settings"), 0);

  Einstellungen e;
  e.BetriebID = 7;
  // Blanks around the number are trimmed and the zeros of the client number dropped, so "1234" and
  // "42" are read back below.
  e.Beraternummer = " 1234 ";
  e.Mandantennummer = "00042";
  // a format the program does not write is refused, not exported in another
  e.Format = "xyz";
  EXPECT_EQ(testutil::fehlerText([&] { repo->EinstellungenSpeichern(e); }), "„Format“: «xyz» ist keines der Exportformate");
  EXPECT_EQ(testutil::zeilen(db, "payroll_settings"), 0);
  // Empty, unlike "xyz", is allowed and becomes the default format.
  e.Format = "";
  e.FreigabePflicht = false;
  e.Mehrarbeit = true;
  repo->EinstellungenSpeichern(e);
  auto g = repo->Einstellungen(7);
  EXPECT_EQ(g.Beraternummer, "1234");
  EXPECT_EQ(g.Mandantennummer, "42");
  EXPECT_EQ(g.Format, "datev_lodas");
  EXPECT_FALSE(g.FreigabePflicht);
  EXPECT_TRUE(g.Mehrarbeit);
  // Zeros alone count as no number: the column is set to NULL, replacing the "42" saved before.
  // The row count of 1 shows that the second save updated the row.
  e.Mandantennummer = "000";
  e.Format = "csv";
  repo->EinstellungenSpeichern(e);
  EXPECT_EQ(testutil::zeilen(db, "payroll_settings"), 1);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `payroll_settings` WHERE `client_number` IS NULL AND `format` = 'csv'"), 1);
}

TEST_P(LohnDB, Lohnarten) {
  auto m = repo->Lohnarten(3);
  // One entry per category, although nothing is stored for this business.
  EXPECT_EQ(m.size(), 15u);
  EXPECT_EQ(m["mehrarbeit"].Einheit, "none");
  EXPECT_FALSE(m["mehrarbeit"].Uebertragen());
  EXPECT_EQ(m["kind_krank"].Ausfall, "PE");
  EXPECT_EQ(m["arbeit"].Einheit, "hours");

  // The first entry is valid and the second is not; the empty table checked further down shows
  // that the valid one was not written either.
  EXPECT_EQ(testutil::fehlerText([&] { repo->LohnartenSpeichern(3, {{"arbeit", "100"}, {"urlaub", "10000"}}); }),
            "Urlaub: die Lohnart ist eine Zahl von 1 bis 9999");
  // Zero consists of digits but is outside the range, so it gets the same refusal.
  EXPECT_EQ(testutil::fehlerText([&] { repo->LohnartenSpeichern(3, {{"arbeit", "0"}}); }),
            "Arbeitsstunden: die Lohnart ist eine Zahl von 1 bis 9999");
  EXPECT_EQ(testutil::fehlerText([&] { repo->LohnartenSpeichern(3, {{"krank", "1", "ABCD"}}); }),
            "Krankheit: der Ausfallschlüssel hat höchstens 3 Zeichen");
  EXPECT_EQ(testutil::fehlerText([&] { repo->LohnartenSpeichern(3, {{"arbeit", "1", "", "weeks"}}); }),
            "„Einheit: Arbeitsstunden“: «weeks» ist keine der Einheiten (Stunden, Tage, nicht übertragen)");
  EXPECT_EQ(testutil::zeilen(db, "payroll_wage_types"), 0);

  // Covers the normalising in one call: zeros dropped, an empty unit read as hours, the code
  // trimmed and put in capitals, and the unknown category left out without an error.
  repo->LohnartenSpeichern(3, {{"arbeit", "0042", "", ""}, {"kind_krank", "", " pe ", "days"}, {"xyz", "1"}});
  m = repo->Lohnarten(3);
  EXPECT_EQ(m["arbeit"].Nummer, "42");
  EXPECT_EQ(m["arbeit"].Einheit, "hours");
  EXPECT_EQ(m["kind_krank"].Ausfall, "PE");
  EXPECT_EQ(m["kind_krank"].Einheit, "days");
  EXPECT_EQ(m.count("xyz"), 0u);
  // A second save changes the row of its category in place, keeping its
  // id; a value cleared is cleared.
  auto zeile = [&] {
    // COALESCE turns a NULL code into "-", so the test can tell a cleared column from one holding
    // text.
    return db.queryRow("SELECT `id`, COALESCE(`absence_code`, '-') FROM `payroll_wage_types` WHERE `betrieb_id` = 3 "
                       "AND `category` = 'kind_krank'");
  };
  const int64_t arbeitID =
      db.queryRow("SELECT `id` FROM `payroll_wage_types` WHERE `betrieb_id` = 3 AND `category` = 'arbeit'")
          .get<int64_t>(0);
  const int64_t krankID = zeile().get<int64_t>(0);
  // The empty code must overwrite the stored "PE" and not be taken as no change.
  repo->LohnartenSpeichern(3, {{"arbeit", "7"}, {"kind_krank", "", "", "days"}});
  EXPECT_EQ(repo->Lohnarten(3)["arbeit"].Nummer, "7");
  EXPECT_EQ(db.queryRow("SELECT `id` FROM `payroll_wage_types` WHERE `betrieb_id` = 3 AND `category` = 'arbeit'")
                .get<int64_t>(0),
            arbeitID);
  EXPECT_EQ(zeile().get<int64_t>(0), krankID);
  EXPECT_EQ(zeile().get<std::string>(1), "-");
  // Two rows after two saves: none was added by the second, and "xyz" never got one.
  EXPECT_EQ(testutil::zeilen(db, "payroll_wage_types"), 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, LohnDB, ::testing::Values("sqlite", "mariadb"));

TEST(Kategorien, TabelleUndZuordnung) {
  ASSERT_EQ(Kategorien().size(), 15u);
  // An unknown key serves as its own label, which is how the saving code recognises it.
  EXPECT_EQ(KategorieZu("xyz").Label, "xyz");
  EXPECT_EQ(KategorieZu("nacht").Label, "Nachtarbeit 20–6 Uhr");
  EXPECT_TRUE(KategorieZu("nacht").Zuschlag);
  EXPECT_EQ(kategorieDerAbwesenheit("krank"), "krank");
  // An absence kind without a category of its own falls to the collective one.
  EXPECT_EQ(kategorieDerAbwesenheit("weltreise"), "sonstiges");
  EXPECT_EQ(FormatLabel("datev_lug"), "DATEV Lohn und Gehalt");
  EXPECT_EQ(FormatLabel("xyz"), "xyz");
  EXPECT_DOUBLE_EQ(Grenzen(2026).Mindestlohn, 13.90);
  EXPECT_DOUBLE_EQ(Grenzen(2027).Minijob, 633);
  // The years just outside the table on either side must be reported as unknown, not given the
  // limits of a neighbouring year.
  EXPECT_FALSE(Grenzen(2024).Bekannt);
  EXPECT_FALSE(Grenzen(2028).Bekannt);
}

}  // namespace
}  // namespace kh::lohn
