/*
 * Drives the article, category, warehouse, booking and best-before pages through HTTP requests of
 * a logged-in browser and compares the answers with the database. A test builds its own
 * environment, adds rows by SQL, repositories or the forms themselves, and then mostly runs a
 * table of cases through one loop. In several tables the order counts, because an earlier case
 * creates what a later one collides with. Refusals are checked from two sides: the message the
 * user sees, and counts or values that must not have moved. Restricted users get a second Browser
 * beside the administrator's, so that both views of the same data can be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/lager/lager.h"
#include "betriebe/stamm/zugriff.h"
#include "common/utf8.h"
#include "schema/spalten.h"
#include "web/routen.h"
#include "web/web_testbasis.h"
#include "testutil/datenbank.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;
namespace bt = betriebe::testbasis;

// The environment of nearly all tests here: a database, a server and a browser already logged in
// as a user with every permission. The browser member takes *this, which works because the base
// Umgebung is fully built before members are.
struct ArtikelStand : Umgebung {
  Browser b{*this};
  ArtikelStand() {
    benutzer("chef", R"({"*":true})");
    // EXPECT and not ASSERT, because gtest's ASSERT macros return from the function and cannot be
    // used in a constructor. A login that works answers with a redirect.
    EXPECT_EQ(b.anmelden("chef").status, 303);
  }
  // Looks the ID up by code, so that the tests do not depend on the numbering of the tax rates.
  int64_t steuersatz(const std::string& code) {
    return db.queryRow("SELECT `id` FROM `tax_rates` WHERE `code` = ?", {code}).get<int64_t>(0);
  }
  // Returns the single number a query yields, so it also serves to read an ID or a flag, not just
  // counts.
  int64_t anzahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
  // The SKUs of the list page in their order.
  std::vector<std::string> skus(const std::string& body) {
    std::vector<std::string> out;
    std::string mark = "<td><a href=\"/betriebe/products/";
    // From each row's link the text between the end of the opening tag and the closing one is cut
    // out: a link to article 7 showing S061 gives S061. The text stays as the page has it, HTML
    // escapes included.
    for (size_t p = body.find(mark); p != std::string::npos; p = body.find(mark, p + 1)) {
      auto a = body.find('>', p + mark.size());
      auto e = body.find("</a>", a);
      out.push_back(body.substr(a + 1, e - a - 1));
    }
    return out;
  }
};

// Pads to three digits so that text order equals number order: 7 gives S007 and 61 gives S061.
std::string nr(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "S%03d", i);
  return buf;
}

// With 61 articles and 30 rows a page there are three pages of 30, 30 and 1. SKU S061 is named
// after 100 - 61 = 39 and S001 after 99, so sorting by name starts with S061 and sorting by SKU
// with S001; the first row tells which order was applied.
TEST(ArtikelListe, SeitenSortierungFilterUndRueckweg) {
  ArtikelStand s;
  for (int i = 1; i <= 61; ++i) bt::neuerArtikel(s.db, nr(i));
  // The name decides the default order: reverse of the SKU.
  for (int i = 1; i <= 61; ++i)
    s.db.exec("UPDATE `products` SET `name` = ? WHERE `sku` = ?", {"Name " + nr(100 - i), nr(i)});
  // A request, the number of rows, the first SKU and a piece of the page, empty when only the rows
  // matter. Page 9 is pulled back to the last page, 0 and x to the first. Descending by SKU, page
  // 1 holds S061 to S032, so page 2 opens with S031. For S05 ten SKUs and ten names match, with
  // S050 in both, which makes 19.
  struct Fall {
    std::string ziel;
    size_t zeilen;
    std::string erste;
    std::string enthaelt;
  } faelle[] = {
      {"/betriebe/products", 30, "S061", "<a href=\"/betriebe/products?dir=desc&amp;sort=name\">Name</a> <i class=\"bi bi-caret-up-fill\"></i>"},
      {"/betriebe/products?page=9", 1, "S001", "Seitennavigation"},
      {"/betriebe/products?page=0", 30, "S061", "page=3"},
      {"/betriebe/products?page=x", 30, "S061", ""},
      {"/betriebe/products?sort=sku&dir=DESC&page=2", 30, "S031",
       "/edit?back=dir%3Ddesc%26page%3D2%26sort%3Dsku\""},
      {"/betriebe/products?sort=sku&dir=down", 30, "S001", "<a href=\"/betriebe/products?dir=desc&amp;sort=sku\">Artikelnummer</a>"},
      {"/betriebe/products?sort=sku&dir=desc", 30, "S061", "<a href=\"/betriebe/products?dir=asc&amp;sort=sku\">Artikelnummer</a>"},
      // an unknown key sorts by name and shows no caret
      {"/betriebe/products?sort=price", 30, "S061", "<a href=\"/betriebe/products?dir=asc&amp;sort=name\">Name</a> <i class=\"bi bi-arrow-down-up"},
      {"/betriebe/products?q=S05", 19, "S059", ""},  // SKUs S050-S059 and names of S041-S050
  };
  for (const auto& f : faelle) {
    auto a = s.b.get(f.ziel);
    // Stops at once on another status, since the rows of an error page would say nothing.
    ASSERT_EQ(a.status, 200) << f.ziel;
    auto liste = s.skus(a.body);
    EXPECT_EQ(liste.size(), f.zeilen) << f.ziel;
    if (!liste.empty()) EXPECT_EQ(liste.front(), f.erste) << f.ziel;
    if (!f.enthaelt.empty()) EXPECT_TRUE(enthaelt(a.body, f.enthaelt)) << f.ziel;
  }
  // A search text with a blank and an ampersand is written into the page
  // links escaped as a query component.
  for (int i = 0; i < 31; ++i) bt::neuerArtikel(s.db, "AB" + std::to_string(i));
  // Just 31 articles share this name, one more than a page holds, so the result has a second page
  // and with it a link to check.
  s.db.exec("UPDATE `products` SET `name` = 'a & b' WHERE `sku` LIKE 'AB%'");
  auto ab = s.b.get("/betriebe/products?q=a+%26+b");
  EXPECT_EQ(s.skus(ab.body).size(), 30u);
  // The link is escaped twice: as a query component the blank becomes a plus and the ampersand
  // %26, then HTML escaping turns the plus into a character reference.
  EXPECT_TRUE(enthaelt(ab.body, "href=\"/betriebe/products?q=a&#43;%26&#43;b&amp;sort=name&amp;dir=asc&amp;page=2\""))
      << ab.body.substr(ab.body.find("pagination"), 400);
  // A search without hits says so and drops the page navigation.
  auto leer = s.b.get("/betriebe/products?q=nichtda");
  EXPECT_TRUE(enthaelt(leer.body, "Keine Artikel."));
  EXPECT_FALSE(enthaelt(leer.body, "Seitennavigation"));
}

// An article is listed only if its stock is tracked, its minimum is above 0 and its stock lies
// strictly below it. U4 with 5 of 5 is therefore out, U2 is out because its minimum is 0 despite a
// stock of -2, and U5 with -1 against 3 is in.
TEST(ArtikelListe, UnterMindestbestandInSQLWieImSpeicher) {
  ArtikelStand s;
  int64_t lager = bt::neuesLager(s.db, "L1");
  betriebe::StockRepository lagerRepo(s.db);
  struct Fall {
    std::string sku;
    bool fuehren;
    double mindest, bestand;
    bool gelistet;
  } faelle[] = {
      {"U1", true, 5, 4, true},   {"U2", true, 0, -2, false}, {"U3", false, 5, 1, false},
      {"U4", true, 5, 5, false},  {"U5", true, 3, -1, true},
  };
  for (const auto& f : faelle) {
    auto a = bt::neuerArtikel(s.db, f.sku);
    s.db.exec("UPDATE `products` SET `track_stock` = ?, `min_stock` = ? WHERE `id` = ?", {f.fuehren, f.mindest, a.id});
    // The quantity keeps its sign: a negative stock is reached by an outgoing movement with a
    // negative amount.
    if (f.bestand != 0) lagerRepo.Move(a.variante, lager, f.bestand > 0 ? "in" : "out", f.bestand, "", 0, "", 0);
  }
  auto liste = s.skus(s.b.get("/betriebe/products?unter=1&sort=sku").body);
  std::vector<std::string> erwartet;
  // The cases are written in SKU order and the page was asked to sort by SKU, so the two lists can
  // be compared directly.
  for (const auto& f : faelle)
    if (f.gelistet) erwartet.push_back(f.sku);
  EXPECT_EQ(liste, erwartet);
  // "true" does not filter.
  EXPECT_EQ(s.skus(s.b.get("/betriebe/products?unter=true").body).size(), 5u);

  // The SQL page equals the whole list cut in memory, for every sort key.
  betriebe::ProductRepository repo(s.db);
  // The key x is unknown on purpose: the fallback order has to agree in both ways of reading as
  // well. Many of the five articles share values such as the unit, so ties must be broken alike
  // too.
  for (const char* key : {"sku", "name", "category", "unit", "net", "gross", "vat", "stock", "x"})
    for (const char* dir : {"asc", "desc"}) {
      auto alle = repo.ListFilteredSorted("", 0, key, dir);
      // The second page at two rows a page, which is entries 2 and 3 of the whole list counted
      // from 0. The total still has to count all rows, not those of the page.
      auto seite = repo.ListPage("", 0, false, key, dir, 2, 2);
      ASSERT_EQ(seite.Total, int64_t(alle.size()));
      ASSERT_EQ(seite.Products.size(), 2u);
      EXPECT_EQ(seite.Products[0].ID, alle[2].ID) << key << dir;
      EXPECT_EQ(seite.Products[1].ID, alle[3].ID) << key << dir;
    }
}

// Follows the tax rate from the empty form through saving to editing. What counts is the chosen
// tax record; the plain rate on the article is only the fallback when no record is linked.
TEST(ArtikelFormular, NeuesFormularUndSteuersatzAbgleich) {
  ArtikelStand s;
  auto neu = s.b.get("/betriebe/products/new");
  ASSERT_EQ(neu.status, 200);
  int64_t u19 = s.steuersatz("USt19"), u7 = s.steuersatz("USt7");
  // A new article starts with the 19 % record selected and a proposed SKU.
  EXPECT_TRUE(enthaelt(neu.body, "<option value=\"" + std::to_string(u19) + "\" data-rate=\"19,00\" selected>"));
  EXPECT_TRUE(enthaelt(neu.body, "value=\"0,0000\""));
  EXPECT_TRUE(enthaelt(neu.body, "name=\"sku\" value=\"ART-0001\""));

  // The hidden rate does not count: the chosen record does.
  auto a = s.b.postForm("/betriebe/products/new", "sku=F1&name=Form&type=physical&tax_rate=7&tax_rate_id=" +
                                                      std::to_string(u19) + "&price_net=10&price_gross=11,90&is_active=1");
  // The posted prices fit the chosen record, as 10 net at 19 % makes 11,90 gross; the hidden 7 in
  // the same request would not agree with them.
  ASSERT_EQ(a.status, 303) << a.body;
  // The new article is confirmed on the list it leads to.
  EXPECT_TRUE(enthaelt(s.b.get(a.location()).body, "Artikel gespeichert.")) << a.location();
  auto row = s.db.queryRow("SELECT `id`, `tax_rate`, `tax_rate_id` FROM `products` WHERE `sku` = 'F1'");
  EXPECT_DOUBLE_EQ(row.get<double>(1), 19);
  int64_t id = row.get<int64_t>(0);

  // Each case is an input the form has to refuse, with a part of the message it must show.
  struct Fall {
    std::string body;
    std::string meldung;
  } fehler[] = {
      {"sku=F2&name=X&tax_rate_id=0", "Bitte einen Steuersatz auswählen."},
      {"sku=F2&name=X&tax_rate_id=99999", "„Steuersatz“: «99999» gibt es nicht."},
      {"sku=F1&name=X&tax_rate_id=" + std::to_string(u19), "F1"},  // duplicate SKU: the repository's message
      // a missing warehouse passes the access check; the save refuses it,
      // and the article with it
      {"sku=F2&name=X&tax_rate_id=" + std::to_string(u19) + "&lz_vorhanden=1&lz_lager[]=99999", "Lagerzuordnung: "},
  };
  // Taken before the refusals and compared after them, so a row left behind by any of the cases
  // would show.
  int64_t vorher = s.anzahl("SELECT COUNT(*) FROM `products`");
  for (const auto& f : fehler) {
    auto r = s.b.postForm("/betriebe/products/new", f.body);
    if (f.meldung.empty()) continue;
    // A refused save answers 200 with the form again, while a successful one redirects.
    EXPECT_EQ(r.status, 200) << f.body;
    EXPECT_TRUE(enthaelt(r.body, "artikel-fehler")) << f.body;
    EXPECT_TRUE(enthaelt(r.body, f.meldung)) << f.body;
  }
  // Covers the last case in particular: there the article itself is valid and only its warehouse
  // does not exist, so an unchanged count means the article was not kept without its assignment.
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `products`"), vorher);
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `products` WHERE `sku` = 'F1'"), 1);

  // A deactivated rate of the article stays selected; an article with only
  // a rate of 7 gets the 7 % record; a rate of 16 none, with the hint.
  s.db.exec("UPDATE `tax_rates` SET `is_active` = 0 WHERE `id` = ?", {u19});
  auto e = s.b.get("/betriebe/products/" + std::to_string(id) + "/edit");
  EXPECT_TRUE(enthaelt(e.body, "<option value=\"" + std::to_string(u19) + "\" data-rate=\"19,00\" selected>"));
  // Without a linked record the form picks the one whose rate equals the article's.
  s.db.exec("UPDATE `products` SET `tax_rate_id` = NULL, `tax_rate` = 7 WHERE `id` = ?", {id});
  e = s.b.get("/betriebe/products/" + std::to_string(id) + "/edit");
  EXPECT_TRUE(enthaelt(e.body, "<option value=\"" + std::to_string(u7) + "\" data-rate=\"7,00\" selected>"));
  s.db.exec("UPDATE `products` SET `tax_rate` = 16 WHERE `id` = ?", {id});
  e = s.b.get("/betriebe/products/" + std::to_string(id) + "/edit");
  EXPECT_TRUE(enthaelt(e.body, "– bitte wählen (bisher 16,00 %) –"));
}

// Article and storage places are posted in one form and have to be stored or refused together. The
// test also follows the back value, which brings the user to the same sorted page of the list.
TEST(ArtikelFormular, SpeichernMitRueckwegUndLagerzuordnungInEinerTransaktion) {
  ArtikelStand s;
  auto a = bt::neuerArtikel(s.db, "G1");
  bt::neuerArtikel(s.db, "G2");
  int64_t l1 = bt::neuesLager(s.db, "L1"), l2 = bt::neuesLager(s.db, "L2");
  int64_t p1 = bt::neuerPlatz(s.db, l1, "A-01");
  std::string u19 = std::to_string(s.steuersatz("USt19"));
  std::string ziel = "/betriebe/products/" + std::to_string(a.id) + "/edit";
  // The list's query is escaped as a whole, so that its ampersands do not split it into form
  // fields of their own.
  std::string basis = "name=Neu&type=physical&tax_rate_id=" + u19 + "&back=dir%3Ddesc%26page%3D2%26sort%3Dsku";

  // The fields of a row belong together by position: the first lz_lager goes with the first
  // lz_platz and the first lz_variante. lz_standard is a row index from 0, so 1 makes the second
  // row, warehouse L2, the default.
  auto ok = s.b.postForm(ziel, "sku=G1&" + basis + "&lz_vorhanden=1&lz_lager[]=" + std::to_string(l1) +
                                   "&lz_platz[]=" + std::to_string(p1) + "&lz_variante[]=&lz_lager[]=" +
                                   std::to_string(l2) + "&lz_platz[]=&lz_variante[]=&lz_standard=1");
  ASSERT_EQ(ok.status, 303) << ok.body;
  // The back value survives the save in the address, still in escaped form.
  EXPECT_EQ(ok.location(), ziel + "?back=dir%3Ddesc%26page%3D2%26sort%3Dsku");
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `product_storage_locations` WHERE `product_id` = ?", {a.id}), 2);
  EXPECT_EQ(s.anzahl("SELECT `warehouse_id` FROM `product_storage_locations` WHERE `product_id` = ? AND "
                     "`is_default` = 1",
                     {a.id}),
            l2);
  auto seite = s.b.get(ok.location());
  EXPECT_TRUE(enthaelt(seite.body, "Artikel gespeichert."));
  // On the page it is unpacked again into the link to the list.
  EXPECT_TRUE(enthaelt(seite.body, "href=\"/betriebe/products?dir=desc&amp;page=2&amp;sort=sku\""));

  // A refused article save (duplicate SKU) keeps the stored assignments and
  // the back value.
  auto dup = s.b.postForm(ziel, "sku=G2&" + basis + "&lz_vorhanden=1");
  // The request carried the table marker but no rows, which on its own would clear the
  // assignments. That both are still there afterwards shows that the refused article held back
  // that change as well.
  EXPECT_EQ(dup.status, 200);
  EXPECT_TRUE(enthaelt(dup.body, "artikel-fehler"));
  EXPECT_TRUE(enthaelt(dup.body, "name=\"back\" value=\"dir=desc&amp;page=2&amp;sort=sku\""));
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `product_storage_locations` WHERE `product_id` = ?", {a.id}), 2);

  // 101 rows are refused even when they name no warehouse.
  std::string viele = "sku=G1&" + basis + "&lz_vorhanden=1";
  // Rows with warehouse 0 name none, so this case proves that the limit counts posted rows and not
  // usable ones.
  for (int i = 0; i < 101; ++i) viele += "&lz_lager[]=0";
  auto zuViele = s.b.postForm(ziel, viele);
  EXPECT_TRUE(enthaelt(zuViele.body, "Lagerzuordnung: zu viele Lagerzuordnungen"));
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `product_storage_locations` WHERE `product_id` = ?", {a.id}), 2);

  // An empty table clears them.
  EXPECT_EQ(s.b.postForm(ziel, "sku=G1&" + basis + "&lz_vorhanden=1").status, 303);
  // The marker lz_vorhanden without any row means an empty table, and both assignments are
  // removed.
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `product_storage_locations` WHERE `product_id` = ?", {a.id}), 0);

  // Delete: an unused article goes, with an audit entry.
  auto del = s.b.postForm("/betriebe/products/" + std::to_string(a.id) + "/delete");
  EXPECT_EQ(del.location(), "/betriebe/products");
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `products` WHERE `id` = ?", {a.id}), 0);
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'delete' AND `entity_type` = 'product'"), 1);
  // A deleted article and an ID that is no number are answered alike.
  EXPECT_EQ(s.b.get("/betriebe/products/" + std::to_string(a.id) + "/edit").status, 404);
  EXPECT_EQ(s.b.get("/betriebe/products/x/edit").status, 404);
}

// Builds a parent and a child category and uses them for the cases that follow: a circle, unusable
// parents, unknown IDs and the deletion of a category in use. Refusals answer 422 here, unlike the
// article form.
TEST(ArtikelKategorien, AnlegenBearbeitenZirkelUndLoeschen) {
  ArtikelStand s;
  ASSERT_EQ(s.b.postForm("/betriebe/products/categories/save", "name=Werkzeug&parent_id=0&sort=1").status, 303);
  // The query reads the ID, not a count; it becomes the parent of the next category.
  int64_t a = s.anzahl("SELECT `id` FROM `product_categories` WHERE `name` = 'Werkzeug'");
  ASSERT_EQ(s.b.postForm("/betriebe/products/categories/save",
                         "name=Bohrer&parent_id=" + std::to_string(a) + "&sort=2")
                .status,
            303);
  int64_t kind = s.anzahl("SELECT `id` FROM `product_categories` WHERE `name` = 'Bohrer'");
  // Both creations are logged with the entity ID 0, the value the form has for a category not yet
  // stored.
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'product_category' AND `action` = "
                     "'create' AND `entity_id` = '0'"),
            2);
  // A child as parent is refused: the edit form again with what was typed.
  auto zirkel = s.b.postForm("/betriebe/products/categories/save", "id=" + std::to_string(a) +
                                                                       "&name=Werkzeug+neu&parent_id=" +
                                                                       std::to_string(kind));
  EXPECT_EQ(zirkel.status, 422);
  EXPECT_TRUE(enthaelt(zirkel.body, "Zirkelbezug"));
  EXPECT_TRUE(enthaelt(zirkel.body, "Kategorie bearbeiten"));
  EXPECT_TRUE(enthaelt(zirkel.body, "value=\"Werkzeug neu\""));
  // A parent that is no category (typed by hand): the field's message, the
  // input kept, nothing stored, on the new and the edit form.
  for (const std::string& id : {std::string("0"), std::to_string(a)})
    for (const auto& [eltern, meldung] : {std::pair<const char*, const char*>{"-5", "„Überkategorie“: «-5» darf nicht negativ sein"},
                                          {"abc", "„Überkategorie“: «abc» ist keine gültige Zahl"},
                                          {"99999", "Überkategorie: die gewählte Kategorie gibt es nicht"}}) {
      // Names the form and the parent value in the output when one of the six combinations fails.
      SCOPED_TRACE(id + " " + eltern);
      // ID 0 posts the form for a new category, the other ID the form for editing Werkzeug.
      auto r = s.b.postForm("/betriebe/products/categories/save",
                            "id=" + id + "&name=Meissel&parent_id=" + std::string(eltern) + "&sort=3");
      EXPECT_EQ(r.status, 422);
      EXPECT_TRUE(enthaelt(r.body, meldung)) << r.body.substr(0, 500);
      EXPECT_TRUE(enthaelt(r.body, "value=\"Meissel\""));
      // Zero rows of that name cover both forms: no category was added, and Werkzeug was not
      // renamed either.
      EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `product_categories` WHERE `name` = 'Meissel'"), 0);
    }
  // Text, 0 and an ID that does not exist all lead to the form for a new category instead of an
  // error.
  for (const char* edit : {"abc", "0", "99999"})
    EXPECT_TRUE(enthaelt(s.b.get(std::string("/betriebe/products/categories?edit=") + edit).body, "Kategorie anlegen"));
  auto bearbeiten = s.b.get("/betriebe/products/categories?edit=" + std::to_string(kind));
  EXPECT_TRUE(enthaelt(bearbeiten.body, "Kategorie bearbeiten"));
  // A category in use keeps its row.
  auto art = bt::neuerArtikel(s.db, "K1");
  // The article ties the child category down, so its deletion has to fail and leave the row in
  // place.
  s.db.exec("UPDATE `products` SET `category_id` = ? WHERE `id` = ?", {kind, art.id});
  auto del = s.b.postForm("/betriebe/products/categories/" + std::to_string(kind) + "/delete");
  EXPECT_EQ(del.status, 422);
  EXPECT_TRUE(enthaelt(del.body, "kategorie-fehler"));
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `product_categories` WHERE `id` = ?", {kind}), 1);
  // The list filtered by it shows the article.
  EXPECT_EQ(s.skus(s.b.get("/betriebe/products?category_id=" + std::to_string(kind)).body),
            std::vector<std::string>{"K1"});
}

// Every number of the article forms is read strictly: text that is no
// number or a value out of bounds is refused naming the field, and neither
// a new article nor a change is stored.
TEST(ArtikelFormular, UnlesbareZahlenSpeichernNichts) {
  ArtikelStand s;
  std::string u19 = std::to_string(s.steuersatz("USt19"));
  auto a = bt::neuerArtikel(s.db, "Z1");
  const std::string ziel = "/betriebe/products/" + std::to_string(a.id) + "/edit";
  // Joins the fields into one text, so that a single comparison covers them all. COALESCE is
  // needed for the two columns that may be NULL, because one NULL would turn the whole joined text
  // into NULL.
  auto zustand = [&] {
    return s.db
        .queryRow("SELECT `name` || '/' || `price_net` || '/' || `price_gross` || '/' || COALESCE(`cost_price`, '-') "
                  "|| '/' || COALESCE(`weight_kg`, '-') || '/' || `min_stock` FROM `products` WHERE `id` = ?",
                  {a.id})
        .get<std::string>(0);
  };
  const std::string vorher = zustand();
  // Texts that have to be refused in every number field: a word, two decimal commas, NaN and an
  // exponent. Each has its own message, and the exponent is named as the reason.
  struct Wert {
    std::string text, meldung;
  } werte[] = {{"abc", "«abc» ist keine gültige Zahl."},
               {"1,2,3", "«1,2,3» ist keine gültige Zahl."},
               {"NaN", "«NaN» ist keine gültige Zahl."},
               {"1e309", "«1e309» ist keine gültige Zahl (bitte ohne Exponent angeben)."}};
  // The fields with their labels and a value beyond their limit. Amounts are refused at 100 000
  // 000 000 and quantities at 1 000 000 000; the values are written with and without thousands
  // points and once negative, so the limit must hold for each spelling.
  struct Feld {
    std::string name, label, zuGross, zuGrossMeldung;
  } felder[] = {{"price_net", "„Netto-Preis“", "100000000000", "Der Betrag ist zu groß"},
                {"price_gross", "„Brutto-Preis“", "-100.000.000.000", "Der Betrag ist zu groß"},
                {"cost_price", "„EK-Preis“", "100000000000,00", "Der Betrag ist zu groß"},
                {"weight_kg", "„Gewicht (kg)“", "1000000000", "Die Menge ist zu groß"},
                {"min_stock", "„Meldebestand“", "1.000.000.000", "Die Menge ist zu groß"}};
  for (const auto& f : felder) {
    // Each field runs through the common texts plus its own oversized value, five cases per field.
    std::vector<Wert> faelle(std::begin(werte), std::end(werte));
    faelle.push_back({f.zuGross, f.zuGrossMeldung});
    for (const auto& w : faelle) {
      const std::string wert = "&" + f.name + "=" + httpd::queryEscape(w.text);
      auto neu = s.b.postForm("/betriebe/products/new", "sku=Z2&name=Neu&type=physical&tax_rate_id=" + u19 + wert);
      EXPECT_EQ(neu.status, 200) << f.name << " " << w.text;
      EXPECT_TRUE(enthaelt(neu.body, f.label + ": " + w.meldung)) << f.name << " " << w.text;
      // The name changes along with the bad number. Had the save merely skipped the number and
      // stored the rest, the state compared at the end would differ.
      auto alt = s.b.postForm(ziel, "sku=Z1&name=Anders&type=physical&tax_rate_id=" + u19 + wert);
      EXPECT_EQ(alt.status, 200) << f.name << " " << w.text;
      EXPECT_TRUE(enthaelt(alt.body, f.label + ": " + w.meldung)) << f.name << " " << w.text;
    }
  }
  // Checked once after all cases: a single stored attempt among them would be enough to fail.
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `products` WHERE `sku` = 'Z2'"), 0);
  EXPECT_EQ(zustand(), vorher);

  // The quick creation from a document answers 400 with the field's message.
  for (const auto& w : werte) {
    // The same texts go to the quick creation, which has no form to show again and so reports the
    // failure by its status.
    auto q = s.b.postForm("/betriebe/products/quick-create", "name=Schnell&sku=Z3&tax_rate=19&price_net=" +
                                                                 httpd::queryEscape(w.text));
    EXPECT_EQ(q.status, 400) << w.text;
    EXPECT_TRUE(enthaelt(q.body, w.meldung)) << w.text << " " << q.body;
  }
  // A readable number can be refused as well: 150 is no possible tax rate.
  EXPECT_EQ(s.b.postForm("/betriebe/products/quick-create", "name=Schnell&sku=Z3&tax_rate=150").status, 400);
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `products` WHERE `sku` = 'Z3'"), 0);
}

// The cases build on each other. Q1 is created by the second one, so that the later Q1 with blanks
// around it is trimmed and found to be taken, answered by 409. A name made only of blanks counts
// as missing. The missing price is computed from the other: 119 gross at 19 % gives 100 net, 10
// net gives 11.9 gross.
TEST(ArtikelSchnellanlage, TabelleDerFaelle) {
  ArtikelStand s;
  std::string u19 = std::to_string(s.steuersatz("USt19"));
  struct Fall {
    std::string body;
    int status;
    std::string teil;
  } faelle[] = {
      {"name=+++&sku=Q1", 400, "Die Bezeichnung ist eine Pflichtangabe."},
      {"name=Brutto&sku=Q1&tax_rate=19&price_gross=119", 200, "\"price_net\":100,"},
      {"name=Netto&sku=Q2&tax_rate=19&price_net=10", 200, "\"price_gross\":11.9,"},
      {"name=Beide&sku=Q3&tax_rate=19&price_net=10&price_gross=11,90&type=digital", 200, "\"price_gross\":11.9,"},
      // net and gross that do not agree at the rate: the rule of every door
      {"name=Falsch&sku=Q4&tax_rate=19&price_net=10&price_gross=50", 400,
       "„Brutto-Preis“: «50,00» passt nicht zum Netto-Preis 10,00 € bei 19 % USt"},
      {"name=Doppelt&sku=+Q1+", 409, "Die Artikelnummer „Q1“ ist bereits vergeben."},
      {"name=Auto&tax_rate_id=" + u19, 200, "\"sku\":\"ART-0001\""},
  };
  for (const auto& f : faelle) {
    auto a = s.b.postForm("/betriebe/products/quick-create", f.body);
    EXPECT_EQ(a.status, f.status) << f.body << a.body;
    EXPECT_TRUE(enthaelt(a.body, f.teil)) << f.body << " " << a.body;
  }
  // The request asked for the type digital; the quick creation stores physical regardless.
  EXPECT_EQ(s.db.queryRow("SELECT `type` FROM `products` WHERE `sku` = 'Q3'").get<std::string>(0), "physical");
  // The last case used up ART-0001, so the next proposal moves on by one.
  EXPECT_TRUE(enthaelt(s.b.get("/betriebe/products/next-sku").body, "\"sku\":\"ART-0002\""));
  // The token in this body does not match, and the request is refused before its missing price or
  // SKU could matter.
  EXPECT_EQ(s.b.post("/betriebe/products/quick-create", "csrf_token=falsch&name=X").status, 403);
}

// Takes one warehouse and one bin through saving, refusal, stock and deletion. Results are
// reported after a redirect, so the messages are looked for on the page fetched next.
TEST(ArtikelLager, LagerorteUndPlaetze) {
  ArtikelStand s;
  ASSERT_EQ(s.b.postForm("/betriebe/warehouses/save", "code=HL&name=Hauptlager&is_active=1").status, 303);
  // Without a code nothing is saved, yet the answer is the usual redirect to the list.
  auto leer = s.b.postForm("/betriebe/warehouses/save", "code=&name=Ohne");
  EXPECT_EQ(leer.location(), "/betriebe/warehouses");
  EXPECT_TRUE(enthaelt(s.b.get(leer.location()).body, "lager-fehler"));
  // A text in the address is no message.
  EXPECT_FALSE(enthaelt(s.b.get("/betriebe/warehouses?error=Bitte+neu+anmelden").body, "Bitte neu anmelden"));
  int64_t l = s.anzahl("SELECT `id` FROM `warehouses` WHERE `code` = 'HL'");
  std::string seite = "/betriebe/warehouses/" + std::to_string(l);
  // an order that is no whole number is refused, not read as 0
  auto bin = s.b.postForm(seite + "/bins/save", "code=a-01&name=Regal&sort_order=x&is_active=1");
  // Success and failure lead to the same address, so only the message and the count tell them
  // apart.
  EXPECT_EQ(bin.location(), seite + "#plaetze");
  EXPECT_TRUE(enthaelt(s.b.get(seite).body, "„Sortierung“: «x» ist keine gültige Zahl."));
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `warehouse_bins`"), 0);
  bin = s.b.postForm(seite + "/bins/save", "code=a-01&name=Regal&sort_order=2&is_active=1");
  EXPECT_EQ(bin.location(), seite + "#plaetze");
  // The code was typed in small letters and is stored in capitals.
  int64_t p = s.anzahl("SELECT `id` FROM `warehouse_bins` WHERE `code` = 'A-01'");
  auto doppelt = s.b.postForm(seite + "/bins/save", "code=B&bin_id=" + std::to_string(p) + "&is_active=1");
  EXPECT_EQ(doppelt.location(), seite + "#plaetze");
  auto falsch = s.b.postForm(seite + "/bins/save", "code=&bin_id=" + std::to_string(p));
  // After a failed change of an existing bin the address names it, so the page knows which one was
  // being edited.
  EXPECT_EQ(falsch.location(), seite + "?platz=" + std::to_string(p) + "#plaetze");

  // Stock in a bin and without: the view lists both with the sum.
  auto a = bt::neuerArtikel(s.db, "W1");
  // 7 pieces go into the bin and 3 into the warehouse without one, which gives the sum of 10 the
  // page must show.
  betriebe::StockRepository lager(s.db);
  lager.MoveBin(a.variante, l, p, "in", 7, "", 0, "", 0);
  lager.Move(a.variante, l, "in", 3, "", 0, "", 0);
  auto view = s.b.get(seite);
  ASSERT_EQ(view.status, 200);
  EXPECT_TRUE(enthaelt(view.body, "Summe 10"));
  EXPECT_TRUE(enthaelt(view.body, "ohne Lagerplatz"));
  EXPECT_TRUE(enthaelt(view.body, "/stock/booking?variant=" + std::to_string(a.variante)));
  // Deleting a bin with stock only deactivates it.
  auto del = s.b.postForm("/betriebe/warehouse-bins/" + std::to_string(p) + "/delete");
  // The bin still holds 7 pieces. The row stays with is_active at 0, while the audit log records
  // the request as a deletion.
  EXPECT_EQ(del.location(), seite + "#plaetze");
  EXPECT_TRUE(enthaelt(s.b.get(seite).body, "hat Bestand oder Bewegungen und wurde deshalb nur deaktiviert."));
  EXPECT_EQ(s.anzahl("SELECT `is_active` FROM `warehouse_bins` WHERE `id` = ?", {p}), 0);
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'warehouse_bin' AND `action` = 'delete'"),
            1);
  // Deleting a warehouse with movements deactivates it silently.
  EXPECT_EQ(s.b.postForm(seite + "/delete").location(), "/betriebe/warehouses");
  // The movements booked above refer to this warehouse, so it too is only switched off.
  EXPECT_EQ(s.anzahl("SELECT `is_active` FROM `warehouses` WHERE `id` = ?", {l}), 0);
}

// A user restricted to one business sees nothing of the other's stock
// pages and cannot act on them.
TEST(ArtikelLager, EingeschraenkterBenutzer) {
  ArtikelStand s;
  int64_t b1 = s.betrieb("Eigener Betrieb"), b2 = s.betrieb("Fremder Betrieb");
  int64_t u = s.benutzer("lager", R"({"betriebe.view":true,"betriebe.products":true,"betriebe":true})");
  // Limits the user to the first business; the permissions given above say what he may do, this
  // says where.
  betriebe::SetUserBetriebIDs(s.db, u, {b1});
  // One warehouse of his own business, one of the other, and one without a business, which is
  // central and open to him too.
  int64_t eigen = bt::neuesLager(s.db, "EIG", b1), fremd = bt::neuesLager(s.db, "FRE", b2),
          zentral = bt::neuesLager(s.db, "ZEN");
  // The name gets a word found nowhere else, so its absence from a page proves that the warehouse
  // is not shown at all.
  s.db.exec("UPDATE `warehouses` SET `name` = 'Lager Fremdgut' WHERE `id` = ?", {fremd});
  int64_t fremdPlatz = bt::neuerPlatz(s.db, fremd, "F-1");
  auto art = bt::neuerArtikel(s.db, "R1");
  Browser b(s);
  ASSERT_EQ(b.anmelden("lager").status, 303);

  auto liste = b.get("/betriebe/warehouses");
  EXPECT_TRUE(enthaelt(liste.body, "Lager EIG"));
  EXPECT_TRUE(enthaelt(liste.body, "Lager ZEN"));
  EXPECT_FALSE(enthaelt(liste.body, "Fremdgut"));
  EXPECT_EQ(b.get("/betriebe/warehouses/" + std::to_string(eigen)).status, 200);
  EXPECT_EQ(b.get("/betriebe/warehouses/" + std::to_string(zentral)).status, 200);
  // Each attempt at the foreign warehouse or its bin has to end in 403, whether it names it in the
  // path or in a field. The last case touches no foreign row but tries to create a warehouse for
  // the other business.
  struct Fall {
    std::string methode, ziel, body;
  } verboten[] = {
      {"GET", "/betriebe/warehouses/" + std::to_string(fremd), ""},
      {"POST", "/betriebe/warehouses/" + std::to_string(fremd) + "/delete", ""},
      {"POST", "/betriebe/warehouses/" + std::to_string(fremd) + "/bins/save", "code=X"},
      {"POST", "/betriebe/warehouse-bins/" + std::to_string(fremdPlatz) + "/delete", ""},
      {"POST", "/betriebe/warehouses/save", "id=" + std::to_string(fremd) + "&code=FRE&name=X"},
      {"POST", "/betriebe/warehouses/save", "code=NEU&name=Neu&betrieb_id=" + std::to_string(b2)},
  };
  for (const auto& f : verboten) {
    auto a = f.methode == "GET" ? b.get(f.ziel) : b.postForm(f.ziel, f.body);
    EXPECT_EQ(a.status, 403) << f.ziel << " " << f.body;
  }
  // The status alone would not prove that nothing happened, so the database is asked as well.
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `warehouses` WHERE `code` = 'NEU'"), 0);
  EXPECT_EQ(s.anzahl("SELECT `is_active` FROM `warehouses` WHERE `id` = ?", {fremd}), 1);
  // A new warehouse without business is one of his business: a central
  // warehouse for all businesses is made only without restriction.
  EXPECT_EQ(b.postForm("/betriebe/warehouses/save", "code=Z2&name=Zentral&is_active=1").status, 303);
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `warehouses` WHERE `code` = 'Z2' AND `betrieb_id` IS NULL"), 0);
  // Leaving the business out does not fail for him; his own is filled in.
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `warehouses` WHERE `code` = 'Z2' AND `betrieb_id` = ?", {b1}), 1);

  // The article form offers only his and central warehouses and refuses a
  // foreign one in the assignment rows.
  auto form = b.get("/betriebe/products/" + std::to_string(art.id) + "/edit");
  EXPECT_TRUE(enthaelt(form.body, "Lager EIG"));
  EXPECT_FALSE(enthaelt(form.body, "Fremdgut"));
  // The bins of foreign warehouses must not show up in the form either, not even by their code.
  EXPECT_FALSE(enthaelt(form.body, "F-1"));
  auto fremdZu = b.postForm("/betriebe/products/" + std::to_string(art.id) + "/edit",
                            "sku=R1&name=R&tax_rate_id=" + std::to_string(s.steuersatz("USt19")) +
                                "&lz_vorhanden=1&lz_lager[]=" + std::to_string(fremd));
  // Hiding the warehouse in the form is not enough, because the field can be posted by hand. The
  // save checks it again and stores no assignment.
  EXPECT_TRUE(enthaelt(fremdZu.body, "Lagerzuordnung: keine Berechtigung für den gewählten Lagerort"));
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `product_storage_locations`"), 0);
}

// Separates two meanings of an absent price: a field that is not posted leaves the stored value
// alone, and one posted empty clears it. After that come the other small forms of the article page
// with their messages.
TEST(ArtikelUnterdaten, VarianteBehaeltEinkaufspreisUndGewicht) {
  ArtikelStand s;
  auto a = bt::neuerArtikel(s.db, "V1");
  std::string pid = std::to_string(a.id);
  ASSERT_EQ(s.b.postForm("/betriebe/variants/save", "id=0&product_id=" + pid +
                                                      "&sku=V1-R&cost_price=4,5&weight_kg=1,25&is_active=1")
                .location(),
            "/betriebe/products/" + pid + "/edit");
  int64_t v = s.anzahl("SELECT `id` FROM `product_variants` WHERE `sku` = 'V1-R'");
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'product_variant' AND `entity_id` = '0'"), 1);
  // The edit form of an existing variant carries neither field.
  s.b.postForm("/betriebe/variants/save", "id=" + std::to_string(v) + "&product_id=" + pid +
                                              "&sku=V1-R&name_suffix=Rot&price_net=&is_active=1");
  // The save before this posted neither the cost price nor the weight, so 4.5 and 1.25 must still
  // be there, while the new suffix shows that the change itself went through.
  auto row = s.db.queryRow("SELECT `cost_price`, `weight_kg`, `name_suffix` FROM `product_variants` WHERE `id` = ?", {v});
  EXPECT_DOUBLE_EQ(row.get<double>(0), 4.5);
  EXPECT_DOUBLE_EQ(row.get<double>(1), 1.25);
  EXPECT_EQ(row.get<std::string>(2), "Rot");
  // Posted empty, they are cleared.
  s.b.postForm("/betriebe/variants/save", "id=" + std::to_string(v) + "&product_id=" + pid +
                                              "&sku=V1-R&cost_price=&weight_kg=&is_active=1");
  EXPECT_TRUE(s.db.queryRow("SELECT `cost_price` FROM `product_variants` WHERE `id` = ?", {v}).at(0).isNull());

  // Counted before the table of cases, since the refused prices and suppliers in it must add no
  // rows.
  const int64_t plattformVorher = s.anzahl("SELECT COUNT(*) FROM `platform_prices`");
  const int64_t lieferantenVorher = s.anzahl("SELECT COUNT(*) FROM `product_suppliers`");
  // A target, the body sent to it and the text the next page has to show. The valid cost price
  // comes first and the unreadable one second, so that the value kept at the end is the first one.
  // The supplier number is made one character longer than the schema allows, so the case follows
  // the column if its length changes.
  struct Fall {
    std::string ziel, body, flash;
  } faelle[] = {
      {"/betriebe/products/cost-price", "product_id=" + pid + "&cost_price=12,5", "Einkaufspreis gespeichert: 12,50 €."},
      // Text that is no number is refused naming the field and changes nothing.
      {"/betriebe/products/cost-price", "product_id=" + pid + "&cost_price=abc",
       "„EK-Preis netto“: «abc» ist keine gültige Zahl."},
      {"/betriebe/platform-prices/save", "variant_id=" + std::to_string(a.variante) + "&price_net=x&price_gross=",
       "„Netto“: «x» ist keine gültige Zahl."},
      {"/betriebe/platform-prices/save", "variant_id=" + std::to_string(a.variante) + "&price_net=&price_gross=",
       "Bitte mindestens einen Preis angeben"},
      {"/betriebe/product-suppliers/add", "product_id=" + pid + "&supplier_contact_id=1&purchase_price_net=1e309",
       "„EK-Preis netto“: «1e309» ist keine gültige Zahl (bitte ohne Exponent angeben)."},
      // A supplier's article number longer than its column.
      {"/betriebe/product-suppliers/add",
       "product_id=" + pid + "&supplier_contact_id=1&purchase_price_net=2&supplier_sku=" +
           std::string(size_t(schema::Spaltenlaenge("product_suppliers", "supplier_sku") + 1), 's'),
       "Art.-Nr. Lieferant: höchstens " + std::to_string(schema::Spaltenlaenge("product_suppliers", "supplier_sku")) +
           " Zeichen"},
      {"/betriebe/attribute-values/add", "product_id=" + pid + "&attribute_id=1&value=+Gr%C3%BCn+",
       "Attributwert „Grün“ hinzugefügt."},
      {"/betriebe/variants/" + std::to_string(a.variante) + "/delete", "", "Standardvariante kann nicht gelöscht werden"},
  };
  for (const auto& f : faelle) {
    auto r = s.b.postForm(f.ziel, f.body);
    // Refusals redirect just like successes; the difference lies in the message on the page that
    // follows.
    ASSERT_EQ(r.status, 303) << f.ziel;
    EXPECT_TRUE(enthaelt(s.b.get(r.location()).body, f.flash)) << f.ziel << " " << f.body;
  }
  // Still 12.5 from the first case, untouched by the text abc in the second.
  EXPECT_DOUBLE_EQ(s.db.queryRow("SELECT `cost_price` FROM `products` WHERE `id` = ?", {a.id}).get<double>(0), 12.5);
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `platform_prices`"), plattformVorher);
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `product_suppliers`"), lieferantenVorher);
}

// A multipart post of the booking form with an optional receipt.
Antwort buchen(Browser& b, const std::map<std::string, std::string>& felder, const std::string& datei = "",
               const std::string& inhalt = "") {
  // The form field has to repeat the token of the cookie. A browser that has none yet fetches the
  // login page first to get one.
  if (!b.cookies.count(auth::kCSRFCookie)) b.get("/login");
  // Each part begins with two dashes and this text, and the body ends with the same line plus two
  // more dashes. The header names it without the added dashes.
  const std::string grenze = "----kh-grenze";
  std::string body;
  auto feld = [&](const std::string& k, const std::string& v) {
    body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  };
  feld("csrf_token", b.cookies[auth::kCSRFCookie]);
  for (const auto& [k, v] : felder) feld(k, v);
  // Without a file name the receipt part is left out altogether, like a form that has no such
  // field.
  if (!datei.empty())
    body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"receipt\"; filename=\"" + datei +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + inhalt + "\r\n";
  body += "--" + grenze + "--\r\n";
  return b.anfrage("POST", "/stock/booking", body, {{"Content-Type", "multipart/form-data; boundary=" + grenze}});
}

// Runs the kinds of booking through the form and compares the stock before and after, then turns
// to the receipts stored with a booking, and last to a transfer.
TEST(ArtikelBuchung, ArtenMengenUndBelege) {
  ArtikelStand s;
  auto a = bt::neuerArtikel(s.db, "B1");
  int64_t l = bt::neuesLager(s.db, "L1");
  std::string v = std::to_string(a.variante), lager = std::to_string(l);
  // The sum of the movements is the stock of the variant; reading it afresh each time lets a case
  // be judged by its difference.
  auto summe = [&] {
    return bt::zahl(s.db, "SELECT SUM(`quantity`) FROM `stock_movements` WHERE `variant_id` = ?", {a.variante});
  };
  // For goods in and out the sign typed does not count: -3 adds 3 with in and takes 3 with out.
  // Only an adjustment follows the sign. A zero, unreadable or oversized quantity is refused, and
  // so are the kinds that this form does not offer for booking.
  struct Fall {
    std::string typ, menge;
    double gebucht;  // the change of the stock; NAN: refused
    std::string meldung;
  } faelle[] = {
      {"in", "-3", 3, ""},
      {"out", "-3", -3, ""},
      {"adjustment", "-3", -3, ""},
      {"adjustment", "3", 3, ""},
      {"return", "2,5", 2.5, ""},
      {"sale", "1", -1, ""},
      {"in", "0", NAN, "Bitte Artikel, Lager und eine Menge ungleich 0 angeben."},
      {"in", "abc", NAN, "„Menge“: «abc» ist keine gültige Zahl."},
      {"in", "1000000000", NAN, "„Menge“: Die Menge ist zu groß"},
      {"in", "1e9", NAN, "„Menge“: «1e9» ist keine gültige Zahl (bitte ohne Exponent angeben)."},
      {"reservation", "1", NAN, "Diese Buchungsart kann hier nicht erfasst werden."},
      {"release", "1", NAN, "Diese Buchungsart kann hier nicht erfasst werden."},
      {"shop_sync", "1", NAN, "Diese Buchungsart kann hier nicht erfasst werden."},
      {"transfer", "1", NAN, "Diese Buchungsart kann hier nicht erfasst werden."},
  };
  for (const auto& f : faelle) {
    double vorher = summe();
    auto r = buchen(s.b, {{"variant_id", v}, {"warehouse_id", lager}, {"movement_type", f.typ}, {"quantity", f.menge}});
    ASSERT_EQ(r.status, 303) << f.typ << f.menge;
    // NAN marks a refusal and has to be tested with isnan, because it compares unequal even to
    // itself.
    if (std::isnan(f.gebucht)) {
      EXPECT_TRUE(startsWith(r.ziel(), "/stock/booking?variant=" + v + "&error=")) << f.typ;
      EXPECT_TRUE(enthaelt(s.b.get(r.location()).body, f.meldung)) << f.typ;
      EXPECT_DOUBLE_EQ(summe(), vorher) << f.typ;
    } else {
      EXPECT_EQ(r.location(), "/betriebe/products/" + std::to_string(a.id) + "/edit#tab-varianten");
      // The cases share one stock, so the change counts and not the total, which after the
      // accepted rows stands at 1.5.
      EXPECT_DOUBLE_EQ(summe() - vorher, f.gebucht) << f.typ << " " << f.menge;
    }
  }

  // Receipts: a PDF is stored and named in the note; two in one second get
  // two files; text is refused and books nothing.
  std::filesystem::path ordner = s.dir.file("uploads") + "/betriebe/stock";
  // The folder does not exist before the first receipt, and a directory iterator would throw on a
  // missing one.
  auto dateien = [&] {
    size_t n = 0;
    if (std::filesystem::exists(ordner))
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(ordner)) ++n;
    return n;
  };
  // The note consists of blanks only. It is trimmed away, so the stored text holds nothing but the
  // receipt's marker, as the pattern below demands for the whole text.
  std::map<std::string, std::string> eingang = {
      {"variant_id", v}, {"warehouse_id", lager}, {"movement_type", "in"}, {"quantity", "1"}, {"notes", "  "}};
  EXPECT_EQ(buchen(s.b, eingang, "Inventur Q1 (final).pdf", "%PDF-1.4 eins").status, 303);
  EXPECT_EQ(buchen(s.b, eingang, "Inventur Q1 (final).pdf", "%PDF-1.4 zwei").status, 303);
  EXPECT_EQ(dateien(), 2u);
  auto notizen = s.db.query("SELECT `notes` FROM `stock_movements` WHERE `notes` LIKE '%Beleg%' ORDER BY `id`");
  ASSERT_EQ(notizen.size(), 2u);
  // In the stored name runs of blanks and brackets become one underscore: "Inventur Q1
  // (final).pdf" ends up as "Inventur_Q1_final_.pdf", after the date, the time and the random
  // part.
  std::string erste = notizen[0].get<std::string>(0);
  // the stored name carries 128 random bits: no one finds a receipt by trying names
  EXPECT_TRUE(std::regex_match(erste, std::regex(R"(\[Beleg: uploads/betriebe/stock/\d{8}_\d{6}_[0-9a-f]{32}_Inventur_Q1_final_\.pdf\])")))
      << erste;
  EXPECT_NE(erste, notizen[1].get<std::string>(0));
  // Takes what follows the last slash of the marker and drops its closing bracket, which leaves
  // the bare file name.
  std::string name = erste.substr(erste.rfind('/') + 1);
  name.pop_back();
  auto laden = s.b.get("/stock/receipt?file=" + name);
  EXPECT_EQ(laden.status, 200);
  // The content shows that the first of two equally named receipts was not overwritten by the
  // second.
  EXPECT_EQ(laden.body, "%PDF-1.4 eins");
  // A step upwards, a subfolder, an empty name and an unknown one all get the same answer.
  for (const char* weg : {"../x", "a/b.pdf", "", "nichtda.pdf"})
    EXPECT_EQ(s.b.get(std::string("/stock/receipt?file=") + weg).status, 404) << weg;

  double vorher = summe();
  // The name ends in pdf but the content is plain text: the bytes decide what the file is.
  auto text = buchen(s.b, eingang, "beleg.pdf", "nur Text");
  EXPECT_TRUE(enthaelt(s.b.get(text.location()).body, "Der Beleg muss eine PDF-, JPEG- oder PNG-Datei sein."));
  // A booking refused by the stock engine (a bin of another warehouse)
  // leaves no file behind.
  int64_t anderes = bt::neuesLager(s.db, "L2");
  // The bin belongs to L2 while the booking names L1, so the two contradict each other.
  int64_t fremdPlatz = bt::neuerPlatz(s.db, anderes, "X-1");
  auto mitPlatz = eingang;
  mitPlatz["bin_id"] = std::to_string(fremdPlatz);
  // Begins with the PNG signature, so the file type is accepted and the refusal comes from the
  // booking itself.
  auto abgelehnt = buchen(s.b, mitPlatz, "b.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  EXPECT_TRUE(startsWith(abgelehnt.ziel(), "/stock/booking?variant=" + v + "&error="));
  EXPECT_EQ(dateien(), 2u);
  EXPECT_DOUBLE_EQ(summe(), vorher);

  // A transfer to a place of the same warehouse and the transfer form.
  auto um = buchen(s.b, {{"variant_id", v}, {"warehouse_id", lager}, {"movement_type", "umlagern"}, {"quantity", "1"},
                         {"target_warehouse_id", std::to_string(anderes)}});
  // One piece goes from L1 to L2 without a bin. The transfer counts as one booking for the user
  // and returns to the article like the others.
  EXPECT_EQ(um.location(), "/betriebe/products/" + std::to_string(a.id) + "/edit#tab-varianten");
  EXPECT_DOUBLE_EQ(bt::zahl(s.db, "SELECT `quantity` FROM `stock_levels` WHERE `warehouse_id` = ?", {anderes}), 1);
  auto form = s.b.get("/stock/booking?variant=" + v + "&art=umlagern");
  EXPECT_EQ(form.status, 200);
  EXPECT_TRUE(enthaelt(form.body, "<option value=\"umlagern\" selected>"));
  EXPECT_TRUE(enthaelt(form.body, "Lager L2 (ohne Platz)"));
  EXPECT_TRUE(enthaelt(s.b.get("/stock/booking?variant=999").body, "Es ist keine Variante gewählt."));
}

// The environment for tests that run on both databases. Given a MariaDB server it switches over
// before creating the user, as the user must exist in the database the login will ask; without one
// it stays on the default.
struct BuchungLaengen : Umgebung {
  Browser b{*this};
  explicit BuchungLaengen(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_buchung_laengen");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(b.anmelden("chef").status, 303);
  }
};
// The test parameter picks the database, and stand() hands out the environment built on it.
class ArtikelBuchungLaengen : public testbasis::AufBeidenDatenbanken<BuchungLaengen> {};

// A booking's texts keep to their columns: the form carries the limits, a
// longer text books nothing and names the field, one at the limit is stored
// whole. A receipt's marker shares the note's column; a transfer's note
// follows its places and loses its end rather than fail.
TEST_P(ArtikelBuchungLaengen, TexteInIhrerSpalte) {
  BuchungLaengen& s = stand();
  auto a = bt::neuerArtikel(s.db, "LB1", true, true);
  const std::string v = std::to_string(a.variante), lager = std::to_string(bt::neuesLager(s.db, "L1"));
  // The limits come from the schema, so the test keeps fitting when a column is widened.
  const int64_t notiz = schema::Spaltenlaenge("stock_movements", "notes"),
                charge = schema::Spaltenlaenge("stock_batches", "batch_number"),
                serie = schema::Spaltenlaenge("stock_serials", "serial_number");
  // The lengths are turned into string sizes below, where an unknown column reported as 0 or less
  // would make the cases meaningless.
  ASSERT_GT(notiz, 0);
  ASSERT_GT(charge, 0);
  ASSERT_GT(serie, 0);
  auto form = s.b.get("/stock/booking?variant=" + v);
  ASSERT_EQ(form.status, 200);
  EXPECT_TRUE(enthaelt(form.body, "name=\"notes\" maxlength=\"" + std::to_string(notiz) + "\""));
  EXPECT_TRUE(enthaelt(form.body, "name=\"batch_number\" maxlength=\"" + std::to_string(charge) + "\""));

  const std::map<std::string, std::string> eingang = {
      {"variant_id", v}, {"warehouse_id", lager}, {"movement_type", "in"}, {"quantity", "1"}, {"batch_number", "C1"},
      {"serial_numbers", "S1"}};
  // Takes the map by value and returns the changed copy, so eingang remains the valid booking that
  // each case varies in one or two fields.
  auto mit = [&](std::map<std::string, std::string> m, const std::string& feld, const std::string& wert) {
    m[feld] = wert;
    return m;
  };
  const std::string serieLang = std::string(size_t(serie + 1), 's');
  // The first three texts are one character too long. In the fourth the note fills its column
  // exactly and is refused only because the receipt's marker no longer fits beside it. The last
  // one has note and batch at their limits, and is booked.
  struct Fall {
    std::map<std::string, std::string> felder;
    std::string datei, meldung;  // no message: booked
  } faelle[] = {
      {mit(eingang, "notes", std::string(size_t(notiz + 1), 'n')), "",
       "Notiz: höchstens " + std::to_string(notiz) + " Zeichen"},
      {mit(eingang, "batch_number", std::string(size_t(charge + 1), 'c')), "",
       "Charge: höchstens " + std::to_string(charge) + " Zeichen"},
      {mit(eingang, "serial_numbers", "S2\n" + serieLang), "",
       "ist zu lang (höchstens " + std::to_string(serie) + " Zeichen)"},
      {mit(eingang, "notes", std::string(size_t(notiz), 'n')), "beleg.pdf", "mit Beleg"},
      {mit(mit(eingang, "notes", std::string(size_t(notiz), 'n')), "batch_number", std::string(size_t(charge), 'c')),
       "", ""},
  };
  std::filesystem::path ordner = s.dir.file("uploads") + "/betriebe/stock";
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.meldung);
    const int64_t vorher = testutil::zahl(s.db, "SELECT COUNT(*) FROM `stock_movements`");
    auto r = buchen(s.b, f.felder, f.datei, "%PDF-1.4 beleg");
    ASSERT_EQ(r.status, 303);
    // An empty message stands for the booking that must succeed. It is the last case, so the
    // counts before it cover refusals only.
    if (f.meldung.empty()) {
      EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `stock_movements` WHERE `notes` = ?",
                               {std::string(size_t(notiz), 'n')}),
                1);
      EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `stock_batches` WHERE `batch_number` = ?",
                               {std::string(size_t(charge), 'c')}),
                1);
      continue;
    }
    ASSERT_TRUE(startsWith(r.ziel(), "/stock/booking?variant=" + v + "&error=")) << r.ziel();
    EXPECT_TRUE(enthaelt(s.b.get(r.location()).body, f.meldung));
    EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `stock_movements`"), vorher);
    // No receipt may be left on disk after a refusal, whether the folder was never made or is
    // empty.
    EXPECT_FALSE(std::filesystem::exists(ordner) && !std::filesystem::is_empty(ordner));
  }

  const int64_t l2 = bt::neuesLager(s.db, "L2");
  auto um = buchen(s.b, {{"variant_id", v}, {"warehouse_id", lager}, {"movement_type", "umlagern"}, {"quantity", "1"},
                         {"target_warehouse_id", std::to_string(l2)}, {"notes", std::string(size_t(notiz), 'u')}});
  EXPECT_EQ(um.location(), "/betriebe/products/" + std::to_string(a.id) + "/edit#tab-varianten") << um.location();
  const auto zeilen = s.db.query("SELECT `notes` FROM `stock_movements` WHERE `notes` LIKE 'Umlagerung%' ORDER BY `id`");
  // A transfer writes two movements, one out of the old place and one into the new.
  ASSERT_EQ(zeilen.size(), 2u);
  // The typed note already had the full length, and the transfer puts its own text in front. The
  // stored one is cut to exactly the column's length, counted in characters and not in bytes.
  for (const auto& z : zeilen) EXPECT_EQ(int64_t(runeCount(z.get<std::string>(0))), notiz);
}

// Bool yields the two values false and true, so each test of the fixture runs once per database.
INSTANTIATE_TEST_SUITE_P(Datenbanken, ArtikelBuchungLaengen, ::testing::Bool(), testbasis::datenbankName);

// A receipt is readable only for those who may use the warehouse it was booked in. The
// administrator books one in the foreign warehouse, and the restricted user then tries to reach
// it.
TEST(ArtikelBuchung, BelegNurMitErlaubtemLager) {
  ArtikelStand s;
  int64_t b1 = s.betrieb("Eigen"), b2 = s.betrieb("Fremd");
  int64_t u = s.benutzer("lager", R"({"betriebe.view":true,"betriebe.products":true,"betriebe":true})");
  betriebe::SetUserBetriebIDs(s.db, u, {b1});
  int64_t fremd = bt::neuesLager(s.db, "FRE", b2), eigen = bt::neuesLager(s.db, "EIG", b1);
  auto a = bt::neuerArtikel(s.db, "R1");
  std::string v = std::to_string(a.variante);
  ASSERT_EQ(buchen(s.b, {{"variant_id", v}, {"warehouse_id", std::to_string(fremd)}, {"movement_type", "in"},
                         {"quantity", "1"}},
                   "f.pdf", "%PDF-fremd")
                .status,
            303);
  // There is only one movement so far, so the query needs no condition.
  auto note = s.db.queryRow("SELECT `notes` FROM `stock_movements`").get<std::string>(0);
  std::string name = note.substr(note.rfind('/') + 1);
  name.pop_back();
  Browser b(s);
  ASSERT_EQ(b.anmelden("lager").status, 303);
  // The administrator gets the file under the same address, which shows that the 403 after it
  // comes from the user's limits and not from a wrong name.
  EXPECT_EQ(s.b.get("/stock/receipt?file=" + name).status, 200);
  EXPECT_EQ(b.get("/stock/receipt?file=" + name).status, 403);
  // A note in his own warehouse that names the foreign receipt proves nothing.
  auto faelschung = buchen(b, {{"variant_id", v}, {"warehouse_id", std::to_string(eigen)}, {"movement_type", "in"},
                               {"quantity", "1"}, {"notes", "[Beleg: uploads/betriebe/stock/" + name + "]"}});
  // The booking itself is allowed, since the warehouse is his and the note is free text. What must
  // not follow from it is access to the file it mentions.
  ASSERT_EQ(faelschung.status, 303);
  auto verweigert = b.get("/stock/receipt?file=" + name);
  EXPECT_EQ(verweigert.status, 403);
  EXPECT_FALSE(enthaelt(verweigert.body, "%PDF-fremd"));
  // Removes the booking just made, so that the count at the end covers only the administrator's
  // one.
  s.db.exec("DELETE FROM `stock_movements` WHERE `warehouse_id` = ?", {eigen});
  // A receipt has a limit of its own, below the form's.
  auto gross = buchen(b, {{"variant_id", v}, {"warehouse_id", std::to_string(eigen)}, {"movement_type", "in"},
                          {"quantity", "1"}},
                      "gross.pdf", "%PDF-" + std::string((10 << 20) - 4, 'x'));
  // The file has 5 + 10 485 760 - 4 bytes, which is one more than 10 MB.
  EXPECT_TRUE(enthaelt(b.get(gross.location()).body, "Der Beleg ist zu groß (höchstens 10 MB).")) << gross.location();
  // Booking into the foreign warehouse, or transferring into it, is refused.
  auto r = buchen(b, {{"variant_id", v}, {"warehouse_id", std::to_string(fremd)}, {"movement_type", "in"},
                      {"quantity", "1"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "Keine Berechtigung für diesen Betrieb.\n");
  r = buchen(b, {{"variant_id", v}, {"warehouse_id", std::to_string(eigen)}, {"movement_type", "umlagern"},
                 {"quantity", "1"}, {"target_warehouse_id", std::to_string(fremd)}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "Keine Berechtigung für diesen Betrieb.\n");
  // Neither the oversized receipt nor the two refused bookings left a movement; the one remaining
  // is the administrator's.
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `stock_movements`"), 1);
  // The form shows only his stock.
  auto form = b.get("/stock/booking?variant=" + v);
  EXPECT_FALSE(enthaelt(form.body, "Lager FRE"));
}

// Batches two days past, due today, in 20 and in 200 days, and a foreign one five days past are
// enough to place the edges of the time window and the user's limits.
TEST(ArtikelMHD, ZeitfensterUndEinschraenkung) {
  ArtikelStand s;
  int64_t b1 = s.betrieb("Eigen"), b2 = s.betrieb("Fremd");
  int64_t u = s.benutzer("lager", R"({"betriebe.view":true,"betriebe":true})");
  betriebe::SetUserBetriebIDs(s.db, u, {b1});
  int64_t eigen = bt::neuesLager(s.db, "EIG", b1), fremd = bt::neuesLager(s.db, "FRE", b2);
  auto a = bt::neuerArtikel(s.db, "M1", true, false, true);
  betriebe::StockRepository lager(s.db);
  // The local calendar date the given number of days from now, negative for the past, in the form
  // the batches take.
  auto datum = [](int tage) {
    std::time_t t = uhr::jetztSekunden() + int64_t(tage) * 86400;
    std::tm tm = uhr::lokal(t);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  };
  struct Charge {
    const char* name;
    int tage;
    int64_t lager;
  } chargen[] = {{"ALT", -2, eigen}, {"HEUTE", 0, eigen}, {"BALD", 20, eigen}, {"SPAET", 200, eigen},
                 {"FREMDALT", -5, fremd}};
  for (const auto& c : chargen) {
    betriebe::Spur sp;
    sp.Charge = c.name;
    sp.MHD = datum(c.tage);
    lager.MoveBinSpur(a.variante, c.lager, 0, true, "in", 1, "", 0, "", 0, sp);
  }
  // Text, negative numbers and 4000 are treated like no value and give the default window, which
  // includes 20 days but not 200. 0 reaches up to and including today, 3650 is still accepted, and
  // alle lifts the limit. Expired batches appear in each window.
  struct Fall {
    std::string tage;
    std::vector<std::string> chargen;
  } faelle[] = {
      {"", {"FREMDALT", "ALT", "HEUTE", "BALD"}},      {"x", {"FREMDALT", "ALT", "HEUTE", "BALD"}},
      {"-5", {"FREMDALT", "ALT", "HEUTE", "BALD"}},    {"4000", {"FREMDALT", "ALT", "HEUTE", "BALD"}},
      {"0", {"FREMDALT", "ALT", "HEUTE"}},            {"3650", {"FREMDALT", "ALT", "HEUTE", "BALD", "SPAET"}},
      {"alle", {"FREMDALT", "ALT", "HEUTE", "BALD", "SPAET"}},
  };
  for (const auto& f : faelle) {
    auto body = s.b.get("/betriebe/products/mhd?tage=" + f.tage).body;
    for (const char* n : {"FREMDALT", "ALT", "HEUTE", "BALD", "SPAET"}) {
      bool soll = std::find(f.chargen.begin(), f.chargen.end(), n) != f.chargen.end();
      // The whole table cell is searched for, because FREMDALT contains ALT and a plain search
      // would find the one in the other.
      EXPECT_EQ(enthaelt(body, std::string("<td>") + n + "</td>"), soll) << f.tage << " " << n;
    }
  }
  auto admin = s.b.get("/betriebe/products/mhd");
  // ALT and FREMDALT count as expired; a batch due today does not yet.
  EXPECT_TRUE(enthaelt(admin.body, "2 Charge(n) mit abgelaufenem MHD am Lager."));
  EXPECT_TRUE(enthaelt(admin.body, "noch 20 Tag(e)"));
  EXPECT_TRUE(enthaelt(s.b.get("/betriebe/products/mhd?tage=alle").body, "<option value=\"alle\" selected>"));
  Browser b(s);
  ASSERT_EQ(b.anmelden("lager").status, 303);
  auto eigene = b.get("/betriebe/products/mhd");
  EXPECT_FALSE(enthaelt(eigene.body, "FREMDALT"));
  // Without the foreign batch only ALT remains, so the count follows the user's warehouses as well
  // as the list does.
  EXPECT_TRUE(enthaelt(eigene.body, "1 Charge(n) mit abgelaufenem MHD am Lager."));
}

// The same request for the same variant must give each user the total of his own warehouses.
// Beside the sums the test checks the error answers.
TEST(ArtikelLager, StellenJSONNurEigeneLager) {
  ArtikelStand s;
  int64_t b1 = s.betrieb("Eigen"), b2 = s.betrieb("Fremd");
  int64_t u = s.benutzer("lager", R"({"betriebe.view":true,"betriebe":true})");
  betriebe::SetUserBetriebIDs(s.db, u, {b1});
  int64_t eigen = bt::neuesLager(s.db, "EIG", b1), fremd = bt::neuesLager(s.db, "FRE", b2);
  int64_t platz = bt::neuerPlatz(s.db, eigen, "A-01");
  auto a = bt::neuerArtikel(s.db, "J1");
  betriebe::StockRepository lager(s.db);
  lager.Move(a.variante, eigen, "in", 10, "", 0, "", 0);
  lager.MoveBin(a.variante, eigen, platz, "in", 7, "", 0, "", 0);
  // Takes the 7 pieces out of the bin again, which leaves it at 0 and the own warehouse at 10.
  lager.MoveBin(a.variante, eigen, platz, "transfer", -7, "", 0, "", 0);
  lager.Move(a.variante, fremd, "in", 5, "", 0, "", 0);
  Browser b(s);
  ASSERT_EQ(b.anmelden("lager").status, 303);
  struct Fall {
    std::string ziel;
    int status;
    std::string teil;
  } faelle[] = {
      {"/betriebe/lager/stellen", 400, R"({"error":"Variante fehlt.","ok":false})"},
      {"/betriebe/lager/stellen?variant=x", 400, "Variante fehlt."},
      {"/betriebe/lager/stellen?variant=999", 404, "Artikel nicht gefunden."},
      {"/betriebe/lager/stellen?variant=" + std::to_string(a.variante), 200, "\"gesamt\":10,"},
  };
  for (const auto& f : faelle) {
    auto r = b.get(f.ziel);
    EXPECT_EQ(r.status, f.status) << f.ziel;
    EXPECT_TRUE(enthaelt(r.body, f.teil)) << f.ziel << " " << r.body;
    // The foreign warehouse must not be named in any answer, the refusals included.
    EXPECT_FALSE(enthaelt(r.body, "FRE")) << f.ziel;
  }
  auto admin = s.b.get("/betriebe/lager/stellen?variant=" + std::to_string(a.variante));
  // The administrator sees both warehouses: 10 + 5.
  EXPECT_TRUE(enthaelt(admin.body, "\"gesamt\":15,")) << admin.body;
  EXPECT_TRUE(enthaelt(admin.body, "\"plaetze\":[]"));
}

// Checks the list of places for one variant: which ones appear, in which order and with what
// amounts.
TEST(ArtikelLager, LagerstellenRestOhnePlatzUndStandard) {
  ArtikelStand s;
  int64_t l = bt::neuesLager(s.db, "L1");
  int64_t a01 = bt::neuerPlatz(s.db, l, "A-01"), b02 = bt::neuerPlatz(s.db, l, "B-02");
  auto a = bt::neuerArtikel(s.db, "LS1");
  betriebe::StockRepository lager(s.db);
  lager.MoveBin(a.variante, l, a01, "in", 7, "", 0, "", 0);
  lager.Move(a.variante, l, "in", 3, "", 0, "", 0);
  // Assigns the still empty bin B-02 and marks it as the default.
  betriebe::LagerplatzRepository(s.db).ZuordnungenSpeichern(a.id, {{0, l, b02, true}});
  auto b = lager.Lagerstellen(a.variante);
  EXPECT_DOUBLE_EQ(b.Gesamt, 10);
  EXPECT_TRUE(b.MitPlaetzen);
  EXPECT_TRUE(b.Zugeordnet);
  // The assigned bin with 0, the bin with 7 and the rest of 3 without a bin: an assigned place is
  // listed even when nothing lies there.
  ASSERT_EQ(b.Stellen.size(), 3u);
  // The default place first, then bins before the part without bin.
  EXPECT_EQ(b.Stellen[0].BinCode, "B-02");
  EXPECT_TRUE(b.Stellen[0].Standard);
  EXPECT_DOUBLE_EQ(b.Stellen[0].Menge, 0);
  EXPECT_EQ(b.Stellen[1].BinCode, "A-01");
  EXPECT_DOUBLE_EQ(b.Stellen[1].Menge, 7);
  EXPECT_EQ(b.Stellen[2].BinID, 0);
  EXPECT_DOUBLE_EQ(b.Stellen[2].Menge, 3);
  // All stock in the bin: no place without bin.
  lager.Move(a.variante, l, "out", -3, "", 0, "", 0);
  b = lager.Lagerstellen(a.variante);
  // With the 3 pieces gone, the entry without a bin disappears, while the empty default bin stays.
  EXPECT_EQ(b.Stellen.size(), 2u);
}

// Every GET of this area answers without a server error for an
// administrator, on an empty and on a filled database; anonymous visitors
// are sent to the login and users without the key are refused.
TEST(ArtikelRouten, JederAbrufOhneServerfehler) {
  ArtikelStand s;
  s.benutzer("fremd", R"({"dashboard":true})");
  // Two more visitors beside the administrator: one logged in without the permission this area
  // asks for, and one not logged in.
  Browser ohneRecht(s), anonym(s);
  ASSERT_EQ(ohneRecht.anmelden("fremd").status, 303);
  // Goes through the server's own table of routes, so a route added to the area is checked without
  // a change here.
  auto pruefen = [&](const char* stand, const std::string& id) {
    for (const auto& ri : s.srv->RoutenInfo) {
      if (ri.bereich != "artikel") continue;
      std::string pfad = ri.pattern;
      // Puts the given ID in place of each placeholder in the path.
      for (std::string p : {"{id}", "{itemId}"})
        for (auto pos = pfad.find(p); pos != std::string::npos; pos = pfad.find(p)) pfad.replace(pos, p.size(), id);
      if (ri.method == "GET") {
        auto a = s.b.get(pfad);
        // Anything below 500 will do, as an ID that does not exist may well be answered by 404.
        EXPECT_LT(a.status, 500) << stand << " " << pfad;
        EXPECT_EQ(anonym.get(pfad).status, 303) << pfad;
        // The 403 is expected only of routes that demand a permission; others may be open to any
        // user.
        if (ri.zugang.art == Zugang::Recht) EXPECT_EQ(ohneRecht.get(pfad).status, 403) << pfad;
      } else {
        // Routes that change data are never called as the administrator, only by the two who must
        // be turned away.
        EXPECT_EQ(anonym.post(pfad, "").status, 303) << pfad;
        if (ri.zugang.art == Zugang::Recht) EXPECT_EQ(ohneRecht.postForm(pfad).status, 403) << pfad;
      }
    }
  };
  pruefen("leer", "1");
  int64_t l = bt::neuesLager(s.db, "L1");
  int64_t p = bt::neuerPlatz(s.db, l, "A-1");
  auto a = bt::neuerArtikel(s.db, "V1");
  betriebe::StockRepository(s.db).MoveBin(a.variante, l, p, "in", 2, "", 0, "", 0);
  s.db.exec("INSERT INTO `product_categories` (`name`) VALUES ('K')");
  // The same round again with rows in place, so that the pages also have to render real content.
  pruefen("gefuellt", "1");
}

}  // namespace
}  // namespace kh::web
