/*
 * Exercises the line handlers of a draft end to end: form posts go through the router, and the
 * tests check the answer as well as the rows left in the database. Each test except the last
 * builds its own Editor with one invoice draft and signs in through it, so no state passes from
 * one test to another. Within a test the requests share that draft, so later expectations depend
 * on earlier steps. The last test calls the truthy-field helper directly on a hand-built request.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "httpd/http.h"
#include "web/anfrage.h"
#include "web/belege/beleg_testbasis.h"
#include "web/belege/belegpositionen.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::KopfBasis;

// A business, a customer, an invoice draft with two lines and a signed-in
// user with every right; the editor's requests go through the real router.
struct Editor : KopfBasis {
  // Id of the draft that most requests address; it is set in the constructor body, once the base
  // with its database and business is ready.
  int64_t re = 0;

  // The two lines come to 1 × 100 + 2 × 50 = 200 net; the sums expected further down start from
  // these figures.
  Editor() { re = beleg("invoice", {{"Tisch", 1, 100}, {"Stuhl", 2, 50}}); }
  // Line ids in document order. Comparing two such vectors shows added, missing and re-ordered
  // lines at once, but not changed contents.
  std::vector<int64_t> zeilen(int64_t id) {
    std::vector<int64_t> out;
    for (const auto& r : db.query("SELECT `id` FROM `document_items` WHERE `document_id` = ? ORDER BY `position`", {id}))
      out.push_back(r.get<int64_t>(0));
    return out;
  }
  // `rest` begins with a slash, or is empty for the document's own page, which is also where the
  // plain forms redirect to.
  std::string pfad(int64_t id, const std::string& rest) { return "/betriebe/invoices/" + std::to_string(id) + rest; }
  // Throws when the body is not JSON or not an object, so a test also fails if a script request is
  // answered with a page or a redirect.
  boost::json::object json(const Antwort& x) { return boost::json::parse(x.body).as_object(); }
};

TEST(Belegpositionen, NeueZeileWirdErgaenzt) {
  Editor e;
  // The article has its own rate of 7, so a line that fell back to 19 would show up; 20 net at 7 %
  // is 21.40 gross.
  int64_t artikel = e.db.exec("INSERT INTO `products` (`sku`, `name`, `tax_rate`, `price_net`, `price_gross`, "
                              "`short_description`) VALUES ('EI-1', 'Eichenbrett', 7, 20, 21.4, 'Kurz')")
                        .lastInsertId;
  // The suffix is expected behind the article's name with a space: "Eichenbrett" and "lang" give
  // "Eichenbrett lang".
  int64_t variante = e.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `name_suffix`, `is_default`) "
                               "VALUES (?, 'EI-1-L', 'lang', 1)",
                               {artikel})
                         .lastInsertId;
  std::string v = std::to_string(variante);
  struct Fall {
    std::string body;
    double menge, netto, brutto, satz, rabatt;
    std::string name;
  };
  // Net and gross are derived from each other by the rate: 119 / 1.19 = 100, and 1234.5 × 1.19 =
  // 1469.055, listed as 1469.06.
  const std::vector<Fall> faelle = {
      // no quantity field at all is 1, an empty one 0; no rate and no article is 19 %
      {"name=A&unit_price_net=10", 1, 10, 11.9, 19, 0, "A"},
      {"name=A&quantity=&unit_price_net=10", 0, 10, 11.9, 19, 0, "A"},
      // only a gross price: the net follows
      {"name=B&unit_price_gross=119&tax_rate=19", 1, 100, 119, 19, 0, "B"},
      // German notation; a negative quantity stays as typed (text that is no
      // number is refused, see below)
      {"name=C&quantity=-5&unit_price_net=1.234,5", -5, 1234.5, 1469.06, 19, 0, "C"},
      // an article without name field: the article's name, price and rate
      {"variant_id=" + v + "&price_is_auto=1", 1, 20, 21.4, 7, 0, "Eichenbrett lang"},
  };
  for (const auto& f : faelle) {
    auto x = e.chef.postForm(e.pfad(e.re, "/items/new"), "_ajax=1&" + f.body);
    // Stops the test here, because a refusal has no `item` and the lookups below would throw
    // instead of showing the body.
    ASSERT_EQ(x.status, 200) << f.body << x.body;
    auto o = e.json(x);
    auto it = o.at("item").as_object();
    EXPECT_EQ(o.at("ok"), true);
    EXPECT_DOUBLE_EQ(it.at("quantity").to_number<double>(), f.menge) << f.body;
    EXPECT_DOUBLE_EQ(it.at("unit_price_net").to_number<double>(), f.netto) << f.body;
    // The gross price is compared to within half a cent, since it is a product of net price and
    // rate and the table lists it in whole cents.
    EXPECT_NEAR(it.at("unit_price_gross").to_number<double>(), f.brutto, 0.005) << f.body;
    EXPECT_DOUBLE_EQ(it.at("tax_rate").to_number<double>(), f.satz) << f.body;
    EXPECT_DOUBLE_EQ(it.at("discount_pct").to_number<double>(), f.rabatt) << f.body;
    EXPECT_EQ(it.at("name").as_string(), f.name) << f.body;
    // The draft is read afresh after each addition. As the lines pile up in it, the answer's total
    // must cover all lines so far and not just the new one.
    auto gelesen = betriebe::NeuesDocumentRepository(e.db).Get(e.re);
    EXPECT_DOUBLE_EQ(o.at("totals").at("total_gross").to_number<double>(), gelesen.TotalGross);
  }
  // Only the variant is named here. Text, number and article id must be looked up from it, and the
  // unit must come from a default, since the article was stored without one.
  auto letzte = e.json(e.chef.postForm(e.pfad(e.re, "/items/new"), "_ajax=1&variant_id=" + v)).at("item").as_object();
  EXPECT_EQ(letzte.at("sku").as_string(), "EI-1-L");
  EXPECT_EQ(letzte.at("short_description").as_string(), "Kurz");
  EXPECT_EQ(letzte.at("unit_code").as_string(), "C62");
  EXPECT_EQ(letzte.at("variant_id").as_int64(), variante);
  EXPECT_EQ(letzte.at("product_id").as_int64(), artikel);
}

TEST(Belegpositionen, PreisUndRabattFolgenDemKunden) {
  Editor e;
  // The category is the link between article and discount: the customer's 5 % is stored for the
  // category, not for the article.
  int64_t kat = e.db.exec("INSERT INTO `product_categories` (`name`) VALUES ('Holz')").lastInsertId;
  int64_t artikel = e.db.exec("INSERT INTO `products` (`sku`, `name`, `price_net`, `category_id`) VALUES ('P-1', "
                              "'Platte', 40, ?)",
                              {kat})
                        .lastInsertId;
  int64_t variante =
      e.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`) VALUES (?, 'P-1-D', 1)", {artikel})
          .lastInsertId;
  // Two customers, one with a price of their own and one with a discount, so that each rule is
  // seen without the other.
  int64_t mitPreis = e.neuerKunde("Preis AG"), mitRabatt = e.neuerKunde("Rabatt AG");
  // The agreed price hangs on the article, while the request names only the variant; the lookup
  // has to go from variant to article.
  e.db.exec("INSERT INTO `customer_product_prices` (`customer_id`, `product_id`, `price_net`) VALUES (?, ?, 33)",
            {mitPreis, artikel});
  e.db.exec("INSERT INTO `customer_discounts` (`customer_id`, `category_id`, `discount_pct`) VALUES (?, ?, 5)",
            {mitRabatt, kat});
  struct Fall {
    int64_t kunde;
    double netto, rabatt;
  };
  // An agreed price replaces the 40 of the article and leaves the discount at 0. A discount leaves
  // the 40 standing and appears as 5 in its own field, not as a price of 38.
  for (const auto& f : {Fall{mitPreis, 33, 0}, Fall{mitRabatt, 40, 5}}) {
    // `discount_pct` is sent but empty, which must not count as a typed 0: the customer's discount
    // still has to fill it.
    auto x = e.chef.postForm(e.pfad(e.re, "/items/new"), "_ajax=1&price_is_auto=1&discount_pct=&variant_id=" +
                                                             std::to_string(variante) +
                                                             "&customer_id=" + std::to_string(f.kunde));
    ASSERT_EQ(x.status, 200) << x.body;
    auto it = e.json(x).at("item").as_object();
    EXPECT_DOUBLE_EQ(it.at("unit_price_net").to_number<double>(), f.netto);
    EXPECT_DOUBLE_EQ(it.at("discount_pct").to_number<double>(), f.rabatt);
    // the line's customer is taken into the draft
    EXPECT_EQ(e.db.queryRow("SELECT `customer_id` FROM `documents` WHERE `id` = ?", {e.re}).get<int64_t>(0), f.kunde);
  }
}

// The steps build on each other. The draft is locked only after the additions that must succeed,
// and the second document changes business only after it has served as a neighbour in the same
// one.
TEST(Belegpositionen, AntwortartUndFehler) {
  Editor e;
  // _ajax only in the query string answers JSON; without it a redirect
  auto j = e.chef.postForm(e.pfad(e.re, "/items/new?_ajax=1"), "name=X&unit_price_net=1");
  EXPECT_EQ(j.status, 200);
  EXPECT_EQ(e.json(j).at("reload"), false);
  auto r = e.chef.postForm(e.pfad(e.re, "/items/new"), "name=Y&unit_price_net=1");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), e.pfad(e.re, ""));
  // The whole list is compared, so exactly one message may be waiting. Reading must also use it
  // up, because the later check on the locked draft expects only its own message.
  EXPECT_EQ(e.flashes(), std::vector<std::string>{"success: Position hinzugefügt."});

  // a stale token: JSON 403 for the script
  auto c = e.chef.post(e.pfad(e.re, "/items/new"), "_ajax=1&csrf_token=falsch&name=Z");
  EXPECT_EQ(c.status, 403);
  EXPECT_EQ(e.json(c).at("error").as_string(), "ungültiges CSRF-Token");

  // a line of another document is refused and changes nothing
  int64_t fremd = e.beleg("invoice", {{"Fremd", 1, 5}});
  // The path below names the editable draft together with this line of another document, so the
  // refusal can only come from the line not belonging to it.
  const int64_t fremdeZeile = e.zeilen(fremd)[0];
  for (std::string aktion : {"/edit", "/delete"}) {
    auto x = e.chef.postForm(e.pfad(e.re, "/items/" + std::to_string(fremdeZeile) + aktion),
                             "_ajax=1&name=Gekapert&quantity=9&unit_price_net=1");
    EXPECT_EQ(x.status, 400) << aktion;
    EXPECT_EQ(e.json(x).at("error").as_string(), "Position nicht gefunden") << aktion;
  }
  // One look covers both actions: after an edit the name would be "Gekapert", after a deletion the
  // row would be gone.
  EXPECT_EQ(e.db.queryRow("SELECT `name` FROM `document_items` WHERE `id` = ?", {fremdeZeile}).get<std::string>(0),
            "Fremd");

  // a finalised document: every change refused
  e.db.exec("UPDATE `documents` SET `is_locked` = 1, `status` = 'open' WHERE `id` = ?", {e.re});
  // Taken after the lock and including the lines X and Y added above; the first two entries are
  // still those of the fixture.
  const auto vorher = e.zeilen(e.re);
  auto add = e.chef.postForm(e.pfad(e.re, "/items/new"), "_ajax=1&name=Spaet");
  EXPECT_EQ(add.status, 400);
  EXPECT_EQ(e.json(add).at("error").as_string(), "Rechnung nicht bearbeitbar.");
  // Without `_ajax` the same refusal arrives as a redirect with a flash message, not as status
  // 400.
  auto plain = e.chef.postForm(e.pfad(e.re, "/items/" + std::to_string(vorher[0]) + "/delete"), "");
  EXPECT_EQ(plain.status, 303);
  EXPECT_EQ(e.flashes(), std::vector<std::string>{"error: Rechnung nicht bearbeitbar."});
  // No `_ajax` is sent, yet JSON is expected: re-ordering answers the script in either case. The
  // wording of the refusal differs from that for adding a line.
  auto ro = e.chef.postForm(e.pfad(e.re, "/items/reorder"),
                            "item_id[]=" + std::to_string(vorher[1]) + "&item_id[]=" + std::to_string(vorher[0]));
  EXPECT_EQ(ro.status, 400);
  EXPECT_EQ(e.json(ro).at("error").as_string(), "Der Beleg ist festgeschrieben und kann nicht mehr geändert werden.");
  EXPECT_EQ(e.zeilen(e.re), vorher);

  // another business's document, for a user of this business only
  int64_t b2 = e.betrieb("Andere GmbH");
  e.db.exec("UPDATE `documents` SET `betrieb_id` = ? WHERE `id` = ?", {b2, fremd});
  // The user holds the general invoice right but the unit key of the first business only, so the
  // 403 below rests on the missing key for the other business.
  e.benutzer("buero", R"({"betriebe.view":true,"betriebe.invoices":true,"betriebe.unit.)" + std::to_string(e.a) +
                          R"(":true})");
  Browser buero{e};
  // Must succeed before going on; otherwise the refusal below would say nothing about the rights
  // of a signed-in user.
  ASSERT_EQ(buero.anmelden("buero").status, 303);
  EXPECT_EQ(buero.postForm(e.pfad(fremd, "/items/new"), "_ajax=1&name=X").status, 403);
  EXPECT_EQ(e.zeilen(fremd).size(), 1u);
}

// Values that are no number, or lie outside the permitted range, are refused with the field's name
// and are neither rounded nor cut down.
TEST(Belegpositionen, UnlesbareUndUebergrosseWerteWerdenAbgelehnt) {
  Editor e;
  const auto vorher = e.zeilen(e.re);
  struct Fall {
    std::string body, meldung;
  };
  // 1e309 is beyond the range of a double, and %2C is a comma, so the third quantity reads
  // "1,2,3". In the last case each factor passes by itself; only the product, about 10^12, is
  // refused, hence the name of the amount.
  const std::vector<Fall> faelle = {
      {"name=X&quantity=1e14&unit_price_net=10", "„Menge“"},
      {"name=X&quantity=1&unit_price_net=abc", "„Einzelpreis netto“: «abc» ist keine gültige Zahl."},
      {"name=X&quantity=1&unit_price_net=1e309", "„Einzelpreis netto“"},
      {"name=X&quantity=1%2C2%2C3&unit_price_net=1", "„Menge“: «1,2,3» ist keine gültige Zahl."},
      {"name=X&quantity=NaN&unit_price_net=1", "„Menge“"},
      {"name=X&quantity=1&unit_price_net=1&discount_pct=150", "„Rabatt %“"},
      {"name=X&quantity=1&unit_price_net=1&tax_rate=150", "„Steuersatz“"},
      {"name=X&quantity=999999&unit_price_net=999999", "„Positionsbetrag“"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.body);
    auto x = e.chef.postForm(e.pfad(e.re, "/items/new"), "_ajax=1&" + f.body);
    EXPECT_EQ(x.status, 400);
    // The search runs over the raw body, so the German quotation marks must stand there as plain
    // UTF-8, not as JSON escapes.
    EXPECT_NE(x.body.find(f.meldung), std::string::npos) << x.body;
  }
  // a change of a line is refused the same way
  auto u = e.chef.postForm(e.pfad(e.re, "/items/" + std::to_string(vorher[0]) + "/edit"),
                           "_ajax=1&name=Tisch&quantity=1e14&unit_price_net=10");
  EXPECT_EQ(u.status, 400);
  // Covers the refused additions of the loop as well: no new id may have appeared.
  EXPECT_EQ(e.zeilen(e.re), vorher);
  // The ids would stay the same after a wrongly accepted edit, so the quantity itself is read; it
  // must still be the 1 of the fixture.
  EXPECT_DOUBLE_EQ(e.db.queryRow("SELECT `quantity` FROM `document_items` WHERE `id` = ?", {vorher[0]}).get<double>(0), 1);
}

TEST(Belegpositionen, TexteWerdenBeimEingangGeprueft) {
  Editor e;
  const auto vorher = e.zeilen(e.re);
  // a byte that is no UTF-8: refused, the field named, nothing stored
  auto x = e.chef.postForm(e.pfad(e.re, "/items/new"), "_ajax=1&name=Preis%FF&quantity=1&unit_price_net=1");
  EXPECT_EQ(x.status, 400);
  EXPECT_NE(x.body.find("Das Feld „name“ enthält Zeichen, die kein gültiges UTF-8 sind."), std::string::npos) << x.body;
  EXPECT_EQ(e.zeilen(e.re), vorher);
  // noncharacters and control characters are dropped, line breaks kept
  auto ok = e.chef.postForm(e.pfad(e.re, "/items/new"),
                            "_ajax=1&name=Bohrer%EF%BF%BE%01&description=Zeile+1%0D%0AZeile+2%07&quantity=1&"
                            "unit_price_net=1");
  // Has to hold before the next step, which would otherwise pick up an old line as the new one.
  ASSERT_EQ(ok.status, 200) << ok.body;
  // New lines go to the end of the document, so the last id is the one just added.
  const int64_t neu = e.zeilen(e.re).back();
  auto z = e.db.queryRow("SELECT `name`, `description` FROM `document_items` WHERE `id` = ?", {neu});
  // The name was sent with U+FFFE and the control character 01 behind it, the description with a
  // 07 at its end; the readable text must remain unchanged, including CR and LF.
  EXPECT_EQ(z.get<std::string>(0), "Bohrer");
  EXPECT_EQ(z.get<std::string>(1), "Zeile 1\r\nZeile 2");
}

TEST(Belegpositionen, TextlaengenMitBezug) {
  Editor e;
  const std::string lang5000(5000, 'x');
  struct Fall {
    std::string feld;
    size_t laenge;
    std::string fehler;
  };
  // Each field is tried exactly at its limit and one character above it, so a shifted comparison
  // fails in one of the two cases.
  for (const auto& f : std::vector<Fall>{
           {"description", 5000, ""},
           {"description", 5001, "Die ausführliche Beschreibung ist zu lang: 5001 von höchstens 5.000 Zeichen"},
           {"short_description", 255, ""},
           {"short_description", 256, "Die Kurzbeschreibung ist zu lang: 256 von höchstens 255 Zeichen"}}) {
    // "ä" is two bytes but one character
    std::string text(f.laenge - 1, 'a');
    // One "ä" and `laenge` - 1 letters make `laenge` characters but one byte more. At 255
    // characters the text has 256 bytes and must still pass, so characters are what counts.
    text = "%C3%A4" + text;
    auto x = e.chef.postForm(e.pfad(e.re, "/items/new"), "_ajax=1&name=T&" + f.feld + "=" + text);
    if (f.fehler.empty()) {
      EXPECT_EQ(x.status, 200) << f.feld << f.laenge;
    } else {
      EXPECT_EQ(x.status, 400);
      EXPECT_EQ(e.json(x).at("error").as_string(), f.fehler);
    }
  }
  // a stored text beyond the limit may stay or shrink, not grow
  const int64_t zeile = e.zeilen(e.re)[0];
  // Written straight to the table, because the handler would refuse 6000 characters on a line
  // whose stored text is within the limit.
  e.db.exec("UPDATE `document_items` SET `description` = ? WHERE `id` = ?", {std::string(6000, 'y'), zeile});
  // The order matters, as each accepted edit becomes the new reference: 6000 equals the stored
  // length, 5500 shrinks it, and after that even 6000 would be growth. 6001 is refused.
  for (auto [laenge, status] : {std::pair{6000, 200}, std::pair{5500, 200}, std::pair{6001, 400}}) {
    auto x = e.chef.postForm(e.pfad(e.re, "/items/" + std::to_string(zeile) + "/edit"),
                             "_ajax=1&name=Tisch&quantity=1&unit_price_net=100&tax_rate=19&description=" +
                                 std::string(laenge, 'y'));
    EXPECT_EQ(x.status, status) << laenge;
  }
}

TEST(Belegpositionen, AendernLoeschenUndSortieren) {
  Editor e;
  auto ids = e.zeilen(e.re);
  auto x = e.chef.postForm(e.pfad(e.re, "/items/" + std::to_string(ids[1]) + "/edit"),
                           "_ajax=1&name=Stuhl&quantity=3&unit_price_net=10&tax_rate=0&discount_pct=10");
  ASSERT_EQ(x.status, 200) << x.body;
  auto o = e.json(x);
  // 3 × 10 = 30, less 10 % is 27.
  EXPECT_DOUBLE_EQ(o.at("item").at("line_net").to_number<double>(), 27);
  // a rate of 0 without category becomes "Z"
  EXPECT_EQ(o.at("item").at("tax_category").as_string(), "Z");
  // The untouched line gives 100 and the changed one 27.
  EXPECT_DOUBLE_EQ(o.at("totals").at("subtotal_net").to_number<double>(), 127);
  // Tax falls on the first line only: 100 × 1.19 + 27 = 146.
  EXPECT_DOUBLE_EQ(o.at("totals").at("total_gross").to_number<double>(), 146);

  // 7, x, 0, 7, 3: the named lines first, then the others in their order
  int64_t dritte = e.json(e.chef.postForm(e.pfad(e.re, "/items/new"), "_ajax=1&name=Bank"))
                       .at("item")
                       .at("id")
                       .as_int64();
  const std::string z = std::to_string(dritte), b = std::to_string(ids[1]);
  auto ro = e.chef.postForm(e.pfad(e.re, "/items/reorder"),
                            "item_id[]=" + z + "&item_id[]=x&item_id[]=0&item_id[]=" + z + "&item_id[]=" + b);
  ASSERT_EQ(ro.status, 200) << ro.body;
  // The third line is named twice but placed once, "x" and 0 are skipped, and the first line,
  // which was not named, moves to the end.
  EXPECT_EQ(e.zeilen(e.re), (std::vector<int64_t>{dritte, ids[1], ids[0]}));
  // The answer maps each line id, as a text key, to its new position; positions count from 1, so
  // the last of three is 3.
  EXPECT_EQ(e.json(ro).at("positions").at(std::to_string(ids[0])).as_int64(), 3);

  auto del = e.chef.postForm(e.pfad(e.re, "/items/" + b + "/delete"), "_ajax=1");
  ASSERT_EQ(del.status, 200);
  EXPECT_EQ(e.json(del).at("released_subscriptions").as_int64(), 0);
  // The 27 of the deleted line are gone. "Bank" was added without a price and contributes nothing,
  // which leaves 100.
  EXPECT_DOUBLE_EQ(e.json(del).at("totals").at("subtotal_net").to_number<double>(), 100);
  auto del2 = e.chef.postForm(e.pfad(e.re, "/items/" + z + "/delete"), "");
  EXPECT_EQ(del2.status, 303);
  EXPECT_EQ(e.flashes(), std::vector<std::string>{"success: Position gelöscht."});
  EXPECT_EQ(e.zeilen(e.re), std::vector<int64_t>{ids[0]});
}

TEST(Belegpositionen, GleicheArtikelZusammenfassen) {
  Editor e;
  int64_t artikel =
      e.db.exec("INSERT INTO `products` (`sku`, `name`, `price_net`) VALUES ('S-1', 'Schraube', 1)").lastInsertId;
  int64_t variante =
      e.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`) VALUES (?, 'S-1-D', 1)", {artikel})
          .lastInsertId;
  // Two separate lines with the same variant and the same terms, 2 pieces each, give the merge
  // something to join; the fixture's lines have no article.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(e.chef.postForm(e.pfad(e.re, "/items/new"), "_ajax=1&quantity=2&variant_id=" + std::to_string(variante))
                  .status,
              200);
  auto x = e.chef.postForm(e.pfad(e.re, "/zusammenfassen"), "");
  EXPECT_EQ(x.status, 303);
  EXPECT_EQ(x.location(), e.pfad(e.re, ""));
  EXPECT_EQ(e.flashes(), std::vector<std::string>{"success: 1 Position(en) zusammengefasst."});
  // The merged quantity must be 2 + 2 = 4. The sum would be 4 without a merge too, so it guards
  // against lost pieces, while the message above shows that lines were joined.
  EXPECT_EQ(e.db.queryRow("SELECT SUM(`quantity`) FROM `document_items` WHERE `document_id` = ? AND `variant_id` = ?",
                          {e.re, variante})
                .get<double>(0),
            4);
  // The log keeps the entity id as text, so the number is bound as a string; one merge leaves one
  // entry, however many lines it joins.
  EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'items_merged' AND `entity_id` = ?",
                          {std::to_string(e.re)})
                .get<int64_t>(0),
            1);
}

TEST(Belegpositionen, PostFormTruthy) {
  struct Fall {
    std::string body;
    bool erwartet;
  };
  // A plus sign decodes to a space, so surrounding blanks and upper or lower case do not matter.
  // With several values one accepted value is enough; a number other than 1 does not count.
  for (const auto& f : std::vector<Fall>{{"x=+Yes+", true},
                                          {"x=ON", true},
                                          {"x=1", true},
                                          {"x=0&x=1", true},
                                          {"x=2", false},
                                          {"x=", false},
                                          {"y=1", false}}) {
    // The query string carries x=1 in every case, so the cases expecting false also show that only
    // the body is consulted.
    auto r = httpd::newRequest("POST", "/?x=1", f.body);
    // Type and length must be set before parseForm, which needs them to read the body as form
    // fields.
    r->header.set("Content-Type", "application/x-www-form-urlencoded");
    r->contentLength = int64_t(f.body.size());
    r->parseForm();
    EXPECT_EQ(postFormTruthy(*r, "x"), f.erwartet) << f.body;
  }
}

}  // namespace
}  // namespace kh::web
