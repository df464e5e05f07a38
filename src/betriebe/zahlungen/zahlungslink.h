#pragma once
// PayPal on sales documents: applying a confirmed PayPal transaction as a
// payment with its fee, and the payment link of an open invoice.
#include <cstdint>
#include <string>
#include <utility>

#include "betriebe/belege/beleg.h"

namespace kh::betriebe {

struct ApplyPaypalPaymentInput {
  int64_t DocumentID = 0;
  int64_t TransactionID = 0;  // the imported transaction; source of the fee posting
  double Amount = 0, FeeAmount = 0;  // signs are ignored
  std::string PaymentDate;
  int64_t LiquidityAccountID = 0;  // the PayPal account's chart account
  int64_t ExpenseAccountID = 0;    // its fee account, 0 = none
  std::string Reference;           // the payment service's transaction id
  std::string ImportFileName;
  std::string ImportedAt;  // empty: none
  int64_t UserID = 0;
};

struct ApplyPaypalPaymentResult {
  int64_t PaymentID = 0, BookingID = 0, FeeBookingID = 0;
};

// The payment, the import data of its posting and the fee posting commit
// together; the event "zahlung" follows the commit.
ApplyPaypalPaymentResult ApplyPaypalPayment(const DocumentRepository& repo, const ApplyPaypalPaymentInput& in);

// The link of a finalised, open invoice to the payment page; empty when none applies.
std::string zahlungslinkLaden(const DocumentRepository& repo, const Document& d);
// Base addresses of the payment pages: settings "paypal_link_base_live" and
// "paypal_link_base_sandbox" (empty there: the service's public pages).
std::string PayPalZahlungslinkURL(const std::string& email, const std::string& apiMode, const Document* d,
                                  double open, const std::string& basis = "");
// (account name, e-mail address) of the PayPal account for the business's links.
std::pair<std::string, std::string> ZahlungslinkKonto(const DocumentRepository& repo, int64_t betriebID);

}  // namespace kh::betriebe
