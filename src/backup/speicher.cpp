/*
 * Stores, lists and deletes backup files in folders of this machine, and gives local and remote
 * targets one kind of failure and one checked deletion. SpeicherOeffnen picks the storage by the
 * profile's type and wraps it in the time limits; ordnerSpeicher hands out a folder without them.
 * The two folder classes hold nothing but their path, so there is nothing to close. A system error
 * passes through osFehler, osFehlerArt and fehler and leaves as a SpeicherFehler whose kind
 * callers can branch on, as entfernenUndPruefen does.
 */
#include "backup/speicher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "backup/profil.h"
#include "backup/teile.h"
#include "backup/zeitlimit.h"
#include "backup/ziele.h"
#include "common/haltepunkt.h"
#include "common/strings.h"

namespace kh::backup {

namespace fs = std::filesystem;

// The action is compared word for word, so a new action without a phrase here gets "für diese
// Aktion". Example: "Auflisten" with ArtBerechtigung and the detail "Permission denied" gives
// "Keine Berechtigung zum Auflisten des Zielordners: Das Konto darf das am Ziel nicht. (Permission
// denied)". An empty detail adds no parentheses.
SpeicherFehler fehler(const std::string& aktion, FehlerArt art, std::exception_ptr ursache, const std::string& detail) {
  std::string basis;
  switch (art) {
    case FehlerArt::ArtVerbindung: basis = "Verbindung fehlgeschlagen."; break;
    case FehlerArt::ArtZertifikat: basis = "Zertifikat abgewiesen."; break;
    case FehlerArt::ArtAnmeldung: basis = "Anmeldung abgelehnt – bitte Benutzername und Kennwort prüfen."; break;
    case FehlerArt::ArtBerechtigung: {
      std::string phrase = aktion == "Löschen"       ? "zum Löschen"
                           : aktion == "Auflisten"  ? "zum Auflisten des Zielordners"
                           : aktion == "Hochladen"  ? "zum Schreiben (Hochladen)"
                           : aktion == "Zielordner" ? "zum Anlegen bzw. Öffnen des Zielordners"
                                                    : "für diese Aktion";
      basis = "Keine Berechtigung " + phrase + ": Das Konto darf das am Ziel nicht.";
      break;
    }
    case FehlerArt::ArtFehlt: basis = "Nicht (mehr) vorhanden."; break;
    case FehlerArt::ArtKeinPlatz: basis = "Am Ziel ist kein Speicherplatz mehr frei."; break;
    // The kind is reset as well, so a value outside the enum does not travel on to the caller.
    default: art = FehlerArt::ArtAllgemein; basis = aktion + " fehlgeschlagen."; break;
  }
  std::string text = basis;
  // A full disk is said in the program's words alone: the system's (or the
  // server's) own stays with the cause, for the log.
  if (!detail.empty() && art != FehlerArt::ArtKeinPlatz)
    text = art == FehlerArt::ArtZertifikat ? detail : basis + " (" + detail + ")";
  return SpeicherFehler(aktion, art, text, std::move(ursache));
}

// Missing rights and missing files are told by number first, a full disk by the words of the
// message: ENOSPC reads "No space left on device" and matches "no space". The comparison runs on a
// lower-case copy, so the patterns must be lower case too.
FehlerArt osFehlerArt(int err, const std::string& meldung) {
  if (err == 0 && meldung.empty()) return FehlerArt::ArtAllgemein;
  if (err == EACCES || err == EPERM) return FehlerArt::ArtBerechtigung;
  if (err == ENOENT) return FehlerArt::ArtFehlt;
  std::string m = toLower(meldung);
  if (m.find("no space") != std::string::npos || m.find("disk full") != std::string::npos ||
      m.find("quota") != std::string::npos)
    return FehlerArt::ArtKeinPlatz;
  if (m.find("permission denied") != std::string::npos || m.find("access denied") != std::string::npos ||
      m.find("access_denied") != std::string::npos)
    return FehlerArt::ArtBerechtigung;
  return FehlerArt::ArtAllgemein;
}

namespace {

// Takes the error number as a value, because errno may change before the text is built. The
// system's text becomes the cause, so it is kept even where the message leaves it out.
SpeicherFehler osFehler(const std::string& aktion, int err, const std::string& ordner = "") {
  std::string m = std::strerror(err);
  auto ursache = std::make_exception_ptr(Error(m));
  const FehlerArt art = osFehlerArt(err, m);
  // a folder of this machine is named
  if (art == FehlerArt::ArtKeinPlatz && !ordner.empty())
    return SpeicherFehler(aktion, art, "Im Zielordner " + ordner + " ist kein Speicherplatz mehr frei.", ursache);
  return fehler(aktion, art, ursache, m);
}

// When ec is set on return, only the name can be relied on; the two Liste methods decide
// differently what to do with such an entry.
Datei dateiAus(const fs::directory_entry& e, std::error_code& ec) {
  Datei d;
  d.Name = e.path().filename().string();
  d.Groesse = int64_t(e.file_size(ec));
  if (ec) return d;
  auto t = e.last_write_time(ec);
  // File times count on a clock of their own; Datei.Zeit is on the system clock, hence the
  // conversion.
  if (!ec) d.Zeit = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
  return d;
}

// The folder of a "lokal" profile. Uploading copies, so the source file stays where it is, unlike
// in OrdnerSpeicher.
class LokalSpeicher : public Speicher {
 public:
  explicit LokalSpeicher(std::string dir) : dir_(std::move(dir)) {}
  std::string Ziel() const override { return "lokal: " + dir_; }
  void Schliessen() override {}

  std::vector<Datei> Liste() override {
    std::error_code ec;
    std::vector<Datei> v;
    fs::directory_iterator it(dir_, ec), ende;
    // lokalOeffnen has created the folder, so a missing one is a failure here and not an empty
    // target.
    if (ec) throw osFehler("Auflisten", ec.value());
    for (; it != ende; it.increment(ec)) {
      if (ec) throw osFehler("Auflisten", ec.value());
      std::error_code e2;
      if (it->is_directory(e2)) continue;
      Datei d = dateiAus(*it, e2);
      // A file that vanished or cannot be read since the folder was opened is left out, and the
      // rest is still listed.
      if (e2) continue;
      v.push_back(std::move(d));
    }
    // The order of a directory iterator is unspecified; sorting by name makes the result
    // repeatable.
    std::sort(v.begin(), v.end(), [](const Datei& a, const Datei& b) { return a.Name < b.Name; });
    return v;
  }

  // Copies into "<name>.teil", syncs it, renames it and syncs the folder. In that order the final
  // name never stands for a half-written file.
  void Hochladen(const std::string& lokal, const std::string& name) override {
    // A separator could lead out of the folder, and a leading dot would give a hidden file or
    // "..".
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name[0] == '.')
      throw fehler("Hochladen", FehlerArt::ArtAllgemein, nullptr, "ungültiger Dateiname");
    int in = ::open(lokal.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw osFehler("Hochladen", errno);
    std::string ziel = dir_ + "/" + name;
    std::string teil = ziel + ".teil";
    // A backup holds the data: its owner's alone, as the database.
    int out = ::open(teil.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
      // Closing the source may overwrite errno, so it is saved first.
      int e = errno;
      ::close(in);
      throw osFehler("Hochladen", e);
    }
    std::vector<char> puffer(1 << 20);
    int err = 0;
    for (;;) {
      ssize_t r = ::read(in, puffer.data(), puffer.size());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) { err = errno; break; }
      if (r == 0) break;
      // A write may take fewer bytes than offered; off moves on until the whole block is out.
      for (ssize_t off = 0; off < r && !err;) {
        ssize_t w = ::write(out, puffer.data() + off, size_t(r - off));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) err = errno;
        else off += w;
      }
      if (err) break;
    }
    if (!err && ::fsync(out) != 0) err = errno;
    // The file is closed after a failure too, but an error of closing counts only when there was
    // none before, so the first cause is reported.
    if (::close(out) != 0 && !err) err = errno;
    ::close(in);
    // Replaces a file that already has this name in one step.
    if (!err && ::rename(teil.c_str(), ziel.c_str()) != 0) err = errno;
    if (err) {
      ::unlink(teil.c_str());
      // Passing the folder lets the message for a full disk name it.
      throw osFehler("Hochladen", err, dir_);
    }
    try {
      // The rename itself lasts through a power cut only once the folder is synced. The file
      // already has its final name here and stays when this step fails.
      ordnerSyncen(ziel);
    } catch (const std::exception& e) {
      throw fehler("Hochladen", osFehlerArt(errno, e.what()), std::current_exception(), e.what());
    }
  }

  void Loeschen(const std::string& name) override {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
      throw fehler("Löschen", FehlerArt::ArtAllgemein, nullptr, "ungültiger Dateiname");
    if (::unlink((dir_ + "/" + name).c_str()) != 0) {
      int e = errno;
      // The empty detail keeps the text to "Nicht (mehr) vorhanden."; the system's words stay with
      // the cause.
      if (e == ENOENT)
        throw fehler("Löschen", FehlerArt::ArtFehlt, std::make_exception_ptr(Error(std::strerror(e))), "");
      throw osFehler("Löschen", e);
    }
  }

 private:
  std::string dir_;
};

// The backup folder itself. Hochladen moves the file into it, so the source is gone afterwards.
class OrdnerSpeicher : public Speicher {
 public:
  explicit OrdnerSpeicher(std::string ordner) : ordner_(std::move(ordner)) {}
  std::string Ziel() const override { return ordner_; }
  void Schliessen() override {}

  std::vector<Datei> Liste() override {
    std::error_code ec;
    std::vector<Datei> v;
    fs::directory_iterator it(ordner_, ec), ende;
    // The folder is created by the first Hochladen; before that there are simply no backups.
    if (ec == std::errc::no_such_file_or_directory) return v;
    if (ec) throw osFehler("Auflisten", ec.value());
    for (; it != ende; it.increment(ec)) {
      if (ec) throw osFehler("Auflisten", ec.value());
      std::error_code e2;
      if (it->is_directory(e2)) continue;
      Datei d = dateiAus(*it, e2);
      // Unlike LokalSpeicher the entry is kept, as its name still counts. A failed file_size
      // yields -1 after the cast, so size and time are set back to zero.
      if (e2) {
        d.Groesse = 0;
        d.Zeit = {};
      }
      v.push_back(std::move(d));
    }
    std::sort(v.begin(), v.end(), [](const Datei& a, const Datei& b) { return a.Name < b.Name; });
    return v;
  }

  void Hochladen(const std::string& lokal, const std::string& name) override {
    std::error_code ec;
    fs::create_directories(ordner_, ec);
    if (ec) throw osFehler("Zielordner", ec.value());
    ::chmod(ordner_.c_str(), 0750);
    try {
      // Renames where it can and otherwise copies and then deletes the source, as across file
      // systems.
      dateiVerschieben(lokal, (fs::path(ordner_) / name).string());
    } catch (const std::exception& e) {
      throw fehler("Hochladen", osFehlerArt(errno, e.what()), std::current_exception(), e.what());
    }
  }

  void Loeschen(const std::string& name) override {
    // Only a single path component equals its own filename(): "a/b" gives "b" and is refused.
    if (name.empty() || fs::path(name).filename().string() != name)
      throw fehler("Löschen", FehlerArt::ArtAllgemein, nullptr, "ungültiger Dateiname");
    if (::unlink((fs::path(ordner_) / name).c_str()) != 0) throw osFehler("Löschen", errno);
  }

 private:
  std::string ordner_;
};

}  // namespace

// Creates the folder with its parents when needed; an existing one is no error. A path that
// LokalerPfad rejects becomes a failure of the action "Zielordner" with its explanation as detail.
std::unique_ptr<Speicher> lokalOeffnen(const std::string& ordner, int64_t slot) {
  std::string dir;
  try {
    dir = LokalerPfad(ordner, slot);
  } catch (const std::exception& e) {
    throw fehler("Zielordner", FehlerArt::ArtAllgemein, std::current_exception(), e.what());
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw osFehler("Zielordner", ec.value());
  ::chmod(dir.c_str(), 0750);
  return std::make_unique<LokalSpeicher>(dir);
}

std::unique_ptr<Speicher> ordnerSpeicher(const std::string& ordner) { return std::make_unique<OrdnerSpeicher>(ordner); }

// Only "lokal" is decided here; every other type goes to the remote side. A local target needs
// neither the database nor the passwords.
std::unique_ptr<Speicher> speicherOeffnenRoh(const db::DB& db, const std::string& setJson, const Profile& p) {
  if (p.Type == "lokal") return lokalOeffnen(p.LokalOrdner, p.Slot);
  return intern::entferntOeffnen(db, setJson, p);
}

std::unique_ptr<Speicher> SpeicherOeffnen(const db::DB& db, const std::string& setJson, const Profile& p) {
  return zeitlimitUmhuellen(speicherOeffnenRoh(db, setJson, p));
}

// Tries every name even after a failure, then lets the listing decide: a name no longer listed
// counts as deleted, whatever its deletion answered. For names still listed, the first real error
// outranks a "not there" answer, and that outranks an unexplained leftover.
void entfernenUndPruefen(Speicher& s, const std::vector<std::string>& namen) {
  std::exception_ptr erster;
  // Names whose deletion the server answered with "not there": when they are
  // still listed, the server refused to delete them, whatever it said.
  std::vector<std::pair<std::string, std::exception_ptr>> fehltGemeldet;
  for (size_t i = 0; i < namen.size(); ++i) {
    const std::string& n = namen[i];
    try {
      s.Loeschen(n);
      // Reached only while further names remain, so between two deletions and not after the last.
      if (i + 1 < namen.size()) haltepunkt("sicherung_datei_geloescht");
    } catch (const SpeicherFehler& e) {
      if (e.Art == FehlerArt::ArtFehlt) fehltGemeldet.emplace_back(n, std::current_exception());
      else if (!erster) erster = std::current_exception();
    } catch (const std::exception& e) {
      if (!erster) erster = std::make_exception_ptr(fehler("Löschen", FehlerArt::ArtAllgemein, std::current_exception(), e.what()));
    }
  }
  std::vector<Datei> liste;
  try {
    liste = s.Liste();
  } catch (const std::exception&) {
    // Without a listing there is nothing to compare: the first real error is passed on, and "not
    // there" answers alone are accepted.
    if (erster) std::rethrow_exception(erster);
    return;
  }
  std::vector<std::string> uebrig;
  for (const auto& n : namen)
    if (std::any_of(liste.begin(), liste.end(), [&](const Datei& d) { return d.Name == n; })) uebrig.push_back(n);
  if (uebrig.empty()) return;
  if (erster) std::rethrow_exception(erster);
  for (const auto& [n, ursache] : fehltGemeldet)
    if (std::find(uebrig.begin(), uebrig.end(), n) != uebrig.end()) {
      std::string grund;
      try {
        std::rethrow_exception(ursache);
      } catch (const std::exception& e) {
        grund = e.what();
      }
      throw fehler("Löschen", FehlerArt::ArtBerechtigung, ursache,
                   "der Server lehnte das Löschen ab, die Datei " + join(uebrig, ", ") + " ist weiterhin vorhanden (" +
                       grund + ")");
    }
  throw fehler("Löschen", FehlerArt::ArtBerechtigung, nullptr,
               "der Server bestätigte das Löschen, die Datei " + join(uebrig, ", ") + " ist aber weiterhin vorhanden");
}

// Ten minutes plus one second for each 64 KiB, at most twelve hours. 1 GiB gives 16384 + 600 =
// 16984 seconds, which dauerText shows as "4h43m4s"; 0 or fewer bytes give 600.
std::chrono::seconds hochladenLimit(int64_t bytes) {
  int64_t s = bytes > 0 ? bytes / 65536 : 0;
  if (s >= 43200) return std::chrono::seconds(43200);
  return std::chrono::seconds(std::min<int64_t>(s + 600, 43200));
}

std::string dauerText(std::chrono::seconds d) {
  int64_t s = d.count();
  int64_t h = s / 3600, m = (s % 3600) / 60, sek = s % 60;
  std::string t;
  if (h > 0) t += std::to_string(h) + "h";
  // Minutes also appear as 0 once there are hours, so 43200 seconds read "12h0m0s" and 59 seconds
  // just "59s".
  if (h > 0 || m > 0) t += std::to_string(m) + "m";
  return t + std::to_string(sek) + "s";
}

}  // namespace kh::backup
