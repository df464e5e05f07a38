#pragma once
// Retention: thins out old backups at a target right after a new one was
// stored, by whole backups (the parts of one go together), recognised by
// their file names only, so foreign files are never touched.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backup/speicher.h"
#include "db/db.h"

namespace kh::backup {

struct Aufbewahrung {
  std::string Modus;  // "nie", "anzahl", "alter", "beides"
  int64_t Anzahl = 0;
  int64_t Tage = 0;
  Aufbewahrung Normalisiert() const;
  std::string Beschreibung() const;
};

struct AufbewahrungsArt {
  std::string Wert, Label;
};
const std::vector<AufbewahrungsArt>& Aufbewahrungsarten();

using Zeit = std::chrono::system_clock::time_point;

struct SicherungsName {
  std::string Basis, Label;
  Zeit Zeitpunkt{};
  bool Erkannt = false;
};
SicherungsName sicherungsName(const std::string& datei);

struct SicherungsSatz {
  std::string Basis, Label;
  Zeit Zeitpunkt{};
  std::vector<std::string> Dateien;
};
using LabelFilter = std::function<bool(const std::string&)>;
// Newest first.
std::vector<SicherungsSatz> saetzeBilden(const std::vector<Datei>& liste, const LabelFilter& filter);
std::vector<SicherungsSatz> ueberzaehlig(const Aufbewahrung& regel, const std::vector<SicherungsSatz>& saetze, Zeit now);

// (number of backups deleted, warning for the user; empty when all went well).
std::pair<int, std::string> aufraeumen(const db::DB* db, Speicher& s, const Aufbewahrung& regel,
                                       const LabelFilter& filter, const std::string& ziel, Zeit now);

Aufbewahrung LokaleAufbewahrung(const db::DB& db);
void LokaleAufbewahrungSpeichern(const db::DB& db, const std::string& modus, int64_t anzahl, int64_t tage);
std::pair<int, std::string> LokalAufraeumen(const db::DB& db, const std::string& ordner);

// The profile slot 1-5 a log destination names ("profile3:sftp"), else 0.
int ProfilSlotAusZiel(const std::string& ziel);

}  // namespace kh::backup
