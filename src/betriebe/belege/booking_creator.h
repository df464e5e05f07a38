#pragma once
// The posting interface through which sales documents, payments and
// incoming invoices post to the ledger. The ledger implements it; this
// package only holds it, so that it does not depend on the ledger's code.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::betriebe {

// One row of the exact posting, passed through unchanged.
struct ExactBookingInput {
  std::string BookingNumber;
  std::string BookingDate;
  std::string ValueDate;
  std::string Description;
  int64_t DebitAccountID = 0;
  int64_t CreditAccountID = 0;
  double Amount = 0;
  double GrossAmount = 0;
  double NetAmount = 0;
  double VatAmount = 0;
  double VatRate = 0;
  int64_t BetriebID = 0;
  int64_t CostCenterID = 0;
  std::string Reference;
  std::string SourceType;
  int64_t SourceID = 0;
  int64_t CreatedBy = 0;
  int64_t BankAccountID = 0;
  std::string ImportFileName;
  std::string ImportedAt;
  std::string BankImportMatchKey;
  bool IsVatBooking = false;
  std::string Notes;
};

class BookingCreator {
 public:
  virtual ~BookingCreator() = default;
  virtual void CancelInvoiceBooking(int64_t bookingID, const std::string& reason, int64_t userID) = 0;
  virtual int64_t CreateExactBooking(const ExactBookingInput& in) = 0;
  virtual int64_t CreateExactBookingTx(db::Tx& tx, const ExactBookingInput& in) = 0;
  virtual int64_t CreateIncomingInvoiceBooking(int64_t betriebID, int64_t debitID, int64_t creditID, int64_t costCenterID,
                                               const std::string& date, const std::string& description,
                                               const std::string& reference, double gross, double vatRate,
                                               const std::string& sourceType, int64_t sourceID, int64_t createdBy,
                                               int64_t bankAccountID, const std::string& importFileName,
                                               const std::string& importedAt, const std::string& matchKey,
                                               const std::string& vatSourceType) = 0;
  virtual int64_t CreateIncomingInvoiceBookingTx(db::Tx& tx, int64_t betriebID, int64_t debitID, int64_t creditID,
                                                 int64_t costCenterID, const std::string& date,
                                                 const std::string& description, const std::string& reference,
                                                 double gross, double vatRate, const std::string& sourceType,
                                                 int64_t sourceID, int64_t createdBy, int64_t bankAccountID,
                                                 const std::string& importFileName, const std::string& importedAt,
                                                 const std::string& matchKey, const std::string& vatSourceType) = 0;
  virtual int64_t CreateInvoiceBooking(int64_t betriebID, int64_t debitID, int64_t creditID, int64_t costCenterID,
                                       const std::string& date, const std::string& description, double net,
                                       double vatRate) = 0;
  virtual int64_t CreateInvoiceBookingTyped(int64_t betriebID, int64_t debitID, int64_t creditID, int64_t costCenterID,
                                            const std::string& date, const std::string& description, double net,
                                            double vatRate, const std::string& sourceType, int64_t sourceID) = 0;
  virtual int64_t CreateInvoiceBookingTypedTx(db::Tx& tx, int64_t betriebID, int64_t debitID, int64_t creditID,
                                              int64_t costCenterID, const std::string& date,
                                              const std::string& description, double net, double vatRate,
                                              const std::string& sourceType, int64_t sourceID) = 0;
  virtual int64_t CreatePaymentBooking(int64_t betriebID, int64_t debitID, int64_t creditID, int64_t costCenterID,
                                       const std::string& bookingNumber, const std::string& date,
                                       const std::string& description, const std::string& reference, double amount,
                                       const std::string& sourceType, int64_t sourceID, int64_t createdBy,
                                       int64_t bankAccountID, const std::string& importFileName,
                                       const std::string& importedAt, const std::string& matchKey) = 0;
  virtual int64_t CreatePaymentBookingTx(db::Tx& tx, int64_t betriebID, int64_t debitID, int64_t creditID,
                                         int64_t costCenterID, const std::string& bookingNumber,
                                         const std::string& date, const std::string& description,
                                         const std::string& reference, double amount, const std::string& sourceType,
                                         int64_t sourceID, int64_t createdBy, int64_t bankAccountID,
                                         const std::string& importFileName, const std::string& importedAt,
                                         const std::string& matchKey) = 0;
  virtual int64_t CreateSimpleBooking(int64_t betriebID, int64_t debitID, int64_t creditID, int64_t costCenterID,
                                      const std::string& date, const std::string& description, double amount) = 0;
  virtual int64_t CreateVatCorrectionBookingTx(db::Tx& tx, int64_t betriebID, int64_t debitID, int64_t creditID,
                                               const std::string& date, const std::string& description,
                                               double vatAmount, double vatRate, const std::string& sourceType,
                                               int64_t sourceID, int64_t createdBy) = 0;
};

}  // namespace kh::betriebe
