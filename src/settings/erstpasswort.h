#pragma once
// A first password that someone else chose (the generated one of a new
// installation) is good for signing in once: the user is asked to choose
// an own one. The mark names the user and the version of the stored hash
// (the password version of the session cookie), so that any new password,
// wherever it is set, ends it without another write.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::settings {

// The settings key of the mark.
inline constexpr const char* kErstpasswort = "erstpasswort";

// Marks the user's present password, known by its version, as a first one.
void ErstpasswortMerken(const db::DB& db, int64_t userID, const std::string& passwortVersion);
// Whether the stored mark (the value of kErstpasswort) names the user's
// present password.
bool ErstpasswortGilt(const std::string& marke, int64_t userID, const std::string& passwortVersion);

}  // namespace kh::settings
