// The subscription product and category pages through the router: the
// reading of the form fields, the category of another business dropped,
// the refusals, duplicating, deleting and the categories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

// Fixture for the tests below: BelegBasis supplies the database, the businesses a and fremd and
// the signed-in client chef, and this adds a posting helper and a column reader. Tests that need
// the raw answer go to chef directly.
struct ProduktSeiten : testbasis::BelegBasis {
  explicit ProduktSeiten(const testutil::MariaDBServer* maria = nullptr) : BelegBasis(maria) {}
  // For posts that end in a redirect: expects a 303, hands out the target if ziel is given and
  // returns the one flash message left for chef. A refusal that shows the form again answers 200
  // and would fail here, so those cases call postForm themselves. The checks are EXPECT, so the
  // message is still returned after a wrong status.
  std::string senden(const std::string& pfad, const std::string& form, std::string* ziel = nullptr) {
    auto r = chef.postForm(pfad, form);
    EXPECT_EQ(r.status, 303) << pfad << " " << r.body;
    if (ziel) *ziel = r.location();
    return testbasis::einFlash(chef);
  }
  // Reads one column of a product as text, with SQL NULL arriving as the word NULL. The column
  // name is pasted into the statement because a name can't be bound, so pass only fixed column
  // names. The search isn't limited to one business: the article number must be unique among the
  // test's rows.
  std::string spalte(const std::string& nummer, const std::string& feld) {
    return wert("SELECT CAST(`" + feld + "` AS CHAR) FROM `subscription_products` WHERE `article_number` = ?", {nummer});
  }
};

// Carries the fixture for the parametrised tests; stand() gives the one for the database of the
// current run.
class AboProduktSeitenBeide : public testbasis::AufBeidenDatenbanken<ProduktSeiten> {};

TEST_P(AboProduktSeitenBeide, FormularfelderUndKategorie) {
  ProduktSeiten& u = stand();
  // Category of the other business, kept for the refusal cases further down, where its id is sent
  // as category_id.
  const int64_t fremdKat = u.db.exec("INSERT INTO `subscription_product_categories` (`betrieb_id`, `name`) VALUES (?, "
                                     "'Fremd')",
                                     {u.fremd})
                               .lastInsertId;
  auto neu = u.chef.get("/subscriptions/products/new");
  ASSERT_EQ(neu.status, 200) << neu.body;
  // The empty form already proposes an article number, the first of its series.
  EXPECT_NE(neu.body.find("value=\"ABO-0001\""), std::string::npos);
  // Each row holds the posted fields and the columns expected afterwards. %2C is the comma, so
  // 12%2C5 is 12,5 and stored as 12.5; in 1.234%2C5679 the dot groups thousands, giving 1234.5679,
  // and a lone 1.234 is likewise 1234. An empty rate becomes 19, an empty start day NULL, and a
  // monthly product without a given term gets 12 months.
  struct Fall {
    std::string nummer, form;
    std::vector<std::pair<std::string, std::string>> spalten;
  } faelle[] = {
      {"ABO-1", "price_net=12%2C5&tax_rate=&billing_period=month",
       {{"price_net", "12.5"}, {"tax_rate", "19.0"}, {"duration_months", "12"}}},
      {"ABO-2", "price_net=1.234%2C5679&tax_rate=7&billing_period=biweek&min_term_periods=3&notice_period_days=14"
                "&start_day=15&start_date_rule=day_of_month",
       {{"price_net", "1234.5679"}, {"tax_rate", "7.0"}, {"billing_period", "biweek"}, {"min_term_periods", "3"},
        {"notice_period_days", "14"}, {"start_day", "15"}, {"start_date_rule", "day_of_month"}}},
      {"ABO-3", "price_net=1.234&billing_period=quarter&start_day=&is_active=1",
       {{"price_net", "1234.0"}, {"billing_period", "quarter"}, {"start_day", "NULL"}, {"is_active", "1"}}},
  };
  // The plus signs decode to spaces, so the first product is named Plan ABO-1. The list check at
  // the end looks for such a name.
  for (const auto& f : faelle) {
    EXPECT_EQ(u.senden("/subscriptions/products/new", "article_number=" + f.nummer + "&name=Plan+" + f.nummer + "&" + f.form),
              "success: Abo-Produkt angelegt.")
        << f.form;
    for (const auto& [spalte, soll] : f.spalten) {
      const std::string ist = u.spalte(f.nummer, spalte);
      // SQLite keeps whole reals as "1234.0", MariaDB's DECIMAL as "1234.0000": numbers compare as numbers
      char *e1 = nullptr, *e2 = nullptr;
      // The end pointers tell whether strtod used the whole text: 12.5 leaves nothing over, while
      // biweek or NULL stops at the first letter.
      const double x = std::strtod(ist.c_str(), &e1), y = std::strtod(soll.c_str(), &e2);
      // Both texts must be numbers to the last character. The empty check is needed because strtod
      // on an empty text also stops at its end and would pass it off as 0.
      const bool zahlen = !ist.empty() && !soll.empty() && *e1 == '\0' && *e2 == '\0';
      // Numbers may differ by less than 1e-9, so 1234.5679 matches whatever zeros follow it; words
      // such as day_of_month must match exactly.
      EXPECT_TRUE(zahlen ? std::fabs(x - y) < 1e-9 : ist == soll) << f.nummer << " " << spalte << ": " << ist;
    }
  }
  // A rate or price that is no number is refused beside its field, the
  // form with the input again, nothing stored.
  // A price of more places than its column keeps or below 0 likewise.
  for (const auto& [form, feld, grund] :
       std::initializer_list<std::tuple<const char*, const char*, const char*>>{
           {"price_net=10&tax_rate=x", "ap-satz", "ist keine gültige Zahl."},
           {"price_net=zehn&tax_rate=19", "ap-netto", "ist keine gültige Zahl."},
           {"price_net=1%2C23456&tax_rate=19", "ap-netto", "hat zu viele Nachkommastellen (höchstens 4)."},
           {"price_net=-5&tax_rate=19", "ap-netto", "darf nicht negativ sein."}}) {
    // All refused posts share the number ABO-8, which no accepted case uses, so a count of 0 shows
    // that none of them left a row.
    auto r = u.chef.postForm("/subscriptions/products/new", std::string("article_number=ABO-8&name=Plan&") + form);
    EXPECT_EQ(r.status, 200) << form;
    // The message must sit in the element whose id is the field's id plus -fehler, which ties it
    // to the right input and not just to the page.
    EXPECT_NE(r.body.find(std::string("id=\"") + feld + "-fehler\">„"), std::string::npos) << r.body.substr(0, 3000);
    EXPECT_NE(r.body.find(grund), std::string::npos) << form;
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `subscription_products` WHERE `article_number` = 'ABO-8'"), 0);
  }
  // A period or start rule that is none of the choices, a term that is no
  // number or below 0, a category of another business: refused naming the
  // field, not read as the default, 0 or none.
  for (const auto& [form, label] : std::initializer_list<std::pair<std::string, std::string>>{
           {"billing_period=fortnight", "Abrechnungszeitraum"},
           {"start_date_rule=someday", "Beginn der Abonnements"},
           {"min_term_periods=-3", "Mindestlaufzeit"},
           {"notice_period_days=1e6", "Kündigungsfrist"},
           {"start_day=abc", "Tag im Monat"},
           {"category_id=" + std::to_string(fremdKat), "Kategorie"}}) {
    // Number, name and price are valid here, so the refusal can only come from the one field under
    // test. 1e6 is among them because a reader that accepts exponents would take it for a million
    // days.
    auto r = u.chef.postForm("/subscriptions/products/new", "article_number=ABO-8&name=Plan&price_net=1&" + form);
    EXPECT_EQ(r.status, 200) << form;
    // The message quotes the label and then the rejected input, which is why the search text ends
    // with the opening guillemet.
    EXPECT_NE(r.body.find("„" + label + "“: «"), std::string::npos) << form;
    EXPECT_NE(r.body.find("aria-invalid=\"true\""), std::string::npos) << form;
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `subscription_products` WHERE `article_number` = 'ABO-8'"), 0) << form;
  }
  std::string ziel;
  // name=+ decodes to a single space, so a blank name counts as missing. Unlike the field errors
  // above, this refusal redirects back to the empty form with a flash message, and senden can be
  // used.
  EXPECT_EQ(u.senden("/subscriptions/products/new", "article_number=ABO-9&name=+", &ziel),
            "error: Bitte Artikelnummer und Name angeben.");
  EXPECT_EQ(ziel, "/subscriptions/products/new");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `subscription_products` WHERE `article_number` = 'ABO-9'"), 0);
  const auto liste = u.chef.get("/subscriptions/products");
  ASSERT_EQ(liste.status, 200);
  EXPECT_NE(liste.body.find("Plan ABO-2"), std::string::npos);
}

// Follows one product through duplicating and deleting, next to a product of the other business
// that must stay out of reach.
TEST_P(AboProduktSeitenBeide, FremdKopierenLoeschen) {
  ProduktSeiten& u = stand();
  const int64_t p = u.db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`) VALUES (?, "
                              "'ABO-0007', 'Pflege')",
                              {u.a})
                        .lastInsertId;
  // Its number ABO-0001 is in the same series as the own ABO-0007, but it belongs to the other
  // business.
  const int64_t fremd = u.db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`) VALUES "
                                  "(?, 'ABO-0001', 'Fremd')",
                                  {u.fremd})
                            .lastInsertId;
  // Another accessible business's product is not edited from this one.
  const auto r = u.chef.get("/subscriptions/products/" + std::to_string(fremd) + "/edit");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "Keine Berechtigung für dieses Abo-Produkt.\n");
  std::string ziel;
  EXPECT_EQ(u.senden("/subscriptions/products/" + std::to_string(p) + "/duplicate", "", &ziel),
            "success: Abo-Produkt dupliziert. Die Kopie ist aktiv und kann direkt weiterbearbeitet werden.");
  // The copy is found by the suffix added to its name; its id is needed to check the redirect,
  // which leads to the copy's edit page and not the original's.
  const int64_t kopie = u.zahl("SELECT `id` FROM `subscription_products` WHERE `name` = 'Pflege (Kopie)'");
  EXPECT_EQ(ziel, "/subscriptions/products/" + std::to_string(kopie) + "/edit");
  // The copy can't keep the number of the original: after ABO-0007 it gets ABO-0008.
  EXPECT_EQ(u.spalte("ABO-0008", "name"), "Pflege (Kopie)");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'duplicate' AND `entity_type` = "
                   "'subscription_product'"),
            1);
  EXPECT_EQ(u.chef.get(ziel).status, 200);
  // Used by one expired subscription: not deleted.
  u.db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
            "`start_date`, `end_date`, `status`) VALUES (?, 'A-1', ?, ?, '2020-01-01', '2020-12-31', 'ausgelaufen')",
            {u.a, u.kunde, p});
  // A subscription that ended in 2020 still blocks the deletion, since it refers to the product.
  // The message counts such subscriptions, here 1.
  EXPECT_EQ(u.senden("/subscriptions/products/" + std::to_string(p) + "/delete", ""),
            "error: Produkt wird von 1 Abo(s) genutzt und kann nicht gelöscht werden. Stattdessen deaktivieren.");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `subscription_products` WHERE `id` = ?", {p}), 1);
  // The copy can go although the original can't: duplicating doesn't carry over the subscriptions.
  EXPECT_EQ(u.senden("/subscriptions/products/" + std::to_string(kopie) + "/delete", ""), "success: Abo-Produkt gelöscht.");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `subscription_products` WHERE `id` = ?", {kopie}), 0);
}

TEST_P(AboProduktSeitenBeide, Kategorien) {
  ProduktSeiten& u = stand();
  // The category forms name their business in a field, so each post below sends it along.
  const std::string b = "betrieb_id=" + std::to_string(u.a);
  EXPECT_EQ(u.senden("/subscriptions/categories/save", b + "&name=+"), "error: Bitte einen Namen für die Kategorie angeben.");
  // Without an id the save creates a category; with one, as further down, it changes the existing
  // row.
  EXPECT_EQ(u.senden("/subscriptions/categories/save", b + "&name=Software&sort=2"), "success: Kategorie angelegt.");
  const int64_t k = u.zahl("SELECT `id` FROM `subscription_product_categories` WHERE `name` = 'Software'");
  // Without an id, a name already taken in this business is refused and not treated as an update.
  const std::string doppelt = u.senden("/subscriptions/categories/save", b + "&name=Software");
  // Only the beginning is compared, as rfind from position 0 finds nothing but a prefix. What
  // follows the colon may differ between the two databases.
  EXPECT_EQ(doppelt.rfind("error: Speichern fehlgeschlagen (evtl. Name bereits vergeben): ", 0), 0u) << doppelt;
  EXPECT_EQ(u.senden("/subscriptions/categories/save", b + "&id=" + std::to_string(k) + "&name=Lizenzen&sort=1"),
            "success: Kategorie aktualisiert.");
  // The edit parameter turns the form on the list page into one for this category, filled with the
  // name just saved.
  const auto seite = u.chef.get("/subscriptions/categories?edit=" + std::to_string(k));
  ASSERT_EQ(seite.status, 200);
  EXPECT_NE(seite.body.find("Kategorie bearbeiten"), std::string::npos);
  EXPECT_NE(seite.body.find("value=\"Lizenzen\""), std::string::npos);
  const int64_t p = u.db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, "
                              "`category_id`) VALUES (?, 'ABO-1', 'Cloud', ?)",
                              {u.a, k})
                        .lastInsertId;
  // Use by a product doesn't hold back a category, unlike a product used by a subscription. The
  // reference in the product becomes NULL.
  EXPECT_EQ(u.senden("/subscriptions/categories/" + std::to_string(k) + "/delete", b), "success: Kategorie gelöscht.");
  EXPECT_EQ(u.wert("SELECT `category_id` FROM `subscription_products` WHERE `id` = ?", {p}), "NULL");
}

// A product that does not exist is a 404; a database that fails while it is
// read is no missing product: 500, its text stays in the log.
TEST_P(AboProduktSeitenBeide, DatenbankfehlerIstKeinFehlendesProdukt) {
  ProduktSeiten& u = stand();
  const std::string ziel =
      "/subscriptions/products/" +
      std::to_string(u.db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, "
                               "`price_net`, `tax_rate`, `billing_period`) VALUES (?, 'ABO-0901', 'Pflege', 10, 19, "
                               "'month')",
                               {u.a})
                         .lastInsertId) +
      "/edit";
  // The page has to work first, so that the failure provoked below can be put down to the database
  // and not to the product.
  ASSERT_EQ(u.chef.get(ziel).status, 200);
  EXPECT_EQ(u.chef.get("/subscriptions/products/999999/edit").status, 404);
  // The request is passed as a lambda because it has to run while the name column can't be read.
  // The last check then expects the same page to work again.
  testbasis::erwarteDatenbankfehler(u.db, "subscription_products", "name", [&] { return u.chef.get(ziel); });
  EXPECT_EQ(u.chef.get(ziel).status, 200);
}

// The rate is one the business charges: the active rates of all businesses
// and its own; another business's, a retired one or 12,5 are refused beside
// the field with the input kept, on creating and on editing. The list
// offers exactly the rates the save takes.
TEST_P(AboProduktSeitenBeide, NurEingerichteteSteuersaetze) {
  ProduktSeiten& u = stand();
  // Three rates that separate the rules: 13 belongs to the other business, 10.7 to this one, and
  // 16 has business 0, meaning all, but is inactive. Only 10.7 may join the choices.
  u.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `is_active`) VALUES (?, 'F13', 'Fremdsatz', "
            "13, 1), (?, 'E107', 'Eigensatz', 10.7, 1), (0, 'ALT16', 'Altsatz', 16, 0)",
            {u.fremd, u.a});
  const auto neu = u.chef.get("/subscriptions/products/new");
  ASSERT_EQ(neu.status, 200);
  EXPECT_NE(neu.body.find(">Eigensatz (10,7 %)<"), std::string::npos) << neu.body.substr(0, 3000);
  EXPECT_NE(neu.body.find(">Umsatzsteuer ermäßigt 7 % (7 %)<"), std::string::npos);
  EXPECT_EQ(neu.body.find("Fremdsatz"), std::string::npos);
  EXPECT_EQ(neu.body.find("Altsatz"), std::string::npos);
  // Descending order with a decimal comma, so 10,7 is one rate and not two. The missing 13 and 16
  // show that the message follows the same rules as the list.
  const std::string liste = "(eingerichtet: 19, 10,7, 7, 0 %).";
  struct Fall {
    const char *nummer, *satz;
    double gespeichert;  // < 0: refused
  } const faelle[] = {
      {"ABO-21", "19", 19}, {"ABO-22", "7", 7},   {"ABO-23", "10,7", 10.7},
      {"ABO-24", "12,5", -1}, {"ABO-25", "13", -1}, {"ABO-26", "16", -1},
  };
  for (const auto& f : faelle) {
    // The rate is sent with a plain comma here and as %2C in the edit case below; both must be
    // read alike.
    const std::string form = std::string("article_number=") + f.nummer + "&name=Plan&price_net=10&tax_rate=" + f.satz;
    const auto r = u.chef.postForm("/subscriptions/products/new", form);
    if (f.gespeichert >= 0) {
      EXPECT_EQ(r.status, 303) << f.satz << " " << r.body.substr(0, 2000);
      // Compared as numbers, since the two databases may write 10.7 with a different count of
      // decimals.
      EXPECT_NEAR(std::strtod(u.spalte(f.nummer, "tax_rate").c_str(), nullptr), f.gespeichert, 1e-9) << f.satz;
      continue;
    }
    EXPECT_EQ(r.status, 200) << f.satz;
    EXPECT_NE(r.body.find(std::string("id=\"ap-satz-fehler\">„Satz %“: «") + f.satz + "» ist kein eingerichteter Steuersatz " +
                          liste),
              std::string::npos)
        << r.body.substr(0, 3000);
    // The rejected rate must stand in the input as typed, 12,5 with its comma, so that the user
    // can correct it.
    EXPECT_NE(r.body.find(std::string("name=\"tax_rate\" id=\"ap-satz\" inputmode=\"decimal\" value=\"") + f.satz + "\""),
              std::string::npos)
        << f.satz;
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `subscription_products` WHERE `article_number` = ?", {f.nummer}), 0);
  }
  // Editing: 12,5 refused and nothing changed, 7 taken.
  const int64_t id = u.zahl("SELECT `id` FROM `subscription_products` WHERE `article_number` = 'ABO-21'");
  const std::string pfad = "/subscriptions/products/" + std::to_string(id) + "/edit";
  const auto r = u.chef.postForm(pfad, "article_number=ABO-21&name=Plan&price_net=10&tax_rate=12%2C5");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("„Satz %“: «12,5» ist kein eingerichteter Steuersatz " + liste), std::string::npos);
  // ABO-21 was created with 19, so this shows that the refused edit left the stored rate alone.
  EXPECT_NEAR(std::strtod(u.spalte("ABO-21", "tax_rate").c_str(), nullptr), 19, 1e-9);
  EXPECT_EQ(u.senden(pfad, "article_number=ABO-21&name=Plan&price_net=10&tax_rate=7"), "success: Abo-Produkt aktualisiert.");
  EXPECT_NEAR(std::strtod(u.spalte("ABO-21", "tax_rate").c_str(), nullptr), 7, 1e-9);
}

// Bool() yields false and true, so every test of the suite runs twice, once per database, and
// datenbankName gives each run its name.
INSTANTIATE_TEST_SUITE_P(Datenbanken, AboProduktSeitenBeide, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
