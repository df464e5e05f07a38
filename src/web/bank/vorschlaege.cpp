#include "web/bank/vorschlaege.h"

#include <cmath>
#include <iterator>
#include <memory>

#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

VorschlagsKontext vorschlagsKontextLaden(Server& s, httpd::Request& r, bool mitUngebuchten) {
  VorschlagsKontext k;
  std::vector<betriebe::Betrieb> betriebe;
  try {
    betriebe = betriebeListe(s, r, true);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Bankimport: Betriebe laden: ") + e.what());
    return k;
  }
  for (const auto& b : betriebe) {
    try {
      auto f = s.OpenItems->Receivables(b.ID, {}).first;
      k.Forderungen.insert(k.Forderungen.end(), f.begin(), f.end());
      auto l = s.OpenItems->OffeneEingangsrechnungen(b.ID);
      k.Kontext.Liabilities.insert(k.Kontext.Liabilities.end(), l.begin(), l.end());
      auto g = s.OpenItems->OutgoingCredits(b.ID);
      k.Kontext.OutgoingCredits.insert(k.Kontext.OutgoingCredits.end(), g.begin(), g.end());
      auto sc = s.OpenItems->SupplierCredits(b.ID);
      k.Kontext.SupplierCredits.insert(k.Kontext.SupplierCredits.end(), sc.begin(), sc.end());
    } catch (const std::exception& e) {
      // That business's items are missing from the proposals; the page stays.
      log::line(log::kFehler, "Bankimport: offene Posten von Betrieb " + std::to_string(b.ID) + ": " + e.what());
    }
  }
  if (mitUngebuchten) k.UnbookedIncoming = unbookedIncomingInvoices(s, betriebe);
  return k;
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

std::optional<finance::MatchSuggestion> vorschlagFuer(VorschlagsKontext& k, const std::string& zweck,
                                                      const std::string& partei, const std::string& iban,
                                                      double betrag) {
  k.Kontext.Gegenseite.IBAN = iban;
  if (auto v = finance::SuggestMatchKontext(zweck, partei, k.Forderungen, betrag, k.Kontext)) return v;
  if (k.UnbookedIncoming.empty()) return std::nullopt;
  return finance::SuggestUnbookedIncomingMatchKontext(zweck, partei, iban, k.UnbookedIncoming, betrag);
}

tmpl::Map vorschlagWert(const finance::MatchSuggestion& v) {
  std::string label = v.Kind == "receivable"        ? "Rechnung"
                      : v.Kind == "liability" || v.Kind == "incoming_invoice_unbooked" ? "Eingangsrechnung"
                      : v.Kind == "outgoing_credit" ? "Gutschrift"
                                                    : "Beleg";
  return tmpl::Map{{"Kind", v.Kind},        {"TargetID", v.TargetID},     {"Number", v.Number},
                   {"Party", v.Party},      {"OpenAmount", v.OpenAmount}, {"Reason", v.Reason},
                   {"Label", label}};
}

}  // namespace kh::web
