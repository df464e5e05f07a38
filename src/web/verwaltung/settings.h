#pragma once
// The settings page of the administration: its tabs and shown values, the
// generic save of plain key/value settings, the side actions (cron token,
// stored access data, chart-of-accounts import, POP3 mailboxes, the older
// mail text save), the VAT rate tab and the HTTPS/TLS tab.
#include <boost/describe/class.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "httpd/http.h"

namespace kh::db {
class DB;
}  // namespace kh::db

namespace kh::web {

class Server;

// ---- page ------------------------------------------------------------------

// GET /settings: one tab of the page, chosen by the query (tab, emailtab, pdftab).
void handleSettingsPage(Server& s, httpd::Request& r, httpd::Response& w);

// Every shown setting: the stored values of the page's categories with the
// built-in defaults for missing or empty keys. Throws kh::Error when the
// settings cannot be read.
std::map<std::string, std::string> settingsAllValues(Server& s);

// The snippet builder of the IP allow-list (security tab).
struct ipWhitelistInfo {
  bool HasValid = false;
  std::vector<std::string> Invalid;
  std::string Apache;
  std::string Nginx;
};
BOOST_DESCRIBE_STRUCT(ipWhitelistInfo, (), (HasValid, Invalid, Apache, Nginx))
ipWhitelistInfo settingsBuildIPWhitelistSnippets(std::string_view raw);

// One POP3 mailbox as the e-mail tab lists it.
struct settingsPop3Row {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string Name;
  std::string Host;
  int64_t Port = 0;
  std::string Encryption;
  std::string Username;
  bool IsActive = false;
  int64_t FetchIntervalMinutes = 0;
  std::string LastRunAt;
  std::string LastStatus;
  std::string LastMessage;
  bool HasPassword = false;
  std::string BetriebName;
  std::string LastRunFmt;
};
BOOST_DESCRIBE_STRUCT(settingsPop3Row, (),
                      (ID, BetriebID, Name, Host, Port, Encryption, Username, IsActive, FetchIntervalMinutes,
                       LastRunAt, LastStatus, LastMessage, HasPassword, BetriebName, LastRunFmt))

// An account of the finance tab's selects.
struct settingsKonto {
  int64_t ID = 0;
  std::string AccountNumber;
  std::string Name;
  std::string AccountType;
};
BOOST_DESCRIBE_STRUCT(settingsKonto, (), (ID, AccountNumber, Name, AccountType))

// Whether a form carries PDF-signature material (certificate, key, chain,
// pass phrase or the flag to clear it), which the generic save never stores.
bool signaturmaterialGesendet(httpd::Request& r);

// ---- save --------------------------------------------------------------------

// POST /settings/save.
void handleSettingsSave(Server& s, httpd::Request& r, httpd::Response& w);
// The keys one tab may write; nullptr for a tab without a list.
const std::vector<std::string>* settingsTabKeys(std::string_view tab);

// ---- side actions -----------------------------------------------------------

void handleCronTokenRegenerate(Server& s, httpd::Request& r, httpd::Response& w);
void handleSettingsCredentials(Server& s, httpd::Request& r, httpd::Response& w);
void handleSettingsImportChart(Server& s, httpd::Request& r, httpd::Response& w);
void handlePop3AccountSave(Server& s, httpd::Request& r, httpd::Response& w);
void handlePop3AccountDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handlePop3AccountFetch(Server& s, httpd::Request& r, httpd::Response& w);
void handlePdfTemplateSave(Server& s, httpd::Request& r, httpd::Response& w);

// One line of the access-data page.
struct credentialServiceRow {
  std::string ServiceName;
  std::string UpdatedAt;
};
BOOST_DESCRIBE_STRUCT(credentialServiceRow, (), (ServiceName, UpdatedAt))

// n random bytes as 2n lower-case hex digits; nullopt when the system's
// random source fails (a guessable token is never made instead).
std::optional<std::string> randomHexToken(size_t n);

// ---- VAT rates -------------------------------------------------------------------

struct settingsVatRow {
  int64_t ID = 0;
  std::string Code;
  std::string Name;
  std::string RateFmt;
  std::string RoleLabel;
  std::string ValidFrom;  // day.month.year, empty when open
  std::string ValidTo;
  std::string TaxCategory;
  int64_t BetriebID = 0;
  std::string BetriebName;
  bool IsDefault = false;
  bool IsActive = false;
  std::string JSON;
};
BOOST_DESCRIBE_STRUCT(settingsVatRow, (),
                      (ID, Code, Name, RateFmt, RoleLabel, ValidFrom, ValidTo, TaxCategory, BetriebID, BetriebName,
                       IsDefault, IsActive, JSON))

struct settingsActiveVatBadge {
  std::string Label;
  std::string Name;
  std::string RateFmt;
  bool IsDefault = false;
};
BOOST_DESCRIBE_STRUCT(settingsActiveVatBadge, (), (Label, Name, RateFmt, IsDefault))

// The rates for every business and those of the businesses in erlaubt.
std::vector<settingsVatRow> settingsVatRows(const db::DB& db, const betriebe::BetriebFreigabe& erlaubt);
std::vector<settingsActiveVatBadge> settingsActiveVatRates(const db::DB& db);
std::vector<std::string> settingsVatConfigWarnings(const db::DB& db);
// "19 %", "7,5 %", "0 %".
std::string vatFormatRate(double rate);

void handleVatRateSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleVatRateDelete(Server& s, httpd::Request& r, httpd::Response& w);

// ---- HTTPS/TLS tab ----------------------------------------------------------------

// The installed server certificate as the tab shows it.
struct tlsZertifikat {
  bool Vorhanden = false;
  std::string Fehler;
  std::string Aussteller;
  std::string Inhaber;
  std::vector<std::string> Hostnamen;
  std::vector<std::string> IPAdressen;
  std::string GueltigAb;  // day.month.year
  std::string GueltigBis;
  bool Selbstsigniert = false;
  std::string Fingerabdruck;
  std::string Signatur;
  std::string Schluesselart;
  bool CAVorhanden = false;
  bool Abgelaufen = false;
  bool LaeuftBaldAb = false;
  int64_t RestlaufzeitTage = 0;
};
BOOST_DESCRIBE_STRUCT(tlsZertifikat, (),
                      (Vorhanden, Fehler, Aussteller, Inhaber, Hostnamen, IPAdressen, GueltigAb, GueltigBis,
                       Selbstsigniert, Fingerabdruck, Signatur, Schluesselart, CAVorhanden, Abgelaufen, LaeuftBaldAb,
                       RestlaufzeitTage))

struct tlsPuffer {
  bool Anwendbar = false;
  int64_t RmemMax = 0;
  int64_t WmemMax = 0;
  bool Ausreichend = false;
  std::string Hinweis;
};
BOOST_DESCRIBE_STRUCT(tlsPuffer, (), (Anwendbar, RmemMax, WmemMax, Ausreichend, Hinweis))

struct tlsAnsicht {
  bool Aktiv = false;
  std::string Bind;
  std::string Port;
  bool HTTP3 = false;
  std::string Verzeichnis;
  std::string VerzeichnisAbs;
  std::string KeyDatei;
  std::string CertDatei;
  std::string CADatei;
  tlsZertifikat Zertifikat;
  std::string ConfigPfad;
  std::string HTTPBind;
  tlsPuffer Puffer;
  std::string PufferZiel;
  std::vector<std::string> PufferBefehle;
  std::string Fehler;

  // Port as a number; 0 when empty or not a number.
  int64_t PortNummer() const;
};
BOOST_DESCRIBE_STRUCT(tlsAnsicht, (),
                      (Aktiv, Bind, Port, HTTP3, Verzeichnis, VerzeichnisAbs, KeyDatei, CertDatei, CADatei, Zertifikat,
                       ConfigPfad, HTTPBind, Puffer, PufferZiel, PufferBefehle, Fehler, PortNummer))

// Reads the configuration file again and describes the certificate folder.
tlsAnsicht tlsAnsichtFuer(Server& s);

}  // namespace kh::web
