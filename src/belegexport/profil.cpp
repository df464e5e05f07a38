/*
 * Loads, checks, stores and deletes the transfer profiles and translates them into the targets,
 * patterns and selections a run works with. ProfilSpeichern first lets Pruefen correct or reject
 * the profile, then checks that the target is permitted, then writes the row and last the
 * password, whose storage name contains the row's ID. Reading selects a fixed column list, maps it
 * by position in profilScan and looks up whether a password exists; the password itself is fetched
 * only in AblageZielLesen. A new column has to be added to the read list, to profilScan and to
 * both lists in ProfilSpeichern, at matching positions.
 */
#include "belegexport/profil.h"

#include <boost/json.hpp>
#include <curl/urlapi.h>

#include <ctime>
#include <filesystem>

#include "belegexport/auswahl.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "geheim/geheim.h"
#include "mail/mail.h"
#include "schema/regel.h"

namespace kh::belegexport {

namespace {

// profilScan reads these columns by position, so the order here and there must stay the same.
// COALESCE gives nullable columns a default that can be read as text or number. The two time
// columns go without it because profilZeitText handles NULL itself.
constexpr const char* kSpalten =
    "`id`, `betrieb_id`, `name`, `is_active`, `target_type`, COALESCE(`target_url`, ''), "
    "COALESCE(`target_host`, ''), COALESCE(`target_port`, 0), COALESCE(`target_share`, ''), "
    "COALESCE(`target_path`, ''), COALESCE(`target_domain`, ''), COALESCE(`target_username`, ''), "
    "COALESCE(`tls_no_verify`, 0), COALESCE(`email_outgoing`, ''), COALESCE(`email_incoming`, ''), "
    "`folder_pattern`, `file_pattern`, `include_outgoing`, `include_incoming`, `outgoing_basis`, `incoming_basis`, "
    "`include_pdf`, `include_xml`, `include_list`, `as_zip`, `only_new`, `auto_enabled`, `auto_day`, `auto_time`, "
    "`lookback_months`, COALESCE(`last_auto_period`, ''), `last_run_at`, COALESCE(`last_result`, ''), "
    "COALESCE(`auto_interval`, 'month'), COALESCE(`auto_weekday`, 1), COALESCE(`last_auto_week`, ''), "
    "COALESCE(`instant_enabled`, 0), `instant_since`";

// Brings a stored time into the form "2026-04-05 07:00:00": a "T" between date and time becomes a
// blank, and whatever follows the 19th character is cut off. NULL becomes "".
std::string profilZeitText(const db::Row& r, size_t i) {
  if (r.at(i).isNull()) return "";
  std::string s = r.get<std::string>(i);
  auto t = s.find('T');
  if (t != std::string::npos) s[t] = ' ';
  return ersteZeichen(s, 19);
}

Profil profilScan(const db::Row& r) {
  Profil p;
  // Each read moves i on by one column, so the assignments below must keep the order of kSpalten.
  // One line too many or too few shifts every field after it.
  size_t i = 0;
  auto flag = [&] { return r.get<int64_t>(i++) != 0; };
  auto text = [&] { return r.get<std::string>(i++); };
  p.ID = r.get<int64_t>(i++);
  p.BetriebID = r.get<int64_t>(i++);
  p.Name = text();
  p.Aktiv = flag();
  p.Zielart = text();
  p.URL = text();
  p.Host = text();
  p.Port = r.get<int64_t>(i++);
  p.Freigabe = text();
  p.Pfad = text();
  p.Domaene = text();
  p.Benutzer = text();
  p.TLSOhnePruefung = flag();
  p.MailAusgang = text();
  p.MailEingang = text();
  p.OrdnerMuster = text();
  p.DateiMuster = text();
  p.Ausgang = flag();
  p.Eingang = flag();
  p.Grundlage = text();
  p.EingangNach = text();
  p.PDF = flag();
  p.XML = flag();
  p.Liste = flag();
  p.AlsZIP = flag();
  p.NurNeue = flag();
  p.Automatik = flag();
  p.Tag = r.get<int64_t>(i++);
  p.Uhrzeit = text();
  p.Rueckblick = r.get<int64_t>(i++);
  p.LetzterAutoMonat = text();
  p.LetzterLauf = profilZeitText(r, i++);
  p.LetztesErgebnis = text();
  // The table holds "week" and "month", the program "woche" and "monat"; ProfilSpeichern
  // translates back. Whatever is not "week" counts as monthly.
  p.Intervall = text() == "week" ? "woche" : "monat";
  p.Wochentag = r.get<int64_t>(i++);
  p.LetzteAutoWoche = text();
  p.Sofort = flag();
  p.SofortSeit = profilZeitText(r, i++);
  return p;
}

// The condition becomes part of the SQL text as it stands, so values belong in args and not in the
// condition.
std::vector<Profil> liste(const db::DB& db, const std::string& bedingung, const db::Params& args) {
  std::vector<Profil> out;
  for (const auto& r : db.query(std::string("SELECT ") + kSpalten + " FROM `tax_advisor_transfers`" + bedingung +
                                    " ORDER BY `betrieb_id`, `name`, `id`",
                                args))
    out.push_back(profilScan(r));
  // HatKennwort is no column. It is looked up under the name from Dienst(), which needs the ID
  // read above.
  for (auto& p : out) p.HatKennwort = geheim::Vorhanden(db, p.Dienst());
  return out;
}


// One address, alone or as display name with the address in angle brackets.
bool mailGueltig(const std::string& s) {
  std::string t = trim(s);
  // A line break would end the header line that the address is written into.
  if (t.find('\r') != std::string::npos || t.find('\n') != std::string::npos) return false;
  // The last "<" is taken, since a quoted display name may contain one itself.
  auto auf = t.rfind('<');
  if (auf != std::string::npos) {
    if (t.back() != '>') return false;
    std::string name = trim(t.substr(0, auf));
    // A name with separators is accepted only in quotes: "Nord, Buchhaltung" before the angle
    // bracket passes with its quotes and fails without them.
    if (name.find_first_of("<>@,;") != std::string::npos && !(name.size() >= 2 && name.front() == '"' &&
                                                              name.back() == '"'))
      return false;
    // Drops both brackets: in "X <a@b>" the "<" is at 2 and the size is 7, so 3 characters from
    // position 3 remain.
    t = t.substr(auf + 1, t.size() - auf - 2);
  }
  return t.find(',') == std::string::npos && t.find(';') == std::string::npos && mail::istAdresse(t);
}

}  // namespace

// Accepts one or two digits for the hour and exactly two for the minute: "6:30" and "06:30" pass,
// "6:3" and "25:00" do not. Since the digits are checked first, std::stoi cannot throw. For a time
// out of range h and m are already set, so they may be used only after true.
bool uhrzeitLesen(const std::string& s, int& h, int& m) {
  auto d = s.find(':');
  if (d == std::string::npos || d == 0 || d > 2 || s.size() != d + 3) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != d && (s[i] < '0' || s[i] > '9')) return false;
  h = std::stoi(s.substr(0, d));
  m = std::stoi(s.substr(d + 1));
  return h <= 23 && m <= 59;
}

std::string ortszeit(std::chrono::system_clock::time_point t) { return uhr::zeitText(t, "%Y-%m-%d %H:%M:%S"); }

// The first part is the key kept in `target_type`, the second the label. A new kind also needs a
// branch in Profil::Pruefen, which otherwise refuses it.
const std::vector<std::pair<std::string, std::string>>& Zielarten() {
  static const std::vector<std::pair<std::string, std::string>> k = {
      {"smb", "SMB-Freigabe (Windows, NAS)"},
      {"webdav", "WebDAV / Nextcloud"},
      {"sftp", "SFTP"},
      {"ftps", "FTPS"},
      {"ftp", "FTP (unverschlüsselt)"},
      {"folder", "Ordner auf dem Server"},
      {"email", "E-Mail (z. B. DATEV Upload Mail)"}};
  return k;
}

namespace {
// Derived from Zielarten() so that the column's choices and the offered kinds cannot drift apart.
std::vector<std::string> zielartSchluessel() {
  std::vector<std::string> out;
  for (const auto& [k, t] : Zielarten()) out.push_back(k);
  return out;
}
// the kinds of target are the choices of the profile's column
const schema::AuswahlAusCode kZielart{"tax_advisor_transfers", "target_type", &zielartSchluessel};
}  // namespace

const std::vector<std::string>& Wochentage() {
  static const std::vector<std::string> k = {"Montag",  "Dienstag", "Mittwoch", "Donnerstag",
                                             "Freitag", "Samstag",  "Sonntag"};
  return k;
}

std::string Profil::WochentagText() const {
  // The list starts at index 0 while the days start at 1: 7 reads index 6 and gives "sonntags". A
  // value out of range falls back to Monday, as it does in Pruefen.
  if (Wochentag < 1 || Wochentag > 7) return "montags";
  return toLower(Wochentage()[static_cast<size_t>(Wochentag - 1)]) + "s";
}

// The name under which the profile's password is stored. It is meaningful only once the profile
// has an ID, and ProfilLoeschen builds the same name by itself, so both must change together.
std::string Profil::Dienst() const { return "belegexport_" + std::to_string(ID); }

Muster Profil::MusterFuer(const std::string& betriebLabel) const { return Muster{OrdnerMuster, DateiMuster, betriebLabel}; }

// The period stays unset; the caller has to fill it in before the selection is used.
Auswahl Profil::AuswahlOhneZeitraum() const {
  Auswahl a;
  a.BetriebID = BetriebID;
  a.Ausgang = Ausgang;
  a.Eingang = Eingang;
  a.Grundlage = Grundlage;
  a.EingangNach = EingangNach;
  return a;
}

// Settings with a usable default are put right silently, while those the user has to decide throw.
// The profile is changed in place, and corrections made before a throw remain in it.
void Profil::Pruefen() {
  Name = trim(Name);
  if (Name.empty()) throw Error("bitte einen Namen angeben");
  if (BetriebID <= 0) throw Error("bitte einen Betrieb wählen");
  if (!Ausgang && !Eingang) throw Error("bitte Ausgangs- und/oder Eingangsrechnungen wählen");
  if (!PDF && !XML) throw Error("bitte PDF und/oder E-Rechnungs-XML wählen");
  if (Grundlage != "auto" && Grundlage != "soll" && Grundlage != "ist") Grundlage = "auto";
  if (EingangNach != "payment") EingangNach = "invoice";
  if (trim(OrdnerMuster).empty()) OrdnerMuster = "{jahr}/{monat}/{art}";
  if (trim(DateiMuster).empty()) DateiMuster = "{datum}_{nummer}_{partner}";
  MusterPruefen(OrdnerMuster, DateiMuster);
  // 28 is the last day that every month has; a later one would be missing in February.
  if (Tag < 1 || Tag > 28) Tag = 5;
  int uh, um;
  if (!uhrzeitLesen(Uhrzeit, uh, um)) Uhrzeit = "06:30";
  if (Rueckblick < 0 || Rueckblick > 11) Rueckblick = 2;
  if (Intervall != "woche") Intervall = "monat";
  if (Wochentag < 1 || Wochentag > 7) Wochentag = 1;
  std::string art = trim(Zielart);
  if (Sofort && art != "email")
    throw Error("die Sofortübergabe nach dem Finalisieren bzw. Buchen gibt es nur für das Ziel E-Mail (DATEV Upload "
                "Mail)");
  if (art == "ftp" || art == "ftps" || art == "sftp") {
    if (trim(Host).empty()) throw Error("bitte den Server angeben");
  } else if (art == "smb") {
    if (trim(Host).empty() || trim(Freigabe).empty()) throw Error("bitte Server und Freigabe angeben");
  } else if (art == "folder") {
    // A relative path would depend on the working directory of the server process. A blank path is
    // not absolute either and ends here too.
    if (!std::filesystem::path(trim(Pfad)).is_absolute())
      throw Error("bitte einen absoluten Ordnerpfad auf dem Server angeben");
  } else if (art == "webdav") {
    CURLU* u = curl_url();
    std::string url = trim(URL);
    // The flag lets the parser accept schemes that this libcurl does not support, so the
    // comparison with http and https below decides.
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    char* wert = nullptr;
    std::string schema;
    bool hatHost = false, hatNutzer = false;
    if (ok) {
      if (curl_url_get(u, CURLUPART_SCHEME, &wert, 0) == CURLUE_OK) schema = toLower(wert);
      curl_free(wert);
      // Each curl_url_get hands out a string of its own that has to be freed. Resetting the
      // pointer keeps the next curl_free from meeting one already freed.
      wert = nullptr;
      hatHost = curl_url_get(u, CURLUPART_HOST, &wert, 0) == CURLUE_OK && wert && *wert;
      curl_free(wert);
      wert = nullptr;
      hatNutzer = curl_url_get(u, CURLUPART_USER, &wert, 0) == CURLUE_OK;
      curl_free(wert);
      wert = nullptr;
      // Asked separately from the user, because an address can carry a password with an empty user
      // name.
      if (curl_url_get(u, CURLUPART_PASSWORD, &wert, 0) == CURLUE_OK) hatNutzer = true;
      curl_free(wert);
    }
    curl_url_cleanup(u);
    if (!ok || !hatHost || (schema != "https" && schema != "http"))
      throw Error("bitte eine WebDAV-Adresse mit http(s):// angeben");
    // The address is kept as plain text in `target_url`, whereas the password has its own storage
    // through geheim.
    if (hatNutzer) throw Error("bitte Benutzer und Kennwort nicht in die Adresse schreiben");
  } else if (art == "email") {
    // An address that is filled in must be valid even if its kind of receipt is not selected; the
    // next check demands one only for the selected kinds.
    for (const std::string* m : {&MailAusgang, &MailEingang})
      if (!trim(*m).empty() && !mailGueltig(*m)) throw Error("ungültige E-Mail-Adresse „" + trim(*m) + "“");
    if ((Ausgang && trim(MailAusgang).empty()) || (Eingang && trim(MailEingang).empty()))
      throw Error("bitte je Belegart eine Empfängeradresse angeben (DATEV vergibt je Belegtyp eine eigene "
                  "Upload-Adresse)");
    // The archive option has no effect for mail, so it is switched off without an error.
    AlsZIP = false;
  } else {
    throw Error("bitte eine Zielart wählen");
  }
  // 0 is allowed and is also what a NULL port is read as.
  if (Port < 0 || Port > 65535) throw Error("ungültiger Port");
}

std::vector<Profil> ProfileListe(const db::DB& db, const std::vector<int64_t>& betriebIDs) {
  // An empty list means no profiles, not all of them; it would also produce "IN ()", which MariaDB
  // rejects.
  if (betriebIDs.empty()) return {};
  db::Params args;
  const std::string bedingung = " WHERE `betrieb_id` IN (" + db::inListe(betriebIDs, args) + ")";
  return liste(db, bedingung, args);
}

std::vector<Profil> AlleProfile(const db::DB& db) { return liste(db, "", {}); }

Profil ProfilLaden(const db::DB& db, int64_t id) {
  Profil p = profilScan(db.queryRow(std::string("SELECT ") + kSpalten + " FROM `tax_advisor_transfers` WHERE `id` = ?",
                                    {id}));
  p.HatKennwort = geheim::Vorhanden(db, p.Dienst());
  return p;
}

// Changes p as well as the table: the corrections of Pruefen, the start of the instant hand-over
// and the ID of a new row. A missing or empty password keeps the stored one, and kennwortEntfernen
// wins over a password given at the same time.
void ProfilSpeichern(const db::DB& db, const std::string& appKey, Profil& p,
                     const std::optional<std::string>& kennwort, bool kennwortEntfernen) {
  p.Pruefen();
  {
    // The target is checked against the administrators' settings before anything is written, so a
    // refused target leaves the stored row as it was.
    backup::AblageZiel z;
    z.Art = trim(p.Zielart);
    z.Ordner = trim(p.Pfad);
    z.URL = trim(p.URL);
    z.Host = trim(p.Host);
    try {
      backup::ZielErlaubtPruefen(db, z);
    } catch (const backup::AblageFehler& e) {
      throw Error(e.Detail);
    }
  }
  // Switching the instant hand-over off forgets its start, so switching it on again begins at that
  // moment. While it stays on, saving again keeps the first start.
  if (!p.Sofort) p.SofortSeit.clear();
  else if (p.SofortSeit.empty()) p.SofortSeit = uhr::jetztText();
  // The values must stand in the order of kSchreibSpalten, since both are matched by position
  // alone.
  db::Params werte = {p.BetriebID,
                      p.Name,
                      p.Aktiv,
                      p.Zielart,
                      trim(p.URL),
                      trim(p.Host),
                      p.Port,
                      trim(p.Freigabe),
                      trim(p.Pfad),
                      trim(p.Domaene),
                      trim(p.Benutzer),
                      p.TLSOhnePruefung,
                      trim(p.MailAusgang),
                      trim(p.MailEingang),
                      p.OrdnerMuster,
                      p.DateiMuster,
                      p.Ausgang,
                      p.Eingang,
                      p.Grundlage,
                      p.EingangNach,
                      p.PDF,
                      p.XML,
                      p.Liste,
                      p.AlsZIP,
                      p.NurNeue,
                      p.Automatik,
                      p.Tag,
                      p.Uhrzeit,
                      p.Rueckblick,
                      p.Intervall == "woche" ? "week" : "month",
                      p.Wochentag,
                      p.Sofort,
                      p.SofortSeit.empty() ? db::Value() : db::Value(p.SofortSeit)};
  // The markers, the time and the result of the last run are left out on purpose: saving a profile
  // must not make a finished period due again.
  static const char* kSchreibSpalten[] = {
      "betrieb_id",      "name",           "is_active",       "target_type",     "target_url",     "target_host",
      "target_port",     "target_share",   "target_path",     "target_domain",   "target_username", "tls_no_verify",
      "email_outgoing",  "email_incoming", "folder_pattern",  "file_pattern",    "include_outgoing",
      "include_incoming", "outgoing_basis", "incoming_basis", "include_pdf",     "include_xml",    "include_list",
      "as_zip",          "only_new",       "auto_enabled",    "auto_day",        "auto_time",      "lookback_months",
      "auto_interval",   "auto_weekday",   "instant_enabled", "instant_since"};
  try {
    if (p.ID != 0) {
      std::string sql = "UPDATE `tax_advisor_transfers` SET ";
      for (size_t i = 0; i < std::size(kSchreibSpalten); ++i)
        sql += std::string(i ? ", `" : "`") + kSchreibSpalten[i] + "` = ?";
      // The ID goes last because its placeholder in the WHERE clause follows those of all columns.
      werte.emplace_back(p.ID);
      db.exec(sql + " WHERE `id` = ?", werte);
    } else {
      std::string spalten;
      for (size_t i = 0; i < std::size(kSchreibSpalten); ++i)
        spalten += std::string(i ? ", `" : "`") + kSchreibSpalten[i] + "`";
      // The new ID is put into p at once, since Dienst() below needs it to name the password.
      p.ID = db.exec("INSERT INTO `tax_advisor_transfers` (" + spalten + ") VALUES (" +
                         db::platzhalter(std::size(kSchreibSpalten)) + ")",
                     werte)
                 .lastInsertId;
    }
  } catch (const std::exception&) {
    rethrowWrapped("Profil speichern");
  }
  if (kennwortEntfernen) {
    geheim::Loeschen(db, p.Dienst());
    p.HatKennwort = false;
  } else if (kennwort && !kennwort->empty()) {
    geheim::Set set;
    set["password"] = *kennwort;
    geheim::Schreiben(db, appKey, p.Dienst(), set);
    p.HatKennwort = true;
  }
}

void ProfilLoeschen(const db::DB& db, int64_t id) {
  // The log rows point to the profile through `transfer_id`, so they go before it and none is left
  // without its profile.
  db.exec("DELETE FROM `tax_advisor_transfer_log` WHERE `transfer_id` = ?", {id});
  db.exec("DELETE FROM `tax_advisor_transfers` WHERE `id` = ?", {id});
  geheim::Loeschen(db, "belegexport_" + std::to_string(id));
}

// Returns the target and an error text; the target is complete only if that text is empty. Without
// a stored password nothing is read, and the missing password is no error.
std::pair<backup::AblageZiel, std::string> Profil::AblageZielLesen(const db::DB& db, const std::string& appKey) const {
  backup::AblageZiel z;
  z.Art = Zielart;
  z.Ordner = Pfad;
  // Trailing slashes are removed, so that "/dav//" ends as "/dav".
  z.URL = trim(URL);
  while (!z.URL.empty() && z.URL.back() == '/') z.URL.pop_back();
  z.Host = Host;
  z.Port = Port;
  z.Freigabe = Freigabe;
  z.Domaene = Domaene;
  z.Benutzer = Benutzer;
  z.TLSOhnePruefung = TLSOhnePruefung;
  if (!HatKennwort) return {z, ""};
  auto [set, fehler] = geheim::Lesen(db, appKey, Dienst());
  if (!fehler.empty()) return {z, fehler};
  z.Kennwort = geheim::Text(set, "password");
  return {z, ""};
}

std::string Profil::ZielText() const {
  if (Zielart == "email") {
    std::vector<std::string> teile;
    if (!MailAusgang.empty()) teile.push_back("Ausgang → " + MailAusgang);
    if (!MailEingang.empty()) teile.push_back("Eingang → " + MailEingang);
    return join(teile, ", ");
  }
  if (Zielart == "folder") return Pfad;
  if (Zielart == "webdav") {
    CURLU* u = curl_url();
    std::string out = URL;
    if (curl_url_set(u, CURLUPART_URL, URL.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
      // Setting a part to nullptr removes it, so user and password do not show up in the text.
      curl_url_set(u, CURLUPART_USER, nullptr, 0);
      curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
      char* s = nullptr;
      if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK) out = s;
      curl_free(s);
    }
    curl_url_cleanup(u);
    return out;
  }
  if (Zielart == "smb") {
    std::string p = Pfad;
    // Outer separators are dropped and inner ones turned round: host "nas", share "Buero" and path
    // "/2026/Belege/" give "\\nas\Buero\2026\Belege". A path of separators alone counts as empty.
    size_t a = p.find_first_not_of("/\\");
    p = a == std::string::npos ? "" : p.substr(a, p.find_last_not_of("/\\") - a + 1);
    for (char& c : p)
      if (c == '/') c = '\\';
    return "\\\\" + Host + "\\" + Freigabe + (p.empty() ? "" : "\\" + p);
  }
  // Leading slashes go because one is written after the host anyway.
  std::string p = Pfad;
  while (!p.empty() && p.front() == '/') p.erase(0, 1);
  return Zielart + "://" + Host + "/" + p;
}

// The marker selects the column: "2026-W02" goes to the weekly one, "2026-04" to the monthly one.
// An empty marker records only time and result, which leaves the period open for a further run.
void ErgebnisVermerken(const db::DB& db, int64_t id, const std::string& ergebnis, const std::string& marker) {
  std::string text = ergebnis;
  // The two cuts differ in size only if there is a 1001st character. A text of 1200 is then cut to
  // 997 plus "...", which makes 1000 again.
  if (ersteZeichen(text, 1001).size() > ersteZeichen(text, 1000).size()) text = ersteZeichen(text, 997) + "...";
  std::string jetzt = uhr::jetztText();
  try {
    if (marker.find("-W") != std::string::npos)
      db.exec("UPDATE `tax_advisor_transfers` SET `last_run_at` = ?, `last_result` = ?, `last_auto_week` = ? WHERE "
              "`id` = ?",
              {jetzt, text, marker, id});
    else if (!marker.empty())
      db.exec("UPDATE `tax_advisor_transfers` SET `last_run_at` = ?, `last_result` = ?, `last_auto_period` = ? "
              "WHERE `id` = ?",
              {jetzt, text, marker, id});
    else
      db.exec("UPDATE `tax_advisor_transfers` SET `last_run_at` = ?, `last_result` = ? WHERE `id` = ?",
              {jetzt, text, id});
  } catch (const std::exception& e) {
    // The page then shows the previous result; the run itself is done.
    log::line(log::kWarnung, std::string("Ergebnis der Belegübergabe nicht vermerkt: ") + e.what());
  }
}

}  // namespace kh::belegexport
