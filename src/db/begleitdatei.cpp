/*
 * Derives the path of a file that belongs to one database: next to the SQLite file if a path is
 * given, otherwise in the config folder, named after host, port and name.
 */
#include "db/begleitdatei.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace kh::db {

std::string Begleitdatei(const std::string& sqlitePfad, const std::string& configOrdner, const std::string& host,
                         int64_t port, const std::string& name, const std::string& endung) {
  if (!sqlitePfad.empty()) {
    std::error_code ec;
    // Relative parts and symlinks are resolved so that different spellings of one path share a
    // file; the database need not exist yet.
    const auto echt = std::filesystem::weakly_canonical(sqlitePfad, ec);
    return (ec ? sqlitePfad : echt.string()) + "." + endung;
  }
  // each character that is no letter, digit, dot or hyphen as "_"
  std::string kennung = host + "-" + std::to_string(port) + "-" + name;
  // Host "::1", port 3306 and name "a/b" give "__1-3306-a_b", so no slash adds a folder level.
  for (char& c : kennung)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  return (std::filesystem::path(configOrdner) / ("kontorbuchhaus-" + kennung + "." + endung)).string();
}

}  // namespace kh::db
