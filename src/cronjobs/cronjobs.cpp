#include "cronjobs/cronjobs.h"
#include "subscriptions/subscriptions.h"
#include "shop/connection.h"
#include "shop/sync.h"

#include <ctime>
#include <mutex>

#include "auth/crypto.h"
#include "backup/lauf.h"
#include "backup/profil.h"
#include "belegexport/automatik.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "geheim/geheim.h"
#include "settings/settings.h"
#include "common/uhr.h"
#include "betriebe/eingang/postfach.h"
#include "finance/anlagen/dauerbuchungen.h"
#include "finance/pop3_accounts.h"
#include "fmtde/fmtde.h"

namespace kh::cronjobs {
namespace {

std::mutex hookMu;
Hook aboHook, belegHook, mieteHook;

Hook hookLesen(const Hook& h) {
  std::lock_guard lock(hookMu);
  return h;
}

void hookSetzen(Hook& h, Hook neu) {
  std::lock_guard lock(hookMu);
  h = std::move(neu);
}

// The jobs whose work a program part installs (subscription and rental
// billing, the receipt transfer) are installed by the running server only:
// they make invoices and their files through the server's document output.
// Elsewhere (the "cron" command) such a job points to the running service
// instead of pretending to have run.
const char* const kKeinDienst =
    "Nicht verfügbar: Der Programmdienst läuft nicht in diesem Prozess. Bitte über den laufenden Dienst anstoßen "
    "(eingebauter Zeitplaner oder Cron-URL).\n";

// A job whose work a program part installs: without it the job says so.
Ergebnis hookAufgabe(const Hook& slot, const std::string& kopf) {
  Hook h = hookLesen(slot);
  if (!h) return {kopf + kKeinDienst, false};
  return h();
}

std::string datumKopf(const std::string& titel) {
  return "=== " + titel + " ===\nDatum: " + zeitText(uhr::jetzt()) + "\n\n";
}

std::string mebibyte(int64_t bytes) { return fmtde::Num(double(bytes) / 1024.0 / 1024.0, 2); }

Ergebnis runBackup(const db::DB& pool, const std::string& dialect, const std::string& backupDir) {
  std::string kopf = datumKopf("Backup (lokal)");
  backup::LokalesErgebnis r;
  try {
    r = backup::Datenbanksicherung(pool, dialect, backupDir);
  } catch (const std::exception& e) {
    if (errorIs<LaeuftBereits>(std::current_exception())) throw;
    return {kopf + "ERROR: " + e.what() + "\n", false};
  }
  std::string b = kopf + "Datei: " + r.Archiv.Name + "\nGröße: " + mebibyte(r.Archiv.Size) + " MB\n";
  if (r.Archiv.Teile.size() >= 2)
    b += "Aufgeteilt in " + std::to_string(r.Archiv.Teile.size()) + " Teile (" + r.Archiv.Name + ".001 ...)\n";
  if (r.Geloescht > 0) b += "Aufbewahrung: " + std::to_string(r.Geloescht) + " alte Sicherung(en) gelöscht\n";
  if (!r.Warnung.empty()) b += "WARNUNG: " + r.Warnung + "\n";
  return {b + "\nStatus: OK\n", true};
}

Ergebnis runBackupProfile(const db::DB& pool, const std::string& dialect, const std::string& backupDir,
                          const std::string& uploadsDir, const std::string& configPath, const std::string& key,
                          int64_t n) {
  std::string kopf = datumKopf("Backup-Profil " + std::to_string(n));
  if (n < 1 || n > backup::kProfilAnzahl)
    return {kopf + "ERROR: Ungültiges Profil (erlaubt: 1-" + std::to_string(backup::kProfilAnzahl) + ")\n", false};
  backup::RunResult r;
  try {
    r = backup::RunProfile(pool, dialect, backupDir, uploadsDir, configPath, key, n, 0);
  } catch (const std::exception& e) {
    if (errorIs<LaeuftBereits>(std::current_exception())) throw;
    return {kopf + "ERROR: " + e.what() + "\n", false};
  }
  std::string b = kopf + "Profil: " + r.ProfileName + "\nDatei: " + r.Filename + "\nGröße: " + mebibyte(r.Size) +
                  " MB\n";
  if (r.Teile >= 2) b += "Aufgeteilt in " + std::to_string(r.Teile) + " Teile\n";
  if (r.Geloescht > 0) b += "Aufbewahrung: " + std::to_string(r.Geloescht) + " alte Sicherung(en) am Ziel gelöscht\n";
  if (!r.Hinweis.empty()) b += "WARNUNG: " + r.Hinweis + "\n";
  return {b + "\nStatus: OK\n", true};
}

// Today's local date as year-month-day.
std::string cronHeute() {
  return uhr::heuteISO();
}

// The daily business tasks: overdue invoices marked, the due recurring
// bookings of every business marked for automatic booking, then the shop
// synchronisation, which this build does not contain yet and which says so;
// the job succeeds with the shop synchronisation.
// The due shop connections pull and import their orders.
Ergebnis runShop(const db::DB& pool, const std::string& dialect, const std::string& key) {
  shop::SyncErgebnis r = shop::runShopSync(pool, dialect, key, uhr::jetzt());
  return {"=== Shop-Abgleich ===\n" + (r.Bericht.empty() ? std::string("Keine Shop-Verbindung fällig.\n") : r.Bericht),
          r.OK};
}

Ergebnis runBetriebTasks(const db::DB& pool, const std::string& dialect, const std::string& key) {
  std::string fehler;
  int64_t markiert = 0;
  try {
    markiert = pool.exec("UPDATE `documents` SET `status` = 'overdue' WHERE `is_locked` = 1 AND `document_type` = "
                         "'invoice' AND `status` IN ('open', 'sent') AND `due_date` IS NOT NULL AND `due_date` < ? "
                         "AND `total_gross` > COALESCE(`paid_amount`, 0)",
                         {cronHeute()})
                   .rowsAffected;
  } catch (const std::exception& e) {
    markiert = 0;
    fehler = std::string("FEHLER beim Markieren überfälliger Rechnungen: ") + e.what() + "\n";
  }
  // A step that failed makes the run a failure: the scheduler shows it as
  // such and tries again, instead of an "ok" with the failure inside.
  bool ok = fehler.empty();
  std::string bericht = "=== Betriebliche Aufgaben ===\n" + fehler + "Überfällige Rechnungen markiert: " +
                        std::to_string(markiert) + "\n";
  try {
    finance::DauerbuchungErgebnis d =
        finance::DauerbuchungRepository(pool).BucheAlleFaelligen(std::nullopt, cronHeute(), true, 0);
    bericht += "Wiederkehrende Buchungen: " + std::to_string(d.Gebucht) + " gebucht (" + fmtde::Money(d.Summe) + ")\n";
    for (const auto& f : d.Fehler) bericht += "FEHLER wiederkehrende Buchung: " + f + "\n";
    for (const auto& h : d.Hinweise) bericht += "HINWEIS wiederkehrende Buchung: " + h + "\n";
    if (!d.Fehler.empty()) ok = false;
  } catch (const std::exception& e) {
    bericht += std::string("FEHLER wiederkehrende Buchungen: ") + e.what() + "\n";
    ok = false;
  }
  Ergebnis shop = runShop(pool, dialect, key);
  return {bericht + shop.Bericht, ok && shop.OK};
}

// The mailbox runs: one line per account, success only when every
// account's run succeeded. "pop3_fetch" takes every active account,
// "pop3_auto" those whose interval is due.
Ergebnis runPop3(const db::DB& pool, const std::string& key, const std::string& uploadsDir, bool automatisch) {
  const std::string kopf = automatisch ? "=== pop3_auto ===\n" : "=== pop3_fetch ===\n";
  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(pool, uploadsDir);
  std::optional<std::map<int64_t, betriebe::eingang::Pop3FetchResult>> ergebnisse;
  if (automatisch) {
    std::vector<int64_t> ids;
    try {
      ids = finance::FaelligePop3Konten(pool, uhr::jetzt());
    } catch (const std::exception& e) {
      return {kopf + "FEHLER: " + e.what() + "\n", false};
    }
    ergebnisse = betriebe::eingang::FetchPop3Accounts(pool, key, uploadsDir, repo, ids);
  } else {
    ergebnisse = betriebe::eingang::FetchAllActivePop3Accounts(pool, key, uploadsDir, repo);
  }
  if (!ergebnisse || ergebnisse->empty()) return {kopf + "Keine aktiven POP3-Konten konfiguriert.\n", true};
  std::string bericht = kopf;
  bool ok = true;
  for (const auto& [id, r] : *ergebnisse) {
    // an account whose run another holds is fetched by that run
    bericht += "Konto #" + std::to_string(id) + ": " +
               (r.OK ? "OK" : r.LaeuftBereits ? "übersprungen" : "FEHLER") + " - " + r.Message + "\n";
    ok = ok && (r.OK || r.LaeuftBereits);
  }
  return {bericht, ok};
}

Ergebnis ausfuehren(const db::DB& pool, const std::string& dialect, const std::string& backupDir,
                    const std::string& configPath, const std::string& aktion, int64_t profil, const std::string& key,
                    const std::string& uploadsDir) {
  if (aktion == "pop3_fetch") return runPop3(pool, key, uploadsDir, false);
  if (aktion == "pop3_auto") return runPop3(pool, key, uploadsDir, true);
  if (aktion == "backup" || aktion == "backup_local") return runBackup(pool, dialect, backupDir);
  if (aktion == "backup_profile") return runBackupProfile(pool, dialect, backupDir, uploadsDir, configPath, key, profil);
  if (aktion == "betrieb_tasks") return runBetriebTasks(pool, dialect, key);
  if (aktion == "shop_sync") return runShop(pool, dialect, key);
  if (aktion == "subscription_refresh") {
    // The upkeep reports no failure of its own: what cannot be changed is
    // logged and left for the next run.
    subscriptions::RefreshStatuses(pool);
    return {"=== Abo-Statuspflege ===\nOK: Status aktualisiert.\n", true};
  }
  if (aktion == "subscription_auto") return hookAufgabe(aboHook, "=== Automatische Abo-Abrechnung ===\n");
  if (aktion == "beleg_uebergabe")
    return hookAufgabe(belegHook, "=== Belegübergabe an den Steuerberater ===\n");
  if (aktion == "rental_auto") return hookAufgabe(mieteHook, "=== Vermietung: automatische Abrechnung ===\n");
  return {"ERROR: unbekannte Aktion " + quote(aktion) + "\n", false};
}

}  // namespace

const std::vector<std::string>& Aktionen() {
  static const std::vector<std::string> namen{
      "pop3_fetch",        "pop3_auto",       "backup",     "backup_local",
      "backup_profile",    "betrieb_tasks",   "shop_sync",  "subscription_refresh",
      "subscription_auto", "beleg_uebergabe", "rental_auto"};
  return namen;
}

bool IsValidAction(std::string_view name) {
  for (const auto& a : Aktionen())
    if (a == name) return true;
  return false;
}

namespace {
constexpr const char* kTokenSetting = "backup_cron_token";
}  // namespace

std::string TokenLesen(const db::DB& pool, const std::string& appKey) {
  std::string gespeichert = settings::Get(pool, kTokenSetting, "");
  if (gespeichert.empty()) return "";
  if (!gespeichert.starts_with("v2:")) {
    // from before the token was sealed
    try {
      TokenSpeichern(pool, appKey, gespeichert);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Cron-Token versiegeln: ") + e.what());
    }
    return gespeichert;
  }
  try {
    auto g = geheim::Oeffnen(appKey, kTokenSetting, gespeichert);
    if (g.NeuVersiegeln) TokenSpeichern(pool, appKey, g.Klartext);
    return g.Klartext;
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Cron-Token nicht lesbar: ") + e.what());
    return "";
  }
}

void TokenSpeichern(const db::DB& pool, const std::string& appKey, const std::string& token) {
  settings::SetWithCategory(pool, kTokenSetting, geheim::Versiegeln(appKey, kTokenSetting, token), "backup");
}

bool TokenValid(const db::DB& pool, const std::string& appKey, const std::string& token) {
  std::string gespeichert = TokenLesen(pool, appKey);
  if (gespeichert.empty() || token.empty() || gespeichert.size() != token.size()) return false;
  return auth::constantTimeEqual(gespeichert, token);
}

void SetAboAutomatik(Hook hook) { hookSetzen(aboHook, std::move(hook)); }
void SetBelegUebergabe(Hook hook) { hookSetzen(belegHook, std::move(hook)); }
void SetMieteAutomatik(Hook hook) { hookSetzen(mieteHook, std::move(hook)); }

Ergebnis Uebersprungen(const std::string& aktion, const std::string& grund) {
  return {"=== " + aktion + " ===\nÜbersprungen: " + grund +
              " – dieser Aufruf hat nichts getan; der laufende Lauf erledigt die Arbeit.\n",
          true, true};
}

namespace {

// The lease's name: one per piece of work, whichever job name starts it.
std::string jobSperrName(const std::string& aktion, int64_t profil) {
  if (aktion == "pop3_fetch" || aktion == "pop3_auto") return "job_pop3";
  if (aktion == "backup" || aktion == "backup_local") return "job_backup";
  if (aktion == "backup_profile") return "job_backup_profile_" + std::to_string(profil);
  return "job_" + aktion;
}

}  // namespace

std::optional<db::Laufsperre> JobSperre(const db::DB& pool, const std::string& aktion, int64_t profil) {
  return db::Laufsperre::Nehmen(pool, jobSperrName(aktion, profil));
}

Ergebnis JobBelegt(const db::DB& pool, const std::string& aktion, int64_t profil) {
  // A run at work does the work: a skip that names it. One that gives no
  // sign of life does not, so nothing is done and that is a failure, with
  // the time its lease runs out.
  const db::Leasehalter h = db::Laufsperre::Halter(pool, jobSperrName(aktion, profil));
  if (h.Lebt) return Uebersprungen(aktion, "dieser Auftrag " + h.Text());
  return {"=== " + aktion + " ===\nFEHLER: nicht gestartet: den Auftrag " + h.Text() + ".\n", false};
}

Ergebnis DispatchGesperrt(const db::DB& pool, const std::string& dialect, const std::string& backupDir,
                          const std::string& configPath, const std::string& encryptionKeyHex,
                          const std::string& uploadsDir, const std::string& aktion, int64_t profil) {
  // A job body that throws (a hook of the web server, a subsystem) must not
  // take its caller down: the scheduler goes on with the next job, the
  // cron endpoint answers its request.
  try {
    return ausfuehren(pool, dialect, backupDir, configPath, aktion, profil, encryptionKeyHex, uploadsDir);
  } catch (const std::exception& e) {
    // The work's own lease is held by a run of a page (a backup, the
    // billing started by hand): that run does it.
    if (errorIs<LaeuftBereits>(std::current_exception())) return Uebersprungen(aktion, e.what());
    return {"=== " + aktion + " ===\nFEHLER: Aufgabe abgebrochen: " + e.what() + "\n", false};
  } catch (...) {
    // reported in the job's answer, which the scheduler logs
    return {"=== " + aktion + " ===\nFEHLER: Aufgabe abgebrochen\n", false};
  }
}

void SperreVermerken(Ergebnis& r, std::optional<db::Laufsperre>& sperre, const std::string& ohneSperre) {
  if (r.Spaeter) return;
  if (sperre) {
    if (sperre->Bestaetigen()) return;
    r.OK = false;
    r.Bericht += "FEHLER: " + sperre->Verlust() +
                 " – ein zweiter Lauf kann dieselbe Arbeit gleichzeitig getan haben; bitte sein Ergebnis prüfen.\n";
    return;
  }
  if (!ohneSperre.empty())
    r.Bericht += "WARNUNG: ohne Sperre gelaufen (" + ohneSperre + "); ein zweiter Lauf war nicht ausgeschlossen.\n";
}

Ergebnis Dispatch(const db::DB& pool, const std::string& dialect, const std::string& backupDir,
                  const std::string& configPath, const std::string& encryptionKeyHex,
                  const std::string& uploadsDir, const std::string& aktion, int64_t profil) {
  std::optional<db::Laufsperre> sperre;
  std::string ohneSperre;
  try {
    sperre = JobSperre(pool, aktion, profil);
    if (!sperre) return JobBelegt(pool, aktion, profil);
  } catch (const std::exception& e) {
    // The lease cannot be written (a full disk, a lost connection): the
    // job's own writes meet the same failure, and its own history (a
    // backup's) records it, so it is started and says what failed.
    log::line(log::kWarnung, "Auftrag " + aktion + ": Sperre nicht geschrieben, der Lauf meldet selbst: " + e.what());
    ohneSperre = anzeigeText(e);
  }
  Ergebnis r = DispatchGesperrt(pool, dialect, backupDir, configPath, encryptionKeyHex, uploadsDir, aktion, profil);
  SperreVermerken(r, sperre, ohneSperre);
  return r;
}

bool AboAutomatikFaellig(const db::DB& pool) {
  try {
    auto row = pool.queryRow(
        "SELECT COUNT(*) FROM `subscriptions` WHERE COALESCE(`auto_billing`, 0) = 1 AND `status` IN ('aktiv', "
        "'offen', 'gekuendigt')");
    return row.get<int64_t>(0) > 0;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abo-Automatik: fällige Abos nicht lesbar, kein Lauf: ") + e.what());
    return false;
  }
}

bool MieteAutomatikFaellig(const db::DB& pool) {
  try {
    if (pool.queryOpt("SELECT 1 FROM `rental_contracts` WHERE `status` IN ('active', 'returned') AND `billing_mode` "
                      "IN ('weekly', 'monthly', 'quarterly', 'yearly', 'on_return') LIMIT 1"))
      return true;
  } catch (const db::DBError&) {
    // the rental tables come with the rental module: without them the settings alone may ask for a run
  }
  try {
    return pool.queryOpt("SELECT 1 FROM `rental_settings` WHERE `auto_interval` <> 'off' LIMIT 1").has_value();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Miet-Automatik: Einstellungen nicht lesbar, kein Lauf: ") + e.what());
    return false;
  }
}

bool BelegUebergabeFaellig(const db::DB& pool, Zeit now) { return belegexport::Faellig(pool, now); }

// The shop connections keep their own intervals.
bool ShopSyncFaellig(const db::DB& pool, Zeit now) {
  try {
    return !shop::Repository(pool, "").DueForAutoSync(now).empty();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Shop-Abgleich: fällige Verbindungen nicht lesbar: ") + e.what());
    return false;
  }
}

bool Pop3Faellig(const db::DB& pool, Zeit now) {
  try {
    return !finance::FaelligePop3Konten(pool, now).empty();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Fällige POP3-Konten: ") + e.what());
    return false;
  }
}

std::string zeitText(Zeit t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm = uhr::lokal(tt);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace kh::cronjobs
