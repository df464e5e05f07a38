/*
 * Builds a backup archive in a work folder, has it split into parts and moves these into the
 * backup folder. BuildArchive is the full path: it creates the folder, calls archivErstellen and
 * hands the resulting parts to teileVerschieben. archivErstellen collects the database, keys and
 * uploads in a Zip object, whose schliessen does the actual writing, so the files added must stay
 * on disk until then. With a password, schliessen also runs AesCrc over the finished file. Errors
 * while building or splitting leave through platzHinweisWerfen, after the files made so far are
 * deleted.
 */
#include "backup/archiv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <list>

#include "common/error.h"
#include "common/haltepunkt.h"
#include "common/strings.h"
#include "dbdump/dbdump.h"
#include "geheim/geheim.h"
#include "verdichten/verdichten.h"
#include "ziplimit/dos_zeit.h"

namespace kh::backup {

namespace fs = std::filesystem;
using verdichten::ParallelDeflate;
using verdichten::Verdichtet;

// The first string of each pair is what archivErstellen compares its content argument with; the
// second is the label shown. The list is static, so the returned reference stays valid.
const std::vector<InhaltsOption>& ManuelleInhalte() {
  static const std::vector<InhaltsOption> v = {
      {"full", "Vollständig (DB + Dateien)"},
      {"database", "Nur Datenbank"},
      {"documents", "Nur Dokumente"},
  };
  return v;
}

// Same three values as in ManuelleInhalte, with other labels and another order, so archivErstellen
// takes a value from either list.
const std::vector<InhaltsOption>& ProfilInhalte() {
  static const std::vector<InhaltsOption> v = {
      {"database", "Nur Datenbank + config.toml"},
      {"documents", "Nur Dateien (Uploads)"},
      {"full", "Alles zusammen (Datenbank, config.toml und Dateien)"},
  };
  return v;
}

// A full disk is recognised by the message text, because callers have often wrapped the first
// error in an Error of their own by then: "Datenbank-Sicherung fehlgeschlagen: database or disk is
// full" still contains "disk is full". e must not be null, as std::rethrow_exception requires.
void platzHinweisWerfen(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    std::string m = toLower(x.what());
    // SQLite says "database or disk is full" when VACUUM INTO fills the disk.
    if (m.find("no space left") != std::string::npos || m.find("disk full") != std::string::npos ||
        m.find("disk is full") != std::string::npos || m.find("not enough space") != std::string::npos) {
      // In the program's words: the system's own ("No space left on
      // device", SQLite's "database or disk is full") stays with the cause.
      std::error_code ec;
      // The overload with ec does not throw: if the folder cannot be determined, the path is empty
      // and the hint still goes out.
      std::string tmp = fs::temp_directory_path(ec).string();
      throw Error("Im temporären Verzeichnis " + tmp +
                      " ist nicht genug Platz für die Sicherung. Bitte Platz schaffen oder die Umgebungsvariable "
                      "TMPDIR des Dienstes auf ein Verzeichnis mit ausreichend Platz setzen",
                  e);
    }
    // Passes the original object on with its own type, so that an Invalid from archivErstellen
    // still arrives as Invalid.
    throw;
  }
}

namespace {

// AE-2 entries carry no CRC (WinZip's AES format: the authentication code
// protects the data); the ZIP library writes the plaintext CRC into them all
// the same, a checksum of every file that anyone can read. Zeroed here in
// the central directory, the local headers and any data descriptors.
class AesCrc {
 public:
  explicit AesCrc(const std::string& pfad) : pfad_(pfad) {
    fd_ = ::open(pfad.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) fehler("öffnen");
  }
  ~AesCrc() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Goes from the end record to the central directory and from there to each AES entry's local
  // header. Bytes are overwritten in place and nothing changes length, so all offsets in the
  // archive stay right. Local headers are patched on disk at once, the central directory in memory
  // and written back at the end.
  void entfernen() {
    const off_t groesse = ::lseek(fd_, 0, SEEK_END);
    if (groesse < 22) throw Error(pfad_ + ": kein ZIP-Archiv");
    // The end record has 22 fixed bytes and a comment of at most 65535, so it starts within the
    // last 65557 bytes. A file of 100000 bytes is read from 34443 on.
    const off_t ab = groesse > 65557 ? groesse - 65557 : 0;
    std::string ende = lesen(ab, size_t(groesse - ab));
    const size_t e = ende.rfind(std::string("PK\x05\x06", 4));
    if (e == std::string::npos) throw Error(pfad_ + ": Verzeichnisende nicht gefunden");
    uint64_t anzahl = u16(ende, e + 10), cdGroesse = u32(ende, e + 12), cdStart = u32(ende, e + 16);
    // A field at its maximum means that the real value did not fit and stands in the ZIP64 end
    // record. One such field is enough to take all three from there.
    if (anzahl == 0xFFFF || cdGroesse == 0xFFFFFFFF || cdStart == 0xFFFFFFFF) {
      // The ZIP64 locator is 20 bytes long and lies directly before the end record; the offset of
      // the ZIP64 end record is at its byte 8.
      if (e < 20 || u32(ende, e - 20) != 0x07064b50) throw Error(pfad_ + ": ZIP64-Verweis fehlt");
      const std::string z = lesen(off_t(u64(ende, e - 20 + 8)), 56);
      if (u32(z, 0) != 0x06064b50) throw Error(pfad_ + ": ZIP64-Verzeichnisende fehlt");
      anzahl = u64(z, 32);
      cdGroesse = u64(z, 40);
      cdStart = u64(z, 48);
    }
    std::string cd = lesen(off_t(cdStart), size_t(cdGroesse));
    bool geaendert = false;
    size_t o = 0;
    for (uint64_t i = 0; i < anzahl; ++i) {
      if (o + 46 > cd.size() || u32(cd, o) != 0x02014b50) throw Error(pfad_ + ": Zentralverzeichnis beschädigt");
      const size_t nameLen = u16(cd, o + 28), extraLen = u16(cd, o + 30), kommentar = u16(cd, o + 32);
      // 99 is the method number that marks an AES entry; entries with another method keep their
      // CRC.
      if (u16(cd, o + 10) == 99) {
        uint64_t komprimiert = u32(cd, o + 20), lokal = u32(cd, o + 42);
        // The ZIP64 field holds the values that stand as 0xFFFFFFFF, in this order.
        for (size_t x = o + 46 + nameLen; x + 4 <= o + 46 + nameLen + extraLen; x += 4 + u16(cd, x + 2)) {
          if (u16(cd, x) != 0x0001) continue;
          size_t f = x + 4;
          // The uncompressed size is not needed, but takes 8 bytes ahead of the others when
          // present. With all three values in the field, the compressed size is read at x + 12 and
          // the local offset at x + 20.
          if (u32(cd, o + 24) == 0xFFFFFFFF) f += 8;
          if (komprimiert == 0xFFFFFFFF) komprimiert = u64(cd, f), f += 8;
          if (lokal == 0xFFFFFFFF) lokal = u64(cd, f);
        }
        std::memset(cd.data() + o + 16, 0, 4);
        const std::string lh = lesen(off_t(lokal), 30);
        if (u32(lh, 0) != 0x04034b50) throw Error(pfad_ + ": lokaler Kopf beschädigt");
        schreibenNull(off_t(lokal) + 14);
        if (u16(lh, 6) & 0x08) {
          // Name and extra lengths come from the local header, since its extra field can differ in
          // length from the central one. With the header at 1000, a name of 11, an extra field of
          // 11 and 500 bytes of data, the descriptor starts at 1552.
          const off_t dd = off_t(lokal + 30 + u16(lh, 26) + u16(lh, 28) + komprimiert);
          const std::string d = lesen(dd, 4);
          // The descriptor's signature is optional: with it the CRC is 4 bytes further on, without
          // it the CRC comes first.
          schreibenNull(u32(d, 0) == 0x08074b50 ? dd + 4 : dd);
        }
        geaendert = true;
      }
      o += 46 + nameLen + extraLen + kommentar;
    }
    if (!geaendert) return;
    if (::pwrite(fd_, cd.data(), cd.size(), off_t(cdStart)) != ssize_t(cd.size())) fehler("schreiben");
    if (::fsync(fd_) != 0) fehler("schreiben");
  }

 private:
  [[noreturn]] void fehler(const char* was) { throw Error(pfad_ + " " + was + ": " + std::strerror(errno)); }
  // A read shorter than n throws too, so callers can index the result up to n without checking its
  // length.
  std::string lesen(off_t ab, size_t n) {
    std::string b(n, '\0');
    if (::pread(fd_, b.data(), n, ab) != ssize_t(n)) fehler("lesen");
    return b;
  }
  void schreibenNull(off_t ab) {
    static const char null[4] = {};
    if (::pwrite(fd_, null, 4, ab) != 4) fehler("schreiben");
  }
  static uint32_t u16(const std::string& b, size_t o) {
    // ZIP numbers are little-endian: the bytes 50 4B give 0x4B50. The cast to uint8_t comes first
    // because char may be signed, and a byte from 0x80 up would otherwise spread its sign into the
    // upper bits.
    return uint32_t(uint8_t(b[o])) | uint32_t(uint8_t(b[o + 1])) << 8;
  }
  static uint32_t u32(const std::string& b, size_t o) { return u16(b, o) | u16(b, o + 2) << 16; }
  static uint64_t u64(const std::string& b, size_t o) { return uint64_t(u32(b, o)) | uint64_t(u32(b, o + 4)) << 32; }
  std::string pfad_;
  int fd_ = -1;
};

void aesCrcEntfernen(const std::string& pfad) { AesCrc(pfad).entfernen(); }

// Owns the libzip handle from the constructor to schliessen. If an exception comes in between, the
// destructor discards the handle and nothing is written.
class Zip {
 public:
  Zip(const std::string& pfad, std::string passwort) : pfad_(pfad), passwort_(std::move(passwort)) {
    int err = 0;
    za_ = zip_open(pfad.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za_) {
      // There is no archive handle to ask after a failed zip_open, so the message is made from the
      // bare error code.
      zip_error_t ze;
      zip_error_init_with_code(&ze, err);
      std::string m = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      throw Error("Archiv konnte nicht erstellt werden: " + m);
    }
  }
  ~Zip() {
    if (za_) zip_discard(za_);
  }
  void datei(const std::string& name, const std::string& quelle) {
    // Supplies the entry's time, and reports a missing file here with its name instead of later in
    // schliessen.
    struct stat st {};
    if (::stat(quelle.c_str(), &st) != 0) throw Error(quelle + ": " + std::strerror(errno));
    zip_source_t* src = zip_source_file(za_, quelle.c_str(), 0, -1);
    if (!src) throw Error(quelle + ": " + zip_strerror(za_));
    hinzufuegen(name, src, st.st_mtime);
  }
  // An entry of bytes the archive holds until it is closed, dated now.
  void text(const std::string& name, std::string inhalt) {
    // libzip does not copy the buffer, so the bytes must keep their address until the archive is
    // closed. A std::list leaves its elements in place as it grows; a vector would move them, and
    // short strings hold their bytes inside the object.
    texte_.push_back(std::move(inhalt));
    zip_source_t* src = zip_source_buffer(za_, texte_.back().data(), texte_.back().size(), 0);
    if (!src) throw Error(name + ": " + zip_strerror(za_));
    hinzufuegen(name, src, std::time(nullptr));
  }
  // An entry whose data ParallelDeflate has compressed already, dated now
  // (the time of the copy).
  void verdichtet(const std::string& name, const Verdichtet& v) {
    zip_source_t* src = verdichten::vorverdichtet(za_, v);
    if (!src) throw Error(v.Pfad + ": " + zip_strerror(za_));
    hinzufuegen(name, src, std::time(nullptr));
  }
  void hinzufuegen(const std::string& name, zip_source_t* src, std::time_t zeit) {
    // On success the archive takes over src; on failure it still belongs to the caller, hence the
    // zip_source_free below. Errors after this point must not free it, as the discard in the
    // destructor does.
    zip_int64_t idx = zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      throw Error(name + ": " + zip_strerror(za_));
    }
    // Time and encryption are set per entry, so each way of adding one has to come through here;
    // an entry added past it would lie unencrypted in an archive with a password.
    if (zip_set_file_compression(za_, zip_uint64_t(idx), ZIP_CM_DEFLATE, 0) != 0 ||
        ziplimit::eintragszeitSetzen(za_, zip_uint64_t(idx), zeit) != 0 ||
        (!passwort_.empty() &&
         zip_file_set_encryption(za_, zip_uint64_t(idx), ZIP_EM_AES_256, passwort_.c_str()) != 0))
      throw Error(name + ": " + zip_strerror(za_));
  }
  void schliessen() {
    zip_t* z = za_;
    // Cleared before the close, because a successful zip_close frees the handle and the destructor
    // must not touch it again. A failed one leaves it alive: its message is read first, then it is
    // discarded.
    za_ = nullptr;
    if (zip_close(z) != 0) {
      std::string m = zip_strerror(z);
      zip_discard(z);
      throw Error(m);
    }
    ::chmod(pfad_.c_str(), 0600);
    // Has to follow zip_close, which is what puts the headers on disk.
    if (!passwort_.empty()) aesCrcEntfernen(pfad_);
  }

 private:
  std::string pfad_;
  std::string passwort_;
  zip_t* za_ = nullptr;
  std::list<std::string> texte_;
};

// Whether a file below the uploads folder lies in its temporary folder: a
// folder named exactly "temp" anywhere on its relative path.
bool imTempOrdner(const fs::path& rel) {
  // The last component is the file's own name and does not count: "a/temp/b.pdf" is in a temporary
  // folder, "a/temp" and "Temp/b.pdf" are not. An empty path returns early, since std::prev needs
  // at least one element.
  auto it = rel.begin();
  auto ende = rel.end();
  if (it == ende) return false;
  for (auto letzte = std::prev(ende); it != letzte; ++it)
    if (it->string() == "temp") return true;
  return false;
}

// The files below dir, depth first, names in lexical order within a folder.
void dateienSammeln(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> eintraege;
  for (fs::directory_iterator it(dir, ec), ende; !ec && it != ende; it.increment(ec)) eintraege.push_back(*it);
  std::sort(eintraege.begin(), eintraege.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : eintraege) {
    std::error_code e2;
    // Does not follow links, so a symbolic link is neither a folder nor a regular file here and is
    // left out. A link to a parent folder therefore cannot lead to endless recursion.
    auto st = e.symlink_status(e2);
    if (e2) continue;
    if (fs::is_directory(st)) dateienSammeln(e.path(), out);
    else if (fs::is_regular_file(st)) out.push_back(e.path());
  }
}

// The database entry is the bulk of an archive; a fast level on every core
// keeps a backup of a large database within a few times the dump's own time,
// for files a few percent larger than at the best level.
constexpr int kDatenbankLevel = 1;

Verdichtet dateiVerdichten(const std::string& quelle, const std::string& ziel) {
  int fd = ::open(quelle.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(quelle + ": " + std::strerror(errno));
  // Closes the descriptor on every way out, including exceptions from ParallelDeflate.
  struct Zu {
    int fd;
    ~Zu() { ::close(fd); }
  } zu{fd};
  ParallelDeflate pd(ziel, kDatenbankLevel);
  std::string puffer(ParallelDeflate::kBlock, '\0');
  for (;;) {
    ssize_t n = ::read(fd, puffer.data(), puffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(quelle + ": " + std::strerror(errno));
    if (n == 0) break;
    pd.schreiben(std::string_view(puffer.data(), size_t(n)));
  }
  return pd.abschliessen();
}

}  // namespace

ArchiveResult archivErstellen(const db::DB& db, const std::string& dialect, const std::string& arbeitsordner,
                              const std::string& uploadsDir, const std::string& configPath, const std::string& content,
                              const std::string& passwort, const std::string& label, const Belegt& belegt) {
  // "full" sets both flags. An unknown content sets neither and ends in the Invalid for an empty
  // backup below.
  bool mitDB = content == "full" || content == "database";
  bool mitDateien = content == "full" || content == "documents";
  // sicherungsName recognises archives by this pattern, for instance "backup_full_abc_" before the
  // time stamp. It accepts letters and digits as the label; with other characters, retention would
  // not see the archive as a backup.
  std::string prefix = "backup_" + content + (label.empty() ? "" : "_" + label) + "_";
  std::string name = eindeutigerName(prefix, ".zip", belegt);
  std::string pfad = (fs::path(arbeitsordner) / name).string();
  ArchiveResult res;
  res.Name = name;
  // Paths are entered before their files are written, so that both the error path and the normal
  // end delete even a half-written one.
  std::vector<std::string> wegwerfen;
  int anzahl = 0;
  try {
    // Declared inside the try block, so its destructor has discarded the handle before the catch
    // block deletes the archive file.
    Zip zip(pfad, passwort);
    if (mitDB) {
      std::string verdichtet = (fs::path(arbeitsordner) / "database.tmp.deflate").string();
      wegwerfen.push_back(verdichtet);
      if (dialect == db::kSQLite) {
        // VACUUM INTO refuses a target that already has content, hence the unlink before it.
        std::string kopie = (fs::path(arbeitsordner) / "database.tmp.db").string();
        ::unlink(kopie.c_str());
        wegwerfen.push_back(kopie);
        try {
          db.exec("VACUUM INTO ?", {kopie});
          ::chmod(kopie.c_str(), 0600);
          leasesAusKopieEntfernen(kopie);
        } catch (const std::exception& e) {
          throw Error(std::string("Datenbank-Sicherung fehlgeschlagen: ") + e.what(), std::current_exception());
        }
        // After this the archive refers to the compressed file alone, so the raw copy can go at
        // once and its space is free while the archive is written.
        zip.verdichtet("database.db", dateiVerdichten(kopie, verdichtet));
        ::unlink(kopie.c_str());
      } else {
        Verdichtet v;
        try {
          // Compressed while it is read: the dump never lies uncompressed
          // on disk and the cores compress what the server sends meanwhile,
          // with igzip, fast enough to keep up with the server.
          ParallelDeflate pd(verdichtet, verdichten::Igzip{});
          dbdump::DumpMariaDB(db, [&pd](std::string_view b) { pd.schreiben(b); });
          v = pd.abschliessen();
        } catch (const std::exception& e) {
          throw Error(std::string("Datenbank-Sicherung fehlgeschlagen: ") + e.what(), std::current_exception());
        }
        zip.verdichtet("database.sql", v);
      }
      ++anzahl;
      haltepunkt("sicherung_datenbank_im_archiv");
      // What a restore takes besides the database: the configuration with
      // the application key, and the key file of the stored access data.
      // Only under a password: in the clear they would open every stored
      // secret of the archive to whoever holds it.
      std::error_code ec;
      // An empty path gives a status without a type, for which fs::exists is false: no
      // configuration then counts as nothing to save, not as an error.
      const auto st = configPath.empty() ? fs::file_status() : fs::status(configPath, ec);
      const bool konfig = !ec && fs::exists(st) && !fs::is_directory(st);
      const std::string schluessel = geheim::ZusatzschluesselAlsDatei();
      if (passwort.empty()) {
        // Set if at least one of the two would have gone in. An archive of documents alone does
        // not get here and keeps false.
        res.KonfigAusgelassen = konfig || !schluessel.empty();
      } else {
        if (konfig) {
          zip.datei("config.toml", configPath);
          ++anzahl;
        }
        if (!schluessel.empty()) {
          // Added from memory, so the key is not written to the work folder as a plain file.
          zip.text(geheim::kSchluesseldateiName, schluessel);
          ++anzahl;
        }
      }
    }
    if (mitDateien && !uploadsDir.empty()) {
      std::error_code ec;
      if (fs::is_directory(uploadsDir, ec)) {
        std::vector<fs::path> dateien;
        dateienSammeln(uploadsDir, dateien);
        try {
          for (const auto& d : dateien) {
            // Makes entry names independent of where the uploads lie: "/data/up/2024/a.pdf" below
            // "/data/up" becomes "uploads/2024/a.pdf".
            fs::path rel = d.lexically_relative(uploadsDir);
            if (rel.empty() || imTempOrdner(rel)) continue;
            zip.datei("uploads/" + replaceAll(rel.generic_string(), "\\", "/"), d.string());
            ++anzahl;
          }
        } catch (const std::exception& e) {
          throw Error(std::string("Dateien sichern fehlgeschlagen: ") + e.what(), std::current_exception());
        }
      }
    }
    // Reached with zero for instance when "documents" is asked for and the uploads folder is
    // missing or holds nothing outside "temp".
    if (anzahl == 0) throw Invalid("es gab nichts zu sichern (leerer Sicherungsumfang)");
    try {
      // The sources are read and the archive is written here, so a full disk or an unreadable
      // upload may show up at this point and not when the entry was added.
      zip.schliessen();
    } catch (const std::exception& e) {
      throw Error(std::string("Archiv konnte nicht abgeschlossen werden: ") + e.what(), std::current_exception());
    }
  } catch (...) {
    for (const auto& w : wegwerfen) ::unlink(w.c_str());
    ::unlink(pfad.c_str());
    platzHinweisWerfen(std::current_exception());
  }
  // Not earlier: the compressed database is a source of the archive until schliessen has returned.
  for (const auto& w : wegwerfen) ::unlink(w.c_str());
  std::error_code ec;
  // Taken before the split, so Size is that of the whole archive and not of its first part.
  res.Size = int64_t(fs::file_size(pfad, ec));
  if (ec) throw Error(pfad + ": " + ec.message());
  try {
    res.Teile = aufteilen(pfad);
  } catch (...) {
    ::unlink(pfad.c_str());
    platzHinweisWerfen(std::current_exception());
  }
  // Relies on aufteilen returning at least one path.
  res.Path = res.Teile.front();
  return res;
}

void leasesAusKopieEntfernen(const std::string& kopie) {
  db::DB k = db::OpenSQLiteScratch(kopie);
  try {
    // A copy without this table is left as it is.
    if (k.tableExists("job_leases")) k.exec("DELETE FROM `job_leases`");
  } catch (...) {
    k.close();
    rethrowWrapped("Laufsperren der Kopie");
  }
  // Closed on both paths, so that the caller compresses or deletes a file this connection no
  // longer holds.
  k.close();
}

// A folder that exists already is no error, and gets the mode set again on each call.
void backupOrdnerAnlegen(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error("Backup-Verzeichnis konnte nicht angelegt werden: " + ec.message());
  ::chmod(dir.c_str(), 0750);
}

// All or nothing at the target: if the third of three parts fails, the two already moved are
// deleted and the error goes on. Returns the new paths in the order of the parts.
std::vector<std::string> teileVerschieben(const std::vector<std::string>& teile, const std::string& backupDir) {
  std::vector<std::string> ziele;
  for (const auto& t : teile) {
    std::string ziel = (fs::path(backupDir) / fs::path(t).filename()).string();
    try {
      dateiVerschieben(t, ziel);
    } catch (...) {
      for (const auto& z : ziele) ::unlink(z.c_str());
      throw;
    }
    ziele.push_back(ziel);
  }
  // The manifest comes last, when every part is in place. saetzeBilden counts a split set as
  // complete only with it, so a run that breaks off earlier does not pass for a finished backup.
  if (ziele.size() > 1) {
    const std::string teil1 = fs::path(ziele.front()).filename().string();
    try {
      // Cuts the part number of four characters: "x.zip.001" becomes "x.zip".
      manifestSchreiben(backupDir, teil1.substr(0, teil1.size() - 4), teilGroessen(ziele));
    } catch (...) {
      for (const auto& z : ziele) ::unlink(z.c_str());
      throw;
    }
  }
  return ziele;
}

ArchiveResult BuildArchive(const db::DB& db, const std::string& dialect, const std::string& backupDir,
                           const std::string& uploadsDir, const std::string& configPath, const std::string& content,
                           const std::string& passwort, const std::string& label) {
  backupOrdnerAnlegen(backupDir);
  std::string arbeit = Arbeitsordner();
  // Removes the work folder however the function ends, together with anything still in it.
  struct Weg {
    std::string o;
    ~Weg() { ArbeitsordnerEntfernen(o); }
  } weg{arbeit};
  // The archive is built elsewhere, so the check for names in use is pointed at the backup folder,
  // where the parts will end up.
  ArchiveResult r = archivErstellen(db, dialect, arbeit, uploadsDir, configPath, content, passwort, label,
                                    imOrdnerBelegt(backupDir));
  try {
    r.Teile = teileVerschieben(r.Teile, backupDir);
  } catch (const std::exception& e) {
    throw Error(std::string("Sicherung konnte nicht in den Sicherungsordner verschoben werden: ") + e.what(),
                std::current_exception());
  }
  // Path still points into the work folder, which is gone after the return, so it is set to the
  // moved first part.
  r.Path = r.Teile.front();
  return r;
}

}  // namespace kh::backup
