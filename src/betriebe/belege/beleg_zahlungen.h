#pragma once
// Payments of sales documents: recording one (with the cash discount it may
// earn and its posting), the list of a document's payments, and deleting a
// payment with the reversal of its postings. The records live in
// betriebe/belege/zahlungen.h.
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/belege/beleg_speicher.h"
#include "betriebe/belege/zahlungen.h"

namespace kh::betriebe {

struct Betrieb;

class BelegZahlungen : public virtual BelegSpeicher {
 public:
  void RecordPayment(int64_t id, const std::string& date, double amount, int64_t moneyAccountID, int64_t userID,
                     const PaymentMeta& meta = {}) const;
  void RecordPaymentTx(db::Tx& tx, int64_t id, const std::string& date, double amount, int64_t moneyAccountID,
                       int64_t userID, const PaymentMeta& meta = {}) const;
  std::vector<Payment> ListPayments(int64_t id) const;
  double paidSum(int64_t id) const;
  ZahlungGeloescht DeletePaymentMitErgebnis(int64_t paymentID, int64_t userID) const;
  int64_t DeletePayment(int64_t paymentID, int64_t userID) const;

 private:
  void recordPaymentKern(int64_t id, const std::string& date, double amount, int64_t moneyAccountID, int64_t userID,
                         const PaymentMeta& meta = {}) const;
  int64_t createPaymentBooking(int64_t betriebID, int64_t debitID, int64_t creditID, int64_t costCenterID,
                               const std::string& number, const std::string& date, double amount,
                               const std::string& description, const std::string& reference,
                               const std::string& sourceType, int64_t sourceID, int64_t createdBy,
                               const PaymentMeta& meta) const;
  std::string paymentMethodLabel(int64_t betriebID, const std::string& key) const;
  SkontoErgebnis maybeApplySkonto(const Document& d, const Betrieb& b, int64_t receivableID, const std::string& date,
                                  int64_t userID) const;
  std::vector<int64_t> bookSkonto(const Document& d, const Betrieb& b, int64_t receivableID, const std::string& date,
                                  int64_t skontoPaymentID, int64_t userID, double amount) const;
  int64_t skontoRevenueAccountID(int64_t betriebID, int64_t def, double rate) const;
  // The chart's granted-discount account of the rate (report key
  // "skonto_gewaehrt"), 0 when the chart has none.
  int64_t skontoRabattkonto(double rate) const;
  int64_t skontoOutputVatAccountID(int64_t betriebID, int64_t def, bool defSet, double rate) const;
  std::vector<int64_t> reverseDeletedPaymentBookings(db::Tx& tx, int64_t paymentID, int64_t bookingID,
                                                     int64_t userID) const;
};

}  // namespace kh::betriebe
