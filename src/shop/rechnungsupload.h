#pragma once
// The queue of finalised invoices and credit notes of Amazon orders that
// are handed to Amazon as PDF files (VAT invoice upload): queueing, the
// upload run, the results Amazon reports later, listing and requeueing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::shop {

class Adapter;
class Repository;
struct Connection;

// The PDF of a document by its id; throws kh::Error when it cannot be made.
using RechnungsPDF = std::function<std::string(int64_t documentID)>;

// The renderer the scheduled shop synchronisation passes to the upload
// run; set at start-up (empty: the upload runs only in the web server).
// Setting it installs the upload into the synchronisation's feedback phase.
void RechnungsPDFHookSetzen(RechnungsPDF f);
RechnungsPDF rechnungsPDFHook();

struct RechnungsUpload {
  int64_t ID = 0, ShopOrderID = 0, DocumentID = 0;
  std::string DocType, DocumentNumber, OrderID, Status, FeedID, TransactionID, Message;
  int64_t Attempts = 0;
  std::string CreatedAt, SubmittedAt, DoneAt;
  std::string StatusText() const;
};

struct UploadErgebnis {
  int Uebertragen = 0, Angenommen = 0, Abgelehnt = 0;
  std::vector<std::string> Fehler;
  std::string Text() const;
};

// On: the automatic upload from now on (an earlier start stays); off: none.
void SetzeRechnungsUpload(const db::DB& db, int64_t connectionID, bool an);
// The start as local date-time text; "" when off, unknown or unreadable.
std::string RechnungsUploadSeit(const db::DB& db, int64_t connectionID);

// One run for an active Amazon connection: results of earlier uploads,
// queueing, and at most 25 uploads. documents non-empty: only those, also
// before shipment and with the automatic upload off. Never throws; every
// failure is a text in Fehler.
UploadErgebnis RechnungenAnAmazon(const db::DB& db, Adapter& adapter, const Connection& c, const RechnungsPDF& pdf,
                                  const std::vector<int64_t>& documents = {});

// Newest first; an id of 0 does not filter; limit outside 1..500 counts 100.
std::vector<RechnungsUpload> RechnungsUploads(const db::DB& db, int64_t connectionID, int64_t documentID,
                                              int64_t limit);
// Back to "queued" (a credit note with its refund's transaction number).
// Throws kh::Error with the German text.
void UploadErneut(const db::DB& db, int64_t uploadID, const std::string& transaktion);

// Tests: the pause between two uploads (3000 ms unless set).
void RechnungsUploadPauseSetzen(int millisekunden);

// The Amazon order a document belongs to: its own, or for a credit note
// the order of the invoice it credits; the first such order by id.
struct AmazonBestellung {
  int64_t ConnectionID = 0;
  std::string ConnectionName, OrderID;
  bool UploadAktiv = false;  // the connection uploads invoices
};
std::optional<AmazonBestellung> AmazonBestellungZumBeleg(const db::DB& db, int64_t documentID, bool gutschrift);
// The document of a shop order (0 for none); none when the order is missing.
std::optional<int64_t> BelegDerBestellung(const db::DB& db, int64_t shopOrderID);
// The name of the shop connection that was told of the shipment's tracking
// number (through its order, or the order of its document); none when none
// was.
std::optional<std::string> GemeldeterShopDerSendung(const db::DB& db, int64_t shipmentID);

}  // namespace kh::shop
