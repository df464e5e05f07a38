#pragma once
// The incoming invoices as recognition and the receipts see them: the
// record, the repository's recognition and receipt operations, and the
// matching of a supplier contact. The intake, booking and payment
// operations of incoming invoices join this repository.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/erkennung/quittungen.h"
#include "betriebe/erkennung/textvorschlag.h"
#include "betriebe/erkennung/xrechnung_reader.h"
#include "db/db.h"

namespace kh::betriebe::eingang {

using betriebe::ParsedIncomingInvoice;

struct IncomingInvoice {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string VendorName, VendorIBAN, VendorBIC;
  std::optional<std::string> VendorVatID;
  std::string InvoiceNumber, InvoiceDate, DueDate;
  double TotalNet = 0, TotalTax = 0, TotalGross = 0, PaidAmount = 0;
  std::string Currency;
  std::optional<double> ExchangeRate;
  std::string Reference, Notes, Status, PaymentDate;
  std::optional<int64_t> PaymentAccountID, ExpenseAccountID, CostCenterID, MainDBBookingID;
  std::string BookedAt;
  std::optional<int64_t> ContactID;
  double SkontoPct = 0;
  int64_t SkontoDays = 0;
  std::string SkontoDate;
  std::optional<std::string> PdfPath;
  std::string FileHash, ReverseChargeMode;
  double ReverseChargeRate = 0;
  std::optional<int64_t> CancelsInvoiceID;
  std::string ServiceDate, DeliveryDate, ServicePeriodStart, ServicePeriodEnd;
  std::optional<int64_t> ProjectID, ProjectEntryID;
  std::string SourceFormat, PaymentMethod;
  bool SplitBooking = false;
  std::string XMLPath;
  bool CreditNoteSettled = false;
  bool IsReceipt = false;
  std::string ImportedAt;
  // "standard", "down_payment" or "final".
  std::string InvoiceKind = "standard";
  // What the invoice itself counts as settled before it (BT-113, BT-114,
  // less the down payments set off); part of `PaidAmount`.
  double PrepaidAmount = 0;
  // A credit note: the number of the invoice it corrects, as it states it.
  std::string CancelsInvoiceNumber;
};
BOOST_DESCRIBE_STRUCT(IncomingInvoice, (),
                      (ID, BetriebID, VendorName, VendorIBAN, VendorBIC, VendorVatID, InvoiceNumber, InvoiceDate,
                       DueDate, TotalNet, TotalTax, TotalGross, PaidAmount, Currency, ExchangeRate, Reference, Notes,
                       Status, PaymentDate, PaymentAccountID, ExpenseAccountID, CostCenterID, MainDBBookingID,
                       BookedAt, ContactID, SkontoPct, SkontoDays, SkontoDate, PdfPath, FileHash, ReverseChargeMode,
                       ReverseChargeRate, CancelsInvoiceID, ServiceDate, DeliveryDate, ServicePeriodStart,
                       ServicePeriodEnd, ProjectID, ProjectEntryID, SourceFormat, PaymentMethod, SplitBooking,
                       XMLPath, CreditNoteSettled, IsReceipt, ImportedAt, InvoiceKind, PrepaidAmount,
                       CancelsInvoiceNumber))

// Trimmed, every blank removed, upper case.
std::string normalizeSupplierKey(const std::string& s);
// Lower case; a–z, 0–9, "&" and characters from U+0080 kept, everything
// else a blank; white space collapsed and trimmed.
std::string lieferantNameSchluessel(const std::string& s);
// The active contact of the supplier data, with its trimmed creditor
// number; (0, "") when none is found.
std::pair<int64_t, std::string> findeLieferantKontakt(const db::DB& db, const ParsedIncomingInvoice& p);
// The same search in the caller's transaction; a failed query is thrown, as
// the caller creates the contact when none is found.
std::pair<int64_t, std::string> findeLieferantKontaktTx(db::Session& s, const ParsedIncomingInvoice& p);

// The header columns every read of an invoice selects, in the order
// scanIncoming takes them.
const char* incomingSpalten();
IncomingInvoice scanIncoming(const db::Row& r);

}  // namespace kh::betriebe::eingang
