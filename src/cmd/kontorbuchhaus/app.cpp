#include "cmd/kontorbuchhaus/app.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "finance/anlagen/anlagen.h"
#include "audit/audit.h"
#include "backup/protokoll.h"
#include "betriebe/eingang/postfach.h"
#include "db/nachtrag.h"
#include "shop/connection.h"
#include "backup/teile.h"
#include "db/begleitdatei.h"
#include "db/lauf.h"
#include "belegexport/automatik.h"
#include "betriebe/belege/zahlung_zuruecknehmen.h"
#include "cronjobs/cronjobs.h"
#include "auth/service.h"
#include "auth/session.h"
#include "cmd/kontorbuchhaus/demo.h"
#include "cmd/kontorbuchhaus/eigentuemer.h"
#include "cmd/kontorbuchhaus/flags.h"
#include "cmd/kontorbuchhaus/listener.h"
#include "steuerberater/steuerberater.h"
#include "sysinfo/sysinfo.h"
#include "vat/vat.h"
#include "web/abonnements/automatik.h"
#include "web/miete/automatik.h"
#include "web/alle/alle.h"
#include "web/auswertungen/audit_export.h"
#include "web/belege/amazon_upload.h"
#include "web/belege/ausgabe.h"
#include "web/belege/mailtexte_werte.h"
#include "web/kunden/suche.h"
#include "web/server.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "config/config.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/bankkonten.h"
#include "betriebe/belege/belegzahlen.h"
#include "betriebe/belege/nummernteile.h"
#include "betriebe/eingang/eingangsteile.h"
#include "db/textteile.h"
#include "finance/buchungssummen.h"
#include "finance/offene_betraege.h"
#include "finance/paypal/paypal.h"
#include "finance/sumup/sumup.h"
#include "db/db.h"
#include "db/lease.h"
#include "db/wal.h"
#include "flash/flash.h"
#include "geheim/geheim.h"
#include "shipping/dhl.h"
#include "korrektur/korrektur.h"
#include "mail/mail.h"
#include "pruefung/pruefung.h"
#include "schema/archive.h"
#include "schema/migrate.h"
#include "schema/migration.h"
#include "schema/startup_update.h"
#include "scheduler/scheduler.h"
#include "shipping/service.h"
#include "uploadpath/uploadpath.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/artikel/einheiten.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/beleg_speicher.h"
#include "betriebe/lager/lager.h"
#include "cmd/kontorbuchhaus/shop_bestand.h"
#include "settings/settings.h"
#include "shop/bestand.h"
#include "shop/marktplatz.h"
#include "shop/rechnungsupload.h"
#include "settings/vat.h"
#include "subscriptions/subscriptions.h"

namespace kh::cmd {
namespace {

// The one process-wide stop signal: closed once, by the service stop.
std::mutex stopMu;
std::condition_variable stopCv;
bool stopClosed = false;

struct Flags {
  std::string config, workdir, installChartFrame, adminUser, adminEmail, adminName, adminPassword;
  bool check = false, migrate = false, migrateStatus = false, schemaPruefen = false, demoData = false,
       setAdminPassword = false, adminPasswordTemporary = false, newEncryptionKey = false, serviceInstall = false, serviceRemove = false,
       serviceStart = false, serviceStop = false;
};

void defineFlags(FlagSet& fs, Flags& f) {
  fs.text("config", &f.config, "config.toml", "Pfad zur Konfigurationsdatei");
  fs.text("workdir", &f.workdir, "",
          "Arbeitsverzeichnis wechseln, bevor Konfiguration und relative Pfade gelesen werden (Installer/Dienst)");
  fs.boolean("check", &f.check, "Konfiguration und Datenbank prüfen und beenden (Installer)");
  fs.boolean("migrate", &f.migrate, "ausstehende Schema-Aktualisierungen einspielen und beenden (nach einem Programm-Update)");
  fs.boolean("migrate-status", &f.migrateStatus, "offene Schema-Aktualisierungen auflisten, ohne etwas zu ändern");
  fs.boolean("schema-pruefen", &f.schemaPruefen,
             "Datenbankstruktur mit einer Neuinstallation vergleichen und Abweichungen auflisten (ändert nichts)");
  fs.text("install-chart-frame", &f.installChartFrame, "",
          "Kontenrahmen (skr03|skr04) in eine leere Datenbank einspielen und beenden (Installer)");
  fs.boolean("demo-data", &f.demoData, "vollständige Demo-Daten aus dem eingebetteten SQL-Dump importieren und beenden");
  fs.boolean("set-admin-password", &f.setAdminPassword,
             "Passwort (und optional E-Mail/Anzeigename) des Administrators -admin-user (Vorgabe admin) setzen und "
             "beenden; Passwort aus -admin-password bzw. KH_ADMIN_PASSWORD (Installer)");
  fs.boolean("admin-password-temporary", &f.adminPasswordTemporary,
             "mit -set-admin-password: das Passwort gilt nur für die erste Anmeldung, danach wird ein eigenes verlangt");
  fs.text("admin-user", &f.adminUser, "", "mit -set-admin-password: Benutzername (Vorgabe admin)");
  fs.text("admin-email", &f.adminEmail, "", "mit -set-admin-password: neue E-Mail-Adresse (optional)");
  fs.text("admin-name", &f.adminName, "", "mit -set-admin-password: neuer Anzeigename (optional)");
  fs.text("admin-password", &f.adminPassword, "",
          "mit -set-admin-password: Passwort (besser: Umgebungsvariable KH_ADMIN_PASSWORD oder verdeckte Abfrage - "
          "die Kommandozeile ist für andere Benutzer sichtbar)");
  fs.boolean("new-encryption-key", &f.newEncryptionKey,
             "einen neuen zufälligen Schlüssel (64 Hex-Zeichen) für app.encryption_key ausgeben und beenden (Installer)");
  fs.boolean("service-install", &f.serviceInstall, "systemd-Dienst „kontorbuchhaus“ einrichten (Start beim Hochfahren) und beenden");
  fs.boolean("service-remove", &f.serviceRemove, "systemd-Dienst anhalten, entfernen und beenden");
  fs.boolean("service-start", &f.serviceStart, "systemd-Dienst starten und beenden");
  fs.boolean("service-stop", &f.serviceStop, "systemd-Dienst stoppen und beenden");
  fs.nachwort(
      "Relative Pfade in der Konfigurationsdatei (Datenbank, Uploads, Sicherungen, Zertifikate) zählen vom Ordner der "
      "Konfigurationsdatei, nicht vom Arbeitsverzeichnis. Liegt dort nichts von der Installation (Datenbank, Uploads, "
      "Sicherungen), wohl aber im Ordner von -workdir oder, ohne -workdir, im Ordner des Programms, sofern der keine "
      "eigene config.toml hat (so zählten frühere Versionen), gelten alle relativen Pfade von dort, und das Protokoll "
      "bittet, sie absolut einzutragen. Kommen zwei Datenbanken in Frage oder liegen die Daten halb hier, halb dort, "
      "bricht jeder Befehl ab und nennt beide Orte. Die erste Zeile jedes Befehls nennt die Datenbank, mit der er "
      "arbeitet.");
}

void println(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
}

// Number of distinct code points of the lower-cased key.
size_t distinctChars(const std::string& key) {
  std::set<uint32_t> seen;
  std::string lower = toLower(key);
  for (size_t i = 0; i < lower.size();) {
    unsigned char c = static_cast<unsigned char>(lower[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    uint32_t cp = 0;
    for (size_t j = 0; j < len && i + j < lower.size(); ++j) cp = (cp << 8) | static_cast<unsigned char>(lower[i + j]);
    seen.insert(cp);
    i += len;
  }
  return seen.size();
}

// Makes the named zone the process's local zone; false when it is unknown.
bool zeitzoneSetzen(const std::string& name, std::string& why) {
  bool safe = !name.empty() && name.front() != '/' && name.find("..") == std::string::npos;
  std::error_code ec;
  if (!safe || !std::filesystem::is_regular_file("/usr/share/zoneinfo/" + name, ec)) {
    why = "unknown time zone " + name;
    return false;
  }
  // The business day of the clock, and the local time of the libraries.
  if (!uhr::zoneSetzen(name)) {
    why = "time zone " + name + " not readable";
    return false;
  }
  ::setenv("TZ", name.c_str(), 1);
  ::tzset();
  return true;
}

void openBrowser(const std::string& url) {
  std::thread([url] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }).detach();
}

// Blocks until the stop signal closes or SIGINT/SIGTERM arrives, then stops
// the listeners side by side, so that requests under way over HTTP and over
// HTTPS share the same five seconds.
void waitForShutdown(const std::vector<std::shared_ptr<Listener>>& listeners) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  std::thread sigWaiter([set] {
    int sig = 0;
    sigwait(&set, &sig);
    requestServiceStop();
  });
  sigWaiter.detach();
  {
    std::unique_lock lock(stopMu);
    stopCv.wait(lock, [] { return stopClosed; });
  }
  log::line(log::kInfo, "Beende Server...");
  // The closes run on their own; after 5 seconds we stop waiting for them.
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto offen = std::make_shared<size_t>(listeners.size());
  // Each closer keeps its listener alive even when we stop waiting for it.
  for (const auto& l : listeners)
    std::thread([l, done, offen] {
      l->close();
      std::lock_guard lock(done->first);
      --*offen;
      done->second.notify_all();
    }).detach();
  std::unique_lock lock(done->first);
  done->second.wait_for(lock, std::chrono::seconds(5), [&] { return *offen == 0; });
}

int migrateStatus(db::DB& db) {
  schema::MigrationResult st;
  try {
    st = schema::MigrationStatus(db, schema::Migrations());
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  if (!st.Ledger) {
    println("Diese Datenbank führt noch kein Verzeichnis der Schema-Aktualisierungen.");
    println("Beim ersten \"-migrate\" wird der Bestand geprüft und übernommen.");
  }
  if (!st.Nachgeholt.empty()) {
    println(std::to_string(st.Nachgeholt.size()) +
            " als angewandt verbuchte Aktualisierung(en) mit fehlender Struktur (holt -migrate nach):");
    for (const auto& n : st.Nachgeholt) println("  ! " + n);
  }
  if (!st.Pending.empty()) {
    println(std::to_string(st.Pending.size()) + " offene Schema-Aktualisierung(en):");
    for (const auto& n : st.Pending) println("  - " + n);
  }
  if (!st.Pending.empty() || !st.Nachgeholt.empty())
    println("Einspielen mit: kontorbuchhaus -config <datei> -migrate");
  else
    println("Keine offenen Schema-Aktualisierungen.");
  return 0;
}

void schemaPruefen(db::DB& db) {
  pruefung::PruefErgebnis r;
  try {
    r = pruefung::Pruefen(db);
  } catch (const std::exception& e) {
    fatal(std::string("Schemaprüfung: ") + e.what());
  }
  for (const auto& t : r.zusatzTabellen)
    println("Hinweis: Tabelle " + t + " kennt eine Neuinstallation nicht (bleibt unberührt).");
  if (r.abweichungen.empty()) {
    println("Schemaprüfung: keine Abweichungen - die Struktur entspricht einer Neuinstallation.");
    return;
  }
  println("Schemaprüfung: " + std::to_string(r.abweichungen.size()) + " Abweichung(en) gegenüber einer Neuinstallation:");
  for (const auto& d : r.abweichungen) println("  " + d.String());
  println("Abhilfe: kontorbuchhaus -migrate; bei MariaDB ggf. Datenbanken/mariadb/reparatur_schema_mariadb.sql (siehe "
          "Datenbanken/LIESMICH.md).");
  std::fflush(stdout);
  std::exit(1);
}

// The query planner needs current statistics (without them SQLite may sort a
// whole table for one page of a list); a failure costs speed, not data.
void statistikAktualisieren(const db::DB& db) {
  try {
    db.optimize();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Datenbank: Statistik für die Abfrageplanung nicht aktualisiert: ") + e.what());
  }
}

// The documents an update left without their kept open amount get it from
// their bookings before anyone works, each chunk from its documents' own
// postings, after the statistics are renewed (the update changed the
// tables, and an old plan would cost what the fill is meant to save); a
// failure is logged, and the next start goes on where this one stopped.
void offeneBetraegeNachtragen(const db::DB& db) {
  try {
    if (!finance::OffeneBetraegeNachzutragen(db)) return;
    statistikAktualisieren(db);
    finance::OffeneBetraegeNachtragen(db);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Offene Beträge nicht vollständig nachgetragen (beim nächsten Start "
                                         "weiter): ") + e.what());
  }
}

void migrate(db::DB& db, const config::Config& cfg) {
  std::optional<schema::MigrationResult> res;
  try {
    res = schema::Migrate(db, schema::Migrations());
  } catch (const schema::MigrationError& e) {
    std::fputs(schema::Format(e.result()).c_str(), stdout);
    // What stands and what is still open, asked only now that it stopped.
    std::vector<std::string> offen = e.result().Nachgeholt;
    for (const auto* l : {&e.result().Adopted, &e.result().Applied}) offen.insert(offen.end(), l->begin(), l->end());
    try {
      const auto st = schema::MigrationStatus(db, schema::Migrations());
      offen.insert(offen.end(), st.Pending.begin(), st.Pending.end());
    } catch (const std::exception& e2) {
      log::line(log::kWarnung, std::string("Stand der Aktualisierungen nicht prüfbar: ") + e2.what());
    }
    fatal(schema::AbbruchMeldung(db, cfg.DB.SQLite.Path, e, std::current_exception(), offen, "",
                                 "ein weiteres kontorbuchhaus -migrate"));
  } catch (const std::exception& e) {
    fatal(std::string("Schema-Aktualisierung abgebrochen: ") + e.what());
  }
  std::fputs(schema::Format(*res).c_str(), stdout);
  // An explicit update also sets every kept open amount anew from the
  // bookings: the remedy the consistency check names.
  try {
    db.exec("UPDATE `settings` SET `value` = '0' WHERE `key` = ?", {finance::kOffenerBetragNachtrag});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Offene Beträge: Neuberechnung nicht vorgemerkt: ") + e.what());
  }
  offeneBetraegeNachtragen(db);
  // And the kept counts and sums of the documents from the documents, where
  // they differ: the remedy -check names for them (a comparison reads what
  // a rebuild reads, but writes nothing when they are right).
  try {
    if (betriebe::BelegzahlenAbweichungen(db) > 0) betriebe::BelegzahlenNeuAufbauen(db);
  } catch (const std::exception& e) {
    fatal(std::string("Gehaltene Belegzahlen nicht neu aufgebaut: ") + e.what());
  }
  // And the kept parts of the documents' numbers, which -check names too.
  try {
    betriebe::NummernteileReparieren(db);
  } catch (const std::exception& e) {
    fatal(std::string("Teile der Belegnummern nicht neu gesetzt: ") + e.what());
  }
  // And those of the supplier invoices' texts.
  try {
    db::TextteileReparieren(db, betriebe::eingang::EingangsTextteile());
  } catch (const std::exception& e) {
    fatal(std::string("Teile der Texte der Eingangsrechnungen nicht neu gesetzt: ") + e.what());
  }
  // And the kept totals of the bank accounts' postings, where they differ.
  try {
    if (finance::BankkontosummenAbweichungen(db) > 0) finance::BankkontosummenNeuAufbauen(db);
  } catch (const std::exception& e) {
    fatal(std::string("Summen der Bankkonten nicht neu aufgebaut: ") + e.what());
  }
  try {
    pruefung::ValidateSchema(db);
  } catch (const std::exception& e) {
    fatal(std::string("Datenbankschema auch nach der Aktualisierung unvollständig: ") + e.what());
  }
  statistikAktualisieren(db);
  println("Schema geprüft - die Datenbank ist vollständig.");
}

}  // namespace

void nachtraegeOeffnen(const db::DB& db, const config::Config& cfg, const std::string& configPath) {
  // every kind of run whose history such a file may hold
  backup::NachtragsartAnmelden();
  shop::NachtragsartAnmelden();
  betriebe::eingang::NachtragsartAnmelden();
  db::NachtragsdateiOeffnen(db::Begleitdatei(db.isSQLite() ? cfg.DB.SQLite.Path : "",
                                             std::filesystem::path(configPath).parent_path().string(),
                                             cfg.DB.MariaDB.Host, cfg.DB.MariaDB.Port, cfg.DB.MariaDB.Name,
                                             "nachtraege"));
  try {
    db::NachtraegeSchreiben(db);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, e.what());
    db::nachholenVormerken("Nachtragsdatei", [db] {
      if (db::NachtraegeSchreiben(db) > 0) throw Error("Nachtragsdatei: Einträge warten weiter");
    });
  }
}

config::Config konfigurationLaden(const std::string& configPath) {
  config::Config cfg;
  try {
    cfg = config::Load(configPath);
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  // Whichever folder a command is given in, its first line says which
  // installation it works on.
  const auto absolut = [](const std::string& p) {
    std::error_code ec;
    const std::filesystem::path a = std::filesystem::absolute(p, ec);
    return ec ? p : a.lexically_normal().string();
  };
  std::string was;
  if (cfg.DB.Driver == "sqlite") {
    was = "SQLite " + absolut(cfg.DB.SQLite.Path);
  } else {
    const auto m = db::MariaDBDSN(cfg.DB.MariaDB.Host, int(cfg.DB.MariaDB.Port), cfg.DB.MariaDB.Name,
                                  cfg.DB.MariaDB.User, "", cfg.DB.MariaDB.Charset);
    was = "MariaDB " + quote(m.database) + " auf " + m.address;
  }
  log::line(log::kInfo, "Datenbank: " + was + " (Konfiguration " + absolut(configPath) + ")");
  for (const auto& h : cfg.Hinweise) log::line(log::kHinweis, "Konfiguration " + quote(configPath) + ": " + h);
  return cfg;
}

void korrekturSiegelEinrichten(const db::DB& db, const config::Config& cfg) {
  try {
    korrektur::SiegelSchluesselSetzen(cfg.App.EncryptionKey);
    // The copy of the sealed head lies in the program's data folder, beside
    // (not in) the SQLite database, also when the rows are on MariaDB.
    const std::filesystem::path daten = std::filesystem::path(cfg.DB.SQLite.Path).parent_path();
    std::filesystem::create_directories(daten.empty() ? "." : daten);
    korrektur::SiegelKopieSetzen((daten.empty() ? std::filesystem::path(".") : daten) / "korrekturprotokoll.siegel");
    korrektur::SiegelEinrichten(db);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Siegel des Korrekturprotokolls nicht eingerichtet: ") + e.what());
  }
}

void mailAusDateiUebernehmen(const db::DB& db, const config::Config& cfg) {
  mail::Einrichten(cfg.App.EncryptionKey);
  mail::Config m;
  m.Enabled = cfg.Mail.Enabled;
  m.Host = cfg.Mail.Host;
  m.Port = cfg.Mail.Port > 0 ? std::to_string(cfg.Mail.Port) : "";
  m.Encryption = cfg.Mail.Encryption;
  m.Username = cfg.Mail.Username;
  m.Password = cfg.Mail.Password;
  m.FromEmail = cfg.Mail.FromEmail;
  m.FromName = cfg.Mail.FromName;
  std::string text = mail::UebernehmeAusDatei(db, m);
  if (!text.empty()) log::line(log::kHinweis, text);
}

namespace {
// The application key against the stored secrets: one that opens none of
// those the additional key opens is another installation's.
void appSchluesselPruefen(const std::string& configPath, const config::Config& cfg, const db::DB& db) {
  geheim::AppSchluesselBefund b;
  try {
    b = geheim::AppSchluesselPruefen(db, cfg.App.EncryptionKey);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("app.encryption_key nicht mit den gespeicherten Zugangsdaten verglichen: ") +
                                 e.what());
    return;
  }
  if (b.Nicht.empty()) return;
  std::error_code ec;
  const auto datei = std::filesystem::absolute(configPath, ec);
  const std::string wo = (ec ? configPath : datei.lexically_normal().string());
  const std::string was = join(b.Nicht, ", ");
  if (b.Geoeffnet > 0) {
    log::line(log::kWarnung, "Ein Teil der gespeicherten Zugangsdaten (" + was + ") lässt sich mit app.encryption_key "
                                 "aus " + wo + " nicht öffnen (sie wurden mit einem anderen Schlüssel verschlüsselt); "
                                 "bitte diese Kennwörter neu eingeben.");
    return;
  }
  fatal("Die gespeicherten Zugangsdaten (" + was + ") sind mit einem anderen app.encryption_key verschlüsselt als dem "
        "aus " + wo + ": mit ihm ließe sich keine davon öffnen, und neue würden so verschlüsselt, dass die Server "
        "dieser Datenbank sie nicht öffnen. Wurde die Installation wiederhergestellt oder verschoben, bitte die "
        "config.toml des Sicherungsarchivs (oder der bisherigen Installation) verwenden oder ihren app.encryption_key "
        "in " + wo + " eintragen; laufen mehrere Server mit dieser Datenbank, brauchen alle denselben "
        "app.encryption_key. Danach das Programm neu starten.");
}
}  // namespace

void zusatzschluesselEinrichten(const std::string& configPath, const config::Config& cfg, const db::DB& db,
                                bool nurPruefen) {
  // Secrets sealed with an additional key that is not there (a restore
  // without its file, a second server without the first one's file): a new
  // key would open none of them and seal the next ones apart, so the
  // program does not start and names the file instead.
  std::vector<geheim::Versiegelung> siegel;
  try {
    siegel = geheim::Versiegelungen(db);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Gespeicherte Zugangsdaten nicht geprüft: ") + e.what());
  }
  // The key the first server of the database loaded: a server started
  // before anything was sealed must not make a key of its own either.
  std::string vermerkt;
  try {
    vermerkt = geheim::VermerkteKennung(db);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kennung des Zusatzschlüssels der Datenbank nicht gelesen: ") + e.what());
  }
  const bool neu = siegel.empty() && vermerkt.empty();
  auto st = geheim::SchluesselEinrichten(cfg.Backup.KeyFile, configPath, neu && !nurPruefen);
  // A check makes no key file: one that is missing while nothing asks for
  // it is made by the next start.
  if (nurPruefen && neu && !st.Fehlt.empty()) return appSchluesselPruefen(configPath, cfg, db);
  const std::string alleServer =
      " Alle Server einer Datenbank brauchen dieselbe Schlüsseldatei: bitte die Datei des Servers, mit dessen "
      "Schlüssel sie verschlüsselt wurden, an diese Stelle kopieren (Modus 0600) und das Programm neu starten; ein "
      "neuer Schlüssel wird nicht angelegt.";
  // A key file that is there but cannot be read (left by another user):
  // sealing without it would seal what the key should guard.
  if (!st.Unlesbar.empty())
    fatal(st.Fehler + ". Ohne sie würden neue Zugangsdaten ohne den Zusatzschlüssel verschlüsselt; das Programm "
                      "startet erst, wenn es die Datei lesen kann.");
  // Nothing sealed yet, but another server (or an earlier start) set the
  // database up for its key: a key of this server's own would part them.
  if (!st.Fehlt.empty() && siegel.empty())
    fatal("Die Schlüsseldatei " + st.Fehlt + " fehlt: die Datenbank ist für den Zusatzschlüssel " + vermerkt +
          " eingerichtet, den ein anderer Server (oder ein früherer Start) angelegt hat; mit einem eigenen "
          "Schlüssel verschlüsselte dieser Server Zugangsdaten, die die anderen nicht öffnen." +
          alleServer);
  // Most often one server whose installation was moved or restored
  // without the file; several servers of one database need the same one.
  if (!st.Fehlt.empty())
    fatal("Die Schlüsseldatei " + st.Fehlt +
          " fehlt: mit ihr sind die gespeicherten Zugangsdaten (Sicherungsprofile, E-Mail, Shops, Versand) "
          "verschlüsselt, ohne sie lässt sich keine davon öffnen. Wurde die Installation verschoben oder "
          "wiederhergestellt, bitte die Datei von ihrem bisherigen Ort (neben der bisherigen config.toml) oder aus "
          "dem verschlüsselten Sicherungsarchiv (backup-zugang.key) an diese Stelle kopieren (Modus 0600) und das "
          "Programm neu starten. Laufen mehrere Server mit dieser Datenbank: Alle Server einer Datenbank brauchen "
          "dieselbe Schlüsseldatei, die des Servers, mit dessen Schlüssel sie verschlüsselt wurden. Ein neuer "
          "Schlüssel wird nicht angelegt.");
  if (!siegel.empty()) {
    std::set<std::string> fremd, orte;
    for (const auto& v : siegel)
      if (v.Kennung != st.ID) {
        fremd.insert(v.Kennung);
        orte.insert(v.Ort);
      }
    const std::string wo = join(std::vector<std::string>(orte.begin(), orte.end()), ", ");
    const std::string kennungen = join(std::vector<std::string>(fremd.begin(), fremd.end()), ", ");
    // None of them opens with the key loaded: this server would refuse every
    // stored password and seal new ones the others cannot read.
    if (fremd.size() == siegel.size()) {
      if (!st.Aktiv)
        fatal("Die gespeicherten Zugangsdaten (" + wo + ") sind mit dem Zusatzschlüssel " + kennungen +
              " verschlüsselt, der Zusatzschlüssel ließ sich aber nicht laden (" + st.Fehler + ")." + alleServer);
      fatal("Die gespeicherten Zugangsdaten (" + wo + ") sind mit dem Zusatzschlüssel " + kennungen +
            " verschlüsselt, geladen ist aber " + st.Quelle + " mit der Kennung " + st.ID + "." + alleServer);
    }
    if (!fremd.empty())
      log::line(log::kWarnung, "Ein Teil der gespeicherten Zugangsdaten (" + wo + ") ist mit einem anderen "
                                   "Zusatzschlüssel (" + kennungen + ") verschlüsselt als dem aus " + st.Quelle +
                                   " und lässt sich auf diesem Server nicht öffnen; bitte diese Kennwörter neu "
                                   "eingeben.");
  }
  if (st.Aktiv) {
    // The first to load a key (that opens what is sealed) records it; one
    // that finds another recorded (a second server that made its own, a
    // start at the same moment) does not go on, and takes back the file it
    // has just made.
    std::string steht = vermerkt;
    try {
      if (steht.empty() && !nurPruefen) steht = geheim::KennungVermerken(db, st.ID);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Kennung des Zusatzschlüssels nicht vermerkt: ") + e.what());
    }
    if (!steht.empty() && steht != st.ID) {
      std::string angelegt;
      if (!st.Angelegt.empty()) {
        std::error_code ec;
        std::filesystem::remove(st.Angelegt, ec);
        angelegt = ec ? " (eben angelegt; nicht wieder entfernt: " + ec.message() + ")"
                      : " (eben angelegt und wieder entfernt)";
      }
      fatal("Die Datenbank ist für den Zusatzschlüssel " + steht + " eingerichtet, geladen ist aber " + st.Quelle +
            " mit der Kennung " + st.ID + angelegt + "." + alleServer);
    }
  }
  if (!st.Fehler.empty())
    log::line(log::kWarnung, st.Fehler +
              " - Zugangsdaten (Sicherungsprofile, E-Mail, Signaturschlüssel) werden ohne Zusatzschlüssel verschlüsselt.");
  appSchluesselPruefen(configPath, cfg, db);
}

// The hidden temporary files that writes cut off left in the folders of
// issued documents and labels: removed once older than a writer at work may
// leave one (a minute); answers the time of the youngest one left for being
// younger. A label file cut off while written stays such a file; its
// shipment was never recorded (the file comes first), so nothing names it.
constexpr std::chrono::seconds kSchreibrestAlter{60};
std::optional<std::filesystem::file_time_type> schreibresteEntfernen(const std::string& uploadsDir,
                                                                     const std::vector<const char*>& arten) {
  std::optional<std::filesystem::file_time_type> juengster;
  for (const char* art : arten) {
    try {
      for (const auto& p : uploadpath::SchreibresteEntfernen(uploadsDir, art, kSchreibrestAlter, &juengster))
        log::line(log::kHinweis, "Rest einer abgebrochenen Ausgabe entfernt: " + p);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Reste abgebrochener Ausgaben in ") + art + " nicht entfernt: " + e.what());
    }
  }
  return juengster;
}

// What processes killed in their work left behind: leases of processes
// that are gone (a backup profile would stay "busy" until they ran out)
// bank import runs that will never end, work folders of backup runs, and
// what cut off output of issued documents left in their folders. Each
// failure is logged; the start goes on. Answers the time of the youngest
// temporary file of a cut write that was too young to go yet.
std::optional<std::filesystem::file_time_type> absturzResteAufraeumen(const db::DB& db, const std::string& uploadsDir) {
  try {
    for (const auto& name : db::Lease::VerwaisteFreigeben(db))
      log::line(log::kHinweis, "Sperre „" + name + "“ eines beendeten Prozesses freigegeben");
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Sperren beendeter Prozesse nicht freigegeben: ") + e.what());
  }
  try {
    const int n = finance::BankImportRepository(db).AbgebrocheneLaeufeAufraeumen();
    if (n > 0) log::line(log::kWarnung, std::to_string(n) + " abgebrochene(r) Bankimport(e) als fehlgeschlagen vermerkt");
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abgebrochene Bankimporte nicht aufgeräumt: ") + e.what());
  }
  backup::alteArbeitsordnerEntfernen();
  std::optional<std::filesystem::file_time_type> juengster;
  try {
    juengster = betriebe::AusgabeordnerPruefen(db, uploadsDir).JuengsterRest;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Ablage der ausgestellten Belege nicht geprüft: ") + e.what());
  }
  if (auto j = schreibresteEntfernen(uploadsDir, {"paketscheine"}); j && (!juengster || *j > *juengster)) juengster = j;
  return juengster;
}

// A process killed less than a minute before this start left temporary
// files too young for the start's sweep to take (another writer may be at
// work on a young one): the sweep runs once more when the youngest of them
// has come of age, instead of waiting for the next start.
class Nachlese {
 public:
  Nachlese(std::string uploadsDir, std::optional<std::filesystem::file_time_type> juengster) {
    if (!juengster) return;
    const auto warten = *juengster + kSchreibrestAlter + std::chrono::seconds(1) -
                        std::filesystem::file_time_type::clock::now();
    t_ = std::thread([this, uploadsDir = std::move(uploadsDir), warten] {
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, std::max(warten, std::filesystem::file_time_type::duration::zero()), [this] { return ende_; }))
        return;
      lock.unlock();
      schreibresteEntfernen(uploadsDir, {"betriebe/invoices", "betriebe/dunnings", "paketscheine"});
    });
  }
  ~Nachlese() {
    if (!t_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      ende_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  Nachlese(const Nachlese&) = delete;
  Nachlese& operator=(const Nachlese&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ende_ = false;
  std::thread t_;
};

void fatal(const std::string& msg) {
  std::fflush(stdout);
  log::line(log::kFehler, msg);
  // Ends at once, also from a listener thread: no destructors run while
  // other threads still wait on process-wide state.
  std::fflush(nullptr);
  _exit(1);
}

void requestServiceStop() {
  std::lock_guard lock(stopMu);
  if (stopClosed) return;
  stopClosed = true;
  stopCv.notify_all();
}

int appMain(const std::vector<std::string>& args) {
  // Every mode may reverse postings (jobs, demo data, the server).
  betriebe::StornoFolgenEinrichten();
  // The "cron" sub-command: the first argument that is exactly "cron".
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "cron") continue;
    std::string job;
    std::vector<std::string> rest;
    for (size_t j = 0; j < args.size(); ++j) {
      if (j == i) continue;
      if (j == i + 1 && !startsWith(args[j], "-")) {
        job = args[j];
        continue;
      }
      rest.push_back(args[j]);
    }
    return runCronCLI(rest, job);
  }

  Flags f;
  FlagSet fs("kontorbuchhaus");
  defineFlags(fs, f);
  std::string msg;
  switch (fs.parse(args, msg)) {
    case FlagSet::Result::Help:
      std::fputs(msg.c_str(), stderr);
      return 0;
    case FlagSet::Result::Error:
      std::fputs(msg.c_str(), stderr);
      return 2;
    case FlagSet::Result::Ok:
      break;
  }

  // The service commands are taken before the flags are parsed; one that
  // gets here came in a form the service layer does not take (with "=").
  if (f.serviceInstall || f.serviceRemove || f.serviceStart || f.serviceStop)
    fatal("Die Dienstbefehle (-service-install/-remove/-start/-stop) nehmen keinen Wert an; bitte ohne \"=\" angeben.");

  if (f.newEncryptionKey) {
    unsigned char key[32];
    if (RAND_bytes(key, sizeof key) != 1) fatal("Zufallsquelle: RAND_bytes fehlgeschlagen");
    println(hexLower(std::string_view(reinterpret_cast<char*>(key), sizeof key)));
    return 0;
  }

  if (!f.workdir.empty() && ::chdir(f.workdir.c_str()) != 0)
    fatal("Arbeitsverzeichnis " + quote(f.workdir) + ": chdir " + f.workdir + ": " + std::strerror(errno));

  // With -workdir the folder given is where an earlier version counted
  // relative paths from (the folder chdir just made current).
  if (!f.workdir.empty()) {
    std::error_code ec;
    const std::string arbeitsordner = std::filesystem::current_path(ec).string();
    if (ec) fatal("Arbeitsverzeichnis " + quote(f.workdir) + ": " + ec.message());
    config::ArbeitsordnerSetzen(arbeitsordner);
  }
  const config::Config cfg = konfigurationLaden(f.config);
  // Whoever gives the command, what it writes belongs to the installation's
  // owner.
  alsEigentuemerArbeiten(cfg, f.config,
                         !(f.migrateStatus || f.schemaPruefen || f.migrate || f.check || f.setAdminPassword ||
                           !f.installChartFrame.empty() || f.demoData));

  db::DB db;
  try {
    db = db::Open(cfg);
  } catch (const std::exception& e) {
    fatal(std::string("Datenbank: ") + e.what());
  }
  struct Schliessen {
    db::DB& d;
    ~Schliessen() { d.close(); }
  } schliessen{db};

  if (f.migrateStatus) return migrateStatus(db);
  if (f.schemaPruefen) {
    schemaPruefen(db);
    return 0;
  }
  if (f.migrate) {
    migrate(db, cfg);
    return 0;
  }

  if (!f.check) {
    try {
      schema::offeneAktualisierungenEinspielen(db, cfg, schema::Migrations());
    } catch (const std::exception& e) {
      fatal(e.what());
    }
    offeneBetraegeNachtragen(db);
    // A database loaded from a dump without its triggers would let booked
    // records change: the missing ones are put back before anyone works.
    try {
      const auto neu = schema::FehlendeTriggerWiederherstellen(db);
      // Without their triggers the kept totals of the postings and the kept
      // counts of the documents missed what was written meanwhile: they are
      // set anew from the postings and the documents.
      const auto fehlteEiner = [&](const char* praefix) {
        for (const auto& name : neu)
          if (name.rfind(praefix, 0) == 0) return true;
        return false;
      };
      if (fehlteEiner(finance::kBuchungssummenTrigger)) {
        finance::BuchungssummenNeuAufbauen(db);
        log::line(log::kSchema, "Buchungssummen aus den Buchungen neu aufgebaut");
      }
      if (fehlteEiner(finance::kBankkontosummenTrigger)) {
        finance::BankkontosummenNeuAufbauen(db);
        log::line(log::kSchema, "Summen der Bankkonten aus den Buchungen neu aufgebaut");
      }
      if (fehlteEiner(betriebe::kBelegzahlenTrigger)) {
        betriebe::BelegzahlenNeuAufbauen(db);
        log::line(log::kSchema, "Belegzahlen aus den Belegen neu aufgebaut");
      }
      if (fehlteEiner(betriebe::kNummernteileTrigger)) {
        betriebe::NummernteileReparieren(db);
        log::line(log::kSchema, "Teile der Belegnummern aus den Belegen neu gesetzt");
      }
      if (fehlteEiner(betriebe::eingang::kEingangsteileTrigger)) {
        db::TextteileReparieren(db, betriebe::eingang::EingangsTextteile());
        log::line(log::kSchema, "Teile der Texte der Eingangsrechnungen aus den Rechnungen neu gesetzt");
      }
    } catch (const std::exception& e) {
      // A full disk of the database server keeps it from answering or
      // taking what the check needs: the program starts as on a full SQLite
      // disk (pages that read answer, writes get the full-disk page), and
      // the next start checks again.
      if (!speicherVoll(std::current_exception())) fatal(std::string("Datenbankschema: ") + e.what());
      log::line(log::kWarnung, std::string("Datenbankschema: Trigger nicht geprüft, der Speicherplatz des "
                                           "Datenbankservers ist voll (beim nächsten Start erneut): ") +
                                   e.what());
    }
  }
  std::string schemaNichtGeprueft;
  try {
    pruefung::ValidateSchema(db);
  } catch (const std::exception& e) {
    if (!speicherVoll(std::current_exception()))
      fatal(std::string("Datenbankschema: ") + e.what() +
            " (offene Aktualisierungen zeigt: kontorbuchhaus -config <datei> -migrate-status)");
    schemaNichtGeprueft = e.what();
    log::line(log::kWarnung, std::string("Datenbankschema nicht geprüft, der Speicherplatz des Datenbankservers ist "
                                         "voll (beim nächsten Start erneut): ") +
                                 e.what());
  }
  if (!f.check) statistikAktualisieren(db);

  if (f.check) {
    // Both keys against what the stored secrets were sealed with, as the
    // start compares them.
    zusatzschluesselEinrichten(f.config, cfg, db, true);
    long long users = 0;
    try {
      users = db.queryRow("SELECT COUNT(*) FROM users").get<long long>(0);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, std::string("Benutzer nicht gezählt: ") + ex.what());
      users = 0;
    }
    // The kept open amounts must say what the bookings say, and the
    // accounts they stand on what they add up to: in the structure of this
    // version. A database the update has not reached yet (a check before
    // the first start of a new program) lacks it; that is said, not failed.
    std::vector<std::string> offen;
    try {
      const schema::MigrationResult st = schema::MigrationStatus(db, schema::Migrations());
      offen = st.Pending;
      offen.insert(offen.end(), st.Nachgeholt.begin(), st.Nachgeholt.end());
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Stand der Aktualisierungen nicht prüfbar: ") + e.what());
    }
    // The checks of the kept figures read the structure of this version:
    // before its updates they cannot run, which is said in one line, not
    // met as a missing table.
    finance::OffeneBetraegeBefund befund;
    finance::AnlagenkontenBefund anlagen;
    int64_t summenAbweichungen = 0, bankSummenAbweichungen = 0;
    betriebe::NummernteileBefund nummernteile;
    std::vector<db::TextteilAbweichung> eingangsteile;
    // The return's input side and DATEV's incoming batch against the
    // journal, month by month: both read the postings, a difference names
    // the documents whose postings they read otherwise.
    constexpr size_t kGezeigt = 20;
    size_t vorsteuerAnzahl = 0, datevAnzahl = 0;
    std::vector<vat::VorsteuerAbweichung> vorsteuer;
    std::vector<steuerberater::EingangsAbweichung> datev;
    if (offen.empty()) {
      try {
        befund = finance::OffeneBetraegePruefen(db);
      } catch (const std::exception& e) {
        fatal(std::string("Offene Beträge nicht geprüft: ") + e.what());
      }
      // The asset register's values against the asset accounts they stand on.
      try {
        anlagen = finance::AnlagenkontenPruefen(db);
      } catch (const std::exception& e) {
        fatal(std::string("Anlagenverzeichnis nicht geprüft: ") + e.what());
      }
      // The kept counts and sums the lists and counters read (the documents'
      // groups, the open invoices by due date and per business, the supplier
      // invoices still to pay) against what the documents give.
      try {
        summenAbweichungen = betriebe::BelegzahlenAbweichungen(db);
      } catch (const std::exception& e) {
        fatal(std::string("Gehaltene Belegzahlen nicht geprüft: ") + e.what());
      }
      // The kept totals of the bank accounts' postings the bank accounts'
      // list reads, against the postings.
      try {
        bankSummenAbweichungen = finance::BankkontosummenAbweichungen(db);
      } catch (const std::exception& e) {
        fatal(std::string("Summen der Bankkonten nicht geprüft: ") + e.what());
      }
      // The kept parts of the documents' numbers the search by part of a
      // number reads, against the numbers.
      try {
        nummernteile = betriebe::NummernteileAbweichungen(db);
      } catch (const std::exception& e) {
        fatal(std::string("Teile der Belegnummern nicht geprüft: ") + e.what());
      }
      try {
        eingangsteile = db::TextteilAbweichungen(db, betriebe::eingang::EingangsTextteile());
      } catch (const std::exception& e) {
        fatal(std::string("Teile der Texte der Eingangsrechnungen nicht geprüft: ") + e.what());
      }
      try {
        std::vector<std::pair<int64_t, std::vector<std::string>>> monate;
        vorsteuer = vat::VorsteuerGegenJournal(db, kGezeigt, &vorsteuerAnzahl, &monate);
        datev = steuerberater::EingangsstapelGegenJournal(db, monate, kGezeigt, &datevAnzahl);
      } catch (const std::exception& e) {
        fatal(std::string("Vorsteuer der Voranmeldung und des DATEV-Rechnungseingangs nicht geprüft: ") + e.what());
      }
    } else {
      println("Offene Beträge, Anlagenverzeichnis, gehaltene Belegzahlen, Summen der Bankkonten, Teile der "
              "Belegnummern und der Texte der Eingangsrechnungen und Vorsteuer gegen das Journal nicht geprüft: " +
              std::to_string(offen.size()) + " Schema-Aktualisierung(en) stehen aus (" + join(offen, ", ") +
              "); der nächste Programmstart spielt sie ein (oder kontorbuchhaus -config <datei> -migrate), danach "
              "prüft -check auch diese.");
    }
    // The folder of issued files: files of final documents that an output
    // cut off before their record left there, which the next start records,
    // and files no document records.
    betriebe::AusgabeordnerBefund ablage;
    try {
      ablage = betriebe::AusgabeordnerPruefen(db, cfg.Paths.Uploads, false);
    } catch (const std::exception& e) {
      fatal(std::string("Ablage der ausgestellten Belege nicht geprüft: ") + e.what());
    }
    int code = 0;
    auto auflisten = [](const std::vector<std::string>& dateien) {
      for (size_t i = 0; i < dateien.size() && i < 20; ++i) println("  " + dateien[i]);
      if (dateien.size() > 20) println("  … und " + std::to_string(dateien.size() - 20) + " weitere");
    };
    if (!ablage.Nachgetragen.empty()) {
      println(std::to_string(ablage.Nachgetragen.size()) +
              " ausgestellte Datei(en) finalisierter Belege ohne Vermerk am Beleg (ihre Ausgabe wurde vor dem Vermerk "
              "abgebrochen):");
      auflisten(ablage.Nachgetragen);
      println("Abhilfe: der nächste Programmstart vermerkt sie bei ihren Belegen.");
      code = 1;
    }
    if (!ablage.OhneBeleg.empty()) {
      println(std::to_string(ablage.OhneBeleg.size()) +
              " Datei(en) ohne Beleg im Ablageordner der ausgestellten Belege (bitte prüfen; kein Beleg gibt sie aus):");
      auflisten(ablage.OhneBeleg);
    }
    if (summenAbweichungen > 0) {
      println(std::to_string(summenAbweichungen) +
              " Abweichung(en) der gehaltenen Belegzahlen (Anzahlen und Summen der Belege, der offenen Rechnungen nach "
              "Fälligkeit und der offenen Eingangsrechnungen) von den Belegen.");
      println("Abhilfe: kontorbuchhaus -config <datei> -migrate setzt sie aus den Belegen neu.");
      code = 1;
    }
    if (bankSummenAbweichungen > 0) {
      println(std::to_string(bankSummenAbweichungen) +
              " Abweichung(en) der gehaltenen Summen der Bankkonten (Buchungen je Bankkonto und Kontenpaar) von den "
              "Buchungen.");
      println("Abhilfe: kontorbuchhaus -config <datei> -migrate setzt sie aus den Buchungen neu.");
      code = 1;
    }
    if (nummernteile.Anzahl > 0) {
      println(std::to_string(nummernteile.Anzahl) +
              " Beleg(e), deren gehaltene Nummernteile (für die Suche nach einem Teil der Nummer) nicht zur Nummer "
              "passen:");
      auflisten(nummernteile.Belege);
      if (nummernteile.Anzahl > int64_t(nummernteile.Belege.size()))
        println("  … und " + std::to_string(nummernteile.Anzahl - int64_t(nummernteile.Belege.size())) + " weitere");
      println("Abhilfe: kontorbuchhaus -config <datei> -migrate setzt sie aus den Belegnummern neu.");
      code = 1;
    }
    if (!eingangsteile.empty()) {
      println(std::to_string(eingangsteile.size()) +
              " Eingangsrechnung(en), deren gehaltene Textteile (für die Suche nach einem Teil der Nummer, des "
              "Lieferanten, der Referenz oder der IBAN) nicht zu ihren Texten passen:");
      std::vector<std::string> namen;
      for (const auto& a : eingangsteile) {
        const std::string id = std::to_string(a.ID);
        namen.push_back(a.Text ? *a.Text + " (" + id + ")" : "(" + id + ")");
      }
      auflisten(namen);
      println("Abhilfe: kontorbuchhaus -config <datei> -migrate setzt sie aus den Rechnungen neu.");
      code = 1;
    }
    if (!schemaNichtGeprueft.empty()) {
      // No OK without the schema: what was checked and what was not.
      println("Geprüft: Konfiguration; offene Beträge von " + std::to_string(befund.Belege) + " Beleg(en) und " +
              std::to_string(befund.Eingangsrechnungen) + " Eingangsrechnung(en) und die Salden der " +
              std::to_string(befund.Konten) + " Konten, auf denen sie stehen.");
      println("Nicht geprüft: Datenbankschema, der Speicherplatz des Datenbankservers ist voll (" + schemaNichtGeprueft +
              ").");
      code = 1;
    }
    if (befund.AnzahlAbweichungen > 0) {
      println(std::to_string(befund.AnzahlAbweichungen) + " Abweichung(en) der offenen Beträge" +
              (befund.AnzahlAbweichungen > int64_t(befund.Abweichungen.size())
                   ? " (die ersten " + std::to_string(befund.Abweichungen.size()) + ")"
                   : "") +
              ":");
      for (const auto& a : befund.Abweichungen) println("  " + a.Text());
      println("Abhilfe: kontorbuchhaus -config <datei> -migrate setzt die offenen Beträge aus den Buchungen neu; eine "
              "Abweichung eines Kontos nennt Buchungen darauf, die zu keinem Beleg gehören.");
      code = 1;
    }
    if (vorsteuerAnzahl > 0) {
      println(std::to_string(vorsteuerAnzahl) + " Abweichung(en) der Umsatzsteuer-Voranmeldung vom Journal" +
              (vorsteuerAnzahl > vorsteuer.size() ? " (die ersten " + std::to_string(vorsteuer.size()) + ")" : "") +
              ":");
      for (const auto& a : vorsteuer) println("  " + a.Text());
      println("Abhilfe: die genannten Buchungen über ihren Beleg berichtigen (Storno und Neubuchung); die Voranmeldung "
              "liest die Steuerbuchungen der Eingangsbelege und die Vorsteuer der direkten Buchungen.");
      code = 1;
    }
    if (datevAnzahl > 0) {
      println(std::to_string(datevAnzahl) + " Abweichung(en) des DATEV-Rechnungseingangsstapels vom Journal" +
              (datevAnzahl > datev.size() ? " (die ersten " + std::to_string(datev.size()) + ")" : "") + ":");
      for (const auto& a : datev) println("  " + a.Text());
      println("Abhilfe: die Steuer der genannten Eingangsrechnungen in DATEV prüfen (Steuerschlüssel und Konten), "
              "eine ohne Buchungen übernommene Rechnung buchen.");
      code = 1;
    }
    if (!anlagen.Abweichungen.empty()) {
      println(std::to_string(anlagen.Abweichungen.size()) + " Abweichung(en) des Anlagenverzeichnisses von den Anlagenkonten:");
      for (const auto& a : anlagen.Abweichungen) println("  " + a.Text());
      println("Abhilfe: die fehlende Anschaffung, AfA oder Ausbuchung buchen (Inventarverwaltung, AfA-Lauf) oder die "
              "Buchung auf dem Anlagenkonto berichtigen.");
      code = 1;
    }
    if (code != 0) {
      println("Prüfung nicht bestanden: Konfiguration " + f.config + ", Datenbank " + db.dialect() + " (" +
              std::to_string(users) + " Benutzer)");
      std::fflush(stdout);
      return code;
    }
    println("OK: Konfiguration " + f.config + ", Datenbank " + db.dialect() + " (" + std::to_string(users) +
            " Benutzer)");
    return 0;
  }
  if (f.setAdminPassword) {
    try {
      std::string pw = f.adminPassword;
      if (pw.empty()) {
        const char* env = std::getenv("KH_ADMIN_PASSWORD");
        if (env) pw = env;
      }
      if (pw.empty()) pw = kennwortAbfragen();
      setAdminPasswordNonInteractive(db, f.adminUser, f.adminEmail, f.adminName, pw, f.adminPasswordTemporary);
    } catch (const std::exception& e) {
      fatal(e.what());
    }
    return 0;
  }
  if (!f.installChartFrame.empty()) {
    try {
      runInstallChartFrame(db, cfg.DB.Driver, toLower(f.installChartFrame));
    } catch (const std::exception& e) {
      fatal(e.what());
    }
    return 0;
  }
  if (f.demoData) {
    try {
      runDemoData(db, cfg.DB.Driver, cfg.Paths.Uploads);
    } catch (const std::exception& e) {
      fatal(e.what());
    }
    return 0;
  }

  // --- normal start ---------------------------------------------------------
  std::string tz = trim(cfg.App.Timezone);
  if (!tz.empty()) {
    std::string why;
    if (!zeitzoneSetzen(tz, why))
      log::line(log::kWarnung, "Zeitzone " + quote(tz) + " konnte nicht geladen werden: " + why);
  }
  const bool secure = startsWith(cfg.App.BaseURL, "https://");
  if (distinctChars(cfg.App.EncryptionKey) < 8)
    log::line(log::kWarnung, "app.encryption_key ist erratbar (zu wenige verschiedene Zeichen). Bitte mit "
              "'-new-encryption-key' einen zufälligen Schlüssel erzeugen und danach alle hinterlegten Zugangsdaten "
              "(Shop, Versand, PayPal, Sicherungsprofile, E-Mail) neu eingeben.");
  std::shared_ptr<auth::SessionManager> sessions;
  try {
    sessions = auth::NewSessionManager(cfg.App.EncryptionKey, cfg.Security.SessionLifetime, secure);
  } catch (const std::exception& e) {
    fatal(std::string(e.what()) + " (siehe app.encryption_key in " + f.config + ")");
  }
  zusatzschluesselEinrichten(f.config, cfg, db);
  shipping::SetzeDHLInstallation({cfg.Versand.DHLSandboxClientID, cfg.Versand.DHLSandboxClientSecret,
                                  cfg.Versand.DHLClientID, cfg.Versand.DHLClientSecret, cfg.Versand.DHLSandboxPasswort});
  korrekturSiegelEinrichten(db, cfg);
  mailAusDateiUebernehmen(db, cfg);
  sessions->SetMaxLifetime(std::max<int64_t>(0, cfg.Security.SessionMaxLifetime));
  auto authService = std::make_shared<auth::Service>(db, sessions, cfg.Security.MaxLoginAttempts,
                                                     cfg.Security.LockoutDuration, cfg.App.EncryptionKey);
  // So is what runs could not write into their history, those of the cron
  // command too: what waits is written now, or once the database takes it.
  nachtraegeOeffnen(db, cfg, f.config);
  audit::SetTrustedProxies(cfg.Security.TrustedProxies);
  flash::SetSecure(secure);

  {
    std::error_code ec;
    std::filesystem::create_directories(cfg.Paths.Uploads, ec);
    if (ec)
      fatal("Uploads-Verzeichnis " + quote(cfg.Paths.Uploads) + " konnte nicht angelegt werden: mkdir " +
            cfg.Paths.Uploads + ": " + ec.message());
  }
  // Failed sign-ins the database cannot take (a full disk) are kept in a
  // file of that database, so that a restart does not lift their lock: one
  // for every configuration of the database. Held failures in the file
  // earlier versions kept beside a MariaDB configuration move into it.
  {
    const std::string datei = auth::SperrenDateiDerDatenbank(db, db.isSQLite() ? cfg.DB.SQLite.Path : "",
                                                             cfg.Paths.Uploads, cfg.DB.MariaDB.Host,
                                                             cfg.DB.MariaDB.Port, cfg.DB.MariaDB.Name);
    const std::string frueher =
        db.isSQLite() ? datei
                      : auth::SperrenDateiPfad("", std::filesystem::path(f.config).parent_path().string(),
                                               cfg.DB.MariaDB.Host, cfg.DB.MariaDB.Port, cfg.DB.MariaDB.Name);
    std::error_code ec;
    const bool umziehen = frueher != datei && std::filesystem::exists(frueher, ec);
    if (umziehen) authService->SperrenDateiOeffnen(frueher);
    authService->SperrenDateiOeffnen(datei);
    if (umziehen) {
      if (std::filesystem::remove(frueher, ec))
        log::line(log::kHinweis, "Anmeldesperren-Datei " + frueher + " in " + datei + " übernommen");
      else
        log::line(log::kWarnung, "Frühere Anmeldesperren-Datei " + frueher + " nicht entfernt: " + ec.message() +
                                     " (ihre Einträge stehen schon in " + datei + ")");
    }
  }

  // Signals are taken by waitForShutdown's waiter thread, never by a worker.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  // Standard accounts of every business for the chart in use and today's rates.
  try {
    std::string chart = settings::Get(db, "chart_frame", "");
    auto rates = settings::VatRateRepository(db).RatePercentList("");
    int64_t n = betriebe::Repository(db).KontenNachprovisionieren(chart, rates);
    if (n > 0) log::line(log::kInfo, "Standardkonten bei " + std::to_string(n) + " Betrieb(en) ergänzt");
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Standardkonten der Betriebe konnten nicht ergänzt werden: ") + e.what());
  }

  // Units are shared by every business: the standard ones once for the installation.
  try {
    int n = betriebe::UnitRepository(db).EnsureStandardUnits();
    if (n > 0) log::line(log::kInfo, std::to_string(n) + " Standard-Einheit(en) ergänzt");
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Standard-Einheiten konnten nicht ergänzt werden: ") + e.what());
  }

  // Labels and cancellations a previous run left on their way: no request
  // of this process runs yet, so none of them will finish. The documents
  // take new labels, and the shipment list shows what became of them.
  try {
    shipping::VerwaisteVorgaengeAbschliessen(db, {.BeimStart = true});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abgebrochene Paketscheine nicht vermerkt: ") + e.what());
  }

  // The payment providers' addresses, before the first request uses them.
  finance::PaypalEndpunkteSetzen({cfg.Zahlungsdienste.PaypalLive, cfg.Zahlungsdienste.PaypalSandbox,
                                  cfg.Zahlungsdienste.CAFile});
  finance::SumupEndpunktSetzen({cfg.Zahlungsdienste.Sumup, cfg.Zahlungsdienste.CAFile});
  shop::MarktplatzEndpunkteSetzen({cfg.Marktplaetze.AmazonAnmeldung, cfg.Marktplaetze.AmazonAPI,
                                   cfg.Marktplaetze.EbayAPI, cfg.Marktplaetze.EbayAnmeldung, cfg.Marktplaetze.CAFile});
  web::setzeGeocodeDienst(cfg.Kartendienst.Adresse, cfg.Kartendienst.CAFile);

  Nachlese nachlese(cfg.Paths.Uploads, absturzResteAufraeumen(db, cfg.Paths.Uploads));

  // Every page's template now, so that a broken one stops the start here;
  // the pages keep their sets from their first view on. What the check
  // builds goes back to the system as it is dropped.
  sysinfo::FreiesGleichZurueckgeben();
  try {
    web::alleSeitenVorlagenPruefen();
  } catch (const std::exception& e) {
    fatal(std::string("Templates: ") + e.what());
  }
  std::unique_ptr<web::Server> srv;
  try {
    srv = web::NewServer(db, db.dialect(), authService, sessions, secure, cfg.Paths.Uploads,
                         cfg.Security.PasswordMinLength, cfg.App.EncryptionKey, cfg.Paths.Backups, cfg.App.BaseURL);
  } catch (const std::exception& e) {
    fatal(std::string("Server: ") + e.what());
  }
  srv->ConfigPath = f.config;
  if (db.isSQLite()) srv->DatenbankDatei = cfg.DB.SQLite.Path;
  // Stock bookings report to the shops through the debounced report, set
  // before the first request can book.
  static ShopBestand shopBestand([db, key = cfg.App.EncryptionKey] { return shop::shopBestandLauf(db, key); });
  betriebe::BestandGeaendert = [] { shopBestand.ShopBestandAnstossen(); };
  // A deleted draft or line gives its subscription periods back.
  betriebe::AboZeitraeumeFreigeben = subscriptions::ReleaseBilledPeriods;
  // Finalised invoices make their subscriptions; invoices and payments
  // activate them and take the activation back.
  subscriptions::AboEreignisseEinrichten();
  srv->Bereiche = web::alleBereiche();
  // The built-in shipping notification text, before the first request reads it.
  web::versandmailVorgabeSetzen();

  // The scheduled receipt transfer makes missing PDFs and e-invoices of
  // sales documents through the server's document output.
  cronjobs::SetBelegUebergabe([db, srvp = srv.get(), key = cfg.App.EncryptionKey, uploads = cfg.Paths.Uploads] {
    belegexport::Umgebung u{db, key, uploads, [srvp](int64_t id) { return web::ensureDocumentPDF(*srvp, id); },
                            [srvp](int64_t id) { return web::ensureDocumentXRechnung(*srvp, id); },
                            belegexport::MailPerKonto(db)};
    auto [text, ok] = belegexport::BelegUebergabeAutomatik(u, uhr::jetzt());
    return cronjobs::Ergebnis{text, ok};
  });

  // The daily subscription billing finalises, mails and queues through the
  // server's document output.
  cronjobs::SetAboAutomatik([srvp = srv.get()] {
    auto [text, ok] = web::AboAutomatikLauf(*srvp);
    return cronjobs::Ergebnis{text, ok};
  });

  // The daily rental billing, through the same document output.
  cronjobs::SetMieteAutomatik([srvp = srv.get()] {
    auto [text, ok] = web::MieteAutomatikLauf(*srvp);
    return cronjobs::Ergebnis{text, ok};
  });

  // The scheduled shop synchronisation uploads Amazon invoices with the
  // server's document PDF; set before the scheduler starts.
  shop::RechnungsPDFHookSetzen([srvp = srv.get()](int64_t id) { return web::AmazonRechnungsPDF(*srvp, id); });

  // SQLite: the write-ahead log is reset whenever the database is quiet and
  // never grows past its bound (db/wal.h).
  std::optional<db::WalPflege> walPflege;
  if (db.isSQLite()) walPflege.emplace(db, cfg.DB.SQLite.Path);

  scheduler::Scheduler sched;
  sched.DB = db;
  sched.Dialect = db.dialect();
  sched.BackupDir = cfg.Paths.Backups;
  sched.ConfigPath = f.config;
  sched.EncryptionKeyHex = cfg.App.EncryptionKey;
  sched.UploadsDir = cfg.Paths.Uploads;
  sched.Start();

  // What the start built and dropped (every page's templates escaped, the
  // schema checked and updated from the schema archive) goes back to the
  // system: the server at rest holds what it keeps, not what its start
  // passed through.
  schema::archivLoslassen();
  sysinfo::FreiesZurueckgeben();

  // HTTPS first: while it runs, the plain listener only sends every request
  // over to it, so that no sign-in and no cookie travel in the clear.
  auto https = startHTTPS(cfg, srv->Router());
  httpd::Handler klartext = srv->Router();
  if (https) klartext = https->klartextHandler(cfg, std::move(klartext));
  auto http = startPlainHTTP(cfg, db, std::move(klartext));
  if (cfg.App.OpenBrowser) openBrowser("http://" + cfg.App.Bind);
  std::vector<std::shared_ptr<Listener>> listeners{http};
  if (https) listeners.push_back(https);
  waitForShutdown(listeners);
  sched.Stop();
  srv->shopRueckmeldungBeenden();
  // A running audit export holds the server and writes its archive: it
  // ends before the process does.
  web::auditExportsAbwarten();
  return 0;
}

}  // namespace kh::cmd
