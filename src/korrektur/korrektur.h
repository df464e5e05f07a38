#pragma once
// The correction log of booked entries: one row per corrected field in
// `booking_corrections`, chained by SHA-256 so that a removed, inserted or
// altered row shows, and the checks every correction runs before it
// changes a booking or an incoming invoice.
#include <filesystem>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::korrektur {

// One field change handed to Schreiben.
struct Aenderung {
  std::string EntityType;
  int64_t EntityID = 0;
  std::string Feld;
  std::string Alt, Neu;
  std::string AltLabel, NeuLabel;
};

// One stored row as read; also the input of the hash.
struct Eintrag {
  int64_t ID = 0;
  int64_t Seq = 0;
  std::string Vorgang;
  std::string BelegTyp;
  int64_t BelegID = 0;
  std::string EntityType;
  int64_t EntityID = 0;
  std::string Feld;
  std::string Alt, Neu, AltLabel, NeuLabel;
  std::string Grund;
  int64_t UserID = 0;
  std::string UserName;
  std::string Zeitpunkt;
  std::string PrevHash;
  std::string Hash;

  std::string Feldname() const;
  std::string AltAnzeige() const;
  std::string NeuAnzeige() const;
};

struct VorgangAnzeige {
  std::string Kennung;
  std::string Zeitpunkt;
  std::string UserName;
  std::string Grund;
  std::string BelegTyp;
  int64_t BelegID = 0;
  std::vector<Eintrag> Eintraege;
};

struct KettenStatus {
  int64_t Anzahl = 0;
  bool OK = false;
  std::string Meldung;
};

inline constexpr int kMindestGrund = 5;
inline const std::string kNullHash(64, '0');

// The trimmed reason, cut to 1000 characters; throws when shorter than 5.
std::string GrundPruefen(const std::string& grund);
// Appends one chained row per change inside the caller's transaction and
// gives the operation identifier ("" for an empty list).
std::string Schreiben(db::Tx& tx, const std::string& belegTyp, int64_t belegID, const std::string& grund,
                      int64_t userID, const std::string& userName, const std::vector<Aenderung>& aenderungen);

std::vector<VorgangAnzeige> FuerBuchung(const db::DB& h, int64_t bookingID);
std::vector<VorgangAnzeige> FuerEingangsrechnung(const db::DB& h, int64_t invoiceID);
std::vector<Eintrag> ImZeitraum(const db::DB& h, const std::string& von, const std::string& bis);
std::set<int64_t> Korrigiert(const db::DB& h, const std::vector<int64_t>& bookingIDs);
// Checks every row's link and hash and, when the seal key is loaded, the
// keyed seal over the chain's head, so that removing the newest rows or
// rewriting rows together with all later hashes shows as well.
KettenStatus KettePruefen(const db::DB& h);

// --- seal of the chain's head ---------------------------------------------
// Each write stores HMAC-SHA256 over the head's sequence number and hash in
// the settings ("booking_corrections_siegel"), apart from the rows, under a
// key derived from app.encryption_key. Without a loaded key nothing is
// sealed or checked against a seal (tools without configuration).

// Loads the seal key from the application key (hex or text, as the
// credential store reads it); an empty key unloads it.
void SiegelSchluesselSetzen(const std::string& appKey);
bool SiegelSchluesselGeladen();
// An installation from before the seal: seals an intact chain's head once
// and logs it. Does nothing when a seal exists, the chain is empty or broken,
// or no key is loaded. Gives the sealed sequence number, or 0.
int64_t SiegelEinrichten(const db::DB& h);
// A copy of the sealed head is kept outside the database, in `datei` (the
// program's data folder), replaced atomically; it trails the database's
// seal and never runs ahead of it. The chain check reports a copy the
// chain no longer reaches, and a seal removed from the database is not made
// anew while the copy names a head. An empty path keeps no copy.
void SiegelKopieSetzen(const std::filesystem::path& datei);
// Carries the database's committed seal into the copy (after a write).
void SiegelKopieNachfuehren(const db::DB& h);
// The same after a committed correction: a failure is logged as a warning,
// since the correction itself stands.
void SiegelKopieNachfuehrenOderMelden(const db::DB& h);
// The same for a seal text already read; an invalid seal or one not newer
// than the copy changes nothing.
void kopieNachfuehren(const std::string& siegelText);
// The stored seal text for a head ("seq:hash:mac").
std::string siegelVon(int64_t seq, const std::string& hash);
inline const std::string kSiegelSchluessel = "booking_corrections_siegel";

std::string Feldbezeichnung(const std::string& feld);
std::string anzeige(const std::string& label, const std::string& wert);
// SHA-256 over the 16 chained fields joined by 0x1F, lower-case hex.
std::string hashVon(const Eintrag& e);
std::string neueVorgangsKennung();
std::vector<VorgangAnzeige> gruppieren(const std::vector<Eintrag>& rows);
// First n code points of a UTF-8 text.
std::string kuerzen(const std::string& s, size_t n);

// --- checks --------------------------------------------------------------

struct Konto {
  int64_t ID = 0;
  std::string Nummer;
  std::string Name;
  std::string Art;
  std::string ReportKey;
  bool Steuerrelevant = false;
  bool Aktiv = true;
  std::string DatevSchluessel;
  bool DatevAuto = false;

  std::string Label() const;
  double AutomatikSatz() const;
};

// Reads one account; db::NoRows when missing.
Konto KontoLesen(db::Session& h, int64_t id);
Konto KontoLesen(const db::DB& h, int64_t id);
bool KorrigierbareKontoart(const std::string& art);
// Throws with the refusal; returns the two accounts when the swap passes.
std::pair<Konto, Konto> KontoTauschPruefen(db::Session& h, int64_t aktuell, int64_t gewuenscht, double satz);
// The refusal text, empty when the swap passes.
std::string tauschPassend(double satz, const Konto& aktuell, const Konto& gewuenscht);
std::vector<Konto> KompatibleKonten(const db::DB& h, int64_t kontoID, double satz);
// Rate in percent, 0 for no VAT, -1 when no single rate can be named.
double SteuersatzDerBuchung(db::Session& h, int64_t bookingID);
void GeschaeftsjahrOffen(db::Session& h, const std::string& datum);
std::string KostenstelleLabel(db::Session& h, int64_t id);
std::string Wert(int64_t id);

}  // namespace kh::korrektur
