/*
 * Deletes backups by the ids of their history rows, together with the files at each place a row
 * names. For a run that succeeded, the row is taken out first, then the local folder and the
 * profile targets in its destination list are worked through, and the row is put back if one of
 * them could not be dealt with. Targets are opened on first need and shared by the ids of one
 * call. Failed runs, and calls that ask for the history only, lose just their row. The outcome of
 * an id goes into its own result, whose message joins the notes gathered on the way.
 */
#include <algorithm>
#include <boost/json.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "backup/aufbewahrung.h"
#include "common/log.h"
#include "backup/profil.h"
#include "backup/protokoll.h"
#include "backup/teile.h"
#include "backup/speicher.h"
#include "common/strings.h"
#include "geheim/geheim.h"

namespace kh::backup {

namespace {

// A profile's target as the first id needing it found it. A null `speicher` marks a target that
// cannot be used, with the reason in `fehler`; `profil` is kept to compare its type with that of
// later rows.
struct OffenesZiel {
  std::unique_ptr<Speicher> speicher;
  std::string fehler;
  bool keineBerechtigung = false;
  Profile profil;
};

// Looks for a permission error at any depth: an Error may wrap the storage error as its cause, and
// an exception_ptr can be examined only by rethrowing it. The walk ends at the first exception
// that has no cause.
bool berechtigung(const std::exception& e) {
  if (auto* sf = dynamic_cast<const SpeicherFehler*>(&e); sf && sf->Art == FehlerArt::ArtBerechtigung) return true;
  if (auto* k = dynamic_cast<const Error*>(&e); k && k->cause()) {
    try {
      std::rethrow_exception(k->cause());
    } catch (const std::exception& inner) {
      return berechtigung(inner);
    }
  }
  return false;
}

}  // namespace

std::vector<LoeschErgebnis> SicherungenLoeschen(const db::DB& db, const std::string& appKey,
                                                const std::string& backupDir, const std::vector<int64_t>& ids,
                                                bool nurProtokoll) {
  std::vector<LoeschErgebnis> out;
  std::set<int64_t> erledigt;
  std::map<int, OffenesZiel> ziele;
  std::unique_ptr<Speicher> lokal;
  // Closes the opened targets on every way out, exceptions included. Declared after `ziele`, so it
  // is destroyed while the map still exists.
  struct Schliessen {
    std::map<int, OffenesZiel>& z;
    ~Schliessen() {
      for (auto& [n, o] : z)
        if (o.speicher) o.speicher->Schliessen();
    }
  } schliessen{ziele};
  for (int64_t id : ids) {
    // A repeated id is passed over without a result: {5, 5, 7} gives two results, so callers must
    // match by `ID` and not by position.
    if (!erledigt.insert(id).second) continue;
    LoeschErgebnis res;
    res.ID = id;
    std::optional<LogEntry> e;
    try {
      e = GetLogEntry(db, id);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, "Sicherungsprotokoll " + std::to_string(id) + " nicht lesbar: " + ex.what());
      // An unreadable row is answered like a missing one; the difference stands only in the log.
      e.reset();
    }
    if (!e) {
      res.Meldung = "Eintrag nicht gefunden.";
      out.push_back(res);
      continue;
    }
    res.Datei = e->FileName;
    std::vector<std::string> notizen;
    bool weg = true;
    // The row goes before the files and comes back when a file stays, so
    // that no row outlives its files.
    std::optional<EntnommeneZeilen> entnommen;
    // `entnommen` stays empty for failed runs and for history-only calls. That alone steers them
    // past the file deletion and into the plain DELETE further down.
    if (!nurProtokoll && !e->Fehlgeschlagen()) {
      try {
        entnommen = ZeileEntnehmen(db, id);
      } catch (const std::exception& x) {
        res.Meldung = std::string("Verlaufseintrag: ") + x.what();
        out.push_back(res);
        continue;
      }
    }
    if (entnommen) {
      // One row can name several places: "local,profile2:x" is handled as the local folder and
      // then as profile 2. An empty token counts as local.
      for (const auto& roh : split(e->Destination, ',')) {
        std::string token = trim(roh);
        Speicher* s = nullptr;
        std::string ort;
        if (token.empty() || token == "local") {
          if (!lokal) lokal = ordnerSpeicher(backupDir);
          s = lokal.get();
          ort = "im lokalen Sicherungsordner";
        } else if (int slot = ProfilSlotAusZiel(token); slot < 1) {
          notizen.push_back("Ziel „" + token + "“ ist keinem Sicherungsprofil zugeordnet – die Datei lässt sich von hier aus nicht löschen.");
          weg = false;
          continue;
        } else {
          ort = "am Ziel von Profil " + std::to_string(slot);
          // Failed openings are kept in the map too, so a target that cannot be reached is tried
          // once per call and not once per id.
          auto it = ziele.find(slot);
          if (it == ziele.end()) {
            OffenesZiel o;
            o.profil = LoadProfile(db, appKey, slot);
            if (!o.profil.ZugangFehler.empty()) {
              o.fehler = o.profil.ZugangFehler;
            } else if (o.profil.Eingerichtet()) {
              try {
                std::string set = boost::json::serialize(geheim::Lesen(db, appKey, profilDienst(slot)).first);
                o.speicher = SpeicherOeffnen(db, set, o.profil);
              } catch (const std::exception& x) {
                o.fehler = x.what();
                o.keineBerechtigung = berechtigung(x);
              }
            } else {
              o.fehler = "Profil " + std::to_string(slot) + " ist nicht mehr eingerichtet";
            }
            it = ziele.emplace(slot, std::move(o)).first;
          }
          OffenesZiel& o = it->second;
          if (!o.speicher) {
            res.KeineBerechtigung = res.KeineBerechtigung || o.keineBerechtigung;
            notizen.push_back(ort + ": " + o.fehler);
            weg = false;
            continue;
          }
          // The type is what follows the first colon, "x" in "profile2:x"; without a colon the
          // whole token is compared.
          std::string art = token.find(':') == std::string::npos ? token : token.substr(token.find(':') + 1);
          std::string location = e->Location.value_or("");
          // A profile may have been pointed elsewhere since the run, and deleting there could hit
          // files of the same name that belong to another set. Rows without a location can be
          // checked by type only.
          if (art != o.profil.Type || (!location.empty() && o.speicher->Ziel() != location)) {
            notizen.push_back(ort + ": Das Profil zeigt inzwischen auf ein anderes Ziel (" + o.speicher->Ziel() + " statt " +
                              (location.empty() ? art : location) + ") – die Datei lässt sich von hier aus nicht löschen.");
            weg = false;
            continue;
          }
          s = o.speicher.get();
        }
        std::vector<std::string> namen = e->Dateien();
        bool gelistet = false, vorhanden = false, manifest = false;
        const std::string manifestName = ManifestName(e->FileName);
        try {
          for (const auto& d : s->Liste()) {
            if (std::find(namen.begin(), namen.end(), d.Name) != namen.end()) vorhanden = true;
            if (e->PartCount > 1 && d.Name == manifestName) manifest = true;
          }
          gelistet = true;
        } catch (const std::exception&) {
          gelistet = false;  // the deletion below checks by itself
        }
        // Files already gone are no failure: `weg` stays true and the row may go. This needs a
        // complete listing, since a failed one proves nothing about absence.
        if (gelistet && !vorhanden) {
          notizen.push_back(ort + " war sie bereits nicht mehr vorhanden");
          continue;
        }
        // The manifest of a split set goes with it (sets from before it have none).
        if (manifest) namen.push_back(manifestName);
        try {
          entfernenUndPruefen(*s, namen);
        } catch (const std::exception& x) {
          res.KeineBerechtigung = res.KeineBerechtigung || berechtigung(x);
          notizen.push_back(ort + ": " + x.what());
          weg = false;
        }
      }
    }
    // A single place that failed brings the row back, even when the files at the other places are
    // deleted by now; a later attempt finds those gone and goes on.
    if (entnommen) {
      if (weg) res.OK = true;
      else ZeilenZurueckstellen(db, *entnommen);
    } else {
      try {
        db.exec("DELETE FROM backup_log WHERE id = ?", {id});
        res.OK = true;
      } catch (const std::exception& x) {
        notizen.push_back(std::string("Verlaufseintrag: ") + x.what());
      }
    }
    // The message can be filled although `OK` is true, for instance when the files were no longer
    // there.
    res.Meldung = join(notizen, "; ");
    out.push_back(res);
  }
  return out;
}

}  // namespace kh::backup
