#pragma once
// Cancelling invoices and issuing credit notes: the cancellation invoice
// with its mirrored postings and stock, credit notes by quantities,
// discounts or a manual amount, and their offsetting against the invoice.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/belege/beleg_speicher.h"
#include "betriebe/belege/zahlungen.h"

namespace kh::betriebe {

class BelegStorno : public virtual BelegSpeicher {
 public:
  int64_t Cancel(int64_t id, int64_t userID, const std::string& reason = "") const;
  int64_t CreateCreditNoteWithDiscounts(int64_t invoiceID, int64_t betriebID, const std::map<int64_t, double>& mengen,
                                        const std::vector<CreditDiscount>& nachlaesse, const std::string& manualLabel,
                                        double manualGross, double manualRate, const std::string& date,
                                        int64_t userID) const;
  int64_t CreateCreditNote(int64_t invoiceID, int64_t betriebID, const std::map<int64_t, double>& mengen,
                           const std::string& manualLabel, double manualGross, double manualRate,
                           const std::string& date, int64_t userID) const;
  // What is still to pay back to the customer: a credit note's amount not
  // yet set off or refunded, an invoice's money received beyond its total.
  double OpenRefundAmount(int64_t documentID) const;
  // What is on its way to the customer by SEPA (queued or exported, not
  // returned); a refund by any other door takes at most the rest.
  double ErstattungUnterwegs(int64_t documentID) const;
  // Enters a finalised credit note of the project's customer into the
  // project as a billed, negative entry (once); a failure is logged.
  void createCreditProjectEntry(int64_t creditID, int64_t projectID, int64_t userID) const;
  // Sets the credit note off against what is open on its invoice (a
  // cancelled invoice whose payment is deleted sets off what that payment
  // no longer pays). invoiceOpen: what was open on the invoice before the
  // credit note, read under its group's lock.
  CreditSettlement verrechneGutschrift(int64_t creditID, int64_t invoiceID, const std::string& date, int64_t userID,
                                       double invoiceOpen) const;

 private:
  // Credited quantity per line key and the credited gross total.
  std::pair<std::map<std::string, double>, double> bereitsGutgeschrieben(int64_t invoiceID) const;
};

}  // namespace kh::betriebe
