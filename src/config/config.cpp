#include "config/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <toml++/toml.h>

#include "common/error.h"
#include "common/strings.h"

namespace kh::config {
namespace {

// A key is matched by its exact name, failing that without regard to case.
const toml::node* find(const toml::table* t, std::string_view key) {
  if (!t) return nullptr;
  if (auto* n = t->get(key)) return n;
  std::string want = toLower(key);
  for (auto& [k, v] : *t)
    if (toLower(k.str()) == want) return &v;
  return nullptr;
}

const toml::table* table(const toml::table* t, std::string_view key) {
  const toml::node* n = find(t, key);
  if (!n) return nullptr;
  if (!n->is_table()) throw Error("toml: Feld " + std::string(key) + " muss eine Tabelle sein");
  return n->as_table();
}

std::string where(const toml::node& n, std::string_view path) {
  auto src = n.source();
  return "toml: Zeile " + std::to_string(src.begin.line) + ": Schlüssel " + std::string(path);
}

void get(const toml::table* t, std::string_view prefix, std::string_view key, std::string& out) {
  if (const toml::node* n = find(t, key)) {
    if (!n->is_string()) throw Error(where(*n, std::string(prefix) + std::string(key)) + ": Text erwartet");
    out = n->as_string()->get();
  }
}

void get(const toml::table* t, std::string_view prefix, std::string_view key, int64_t& out) {
  if (const toml::node* n = find(t, key)) {
    if (!n->is_integer()) throw Error(where(*n, std::string(prefix) + std::string(key)) + ": ganze Zahl erwartet");
    out = n->as_integer()->get();
  }
}

void get(const toml::table* t, std::string_view prefix, std::string_view key, bool& out) {
  if (const toml::node* n = find(t, key)) {
    if (!n->is_boolean()) throw Error(where(*n, std::string(prefix) + std::string(key)) + ": Wahrheitswert erwartet");
    out = n->as_boolean()->get();
  }
}

void get(const toml::table* t, std::string_view prefix, std::string_view key, std::optional<bool>& out) {
  if (find(t, key)) {
    bool b = false;
    get(t, prefix, key, b);
    out = b;
  }
}

void get(const toml::table* t, std::string_view prefix, std::string_view key, std::vector<std::string>& out) {
  if (const toml::node* n = find(t, key)) {
    if (!n->is_array()) throw Error(where(*n, std::string(prefix) + std::string(key)) + ": Liste erwartet");
    out.clear();
    for (auto& el : *n->as_array()) {
      if (!el.is_string()) throw Error(where(el, std::string(prefix) + std::string(key)) + ": Liste von Texten erwartet");
      out.push_back(el.as_string()->get());
    }
  }
}

void decode(const toml::table& root, Config& c) {
  if (auto* t = table(&root, "db")) {
    get(t, "db.", "driver", c.DB.Driver);
    get(t, "db.", "auto_migrate", c.DB.AutoMigrate);
    if (auto* s = table(t, "sqlite")) get(s, "db.sqlite.", "path", c.DB.SQLite.Path);
    if (auto* m = table(t, "mariadb")) {
      get(m, "db.mariadb.", "host", c.DB.MariaDB.Host);
      get(m, "db.mariadb.", "port", c.DB.MariaDB.Port);
      get(m, "db.mariadb.", "name", c.DB.MariaDB.Name);
      get(m, "db.mariadb.", "user", c.DB.MariaDB.User);
      get(m, "db.mariadb.", "password", c.DB.MariaDB.Password);
      get(m, "db.mariadb.", "charset", c.DB.MariaDB.Charset);
    }
  }
  if (auto* t = table(&root, "app")) {
    get(t, "app.", "base_url", c.App.BaseURL);
    get(t, "app.", "timezone", c.App.Timezone);
    get(t, "app.", "locale", c.App.Locale);
    get(t, "app.", "debug", c.App.Debug);
    get(t, "app.", "encryption_key", c.App.EncryptionKey);
    get(t, "app.", "bind", c.App.Bind);
    get(t, "app.", "open_browser", c.App.OpenBrowser);
    get(t, "app.", "kontenrahmen", c.App.Kontenrahmen);
  }
  if (auto* t = table(&root, "mail")) {
    get(t, "mail.", "enabled", c.Mail.Enabled);
    get(t, "mail.", "host", c.Mail.Host);
    get(t, "mail.", "port", c.Mail.Port);
    get(t, "mail.", "encryption", c.Mail.Encryption);
    get(t, "mail.", "username", c.Mail.Username);
    get(t, "mail.", "password", c.Mail.Password);
    get(t, "mail.", "from_email", c.Mail.FromEmail);
    get(t, "mail.", "from_name", c.Mail.FromName);
  }
  if (auto* t = table(&root, "paths")) {
    get(t, "paths.", "uploads", c.Paths.Uploads);
    get(t, "paths.", "backups", c.Paths.Backups);
    get(t, "paths.", "temp", c.Paths.Temp);
  }
  if (auto* t = table(&root, "security")) {
    get(t, "security.", "session_lifetime", c.Security.SessionLifetime);
    get(t, "security.", "session_max_lifetime", c.Security.SessionMaxLifetime);
    get(t, "security.", "max_login_attempts", c.Security.MaxLoginAttempts);
    get(t, "security.", "lockout_duration", c.Security.LockoutDuration);
    get(t, "security.", "password_min_length", c.Security.PasswordMinLength);
    get(t, "security.", "trusted_proxies", c.Security.TrustedProxies);
  }
  if (auto* t = table(&root, "tls")) {
    get(t, "tls.", "enabled", c.TLS.Enabled);
    get(t, "tls.", "bind", c.TLS.Bind);
    get(t, "tls.", "cert_dir", c.TLS.CertDir);
    get(t, "tls.", "http3", c.TLS.HTTP3);
    get(t, "tls.", "hostnames", c.TLS.Hostnames);
  }
  if (auto* t = table(&root, "backup")) get(t, "backup.", "key_file", c.Backup.KeyFile);
  if (auto* t = table(&root, "versand")) {
    get(t, "versand.", "dhl_sandbox_client_id", c.Versand.DHLSandboxClientID);
    get(t, "versand.", "dhl_sandbox_client_secret", c.Versand.DHLSandboxClientSecret);
    get(t, "versand.", "dhl_client_id", c.Versand.DHLClientID);
    get(t, "versand.", "dhl_client_secret", c.Versand.DHLClientSecret);
    get(t, "versand.", "dhl_sandbox_password", c.Versand.DHLSandboxPasswort);
  }
  if (auto* t = table(&root, "zahlungsdienste")) {
    get(t, "zahlungsdienste.", "paypal_live", c.Zahlungsdienste.PaypalLive);
    get(t, "zahlungsdienste.", "paypal_sandbox", c.Zahlungsdienste.PaypalSandbox);
    get(t, "zahlungsdienste.", "sumup", c.Zahlungsdienste.Sumup);
    get(t, "zahlungsdienste.", "ca_file", c.Zahlungsdienste.CAFile);
  }
  if (auto* t = table(&root, "marktplaetze")) {
    get(t, "marktplaetze.", "amazon_anmeldung", c.Marktplaetze.AmazonAnmeldung);
    get(t, "marktplaetze.", "amazon_api", c.Marktplaetze.AmazonAPI);
    get(t, "marktplaetze.", "ebay_api", c.Marktplaetze.EbayAPI);
    get(t, "marktplaetze.", "ebay_anmeldung", c.Marktplaetze.EbayAnmeldung);
    get(t, "marktplaetze.", "ca_file", c.Marktplaetze.CAFile);
  }
  if (auto* t = table(&root, "kartendienst")) {
    get(t, "kartendienst.", "adresse", c.Kartendienst.Adresse);
    get(t, "kartendienst.", "ca_file", c.Kartendienst.CAFile);
  }
}

namespace fs = std::filesystem;

bool vorhanden(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool dieselbe(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

std::mutex arbeitsordnerMu;
std::string arbeitsordnerDesProzesses;

fs::path programmOrdner() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// A relative path of the file counts from the file's folder, wherever the
// program was started: the same file names the same database, uploads and
// certificates from every working folder (a service's, an administrator's
// shell, a maintenance command, cron). A file in the working folder itself
// keeps its paths as written, so that messages show them as the user wrote
// them. (backup.key_file is read from the same folder where it is used, with
// the configuration's path.)
//
// Earlier versions counted them from the working folder. An installation
// made then (the program and ./data in /opt/kontorbuchhaus, the file in
// /etc/kontorbuchhaus) ran in the program's folder or with -workdir; the
// version before this one took each path by itself from where it found it
// (beside the file, else that folder, else beside the file), so that what
// it made first, a backup folder or certificates, often lies beside the
// file while the database stays in /opt. Each path is read where it was
// left: one found in only one of the two folders is taken from there; the
// installation's folder (where its database lies, else its uploads, else
// its backups) decides a path found in both and every path found nowhere,
// so that what the start creates lies with the installation's data. Each
// path taken from elsewhere than beside the file, and each one left aside,
// is named with a hint. The program folder stands in only when it holds no
// configuration of its own, whose data lies there; never the folder a
// command happens to be started in. Two databases that could be meant are
// refused naming both, before anything is opened.
struct Ersatz {
  fs::path ordner;      // where an earlier version counted from; empty: none
  std::string woher;    // how the message names it
  fs::path eigene;      // the program folder's own configuration that ruled it out
};

Ersatz ersatzordner(const fs::path& hier, const std::string& datei, const std::string& arbeitsordner) {
  Ersatz e;
  std::string gegeben = arbeitsordner;
  if (gegeben.empty()) {
    std::lock_guard lk(arbeitsordnerMu);
    gegeben = arbeitsordnerDesProzesses;
  }
  std::error_code ec;
  if (!gegeben.empty()) {
    e.ordner = fs::absolute(gegeben, ec).lexically_normal();
    if (ec) e.ordner.clear();
    e.woher = "im Ordner von -workdir";
  } else if (const fs::path p = programmOrdner(); !p.empty()) {
    if (vorhanden(p / "config.toml") && !dieselbe(p / "config.toml", datei)) {
      e.eigene = p / "config.toml";
    } else {
      e.ordner = p.lexically_normal();
      e.woher = "im Ordner des Programms";
    }
  }
  if (!e.ordner.empty() && dieselbe(e.ordner, hier)) e.ordner.clear();
  return e;
}

// Whether p lies in the folder `ordner` or below it (both absolute and
// normal).
bool liegtUnter(const fs::path& p, const fs::path& ordner) {
  auto a = p.begin(), b = ordner.begin();
  for (; b != ordner.end(); ++a, ++b) {
    if (b->empty()) continue;  // a trailing separator
    if (a == p.end() || *a != *b) return false;
  }
  return true;
}

// An installation works on the data beside its configuration. An absolute
// database path outside the file's folder while a database lies beside the
// file is what an archive restored into a new folder gives (its
// configuration still names the old installation's live database), or a
// configuration copied from another installation: neither is opened, the
// message names both and the paths to rewrite, until the user chooses by
// writing the path of the one meant or putting the other aside.
void datenbankDaneben(const fs::path& hier, const std::string& dateiAbsolut, Config& c) {
  if (c.DB.Driver != "sqlite" || c.DB.SQLite.Path.empty()) return;
  const fs::path genannt = fs::path(c.DB.SQLite.Path).lexically_normal();
  if (!genannt.is_absolute() || liegtUnter(genannt, hier)) return;
  const fs::path name = genannt.filename();
  std::vector<fs::path> kandidaten;
  for (const fs::path& k : {hier / name, hier / "data" / name, hier / "kontorbuchhaus.db",
                            hier / "data" / "kontorbuchhaus.db"}) {
    std::error_code ec;
    if (!fs::is_regular_file(k, ec) || dieselbe(k, genannt)) continue;
    if (std::find(kandidaten.begin(), kandidaten.end(), k) == kandidaten.end()) kandidaten.push_back(k);
  }
  if (kandidaten.empty()) return;
  // The paths of the file that lie where the named database lies, as a
  // make-run installation writes them (its folder "data" and below).
  const fs::path alt = genannt.parent_path();
  std::vector<std::string> schluessel;
  const std::pair<const char*, const std::string*> pfade[] = {
      {"[db.sqlite] path", &c.DB.SQLite.Path}, {"[paths] uploads", &c.Paths.Uploads},
      {"[paths] backups", &c.Paths.Backups},   {"[paths] temp", &c.Paths.Temp},
      {"[tls] cert_dir", &c.TLS.CertDir},      {"[backup] key_file", &c.Backup.KeyFile}};
  for (const auto& [k, wert] : pfade)
    if (!wert->empty() && fs::path(*wert).is_absolute() && liegtUnter(fs::path(*wert).lexically_normal(), alt))
      schluessel.push_back(k);
  std::string daneben;
  for (const auto& k : kandidaten) daneben += (daneben.empty() ? "" : " und ") + k.string();
  throw Error("[db.sqlite] path nennt die Datenbank " + genannt.string() + (vorhanden(genannt) ? "" : " (nicht vorhanden)") +
              " in einem anderen Ordner, neben der Konfigurationsdatei liegt aber " + daneben +
              ". Es wurde keine geöffnet: eine Installation arbeitet mit den Daten neben ihrer Konfiguration. Ist dies "
              "eine wiederhergestellte oder verschobene Installation, bitte in " + dateiAbsolut + " die Pfade, die auf " +
              alt.string() + " zeigen (" + join(schluessel, ", ") + "), auf den Ordner " + hier.string() +
              " umschreiben; ist " + genannt.string() + " die gemeinte Datenbank, bitte " + daneben +
              " beiseitelegen.");
}

void pfadeVomOrdnerDerDatei(const std::string& datei, const std::string& arbeitsordner, Config& c) {
  const fs::path ordner = fs::path(datei).parent_path();
  std::error_code ec;
  const fs::path hier = fs::absolute(ordner.empty() ? fs::path(".") : ordner, ec).lexically_normal();
  if (ec) throw Error("Ordner der Konfigurationsdatei " + quote(datei) + ": " + ec.message());
  const Ersatz ersatz = ersatzordner(hier, datei, arbeitsordner);
  const std::string dateiAbsolut = quote((hier / fs::path(datei).filename()).string());
  const bool sqlite = c.DB.Driver == "sqlite";
  datenbankDaneben(hier, dateiAbsolut, c);

  struct Pfad {
    const char* schluessel;
    std::string* wert;
    bool datenbank = false;
    bool relativ = false, hier = false, dort = false;
  };
  std::vector<Pfad> pfade = {{"[db.sqlite] path", &c.DB.SQLite.Path, sqlite},
                             {"[paths] uploads", &c.Paths.Uploads},
                             {"[paths] backups", &c.Paths.Backups},
                             {"[paths] temp", &c.Paths.Temp},
                             {"[tls] cert_dir", &c.TLS.CertDir},
                             {"[zahlungsdienste] ca_file", &c.Zahlungsdienste.CAFile},
                             {"[marktplaetze] ca_file", &c.Marktplaetze.CAFile},
                             {"[kartendienst] ca_file", &c.Kartendienst.CAFile}};
  // Where each relative path names something. A database is a file: a
  // folder under its name is none (opening it says so).
  auto da = [](const Pfad& p, const fs::path& basis) {
    std::error_code e;
    return vorhanden(basis / *p.wert) && !(p.datenbank && fs::is_directory(basis / *p.wert, e));
  };
  for (auto& p : pfade) {
    p.relativ = !p.wert->empty() && !fs::path(*p.wert).is_absolute();
    if (!p.relativ) continue;
    p.hier = da(p, hier);
    p.dort = !ersatz.ordner.empty() && da(p, ersatz.ordner);
    // one file under two names (a link) lies in one place
    if (p.hier && p.dort && dieselbe(hier / *p.wert, ersatz.ordner / *p.wert)) p.dort = false;
  }
  const std::string ersatzText =
      ersatz.woher + " " + ersatz.ordner.string() + " (wo frühere Versionen relative Pfade suchten)";
  const Pfad& datenbank = pfade[0];
  if (datenbank.relativ && datenbank.datenbank && datenbank.hier && datenbank.dort) {
    const fs::path a = (hier / *datenbank.wert).lexically_normal();
    const fs::path b = (ersatz.ordner / *datenbank.wert).lexically_normal();
    throw Error("Zwei Datenbanken kommen für [db.sqlite] path " + quote(*datenbank.wert) + " in Frage: " + a.string() +
                " neben der Konfigurationsdatei und " + b.string() + " " + ersatzText +
                ". Es wurde keine geöffnet: bitte in " + dateiAbsolut +
                " den Pfad der gemeinten Datenbank absolut eintragen und die andere beiseitelegen.");
  }
  // The installation's folder: the one its data lies in, the database
  // deciding (an SQLite installation is known by it: a folder without it
  // stands in for nothing), else the uploads, else the backups.
  bool imErsatz = false;
  std::string kennzeichen = "die Daten";
  for (size_t i : {size_t(0), size_t(1), size_t(2)}) {
    const Pfad& p = pfade[i];
    if (!p.relativ || (i == 0 && !p.datenbank)) continue;
    if (i == 0 || p.hier || p.dort) {
      imErsatz = p.dort && !p.hier;
      kennzeichen = i == 0 ? "die Datenbank" : i == 1 ? "die Dokumente" : "die Sicherungen";
      break;
    }
  }
  const std::string bitte = " Relative Pfade zählen vom Ordner der Konfigurationsdatei; bitte den Pfad absolut eintragen.";

  for (auto& p : pfade) {
    if (!p.relativ) continue;
    const fs::path neben = (hier / *p.wert).lexically_normal();
    const fs::path alt = ersatz.ordner.empty() ? fs::path() : (ersatz.ordner / *p.wert).lexically_normal();
    const std::string name = std::string(p.schluessel) + " " + quote(*p.wert);
    // In both folders: the installation's folder decides, the other stays
    // as it is.
    if (p.hier && p.dort) {
      const fs::path& nimm = imErsatz ? alt : neben;
      const fs::path& lass = imErsatz ? neben : alt;
      c.Hinweise.push_back(name + " gibt es neben der Konfigurationsdatei (" + neben.string() + ") und " + ersatzText +
                           " (" + alt.string() + "): verwendet wird " + nimm.string() + ", wo " + kennzeichen +
                           " der Installation liegt; " + lass.string() + " bleibt unberührt." + bitte);
      if (imErsatz) *p.wert = alt.string();
      else if (!ordner.empty()) *p.wert = (ordner / *p.wert).lexically_normal().string();
      continue;
    }
    // Only in the earlier folder, or nowhere while the installation lies
    // there.
    if (p.dort || (imErsatz && !p.hier)) {
      c.Hinweise.push_back(name + " liegt nicht neben der Konfigurationsdatei (" + neben.string() + "), sondern " +
                           ersatz.woher + " " + ersatz.ordner.string() + " (wie frühere Versionen zählten): verwendet wird " +
                           alt.string() + "." + bitte);
      *p.wert = alt.string();
      continue;
    }
    // Only beside the file while the installation lies in the earlier
    // folder: the version before made it there.
    if (imErsatz)
      c.Hinweise.push_back(name + " liegt neben der Konfigurationsdatei (" + neben.string() + "), " + kennzeichen +
                           " der Installation aber " + ersatz.woher + " " + ersatz.ordner.string() +
                           ": verwendet wird " + neben.string() + ", wo die vorige Version es angelegt hat." + bitte);
    if (p.datenbank && !p.hier) {
      c.DB.SQLite.Gesucht = {neben.string()};
      if (!ersatz.ordner.empty()) c.DB.SQLite.Gesucht.push_back(alt.string());
      if (!ersatz.eigene.empty()) c.DB.SQLite.EigeneKonfiguration = ersatz.eigene.string();
    }
    if (!ordner.empty()) *p.wert = (ordner / *p.wert).lexically_normal().string();
  }
}

}  // namespace

void ArbeitsordnerSetzen(const std::string& ordner) {
  std::lock_guard lk(arbeitsordnerMu);
  arbeitsordnerDesProzesses = ordner;
}

void splitHostPort(const std::string& address, std::string& host, std::string& port) {
  auto bad = [&](const char* why) { return Error("address " + address + ": " + why); };
  if (!address.empty() && address[0] == '[') {
    size_t end = address.find(']');
    if (end == std::string::npos) throw bad("missing ']' in address");
    if (end + 1 >= address.size() || address[end + 1] != ':') throw bad("missing port in address");
    host = address.substr(1, end - 1);
    port = address.substr(end + 2);
    if (port.find(':') != std::string::npos || port.find('[') != std::string::npos ||
        port.find(']') != std::string::npos)
      throw bad("too many colons in address");
    return;
  }
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) throw bad("missing port in address");
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (host.find(':') != std::string::npos) throw bad("too many colons in address");
  if (host.find('[') != std::string::npos || host.find(']') != std::string::npos || port.find(']') != std::string::npos)
    throw bad("unexpected '[' or ']' in address");
}

std::string PortPlusEins(const std::string& address) {
  std::string host, port;
  splitHostPort(address, host, port);
  long long p = 0;
  auto r = std::from_chars(port.data(), port.data() + port.size(), p);
  if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size())
    throw Error("Port " + quote(port) + " ist keine Zahl");
  if (p < 1 || p > 65534) throw Error("Port " + std::to_string(p) + " lässt sich nicht um eins erhöhen");
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(p + 1);
}

void Config::ableitenTLS() {
  if (TLS.CertDir.empty()) TLS.CertDir = "./certs";
  if (TLS.Bind.empty()) {
    try {
      TLS.Bind = PortPlusEins(App.Bind);
    } catch (const Error&) {
      rethrowWrapped("tls.bind konnte nicht aus app.bind abgeleitet werden");
    }
  }
  std::string host, port;
  try {
    splitHostPort(TLS.Bind, host, port);
  } catch (const Error&) {
    rethrowWrapped("tls.bind " + quote(TLS.Bind) + " ist keine gültige Adresse (erwartet \"host:port\")");
  }
  if (TLS.Bind == App.Bind) throw Error("tls.bind und app.bind dürfen nicht gleich sein (beide " + quote(TLS.Bind) + ")");
}

Config Load(const std::string& path, const std::string& arbeitsordner) {
  Config c;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
    throw NotFound("Konfigurationsdatei " + quote(path) + " nicht gefunden. Kopieren Sie config.example.toml nach " +
                quote(path) + " und passen Sie die Werte an");
  const std::string prefix = "Konfigurationsdatei " + quote(path) + " konnte nicht gelesen werden";
  std::string text;
  {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw Error(prefix + ": open " + path + ": " + std::strerror(errno));
    std::stringstream ss;
    ss << f.rdbuf();
    if (f.bad() || S_ISDIR(st.st_mode)) throw Error(prefix + ": read " + path + ": ist ein Verzeichnis");
    text = ss.str();
  }
  try {
    toml::table root = toml::parse(text, path);
    decode(root, c);
  } catch (const toml::parse_error& e) {
    throw Error(prefix + ": toml: Zeile " + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
  } catch (const Error&) {
    rethrowWrapped(prefix);
  }
  if (c.DB.Driver != "sqlite" && c.DB.Driver != "mariadb")
    throw Error("db.driver muss \"sqlite\" oder \"mariadb\" sein, nicht " + quote(c.DB.Driver));
  c.ableitenTLS();
  pfadeVomOrdnerDerDatei(path, arbeitsordner, c);
  return c;
}

}  // namespace kh::config
