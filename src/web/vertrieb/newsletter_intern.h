#pragma once
// Helpers shared by the newsletter pages of this area.
#include <cstdint>
#include <string>
#include <utility>

#include "httpd/http.h"
#include "newsletter/newsletter.h"

namespace kh::web {

class Server;

// The business's name, empty when it cannot be loaded.
std::string nlBetriebName(const db::DB& db, int64_t betriebID);
// The number of recipients of the campaign's filter and the one at the
// index (out of range: the first); the sample recipient and 0 when none.
std::pair<int64_t, newsletter::Kunde> nlBeispielKunde(const db::DB& db, const newsletter::Kampagne& k,
                                                      int64_t index);
// One test mail of the campaign to the address. Throws kh::Error.
void nlTestversand(const db::DB& db, const std::string& uploadsDir, const newsletter::Kampagne& k,
                   const std::string& adresse);

}  // namespace kh::web
