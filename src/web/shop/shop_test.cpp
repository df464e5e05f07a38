// The shop pages through the router on both engines, against the Gambio
// and WooCommerce fakes on 127.0.0.1: saving with the access data rules,
// the interval, the checks, deleting, the connection test, order statuses,
// the unlink, and the order pull with its lease.
#include "web/shop/shop.h"

#include <gtest/gtest.h>

#include "betriebe/belege/belege.h"
#include "common/uhr.h"
#include "fmtde/fmtde.h"
#include "settings/settings.h"
#include "shop/belegpruefung_testbasis.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "shop/testfake.h"
#include "testutil/datenbank.h"
#include "web/ausfall_testbasis.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

namespace json = boost::json;
using shop::test::FakeShop;
using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::flashText;
using testbasis::formular;

using Felder = std::vector<std::pair<std::string, std::string>>;

// Builds one order as the Gambio fake delivers it. The number serves as external id, order number
// and part of the customer's id, name and mail address, so two orders never share a customer. One
// cup at 11.90 gross with 19 % tax makes the total equal to the single line. Tests that need
// another status or a payment method change the returned object.
json::object gambioBestellung(const std::string& nr) {
  return {{"external_id", nr},
          {"external_number", nr},
          {"order_date", "2026-07-01 10:00:00"},
          {"status", "1"},
          {"currency", "EUR"},
          {"total_gross", 11.9},
          {"customer", json::object{{"external_id", "g" + nr},
                                    {"first_name", "Eva"},
                                    {"last_name", "Gambio" + nr},
                                    {"email", "g" + nr + "@gm.example"},
                                    {"addresses", json::object{{"billing", json::object{{"street", "Weg"},
                                                                                        {"house_number", "1"},
                                                                                        {"zip_code", "80331"},
                                                                                        {"city", "München"},
                                                                                        {"country", "DE"}}}}}}},
          {"items", json::array{json::object{{"external_id", "1"},
                                             {"name", "Tasse"},
                                             {"qty", 1},
                                             {"unit_price_gross", 11.9},
                                             {"tax_rate", 19},
                                             {"line_gross", 11.9}}}}};
}

// Two businesses and two users for the page tests. "chef" holds every right; "fremd" holds the
// settings and customers rights but has access to business B only. A 403 for "fremd" on something
// of business A therefore comes from the check of the record, not from a missing right. The
// destructor's check runs while the database of the base class still exists.
struct ShopStand : testbasis::Umgebung {
  int64_t a = 0, b = 0;
  Browser chef{*this}, fremd{*this};
  // The default shop. Its two orders, 501 and 502, are what the pull tests count on: two
  // documents, and 502 as the last order number.
  FakeShop gambio{"fake_gambio.py",
                  json::object{{"token", "geheim-token-1"},
                               {"statuses", json::array{json::object{{"value", "1"}, {"label", "Offen"}, {"count", 4}},
                                                        json::object{{"value", "3"}, {"label", "Versendet"}}}},
                               {"orders", json::array{gambioBestellung("501"), gambioBestellung("502")}}}};
  // What the pages left behind agrees with the shop orders and the ledger.
  ~ShopStand() { shop::test::belegeStimmen(db); }
  // With a null pointer the stand stays on the default engine. Changing to MariaDB has to precede
  // the settings, businesses and users, which would otherwise be written to the other database.
  explicit ShopStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_shopseiten");
    // The fake shops listen on 127.0.0.1, inside the own network.
    settings::Set(db, "outbound_internal_hosts", "1");
    a = betrieb("Laden A");
    b = betrieb("Laden B");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    const int64_t u = benutzer("fremd", R"({"betriebe.settings":true,"betriebe.customers":true})");
    // This row is what limits "fremd" to business B.
    db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {u, b});
    EXPECT_EQ(fremd.anmelden("fremd").status, 303);
  }
  // The complete form of a Gambio connection. The order of the entries matters: tests overwrite
  // the address as f[3] and the token as f[4], and append further fields such as "id" at the end.
  // The address ends in "/" on purpose, and the interval of 2 h is expected back as 120 minutes.
  Felder gambioFelder(const std::string& name = "Gambio Laden") {
    return {{"name", name},
            {"betrieb_id", std::to_string(a)},
            {"platform", "gambio"},
            {"base_url", gambio.url("/bridge/")},
            {"api_token", "geheim-token-1"},
            {"sync_mode", "auto"},
            {"sync_interval_value", "2"},
            {"sync_interval_unit", "h"},
            {"sync_orders", "1"},
            {"is_active", "1"},
            {"stock_owner", "kh"}};
  }
  Antwort speichern(const Felder& f) { return chef.postForm("/betriebe/shop/save", formular(f)); }
  // A connection to the Gambio stand-in laden, and its order pull by hand
  // with the message it leaves.
  int64_t gambioAn(const FakeShop& laden) {
    // Only the address differs from the default form, so the connection still belongs to business
    // A.
    Felder f = gambioFelder();
    f[3].second = laden.url("/bridge");
    return anlegen(f);
  }
  // Returns the redirect's path with the kind and text of the message attached, such as
  // "/betriebe/shop?success=...". The text is form-encoded there, so whoever searches it has to
  // pass the expected words through httpd::queryEscape or write "+" for blanks.
  std::string bestellungenAbrufen(int64_t id) {
    return testbasis::mitMeldung(
        chef, chef.postForm("/betriebe/shop/sync",
                            formular({{"shop_connection_id", std::to_string(id)}, {"task", "pull_orders"}})));
  }
  // Saves a new connection and returns its id. The highest id is the new one because nothing else
  // inserts connections meanwhile. The checks are EXPECT, since ASSERT cannot be used in a
  // function that returns a value; after a failed save the id returned is therefore that of an
  // older row, or of none.
  int64_t anlegen(const Felder& f) {
    auto r = speichern(f);
    EXPECT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(r.location(), "/betriebe/shop");
    return testutil::zahl(db, "SELECT MAX(`id`) FROM `shop_connections`");
  }
  // Reads the row anew on each call. A Connection kept from before a request does not follow later
  // changes, which is what lets tests compare the state before and after.
  shop::Connection verbindung(int64_t id) { return shop::Repository(db, testbasis::kSchluessel).Get(id); }
  // Gives the access data in plain text, decrypted with the test key. This is how the tests see
  // what was really stored, as the pages do not show the secrets.
  shop::Credentials zugang(int64_t id) {
    shop::Repository repo(db, testbasis::kSchluessel);
    return repo.DecryptCredentials(repo.Get(id));
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
};

class Shopseiten : public AufBeidenDatenbanken<ShopStand> {};
// The parameter is the engine: true stands for MariaDB, false for SQLite. AmazonRechnungsupload
// relies on this when it picks the SQL dialect of its trigger.
INSTANTIATE_TEST_SUITE_P(Dialekte, Shopseiten, ::testing::Bool(), datenbankName);

// Covers the limits without a database. 0, -4 and "abc" give the default of 60, not the lower
// limit, while 3 minutes is raised to 5. 200 h would be 12000 minutes and is cut to 10080. Blanks
// around the number are ignored, and only a lower-case "h" means hours, so 7 "H" stays 7 minutes.
TEST(ShopIntervall, AusFormular) {
  const struct {
    const char *wert, *einheit;
    int64_t minuten;
  } faelle[] = {{"0", "min", 60},    {"1", "h", 60},  {"8000", "min", 8000}, {"500", "h", 10080},
                {"3", "min", 5},     {"2", "h", 120}, {"200", "h", 10080},   {"abc", "min", 60},
                {" 15 ", "min", 15}, {"-4", "h", 60}, {"7", "H", 7},         {"99999999999999", "h", 10080}};
  for (const auto& f : faelle)
    EXPECT_EQ(syncIntervallAusFormular(f.wert, f.einheit), f.minuten) << f.wert << " " << f.einheit;
}

// Follows access data through create, edit, refusal, change of address and change of platform. The
// steps build on each other: each save starts from what the one before it stored, so they cannot
// be reordered.
TEST_P(Shopseiten, AnlegenBearbeitenUndGeheimnisse) {
  ShopStand& s = stand();
  const int64_t id = s.anlegen(s.gambioFelder());
  shop::Connection c = s.verbindung(id);
  // The stored form without "/" matters further down, where an address typed with "/" has to count
  // as the same one.
  EXPECT_EQ(c.BaseURL, s.gambio.url("/bridge"));  // trailing "/" removed
  EXPECT_EQ(c.SyncIntervalMinutes, 120);
  EXPECT_EQ(c.SyncMode, "auto");
  // The form has no sync_products field. A browser sends nothing for an unchecked box, so a
  // missing field has to mean off.
  EXPECT_FALSE(c.SyncProducts);
  EXPECT_EQ(s.zugang(id).APIToken, "geheim-token-1");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'create' AND `entity_type` = 'shop_connection'"),
            1);

  // The form never carries the secret, only the hint.
  auto form = s.chef.get("/betriebe/shop/" + std::to_string(id) + "/edit");
  ASSERT_EQ(form.status, 200);
  // The page is searched for the token itself, so it would be found in a hidden field or an
  // attribute as well.
  EXPECT_FALSE(enthaelt(form.body, "geheim-token-1"));
  EXPECT_TRUE(enthaelt(form.body, "(unverändert lassen wenn leer)"));
  EXPECT_TRUE(enthaelt(form.body, "Shop-Verbindung bearbeiten"));

  // Saved again with the token left empty: the stored token stays.
  Felder f = s.gambioFelder("Gambio umbenannt");
  // The id in the form is what turns saving into an update; without it a second connection would
  // be created.
  f.emplace_back("id", std::to_string(id));
  f[4].second = "";
  ASSERT_EQ(s.speichern(f).location(), "/betriebe/shop");
  EXPECT_EQ(s.zugang(id).APIToken, "geheim-token-1");
  EXPECT_EQ(s.verbindung(id).Name, "Gambio umbenannt");

  // A WooCommerce connection: the key is stored exactly as typed, the
  // secret kept when left empty.
  const int64_t woo = s.anlegen({{"name", "Woo"},
                                 {"betrieb_id", std::to_string(s.a)},
                                 {"platform", "woocommerce"},
                                 {"base_url", "https://woo.example"},
                                 {"consumer_key", " ck_1 "},
                                 {"consumer_secret", "cs_geheim"},
                                 {"sync_interval_value", ""},
                                 {"sync_interval_unit", "min"}});
  // The interval was sent empty, which gives the default of 60 rather than an error.
  EXPECT_EQ(s.verbindung(woo).SyncIntervalMinutes, 60);
  // Entries are again changed by position below: 4 is the address, 6 the secret, 7 the interval.
  // Key and secret are left empty, and the address has a trailing "/" that the stored one lacks.
  Felder wf = {{"id", std::to_string(woo)},
               {"name", "Woo"},
               {"betrieb_id", std::to_string(s.a)},
               {"platform", "woocommerce"},
               {"base_url", "https://woo.example/"},
               {"consumer_key", ""},
               {"consumer_secret", ""},
               {"sync_interval_value", "500"},
               {"sync_interval_unit", "h"}};
  // an interval past a week is named, not cut to one: the form again with it
  const auto abgelehnt = s.speichern(wf);
  // A refused change leads back to the edit form of the same connection, not to the list and not
  // to the form for a new one.
  EXPECT_EQ(abgelehnt.location(), "/betriebe/shop/" + std::to_string(woo) + "/edit");
  // The form is built from the refused input: it shows the 500 that was typed, while the stored
  // value checked below is still 60.
  const auto wieder = s.chef.get(abgelehnt.location());
  EXPECT_TRUE(enthaelt(wieder.body, "„Intervall“: Der Wert muss zwischen 1 und 168 liegen."));
  EXPECT_TRUE(enthaelt(wieder.body, R"(class="form-control is-invalid" id="sf-intervall" name="sync_interval_value" min="1" value="500" aria-invalid="true")"))
      << wieder.body.substr(wieder.body.find("sf-intervall"), 300);
  EXPECT_EQ(s.verbindung(woo).SyncIntervalMinutes, 60);
  // 168 h are 10080 minutes, exactly the upper limit, so this value must pass.
  wf[7].second = "168";
  ASSERT_EQ(s.speichern(wf).location(), "/betriebe/shop");
  // Still there with both blanks although the field was empty and the address was typed with "/":
  // the comparison of old and new address must not take that "/" for a change.
  EXPECT_EQ(s.zugang(woo).ConsumerKey, " ck_1 ");
  EXPECT_EQ(s.zugang(woo).ConsumerSecret, "cs_geheim");
  EXPECT_EQ(s.verbindung(woo).SyncIntervalMinutes, 10080);
  auto wform = s.chef.get("/betriebe/shop/" + std::to_string(woo) + "/edit");
  EXPECT_TRUE(enthaelt(wform.body, "value=\" ck_1 \""));  // identifiers are shown
  EXPECT_FALSE(enthaelt(wform.body, "cs_geheim"));

  // Another address or platform: the stored secrets go, unless typed again.
  wf[4].second = "https://boese.example";
  // The save itself goes through, with a warning. Both key and secret are blank in this form, so
  // both are emptied; kept values would be sent to the new address at the next call.
  auto r = s.speichern(wf);
  EXPECT_EQ(r.status, 303);
  EXPECT_TRUE(testbasis::mitMeldung(s.chef, r).starts_with("/betriebe/shop?warning=")) << r.location();
  EXPECT_TRUE(s.zugang(woo).ConsumerSecret.empty());
  EXPECT_TRUE(s.zugang(woo).ConsumerKey.empty());
  wf[4].second = "https://woo.example";
  // Going back is a change of address too. A secret typed in the same save has to survive it, as
  // only stored values are dropped.
  wf[6].second = "cs_neu";
  ASSERT_EQ(s.speichern(wf).location(), "/betriebe/shop");
  EXPECT_EQ(s.zugang(woo).ConsumerSecret, "cs_neu");
  // WooCommerce to Shopware with empty Shopware fields: nothing carried over.
  Felder sw = {{"id", std::to_string(woo)},         {"name", "Woo"},
               {"betrieb_id", std::to_string(s.a)}, {"platform", "shopware"},
               {"base_url", "https://woo.example"}, {"shopware_client_id", ""},
               {"shopware_client_secret", ""}};
  EXPECT_TRUE(testbasis::mitMeldung(s.chef, s.speichern(sw)).starts_with("/betriebe/shop?warning="));
  // Old values must not turn up under the new platform's fields. The encrypted column is checked
  // as well: it has to be NULL or empty, not an encrypted set of empty fields.
  EXPECT_TRUE(s.zugang(woo).IsEmpty());
  EXPECT_TRUE(s.verbindung(woo).CredentialsEnc.value_or("").empty());

  // eBay reads its own fields, not user name and password.
  const int64_t ebay = s.anlegen({{"name", "eBay"},
                                  {"betrieb_id", std::to_string(s.a)},
                                  {"platform", "ebay"},
                                  {"base_url", "https://api.ebay.example"},
                                  {"market_client_id", "app"},
                                  {"market_client_secret", "cert"},
                                  {"market_refresh_token", "rt"},
                                  {"market_marketplace_id", "EBAY_DE"},
                                  {"shop_username", "nein"},
                                  {"shop_password", "nein"}});
  // The four market fields share the general columns of the credentials: client id and secret
  // become ConsumerKey and ConsumerSecret, the refresh token APIToken, the marketplace Username.
  // The two "nein" values would show up in Username or Password if the form's user name and
  // password were read for eBay.
  const shop::Credentials e = s.zugang(ebay);
  EXPECT_EQ(e.ConsumerKey, "app");
  EXPECT_EQ(e.ConsumerSecret, "cert");
  EXPECT_EQ(e.APIToken, "rt");
  EXPECT_EQ(e.Username, "EBAY_DE");
  EXPECT_TRUE(e.Password.empty());
}

// Follows the switch for the invoice upload: on at creation, untouched by a form without its
// block, off, and failing in the database. Name is entry 0 in each of the field lists derived from
// f, which the last step uses.
TEST_P(Shopseiten, AmazonRechnungsupload) {
  ShopStand& s = stand();
  Felder f = {{"name", "Amazon DE"},
              {"betrieb_id", std::to_string(s.a)},
              {"platform", "amazon"},
              {"base_url", "https://sellingpartnerapi-eu.amazon.com"},
              {"market_client_id", "amzn1.id"},
              {"market_client_secret", "amzn-secret"},
              {"market_refresh_token", "Atzr|rt"},
              {"market_marketplace_id", "A1PA6795UKMFR9"},
              {"is_active", "1"},
              {"amazon_form", "1"},
              {"invoice_upload", "1"}};
  const int64_t id = s.anlegen(f);
  // The switch is stored as a time, not as a flag: a set invoice_upload_since means on, NULL means
  // off. The query therefore gives 1 or 0 for one connection.
  const std::string seit = "SELECT COUNT(*) FROM `shop_connections` WHERE `id` = ? AND `invoice_upload_since` IS NOT NULL";
  EXPECT_EQ(s.zahl(seit, {id}), 1);
  const std::string bearbeiten = "/betriebe/shop/" + std::to_string(id) + "/edit";
  auto form = s.chef.get(bearbeiten);
  ASSERT_EQ(form.status, 200);
  EXPECT_TRUE(enthaelt(form.body, R"(name="invoice_upload" value="1" checked)")) << form.body;
  EXPECT_TRUE(enthaelt(form.body, "Noch keine Rechnung an Amazon übertragen."));

  // The 30 newest uploads stand in the table, the credit note with its badge.
  const int64_t doc = s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                "`document_date`, `status`) VALUES (?, 'credit_note', 'GS-AZ-1', '2026-03-02', 'open')",
                                {s.a})
                          .lastInsertId;
  const int64_t so = s.db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `order_date`, "
                               "`document_id`) VALUES (?, '302-777', '2026-03-01 10:00:00', ?)",
                               {id, doc})
                         .lastInsertId;
  // The upload refers to both the order and the document; the page takes the order's external id
  // from one and the document number from the other.
  s.db.exec("INSERT INTO `shop_invoice_uploads` (`shop_connection_id`, `shop_order_id`, `document_id`, `doc_type`, "
            "`status`, `message`, `feed_id`) VALUES (?, ?, ?, 'credit_note', 'error', 'Feed abgelehnt', 'F-42')",
            {id, so, doc});
  form = s.chef.get(bearbeiten);
  EXPECT_TRUE(enthaelt(form.body, "GS-AZ-1</a> <span class=\"badge text-bg-secondary\">Gutschrift</span>")) << form.body;
  EXPECT_TRUE(enthaelt(form.body, "302-777"));
  EXPECT_TRUE(enthaelt(form.body, "Feed abgelehnt"));
  EXPECT_TRUE(enthaelt(form.body, "F-42"));

  // Without the block's marker the switch is left as it is; with it and
  // the switch off, the upload stops.
  Felder ohneBlock;
  // An unchecked box sends nothing, so "switched off" and "block not on this form" look alike. The
  // field amazon_form tells them apart, which is why both fields are removed here and only the
  // marker comes back for the switch-off below.
  for (const auto& [k, v] : f)
    if (k != "amazon_form" && k != "invoice_upload") ohneBlock.emplace_back(k, v);
  ohneBlock.emplace_back("id", std::to_string(id));
  EXPECT_EQ(s.speichern(ohneBlock).location(), "/betriebe/shop");
  EXPECT_EQ(s.zahl(seit, {id}), 1);
  Felder aus = ohneBlock;
  aus.emplace_back("amazon_form", "1");
  EXPECT_EQ(s.speichern(aus).location(), "/betriebe/shop");
  EXPECT_EQ(s.zahl(seit, {id}), 0);

  // Only the switch fails: the connection is stored, the form names the
  // failure and no audit entry is written for this save.
  if (GetParam())
    s.db.exec("CREATE TRIGGER `kein_upload` BEFORE UPDATE ON `shop_connections` FOR EACH ROW BEGIN IF NOT "
              "(NEW.`invoice_upload_since` <=> OLD.`invoice_upload_since`) THEN SIGNAL SQLSTATE '45000' SET "
              "MESSAGE_TEXT = 'gesperrt'; END IF; END");
  else
    s.db.exec("CREATE TRIGGER `kein_upload` BEFORE UPDATE ON `shop_connections` WHEN NEW.`invoice_upload_since` IS "
              "NOT OLD.`invoice_upload_since` BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  // Both triggers compare with a null-safe operator. With a plain "<>" the change from NULL to a
  // time would yield NULL and the trigger would never fire. As it fires only when this column
  // changes, the update of the other columns passes. The count is taken here so that entries of
  // the earlier saves do not matter.
  const int64_t protokoll = s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'shop_connection'");
  Felder an = aus;
  an.emplace_back("invoice_upload", "1");
  // The new name is the proof that the connection was stored although the switch failed.
  an[0].second = "Amazon DE neu";
  auto r = s.speichern(an);
  // The message leads to the edit form, not to the list that a complete save returns to.
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r), bearbeiten + "?error=" +
                              httpd::queryEscape("Die Verbindung ist gespeichert, der Rechnungsupload an Amazon "
                                                 "konnte aber nicht umgestellt werden."));
  EXPECT_EQ(s.verbindung(id).Name, "Amazon DE neu");
  // The switch stays off, as the previous save left it; the failed update must not leave half a
  // change.
  EXPECT_EQ(s.zahl(seit, {id}), 0);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'shop_connection'"), protokoll);
  s.db.exec("DROP TRIGGER `kein_upload`");
}

// Covers refused input, access from another business, unknown ids and deletion. A refusal must
// leave neither a row nor an audit entry, so both are counted beside the message.
TEST_P(Shopseiten, FehlerUndRechte) {
  ShopStand& s = stand();
  const int64_t vorher = s.zahl("SELECT COUNT(*) FROM `shop_connections`");
  // Each case has one fault and is otherwise valid, so the message can only belong to that fault.
  // A name or address of blanks counts as missing.
  const struct {
    std::string name, plattform, url, betrieb, meldung;
  } faelle[] = {{"  ", "gambio", "https://x.example", std::to_string(s.a), "bitte einen Namen angeben"},
                {"X", "oscommerce", "https://x.example", std::to_string(s.a), "„Plattform“: «oscommerce» ist keiner"},
                {"X", "gambio", " ", std::to_string(s.a), "bitte eine Basis-URL angeben"},
                {"X", "gambio", "https://x.example", "abc", "„Betrieb“: «abc» ist keine gültige Zahl"}};
  for (const auto& f : faelle) {
    auto r = s.speichern({{"name", f.name}, {"platform", f.plattform}, {"base_url", f.url}, {"betrieb_id", f.betrieb}});
    EXPECT_EQ(r.status, 303);
    // There is no id in the form, so the way back is the form for a new connection.
    EXPECT_EQ(r.location(), "/betriebe/shop/new");
    auto seite = s.chef.get(r.location());
    EXPECT_TRUE(enthaelt(seite.body, f.meldung)) << f.meldung;
  }
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_connections`"), vorher);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'shop_connection'"), 0);

  // Created only after the count of audit entries above, which has to be 0.
  const int64_t id = s.anlegen(s.gambioFelder());
  const std::string p = "/betriebe/shop/" + std::to_string(id);
  // A user of business B sees, edits and deletes nothing of business A.
  EXPECT_EQ(s.fremd.get(p + "/edit").status, 403);
  EXPECT_EQ(s.fremd.get(p + "/test").status, 403);
  EXPECT_EQ(s.fremd.postForm(p + "/delete").status, 403);
  // Sync names its connection in the form, where the route's check cannot find it. The 403 has to
  // come for such a connection too.
  auto sync = s.fremd.postForm("/betriebe/shop/sync",
                               formular({{"shop_connection_id", std::to_string(id)}, {"task", "pull_orders"}}));
  EXPECT_EQ(sync.status, 403);
  // The form names business B, which "fremd" may use, but the id of a connection of business A.
  // Looking only at the submitted betrieb_id would let the user move that connection into B; the
  // business stored with the connection has to count.
  EXPECT_EQ(s.fremd
                .postForm("/betriebe/shop/save", formular({{"id", std::to_string(id)},
                                                           {"name", "Meins"},
                                                           {"platform", "gambio"},
                                                           {"base_url", "https://x.example"},
                                                           {"betrieb_id", std::to_string(s.b)}}))
                .status,
            403);
  // The list is open to "fremd" and has no record to check, so it must leave out the connections
  // of other businesses itself.
  EXPECT_FALSE(enthaelt(s.fremd.get("/betriebe/shop").body, "Gambio Laden"));
  EXPECT_EQ(s.chef.get("/betriebe/shop/99999/edit").status, 404);
  // An id that is no number is answered like an unknown one.
  EXPECT_EQ(s.chef.get("/betriebe/shop/abc/edit").status, 404);

  // Deleting with an imported order is refused.
  s.db.exec(
      "INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `external_number`, `order_date`) VALUES (?, "
      "'x1', 'x1', '2026-07-01 10:00:00')",
      {id});
  // Refusal and success redirect to the same address. Only the message, the row and the audit log
  // tell them apart, so all three are checked.
  auto d = s.chef.postForm(p + "/delete");
  EXPECT_EQ(d.location(), "/betriebe/shop");
  EXPECT_TRUE(enthaelt(s.chef.get(d.location()).body,
                       "Verbindung hat importierte Bestellungen und kann nicht gelöscht werden"));
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_connections` WHERE `id` = ?", {id}), 1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'delete'"), 0);
  // With the order gone the same request succeeds, which shows that the order was the reason for
  // the refusal.
  s.db.exec("DELETE FROM `shop_orders`");
  EXPECT_EQ(s.chef.postForm(p + "/delete").location(), "/betriebe/shop");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_connections` WHERE `id` = ?", {id}), 0);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'delete' AND `entity_type` = 'shop_connection'"),
            1);
}

// A user with the business settings right cannot point a connection into
// the own network: saving is refused with the reason, and the test of a
// connection stored before never reaches the peer nor shows its answer.
TEST_P(Shopseiten, InnenadresseOhneFreigabeAbgelehnt) {
  // The stand allows internal addresses, so the connection can be saved first and the permission
  // withdrawn afterwards. This gives a stored connection whose address is no longer allowed.
  ShopStand& s = stand();
  const int64_t id = s.anlegen(s.gambioFelder());
  settings::Set(s.db, "outbound_internal_hosts", "0");
  // The number of requests so far is the measure: the fake is running and would record any request
  // that reached it.
  const size_t vorher = s.gambio.anfragen().size();
  // Once as an address and once as a name that has to be resolved first; a check of the text alone
  // would miss the second.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    Felder f = s.gambioFelder("Intern");
    const std::string url = s.gambio.url("/bridge/");
    f[3].second = "http://" + host + url.substr(url.rfind(':'));
    const auto r = s.speichern(f);
    EXPECT_EQ(r.status, 303);
    const std::string ziel = testbasis::mitMeldung(s.chef, r);
    EXPECT_TRUE(enthaelt(ziel, "ist+dieser+Rechner+selbst")) << ziel;
  }
  // Only the connection from before the change exists; neither attempt stored one.
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `shop_connections`"), 1);
  const auto t = s.chef.get("/betriebe/shop/" + std::to_string(id) + "/test");
  EXPECT_EQ(t.status, 303);
  const std::string testZiel = testbasis::mitMeldung(s.chef, t);
  EXPECT_TRUE(testZiel.starts_with("/betriebe/shop?error=")) << testZiel;
  EXPECT_TRUE(enthaelt(testZiel, "ist+dieser+Rechner+selbst")) << testZiel;
  // An unchanged count shows that the test stopped before it connected, not that it merely hid the
  // answer.
  EXPECT_EQ(s.gambio.anfragen().size(), vorher);
}

// Goes through the connection test, the status list and the filter made from it, and then what the
// list and the overview show of both connections.
TEST_P(Shopseiten, TestStatusUndListe) {
  ShopStand& s = stand();
  const int64_t id = s.anlegen(s.gambioFelder());
  const std::string p = "/betriebe/shop/" + std::to_string(id);
  auto t = s.chef.get(p + "/test");
  EXPECT_EQ(t.status, 303);
  EXPECT_TRUE(testbasis::mitMeldung(s.chef, t).starts_with("/betriebe/shop?success=")) << t.location();

  // The platform "other" can be saved but has no client to talk to a shop. Test and status
  // retrieval must each report that instead of failing.
  const int64_t anderer = s.anlegen({{"name", "Anderer"},
                                     {"betrieb_id", std::to_string(s.a)},
                                     {"platform", "other"},
                                     {"base_url", "https://x.example"},
                                     {"shop_username", "u"},
                                     {"shop_password", "pw-geheim"}});
  EXPECT_EQ(testbasis::mitMeldung(s.chef, s.chef.get("/betriebe/shop/" + std::to_string(anderer) + "/test")),
            "/betriebe/shop?error=Unbekannte+Plattform");
  // The status page answers directly with the form, so its message is searched in the body; the
  // connection test above redirects and leaves a message instead.
  auto st = s.chef.get("/betriebe/shop/" + std::to_string(anderer) + "/refresh-statuses");
  EXPECT_TRUE(enthaelt(st.body, "Statusabruf fehlgeschlagen: unbekannte Plattform other"));

  st = s.chef.get(p + "/refresh-statuses");
  ASSERT_EQ(st.status, 200);
  // The fake offers the statuses 1 and 3; both are to appear as boxes to tick, with the stored
  // token left out of the page.
  EXPECT_TRUE(enthaelt(st.body, "2 Bestellstatus aus dem Shop gelesen."));
  EXPECT_TRUE(enthaelt(st.body, "name=\"order_status_filter[]\" value=\"1\""));
  EXPECT_TRUE(enthaelt(st.body, "– keine Rückmeldung –"));
  EXPECT_FALSE(enthaelt(st.body, "geheim-token-1"));
  // Every box unchecked stores no filter.
  Felder f = s.gambioFelder();
  f.emplace_back("id", std::to_string(id));
  f.emplace_back("order_status_filter[]", " 3 ");
  f.emplace_back("order_status_filter[]", "");
  f.emplace_back("order_status_filter[]", "1");
  s.speichern(f);
  // Blanks are trimmed, the empty entry is dropped and the order of the form is kept: " 3 ", ""
  // and "1" give "3,1", not a sorted "1,3".
  EXPECT_EQ(s.verbindung(id).OrderStatusFilter.value_or(""), "3,1");
  // Cuts off the three filter entries and keeps the id before them, so this is an update without
  // any filter field. The column must become NULL, not stay at "3,1".
  f.resize(f.size() - 3);
  s.speichern(f);
  EXPECT_FALSE(s.verbindung(id).OrderStatusFilter.has_value());

  // A text of the address is never shown as a message.
  auto l = s.chef.get("/betriebe/shop?warning=Achtung+Test&error=Sitzung+abgelaufen");
  ASSERT_EQ(l.status, 200);
  EXPECT_FALSE(enthaelt(l.body, "Achtung Test"));
  EXPECT_FALSE(enthaelt(l.body, "Sitzung abgelaufen"));
  EXPECT_TRUE(enthaelt(l.body, "Gambio GX5"));
  // The 120 stored minutes are shown in hours.
  EXPECT_TRUE(enthaelt(l.body, "Auto, alle 2 Stunden"));
  EXPECT_FALSE(enthaelt(l.body, "pw-geheim"));
  // The overview's shop tab shows the same block with its own heading.
  auto o = s.chef.get("/betriebe?tab=shopsync");
  ASSERT_EQ(o.status, 200);
  EXPECT_TRUE(enthaelt(o.body, "Shop-Verbindungen &amp; Synchronisation"));
  EXPECT_TRUE(enthaelt(o.body, "/betriebe/shop/" + std::to_string(id) + "/edit"));
}

// Checks that the numbers count every failure while the lists stop at four, on the page and in the
// repository.
TEST_P(Shopseiten, ListeZeigtFehlerGezaehltUndHoechstensVier) {
  ShopStand& s = stand();
  const int64_t id = s.anlegen(s.gambioFelder());
  // All six orders carry an import error, but only the first five a feedback message. The two
  // counts differ, so mixing them up would show.
  for (int i = 1; i <= 6; ++i)
    s.db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `external_number`, `order_date`, "
              "`import_error`, `shop_push_message`) VALUES (?, ?, ?, '2026-07-01 10:00:00', ?, ?)",
              {id, "e" + std::to_string(i), "N" + std::to_string(i), "Importfehler " + std::to_string(i),
               i <= 5 ? db::Value("Meldung " + std::to_string(i)) : db::Value()});
  const std::string l = s.chef.get("/betriebe/shop").body;
  EXPECT_TRUE(enthaelt(l, "6 Bestellung(en) konnten nicht übernommen werden"));
  // Import failures oldest first, feedback failures newest first, four each.
  EXPECT_TRUE(enthaelt(l, "Bestellung N4: Importfehler 4"));
  EXPECT_FALSE(enthaelt(l, "Importfehler 5"));
  // Newest first, the four shown are 5, 4, 3 and 2, which leaves out number 1; of the import
  // errors, oldest first, 5 and 6 are left out.
  EXPECT_TRUE(enthaelt(l, "Bestellung N5: Meldung 5"));
  EXPECT_TRUE(enthaelt(l, "Bestellung N2: Meldung 2"));
  EXPECT_FALSE(enthaelt(l, "Meldung 1<"));
  shop::Repository repo(s.db, testbasis::kSchluessel);
  std::vector<shop::Connection> v = {repo.Get(id)};
  // Get() supplies the connection, and this call then fills counts and lists into the elements of
  // the vector passed.
  repo.LadeRueckmeldeStand(v);
  EXPECT_EQ(v[0].ImportFehlerAnzahl, 6);
  EXPECT_EQ(v[0].ImportFehler.size(), 4u);
  EXPECT_EQ(v[0].RueckmeldeFehlerAnzahl, 5);
  EXPECT_EQ(v[0].RueckmeldeFehler.size(), 4u);
}

// Removes a customer's link to the shop twice: the first time it exists, the second time it is
// gone.
TEST_P(Shopseiten, KundenverknuepfungEntfernen) {
  ShopStand& s = stand();
  const int64_t id = s.anlegen(s.gambioFelder());
  const int64_t k =
      s.db.exec("INSERT INTO `customers` (`customer_number`, `last_name`) VALUES ('K9', 'Kunde')").lastInsertId;
  const int64_t m = s.db.exec(
                            "INSERT INTO `shop_customer_mapping` (`shop_connection_id`, `customer_id`, `external_id`) "
                            "VALUES (?, ?, 'ext-1')",
                            {id, k})
                        .lastInsertId;
  // "fremd" has the customers right that this route asks for. The refusal comes from the mapping,
  // whose connection belongs to business A.
  EXPECT_EQ(s.fremd.postForm("/betriebe/shop-customer-mapping/" + std::to_string(m) + "/unlink").status, 403);
  auto r = s.chef.postForm("/betriebe/shop-customer-mapping/" + std::to_string(m) + "/unlink");
  // The customer's id comes from the mapping, so this target is known only while the mapping
  // exists.
  EXPECT_EQ(r.location(), "/betriebe/customers/" + std::to_string(k) + "/edit");
  EXPECT_EQ(flashText(s.chef),
            "success: Shop-Verknüpfung entfernt. Beim nächsten Sync wird der Kunde ggf. neu angelegt.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_customer_mapping`"), 0);
  // The route is registered with fehlendMitMeldung(): a missing mapping gives a redirect with a
  // message, where an unknown connection gives 404. Without a mapping no customer is known, so the
  // customer list is the target.
  r = s.chef.postForm("/betriebe/shop-customer-mapping/" + std::to_string(m) + "/unlink");
  EXPECT_EQ(r.location(), "/betriebe/customers");
  EXPECT_EQ(flashText(s.chef), "error: Verknüpfung nicht gefunden");
}

// Starts with requests that must not begin a sync, goes on with a pull blocked by another, and
// ends with two real pulls. The refusals come first because they check that no sync status has
// been stored yet.
TEST_P(Shopseiten, BestellabrufUndTasks) {
  ShopStand& s = stand();
  const int64_t id = s.anlegen(s.gambioFelder());
  // Puts the connection's id before the given fields, so each call names only its task and
  // filters.
  auto sync = [&](const Felder& f) {
    Felder alle = {{"shop_connection_id", std::to_string(id)}};
    alle.insert(alle.end(), f.begin(), f.end());
    return s.chef.postForm("/betriebe/shop/sync", formular(alle));
  };
  EXPECT_EQ(testbasis::mitMeldung(s.chef, sync({{"task", "reindex"}})), "/betriebe/shop?error=Unbekannter+Task");
  // A task that does not exist is no sync run, so the connection's status stays unset.
  EXPECT_FALSE(s.verbindung(id).LastSyncStatus.has_value());
  // The id stands in the form here, and an unreadable one gives a message on the list, not the 404
  // of a path with such an id.
  EXPECT_EQ(testbasis::mitMeldung(
                s.chef, s.chef.postForm("/betriebe/shop/sync",
                                        formular({{"shop_connection_id", "x"}, {"task", "pull_orders"}}))),
            "/betriebe/shop?error=Shop-Verbindung+nicht+gefunden");
  const int64_t ohneClient = s.anlegen({{"name", "Ohne Client"}, {"betrieb_id", std::to_string(s.a)},
                                        {"platform", "other"}, {"base_url", "https://x.example"}});
  EXPECT_EQ(testbasis::mitMeldung(
                s.chef, s.chef.postForm("/betriebe/shop/sync", formular({{"shop_connection_id", std::to_string(ohneClient)},
                                                                         {"task", "push_stock"}}))),
            "/betriebe/shop?error=Unbekannte+Plattform");

  // A second pull while the lease is held elsewhere stores nothing.
  {
    // Holds the lease that the pull itself needs. It lives until the end of this block, so the
    // pull after it finds the lease free.
    shop::ImportSperre andere(s.db, id);
    auto r = sync({{"task", "pull_orders"}});
    EXPECT_EQ(testbasis::mitMeldung(s.chef, r),
              "/betriebe/shop?error=" + httpd::queryEscape("für diese Shop-Verbindung läuft bereits ein "
                                                           "Bestellabruf – bitte in einigen Minuten erneut versuchen"));
    // The refused pull must not write a status, since the outcome belongs to the pull that holds
    // the lease.
    EXPECT_FALSE(s.verbindung(id).LastSyncStatus.has_value());
  }

  auto r = sync({{"task", "pull_orders"}});
  ASSERT_EQ(r.status, 303);
  // Without a mark from an earlier pull there is no filter, and the message says so: all orders,
  // first pull.
  const std::string text =
      "2 Bestellung(en) abgerufen (alle Bestellungen (erster Abruf)): 2 neu importiert, 0 bereits vorhanden.";
  EXPECT_TRUE(testbasis::mitMeldung(s.chef, r).starts_with("/betriebe/shop?success=" + httpd::queryEscape(text))) << r.location();
  shop::Connection c = s.verbindung(id);
  EXPECT_EQ(c.LastSyncStatus.value_or(""), "ok");
  // The mark is the number of the last order, 502, from which the next pull can go on.
  EXPECT_EQ(c.LastOrderNumber.value_or(""), "502");
  EXPECT_TRUE(c.LastOrderSyncAt.has_value());
  // The stored message is longer than the text checked in the redirect: it ends with the mark and
  // with the note that no goods issue was booked for lack of a default warehouse.
  EXPECT_TRUE(c.LastSyncMessage.value_or("").ends_with(
      " Letzte Bestellnummer: 502 Kein Standardlager hinterlegt – es wurde kein Warenausgang gebucht."))
      << c.LastSyncMessage.value_or("");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `betrieb_id` = ?", {s.a}), 2);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'shop_sync_pull_orders'"), 1);
  // The row of the lease has to be gone after the pull, or the next one would be refused as still
  // running.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `job_leases` WHERE `name` = ?", {shop::VerbindungsSperrName(id, "order_import")}),
            0);

  // From a number on, both again: present, not created twice.
  r = sync({{"task", "pull_orders"}, {"since_number", "501"}, {"order_status_filter", ""}});
  EXPECT_TRUE(testbasis::mitMeldung(s.chef, r).starts_with(
      "/betriebe/shop?success=" + httpd::queryEscape("2 Bestellung(en) abgerufen (Filter: ab Bestellnummer 501): 0 "
                                                     "neu importiert, 2 bereits vorhanden.")))
      << r.location();
  // Still the two documents of the first pull; fetching an order again must not create a second
  // one.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `betrieb_id` = ?", {s.a}), 2);
}

// The orders at these places are paid by direct debit under the mandate
// reference "BELEGT", which another customer's mandate holds: their import
// fails.
void mandatsreferenzBelegt(ShopStand& s, json::array& bestellungen, std::initializer_list<size_t> stellen) {
  // The places count from 0, so {2} means the third order. The array has to be changed before a
  // fake is built from it, as the fake gets a copy.
  for (size_t i : stellen) {
    bestellungen[i].as_object()["payment_method"] = "Lastschrift";
    bestellungen[i].as_object()["payment_info"] =
        json::object{{"iban", "DE02120300000000202051"}, {"account_holder", "X"}, {"payment_reference", "BELEGT"}};
  }
  // Enables direct debit for business A, so the reason left for the failure is the mandate
  // reference.
  s.db.exec(
      "INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`) VALUES (?, 'direct_debit', "
      "'Lastschrift')",
      {s.a});
  // The holder has to be a customer other than the ones the orders bring along; a mandate of the
  // same customer would be no conflict.
  const int64_t fremd =
      s.db.exec("INSERT INTO `customers` (`customer_number`, `last_name`) VALUES ('F1', 'Fremd')").lastInsertId;
  s.db.exec(
      "INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
      "`account_holder`, `sign_date`) VALUES (?, ?, 'BELEGT', 'DE1', 'F', '2026-01-01')",
      {fremd, s.a});
}

// One order of five cannot be imported. The others must get in all the same, and the failure has
// to show in the message, the status, the stored order and the list.
TEST_P(Shopseiten, AbrufMitFehlschlag) {
  ShopStand& s = stand();
  json::array bestellungen;
  for (const char* nr : {"601", "602", "603", "604", "605"}) bestellungen.push_back(gambioBestellung(nr));
  // 603 fails: its mandate reference is held by another customer's mandate.
  mandatsreferenzBelegt(s, bestellungen, {2});
  FakeShop laden("fake_gambio.py", json::object{{"orders", bestellungen}});
  Felder f = s.gambioFelder();
  f[3].second = laden.url("/bridge");
  const int64_t id = s.anlegen(f);
  // Each pull names the number it starts from, so both are pulls by hand with a filter.
  auto abruf = [&](const std::string& ab) {
    return s.chef.postForm(
        "/betriebe/shop/sync",
        formular({{"shop_connection_id", std::to_string(id)}, {"task", "pull_orders"}, {"since_number", ab}}));
  };
  // Brings 604 and 605 only. With the mark set to 605 here, the next regular pull would start
  // behind 601 to 603 and never fetch them.
  testbasis::mitMeldung(s.chef, abruf("604"));
  // A pull by hand from a number leaves the connection's marks.
  EXPECT_EQ(s.verbindung(id).LastOrderNumber.value_or(""), "");
  EXPECT_FALSE(s.verbindung(id).LastOrderSyncAt.has_value());
  // From 601 on all five are fetched: 601 and 602 are new, 604 and 605 already present, 603 fails.
  // That gives the 2, 2 and 1 in the message.
  auto r = abruf("601");
  const shop::Connection c = s.verbindung(id);
  EXPECT_EQ(c.LastSyncStatus.value_or(""), "warning");
  const std::string m = c.LastSyncMessage.value_or("");
  EXPECT_TRUE(
      m.starts_with("5 Bestellung(en) abgerufen (Filter: ab Bestellnummer 601): 2 neu importiert, 2 bereits "
                    "vorhanden. 1 fehlgeschlagen: Bestellung 603: SEPA-Mandat konnte nicht angelegt werden"))
      << m;
  EXPECT_TRUE(enthaelt(m, ". Sie werden beim nächsten Abruf erneut versucht.")) << m;
  // The marks were not touched, so there is no last number to name.
  EXPECT_FALSE(enthaelt(m, "Letzte Bestellnummer")) << m;
  // An order failed: the flash is a warning, as the stored status.
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r), "/betriebe/shop?warning=" + httpd::queryEscape(m));
  // The failed order is kept as a row with its error, which the list counts from.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `import_error` IS NOT NULL AND `external_number` = '603'"),
            1);
  // Five orders less the failed one; 603 must not leave a document behind.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `betrieb_id` = ?", {s.a}), 4);
  // The list shows the failed order as one to be tried again.
  auto l = s.chef.get("/betriebe/shop");
  EXPECT_TRUE(enthaelt(l.body, "1 Bestellung(en) konnten nicht übernommen werden"));
  EXPECT_TRUE(enthaelt(l.body, "Nicht alle Bestellungen übernommen"));
}

// Two orders failing for one reason: named together, the reason once.
TEST_P(Shopseiten, GleicherGrundEinmalGenannt) {
  ShopStand& s = stand();
  json::array bestellungen;
  for (const char* nr : {"701", "702", "703", "704"}) bestellungen.push_back(gambioBestellung(nr));
  // Places 1 and 3 are the orders 702 and 704.
  mandatsreferenzBelegt(s, bestellungen, {1, 3});
  FakeShop laden("fake_gambio.py", json::object{{"orders", bestellungen}});
  Felder f = s.gambioFelder();
  f[3].second = laden.url("/bridge");
  const int64_t id = s.anlegen(f);
  const std::string m = testbasis::mitMeldung(
      s.chef, s.chef.postForm("/betriebe/shop/sync",
                              formular({{"shop_connection_id", std::to_string(id)}, {"task", "pull_orders"}})));
  EXPECT_TRUE(m.starts_with("/betriebe/shop?warning=")) << m;
  EXPECT_TRUE(enthaelt(m, httpd::queryEscape("2 fehlgeschlagen: Bestellungen 702, 704: SEPA-Mandat konnte nicht "
                                             "angelegt werden")))
      << m;
  const std::string grund = httpd::queryEscape("SEPA-Mandat");
  // Equal first and last positions mean a single occurrence. Both would also be equal if the text
  // were missing, which the check before this one rules out.
  EXPECT_EQ(m.find(grund), m.rfind(grund)) << m;
}

// A pull by hand with fewer statuses than the connection's takes the new
// orders of those statuses only; the connection's marks stay, and the next
// regular pull brings the new orders it left out.
TEST_P(Shopseiten, AbrufVonHandMitEigenenStatusLaesstDieMarken) {
  ShopStand& s = stand();
  // The builder gives every order status "1"; here the status is set per order, as the filter is
  // what the test is about.
  auto bestellung = [](const std::string& nr, const char* status) {
    json::object o = gambioBestellung(nr);
    o["status"] = status;
    return o;
  };
  FakeShop laden("fake_gambio.py", json::object{{"orders", json::array{bestellung("801", "1"), bestellung("802", "2")}}});
  Felder f = s.gambioFelder();
  f[3].second = laden.url("/bridge");
  // The connection's own filter covers both statuses, so a pull with "1,2" is the regular one and
  // a pull with "2" a narrower one.
  f.emplace_back("order_status_filter", "1,2");
  const int64_t id = s.anlegen(f);
  auto abruf = [&](const std::string& status) {
    return testbasis::mitMeldung(
        s.chef, s.chef.postForm("/betriebe/shop/sync", formular({{"shop_connection_id", std::to_string(id)},
                                                                 {"task", "pull_orders"},
                                                                 {"order_status_filter", status}})));
  };
  // As wide as the connection's filter, so this pull moves the mark to 802.
  abruf("1,2");
  const shop::Connection vorher = s.verbindung(id);
  EXPECT_EQ(vorher.LastOrderNumber.value_or(""), "802");
  // Replaces the fake's orders as a whole; the two old ones have to be listed again. 803 has
  // status 1 and 804 status 2, so the pull with "2" skips the lower number and takes the higher.
  laden.szenarioSetzen(json::object{
      {"orders", json::array{bestellung("801", "1"), bestellung("802", "2"), bestellung("803", "1"), bestellung("804", "2")}}});
  abruf("2");
  const shop::Connection danach = s.verbindung(id);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `external_id` = '804' AND `document_id` IS NOT NULL"), 1);
  // With the mark at 804 the order 803 would lie behind it and never be fetched. It stays at 802
  // although 804 has been imported.
  EXPECT_EQ(danach.LastOrderNumber.value_or(""), "802");
  EXPECT_EQ(danach.LastOrderSyncAt.value_or(""), vorher.LastOrderSyncAt.value_or(""));
  EXPECT_TRUE(enthaelt(danach.LastSyncMessage.value_or(""), "Letzte Bestellnummer: 802")) << *danach.LastSyncMessage;
  // Starts after 802 again, brings the skipped 803, finds 804 already present, and only then moves
  // the mark to 804.
  abruf("1,2");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `external_id` = '803' AND `document_id` IS NOT NULL"), 1);
  EXPECT_EQ(s.verbindung(id).LastOrderNumber.value_or(""), "804");
}

// Seven orders whose drafts the user worked on, cancelled in the shop at
// once: the pull names three of the notes and the number of the others,
// the list of the connections shows the latest three and the number, and
// the list of open notes shows all seven until each is dealt with.
TEST_P(Shopseiten, JederHinweisZumHandelnBleibtSichtbar) {
  // The test runs in one chain: seven notes, one marked done, one whose draft is deleted. The
  // counts 7, 6 and 5 of open notes depend on that order.
  ShopStand& s = stand();
  json::array bestellungen;
  for (int i = 0; i < 7; ++i) bestellungen.push_back(gambioBestellung(std::to_string(901 + i)));
  FakeShop laden("fake_gambio.py", json::object{{"orders", bestellungen}});
  const int64_t id = s.gambioAn(laden);
  auto abruf = [&] { return s.bestellungenAbrufen(id); };
  abruf();
  // The user's note on every draft; then the shop cancels them all.
  s.db.exec("UPDATE `documents` SET `notes_internal` = 'Kunde ruft zurück' WHERE `betrieb_id` = ?", {s.a});
  for (auto& b : bestellungen) {
    b.as_object()["status"] = "99";
    // The orders were already imported with the first pull. The new time of change is what
    // presents them to the next pull as altered.
    b.as_object()["last_modified"] = uhr::jetztText();
  }
  laden.szenarioSetzen(json::object{{"orders", bestellungen}});
  const std::string m = abruf();
  const std::string bleibt = " bleibt stehen, weil seit dem Import an ihm gearbeitet wurde";
  size_t genannt = 0;
  // Counts the notes by their common text. The search goes on one character after each hit, or it
  // would find the same one for ever.
  for (size_t pos = 0; (pos = m.find(httpd::queryEscape(bleibt), pos)) != std::string::npos; ++pos) ++genannt;
  EXPECT_EQ(genannt, 3u) << m;
  // Three notes are named and four only counted, together the seven orders.
  EXPECT_TRUE(enthaelt(m, httpd::queryEscape(" … und 4 weitere (alle bei der Verbindung unter „Offene Hinweise“)."))) << m;
  // No draft was deleted, since the user's note made each of them count as worked on.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `betrieb_id` = ?", {s.a}), 7);

  auto liste = s.chef.get("/betriebe/shop");
  EXPECT_TRUE(enthaelt(liste.body, "<strong>Offene Hinweise:</strong> 7 Bestellung(en) brauchen eine Entscheidung."))
      << liste.body;
  // The card of the connection shows only some notes, so the link to the complete list has to
  // carry the full number.
  EXPECT_TRUE(enthaelt(liste.body, "href=\"/betriebe/shop/" + std::to_string(id) + "/hinweise\">Alle 7 Hinweise anzeigen"));
  const std::string seite = "/betriebe/shop/" + std::to_string(id) + "/hinweise";
  auto alle = s.chef.get(seite);
  ASSERT_EQ(alle.status, 200);
  size_t zeilen = 0;
  // One element of this class stands for one note, so the count shows that this page does not
  // shorten the list.
  for (size_t pos = 0; (pos = alle.body.find("class=\"hinweis-zeile\"", pos)) != std::string::npos; ++pos) ++zeilen;
  EXPECT_EQ(zeilen, 7u);
  // A user of another business sees none of them.
  EXPECT_EQ(s.fremd.get(seite).status, 403);
  // A later pull repeats no note; the list keeps them.
  const std::string wieder = abruf();
  // The shop still reports the seven as cancelled, but a note already open is not announced again.
  // It also keeps its action_note_at.
  EXPECT_FALSE(enthaelt(wieder, httpd::queryEscape(bleibt))) << wieder;
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `action_note_at` IS NOT NULL"), 7);
  // Marked done, one leaves the list; a second time says it was done.
  const int64_t zeile = s.zahl("SELECT MIN(`id`) FROM `shop_orders`");
  const std::string erledigt = seite + "/" + std::to_string(zeile) + "/erledigt";
  auto r = s.chef.postForm(erledigt);
  EXPECT_EQ(r.status, 303);
  // Back to the list of notes, so the user can go on with the next one.
  EXPECT_EQ(r.location(), seite);
  EXPECT_EQ(flashText(s.chef), "success: Hinweis als erledigt vermerkt.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `action_note_at` IS NOT NULL"), 6);
  s.chef.postForm(erledigt);
  // A repeated click is answered with a warning, not an error, and changes nothing: the count
  // stays at 6.
  EXPECT_EQ(flashText(s.chef), "warning: Der Hinweis war schon erledigt.");
  EXPECT_EQ(s.fremd.postForm(erledigt).status, 403);
  // A draft the user deletes on its page: its note says so on the list
  // until it is marked done.
  const int64_t entwurf = s.zahl("SELECT `document_id` FROM `shop_orders` WHERE `id` = ?", {zeile + 1});
  r = s.chef.postForm("/betriebe/invoices/" + std::to_string(entwurf) + "/delete");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(flashText(s.chef), "success: Entwurf gelöscht.");
  alle = s.chef.get(seite);
  zeilen = 0;
  for (size_t pos = 0; (pos = alle.body.find("class=\"hinweis-zeile\"", pos)) != std::string::npos; ++pos) ++zeilen;
  // Seven less the one marked done. The order with the deleted draft still counts, because its
  // note is open.
  EXPECT_EQ(zeilen, 6u);
  // The document can no longer be opened, so the row shows this word in its place.
  EXPECT_TRUE(enthaelt(alle.body, "<span class=\"text-muted hinweis-geloescht\">gelöscht</span>")) << alle.body;
  EXPECT_TRUE(enthaelt(alle.body, " am " + fmtde::Date(uhr::heuteISO()) + " gelöscht.</td>")) << alle.body;
  s.chef.postForm(seite + "/" + std::to_string(zeile + 1) + "/erledigt");
  EXPECT_EQ(flashText(s.chef), "success: Hinweis als erledigt vermerkt.");
  // Marking done has to work without the document too, or such a note could never be closed.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `action_note_at` IS NOT NULL"), 5);
}

// A draft whose PDF the user fetched, or printed with others, counts as
// worked on: the shop's cancellation keeps it, with a note; an untouched
// one goes.
TEST_P(Shopseiten, EntwurfMitAbgerufenemPdfBleibtBeimStorno) {
  ShopStand& s = stand();
  json::array bestellungen;
  for (int i = 0; i < 3; ++i) bestellungen.push_back(gambioBestellung(std::to_string(951 + i)));
  FakeShop laden("fake_gambio.py", json::object{{"orders", bestellungen}});
  const int64_t id = s.gambioAn(laden);
  auto abruf = [&] { return s.bestellungenAbrufen(id); };
  abruf();
  // Finds the draft through the order. It is asked before the cancellation, as 953's draft no
  // longer exists afterwards.
  auto entwurf = [&](const char* nr) {
    return s.zahl("SELECT `document_id` FROM `shop_orders` WHERE `external_id` = ?", {nr});
  };
  const int64_t abgerufen = entwurf("951"), gedruckt = entwurf("952"), unberuehrt = entwurf("953");
  Antwort pdf = s.chef.get("/betriebe/invoices/" + std::to_string(abgerufen) + "/pdf");
  // Has to succeed, since a failed fetch would leave the draft untouched and the test would then
  // blame the cancellation.
  ASSERT_EQ(pdf.status, 200);
  // Looking at the preview is no work on the draft.
  EXPECT_EQ(s.chef.get("/betriebe/invoices/" + std::to_string(unberuehrt) + "/pdf-preview").status, 200);
  Antwort druck = s.chef.postForm("/betriebe/invoices/bulk-print", "document_ids=" + std::to_string(gedruckt));
  ASSERT_EQ(druck.status, 200) << druck.body;
  // All three get the same change in the shop, so any difference in the result comes from what the
  // user did before.
  for (auto& b : bestellungen) {
    b.as_object()["status"] = "99";
    b.as_object()["last_modified"] = uhr::jetztText();
  }
  laden.szenarioSetzen(json::object{{"orders", bestellungen}});
  const std::string m = abruf();
  for (const int64_t dok : {abgerufen, gedruckt}) {
    SCOPED_TRACE(dok);
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {dok}), 1);
    EXPECT_TRUE(enthaelt(m, httpd::queryEscape(" bleibt stehen, weil seit dem Import an ihm gearbeitet wurde"))) << m;
  }
  // The preview did not protect this one: the draft is removed with the cancelled order.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {unberuehrt}), 0);
  // One note for each draft that stayed; the removed one asks the user for nothing.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `action_note_at` IS NOT NULL"), 2);
}

// Fetches ten articles, sends their stock with two failures, and then repeats the sending for a
// shop that keeps the stock itself. The fake's count of requests shows what really went out.
TEST_P(Shopseiten, ArtikelHolenUndBestandSenden) {
  ShopStand& s = stand();
  json::array produkte;
  for (int i = 1; i <= 10; ++i)
    produkte.push_back(json::object{{"external_id", std::to_string(i)},
                                    {"sku", "ART-" + std::to_string(i)},
                                    {"name", "Artikel " + std::to_string(i)},
                                    {"price_net", 10}});
  // Two of the ten stock updates fail at the shop.
  FakeShop laden(
      "fake_gambio.py",
      json::object{{"products", produkte},
                   {"fail", json::object{{"POST /bridge/api.php", json::object{{"status", 500}, {"times", 2}}}}}});
  // Own address and token for this fake; the rest is the default form, which names "kh" as owner
  // of the stock.
  Felder f = s.gambioFelder();
  f[3].second = laden.url("/bridge");
  f[4].second = "t";
  const int64_t id = s.anlegen(f);
  auto sync = [&](const std::string& task) {
    return s.chef.postForm("/betriebe/shop/sync",
                           formular({{"shop_connection_id", std::to_string(id)}, {"task", task}}));
  };
  auto r = sync("pull_products");
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r),
            "/betriebe/shop?success=" + httpd::queryEscape("10 Artikel / 10 Varianten / 0 Kategorien importiert."));
  // Sending stock needs these mappings, so the articles have to be pulled before push_stock.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_product_mapping` WHERE `shop_connection_id` = ?", {id}), 10);
  r = sync("push_stock");
  // Single failures do not stop the run: the two refused updates are passed over and the other
  // eight sent. The outcome still counts as success, both here and in the stored status, and the
  // failures show only in the 8/10.
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r), "/betriebe/shop?success=" + httpd::queryEscape("8/10 Bestände aktualisiert."));
  shop::Connection c = s.verbindung(id);
  EXPECT_EQ(c.LastSyncStatus.value_or(""), "ok");
  EXPECT_EQ(c.LastSyncMessage.value_or(""), "8/10 Bestände aktualisiert.");
  EXPECT_EQ(
      s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` IN ('shop_sync_push_stock', 'shop_sync_pull_products')"),
      2);
  // One plus ten also shows that a failed update is not tried again within the run.
  EXPECT_EQ(laden.anfragen("/bridge/api.php").size(), 11u);  // one catalogue page and ten updates

  // A shop that keeps the stock is never overwritten.
  s.db.exec("UPDATE `shop_connections` SET `stock_owner` = 'shop', `last_sync_message` = NULL WHERE `id` = ?", {id});
  r = sync("push_stock");
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r),
            "/betriebe/shop?error=" + httpd::queryEscape("Diese Schnittstelle ist auf „Der Shop führt die "
                                                         "Bestände“ eingestellt. Ein Rückweg würde die Stände des "
                                                         "Shops überschreiben und wurde deshalb nicht ausgeführt."));
  // Unchanged at 11: the refusal comes before any request, so no stock value of the shop was
  // touched.
  EXPECT_EQ(laden.anfragen("/bridge/api.php").size(), 11u);
  // The message was set to NULL together with the owner, so NULL here means that the refused run
  // recorded nothing.
  EXPECT_FALSE(s.verbindung(id).LastSyncMessage.has_value());
}

// An order pull that fails in its middle (the disk under the database
// full, the connection to the database server cut, once the first order is
// in): once there is space or the server again, without a restart, the
// list says what the pull did, and the next pull starts at once (its
// lease not kept by the broken one) and brings the rest, each order once.
class ShopAusfall : public ::testing::TestWithParam<testbasis::Ausfall> {};

TEST_P(ShopAusfall, NaechsterAbrufSofort) {
  KH_AUSFALL(schalter, ziel);
  // An empty ziel means the default engine; otherwise the stand gets a pointer to the MariaDB
  // server, which has to outlive it.
  ShopStand s(ziel ? &*ziel : nullptr);
  const int64_t id = s.anlegen(s.gambioFelder());
  // Names the tables a pull works on. It comes after the connection is saved, so the outage does
  // not disturb the setup.
  schalter.fuer(s.db, {"shop_orders", "documents", "document_items", "customers", "customer_addresses", "job_leases",
                       "shop_connections", "audit_log", "shop_customer_mapping"});
  auto abrufen = [&] {
    return s.chef.postForm("/betriebe/shop/sync",
                           formular({{"shop_connection_id", std::to_string(id)}, {"task", "pull_orders"}}));
  };
  // The failure is armed for the point at which an order has been imported: 501 gets in and 502
  // meets the outage.
  schalter.bei("shop_bestellung_importiert");
  Antwort erst = abrufen();
  haltepunktAusloesen("", nullptr);
  // Makes sure the outage really happened. Without it the pull would simply succeed and the checks
  // below would say nothing about a failure.
  ASSERT_TRUE(schalter.aktiv()) << erst.status;
  // Read while the outage is still on, so the message has to reach the user without help from the
  // broken database.
  const std::string meldung = testbasis::mitMeldung(s.chef, erst);
  schalter.aus();
  EXPECT_TRUE(enthaelt(meldung, "1+neu+importiert")) << meldung;
  EXPECT_TRUE(enthaelt(meldung, "fehlgeschlagen")) << meldung;
  // An order failed: no success, and the reason said once, not again by
  // the follow-ups that met it too.
  EXPECT_TRUE(meldung.starts_with("/betriebe/shop?warning=")) << meldung;
  // beside the order imported, what failed is named as what it was, never
  // as "nothing was stored"
  const std::string grund = GetParam().art == testbasis::Ausfallart::PlatteVoll
                                ? "der Speicherplatz des Servers ist voll – bitte den Administrator verständigen"
                                : "die Datenbank war nicht erreichbar";
  EXPECT_TRUE(enthaelt(meldung, httpd::queryEscape("1 fehlgeschlagen: Bestellung 502: " + grund +
                                                   ". Sie werden beim nächsten Abruf erneut versucht.")))
      << meldung;
  // That sentence would be false here, as order 501 has been stored.
  EXPECT_FALSE(enthaelt(meldung, httpd::queryEscape("nichts wurde gespeichert"))) << meldung;
  // HY000 is the general SQL error state; finding it would mean that the raw database error
  // reached the user.
  EXPECT_FALSE(enthaelt(meldung, "HY000")) << meldung;

  // The card shows the failed pull once the database takes it, not the
  // outcome of the pull before.
  EXPECT_EQ(s.chef.get("/betriebe/shop").status, 200);
  // The outcome could not be written during the outage. It has to be stored by the time the list
  // has been shown, without a new pull.
  EXPECT_EQ(s.verbindung(id).LastSyncStatus.value_or(""), "warning");
  const std::string zweit = testbasis::mitMeldung(s.chef, abrufen());
  // The bridge answers the orders after the mark, which stopped before the
  // order whose failure could not be recorded: that one alone.
  EXPECT_TRUE(zweit.starts_with("/betriebe/shop?success=" + httpd::queryEscape("1 Bestellung(en) abgerufen"))) << zweit;
  EXPECT_TRUE(enthaelt(zweit, "1+neu+importiert")) << zweit;
  // The lease of the broken pull must not block this one, although it could not be given back
  // during the outage.
  EXPECT_FALSE(enthaelt(zweit, "l%C3%A4uft+bereits")) << zweit;
  // Order 501 comes from the first pull and 502 from the second. A third document would mean that
  // 501 was imported twice.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `betrieb_id` = ?", {s.a}), 2);
  // Counts the whole table, so a lease left by either pull would show.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `job_leases`"), 0);
}

// Runs the test once for each kind of outage that ausfaelle() supplies.
INSTANTIATE_TEST_SUITE_P(Ausfaelle, ShopAusfall, ::testing::ValuesIn(testbasis::ausfaelle()), testbasis::ausfallName);

}  // namespace
}  // namespace kh::web
