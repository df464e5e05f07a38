#include "settings/erstpasswort.h"

#include "settings/settings.h"

namespace kh::settings {
namespace {

constexpr const char* kErstpasswort = "erstpasswort";

std::string marke(int64_t userID, const std::string& version) { return std::to_string(userID) + ":" + version; }

}  // namespace

void ErstpasswortMerken(const db::DB& db, int64_t userID, const std::string& passwortVersion) {
  SetWithCategory(db, kErstpasswort, marke(userID, passwortVersion), "system");
}

bool ErstpasswortGilt(const db::DB& db, int64_t userID, const std::string& passwortVersion) {
  if (userID <= 0 || passwortVersion.empty()) return false;
  return Get(db, kErstpasswort, "") == marke(userID, passwortVersion);
}

}  // namespace kh::settings
