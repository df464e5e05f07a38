/*
 * Shows and saves the settings of the built-in scheduler and supplies the global cron token. A
 * page view first fetches or creates the token, then gathers the settings, the weekdays and the
 * last run of each job for the template. A save parses the form, checks it and its times, and only
 * then writes the settings that the next view reads back. Both handlers share nothing in memory;
 * they meet in the settings store.
 */
#include "web/sicherung/zeitplan.h"

#include "auth/service.h"
#include "backup/ziele.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "cronjobs/cronjobs.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "scheduler/scheduler.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/render.h"
#include "web/server.h"
#include "web/verwaltung/settings.h"
#include "web/zugriff.h"

namespace kh::web {

std::string ensureBackupCronToken(Server& s) {
  std::string t = cronjobs::TokenLesen(s.DB, s.EncryptionKey);
  // A stored token is kept, so cron addresses already in use go on working; only an empty one
  // leads to a new token.
  if (!t.empty()) return t;
  auto neu = randomHexToken(24);
  if (!neu) return "";
  try {
    // Stored before it is returned: otherwise the page would show an address whose token the store
    // does not know.
    cronjobs::TokenSpeichern(s.DB, s.EncryptionKey, *neu);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Cron-Token speichern: ") + e.what());
    return "";
  }
  return *neu;
}

std::vector<int> tageAusFormular(httpd::Request& r, const std::string& feld) {
  std::vector<int> v;
  auto it = r.form.find(feld);
  if (it == r.form.end()) return v;
  for (const auto& roh : it->second) {
    std::string t = trim(roh);
    // Exactly one digit from 1 to 7 counts after trimming; anything else is dropped without an
    // error. Sent as 5, 1, 5, 9 the result is 5, 1, 5: duplicates and order stay.
    if (t.size() == 1 && t[0] >= '1' && t[0] <= '7') v.push_back(t[0] - '0');
  }
  return v;
}

namespace {

// When the scheduler tries a failed job again, as the page says it.
std::string wiederholungText(Server& s, const std::string& key, uhr::Zeitpunkt jetzt) {
  if (key == "shop_sync" || key == "pop3_fetch") return "Wird im Takt der Verbindung erneut versucht.";
  const auto wann = scheduler::naechsterVersuch(s.DB, key);
  // No recorded time, or one already reached, means the next cycle takes the job.
  if (!wann || *wann <= jetzt) return "Wird in der nächsten Minute erneut versucht.";
  // The day is named only when it differs: at 23:58 a try due at 00:06 is given with its date.
  if (uhr::zeitText(*wann, "%Y-%m-%d") == uhr::zeitText(jetzt, "%Y-%m-%d"))
    return "Nächster Versuch um " + uhr::zeitText(*wann, "%H:%M") + " Uhr.";
  return "Nächster Versuch am " + uhr::zeitText(*wann, "%d.%m.%Y") + " um " + uhr::zeitText(*wann, "%H:%M") + " Uhr.";
}

}  // namespace

void handleZeitplanSeite(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  const bool darf = auth::Can(u, "settings");
  // Runs before the rights are looked at, so a reader's visit can create the token too and is told
  // that one is set.
  std::string token = ensureBackupCronToken(s);
  PageData d;
  // The global token starts every job and every profile without a session:
  // only those who may change the settings see it.
  d["DarfAendern"] = darf;
  d["TokenGesetzt"] = !token.empty();
  if (darf) {
    const std::string basis = httpd::oeffentlicheAdresse(r, s.BaseURL);
    d["BackupCronURL"] = basis + "/cron/backup?token=" + token;
    // An empty token gives an empty short form here, since substr from 0 is valid on an empty
    // string.
    d["CronTokenShort"] = token.substr(0, 6);
  }
  // Without the built-in scheduler nothing here tries a failed job again.
  const bool aktiv = settings::Get(s.DB, "scheduler_enabled", "0") == "1";
  d["SchedulerEnabled"] = aktiv;
  d["SchedulerBackupTime"] = settings::Get(s.DB, "scheduler_backup_time", "");
  std::vector<int> tage = backup::TageAusText(settings::Get(s.DB, "scheduler_backup_days", ""));
  tmpl::List wochentage;
  for (const auto& t : backup::Wochentage()) {
    tmpl::Map m;
    m["Wert"] = int64_t(t.Wert);
    m["Kurz"] = t.Kurz;
    m["Lang"] = t.Lang;
    m["Aktiv"] = std::find(tage.begin(), tage.end(), t.Wert) != tage.end();
    wochentage.push_back(tmpl::Value(std::move(m)));
  }
  d["Wochentage"] = tmpl::Value(std::move(wochentage));
  d["SchedulerBetriebTime"] = settings::Get(s.DB, "scheduler_betrieb_time", "");
  d["SchedulerAboTime"] = scheduler::AboUhrzeit(s.DB);
  d["SchedulerMieteTime"] = scheduler::MieteUhrzeit(s.DB);
  scheduler::Scheduler sch;
  sch.DB = s.DB;
  // Taken once, so that all rows below are measured against the same moment.
  const auto jetzt = uhr::jetzt();
  tmpl::List laeufe;
  // The keys select the stored runs and the retry wording, the order is that of the rows; only the
  // labels are free to change.
  for (const auto& [key, label] : std::vector<std::pair<std::string, std::string>>{
           {"backup", "Sicherung"},
           {"betrieb_tasks", "Betriebsaufgaben"},
           {"shop_sync", "Shop-Abgleich"},
           {"pop3_fetch", "Postfachabruf"},
           {"subscription_auto", "Automatische Abo-Abrechnung"},
           {"rental_auto", "Abrechnung der Vermietung"}}) {
    auto [wann, ergebnis] = sch.LetzterLaufAnzeige(key);
    tmpl::Map m;
    m["Label"] = label;
    m["When"] = wann;
    m["Result"] = ergebnis;
    // A failed run is shown as failed, with when the scheduler tries it
    // again: a daily job after 1, 2, 4, … minutes, the shop and mailbox
    // fetches at the interval of their connection.
    const bool fehler = ergebnis.starts_with("Fehler");
    m["Failed"] = fehler;
    if (fehler && aktiv) m["Retry"] = wiederholungText(s, key, jetzt);
    laeufe.push_back(tmpl::Value(std::move(m)));
  }
  d["SchedulerRuns"] = tmpl::Value(std::move(laeufe));
  render(s, w, r, "system_zeitplan", std::move(d));
}

void handleSchedulerSave(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    r.parseForm();
  } catch (const std::exception&) {
    w.writeHeader(400);
    w.write("ungültige Anfrage");
    return;
  }
  if (!formularPruefen(s, w, r)) return;
  // the times by their rule, named as the page labels them: "25:61" is no
  // time of day and is not replaced by the default without a word
  static const std::vector<std::string> zeiten = {"scheduler_backup_time", "scheduler_betrieb_time",
                                                  "scheduler_abo_time", "scheduler_rental_time"};
  try {
    // Checked before anything is written, so one bad time such as 24:00 also keeps the switch and
    // the weekdays from being stored.
    einstellungenPruefen(r, "system_zeitplan", {}, &zeiten);
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", std::string("Zeitplan nicht gespeichert: ") + e.what());
    return httpd::redirect(w, r, "/system/zeitplan", 303);
  }
  std::vector<std::pair<std::string, std::string>> werte = {
      {"scheduler_enabled", trim(r.postFormValue("scheduler_enabled")).empty() ? "0" : "1"},
      {"scheduler_backup_time", einstellungsWert("scheduler_backup_time", trim(r.postFormValue("scheduler_backup_time")))},
      {"scheduler_backup_days", backup::TageAlsText(tageAusFormular(r, "scheduler_backup_days"))},
      {"scheduler_betrieb_time", einstellungsWert("scheduler_betrieb_time", trim(r.postFormValue("scheduler_betrieb_time")))},
      {"scheduler_abo_time", einstellungsWert("scheduler_abo_time", trim(r.postFormValue("scheduler_abo_time")))},
      {"scheduler_rental_time", einstellungsWert("scheduler_rental_time", trim(r.postFormValue("scheduler_rental_time")))},
  };
  for (const auto& [k, v] : werte) {
    try {
      settings::SetWithCategory(s.DB, k, v, "scheduler");
    } catch (const std::exception& e) {
      // The log names the key that failed, the user gets only the general message.
      log::line(log::kFehler, "Zeitplan speichern (" + k + "): " + e.what());
      flash::Set(w, r, "error", "Der Zeitplan konnte nicht gespeichert werden.");
      httpd::redirect(w, r, "/system/zeitplan", 303);
      return;
    }
  }
  // Reached only after every value was stored, so refused or failed saves leave no such entry.
  protokollieren(s, r, "update", "scheduler", "zeitplan");
  flash::Set(w, r, "success", "Zeitplan gespeichert.");
  httpd::redirect(w, r, "/system/zeitplan", 303);
}

}  // namespace kh::web
