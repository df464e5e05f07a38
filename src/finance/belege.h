#pragma once
// Receipt files of bookings: stored uploads and linked files below the
// uploads directory, their receipt numbers ("BELEG-<year>-<n>") and the
// paper-receipt numbers written on paper receipts ("SK-2026-00017").
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

struct Receipt {
  int64_t ID = 0;
  std::optional<int64_t> BookingID;
  std::optional<std::string> ReceiptNumber;
  std::string FileName, FilePath, FileType;
  int64_t FileSize = 0;
  std::optional<std::string> FileHash, Description;
  std::optional<int64_t> UploadedBy;
  std::string CreatedAt;  // YYYY-MM-DD
  std::optional<std::string> PaperReceiptNumber;
};

struct BookingReceiptRow {
  int64_t ID = 0;
  std::optional<std::string> ReceiptNumber, PaperReceiptNumber;
  std::string FileName, FilePath;
  int64_t BookingID = 0;
  std::string BookingNumber, BookingDate, BookingDescription;
  std::optional<std::string> Reference;
  std::string RootBookingNumber, RootDescription;
  double BookingTotalAmount = 0;
  std::optional<std::string> DebitNumber, DebitName, CreditNumber, CreditName;
  std::optional<std::string> CostCenterName;
  std::optional<std::string> CreatedAt;  // YYYY-MM-DD HH:MM:SS
};

struct BookingReceiptFilter {
  std::string DateFrom, DateTo, Search;
  int64_t AccountID = 0, CostCenterID = 0;
  int64_t Page = 1;
  // As in the journal: a restricted user sees receipts of bookings of the
  // allowed businesses and of bookings of no business.
  bool Restricted = false;
  std::vector<int64_t> AllowedBetriebe;
};

struct BookingReceiptPage {
  std::vector<BookingReceiptRow> Rows;
  int64_t Total = 0;
};

struct PaperReceiptAssignment {
  std::string Number;
  bool AlreadyAssigned = false;
};

// The content type of a file by its first bytes; nullopt for content that
// a browser could run (HTML, script, SVG), whatever the file is named.
std::optional<std::string> BelegInhaltstyp(std::string_view head);

class ReceiptRepository {
 public:
  ReceiptRepository(db::DB db, std::string uploadsDir) : DB(std::move(db)), UploadsDir(std::move(uploadsDir)) {}

  // Draws the next receipt number of the current year.
  std::string generateReceiptNumber() const;
  // The same, inside the caller's transaction (the counter row stays locked
  // until it ends).
  static std::string generateReceiptNumberTx(db::Tx& tx);
  int64_t Upload(int64_t bookingID, const std::string& fileName, const std::string& contentType, int64_t size,
                 std::istream& content, const std::string& description, int64_t userID) const;
  int64_t AttachExistingFile(int64_t bookingID, const std::string& storedPath, const std::string& contentType,
                             const std::string& description, int64_t userID) const;
  std::vector<Receipt> ForBooking(int64_t bookingID) const;
  Receipt Get(int64_t id) const;
  // The booking id of the deleted row, 0 when it had none.
  int64_t Delete(int64_t id) const;
  void BackfillReceiptNumbers() const;
  BookingReceiptPage ListBookingReceipts(const BookingReceiptFilter& f) const;

  // Paper-receipt numbers.
  std::string PaperReceiptPrefixForBooking(int64_t debitID, int64_t creditID, int64_t bankAccountID) const;
  int64_t resolveLinkedBankAccountID(int64_t debitID, int64_t creditID, int64_t bankAccountID) const;
  std::string paperReceiptNumber(int64_t debitID, int64_t creditID, int64_t bankAccountID, const std::string& date,
                                 bool consume) const;
  std::string PreviewPaperReceiptNumber(int64_t bookingID) const;
  PaperReceiptAssignment AssignPaperReceiptNumber(int64_t receiptID) const;
  // The next count numbers (1 to 50) of the series, without using them up.
  std::vector<std::string> PreviewPaperReceiptNumbers(int64_t debitID, int64_t creditID, int64_t bankAccountID,
                                                      const std::string& date, int count) const;

  db::DB DB;
  std::string UploadsDir;
};

// "BELEG-2026-000017" and "Rechnung Mai.PDF": "BELEG-2026-000017_rechnung-mai.pdf".
std::string buildStoredReceiptFileName(const std::string& receiptNumber, const std::string& uploadedName);
// Every character other than a-z, 0-9, ".", "_" and "-" becomes "-".
std::string unsafeReceiptCharsReplace(const std::string& s);

}  // namespace kh::finance
