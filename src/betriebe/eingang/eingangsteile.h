#pragma once
// The search of the supplier invoices by part of their number, supplier,
// reference or IBAN, by index (db/textteile.h): MariaDB keeps the parts of
// the four texts (`incoming_invoice_parts`, kept by triggers), SQLite their
// trigrams (`incoming_invoices_suche`).
#include "db/textteile.h"

namespace kh::betriebe::eingang {

// The four texts of the supplier invoices that the list searches.
const db::Textteile& EingangsTextteile();

// The name prefix of the triggers that keep their parts.
inline constexpr const char* kEingangsteileTrigger = "kh_eingangsteile_";

}  // namespace kh::betriebe::eingang
