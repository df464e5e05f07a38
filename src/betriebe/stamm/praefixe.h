#pragma once
// The number-range prefixes of the businesses.
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// The number-range prefixes of every business in the order of creation,
// for the procedure documentation.
struct BetriebPraefixe {
  std::string Name, TaxScheme;
  // the taxation type in force today ("soll", "ist")
  std::string TaxationType;
  std::string InvoicePrefix, CreditNotePrefix, OfferPrefix, DeliveryNotePrefix, SelfBillingPrefix;
};
std::vector<BetriebPraefixe> PraefixeAllerBetriebe(const db::DB& db);

}  // namespace kh::betriebe
