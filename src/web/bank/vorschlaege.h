#pragma once
// The match proposal of a statement line on the import pages: the open
// items of the businesses the user may see, loaded once per page, and the
// one document a line most likely settles.
#include <optional>
#include <string>

#include "finance/bankimport/abgleich.h"
#include "finance/bankimport/autobuchung.h"
#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

struct VorschlagsKontext {
  std::vector<finance::OpenReceivable> Forderungen;
  finance::MatchKontext Kontext;
};

// Only the items of the user's businesses: a proposal never names a
// document the user may not book.
VorschlagsKontext vorschlagsKontextLaden(Server& s, httpd::Request& r);

std::optional<finance::MatchSuggestion> vorschlagFuer(VorschlagsKontext& k, const std::string& zweck,
                                                      const std::string& partei, const std::string& iban,
                                                      double betrag);

// The test of the unattended booking run: a line that settles an open
// document of the user's businesses is left for assignment in the list
// ("passt zu Rechnung RE-1"); empty text when rules may book it. The open
// items are loaded once, when the test is built.
finance::AutoBookExclusion bankImportBelegAusschluss(Server& s, httpd::Request& r);

// The proposal as page data (Kind, TargetID, Number, Party, OpenAmount, Reason, Label).
tmpl::Map vorschlagWert(const finance::MatchSuggestion& v);

}  // namespace kh::web
