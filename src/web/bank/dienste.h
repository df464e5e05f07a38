#pragma once
// Small services of the bank pages that other page areas call.
#include <cstdint>
#include <string>

namespace kh::web {

class Server;

// "<number> <name>" of the ledger account, "#<id>" when it cannot be read,
// "" for an id of 0 or below.
std::string kontoBezeichnung(Server& s, int64_t accountID);

}  // namespace kh::web
