// The carrier connection pages: new and edit form, save, delete, make
// default and the connection test.
#include <algorithm>
#include <charconv>

#include "auth/session.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "shipping/adapter.h"
#include "shipping/post.h"
#include "shipping/service.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/versand/ansicht.h"
#include "web/versand/formular.h"
#include "web/versand/versand.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

constexpr const char* kVorlage = "betriebe_shipping_carrier_form";

// Turns "no business chosen" (0 or less) and "no such business" into the same empty result, so
// formularZeigen can show an empty sender preview instead of failing. Other errors pass through to
// the caller.
std::optional<betriebe::Betrieb> betriebLaden(Server& s, int64_t id) {
  if (id <= 0) return std::nullopt;
  try {
    return s.Betriebe->Get(id);
  } catch (const NotFound&) {
    // no such business
    return std::nullopt;
  }
}

// The rows of the product-profile table: the stored ones, then empty rows
// up to six.
tmpl::List profilZeilen(const shipping::Settings& st) {
  tmpl::List out;
  // Two stored profiles give two filled and four empty rows; eight stored ones give eight rows, so
  // none is cut off.
  const size_t n = std::max<size_t>(6, st.ProductProfiles.size());
  for (size_t i = 0; i < n; ++i) {
    const shipping::ProductProfile p = i < st.ProductProfiles.size() ? st.ProductProfiles[i] : shipping::ProductProfile{};
    out.push_back(tmpl::Map{{"Index", int64_t(i)},
                            {"Label", p.Label},
                            {"Product", p.Product},
                            {"Participation", p.Participation},
                            {"BillingNumber", p.BillingNumber},
                            {"MaxKg", gewichtText(p.MaxWeightKg)},
                            {"IsDefault", p.IsDefault}});
  }
  return out;
}

// Renders the form for a new connection, for editing and for a refused save. What it shows comes
// from the arguments, not from the database, so a refused save can pass back what was typed. The
// carrier's interface may be unknown: its field lists then stay empty and the page still renders.
void formularZeigen(Server& s, httpd::Response& w, httpd::Request& r, const shipping::Connection& c,
                    const shipping::Credentials& cred, const shipping::Settings& st, PageData extra) {
  const shipping::APIInfo* api = shipping::FindAPI(c.APIType);
  PageData d;
  d["CSRFToken"] = auth::CSRFToken(w, r, s.SecureCookie);
  tmpl::List betriebe;
  for (const auto& b : betriebeListe(s, r, true)) betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  d["Betriebe"] = std::move(betriebe);
  d["APIInfos"] = apiListe();
  d["Connection"] = verbindungWerte(c);
  d["API"] = api ? apiWerte(*api) : tmpl::Map{};
  // Only the non-secret credentials reach the page; secrets are never
  // written into it.
  tmpl::Map werte;
  if (api)
    for (const auto& f : api->CredentialFields)
      if (!f.Secret) werte[f.Key] = cred.Get(f.Key);
  d["Credentials"] = std::move(werte);
  tmpl::Map setWerte;
  if (api)
    for (const auto& f : api->SettingFields) setWerte[f.Key] = st.Get(f.Key);
  d["Settings"] = tmpl::Map{{"Werte", std::move(setWerte)},
                            {"Product", st.Product},
                            {"LabelFormat", st.LabelFormat},
                            {"DefaultWeightKg", gewichtText(st.DefaultWeightKg)}};
  tmpl::List hoechst;
  if (api)
    for (const auto& p : api->Products) {
      // Looks up the connection's own limit for this product. Without one the field stays empty,
      // and the carrier's limit goes along separately, so that it is not mistaken for a value
      // someone entered.
      auto it = st.ProductMaxWeightsKg.find(p.Value);
      hoechst.push_back(tmpl::Map{{"Value", p.Value},
                                  {"Label", p.Label},
                                  {"MaxKg", it == st.ProductMaxWeightsKg.end() ? "" : gewichtText(it->second)},
                                  // what an emptied field falls back to: the carrier's own limit
                                  {"Vorgabe", p.MaxKg > 0 ? shipping::KgText(p.MaxKg) : std::string()}});
    }
  d["MaxWeights"] = std::move(hoechst);
  d["Profiles"] = profilZeilen(st);
  const auto b = betriebLaden(s, c.BetriebID);
  d["SenderPreview"] = anschriftWerte(b ? shipping::SenderFromBetrieb(&*b) : shipping::Address{});
  d["OwnDHLApp"] = false;
  d["KannPruefen"] = false;
  // Merged last so that the caller's values replace the defaults above: the edit page overrides
  // OwnDHLApp and KannPruefen this way, and a refused save adds its error text.
  for (auto& [k, v] : extra) d[k] = std::move(v);
  render(s, w, r, kVorlage, std::move(d));
}

// The whole text must be a number: "12" gives 12, while "12a", an empty text and a number too
// large for 64 bits give 0. A negative number comes through, so the caller has to test for 0 or
// less.
int64_t zahl(std::string_view t) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && p == t.data() + t.size() ? v : 0;
}

}  // namespace

// Opens the form for a stored connection, from the edit link and after a connection test. It
// decrypts the credentials and adds the values that only an existing connection has; extra comes
// on top, such as the text of a test result.
void renderShippingCarrierEdit(Server& s, httpd::Response& w, httpd::Request& r, const shipping::Connection& c,
                               PageData extra) {
  const auto repo = versandRepo(s);
  shipping::Credentials cred;
  try {
    cred = repo.DecryptCredentials(c);
  } catch (const std::exception& e) {
    // shown empty; a save then keeps nothing of it
    log::line(log::kFehler, "Zugangsdaten der Schnittstelle " + std::to_string(c.ID) + ": " + e.what());
  }
  PageData d;
  // Needs both parts, and blanks count as nothing. If decryption failed above, both are empty and
  // this is false.
  d["OwnDHLApp"] = !trim(cred.ClientID).empty() && !trim(cred.ClientSecret).empty();
  d["KannPruefen"] = c.APIType == "dhl_parcel_de" || c.APIType == "dhl_gkv";
  d["Pruef"] = anschriftWerte({});
  for (auto& [k, v] : extra) d[k] = std::move(v);
  formularZeigen(s, w, r, c, cred, repo.DecodeSettings(c), std::move(d));
}

void handleShippingCarrierNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  shipping::Connection c;
  try {
    c.BetriebID = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // the form opens without a business; the choice list offers them
  }
  const std::string typ = ersterWert(r, "api_type");
  // An unknown or missing type falls back to "dhl_parcel_de". The next line uses the result of
  // FindAPI without a test, so the fallback must remain a type that FindAPI knows.
  c.APIType = shipping::FindAPI(typ) ? typ : "dhl_parcel_de";
  c.Carrier = shipping::FindAPI(c.APIType)->Carrier;
  c.IsActive = true;
  formularZeigen(s, w, r, c, {}, {}, {});
}

void handleShippingCarrierEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const int64_t id = zahl(r.pathValue("id"));
  shipping::Connection c;
  try {
    // A path value that is no positive number gets the same answer as an id that does not exist,
    // without asking the database.
    if (id <= 0) return nichtGefunden(w);
    c = versandRepo(s).GetConnection(id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  // Possible only after loading, as the path names the connection and not its business.
  if (!requireBetriebAccess(s, r, c.BetriebID))
    return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  renderShippingCarrierEdit(s, w, r, c, {});
}

namespace {

// What the connection form cannot take, before anything is written: the
// business by its column's rule, every choice among those the carrier's
// interface offers (products, label formats, the choices of its settings)
// and every weight as a weight, each named by the page's label. A value
// that is none is named, not replaced by the first choice or 0. The
// refusals joined, "" when all are taken.
std::string verbindungEingabeFehler(Server& s, const httpd::Request& r, const shipping::APIInfo& api) {
  const auto& form = r.postForm;
  const auto labels = seitenLabels("betriebe_shipping_carrier_form", r.path);
  // Takes the label the page shows for a field, so that a message names the field as the user sees
  // it. The given text stands in when the page has no label or an empty one.
  auto label = [&](const std::string& feld, const char* sonst) {
    const auto l = labels.find(feld);
    return l == labels.end() || l->second.empty() ? std::string(sonst) : l->second;
  };
  std::vector<std::string> fehler;
  try {
    // The rules throw on refusal. The exception is caught and collected so that the checks below
    // still run and the user gets all their messages at once.
    regelnPruefen(r, "shipping_carriers", "betriebe_shipping_carrier_form", {}, &s);
  } catch (const Invalid& e) {
    fehler.push_back(e.what());
  }
  auto alle = [&](const std::string& feld) {
    const auto it = form.find(feld);
    return it == form.end() ? std::vector<std::string>{} : it->second;
  };
  auto auswahl = [&](const std::string& feld, const std::vector<shipping::Option>& optionen, const char* sonst) {
    // A field such as profile_product can occur several times. Empty rows are skipped, and the
    // first value outside the options ends the check, so a field gives one message at most.
    for (const auto& roh : alle(feld)) {
      const std::string v = trim(roh);
      if (v.empty() || std::any_of(optionen.begin(), optionen.end(), [&](const auto& o) { return o.Value == v; }))
        continue;
      fehler.push_back("„" + label(feld, sonst) + "“: «" + v + "» ist keine der Möglichkeiten der Schnittstelle.");
      return;
    }
  };
  auswahl("product", api.Products, "Standardprodukt");
  auswahl("profile_product", api.Products, "Produkt");
  auswahl("label_format", api.LabelFormats, "Etikettenformat");
  // A select setting without options is not checked, since every value would be refused against an
  // empty list.
  for (const auto& f : api.SettingFields)
    if (f.Type == "select" && !f.Options.empty()) auswahl("set_" + f.Key, f.Options, f.Label.c_str());
  for (const auto& [feld, sonst] : {std::pair{"default_weight_kg", "Standardgewicht (kg)"},
                                    std::pair{"max_product_kg", "Höchstgewicht (kg)"},
                                    std::pair{"profile_max_kg", "max. kg"}})
    for (const auto& roh : alle(feld)) try {
        // a weight as the quantity reader reads it (kept to grams below),
        // never below 0
        if (fmtde::formMenge(roh, label(feld, sonst)) < 0)
          throw Invalid("„" + label(feld, sonst) + "“: «" + trim(roh) + "» darf nicht negativ sein.");
      } catch (const Invalid& e) {
        fehler.push_back(e.what());
        break;
      }
  return join(fehler, "; ");
}

}  // namespace

// Checks the form and access first, then gathers the input into one record, validates it and saves
// it. Whatever is refused after the input was gathered ends in the same form with the typed
// values, while an unknown interface goes back to the list, because its fields are needed to read
// the form at all.
void handleShippingCarrierSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto& form = r.postForm;
  const int64_t id = formGanzzahl(ersterWert(form, "id"));
  const int64_t betriebID = formGanzzahl(ersterWert(form, "betrieb_id"));
  if (!requireBetriebAccess(s, r, betriebID))
    return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  if (!datensatzErlaubt(s, w, r, "carrier", "id")) return;
  const std::string typ = ersterWert(form, "api_type");
  const shipping::APIInfo* api = shipping::FindAPI(typ);
  if (!api) return shippingRedirect(w, r, "carriers", "error", "Unbekannte Schnittstelle.");

  const auto repo = versandRepo(s);
  std::optional<shipping::Connection> alt;
  shipping::Credentials gespeichert;
  // The old record is needed for its stored credentials. If they cannot be decrypted, gespeichert
  // stays empty and the save goes on with what was typed.
  if (id > 0) {
    try {
      alt = repo.GetConnection(id);
    } catch (const NotFound&) {
      // saved as given: the repository changes no row for an unknown id
    }
    if (alt) {
      try {
        gespeichert = repo.DecryptCredentials(*alt);
      } catch (const std::exception& e) {
        log::line(log::kFehler, "Zugangsdaten der Schnittstelle " + std::to_string(id) + ": " + e.what());
      }
    }
  }
  // A stored secret goes only where it went before: pointing the
  // connection at another address or carrier API needs the secrets typed
  // again, or whoever changes the address receives them at the next call.
  const std::string basis = trim(ersterWert(form, "base_url"));
  // False for a new connection and after any change of type or address. Both addresses are
  // trimmed, and a missing one equals an empty one, so added blanks alone do not force the secrets
  // to be typed again.
  const bool behalten = alt && alt->APIType == typ && trim(alt->BaseURL.value_or("")) == basis;

  shipping::ConnectionInput in;
  in.BetriebID = betriebID;
  in.Name = ersterWert(form, "name");
  in.APIType = typ;
  // Browsers leave an unticked checkbox out of the form, so a missing value means off here, as for
  // the two flags below.
  in.IsActive = ersterWert(form, "is_active") == "1";
  in.IsDefault = ersterWert(form, "is_default") == "1";
  in.Sandbox = ersterWert(form, "sandbox") == "1";
  in.BaseURL = ersterWert(form, "base_url");
  in.Creds = zugangAusFormular(*api, form, gespeichert, behalten);
  in.Einstellungen = einstellungenAusFormular(*api, form);
  in.Einstellungen.ProductProfiles = produktprofileAusFormular(form);
  in.Einstellungen.Product = trim(ersterWert(form, "product"));
  in.Einstellungen.LabelFormat = trim(ersterWert(form, "label_format"));
  in.Einstellungen.DefaultWeightKg = positivesGewicht(ersterWert(form, "default_weight_kg"));
  in.Einstellungen.ProductMaxWeightsKg = hoechstgewichteAusFormular(form);
  in.Sender = {ersterWert(form, "sender_name1"), ersterWert(form, "sender_name2"), "",
               ersterWert(form, "sender_street"), ersterWert(form, "sender_house_no"),
               ersterWert(form, "sender_zip"), ersterWert(form, "sender_city"), ersterWert(form, "sender_country"),
               ersterWert(form, "sender_email"), ersterWert(form, "sender_phone")};

  // A text too long for its column gives the form again, as every other refusal.
  std::string fehler = laengenFehler(form, "betriebe_shipping_carrier_form");
  if (fehler.empty()) fehler = verbindungEingabeFehler(s, r, *api);
  int64_t gespeichertID = 0;
  if (fehler.empty() && typ == "dp_internetmarke") {
    const auto falsch = shipping::PostPreiseFehlerhaft(in.Einstellungen.Get("preise"));
    if (!falsch.empty())
      fehler = "Abweichende Preise: nicht lesbar – " + join(falsch, "; ") +
               " (erwartet je Zeile Produktnummer=Preis, z. B. 290=2,75)";
  }
  if (fehler.empty()) {
    try {
      gespeichertID = repo.SaveConnection(id, in);
    } catch (const Invalid& e) {
      fehler = e.what();
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Paketdienst-Schnittstelle speichern: ") + e.what());
      fehler = httpd::fehlerSatz(e);
    }
  }
  if (!fehler.empty()) {
    // Built from the input and not read from the database, so that the form comes back with what
    // was typed. The id is kept, so the next attempt changes the same connection instead of
    // creating one.
    shipping::Connection c;
    c.ID = id;
    c.BetriebID = betriebID;
    c.Name = in.Name;
    c.APIType = typ;
    c.Carrier = api->Carrier;
    c.IsActive = in.IsActive;
    c.IsDefault = in.IsDefault;
    c.Sandbox = in.Sandbox;
    c.Sender = in.Sender;
    // An address of blanks only leaves the field unset, the same as a connection without an
    // address of its own.
    if (!basis.empty()) c.BaseURL = in.BaseURL;
    return formularZeigen(s, w, r, c, in.Creds, in.Einstellungen, PageData{{"Error", fehler}});
  }
  protokollieren(s, r, id <= 0 ? "create" : "update", "shipping_carrier", std::to_string(gespeichertID));
  shippingRedirect(w, r, "carriers", "success", "Paketdienst-Schnittstelle gespeichert.");
}

void handleShippingCarrierDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception& e) {
    // the token check below refuses the request
    log::line(log::kHinweis, std::string("Schnittstelle löschen: Formular nicht lesbar: ") + e.what());
  }
  // On an empty result the response has already been written, so there is nothing more to do than
  // return. The same holds for the default and test handlers below.
  const auto c = shippingCarrierFromRoute(s, w, r);
  if (!c) return;
  bool nurDeaktiviert = false;
  try {
    // True means that the connection was kept and only switched off because shipments refer to it.
    // The user then gets a warning instead of the success message.
    nurDeaktiviert = versandRepo(s).DeleteConnection(c->ID);
  } catch (const std::exception& e) {
    return shippingRedirect(w, r, "carriers", "error", std::string("Löschen fehlgeschlagen: ") + e.what());
  }
  protokollieren(s, r, "delete", "shipping_carrier", std::to_string(c->ID));
  if (nurDeaktiviert)
    return shippingRedirect(w, r, "carriers", "warning",
                            "Zu dieser Schnittstelle existieren Paketscheine; sie wurde deshalb nur deaktiviert.");
  shippingRedirect(w, r, "carriers", "success", "Paketdienst-Schnittstelle gelöscht.");
}

void handleShippingCarrierSetDefault(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Standard-Schnittstelle: Formular nicht lesbar: ") + e.what());
  }
  const auto c = shippingCarrierFromRoute(s, w, r);
  if (!c) return;
  try {
    versandRepo(s).SetDefault(c->ID);
  } catch (const std::exception& e) {
    return shippingRedirect(w, r, "carriers", "error",
                            std::string("Standard konnte nicht gesetzt werden: ") + e.what());
  }
  // Logged only after SetDefault has returned, so a failed attempt leaves no entry saying that the
  // default was changed.
  protokollieren(s, r, "set_default", "shipping_carrier", std::to_string(c->ID));
  shippingRedirect(w, r, "carriers", "success", "„" + c->Name + "“ ist jetzt der Standard-Paketdienst.");
}

// Builds the adapter, runs its test and stores the outcome with the connection whether it worked
// or not. Started from the edit form (back=edit), a finished test shows that form again with the
// result; otherwise it returns to the list.
void handleShippingCarrierTest(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Verbindungstest: Formular nicht lesbar: ") + e.what());
  }
  const auto c = shippingCarrierFromRoute(s, w, r);
  if (!c) return;
  const auto repo = versandRepo(s);
  const bool vomFormular = r.formValue("back") == "edit";
  std::unique_ptr<shipping::Adapter> adapter;
  try {
    adapter = shipping::BuildAdapter(repo, *c);
  } catch (const std::exception& e) {
    // Building can fail before any test has run. This is stored as a failed test too, so that an
    // earlier "ok" does not remain.
    repo.UpdateTestResult(c->ID, "error", e.what());
    return shippingRedirect(w, r, "carriers", "error", std::string("Verbindungstest: ") + e.what());
  }
  try {
    adapter->Test(versandKontext(s, std::chrono::seconds(30)));
  } catch (const std::exception& e) {
    repo.UpdateTestResult(c->ID, "error", e.what());
    const std::string t = std::string("Verbindungstest fehlgeschlagen: ") + e.what();
    if (vomFormular) {
      // Read again because c was loaded before UpdateTestResult and does not hold the result just
      // stored.
      auto neu = repo.GetConnection(c->ID);
      return renderShippingCarrierEdit(s, w, r, neu, PageData{{"TestArt", "danger"}, {"TestText", t}});
    }
    return shippingRedirect(w, r, "carriers", "error", t);
  }
  std::string text = "Verbindung und Zugangsdaten in Ordnung.";
  // Not every adapter has a hint to give: the cast yields null for one that does not implement
  // this interface, and the text then stays as it is.
  if (auto* h = dynamic_cast<shipping::TestHinweisGeber*>(adapter.get())) {
    const std::string hinweis = trim(h->TestHinweis());
    if (!hinweis.empty()) text += " " + hinweis;
  }
  repo.UpdateTestResult(c->ID, "ok", text);
  if (vomFormular) {
    auto neu = repo.GetConnection(c->ID);
    return renderShippingCarrierEdit(s, w, r, neu,
                                     PageData{{"TestArt", "success"}, {"TestText", "Verbindungstest erfolgreich: " + text}});
  }
  shippingRedirect(w, r, "carriers", "success", "Verbindungstest erfolgreich. " + text);
}

}  // namespace kh::web
