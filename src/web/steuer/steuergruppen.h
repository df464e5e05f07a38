#pragma once
// Tax groups: businesses of one taxable person (same tax number and same
// VAT identification number) whose advance VAT returns are added up, and
// the key "gruppe-<smallest id>" by which the pages select such a group.
#include <boost/describe.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "betriebe/stamm/betrieb.h"

namespace kh::web {

struct steuerGruppe {
  std::string Param;  // "gruppe-<id>"; empty for an entry that is no group
  std::string Steuernummer;
  std::string UStIdNr;
  std::vector<betriebe::Betrieb> Betriebe;
  std::string Hinweis;  // why the entry is no group; empty for a group
  // The names of the businesses joined by ", ".
  std::string Namen() const;
};
BOOST_DESCRIBE_STRUCT(steuerGruppe, (), (Param, Steuernummer, UStIdNr, Betriebe, Hinweis, Namen))

// Upper case, letters and digits only (any script): "de 123 456 789" →
// "DE123456789".
std::string steuerKennung(std::string_view text);
// The groups (two or more businesses, in order of opening) and the entries
// that could not be grouped (by business id).
std::pair<std::vector<steuerGruppe>, std::vector<steuerGruppe>> steuerGruppen(
    const std::vector<betriebe::Betrieb>& betriebe);
// The group whose key equals the value, or none.
std::optional<steuerGruppe> steuerGruppeAusParam(const std::vector<betriebe::Betrieb>& betriebe,
                                                 std::string_view wert);

}  // namespace kh::web
