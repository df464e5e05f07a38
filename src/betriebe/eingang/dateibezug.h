#pragma once
// Small reads about stored incoming invoices that the upload and removal
// paths ask before they touch a file or a row.
#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"

namespace kh::betriebe::eingang {

// How many incoming invoices refer to the stored file (as PDF or XML).
int64_t EingangsrechnungenMitDatei(const db::DB& db, const std::string& relPfad);
// The incoming invoice of the business stored from a file with that hash.
std::optional<int64_t> EingangsrechnungMitDateiHash(const db::DB& db, int64_t betriebID, const std::string& hash);
// The user who uploaded the invoice (0 when none is stored); none when there
// is no such invoice.
std::optional<int64_t> HochgeladenVon(const db::DB& db, int64_t invoiceID);
// How many bookings have the incoming invoice as source.
int64_t BuchungenDerEingangsrechnungAnzahl(const db::DB& db, int64_t invoiceID);

}  // namespace kh::betriebe::eingang
