#pragma once
// When a transfer profile runs by itself: monthly or weekly for the previous
// month or week (automatic runs), or right after finalising or booking for
// e-mail profiles (immediate transfers, at most 25 receipts a run). And the
// scheduled job that runs what is due.
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "belegexport/auswahl.h"
#include "belegexport/ausgabe.h"
#include "belegexport/profil.h"
#include "db/db.h"

namespace kh::belegexport {

bool autoFaellig(Zeit now, const Profil& p);
std::vector<Profil> AutoFaellig(const db::DB& db, Zeit now);
std::string AutoVermerk(Zeit now, const Profil& p);
std::pair<std::string, std::string> AutoZeitraum(Zeit now, const Profil& p);
Auswahl AutoAuswahl(Zeit now, const Profil& p);

std::vector<Profil> SofortProfile(const db::DB& db, Zeit now);
int64_t SofortOffen(const db::DB& db, const Profil& p);
bool SofortFaellig(const db::DB& db, Zeit now);
// The receipts of an immediate transfer; throws the loaders' errors.
Bestand SofortBestand(const db::DB& db, const Profil& p);

// Whether any automatic run or immediate transfer is due. Never throws.
bool Faellig(const db::DB& db, Zeit now);

// What a profile run needs from the program around it.
struct Umgebung {
  db::DB DB;
  std::string AppKey;
  std::string Uploads;
  std::function<std::string(int64_t)> PDF, XML;  // sales-document sources, may be empty
  // Sends one mail with one attachment; throws on failure.
  MailFunktion Mail;
};

// The mail callback over the program's outgoing mail account: one plain
// message without signature; switched-off mail is a failure here.
MailFunktion MailPerKonto(const db::DB& db);

// Runs one profile for a selection (storage target or mail) and returns the
// report. Throws LaufFehler or kh::Error.
Bericht ProfilLauf(const Umgebung& u, const Profil& p, const Bestand& b);

// The scheduled job "beleg_uebergabe": the due automatic profiles and the
// immediate-transfer profiles with open receipts. Returns the log text and
// whether every run succeeded.
std::pair<std::string, bool> BelegUebergabeAutomatik(const Umgebung& u, Zeit now);

}  // namespace kh::belegexport
