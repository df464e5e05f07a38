#pragma once
// The users the live search of the pickers offers for the typed words.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::users {

struct BenutzerTreffer {
  int64_t ID = 0;
  std::string Benutzername, Anzeigename;  // NULL reads as ""
};

// Up to 15 active users with every word in user name, display name or
// e-mail, sorted by the trimmed display name (else the user name).
std::vector<BenutzerTreffer> BenutzerZuWoertern(const db::DB& db, const std::vector<std::string>& woerter);

// The display name, else the user name; none for an unknown user.
std::optional<std::string> BenutzerAnzeigename(const db::DB& db, int64_t userID);

}  // namespace kh::users
