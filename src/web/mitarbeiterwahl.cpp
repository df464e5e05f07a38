/*
 * Loads employees from the repository and keeps those the user's businesses allow. The public
 * functions differ in the repository list they hand to sichtbarAus, which holds the one filter,
 * and mitarbeiterAuswahl sorts its result on top.
 */
#include "web/mitarbeiterwahl.h"

#include <algorithm>

#include "schema/datenarten.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

using personal::Employee;

namespace {

std::vector<Employee> sichtbarAus(Server& s, const httpd::Request& r, bool nurAktive,
                                  std::vector<Employee> (personal::Repository::*liste)(bool) const) {
  // A failure is the caller's to show: no list is not "no employees".
  const personal::Repository repo(s.DB);
  // The member pointer picks the query; the filter below works on BetriebID alone, so each list
  // passed in has to fill that field.
  std::vector<Employee> alle = (repo.*liste)(nurAktive);
  const auto frei = allowedBetriebIDsForRequest(s, r);
  if (!frei.Restricted) return alle;
  std::vector<Employee> out;
  out.reserve(alle.size());
  // an employee without business only for users without restriction, as
  // the table declares
  const auto& art = schema::ArtDerTabelle("employees");
  // An employee without a business is asked about as business 0.
  for (auto& e : alle)
    if (schema::BeschraenktLesbar(art, e.BetriebID.value_or(0), frei.IDs)) out.push_back(std::move(e));
  return out;
}

}  // namespace

std::vector<Employee> mitarbeiterSichtbar(Server& s, const httpd::Request& r, bool nurAktive) {
  return sichtbarAus(s, r, nurAktive, &personal::Repository::List);
}

std::vector<Employee> mitarbeiterSichtbarKurz(Server& s, const httpd::Request& r, bool nurAktive) {
  return sichtbarAus(s, r, nurAktive, &personal::Repository::ListKurz);
}

std::vector<Employee> mitarbeiterSichtbarNamen(Server& s, const httpd::Request& r, bool nurAktive) {
  return sichtbarAus(s, r, nurAktive, &personal::Repository::ListNamen);
}

std::vector<Employee> mitarbeiterAuswahl(Server& s, const httpd::Request& r) {
  auto v = mitarbeiterSichtbarKurz(s, r, true);
  // Stable, so employees of the same name keep the repository's order.
  std::stable_sort(v.begin(), v.end(), [](const Employee& a, const Employee& b) { return a.Name < b.Name; });
  return v;
}

}  // namespace kh::web
