/*
 * Writes and checks the mark as the text "user:version", such as "7:ab", under one key, so a later
 * mark replaces the earlier one.
 */
#include "settings/erstpasswort.h"

#include "settings/settings.h"

namespace kh::settings {
namespace {

std::string markeVon(int64_t userID, const std::string& version) { return std::to_string(userID) + ":" + version; }

}  // namespace

void ErstpasswortMerken(const db::DB& db, int64_t userID, const std::string& passwortVersion) {
  SetWithCategory(db, kErstpasswort, markeVon(userID, passwortVersion), "system");
}

bool ErstpasswortGilt(const std::string& marke, int64_t userID, const std::string& passwortVersion) {
  // Without this, user 0 with an empty version would match a stored "0:".
  if (marke.empty() || userID <= 0 || passwortVersion.empty()) return false;
  return marke == markeVon(userID, passwortVersion);
}

}  // namespace kh::settings
