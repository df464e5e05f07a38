// A commit killed at random moments and confirmed again: every row is
// written exactly once (renumbered customers are not created twice, nor
// customers written together in a chunk), and the
// stock ends at the targets. Two confirmations of one preview at once, and a
// stock import while sales are booked, on both engines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/stamm/nummernkreise.h"
#include "common/error.h"
#include "common/strings.h"
#include "dataimport/dataimport.h"
#include "listenexport/listenexport.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"

using namespace kh;
using namespace kh::betriebe::testbasis;
namespace di = kh::dataimport;

namespace {

constexpr int kZeilen = 5000, kSchuesse = 50;

struct Lauf {
  std::string temp;
  int64_t betrieb = 0;
  int64_t lager = 0;
};

void einstellen(di::Repository& r, const Lauf& l) {
  r.TempDir = l.temp;
  r.CustomerBetriebID = l.betrieb;
  r.CustomerPrefix = "K";
  r.CustomerDigits = 6;
}

// Kills the commit of the preview again and again; each time the lease the
// dead process held is given up as its running out would.
void abschiessen(const db::DB& db, const std::function<db::DB()>& oeffnen, const Lauf& l, int64_t id,
                 const std::string& marke, int& getroffen) {
  std::mt19937 rng(46);
  for (int i = 0; i < kSchuesse; ++i) {
    std::filesystem::remove(marke);
    const int status = testutil::kindGeforktAbschiessen(
        [&] {
          db::DB eigene = oeffnen();
          betriebe::Numbering n(eigene);
          di::Repository r(eigene, &n);
          einstellen(r, l);
          std::FILE* f = std::fopen(marke.c_str(), "w");
          if (f) std::fclose(f);
          r.Commit(id);
        },
        [&] { return std::filesystem::exists(marke); }, std::chrono::microseconds(150000), rng);
    if (WIFSIGNALED(status)) ++getroffen;
    db.exec("DELETE FROM `job_leases` WHERE `name` = ?", {"import-" + std::to_string(id)});
    if (WIFEXITED(status)) break;  // the commit ran to its end
  }
}

// The kills, then a last confirmation if the preview is still there: every
// row created without error.
void abschiessenUndBestaetigen(const db::DB& db, const std::function<db::DB()>& oeffnen, const Lauf& l,
                               di::Repository& r, int64_t id, const std::string& ordner, int64_t zeilen) {
  int getroffen = 0;
  abschiessen(db, oeffnen, l, id, ordner + "/marke", getroffen);
  EXPECT_GT(getroffen, 0);
  // Killed after the preview was used up but before its row records were
  // removed: the user's next confirmation finds the preview gone, says so
  // and takes the records along.
  if (!std::filesystem::exists(r.pendingPath(id))) {
    EXPECT_ANY_THROW(r.Commit(id));
    return;
  }
  auto c = r.Commit(id);
  EXPECT_TRUE(c.Errors.empty()) << c.Errors.front();
  EXPECT_EQ(c.Counts["create"], zeilen);
}

// Customers renumbered (each row written alone, its number drawn) or of
// their own numbers (written together by the chunk): after the kills each
// is there once with its one address and its one debitor account, no
// account left without its customer.
void kundenAbsturzMit(const db::DB& db, const std::function<db::DB()>& oeffnen, const std::string& ordner,
                      bool umnummerieren) {
  Lauf l;
  l.temp = ordner + "/vorschau";
  l.betrieb = neuerBetrieb(db, "A GmbH");
  betriebe::Numbering n(db);
  di::Repository r(db, &n);
  einstellen(r, l);
  std::vector<di::Zeile> zeilen;
  for (int i = 0; i < kZeilen; ++i)
    zeilen.push_back({{"Kundennr.", "ALT-" + std::to_string(i)},
                      {"Firma", "Firma " + std::to_string(i)},
                      {"Straße", i % 2 ? "Hauptstraße " + std::to_string(i % 90 + 1) : std::string("Am Markt")},
                      {"PLZ", "53111"},
                      {"Ort", "Bonn"}});
  const int64_t id =
      r.StartAnalysis("customers", "k.ods", "", true, umnummerieren, listenexport::CustomerExportHeaders, zeilen, 0);
  abschiessenUndBestaetigen(db, oeffnen, l, r, id, ordner, kZeilen);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customers`"), kZeilen);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT `company_name`) FROM `customers`"), kZeilen);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT `customer_number`) FROM `customers`"), kZeilen);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customers` WHERE `customer_number` LIKE 'ALT-%'"),
            umnummerieren ? 0 : kZeilen);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT `debitor_number`) FROM `customers`"), kZeilen);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `chart_of_accounts` WHERE `name` LIKE 'Debitor %'"), kZeilen);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customer_addresses`"), kZeilen);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT `customer_id`) FROM `customer_addresses`"), kZeilen);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customer_addresses` WHERE `check_note` = 'Hausnummer fehlt'"),
            kZeilen / 2);
  EXPECT_FALSE(std::filesystem::exists(r.pendingPath(id)));
  EXPECT_EQ(testutil::zeilen(db, "import_commit_rows"), 0);
}

void kundenAbsturz(const db::DB& db, const std::function<db::DB()>& oeffnen, const std::string& ordner) {
  kundenAbsturzMit(db, oeffnen, ordner, true);
}

void kundenStueckAbsturz(const db::DB& db, const std::function<db::DB()>& oeffnen, const std::string& ordner) {
  kundenAbsturzMit(db, oeffnen, ordner, false);
}

// Articles with two further variants each: after the kills every article
// and variant is there once, none under a number drawn anew.
void artikelAbsturz(const db::DB& db, const std::function<db::DB()>& oeffnen, const std::string& ordner) {
  Lauf l;
  l.temp = ordner + "/vorschau";
  betriebe::Numbering n(db);
  di::Repository r(db, &n);
  einstellen(r, l);
  constexpr int kArtikel = kZeilen / 3;
  std::vector<di::Zeile> zeilen;
  for (int i = 0; i < kArtikel; ++i)
    for (const char* v : {"DEF", "Rot", "Blau"})
      zeilen.push_back({{"SKU", "B-" + std::to_string(i) + "-" + v},
                        {"Artikelnr.", "B-" + std::to_string(i)},
                        {"Artikel", "Artikel " + std::to_string(i)},
                        {"Variante", std::string(v) == "DEF" ? "" : v},
                        {"VK netto", "10"}});
  const int64_t id = r.StartAnalysis("products", "a.ods", "", true, false, di::Spalten("products"), zeilen, 0);
  abschiessenUndBestaetigen(db, oeffnen, l, r, id, ordner, kArtikel * 3);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `products`"), kArtikel);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `product_variants`"), kArtikel * 3);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `products` WHERE `has_variants` = 1 AND `sku` LIKE 'B-%'"),
            kArtikel);
  EXPECT_FALSE(std::filesystem::exists(r.pendingPath(id)));
  EXPECT_EQ(testutil::zeilen(db, "import_commit_rows"), 0);
}

double ziel(int i) { return double(i % 17) + 0.5; }

void bestandAbsturz(const db::DB& db, const std::function<db::DB()>& oeffnen, const std::string& ordner) {
  Lauf l;
  l.temp = ordner + "/vorschau";
  l.lager = neuesLager(db, "H");
  {
    auto tx = db.begin();
    for (int i = 0; i < kZeilen; ++i) {
      const int64_t p = tx.exec("INSERT INTO `products` (`sku`, `name`, `price_net`, `price_gross`) VALUES (?, ?, 1, "
                                "1.19)",
                                {"P-" + std::to_string(i), "Artikel " + std::to_string(i)})
                            .lastInsertId;
      tx.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`, `is_active`) VALUES (?, ?, 1, 1)",
              {p, "P-" + std::to_string(i) + "-DEF"});
    }
    tx.commit();
  }
  betriebe::Numbering n(db);
  di::Repository r(db, &n);
  einstellen(r, l);
  std::vector<di::Zeile> zeilen;
  for (int i = 0; i < kZeilen; ++i)
    zeilen.push_back({{"SKU", "P-" + std::to_string(i) + "-DEF"}, {"Lager", "Lager H"}, {"Bestand", std::to_string(ziel(i))}});
  const int64_t id = r.StartAnalysis("stock", "b.ods", "", true, false, di::Spalten("stock"), zeilen, 0);
  int getroffen = 0;
  abschiessen(db, oeffnen, l, id, ordner + "/marke", getroffen);
  EXPECT_GT(getroffen, 0);
  if (std::filesystem::exists(r.pendingPath(id))) r.Commit(id);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `stock_movements` WHERE `reference_type` = 'import'"), kZeilen);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM (SELECT `variant_id` FROM `stock_movements` WHERE "
                               "`reference_type` = 'import' GROUP BY `variant_id` HAVING COUNT(*) > 1) d"),
            0);
  int falsch = 0;
  for (const auto& row : db.query("SELECT v.`sku`, sl.`quantity` FROM `stock_levels` sl JOIN `product_variants` v ON "
                                  "v.`id` = sl.`variant_id`")) {
    const std::string sku = row.get<std::string>(0);
    const int i = std::stoi(sku.substr(2, sku.size() - 6));
    if (std::abs(row.get<double>(1) - ziel(i)) > 1e-9) ++falsch;
  }
  EXPECT_EQ(falsch, 0);
}

// Two confirmations of one preview at the same moment: one runs the rows,
// the other finds the preview taken or used up.
void zweiBestaetigungen(const db::DB& db, const std::string& ordner) {
  Lauf l;
  l.temp = ordner + "/vorschau2";
  betriebe::Numbering n(db);
  di::Repository r(db, &n);
  einstellen(r, l);
  std::vector<di::Zeile> zeilen;
  for (int i = 0; i < 200; ++i) zeilen.push_back({{"Kategorie", "Z" + std::to_string(i)}});
  const int64_t id = r.StartAnalysis("product_categories", "k.ods", "", true, false, {"Kategorie"}, zeilen, 0);
  std::atomic<int> erfolgreich{0}, abgewiesen{0};
  std::vector<std::thread> t;
  for (int k = 0; k < 2; ++k)
    t.emplace_back([&] {
      betriebe::Numbering nk(db);
      di::Repository rk(db, &nk);
      einstellen(rk, l);
      try {
        rk.Commit(id);
        ++erfolgreich;
      } catch (const std::exception& e) {
        if (startsWith(e.what(), "Import nicht gefunden: ")) ++abgewiesen;
        else ADD_FAILURE() << e.what();
      }
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(erfolgreich.load(), 1);
  EXPECT_EQ(abgewiesen.load(), 1);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `product_categories` WHERE `name` LIKE 'Z%'"), 200);
}

// A stock import while eight threads book sales: each warehouse ends at its
// target plus what was sold after its row was written.
void bestandUnterVerkaeufen(const db::DB& db, const std::string& ordner) {
  Lauf l;
  l.temp = ordner + "/vorschau3";
  constexpr int kLager = 8;
  auto artikel = neuerArtikel(db, "S-1");
  std::vector<int64_t> lager;
  betriebe::StockRepository st(db);
  for (int i = 0; i < kLager; ++i) {
    lager.push_back(neuesLager(db, "L" + std::to_string(i)));
    // An odd level sold two at a time never stands at the import's 50, so
    // that the import moves every warehouse (one found at 50 would be left
    // unchanged, without a movement to count the later sales from).
    st.Move(artikel.variante, lager.back(), "in", 101, "manual", 0, "", 0);
  }
  betriebe::Numbering n(db);
  di::Repository r(db, &n);
  einstellen(r, l);
  std::vector<di::Zeile> zeilen;
  for (int i = 0; i < kLager; ++i)
    zeilen.push_back({{"SKU", "S-1-DEF"}, {"Lager", "Lager L" + std::to_string(i)}, {"Bestand", "50"}});
  const int64_t id = r.StartAnalysis("stock", "b.ods", "", true, false, di::Spalten("stock"), zeilen, 0);
  std::atomic<bool> fertig{false};
  std::vector<std::thread> verkaeufer;
  for (int k = 0; k < 8; ++k)
    verkaeufer.emplace_back([&, k] {
      betriebe::StockRepository s(db);
      for (int j = 0; !fertig.load() || j < 5; ++j) {
        s.Move(artikel.variante, lager[(k + j) % kLager], "sale", -2, "manual", 0, "", 0);
        if (j > 400) break;
      }
    });
  auto c = r.Commit(id);
  fertig = true;
  for (auto& v : verkaeufer) v.join();
  EXPECT_EQ(c.Counts["update"] + c.Counts["unchanged"], kLager);
  for (int i = 0; i < kLager; ++i) {
    // The sales booked after the import's movement of this warehouse.
    const int64_t import = testutil::zahl(db,
                                          "SELECT `id` FROM `stock_movements` WHERE `reference_type` = 'import' AND "
                                          "`warehouse_id` = ?",
                                          {lager[i]});
    const double danach = zahl(db,
                               "SELECT COALESCE(SUM(`quantity`), 0) FROM `stock_movements` WHERE `warehouse_id` = ? "
                               "AND `id` > ?",
                               {lager[i], import});
    const double stand =
        zahl(db, "SELECT `quantity` FROM `stock_levels` WHERE `variant_id` = ? AND `warehouse_id` = ?",
             {artikel.variante, lager[i]});
    EXPECT_NEAR(stand, 50 + danach, 1e-9) << "Lager " << i;
  }
}

TEST(Importabsturz, SQLite) {
  for (auto* f : {kundenAbsturz, kundenStueckAbsturz, artikelAbsturz, bestandAbsturz}) {
    Frisch b;
    const std::string pfad = b.dir.file("b.db");
    f(b.db, [&] { return db::OpenSQLiteScratch(pfad); }, b.dir.path().string());
  }
}

TEST(Importabsturz, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (auto* f : {kundenAbsturz, kundenStueckAbsturz, artikelAbsturz, bestandAbsturz}) {
    MariaFrisch m(srv);
    testutil::TempDir ordner;
    f(m.db, [&] { return m.open(); }, ordner.path().string());
  }
}

TEST(Importgleichzeitig, SQLite) {
  Frisch b;
  zweiBestaetigungen(b.db, b.dir.path().string());
  bestandUnterVerkaeufen(b.db, b.dir.path().string());
}

TEST(Importgleichzeitig, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  testutil::TempDir ordner;
  zweiBestaetigungen(m.db, ordner.path().string());
  bestandUnterVerkaeufen(m.db, ordner.path().string());
}

}  // namespace
