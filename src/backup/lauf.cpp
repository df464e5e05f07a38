#include "backup/lauf.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <optional>

#include "audit/audit.h"
#include "backup/archiv.h"
#include "backup/aufbewahrung.h"
#include "backup/profil.h"
#include "backup/protokoll.h"
#include "backup/speicher.h"
#include "backup/teile.h"
#include "backup/ziele.h"
#include "common/error.h"
#include "common/log.h"
#include "common/haltepunkt.h"
#include "common/strings.h"
#include "db/lease.h"
#include "dbdump/dbdump.h"
#include "geheim/geheim.h"

namespace kh::backup {

namespace fs = std::filesystem;

namespace {

// The lease of a run, renewed while the run works, with the lock of its
// name that needs no write: a run killed on any machine frees its profile
// at once.
using LaufSperre = db::Laufsperre;

struct Arbeit {
  std::string ordner;
  ~Arbeit() { ArbeitsordnerEntfernen(ordner); }
};

// The lease of a run taken at its start. Work taken by a run at work is
// LaeuftSchon: `laeuft` and where that run is, then `bitte`. Work held by
// a run that gives no sign of life is no skip: a failed run,
// `nichtGestartet` naming that holder and the time its lease runs out. A start that fails for another reason (the
// database server cannot be reached) is a failed run all the same: it
// stands in the history (written once the database takes it) before it is
// passed on.
LaufSperre sperreNehmen(const db::DB& db, const std::string& name,
                        const std::function<void(const std::string&)>& scheitern, const std::string& laeuft,
                        const std::string& bitte, const std::string& nichtGestartet) {
  std::string stumm;
  try {
    // A backup reads the database and writes to its target: a full disk
    // under the database does not stop it (the lock of the name keeps a
    // second run out), only a target without room does.
    if (auto l = LaufSperre::NehmenAuchOhnePlatz(db, name)) return std::move(*l);
    const db::Leasehalter h = LaufSperre::Halter(db, name);
    if (h.Lebt) throw LaeuftSchon(laeuft + " " + h.Wo() + bitte);
    stumm = nichtGestartet + ": die Sicherung " + h.Text() + ".";
  } catch (const LaeuftSchon&) {
    throw;
  } catch (const std::exception& e) {
    scheitern(e.what());
    throw;
  }
  scheitern(stumm);
  throw Error(stumm);
}

// The retention after a set that is whole and logged (its row written, or
// written once the database takes it): a database that is lost or full
// meanwhile puts it off to the next run and is said in the run's note; the
// run stands as the success it is.
std::pair<int, std::string> aufbewahrungOderSpaeter(const std::function<std::pair<int, std::string>()>& aufbewahrung) {
  try {
    return aufbewahrung();
  } catch (const std::exception& e) {
    const std::exception_ptr err = std::current_exception();
    if (!datenbankWeg(err) && !speicherVoll(err)) throw;
    log::line(log::kWarnung, std::string("Sicherung: Aufbewahrung ausgelassen: ") + e.what());
    return {0, std::string("Ältere Sicherungen wurden diesmal nicht aufgeräumt (") +
                   (speicherVoll(err) ? "der Speicherplatz des Servers ist voll" : "die Datenbank war nicht erreichbar") +
                   "); das geschieht beim nächsten Lauf."};
  }
}

// A run's lock that went (the server restarted and another run was
// quicker, the process stood still past its lease): the run stops before
// it counts as a backup, since another run may be at the same work.
std::string sperreVerlorenText(const LaufSperre& sperre, const std::string& entfernt) {
  return "Lauf abgebrochen, " + sperre.Verlust() + " – diese Sicherung zählt nicht, " + entfernt;
}
const char* const kAmZielEntfernt = "was sie hochlud, wurde am Ziel wieder entfernt";

std::string inhaltVon(const std::string& c) {
  return c == "full" || c == "database" || c == "documents" ? c : "full";
}


}  // namespace

RunResult RunProfile(const db::DB& db, const std::string& dialect, const std::string& backupDir,
                     const std::string& uploadsDir, const std::string& configPath, const std::string& appKey,
                     int64_t slot, int64_t userID) {
  if (LokaleBasis().empty()) SetzeLokaleBasis(backupDir);
  Profile p = LoadProfile(db, appKey, slot);
  if (slot < 1 || slot > kProfilAnzahl || !p.Angelegt())
    throw Invalid("Profil " + std::to_string(slot) + " ist nicht eingerichtet");
  std::string anzeige = p.Anzeigename();
  if (p.Unlesbar) {
    // Neither its kind nor whether it is switched on can be read: the run
    // fails in the history with the reason, under the slot alone.
    ProtokollEintrag e;
    e.BackupType = "full";
    e.FileName = "FAILED";
    e.Destination = "profile" + std::to_string(slot);
    e.ErrorMessage = p.ZugangFehler;
    e.CreatedBy = userID;
    Protokollieren(db, e);
    throw Error(p.ZugangFehler);
  }
  if (!p.Enabled) throw Refused("Profil „" + anzeige + "“ ist deaktiviert");
  std::string inhalt = inhaltVon(p.Content);
  std::string ziel = "profile" + std::to_string(slot) + ":" + p.Type;
  auto scheitern = [&](const std::string& meldung) {
    ProtokollEintrag e;
    e.BackupType = inhalt;
    e.FileName = "FAILED";
    e.Destination = ziel;
    e.ErrorMessage = meldung;
    e.CreatedBy = userID;
    Protokollieren(db, e);
  };
  auto sperre = sperreNehmen(db, profilDienst(slot), scheitern, "Profil „" + anzeige + "“ wird gerade gesichert",
                             " – bitte warten, bis der Lauf endet.", "Profil „" + anzeige + "“ nicht gesichert");
  const auto laufBeginn = std::chrono::system_clock::now();

  std::unique_ptr<Speicher> speicher;
  Arbeit arbeit;
  ArchiveResult archiv;
  std::vector<std::string> hochgeladen;
  try {
    if (!p.ZugangFehler.empty()) throw Error(p.ZugangFehler);
    std::string setJson = boost::json::serialize(geheim::Lesen(db, appKey, profilDienst(slot)).first);
    std::vector<std::string> vorhanden;
    {
      auto erster = SpeicherOeffnen(db, setJson, p);
      try {
        for (const auto& d : erster->Liste()) vorhanden.push_back(d.Name);
      } catch (const std::exception& e) {
        // Names are then compared with those handed out in this process only.
        log::line(log::kWarnung, "Sicherung " + ziel + ": Ziel ließ sich nicht auflisten: " + e.what());
      }
      erster->Schliessen();
    }
    arbeit.ordner = Arbeitsordner();
    auto belegt = [&vorhanden](const std::string& n) {
      return std::any_of(vorhanden.begin(), vorhanden.end(), [&](const std::string& v) { return nimmtNamenVorweg(v, n); });
    };
    archiv = archivErstellen(db, dialect, arbeit.ordner, uploadsDir, configPath, inhalt, p.EncryptPassword,
                             "p" + std::to_string(slot), belegt);
    speicher = SpeicherOeffnen(db, setJson, p);
    const auto groessen = teilGroessen(archiv.Teile);
    // What this run uploaded goes again when it fails after all.
    auto entfernen = [&] {
      try {
        entfernenUndPruefen(*speicher, hochgeladen);
      } catch (const std::exception& e2) {
        log::line(log::kWarnung, "Sicherung " + ziel + ": hochgeladene Teile blieben liegen: " + e2.what());
      }
    };
    for (const auto& teil : archiv.Teile) {
      std::string name = fs::path(teil).filename().string();
      if (!sperre.Gehalten()) {
        entfernen();
        throw Error(sperreVerlorenText(sperre, kAmZielEntfernt));
      }
      try {
        speicher->Hochladen(teil, name);
      } catch (const std::exception& e) {
        entfernen();
        if (archiv.Teile.size() > 1) throw Error("Teil " + name + ": " + e.what(), std::current_exception());
        throw;
      }
      hochgeladen.push_back(name);
      ::unlink(teil.c_str());
      haltepunkt("sicherung_teil_hochgeladen");
    }
    // Last of all the manifest: before it is there the set does not count
    // as a backup, so a run that dies between parts costs none.
    if (archiv.Teile.size() > 1) {
      haltepunkt("sicherung_letzter_teil_hochgeladen");
      const std::string manifest = ManifestName(archiv.Name);
      try {
        const std::string lokal = manifestSchreiben(arbeit.ordner, archiv.Name, groessen);
        haltepunkt("sicherung_manifest_geschrieben");
        speicher->Hochladen(lokal, manifest);
      } catch (const std::exception& e) {
        entfernen();
        throw Error(manifest + ": " + e.what(), std::current_exception());
      }
      // (gone first when the set goes again: a set without it counts for
      // nothing)
      hochgeladen.insert(hochgeladen.begin(), manifest);
    }
    // The run holds its lock up to its last write: one that lost it counts
    // for nothing, and what it uploaded goes again.
    if (!sperre.Bestaetigen()) {
      entfernen();
      throw Error(sperreVerlorenText(sperre, kAmZielEntfernt));
    }
  } catch (const LaeuftSchon&) {
    throw;
  } catch (const std::exception& e) {
    if (speicher) speicher->Schliessen();
    scheitern(e.what());
    throw;
  }

  RunResult res;
  res.ProfileName = anzeige;
  res.Filename = archiv.Name;
  res.Size = archiv.Size;
  res.Teile = int(archiv.Teile.size());
  std::vector<std::string> hinweise;
  if (p.Unverschluesselt()) hinweise.push_back(kUnverschluesseltHinweis);
  if (archiv.KonfigAusgelassen) hinweise.push_back(kKonfigHinweis);

  ProtokollEintrag e;
  e.BackupType = inhalt;
  e.FileName = archiv.Name;
  e.Destination = ziel;
  e.FileSize = archiv.Size;
  e.PartCount = res.Teile;
  e.Encrypted = !p.EncryptPassword.empty();
  e.CreatedBy = userID;
  e.Location = speicher->Ziel();
  // What is known of the run before its retention stands in its row at
  // once: a process killed while the retention deletes keeps its note.
  e.Note = join(hinweise, " ");
  haltepunkt("sicherung_vor_protokoll");
  int64_t id = Protokollieren(db, e);

  std::string label = "p" + std::to_string(slot);
  auto [geloescht, warnung] = aufbewahrungOderSpaeter([&] {
    return aufraeumen(&db, *speicher, p.aufbewahrung(), [label](const std::string& l) { return l == label; }, ziel,
                      std::chrono::system_clock::now(), laufBeginn);
  });
  res.Geloescht = geloescht;
  if (!warnung.empty()) hinweise.push_back(warnung);
  speicher->Schliessen();
  res.Hinweis = join(hinweise, " ");
  if (res.Hinweis != e.Note) NotizSetzen(db, id, res.Hinweis);
  if (auto f = audit::Log(db, userID, "", "create", "backup", "", nullptr))
    log::line(log::kWarnung, "Sicherung: Protokolleintrag fehlt: " + *f);
  return res;
}

namespace {
const char* const kLokalSperre = "backup_local";

// Builds a local archive and logs it: a failed build as "FAILED" with its
// error (and passed on), a finished one with name, size and parts, followed
// by the local retention.
// Logs the local run of e as failed with the message.
std::function<void(const std::string&)> gescheitertMit(const db::DB& db, const ProtokollEintrag& e) {
  return [&db, e](const std::string& meldung) {
    ProtokollEintrag f = e;
    f.FileName = "FAILED";
    f.ErrorMessage = meldung;
    Protokollieren(db, f);
  };
}

LokalesErgebnis lokalSichern(const db::DB& db, const std::string& backupDir, ProtokollEintrag e, bool verschluesselt,
                             LaufSperre* sperre, const std::function<ArchiveResult()>& bauen) {
  // under the lease its caller took just now
  const auto laufBeginn = std::chrono::system_clock::now();
  ArchiveResult a;
  try {
    a = bauen();
  } catch (const std::exception& x) {
    gescheitertMit(db, e)(x.what());
    throw;
  }
  e.FileName = a.Name;
  e.FileSize = a.Size;
  e.PartCount = int64_t(a.Teile.size());
  if (verschluesselt) e.Encrypted = true;
  std::vector<std::string> hinweise;
  if (a.KonfigAusgelassen) hinweise.push_back(kKonfigHinweis);
  e.Note = join(hinweise, " ");
  // Held up to its last write: a run that lost its lock counts for
  // nothing, and its archive goes again.
  if (sperre && !sperre->Bestaetigen()) {
    if (a.Teile.size() > 1) ::unlink((fs::path(backupDir) / ManifestName(a.Name)).c_str());
    for (const auto& t : a.Teile) ::unlink(t.c_str());
    const std::string text = sperreVerlorenText(*sperre, "ihr Archiv wurde wieder entfernt");
    gescheitertMit(db, e)(text);
    throw Error(text);
  }
  int64_t id = Protokollieren(db, e);
  haltepunkt("sicherung_archiv_protokolliert");
  auto [geloescht, warnung] = aufbewahrungOderSpaeter([&] { return LokalAufraeumen(db, backupDir, laufBeginn); });
  if (!warnung.empty()) hinweise.push_back(warnung);
  const std::string notiz = join(hinweise, " ");
  if (notiz != e.Note) NotizSetzen(db, id, notiz);
  return {a, geloescht, notiz};
}
}  // namespace

LokalesErgebnis LokaleSicherung(const db::DB& db, const std::string& dialect, const std::string& backupDir,
                                const std::string& uploadsDir, const std::string& configPath,
                                const std::string& content, const std::string& passwort, int64_t userID) {
  ProtokollEintrag e;
  e.BackupType = content;
  e.CreatedBy = userID;
  auto sperre = sperreNehmen(db, kLokalSperre, gescheitertMit(db, e), "Eine lokale Sicherung läuft gerade",
                             " – bitte warten, bis sie endet.", "Lokale Sicherung nicht gestartet");
  return lokalSichern(db, backupDir, e, !passwort.empty(), &sperre, [&] {
    return BuildArchive(db, dialect, backupDir, uploadsDir, configPath, content, passwort, "");
  });
}

ArchiveResult datenbanksicherung(const db::DB& db, const std::string& dialect, const std::string& backupDir) {
  backupOrdnerAnlegen(backupDir);
  Arbeit arbeit{Arbeitsordner()};
  std::string suffix = dialect == db::kSQLite ? ".db" : ".sql";
  std::string name = eindeutigerName("kontorbuchhaus-backup-", suffix, imOrdnerBelegt(backupDir));
  std::string pfad = (fs::path(arbeit.ordner) / name).string();
  try {
    if (dialect == db::kSQLite) {
      db.exec("VACUUM INTO ?", {pfad});
      ::chmod(pfad.c_str(), 0600);
      leasesAusKopieEntfernen(pfad);
    }
    else dbdump::DumpMariaDBInDatei(db, pfad);
  } catch (...) {
    platzHinweisWerfen(std::current_exception());
  }
  ArchiveResult r;
  r.Name = name;
  std::error_code ec;
  r.Size = int64_t(fs::file_size(pfad, ec));
  if (ec) throw Error(pfad + ": " + ec.message());
  std::vector<std::string> teile;
  try {
    teile = aufteilen(pfad);
  } catch (...) {
    platzHinweisWerfen(std::current_exception());
  }
  r.Teile = teileVerschieben(teile, backupDir);
  r.Path = r.Teile.front();
  return r;
}

LokalesErgebnis Datenbanksicherung(const db::DB& db, const std::string& dialect, const std::string& backupDir) {
  ProtokollEintrag e;
  e.BackupType = "database";
  auto sperre = sperreNehmen(db, kLokalSperre, gescheitertMit(db, e), "Eine lokale Sicherung läuft gerade",
                             " – bitte warten, bis sie endet.", "Lokale Sicherung nicht gestartet");
  return lokalSichern(db, backupDir, e, false, &sperre, [&] { return datenbanksicherung(db, dialect, backupDir); });
}

}  // namespace kh::backup
