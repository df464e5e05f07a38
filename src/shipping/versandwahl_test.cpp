/*
 * Checks the proposals against a real SQLite database: each Beleg copies a template into its own
 * directory and adds one business with two connections and one empty document. The tests put
 * articles and items into it and compare what BelegVersandwahl or BelegVersandwahlen returns, down
 * to the German message texts. The articles are products without variants, so their weights and
 * methods come by the SKU lookup.
 */
#include "shipping/versandwahl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pruefung/vorlage.h"
#include "testutil/testutil.h"

namespace kh::shipping {
namespace {

// Members are destroyed in reverse order, so dir outlives the handles on the database file inside
// it.
struct Beleg {
  testutil::TempDir dir;
  db::DB db;
  Repository repo{db::DB(), std::string(64, 'd')};
  int64_t betrieb = 0, standard = 0, klein = 0, doc = 0;
  Beleg() {
    std::filesystem::copy_file(pruefung::installierteVorlage(), dir.path() / "v.db");
    db = db::OpenSQLiteScratch(dir.file("v.db"));
    // repo starts with an empty DB, as the scratch copy exists only from here on; without this
    // line its lookups would not reach the inserted rows.
    repo.DB = db;
    betrieb = db.exec("INSERT INTO `betriebe` (`name`, `slug`) VALUES ('A', 'a')").lastInsertId;
    auto verbindung = [&](const char* name, bool std, const char* settings) {
      return db
          .exec(
              "INSERT INTO `shipping_carriers` (`betrieb_id`, `name`, `carrier`, `api_type`, `is_default`, "
              "`settings_json`) VALUES (?, ?, 'dhl', 'dhl_parcel_de', ?, ?)",
              {betrieb, name, std ? 1 : 0, settings})
          .lastInsertId;
    };
    // Paket is the default, with a default weight of 2 kg and no maximum set here; Klein is only
    // reached through an article and takes at most 1 kg of V62KP.
    standard = verbindung("Paket", true, R"({"product":"V01PAK","default_weight_kg":2})");
    klein = verbindung("Klein", false, R"({"product_max_weights_kg":{"V62KP":1}})");
    doc = db.exec(
                "INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`) VALUES (?, 'invoice', 'RE-9', "
                "'2026-03-01')",
                {betrieb})
              .lastInsertId;
  }
  // An absent weight, a carrier of 0 and an empty option are stored as NULL, the case of an
  // article without that value.
  void artikel(const std::string& sku, std::optional<double> kg, const char* typ = "physical", int64_t carrier = 0,
               const std::string& option = "") {
    db.exec(
        "INSERT INTO `products` (`sku`, `name`, `weight_kg`, `type`, `preferred_shipping_carrier_id`, "
        "`preferred_shipping_option`) VALUES (?, ?, ?, ?, ?, ?)",
        {sku, sku, kg ? db::Value(*kg) : db::Value(), typ, carrier > 0 ? db::Value(carrier) : db::Value(),
         option.empty() ? db::Value() : db::Value(option)});
  }
  // No variant_id is set, so belegPositionen has to find the article by its SKU.
  void zeile(const std::string& sku, double menge) {
    db.exec("INSERT INTO `document_items` (`document_id`, `name`, `sku`, `quantity`) VALUES (?, ?, ?, ?)",
            {doc, sku, sku, menge});
  }
};

TEST(Versandwahl, ArtikelBestimmenDieSendungsart) {
  Beleg t;
  t.artikel("A", 0.3333, "physical", t.klein, "V62KP");
  // 3 × 0.3333 = 0.9999 is rounded to 1 kg, which is exactly Klein's maximum and still fits.
  t.zeile("A", 3);
  t.zeile("frei", 1);  // free text, no article: neither weight nor count
  auto w = BelegVersandwahl(t.repo, t.betrieb, t.doc);
  EXPECT_EQ(w.GewichtKg, 1);
  EXPECT_TRUE(w.AusArtikeln);
  EXPECT_EQ(w.Bezeichnung, "Klein: DHL Kleinpaket (national)");
  EXPECT_EQ(w.HoechstKg, 1);
  EXPECT_EQ(w.Warnung, "");

  // 0.001 kg over the maximum: the default takes over, with the reason and a warning.
  t.artikel("B", 0.001);
  // 0.9999 + 0.001 = 1.0009 rounds to 1.001. B names no method, so A's remains the only one and
  // fails by weight, not by disagreement.
  t.zeile("B", 1);
  w = BelegVersandwahl(t.repo, t.betrieb, t.doc);
  EXPECT_FALSE(w.AusArtikeln);
  EXPECT_EQ(w.Grund,
            "Das Gesamtgewicht von 1,001 kg übersteigt das Höchstgewicht von 1 kg für „Klein: DHL Kleinpaket "
            "(national)“.");
  EXPECT_EQ(w.Bezeichnung, "Paket: DHL Paket (national)");
  EXPECT_EQ(w.Art.Option, "V01PAK");
}

TEST(Versandwahl, UneinigOderOhneGewicht) {
  Beleg t;
  t.artikel("A", 1, "physical", t.klein, "V62KP");
  t.artikel("B", 2, "physical", t.standard, "V01PAK");
  // C lacks a weight and is physical, so it counts, once despite its quantity of 2; D lacks one
  // too but is a service and doesn't.
  t.artikel("C", std::nullopt);
  t.artikel("D", std::nullopt, "service");
  t.zeile("A", 1);
  t.zeile("B", 1);
  t.zeile("C", 2);
  t.zeile("D", 1);
  auto w = BelegVersandwahl(t.repo, t.betrieb, t.doc);
  EXPECT_EQ(w.Grund,
            "Die Artikel haben unterschiedliche Sendungsarten („Klein: DHL Kleinpaket (national)“, „Paket: DHL Paket "
            "(national)“).");
  EXPECT_EQ(w.OhneGewicht, 1);
  EXPECT_EQ(w.Warnung, "1 Position(en) ohne Artikelgewicht – das Gesamtgewicht ist unvollständig, bitte prüfen.");
  EXPECT_EQ(w.Verbindung->ID, t.standard);
  // 1 × 1 + 1 × 2 = 3 kg from A and B; the known weight goes before the fallback of 1.
  EXPECT_EQ(w.PaketGewicht(1), 3);

  // Nothing weighs: the connection's default weight, else the fallback.
  Beleg leer;
  // No items at all: the weight is 0, so the 2 kg of the default connection Paket apply.
  auto l = BelegVersandwahl(leer.repo, leer.betrieb, leer.doc);
  EXPECT_EQ(l.PaketGewicht(1), 2);
  Versandwahl ohne;
  EXPECT_EQ(ohne.PaketGewicht(1), 1);
  EXPECT_EQ(StandardSendungsart(nullptr).ConnectionID, 0);
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

// Documents proposed together: each its own items, weight and method, in
// the order asked, the SKU found without variant shared, another
// business without connection; the same as one at a time.
TEST(Versandwahl, VieleBelegeZusammen) {
  Beleg t;
  t.artikel("A", 0.25, "physical", t.klein, "V62KP");
  t.artikel("B", 2, "physical", t.standard, "V01PAK");
  t.artikel("C", std::nullopt);
  auto beleg = [&](int64_t betrieb, std::vector<std::pair<std::string, double>> zeilen) {
    const int64_t d = t.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                "`document_date`) VALUES (?, 'invoice', ?, '2026-03-01')",
                                {betrieb, "RE-" + std::to_string(std::rand())})
                          .lastInsertId;
    for (const auto& [sku, menge] : zeilen)
      t.db.exec("INSERT INTO `document_items` (`document_id`, `name`, `sku`, `quantity`) VALUES (?, ?, ?, ?)",
                {d, sku, sku, menge});
    return d;
  };
  // This business has no connection of its own, neither for B's method nor as a default.
  const int64_t fremd = t.db.exec("INSERT INTO `betriebe` (`name`, `slug`) VALUES ('B', 'b')").lastInsertId;
  const int64_t klein = beleg(t.betrieb, {{"A", 2}});
  const int64_t gemischt = beleg(t.betrieb, {{"A", 1}, {"B", 1}, {"C", 3}});
  const int64_t leer = beleg(t.betrieb, {});
  // 5 × 0.25 = 1.25 kg exceeds Klein's 1 kg.
  const int64_t schwer = beleg(t.betrieb, {{"A", 5}});
  const int64_t anderer = beleg(fremd, {{"B", 1}});
  // klein stands first and last, so a repeated document must get its full proposal both times.
  const std::vector<std::pair<int64_t, int64_t>> belege = {
      {t.betrieb, klein}, {t.betrieb, gemischt}, {t.betrieb, leer}, {t.betrieb, schwer}, {fremd, anderer}, {t.betrieb, klein}};
  const auto alle = BelegVersandwahlen(t.repo, belege);
  ASSERT_EQ(alle.size(), belege.size());
  // The single call starts with empty lookups, so a value wrongly carried from one document to the
  // next would show up here.
  for (size_t i = 0; i < belege.size(); ++i) {
    const Versandwahl e = BelegVersandwahl(t.repo, belege[i].first, belege[i].second);
    EXPECT_EQ(alle[i].GewichtKg, e.GewichtKg) << i;
    EXPECT_EQ(alle[i].Bezeichnung, e.Bezeichnung) << i;
    EXPECT_EQ(alle[i].Grund, e.Grund) << i;
    EXPECT_EQ(alle[i].Warnung, e.Warnung) << i;
    EXPECT_EQ(alle[i].OhneGewicht, e.OhneGewicht) << i;
    EXPECT_EQ(alle[i].Art.Option, e.Art.Option) << i;
    EXPECT_EQ(alle[i].Verbindung.has_value(), e.Verbindung.has_value()) << i;
  }
  EXPECT_EQ(alle[0].GewichtKg, 0.5);
  EXPECT_TRUE(alle[0].AusArtikeln);
  EXPECT_EQ(alle[0].Bezeichnung, "Klein: DHL Kleinpaket (national)");
  EXPECT_EQ(alle[1].GewichtKg, 2.25);
  EXPECT_EQ(alle[1].OhneGewicht, 1);
  EXPECT_FALSE(alle[1].Grund.empty());
  EXPECT_EQ(alle[2].GewichtKg, 0);
  EXPECT_EQ(alle[2].Verbindung->ID, t.standard);
  EXPECT_EQ(alle[3].Grund,
            "Das Gesamtgewicht von 1,25 kg übersteigt das Höchstgewicht von 1 kg für „Klein: DHL Kleinpaket "
            "(national)“.");
  // B's connection belongs to the first business and there is no default, so Grund is filled and
  // no method proposed.
  EXPECT_FALSE(alle[4].Verbindung);
  EXPECT_EQ(alle[4].Grund, "Die Sendungsart „Paket: DHL Paket (national)“ der Artikel ist für diesen Betrieb nicht "
                           "verfügbar.");
  EXPECT_EQ(alle[5].GewichtKg, 0.5);
  EXPECT_TRUE(BelegVersandwahlen(t.repo, {}).empty());
}

}  // namespace
}  // namespace kh::shipping
