/*
 * Holds the table of carrier interfaces and turns a carrier's failed answer into text for the
 * user. The table is built once, on the first call of APIs(), and FindAPI hands out pointers into
 * it. On a failure, APIError passes the carrier's words through fuerNutzer, which decides between
 * showing them, replacing them by the meaning of the status, and writing them to the log. An
 * APIError made from a text of its own skips that choice and logs the carrier's words itself. Two
 * helpers at the end bring country codes and reference numbers into the form a request needs.
 */
#include "shipping/api.h"

#include <map>
#include <tuple>
#include <utility>

#include "common/log.h"
#include "common/strings.h"
#include "shipping/post.h"

namespace kh::shipping {
namespace {

// Hosts of the carriers' production and test systems.
const std::string kDHLProd = "https://api-eu.dhl.com";
// Scheme and host without a trailing slash, because tabelle() appends paths that begin with one.
const std::string kDHLSandbox = "https://api-sandbox.dhl.com";
const std::string kDPDWebProd = "https://public-ws.dpd.com";
const std::string kDPDWebTest = "https://public-ws-stage.dpd.com";
const std::string kDPDCloudProd = "https://cloud.dpd.com";
const std::string kDPDCloudTest = "https://cloud-stage.dpd.com";
const std::string kHermesProd = "https://de-api.hermesworld.com";
const std::string kHermesTest = "https://de-api-int.hermesworld.com";
const std::string kGLSProd = "https://api.gls-group.net";
const std::string kGLSTest = "https://api-sandbox.gls-group.net";
// The carriers' own limits for a parcel, the products' maximum weights
// unless a connection sets its own: a heavier parcel is refused here with
// a message instead of being sent off to be refused or charged extra.
constexpr double kDHLPaketKg = 31.5;
constexpr double kBriefwareKg = 1;  // DHL Kleinpaket and Warenpost
constexpr double kDPDPaketKg = 31.5;
constexpr double kHermesPaketKg = 31.5;
constexpr double kGLSPaketKg = 40;
// Where users get the INTERNETMARKE app and their postage account.
const std::string kDHLPortal = "https://developer.dhl.com";
const std::string kPortokasse = "https://portokasse.deutschepost.de";

// Pairs of page format number and label. tabelle() copies them in this order into the label
// formats of dp_internetmarke, so the order here is the order of that list.
const std::pair<const char*, const char*> postSeitenformate[] = {
    {"29", "Etikett Brother DK-11202 (62 × 100 mm)"},
    {"25", "Endlos-Etikett Brother DK-22205 (62 mm)"},
    {"90", "Etikett Dymo 99014 (101 × 54 mm)"},
    {"77", "Etikett Seiko SLP-SRL (54 × 101 mm)"},
    {"6", "Bogen Zweckform 3660 (97 × 67,7 mm)"},
    {"9", "Bogen Zweckform 3426 (105 × 70 mm)"},
    {"95", "Bogen Zweckform 3427 (105 × 74 mm)"},
    {"7", "Bogen Herma 8748 (105 × 74 mm)"},
    {"27", "Bogen Herma 4676 (105 × 148 mm)"},
    {"28", "Briefumschlag DIN lang (220 × 110 mm)"},
    {"17", "Briefumschlag C5"},
    {"5", "Briefumschlag C6"},
    {"1", "DIN A4 Normalpapier"},
};

// One option per product of the price list: "Standardbrief (bis 20 g)".
std::vector<Option> postProduktOptionen() {
  // The weight limit is kept in kilograms while the price list counts grams: 20 g becomes 0.02.
  // The divisor is written as 1000.0 because a division of whole numbers would turn 20 g into 0.
  std::vector<Option> out;
  for (const auto& p : PostProdukte())
    out.push_back({p.nummer, std::string(p.name) + " (bis " + std::to_string(p.gramm) + " g)", p.gramm / 1000.0});
  return out;
}

// The three flags stand in the order secret, required, advanced, so "true, false, true" is a
// secret, optional field among the advanced ones. Type and Options are not set here; a caller that
// needs a selection or a text area sets them on the result.
FieldInfo feld(std::string key, std::string label, bool secret, bool required, bool advanced = false,
               std::string help = {}) {
  FieldInfo f;
  f.Key = std::move(key);
  f.Label = std::move(label);
  f.Secret = secret;
  f.Required = required;
  f.Advanced = advanced;
  f.Help = std::move(help);
  return f;
}

// Used by both DHL parcel entries, dhl_gkv and dhl_parcel_de, which are also the two types
// IstStrengeLeitcodierung accepts. That function compares the setting with "streng", so the
// option's value and the comparison have to change together.
FieldInfo leitcodierungFeld() {
  FieldInfo f;
  f.Key = "leitcodierung";
  f.Label = "Nicht leitcodierbare Anschriften";
  f.Type = "select";
  f.Options = {{"hinweis", "Etikett trotzdem erstellen und Anschrift zur Prüfung vorlegen", 0},
               {"streng", "Kein Etikett – Anschrift zur Korrektur vorlegen (nur leitcodierbare Anschriften)", 0}};
  f.Help =
      "Leitcodierbar ist eine Anschrift, die DHL maschinell einem Zustellbezirk zuordnen kann. Andernfalls wird die "
      "Sendung von Hand sortiert, kommt später an und kostet ggf. ein Zusatzentgelt. Bei „kein Etikett“ lässt sich "
      "eine einzelne Sendung in der Versand-Box trotzdem ohne Leitcode erstellen. In beiden Fällen erscheint die "
      "Anschrift unter Versand › Anschriften zur Korrektur.";
  return f;
}

// One block per interface; the scope lets each use the name a again, and the entry is moved into
// the list as its last step. The order of the blocks is the order of APIs(). Type is the key for
// FindAPI, which returns the first match, so it has to be unique.
std::vector<APIInfo> tabelle() {
  std::vector<APIInfo> t;
  {
    APIInfo a;
    // IstStrengeLeitcodierung compares with this literal, so a new name has to be entered there as
    // well.
    a.Type = "dhl_gkv";
    a.Carrier = "dhl";
    a.Label = "DHL Geschäftskundenversand (Vertragsdaten, REST)";
    a.Audience = "Geschäftskunden";
    a.Description =
        "Versand mit den Daten aus dem DHL-Geschäftskundenportal: Benutzername, Passwort, EKP-Nummer und "
        "Teilnahmenummer – die Abrechnungsnummer bildet das Programm daraus selbst. Zusätzlich braucht es einmalig "
        "eine Anwendung im DHL Developer-Portal (Client-ID und Secret); die frühere SOAP-Schnittstelle cig.dhl.de "
        "hat DHL abgeschaltet.";
    a.ProdURL = kDHLProd + "/parcel/de/shipping/v2";
    a.SandboxURL = kDHLSandbox + "/parcel/de/shipping/v2";
    a.EndpointsVerified = true;
    a.CredentialFields = {
        feld("username", "Benutzername (Geschäftskundenportal)", false, true, false,
             "Ihr Zugang zum DHL-Geschäftskundenportal – derselbe, mit dem Sie sich dort anmelden. Bei "
             "eingeschaltetem Testbetrieb verwendet das Programm automatisch den Testzugang von DHL; Ihre Angaben "
             "bleiben gespeichert und gelten wieder, sobald Sie den Testbetrieb ausschalten."),
        feld("password", "Passwort (Geschäftskundenportal)", true, true),
        feld("client_id", "Eigener API-Key (optional)", true, false, true,
             "Leer lassen, um den mitgelieferten Zugang zu verwenden. Eigene Angaben stammen aus einer App im DHL "
             "Developer-Portal mit Abonnement „Parcel DE Shipping“."),
        feld("client_secret", "Eigenes API-Secret (optional)", true, false, true)};
    a.SettingFields = {
        leitcodierungFeld(),
        feld("ekp", "EKP-Nummer", false, true, false,
             "10-stellige Kundennummer aus Ihrem DHL-Vertrag (Einlieferungskundenposition). Im Testbetrieb gilt die "
             "Vertragsnummer der DHL-Sandbox."),
        feld("participation", "Teilnahmenummer", false, true, false,
             "2-stellig, steht im Vertrag neben dem Produkt – bei einem einzelnen Vertrag meist „01“."),
        feld("billing_number", "Abrechnungsnummer (optional)", false, false, false,
             "Nur ausfüllen, wenn Sie die 14-stellige Nummer abweichend vorgeben wollen. Sonst wird sie aus EKP, "
             "Produkt und Teilnahmenummer gebildet.")};
    a.Products = {{"V01PAK", "DHL Paket (national)", kDHLPaketKg},
                  {"V53WPAK", "DHL Paket International", kDHLPaketKg},
                  {"V54EPAK", "DHL Europaket", kDHLPaketKg},
                  {"V62KP", "DHL Kleinpaket (national)", kBriefwareKg},
                  {"V62WP", "Warenpost (nur ältere Verträge)", kBriefwareKg},
                  {"V66WPI", "Warenpost International", kBriefwareKg}};
    a.LabelFormats = {{"A4", "DIN A4 (Bürodrucker, Etikett auf Seite)"},
                      {"A5", "DIN A5"},
                      {"A6", "DIN A6 (Etikettenbogen)"},
                      {"910-300-700", "Etikettendrucker 103 × 199 mm"},
                      {"910-300-600", "Etikettendrucker 105 × 205 mm"},
                      {"910-300-710", "Etikettendrucker 103 × 199 mm (ohne Zusatzdruck)"},
                      {"100x70mm", "Etikettendrucker 100 × 70 mm"}};
    t.push_back(std::move(a));
  }
  {
    APIInfo a;
    a.Type = "dhl_parcel_de";
    a.Carrier = "dhl";
    a.Label = "DHL Paket DE Versenden (Parcel DE Shipping API v2)";
    a.Audience = "Geschäftskunden";
    a.Description =
        "REST-API für Geschäftskunden der Post & Paket Deutschland GmbH mit Zugang zum Geschäftskundenportal (GKP). "
        "API-Key aus dem DHL Developer-Portal.";
    // The base URLs are those of dhl_gkv; the entries differ in what they ask for. Here the API
    // key and the billing number are required, there both are optional, and EKP and participation
    // number are required instead.
    a.ProdURL = kDHLProd + "/parcel/de/shipping/v2";
    a.SandboxURL = kDHLSandbox + "/parcel/de/shipping/v2";
    a.EndpointsVerified = true;
    a.CredentialFields = {
        feld("api_key", "API-Key (dhl-api-key)", true, true, false, "Aus der App im DHL Developer-Portal."),
        feld("username", "GKP-Benutzer (Systembenutzer)", false, true, false,
             "Technischer Benutzer mit Recht „Versenden“ im Geschäftskundenportal."),
        feld("password", "GKP-Passwort", true, true)};
    a.SettingFields = {feld("billing_number", "Abrechnungsnummer", false, true, false,
                            "14-stellig: EKP (10) + Verfahren (2) + Teilnahme (2), z. B. 3333333333 01 01 → "
                            "33333333330101."),
                       feld("return_billing_number", "Abrechnungsnummer Retoure", false, false, false,
                            "Nur wenn Retourenlabels erzeugt werden sollen."),
                       leitcodierungFeld()};
    a.Products = {{"V01PAK", "DHL Paket (national)", kDHLPaketKg},
                  {"V62KP", "DHL Kleinpaket (national)", kBriefwareKg},
                  {"V53WPAK", "DHL Paket International", kDHLPaketKg},
                  {"V54EPAK", "DHL Europaket", kDHLPaketKg},
                  {"V66WPI", "Warenpost International", kBriefwareKg}};
    a.LabelFormats = {{"910-300-700", "Etikett 100 × 200 mm (Standard)"},
                      {"910-300-700-oz", "Etikett 100 × 200 mm ohne Zusatzangaben"},
                      {"910-300-600", "Etikett 103 × 199 mm"},
                      {"910-300-400", "Etikett 100 × 150 mm"},
                      {"A4", "DIN A4"}};
    t.push_back(std::move(a));
  }
  {
    APIInfo a;
    a.Type = "dpd_webconnect";
    a.Carrier = "dpd";
    a.Label = "DPD Web Connect (LoginService 2.0 / ShipmentService 4.5)";
    a.Audience = "Geschäftskunden";
    a.Description =
        "SOAP-Webservice für DPD-Vertragskunden mit DELIS-ID. Der Versandservice ist laut DPD ausschließlich über SOAP "
        "verfügbar.";
    a.ProdURL = kDPDWebProd + "/services";
    a.SandboxURL = kDPDWebTest + "/services";
    a.EndpointsVerified = true;
    a.LocalCancelOnly = true;
    a.CredentialFields = {feld("username", "DELIS-ID", false, true), feld("password", "Passwort", true, true)};
    a.SettingFields = {feld("sending_depot", "Versanddepot", false, false, false,
                            "Wird beim Login geliefert; leer lassen, dann automatisch.")};
    // DPD MAX names no maximum weight, so the default of Option applies to it, while the other
    // products carry the parcel limit.
    a.Products = {{"CL", "DPD CLASSIC", kDPDPaketKg}, {"E830", "DPD 8:30", kDPDPaketKg},
                  {"E10", "DPD 10:00", kDPDPaketKg},   {"E12", "DPD 12:00", kDPDPaketKg},
                  {"E18", "DPD 18:00", kDPDPaketKg},   {"MAX", "DPD MAX"}};
    a.LabelFormats = {{"A6", "DIN A6 (ein Etikett je Seite)"}, {"A4", "DIN A4 (bis zu vier Etiketten)"}};
    t.push_back(std::move(a));
  }
  {
    APIInfo a;
    a.Type = "dpd_cloud";
    a.Carrier = "dpd";
    a.Label = "DPD Cloud Service (REST)";
    a.Audience = "Privat-/Kleinkunden";
    a.Description =
        "Für DPD-Cloud-Kunden ohne Vertrag über Web Connect. Vier Zugangs-daten von DPD. Kein Label-Nachdruck über "
        "die API - das PDF wird deshalb dauerhaft abgelegt.";
    a.ProdURL = kDPDCloudProd + "/api/v1";
    a.SandboxURL = kDPDCloudTest + "/api/v1";
    a.EndpointsVerified = true;
    a.LocalCancelOnly = true;
    a.CredentialFields = {feld("partner_name", "Partner-Name (PartnerCredentials.Name)", false, true),
                          feld("partner_token", "Partner-Token", true, true),
                          feld("username", "Cloud-User-ID (UserCredentials.cloudUserID)", false, true),
                          feld("password", "User-Token", true, true)};
    // The codes differ from those of dpd_webconnect for the same service, for instance "Classic"
    // here and "CL" there. A product code stored for one entry therefore does not fit the other.
    a.Products = {{"Classic", "DPD CLASSIC", kDPDPaketKg},  {"Classic_Predict", "DPD CLASSIC mit Predict", kDPDPaketKg},
                  {"Express_830", "DPD 8:30", kDPDPaketKg}, {"Express_10", "DPD 10:00", kDPDPaketKg},
                  {"Express_12", "DPD 12:00", kDPDPaketKg}, {"Express_18", "DPD 18:00", kDPDPaketKg}};
    a.LabelFormats = {{"PDF_A6", "PDF DIN A6"}, {"PDF_A4", "PDF DIN A4"}};
    t.push_back(std::move(a));
  }
  {
    APIInfo a;
    a.Type = "hermes_hsi";
    a.Carrier = "hermes";
    a.Label = "Hermes Shipping Interface (HSI)";
    a.Audience = "Geschäftskunden";
    a.Description =
        "REST-API mit OAuth2 für Hermes-Geschäftskunden. Client-ID/-Secret vergibt Hermes an den Integrator, "
        "Benutzername/Passwort stammen aus dem Geschäftskundenportal.";
    a.ProdURL = kHermesProd;
    a.SandboxURL = kHermesTest;
    a.CredentialFields = {feld("client_id", "OAuth Client-ID", false, true),
                          feld("client_secret", "OAuth Client-Secret", true, true),
                          feld("username", "Benutzername (Resource Owner)", false, true),
                          feld("password", "Passwort", true, true)};
    // EndpointsVerified is left at its default here and for gls_farm. Both entries let the user
    // set the paths, and the help texts name the path that an empty field stands for.
    a.SettingFields = {
        feld("client_number", "Hermes Kundennummer", false, false, false, "Falls von Hermes vorgegeben."),
        feld("path_token", "Pfad Token-Endpunkt", false, false, false,
             "Leer = /oauth2/token. Gegen die HSI-Dokumentation prüfen."),
        feld("path_orders", "Pfad Sendungsaufträge", false, false, false,
             "Leer = /shipping/v1/shipmentorders. Storno: DELETE auf diesen Pfad/{id}."),
        feld("path_label", "Pfad Etikett-Abruf", false, false, false,
             "Leer = /shipping/v1/shipmentorders/{id}/label. Nur nötig, wenn das Etikett nicht in der Auftragsantwort "
             "steckt.")};
    a.Products = {{"PARCEL", "Hermes Paket", kHermesPaketKg}, {"PARCEL_SHOP", "Zustellung an PaketShop", kHermesPaketKg}};
    a.LabelFormats = {{"PDF", "PDF 100 × 150 mm"}, {"ZPL", "ZPL (Thermodrucker)"}};
    t.push_back(std::move(a));
  }
  {
    APIInfo a;
    a.Type = "gls_farm";
    a.Carrier = "gls";
    a.Label = "GLS ShipIT Farm API (Developer-Portal)";
    a.Audience = "Geschäftskunden";
    // Starts with a std::string because two string literals cannot be joined with +.
    a.Description = std::string("Aktuelle GLS-Schnittstelle über das Developer-Portal") +
                    " (dev-portal.gls-group.net)" +
                    ": App mit Authentication API v2 und ShipIT Farm API, Freischaltung durch den "
                    "GLS-Ansprechpartner. Die bisherige GLS Web API läuft Ende 2026 aus.";
    a.ProdURL = kGLSProd;
    a.SandboxURL = kGLSTest;
    a.CredentialFields = {feld("client_id", "Client-ID (Developer-Portal)", false, true),
                          feld("client_secret", "Client-Secret", true, true)};
    a.SettingFields = {
        feld("contact_id", "Contact-ID (Versender-Kennung)", false, true, false,
             "Von GLS vergeben, nicht der Portal-Login."),
        feld("path_shipments", "Pfad Sendungsanlage", false, false, false,
             "Leer = /shipit/v1/shipments. Gegen die Farm-API-Dokumentation prüfen."),
        feld("path_cancel", "Pfad Storno", false, false, false, "Leer = /shipit/v1/shipments/cancel/{trackId}.")};
    a.Products = {{"PARCEL", "GLS Business/EuroBusiness Parcel", kGLSPaketKg}, {"EXPRESS", "GLS Express Parcel", kGLSPaketKg}};
    a.LabelFormats = {{"PDF", "PDF"}, {"ZPL", "ZPL (Thermodrucker)"}};
    t.push_back(std::move(a));
  }
  {
    APIInfo a;
    a.Type = "dp_internetmarke";
    a.Carrier = "post";
    a.Label = "Deutsche Post INTERNETMARKE (Briefe, Warensendungen, Einschreiben)";
    a.Audience = "Privat-/Kleinkunden und Geschäftskunden";
    a.ProdURL = kDHLProd + "/post/de/shipping/im/v1";
    // Copied from ProdURL, which therefore has to be set first. Test and production share one
    // address; according to the help of the user name field, it is the Portokasse that differs.
    a.SandboxURL = a.ProdURL;
    a.EndpointsVerified = true;
    a.Description =
        "Online-Frankierung über die Portokasse der Deutschen Post: Das Programm kauft je Sendung eine "
        "INTERNETMARKE mit aufgedruckter Anschrift und legt sie als PDF-Etikett ab; die Portokasse wird sofort "
        "belastet. Nötig sind ein Konto bei der Portokasse und eine App im DHL Developer-Portal mit der API „Post DE "
        "Internetmarke“ (Freischaltung durch die Post). Bücher und Waren gehen als Warensendung – die frühere "
        "Büchersendung gibt es nicht mehr.";
    a.CredentialFields = {
        feld("client_id", "Client-ID (API Key der App)", false, true, false,
             "Aus dem DHL Developer-Portal (" + kDHLPortal + "): App mit der API „Post DE Internetmarke“."),
        feld("client_secret", "Client-Secret (API Secret der App)", true, true),
        feld("username", "Portokasse: E-Mail-Adresse", false, true, false,
             "Die Anmeldung der Portokasse (" + kPortokasse +
                 "), aus der das Porto bezahlt wird. Testbetrieb: Die Post stellt zur App eine Test-Portokasse "
                 "bereit; deren Marken sind als Muster gekennzeichnet."),
        feld("password", "Portokasse: Passwort", true, true)};
    // Built as a variable of its own because feld() leaves Type and Options unset, and a selection
    // needs both.
    FieldInfo layout = feld("voucher_layout", "Gestaltung der Marke", false, false, false,
                            "Mit Anschrift ist die Marke zugleich das Adressetikett.");
    layout.Type = "select";
    layout.Options = {{"ADDRESS_ZONE", "Marke mit Absender und Empfänger (Versandetikett)", 0},
                      {"FRANKING_ZONE", "Nur Frankierung (Anschrift steht auf dem Umschlag)", 0}};
    FieldInfo preise = feld("preise", "Abweichende Preise", false, false, false,
                            "Je Zeile Produktnummer=Preis in Euro, z. B. „290=2,75“. Leer lassen, solange die "
                            "mitgelieferte Preisliste (gültig ab 01.01.2026) stimmt. Die Post lehnt einen Kauf ab, "
                            "dessen Preis nicht zur aktuellen Preisliste passt – nach einer Portoerhöhung hier die "
                            "neuen Preise eintragen.");
    // The prices are entered one per line, which a single-line field could not take.
    preise.Type = "textarea";
    // The list takes copies of layout and preise, so their Type and Options must be complete
    // before this line.
    a.SettingFields = {layout, preise,
                       feld("page_format_id", "Eigenes Seitenformat (Nummer)", false, false, true,
                            "Nur nötig für ein Druckformat, das oben nicht angeboten wird: Nummer aus dem Katalog "
                            "PAGE_FORMATS der INTERNETMARKE.")};
    for (const auto& [wert, label] : postSeitenformate) a.LabelFormats.push_back({wert, label, 0});
    a.Products = postProduktOptionen();
    t.push_back(std::move(a));
  }
  return t;
}

}  // namespace

// Built on the first call and constant afterwards, so references and pointers into it stay valid.
// tabelle() reads the string constants above, so the first call has to come after static
// initialisation.
const std::vector<APIInfo>& APIs() {
  static const std::vector<APIInfo> t = tabelle();
  return t;
}

// The comparison is exact, including upper and lower case. The result points into the static table
// and must not be deleted; an unknown type gives null, which the caller has to check.
const APIInfo* FindAPI(std::string_view type) {
  for (const auto& a : APIs())
    if (a.Type == type) return &a;
  return nullptr;
}

// A code that is not in the table comes back unchanged, so a message still names the carrier:
// "abc" stays "abc", while an empty code reads "Sonstige". std::less<> allows the lookup with a
// string_view without building a string first.
std::string carrierDisplayName(std::string_view carrier) {
  static const std::map<std::string, std::string, std::less<>> namen = {
      {"dhl", "DHL"}, {"dpd", "DPD"},       {"ups", "UPS"},       {"gls", "GLS"},      {"post", "Deutsche Post"},
      {"fedex", "FedEx"}, {"hermes", "Hermes"}, {"other", "Sonstige"}, {"", "Sonstige"}};
  auto it = namen.find(carrier);
  return it == namen.end() ? std::string(carrier) : it->second;
}

namespace {

// What a status means for the user when the carrier gives no words of its
// own.
std::string statusBedeutung(int status) {
  // 504 has to be named here, because the rule for 500 and above below the switch would report it
  // as an outage instead of a timeout. What is not listed falls to the range: 503 is an outage,
  // 422 a refusal, and so is a status of 0.
  switch (status) {
    case 400: return "Anfrage abgelehnt";
    case 401: return "Anmeldung abgelehnt – bitte die Zugangsdaten der Versandverbindung prüfen";
    case 403: return "Zugriff verweigert – bitte die Berechtigungen des Zugangs prüfen";
    case 404: return "Anfrage abgelehnt";
    case 408:
    case 504: return "Zeitüberschreitung beim Paketdienst – bitte später erneut versuchen";
    case 429: return "zu viele Anfragen – bitte später erneut versuchen";
    default: break;
  }
  if (status >= 500) return "Störung beim Paketdienst – bitte später erneut versuchen";
  return "Anfrage abgelehnt";
}

// The carrier's words go to the log where the user reads something else.
void worteProtokollieren(const std::string& carrier, int status, const std::string& worte) {
  log::line(log::kWarnung, carrierDisplayName(carrier) + ": Antwort des Paketdienstes (HTTP " +
                               std::to_string(status) + "): " + worte);
}

// An error code at the start of the carrier's words ("LOGIN_5 …",
// "7 E_PLZ: …", "ERR-12: …"): capitals, digits, "_" or "-", with a digit or
// "_" in it; a leading number of the entry is passed over. Empty when the
// words name none.
std::pair<std::string, std::string> benannterFehler(const std::string& m) {
  // Returns the word starting at ab and the position after the space that ends it. Without a
  // further space that position is m.size(), which the checks below read as "nothing follows".
  auto wort = [&](size_t ab) {
    const size_t e = m.find(' ', ab);
    return std::make_pair(m.substr(ab, e == std::string::npos ? std::string::npos : e - ab),
                          e == std::string::npos ? m.size() : e + 1);
  };
  auto [code, rest] = wort(0);
  // Passes over one number at most, and not when it is the last word. In "12 34 Text" the code is
  // therefore "34".
  if (!code.empty() && code.find_first_not_of("0123456789") == std::string::npos && rest < m.size())
    std::tie(code, rest) = wort(rest);
  if (!code.empty() && code.back() == ':') code.pop_back();
  // The digit or underscore demanded below keeps ordinary words in capitals out: "FEHLER im
  // System" names no code, "ERR-12 im System" does. A hyphen alone is not enough.
  const bool zeichen = !code.empty() && code.size() <= 40 &&
                       code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == std::string::npos;
  if (!zeichen || code.find_first_of("0123456789_") == std::string::npos || rest >= m.size()) return {};
  std::string worte = trim(m.substr(rest));
  // The dash is longer than one byte in UTF-8 and has to be removed by its full length, or a
  // broken character would remain. The loop also clears mixed separators such as ": – ".
  while (startsWith(worte, "–") || startsWith(worte, "-") || startsWith(worte, ":"))
    worte = trim(worte.substr(startsWith(worte, "–") ? std::string_view("–").size() : 1));
  if (worte.empty()) return {};
  return {code, worte};
}

// The carrier's words as a user reads them. Raw data of an answer (JSON,
// XML, a web page) is no message: it goes to the log, the user learns that
// it is there. A bare code is named as the carrier's code.
std::string fuerNutzer(const std::string& carrier, int status, const std::string& message) {
  std::string m = trim(message);
  // Position at which the readable part ends, npos when there is no raw data. For "Anlegen
  // fehlgeschlagen: {...}" it is the colon, so the user reads "Anlegen fehlgeschlagen" and the
  // note about the log.
  size_t roh = std::string::npos;
  if (!m.empty() && (m[0] == '{' || m[0] == '[' || m[0] == '<')) roh = 0;
  // Looks at each ": " in turn until a bracket follows one, so an earlier harmless colon in the
  // sentence does not end the search.
  for (size_t k = m.find(": "); roh == std::string::npos && k != std::string::npos; k = m.find(": ", k + 1))
    if (k + 2 < m.size() && (m[k + 2] == '{' || m[k + 2] == '[' || m[k + 2] == '<')) roh = k;
  if (roh != std::string::npos) {
    worteProtokollieren(carrier, status, m);
    // The full text was logged just before, because the cut loses the data. If the message began
    // with raw data nothing is left, and the meaning of the status takes its place.
    m = trim(m.substr(0, roh));
    return (m.empty() ? statusBedeutung(status) : m) + " (die Antwort des Paketdienstes steht im Server-Protokoll)";
  }
  // Without a positive status there was no HTTP answer to explain, so a general text is used.
  if (m.empty()) return status > 0 ? statusBedeutung(status) : "unerwartete Antwort";
  // Comes before the test for a bare code, so with 401 a lone code goes to the log and the user is
  // told to check the credentials.
  if (status == 401 || status == 403 || status == 408 || status == 429 || status >= 500) {
    // An error the carrier names on a failure status is its refusal of
    // the request, not a failure: its code and words say what to change.
    if (status >= 500)
      if (const auto [code, worte] = benannterFehler(m); !code.empty()) {
        worteProtokollieren(carrier, status, m);
        // The 400 selects the wording of a refusal, whatever the real status is. HTTP 500 with
        // "LOGIN_5 Passwort falsch" reads "Anfrage abgelehnt – Fehler „LOGIN_5“ des Paketdienstes:
        // Passwort falsch".
        return statusBedeutung(400) + " – Fehler „" + code + "“ des Paketdienstes: " + worte;
      }
    worteProtokollieren(carrier, status, m);
    return statusBedeutung(status) + " (die Antwort des Paketdienstes steht im Server-Protokoll)";
  }
  // One word of up to 40 bytes is taken for a code and gets the meaning of the status in front.
  // "INVALID_ZIP" with 400 becomes "Anfrage abgelehnt (Fehlercode „INVALID_ZIP“)".
  if (m.size() <= 40 && m.find_first_of(" \t") == std::string::npos)
    return statusBedeutung(status) + " (Fehlercode „" + m + "“)";
  return m;
}

}  // namespace

// Makes the file-local fuerNutzer available to other code without creating an APIError. It can
// write to the log as well, so calling it in addition to the APIError constructor for the same
// answer can log the words twice.
std::string traegerTextFuerNutzer(const std::string& carrier, int status, const std::string& worte) {
  return fuerNutzer(carrier, status, worte);
}

namespace {

// A status of 0 or below stands for a failure without an HTTP answer, so no number is shown. With
// one, the text reads for example "DHL: HTTP 400 - Anfrage abgelehnt".
std::string apiFehlerText(const std::string& carrier, int status, const std::string& message) {
  if (status <= 0) return carrierDisplayName(carrier) + ": " + message;
  return carrierDisplayName(carrier) + ": HTTP " + std::to_string(status) + " - " + message;
}

}  // namespace

// Message gets the text for the user, Worte the carrier's trimmed original. The carrier is copied
// and not moved, because fuerNutzer reads it in the same argument list and the order of evaluation
// there is not fixed.
APIError::APIError(std::string carrier, int status, std::string message, bool anschrift, bool nichtLeitcodierbar)
    : APIError(carrier, status, anschrift, nichtLeitcodierbar, fuerNutzer(carrier, status, message), trim(message)) {}

// For a text the program words itself: it is shown as given, without fuerNutzer. As that function
// is what otherwise logs withheld words, this constructor does so after the members are set. Both
// address flags are false on this path.
APIError::APIError(std::string carrier, int status, EigenerText eigen)
    : APIError(carrier, status, false, false, trim(eigen.Text), trim(eigen.Worte)) {
  if (!Worte.empty()) worteProtokollieren(Carrier, status, Worte);
}

// The other two constructors end here. The base class is initialised before the members, so
// apiFehlerText reads carrier and bereinigt before they are moved away. The text of the base class
// carries carrier name and status, Message just the plain sentence.
APIError::APIError(std::string carrier, int status, bool anschrift, bool nichtLeitcodierbar, std::string bereinigt,
                   std::string worte)
    : Error(ErrorKind::Refused, apiFehlerText(carrier, status, bereinigt)),
      Carrier(std::move(carrier)),
      StatusCode(status),
      Message(std::move(bereinigt)),
      Worte(std::move(worte)),
      Anschrift(anschrift),
      NichtLeitcodierbar(nichtLeitcodierbar) {}

// Case and surrounding spaces do not matter: " de " gives "DEU". A code missing from the table
// comes back trimmed and in capitals, so "deu" gives "DEU" too, but "jp" stays the two letters
// "JP". Empty input stays empty.
std::string alpha3(std::string_view code) {
  static const std::map<std::string, std::string, std::less<>> codes = {
      {"DE", "DEU"}, {"AT", "AUT"}, {"CH", "CHE"}, {"NL", "NLD"}, {"BE", "BEL"}, {"LU", "LUX"}, {"FR", "FRA"},
      {"IT", "ITA"}, {"ES", "ESP"}, {"PT", "PRT"}, {"PL", "POL"}, {"CZ", "CZE"}, {"SK", "SVK"}, {"HU", "HUN"},
      {"DK", "DNK"}, {"SE", "SWE"}, {"NO", "NOR"}, {"FI", "FIN"}, {"IE", "IRL"}, {"GB", "GBR"}, {"SI", "SVN"},
      {"HR", "HRV"}, {"RO", "ROU"}, {"BG", "BGR"}, {"GR", "GRC"}, {"EE", "EST"}, {"LV", "LVA"}, {"LT", "LTU"},
      {"US", "USA"}, {"CA", "CAN"}, {"LI", "LIE"}, {"MT", "MLT"}, {"CY", "CYP"}};
  const std::string c = toUpper(trim(code));
  auto it = codes.find(c);
  return it == codes.end() ? c : it->second;
}

// Brings a reference to a length of 8 to 35: "RE-12" gets three spaces at the end, and one of 40
// plain letters keeps its first 35. An empty reference stays empty instead of becoming eight
// spaces. The padding has to follow the trim, which would remove it again.
std::string dhlRefNo(std::string_view ref) {
  std::string r = trim(ref);
  if (r.empty()) return r;
  if (r.size() > 35) return r.substr(0, 35);
  if (r.size() < 8) r.append(8 - r.size(), ' ');
  return r;
}

}  // namespace kh::shipping
