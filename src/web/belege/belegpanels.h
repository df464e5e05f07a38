#pragma once
// The panels of the document page: small read-only functions that each turn
// repository data into what one panel shows. A read failure leaves its
// panel empty (the ledger rows, goods returns and accounts log it).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/belege/beleg.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/stamm/payment_methods.h"
#include "betriebe/belege/retouren.h"
#include "betriebe/belege/steuerschema.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"

namespace kh::web {

class Server;

// One billable period of a subscription, as the subscriptions deliver it.
struct BillableItem {
  int64_t SubscriptionID = 0;
  std::string SubscriptionNumber;
  std::string ProductName;
  std::string PeriodStart, PeriodEnd;
  double Quantity = 0;
  double UnitNet = 0;
  double Net = 0;
  double TaxRate = 0;
};

struct invoiceSubscriptionPeriod {
  std::string Start, End;
  double Net = 0;
};

struct invoiceSubscriptionGroup {
  int64_t SubscriptionID = 0;
  std::string ProductName;
  double Quantity = 0;
  double Net = 0;
  std::vector<invoiceSubscriptionPeriod> Periods;
};

struct invoiceSubscriptionGroups {
  std::vector<invoiceSubscriptionGroup> Groups;
  int64_t Count = 0;  // number of periods
  double NetTotal = 0;
};

// Groups in the order of their first period; product and quantity of the
// first item of a subscription; the plain sum of all nets.
invoiceSubscriptionGroups groupBillableSubscriptions(const std::vector<BillableItem>& items);

// One ledger row of a document with both accounts.
using belegBuchungsZeile = betriebe::BelegBuchungszeile;

// The postings of the document, of its payments and, for a cancelled
// invoice, the reversals booked on its cancellation; by booking date, then id.
std::vector<belegBuchungsZeile> documentBookingHistory(Server& s, const betriebe::Document& d);

struct invoiceProjectOption {
  int64_t ID = 0;
  std::string Number, Name, Label, Search, Status;
  int64_t CustomerID = 0;
  std::string CustomerName;
};

// The projects an unlocked document may be assigned to: of its business,
// not archived, of its customer when it has one; active ones first, then
// the highest id first. One query for all projects and their places.
std::vector<invoiceProjectOption> invoiceAssignableProjectOptions(Server& s, const betriebe::Document& d);

struct deliveryReturnDaten {
  std::map<int64_t, betriebe::ItemReturnState> States;
  std::vector<betriebe::ReturnHistory> History;
  int64_t InvoiceID = 0;  // an invoice billing the delivery note, 0 when none
};
// Only for a locked delivery note; otherwise empty.
deliveryReturnDaten deliveryReturnView(Server& s, const betriebe::Document& d);

// The margin summary of a margin-scheme document, else none.
std::optional<betriebe::MarginSummary> marginSummaryFor(const betriebe::Document& d);

struct belegKonto {
  int64_t ID = 0;
  std::string AccountNumber, Name;
};
// The active accounts of the type, by number; only for self-billing
// credit notes.
std::vector<belegKonto> accountsOfType(Server& s, const betriebe::Document& d, const std::string& typ);

// Whether the EPC QR code is printed by default for the payment method key.
bool epcQrVorgabe(const std::vector<betriebe::PaymentMethod>& methoden, const std::string& key);

// The notice comparing the document's tax scheme with the customer's master
// data: (the scheme matches the master data, proposal text). The business
// and the customer as the page read them (null: not readable).
std::pair<bool, std::string> reverseChargeHinweis(const betriebe::Document& d, const betriebe::Betrieb* b,
                                                  const betriebe::Customer* kunde);

}  // namespace kh::web
