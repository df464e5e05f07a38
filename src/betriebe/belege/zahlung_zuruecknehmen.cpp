#include "betriebe/belege/zahlung_zuruecknehmen.h"

namespace kh::betriebe {

namespace {

class BelegStornoFolgen : public finance::StornoFolgen {
 public:
  BankimportFreigabe BankimportFreigeben(db::Tx& tx, const std::vector<int64_t>& bookingIDs) override {
    return betriebe::BankimportFreigeben(tx, bookingIDs);
  }
  Eingangszahlung EingangszahlungZurueck(db::Tx& tx, int64_t invoiceID, double betrag) override {
    return betriebe::EingangszahlungZurueck(tx, invoiceID, betrag);
  }
};

}  // namespace

void StornoFolgenEinrichten() { finance::StornoFolgenAnmelden(std::make_shared<BelegStornoFolgen>()); }

}  // namespace kh::betriebe
