#pragma once
// Tax groups: businesses that share tax number and VAT identifier file one
// VAT return together, so the evaluation pages can show them as one.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "betriebe/stamm/betrieb.h"

namespace kh::web {

struct steuerGruppe {
  std::string Param;  // "gruppe-" + id of the first member
  std::string Steuernummer, UStIdNr;
  std::vector<betriebe::Betrieb> Betriebe;
  std::string Hinweis;  // why a business forms no group
  // The member names joined with ", ".
  std::string Namen() const;
};
BOOST_DESCRIBE_STRUCT(steuerGruppe, (), (Param, Steuernummer, UStIdNr, Betriebe, Hinweis, Namen))

// A tax number or VAT identifier reduced to upper-case letters and digits.
std::string steuerKennung(std::string_view s);

// The groups of two or more businesses with equal (normalised, present)
// tax number and VAT identifier, in the order of their first member in the
// list, members by id; and the businesses that form no group, each alone
// with the reason in Hinweis.
std::pair<std::vector<steuerGruppe>, std::vector<steuerGruppe>> steuerGruppen(
    const std::vector<betriebe::Betrieb>& betriebe);

// The group whose Param is the parameter; only "gruppe-…" values longer
// than six characters are looked up.
std::optional<steuerGruppe> steuerGruppeAusParam(const std::vector<betriebe::Betrieb>& betriebe,
                                                 std::string_view param);

}  // namespace kh::web
