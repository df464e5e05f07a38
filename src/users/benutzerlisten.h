#pragma once
// Users as the documentation and the audit list show them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::users {

// Every user with the name of his role, the active ones first, then by
// display name: the access section of the procedure documentation.
struct BenutzerMitRolle {
  std::string DisplayName, Rolle;
  bool ZweiterFaktor = false;
  bool Aktiv = true;
};
std::vector<BenutzerMitRolle> BenutzerMitRollen(const db::DB& db);

// Id and display name of every user by display name: the user choice of
// the audit list.
struct BenutzerName {
  int64_t ID = 0;
  std::string DisplayName;
};
std::vector<BenutzerName> BenutzerNachName(const db::DB& db);

// The active users by shown name (the display name, else the user name),
// at most limit; DisplayName holds the shown name.
std::vector<BenutzerName> AktiveBenutzerNachName(const db::DB& db, int limit);
// Display and user name of each of the users, in one statement; unknown
// ids are missing from the answer.
struct BenutzerKennung {
  std::string DisplayName, Username;
};
std::map<int64_t, BenutzerKennung> BenutzerKennungen(const db::DB& db, const std::vector<int64_t>& ids);

}  // namespace kh::users
