#pragma once
// The audit export: the books of one year and a range of its months, for
// all businesses, as one ZIP archive that an auditor unpacks and opens
// offline in a browser (pages, journal as spreadsheet and PDF, copies of
// the receipt and invoice files, integrity check of the receipts).
//
// The archive is written into a temporary file, never held in memory
// whole; the result owns that file and removes it when the last copy of
// the result is gone.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

class BookingRepository;

// One finding of the receipt integrity check.
struct AuditIntegrityIssue {
  std::string Booking;  // booking number
  std::string File;     // display name of the file
  std::string Problem;
};

// A finished archive on disk; the file (and its folder) is removed with
// the object.
class AuditZipDatei {
 public:
  explicit AuditZipDatei(std::filesystem::path pfad) : pfad_(std::move(pfad)) {}
  ~AuditZipDatei();
  AuditZipDatei(const AuditZipDatei&) = delete;
  AuditZipDatei& operator=(const AuditZipDatei&) = delete;
  const std::filesystem::path& Pfad() const { return pfad_; }
  std::uintmax_t Groesse() const;

 private:
  std::filesystem::path pfad_;
};

struct AuditExportResult {
  std::shared_ptr<const AuditZipDatei> Zip;
  std::string Filename;  // Rechnungspruefungs_Export_2026_M01-03.zip
  int64_t BookingCount = 0;
  int64_t ReceiptCount = 0;
  std::vector<AuditIntegrityIssue> IntegrityIssues;
};

// Builds the archive for the year and the months first..last (1 ≤ first ≤
// last ≤ 12, checked by the caller); von and bis are the first and the last
// day of the period as YYYY-MM-DD. Stored relative file paths are resolved
// below uploadsDir; files outside it are never read. Throws kh::Error with
// the message of the failing step.
AuditExportResult BuildAuditExport(const db::DB& db, const BookingRepository& bookings, const std::string& uploadsDir,
                                   int year, int firstMonth, int lastMonth, const std::string& von,
                                   const std::string& bis);

}  // namespace kh::finance
