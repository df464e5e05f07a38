#pragma once
// The building blocks of the audit export, shared by its files and tests.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "finance/audit/audit.h"

namespace kh::finance {

// ---- archive and page frame -------------------------------------------------

// The archive under construction: generated files (pages, spreadsheet,
// PDF) are written at once into a private work folder, so that a year of
// booking pages does not stand in memory; attachments are disk paths whose
// files are copied when the ZIP is written.
class auditArchive {
 public:
  auditArchive();
  ~auditArchive();
  auditArchive(const auditArchive&) = delete;
  auditArchive& operator=(const auditArchive&) = delete;

  // A generated file written piece by piece, for a page too large to build
  // in memory first; it counts as written once closed.
  class Teildatei {
   public:
    explicit Teildatei(std::FILE* f, std::string path) : f_(f), path_(std::move(path)) {}
    Teildatei(Teildatei&& o) noexcept : f_(std::exchange(o.f_, nullptr)), path_(std::move(o.path_)) {}
    Teildatei(const Teildatei&) = delete;
    Teildatei& operator=(const Teildatei&) = delete;
    ~Teildatei();
    void schreiben(std::string_view teil);
    void schliessen();

   private:
    std::FILE* f_;
    std::string path_;
  };

  void addText(const std::string& path, std::string_view text) { addBytes(path, text); }
  Teildatei addInPieces(const std::string& path);
  // A generated file whose own writer puts it at the returned disk path (a
  // PDF drawn straight to disk); it is read from there when the ZIP is
  // written.
  std::filesystem::path addWrittenElsewhere(const std::string& path);
  void addBytes(const std::string& path, std::string_view bytes);
  // Nothing is stored when either path is empty.
  void addAttachment(const std::string& path, const std::string& diskPath);
  // The file under `path`, unless the archive holds the same file already:
  // each file stands in it once, and every page links to that one copy.
  // The path it stands under, and whether it was added now.
  std::pair<std::string, bool> anhaengen(const std::string& path, const std::string& diskPath);
  // Writes the ZIP into the file: generated files in ascending byte order
  // of their paths, then the attachments likewise; an attachment that
  // cannot be opened any more is left out. Every entry is dated `zeit`, the
  // time the export is made (an entry without a time reads as 1 January
  // 1980 in every unpacking program). Throws kh::Error.
  void zipFile(const std::filesystem::path& ziel, std::time_t zeit) const;

  bool hat(const std::string& path) const { return generated_.count(path) > 0; }
  std::string lesen(const std::string& path) const;  // a generated file's content (tests)
  std::vector<std::string> generatedPaths() const;
  const std::map<std::string, std::string>& attachments() const { return attachments_; }

 private:
  // The work file of a generated file, a new one for a new path.
  std::filesystem::path arbeitsdatei(const std::string& path);

  std::filesystem::path dir_;
  // Path in the archive → number of its work file in dir_ (a year has a
  // page per booking: a number, not a whole path, per entry).
  std::map<std::string, std::size_t> generated_;
  std::map<std::string, std::string> attachments_;
  // File on disk → its path in the archive.
  std::map<std::string, std::string> nachDatei_;
  std::size_t n_ = 0;
};

using auditMetaTable = std::map<std::string, std::string>;
auditMetaTable auditMeta(int year, int firstMonth, int lastMonth, const std::string& von, const std::string& bis);
inline auditMetaTable cloneAuditMeta(const auditMetaTable& m) { return m; }
std::string auditHTMLLayout(const std::string& title, const std::string& body, const auditMetaTable& meta);
const std::string& auditStyleSheet();

struct auditReceiptLink {
  std::string Href;
  std::string Label;
};

void auditBuildIndex(auditArchive& a, int year, int firstMonth, int lastMonth,
                     const std::vector<AuditIntegrityIssue>& issues, bool hasStock, const auditMetaTable& meta,
                     const std::vector<auditReceiptLink>& betriebe);

struct auditBookingStatus {
  std::string RowClass, BadgeClass, Label, Note, Text;
};
std::pair<std::string, std::string> auditStatusHTML(const auditBookingStatus& s);

std::string auditEsc(std::string_view s);
std::string auditNL2BR(std::string_view s);
std::string auditBemerkung(std::string_view notes);
std::string auditBuchungHref(std::string_view folder);
std::string auditDate(std::string_view s);
std::string auditMoney(double v);
std::string auditSafeFileName(std::string_view s);
std::string auditExportFilename(int year, int firstMonth, int lastMonth);
// The id with six digits, as in the archive's file names.
std::string auditID6(int64_t id);
// Number and name of an account or cost centre, joined by a blank, trimmed.
std::string auditKonto(const std::string& nr, const std::string& name);
// The text with every byte sequence that is no UTF-8 replaced by U+FFFD.
std::string auditUTF8(std::string s);

// The disk path of a stored file path, only when it lies below the uploads
// folder after links are resolved and names an existing regular file.
std::optional<std::filesystem::path> auditDiskPath(const std::string& uploadsDir, const std::string& stored);

// ---- journal -----------------------------------------------------------------

struct auditJournalRow {
  int64_t ID = 0;
  std::string BookingNumber, BookingDate, Description;
  std::string DebitNumber, DebitName, CreditNumber, CreditName;
  double Amount = 0;
  std::string CostCenterNumber, CostCenterName, BankAccountName, Reference, Notes;
  bool IsStorno = false;
  int64_t CancelBookingID = 0;
  std::string SourceType;
  int64_t SourceID = 0;
  std::string DocumentPath, StornoBookingNumber, OriginalBookingNumber, PaperReceiptNumbers;
};

using auditReceiptLinks = std::map<int64_t, std::vector<auditReceiptLink>>;

auditBookingStatus auditJournalStatus(const auditJournalRow& r);
std::vector<auditJournalRow> auditJournalRows(const db::DB& db, const std::string& von, const std::string& bis);

struct auditJournalResult {
  auditReceiptLinks Links;
  std::vector<AuditIntegrityIssue> Issues;
  int64_t ReceiptCount = 0;
};
auditJournalResult auditBuildJournalHTML(auditArchive& a, const db::DB& db, const std::string& uploadsDir, int year,
                                         int firstMonth, int lastMonth, const auditMetaTable& meta,
                                         const std::vector<auditJournalRow>& rows);
std::string auditMonthNav(const std::vector<std::string>& monthKeys);
std::string auditMonthSearchScript(const std::string& tableID, const std::string& inputID,
                                   const std::string& countID);

struct auditSearchItem {
  std::string MonthHref, MonthLabel, RowClass, BadgeClass, StatusLabel, BookingDate, BookingNumber, Description,
      Debit, Credit, PaperReceiptNumber, Amount, DetailHref;
  std::vector<auditReceiptLink> Receipts;  // empty: null
  std::string SearchText;
};
std::string auditSearchJSON(const std::vector<auditSearchItem>& items);
std::string auditSearchIndex(const std::vector<auditSearchItem>& items);
// The search card with the search data already written as JSON.
std::string auditSearchIndexJSON(const std::string& json);
void auditSearchItemJSON(std::string& out, const auditSearchItem& item);
std::vector<std::string> nonEmptyAudit(const std::vector<std::string>& v);

// ---- receipts ------------------------------------------------------------------

struct auditReceiptRef {
  std::string FileName, FilePath, FileHash, CreatedAt, Kategorie;
  // The number of the sales document the file belongs to, when it came
  // from the booking's source; checked against the booking's reference.
  std::string BelegNummer;
};
std::vector<auditReceiptRef> receiptRefsForBooking(const db::DB& db, int64_t bookingID, const std::string& sourceType,
                                                   int64_t sourceID);
std::vector<auditReceiptRef> belegDateienZurQuelle(const db::DB& db, const std::string& sourceType, int64_t sourceID,
                                                   int depth);
std::string auditReceiptDisplayName(const auditReceiptRef& r);
std::string auditReceiptArchivePath(const auditJournalRow& row, const auditReceiptRef& r, int pos);
// Throws kh::Error when the file cannot be opened or read.
std::string auditFileSHA256(const std::filesystem::path& p);
void auditBuildIntegrity(auditArchive& a, const std::vector<auditJournalRow>& rows,
                         const std::vector<AuditIntegrityIssue>& issues, const auditMetaTable& meta);

// ---- spreadsheet and PDF ---------------------------------------------------------

std::string auditBuildJournalODS(const std::vector<auditJournalRow>& rows, const auditReceiptLinks& links);
// Writes the journal PDF into the file `ziel`.
void auditBuildJournalPDF(int year, const std::vector<auditJournalRow>& rows, const auditReceiptLinks& links,
                          const std::filesystem::path& ziel);
// The height of a journal row in the PDF (mm).
double auditPDFRowHeight(const auditJournalRow& r, const std::string& description, std::size_t links);

// ---- reports -----------------------------------------------------------------------

void auditBuildKorrekturen(auditArchive& a, const db::DB& db, const std::string& von, const std::string& bis,
                           const auditMetaTable& meta);

struct auditPeriodRow {
  std::string Number, Name;
  double Amount = 0;
};
std::vector<auditPeriodRow> auditPeriodRows(const db::DB& db, const std::string& von, const std::string& bis,
                                            const std::string& kind);
std::pair<std::string, double> auditReportTable(const std::vector<auditPeriodRow>& rows, const std::string& label);
std::map<std::string, std::string> auditBuildFinancialHTML(const db::DB& db, int year, const std::string& von,
                                                           const std::string& bis, const auditMetaTable& meta);

int64_t auditBuildInventory(auditArchive& a, const db::DB& db, const BookingRepository& bookings,
                            const std::string& uploadsDir, const std::string& stichtag, int year,
                            const auditMetaTable& meta);
void auditBuildVermoegen(auditArchive& a, const db::DB& db, const BookingRepository& bookings,
                         const std::string& uploadsDir, const std::string& stichtag, int year,
                         const auditMetaTable& meta);
bool auditBuildStock(auditArchive& a, const db::DB& db, const std::string& stichtag, int year,
                     const auditMetaTable& meta);

std::string auditSlug(std::string_view name, int64_t id);
std::string auditCustomerSnapshotName(std::string_view snapshot);
std::pair<std::vector<auditReceiptLink>, int64_t> auditBuildBetriebeInvoices(auditArchive& a, const db::DB& db,
                                                                             const std::string& uploadsDir,
                                                                             const std::string& von,
                                                                             const std::string& bis,
                                                                             const auditMetaTable& meta);

struct auditBetrieb {
  int64_t ID = 0;
  std::string Name, TaxationType;
};
std::vector<auditBetrieb> auditBetriebeListe(const db::DB& db);
std::string auditSteuerDateiname(const std::vector<std::string>& parts);
void auditBuildSteuern(auditArchive& a, const db::DB& db, const std::string& von, const std::string& bis,
                       const auditMetaTable& meta);

}  // namespace kh::finance
