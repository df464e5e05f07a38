#pragma once
// The connection description of a profile's remote target (open for tests).
#include <string>
#include <vector>

#include "backup/ablage.h"

namespace kh::backup {
struct Profile;
namespace intern {
// Throws SpeicherFehler ("Verbinden") for an address that cannot serve.
// A Nextcloud target's further candidate addresses go to alternativen.
AblageZiel ablageZiel(const std::string& setJson, const Profile& p, std::vector<std::string>* alternativen = nullptr);
}  // namespace intern
}  // namespace kh::backup
