#pragma once
// The store of bank statement lines: the parsed line every statement reader
// (and the PayPal import) produces, the stored line with its status and
// booking link, the import run, the match key that identifies a line across
// imports, and saving a run with its duplicate and dismissed checks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::finance {

// One parsed statement line.
struct BankImportTx {
  std::string Date, ValueDate;
  double Amount = 0;
  std::string DebtorName, DebtorIBAN, CreditorName, CreditorIBAN;
  std::string Reference, EndToEndID, MandateID, SepaCreditorID, AcctSvcrRef;
  bool MandatAusText = false;
  bool IsReturn = false;
  std::string ReturnReason;
  // ISO code of the amount's currency as the statement names it; empty
  // when the statement names none (euro).
  std::string Currency;
  // A line of a batch booking split into its transactions, the one
  // transaction of a batch of one, or the one line of the whole sum of a
  // batch whose transactions the statement does not give one by one: the
  // place of the batch's entry in the file (from 1), shared by all its
  // lines; 0 for a line of its own. Not stored: it lets a batch be compared
  // with the line of its sum, or with its transactions, that another format
  // of the statement gives.
  int64_t Sammler = 0;
  // The number of transactions of the batch when the statement names them
  // (0: as many as its lines).
  int64_t SammlerPosten = 0;
};

// A field of the parsed line and the column it is stored in, with its
// German label and the element of a camt or MT940 file it comes from:
// every line is held to these columns' rules before a run stores any.
struct Zeilenfeld {
  std::string BankImportTx::*text = nullptr;
  double BankImportTx::*zahl = nullptr;
  std::string_view spalte, label, camt, mt940;
};
const std::vector<Zeilenfeld>& Zeilenfelder();
// Throws kh::Invalid naming the line (its number in the file, its day and
// amount), the field, the element of the format and the value: "Zeile 3
// (2026-01-02, -12.50): „Verwendungszweck“ (RmtInf/Ustrd): «…» ist zu lang
// (…)." The purpose is held as it is stored, cut to 20000 characters.
void zeileNachRegeln(const BankImportTx& t, size_t nr, std::string_view importTyp);

// One stored statement line.
struct BankImportTransaction {
  int64_t ID = 0;
  int64_t ImportID = 0;
  std::string TransactionDate;
  std::optional<std::string> ValueDate;
  double Amount = 0;
  std::optional<std::string> DebtorName, DebtorIBAN, CreditorName, CreditorIBAN, Reference, EndToEndID, MandateID,
      SepaCreditorID, AcctSvcrRef;
  bool IsReturn = false;
  std::optional<std::string> ReturnReason;
  std::string Status;
  std::optional<int64_t> BookingID;
  std::optional<std::string> MatchType;

  // End-to-end id, else mandate id, skipping "NOTPROVIDED".
  std::string ReferenceValue() const;
  std::string CounterpartyName() const;
  std::optional<std::string> CounterpartyIban() const;
  // Origin "paypal" (set by the import pages, not stored) and a note.
  std::string Quelle, QuelleNotiz;
  bool IstPaypal() const { return Quelle == "paypal"; }
  // A PayPal line, or a bank line whose purpose names a PayPal transaction.
  bool PaypalHerkunft() const;
  // The first e-mail address in the counterparty name, else in the purpose.
  std::string PaypalAdresse() const;
};

struct BankImport {
  int64_t ID = 0;
  int64_t BankAccountID = 0;
  std::string BankAccountName, ImportType, FileName, ImportedAt, ImportedAtFull;
  int64_t TransactionCount = 0;
};

struct SaveResult {
  int64_t ImportID = 0;
  int Stored = 0, Dismissed = 0, BookedCopies = 0, OpenCopies = 0;
  // Of the lines stored: those marked as possible duplicates of a line
  // stored before ("mögliche Doppelbuchung").
  int PossibleDuplicates = 0;
};

// How a long import is cut: lines per transaction, and a call after each
// part (lines handled, lines in all) that may throw to cancel the run.
// Lines of several files (an archive) start at FileStarts: each file is
// compared with the ones before it as a later upload would be.
struct SaveOptions {
  size_t ChunkLines = 5000;
  std::function<void(size_t, size_t)> Progress;
  std::vector<size_t> FileStarts;
};

// An import that is still storing its lines, or one whose process died
// before it was done (Abgebrochen: its lines are gone, the file must be
// uploaded again).
struct RunningImport {
  int64_t ID = 0, BankAccountID = 0;
  std::string FileName;
  int64_t LinesDone = 0, LinesTotal = 0;
  bool Abgebrochen = false;
};

class BankImportRepository {
 public:
  explicit BankImportRepository(db::DB db) : DB(std::move(db)) {}

  // One transaction: the run, then every line that is neither dismissed
  // nor a copy of a stored line; no run stays when nothing was stored.
  //
  // A long file is worked in parts of a bounded number of lines, each its
  // own transaction, so that other requests get the writer in between; the
  // lines found new go straight into their table under a run that carries
  // the mark of the import in progress, which every page leaves out, and
  // one small update publishes the run with all of them at once. A crash
  // before that leaves nothing visible, and the next import discards the
  // rest. Imports of one bank account run one after the other.
  // The lines of published imports still in state "new", to be assigned.
  int64_t ZuzuordnendeKontobewegungenAnzahl() const;
  // The same as a question of one row (see db::EineZeileAus).
  static db::Einzeilig ZuzuordnendeKontobewegungenFrage();

  SaveResult SaveDetailed(int64_t bankAccountID, const std::string& importType, const std::string& fileName,
                          const std::vector<BankImportTx>& lines, int64_t userID) const;
  // The lines are taken by value: a caller that is done with them moves
  // them in, and a large statement is not copied once more.
  SaveResult SaveDetailed(int64_t bankAccountID, const std::string& importType, const std::string& fileName,
                          std::vector<BankImportTx> lines, int64_t userID, const SaveOptions& options) const;
  // Lines that arrive while they are stored (a file still being read):
  // each call of the source fills the next part and returns true, or
  // returns false at the end; `neueDatei` marks a part that begins another
  // file of an archive. The source may throw to refuse the file: the run
  // is dropped, nothing of it was visible.
  using ZeilenQuelle = std::function<bool(std::vector<BankImportTx>& teil, bool& neueDatei)>;
  SaveResult SaveDetailed(int64_t bankAccountID, const std::string& importType, const std::string& fileName,
                          const ZeilenQuelle& quelle, int64_t userID, const SaveOptions& options) const;
  // The imports storing right now and those broken off (marked so, or
  // whose work ended without its end: a failed run whose clean-up could not
  // be written yet), of the bank accounts given (all when empty), oldest
  // first.
  std::vector<RunningImport> RunningImports(const std::vector<int64_t>& bankAccountIDs = {}) const;
  // Tries again the clean-ups of failed runs, marks every run whose work
  // ended without its end (its process gone, its work in this process
  // failed, or silent too long) as broken off and removes the lines it
  // stored (at the start and when the page is opened); a broken off run
  // stays until the next upload of its account. Answers how many were
  // marked now.
  int AbgebrocheneLaeufeAufraeumen() const;
  BankImportTransaction GetTransaction(int64_t id) const;  // db::NoRows when missing
  // All lines of a run, newest first.
  std::vector<BankImportTransaction> Transactions(int64_t importID) const;
  // Open lines (new or matched, no booking, no return), oldest first; 0
  // means any run or any bank account.
  std::vector<BankImportTransaction> ListPendingForAutoBook() const;
  std::vector<BankImportTransaction> listPendingForAutoBookFilter(int64_t importID, int64_t bankAccountID) const;

  // Status changes. A line with a booking is never set aside or deleted:
  // its booking would stay without the line that explains it.
  void MarkTransactionMatchedTx(db::Tx& tx, int64_t id, const std::string& matchType, int64_t bookingID) const;
  void MarkTransactionIgnored(int64_t id) const;
  void MarkTransactionNew(int64_t id) const;
  void DeleteIgnored(int64_t id, int64_t userID) const;
  // Removes the open and ignored lines of a run (the run too when nothing
  // is left); returns how many.
  int64_t DeletePending(int64_t importID) const;
  void SetImportArchived(int64_t importID, bool archived) const;
  BankImport GetImport(int64_t id) const;                  // db::NoRows when missing
  // "kein Hauptbuch-Konto für dieses Bankkonto hinterlegt" without one.
  int64_t ChartAccountForBankAccount(int64_t bankAccountID) const;

  db::DB DB;

 private:
  // `gesamt`: the lines known at the start (0 when they arrive later).
  SaveResult speichern(int64_t bankAccountID, const std::string& importType, const std::string& fileName,
                       size_t gesamt, const ZeilenQuelle& quelle, int64_t userID, const SaveOptions& options) const;
};

// Lines whose counterparty and purpose contain the search text, dated in
// the range and with an absolute amount within the bounds (inclusive).
std::vector<BankImportTransaction> FilterBankImportTransactions(const std::vector<BankImportTransaction>& lines,
                                                                const std::string& search, const std::string& from,
                                                                const std::string& to, double minAmount, bool hasMin,
                                                                double maxAmount, bool hasMax);

// Lowers the priority of the calling thread, one that reads or compares the
// lines of an import beside the request threads: other users' pages come
// first while a large file is read.
void importThreadZurueckstellen();

// 40 hex digits identifying the line of a bank account across imports.
std::string bankImportMatchKey(int64_t bankAccountID, const BankImportTx& t);
std::string BuildBankImportMatchKey(int64_t bankAccountID, const BankImportTransaction& t);
// Trimmed, ASCII a-z upper-cased, white space runs one blank, at most 120
// characters.
std::string normalizeMatchPart(std::string_view s);
// The purpose as two formats of one statement both give it: without the
// SEPA tags ("SVWZ+", "EREF+", ...), the line's own end-to-end, mandate and
// creditor references (which MT940 keeps in its purpose) and "NOTPROVIDED",
// without any white space (a word cut at a line end and joined with a blank
// is the same word), ASCII letters upper-cased, umlauts and ß written out
// (ae, oe, ue, ss) as banks write MT940 without them.
std::string purposeComparable(std::string_view reference, std::string_view endToEnd, std::string_view mandate,
                              std::string_view creditorID);
// Counterparty names as recognition rules store them.
std::string NormalizeName(std::string_view name);
// Trimmed, without blanks, in capitals.
std::string IBANVergleichbar(std::string_view iban);
// Return reasons after which the mandate can no longer be used.
bool SepaMandatHinfaellig(std::string_view code);
// The trimmed company, else first and last name; empty without any, or
// "Kunde #<number>" in the second form.
std::string customerDisplayName(const std::optional<std::string>& company, const std::optional<std::string>& first,
                                const std::optional<std::string>& last);
std::string customerDisplayName(const std::optional<std::string>& company, const std::optional<std::string>& first,
                                const std::optional<std::string>& last, int64_t number);
// A "YYYY-MM-DD" date (the first 10 characters, trimmed) as a day.
std::optional<std::chrono::sys_days> bankTag(std::string_view s);
// SHA-1 of the bytes as 40 lower-case hex digits.
std::string sha1Hex(std::string_view bytes);
// The bank account's balance: opening balance plus the live bookings on its
// ledger account from the opening-balance date on (debit positive).
struct BankAccountSaldo {
  double OpeningBalance = 0;
  std::optional<std::string> OpeningBalanceDate;
  double Balance = 0;
};
BankAccountSaldo BankAccountBalance(const db::DB& db, int64_t bankAccountID);  // db::NoRows when missing

}  // namespace kh::finance
