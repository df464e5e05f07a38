#pragma once
// The match proposal of a statement line on the import pages: the open
// items of the businesses the user may see, loaded once per page, and the
// one document a line most likely settles.
#include <optional>
#include <string>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/vertraege/vertraege.h"
#include "finance/bankimport/abgleich.h"
#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

struct VorschlagsKontext {
  std::vector<finance::OpenReceivable> Forderungen;
  finance::MatchKontext Kontext;
  // Captured incoming invoices not yet booked; loaded only where asked for.
  std::vector<finance::OpenUnbookedIncoming> UnbookedIncoming;
  // Active running contracts; loaded only where asked for.
  std::vector<finance::MatchVertrag> Vertraege;
};

// Both sides of a statement line as the contract match reads them.
struct ZeilenSeiten {
  std::string_view DebtorName, DebtorIBAN, CreditorName, CreditorIBAN;
};

// Only the items of the user's businesses: a proposal never names a
// document the user may not book. The open invoices, sales and supplier,
// are those the lines' amounts (signed: money in, money out) and purposes
// can point to, found by index, so that a line finds the invoice it names
// however many are open. With
// mitUngebuchten also the unbooked incoming invoices, which vorschlagFuer
// then asks after the open items; with mitVertraegen also the active
// contracts, asked between the two.
VorschlagsKontext vorschlagsKontextLaden(Server& s, httpd::Request& r, const std::vector<double>& betraege,
                                         const std::vector<std::string>& zwecke, bool mitUngebuchten = false,
                                         bool mitVertraegen = false);

// What the matching reads of a contract.
finance::MatchVertrag matchVertrag(const betriebe::Contract& c);

// The active contracts of the businesses, in their order, read at once; at
// most kHoechstensVertraege. A failing read leaves them out.
inline constexpr size_t kHoechstensVertraege = 2000;
std::vector<finance::MatchVertrag> vertraegeFuerAbgleich(Server& s, const std::vector<betriebe::Betrieb>& betriebe);

// The captured incoming invoices not yet booked (status "new" or "checked",
// with an expense account, so that they can be booked) of the businesses,
// in their order; a business whose list fails is left out.
std::vector<finance::OpenUnbookedIncoming> unbookedIncomingInvoices(Server& s,
                                                                    const std::vector<betriebe::Betrieb>& betriebe);

std::optional<finance::MatchSuggestion> vorschlagFuer(VorschlagsKontext& k, const std::string& zweck,
                                                      const std::string& partei, const std::string& iban,
                                                      double betrag, const ZeilenSeiten* seiten = nullptr,
                                                      const std::string& tag = "");

// The proposal as page data (Kind, TargetID, Number, Party, OpenAmount, Reason, Label).
tmpl::Map vorschlagWert(const finance::MatchSuggestion& v);

}  // namespace kh::web
