#include "web/mitarbeiterwahl.h"

#include <algorithm>

#include "common/log.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

using personal::Employee;

std::vector<Employee> mitarbeiterSichtbar(Server& s, const httpd::Request& r, bool nurAktive) {
  std::vector<Employee> alle;
  try {
    alle = personal::Repository(s.DB).List(nurAktive);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Mitarbeiter laden: ") + e.what());
    return {};
  }
  const auto frei = allowedBetriebIDsForRequest(s, r);
  if (!frei.Restricted) return alle;
  std::vector<Employee> out;
  for (auto& e : alle)
    if (!e.BetriebID || frei.erlaubt(*e.BetriebID)) out.push_back(std::move(e));
  return out;
}

std::vector<Employee> mitarbeiterAuswahl(Server& s, const httpd::Request& r) {
  auto v = mitarbeiterSichtbar(s, r, true);
  std::stable_sort(v.begin(), v.end(), [](const Employee& a, const Employee& b) { return a.Name < b.Name; });
  return v;
}

}  // namespace kh::web
