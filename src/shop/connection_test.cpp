/*
 * Runs shop connections through real saves and reads: interval texts and due times on a bare
 * Connection, then Repository against a new database, where input is checked, normalized, sealed
 * and opened again. The Store fixture supplies that database, a business and a valid input, which
 * the tests bend in one place and save. Order counts inside the tests, because later steps build
 * on rows, settings and sealed data left by earlier ones. The last test follows opened access data
 * into the client that BuildAdapter returns.
 */
#include "shop/connection.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <tuple>

#include "common/base64.h"

#include "betriebe/stamm/betriebe_testbasis.h"
#include "common/aussenziel.h"
#include "common/error.h"
#include "common/uhr.h"
#include "geheim/geheim.h"
#include "settings/settings.h"
#include "shop/adapter.h"
#include "testutil/testutil.h"

namespace kh::shop {
namespace {

// 64 hex digits, so 32 bytes once decoded. The CBC test below decodes it pair by pair and uses the
// result as an AES-256 key, so length and digits must stay valid.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Stored minutes are first brought into range, then shown in hours when they divide evenly by 60.
// 0 becomes 60 and reads as 1 h, 3 becomes 5 min, 90 stays in minutes, and 20000 is capped at
// 10080, which is 168 h.
TEST(ShopVerbindung, Intervals) {
  struct {
    int64_t gespeichert;
    const char* text;
    const char* einheit;
    int64_t wert;
  } faelle[] = {{0, "jede Stunde", "h", 1},
                {3, "alle 5 Minuten", "min", 5},
                {90, "alle 90 Minuten", "min", 90},
                {120, "alle 2 Stunden", "h", 2},
                {20000, "alle 168 Stunden", "h", 168}};
  for (const auto& f : faelle) {
    Connection c;
    c.SyncIntervalMinutes = f.gespeichert;
    EXPECT_EQ(c.SyncIntervallText(), f.text) << f.gespeichert;
    EXPECT_EQ(c.SyncIntervallEinheit(), f.einheit) << f.gespeichert;
    EXPECT_EQ(c.SyncIntervallWert(), f.wert) << f.gespeichert;
  }
}

TEST(ShopVerbindung, DueAfterTheIntervalLessHalfAMinute) {
  uhr::FesteZeit z("2026-03-02 09:00:00", "Europe/Berlin");
  Connection c;
  c.IsActive = c.SyncOrders = true;
  c.SyncMode = "auto";
  c.SyncIntervalMinutes = 60;
  c.LastSyncAt = "2026-03-02 10:00:00";
  // std::tm counts years from 1900 and months from 0, so 2026-03 becomes 126 and 2. The -1 leaves
  // open whether summer time applies, instead of claiming winter time.
  auto lokal = [](const char* s) {
    std::tm tm{};
    std::sscanf(s, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return uhr::ausLokal(tm);
  };
  // 60 minutes after 10:00:00 less 30 seconds is 10:59:30: that second is already due, the one
  // before it is not.
  EXPECT_TRUE(c.SyncFaellig(lokal("2026-03-02 10:59:30")));
  EXPECT_FALSE(c.SyncFaellig(lokal("2026-03-02 10:59:29")));
  // Without a last run the connection is due at once, here at the very time that was its last run
  // a moment ago.
  c.LastSyncAt.reset();
  EXPECT_TRUE(c.SyncFaellig(lokal("2026-03-02 10:00:00")));
  // Manual mode outweighs everything else: still no last run and a week later, yet not due.
  c.SyncMode = "manual";
  EXPECT_FALSE(c.SyncFaellig(lokal("2026-03-09 10:00:00")));
}

// The members initialize in the order written: betrieb and repo both use f.db, so f has to stay
// first.
struct Store : ::testing::Test {
  betriebe::testbasis::Frisch f;
  int64_t betrieb = betriebe::testbasis::neuerBetrieb(f.db, "Laden");
  Repository repo{f.db, kKey};

  // A valid input with two values that Save has to normalize: " SHOP " is stored as "shop" and 3
  // minutes as 5. Tests that expect a refusal change one thing in it, so the refusal can only come
  // from that change.
  ConnectionInput eingabe() {
    ConnectionInput in;
    in.BetriebID = betrieb;
    in.Name = "Mein Shop";
    in.Platform = "woocommerce";
    in.BaseURL = "https://shop.example";
    in.SyncOrders = in.IsActive = true;
    in.StockOwner = " SHOP ";
    in.SyncIntervalMinutes = 3;
    in.Zugang.ConsumerKey = "ck_1";
    in.Zugang.ConsumerSecret = "cs_geheim";
    return in;
  }
};

// A second connection to the same shop would pull and bill every order
// again: refused at save, whatever the spelling of the address; the
// connection itself saves again, and marketplaces share their endpoint.
void zweiteVerbindung(const db::DB& db) {
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden");
  const int64_t anderer = betriebe::testbasis::neuerBetrieb(db, "Zweitladen");
  Repository repo{db, kKey};
  ConnectionInput in;
  in.BetriebID = betrieb;
  in.Name = "Mein Shop";
  in.Platform = "woocommerce";
  in.BaseURL = "https://shop.example/";
  const int64_t erste = repo.Save(0, in);
  // Counted after the first save, so that the comparison below shows that no refused attempt left
  // a row behind.
  const int64_t vorher = db.queryRow("SELECT COUNT(*) FROM `shop_connections`").get<int64_t>(0);
  // Spellings that must count as the same shop: other case, blanks, extra slashes, the default
  // port 443 written out, the API path and a user name before the host. Neither another platform
  // nor, with `fremd`, another business makes it a different shop.
  for (const auto& [plattform, adresse, fremd] :
       {std::tuple{"woocommerce", "https://shop.example", false}, std::tuple{"shopware", " HTTPS://Shop.Example// ", false},
        std::tuple{"gambio", "https://shop.example", true}, std::tuple{"woocommerce", "https://shop.example:443/", false},
        std::tuple{"woocommerce", "https://shop.example/wp-json/wc/v3/", false},
        std::tuple{"magento", "https://Kunde@shop.example", false}}) {
    SCOPED_TRACE(adresse);
    ConnectionInput zweit = in;
    zweit.Name = "Doppelt";
    zweit.Platform = plattform;
    zweit.BaseURL = adresse;
    if (fremd) zweit.BetriebID = anderer;
    try {
      repo.Save(0, zweit);
      ADD_FAILURE() << "gespeichert";
    } catch (const Invalid& e) {
      EXPECT_EQ(std::string(e.what()), "für diese Shop-Adresse besteht bereits die Verbindung „Mein Shop“ – eine "
                                       "zweite würde jede Bestellung noch einmal abrufen und berechnen");
    }
  }
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `shop_connections`").get<int64_t>(0), vorher);
  // The machine itself under each of its names is one shop; another port
  // is another shop.
  settings::Set(db, "outbound_internal_hosts", "1");
  // Needs the setting switched on just above; without it an address on the machine itself is
  // refused for that reason, and the loop below would pass without testing the comparison.
  ConnectionInput hier = in;
  hier.Name = "Hier";
  hier.BaseURL = "http://localhost:8089";
  repo.Save(0, hier);
  for (const char* adresse : {"http://127.0.0.1:8089/", "http://[::1]:8089", "http://127.0.1.1:8089/wp-json"}) {
    SCOPED_TRACE(adresse);
    ConnectionInput zweit = hier;
    zweit.Name = "Hier doppelt";
    zweit.BaseURL = adresse;
    EXPECT_THROW(repo.Save(0, zweit), Invalid);
  }
  // Same machine, but port 8090 instead of 8089, so the save goes through.
  hier.Name = "Dort";
  hier.BaseURL = "http://127.0.0.1:8090";
  EXPECT_GT(repo.Save(0, hier), 0);
  // `in` still holds the first connection's address. Saving under its own id must not find itself
  // as the duplicate, and the id stays the same.
  in.Name = "Mein Shop neu";
  EXPECT_EQ(repo.Save(erste, in), erste);
  ConnectionInput amazon = in;
  amazon.Platform = "amazon";
  amazon.BaseURL = "https://sellingpartnerapi-eu.amazon.com";
  repo.Save(0, amazon);
  amazon.Name = "Zweites Verkäuferkonto";
  EXPECT_GT(repo.Save(0, amazon), 0);
}

TEST(ShopVerbindung, ZweiteMitGleicherAdresseSQLite) {
  betriebe::testbasis::Frisch f;
  zweiteVerbindung(f.db);
}
TEST(ShopVerbindung, ZweiteMitGleicherAdresseMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  betriebe::testbasis::MariaFrisch f(srv);
  zweiteVerbindung(f.db);
}

// The marketplaces refuse the article pull: a ticked "Artikel abgleichen"
// is not stored for them, on a new connection and on one saved again.
TEST_F(Store, ArtikelabgleichNurWoDiePlattformIhnKennt) {
  for (const auto& [plattform, adresse, bleibt] :
       {std::tuple{"amazon", "https://sellingpartnerapi-eu.amazon.com", false}, std::tuple{"ebay", "https://api.ebay.com", false},
        std::tuple{"shopware", "https://sw.example", true}}) {
    SCOPED_TRACE(plattform);
    ConnectionInput in = eingabe();
    in.Name = plattform;
    in.Platform = plattform;
    in.BaseURL = adresse;
    in.SyncProducts = true;
    const int64_t id = repo.Save(0, in);
    EXPECT_EQ(repo.Get(id).SyncProducts, bleibt);
    // `in` still has SyncProducts set, so this sends the tick through the update of an existing
    // row as well as the insert above.
    repo.Save(id, in);
    EXPECT_EQ(repo.Get(id).SyncProducts, bleibt);
  }
}

TEST_F(Store, SealedCredentialsRoundTrip) {
  const int64_t id = repo.Save(0, eingabe());
  Connection c = repo.Get(id);
  EXPECT_EQ(c.AuthType, "basic");
  EXPECT_EQ(c.StockOwner, "shop");
  EXPECT_EQ(c.SyncIntervalMinutes, 5);
  ASSERT_TRUE(c.CredentialsEnc);
  EXPECT_EQ(c.CredentialsEnc->find("cs_geheim"), std::string::npos);
  // rfind with position 0 tests only the start of the text: the sealed form begins with "v2:".
  EXPECT_EQ(c.CredentialsEnc->rfind("v2:", 0), 0u);
  Credentials cr = repo.DecryptCredentials(c);
  EXPECT_EQ(cr.ConsumerSecret, "cs_geheim");
  // The address is not part of the sealed JSON; it comes from the connection's own column.
  EXPECT_EQ(cr.BaseURL, "https://shop.example");

  // Saving without secrets keeps them; a wrong key is a reported error, never empty access data.
  ConnectionInput ohne = eingabe();
  ohne.Zugang = {};
  repo.Save(id, ohne);
  EXPECT_EQ(repo.DecryptCredentials(repo.Get(id)).ConsumerKey, "ck_1");
  // A key of the right length and alphabet, but a different one, so the error comes from opening
  // the data and not from the check of the key's form.
  Repository falsch{f.db, std::string(64, 'a')};
  EXPECT_THROW(falsch.DecryptCredentials(repo.Get(id)), Error);
}

TEST_F(Store, BadInputChangesNothing) {
  // Messages are compared in full. An overlong status is quoted with its first 60 characters:
  // "storniert" has 9, so 51 of the 60 x follow before the ellipsis.
  struct {
    std::function<void(ConnectionInput&)> aendern;
    std::string meldung;
  } faelle[] = {
      {[](ConnectionInput& i) { i.Name = " "; }, "bitte einen Namen angeben"},
      {[](ConnectionInput& i) { i.Platform = "Gambio"; }, "ungültige Plattform"},
      {[](ConnectionInput& i) { i.BaseURL = ""; }, "bitte eine Basis-URL angeben"},
      {[](ConnectionInput& i) { i.BetriebID = 0; }, "bitte einen Betrieb zuordnen"},
      {[](ConnectionInput& i) { i.BaseURL = "http://shop.example"; },
       "die Basis-URL muss mit https:// beginnen (http nur gegen 127.0.0.1 oder localhost)"},
      // a status past its column is refused by name, never cut into one the shop does not know
      {[](ConnectionInput& i) { i.StatusOnPaid = std::string(65, 'x'); },
       "„Status bei Zahlungseingang“: «" + std::string(60, 'x') + "…» ist zu lang (höchstens 64 Zeichen)."},
      {[](ConnectionInput& i) { i.StatusOnCancelled = "storniert" + std::string(60, 'x'); },
       "„Status bei Stornierung“: «storniert" + std::string(51, 'x') + "…» ist zu lang (höchstens 64 Zeichen)."},
  };
  for (const auto& fall : faelle) {
    ConnectionInput in = eingabe();
    fall.aendern(in);
    EXPECT_EQ(betriebe::testbasis::fehlerVon([&] { repo.Save(0, in); }), fall.meldung);
  }
  // One digit short. The input carries secrets, so Save has to seal them and needs a usable key.
  Repository kurz{f.db, std::string(63, 'a')};
  EXPECT_EQ(betriebe::testbasis::fehlerVon([&] { kurz.Save(0, eingabe()); }),
            "app.encryption_key muss ein 64-stelliger Hex-String sein");
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `shop_connections`").get<int64_t>(0), 0);
  // Without access data the short key does not matter; http to the machine
  // itself passes once the administrators allow hosts of the own network.
  ConnectionInput lokal = eingabe();
  lokal.Zugang = {};
  lokal.BaseURL = "http://127.0.0.1:8080";
  // Refused while the setting is off, although http to this address is allowed by the form of the
  // URL.
  EXPECT_EQ(betriebe::testbasis::fehlerVon([&] { kurz.Save(0, lokal); }), netz::innenzielText("127.0.0.1"));
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `shop_connections`").get<int64_t>(0), 0);
  settings::Set(f.db, "outbound_internal_hosts", "1");
  EXPECT_GT(kurz.Save(0, lokal), 0);
}

TEST_F(Store, OldCBCDataAreReadOnceAndSealedAgain) {
  const int64_t id = repo.Save(0, eingabe());
  // The older form, as earlier versions stored it: AES-256-CBC under the raw key.
  const std::string klar = R"({"consumer_key":"alt_ck","consumer_secret":"alt_cs"})";
  std::string key, iv(16, '\x07');
  // Turns two hex digits at a time into one byte, 64 digits into the 32 bytes that AES-256 takes.
  for (size_t i = 0; i < kKey.size(); i += 2) key += char(std::stoi(kKey.substr(i, 2), nullptr, 16));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // CBC padding adds 1 to 16 bytes, so 32 spare bytes are enough; the text is cut to its real
  // length after the last step.
  std::string out(klar.size() + 32, '\0');
  int n = 0, m = 0;
  auto u = [](const std::string& t) { return reinterpret_cast<const unsigned char*>(t.data()); };
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, u(key), u(iv)), 1);
  ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, u(klar), int(klar.size())), 1);
  // The last block goes behind the n bytes already written. The 52 bytes of JSON give 48 from the
  // update and 16 from here, 64 in all.
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &m), 1);
  out.resize(size_t(n + m));
  f.db.exec("UPDATE `shop_connections` SET `credentials_enc` = ?, `credentials_iv` = ? WHERE `id` = ?",
            {base64Encode(out), base64Encode(iv), id});
  // This read also writes: it opens the old form and stores the data sealed anew, which the checks
  // below rely on.
  EXPECT_EQ(repo.DecryptCredentials(repo.Get(id)).ConsumerSecret, "alt_cs");
  // Read again from the database, because the row has changed since the Connection passed above
  // was loaded.
  Connection c = repo.Get(id);
  EXPECT_EQ(c.CredentialsEnc->rfind("v2:", 0), 0u);
  EXPECT_FALSE(c.CredentialsIV);
  EXPECT_EQ(repo.DecryptCredentials(c).ConsumerKey, "alt_ck");
  // Changed bytes do not open: an error, no empty access data.
  f.db.exec("UPDATE `shop_connections` SET `credentials_enc` = 'v2:-:AAAA' WHERE `id` = ?", {id});
  EXPECT_THROW(repo.DecryptCredentials(repo.Get(id)), Error);
}

TEST_F(Store, BuildAdapterByPlatform) {
  // Implements the plain Adapter only and hands its token back as the test message, which makes
  // visible what the factory received.
  struct Fake : Adapter {
    std::string token;
    std::vector<OrderStatus> ListOrderStatuses() override { return {}; }
    std::vector<Order> PullOrders(const OrderFilters&, int64_t) override { return {}; }
    std::vector<Product> PullProducts(int64_t, int64_t) override { return {}; }
    PushResult PushProduct(const ProductPush&) override { return {}; }
    PushResult PushStock(const std::string&, double) override { return {}; }
    ConnectionTestResult TestConnection() override { return {true, token, ""}; }
  };
  RegisterAdapter("woocommerce", [](const Credentials& c, int sekunden) {
    auto f = std::make_unique<Fake>();
    f->token = c.ConsumerSecret + "@" + c.BaseURL + "/" + std::to_string(sekunden);
    return f;
  });
  const int64_t id = repo.Save(0, eingabe());
  auto a = BuildAdapter(repo, repo.Get(id));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->TestConnection().Message, "cs_geheim@https://shop.example/30");
  // The fake does not implement StatusMelder, so asking for that ability gives null instead of an
  // error.
  EXPECT_EQ(Faehigkeit<StatusMelder>(*a), nullptr);
  // Registration is by platform name and outlives the adapter built from it, so the fake is taken
  // out again.
  UnregisterAdapter("woocommerce");
  ConnectionInput s = eingabe();
  s.Platform = "shopify";
  // Needs its own address: the WooCommerce row is still there, and a second connection to its
  // address would be refused even for another platform.
  s.BaseURL = "https://anderer-shop.example";
  // With no client registered for the platform, the result is null and not an exception, so
  // callers have to check for it.
  EXPECT_EQ(BuildAdapter(repo, repo.Get(repo.Save(0, s))), nullptr);
}

}  // namespace
}  // namespace kh::shop
