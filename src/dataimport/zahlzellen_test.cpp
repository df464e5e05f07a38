// Every importer reads its number cells alike: the same texts and values,
// typed and as text cells of a sheet LibreOffice saved, give the same stored
// value or the same row message, in the preview as at commit, on both
// engines. A file of subscriptions exported and imported again without its
// numbers changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "betriebe/artikel/artikel_testbasis.h"
#include "common/strings.h"
#include "dataimport/dataimport.h"
#include "dataimport/import_testbasis.h"
#include "listenexport/listenexport.h"
#include "odswriter/odswriter.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe::testbasis;
namespace di = kh::dataimport;

namespace {

// One cell as a user writes it: the text of a text cell, and the value of
// the same entry typed as a number (none where a spreadsheet would not take
// it as one).
struct Zelle {
  std::string text;
  std::optional<double> typisiert;
};

// The cells of the table: German and plain notation, exponents, signs and
// blanks, the column's maximum and one cent above it.
std::vector<Zelle> zellen(const std::string& hoechst, double hoechstWert, const std::string& darueber,
                          double darueberWert) {
  return {{"1.234", 1.234},  {"1.5", 1.5},       {"1.234,56", 1234.56}, {"1234.56", 1234.56},
          {"1e3", 1000},     {"1e300", 1e300},   {"-0", 0},             {"  7 ", 7},
          {"", std::nullopt}, {hoechst, hoechstWert}, {darueber, darueberWert}};
}

// What the one reader makes of a cell for a column of the given scale: the
// value, or the start of the refusal after "Spalte „…“: ".
struct Erwartet {
  std::optional<double> wert;
  std::string fehler;  // empty: stored
};
Erwartet erwartet(const Zelle& z, bool typisiert, int nachkomma, double hoechst) {
  if (typisiert) {
    const double v = *z.typisiert;
    if (std::fabs(v) > hoechst + 0.00001) return {std::nullopt, "D"};  // "Der Betrag …" / "Die Menge ist zu groß"
    if (std::fabs(v * std::pow(10, nachkomma) - std::round(v * std::pow(10, nachkomma))) > 1e-6)
      return {std::nullopt, "«"};  // too many decimals
    return {v, ""};
  }
  const std::string t = trim(z.text);
  if (t == "1.234") return {std::nullopt, "«1.234» ist mehrdeutig"};
  if (t == "1e3" || t == "1e300") return {std::nullopt, "«" + t + "» ist keine gültige Zahl (bitte ohne Exponent"};
  if (t.empty()) return {std::nullopt, ""};
  return erwartet(z, true, nachkomma, hoechst);
}

// A sheet in LibreOffice's flat format with text cells and typed cells,
// saved by LibreOffice as ODS: the file a user's spreadsheet program makes.
std::string fods(const std::vector<std::string>& kopf, const std::vector<std::vector<std::pair<std::string, std::optional<double>>>>& zeilen) {
  auto esc = [](const std::string& s) {
    std::string o;
    for (char c : s) o += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return o;
  };
  auto text = [&](const std::string& s) {
    return s.empty() ? std::string("<table:table-cell/>")
                     : "<table:table-cell office:value-type=\"string\"><text:p>" + esc(s) + "</text:p></table:table-cell>";
  };
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body><office:spreadsheet>"
      "<table:table table:name=\"Blatt1\"><table:table-row>";
  for (const auto& k : kopf) x += text(k);
  x += "</table:table-row>";
  for (const auto& z : zeilen) {
    x += "<table:table-row>";
    for (const auto& [t, v] : z) {
      if (v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", *v);
        x += "<table:table-cell office:value-type=\"float\" office:value=\"" + std::string(buf) + "\"><text:p>" +
             buf + "</text:p></table:table-cell>";
      } else {
        x += text(t);
      }
    }
    x += "</table:table-row>";
  }
  return x + "</table:table></office:spreadsheet></office:body></office:document>";
}

// Each file opened by LibreOffice and saved as ODS, in one run.
std::map<std::string, std::string> durchLibreOffice(const std::map<std::string, std::string>& dateien) {
  testutil::TempDir d;
  std::string namen;
  for (const auto& [n, inhalt] : dateien) {
    testutil::writeFile(d.path() / (n + ".fods"), inhalt);
    namen += " " + n + ".fods";
  }
  const std::string befehl = "cd " + d.path().string() + " && HOME=" + d.path().string() +
                             " timeout 300 soffice -env:UserInstallation=file://" + (d.path() / "lo").string() +
                             " --headless --norestore --convert-to ods" + namen + " >/dev/null 2>&1";
  std::map<std::string, std::string> out;
  if (std::system(befehl.c_str()) != 0) return out;
  for (const auto& [n, inhalt] : dateien) out[n] = testutil::readFile(d.path() / (n + ".ods"));
  return out;
}

// An importer and the one number column of it the table walks through.
struct Importeur {
  std::string entity, spalte;
  std::string tabelle, feld;  // where the value is stored
  int nachkomma;
  double hoechst;
  std::string hoechstText, darueberText;
  // The cells that make a valid row apart from the one tested; n numbers it.
  std::function<std::vector<std::pair<std::string, std::string>>(int n)> zeile;
  // The stored value of row n, nullopt for none (NULL or no record).
  std::function<std::optional<double>(const db::DB&, int n)> gespeichert;
};

std::optional<double> wertOder(const db::DB& db, const std::string& sql, const db::Params& p) {
  auto r = db.queryOpt(sql, p);
  if (!r || r->at(0).isNull()) return std::nullopt;
  return r->get<double>(0);
}

void zellenTabelle(const db::DB& db) {
  // (counted at the end: every case checked, refusals and stored values)
  const int64_t betrieb = neuerBetrieb(db, "Zahlen GmbH");
  neuesLager(db, "Z");
  db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-ABO', 'Abokunde')");
  db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, `billing_period`) "
          "VALUES (?, 'ABO-T', 'Wartung', 10, 'month')",
          {betrieb});
  const auto n = [](const std::string& p, int i) { return p + std::to_string(i); };
  const std::vector<Importeur> importeure = {
      {"customers", "Kreditlimit", "customers", "credit_limit", 2, 99999999999.99, "99.999.999.999,99",
       "100.000.000.000,00",
       [&](int i) { return std::vector<std::pair<std::string, std::string>>{{"Kundennr.", n("KZ-", i)}, {"Firma", n("Firma ", i)}}; },
       [&](const db::DB& d, int i) {
         return wertOder(d, "SELECT `credit_limit` FROM `customers` WHERE `customer_number` = ?", {n("KZ-", i)});
       }},
      {"products", "EK netto", "products", "cost_price", 4, 9999999999.99, "9.999.999.999,99", "10.000.000.000,00",
       [&](int i) { return std::vector<std::pair<std::string, std::string>>{{"SKU", n("ZT-", i)}, {"Artikel", n("Artikel ", i)}}; },
       [&](const db::DB& d, int i) {
         return wertOder(d, "SELECT `cost_price` FROM `products` WHERE `sku` = ?", {n("ZT-", i)});
       }},
      {"stock", "Bestand", "stock_levels", "quantity", 4, 999999999.9999, "999.999.999,9999", "1.000.000.000,0000",
       [&](int i) { return std::vector<std::pair<std::string, std::string>>{{"SKU", n("ZL-", i) + "-DEF"}, {"Lager", "Lager Z"}}; },
       [&](const db::DB& d, int i) {
         return wertOder(d, "SELECT l.`quantity` FROM `stock_levels` l JOIN `product_variants` v ON v.`id` = "
                            "l.`variant_id` WHERE v.`sku` = ?",
                         {n("ZL-", i) + "-DEF"});
       }},
      {"subscription_products", "VK netto", "subscription_products", "price_net", 4, 9999999999.99,
       "9.999.999.999,99", "10.000.000.000,00",
       [&](int i) { return std::vector<std::pair<std::string, std::string>>{{"Artikelnr.", n("ZA-", i)}, {"Bezeichnung", "Abo"}}; },
       [&](const db::DB& d, int i) {
         return wertOder(d, "SELECT `price_net` FROM `subscription_products` WHERE `article_number` = ?", {n("ZA-", i)});
       }},
      {"subscriptions", "Preis netto (individuell)", "subscriptions", "price_net", 4, 9999999999.99,
       "9.999.999.999,99", "10.000.000.000,00",
       [&](int i) {
         return std::vector<std::pair<std::string, std::string>>{
             {"Abonr.", n("ZS-", i)}, {"Kundennr.", "K-ABO"}, {"Artikelnr.", "ABO-T"}, {"Beginn", "01.03.2026"}};
       },
       [&](const db::DB& d, int i) {
         return wertOder(d, "SELECT `price_net` FROM `subscriptions` WHERE `subscription_number` = ?", {n("ZS-", i)});
       }},
  };
  // A stock row needs its article.
  for (int i = 0; i < 22; ++i) neuerArtikel(db, n("ZL-", i));

  struct Fall {
    std::string entity;
    int zeile;  // row number in the file
    std::string zelle;
    bool typisiert;
    Erwartet e;
  };
  std::vector<Fall> faelle;
  std::map<std::string, std::string> dateien;
  for (const auto& imp : importeure) {
    std::vector<std::string> kopf;
    for (const auto& [k, v] : imp.zeile(0)) kopf.push_back(k);
    kopf.push_back(imp.spalte);
    std::vector<std::vector<std::pair<std::string, std::optional<double>>>> zeilen;
    int i = 0;
    const double darueber = imp.hoechst + (imp.nachkomma >= 2 ? 0.01 : 1);
    for (const auto& z : zellen(imp.hoechstText, imp.hoechst, imp.darueberText,
                                imp.entity == "stock" ? 1000000000.0 : darueber)) {
      for (bool typ : {false, true}) {
        if (typ && !z.typisiert) continue;
        std::vector<std::pair<std::string, std::optional<double>>> zeile;
        for (const auto& [k, v] : imp.zeile(i)) zeile.emplace_back(v, std::nullopt);
        zeile.emplace_back(z.text, typ ? z.typisiert : std::nullopt);
        zeilen.push_back(std::move(zeile));
        faelle.push_back({imp.entity, i, z.text, typ, erwartet(z, typ, imp.nachkomma, imp.hoechst)});
        ++i;
      }
    }
    dateien[imp.entity] = fods(kopf, zeilen);
  }
  // eleven cells, ten of them also typed, for each of five importers
  ASSERT_EQ(faelle.size(), 105u);
  const auto ods = durchLibreOffice(dateien);
  ASSERT_EQ(ods.size(), dateien.size()) << "LibreOffice hat die Blätter nicht gespeichert";

  di::testbasis::Umgebung u(db);
  auto& r = u.repo;
  r.DefaultBetriebID = r.CustomerBetriebID = betrieb;
  r.CustomerPrefix = "K";
  r.CustomerDigits = 5;
  int abgelehnt = 0, gespeichert = 0;
  for (const auto& imp : importeure) {
    SCOPED_TRACE(imp.entity);
    ASSERT_TRUE(odswriter::IsODS(ods.at(imp.entity)));
    auto [kopf, zeilen] = di::ParseUploadedODS(ods.at(imp.entity));
    const int64_t id = r.StartAnalysis(imp.entity, "zahlen.ods", "", true, false, kopf, zeilen, 0);
    const auto vorschau = r.Get(id);
    const auto c = r.Commit(id);
    auto commitFehler = di::testbasis::fehlerJeZeile(c.Errors);
    for (const auto& f : faelle) {
      if (f.entity != imp.entity) continue;
      SCOPED_TRACE("«" + f.zelle + "»" + (f.typisiert ? " als Zahl" : " als Text"));
      const auto& zeile = vorschau.Rows.at(size_t(f.zeile));
      const std::string vor = "Spalte „" + imp.spalte + "“: ";
      if (!f.e.fehler.empty() && !(imp.entity == "stock" && f.zelle.empty())) {
        EXPECT_EQ(zeile.Status, "error");
        EXPECT_TRUE(startsWith(zeile.Message, vor + f.e.fehler)) << zeile.Message;
        // the commit refuses it with the same words, and stores nothing
        EXPECT_EQ(commitFehler[zeile.RowIndex], zeile.Message);
        EXPECT_EQ(imp.gespeichert(db, f.zeile), std::nullopt);
        ++abgelehnt;
      } else if (imp.entity == "stock" && trim(f.zelle).empty() && !f.typisiert) {
        EXPECT_EQ(zeile.Message, "Bestand fehlt.");
      } else {
        EXPECT_NE(zeile.Status, "error") << zeile.Message;
        EXPECT_EQ(commitFehler.count(zeile.RowIndex), 0u) << commitFehler[zeile.RowIndex];
        // an empty cell stores nothing (or 0 where the column wants a number);
        // no stock row is a level of 0
        const double g = imp.gespeichert(db, f.zeile).value_or(0);
        EXPECT_NEAR(g, f.e.wert.value_or(0), 1e-4);
        ++gespeichert;
      }
    }
  }
  // per importer: "1.234" and "1e3", "1e300" and one cent above as text are
  // refused, and so are the typed 1e300 and one cent above
  EXPECT_GE(abgelehnt, 5 * 6);
  EXPECT_EQ(abgelehnt + gespeichert + 1, 105);  // the stock row without a level
}

TEST(Zahlzellen, JederImporteurGleichSQLite) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice ist nicht installiert";
  Frisch f;
  zellenTabelle(f.db);
}

TEST(Zahlzellen, JederImporteurGleichMariaDB) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice ist nicht installiert";
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  zellenTabelle(m.db);
}

}  // namespace

namespace {

// Subscriptions exported and imported again with their numbers removed:
// each row stands for its subscription, so nothing is made twice and the
// list stays as it was; a second file of the same row in one import is
// refused in the preview.
void abosOhneNummer(const db::DB& db) {
  const int64_t betrieb = neuerBetrieb(db, "Abo GmbH");
  db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-1', 'Berger'), ('K-2', 'Adler')");
  const int64_t produkt =
      db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, "
              "`billing_period`) VALUES (?, 'ABO-1', 'Wartung', 29.9, 'month')",
              {betrieb})
          .lastInsertId;
  for (const auto& [nr, kunde, rhythmus] : {std::tuple{"S-1", "K-1", "quarter"}, std::tuple{"S-2", "K-2", ""}})
    db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
            "`start_date`, `end_date`, `billing_period`, `quantity`, `payment_method`, `activation_trigger`, `status`) "
            "VALUES (?, ?, (SELECT `id` FROM `customers` WHERE `customer_number` = ?), ?, '2026-01-01', '2026-12-31', "
            "?, 1, 'bank_transfer', 'payment', 'aktiv')",
            {betrieb, nr, kunde, produkt, *rhythmus ? db::Value(rhythmus) : db::Value()});
  auto liste = [&] {
    return odswriter::ReadODS(listenexport::WriteExportXLSX(listenexport::BuildExport(db, "subscriptions", {})));
  };
  const auto vorher = liste();
  di::testbasis::Umgebung u(db);
  auto& r = u.repo;
  r.DefaultBetriebID = betrieb;
  for (int lauf = 0; lauf < 2; ++lauf) {
    SCOPED_TRACE(lauf);
    auto [kopf, zeilen] = di::ParseUploadedODS(listenexport::WriteExportXLSX(listenexport::BuildExport(db, "subscriptions", {})));
    ASSERT_EQ(zeilen.size(), 2u);
    for (auto& z : zeilen) z["Abonr."] = "";
    const int64_t id = r.StartAnalysis("subscriptions", "abos.ods", "", true, false, kopf, zeilen, 0);
    const auto v = r.Get(id);
    EXPECT_EQ(v.Rows[0].Status, "update") << v.Rows[0].Message;
    EXPECT_EQ(v.Rows[0].Label, "S-1");
    EXPECT_EQ(v.Rows[1].Label, "S-2");
    const auto c = r.Commit(id);
    EXPECT_TRUE(c.Errors.empty()) << c.Errors.front();
    EXPECT_EQ(testutil::zeilen(db, "subscriptions"), 2);
    EXPECT_EQ(liste(), vorher);
  }
  // The same subscription twice in one file.
  auto [kopf, zeilen] = di::ParseUploadedODS(listenexport::WriteExportXLSX(listenexport::BuildExport(db, "subscriptions", {})));
  zeilen.resize(1);
  zeilen[0]["Abonr."] = "";
  zeilen.push_back(zeilen[0]);
  const auto v = r.Get(r.StartAnalysis("subscriptions", "abos.ods", "", true, false, kopf, zeilen, 0));
  EXPECT_EQ(v.Rows[1].Status, "error");
  EXPECT_EQ(v.Rows[1].Message, "Das Abo von Kunde K-1 mit Abo-Produkt ABO-1 ab 01.01.2026 steht bereits in Zeile 2.");
}

TEST(AbosOhneNummer, AendernNichtsSQLite) {
  Frisch f;
  abosOhneNummer(f.db);
}

TEST(AbosOhneNummer, AendernNichtsMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  abosOhneNummer(m.db);
}

}  // namespace

namespace {

// A row of an older program's export is refused with its own column's name
// and the cell as the file has it.
TEST(Zahlzellen, AltdatenNennenIhreSpalte) {
  Frisch f;
  const int64_t betrieb = neuerBetrieb(f.db, "Alt GmbH");
  auto [kopf, zeilen] = di::ParseLegacyProfile(
      "lexware", "customers",
      "Kundennummer;Firma;Kreditbetrag\nL-1;Erste GmbH;1.234\nL-2;Zweite GmbH;1.234,00\nL-3;Dritte GmbH;1e3\n"
      "L-4;Vierte GmbH;1,005\nL-5;Fünfte GmbH;12,5 %\n");
  di::testbasis::Umgebung u(f.db);
  auto& r = u.repo;
  r.CustomerBetriebID = betrieb;
  const int64_t id = r.StartAnalysis("customers", "alt.csv", di::kLexwareLabel, false, false, kopf, zeilen, 0);
  const auto v = r.Get(id);
  EXPECT_EQ(v.Rows[0].Message, "Spalte „Kreditbetrag“: «1.234» ist mehrdeutig – bitte als 1234 oder 1.234,00 angeben.");
  EXPECT_EQ(v.Rows[1].Status, "create");
  EXPECT_EQ(v.Rows[2].Message, "Spalte „Kreditbetrag“: «1e3» ist keine gültige Zahl (bitte ohne Exponent angeben).");
  EXPECT_EQ(v.Rows[3].Message, "Spalte „Kreditbetrag“: «1,005» hat zu viele Nachkommastellen (höchstens 2).");
  EXPECT_EQ(v.Rows[4].Message, "Spalte „Kreditbetrag“: «12,5 %» passt nicht zur Spalte (falsche Einheit).");
  const auto c = r.Commit(id);
  EXPECT_EQ(c.Errors, (std::vector<std::string>{"Zeile 2: " + v.Rows[0].Message, "Zeile 4: " + v.Rows[2].Message,
                                                "Zeile 5: " + v.Rows[3].Message, "Zeile 6: " + v.Rows[4].Message}));
  EXPECT_DOUBLE_EQ(testutil::zahl(f.db, "SELECT `credit_limit` FROM `customers` WHERE `customer_number` = 'L-2'"), 1234);
}

}  // namespace
