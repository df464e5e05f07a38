/*
 * Splits a list of businesses into groups that share both tax identifiers and single businesses
 * that each carry a reason. steuerGruppen normalises the numbers with steuerKennung, collects
 * members under a combined key and then separates the keys by member count. steuerGruppeAusParam
 * forms the groups anew from the list it is given and picks one by its Param, so nothing is kept
 * between calls.
 */
#include "web/steuergruppen.h"

#include <algorithm>
#include <map>

namespace kh::web {

std::string steuerGruppe::Namen() const {
  std::string out;
  for (const auto& b : Betriebe) out += (out.empty() ? "" : ", ") + b.Name;
  return out;
}

// "de 12-3" and "DE123" both give "DE123". Text made only of separators comes out empty and so
// counts as a missing number in steuerGruppen.
std::string steuerKennung(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 'a' && c <= 'z') out.push_back(char(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(char(c));
  }
  return out;
}

std::pair<std::vector<steuerGruppe>, std::vector<steuerGruppe>> steuerGruppen(
    const std::vector<betriebe::Betrieb>& betriebe) {
  // Key → members in list order; the order of the groups is that of their
  // first member in the list.
  std::vector<std::string> reihenfolge;
  // The pointers lead into the caller's list; businesses are copied only once their group is
  // built.
  std::map<std::string, std::vector<const betriebe::Betrieb*>> nachSchluessel;
  // Filled in two passes: businesses lacking a number come first, then those without a partner.
  std::vector<steuerGruppe> einzeln;
  for (const auto& b : betriebe) {
    const std::string stnr = steuerKennung(b.TaxNumber.value_or(""));
    const std::string ustid = steuerKennung(b.VatID.value_or(""));
    if (stnr.empty() || ustid.empty()) {
      steuerGruppe g;
      g.Betriebe = {b};
      g.Hinweis = stnr.empty() && ustid.empty() ? "weder Steuernummer noch USt-IdNr. hinterlegt"
                  : stnr.empty()                ? "keine Steuernummer hinterlegt"
                                                : "keine USt-IdNr. hinterlegt";
      einzeln.push_back(std::move(g));
      continue;
    }
    // steuerKennung leaves no "|", so "1" with "23" and "12" with "3" stay different keys.
    const std::string key = stnr + "|" + ustid;
    auto& mitglieder = nachSchluessel[key];
    if (mitglieder.empty()) reihenfolge.push_back(key);
    mitglieder.push_back(&b);
  }
  std::vector<steuerGruppe> gruppen;
  for (const auto& key : reihenfolge) {
    auto mitglieder = nachSchluessel[key];
    if (mitglieder.size() < 2) {
      steuerGruppe g;
      g.Betriebe = {*mitglieder.front()};
      g.Hinweis = "keine weiteren Betriebe mit derselben Steuernummer und USt-IdNr.";
      einzeln.push_back(std::move(g));
      continue;
    }
    std::stable_sort(mitglieder.begin(), mitglieder.end(),
                     [](const betriebe::Betrieb* a, const betriebe::Betrieb* b) { return a->ID < b->ID; });
    steuerGruppe g;
    // Members 9 and 4 give "gruppe-4", so a new member with a lower id changes the Param. The
    // numbers are shown as that first member writes them, not normalised.
    g.Param = "gruppe-" + std::to_string(mitglieder.front()->ID);
    g.Steuernummer = mitglieder.front()->TaxNumber.value_or("");
    g.UStIdNr = mitglieder.front()->VatID.value_or("");
    for (const auto* m : mitglieder) g.Betriebe.push_back(*m);
    gruppen.push_back(std::move(g));
  }
  return {std::move(gruppen), std::move(einzeln)};
}

std::optional<steuerGruppe> steuerGruppeAusParam(const std::vector<betriebe::Betrieb>& betriebe,
                                                 std::string_view param) {
  if (param.size() <= 6 || param.substr(0, 7) != "gruppe-") return std::nullopt;
  // Binding to .first keeps the whole temporary pair alive during the loop.
  for (auto& g : steuerGruppen(betriebe).first)
    if (g.Param == param) return std::move(g);
  return std::nullopt;
}

}  // namespace kh::web
