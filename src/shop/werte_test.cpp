/*
 * Checks the decoding and value rules declared in shop/werte.h with literal inputs and the exact
 * results expected. The decoding tests feed JSON text into orders or products, and the error tests
 * go through one helper that turns the thrown Error into its message. The remaining tests call the
 * small conversion functions directly, without a shop or a network. The time test pins the clock
 * and the zone first, because its expected values depend on the local offset.
 */
#include "shop/werte.h"

#include <gtest/gtest.h>

#include <cmath>

#include <boost/json.hpp>

#include "common/error.h"
#include "common/uhr.h"

namespace kh::shop {
namespace {

namespace json = boost::json;

// Returns the message of the Error that decoding raises, or "kein Fehler" when the body is
// readable, so a test can compare texts directly. The target is a list of orders, so a body with
// an object at the top fails for that reason alone. An exception of another type passes through
// and fails the test.
std::string fehlerVon(std::string_view body, const std::string& context = "Gambio-Bestellabruf") {
  std::vector<Order> out;
  try {
    decodeResponse(body, out, context);
  } catch (const Error& e) {
    return e.what();
  }
  return "kein Fehler";
}

TEST(ShopWerte, UndecodableAnswersAreDescribed) {
  EXPECT_EQ(fehlerVon("  \n "), "Gambio-Bestellabruf: die Antwort war leer");
  const std::string html = "<!DOCTYPE HTML><html><body>" + std::string(300, 'x') + "</body></html>";
  const std::string f = fehlerVon(html);
  // the kind of answer only; the peer's text goes to the log
  EXPECT_EQ(f, "Gambio-Bestellabruf: es kam kein JSON, sondern eine HTML-Seite (häufig Wartungsmodus, "
               "Login-Weiterleitung oder eine Sperre durch eine Firewall)");
  // The answer starts with a tag, yet it must count as PHP output and not as markup: the error
  // text decides before the leading "<".
  EXPECT_EQ(fehlerVon("<br />\n<b>Fatal error</b>: Uncaught Error"),
            "Gambio-Bestellabruf: es kam kein JSON, sondern eine PHP-Fehlerausgabe");
  EXPECT_NE(fehlerVon("<?xml version=\"1.0\"?><a/>").find("sondern Auszeichnungstext (XML/HTML)"), std::string::npos);
  EXPECT_NE(fehlerVon("PHP Warning: something").find("PHP-Fehlerausgabe"), std::string::npos);
}

TEST(ShopWerte, BrokenJSONNamesThePosition) {
  // 17 bytes before the run of "a", 100 in it and 11 after it make 128. The input is valid up to
  // its end, so the break is reported at 128, the body's size.
  std::string body = "[{\"external_id\":\"" + std::string(100, 'a') + "\",\"items\":[";
  const std::string f = fehlerVon(body);
  const std::string pos = std::to_string(body.size());
  EXPECT_EQ(f.rfind("Gambio-Bestellabruf: die Antwort ist an Zeichen " + pos + " fehlerhaft (", 0), 0u) << f;
  EXPECT_EQ(f.find("aaaa"), std::string::npos) << f;
  // the log gets the 80 bytes before the break, cut at the front only
  EXPECT_EQ(antwortAuszug(body, DecodeFehler{"x", body.size()}), "…" + body.substr(body.size() - 80));
}

TEST(ShopWerte, TypeMismatchFailsTheWholeAnswer) {
  // Records are read strictly: "2" as text is refused for a number field, although floatOf would
  // accept it.
  const std::string f = fehlerVon(R"([{"external_id":"1","items":[{"qty":"2"}]}])");
  EXPECT_EQ(f, "Gambio-Bestellabruf: Feld \"qty\": Zahl erwartet, Text gefunden") << f;
  EXPECT_NE(fehlerVon(R"([{"customer":{"addresses":{"billing":{"zip_code":12345}}}}])").find("zip_code"),
            std::string::npos);
  std::vector<Product> p;
  // A fraction is refused for a whole-number field, not rounded.
  EXPECT_THROW(decodeResponse(R"([{"is_active":1.5}])", p, "x"), Error);
  EXPECT_NO_THROW(decodeResponse(R"([{"is_active":1,"unknown":{"a":[1]}}])", p, "x"));
  EXPECT_EQ(p.at(0).IsActive, 1);
}

TEST(ShopWerte, OrdersDecode) {
  std::vector<Order> o;
  decodeResponse(R"([{"external_id":"17","external_number":"A-17","total_gross":23.8,"currency":null,
    "customer":{"first_name":"Eva","email":"e@x.de","addresses":{"billing":{"street":"Hauptstr.","house_number":"5","country":"DE"},"shipping":{}}},
    "items":[{"sku":"S1","qty":2,"unit_price_gross":11.9,"tax_rate":19,"attributes":[{"name":"Farbe","value":"Rot"}],"tax_unknown":true}],
    "payment_info":{"iban":"DE02","n":12.5,"z":null,"big":1000000,"b":true}}])",
                 o, "x");
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].ExternalNumber, "A-17");
  EXPECT_EQ(o[0].Customer.Addresses.Billing.Street, "Hauptstr.");
  ASSERT_EQ(o[0].Items.size(), 1u);
  EXPECT_EQ(o[0].Items[0].Qty, 2);
  EXPECT_TRUE(o[0].Items[0].TaxUnknown);
  EXPECT_EQ(o[0].Items[0].Attributes.at(0).Value, "Rot");
  // Values become text here by other rules than in stringOf: true gives "true" and not "1", and
  // 1000000 gives "1e+06". The null entry "z" is dropped from the map.
  const PaymentInfoMap want = {{"iban", "DE02"}, {"n", "12.5"}, {"big", "1e+06"}, {"b", "true"}};
  EXPECT_EQ(o[0].PaymentInfo, want);

  // Written and read back gives the same order.
  std::vector<Order> zurueck;
  // orderAlsJSON writes a single object, so brackets make it the list that this overload needs.
  // Comparing the two serialized texts covers every key that is written.
  decodeResponse("[" + orderAlsJSON(o[0]) + "]", zurueck, "x");
  EXPECT_EQ(orderAlsJSON(zurueck.at(0)), orderAlsJSON(o[0]));
  EXPECT_EQ(orderAlsJSON(o[0]).find("\"phone\""), std::string::npos);
}

TEST(ShopWerte, PaymentInfoForms) {
  // json is pasted unquoted as the field's value, so it must be valid JSON itself. want is not
  // looked at when fehler is true.
  struct Fall {
    const char* json;
    PaymentInfoMap want;
    bool fehler;
  } faelle[] = {
      {R"("Vorkasse")", {{"info", "Vorkasse"}}, false},
      {"null", {}, false},
      {"[]", {}, false},
      {R"("")", {}, false},
      {R"("  ")", {}, false},
      {R"({"a":12.5,"b":null})", {{"a", "12.5"}}, false},
      {"[1]", {}, true},
      {"3", {}, true},
  };
  for (const auto& f : faelle) {
    // A fresh order for each case, so no entry of an earlier case can satisfy the comparison.
    Order o;
    const std::string body = std::string(R"({"payment_info":)") + f.json + "}";
    if (f.fehler) {
      EXPECT_THROW(decodeResponse(body, o, "x"), Error) << f.json;
      continue;
    }
    decodeResponse(body, o, "x");
    EXPECT_EQ(o.PaymentInfo, f.want) << f.json;
  }
}

TEST(ShopWerte, VariantAttributeForms) {
  // Attributes come as a list of name/value pairs or as an object. In the list, an entry without a
  // name is dropped and a repeated name keeps its last value, so "Farbe" ends as "Blau".
  std::vector<Product> p;
  decodeResponse(R"([{"variants":[
     {"attributes":[{"name":"","value":"weg"},{"name":"Farbe","value":"Rot"},{"name":"Farbe","value":"Blau"}]},
     {"attributes":{"Größe":"L"}},
     {"attributes":null},{"attributes":""}]}])",
                 p, "x");
  ASSERT_EQ(p.at(0).Variants.size(), 4u);
  EXPECT_EQ(p[0].Variants[0].Attributes, (AttributeMap{{"Farbe", "Blau"}}));
  EXPECT_EQ(p[0].Variants[1].Attributes, (AttributeMap{{"Größe", "L"}}));
  EXPECT_TRUE(p[0].Variants[2].Attributes.empty());
  EXPECT_TRUE(p[0].Variants[3].Attributes.empty());
}

TEST(ShopWerte, AroundAndExcerpt) {
  EXPECT_EQ(around("abcdefghij", 5, 2), "…defg…");
  // A position beyond the text is drawn back to its end, 3, so the window covers bytes 1 to 3.
  EXPECT_EQ(around("abc", 99, 2), "…bc");
  // The window does not split "ä" (bytes 2 and 3): its end moves forward.
  EXPECT_EQ(around("abäcd", 2, 1), "…bä…");
  // The window would start at byte 3, inside "ä", so its start moves back to byte 2. Both edges
  // widen the window and never drop half a character.
  EXPECT_EQ(around("abäcd", 4, 1), "…äc…");
  EXPECT_EQ(excerpt("  a\n\tb   c ", 10), "a b c");
  EXPECT_EQ(excerpt("äöüß", 2), "äö…");
}

TEST(ShopWerte, TimesBecomeLocal) {
  // Berlin is two hours ahead of UTC in July and one hour in January; the cases below rely on both
  // offsets.
  uhr::FesteZeit z("2026-07-01 00:00:00", "Europe/Berlin");
  EXPECT_EQ(ortsZeit("2026-07-01T10:00:00Z"), "2026-07-01 12:00:00");
  EXPECT_EQ(ortsZeit("2026-07-01T10:00:00.123+02:00"), "2026-07-01 10:00:00");
  // Without a zone, ortsZeit takes the blank-separated form as UTC, so 10:00 becomes 12:00.
  // shopDatum below keeps a zoneless "T" time as local.
  EXPECT_EQ(ortsZeit("2026-07-01 10:00:00"), "2026-07-01 12:00:00");
  EXPECT_EQ(ortsZeit(" 01.07.2026 "), "01.07.2026");
  EXPECT_EQ(ortsZeit("  "), "");
  EXPECT_EQ(shopDatum({"", "2026-07-01"}), "2026-07-01 00:00:00");
  EXPECT_EQ(shopDatum({"2026-07-01T10:00:00"}), "2026-07-01 10:00:00");
  EXPECT_EQ(shopDatum({"2026-07-01T10:00:00.000+0000"}), "2026-07-01 12:00:00");
  // The unreadable first candidate is skipped; the second one is winter time, so only one hour is
  // added.
  EXPECT_EQ(shopDatum({"gestern", "2026-01-01T10:00:00Z"}), "2026-01-01 11:00:00");
  EXPECT_EQ(shopDatum({"x"}), "");
}

TEST(ShopWerte, SmallRules) {
  // One order is changed step by step: the shipping country decides first, and the billing country
  // counts only once shipping is empty.
  Order o;
  o.Customer.Addresses.Shipping.Country = " ch ";
  EXPECT_FALSE(lieferlandEU(o));
  o.Customer.Addresses.Shipping.Country = "";
  o.Customer.Addresses.Billing.Country = "el";
  EXPECT_TRUE(lieferlandEU(o));
  o.Customer.Addresses.Billing.Country = "";
  EXPECT_TRUE(lieferlandEU(o));

  EXPECT_EQ(versanddienstName(" fedex "), "FedEx");
  EXPECT_EQ(versanddienstName("Deutsche Post"), "Deutsche Post");
  EXPECT_EQ(versanddienstName("dhl"), "DHL");

  EXPECT_TRUE(statusEnthalten("wc-Completed", {" completed"}));
  // A blank status does not match even an empty entry in the list.
  EXPECT_FALSE(statusEnthalten(" ", {""}));
  EXPECT_FALSE(statusEnthalten("processing", {"completed"}));

  struct {
    const char *zeile, *strasse, *nummer;
  } strassen[] = {{"Hauptstraße 12a", "Hauptstraße", "12a"}, {"Am Markt 3-5", "Am Markt", "3-5"},
                  {"Lindenweg 7 b", "Lindenweg", "7 b"},     {"Postfach", "Postfach", ""},
                  {" Weg 4/2c ", "Weg", "4/2c"},             {"12", "12", ""}};
  // A number is split off only when a street remains before it, so "12" alone stays the street.
  for (const auto& s : strassen) {
    auto [st, nr] = splitShopwareStreet(s.zeile);
    EXPECT_EQ(st, s.strasse) << s.zeile;
    EXPECT_EQ(nr, s.nummer) << s.zeile;
  }

  EXPECT_EQ(nonEmpty({" a ", "", "  ", "b"}), (std::vector<std::string>{"a", "b"}));

  // With letters in the text the comparison goes byte by byte: "1" sorts before "9", so "A-100"
  // comes before "A-99".
  EXPECT_EQ(compareExternalNumber("A-100", "A-99"), -1);
  EXPECT_EQ(compareExternalNumber("100", "99"), 1);
  EXPECT_EQ(compareExternalNumber("007", " 7"), 0);
  EXPECT_EQ(compareExternalNumber("A10", "A9"), -1);
  // Twenty digits exceed 64 bits, so comparing by value must not depend on an integer type of that
  // size.
  EXPECT_EQ(compareExternalNumber("99999999999999999999", "100"), 1);

  EXPECT_EQ(stripHTMLTags(" <p>Fein &amp; <b>gut</b></p> "), "Fein &amp; gut");
  // A "<" without a later ">" is ordinary text and stays.
  EXPECT_EQ(stripHTMLTags("a < b"), "a < b");
}

TEST(ShopWerte, StringOfAndFloatOf) {
  EXPECT_EQ(stringOf(json::value(3)), "3");
  EXPECT_EQ(stringOf(json::value(3.0)), "3");
  EXPECT_EQ(stringOf(json::value(0.5)), "0.5");
  EXPECT_EQ(stringOf(json::value(0.1)), "0.1");
  EXPECT_EQ(stringOf(json::value(1e20)), "100000000000000000000");
  EXPECT_EQ(stringOf(json::value(true)), "1");
  EXPECT_EQ(stringOf(json::value(false)), "0");
  // nullptr selects the pointer overload, which stands for an absent key.
  EXPECT_EQ(stringOf(nullptr), "");
  EXPECT_EQ(stringOf(json::value("x")), "x");
  EXPECT_EQ(stringOf(json::parse("[1,\"a\"]")), "[1,\"a\"]");

  EXPECT_EQ(floatOf(json::value(" 2.50 ")), 2.5);
  // a number as text goes through the one reader of numbers: the German
  // comma is read, an exponent, NaN and words are no numbers (NaN, which the
  // imports refuse by the field's name), a blank text is none
  EXPECT_EQ(floatOf(json::value("2,50")), 2.5);
  for (const char* keine : {"1e3", "NaN", "inf", "abc", "0x10"}) EXPECT_TRUE(std::isnan(floatOf(json::value(keine)))) << keine;
  EXPECT_EQ(floatOf(json::value("  ")), 0);
  EXPECT_EQ(ganzzahlOf(nullptr), 0);
  const json::value abc("abc"), drei("3");
  // floatOf gives NaN for this text; the whole-number form must turn it into 0, since converting
  // NaN to an integer is undefined.
  EXPECT_EQ(ganzzahlOf(&abc), 0);
  EXPECT_EQ(ganzzahlOf(&drei), 3);
  EXPECT_EQ(floatOf(json::value(true)), 1);
  EXPECT_EQ(floatOf(json::parse("[1]")), 0);
  EXPECT_EQ(floatOf(nullptr), 0);
}

}  // namespace
}  // namespace kh::shop
