#pragma once
// The connection description of a profile's remote target (open for tests).
#include <string>

#include "backup/ablage.h"

namespace kh::backup {
struct Profile;
namespace intern {
// Throws SpeicherFehler ("Verbinden") for an address that cannot serve.
AblageZiel ablageZiel(const std::string& setJson, const Profile& p);
}  // namespace intern
}  // namespace kh::backup
