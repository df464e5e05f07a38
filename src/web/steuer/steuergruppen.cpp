/*
 * Sorts businesses into tax groups and single entries by comparing a normalised form of their tax
 * number and VAT id. steuerKennung makes that form, steuerGruppen builds both lists from it, and
 * steuerGruppeAusParam builds the groups again and looks for the one with the given key. Nothing
 * is kept between calls, so a key stops matching once the smallest business id of its group
 * changes.
 */
#include "web/steuer/steuergruppen.h"

#include <utf8proc.h>

#include <algorithm>
#include <map>

namespace kh::web {

std::string steuerGruppe::Namen() const {
  std::string out;
  for (const auto& b : Betriebe) out += (out.empty() ? "" : ", ") + b.Name;
  return out;
}

std::string steuerKennung(std::string_view text) {
  std::string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t rest = utf8proc_ssize_t(text.size());
  while (rest > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, rest, &cp);
    if (n <= 0) {
      // An invalid byte is no letter or digit: skip it.
      ++p;
      --rest;
      continue;
    }
    p += n;
    rest -= n;
    const auto kat = utf8proc_category(cp);
    // The range test relies on utf8proc numbering its letter categories LU, LL, LT, LM and LO
    // without a gap.
    const bool buchstabe = kat >= UTF8PROC_CATEGORY_LU && kat <= UTF8PROC_CATEGORY_LO;
    if (!buchstabe && kat != UTF8PROC_CATEGORY_ND) continue;
    utf8proc_uint8_t buf[4];
    const auto len = utf8proc_encode_char(utf8proc_toupper(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), size_t(len));
  }
  return out;
}

std::pair<std::vector<steuerGruppe>, std::vector<steuerGruppe>> steuerGruppen(
    const std::vector<betriebe::Betrieb>& betriebe) {
  std::vector<steuerGruppe> geoeffnet;
  // Maps to a position in geoeffnet, because push_back may move the elements and leave pointers to
  // them dangling.
  std::map<std::string, size_t> nachSchluessel;
  std::vector<steuerGruppe> einzeln;
  for (const auto& b : betriebe) {
    const std::string st = b.TaxNumber.value_or(""), ust = b.VatID.value_or("");
    const std::string ks = steuerKennung(st), ku = steuerKennung(ust);
    if (!ks.empty() && !ku.empty()) {
      // steuerKennung never lets a "|" through, so "1" with "23" ("1|23") and "12" with "3"
      // ("12|3") stay apart.
      const std::string key = ks + "|" + ku;
      auto it = nachSchluessel.find(key);
      if (it != nachSchluessel.end()) {
        geoeffnet[it->second].Betriebe.push_back(b);
      } else {
        nachSchluessel.emplace(key, geoeffnet.size());
        geoeffnet.push_back(steuerGruppe{"", st, ust, {b}, ""});
      }
      continue;
    }
    std::string hinweis = !ks.empty()   ? "keine USt-IdNr. hinterlegt"
                          : !ku.empty() ? "keine Steuernummer hinterlegt"
                                        : "weder Steuernummer noch USt-IdNr. hinterlegt";
    einzeln.push_back(steuerGruppe{"", st, ust, {b}, std::move(hinweis)});
  }
  std::vector<steuerGruppe> gruppen;
  for (auto& g : geoeffnet) {
    // A key that only one business carries makes no group; it joins the single entries and its
    // Param stays empty.
    if (g.Betriebe.size() == 1) {
      g.Hinweis = "keine weiteren Betriebe mit derselben Steuernummer und USt-IdNr.";
      einzeln.push_back(std::move(g));
      continue;
    }
    // The smallest id must come first: the key and both displayed identifiers are taken from the
    // front element below, whatever the input order.
    std::stable_sort(g.Betriebe.begin(), g.Betriebe.end(),
                     [](const betriebe::Betrieb& a, const betriebe::Betrieb& b) { return a.ID < b.ID; });
    g.Param = "gruppe-" + std::to_string(g.Betriebe.front().ID);
    g.Steuernummer = g.Betriebe.front().TaxNumber.value_or("");
    g.UStIdNr = g.Betriebe.front().VatID.value_or("");
    gruppen.push_back(std::move(g));
  }
  // Each entry here holds exactly one business, so front() is valid.
  std::stable_sort(einzeln.begin(), einzeln.end(), [](const steuerGruppe& a, const steuerGruppe& b) {
    return a.Betriebe.front().ID < b.Betriebe.front().ID;
  });
  return {std::move(gruppen), std::move(einzeln)};
}

std::optional<steuerGruppe> steuerGruppeAusParam(const std::vector<betriebe::Betrieb>& betriebe,
                                                 std::string_view wert) {
  if (wert.size() < 7 || wert.substr(0, 7) != "gruppe-") return std::nullopt;
  // Binding to the member first keeps the whole returned pair alive for the loop, so g may be
  // moved out.
  for (auto& g : steuerGruppen(betriebe).first)
    if (g.Param == wert) return std::move(g);
  return std::nullopt;
}

}  // namespace kh::web
