// Every column of every importer, walked from the importers' registry with
// the bad values of what the column holds (an exponent, NaN, a word for a
// number or a day, a day that does not exist, a wrong unit, a text past
// its column, a choice or record that is not there): each such cell
// refuses its row with the column or the cell named, the commit refuses it
// with the same words, and nothing is stored; a column the export writes
// for reading only is not read. On both engines.
#include <gtest/gtest.h>

#include <map>

#include "betriebe/artikel/artikel_testbasis.h"
#include "common/strings.h"
#include "dataimport/dataimport.h"
#include "dataimport/import_testbasis.h"
#include "dbschema/dbschema.h"
#include "schema/regel_testbasis.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe::testbasis;
namespace di = kh::dataimport;

namespace jede_spalte {
namespace {

// The rows of every table the rows of an import may reach.
std::map<std::string, int64_t> bestand(const db::DB& db) {
  std::map<std::string, int64_t> out;
  for (const auto& [name, t] : dbschema::Introspect(db, db.dialect()))
    if (!name.starts_with("import_") && name != "audit_log" && name != "datenstand")
      out[name] = testutil::zeilen(db, name);
  return out;
}

// The cells that make a valid row of an importer; n keeps the rows apart.
di::Zeile grundzeile(const std::string& entity, int n) {
  const std::string i = std::to_string(n);
  if (entity == "customers")
    return {{"Kundennr.", "SW-" + i}, {"Firma", "Sweep " + i}, {"IBAN", "DE89370400440532013000"},
            {"Kontoinhaber", "Sweep " + i}, {"Mandatsdatum", "01.03.2026"}};
  if (entity == "contacts") return {{"Kontaktnr.", "SWK-" + i}, {"Firma", "Sweep " + i}};
  if (entity == "products") return {{"SKU", "SWP-" + i}, {"Artikel", "Sweep " + i}};
  if (entity == "product_categories") return {{"Kategorie", "SWC-" + i}};
  if (entity == "stock") return {{"SKU", "ST-" + i + "-DEF"}, {"Lager", "Lager S"}, {"Bestand", "3"}};
  if (entity == "subscription_products") return {{"Artikelnr.", "SWA-" + i}, {"Bezeichnung", "Sweep " + i}};
  if (entity == "subscriptions")
    return {{"Abonr.", "SWS-" + i}, {"Kundennr.", "K-S"}, {"Artikelnr.", "ABO-S"}, {"Beginn", "01.03.2026"}};
  return {};
}

// The bad values of what a column holds.
std::vector<std::string> schlechteWerte(const di::Importspalte& s) {
  const std::string lang(10000, '7');
  using A = di::Zellart;
  std::vector<std::string> nachRegel;
  if (!s.tabelle.empty())
    for (const auto& w : schema::testbasis::SchlechteWerte(*schema::SpaltenRegel(s.tabelle, s.feld)))
      if (!trim(w).empty()) nachRegel.push_back(w);  // an empty cell is no value
  switch (s.art) {
    case A::Text: return nachRegel;
    case A::Zahl: {
      // the unit of another kind of column
      const bool gewicht = s.zahl.spalte.ends_with("_kg");
      const std::string einheit = gewicht ? "5 €" : "5 kg";
      return {"1e6", "1e20", "NaN", "abc", "2027-02-30", lang, einheit};
    }
    case A::Datum: return {"2027-02-30", "abc", "1e6", lang};
    case A::JaNein: return {"abc", "1e6", "NaN", lang};
    case A::Liste:
      if (!nachRegel.empty()) return nachRegel;  // entries of a column, each by its rule
      return {"gibt es nicht", lang};
    case A::Auswahl:
    case A::Verweis: return {"gibt es nicht", lang};
    case A::Abgeleitet: return {"abc", lang};
  }
  return {};
}

struct Fall {
  const di::Importspalte* spalte;
  std::string wert;
  int zeile;  // index in the file
};

void jedeSpalte(const db::DB& db) {
  const int64_t betrieb = neuerBetrieb(db, "Sweep GmbH");
  neuesLager(db, "S");
  db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-S', 'Abokunde')");
  db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, `billing_period`) "
          "VALUES (?, 'ABO-S', 'Wartung', 10, 'month')",
          {betrieb});
  di::testbasis::Umgebung u(db);
  auto& r = u.repo;
  r.DefaultBetriebID = r.CustomerBetriebID = betrieb;
  r.CustomerPrefix = "K";
  r.CustomerDigits = 5;

  int gesehen = 0;
  int artikel = 0;
  for (const auto& imp : di::Importeure()) {
    SCOPED_TRACE(imp.entity);
    // every column of the layout is described, and nothing else
    ASSERT_TRUE(imp.layout);
    EXPECT_EQ(imp.spalten.size(), imp.layout->size());
    for (const auto& name : *imp.layout) EXPECT_TRUE(imp.spalte(name)) << "nicht beschrieben: " << name;

    std::vector<Fall> abgelehnt, gelesen, vermerkt;
    std::vector<di::Zeile> zeilen, grund;
    for (const auto& s : imp.spalten)
      for (const auto& w : schlechteWerte(s)) {
        const int n = int(zeilen.size() + grund.size());
        if (imp.entity == "stock") neuerArtikel(db, "ST-" + std::to_string(n)), ++artikel;
        di::Zeile z = grundzeile(imp.entity, n);
        z[s.name] = w;
        if (s.art == di::Zellart::Abgeleitet || s.vermerkt) {
          (s.vermerkt ? vermerkt : gelesen).push_back({&s, w, int(grund.size())});
          grund.push_back(std::move(z));
        } else {
          abgelehnt.push_back({&s, w, int(zeilen.size())});
          zeilen.push_back(std::move(z));
        }
      }
    gesehen += int(abgelehnt.size());

    // The valid row is taken, also with what the export writes for reading
    // only beside it, and with a record the import names and leaves out
    // (the preview alone: it would be stored).
    if (imp.entity == "stock") neuerArtikel(db, "ST-9999");
    grund.push_back(grundzeile(imp.entity, 9999));
    const auto gv = r.Get(r.StartAnalysis(imp.entity, "grund.ods", "", true, false, *imp.layout, grund, 0));
    for (const auto& row : gv.Rows) EXPECT_NE(row.Status, "error") << row.Message;
    for (const auto& f : vermerkt)
      EXPECT_NE(gv.Rows.at(size_t(f.zeile)).Message.find(f.wert.substr(0, 20)), std::string::npos)
          << f.spalte->name << ": " << gv.Rows.at(size_t(f.zeile)).Message;
    r.Discard(gv.Import.ID);
    ASSERT_FALSE(zeilen.empty());

    const auto vorher = bestand(db);
    const int64_t id = r.StartAnalysis(imp.entity, "schlecht.ods", "", true, false, *imp.layout, zeilen, 0);
    const auto v = r.Get(id);
    const auto c = r.Commit(id);
    auto commitFehler = di::testbasis::fehlerJeZeile(c.Errors);
    for (const auto& f : abgelehnt) {
      SCOPED_TRACE("„" + f.spalte->name + "“ = «" + f.wert.substr(0, 30) + "»");
      const auto& row = v.Rows.at(size_t(f.zeile));
      EXPECT_EQ(row.Status, "error") << row.Message;
      const bool genannt = row.Message.find("„" + f.spalte->name + "“") != std::string::npos ||
                           row.Message.find(f.wert.substr(0, 20)) != std::string::npos;
      EXPECT_TRUE(genannt) << row.Message;
      EXPECT_EQ(commitFehler[row.RowIndex], row.Message);
    }
    EXPECT_EQ(bestand(db), vorher) << "gespeichert";
  }
  // the walk reaches the columns (it would pass on none)
  EXPECT_GT(gesehen, 300);
  EXPECT_GT(artikel, 0);
}

}  // namespace
}  // namespace jede_spalte

namespace {

TEST(JedeImportspalte, SQLite) {
  Frisch f;
  jede_spalte::jedeSpalte(f.db);
}

TEST(JedeImportspalte, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  jede_spalte::jedeSpalte(m.db);
}

}  // namespace
