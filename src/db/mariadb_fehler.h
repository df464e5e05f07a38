#pragma once
// The words of a MariaDB error as every door shows them.
#include <string>

namespace kh::db {

// For a connection that failed or was lost ours, followed by the engine's
// in brackets; for any other error the engine's.
std::string fehlerWorte(unsigned fehlercode, const char* engine);

}  // namespace kh::db
