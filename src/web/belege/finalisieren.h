#pragma once
// The steps every path that finalises a document takes: the check that
// holds back a draft with missing or wrong data, the parts of a split
// invoice finalised together, and after a successful Finalize the audit
// entries and the follow-up work.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "httpd/http.h"

namespace kh::betriebe {
struct Document;
}

namespace kh::web {

class Server;

// Whether the document is checked before finalising: an unlocked invoice or
// self-billing credit note, or an offer that still has its draft number.
bool belegPruefbar(const betriebe::Document* d);

// Runs the check on a checkable document; when it finds errors, sets the
// error flash (prefix + "Finalisieren nicht möglich – …") and redirects to
// the check on the document's page. True when it has answered.
bool finalisierenGesperrt(Server& s, httpd::Response& w, httpd::Request& r, int64_t id, const std::string& prefix);

// The parts of a split invoice that must be finalised with it (the
// document alone when it is none), and whether the request was answered.
struct TeilrechnungenVorab {
  std::vector<int64_t> Teile;
  bool Beantwortet = false;
};
TeilrechnungenVorab teilrechnungenVorab(Server& s, httpd::Response& w, httpd::Request& r, int64_t id,
                                        const std::string& prefix);
// Finalises all parts and always answers the request.
void teilrechnungenFinalisieren(Server& s, httpd::Response& w, httpd::Request& r, int64_t id,
                                const std::vector<int64_t>& teile);
// Of a bulk selection: the ids to finalise and the labels held back.
struct TeilrechnungenStapel {
  std::vector<int64_t> Finalisieren;
  std::vector<std::string> Zurueckgehalten;
};
TeilrechnungenStapel teilrechnungenImStapel(Server& s, const std::vector<int64_t>& ids);

// The audit entries after a successful finalisation; nothing without a user.
void auditDocumentFinalize(Server& s, httpd::Request& r, int64_t id, int64_t userID);
// The follow-up work after a successful finalisation: (information, warning).
std::pair<std::string, std::string> nachFinalisierung(Server& s, int64_t id, int64_t userID);

}  // namespace kh::web
