#pragma once
// The SEPA queue: one order per source (invoice direct debits, transfers of
// incoming invoices, refunds, self-billing payouts, planned transfers of
// bookings), kept in step with its sources, exported into pain files for one
// bank account, undone, listed, and traced back when a payment returns.
// Every status change is one statement guarded by the status it expects.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "finance/bankimport/bankimport.h"
#include "finance/sepa_abgleich.h"
#include "common/uhr.h"

namespace kh::finance {

struct SepaRequest {
  int64_t ID = 0;
  std::string RequestType, SourceType;
  int64_t SourceID = 0;
  std::optional<int64_t> BankAccountID;
  std::string AccountHolder, IBAN;
  std::optional<std::string> BIC, ReferenceNumber, RemittanceInfo, RequestedDate;
  double Amount = 0;
  std::string Status, CreatedAt;
  std::optional<int64_t> ExportID;
  std::optional<std::string> ExportName, ExportExecutedAt, MandateReference, LastExportedAt, DueDate;
  std::string DisplayName;
  std::optional<std::string> Description, BookingNumber, BookingDate, ReturnReason, ReturnedAt;

  std::string SourceLabel() const;
};

struct SepaExport {
  int64_t ID = 0;
  std::string ExportType;
  int64_t BankAccountID = 0;
  std::string Name;
  std::optional<std::string> ExecutionDate, XMLFilePath;
  std::string Status, CreatedAt, BankName;
  int64_t ItemCount = 0;
  double TotalAmount = 0;
};

struct SepaExportItem {
  int64_t ID = 0;
  std::optional<int64_t> RequestID;
  std::string SourceType;
  int64_t SourceID = 0;
  double Amount = 0;
  std::optional<std::string> ReferenceNumber, RequestType, AccountHolder, IBAN, MandateReference;
  std::string SourceNumber, DisplayName;
};

// The request a returned payment refers to.
struct SepaRuecklaeufer {
  int64_t RequestID = 0;
  std::string RequestType, SourceType;
  int64_t SourceID = 0;
  double Betrag = 0, Gebuehr = 0;
  std::string Status, Referenz, Mandat, AmendRef, AmendIBAN, Grund, Merkmal;
};

// The request whose ordinary payment a statement line shows.
struct SepaZahlung {
  int64_t RequestID = 0;
  std::string RequestType, SourceType;
  int64_t SourceID = 0;
  double Betrag = 0;
  std::string Referenz;
};

struct SepaExportErgebnis {
  int64_t ID = 0;
  std::string Datei;
};

class SepaExportRepository {
 public:
  SepaExportRepository(db::DB db, std::string uploadsDir) : DB(std::move(db)), UploadsDir(std::move(uploadsDir)) {}

  // Listing and records.
  std::vector<SepaRequest> QueueRequestsFiltered(const std::string& requestType, const std::string& status,
                                                 int64_t bankAccountID) const;
  std::pair<std::vector<SepaExport>, int64_t> ListPage(int64_t page, int64_t perPage) const;
  SepaExport Get(int64_t id) const;  // db::NoRows when missing
  // The requests waiting for the user: returned ones to be cleared, open
  // direct debits and open credit transfers to be exported.
  struct Offene {
    int64_t Ruecklaeufer = 0, Lastschriften = 0, Ueberweisungen = 0;
  };
  Offene OffeneAuftraege() const;
  // The same as a question of one row of three columns (see
  // db::EineZeileAus), and its figures read from column `ab` on.
  static db::Einzeilig OffeneAuftraegeFrage();
  static Offene OffeneAuftraegeAus(const db::Row& row, size_t ab);
  std::vector<SepaExportItem> Items(int64_t exportID) const;
  // The file of an export on disk (empty when it has none).
  std::string DateiPfad(const SepaExport& e) const;

  // Synchronisation with the sources.
  void SyncSepaRequests() const;
  void syncInvoiceDirectDebitRequest(int64_t documentID) const;
  void ueberweisungenAbgleichen() const;
  Zahlbarkeit QuelleZahlbarAm(const std::string& sourceType, int64_t sourceID, const std::string& datum) const;
  // The same inside a transaction that locked the source's group.
  Zahlbarkeit QuelleZahlbarTx(db::Session& tx, const std::string& sourceType, int64_t sourceID,
                              const std::string& datum) const;

  // Exports.
  std::vector<std::string> VormerkungenPruefen(const std::vector<int64_t>& ids, const std::string& datum = "") const;
  SepaExportErgebnis CreateQueueDirectDebitExport(int64_t bankAccountID, const std::string& name,
                                                  const std::string& collectionDate, const std::vector<int64_t>& ids,
                                                  int64_t userID) const;
  SepaExportErgebnis CreateQueueExport(int64_t bankAccountID, const std::string& name,
                                       const std::string& executionDate, const std::vector<int64_t>& ids,
                                       int64_t userID) const;

  // Undo.
  int64_t ResetQueueWaiting(const std::vector<int64_t>& ids) const;
  void CancelQueueExport(int64_t exportID) const;

  // Returns.
  std::string LastschriftErneutVormerken(int64_t requestID) const;
  // Closes a returned order without a new attempt ("erledigt").
  std::string RuecklaeuferErledigt(int64_t requestID) const;

  db::DB DB;
  std::string UploadsDir;
  // The payment approval of an incoming invoice: a German refusal, or
  // nothing when it may be paid. Unset: no approval rule.
  std::function<std::optional<std::string>(int64_t)> FreigabePruefen;
  // The clock of the exports and the mandate expiry.
  std::function<std::chrono::system_clock::time_point()> Jetzt = [] { return uhr::jetzt(); };

 private:
  void rechnungenAbgleichen(std::optional<int64_t> documentID) const;
  template <class Q>
  Zahlbarkeit quelleZahlbar(Q& q, const std::string& sourceType, int64_t sourceID, const std::string& datum) const;
  // The orders of the document's group brought in step inside its lock.
  void belegAbgleichen(int64_t documentID, std::chrono::system_clock::time_point now) const;
  // A credit transfer's order set to what its source may be paid on the
  // day, under the lock of the source's group; the payability read there.
  Zahlbarkeit ueberweisungUnterSperre(int64_t requestID, const std::string& quelle, int64_t quelleID,
                                      const std::string& datum) const;
  // The export row, its content (items, statuses; returns the file text)
  // and the file in one transaction; the file takes its name after the commit.
  SepaExportErgebnis exportFestschreiben(const std::string& typ, int64_t bankAccountID, const std::string& name,
                                         const std::string& datum, int64_t userID,
                                         const std::function<std::string(db::Tx&, int64_t)>& inhalt) const;
  std::string persistXMLTx(db::Tx& tx, int64_t exportID, const std::string& name, const std::string& xml) const;
  void dateiUebernehmen(const std::string& temp) const;
};

// "SR-" + order id + "-" + YYYYMMDD of the day: unique per order.
std::string sepaEndToEndID(int64_t requestID, std::chrono::system_clock::time_point now);
void mandatZuruecksetzen(db::Tx& tx, const std::string& mandate, const std::string& amendRef,
                         const std::string& amendIBAN);

// The exported orders the lines of a page may name, read for all of them
// together: by end-to-end id, by the reference or id an "SR-…" id carries,
// by mandate, in one statement; the orders of a kind, which a return
// without a better sign is matched against by IBAN, once per kind when a
// line asks. A line the store was not made for is asked alone.
class SepaVorrat {
 public:
  SepaVorrat(const db::DB& db, const std::vector<BankImportTransaction>& lines);
  struct Kandidat {
    double betrag = 0;
    SepaRuecklaeufer r;
    std::string iban;
  };
  // The candidates of a sign ('e' end-to-end id, 's' reference of an
  // "SR-…" id, 'm' mandate, 't' request type) and its value, newest export
  // item first, as each statement alone would give them; none when the
  // store does not hold the value.
  const std::vector<Kandidat>* finde(char art, const std::string& wert) const;

 private:
  const db::DB* db_ = nullptr;
  std::map<std::pair<char, std::string>, std::vector<Kandidat>> gelesen_;
  // The orders of a kind, read when a line first asks.
  mutable std::map<std::string, std::vector<Kandidat>> arten_;
};

// With a store, from it (see SepaVorrat); else by their own statements.
std::optional<SepaRuecklaeufer> FindeSepaRuecklaeufer(const db::DB& db, const BankImportTransaction& line,
                                                      const SepaVorrat* vorrat = nullptr);
std::string SepaRuecklaeuferVermerkenTx(db::Tx& tx, const SepaRuecklaeufer& r, const std::string& datum);
std::optional<SepaZahlung> FindeSepaZahlung(const db::DB& db, const BankImportTransaction& line,
                                            const SepaVorrat* vorrat = nullptr);

// Planned transfers of bookings.
struct BookingTransferInput {
  int64_t BookingID = 0, BankAccountID = 0;
  std::string RecipientType;
  int64_t RecipientID = 0;
  std::string AccountHolder, IBAN, BIC, BankName;
  double Amount = 0;
  std::string Description;
  int64_t CreatedBy = 0;
};
// The id of the new transfer; a failure of its queue order is thrown as
// BookingTransferOhneAuftrag carrying the id (the transfer stays).
int64_t CreateBookingTransfer(const db::DB& db, const BookingTransferInput& in);
// The planned transfer alone, on the caller's transaction (the posting it
// pays): its queue order follows with EnsureBookingTransferSepaRequest
// after the commit, or with the next synchronisation of planned transfers.
int64_t CreateBookingTransferTx(db::Tx& tx, const BookingTransferInput& in);
void EnsureBookingTransferSepaRequest(const db::DB& db, int64_t transferID);

class BookingTransferOhneAuftrag : public Error {
 public:
  BookingTransferOhneAuftrag(int64_t id, std::string msg, std::exception_ptr cause)
      : Error(std::move(msg), std::move(cause)), ID(id) {}
  int64_t ID;
};

// Local date YYYY-MM-DD and date-time YYYY-MM-DD HH:MM:SS of a point in time.
std::string sepaTag(std::chrono::system_clock::time_point t);
std::string sepaZeitpunkt(std::chrono::system_clock::time_point t);

// The newest direct-debit request of an invoice: its status and amount;
// none when the invoice has none.
struct LastschriftVormerkung {
  std::string Status;
  double Betrag = 0;
};
std::optional<LastschriftVormerkung> LetzteLastschriftZumBeleg(const db::DB& db, int64_t documentID);
// Marks a returned direct debit as settled by other means; false when the
// request is no longer a returned one (a second click changes nothing).
bool RuecklaeuferErledigen(const db::DB& db, int64_t requestID);
// Whether the payment request of that id exists.
bool SepaVormerkungVorhanden(const db::DB& db, int64_t requestID);

}  // namespace kh::finance
