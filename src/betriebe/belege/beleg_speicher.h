#pragma once
// The shared store under every part of the document repository: the
// database, the transaction a repository may be bound to, the number ranges
// and the ledger entry, loading a document, its lock, the totals kept on its
// row, and the events that follow a change.
//
// The parts (creation, editing, finalisation, payments, cancellation and
// credit notes, attachments, lists, returns, conversions, offer follow-up,
// audit trail) each derive from this store once (virtually), and
// `DocumentRepository` (betriebe/belege/belege.h) joins them, so that every
// part works on the same store and reaches the others through `ganz()`.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "betriebe/belege/beleg.h"
#include "db/db.h"

namespace kh::finance {
class BookingCreator;
}

namespace kh::betriebe {

class Numbering;
class DocumentRepository;

// --- document lock and events ------------------------------------------------------

// Blocks until the caller owns the document's lock; call the returned
// function exactly once to release it.
std::function<void()> belegSperren(int64_t id);
// Number of documents whose lock is held or awaited (for tests).
size_t belegSperrenAnzahl();
// How often a document was loaded (Get) in this process (for tests).
uint64_t belegLadungen();
using BelegEreignisEmpfaenger = std::function<void(const db::DB&, int64_t, const std::string&)>;
void RegistriereBelegEreignis(BelegEreignisEmpfaenger f);
// What deleting a draft or a line releases of subscriptions: set once at
// start by the subscriptions (which build on the documents), handed to every
// repository NeuesDocumentRepository makes.
extern std::function<void(const db::DB&, const std::vector<int64_t>&)> AboZeitraeumeFreigeben;

// --- the store ---------------------------------------------------------------------

class BelegSpeicher {
 public:
  db::DB DB;
  db::Tx* Tx = nullptr;
  std::shared_ptr<kh::betriebe::Numbering> Numbering;
  std::shared_ptr<finance::BookingCreator> Bookings;
  std::function<void(const std::vector<int64_t>&)> ReleaseBilledPeriods;
  bool eigeneTx = false;
  std::string UploadsDir;

  // A copy bound to an open transaction: its reads run inside it and it
  // raises no events.
  DocumentRepository mitTx(db::Tx& tx) const;
  db::Dialect dialect() const;

  // Loading.
  Document Get(int64_t id) const;  // db::NoRows when missing
  // The document's own row alone: no lines, payments, delivery notes or
  // split parts, for a writer that needs only the head (a payment).
  Document GetKopf(int64_t id) const;
  // All but the payment rows (Payments stays empty, HatZahlungen says
  // whether there are any): for the document's page, which reads the
  // payments itself with their postings. Issued files never print them.
  Document GetOhneZahlungen(int64_t id) const;
  std::vector<Document> GetManyOrderedByNumber(const std::vector<int64_t>& ids, int64_t betriebID) const;

  // Totals: one transaction each, refused for a locked document except
  // where the scheme forces its rates (margin scheme).
  void recalcTotals(int64_t id) const;
  void SummenNeuBerechnen(int64_t id) const { recalcTotals(id); }
  void materializeGlobalDiscount(int64_t id) const;

  // Row lock before the paid amount or the status changes (Tx must be set).
  void belegZeileSperren(int64_t id) const;
  // Tells the registered receivers of a change; nothing inside a transaction.
  void meldeBelegEreignis(int64_t id, const std::string& event) const;

  // Reads on the repository's transaction when it carries one, for the
  // package's helpers outside the class.
  db::Rows paymentQuery(const std::string& sql, const db::Params& p) const;
  std::optional<db::Row> paymentQueryRow(const std::string& sql, const db::Params& p) const;

  // The repository this store belongs to, with all its parts.
  virtual const DocumentRepository& ganz() const = 0;

 protected:
  BelegSpeicher() = default;
  BelegSpeicher(const BelegSpeicher&) = default;
  BelegSpeicher& operator=(const BelegSpeicher&) = default;
  virtual ~BelegSpeicher() = default;

  Document laden(int64_t id, bool vollstaendig, bool zahlungen = true) const;
  // The head (GetKopf) made of a row that holds its columns
  // (belegKopfSpalten) last, from column `ab` on.
  Document kopfAus(const db::Row& zeile, size_t ab) const;
  db::Rows q(const std::string& sql, const db::Params& p = {}) const;
  std::optional<db::Row> q1(const std::string& sql, const db::Params& p = {}) const;
  db::ExecResult x(const std::string& sql, const db::Params& p = {}) const;
  // The business's tax scheme on a document's date (empty: today), from the
  // history of its switches.
  std::string betriebSteuerartAm(int64_t betriebID, const std::string& datum) const;
  // Has the kept open amount of the document written from its bookings
  // before the repository's transaction commits (at once without one).
  void offenVormerken(int64_t id) const;
  // Runs op in a transaction of its own (repeated after a MariaDB deadlock)
  // or, when the repository carries one, inside that.
  void inTx(const std::function<void(const DocumentRepository&)>& op) const;
  void sperrePruefen(int64_t id) const;  // throws kNichtBearbeitbar
  // The totals and the global discount on the repository's transaction.
  void recalcTotalsHier(int64_t id) const;
  void materializeGlobalDiscountHier(int64_t id) const;
  // The same with the head already read (a finalisation); the discount
  // step keeps it as it leaves the document, and tells whether it
  // recalculated the totals already.
  void recalcTotalsHier(int64_t id, const Belegkopf& kopf) const;
  bool materializeGlobalDiscountHier(int64_t id, Belegkopf& kopf) const;
  void summenNeuHier(int64_t id, const Belegkopf& kopf) const;
  bool rabattzeilenHier(int64_t id, const std::string& typ, double wert) const;
  std::vector<DocumentPayment> documentPayments(int64_t id) const;
  // The language a document prints in: the issued customer's from the
  // snapshot of a final document, else the customer's as read with it.
  std::string belegspracheAus(const Document& d, const std::string& kundensprache) const;
};

}  // namespace kh::betriebe
