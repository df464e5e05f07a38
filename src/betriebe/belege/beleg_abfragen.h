#pragma once
// Small reads of documents: the type of one, the count by status.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// The type of one document ("offer", "invoice", ...), none when there is
// no such document: the permission key of a document page follows it.
std::optional<std::string> BelegartDesBelegs(const db::DB& db, int64_t id);

// The documents of one type counted by status ("" for a NULL status), of
// one business or, for betriebID below 1, of every business.
std::map<std::string, int64_t> BelegeJeStatus(const db::DB& db, std::string_view docType, int64_t betriebID);

// The attachments of the project's sales documents, newest first, at most
// limit, with the number and type of their document: the project page's
// list.
struct ProjektbelegAnhang {
  int64_t ID = 0;
  std::string FileName;
  int64_t DocumentID = 0;
  std::string DocumentNumber, DocumentType;
};
std::vector<ProjektbelegAnhang> AnhaengeDerProjektbelege(const db::DB& db, int64_t projectID, int limit);

// The first live invoice of the project that is its fixed-price final
// invoice (by its internal note), or 0.
int64_t FestpreisSchlussrechnungDesProjekts(const db::DB& db, int64_t projectID);
// How many live, final down-payment invoices the project has, read in the
// caller's transaction.
int64_t AnzahlungsrechnungenDesProjekts(db::Session& tx, int64_t projectID);

// The billing of a project reads and marks its source documents in its own
// transaction (tx).
// Whether the document exists.
bool BelegVorhanden(db::Session& tx, int64_t documentID);
// The lines of a document by position and id, texts "" for NULL.
struct BelegzeileRoh {
  int64_t ID = 0;
  int64_t VariantID = 0;
  std::string SKU, Name, ShortDescription, Description, UnitCode;
  double Quantity = 0, UnitPriceNet = 0, DiscountPct = 0, DiscountAmount = 0, TaxRate = 0;
  int64_t GaebItemID = 0;
  std::string GaebOZ;
};
std::vector<BelegzeileRoh> ZeilenDesBelegs(db::Session& tx, int64_t documentID);
// Status and number of a document ("" for NULL); none when there is none.
struct BelegStand {
  std::string Status, Nummer;
};
std::optional<BelegStand> StandDesBelegs(db::Session& tx, int64_t documentID);
// Marks the document as billed if it has that type.
void BelegAlsAbgerechnetMarkieren(db::Session& tx, int64_t documentID, const std::string& documentType);
// Fills the reference and order number where they are empty (an empty
// auftrag changes nothing) and widens the service period to von..bis (an
// empty von changes nothing).
void BelegAuftragUndLeistungszeitErgaenzen(db::Session& tx, int64_t documentID, const std::string& auftrag,
                                           const std::string& von, const std::string& bis);

}  // namespace kh::betriebe
