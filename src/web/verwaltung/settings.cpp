/*
 * Collects the data of the settings page, one tab per request, and passes it to the template
 * settings_page. handleSettingsPage reduces the tab names of the query to known ones, loads the
 * values through settingsAllValues and lets the branch of the chosen tab add its own lists to the
 * same PageData. Unreadable settings end the request with an error, whereas a failed load of
 * businesses, mailboxes or accounts is logged and leaves its list empty. Although it answers a
 * GET, the page can write: opening the POP3 tab may create the cron token.
 */
#include "web/verwaltung/settings.h"
#include "finance/aktive_konten.h"
#include "settings/kategorien.h"

#include <arpa/inet.h>

#include <array>
#include <ctime>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "cronjobs/cronjobs.h"
#include "finance/accounts.h"
#include "finance/kontenfindung.h"
#include "finance/ledger.h"
#include "finance/pop3_accounts.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/betrieb_zugriff.h"
#include "web/verwaltung/settings_email.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/render.h"
#include "web/server.h"
#include "web/verwaltung/settings_signatur.h"
#include "web/uploads.h"
#include "web/zugriff.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

// Key is what the query parameter must match, Label is the text for the reader.
struct Reiter {
  std::string Key;
  std::string Label;
};
BOOST_DESCRIBE_STRUCT(Reiter, (), (Key, Label))

const std::vector<Reiter>& tabs() {
  // Built on the first call and shared by later requests, so it must stay const. The keys are
  // repeated as literals in the branches of handleSettingsPage and have to be changed together
  // with them.
  static const std::vector<Reiter> t = {
      {"organization", "Unternehmen"}, {"finance", "Finanzen & Buchhaltung"}, {"vat", "Umsatzsteuer"},
      {"numbers", "Nummernkreise"},    {"pdf", "PDF-Vorlagen"},                {"email", "E-Mail"},
      {"security", "Sicherheit"},      {"system", "System"},                   {"tls", "HTTPS / TLS"},
  };
  return t;
}

const std::vector<Reiter>& emailTabs() {
  static const std::vector<Reiter> t = {
      {"postausgang", "Postausgang"}, {"texte", "Textvorlagen"}, {"smime", "S/MIME"}, {"pop3", "Posteingang (POP3)"}};
  return t;
}

// The comparison is exact and case-sensitive. An empty key, as from a missing parameter, matches
// nothing and leads the caller to its default tab.
bool bekannt(const std::vector<Reiter>& liste, const std::string& key) {
  for (const auto& t : liste)
    if (t.Key == key) return true;
  return false;
}

// Uses local time, so the year changes at local midnight. tm_year counts from 1900: 125 becomes
// "2025".
std::string aktuellesJahr() {
  std::tm tm = uhr::lokal(uhr::jetzt());
  return std::to_string(tm.tm_year + 1900);
}

// The 16 bytes hold an IPv6 address, the larger of the two forms. inet_pton returns 1 only for a
// well-formed address, so host names and text with a prefix length fail here.
bool istIP(const std::string& s) {
  std::array<unsigned char, 16> buf{};
  return inet_pton(AF_INET, s.c_str(), buf.data()) == 1 || inet_pton(AF_INET6, s.c_str(), buf.data()) == 1;
}

bool gueltigerEintrag(const std::string& line) {
  auto slash = line.find('/');
  if (slash == std::string::npos) return istIP(line);
  std::string addr = line.substr(0, slash), prefix = line.substr(slash + 1);
  // At most three characters, together with the digit check below, keep the number under 1000, so
  // std::stoi can neither throw nor overflow.
  if (!istIP(addr) || prefix.empty() || prefix.size() > 3) return false;
  for (char c : prefix)
    if (c < '0' || c > '9') return false;
  int n = std::stoi(prefix);
  // A colon occurs only in IPv6 addresses, which allow up to 128 bits instead of 32.
  return n <= (addr.find(':') == std::string::npos ? 32 : 128);
}

// Returns a stored token whatever darfSehen says; the flag only decides whether a missing one is
// created. The caller must therefore check the right again before showing the result.
std::string cronToken(Server& s, bool darfSehen) {
  std::string token = cronjobs::TokenLesen(s.DB, s.EncryptionKey);
  if (!token.empty() || !darfSehen) return token;
  // Created on the first view of someone who may see it; a view-only user
  // changes nothing.
  auto neu = randomHexToken(24);
  // 24 random bytes give 48 hex digits. If the random source fails, the empty string makes the
  // caller show no address.
  if (!neu) return "";
  try {
    cronjobs::TokenSpeichern(s.DB, s.EncryptionKey, *neu);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Cron-Token speichern: ") + e.what());
  }
  return *neu;
}

// Fills the mailbox tab in independent steps: if the businesses cannot be loaded, the mailboxes
// are still listed, just without a business name.
void pop3Daten(Server& s, httpd::Request& r, const auth::User& u, PageData& data) {
  std::vector<betriebe::Betrieb> betriebe;
  try {
    betriebe = betriebeListe(s, r, false);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Betriebe laden: ") + e.what());
  }
  std::map<int64_t, std::string> namen;
  for (const auto& b : betriebe) namen[b.ID] = b.Name;

  std::vector<settingsPop3Row> zeilen;
  try {
    // Read inside the try block, so that if the permitted businesses cannot be determined, no
    // mailbox is listed at all.
    const auto erlaubt = allowedBetriebIDsForRequest(s, r);
    // The filter concerns mailboxes with a positive BetriebID; one with 0 belongs to no single
    // business and stays visible to whoever opens the tab.
    for (auto& a : finance::ListPop3Accounts(s.DB, 0)) {
      // mailboxes of businesses the user may not see stay out of the list
      if (a.BetriebID > 0 && !erlaubt.erlaubt(a.BetriebID)) continue;
      settingsPop3Row z;
      z.ID = a.ID;
      z.BetriebID = a.BetriebID;
      z.Name = a.Name;
      z.Host = a.Host;
      z.Port = a.Port;
      z.Encryption = a.Encryption;
      z.Username = a.Username;
      z.IsActive = a.IsActive;
      z.FetchIntervalMinutes = a.FetchIntervalMinutes;
      z.LastRunAt = a.LastRunAt.value_or("");
      z.LastStatus = a.LastStatus.value_or("");
      z.LastMessage = a.LastMessage.value_or("");
      z.HasPassword = a.HasPassword;
      // Looked up with find, so an unknown business leaves the name empty and adds no entry to the
      // map.
      if (auto it = namen.find(a.BetriebID); it != namen.end()) z.BetriebName = it->second;
      if (!z.LastRunAt.empty()) z.LastRunFmt = fmtde::DateTime(z.LastRunAt);
      zeilen.push_back(std::move(z));
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("POP3-Konten laden: ") + e.what());
    // Rows gathered before the failure are dropped, so that a partial list does not pass for the
    // complete one.
    zeilen.clear();
  }
  data["Pop3Accounts"] = tmpl::toValue(std::move(zeilen));
  data["EmailBetriebe"] = tmpl::toValue(std::move(betriebe));
  data["SchedulerAktiv"] = settings::Get(s.DB, "scheduler_enabled", "0") == "1";

  // The token opens the cron endpoint: only who may change the settings
  // sees it.
  const bool darfSehen = u.Can("settings");
  std::string token = cronToken(s, darfSehen);
  std::string url;
  // Without the right to change settings the address stays empty, even though cronToken may have
  // returned a token.
  if (darfSehen && !token.empty()) {
    const std::string basis = httpd::oeffentlicheAdresse(r, s.BaseURL);
    url = basis + "/cron/pop3_fetch?token=" + token;
  }
  data["Pop3CronUrl"] = url;
}

void financeDaten(Server& s, const httpd::Request& r, const std::map<std::string, std::string>& werte, PageData& data) {
  std::string frame;
  if (auto it = werte.find("chart_frame"); it != werte.end()) frame = it->second;
  // Shown in capitals, for instance "skr03" as "SKR03"; without a chosen frame the label says
  // "individuell".
  data["ChartFrameLabel"] = frame.empty() ? std::string("individuell") : toUpper(frame);
  int64_t anzahl = 0;
  try {
    anzahl = finance::AktiveKontenAnzahl(s.DB);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("aktive Konten zählen: ") + e.what());
  }
  data["ActiveAccountCount"] = anzahl;
  std::vector<settingsKonto> alle, aufwand;
  try {
    for (const auto& a : sachkontenZurWahl(s, r, true)) {
      settingsKonto k{a.ID, a.AccountNumber, a.Name, a.AccountType};
      // The copy for the expense list has to be made before k is moved into the full list on the
      // next line.
      if (a.AccountType == "expense") aufwand.push_back(k);
      alle.push_back(std::move(k));
    }
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Konten für die Finanzeinstellungen laden: ") + ex.what());
    // Both lists are emptied together, so the two selects never show different partial states.
    alle.clear();
    aufwand.clear();
  }
  data["FinanceAccounts"] = tmpl::toValue(std::move(alle));
  data["ExpenseAccounts"] = tmpl::toValue(std::move(aufwand));
  data["VatActive"] = tmpl::toValue(settingsActiveVatRates(s.DB));
  // A basis fixed for the overview that is not every business's taxation
  // type today: the figures of those businesses stand on another basis.
  std::string basis;
  if (auto it = werte.find("finance_overview_basis"); it != werte.end()) basis = trim(it->second);
  bool abweichend = false;
  // Only these two values can be compared with a business's taxation type; with another value the
  // hint stays off.
  if (basis == "soll" || basis == "ist") {
    try {
      const std::string heute = uhr::heuteISO();
      // One differing business is enough. With the basis "ist" and two businesses on "ist" and
      // "soll" the flag becomes true, and later histories are no longer evaluated.
      for (const auto& [id, verlauf] : finance::VersteuerungsverlaeufeAller(s.DB))
        abweichend = abweichend || finance::VersteuerungAus(verlauf, heute) != basis;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Besteuerungsart der Betriebe lesen: ") + e.what());
    }
  }
  data["BasisAbweichend"] = abweichend;
}

}  // namespace

// Works in three layers: stored values, then fixed defaults, then signature fields derived from
// the organization. The additions exist only in the returned map; nothing is written to the
// database here.
std::map<std::string, std::string> settingsAllValues(Server& s) {
  std::map<std::string, std::string> m;
  try {
    m = settings::WerteDerKategorien(s.DB, {"organization", "contacts", "projects", "finance", "betriebe", "pdf",
                                            "email", "security", "system", "general"});
  } catch (const std::exception& ex) {
    // Defaults in place of unreadable values would be saved back over the
    // real ones with the next click on "Speichern".
    throw Error(std::string("Systemeinstellungen lesen: ") + ex.what(), std::current_exception());
  }
  const std::pair<const char*, std::string> defaults[] = {
      {"mileage_rate", "0.30"},
      {"accommodation_rate", "20.00"},
      {"vat_taxation_type", "soll"},
      {"small_business_scheme", "0"},
      {"vat_margin_total_difference", "0"},
      {"vat_dauerfristverlaengerung", "0"},
      {"afa_expense_account", "0"},
      {"gwg_limit", "800"},
      {"pool_limit_low", "250"},
      {"pool_limit_high", "1000"},
      {"booking_number_prefix", std::string("BU-") + finance::kJahrPlatzhalter + "-"},
      {"booking_number_next", "1"},
      {"booking_number_digits", "7"},
      {"project_number_prefix", "P"},
      {"project_number_next", "1"},
      {"project_number_digits", "4"},
      {"contact_number_prefix", "KT-"},
      {"contact_number_next", "1"},
      {"contact_number_digits", "5"},
      {"asset_number_prefix", "INV-"},
      {"asset_number_next", "1"},
      {"asset_number_digits", "4"},
      {"receipt_number_digits", "6"},
      {"pdf_signature_visible", "0"},
      {"pdf_signature_page", "1"},
      {"pdf_signature_x1", "335"},
      {"pdf_signature_y1", "70"},
      {"pdf_signature_x2", "535"},
      {"pdf_signature_y2", "130"},
      {"pdf_signature_reason", "Elektronisch erstellt und signiert"},
  };
  // A stored empty text counts as missing, so a field with a default cannot be shown blank. A
  // stored "0" is not empty and is kept.
  for (const auto& [k, v] : defaults) {
    auto it = m.find(k);
    if (it == m.end() || it->second.empty()) m[k] = v;
  }
  const std::pair<const char*, const char*> abgeleitet[] = {
      {"pdf_signature_signer_name", "org_name"},
      {"pdf_signature_location", "org_city"},
      {"pdf_signature_contact", "org_email"},
  };
  // An own value wins; otherwise the field takes the organization's value. With org_city "Bonn"
  // and no stored location, pdf_signature_location becomes "Bonn". If the source is missing too,
  // the key still exists with an empty text.
  for (const auto& [k, quelle] : abgeleitet) {
    if (!m[k].empty()) continue;
    auto it = m.find(quelle);
    m[k] = it == m.end() ? std::string() : it->second;
  }
  return m;
}

ipWhitelistInfo settingsBuildIPWhitelistSnippets(std::string_view raw) {
  ipWhitelistInfo info;
  std::vector<std::string> gueltig;
  size_t i = 0;
  // After the last line i becomes size + 1, which ends the loop. Empty input passes once with an
  // empty line, and i never exceeds the size at the substr call, which would throw.
  while (i <= raw.size()) {
    // Either character ends a line, so a Windows line break yields an extra empty line, which is
    // skipped below.
    size_t j = raw.find_first_of("\r\n", i);
    if (j == std::string_view::npos) j = raw.size();
    std::string line = trim(raw.substr(i, j - i));
    i = j + 1;
    if (line.empty() || line[0] == '#') continue;
    // Only text that parses as an address or network reaches the snippets, so no other words from
    // the setting can end up in a server configuration.
    if (gueltigerEintrag(line)) {
      gueltig.push_back(line);
    } else {
      info.Invalid.push_back(line);
    }
  }
  // Without this exit the Nginx snippet would consist of "deny all;" alone and lock everyone out.
  // Invalid lines are still reported, and HasValid stays false.
  if (gueltig.empty()) {
    info.Apache = info.Nginx = "# Keine gültigen Einträge – es wurde kein Baustein erzeugt.";
    return info;
  }
  info.HasValid = true;
  info.Apache = "<RequireAny>";
  for (const auto& g : gueltig) {
    info.Apache += "\n    Require ip " + g;
    info.Nginx += "allow " + g + ";\n";
  }
  info.Apache += "\n</RequireAny>";
  // Nginx takes the first rule that matches, so the general refusal has to follow the allow lines.
  info.Nginx += "deny all;";
  return info;
}

bool signaturmaterialGesendet(httpd::Request& r) {
  for (const char* f : {"pdf_signature_cert_pem", "pdf_signature_key_pem", "pdf_signature_chain_pem",
                        "pdf_signature_passphrase", "pdf_signature_clear_material"}) {
    // One non-blank field is enough. Fields with nothing but white space do not count, so empty
    // inputs sent along with a form are not taken for material.
    if (!trim(r.formValue(f)).empty()) return true;
  }
  return false;
}

// Validates the tab names first, loads the values next and then runs one branch for the chosen
// tab, so lists of the other tabs are not queried.
void handleSettingsPage(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  if (!u) return httpd::httpError(w, "interner Fehler", 500);

  std::string tab = ersterWert(r, "tab");
  // An unknown or missing name falls back to a default instead of failing, so the branches below
  // see known names only.
  if (!bekannt(tabs(), tab)) tab = "organization";
  std::string emailTab = ersterWert(r, "emailtab");
  if (!bekannt(emailTabs(), emailTab)) emailTab = "postausgang";
  std::string pdfTab = ersterWert(r, "pdftab");
  if (pdfTab != "layout" && pdfTab != "signature") pdfTab = "layout";

  PageData data;
  data["Tab"] = tab;
  data["EmailTab"] = emailTab;
  data["PdfTab"] = pdfTab;
  data["Reiter"] = tmpl::toValue(tabs());
  data["EmailReiter"] = tmpl::toValue(emailTabs());
  std::map<std::string, std::string> werte;
  try {
    werte = settingsAllValues(s);
  } catch (const std::exception&) {
    // No form is rendered in this case, so there is nothing that could be saved over the real
    // values.
    return fehlerAntwort(s, w, r, "Systemeinstellungen laden");
  }

  // The narrower condition has to come first: the next pdf branch takes whatever is left, which is
  // the signature sub-tab. The two email branches follow the same pattern with pop3.
  if (tab == "pdf" && pdfTab == "layout") {
    try {
      data["EmailBetriebe"] = tmpl::toValue(betriebeListe(s, r, false));
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Betriebe laden: ") + e.what());
    }
  } else if (tab == "pdf") {
    pdfEinstellungenDaten(s, data);
  } else if (tab == "tls") {
    data["TLS"] = tmpl::toValue(tlsAnsichtFuer(s));
    data["Upload"] = tmpl::toValue(uploadPruefungAnsicht(s, r));
  } else if (tab == "vat") {
    // The rates are limited to the businesses this request may see; the warnings and active rates
    // below are read without that limit.
    data["VatAll"] = tmpl::toValue(settingsVatRows(s.DB, allowedBetriebIDsForRequest(s, r)));
    data["VatWarnings"] = tmpl::toValue(settingsVatConfigWarnings(s.DB));
    data["VatActive"] = tmpl::toValue(settingsActiveVatRates(s.DB));
    try {
      data["VatBetriebe"] = tmpl::toValue(betriebeListe(s, r, false));
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Betriebe laden: ") + e.what());
    }
  } else if (tab == "email" && emailTab == "pop3") {
    pop3Daten(s, r, *u, data);
  } else if (tab == "email") {
    emailEinstellungenDaten(s, r, data, emailTab);
  } else if (tab == "finance") {
    financeDaten(s, r, werte, data);
  } else if (tab == "security") {
    // operator[] adds an empty entry for a missing key, so an unset list is shown as empty and
    // produces the snippet text for no valid entries.
    std::string raw = werte["ip_whitelist_networks"];
    data["IpRaw"] = raw;
    data["IpInfo"] = tmpl::toValue(settingsBuildIPWhitelistSnippets(raw));
  }
  // A prefix that names a past year numbers the new year's bookings with
  // it: the page says so and offers the placeholder.
  if (tab == "numbers")
    data["BuchungsPraefixHinweis"] =
        finance::BuchungsnummernPraefixHinweis(werte["booking_number_prefix"], aktuellesJahr() + "-01-01");
  // This moves the map away, so it must stay behind the branches that still read werte.
  data["Settings"] = tmpl::toValue(std::move(werte));
  render(s, w, r, "settings_page", std::move(data));
}

}  // namespace kh::web
