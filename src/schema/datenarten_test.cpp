#include "schema/datenarten.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dbschema/dbschema.h"
#include "schema/archive.h"

namespace kh::schema {
namespace {

// Every table of the installation declares its kind once; every
// declaration names a table, the columns it names exist, and the chain of
// parents of a business-owned table ends at a business.
TEST(Datenarten, JedeTabelleGenauEinmal) {
  std::map<std::string, std::set<std::string>> spalten;
  for (const auto& [name, t] : dbschema::FromJSON(referenzStruktur()))
    for (const auto& c : t.Columns) spalten[name].insert(c.Name);
  ASSERT_GT(spalten.size(), 100u);

  std::set<std::string> deklariert;
  for (const auto& d : Tabellenarten()) {
    const std::string t(d.tabelle);
    SCOPED_TRACE(t);
    EXPECT_TRUE(deklariert.insert(t).second) << "doppelt";
    ASSERT_TRUE(spalten.count(t)) << "keine Tabelle der Installation";
    if (!d.betriebSpalte.empty()) EXPECT_TRUE(spalten[t].count(std::string(d.betriebSpalte)));
    if (!d.elternSpalte.empty()) {
      EXPECT_TRUE(spalten[t].count(std::string(d.elternSpalte)));
      const Tabellenart* e = TabellenartVon(d.elternTabelle);
      ASSERT_NE(e, nullptr) << d.elternTabelle;
      // A child has its parent's kind.
      EXPECT_EQ(e->art, d.art) << d.elternTabelle;
    }
    if (d.art == Datenart::Betrieb && d.tabelle != "bank_accounts")
      EXPECT_TRUE(!d.betriebSpalte.empty() || !d.elternTabelle.empty());
    if (d.art != Datenart::Betrieb) EXPECT_TRUE(d.betriebSpalte.empty());
    if (d.art != Datenart::Stamm) EXPECT_TRUE(d.nutzung.empty());
  }
  for (const auto& [t, s] : spalten) {
    EXPECT_TRUE(deklariert.count(t)) << "Tabelle ohne Datenart: " << t;
    // A table with a business column is owned by a business: not the
    // program's own record of something a business did, nor the users'
    // rights to businesses.
    const Tabellenart* d = TabellenartVon(t);
    if (d && s.count("betrieb_id") && d->art != Datenart::Intern && t != "user_betrieb_access")
      EXPECT_EQ(d->betriebSpalte, "betrieb_id") << t;
  }
  EXPECT_EQ(TabellenartVon("gibt_es_nicht"), nullptr);
  EXPECT_THROW(ArtDerTabelle("gibt_es_nicht"), Error);
}

TEST(Datenarten, BedingungenDerListen) {
  // Without restriction every row.
  EXPECT_EQ(BetriebBedingung("warehouses", "w", false, {1}), "1=1");
  // Own column; a row without business is shared.
  EXPECT_EQ(BetriebBedingung("warehouses", "w", true, {2, 5}),
            "(w.`betrieb_id` IN (2, 5) OR COALESCE(w.`betrieb_id`, 0) = 0)");
  // Rows without business only for users without restriction; none allowed.
  EXPECT_EQ(BetriebBedingung("employees", "e", true, {3}), "(e.`betrieb_id` IN (3))");
  EXPECT_EQ(BetriebBedingung("employees", "e", true, {}), "(1=0)");
  // Through the parent.
  EXPECT_EQ(BetriebAbfrage("warehouse_bins"),
            "SELECT (SELECT e0.`betrieb_id` FROM `warehouses` e0 WHERE e0.`id` = t.`warehouse_id`) FROM "
            "`warehouse_bins` t WHERE t.`id` = ?");
  EXPECT_EQ(BetriebAbfrage("betriebe"), "SELECT t.`id` FROM `betriebe` t WHERE t.`id` = ?");
  // Bank accounts are tied to businesses, not owned through a column.
  const std::string bank = BetriebBedingung("bank_accounts", "a", true, {4});
  EXPECT_NE(bank.find("`main_db_bank_account_id` = a.`id`"), std::string::npos) << bank;
  EXPECT_NE(bank.find("IN (4)"), std::string::npos);
  EXPECT_EQ(bank.find("{"), std::string::npos);
  EXPECT_THROW(BetriebAbfrage("bank_accounts"), Error);
  EXPECT_THROW(BetriebAbfrage("customers"), Error);
  EXPECT_THROW(BetriebBedingung("units", "u", true, {1}), Error);
}

// What a restricted user may pick: a business-owned table by its business,
// the chart of accounts by its declared condition, everything else all.
TEST(Datenarten, AuswahlBedingungen) {
  EXPECT_EQ(AuswahlBedingung("warehouses", "w", true, {2}), BetriebBedingung("warehouses", "w", true, {2}));
  EXPECT_EQ(AuswahlBedingung("units", "u", true, {2}), "1=1");
  EXPECT_EQ(AuswahlBedingung("customers", "c", true, {2}), "1=1");
  EXPECT_EQ(AuswahlBedingung("chart_of_accounts", "k", false, {2}), "1=1");
  for (const std::vector<int64_t>& ids : {std::vector<int64_t>{2, 5}, std::vector<int64_t>{}}) {
    const std::string konto = AuswahlBedingung("chart_of_accounts", "k", true, ids);
    EXPECT_NE(konto.find("`betrieb_chart_accounts`"), std::string::npos) << konto;
    EXPECT_NE(konto.find("`main_db_bank_account_id`"), std::string::npos) << konto;
    EXPECT_EQ(konto.find("{"), std::string::npos) << konto;
    EXPECT_EQ(konto.find("IN ()"), std::string::npos) << konto;
  }
  EXPECT_TRUE(AuswahlBeschraenkt(ArtDerTabelle("chart_of_accounts")));
  EXPECT_FALSE(AuswahlBeschraenkt(ArtDerTabelle("cost_centers")));
  EXPECT_NO_THROW(ZeileErlaubtAbfrage("chart_of_accounts", {2}));
  EXPECT_THROW(ZeileErlaubtAbfrage("units", {2}), Error);
  EXPECT_EQ(NichtWaehlbarAbfrage("warehouses", {2}, 2),
            "SELECT z.`id` FROM `warehouses` z WHERE z.`id` IN (?, ?) AND NOT COALESCE((z.`betrieb_id` IN (2) OR "
            "COALESCE(z.`betrieb_id`, 0) = 0), 0)");
}

// The tables a column of a name refers to, from the foreign keys and the
// declared parents.
TEST(Datenarten, VerweiseDerSpalten) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> faelle = {
      {"warehouse_id", {"warehouses"}},                      // a foreign key
      {"paypal_account_id", {"paypal_accounts"}},            // a foreign key
      {"time_clock_entries", {}},                            // no column
      {"lauf_id", {"bank_import_laeufe"}},                   // a declared parent only
      {"document_id", {"dms_documents", "documents"}},       // two meanings
      {"vendor_vat_id", {}},                                 // no reference
  };
  for (const auto& [spalte, tabellen] : faelle) EXPECT_EQ(VerweisTabellen(spalte), tabellen) << spalte;
}

TEST(Datenarten, AenderbarFuerBeschraenkte) {
  const std::vector<int64_t> ids = {2};
  struct Fall {
    const char* tabelle;
    int64_t betrieb;
    bool aendern, lesen;
  };
  for (const auto& f : std::vector<Fall>{{"warehouses", 2, true, true},
                                         {"warehouses", 3, false, false},
                                         {"warehouses", 0, true, true},
                                         {"tax_rates", 0, false, true},
                                         {"employees", 0, false, false},
                                         {"customers", 0, true, true},
                                         {"cost_centers", 0, false, true},
                                         {"settings", 0, false, true},
                                         {"user_sessions", 0, false, true}}) {
    SCOPED_TRACE(std::string(f.tabelle) + " " + std::to_string(f.betrieb));
    EXPECT_EQ(BeschraenktAenderbar(ArtDerTabelle(f.tabelle), f.betrieb, ids), f.aendern);
    EXPECT_EQ(BeschraenktLesbar(ArtDerTabelle(f.tabelle), f.betrieb, ids), f.lesen);
  }
}

}  // namespace
}  // namespace kh::schema
