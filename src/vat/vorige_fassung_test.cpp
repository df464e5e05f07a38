// An installation of the previous version, updated: it kept one taxation
// type for the whole installation (the setting vat_taxation_type) and no
// history of it, and it had renamed standard accounts of their kinds.
// January and February were filed under Soll, then the setting went to
// Ist; the chart's accounts of a kind were renamed, some kept for the
// business, some shared. After the update every filed month reads as
// filed, the history names Soll for them and Ist from the first open day,
// a later update keeps it so, and every account of a standard number
// carries its kind again. Both charts, both engines.
#include <gtest/gtest.h>

#include <map>

#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/belege/steuerkategorien.h"
#include "betriebe/stamm/betrieb.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/kontenfindung.h"
#include "schema/migrate.h"
#include "settings/settings.h"
#include "vat/vat.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

#define EXPECT_CENT(a, b) EXPECT_NEAR((a), (b), 0.0001)

int64_t vfRechnung(Bestand& k, const std::string& datum, double netto) {
  DocumentInput in;
  in.CustomerID = k.kunde;
  in.DocumentDate = in.DueDate = datum;
  in.TaxRate = 19;
  DocumentItemInput p;
  p.Name = "Leistung";
  p.Quantity = 1;
  p.UnitPriceNet = netto;
  p.TaxRate = 19;
  in.Items.push_back(p);
  const int64_t id = k.repo.createTyped(k.betrieb, "invoice", in);
  k.repo.Finalize(id, 1);
  return id;
}

// What the previous version left: no taxation type beside the scheme, nor
// the triggers that write it, and no record of the updates that brought
// them and the kinds by number.
void vfVorigeFassung(Bestand& k) {
  for (const char* t : {"kh_steuerart_neu", "kh_steuerart_wechsel"}) k.db.exec(std::string("DROP TRIGGER IF EXISTS `") + t + "`");
  for (const char* t : {"betriebe", "betrieb_tax_schemes"})
    k.db.exec(std::string("ALTER TABLE `") + t + "` DROP COLUMN `taxation_type`");
  // its triggers of the scheme's history, as its own updates made them
  for (const auto& m : schema::Migrations().Scripts(k.db.dialect()))
    if (m.Name == "2027-01-09_steuerart_verlauf" || m.Name == "2027-01-11_steuerart_programmtag")
      for (const auto& a : schema::SplitStatements(m.SQL)) {
        std::string ohneKommentar;
        for (const auto& z : split(a, '\n'))
          if (trim(z).rfind("--", 0) != 0) ohneKommentar += z + "\n";
        if (!trim(ohneKommentar).empty()) k.db.exec(a);
      }
  k.db.exec("DELETE FROM `schema_migrations` WHERE `version` IN ('2027-01-16_besteuerungsart_verlauf', "
            "'2027-01-16_kontoart_nummer', '2027-01-28_besteuerungsart_gemeldet', '2027-01-28_kontoart_nummer_betrieb', "
            "'2027-01-29_steuerart_gemeldet_wechsel')");
}

void vfAktualisieren(Bestand& k, bool skr04) {
  const auto nr = [&](const char* s03, const char* s04) { return std::string(skr04 ? s04 : s03); };
  // Soll: January 1.500 (500 of it paid in January, the rest in March),
  // February 1.000 paid in February; both months filed as computed.
  vat::Repository vat(k.db);
  const int64_t jan = vfRechnung(k, "2026-01-12", 1500);
  k.repo.RecordPayment(jan, "2026-01-20", 595, k.bank, 1);
  const int64_t feb = vfRechnung(k, "2026-02-10", 1000);
  k.repo.RecordPayment(feb, "2026-02-20", 1190, k.bank, 1);
  k.repo.RecordPayment(jan, "2026-03-05", 1190, k.bank, 1);
  std::map<int, vat::Result> gemeldet;
  for (int m : {1, 2}) {
    const std::string von = "2026-0" + std::to_string(m) + "-01", bis = m == 1 ? "2026-01-31" : "2026-02-28";
    gemeldet[m] = vat.Calculate(k.betrieb, von, bis);
    ASSERT_EQ(gemeldet[m].TaxationType, "soll");
    vat.SaveReturn(k.betrieb, 2026, m, 0, "soll", "submitted", gemeldet[m], 1);
  }
  EXPECT_CENT(gemeldet[1].NetStandard, 1500);
  EXPECT_CENT(gemeldet[1].TaxStandard, 285);

  // The accounts of a kind renamed before the update (which then found
  // them by their names and gave them none); every other one kept for the
  // business, the rest shared.
  const std::vector<std::string> artKonten = {nr("8125", "4125"), nr("8336", "4336"), nr("8337", "4337"),
                                              nr("8120", "4120"), nr("8338", "4338"), nr("2400", "6930"),
                                              nr("1574", "1404"), nr("1787", "3837")};
  std::map<std::string, std::string> art;
  for (size_t i = 0; i < artKonten.size(); ++i) {
    const std::string& n = artKonten[i];
    art[n] = k.db.queryRow("SELECT COALESCE(`account_kind`, '') FROM `chart_of_accounts` WHERE `account_number` = ?",
                           {n})
                 .get<std::string>(0);
    ASSERT_FALSE(art[n].empty()) << n;
    k.db.exec("UPDATE `chart_of_accounts` SET `name` = ?, `account_kind` = NULL WHERE `account_number` = ?",
              {"Eigenes Konto " + n, n});
    if (i % 2 == 0)
      k.db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)",
                {k.betrieb, k.konto(n)});
  }

  // The previous version's settings page switched the whole installation.
  vfVorigeFassung(k);
  settings::Set(k.db, "vat_taxation_type", "ist");
  const auto lauf = schema::Migrate(k.db, schema::Migrations());
  for (const char* v : {"2027-01-16_besteuerungsart_verlauf", "2027-01-16_kontoart_nummer",
                        "2027-01-28_besteuerungsart_gemeldet", "2027-01-28_kontoart_nummer_betrieb",
                        "2027-01-29_steuerart_gemeldet_wechsel"})
    EXPECT_NE(std::find(lauf.Applied.begin(), lauf.Applied.end(), v), lauf.Applied.end()) << v;
  EXPECT_TRUE(lauf.Hinweise.empty()) << lauf.Hinweise.front();

  // The history starts with what was filed, the setting of the day from
  // the first open day on.
  auto verlauf = [&] {
    std::string s;
    for (const auto& b : Repository(k.db).Besteuerungsverlauf(k.betrieb)) s += b.Ab + " " + b.Versteuerung + "; ";
    return s;
  };
  EXPECT_EQ(verlauf(), "0001-01-01 soll; 2026-03-01 ist; ");
  for (int m : {1, 2}) {
    SCOPED_TRACE("Monat " + std::to_string(m));
    const auto heute = vat.Calculate(k.betrieb, "2026-0" + std::to_string(m) + "-01", m == 1 ? "2026-01-31" : "2026-02-28");
    EXPECT_EQ(heute.TaxationType, "soll");
    for (const auto& d : vat::CompareWithFiled(gemeldet[m], heute)) EXPECT_FALSE(d.Differs) << d.Kennzahl << " " << d.Label;
  }
  // March under Ist: January's invoice, taxed under Soll in January, is
  // not taxed again with its rest paid then.
  const auto maerz = vat.Calculate(k.betrieb, "2026-03-01", "2026-03-31");
  EXPECT_EQ(maerz.TaxationType, "ist");
  EXPECT_CENT(maerz.NetStandard, 0);
  // Every account of a standard number has its kind again, kept for the
  // business or shared, and the postings find it.
  for (const auto& [n, a] : art)
    EXPECT_EQ(k.db.queryRow("SELECT COALESCE(`account_kind`, '') FROM `chart_of_accounts` WHERE `account_number` = ?",
                            {n})
                  .get<std::string>(0),
              a)
        << n;
  EXPECT_EQ(erloeskontoFuerKategorie(k.db, "intra_eu", "K", 0), k.konto(nr("8125", "4125")));
  // A business with a month filed but nothing posted keeps that month's
  // type when its type is changed later.
  {
    BetriebInput in;
    in.Name = "Noch ohne Buchungen";
    in.TaxScheme = "standard";
    in.TaxationType = "soll";
    in.IsActive = true;
    const int64_t leer = Repository(k.db).Create(in);
    vat.SaveReturn(leer, 2026, 1, 0, "soll", "submitted", vat::Result{}, 1);
    in.TaxationType = "ist";
    Repository(k.db).Update(leer, in);
    EXPECT_EQ(finance::VersteuerungAm(k.db, leer, "2026-01-15"), "soll");
    EXPECT_EQ(finance::VersteuerungAm(k.db, leer, uhr::heuteISO()), "ist");
  }

  // A later update finds nothing to do, and a history that lost what was
  // filed (as the update before left it) is brought back by the next one.
  EXPECT_TRUE(schema::Migrate(k.db, schema::Migrations()).Applied.empty());
  k.db.exec("UPDATE `betrieb_tax_schemes` SET `taxation_type` = 'ist' WHERE `betrieb_id` = ?", {k.betrieb});
  k.db.exec("DELETE FROM `betrieb_tax_schemes` WHERE `betrieb_id` = ? AND `valid_from` <> '0001-01-01'", {k.betrieb});
  k.db.exec("UPDATE `chart_of_accounts` SET `account_kind` = NULL WHERE `account_number` = ?", {nr("8125", "4125")});
  const auto wieder = schema::Migrate(k.db, schema::Migrations());
  EXPECT_EQ(wieder.Nachgeholt,
            (std::vector<std::string>{"2027-01-28_besteuerungsart_gemeldet", "2027-01-28_kontoart_nummer_betrieb"}));
  EXPECT_EQ(verlauf(), "0001-01-01 soll; 2026-03-01 ist; ");
  EXPECT_EQ(erloeskontoFuerKategorie(k.db, "intra_eu", "K", 0), k.konto(nr("8125", "4125")));
}

}  // namespace

TEST(VorigeFassung, SQLite) {
  for (const std::string rahmen : {"skr03", "skr04"}) {
    SCOPED_TRACE(rahmen);
    Frisch f;
    Bestand k(f.db, rahmen);
    vfAktualisieren(k, rahmen == "skr04");
  }
}

TEST(VorigeFassung, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const std::string rahmen : {"skr03", "skr04"}) {
    SCOPED_TRACE(rahmen);
    MariaFrisch f(srv);
    Bestand k(f.db, rahmen);
    vfAktualisieren(k, rahmen == "skr04");
  }
}

#undef EXPECT_CENT
