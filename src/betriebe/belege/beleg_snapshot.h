#pragma once
// The snapshots a final document keeps: the customer and billing-address rows
// as JSON, the seller's data as at finalisation, and the recipient a
// document prints (its snapshot over the live customer).
#include <cstdint>
#include <optional>
#include <string>

#include "betriebe/belege/beleg.h"
#include "betriebe/kunden/kunden.h"
#include "db/db.h"

namespace kh::betriebe {

struct Betrieb;


// The row of `table` ("customers" or "customer_addresses") as JSON with keys
// in byte order; nullopt when the row does not exist.
std::optional<std::string> snapshotRowJSON(db::Session* tx, const db::DB& db, const std::string& table, int64_t id);
// The seller's data of a business as a final document shows it (name,
// address, VAT ID, tax number, bank details, contact line, electronic
// address and the letter's texts) as JSON, frozen at finalisation.
std::string VerkaeuferSnapshotJSON(const Betrieb& b);
// Puts the seller's data of a snapshot over b; without a readable snapshot
// b stays as it is.
void VerkaeuferAusSnapshot(const std::optional<std::string>& snapshot, Betrieb* b);
struct DocumentRecipient {
  Customer Recipient;
  std::string AddressBlock;
};
DocumentRecipient ResolveDocumentRecipient(Document* d, const Customer* live);

}  // namespace kh::betriebe
