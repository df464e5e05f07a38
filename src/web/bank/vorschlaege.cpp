/*
 * Loads the open items of the businesses a user may see once per page and finds for a statement
 * line the one item it most likely settles. vorschlagsKontextLaden fills a context, vorschlagFuer
 * asks it line by line, and vorschlagWert turns a hit into page data. The context is shared and
 * changes: vorschlagFuer writes the line's IBAN into it, so it serves one line at a time. Database
 * errors caught here are logged and leave lists short or empty, so a missing proposal does not
 * prove that nothing is open.
 */
#include "web/bank/vorschlaege.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>

#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

VorschlagsKontext vorschlagsKontextLaden(Server& s, httpd::Request& r, const std::vector<double>& betraege,
                                         const std::vector<std::string>& zwecke, bool mitUngebuchten,
                                         bool mitVertraegen) {
  VorschlagsKontext k;
  std::vector<betriebe::Betrieb> betriebe;
  try {
    // Without this list no business may be asked, so a failure returns the context empty.
    betriebe = betriebeListe(s, r, true);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Bankimport: Betriebe laden: ") + e.what());
    return k;
  }
  // Each side's open invoices for the lines of that side.
  std::vector<double> ein, aus;
  std::vector<std::string> zweckeEin, zweckeAus;
  for (size_t i = 0; i < betraege.size(); ++i) {
    // zwecke may be shorter than betraege; the missing purpose counts as empty and the pairs stay
    // aligned.
    const std::string zweck = i < zwecke.size() ? zwecke[i] : std::string();
    if (betraege[i] > 0) {
      ein.push_back(betraege[i]);
      zweckeEin.push_back(zweck);
    } else if (betraege[i] < 0) {
      aus.push_back(betraege[i]);
      zweckeAus.push_back(zweck);
    }
  }
  // Money in settles a customer's invoice or a supplier's credit note,
  // money out a supplier's invoice (booked or captured) or a customer's
  // credit note: each list only for lines of its side.
  const bool seiteEin = std::any_of(betraege.begin(), betraege.end(), [](double b) { return b >= 0; });
  // Zero counts as money in for these flags though it joins neither list: amounts of 0 and -20 set
  // both flags, with ein empty and aus holding -20.
  const bool seiteAus = std::any_of(betraege.begin(), betraege.end(), [](double b) { return b < 0; });
  for (const auto& b : betriebe) {
    // A throw part way keeps what this business has already added and skips its remaining lists,
    // so a failing SupplierCredits also costs its liabilities.
    try {
      if (seiteEin) {
        auto f = s.OpenItems->ReceivableCandidates(b.ID, ein, zweckeEin);
        k.Forderungen.insert(k.Forderungen.end(), f.begin(), f.end());
        auto sc = s.OpenItems->SupplierCredits(b.ID);
        k.Kontext.SupplierCredits.insert(k.Kontext.SupplierCredits.end(), sc.begin(), sc.end());
      }
      if (seiteAus) {
        auto l = s.OpenItems->VerbindlichkeitKandidaten(b.ID, aus, zweckeAus);
        k.Kontext.Liabilities.insert(k.Kontext.Liabilities.end(), l.begin(), l.end());
        auto g = s.OpenItems->OutgoingCredits(b.ID);
        k.Kontext.OutgoingCredits.insert(k.Kontext.OutgoingCredits.end(), g.begin(), g.end());
      }
    } catch (const std::exception& e) {
      // That business's items are missing from the proposals; the page stays.
      log::line(log::kFehler, "Bankimport: offene Posten von Betrieb " + std::to_string(b.ID) + ": " + e.what());
    }
  }
  // Unbooked supplier invoices can only be paid by money out, so they also need a line of that
  // side; contracts are loaded for either side.
  if (mitUngebuchten && seiteAus) k.UnbookedIncoming = unbookedIncomingInvoices(s, betriebe);
  if (mitVertraegen) k.Vertraege = vertraegeFuerAbgleich(s, betriebe);
  return k;
}

finance::MatchVertrag matchVertrag(const betriebe::Contract& c) {
  // An absent partner name, IBAN or contract number becomes an empty string, so the matching
  // cannot tell missing from empty.
  return finance::MatchVertrag{.ID = c.ID,
                               .ContractType = c.ContractType,
                               .Title = c.Title,
                               .PartnerName = c.PartnerName.value_or(""),
                               .PartnerIBAN = c.PartnerIBAN.value_or(""),
                               .ContractNumber = c.ContractNumber.value_or(""),
                               .VatRateKey = c.VatRateKey,
                               .AmountNet = c.AmountNet,
                               .VatRate = c.VatRate,
                               .IsActive = c.IsActive};
}

std::vector<finance::MatchVertrag> vertraegeFuerAbgleich(Server& s, const std::vector<betriebe::Betrieb>& betriebe) {
  std::vector<int64_t> ids;
  // Business id to its place on the page. Ids 7, 3, 7 give the places 7 → 0 and 3 → 1: a repeated
  // id is asked once and keeps its first place.
  std::map<int64_t, size_t> stelle;
  ids.reserve(betriebe.size());
  for (const auto& b : betriebe)
    if (stelle.emplace(b.ID, ids.size()).second) ids.push_back(b.ID);
  std::vector<betriebe::Contract> liste;
  try {
    liste = betriebe::ContractRepository(s.DB).ListActive(ids, kHoechstensVertraege);
  } catch (const std::exception& e) {
    // The proposals go without contracts; the page stays.
    log::line(log::kFehler, std::string("Bankimport: Verträge laden: ") + e.what());
    return {};
  }
  // A tie goes to the first contract, so the businesses keep the page's order.
  std::stable_sort(liste.begin(), liste.end(), [&](const betriebe::Contract& a, const betriebe::Contract& b) {
    // The sort is stable, so contracts of one business keep the order in which the repository
    // returned them.
    return stelle[a.BetriebID] < stelle[b.BetriebID];
  });
  std::vector<finance::MatchVertrag> out;
  out.reserve(liste.size());
  for (const auto& c : liste) out.push_back(matchVertrag(c));
  return out;
}

std::vector<finance::OpenUnbookedIncoming> unbookedIncomingInvoices(Server& s,
                                                                    const std::vector<betriebe::Betrieb>& betriebe) {
  std::vector<finance::OpenUnbookedIncoming> out;
  for (const auto& b : betriebe) {
    try {
      auto u = s.OpenItems->UnbookedIncoming(b.ID);
      out.insert(out.end(), std::make_move_iterator(u.begin()), std::make_move_iterator(u.end()));
    } catch (const std::exception& e) {
      // That business's invoices are missing from the choices; the page stays.
      log::line(log::kFehler, "Bankimport: ungebuchte Eingangsrechnungen von Betrieb " + std::to_string(b.ID) + ": " +
                                  e.what());
    }
  }
  return out;
}

// The sources are asked in a fixed order and the first hit ends the search: open items, then
// contracts, then unbooked supplier invoices.
std::optional<finance::MatchSuggestion> vorschlagFuer(VorschlagsKontext& k, const std::string& zweck,
                                                      const std::string& partei, const std::string& iban,
                                                      double betrag, const ZeilenSeiten* seiten,
                                                      const std::string& tag) {
  // Set anew for each line, or the previous line's IBAN would count as evidence for this one.
  k.Kontext.Gegenseite.IBAN = iban;
  if (auto v = finance::SuggestMatchKontext(zweck, partei, k.Forderungen, betrag, k.Kontext)) return v;
  // Contracts are compared with both sides of the line, so a caller that passes no seiten gets no
  // contract proposal even when contracts are loaded.
  if (seiten && !k.Vertraege.empty())
    if (auto v = finance::SuggestContractMatch(zweck, seiten->DebtorIBAN, seiten->CreditorIBAN, seiten->DebtorName,
                                               betrag, seiten->CreditorName, k.Vertraege))
      return v;
  if (k.UnbookedIncoming.empty()) return std::nullopt;
  return finance::SuggestUnbookedIncomingMatchKontext(zweck, partei, iban, k.UnbookedIncoming, betrag, tag);
}

tmpl::Map vorschlagWert(const finance::MatchSuggestion& v) {
  const std::string label = finance::VorschlagBezeichnung(v);
  return tmpl::Map{{"Kind", v.Kind},        {"TargetID", v.TargetID},     {"Number", v.Number},
                   {"Party", v.Party},      {"OpenAmount", v.OpenAmount}, {"Reason", v.Reason},
                   {"Label", label}};
}

}  // namespace kh::web
