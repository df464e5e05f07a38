/*
 * Serves the backup area of the web interface: it shows the paged history, makes and streams
 * archives, deletes entries, stores the local retention rule and sends a fresh copy of the
 * database. Handlers that read form fields first pass backupFormular, call the backup functions
 * and then answer with a 303 redirect, the outcome travelling as flash messages. The two downloads
 * open their file before they set a header, so a failure up to that point can still become an
 * error answer. Lasting state lives in the database and the folders held by Server; nothing is
 * kept here between requests.
 */
#include "flash/flash.h"
#include "web/sicherung/backup_seite.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "auth/service.h"
#include "backup/archiv.h"
#include "backup/aufbewahrung.h"
#include "backup/lauf.h"
#include "backup/profil.h"
#include "backup/protokoll.h"
#include "backup/teile.h"
#include "backup/ziele.h"
#include "common/log.h"
#include "common/tempdatei.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "dbdump/dbdump.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/dateiname.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace fs = std::filesystem;

namespace {

// Rows per history page. The query and the page count both use it and have to agree, or the page
// links would not match the rows shown.
constexpr int64_t kProSeite = 20;

// The division runs in double, so 1572864 bytes give 1.5 and not a truncated 1.
std::string mb(int64_t bytes) { return fmtde::Num(double(bytes) / 1024.0 / 1024.0, 2); }

// The page with its message box (and a warning beside it), as a 303
// redirect; the messages go as one-shot flashes.
void zurueck(httpd::Request& r, httpd::Response& w, const std::string& art, const std::string& text,
             const std::string& warnung = "", const std::string& anker = "") {
  // The outcome comes first and the warning second; an empty warnung adds no second box.
  std::vector<flash::Message> m{{art, text}};
  if (!warnung.empty()) m.push_back({"warning", warnung});
  flash::SetAlle(w, r, m);
  // The 303 makes the browser fetch the page with GET, so a reload does not send the form again.
  // The anchor is appended as it stands and must bring its own "#".
  httpd::redirect(w, r, "/backup" + anker, 303);
}


// Turns one stored destination into its label. "profile2:sftp" gives slot 2 and the kind "sftp",
// which is looked up among the target kinds and becomes "Profil 2 · SFTP (SSH)". Slot 0 means no
// profile; that case and a kind not in the list both fall through to the trimmed text.
std::string zielText(const std::string& ziel) {
  std::string t = trim(ziel);
  if (t == "local") return "lokal";
  if (int slot = backup::ProfilSlotAusZiel(t)) {
    // Without a colon, substr starts exactly at the end of the string, which is allowed and gives
    // an empty kind instead of an exception.
    std::string art = backup::NormalisiereZielart(t.substr(t.find(':') == std::string::npos ? t.size() : t.find(':') + 1));
    for (const auto& z : backup::ZielArten())
      if (z.Wert == art) return "Profil " + std::to_string(slot) + " · " + z.Label;
  }
  return t;
}

// A type outside these three is shown as stored, so an entry with one still has a readable row.
std::string typText(const std::string& t) {
  if (t == "full") return "Vollständig";
  if (t == "database") return "Datenbank";
  if (t == "documents") return "Dokumente";
  return t;
}

}  // namespace

// Has to run before form fields are read, since parseForm fills them. When it returns false the
// callers return at once and write nothing more, because the answer, such as the 400 here, has
// already been given.
bool backupFormular(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    r.parseForm();
  } catch (const std::exception&) {
    w.writeHeader(400);
    w.write("ungültige Anfrage");
    return false;
  }
  return formularPruefen(s, w, r);
}

void handleBackupPage(Server& s, httpd::Request& r, httpd::Response& w) {
  // A missing or non-numeric page counts as 1, and zero or a negative number is raised to 1. The
  // upper end is not limited here: with 45 entries, page=99 still shows the last five rows because
  // ListLogSeite brings the page back into range.
  int64_t seite = httpd::atoiOder(ersterWert(r.query(), "page"), 1);
  if (seite < 1) seite = 1;
  std::vector<backup::LogEntry> eintraege;
  int64_t gesamt = 0;
  // A failed read of the history is only logged. The list stays empty and the total 0, and the
  // handler goes on to build the page.
  try {
    std::tie(eintraege, gesamt) = backup::ListLogSeite(s.DB, seite, kProSeite);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Backup-Verlauf: ") + e.what());
  }
  // Rounds up: 45 entries give (45 + 19) / 20 = 3 pages. An empty history gives 19 / 20 = 0, which
  // max lifts to 1 so that there is still a first page.
  int64_t seiten = std::max<int64_t>(1, (gesamt + kProSeite - 1) / kProSeite);
  tmpl::List zeilen;
  for (const auto& e : eintraege) {
    tmpl::Map m;
    m["ID"] = e.ID;
    m["Datum"] = e.CreatedAt;
    m["Typ"] = typText(e.BackupType);
    // A run that made no file shows none ("FAILED" is the history's mark
    // for it, not a name).
    m["FileName"] = e.FileName == "FAILED" ? std::string("–") : e.FileName;
    m["PartCount"] = e.PartCount;
    tmpl::List teile;
    // Single parts are listed only for a successful local archive of more than one part; for other
    // entries the list stays empty.
    if (e.PartCount > 1 && e.Lokal() && !e.Fehlgeschlagen())
      for (int64_t i = 1; i <= e.PartCount; ++i) {
        char buf[8];
        // Part 1 becomes ".001". The buffer holds the dot, up to six digits and the closing zero;
        // snprintf cuts off anything longer instead of writing past the end.
        std::snprintf(buf, sizeof buf, ".%03d", int(i));
        tmpl::Map t;
        t["Nummer"] = i;
        t["Text"] = std::string(buf);
        teile.push_back(tmpl::Value(std::move(t)));
      }
    m["Teile"] = tmpl::Value(std::move(teile));
    m["Location"] = e.Location.value_or("");
    m["Groesse"] = e.FileSize ? mb(*e.FileSize) + " MB" : std::string("–");
    tmpl::List ziele;
    // One entry can name several destinations separated by commas. Blank pieces, such as the one
    // after a trailing comma, are skipped.
    for (const auto& t : split(e.Destination, ','))
      if (!trim(t).empty()) {
        tmpl::Map z;
        z["Text"] = zielText(t);
        z["Lokal"] = trim(t) == "local";
        ziele.push_back(tmpl::Value(std::move(z)));
      }
    m["Ziele"] = tmpl::Value(std::move(ziele));
    m["Encrypted"] = e.Encrypted;
    m["Erfolg"] = !e.Fehlgeschlagen();
    m["Status"] = e.Fehlgeschlagen() ? "Fehlgeschlagen" : "Erfolgreich";
    m["ErrorMessage"] = e.ErrorMessage.value_or("");
    m["Note"] = e.Note.value_or("");
    // Runs started by the scheduler are stored without a user, so a missing name is shown as
    // "Cron".
    m["Benutzer"] = e.CreatedBy.value_or("Cron");
    // The counterpart of the part list above: a whole-file download is offered for at most one
    // part, and a failed or purely external entry gets neither.
    m["Herunterladbar"] = e.Lokal() && !e.Fehlgeschlagen() && e.PartCount <= 1;
    m["Lokal"] = e.Lokal();
    zeilen.push_back(tmpl::Value(std::move(m)));
  }
  PageData d;
  d["LogEntries"] = tmpl::Value(std::move(zeilen));
  d["LogTotal"] = gesamt;
  d["Seite"] = seite;
  d["Pagination"] = paginationVM(seite, seiten, gesamt, "/backup?");
  int64_t aktiv = 0;
  for (const auto& p : backup::LoadProfiles(s.DB, s.EncryptionKey)) aktiv += p.Enabled ? 1 : 0;
  d["ActiveProfileCount"] = aktiv;
  backup::Aufbewahrung a = backup::LokaleAufbewahrung(s.DB);
  tmpl::Map regel;
  regel["Modus"] = a.Modus;
  regel["Anzahl"] = a.Anzahl;
  regel["Tage"] = a.Tage;
  d["LokaleAufbewahrung"] = tmpl::Value(std::move(regel));
  tmpl::List arten;
  for (const auto& x : backup::Aufbewahrungsarten()) {
    tmpl::Map m;
    m["Wert"] = x.Wert;
    m["Label"] = x.Label;
    arten.push_back(tmpl::Value(std::move(m)));
  }
  d["Aufbewahrungsarten"] = tmpl::Value(std::move(arten));
  tmpl::List inhalte;
  for (const auto& x : backup::ManuelleInhalte()) {
    tmpl::Map m;
    m["Value"] = x.Value;
    m["Label"] = x.Label;
    inhalte.push_back(tmpl::Value(std::move(m)));
  }
  d["ManualContentOptions"] = tmpl::Value(std::move(inhalte));
  // With an error_code the call returns an empty path on failure instead of throwing, so an
  // unusable temp folder leaves the field blank and does not cost the page.
  std::error_code ec;
  d["TempDir"] = fs::temp_directory_path(ec).string();
  seitenMeldungen(w, r, d);
  // render takes d by move, so everything the template needs must have been put in before this
  // call.
  render(s, w, r, "backup_page", std::move(d));
}

void handleBackupCreateArchive(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!backupFormular(s, r, w)) return;
  // the content is one the page offers; none chosen is the full backup
  std::string inhalt = trim(r.postFormValue("backup_type"));
  if (inhalt.empty()) inhalt = "full";
  std::vector<std::string> inhalte;
  for (const auto& x : backup::ManuelleInhalte()) inhalte.push_back(x.Value);
  if (std::find(inhalte.begin(), inhalte.end(), inhalt) == inhalte.end()) {
    // The message uses the label the form shows for the field, so the user can find it; the fixed
    // text is the fallback when the page has no such label.
    const auto labels = seitenLabels("backup_page", r.path);
    const auto l = labels.find("backup_type");
    return zurueck(r, w, "error",
                   "„" + (l == labels.end() ? std::string("Backup-Typ") : l->second) + "“: «" + inhalt +
                       "» ist keiner der möglichen Werte (" + join(inhalte, ", ") + ").");
  }
  // A password counts only together with the "encrypt" tick. A tick with an empty password gives
  // an empty string as well, and the archive is then made unencrypted.
  std::string passwort = r.postFormValue("encrypt").empty() ? "" : r.postFormValue("password");
  const auth::User* u = userFromContext(r);
  backup::LokalesErgebnis e;
  try {
    // The archive is made within the request, so the answer waits until it is finished. A request
    // without a user passes 0 as the ID.
    e = backup::LokaleSicherung(s.DB, s.Dialect, s.BackupDir, s.UploadsDir, s.ConfigPath, inhalt, passwort,
                                u ? u->ID : 0);
  } catch (const std::exception& x) {
    return zurueck(r, w, "error", std::string("Backup fehlgeschlagen: ") + x.what());
  }
  // Reached only after a successful run, so a failed one leaves no "create" record through this
  // call.
  protokollieren(s, r, "create", "backup", "");
  std::string text = "Backup erstellt: " + e.Archiv.Name + " (" + mb(e.Archiv.Size) + " MB)";
  if (e.Archiv.Teile.size() >= 2)
    text += ", aufgeteilt in " + std::to_string(e.Archiv.Teile.size()) + " Teile zu höchstens 1024 MB";
  if (e.Geloescht > 0) text += ". Aufbewahrung: " + std::to_string(e.Geloescht) + " ältere Sicherung(en) gelöscht";
  text += ".";
  // A run can succeed and still carry a warning; it then appears beside the success message.
  zurueck(r, w, "success", text, e.Warnung);
}

void handleBackupHistoryDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  std::optional<backup::LogEntry> e;
  try {
    e = backup::GetLogEntry(s.DB, *id);
  } catch (const std::exception& x) {
    // After a failed read e stays empty, so the user gets the same "Nicht gefunden." as for an
    // entry that does not exist.
    log::line(log::kFehler, std::string("Backup-Verlauf: ") + x.what());
  }
  if (!e) return zurueck(r, w, "error", "Nicht gefunden.");
  if (!e->Lokal())
    return zurueck(r, w, "error",
                   "Diese Sicherung liegt nur am externen Ziel des Profils und lässt sich hier nicht herunterladen.");
  std::unique_ptr<httpd::DateiInhalt> datei;
  std::string name;
  try {
    // A missing or non-numeric "teil" is passed as 0. Asking for part 9 of a one-part archive ends
    // in the catch below, as a deleted file does. The name is copied out because the bindings end
    // with the try block.
    auto [pfad, n] = backup::LokaleDatei(s.BackupDir, *e, httpd::atoiOder(ersterWert(r.query(), "teil"), 0));
    name = n;
    datei = httpd::dateiOeffnen(pfad);
  } catch (const std::exception&) {
    return zurueck(r, w, "error", "Datei nicht mehr vorhanden.");
  }
  protokollieren(s, r, "download", "backup", std::to_string(*id));
  // A single part is not a complete archive, so from two parts on the type is plain binary
  // whatever the name ends in. Otherwise the ending decides, with ZIP as the remaining case.
  std::string typ = e->PartCount >= 2        ? "application/octet-stream"
                    : endsWith(name, ".db")  ? "application/x-sqlite3"
                    : endsWith(name, ".sql") ? "application/sql"
                                             : "application/zip";
  w.header().set("Content-Type", typ);
  w.header().set("Content-Disposition", dispositionKopf("attachment", name));
  w.header().set("X-Content-Type-Options", "nosniff");
  httpd::serveContent(w, r, *datei, datei->mtime());
}

namespace {

std::string kuerzen(const std::string& t) {
  // 1500 code points, then " …".
  size_t punkte = 0, i = 0;
  for (; i < t.size() && punkte < 1500; ++punkte) {
    unsigned char c = t[i];
    // The lead byte tells how long a UTF-8 character is, so the cut falls between characters. "ä"
    // starts with 0xC3, and 0xC3 >> 5 is 6: two bytes, one code point.
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  }
  // A last character that is cut short can push i past the end; the >= covers this and returns the
  // text whole.
  return i >= t.size() ? t : t.substr(0, i) + " …";
}

// Each entry succeeds or fails on its own, so one request can end with a success, a warning and an
// error message together. The caller must have checked the ids and pass a local address for the
// redirect.
void loeschen(Server& s, httpd::Request& r, httpd::Response& w, const std::vector<int64_t>& ids, bool nurVerlauf,
              const std::string& ruecksprung) {
  std::vector<std::string> geloescht, notizen, fehler;
  bool ohneRecht = false;
  for (const auto& e : backup::SicherungenLoeschen(s.DB, s.EncryptionKey, s.BackupDir, ids, nurVerlauf)) {
    // An entry that has no file is named by its number, for example "Eintrag #7", because "FAILED"
    // would not tell the user which one it was.
    std::string name = e.Datei.empty() || e.Datei == "FAILED" ? "Eintrag #" + std::to_string(e.ID) : e.Datei;
    if (e.OK) {
      geloescht.push_back(name);
      if (!e.Meldung.empty()) notizen.push_back(name + ": " + e.Meldung);
      protokollieren(s, r, "delete", "backup", std::to_string(e.ID));
    } else {
      fehler.push_back(name + ": " + e.Meldung);
      // One missing permission among the failures is enough to add the advice below, and it is
      // added once.
      ohneRecht = ohneRecht || e.KeineBerechtigung;
    }
  }
  std::vector<flash::Message> teile;
  if (!geloescht.empty()) {
    std::string t = nurVerlauf ? (geloescht.size() == 1
                                      ? "Verlaufseintrag entfernt (die Datei am Speicherort bleibt unberührt)."
                                      : std::to_string(geloescht.size()) +
                                            " Verlaufseinträge entfernt (die Dateien an den Speicherorten bleiben unberührt).")
                               : (geloescht.size() == 1 ? "Backup gelöscht: " + geloescht[0] + "."
                                                        : std::to_string(geloescht.size()) + " Backups gelöscht.");
    teile.push_back({"success", t});
  }
  if (!notizen.empty()) teile.push_back({"warning", kuerzen("Hinweis: " + join(notizen, " · "))});
  if (!fehler.empty()) {
    std::string t = std::to_string(fehler.size()) + " Backup(s) NICHT gelöscht – die Einträge bleiben im Verlauf. " +
                    join(fehler, " · ");
    if (ohneRecht)
      t += " Dem Konto am Ziel fehlt die Berechtigung zum Löschen; bitte die Rechte am Server anpassen oder die Datei "
           "dort von Hand entfernen.";
    teile.push_back({"error", kuerzen(t)});
  }
  flash::SetAlle(w, r, teile);
  httpd::redirect(w, r, ruecksprung, 303);
}

// Takes the user back to the page of the history the form came from: "3" gives "/backup?page=3",
// while 1, an empty or an unreadable value gives plain "/backup". The form must already be parsed.
std::string backupZurueck(httpd::Request& r) {
  int64_t seite = httpd::atoiOder(trim(r.postFormValue("page")), 1);
  return seite <= 1 ? "/backup" : "/backup?page=" + std::to_string(seite);
}

}  // namespace

void handleBackupHistoryDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  // an entry that is not there: nothing to delete, nothing to log
  std::optional<backup::LogEntry> eintrag;
  try {
    eintrag = backup::GetLogEntry(s.DB, *id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Sicherungseintrag " + std::to_string(*id) + " laden");
  }
  if (!eintrag) return nichtGefunden(w);
  loeschen(s, r, w, {*id}, false, "/backup");
}

void handleBackupHistoryDeleteBatch(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!backupFormular(s, r, w)) return;
  std::vector<int64_t> ids;
  // Non-numeric, zero and negative ids are dropped, so "ids=x&ids=-1" counts as nothing selected.
  // Repeated ids stay in the list and are left to SicherungenLoeschen.
  if (auto it = r.postForm.find("ids"); it != r.postForm.end())
    for (const auto& v : it->second) {
      int64_t n = httpd::atoiOder(trim(v), 0);
      if (n > 0) ids.push_back(n);
    }
  // This string hides the function of the same name for the rest of the handler, so messages go
  // through weiterMitMeldung here.
  std::string zurueck = backupZurueck(r);
  if (ids.empty()) return weiterMitMeldung(w, r, zurueck, "error", "Keine Sicherung ausgewählt.");
  loeschen(s, r, w, ids, r.postFormValue("nur_verlauf") == "1", zurueck);
}

void handleBackupLocalRetention(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!backupFormular(s, r, w)) return;
  // Mode, count and days by the rules of their settings, as a settings
  // file is held to them; an empty count or day field keeps the default.
  try {
    // Pairs each form field with the setting whose rules apply. A violation throws Invalid before
    // anything is stored.
    einstellungenPruefen(r, "backup_page",
                         {{"keep_mode", "backup_local_keep_mode"},
                          {"keep_count", "backup_local_keep_count"},
                          {"keep_days", "backup_local_keep_days"}});
  } catch (const Invalid& e) {
    return zurueck(r, w, "error", e.what(), "", "#aufbewahrung");
  }
  // Reads one figure, with the default for an empty field: an empty "keep_count" is stored as 10.
  // The final check also turns zero or a negative result into the default.
  auto zahl = [&](const char* feld, int64_t standard) {
    const std::string key = std::string("backup_local_") + feld;
    int64_t v = httpd::atoiOder(trim(einstellungsWert(key, r.postFormValue(feld))), standard);
    return v > 0 ? v : standard;
  };
  try {
    backup::LokaleAufbewahrungSpeichern(s.DB, r.postFormValue("keep_mode"), zahl("keep_count", 10),
                                        zahl("keep_days", 30));
  } catch (const std::exception& e) {
    return zurueck(r, w, "error", std::string("Speichern fehlgeschlagen: ") + e.what());
  }
  protokollieren(s, r, "update", "backup_settings", "lokal");
  // The rule is read back from the database, so the message describes what was stored and not what
  // was typed.
  std::string text = "Aufbewahrung lokaler Sicherungen gespeichert: " + backup::LokaleAufbewahrung(s.DB).Beschreibung() + ".";
  if (r.postFormValue("jetzt_anwenden") == "1") {
    auto [n, warnung] = backup::LokalAufraeumen(s.DB, s.BackupDir);
    text += " Sofort angewandt: " + std::to_string(n) + " Sicherung(en) gelöscht.";
    if (!warnung.empty()) return zurueck(r, w, "success", text, warnung, "#aufbewahrung");
  } else {
    text += " Sie wird nach jeder neuen lokalen Sicherung angewandt.";
  }
  zurueck(r, w, "success", text, "", "#aufbewahrung");
}

void handleBackupDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  std::tm tm = uhr::lokal(std::time_t(uhr::jetztSekunden()));
  char stempel[32];
  std::strftime(stempel, sizeof stempel, "%Y-%m-%d_%H%M", &tm);
  bool sqlite = s.Dialect == db::kSQLite;
  std::string name = std::string("kontorbuchhaus-backup-") + stempel + (sqlite ? ".db" : ".sql");
  // The copy is made in full before anything is sent, so a failed copy or
  // dump answers with its error and never looks like a finished download.
  std::string ordner;
  try {
    ordner = backup::Arbeitsordner();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Arbeitsordner der Sicherung anlegen");
  }
  // Removes the work folder on each way out of the handler. It is declared before datei, and
  // locals are destroyed in reverse order, so the file is closed before its folder goes.
  struct Weg {
    std::string o;
    ~Weg() { backup::ArbeitsordnerEntfernen(o); }
  } weg{ordner};
  std::string pfad = ordner + (sqlite ? "/kh-backup-kopie.db" : "/kh-backup-kopie.sql");
  try {
    // SQLite writes a consistent, compacted copy and refuses a target file that already has
    // content, so this name must still be unused in the folder.
    if (sqlite) s.DB.exec("VACUUM INTO ?", {pfad});
    else dbdump::DumpMariaDBInDatei(s.DB, pfad);
  } catch (const std::exception&) {
    // the copy is written into the temporary folder
    return fehlerAntwort(s, w, r, sqlite ? "Sicherung erstellen (VACUUM INTO)" : "Sicherung erstellen (MariaDB-Dump)", {},
                         tempdatei::imOrdner(std::current_exception()));
  }
  std::unique_ptr<httpd::DateiInhalt> datei;
  try {
    datei = httpd::dateiOeffnen(pfad);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Sicherungsdatei öffnen");
  }
  w.header().set("Content-Type", sqlite ? "application/x-sqlite3" : "application/sql; charset=utf-8");
  w.header().set("Content-Disposition", dispositionKopf("attachment", name));
  w.header().set("X-Content-Type-Options", "nosniff");
  // Recorded once the copy has been made and opened, before sending; an aborted transfer therefore
  // still counts as a download.
  protokollieren(s, r, "download", "backup", "");
  httpd::serveContent(w, r, *datei, datei->mtime());
}

}  // namespace kh::web
