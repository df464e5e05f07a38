#pragma once
// Receipt-transfer profiles: standing arrangements for handing the receipts
// of one business to the tax advisor (rows of `tax_advisor_transfers`). The
// password of a profile lives in the credential store under
// "belegexport_" + id, never in the row.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/ablage.h"
#include "belegexport/muster.h"
#include "db/db.h"

namespace kh::belegexport {

struct Auswahl;

struct Profil {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string Name;
  bool Aktiv = true;
  std::string Zielart;  // "smb", "webdav", "sftp", "ftps", "ftp", "folder" or "email"
  std::string URL;
  std::string Host;
  int64_t Port = 0;
  std::string Freigabe;
  std::string Pfad;
  std::string Domaene;
  std::string Benutzer;
  bool TLSOhnePruefung = false;
  std::string MailAusgang;
  std::string MailEingang;
  bool HatKennwort = false;
  std::string OrdnerMuster = "{jahr}/{monat}/{art}";
  std::string DateiMuster = "{datum}_{nummer}_{partner}";
  bool Ausgang = true;
  bool Eingang = true;
  std::string Grundlage = "auto";
  std::string EingangNach = "invoice";
  bool PDF = true;
  bool XML = true;
  bool Liste = true;
  bool AlsZIP = false;
  bool NurNeue = true;
  bool Automatik = false;
  std::string Intervall = "monat";  // "monat" or "woche"
  int64_t Tag = 5;                   // day of the month
  int64_t Wochentag = 1;             // 1 = Monday to 7 = Sunday
  std::string Uhrzeit = "06:30";
  int64_t Rueckblick = 2;
  bool Sofort = false;
  std::string SofortSeit;
  std::string LetzterAutoMonat;
  std::string LetzteAutoWoche;
  std::string LetzterLauf;
  std::string LetztesErgebnis;

  // Validates and normalises in place; throws kh::Error with the message.
  void Pruefen();
  // The storage target with the password from the credential store. When
  // the stored password cannot be decrypted, the description comes back
  // without it, together with the store's explanation.
  std::pair<backup::AblageZiel, std::string> AblageZielLesen(const db::DB& db, const std::string& appKey) const;
  std::string Dienst() const;
  ::kh::belegexport::Muster MusterFuer(const std::string& betriebLabel) const;
  std::string ZielText() const;
  // The weekday as German adverb ("montags"); "montags" outside 1 to 7.
  std::string WochentagText() const;
  // A selection with the profile's business and choices, without period.
  belegexport::Auswahl AuswahlOhneZeitraum() const;
};
BOOST_DESCRIBE_STRUCT(Profil, (),
                      (ID, BetriebID, Name, Aktiv, Zielart, URL, Host, Port, Freigabe, Pfad, Domaene, Benutzer,
                       TLSOhnePruefung, MailAusgang, MailEingang, HatKennwort, OrdnerMuster, DateiMuster, Ausgang,
                       Eingang, Grundlage, EingangNach, PDF, XML, Liste, AlsZIP, NurNeue, Automatik, Intervall, Tag,
                       Wochentag, Uhrzeit, Rueckblick, Sofort, SofortSeit, LetzterAutoMonat, LetzteAutoWoche,
                       LetzterLauf, LetztesErgebnis, ZielText, WochentagText))

// (value, display text) of the target kinds, in the order of the form.
const std::vector<std::pair<std::string, std::string>>& Zielarten();
const std::vector<std::string>& Wochentage();

// The profiles of the given businesses, ordered by business, name and id.
// An empty list gives no profile: only AlleProfile lists every business.
// Throws the database's error.
std::vector<Profil> ProfileListe(const db::DB& db, const std::vector<int64_t>& betriebIDs);
std::vector<Profil> AlleProfile(const db::DB& db);
// The profile; db::NoRows when there is none.
Profil ProfilLaden(const db::DB& db, int64_t id);
// Validates, stores (insert or update) and keeps, replaces or removes the
// password. Throws kh::Error ("Profil speichern: …" for database errors).
void ProfilSpeichern(const db::DB& db, const std::string& appKey, Profil& p,
                     const std::optional<std::string>& kennwort, bool kennwortEntfernen);
// Removes the profile with its transfer log and its stored password.
void ProfilLoeschen(const db::DB& db, int64_t id);
// Records a run on the profile: time, result text (at most 1000
// characters) and, for an automatic run, the period marker. Never throws.
void ErgebnisVermerken(const db::DB& db, int64_t id, const std::string& ergebnis, const std::string& marker);

// A time of day "H:MM" or "HH:MM" (hours 0 to 23, minutes 0 to 59).
bool uhrzeitLesen(const std::string& s, int& h, int& m);

// The local time as YYYY-MM-DD HH:MM:SS.
std::string ortszeit(std::chrono::system_clock::time_point t);

}  // namespace kh::belegexport
