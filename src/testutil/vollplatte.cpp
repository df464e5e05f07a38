/*
 * Simulates a full disk for SQLite and for MariaDB. For SQLite, a VFS wraps the system's: xOpen
 * places the system's file object behind our own, and each file method passes its call on to it,
 * except that xWrite first looks at the shared flag voll. einrichten() has to run before a
 * connection is opened, while setzen() also acts on files already open. For MariaDB, triggers
 * raise the server's error instead, and two guard classes move the temporary folder and put it
 * back.
 */
#include "testutil/vollplatte.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kh::testutil::vollplatte {

namespace {

std::atomic<bool> voll{false};
// The system's VFS, set once by einrichten() before xOpen can be reached.
sqlite3_vfs* unten = nullptr;

// Our file: its methods first, the system VFS's file right behind.
struct Datei {
  sqlite3_file basis;
  // this + 1 is the first byte after our struct; the room there exists only because einrichten()
  // enlarges szOsFile.
  sqlite3_file* innen() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
Datei* d(sqlite3_file* f) { return reinterpret_cast<Datei*>(f); }

int xClose(sqlite3_file* f) { return d(f)->innen()->pMethods->xClose(d(f)->innen()); }
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return d(f)->innen()->pMethods->xRead(d(f)->innen(), p, n, o); }
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
  // Refused before the system's file is touched, so its content stays as it was.
  if (voll) return SQLITE_FULL;
  return d(f)->innen()->pMethods->xWrite(d(f)->innen(), p, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 n) { return d(f)->innen()->pMethods->xTruncate(d(f)->innen(), n); }
int xSync(sqlite3_file* f, int fl) { return d(f)->innen()->pMethods->xSync(d(f)->innen(), fl); }
int xFileSize(sqlite3_file* f, sqlite3_int64* n) { return d(f)->innen()->pMethods->xFileSize(d(f)->innen(), n); }
int xLock(sqlite3_file* f, int l) { return d(f)->innen()->pMethods->xLock(d(f)->innen(), l); }
int xUnlock(sqlite3_file* f, int l) { return d(f)->innen()->pMethods->xUnlock(d(f)->innen(), l); }
int xCheckReservedLock(sqlite3_file* f, int* r) { return d(f)->innen()->pMethods->xCheckReservedLock(d(f)->innen(), r); }
int xFileControl(sqlite3_file* f, int op, void* a) { return d(f)->innen()->pMethods->xFileControl(d(f)->innen(), op, a); }
int xSectorSize(sqlite3_file* f) { return d(f)->innen()->pMethods->xSectorSize(d(f)->innen()); }
int xDeviceCharacteristics(sqlite3_file* f) {
  return d(f)->innen()->pMethods->xDeviceCharacteristics(d(f)->innen());
}
int xShmMap(sqlite3_file* f, int i, int n, int e, void volatile** p) {
  return d(f)->innen()->pMethods->xShmMap(d(f)->innen(), i, n, e, p);
}
int xShmLock(sqlite3_file* f, int o, int n, int fl) { return d(f)->innen()->pMethods->xShmLock(d(f)->innen(), o, n, fl); }
void xShmBarrier(sqlite3_file* f) { d(f)->innen()->pMethods->xShmBarrier(d(f)->innen()); }
int xShmUnmap(sqlite3_file* f, int del) { return d(f)->innen()->pMethods->xShmUnmap(d(f)->innen(), del); }
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return d(f)->innen()->pMethods->xFetch(d(f)->innen(), o, n, p); }
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return d(f)->innen()->pMethods->xUnfetch(d(f)->innen(), o, p); }

// The entries are matched by position. Version 3 tells SQLite that the shared-memory methods and
// xFetch/xUnfetch are there to be called.
const sqlite3_io_methods kMethoden = {3,          xClose,       xRead,        xWrite,     xTruncate,
                                      xSync,      xFileSize,    xLock,        xUnlock,    xCheckReservedLock,
                                      xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
                                      xShmBarrier, xShmUnmap,   xFetch,       xUnfetch};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* aus) {
  Datei* datei = d(f);
  // SQLite calls xClose on a file whose pMethods is set. It stays null until the inner open has
  // succeeded, otherwise xClose would be passed on through missing inner methods.
  datei->basis.pMethods = nullptr;
  const int rc = unten->xOpen(unten, name, datei->innen(), flags, aus);
  if (rc == SQLITE_OK && datei->innen()->pMethods) datei->basis.pMethods = &kMethoden;
  return rc;
}

sqlite3_vfs vfs;

}  // namespace

void einrichten() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    sqlite3_initialize();
    // Looked up before our own VFS is registered as the default; afterwards the search would find
    // ours, and xOpen would call itself without end.
    unten = sqlite3_vfs_find(nullptr);
    // The copy keeps the system's other entries, such as deleting files and checking access; only
    // name, size and xOpen differ.
    vfs = *unten;
    vfs.zName = "kh_vollplatte";
    // SQLite allocates this many bytes per file: with 8 for Datei and 120 for the system's file it
    // would be 128.
    vfs.szOsFile = int(sizeof(Datei)) + unten->szOsFile;
    vfs.xOpen = xOpen;
    sqlite3_vfs_register(&vfs, 1);
  });
}

void setzen(bool an) { voll = an; }

SQLiteTempOrdner::SQLiteTempOrdner(const std::filesystem::path& ordner) : vorher_(sqlite3_temp_directory) {
  sqlite3_initialize();
  // Allocated by SQLite because the destructor releases it with sqlite3_free. The old pointer is
  // kept in vorher_, not freed, and goes back unchanged.
  sqlite3_temp_directory = sqlite3_mprintf("%s", ordner.c_str());
}

SQLiteTempOrdner::~SQLiteTempOrdner() {
  sqlite3_free(sqlite3_temp_directory);
  sqlite3_temp_directory = vorher_;
}

TempOrdnerAuf::TempOrdnerAuf(const std::filesystem::path& ordner) {
  std::filesystem::create_directories(ordner);
  // Copied into a string, since setenv may invalidate the pointer from getenv. An empty optional
  // means that TMPDIR was not set, so the destructor unsets it.
  if (const char* alt = std::getenv("TMPDIR")) vorher_ = alt;
  ::setenv("TMPDIR", ordner.c_str(), 1);
  sqlite_.emplace(ordner);
}

TempOrdnerAuf::~TempOrdnerAuf() {
  sqlite_.reset();
  if (vorher_) ::setenv("TMPDIR", vorher_->c_str(), 1);
  else ::unsetenv("TMPDIR");
}

void mariadbSetzen(const db::DB& db, const std::vector<std::string>& tabellen, bool voll, const std::string& praefix,
                   std::initializer_list<const char*> schreibarten) {
  for (const auto& t : tabellen)
    for (const char* wann : schreibarten) {
      // Table "konto" with the default prefix gives "t_voll_konto_INSERT" and
      // "t_voll_konto_UPDATE". Removal must get the same prefix and kinds to find them; creating
      // the same set twice fails, removing it twice does not.
      const std::string name = praefix + t + "_" + wann;
      if (voll)
        db.exec("CREATE TRIGGER `" + name + "` BEFORE " + wann + " ON `" + t +
                "` FOR EACH ROW SIGNAL SQLSTATE 'HY000' SET MYSQL_ERRNO = 1021, MESSAGE_TEXT = 'Disk full "
                "(/var/lib/mysql/kh); waiting for someone to free some space...'");
      else
        db.exec("DROP TRIGGER IF EXISTS `" + name + "`");
    }
}

}  // namespace kh::testutil::vollplatte
