#pragma once
// The positions of an incoming final invoice as its VAT breakdown carries
// them. A final invoice keeps its positions in full while its breakdown
// carries only what the down payments set off left; whatever books or
// hands on the invoice by its positions takes them fitted to the
// breakdown, rate by rate, so that it books what the invoice owes.
#include <string>
#include <vector>

namespace kh::betriebe::eingang {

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

}  // namespace kh::betriebe::eingang
