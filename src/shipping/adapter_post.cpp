// Deutsche Post INTERNETMARKE: one stamp per shipment, bought from the
// user's postage account with sender and recipient printed on it, handed
// back as a PDF label; a cancellation asks for a refund.
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "httpd/http.h"
#include "shipping/post.h"
#include "shipping/shipments.h"

namespace kh::shipping {
namespace json = boost::json;

// Each row holds product number, name, price in cents, highest weight in grams and whether it is
// for abroad: row "1" costs 0,95 € and goes up to 20 g. The table is static, so the pointers
// handed out by produktZeile stay valid. Prices here are defaults that PostPreis lets the settings
// override.
const std::vector<PostProdukt>& PostProdukte() {
  static const std::vector<PostProdukt> t = {
      {"1", "Standardbrief", 95, 20, false},
      {"11", "Kompaktbrief", 110, 50, false},
      {"21", "Großbrief", 180, 500, false},
      {"31", "Maxibrief", 290, 1000, false},
      {"41", "Maxibrief mit Zusatzentgelt", 510, 2000, false},
      {"51", "Postkarte", 95, 15, false},
      {"290", "Warensendung (Bücher und Waren)", 270, 1000, false},
      {"331", "Warensendung 2.000 (Bücher und Waren)", 355, 2000, false},
      {"1002", "Standardbrief + Einschreiben Einwurf", 330, 20, false},
      {"1007", "Standardbrief + Einschreiben", 360, 20, false},
      {"1008", "Standardbrief + Einschreiben + Rückschein", 580, 20, false},
      {"1012", "Kompaktbrief + Einschreiben Einwurf", 345, 50, false},
      {"1017", "Kompaktbrief + Einschreiben", 375, 50, false},
      {"1018", "Kompaktbrief + Einschreiben + Rückschein", 595, 50, false},
      {"1022", "Großbrief + Einschreiben Einwurf", 415, 500, false},
      {"1027", "Großbrief + Einschreiben", 445, 500, false},
      {"1028", "Großbrief + Einschreiben + Rückschein", 665, 500, false},
      {"1032", "Maxibrief + Einschreiben Einwurf", 525, 1000, false},
      {"1037", "Maxibrief + Einschreiben", 555, 1000, false},
      {"1038", "Maxibrief + Einschreiben + Rückschein", 775, 1000, false},
      {"1052", "Postkarte + Einschreiben Einwurf", 330, 15, false},
      {"1057", "Postkarte + Einschreiben", 360, 15, false},
      {"10001", "Standardbrief International", 125, 20, true},
      {"10011", "Kompaktbrief International", 180, 50, true},
      {"10051", "Großbrief International", 330, 500, true},
      {"10071", "Maxibrief International", 650, 1000, true},
      {"10201", "Postkarte International", 125, 15, true},
      {"11006", "Standardbrief International + Einschreiben", 495, 20, true},
  };
  return t;
}

namespace {

// Compares the number as text, so "01" does not find row "1". Null means only that the product is
// not listed; CreateLabel then skips its country and weight checks, provided a price is
// configured.
const PostProdukt* produktZeile(const std::string& nummer) {
  for (const auto& p : PostProdukte())
    if (nummer == p.nummer) return &p;
  return nullptr;
}

// The lines of a price text: carriage returns and ";" count as line ends.
std::vector<std::string> preisZeilen(std::string text) {
  for (char& ch : text)
    if (ch == '\r' || ch == ';') ch = '\n';
  std::vector<std::string> out;
  size_t start = 0;
  // The piece is stored before the end is tested, so the last line counts without a line end and
  // an empty text yields one empty line. "1=2\r\n" gives "1=2" and two empty lines, which both
  // callers pass over.
  while (true) {
    const size_t e = text.find('\n', start);
    out.push_back(text.substr(start, e == std::string::npos ? std::string::npos : e - start));
    if (e == std::string::npos) break;
    start = e + 1;
  }
  return out;
}

// At most n characters (code points), never a cut inside one.
std::string zeichen(const std::string& s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) nextRune(s, i);
  return s.substr(0, i);
}

// The whole text must be a number: "12a", " 12" and "+12" are refused, as is a value too large for
// 64 bits. n may be used only after a true result, because "12a" has already written 12 into it.
bool ganzeZahl(const std::string& s, int64_t& n) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && p == s.data() + s.size();
}

// The carrier's texts of an error answer, each once; else the body's start.
std::string postFehlertext(const std::string& body) {
  boost::system::error_code ec;
  const json::value v = json::parse(body, ec);
  std::vector<std::string> genommen;
  if (!ec && v.is_object()) {
    for (const char* k : {"title", "detail", "description", "message", "error_description", "error"}) {
      auto it = v.get_object().find(k);
      if (it == v.get_object().end() || !it->value().is_string()) continue;
      const std::string t = trim(std::string(it->value().get_string()));
      if (t.empty()) continue;
      // Error answers may repeat one text under several keys, so a text is kept only if no earlier
      // one equals it apart from case.
      bool schon = false;
      for (const auto& g : genommen)
        if (equalFold(g, t)) schon = true;
      if (!schon) genommen.push_back(t);
    }
  }
  if (genommen.empty()) return anfang(body, 300);
  std::string out;
  for (size_t i = 0; i < genommen.size(); ++i) out += (i ? " – " : "") + genommen[i];
  return out;
}

// Only the text is lowered, so the search words in the list must be given in lower case.
bool enthaeltText(const std::string& text, std::initializer_list<const char*> liste) {
  const std::string l = toLower(trim(text));
  for (const char* x : liste)
    if (l.find(x) != std::string::npos) return true;
  return false;
}

json::object postAnschriftAus(const Address& a) {
  json::object o;
  o["name"] = zeichen(trim(a.Name1), 50);
  if (const std::string n2 = zeichen(trim(a.Name2), 50); !n2.empty()) o["additionalName"] = n2;
  // The outer trim removes the joining blank when either the street or the house number is empty.
  // The limit of 50 applies to the joined line.
  o["addressLine1"] = zeichen(trim(trim(a.Street) + " " + trim(a.HouseNo)), 50);
  if (const std::string z = zeichen(trim(a.Addition), 50); !z.empty()) o["addressLine2"] = z;
  o["postalCode"] = trim(a.Zip);
  o["city"] = zeichen(trim(a.City), 50);
  std::string land = alpha3(toUpper(trim(a.Country)));
  o["country"] = land.empty() ? std::string("DE") : land;
  return o;
}

// What identifies one stamp in a refund. trackId is empty for letters without tracking and is then
// left out of the request.
struct Gutschein {
  std::string voucherId, trackId;
};

// Unlike the GLS and Hermes adapters, this one keeps its token in the object and not in the shared
// cache. The first call that needs it logs in, and the same answer supplies the balance and the
// notice for TestHinweis.
class postInternetmarkeAdapter : public Adapter, public TestHinweisGeber {
 public:
  postInternetmarkeAdapter(const Connection& c, Credentials cr, Settings s)
      : conn_(c), creds_(std::move(cr)), settings_(std::move(s)) {}

  void Test(const Kontext& k) override { anmelden(k); }

  // Has something to say only after a successful login, so Test must run first on the same object;
  // before that the result is empty.
  std::string TestHinweis() override {
    if (token_.empty()) return {};
    std::string s = "Guthaben der Portokasse: " + centText(guthaben_) + ".";
    if (!hinweis_.empty()) s += " " + hinweis_;
    return s;
  }

  // Product, price, country, weight and page format are all checked before the first request, so
  // bad input costs nothing. Two calls follow: one opens a shopping cart, the next buys the stamp
  // under that cart's number. Then the PDF is loaded.
  LabelResult CreateLabel(const Kontext& k, const LabelRequest& r) override {
    // The product of the request comes first, then the one from the settings, then "1".
    std::string produkt = trim(r.Product);
    if (produkt.empty()) produkt = trim(settings_.Product);
    if (produkt.empty()) produkt = "1";
    int64_t nummer = 0;
    if (!ganzeZahl(produkt, nummer) || nummer < 1)
      throw APIError("post", 0, "ungültiges Produkt „" + produkt + "“ (Produktnummer der Preisliste erwartet)");
    // The price is needed up front because the purchase request states its total. The second value
    // tells a missing price from a found one.
    const auto [preis, gefunden] = PostPreis(produkt, settings_);
    if (!gefunden)
      throw APIError("post", 0, "für Produkt " + produkt +
                                    " ist kein Preis hinterlegt – bitte an der Schnittstelle unter „Abweichende "
                                    "Preise“ ergänzen");
    if (const PostProdukt* p = produktZeile(produkt)) {
      const std::string land = toUpper(trim(r.Recipient.Country));
      // A blank country counts as Germany.
      const bool inland = land.empty() || land == "DE";
      if (p->international && inland)
        throw APIError("post", 0, "„" + std::string(p->name) +
                                      "“ ist ein internationales Produkt – für Empfänger in Deutschland bitte ein "
                                      "nationales Produkt wählen");
      if (!p->international && !inland)
        throw APIError("post", 0, "„" + std::string(p->name) + "“ gilt nur innerhalb Deutschlands – für Empfänger in " +
                                      land + " bitte ein internationales Produkt wählen",
                       true);
      // Rounded to whole grams before the comparison: 0.0204 kg becomes 20 and still passes as a
      // Standardbrief, 0.0206 kg becomes 21 and is refused.
      const int64_t gramm = static_cast<int64_t>(r.Paket.WeightKg * 1000 + 0.5);
      if (p->gramm < gramm) {
        char b[256];
        std::snprintf(b, sizeof b, "„%s“ ist bis %d g zugelassen, die Sendung wiegt %lld g", p->name, p->gramm,
                      static_cast<long long>(gramm));
        throw APIError("post", 0, b);
      }
    }
    // Worked out here so that an invalid page format stops the method before a cart is opened.
    const int64_t seite = postSeitenformat(r.LabelFormat);
    const std::string layout = trim(settings_.Get("voucher_layout")) == "FRANKING_ZONE" ? "FRANKING_ZONE" : "ADDRESS_ZONE";

    const HttpResponse korb = anfrage(k, "/app/shoppingcart", "");
    if (korb.Status >= 400) throw APIError("post", static_cast<int>(korb.Status), "Warenkorb: " + postFehlertext(korb.Body));
    const std::string auftrag = textAus(korb.Body, "shopOrderId");
    if (auftrag.empty())
      throw APIError("post", static_cast<int>(korb.Status), "Warenkorb ohne Auftragsnummer: " + anfang(korb.Body, 200));

    json::object position{{"positionType", "AppShoppingCartPDFPosition"},
                          {"productCode", nummer},
                          {"voucherLayout", layout},
                          {"position", {{"labelX", 1}, {"labelY", 1}, {"page", 1}}},
                          {"address", {{"sender", postAnschriftAus(r.Sender)}, {"receiver", postAnschriftAus(r.Recipient)}}}};
    // The total is in cents and equals the price of the single position.
    json::object kauf{{"type", "AppShoppingCartPDFRequest"},
                      {"shopOrderId", auftrag},
                      {"pageFormatId", seite},
                      {"positions", json::array{position}},
                      {"total", preis},
                      {"createManifest", false}};
    const HttpResponse a = anfrage(k, "/app/shoppingcart/pdf", json::serialize(kauf));
    if (a.Status >= 400) {
      std::string m = postFehlertext(a.Body);
      // A refusal over the balance or the price gets the figures appended that the user needs to
      // act on it. Balance is tested first, so a text that mentions both gets the balance hint.
      // guthaben_ dates from the login and is therefore the amount before this purchase.
      if (enthaeltText(m, {"balance", "guthaben", "wallet"}))
        m += " (Guthaben der Portokasse vor dem Kauf: " + centText(guthaben_) + ", Preis: " + centText(preis) +
             " – bitte die Portokasse aufladen)";
      else if (enthaeltText(m, {"total", "price", "checkout"}))
        m += " (berechneter Preis " + centText(preis) + " für Produkt " + produkt +
             " – stimmt er nicht mit der aktuellen Preisliste der Post überein, bitte unter „Abweichende Preise“ "
             "korrigieren)";
      throw APIError("post", static_cast<int>(a.Status), m);
    }
    boost::system::error_code ec;
    const json::value v = json::parse(a.Body, ec);
    if (ec || !v.is_object()) throw APIError("post", static_cast<int>(a.Status), "Antwort nicht lesbar: " + anfang(a.Body, 200));
    const json::value* warenkorb = v.get_object().if_contains("shoppingCart");
    const json::value* liste = warenkorb && warenkorb->is_object() ? warenkorb->get_object().if_contains("voucherList") : nullptr;
    const std::string link = trim(text(v, "link"));
    if (!liste || !liste->is_array() || liste->get_array().empty()) throw Error("Antwort enthält kein Etikett");
    const json::value& g = liste->get_array()[0];
    Gutschein marke{text(g, "voucherId"), trim(text(g, "trackId"))};
    std::string auftragsnummer = warenkorb ? text(*warenkorb, "shopOrderId") : std::string();
    // The number from the cart step stands in when the purchase answer does not repeat it, since a
    // refund needs the order number.
    if (auftragsnummer.empty()) auftragsnummer = auftrag;

    LabelResult out;
    out.TrackingNumber = marke.trackId;
    // Both numbers share one field because a refund needs order and voucher together. Cancel
    // splits at the first slash: "123/A7" becomes order "123" and voucher "A7".
    out.CarrierShipmentID = auftragsnummer + "/" + marke.voucherId;
    out.LabelFormat = "PDF";
    out.RawResponse = anfang(a.Body, 2000);
    if (out.TrackingNumber.empty()) out.Hinweise.push_back("Brief ohne Sendungsverfolgung (Marke " + marke.voucherId + ")");
    // The stamp is paid from here on: without its PDF the user has nothing
    // to stick on, and the caller asks for the refund (Cancel).
    if (link.empty()) throw EtikettFehlt("Deutsche Post: Marke gekauft, aber ohne Verweis auf ihr PDF", std::move(out));
    // Whatever goes wrong while loading is turned into EtikettFehlt, so that the ids of the paid
    // stamp reach the caller. A plain exception would lose them.
    try {
      out.Label = pdfLaden(k, link);
    } catch (const std::exception& e) {
      throw EtikettFehlt(std::string("Deutsche Post: Marke gekauft, aber das PDF ließ sich nicht laden (") + e.what() +
                             ")",
                         std::move(out));
    }
    return out;
  }

  void Cancel(const Kontext& k, const Shipment& s) override {
    const std::string id = trim(s.CarrierShipmentID.value_or(""));
    const size_t schnitt = id.find('/');
    // Both halves must be present: "123", "/A7" and "123/" are all refused before any request is
    // sent.
    if (schnitt == std::string::npos || schnitt == 0 || schnitt + 1 >= id.size())
      throw APIError("post", 0,
                     "zur Marke fehlen Auftrags- und Markennummer – Erstattung bitte im Portal der Deutschen Post "
                     "beantragen");
    erstatten(k, id.substr(0, schnitt), {{id.substr(schnitt + 1), trim(s.TrackingNumber.value_or(""))}});
  }

 private:
  // Trailing slashes are removed because every path appended to the base starts with its own.
  std::string basis() const {
    std::string b = conn_.EffectiveBaseURL();
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
  }

  static std::string text(const json::value& v, const char* key) {
    if (!v.is_object()) return {};
    auto it = v.get_object().find(key);
    return it != v.get_object().end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
  }
  static std::string textAus(const std::string& body, const char* key) {
    boost::system::error_code ec;
    const json::value v = json::parse(body, ec);
    return ec ? std::string() : text(v, key);
  }

  // Does nothing once a token is held, so each request can call it first. The token is kept for
  // the life of the object and is not renewed here.
  void anmelden(const Kontext& k) {
    if (!token_.empty()) return;
    if (trim(creds_.ClientID).empty() || trim(creds_.ClientSecret).empty())
      throw APIError("post", 0, "Client-ID und Client-Secret der App aus dem DHL Developer-Portal fehlen");
    // The password is tested and sent exactly as stored, since blanks may belong to it; the user
    // name is trimmed.
    if (trim(creds_.Username).empty() || creds_.Password.empty())
      throw APIError("post", 0, "Anmeldedaten der Portokasse (E-Mail-Adresse und Passwort) fehlen");
    HttpRequest r;
    r.Method = "POST";
    r.URL = basis() + "/user";
    r.Body = "grant_type=client_credentials&client_id=" + httpd::queryEscape(trim(creds_.ClientID)) +
             "&client_secret=" + httpd::queryEscape(creds_.ClientSecret) +
             "&username=" + httpd::queryEscape(trim(creds_.Username)) + "&password=" + httpd::queryEscape(creds_.Password);
    r.SetHeader("Content-Type", "application/x-www-form-urlencoded");
    r.SetHeader("Accept", "application/json");
    const HttpResponse a = doRequest(k, std::move(r));
    if (a.Status >= 400) {
      const std::string m = postFehlertext(a.Body);
      if (a.Status == 401 || a.Status == 403)
        throw APIError("post", static_cast<int>(a.Status),
                       APIError::EigenerText{"Anmeldung abgelehnt – Client-ID/-Secret oder Zugang zur Portokasse "
                                             "prüfen. Die App muss im DHL Developer-Portal für „Post DE "
                                             "Internetmarke“ freigeschaltet sein.",
                                             m});
      throw APIError("post", static_cast<int>(a.Status), trim(m));
    }
    boost::system::error_code ec;
    const json::value v = json::parse(a.Body, ec);
    const std::string t = ec ? std::string() : text(v, "access_token");
    if (t.empty())
      throw APIError("post", static_cast<int>(a.Status), "Anmeldung ohne Zugriffstoken: " + anfang(a.Body, 200));
    token_ = t;
    // get_object() cannot fail here: a non-empty access_token was found, so v is an object.
    // Without a numeric walletBalance the stored balance stays as it was.
    if (const json::value* g = v.get_object().if_contains("walletBalance"); g && g->is_number())
      guthaben_ = g->to_number<int64_t>();
    hinweis_ = trim(text(v, "infoMessage"));
  }

  // Logs in on demand, so callers need not care about the order of calls.
  HttpResponse anfrage(const Kontext& k, const std::string& pfad, const std::string& body) {
    anmelden(k);
    HttpRequest r = jsonRequest("POST", basis() + pfad, body);
    r.SetHeader("Authorization", "Bearer " + token_);
    return doRequest(k, std::move(r));
  }

  // The page_format_id setting takes precedence over the format in the request, and "29" applies
  // when both are blank. Whichever is used must be a positive whole number.
  int64_t postSeitenformat(const std::string& labelFormat) const {
    std::string t = trim(settings_.Get("page_format_id"));
    if (t.empty()) t = trim(labelFormat);
    if (t.empty()) t = "29";
    int64_t n = 0;
    if (!ganzeZahl(t, n) || n <= 0)
      throw Error("Deutsche Post: ungültiges Seitenformat „" + t + "“ (Nummer aus dem Katalog PAGE_FORMATS)");
    return n;
  }

  std::string pdfLaden(const Kontext& k, std::string link) {
    link = trim(link);
    if (startsWith(link, "/")) link = basis() + link;
    bool gut = startsWith(link, "https://") && link.size() > 8;
    if (startsWith(link, "http://")) {
      const std::string host = link.substr(7);
      gut = startsWith(host, "127.0.0.1:") || startsWith(host, "localhost:");
    }
    if (!gut) throw Error("ungültiger Verweis auf die Marke");
    // The PDF is first requested without the token, which is added only when the server answers
    // 401 or 403. token_ is read directly here, so a login must have happened; in CreateLabel the
    // purchase has seen to that.
    auto holen = [&](bool mitToken) {
      HttpRequest r;
      r.URL = link;
      r.SetHeader("Accept", "application/pdf");
      if (mitToken) r.SetHeader("Authorization", "Bearer " + token_);
      return doRequest(k, std::move(r));
    };
    HttpResponse a = holen(false);
    if (a.Status == 401 || a.Status == 403) a = holen(true);
    if (a.Status >= 400) throw Error("HTTP " + std::to_string(a.Status));
    // A body shorter than five bytes compares as unequal too, so an empty answer is refused here
    // instead of becoming an empty label.
    if (a.Body.compare(0, 5, "%PDF-") != 0) throw Error("Antwort ist keine PDF");
    return a.Body;
  }

  // Builds one list entry per stamp, although Cancel passes just one. Success is judged by the
  // status alone.
  void erstatten(const Kontext& k, const std::string& auftrag, const std::vector<Gutschein>& marken) {
    json::array liste;
    for (const auto& m : marken) {
      json::object g{{"voucherId", m.voucherId}};
      if (!m.trackId.empty()) g["trackId"] = m.trackId;
      liste.push_back(std::move(g));
    }
    const json::object body{{"shoppingCart", {{"shopOrderId", auftrag}, {"voucherList", std::move(liste)}}}};
    const HttpResponse a = anfrage(k, "/app/retoure", json::serialize(body));
    if (a.Status >= 400) throw APIError("post", static_cast<int>(a.Status), "Erstattung abgelehnt: " + postFehlertext(a.Body));
  }

  // Only a reference, so the Connection must outlive the adapter, while credentials and settings
  // are copies.
  const Connection& conn_;
  Credentials creds_;
  Settings settings_;
  std::string token_;
  // In cents, as reported at login; a purchase does not lower it.
  int64_t guthaben_ = 0;
  std::string hinweis_;
};

}  // namespace

std::unique_ptr<Adapter> NewPostInternetmarkeAdapter(const Connection& c, const Credentials& cr, const Settings& s) {
  return std::make_unique<postInternetmarkeAdapter>(c, cr, s);
}

// Reads one "number = price" entry per line and returns cents. "1 = 1,10 EUR" gives 110 under the
// key "1". Lines that do not fit are passed over without an error, and a later valid line for the
// same number replaces the earlier one.
std::map<std::string, int64_t> PostPreiseAbweichend(const Settings& s) {
  std::map<std::string, int64_t> out;
  for (const std::string& zeile : preisZeilen(s.Get("preise"))) {
    const size_t gleich = zeile.find('=');
    if (gleich == std::string::npos) continue;
    const std::string key = trim(zeile.substr(0, gleich));
    std::string wert = zeile.substr(gleich + 1);
    if (wert.size() >= 3 && wert.compare(wert.size() - 3, 3, "€") == 0) wert.resize(wert.size() - 3);
    wert = trim(wert);
    if (wert.size() >= 3 && wert.compare(wert.size() - 3, 3, "EUR") == 0) wert.resize(wert.size() - 3);
    wert = trim(wert);
    // from_chars knows only the dot as decimal separator. A value with a thousands separator such
    // as "1.234,50" turns into "1.234.50", is not read to its end and so is dropped below.
    for (char& ch : wert)
      if (ch == ',') ch = '.';
    double betrag = 0;
    auto [p, ec] = std::from_chars(wert.data(), wert.data() + wert.size(), betrag);
    // Writing !(betrag > 0) also rejects NaN, which from_chars can return and which would pass a
    // test for betrag <= 0. The upper bound of 1000 euros rejects infinity as well, so llround
    // only sees ordinary amounts.
    if (key.empty() || wert.empty() || ec != std::errc() || p != wert.data() + wert.size() || !(betrag > 0) ||
        betrag > 1000)
      continue;
    // Half a cent away from zero; the small lift keeps 2,675 from landing below its half.
    out[key] = std::llround(betrag * 100 * (1 + 1e-12));
  }
  return out;
}

// Runs the real price parser on the text instead of checking the format a second time, so both
// follow the same rules. Blank lines are not reported; a line without "=" is.
std::vector<std::string> PostPreiseFehlerhaft(const std::string& text) {
  Settings s;
  s.Set("preise", text);
  const auto gut = PostPreiseAbweichend(s);
  std::vector<std::string> out;
  for (const std::string& roh : preisZeilen(text)) {
    const std::string zeile = trim(roh);
    if (zeile.empty()) continue;
    const size_t gleich = zeile.find('=');
    if (gleich == std::string::npos || !gut.count(trim(zeile.substr(0, gleich)))) out.push_back(zeile);
  }
  return out;
}

// A configured price wins over the table and also makes an unlisted product available. {0, false}
// means that neither source knows the number, so callers must test the flag before using the
// amount.
std::pair<int64_t, bool> PostPreis(const std::string& nummer, const Settings& s) {
  const std::string n = trim(nummer);
  const auto abweichend = PostPreiseAbweichend(s);
  if (auto it = abweichend.find(n); it != abweichend.end()) return {it->second, true};
  if (const PostProdukt* p = produktZeile(n)) return {p->cent, true};
  return {0, false};
}

// Formats with two decimals and then swaps the dot for a comma: 95 gives "0,95 €". If the C locale
// already writes a comma, no dot is found and the text stays as it is.
std::string centText(int64_t cent) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f €", static_cast<double>(cent) / 100.0);
  std::string s = b;
  if (const size_t punkt = s.find('.'); punkt != std::string::npos) s[punkt] = ',';
  return s;
}

}  // namespace kh::shipping
