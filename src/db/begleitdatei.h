#pragma once
// The path of a file that belongs to one database and is kept outside it
// (what a process holds while the database takes no writes): beside an
// SQLite file (by its real path, so that every process on that file finds
// the same), for a MariaDB database in the folder of the configuration,
// named by its server, port and name, so that configurations side by side
// keep their own.
#include <cstdint>
#include <string>

namespace kh::db {

// `endung` without its dot ("anmeldesperren").
std::string Begleitdatei(const std::string& sqlitePfad, const std::string& configOrdner, const std::string& host,
                         int64_t port, const std::string& name, const std::string& endung);

}  // namespace kh::db
