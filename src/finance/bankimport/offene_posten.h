#pragma once
// Open items: sales invoices customers still owe, booked supplier invoices
// not yet paid, credit notes of either side still to be settled, captured
// supplier invoices not yet booked; and settling one liability.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "finance/eingang_offen.h"

namespace kh::finance {

struct OpenReceivable {
  int64_t DocumentID = 0;
  std::string DocumentNumber, ExternalReference, DueDate, Status, CustomerName;
  int64_t BetriebID = 0;
  std::string BetriebName;
  double OpenAmount = 0, SkontoPct = 0;
  int64_t SkontoDays = 0;
  double GrossAmount = 0;
  // The gross total less the deducted down payments: what the cash
  // discount is on (finance/skonto.h); none when not read, then the gross.
  std::optional<double> FaelligerBetrag;
  std::string DocumentDate, RecipientName, ShopOrderNumber, ShopName, ShopOrderDate;
  std::vector<std::string> ShopCustomerNumbers;
  std::string PaymentMethod;
  int64_t customerID = 0;
  // The number, customer and recipient as the matching compares them
  // (matchText), made once when the list is read; empty when not made.
  std::string MatchNummer, MatchKunde, MatchEmpfaenger;
};

// The cash discount on the amount due and what is open after it; the
// discount period is the caller's business.
struct Skonto {
  double Abzug = 0, Faellig = 0;
};
Skonto SkontoBetrag(const OpenReceivable& r);
// What a payment on the day (YYYY-MM-DD) settles the receivable with: within
// its cash-discount term (document date plus its days) the open amount less
// the discount on the amount due, else the open amount.
double ZahlbetragAm(const OpenReceivable& r, std::string_view tag);

struct OpenLiability {
  int64_t BookingID = 0, InvoiceID = 0;
  std::string InvoiceNumber, Date, VendorName;
  std::optional<std::string> Reference;
  double OpenAmount = 0;
  std::optional<std::string> Description, TargetAccount, CostCenterName;
  std::string RechnungsNummer, RechnungsRef, VendorIBAN;
  int64_t ContactID = 0;
};

struct OpenOutgoingCredit {
  int64_t DocumentID = 0;
  std::string DocumentNumber, Date, CustomerName;
  double OpenAmount = 0;
  bool IstErstattung = false;  // an invoice that received more than its total
};

struct OpenSupplierCredit {
  int64_t InvoiceID = 0;
  std::string InvoiceNumber, Date, VendorName;
  double OpenAmount = 0;
  bool IstErstattung = false;  // a final invoice below its down payments
};

struct OpenUnbookedIncoming {
  int64_t InvoiceID = 0;
  std::string InvoiceNumber, VendorName;
  double GrossAmount = 0;
  std::string VendorIBAN;
  int64_t ContactID = 0;
  // What the invoice asks: the gross less what the supplier counts as
  // settled before (a final invoice's down payments), and that less the
  // cash discount (0: none) up to its last day (empty: no day given).
  double Faellig = 0, MitSkonto = 0;
  std::string SkontoFrist;
  // A down payment: what it asks is its gross less what its credit notes
  // took off before its money, and it is paid in parts too, as its payment
  // form takes it.
  bool Anzahlung = false;
  // A down payment's booked credit notes, the oldest first: their day and
  // what they take.
  std::vector<std::pair<std::string, double>> Gutschriften;
  // What it asked at the end of the day (YYYY-MM-DD): a credit note of a
  // later day had not taken its part yet, so that money of an earlier day
  // is judged by the down payment as it stood, as its payment form judges
  // it (the group's reckoning as of that day).
  double FaelligAm(std::string_view tag) const;
};

struct OpenItemFilters {
  std::string Q, DateFrom, DateTo;
  std::optional<double> AmountMin, AmountMax;
  bool matches(double amount, const std::string& haystack, const std::string& date) const;
};

// The lists of what is still open, read from tables other subsystems own,
// and the one write: settling a booked supplier invoice.
// The parts of purposes that may be a document's number, as written and in
// capitals: the numbers a bank line can name, looked up by index.
std::vector<std::string> GenannteNummern(const std::vector<std::string>& zwecke);

class OpenItemsRepository {
 public:
  explicit OpenItemsRepository(db::DB db) : DB(std::move(db)) {}

  // Booked supplier invoices not fully paid (0 = every business).
  std::vector<OpenLiability> OffeneEingangsrechnungen(int64_t betriebID) const;
  // Those of them the matching of statement lines with these amounts (money
  // out) and purposes can propose: open amount within a few cents of one of
  // the amounts, or number or reference occurring in one of the purposes; a
  // superset, in the order of OffeneEingangsrechnungen, so that the
  // matching over them decides as over all of them.
  std::vector<OpenLiability> VerbindlichkeitKandidaten(int64_t betriebID, const std::vector<double>& amounts,
                                                       const std::vector<std::string>& purposes) const;
  // A business's captured supplier invoices, its open credit notes and its
  // suppliers', each read to its end: the matching proposes among all of
  // them (a credit note by its name as well as by its amount).
  std::vector<OpenUnbookedIncoming> UnbookedIncoming(int64_t betriebID) const;
  std::vector<OpenOutgoingCredit> OutgoingCredits(int64_t betriebID) const;
  std::vector<OpenSupplierCredit> SupplierCredits(int64_t betriebID) const;
  // Booked supplier liabilities with their open amount on the liability
  // account, and the sum.
  std::pair<std::vector<OpenLiability>, double> Liabilities(int64_t betriebID, const OpenItemFilters& f) const;
  // Open sales invoices and the sum of their open amounts.
  std::pair<std::vector<OpenReceivable>, double> Receivables(int64_t betriebID, const OpenItemFilters& f) const;
  // The open sales invoices the matching of statement lines with these
  // amounts (money in) and purposes can propose or offer: open amount, or
  // the amount after the cash discount, within a few cents of one of the
  // amounts, or number, reference or shop order number occurring in one of
  // the purposes; a superset, in the order of Receivables, so that the
  // matching over them decides as over all open invoices.
  std::vector<OpenReceivable> ReceivableCandidates(int64_t betriebID, const std::vector<double>& amounts,
                                                   const std::vector<std::string>& purposes) const;

  // Pays the open amount of the supplier invoice behind the liability
  // booking from the payment account and marks the invoice paid: one
  // transaction under the invoice's row lock, the open amount tested
  // inside. Returns the amount paid.
  double SettleLiability(int64_t bookingID, int64_t paymentAccountID, const std::string& bookingDate,
                         const std::string& valueDate, int64_t userID) const;

  db::DB DB;
};

// "Firma (Vorname Nachname)", the company or the person alone, else the
// fallback.
std::string Rechnungsempfaenger(const std::string& company, const std::string& first, const std::string& last,
                                const std::string& fallback);

}  // namespace kh::finance
