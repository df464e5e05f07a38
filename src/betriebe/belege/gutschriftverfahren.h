#pragma once
// Self-billing credit notes ("Abrechnungsgutschriften", § 14 Abs. 2 UStG):
// the business settles a purchase by issuing the invoice in place of its
// supplier, the payee. Creating such a draft with its exemption reason, the
// payee and the accounts; the e-invoice parties; the postings, the stock
// receipt and the payout by transfer; the cancellation.
//
// Every operation that changes a document runs in one transaction (the
// repository's when it carries one) and changes an unlocked document only.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/belege/beleg.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"

namespace kh::betriebe {

inline constexpr const char* kReverseChargeGrund13b = "Steuerschuldnerschaft des Leistungsempfängers (§ 13b UStG)";

struct SelfBillingInput {
  DocumentInput Input;
  std::string VatExemptReason;
};

// The payee of a self-billing credit note, a row of the address book.
struct SelfBillingContact {
  int64_t ID = 0;
  std::optional<std::string> ContactNumber, Company, FirstName, LastName, Street, HouseNumber, ZipCode, City, Country,
      Phone, Mobile, Email, EAddress, TaxID;
  std::string VatID;  // empty when the column is NULL
  std::optional<std::string> IBAN, BIC, CreditorNumber;
  std::optional<int64_t> CreditorAcct, ExpenseAcct;

  std::string DisplayName() const;
  // Name, street line and postal line, each only when not empty.
  std::string AddressLines() const;
};

// The parties of the e-invoice: the payee sells, the business buys. Without
// business or payee the seller is the business as given and Buyer is empty.
struct SelfBillingPartner {
  Betrieb Seller;
  std::optional<Customer> Buyer;
};

// What the payout box of a document shows.
struct SelfBillingPayoutState {
  bool Possible = false;
  std::string Reason;
  std::string AccountHolder, IBAN, BIC;
  double Amount = 0;
  bool Queued = false;
  double QueuedAmount = 0;
  std::string QueuedStatus;
};

// Whether an exemption reason names an intra-EU acquisition (compared
// trimmed and lower-cased; a § 13b reason counts as reverse charge first).
bool IstEUErwerbGrund(const std::string& reason);

// The VAT-identifier and tax-number fields of the e-invoice parties.
bool istUstId(const std::string& s);
std::optional<std::string> ustIdFeld(const std::optional<std::string>& v);
std::optional<std::string> steuernummerFeld(const std::optional<std::string>& v);
std::optional<std::string> elektronischeAdresse(const SelfBillingContact& c);
std::string ansprechpartner(const SelfBillingContact& c);

// Creates a self-billing draft with its reason; the reason's scheme, line
// categories and rates belong to the same creation.
int64_t CreateSelfBilling(const DocumentRepository& r, int64_t betriebID, const std::string& prefix, int64_t digits,
                          const SelfBillingInput& in);
// Stores the reason of an unlocked document and brings scheme, line
// categories, rates and totals in line with it, in one transaction. A locked
// document is left alone without an error.
void SetVatExemptReason(const DocumentRepository& r, int64_t id, const std::string& reason);
// Expense and payable account: the document's, then the payee's, then the
// business's; 0 for none.
std::pair<int64_t, int64_t> SelfBillingAccounts(const DocumentRepository& r, const Document* d, const Betrieb* b);
void SetSelfBillingAccounts(const DocumentRepository& r, int64_t id, int64_t expenseID, int64_t payableID);
std::optional<SelfBillingContact> ContactFor(const DocumentRepository& r, int64_t id);
void SetSelfBillingContact(const DocumentRepository& r, int64_t id, int64_t contactID);
// Sets the payee and adjusts the § 13b reason to it; true when the reason
// was changed.
bool SetSelfBillingContactMitSteuer(const DocumentRepository& r, int64_t id, int64_t contactID);
SelfBillingPartner SelfBillingParties(const Betrieb* b, const SelfBillingContact* c);
std::vector<std::string> SelfBillingMandatoryHints(const DocumentRepository& r, int64_t id);
// A new draft from a self-billing credit note (dated today).
int64_t copySelfBilling(const DocumentRepository& r, const Document& d, int64_t userID);

// --- postings, stock receipt, payout and cancellation --------------------------------

// The postings of a finalised self-billing credit note, on the repository's
// transaction when it carries one (under a savepoint, so a note leaves no
// row behind), else in one of their own. Either Posted with the ids, or a
// note why nothing was posted.
BookingResult bookSelfBilling(const DocumentRepository& r, int64_t id, int64_t userID);
// Whether a note of bookSelfBilling names missing configuration (accounts,
// VAT identifiers), which the user can mend on the draft.
bool SelfBillingKonfigurationsHinweis(const std::string& note);
// The last steps of finalising a self-billing credit note, inside the
// finalisation's transaction: stock receipt and postings. With a ledger a
// configuration note refuses the finalisation (the draft stays editable).
FinalizeResult finalizeSelfBillingTx(const DocumentRepository& r, int64_t id, int64_t userID);
void storeBookingIDs(db::Session& s, int64_t id, const std::vector<int64_t>& ids);
// Receives the document's articles into stock inside the repository's
// transaction; failed movements are logged and skipped.
void applySelfBillingStockIn(const DocumentRepository& r, int64_t id, int64_t userID);
void selfBillingStockReverse(const DocumentRepository& r, int64_t id, const std::string& number, int64_t userID);

SelfBillingPayoutState SelfBillingPayout(const DocumentRepository& r, const Document* d);
// Creates or renews the document's single transfer request; the amount queued.
double QueueSelfBillingPayout(const DocumentRepository& r, const Document& d, int64_t bankAccountID);
void CancelSelfBilling(const DocumentRepository& r, int64_t id, int64_t userID, const std::string& reason);

}  // namespace kh::betriebe
