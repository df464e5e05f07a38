#pragma once
// Payments of sales documents: the records the payment operations of the
// document repository take and give.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/belege/zahlung_zuruecknehmen.h"
#include "common/error.h"

namespace kh::betriebe {

struct Document;

struct PaymentResult {
  int64_t PaymentID = 0;
  int64_t BookingID = 0;
  bool SkontoApplied = false;
  double SkontoGross = 0;
  int64_t SkontoPaymentID = 0;
  std::vector<int64_t> SkontoBookingIDs;
  double SkontoPct = 0;
  std::string SkontoDeadline;
  // Set when the payment's day lies in a period whose VAT return is filed:
  // the discount is posted on the first open day, and this says so.
  std::string SkontoHinweis;
  // A payment that arrived for a down payment whose rest a final invoice
  // claims is recorded on that final invoice: its id and number.
  int64_t UmgeleitetAuf = 0;
  std::string UmgeleitetNummer;
  // A refund on an invoice that paid out its credit notes' part on them:
  // the postings of those payments, beside BookingID.
  std::vector<int64_t> GutschriftBookingIDs;
};

// Optional details of a payment; every field may stay empty.
struct PaymentMeta {
  std::string Method;  // empty: "bank_transfer"
  std::string Reference;
  std::string Notes;
  bool BookingBestEffort = false;
  PaymentResult* Result = nullptr;
  int64_t BankAccountID = 0;
  std::string ImportFileName, ImportedAt, BankImportMatchKey;
  std::string DescriptionSuffix;
  std::string DescriptionOverride;
  // The user saw that the amount is above what is open and confirmed it;
  // without this a payment above the open amount is refused.
  bool UeberzahlungBestaetigt = false;
  // The money went back to the customer. On an invoice this is a refund of
  // what it received beyond its total: stored and counted as a negative
  // payment, posted receivable to money account, never above what is due
  // back. Credit notes and self-billing credit notes pay out anyway.
  bool Erstattung = false;
  // The money is the document's exported SEPA refund or self-billing
  // payout, come back on the bank statement: that transfer is what this
  // payment records, not a second one.
  bool SepaErstattungAusgefuehrt = false;
  // The money is the invoice's exported SEPA direct debit, collected on the
  // bank statement: the debit on its way is what this payment records.
  bool SepaLastschriftEingang = false;
  // Paid out on a credit note as its part of its invoice's refund: the
  // invoice's door weighed the amount against the group (its own SEPA
  // transfer included) and gives each credit note no more than it owes.
  bool AnteilDerRechnungserstattung = false;
};

// What a payment may take of the document without the user confirming an
// overpayment: its open amount, never below 0. The payment itself refuses
// more unless the door says that the user confirmed it, so every door asks
// (or books nothing, or only the open amount) above it.
double OhneBestaetigungZahlbar(const Document& d);

// What a payment made on the date (YYYY-MM-DD) settles the document with:
// within the cash-discount term its open amount less the discount on the
// amount due, which the payment then settles; else the open amount. The
// payment form, a collective payment and the proposals ask here.
double ZahlbetragAm(const Document& d, const std::string& datum);

// The refusal of a payment above the open amount that nobody confirmed.
class UeberzahlungUnbestaetigt : public Conflict {
 public:
  UeberzahlungUnbestaetigt(double betrag, double offen);
  double Betrag = 0, Offen = 0;
};

// One row of a document's payment history.
struct Payment {
  int64_t ID = 0;
  std::string PaymentDate;
  double Amount = 0;
  std::string Method;
  std::string MethodLabel;
  std::optional<std::string> Reference, Notes, SourceType;
  std::optional<int64_t> SourceID;
  std::string CreatedAt;
  std::optional<std::string> BookingNumber;
  std::string BookingDate;
  std::optional<std::string> BookingDebitNumber, BookingDebitName, BookingCreditNumber, BookingCreditName;
  bool Deletable = false;
};

struct SkontoErgebnis {
  bool Applied = false;
  double Amount = 0;
  int64_t PaymentID = 0;
  std::vector<int64_t> BookingIDs;
  double Pct = 0;
  std::string Deadline;
  std::string Hinweis;  // the discount posted after a filed period (see PaymentResult)
};

struct ZahlungGeloescht {
  int64_t DocumentID = 0;
  BankimportFreigabe Bankimport;
  std::string Warnung;
};

// How a credit note settles against its invoice: offset now, refund later.
struct CreditSettlement {
  double InvoiceOpen = 0;
  double CreditAmount = 0;
  double Offset = 0;
  double Refund = 0;
  double InvoicePaid = 0;
  std::string InvoiceStatus;
};
CreditSettlement PlanCreditSettlement(double invoiceGross, double invoicePaid, double creditGross);

struct CreditDiscount {
  int64_t ItemID = 0;
  double AmountGross = 0;
  std::string Reason;
};
// Identifies one line between an invoice and its credit notes.
std::string gutschriftPositionsSchluessel(int64_t variantID, const std::string& sku, const std::string& name,
                                          double unitNet);
// Condition on the documents under the alias `d` that have credited the
// invoice given as the one parameter: its credit notes that still stand
// (its cancellation among them). What they took back is no longer
// creditable, by a further credit note or by the cancellation.
std::string GutschriftenDerRechnungSQL(const std::string& d);

// The two refusals of a deletion that callers tell apart.
class ZahlungNichtGefunden : public NotFound {
 public:
  ZahlungNichtGefunden() : NotFound("Zahlung nicht gefunden") {}
};
class ZahlungAusImport : public Conflict {
 public:
  ZahlungAusImport() : Conflict("Diese Zahlung stammt aus einem Import und kann nicht manuell gelöscht werden.") {}
};

// Year of a YYYY-MM-DD date for the posting numbers; an unparsable text
// gives its first four characters, a shorter one the current year.
std::string paymentBookingYear(const std::string& date);
// The first ten characters of a payment date after the checks; throws the
// date refusal.
std::string Zahlungsdatum(const std::string& date);
// YYYY-MM-DD as DD.MM.YYYY; anything else unchanged.
std::string formatDateDESkonto(const std::string& date);

}  // namespace kh::betriebe
