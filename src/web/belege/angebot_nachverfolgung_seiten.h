#pragma once
// Following up finalised offers: the form action that records a contact,
// a resubmission date, the lost mark or its reopening, and the overview of
// the offers of a period with their figures.
#include <string>
#include <vector>

#include "httpd/http.h"

namespace kh::betriebe {
struct AngebotZeile;
}

namespace kh::web {

class Server;

void handleOfferFollowUp(Server& s, httpd::Request& r, httpd::Response& w);
void handleOffersFollowUpList(Server& s, httpd::Request& r, httpd::Response& w);

// Due rows first, then rows without a resubmission date, then the others;
// within each by resubmission date, then the newer offer first. Stable.
void sortAngebote(std::vector<betriebe::AngebotZeile>& zeilen, const std::string& heute);
// The current year and the n-1 before it, newest first.
std::vector<int> letzteJahre(int n);
// The lost reasons offered for selection, in their order (the document
// page's follow-up panel shows them as "AblehnungsGruende").
const std::vector<std::string>& angebotAblehnungsGruende();

}  // namespace kh::web
