#pragma once
// What the EÜR files of the VAT package share among themselves.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vat/vat.h"

namespace kh::vat {

// Documents whose positions need the per-document rules (alias d): margin
// scheme or a document discount. All others add up in grouped sums.
inline constexpr const char* kBesondereBelegeSQL =
    "(COALESCE(d.`tax_scheme`, '') = 'margin_scheme' OR (COALESCE(d.`global_discount_value`, 0) > 0 AND "
    "d.`subtotal_net` > 0 AND COALESCE(d.`global_discount_type`, '') IN ('percent', 'absolute')))";

// Documents other than down-payment invoices and the credit notes that
// cancel one (alias d): under target taxation the ledger's down-payment
// postings stand for those.
inline constexpr const char* kOhneAnzahlungenSQL =
    "(COALESCE(d.`invoice_kind`, '') <> 'down_payment' AND NOT (d.`document_type` = 'credit_note' AND EXISTS "
    "(SELECT 1 FROM `documents` az WHERE az.`id` = d.`parent_document_id` AND az.`invoice_kind` = "
    "'down_payment')))";

// Positions by payment of the documents that need the per-document rules.
std::vector<ausgangsPosition> istPositionenGefiltert(const db::DB& db, int64_t betrieb, const std::string& von,
                                                     const std::string& bis, bool nurBesondere);
// Items "beleg" of the EÜR income (texts left empty unless asked for).
std::vector<EuerEinnahme> belegEinnahmen(const Repository& repo, int64_t betrieb, const std::string& von,
                                         const std::string& bis, bool mitTexten);
// Pot → (net, tax) of the EÜR income, each item rounded as in EuerEinnahmen.
std::map<std::string, std::pair<double, double>> euerEinnahmenJeTopf(const Repository& repo, int64_t betrieb,
                                                                     const std::string& von, const std::string& bis);

// The form section of a line.
std::string euerAbschnitt(int64_t line);
// Sets Section on the first line of each run of one section.
void euerAbschnitteSetzen(std::vector<EuerLine>& lines);

}  // namespace kh::vat
