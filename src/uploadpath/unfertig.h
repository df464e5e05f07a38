#pragma once
// Stored files that belong to a row written in a transaction. The file is
// written before the transaction under its stored path plus kUnfertig, the
// row names the stored path itself and commits with the transaction, and
// only then the file gets its name (Fertigstellen). A file without the
// suffix therefore always has its row; what a writer cut off at any moment
// leaves behind carries the suffix (or is a write leftover starting with
// ".") and is swept by UnfertigeAufraeumen: finished when its row exists,
// removed when it has none.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace kh::uploadpath {

inline constexpr std::string_view kUnfertig = ".teil";

// The bytes (or at most max bytes of in, answering their number) as the
// unfinished file of the stored path, created exclusively: Vorhanden when
// the path or its unfinished file exists, ZuGross and kh::Error as
// Anlegen and AnlegenAus.
void UnfertigAnlegen(const std::filesystem::path& dir, std::string_view stored, std::string_view bytes,
                     mode_t mode = 0640);
int64_t UnfertigAnlegenAus(const std::filesystem::path& dir, std::string_view stored, std::istream& in, int64_t max,
                           mode_t mode = 0640);
// Moves the unfinished file of von to that of nach (for a row whose path is
// known only inside the transaction), never over another file: Vorhanden
// when nach or its unfinished file exists. kh::Error otherwise.
void UnfertigUmbenennen(const std::filesystem::path& dir, std::string_view von, std::string_view nach);
// After the commit: the unfinished file gets the stored path. kh::Error.
void Fertigstellen(const std::filesystem::path& dir, std::string_view stored);
// After a rollback: removes the unfinished file; one already gone is fine.
// kh::Error.
void UnfertigEntfernen(const std::filesystem::path& dir, std::string_view stored);

// The stored folders "uploads/<kind>/YYYY/MM" of this and the last month
// (local time, as Dated files them): a writer takes seconds, so these hold
// everything an interrupted one can have left.
std::vector<std::string> OrdnerJuengst(std::string_view kind);
// Sweeps the folders of OrdnerJuengst(kind): an unfinished file whose stored
// path hatZeile confirms is finished at once; one without its row, and the
// write leftovers, are removed once older than mindestAlter (a younger one
// may belong to a transaction still running). Failures are logged and the
// sweep goes on; an error of hatZeile leaves that file alone.
void UnfertigeAufraeumen(const std::filesystem::path& dir, std::string_view kind, std::chrono::seconds mindestAlter,
                         const std::function<bool(const std::string& stored)>& hatZeile);

}  // namespace kh::uploadpath
