#include "betriebe/belege/zahlung_zuruecknehmen.h"

#include <mutex>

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

void StornoFolgenEinrichten() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { finance::StornoFolgenAnmelden(std::make_shared<BelegStornoFolgen>()); });
}

}  // namespace kh::betriebe
