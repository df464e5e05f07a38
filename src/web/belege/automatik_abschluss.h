#pragma once
// The completion of an invoice draft that an automatic billing made
// (subscriptions, rentals): checked, finalised and posted, sent to the
// customer as the bulk mail sends it, and for direct debit queued for
// collection, all in the name of the acting party, without a request.
#include <cstdint>
#include <string>
#include <utility>

namespace kh::web {

class Server;

// Completes the draft for the acting user under the display name (e.g.
// "Abo-Automatik"): the message for the history and whether the invoice was
// sent. A draft without customer address or with check errors stays a draft
// (not sent, no error); a failure to load the document, its customer or its
// business or a refused finalisation is thrown. Once finalised, a failed
// mail only counts as not sent.
std::pair<std::string, bool> belegAutomatischAbschliessen(Server& s, int64_t documentID, int64_t userID,
                                                          const std::string& anzeigename);

// For a finalised direct-debit invoice: brings the SEPA queue up to date
// and says whether its collection is queued; empty for other invoices.
std::string aboLastschriftVormerken(Server& s, int64_t documentID);

}  // namespace kh::web
