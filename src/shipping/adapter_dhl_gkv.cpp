// DHL business-customer shipping with the portal's login: a password-grant
// token of the installation's (or the connection's own) developer
// application, the billing number formed from EKP, procedure and
// participation, then the Parcel DE requests with the bearer token.
#include <boost/json.hpp>
#include <chrono>
#include <mutex>

#include "common/error.h"
#include "common/strings.h"
#include "httpd/http.h"
#include "shipping/adapter.h"
#include "shipping/dhl.h"
#include "shipping/shipments.h"

namespace kh::shipping {
namespace json = boost::json;

namespace {

// A function-local static is built on first use, under C++'s own initialization guard, so startup
// order between translation units does not matter.
std::mutex& anwendungLock() {
  static std::mutex m;
  return m;
}
// Returns a bare reference to shared data, so a caller must already hold anwendungLock(), as
// SetzeDHLInstallation and DHLInstallation do.
DHLAnwendung& anwendung() {
  static DHLAnwendung a;
  return a;
}

std::string fehlerZitat(const std::string& s) { return quote(s); }

// Signs in and works out the billing number itself, then hands the actual call to a Parcel DE
// adapter built anew for that call. The bearer token is the only state that changes between calls.
class dhlGkvAdapter : public Adapter, public AnschriftPruefer {
 public:
  dhlGkvAdapter(const Connection& c, Credentials cr, Settings s) : c_(c), cr_(std::move(cr)), s_(std::move(s)) {}

  LabelResult CreateLabel(const Kontext& k, const LabelRequest& r) override {
    auto [rest, weiter] = mitAbrechnungsnummer(k, r);
    return rest->CreateLabel(k, weiter);
  }

  AnschriftPruefung PruefeAnschrift(const Kontext& k, const LabelRequest& r) override {
    auto [rest, weiter] = mitAbrechnungsnummer(k, r);
    // The inner adapter is known only by its base type, so the cast finds out at run time whether
    // it can check addresses. A null result becomes an error instead of a call through a null
    // pointer.
    auto* pruefer = dynamic_cast<AnschriftPruefer*>(rest.get());
    if (!pruefer) throw Error("DHL: die Anschriftenprüfung ist nicht verfügbar");
    return pruefer->PruefeAnschrift(k, weiter);
  }

  void Test(const Kontext& k) override {
    // Signing in first makes wrong credentials surface before a missing EKP or participation does,
    // because restAdapter forms the billing number before it asks for a token. The second request
    // for a token is answered from the cache while the first is still valid.
    holeToken(k);
    restAdapter(k, "", s_.Product)->Test(k);
  }

  void Cancel(const Kontext& k, const Shipment& s) override { restAdapter(k, "", s_.Product)->Cancel(k, s); }

 private:
  // The Parcel DE adapter for the request's product and profile, and the
  // request passed on with that product and without profile, so that the
  // billing number formed here is the one sent.
  std::pair<std::unique_ptr<Adapter>, LabelRequest> mitAbrechnungsnummer(const Kontext& k, const LabelRequest& r) {
    std::string produkt = trim(r.Product);
    if (produkt.empty()) produkt = "V01PAK";
    auto rest = restAdapter(k, r.ProfileKey, produkt);
    // Works on a copy, so the caller's request keeps its own product and profile key.
    LabelRequest weiter = r;
    weiter.Product = produkt;
    weiter.ProfileKey.clear();
    return {std::move(rest), std::move(weiter)};
  }

  // Forms the billing number before fetching the token, so incomplete settings fail without a
  // sign-in over the network. The number goes into a copy of the settings, because it depends on
  // the product and profile of this one call and must not stick to s_.
  std::unique_ptr<Adapter> restAdapter(const Kontext& k, const std::string& profil, const std::string& produkt) {
    const ProductProfile* p = s_.ProfileByKey(profil);
    Settings kopie = s_;
    kopie.BillingNumber = dhlGkvAbrechnungsnummer(s_, c_.Sandbox, produkt, p);
    return NewDHLAdapterMitToken(c_, cr_, kopie, holeToken(k));
  }

  // Returns the cached token or signs in for a new one. The lock is held across the HTTP request,
  // so parallel calls on the same adapter wait and then use the token just fetched instead of each
  // signing in.
  std::string holeToken(const Kontext& k) {
    std::lock_guard<std::mutex> l(mu_);
    if (!token_.empty() && std::chrono::steady_clock::now() < gueltig_) return token_;
    const DHLAnwendung inst = DHLInstallation();
    std::string user = trim(cr_.Username), pass = cr_.Password;
    // The sandbox takes a fixed test user and the installation's sandbox password; the
    // connection's own user name and password are not used there and may be empty.
    if (c_.Sandbox) {
      user = "zpxd-koxum";
      pass = inst.SandboxPasswort;
    } else if (user.empty() || pass.empty()) {
      throw Invalid("Benutzername und Passwort des Geschäftskundenportals fehlen");
    }
    const auto [id, secret, eigen] = DHLAppCredentials(c_.Sandbox, cr_.ClientID, cr_.ClientSecret);
    if (id.empty() || secret.empty())
      throw Invalid(
          "die Client-ID und das Secret der DHL-Anwendung fehlen. Beides stammt aus einer App im DHL "
          "Developer-Portal (developer.dhl.com) mit Abonnement „Parcel DE Shipping“");
    std::string basis = c_.EffectiveBaseURL();
    // Reduces the base address to its host part, since the token path starts at the root. A base
    // ending in "/parcel/de/shipping/v2" loses that part, and trailing slashes go as well, so the
    // path appended below does not begin with a double slash.
    if (auto pos = basis.find("/parcel/"); pos != std::string::npos && pos > 0) basis = basis.substr(0, pos);
    while (!basis.empty() && basis.back() == '/') basis.pop_back();
    HttpRequest r;
    r.Method = "POST";
    r.URL = basis + "/parcel/de/account/auth/ropc/v1/token";
    // The values are escaped one by one, because a "&" or "=" inside a password would otherwise
    // split the form field.
    r.Body = "client_id=" + httpd::queryEscape(id) + "&client_secret=" + httpd::queryEscape(secret) +
             "&grant_type=password&password=" + httpd::queryEscape(pass) + "&username=" + httpd::queryEscape(user);
    r.SetHeader("Content-Type", "application/x-www-form-urlencoded");
    r.SetHeader("Accept", "application/json");
    const HttpResponse a = doRequest(k, std::move(r));
    boost::system::error_code ec;
    const json::value v = json::parse(a.Body, ec);
    // Yields an empty string for unparsable JSON, a non-object, a missing key or a non-string
    // value, so the checks below need no cases of their own for these.
    auto text = [&](const char* key) {
      if (ec || !v.is_object()) return std::string();
      auto it = v.get_object().find(key);
      return it != v.get_object().end() && it->value().is_string() ? std::string(it->value().get_string())
                                                                   : std::string();
    };
    const std::string t = text("access_token");
    // A success status without a usable token counts as a failed sign-in too. The more specific
    // messages are tried first, and the general one with the HTTP status comes last.
    if (a.Status >= 400 || trim(t).empty()) {
      std::string tt = trim(text("detail"));
      if (tt.empty()) tt = anfang(a.Body, 300);
      const std::string l = toLower(tt);
      if (l.find("client identifier") != std::string::npos)
        throw Refused("DHL verlangt eine Anwendungs-Kennung: " + tt +
                      ". Bitte API-Key und Secret aus dem DHL Developer-Portal unter „Eigener API-Zugang“ hinterlegen");
      if (l.find("invalid_grant") != std::string::npos || l.find("invalid user credentials") != std::string::npos) {
        if (c_.Sandbox)
          throw Refused(
              "Anmeldung an der DHL-Sandbox fehlgeschlagen. Dort gelten nicht Ihre eigenen Zugangsdaten, sondern der "
              "Testbenutzer von DHL: Benutzername „zpxd-koxum“. Für den Echtbetrieb schalten Sie die Sandbox aus und "
              "tragen Ihre Zugangsdaten des Geschäftskundenportals ein");
        throw Refused(
            "DHL hat Benutzername oder Passwort des Geschäftskundenportals abgelehnt. Bitte prüfen Sie beides – es "
            "sind dieselben Daten, mit denen Sie sich unter geschaeftskunden.dhl.de anmelden");
      }
      throw Refused("Anmeldung beim DHL-Geschäftskundenportal fehlgeschlagen (HTTP " + std::to_string(a.Status) +
                    "): " + traegerTextFuerNutzer("dhl", static_cast<int>(a.Status), tt));
    }
    int64_t sek = 0;
    // get_object() can be called without a check here: a non-empty token was read above, which is
    // possible only if v is an object.
    if (auto it = v.get_object().find("expires_in"); it != v.get_object().end() && it->value().is_number())
      sek = it->value().to_number<int64_t>();
    if (sek <= 0) sek = 300;
    token_ = t;
    // The token is given up 60 seconds early so that it does not run out during a request. With
    // 3600 seconds it is reused for 3540, and without a usable expires_in the 300 assumed above
    // leave 240. The steady clock keeps this independent of changes to the system time.
    gueltig_ = std::chrono::steady_clock::now() + std::chrono::seconds(sek - 60);
    return token_;
  }

  // Held by reference, so the Connection must outlive the adapter; credentials and settings are
  // copies of its own.
  const Connection& c_;
  Credentials cr_;
  Settings s_;
  // Guards token_ and gueltig_, which must change together.
  std::mutex mu_;
  std::string token_;
  std::chrono::steady_clock::time_point gueltig_;
};

// Drops spaces, dashes and other separators, so "1234567890 01 01" passes the later length checks
// as 14 digits.
std::string ziffernNur(const std::string& s) {
  std::string out;
  for (char ch : s)
    if (ch >= '0' && ch <= '9') out.push_back(ch);
  return out;
}

}  // namespace

void SetzeDHLInstallation(DHLAnwendung a) {
  std::lock_guard<std::mutex> l(anwendungLock());
  anwendung() = std::move(a);
}

// Returns a copy made under the lock, so a later SetzeDHLInstallation cannot change values the
// caller is still reading.
DHLAnwendung DHLInstallation() {
  std::lock_guard<std::mutex> l(anwendungLock());
  return anwendung();
}

std::tuple<std::string, std::string, bool> DHLAppCredentials(bool sandbox, const std::string& ownID,
                                                             const std::string& ownSecret) {
  const std::string id = trim(ownID), secret = trim(ownSecret);
  // A connection's own ID and secret count only as a pair. If one of them is blank, both come from
  // the installation, so the two never get mixed; the flag tells which source was used.
  if (!id.empty() && !secret.empty()) return {id, secret, true};
  const DHLAnwendung a = DHLInstallation();
  return sandbox ? std::make_tuple(a.SandboxClientID, a.SandboxClientSecret, false)
                 : std::make_tuple(a.ClientID, a.ClientSecret, false);
}

// Takes the two digits after the leading V as the procedure: "V01PAK" gives "01" and "v62wp" gives
// "62". Any other form falls back to "01". The length test must come first, as p[1] and p[2] are
// read after it.
std::string gkvVerfahren(const std::string& produkt) {
  const std::string p = toUpper(trim(produkt));
  if (p.size() > 2 && p[0] == 'V' && std::isdigit(static_cast<unsigned char>(p[1])) &&
      std::isdigit(static_cast<unsigned char>(p[2])))
    return p.substr(1, 2);
  return "01";
}

// Tries the sources in a fixed order: the profile's full number, the profile's participation with
// the general EKP, then the connection's full number, then EKP and participation from the
// settings. With EKP 1234567890, product V01PAK and participation "1" the result is
// "12345678900101". A value that is present with the wrong length throws instead of falling
// through to the next source.
std::string dhlGkvAbrechnungsnummer(const Settings& s, bool sandbox, const std::string& produkt,
                                    const ProductProfile* profil) {
  const std::string verfahren = gkvVerfahren(produkt);
  if (profil && !sandbox) {
    const std::string pb = ziffernNur(profil->BillingNumber);
    if (!pb.empty()) {
      if (pb.size() == 14) return pb;
      throw Invalid("die Abrechnungsnummer des Produkts " + fehlerZitat(profil->Label) + " hat " +
                    std::to_string(pb.size()) + " Stellen, erwartet sind 14");
    }
    std::string pp = ziffernNur(profil->Participation);
    if (!pp.empty()) {
      const std::string e = ziffernNur(s.Get("ekp"));
      if (e.size() != 10) throw Invalid("die EKP-Nummer fehlt oder hat nicht 10 Stellen");
      if (pp.size() == 1) pp = "0" + pp;
      if (pp.size() == 2) return e + verfahren + pp;
      throw Invalid("die Teilnahmenummer des Produkts " + fehlerZitat(profil->Label) + " hat " +
                    std::to_string(pp.size()) + " Stellen, erwartet sind 2");
    }
  }
  // Sandbox calls skip the profile above and the settings below; only the procedure still follows
  // the product.
  if (sandbox) return "3333333333" + verfahren + "02";
  const std::string b = ziffernNur(s.BillingNumber);
  if (!b.empty()) {
    if (b.size() == 14) return b;
    throw Invalid("die hinterlegte Abrechnungsnummer hat " + std::to_string(b.size()) +
                  " Stellen, erwartet sind 14 (EKP 10 + Verfahren 2 + Teilnahme 2)");
  }
  const std::string e = ziffernNur(s.Get("ekp"));
  if (e.empty()) throw Invalid("die EKP-Nummer fehlt in den Einstellungen der Schnittstelle (10-stellig, steht in Ihrem DHL-Vertrag)");
  if (e.size() != 10) throw Invalid("die EKP-Nummer hat " + std::to_string(e.size()) + " Stellen, erwartet sind 10");
  std::string p = ziffernNur(s.Get("participation"));
  if (p.empty())
    throw Invalid(
        "die Teilnahmenummer fehlt in den Einstellungen der Schnittstelle (2-stellig, bei einem einzelnen Vertrag "
        "meist „01“)");
  if (p.size() == 1) p = "0" + p;
  if (p.size() > 2) throw Invalid("die Teilnahmenummer hat " + std::to_string(p.size()) + " Stellen, erwartet sind 2");
  return e + verfahren + p;
}

std::unique_ptr<Adapter> NewDHLGkvAdapter(const Connection& c, const Credentials& cr, const Settings& s) {
  return std::make_unique<dhlGkvAdapter>(c, cr, s);
}

}  // namespace kh::shipping
