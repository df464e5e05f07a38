#include "shipping/adapter.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "pruefung/vorlage.h"
#include "shipping/dhl.h"
#include "shipping/dpd.h"
#include "shipping/gls.h"
#include "shipping/hermes.h"
#include "shipping/post.h"
#include "testutil/jsonzeilen.h"
#include "testutil/netz.h"
#include "testutil/testutil.h"

namespace kh::shipping {
namespace {

// Members are destroyed in reverse order, so the process handle goes before the temporary
// directory that holds its log and its record of requests. The port is chosen before the
// constructor body runs, which passes it to the script.
struct Fake {
  testutil::TempDir dir;
  testutil::Prozess p;
  int port = testutil::freierPort();
  Fake() {
    // Without KH_SOURCE_DIR the script is looked up relative to the working directory, so the
    // tests then have to run from the source root.
    const std::string skript = std::string(std::getenv("KH_SOURCE_DIR") ? std::getenv("KH_SOURCE_DIR") : ".") +
                               "/src/shipping/testdaten/fake_carrier.py";
    p.starten({"/usr/bin/python3", skript, std::to_string(port), dir.file("anfragen.jsonl")}, dir.file("log"));
    // Starting the process does not mean that it listens yet. The loop polls up to 100 times at 50
    // ms, about five seconds in all, and stops as soon as the port can be reached.
    for (int i = 0; i < 100 && !testutil::erreichbar(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string url(const std::string& pfad) const { return "http://127.0.0.1:" + std::to_string(port) + pfad; }
  std::vector<boost::json::object> anfragen() const {
    return testutil::jsonZeilen(dir.file("anfragen.jsonl"));
  }
};

TEST(Rahmen, AnfragenAnDenPaketdienst) {
  Fake f;
  const Kontext k = Kontext::Mit(std::chrono::seconds(20), true);
  auto echo = doRequest(k, jsonRequest("GET", f.url("/echo")));
  EXPECT_EQ(echo.Status, 200);
  auto kopf = boost::json::parse(echo.Body).as_object();
  EXPECT_EQ(kopf.at("User-Agent").as_string(), "KontorBuchhaus/1.0 (+shipping)");
  EXPECT_EQ(kopf.at("Accept").as_string(), "application/json");

  HttpRequest eigen = jsonRequest("POST", f.url("/echo"), R"({"a":1})");
  // A header set by the caller replaces the default one, while the Content-Type that comes with
  // the JSON body stays in place.
  eigen.SetHeader("User-Agent", "Eigen/2");
  kopf = boost::json::parse(doRequest(k, eigen).Body).as_object();
  EXPECT_EQ(kopf.at("User-Agent").as_string(), "Eigen/2");
  EXPECT_EQ(kopf.at("Content-Type").as_string(), "application/json");
  // Looks at the body as it arrived, not as it was built. This has to come straight after the
  // POST, because any further request would become the last entry.
  EXPECT_EQ(f.anfragen().back().at("body").as_string(), R"({"a":1})");

  // An error status is the adapter's to judge.
  auto fehler = doRequest(k, jsonRequest("GET", f.url("/status500")));
  EXPECT_EQ(fehler.Status, 500);
  EXPECT_EQ(fehler.Body, R"({"detail":"kaputt"})");

  // Exactly the limit is read whole; 25 MiB is an error, not a cut answer.
  EXPECT_EQ(doRequest(k, jsonRequest("GET", f.url("/gross/" + std::to_string(kMaxAntwort)))).Body.size(),
            kMaxAntwort);
  try {
    doRequest(k, jsonRequest("GET", f.url("/gross/" + std::to_string(25 * 1024 * 1024))));
    // ADD_FAILURE records the failure and does not itself throw an Error, so the handler below
    // cannot mistake a missing exception for the expected one.
    ADD_FAILURE() << "a cut answer came back";
  } catch (const Error& e) {
    EXPECT_TRUE(startsWith(e.what(), "Antwort zu groß")) << e.what();
  }

  // Loopback is the own machine: refused unless the administrators allow it.
  try {
    // The same address answered with 200 above; here loopback is not permitted, so the refusal
    // comes from that flag and not from a dead server.
    doRequest(Kontext::Mit(std::chrono::seconds(5), false), jsonRequest("GET", f.url("/echo")));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(startsWith(e.what(), "Verbindung fehlgeschlagen")) << e.what();
  }
  // The causes in German: nobody listening, no answer in time.
  const int zu = testutil::freierPort();
  // Each row carries its own context because the timeout row needs a limit of one second, while
  // the other keeps the usual twenty.
  struct Fall {
    std::string url;
    Kontext k;
    std::string text;
  } faelle[] = {
      {"http://127.0.0.1:" + std::to_string(zu) + "/", k,
       "Verbindung fehlgeschlagen: Verbindung zum Paketdienst nicht möglich"},
      {f.url("/warte"), Kontext::Mit(std::chrono::seconds(1), true),
       "Verbindung fehlgeschlagen: Zeitüberschreitung – der Paketdienst hat nicht rechtzeitig geantwortet"},
  };
  for (const auto& fall : faelle) {
    try {
      doRequest(fall.k, jsonRequest("GET", fall.url));
      ADD_FAILURE() << fall.url;
    } catch (const Error& e) {
      // Compares the whole text, not just its start, since the wording of the cause is what these
      // rows are about.
      EXPECT_EQ(std::string(e.what()), fall.text);
    }
  }
}

// A web page where the interface answers with data (a maintenance page in
// front of it) is named as such, and its body goes to the log; a 401 page
// to a bearer token is first answered with a new token.
TEST(Rahmen, WebseiteStattDaten) {
  Fake f;
  const Kontext k = Kontext::Mit(std::chrono::seconds(20), true);
  std::string protokoll;
  // The sink holds a reference to a local string, so it has to be removed before the function
  // returns. The throwing call sits inside the try block, which is why the reset below is reached.
  log::setSink([&](std::string_view z) { protokoll += std::string(z); });
  try {
    doRequest(k, jsonRequest("POST", f.url("/wartung"), "{}"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Der Paketdienst antwortet mit einer Webseite statt mit Daten (Wartung?)");
  }
  log::setSink(nullptr);
  EXPECT_NE(protokoll.find("HTTP 503"), std::string::npos) << protokoll;
  EXPECT_NE(protokoll.find("<h1>Wartungsarbeiten</h1>"), std::string::npos) << protokoll;

  // With a bearer token in the request, an HTML page with status 401 comes back as an ordinary
  // response instead of the web page error. That leaves the caller the chance to fetch a new
  // token.
  HttpRequest r = jsonRequest("GET", f.url("/html401"));
  r.SetHeader("Authorization", "Bearer alt");
  EXPECT_EQ(doRequest(k, r).Status, 401);
  int neu = 0;
  try {
    // The callback's argument is true when a fresh token is wanted, and adding it to neu counts
    // only those calls. The page stays a 401 after the renewal, so the second answer ends in the
    // web page error and not in another round.
    mitBearerToken(k, jsonRequest("GET", f.url("/html401")), [&](bool n) { neu += n; return std::string("t"); },
                   "Test");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), kWebseiteStattDaten);
  }
  EXPECT_EQ(neu, 1) << "a new token was asked for once";
}

// What a carrier's refusal says to the user: the carrier's words, a
// status in German where it gives none or where it only says in its own
// words what the status says (a refused sign-in, a failure of the
// carrier), its bare code as a code, and never the raw data of its answer,
// which goes to the log.
TEST(Rahmen, AblehnungInWortenDesNutzers) {
  // A status of 0 stands for an error without an HTTP status, and the expected text then has no
  // "HTTP" part. An empty protokoll means that nothing of the answer may be logged.
  struct Fall {
    std::string carrier;
    int status;
    std::string nachricht, text, protokoll;
  } faelle[] = {
      {"dhl", 0, R"(unerwartete Antwort: {"items": []})",
       "DHL: unerwartete Antwort (die Antwort des Paketdienstes steht im Server-Protokoll)", R"({"items": []})"},
      {"gls", 0, "Antwort ohne Paketdaten/Etikett: <html>x</html>",
       "GLS: Antwort ohne Paketdaten/Etikett (die Antwort des Paketdienstes steht im Server-Protokoll)", "<html>x</html>"},
      {"gls", 400, "nolabel", "GLS: HTTP 400 - Anfrage abgelehnt (Fehlercode „nolabel“)", ""},
      {"dpd", 401, "", "DPD: HTTP 401 - Anmeldung abgelehnt – bitte die Zugangsdaten der Versandverbindung prüfen", ""},
      {"hermes", 503, "", "Hermes: HTTP 503 - Störung beim Paketdienst – bitte später erneut versuchen", ""},
      {"dhl", 404, "Anfrage abgelehnt", "DHL: HTTP 404 - Anfrage abgelehnt", ""},
      {"gls", 401, "Invalid credentials",
       "GLS: HTTP 401 - Anmeldung abgelehnt – bitte die Zugangsdaten der Versandverbindung prüfen (die Antwort des "
       "Paketdienstes steht im Server-Protokoll)",
       "Invalid credentials"},
      {"dhl", 500, "Internal Server Error",
       "DHL: HTTP 500 - Störung beim Paketdienst – bitte später erneut versuchen (die Antwort des Paketdienstes steht "
       "im Server-Protokoll)",
       "Internal Server Error"},
      {"dpd", 403, "Access denied for this depot",
       "DPD: HTTP 403 - Zugriff verweigert – bitte die Berechtigungen des Zugangs prüfen (die Antwort des "
       "Paketdienstes steht im Server-Protokoll)",
       "Access denied for this depot"},
      {"dpd", 0, "7 E_PLZ: PLZ", "DPD: 7 E_PLZ: PLZ", ""},
  };
  for (const auto& f : faelle) {
    std::string protokoll;
    log::setSink([&](std::string_view z) { protokoll += std::string(z); });
    // Constructing the exception is what splits the message into user text and log entry, so the
    // sink is needed around this one line only.
    const APIError e(f.carrier, f.status, f.nachricht);
    log::setSink(nullptr);
    EXPECT_EQ(std::string(e.what()), f.text) << f.nachricht;
    // Both sides are booleans. For a row with raw data the search must succeed (true == true). For
    // a row without, it looks for the general phrase and must not find it (false == false);
    // searching for the empty string itself would always succeed.
    EXPECT_EQ(protokoll.find(f.protokoll.empty() ? "Antwort des Paketdienstes" : f.protokoll) != std::string::npos,
              !f.protokoll.empty())
        << protokoll;
  }
}

// Every carrier's refused sign-in, refused access and failure, in plain
// words or as an error the carrier names, through the carriers' stand-ins:
// the user reads German (the adapter's own text where it has one), a named
// error keeps its code and words, and the carrier's answer is in the log.
TEST(Rahmen, AblehnungJedesPaketdienstesAufDeutsch) {
  Fake f;
  const Kontext k = Kontext::Mit(std::chrono::seconds(20), true);
  struct Traeger {
    std::string typ, pfad, name;
    std::unique_ptr<Adapter> (*neu)(const Connection&, const Credentials&, const Settings&);
  } traeger[] = {
      {"dhl_parcel_de", "/parcel/de/shipping/v2", "DHL", NewDHLAdapter},
      {"dpd_cloud", "/api/v1", "DPD", NewDPDCloudAdapter},
      {"dpd_webconnect", "/services", "DPD", NewDPDWebConnectAdapter},
      {"dp_internetmarke", "/post/de/shipping/im/v1", "Deutsche Post", NewPostInternetmarkeAdapter},
      {"gls_farm", "", "GLS", NewGLSAdapter},
      {"hermes_hsi", "", "Hermes", HermesAdapterFactory},
  };
  // The declarators are initialised from left to right, so protokoll has to stand before stoerung,
  // which appends it.
  const std::string anmeldung = "Anmeldung abgelehnt – bitte die Zugangsdaten der Versandverbindung prüfen",
                    zugriff = "Zugriff verweigert – bitte die Berechtigungen des Zugangs prüfen",
                    protokoll = " (die Antwort des Paketdienstes steht im Server-Protokoll)",
                    stoerung = "Störung beim Paketdienst – bitte später erneut versuchen" + protokoll,
                    dhlZugang = "Zugangsdaten abgelehnt (API-Key oder GKP-Benutzer/Passwort prüfen)",
                    dhlSandbox = "Ihre DHL-Anwendung ist für die Sandbox nicht freigeschaltet. Im DHL Developer-Portal "
                                 "unter „My Apps“ muss die App das Produkt „Parcel DE Shipping“ in der Umgebung "
                                 "Customer (Integration) Testing abonniert haben.",
                    post = "Anmeldung abgelehnt – Client-ID/-Secret oder Zugang zur Portokasse prüfen. Die App muss "
                           "im DHL Developer-Portal für „Post DE Internetmarke“ freigeschaltet sein.",
                    abgelehnt = "Anfrage abgelehnt – Fehler „";
  // Returns the text expected after "HTTP <status> - " and a string that must occur in the log.
  // For ("gls_farm", 500, true) that is the "Anfrage abgelehnt" text with E_1042 and "Consignee
  // zip code invalid", and E_1042 for the log.
  auto erwartet = [&](const std::string& typ, int status, bool benannt) -> std::pair<std::string, std::string> {
    const std::string worte = status == 401 ? "Invalid credentials" : status == 403 ? "Access denied"
                                                                                    : "Internal Server Error";
    // These two types have sign-in texts of their own for 401 and 403, so they are settled first.
    // At 500 they fall through to the general rules like the rest.
    if (typ == "dhl_parcel_de" && status < 500)
      return benannt ? std::pair{dhlSandbox, std::string("No ApiProduct match found")} : std::pair{dhlZugang, worte};
    if (typ == "dp_internetmarke" && status < 500) return {post, benannt ? "IM_4021" : worte};
    // Only used for 401 and 403; both places below choose another text when the status is 500.
    const std::string eigen = status == 401 ? anmeldung + protokoll : zugriff + protokoll;
    if (!benannt) return {status == 500 ? stoerung : eigen, worte};
    struct Benannt {
      const char *typ, *code, *worte;
    } const liste[] = {{"dhl_parcel_de", "PK_5107", "Billing number not bookable for product"},
                       {"dpd_cloud", "CLOUD_ZIP_1", "Zip code invalid"},
                       {"dpd_webconnect", "COMMON_9", "Fault occured: Zip code invalid"},
                       {"dp_internetmarke", "IM_4021", "Wallet locked"},
                       {"gls_farm", "E_1042", "Consignee zip code invalid"},
                       {"hermes_hsi", "E_1042", "Consignee zip code invalid"}};
    // A named error reaches the user with code and words only at 500. At 401 and 403 the adapter's
    // own text wins, and the carrier's code is expected in the log alone.
    for (const auto& b : liste)
      if (typ == b.typ)
        return {status == 500 ? abgelehnt + b.code + "“ des Paketdienstes: " + b.worte : eigen, b.code};
    return {};
  };
  LabelRequest r;
  r.Sender = r.Recipient = Address{"Werkstatt", "", "", "Hafenstraße", "12", "34117", "Kassel", "DE", "", ""};
  r.Paket.WeightKg = 1;
  Settings s;
  s.BillingNumber = "33333333330101";
  s.ContactID = "276a1";
  Credentials cr;
  // Every credential field is filled, so each adapter finds the ones it uses and the case gets as
  // far as the carrier's refusal.
  cr.APIKey = cr.Username = cr.Password = cr.ClientID = cr.ClientSecret = cr.PartnerName = cr.PartnerToken = "x";
  // Counted up before each use: three statuses with twelve adapter cases and one further sign-in
  // each give the 39 numbers 901 to 939, none of them twice.
  int64_t id = 900;
  for (int status : {401, 403, 500}) {
    for (bool benannt : {false, true}) {
      ASSERT_EQ(doRequest(k, jsonRequest("GET", f.url("/stoerung?status=" + std::to_string(status) +
                                                       (benannt ? "&benannt=1" : ""))))
                    .Status,
                200);
      for (const auto& t : traeger) {
        Connection c;
        c.ID = ++id;  // no token of an earlier case held
        c.APIType = t.typ;
        c.Sandbox = true;
        c.BaseURL = f.url(t.pfad);
        const auto [text, imProtokoll] = erwartet(t.typ, status, benannt);
        const std::string fall = t.typ + " " + std::to_string(status) + (benannt ? " benannt" : "");
        std::string log;
        // The local string named log does not hide the namespace: in front of "::" the language
        // looks up only namespaces and types.
        log::setSink([&](std::string_view z) { log += std::string(z); });
        try {
          // Works on a copy because only the letter case changes the weight, to 20 g; the other
          // carriers keep the parcel of 1 kg.
          LabelRequest brief = r;
          if (t.typ == "dp_internetmarke") brief.Paket.WeightKg = 0.02;  // a standard letter
          // Each case builds a new adapter, so no state kept in the object carries over. A refused
          // sign-in surfaces through the same call as a refused label.
          t.neu(c, cr, s)->CreateLabel(k, brief);
          ADD_FAILURE() << fall;
        } catch (const APIError& e) {
          EXPECT_EQ(e.StatusCode, status) << fall;
          EXPECT_EQ(std::string(e.what()), t.name + ": HTTP " + std::to_string(status) + " - " + text) << fall;
        }
        log::setSink(nullptr);
        EXPECT_NE(log.find(imProtokoll), std::string::npos) << fall << ": " << log;
      }
    }
    // DHL's business-customer sign-in names the refusal in its own frame.
    ASSERT_EQ(doRequest(k, jsonRequest("GET", f.url("/stoerung?status=" + std::to_string(status)))).Status, 200);
    Connection gk;
    gk.ID = ++id;
    gk.APIType = "dhl_gkv";
    gk.BaseURL = f.url("/parcel/de/shipping/v2");
    try {
      NewDHLGkvAdapter(gk, cr, s)->Test(k);
      ADD_FAILURE() << status;
    } catch (const Error& e) {
      // Passing "gls_farm" is a way to get the general texts: it avoids the special DHL branch,
      // and this sign-in is expected to use the general wording inside its own frame.
      EXPECT_EQ(std::string(e.what()), "Anmeldung beim DHL-Geschäftskundenportal fehlgeschlagen (HTTP " +
                                           std::to_string(status) + "): " + erwartet("gls_farm", status, false).first);
    }
  }
}

TEST(Rahmen, UmrechnungenUndAblage) {
  // Spaces are trimmed and case is ignored. A code that is already three letters long, or an
  // unknown one such as "xx", comes back in capitals instead of failing.
  EXPECT_EQ(alpha3(" at "), "AUT");
  EXPECT_EQ(alpha3("deu"), "DEU");
  EXPECT_EQ(alpha3("xx"), "XX");
  // A reference is padded with spaces to eight characters and cut at 35, while one made up of
  // blanks stays empty and is not padded.
  EXPECT_EQ(dhlRefNo("abc"), "abc     ");
  EXPECT_EQ(dhlRefNo(std::string(40, 'r')), std::string(35, 'r'));
  EXPECT_EQ(dhlRefNo("  "), "");
  // The number is padded to two digits, but longer ones stay whole. In the name, umlauts and ß are
  // spelled out, other characters shrink to single hyphens ("Café  Straße" becomes "caf-strasse"),
  // and 40 characters are kept. A name with nothing usable becomes "schnittstelle".
  struct Fall {
    int64_t id;
    std::string name, ordner;
  } faelle[] = {{7, "!!! ...", "07-schnittstelle"},
                {123, "DHL", "123-dhl"},
                {5, "Äpfel & Öl", "05-aepfel-oel"},
                {5, "Café  Straße", "05-caf-strasse"},
                {1, std::string(50, 'x'), "01-" + std::string(40, 'x')}};
  for (const auto& f : faelle) {
    Connection c;
    c.ID = f.id;
    c.Name = f.name;
    EXPECT_EQ(connectionFolder(c), f.ordner) << f.name;
  }
  Connection c;
  c.ID = 3;
  c.Name = "Lager";
  const auto t = std::chrono::system_clock::now();
  // Blanks and the slash drop out of the tracking number, so it cannot open a further directory
  // level: " 00 34/12 " becomes 003412. The format gives the extension in lower case, and an empty
  // format gives .pdf.
  const std::string pfad = LabelStoragePath(c, " 00 34/12 ", "ZPL", t);
  EXPECT_TRUE(startsWith(pfad, "uploads/paketscheine/03-lager/")) << pfad;
  EXPECT_TRUE(endsWith(pfad, "/003412.zpl")) << pfad;
  EXPECT_TRUE(endsWith(LabelStoragePath(c, "", "", t), ".pdf"));
  // The attempt's number makes each label's file its own, also for a
  // tracking number that comes back and for labels without one.
  EXPECT_TRUE(endsWith(LabelStoragePath(c, "0034", "PDF", t, 17), "/0034_17.pdf"));
  EXPECT_NE(LabelStoragePath(c, "0034", "PDF", t, 17), LabelStoragePath(c, "0034", "PDF", t, 18));
  EXPECT_NE(LabelStoragePath(c, "", "PDF", t, 17), LabelStoragePath(c, "", "PDF", t, 18));
  // The slashes, the double dot, the quote and the line break all disappear, leaving a bare name.
  EXPECT_EQ(sanitizeFileName("a/../b\"\r\n"), "ab");
}

TEST(Rahmen, AbsenderUndAdapterbau) {
  betriebe::Betrieb b;
  b.Name = "Werkstatt";
  // Street and house number share one line here and have to be split: "Hafenstraße 12a" gives
  // "Hafenstraße" and "12a". The postal code is trimmed, and the country becomes DE although none
  // is set here.
  b.AddressLine1 = "Hafenstraße 12a";
  b.PostalCode = " 34117 ";
  b.City = "Kassel";
  Address a = SenderFromBetrieb(&b);
  EXPECT_EQ(a.Name1, "Werkstatt");
  EXPECT_EQ(a.Name2, "");
  EXPECT_EQ(a.Street, "Hafenstraße");
  EXPECT_EQ(a.HouseNo, "12a");
  EXPECT_EQ(a.Country, "DE");
  // A null company is allowed and yields an empty address.
  EXPECT_TRUE(SenderFromBetrieb(nullptr).IsEmpty());
  Connection c;
  c.Sender.Street = "Lagerweg";
  // The connection's sender overrides field by field, not as a whole. Only the street is set
  // there, so the house number and postal code still come from the company.
  a = EffectiveSender(c, &b);
  EXPECT_EQ(a.Street, "Lagerweg");
  EXPECT_EQ(a.HouseNo, "12a");
  EXPECT_EQ(a.Zip, "34117");

  testutil::TempDir dir;
  // The repository works on a copy in the temporary directory, so the installed template stays
  // unchanged. The copy has to exist before the next line opens it.
  std::filesystem::copy_file(pruefung::installierteVorlage(), dir.path() / "v.db");
  Repository repo(db::OpenSQLiteScratch(dir.file("v.db")), std::string(64, 'b'));
  c.APIType = "ups_x";
  try {
    // An interface type without an adapter must end in an Error with a readable text, not in an
    // empty pointer.
    BuildAdapter(repo, c);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "für diese Schnittstelle ist noch kein Adapter verfügbar ()");
  }
}

}  // namespace
}  // namespace kh::shipping
