#pragma once
// The installation's configuration file (TOML), read once at start over
// built-in defaults.
#include <optional>
#include <string>
#include <vector>

namespace kh::config {

struct SQLiteConfig {
  std::string Path = "./data/kontorbuchhaus.db";
  // Where Load looked for a relative path found nowhere (beside the file,
  // then in the folder an earlier version counted from); empty otherwise.
  std::vector<std::string> Gesucht;
  // The program folder's own configuration, whose data kept that folder
  // from being looked in; empty otherwise.
  std::string EigeneKonfiguration;
};

struct MariaDBConfig {
  std::string Host;
  int64_t Port = 0;
  std::string Name;
  std::string User;
  std::string Password;
  std::string Charset;
};

struct DBConfig {
  std::string Driver = "sqlite";
  SQLiteConfig SQLite;
  MariaDBConfig MariaDB;
  std::optional<bool> AutoMigrate;  // absent counts as on
  bool AutoMigrateAn() const { return AutoMigrate.value_or(true); }
};

struct AppConfig {
  std::string BaseURL = "http://localhost:8080";
  std::string Timezone = "Europe/Berlin";
  std::string Locale = "de_DE";
  bool Debug = false;
  std::string EncryptionKey;
  std::string Bind = "127.0.0.1:8080";
  bool OpenBrowser = true;
  std::string Kontenrahmen = "skr03";
};

struct MailConfig {
  bool Enabled = false;
  std::string Host;
  int64_t Port = 0;
  std::string Encryption;
  std::string Username;
  std::string Password;
  std::string FromEmail;
  std::string FromName;
};

struct PathsConfig {
  std::string Uploads = "./storage/uploads";
  std::string Backups = "./storage/backups";
  std::string Temp = "./storage/uploads/temp";
};

struct SecurityConfig {
  int64_t SessionLifetime = 3600;
  int64_t SessionMaxLifetime = 43200;
  int64_t MaxLoginAttempts = 5;
  int64_t LockoutDuration = 900;
  int64_t PasswordMinLength = 10;
  // Addresses of reverse proxies whose X-Forwarded-For is believed; empty:
  // the client address is always the socket's peer.
  std::vector<std::string> TrustedProxies;
};

struct TLSConfig {
  bool Enabled = false;
  std::string Bind;  // derived from app.bind when empty
  std::string CertDir = "./certs";
  bool HTTP3 = true;
  std::vector<std::string> Hostnames;
};

struct BackupConfig {
  std::string KeyFile;
};

// The payment providers' REST addresses (scheme and host, no path) and an
// extra CA file for their certificates; tests point them at local servers.
struct ZahlungsdiensteConfig {
  std::string PaypalLive = "https://api-m.paypal.com";
  std::string PaypalSandbox = "https://api-m.sandbox.paypal.com";
  std::string Sumup = "https://api.sumup.com";
  std::string CAFile;
};

// The marketplaces' addresses: the Amazon login service's token endpoint,
// the Selling Partner API and the eBay API taken when a connection names
// no base address, the eBay sign-in (empty: the connection's base address)
// and an extra CA file; tests point them at local servers.
struct MarktplaetzeConfig {
  std::string AmazonAnmeldung = "https://api.amazon.com/auth/o2/token";
  std::string AmazonAPI = "https://sellingpartnerapi-eu.amazon.com";
  std::string EbayAPI = "https://api.ebay.com";
  std::string EbayAnmeldung;
  std::string CAFile;
};

// The map service that turns a browser position into an address (scheme
// and host, no path; only HTTPS is asked) and an extra CA file for its
// certificate; tests and walks point it at a local stand-in.
struct KartendienstConfig {
  std::string Adresse = "https://nominatim.openstreetmap.org";
  std::string CAFile;
};

// The installation's DHL developer application (sandbox and production)
// and the password of DHL's sandbox test user: kept in this file only,
// never in the settings table that the settings transfer exports.
struct VersandConfig {
  std::string DHLSandboxClientID, DHLSandboxClientSecret;
  std::string DHLClientID, DHLClientSecret;
  std::string DHLSandboxPasswort;
};

struct Config {
  DBConfig DB;
  AppConfig App;
  MailConfig Mail;
  PathsConfig Paths;
  SecurityConfig Security;
  TLSConfig TLS;
  BackupConfig Backup;
  ZahlungsdiensteConfig Zahlungsdienste;
  MarktplaetzeConfig Marktplaetze;
  KartendienstConfig Kartendienst;
  VersandConfig Versand;

  // Fills in and checks the HTTPS address (part of Load).
  void ableitenTLS();

  // What Load found worth a log line (a relative path found only in the
  // working folder, as earlier versions read it); the start logs them.
  std::vector<std::string> Hinweise;
};

// Reads the file over the defaults; throws kh::Error with the German message.
// Relative paths of the file (also the defaults of keys it leaves out) count
// from the folder of the file. The folder earlier versions counted from
// (arbeitsordner, the -workdir given, else the program's own folder when it
// holds no configuration of its own; never merely the current folder) stands
// in for all of them at once when the installation's data (the SQLite
// database, the uploads, the backups) lies there and none of it beside the
// file, with a hint per path in Hinweise. Two databases that could be meant,
// or data lying half beside the file and half there, are refused naming both.
Config Load(const std::string& path, const std::string& arbeitsordner = "");
// The -workdir of this process, for every later Load without one of its
// own (the pages that read the file again count as the start did).
void ArbeitsordnerSetzen(const std::string& ordner);

// "host:port" with the port raised by one; throws kh::Error.
std::string PortPlusEins(const std::string& address);

// Splits "host:port" (IPv6 hosts in brackets) like Go's net.SplitHostPort;
// throws kh::Error with the splitter's message.
void splitHostPort(const std::string& address, std::string& host, std::string& port);

}  // namespace kh::config
