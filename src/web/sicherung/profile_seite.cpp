/*
 * Builds the settings page of the backup profiles and answers its four forms: save, connection
 * test, run now and clear. Each form handler takes the slot from the path, lets backupFormular
 * accept the request, hands the work to the backup module and ends in a redirect that carries its
 * messages as flashes. Saving and testing share two steps: profilEingabePruefen refuses bad
 * fields, then eingabe turns the form into a ProfileInput. That order matters, because eingabe
 * quietly puts defaults in place of numbers it cannot read.
 */
#include "flash/flash.h"
#include "web/sicherung/profile_seite.h"

#include "web/sicherung/backup_seite.h"

#include <algorithm>
#include <tuple>

#include "auth/service.h"
#include "backup/archiv.h"
#include "backup/aufbewahrung.h"
#include "backup/lauf.h"
#include "backup/profil.h"
#include "backup/verbindungstest.h"
#include "backup/ziele.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "geheim/geheim.h"
#include "httpd/helpers.h"
#include "schema/regel.h"
#include "web/anfrage.h"
#include "web/render.h"
#include "web/server.h"
#include "web/sicherung/zeitplan.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {


// The profile's part of the page open, scrolled to it.
std::string ruecksprung(int64_t slot) { return "?open=" + std::to_string(slot) + "#profile-" + std::to_string(slot); }

// The page with the messages as one-shot flashes (the warning after the
// main message), the address with no text of them.
void weiter(httpd::Request& r, httpd::Response& w, const std::string& art, const std::string& text,
            const std::string& ziel = "", const std::string& warnung = "") {
  std::vector<flash::Message> m{{art, text}};
  if (!warnung.empty()) m.push_back({"warning", warnung});
  flash::SetAlle(w, r, m);
  // 303 makes the browser fetch the page with GET, so a reload does not send the form again.
  // `ziel` is appended as it is and must bring its own "?" or "#": slot 2 gives
  // /backup/settings?open=2#profile-2.
  httpd::redirect(w, r, "/backup/settings" + ziel, 303);
}


// On an empty result the not-found answer is already written, so the caller must return without
// touching the response. With nurGueltige the slot must lie in 1 to kProfilAnzahl; without it any
// integer passes, which lets a run on slot 6 report that this profile is not set up.
std::optional<int64_t> platz(httpd::Request& r, httpd::Response& w, bool nurGueltige) {
  auto slot = r.pathInt("slot");
  if (!slot || (nurGueltige && (*slot < 1 || *slot > backup::kProfilAnzahl))) {
    nichtGefunden(w);
    return std::nullopt;
  }
  return slot;
}

// A browser sends nothing for an unticked checkbox, so presence decides: any non-empty value
// counts as ticked, even "0".
bool flag(httpd::Request& r, const char* feld) { return !r.postFormValue(feld).empty(); }
// For names, hosts and paths, where blanks at the ends are typing slips. Passwords are read with
// postFormValue directly, since a blank may belong to them.
std::string feld(httpd::Request& r, const char* f) { return trim(r.postFormValue(f)); }

// Refuses nothing itself, so it must run after profilEingabePruefen; otherwise a mistyped number
// would be stored as its default without a word.
backup::ProfileInput eingabe(httpd::Request& r) {
  backup::ProfileInput in;
  in.Name = feld(r, "profile_name");
  in.Type = r.postFormValue("profile_type");
  in.ScheduleTime = feld(r, "profile_schedule_time");
  // in its stored form ("7:30" as 07:30); what is none is refused by the check
  if (const auto u = schema::UhrzeitLesen(in.ScheduleTime)) in.ScheduleTime = *u;
  // Days may come in any order and with strays: 3, 8, 1 and x end up stored as 1 and 3.
  in.ScheduleDays = tageAusFormular(r, "profile_schedule_days");
  in.Enabled = flag(r, "profile_enabled");
  in.FTPHost = feld(r, "profile_host");
  std::string port = feld(r, "profile_port");
  // Digits only and at most nine of them, so stoll can neither fail nor overflow. Anything else
  // gives 0, which leaves the choice to the kind of target: an ftps profile saved with an empty
  // port gets 21.
  in.FTPPort = !port.empty() && port.find_first_not_of("0123456789") == std::string::npos && port.size() < 10
                   ? std::stoll(port)
                   : 0;
  in.FTPPath = feld(r, "profile_path");
  if (in.FTPPath.empty()) in.FTPPath = "/";
  in.FTPSSL = flag(r, "profile_ssl");
  in.TLSOhnePruefung = flag(r, "profile_tls_unverified");
  // Slashes at the end are cut off one by one, so an address ending in "/dav//" is kept as "/dav".
  in.WebDAVURL = feld(r, "profile_url");
  while (!in.WebDAVURL.empty() && in.WebDAVURL.back() == '/') in.WebDAVURL.pop_back();
  // FTPS and WebDAV share one pair of form fields; the kind decides which pair of the profile they
  // fill. Every kind other than ftps takes the second branch.
  if (in.Type == "ftps") {
    in.FTPUsername = feld(r, "profile_username");
    in.FTPPassword = r.postFormValue("profile_password");
  } else {
    in.WebDAVUsername = feld(r, "profile_username");
    in.WebDAVPassword = r.postFormValue("profile_password");
  }
  // The page shows only whether a password is stored, never the password, so an empty field does
  // not mean it should go; this box says so explicitly.
  in.ClearPassword = flag(r, "profile_password_clear");
  in.SFTPHost = feld(r, "profile_sftp_host");
  in.SFTPPort = httpd::atoiOder(feld(r, "profile_sftp_port"), 22);
  in.SFTPPath = feld(r, "profile_sftp_path");
  in.SFTPUsername = feld(r, "profile_sftp_username");
  in.SFTPPassword = r.postFormValue("profile_sftp_password");
  in.SMBHost = feld(r, "profile_smb_host");
  in.SMBPort = httpd::atoiOder(feld(r, "profile_smb_port"), 445);
  in.SMBShare = feld(r, "profile_smb_share");
  in.SMBPath = feld(r, "profile_smb_path");
  in.SMBUsername = feld(r, "profile_smb_username");
  in.SMBPassword = r.postFormValue("profile_smb_password");
  in.SMBDomain = feld(r, "profile_smb_domain");
  in.LokalOrdner = feld(r, "profile_local_folder");
  in.NextcloudURL = feld(r, "profile_nc_url");
  in.NextcloudFolder = feld(r, "profile_nc_folder");
  in.NextcloudAuth = feld(r, "profile_nc_auth");
  in.NextcloudUsername = feld(r, "profile_nc_username");
  in.NextcloudPassword = r.postFormValue("profile_nc_password");
  in.NextcloudShareLink = feld(r, "profile_nc_share_link");
  in.NextcloudSharePassword = r.postFormValue("profile_nc_share_password");
  in.KeepMode = r.postFormValue("profile_keep_mode");
  in.KeepCount = httpd::atoiOder(feld(r, "profile_keep_count"), 10);
  in.KeepDays = httpd::atoiOder(feld(r, "profile_keep_days"), 30);
  in.Content = r.postFormValue("profile_content");
  in.EncryptPassword = r.postFormValue("profile_encrypt_password");
  in.ClearEncrypt = flag(r, "profile_encrypt_clear");
  in.RegenerateToken = flag(r, "profile_regenerate_token");
  in.ForgetFingerprint = flag(r, "profile_forget_fingerprint");
  return in;
}

// The choices and figures of the form before anything is stored, each
// refused one named as the page labels it: a kind, content or retention
// mode the page does not offer, a port that is none, a count or day
// figure out of its range. What is left empty takes the default.
void profilEingabePruefen(httpd::Request& r) {
  // The label the page uses wins over the text passed along with the field: a bad
  // profile_keep_mode is reported as „Alte Sicherungen am Ziel löschen“, not as „Aufbewahrung“.
  const Feldlabels label("backup_settings", r.path);
  // Collected rather than thrown one at a time, so a form with the mode "woechentlich" and the
  // port "abc" gets both messages at once, in the order of the checks below.
  std::vector<std::string> fehler;
  auto wahl = [&](const char* feld, const char* sonst, const std::vector<std::string>& werte) {
    const std::string v = trim(r.postFormValue(feld));
    if (!v.empty() && std::find(werte.begin(), werte.end(), v) == werte.end())
      fehler.push_back("„" + label(feld, sonst) + "“: «" + v + "» ist keiner der möglichen Werte (" + join(werte, ", ") +
                       ").");
  };
  // The same lists fill the selection boxes of the page, so a value added in the backup module is
  // offered and accepted without a change here.
  std::vector<std::string> arten, inhalte, modi;
  for (const auto& z : backup::ZielArten()) arten.push_back(z.Wert);
  for (const auto& o : backup::ProfilInhalte()) inhalte.push_back(o.Value);
  for (const auto& a : backup::Aufbewahrungsarten()) modi.push_back(a.Wert);
  wahl("profile_type", "Zielart", arten);
  wahl("profile_content", "Sicherungsumfang", inhalte);
  wahl("profile_keep_mode", "Aufbewahrung", modi);
  // the two radio buttons of the Nextcloud access, named as a pair: each
  // button's own label is one of the values
  if (const std::string v = trim(r.postFormValue("profile_nc_auth")); !v.empty() && v != "login" && v != "share")
    fehler.push_back("„Zugang zur Nextcloud“: «" + v + "» ist keiner der möglichen Werte (login, share).");
  // Field, label to fall back on, lowest and highest value. All five are checked whatever kind is
  // chosen, so a bad SFTP port also refuses an FTPS profile.
  const std::tuple<const char*, const char*, int64_t, int64_t> zahlen[] = {
      {"profile_port", "Port", 1, 65535},           {"profile_sftp_port", "Port", 1, 65535},
      {"profile_smb_port", "Port", 1, 65535},       {"profile_keep_count", "Behalten", 1, 9999},
      {"profile_keep_days", "Löschen nach", 1, 36500}};
  for (const auto& [feld, sonst, von, bis] : zahlen) {
    // Caught per field, so one bad number does not hide the next. The parsed value is dropped;
    // eingabe reads the field again.
    try {
      fmtde::formGanzzahlImBereich(r.postFormValue(feld), label(feld, sonst), von, bis);
    } catch (const Invalid& e) {
      fehler.push_back(e.what());
    }
  }
  // the daily time as the scheduler reads it, not replaced by its default
  if (const std::string zeit = trim(r.postFormValue("profile_schedule_time"));
      !zeit.empty() && !schema::UhrzeitLesen(zeit))
    fehler.push_back("„" + label("profile_schedule_time", "Täglich um") + "“: «" + zeit +
                     "» ist keine gültige Uhrzeit (HH:MM, 00:00 bis 23:59).");
  // The handlers catch this before anything is stored and show the text as the error message.
  if (!fehler.empty()) throw Invalid(join(fehler, "; "));
}

// Marks the entry equal to the stored value; if that value is in no list, none is marked.
tmpl::List optionen(const std::vector<std::pair<std::string, std::string>>& v, const std::string& gewaehlt) {
  tmpl::List l;
  for (const auto& [wert, label] : v) {
    tmpl::Map m;
    m["Wert"] = wert;
    m["Label"] = label;
    m["Gewaehlt"] = wert == gewaehlt;
    l.push_back(tmpl::Value(std::move(m)));
  }
  return l;
}

}  // namespace

void handleBackupSettingsPage(Server& s, httpd::Request& r, httpd::Response& w) {
  // Only decides which profile is unfolded. Without the parameter it is 0, which matches no slot,
  // as slots start at 1.
  int64_t offen = httpd::atoiOder(ersterWert(r.query(), "open"), 0);
  tmpl::List profile;
  for (const auto& p : backup::LoadProfiles(s.DB, s.EncryptionKey)) {
    tmpl::Map m;
    m["Slot"] = p.Slot;
    m["Offen"] = p.Slot == offen;
    m["Angelegt"] = p.Angelegt();
    m["Name"] = p.Name;
    m["Enabled"] = p.Enabled;
    m["Type"] = p.Type;
    m["TypeGross"] = toUpper(p.Type);
    // Stays empty when the stored content is none of the offered ones.
    std::string inhaltLabel;
    for (const auto& o : backup::ProfilInhalte())
      if (o.Value == p.Content) inhaltLabel = o.Label;
    m["ContentLabel"] = inhaltLabel;
    // Two different things: this one says the archive has a password, the next concerns the
    // transfer to the target. Both can be true at once, as with an encrypted archive sent over
    // plain FTP.
    m["Verschluesselt"] = !p.EncryptPassword.empty();
    m["Unverschluesselt"] = p.Unverschluesselt();
    m["ZugangFehler"] = p.ZugangFehler;
    m["Unlesbar"] = p.Unlesbar;
    m["FTPHost"] = p.FTPHost;
    m["FTPPort"] = p.FTPPort;
    m["FTPPath"] = p.FTPPath;
    m["FTPSSL"] = p.FTPSSL;
    m["TLSOhnePruefung"] = p.TLSOhnePruefung;
    m["WebDAVURL"] = p.WebDAVURL;
    m["Username"] = p.Username;
    // Stored passwords leave this handler only as yes or no; the values themselves must not be put
    // into the map.
    m["HasPassword"] = p.HasPassword;
    m["HasSFTPPassword"] = p.HasSFTPPassword;
    m["HasSMBPassword"] = p.HasSMBPassword;
    m["HasNextcloudPassword"] = p.HasNextcloudPassword;
    m["HasNextcloudSharePassword"] = p.HasNextcloudSharePassword;
    m["SFTPHost"] = p.SFTPHost;
    m["SFTPPort"] = p.SFTPPort;
    m["SFTPPath"] = p.SFTPPath;
    m["SFTPUsername"] = p.SFTPUsername;
    m["SMBHost"] = p.SMBHost;
    m["SMBPort"] = p.SMBPort;
    m["SMBShare"] = p.SMBShare;
    m["SMBPath"] = p.SMBPath;
    m["SMBUsername"] = p.SMBUsername;
    m["SMBDomain"] = p.SMBDomain;
    m["LokalOrdner"] = p.LokalOrdner;
    m["LokalPfad"] = p.LokalPfad;
    m["NextcloudURL"] = p.NextcloudURL;
    m["NextcloudFolder"] = p.NextcloudFolder;
    // Any access mode other than "share" is shown as a login.
    m["NextcloudShare"] = p.NextcloudAuth == "share";
    m["NextcloudUsername"] = p.NextcloudUsername;
    m["NextcloudShareLink"] = p.NextcloudShareLink;
    m["ScheduleTime"] = p.ScheduleTime;
    tmpl::List tage;
    // All weekdays are listed, the chosen ones flagged, so the form can draw a box for each.
    for (const auto& t : backup::Wochentage()) {
      tmpl::Map tm;
      tm["Wert"] = int64_t(t.Wert);
      tm["Kurz"] = t.Kurz;
      tm["Lang"] = t.Lang;
      tm["Aktiv"] = std::find(p.ScheduleDays.begin(), p.ScheduleDays.end(), t.Wert) != p.ScheduleDays.end();
      tage.push_back(tmpl::Value(std::move(tm)));
    }
    m["Wochentage"] = tmpl::Value(std::move(tage));
    // Built anew for each profile because the marked entry differs.
    std::vector<std::pair<std::string, std::string>> arten, modi, inhalte;
    for (const auto& z : backup::ZielArten()) arten.push_back({z.Wert, z.Label});
    for (const auto& a : backup::Aufbewahrungsarten()) modi.push_back({a.Wert, a.Label});
    for (const auto& o : backup::ProfilInhalte()) inhalte.push_back({o.Value, o.Label});
    m["Arten"] = tmpl::Value(optionen(arten, p.Type));
    m["Modi"] = tmpl::Value(optionen(modi, p.KeepMode));
    m["Inhalte"] = tmpl::Value(optionen(inhalte, p.Content));
    m["KeepCount"] = p.KeepCount;
    m["KeepDays"] = p.KeepDays;
    m["GemerkteKennung"] = p.GemerkteKennung;
    // The address contains the profile's cron token, so whoever sees the page can read it.
    m["CronURL"] = backup::ProfileCronURL(httpd::oeffentlicheAdresse(r, s.BaseURL), p);
    // Without a remembered test the key "Test" is not set at all.
    if (auto t = backup::LetzterTest(s.DB, p.Slot)) {
      tmpl::Map tm;
      tm["Zeit"] = t->Zeit;
      tm["Ziel"] = t->Ziel;
      tm["Zusammenfassung"] = t->Zusammenfassung;
      tm["SicherungMoeglich"] = t->SicherungMoeglich;
      tm["Loeschen"] = t->Loeschen;
      tm["Auflisten"] = t->Auflisten;
      // Red when no backup is possible, yellow when deleting or listing is not confirmed with
      // "ja", green otherwise. handleBackupProfileTest grades its message by the same rule.
      tm["Farbe"] = !t->SicherungMoeglich ? "danger" : (t->Loeschen != "ja" || t->Auflisten != "ja") ? "warning" : "success";
      // "nein" means deleting was tried and refused; any value besides "ja" and "nein" means it
      // was not checked.
      tm["Badge"] = !t->SicherungMoeglich    ? "Test fehlgeschlagen"
                    : t->Loeschen == "nein" ? "keine Löschrechte"
                    : t->Loeschen != "ja"   ? "Löschen nicht geprüft"
                                            : "Test ok";
      tmpl::List schritte;
      for (const auto& st : t->Schritte) {
        tmpl::Map sm;
        sm["Name"] = st.Name;
        sm["Status"] = st.Status;
        // A skipped step shows this fixed text in place of its own message.
        sm["Meldung"] = st.Status == "uebersprungen" ? std::string("nicht geprüft") : st.Meldung;
        schritte.push_back(tmpl::Value(std::move(sm)));
      }
      tm["Schritte"] = tmpl::Value(std::move(schritte));
      m["Test"] = tmpl::Value(std::move(tm));
    }
    m["LogDatei"] = "/var/log/kontorbuchhaus-backup-p" + std::to_string(p.Slot) + ".log";
    profile.push_back(tmpl::Value(std::move(m)));
  }
  PageData d;
  d["Profiles"] = tmpl::Value(std::move(profile));
  geheim::SchluesselStatus k = geheim::SchluesselStatusAbfragen();
  tmpl::Map sm;
  sm["Aktiv"] = k.Aktiv;
  sm["Quelle"] = k.Quelle;
  sm["ID"] = k.ID;
  sm["Fehler"] = k.Fehler;
  d["Schluessel"] = tmpl::Value(std::move(sm));
  d["LokalOrdnerZeichen"] = backup::kLokalOrdnerZeichen;
  // Has to come before render, which takes the page data over by move.
  seitenMeldungen(w, r, d);
  render(s, w, r, "backup_settings", std::move(d));
}

void handleBackupProfileSave(Server& s, httpd::Request& r, httpd::Response& w) {
  auto slot = platz(r, w, true);
  if (!slot || !backupFormular(s, r, w)) return;
  try {
    profilEingabePruefen(r);
    backup::SaveProfile(s.DB, s.EncryptionKey, *slot, eingabe(r));
  } catch (const std::exception& e) {
    return weiter(r, w, "error", e.what(), ruecksprung(*slot));
  }
  // The remembered test belongs to the previous settings; kept, its badge would vouch for access
  // data that no longer apply. Done only after a successful save, so a refused form leaves it
  // standing.
  backup::TestVergessen(s.DB, *slot);
  protokollieren(s, r, "update", "backup_settings", std::to_string(*slot));
  std::string warnung;
  // Judged by the profile as stored, not by the form. The save itself has succeeded, so this is a
  // warning beside the success message.
  if (backup::LoadProfile(s.DB, s.EncryptionKey, *slot).Unverschluesselt())
    warnung = "Achtung: Dieses Profil überträgt UNVERSCHLÜSSELT – Kennwort und Sicherung gehen im Klartext über das "
              "Netz. Bitte FTPS bzw. eine https-Adresse verwenden.";
  weiter(r, w, "success",
         "Backup-Profil " + std::to_string(*slot) +
             " gespeichert (Zugangsdaten verschlüsselt). Mit „Verbindung testen“ lassen sich Zugang und Rechte am Ziel "
             "prüfen.",
         ruecksprung(*slot), warnung);
}

void handleBackupProfileTest(Server& s, httpd::Request& r, httpd::Response& w) {
  auto slot = platz(r, w, true);
  if (!slot || !backupFormular(s, r, w)) return;
  // A request carrying the form is saved first, so the test covers what is on the screen. One
  // without profile_type tests the stored profile unchanged.
  if (r.postForm.count("profile_type")) {
    try {
      profilEingabePruefen(r);
      backup::SaveProfile(s.DB, s.EncryptionKey, *slot, eingabe(r));
    } catch (const std::exception& e) {
      return weiter(r, w, "error", e.what(), ruecksprung(*slot));
    }
    protokollieren(s, r, "update", "backup_settings", std::to_string(*slot));
  }
  backup::TestErgebnis t = backup::Verbindungstest(s.DB, s.EncryptionKey, *slot);
  // Logged apart from the save, so testing a submitted form leaves two entries, "update" and
  // "test".
  protokollieren(s, r, "test", "backup_settings", std::to_string(*slot));
  // Missing rights to list or delete only warn, since a backup can still be written.
  std::string art = !t.SicherungMoeglich ? "error" : t.Auflisten == "ja" && t.Loeschen == "ja" ? "success" : "warning";
  weiter(r, w, art, "Verbindungstest Profil " + std::to_string(*slot) + ": " + t.Zusammenfassung, ruecksprung(*slot));
}

void handleBackupProfileRun(Server& s, httpd::Request& r, httpd::Response& w) {
  // No range check here: the failure of the run names the missing profile instead of a bare
  // not-found page.
  auto slot = platz(r, w, false);
  if (!slot || !backupFormular(s, r, w)) return;
  const auth::User* u = userFromContext(r);
  backup::RunResult e;
  try {
    // The request waits for the whole run, as the message needs its file name, size and number of
    // parts. Without a user in the context, 0 is passed as the ID.
    e = backup::RunProfile(s.DB, s.Dialect, s.BackupDir, s.UploadsDir, s.ConfigPath, s.EncryptionKey, *slot,
                           u ? u->ID : 0);
  } catch (const std::exception& x) {
    return weiter(r, w, "error", std::string("Sicherung fehlgeschlagen: ") + x.what(), ruecksprung(*slot));
  }
  // Bytes to MB in steps of 1024: 1572864 bytes are 1.5 MB.
  std::string text = "Profil „" + e.ProfileName + "“: " + e.Filename + " (" +
                     fmtde::Num(double(e.Size) / 1024.0 / 1024.0, 2) + " MB) übertragen";
  // Mentioned only from two parts on; 0 or 1 means a single file.
  if (e.Teile >= 2) text += ", in " + std::to_string(e.Teile) + " Teilen zu höchstens 1024 MB";
  if (e.Geloescht > 0) text += ". Aufbewahrung: " + std::to_string(e.Geloescht) + " ältere Sicherung(en) am Ziel gelöscht";
  text += ".";
  // A note from the run goes along as the warning; an empty one adds no second flash.
  weiter(r, w, "success", text, ruecksprung(*slot), e.Hinweis);
}

void handleBackupProfileDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto slot = platz(r, w, true);
  if (!slot || !backupFormular(s, r, w)) return;
  // Otherwise the emptied slot would go on showing the test of the profile it used to hold.
  backup::TestVergessen(s.DB, *slot);
  try {
    backup::ClearProfile(s.DB, *slot);
  } catch (const std::exception& e) {
    return weiter(r, w, "error", e.what());
  }
  protokollieren(s, r, "delete", "backup_settings", std::to_string(*slot));
  // No jump back to the slot: with the profile cleared, the page opens with everything folded.
  weiter(r, w, "success", "Backup-Profil " + std::to_string(*slot) + " wurde geleert.");
}

}  // namespace kh::web
