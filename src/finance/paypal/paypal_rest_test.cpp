/*
 * Runs the PayPal REST client against a local FakeServer whose answers come from the JSON in cfg.
 * A test changes cfg, hands it over with konfigurieren, calls the client and then checks the
 * results and the requests the server recorded. SetUp points both modes at that server and
 * collects log lines; TearDown looks through log and requests for credentials after every test.
 * The endpoints are a global setting, so SetUp has to set them anew for each test.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "common/log.h"
#include "finance/paypal/paypal.h"
#include "finance/provider/provider_testserver.h"

namespace kh::finance {
namespace {

namespace json = boost::json;
using providertest::FakeServer;
using namespace std::chrono;

// Two scopes in one text, as paypalHatScope has to find the wanted word among others.
const char* kScopeSuche = "openid https://uri.paypal.com/services/reporting/search/read";

// Subject and invoice number are equal on purpose, to show that the reference holds them once. The
// payer has no alternate_full_name, so the name must be put together from given name and surname.
// Amounts are strings, which lets a test pass a decimal comma.
json::object eintrag(const std::string& id, const std::string& datum, const std::string& brutto,
                     const std::string& gebuehr) {
  return json::object{{"transaction_info", json::object{{"transaction_id", id},
                                                         {"transaction_initiation_date", datum},
                                                         {"transaction_event_code", "T0006"},
                                                         {"transaction_status", "S"},
                                                         {"transaction_amount", {{"currency_code", "EUR"}, {"value", brutto}}},
                                                         {"fee_amount", {{"currency_code", "EUR"}, {"value", gebuehr}}},
                                                         {"ending_balance", {{"currency_code", "EUR"}, {"value", "500.00"}}},
                                                         {"transaction_subject", "RE-9"},
                                                         {"invoice_id", "RE-9"}}},
                      {"payer_info", {{"email_address", "k@example.org"},
                                      {"payer_name", {{"given_name", "Erika"}, {"surname", "Muster"}}}}}};
}

struct Paypal : ::testing::Test {
  json::object cfg{{"client_id", "CID"}, {"secret", "GEHEIM-123"}, {"scopes", json::array{kScopeSuche}}};
  std::unique_ptr<FakeServer> srv;
  std::vector<std::string> logzeilen;
  // Guards logzeilen while the log sink appends to it.
  std::mutex m;
  void SetUp() override {
    srv = std::make_unique<FakeServer>(cfg);
    PaypalEndpunkteSetzen({srv->basis(), srv->basis(), srv->ca()});
    log::setSink([this](std::string_view l) {
      std::lock_guard lock(m);
      logzeilen.emplace_back(l);
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it is removed before the fixture is destroyed; afterwards
    // no more lines arrive while the list is read.
    log::setSink(nullptr);
    for (const auto& l : logzeilen) EXPECT_EQ(l.find("GEHEIM-123"), std::string::npos) << l;
    for (const auto& a : srv->anfragen()) {
      std::string s = json::serialize(a);
      // The credentials belong to the token endpoint and, by the same prefix, to its terminate
      // path. Everywhere else the bearer token has to suffice.
      if (std::string(a.at("path").as_string()).rfind("/v1/oauth2/token", 0) != 0)
        EXPECT_EQ(s.find("Basic"), std::string::npos) << "Zugangsdaten an " << a.at("path");
    }
  }
  // Counts by prefix, so "/v1/oauth2/token" includes the requests to "/v1/oauth2/token/terminate".
  size_t anzahl(const std::string& pfad) {
    size_t n = 0;
    for (const auto& a : srv->anfragen())
      if (std::string(a.at("path").as_string()).rfind(pfad, 0) == 0) ++n;
    return n;
  }
};

TEST_F(Paypal, FensterSeitenUndNormalisierung) {
  json::array txs;
  // 100 entries in the first window (a second page is asked for), one in the third.
  for (int i = 0; i < 100; ++i)
    txs.push_back(eintrag("A" + std::to_string(i), "2026-01-02T10:00:00Z", "100.00", "-2.84"));
  txs.push_back(eintrag("B1", "2026-03-02T10:00:00Z", "10,50", "0"));
  cfg["transactions"] = txs;
  srv->konfigurieren(cfg);
  // The 61 days split into 1 January 00:00:00 to 31 January 00:00:00, 31 January 00:00:01 to 2
  // March 00:00:01, and 2 March 00:00:02 to 3 March 00:00:00. B1, at ten o'clock on 2 March,
  // therefore lies in the third.
  auto start = sys_days{2026y / 1 / 1} + 0s;
  // The blanks around the secret must be cut off before the login.
  auto liste = PaypalAPIAbrufen("CID", " GEHEIM-123 ", "live", start, start + days{61});
  ASSERT_EQ(liste.size(), 101u);
  EXPECT_EQ(anzahl("/v1/reporting/transactions"), 4u);  // window 1: two pages; windows 2 and 3: one each
  auto anfragen = srv->anfragen();
  std::string zweitesFenster;
  // The second window has to begin one second after the first ends; the colons are percent-encoded
  // in the recorded path.
  for (const auto& a : anfragen)
    if (std::string(a.at("path").as_string()).find("start_date=2026-01-31T00%3A00%3A01Z") != std::string::npos)
      zweitesFenster = std::string(a.at("path").as_string());
  EXPECT_FALSE(zweitesFenster.empty());
  const auto& t = liste[0];
  EXPECT_DOUBLE_EQ(t.GrossAmount, 100);
  EXPECT_DOUBLE_EQ(t.FeeAmount, -2.84);
  // Net as the sum of gross and signed fee: 100.00 + (-2.84).
  EXPECT_DOUBLE_EQ(t.Amount, 97.16);
  // Ten o'clock UTC is eleven in local winter time, and the text has lost its T and Z.
  EXPECT_EQ(t.TransactionDate, "2026-01-02 11:00:00");
  EXPECT_EQ(t.CounterpartyName, "Erika Muster");
  EXPECT_EQ(t.Reference, "RE-9");
  // B1 follows the hundred entries A0 to A99. Its amount was sent as "10,50", with a comma.
  EXPECT_DOUBLE_EQ(liste[100].GrossAmount, 10.5);
}

// Neither token carries the search scope, so the client must end the first one, try once more and
// then give up with the special exception type.
TEST_F(Paypal, TokenOhneSuchberechtigung) {
  cfg["scopes"] = json::array{"openid", "openid"};
  srv->konfigurieren(cfg);
  std::exception_ptr fehler;
  try {
    PaypalTokenFuerTransaktionen("CID", "GEHEIM-123", "sandbox");
  } catch (const PaypalOhneTransaktionssuche&) {
    fehler = std::current_exception();
  }
  ASSERT_TRUE(fehler);
  // Counted before PaypalTestConnection below, which sends token requests of its own.
  EXPECT_EQ(anzahl("/v1/oauth2/token/terminate"), 1u);
  EXPECT_EQ(anzahl("/v1/oauth2/token"), 3u);  // two tokens and the termination
  std::string text = PaypalFehlertext(fehler);
  // The text starts with the help itself, which shows that the marker in front was removed. The
  // next check makes sure that it names the mode in use.
  EXPECT_EQ(text.rfind("PayPal verweigert den Abruf der Zahlungen", 0), 0u);
  EXPECT_NE(text.find("„Sandbox“ umschalten"), std::string::npos);
  // The login works and the search permission is missing, so the result is a partial one.
  auto test = PaypalTestConnection("CID", "GEHEIM-123", "sandbox");
  EXPECT_FALSE(test.Ok);
  EXPECT_TRUE(test.Teilweise);
  // A second token with the permission is taken.
  cfg["scopes"] = json::array{"openid", kScopeSuche};
  srv->konfigurieren(cfg);
  // srv has already issued tokens in this test, so the retry is checked on a server that has
  // issued none.
  FakeServer frisch(cfg);
  PaypalEndpunkteSetzen({frisch.basis(), frisch.basis(), frisch.ca()});
  EXPECT_EQ(PaypalTokenFuerTransaktionen("CID", "GEHEIM-123", "live"), "PPT1");
}

TEST_F(Paypal, Fehlerantworten) {
  EXPECT_EQ(PaypalTestConnection("CID", "falsch", "live").Meldung.rfind("PayPal-Authentifizierung fehlgeschlagen (401", 0),
            0u);
  cfg["search_status"] = 500;
  // The body is no JSON and longer than the limit of 300. The expected message shows that the
  // status wins over the parse error and that the text is cut.
  cfg["search_body"] = std::string(400, 'x');
  srv->konfigurieren(cfg);
  try {
    PaypalFetchTransactions("PPT0", "live", system_clock::now(), system_clock::now());
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "PayPal-API-Fehler (500): " + std::string(300, 'x') + " …");
  }
  // The body stays the same; the status alone must lead to the special exception type.
  cfg["search_status"] = 403;
  srv->konfigurieren(cfg);
  EXPECT_THROW(PaypalFetchTransactions("PPT0", "live", system_clock::now(), system_clock::now()),
               PaypalOhneTransaktionssuche);
  // An empty client ID is refused before any request, and the test reports the message as it is.
  EXPECT_EQ(PaypalTestConnection("", "x", "live").Meldung,
            "für dieses PayPal-Konto sind keine API-Zugangsdaten hinterlegt (Client-ID und Secret)");
}

TEST_F(Paypal, Guthaben) {
  // The USD entry comes first and must be passed over. The EUR entry has no total_balance, so the
  // available one is used.
  cfg["balances"] = json::object{{"as_of_time", "2026-03-05T09:00:00Z"},
                                 {"balances", json::array{{{"currency", "USD"}, {"total_balance", {{"value", "9"}}}},
                                                          {{"currency", "EUR"}, {"available_balance", {{"value", "1234.56"}}}}}}};
  srv->konfigurieren(cfg);
  auto [betrag, zeit] = PaypalGuthabenAbrufen("CID", "GEHEIM-123", "live");
  EXPECT_DOUBLE_EQ(betrag, 1234.56);
  EXPECT_EQ(zeit, "2026-03-05 10:00:00");
  cfg["balances"] = json::object{{"balances", json::array{{{"currency", "USD"}, {"total_balance", {{"value", "9"}}}}}}};
  srv->konfigurieren(cfg);
  // A balance in another currency must not be returned as euros.
  EXPECT_THROW(PaypalGuthabenAbrufen("CID", "GEHEIM-123", "live"), Error);
  // Login still works here; only the balance request is refused, and PayPal's description has to
  // reach the message.
  cfg["balance_status"] = 401;
  cfg["balances"] = json::object{{"error_description", "abgelaufen"}};
  srv->konfigurieren(cfg);
  try {
    PaypalGuthabenAbrufen("CID", "GEHEIM-123", "live");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "PayPal-Guthaben (401): abgelaufen");
  }
}

// A redirect is not followed: the secret reaches no other host.
TEST_F(Paypal, NurZumKonfiguriertenHost) {
  // A second server stands in for the redirect target and records whether anything reaches it.
  FakeServer anderer(cfg);
  cfg["redirect"] = anderer.basis();
  srv->konfigurieren(cfg);
  EXPECT_THROW(paypalTokenHolen("CID", "GEHEIM-123", "live"), Error);
  EXPECT_TRUE(anderer.anfragen().empty());
  // No PayPal server is expected at this address; the failed connection also has to arrive as
  // Error. The setting outlasts this test until the next SetUp replaces it.
  PaypalEndpunkteSetzen({"http://127.0.0.1:1", "", ""});
  EXPECT_THROW(paypalTokenHolen("CID", "GEHEIM-123", "live"), Error);
}

}  // namespace
}  // namespace kh::finance
