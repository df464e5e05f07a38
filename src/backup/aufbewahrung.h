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
  std::vector<std::string> Dateien;  // the manifest of a split set included
  int Teile = 0;                     // numbered parts found
  int64_t Bytes = 0;                 // of all its files
  Zeit Geschrieben{};                // the newest time of its files (the epoch when the target tells none)
  // Whether the backup counts: a whole file, or parts 1..n with their
  // manifest. A split set without its manifest never counts.
  bool Vollstaendig = true;
  // A split set without its manifest whose parts are whole all the same:
  // parts 1..n without a gap, only the last one shorter than the part size
  // (each part stands under its name only once it is uploaded whole), or
  // as many parts as the log holds for its finished run (a set from before
  // the manifest that filled its last part exactly). Its run was killed
  // after its last part; the next clean-up writes its manifest, checks it
  // at the target, and only then counts it.
  bool Aufnehmbar = false;
  // What a dead run left, by its shape: no manifest and parts 1..n all of
  // the full part size (cut off between parts), or a manifest whose parts
  // are all gone (a retention cut off while it deleted).
  bool Abgebrochen = false;
  // The reason it is incomplete, for the messages ("" when complete).
  std::string Grund;
};
using LabelFilter = std::function<bool(const std::string&)>;
// Newest first. Leftover "<name>.teil" files of a backup name are not part
// of any set.
std::vector<SicherungsSatz> saetzeBilden(const std::vector<Datei>& liste, const LabelFilter& filter);
// Counts complete sets only: an incomplete set is never surplus and never
// pushes a complete one out.
std::vector<SicherungsSatz> ueberzaehlig(const Aufbewahrung& regel, const std::vector<SicherungsSatz>& saetze, Zeit now);

// First deals with what runs that died left behind, also under the rule
// "nie", and names it in the text: a split set whose parts are whole but
// whose run died before its manifest gets its manifest, written from the
// listing and checked by a new one (only then it counts); incomplete sets
// (cut off between parts, a lone manifest, parts missing) and "<backup
// name>.teil" files are removed. A run that cleans up under the profile's
// lease (laufBeginn: since when it holds it) takes all of them of its
// label: they are older than its lease, as no other run of the profile
// writes there meanwhile. A clean-up without a lease takes those nothing
// was written to for longer than a lease lasts; younger ones may belong to
// a run at work: they stay, and the text says why. A complete set without
// its row in the log (a run killed right after its manifest) gets the row
// now. Then thins out the complete backups by the rule.
// (number of backups deleted, text for the user: warnings and the removed
// leftovers; empty when there was nothing to say).
std::pair<int, std::string> aufraeumen(const db::DB* db, Speicher& s, const Aufbewahrung& regel,
                                       const LabelFilter& filter, const std::string& ziel, Zeit now,
                                       Zeit laufBeginn = Zeit{});

Aufbewahrung LokaleAufbewahrung(const db::DB& db);
void LokaleAufbewahrungSpeichern(const db::DB& db, const std::string& modus, int64_t anzahl, int64_t tage);
std::pair<int, std::string> LokalAufraeumen(const db::DB& db, const std::string& ordner, Zeit laufBeginn = Zeit{});

// The profile slot 1-5 a log destination names ("profile3:sftp"), else 0.
int ProfilSlotAusZiel(const std::string& ziel);

}  // namespace kh::backup
