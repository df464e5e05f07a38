#pragma once
// The kept counts and sums of the documents (`document_totals`) per
// business, kind, status, lock and provisional flag, of the open finalised
// invoices per business and due date (`open_due_totals`) and per business
// (`open_due_sums`), and of the supplier invoices still to pay per business
// (`incoming_open_totals`), spread over slots, which triggers keep in step
// with every write of a document: the check against the documents and the
// rebuild from them.
#include <cstdint>

#include "db/db.h"

namespace kh::betriebe {

// The number of groups (by business, kind, status, lock, provisional flag
// and slot) whose count or sums differ from what the documents give; 0 when
// the kept rows are right.
int64_t BelegzahlenAbweichungen(const db::DB& db);

// Sets the kept rows anew from the documents, in one transaction; for a
// database whose triggers were missing for a while.
void BelegzahlenNeuAufbauen(const db::DB& db);

// The name prefix of the triggers that keep them.
inline constexpr const char* kBelegzahlenTrigger = "kh_belegzahlen_";

}  // namespace kh::betriebe
