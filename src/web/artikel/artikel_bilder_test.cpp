// The pictures of an article through the real server, and what the tabs of
// the edit page show a restricted user.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/artikel/artikelbilder.h"
#include "betriebe/stamm/zugriff.h"
#include "betriebe/lager/lager.h"
#include "bilder/testbilder.h"
#include "schema/spalten.h"
#include "web/artikel/artikel_tabs.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;
namespace bt = betriebe::testbasis;
namespace tb = bilder::testbilder;

// A server environment with a browser logged in as a user who holds every right. The browser can
// be built from *this because the base is complete before the members are initialised. Source
// pictures go to a directory of their own, so a test can check what lies in the uploads folder.
struct BilderStand : Umgebung {
  Browser b{*this};
  testutil::TempDir quelle;
  BilderStand() {
    // The program creates its uploads folder at start.
    std::filesystem::create_directories(dir.file("uploads"));
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(b.anmelden("chef").status, 303);
  }
  // Reads the first column of the row as an integer, which serves both for counts and for looking
  // up ids.
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return db.queryRow(sql, p).get<int64_t>(0); }
};

// A multipart post of the upload form; an empty name sends no file part.
Antwort hochladen(Browser& b, int64_t artikel, const std::string& datei, const std::string& inhalt,
                  const std::string& variante = "", const std::string& alt = "Ansicht <vorn>") {
  // The form check needs the token from this cookie. A browser that has none yet fetches the login
  // page first, as it would otherwise post an empty token.
  if (!b.cookies.count(auth::kCSRFCookie)) b.get("/login");
  const std::string grenze = "----kh-bildgrenze";
  std::string body;
  // Appends one text part to the body: the boundary line, its header, a blank line and the value.
  // The line ends must be CRLF, as multipart bodies require.
  auto feld = [&](const std::string& k, const std::string& v) {
    body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  };
  feld("csrf_token", b.cookies[auth::kCSRFCookie]);
  feld("alt_text", alt);
  // A position the server must not take over: the first picture of an article is expected at 1
  // although 3 is posted.
  feld("position", "3");
  if (!variante.empty()) feld("variant_id", variante);
  // With no name the part is left out altogether, which is how the handler comes to find no file
  // named image. The content type is the same for every file, so it says nothing about the picture
  // format.
  if (!datei.empty())
    body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" + datei +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + inhalt + "\r\n";
  // Two dashes after the boundary close the body. The header below names the boundary without the
  // two dashes that precede it in the body.
  body += "--" + grenze + "--\r\n";
  return b.anfrage("POST", "/betriebe/products/" + std::to_string(artikel) + "/images", body,
                   {{"Content-Type", "multipart/form-data; boundary=" + grenze}});
}

// An alt text one character over its column stores no picture; one at the
// limit is kept whole.
TEST(ArtikelBilder, AltTextInDerLaengeSeinerSpalte) {
  BilderStand s;
  auto a = bt::neuerArtikel(s.db, "BILD-ALT");
  const std::string seite = "/betriebe/products/" + std::to_string(a.id) + "/edit";
  // The limit is read from the schema, so the test follows the column if its length changes. It
  // has to be positive, since it is used below as a string length.
  const int64_t n = schema::Spaltenlaenge("product_images", "alt_text");
  ASSERT_GT(n, 0);
  // The form must announce the same limit as the server enforces.
  EXPECT_TRUE(enthaelt(s.b.get(seite).body, "name=\"alt_text\" placeholder=\"Alt-Text (optional)\" maxlength=\"" +
                                                std::to_string(n) + "\""));
  std::string png = tb::machen(s.quelle, "-size 40x20 gradient:red-blue", "alt.png");
  ASSERT_FALSE(png.empty());
  // One character too many, with a valid picture, so that the alt text alone can be the reason for
  // the refusal.
  auto r = hochladen(s.b, a.id, "alt.png", png, "", std::string(size_t(n + 1), 'a'));
  EXPECT_EQ(r.location(), seite);
  // The post is answered with a redirect that is not followed here; the flash message shows on the
  // next page fetched.
  EXPECT_TRUE(enthaelt(s.b.get(seite).body, "Upload fehlgeschlagen: Alt-Text: höchstens " + std::to_string(n) + " Zeichen"));
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `product_images`"), 0);
  hochladen(s.b, a.id, "alt.png", png, "", std::string(size_t(n), 'a'));
  // Compares the whole text, so a shortened alt text would count as 0.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `product_images` WHERE `alt_text` = ?", {std::string(size_t(n), 'a')}), 1);
}

// Follows one picture through its life: upload, audit entry, edit page, delivery in both sizes,
// removal and a second removal that has to fail politely.
TEST(ArtikelBilder, HochladenAnzeigenAusliefernUndLoeschen) {
  BilderStand s;
  auto a = bt::neuerArtikel(s.db, "BILD1");
  const std::string seite = "/betriebe/products/" + std::to_string(a.id) + "/edit";
  std::string png = tb::machen(s.quelle, "-size 1600x800 gradient:red-blue", "a.png");
  ASSERT_FALSE(png.empty());

  auto r = hochladen(s.b, a.id, "a.png", png);
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), seite);
  auto nachUpload = s.b.get(seite);
  auto fehler = nachUpload.body.find("fehlgeschlagen");
  // The text after << is evaluated only on failure, so substr never runs with npos, which would
  // throw.
  ASSERT_EQ(fehler, std::string::npos) << nachUpload.body.substr(fehler, 200);
  EXPECT_TRUE(enthaelt(nachUpload.body, "Bild hochgeladen."));
  // The article is new and has had one upload, so this finds exactly that picture.
  int64_t bild = s.zahl("SELECT `id` FROM `product_images` WHERE `product_id` = ?", {a.id});
  EXPECT_EQ(s.zahl("SELECT `position` FROM `product_images` WHERE `id` = ?", {bild}), 1);  // not the posted 3
  // The handler logs the id as text, hence the comparison with a string.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'upload' AND `entity_type` = 'product_image' "
                   "AND `entity_id` = ?",
                   {std::to_string(bild)}),
            1);

  auto form = s.b.get(seite);
  const std::string datei = "/betriebe/product-images/" + std::to_string(bild) + "/file";
  // The alt text was posted as "Ansicht <vorn>" and must reach the page escaped, or it would break
  // the markup.
  EXPECT_TRUE(enthaelt(form.body, "src=\"" + datei + "?thumb=1\" alt=\"Ansicht &lt;vorn&gt;\""));
  EXPECT_TRUE(enthaelt(form.body, "Position 1 (Hauptbild)"));
  EXPECT_TRUE(enthaelt(form.body, "action=\"/betriebe/product-images/" + std::to_string(bild) + "/delete\""));
  // Three empty places offer the upload form.
  size_t formulare = 0;
  // Counts the upload forms by their action; searching on from p + 1 keeps the same hit from being
  // found twice. Of four places one is filled, which leaves three forms.
  for (size_t p = form.body.find("/images\" enctype"); p != std::string::npos;
       p = form.body.find("/images\" enctype", p + 1))
    ++formulare;
  EXPECT_EQ(formulare, 3u);

  // The large version, the thumbnail with thumb=1 only.
  auto gross = s.b.get(datei), thumb = s.b.get(datei + "?thumb=1"), keinThumb = s.b.get(datei + "?thumb=true");
  ASSERT_EQ(gross.status, 200);
  ASSERT_EQ(thumb.status, 200);
  // A PNG was uploaded, but the file delivered starts with the two bytes that open a JPEG:
  // pictures are converted when stored.
  EXPECT_EQ(gross.body.substr(0, 2), "\xFF\xD8");
  EXPECT_LT(thumb.body.size(), gross.body.size());
  // Any value other than 1 gets the large version, here "true".
  EXPECT_EQ(keinThumb.body, gross.body);
  auto pfad = s.dir.file("thumb.jpg");
  testutil::writeFile(pfad, thumb.body);
  // The preview keeps the proportions: 1600 × 800 divided by 6⅔ gives 240 × 120.
  EXPECT_EQ(tb::identify(pfad, "%m %w %h"), "JPEG 240 120");
  // Two different ways to the same answer: 999 is a number without a picture, x is no number at
  // all.
  EXPECT_EQ(s.b.get("/betriebe/product-images/999/file").status, 404);
  EXPECT_EQ(s.b.get("/betriebe/product-images/x/file").status, 404);

  // Delete, then delete again.
  auto weg = s.b.postForm(datei.substr(0, datei.size() - 5) + "/delete");
  ASSERT_EQ(weg.status, 303);
  // The picture's row is gone by now, so the way back to the edit page depends on the article id
  // that the repository returns from the deletion.
  EXPECT_EQ(weg.location(), seite);
  EXPECT_TRUE(enthaelt(s.b.get(seite).body, "Bild entfernt."));
  EXPECT_EQ(s.b.get(datei).status, 404);
  auto nochmal = s.b.postForm("/betriebe/product-images/" + std::to_string(bild) + "/delete");
  // The second deletion throws before an article is known, so the redirect goes to the product
  // list and the message appears there.
  EXPECT_EQ(nochmal.location(), "/betriebe/products");
  EXPECT_TRUE(enthaelt(s.b.get("/betriebe/products").body, "Löschen fehlgeschlagen: Bild nicht gefunden"));
}

// Each refused upload must leave nothing behind: no row, no audit entry and no folder below
// uploads.
TEST(ArtikelBilder, AbgelehnteUploadsSpeichernNichts) {
  BilderStand s;
  auto a = bt::neuerArtikel(s.db, "BILD2");
  auto fremd = bt::neuerArtikel(s.db, "BILD3");
  std::string png = tb::machen(s.quelle, "-size 40x30 xc:green", "g.png");
  ASSERT_FALSE(png.empty());
  // An empty datei sends no file part and an empty variante no variant_id. The two oversized
  // pictures claim 10,000,000,000 and 900,000,000 pixels, both above the limit of 40,000,000. The
  // last case sends a valid picture, so only the variant of the other article can be the reason
  // for its refusal.
  struct Fall {
    std::string name, datei, inhalt, variante, meldung;
  } faelle[] = {
      {"ohne Datei", "", "", "", "Keine Datei hochgeladen."},
      {"Text als .jpg", "t.jpg", "kein Bild, nur Text", "", "Upload fehlgeschlagen: Bildformat nicht unterstützt"},
      {"SVG als .png", "s.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>", "",
       "Upload fehlgeschlagen: Bildformat nicht unterstützt"},
      // Too large is said as such, not as an unknown format.
      {"Pixelbombe", "p.png", tb::pngKopf(100000, 100000), "",
       "Upload fehlgeschlagen: Bild zu groß, höchstens 40.000.000 Bildpunkte"},
      {"30000 × 30000", "q.png", tb::pngKopf(30000, 30000), "",
       "Upload fehlgeschlagen: Bild zu groß, höchstens 40.000.000 Bildpunkte"},
      {"Variante eines anderen Artikels", "g.png", png, std::to_string(fremd.variante),
       "Upload fehlgeschlagen: Variante nicht gefunden"},
  };
  const std::string seite = "/betriebe/products/" + std::to_string(a.id) + "/edit";
  for (const auto& f : faelle) {
    auto r = hochladen(s.b, a.id, f.datei, f.inhalt, f.variante);
    // Refusals are redirects as well, so the status cannot tell them from a success; the message
    // and the counts after the loop do.
    ASSERT_EQ(r.status, 303) << f.name;
    EXPECT_EQ(r.location(), seite) << f.name;
    EXPECT_TRUE(enthaelt(s.b.get(seite).body, f.meldung)) << f.name;
  }
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `product_images`"), 0);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'product_image'"), 0);
  std::error_code ec;
  // The folder for products must not even have been created. The check after it makes sure that
  // uploads itself exists, as its absence would make this one pass for the wrong reason.
  EXPECT_FALSE(std::filesystem::exists(s.dir.file("uploads") + "/betriebe/products", ec));
  EXPECT_TRUE(std::filesystem::exists(s.dir.file("uploads"), ec));
  // Without the right key, or without a valid token, nothing is stored.
  s.benutzer("leser", R"({"betriebe.view":true})");
  // A second browser with its own cookies, so the administrator's session is left alone.
  Browser leser(s);
  ASSERT_EQ(leser.anmelden("leser").status, 303);
  // The same valid picture as above, so the 403 comes from the missing right and not from the
  // content.
  EXPECT_EQ(hochladen(leser, a.id, "g.png", png).status, 403);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `product_images`"), 0);
}

// Checks the distribution of pictures over the places directly, without a server or database.
TEST(ArtikelBilder, PlaetzeNachPosition) {
  // Without the third argument the picture belongs to the article itself, otherwise to that
  // variant.
  auto bild = [](int64_t id, int64_t pos, std::optional<int64_t> variante = {}) {
    betriebe::ProductImage b;
    b.ID = id;
    b.Position = pos;
    b.VariantID = variante;
    return b;
  };
  // Repository order: the article's own pictures, then the variants'.
  auto slots = productImageSlots({bild(1, 1), bild(2, 3), bild(3, 3), bild(4, 5), bild(5, 2, 7)});
  // There are four places however many pictures come in. Picture 1 takes the first. Pictures 2 and
  // 3 both claim the third, and the earlier in the list wins. Picture 4 at position 5 lies beyond
  // the last place. Picture 5 belongs to variant 7, so the second place stays empty.
  ASSERT_EQ(slots.size(), 4u);
  struct Erwartet {
    int64_t position, bild;  // 0: empty
  } erwartet[] = {{1, 1}, {2, 0}, {3, 2}, {4, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(slots[i].Position, erwartet[i].position);
    // An empty place has no picture to ask for its id and is compared as 0.
    EXPECT_EQ(slots[i].Image ? slots[i].Image->ID : 0, erwartet[i].bild) << i;
    EXPECT_EQ(slots[i].IsMain(), i == 0);
  }
}

// Prices, shops and receipts are set up once for each of two businesses. The same page is then
// read by a user assigned to the first and by the administrator, so that every hidden value is
// also proven to exist.
TEST(ArtikelTabs, EingeschraenkterBenutzerSiehtNurEigeneBetriebe) {
  BilderStand s;
  int64_t b1 = s.betrieb("Eigener Betrieb"), b2 = s.betrieb("Fremder Betrieb");
  int64_t u = s.benutzer("lager", R"({"betriebe.view":true,"betriebe.products":true,"betriebe":true})");
  // This assignment is what narrows the user's view; the keys granted above name no business.
  betriebe::SetUserBetriebIDs(s.db, u, {b1});
  int64_t eigen = bt::neuesLager(s.db, "EIG", b1), fremd = bt::neuesLager(s.db, "FRE", b2);
  auto a = bt::neuerArtikel(s.db, "TAB1");
  // The third price has business 0, which the page shows as "alle Betriebe" and which the
  // restricted user sees too.
  s.db.exec("INSERT INTO `platform_prices` (`variant_id`, `betrieb_id`, `price_net`) VALUES (?, ?, 11.1111), "
            "(?, ?, 22.2222), (?, 0, 33.3333)",
            {a.variante, b1, a.variante, b2, a.variante});
  s.db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`, `is_active`) VALUES "
            "(?, 'Eigenshop', 'other', 'https://a.example', 1), (?, 'Fremdshop', 'other', 'https://b.example', 1)",
            {b1, b2});
  // The amounts give distinct totals to search for: 2 × 3.5 = 7,00 for the own warehouse and 4 ×
  // 9.25 = 37,00 for the other. The later date belongs to the other warehouse, so the two users
  // must get different latest receipts.
  s.db.exec("INSERT INTO `goods_receipts` (`product_id`, `variant_id`, `warehouse_id`, `supplier_name`, `quantity`, "
            "`unit_cost_net`, `received_date`) VALUES (?, ?, ?, 'Lieferant Eigen', 2, 3.5, '2026-01-02'), "
            "(?, ?, ?, 'Lieferant Fremd', 4, 9.25, '2026-02-03')",
            {a.id, a.variante, eigen, a.id, a.variante, fremd});
  const std::string seite = "/betriebe/products/" + std::to_string(a.id) + "/edit";

  Browser b(s);
  ASSERT_EQ(b.anmelden("lager").status, 303);
  auto eigene = b.get(seite);
  ASSERT_EQ(eigene.status, 200);
  for (const char* sichtbar : {"11,1111", "33,3333", "alle Betriebe", "Eigenshop", "Lieferant Eigen", "7,00 €"})
    EXPECT_TRUE(enthaelt(eigene.body, sichtbar)) << sichtbar;
  // The total is searched for as well, since a sum over all receipts would give away the other
  // business even with its rows hidden.
  for (const char* verborgen : {"22,2222", "Fremder Betrieb", "Fremdshop", "Lieferant Fremd", "37,00"})
    EXPECT_FALSE(enthaelt(eigene.body, verborgen)) << verborgen;

  // The administrator sees both, the newest receipt first.
  auto alle = s.b.get(seite).body;
  EXPECT_TRUE(enthaelt(alle, "22,2222"));
  EXPECT_TRUE(enthaelt(alle, "Fremdshop"));
  auto fremdPos = alle.find("Lieferant Fremd"), eigenPos = alle.find("Lieferant Eigen");
  // Without this check a missing supplier would only show up as a puzzling comparison of
  // positions.
  ASSERT_NE(fremdPos, std::string::npos);
  EXPECT_LT(fremdPos, eigenPos);
  EXPECT_TRUE(enthaelt(alle, "Letzter Wareneingang (Lieferant Fremd): 9,2500 € netto."));

  // The purchase-price suggestion of the first tab follows the same scope;
  // an article without receipts offers no "übernehmen".
  EXPECT_TRUE(enthaelt(eigene.body, "Letzter Wareneingang: 3,50 € (02.01.2026)"));
  // The administrator gets the February receipt as the latest; the restricted user got the one
  // from January, the latest within reach.
  EXPECT_TRUE(enthaelt(alle, "Letzter Wareneingang: 9,25 € (03.02.2026)"));
  for (const auto* html : {&eigene.body, &alle}) {
    EXPECT_TRUE(enthaelt(*html, "id=\"ek-uebernehmen\""));
    EXPECT_TRUE(enthaelt(*html, "id=\"ek-tab-uebernehmen\""));
  }
  // The counterpart: a new article has no receipts, so neither the suggestion nor its buttons may
  // appear.
  auto ohne = bt::neuerArtikel(s.db, "TAB2");
  auto leer = s.b.get("/betriebe/products/" + std::to_string(ohne.id) + "/edit").body;
  EXPECT_TRUE(enthaelt(leer, "Noch keine Wareneingänge."));
  for (const char* fehlt : {"ek-uebernehmen", "ek-tab-uebernehmen", "Letzter Wareneingang"})
    EXPECT_FALSE(enthaelt(leer, fehlt)) << fehlt;
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

// Books stock in two warehouses and checks that a restricted user gets only the movements of the
// own one, that each links to its document, and that batches appear only for an article that
// tracks them.
TEST(ArtikelTabs, VariantenBestandBewegungenUndChargen) {
  BilderStand s;
  int64_t b1 = s.betrieb("Eigener Betrieb"), b2 = s.betrieb("Fremder Betrieb");
  int64_t u = s.benutzer("lager2", R"({"betriebe":true,"betriebe.products":true})");
  betriebe::SetUserBetriebIDs(s.db, u, {b1});
  int64_t eigen = bt::neuesLager(s.db, "EIG", b1), fremd = bt::neuesLager(s.db, "FRE", b2);
  auto a = bt::neuerArtikel(s.db, "VAR1");
  betriebe::StockRepository lager(s.db);
  // Quantities carry their sign, so "out" is passed as -2. The reference type and id decide the
  // link: goods_receipt 7 leads to the receipt, credit_note 12 to /betriebe/invoices/12, and
  // manual with id 0 to nothing.
  lager.Move(a.variante, eigen, "in", 5, "goods_receipt", 7, "WE eigen", 0);
  lager.Move(a.variante, fremd, "in", 3, "goods_receipt", 8, "WE fremd", 0);
  lager.Move(a.variante, eigen, "return", 1, "credit_note", 12, "Gutschrift", 0);
  lager.Move(a.variante, eigen, "out", -2, "manual", 0, "Bruch", 0);
  const std::string seite = "/betriebe/products/" + std::to_string(a.id) + "/edit";

  Browser b(s);
  ASSERT_EQ(b.anmelden("lager2").status, 303);
  auto eigene = b.get(seite).body;
  // Three of the four movements belong to the own warehouse, hence the count of 3.
  for (const char* sichtbar : {"href=\"/betriebe/goods-receipts/7\">WE eigen</a>",
                               "href=\"/betriebe/invoices/12\">Gutschrift</a>", "text-bg-success\">Rücknahme</span>",
                               "Bewegungen anzeigen (3)", "Lager EIG (EIG)"})
    EXPECT_TRUE(enthaelt(eigene, sichtbar)) << sichtbar;
  EXPECT_FALSE(enthaelt(eigene, "WE fremd"));
  EXPECT_FALSE(enthaelt(eigene, "Lager FRE"));
  EXPECT_FALSE(enthaelt(eigene, "/betriebe/invoices/0"));  // a manual booking has no link
  EXPECT_TRUE(enthaelt(eigene, ">Bruch<") || enthaelt(eigene, "Bruch</td>"));

  auto alle = s.b.get(seite).body;
  EXPECT_TRUE(enthaelt(alle, "WE fremd"));
  EXPECT_TRUE(enthaelt(alle, "Bewegungen anzeigen (4)"));
  // The sum runs over both warehouses: 5 + 3 + 1 - 2 = 7.
  EXPECT_TRUE(enthaelt(alle, "<td>Summe</td><td class=\"text-end\">7"));

  // Batches and best-before dates, only where the article tracks them.
  auto c = bt::neuerArtikel(s.db, "VAR2", true, false, true);
  betriebe::Spur spur;
  spur.Charge = "CH-42";
  spur.MHD = "2099-05-01";
  // The batch and the date travel with the movement; the page is expected to show them, the date
  // as 01.05.2099.
  lager.MoveBinSpur(c.variante, eigen, 0, false, "in", 4, "manual", 0, "", 0, spur);
  auto charge = s.b.get("/betriebe/products/" + std::to_string(c.id) + "/edit").body;
  EXPECT_TRUE(enthaelt(charge, "<h3 class=\"h6\">Chargen</h3>"));
  EXPECT_TRUE(enthaelt(charge, "CH-42"));
  EXPECT_TRUE(enthaelt(charge, "01.05.2099"));
  // The first article tracks no batches, so its page must not have the heading.
  EXPECT_FALSE(enthaelt(alle, "<h3 class=\"h6\">Chargen</h3>"));
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

// Adds an attribute value, saves a variant that uses it, and checks that the edit page brings both
// back in its forms.
TEST(ArtikelTabs, VariantenformulareMitAttributen) {
  BilderStand s;
  auto a = bt::neuerArtikel(s.db, "ATT1");
  const std::string pid = std::to_string(a.id), seite = "/betriebe/products/" + pid + "/edit";
  // Takes an attribute the fresh database already holds; the test creates none itself.
  int64_t attribut = s.zahl("SELECT MIN(`id`) FROM `product_attributes`");
  ASSERT_EQ(s.b.postForm("/betriebe/attribute-values/add",
                         "product_id=" + pid + "&attribute_id=" + std::to_string(attribut) + "&value=Smaragd")
                .location(),
            seite);
  int64_t wert = s.zahl("SELECT `id` FROM `product_attribute_values` WHERE `value` = 'Smaragd'");
  // The id 0 asks for a new variant. The first attribute_values[] is empty, as from a selection
  // left open, and must not disturb the second. The price is typed with a decimal comma.
  s.b.postForm("/betriebe/variants/save", "id=0&product_id=" + pid + "&sku=ATT1-G&name_suffix=Gr%C3%BCn&price_net=2,5" +
                                              "&attribute_values[]=&attribute_values[]=" + std::to_string(wert) +
                                              "&is_active=1");
  int64_t v = s.zahl("SELECT `id` FROM `product_variants` WHERE `sku` = 'ATT1-G'");
  auto body = s.b.get(seite).body;
  // The page holds a form for each variant, so the search is narrowed to the block of this one; a
  // hit elsewhere would prove nothing. If the block is missing, substr throws and the test fails.
  auto block = body.substr(body.find("id=\"variante-" + std::to_string(v) + "\""));
  // The block ends at the stock section, or at the note that there is no stock. If neither is
  // found, npos keeps the rest of the page.
  block = block.substr(0, block.find("data-bestand") == std::string::npos ? block.find("Noch kein Bestand")
                                                                            : block.find("data-bestand"));
  EXPECT_TRUE(enthaelt(block, "<option value=\"" + std::to_string(wert) + "\" selected>Smaragd</option>"));
  // Typed as 2,5 and shown again with two decimals.
  EXPECT_TRUE(enthaelt(block, "name=\"price_net\" value=\"2,50\""));
  EXPECT_TRUE(enthaelt(block, "/betriebe/variants/" + std::to_string(v) + "/delete"));
  // The default variant has no delete form; the new-variant form offers the value unselected.
  EXPECT_FALSE(enthaelt(body, "/betriebe/variants/" + std::to_string(a.variante) + "/delete"));
  // From here to the end of the page; the value must be offered without being selected.
  auto neu = body.substr(body.find("id=\"neue-variante\""));
  EXPECT_TRUE(enthaelt(neu, "<option value=\"" + std::to_string(wert) + "\">Smaragd</option>"));
  // The suggested SKU is built from the article's own, ATT1.
  EXPECT_TRUE(enthaelt(neu, "placeholder=\"ATT1-VAR\""));
  EXPECT_TRUE(enthaelt(body, "id=\"neuer-attributwert\""));
}

}  // namespace
}  // namespace kh::web
