#pragma once
// The demonstration data installer: fills a freshly installed database with
// a sample business from an SQL dump (row inserts and updates only, one
// transaction), gives the businesses the sample logo and copies the sample
// files into the uploads folder.
//
// The files come only from the program's own folders: "deploy/demo" or
// "demo" beside the executable first, then the copies built into the
// program. Folders above the working folder are never searched, so that a
// file planted there cannot reach the database.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "db/db.h"

namespace kh::demo {

// The folder of the running executable (empty when it cannot be found).
std::filesystem::path programmOrdner();

struct ImportErgebnis {
  int64_t anweisungen = 0;  // statements executed
  bool uebersprungen = false;
  std::string hinweis;  // set when skipped
  std::string pfad;     // the dump read
};

// Runs the dump of the driver ("sqlite", "mariadb" or "mysql") in one
// transaction, in which its finalised invoices are then posted and its
// payments entered the way the pages do it. Skipped (without error) when
// customers or documents exist. Throws kh::Error; a failed dump leaves
// nothing behind.
ImportErgebnis ImportDump(const db::DB& db, const std::string& driver,
                          const std::filesystem::path& programm = programmOrdner());

// Writes the sample logo below the uploads folder and sets it on every
// business (75 mm wide). Answers the stored path; empty uploads: nothing.
std::string InstallLogo(const db::DB& db, const std::string& uploads,
                        const std::filesystem::path& programm = programmOrdner());

// A failure while copying the sample files; the files copied until then
// stay and are counted.
class DateienFehler : public Error {
 public:
  DateienFehler(const std::string& msg, int kopiert) : Error(msg), kopiert(kopiert) {}
  int kopiert;
};

// Copies the sample files that lie below "uploads/" of the sample set to the
// same place below the uploads folder; existing files stay untouched and are
// not counted. Answers the number copied; throws DateienFehler.
int InstallDateien(const std::string& uploads, const std::filesystem::path& programm = programmOrdner());

// --- inner operations (exposed for the tests) ---------------------------------

// The paths beside the program where a demonstration file is looked for.
std::vector<std::filesystem::path> demoSuchpfade(const std::string& name, const std::filesystem::path& programm);

struct DemoDatei {
  std::string inhalt;
  std::string pfad;  // file path, or "eingebettet:" + name for the built-in copy
};
DemoDatei ladeDemoDatei(const std::string& name, const std::filesystem::path& programm);

// The statements of a dump; throws when a piece is no INSERT or UPDATE or
// when none is left.
std::vector<std::string> parseDemoDML(std::string_view text);
// Drops the comment lines in front of a statement and one trailing ";".
std::string ohneKommentarzeilen(std::string_view stmt);

// The built-in sample files: path below the sample folder ("uploads/..."),
// content.
const std::vector<std::pair<std::string_view, std::string_view>>& eingebetteteDateien();

}  // namespace kh::demo
