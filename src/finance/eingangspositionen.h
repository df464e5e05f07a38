#pragma once
// The positions of an incoming invoice as its VAT breakdown carries them. A
// final invoice keeps its positions in full while its breakdown carries only
// what the down payments set off left; whatever books or hands on the
// invoice by its positions (the split booking, asset drafts, the vehicle
// costs, the asset form, the batch for the tax advisor) takes them fitted to
// the breakdown, rate by rate, so that it books what the invoice owes. The
// rule lives here, below every package that hands positions on.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

// The amounts of a position or of a row of the VAT breakdown.
struct PositionsBetrag {
  double Satz = 0, Netto = 0, Steuer = 0;
};

// For a final invoice (kind "final"): per rate, the positions' nets and
// VAT scaled to the breakdown's in proportion to their nets, to the cent by
// largest remainder. A rate without a breakdown row, a rate whose
// positions carry no net, and every other kind of invoice keep their
// positions as they are.
void PositionenAufAufschluesselung(const std::string& kind, std::vector<PositionsBetrag>& posten,
                                   const std::vector<PositionsBetrag>& aufschluesselung);

// The positions of the incoming invoices, by position id, as their
// breakdowns carry them (in the invoice's currency): one query for the
// positions and one for the breakdowns of the final invoices among them,
// per bounded chunk of ids.
std::map<int64_t, PositionsBetrag> PositionenWieAufgeschluesselt(db::Session& s, const std::vector<int64_t>& rechnungen);
std::map<int64_t, PositionsBetrag> PositionenWieAufgeschluesselt(const db::DB& db,
                                                                 const std::vector<int64_t>& rechnungen);

}  // namespace kh::finance
