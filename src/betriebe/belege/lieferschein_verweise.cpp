// The links between invoices and the delivery notes they bill, in both
// directions, the note naming the delivery notes on an invoice, and what a
// finalised delivery note has already taken out of stock.
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/belege/belegwerkzeuge_intern.h"
#include "common/strings.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// Turns "2024-03-07" into "07.03.2024". A time after the tenth character is dropped, and a text
// that is too short comes back unchanged.
std::string verweisDatumDE(const std::string& datum) {
  if (datum.size() < 10) return datum;
  return datum.substr(8, 2) + "." + datum.substr(5, 2) + "." + datum.substr(0, 4);
}

}  // namespace

std::string BelegVerweis::DatumDE() const { return verweisDatumDE(Datum); }

// The query must select id, number and date in this order. A lasting error yields an empty list,
// which a caller cannot tell from "no links"; a transient one is thrown on so that the work can be
// repeated.
std::vector<BelegVerweis> belegVerweise(const DocumentRepository& r, const std::string& sql, const db::Params& p) {
  std::vector<BelegVerweis> out;
  db::Rows rows;
  try {
    rows = werkzeug::abfrage(r, sql, p);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    return {};
  }
  for (const auto& row : rows) {
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), normalizeDate(row.at(2))});
  }
  return out;
}

// A note counts as billed by the invoice in three ways: as the source of a line, as a further
// source of a line in `document_items_sources`, or as the parent document. The type filter keeps
// out other parents, such as an offer.
std::vector<BelegVerweis> LieferscheineZurRechnung(const DocumentRepository& r, int64_t rechnung) {
  return belegVerweise(
      r,
      "SELECT d.`id`, d.`document_number`, d.`document_date` FROM `documents` d WHERE d.`document_type` = "
      "'delivery_note' AND (d.`id` IN (SELECT di.`source_document_id` FROM `document_items` di WHERE di.`document_id` "
      "= ? AND di.`source_document_id` IS NOT NULL) OR d.`id` IN (SELECT s.`source_document_id` FROM "
      "`document_items_sources` s JOIN `document_items` di ON di.`id` = s.`document_item_id` WHERE di.`document_id` = "
      "?) OR d.`id` = (SELECT p.`parent_document_id` FROM `documents` p WHERE p.`id` = ?)) ORDER BY d.`document_date`, "
      "d.`document_number`",
      {rechnung, rechnung, rechnung});
}

// Follows the same three ways backwards. Provisional invoices are left out.
std::vector<BelegVerweis> RechnungenZumLieferschein(const DocumentRepository& r, int64_t lieferschein) {
  return belegVerweise(
      r,
      "SELECT d.`id`, d.`document_number`, d.`document_date` FROM `documents` d WHERE d.`document_type` = 'invoice' "
      "AND COALESCE(d.`is_provisional`, 0) = 0 AND (d.`parent_document_id` = ? OR EXISTS (SELECT 1 FROM "
      "`document_items` di WHERE di.`document_id` = d.`id` AND di.`source_document_id` = ?) OR EXISTS (SELECT 1 FROM "
      "`document_items_sources` s JOIN `document_items` di ON di.`id` = s.`document_item_id` WHERE di.`document_id` = "
      "d.`id` AND s.`source_document_id` = ?)) ORDER BY d.`document_date`, d.`id`",
      {lieferschein, lieferschein, lieferschein});
}

// Two notes give "Lieferscheine: A vom 07.03.2024, B" when B has no date; an empty list gives an
// empty text.
std::string LieferscheinVermerk(const std::vector<BelegVerweis>& v) {
  if (v.empty()) return "";
  std::vector<std::string> teile;
  for (const auto& x : v) teile.push_back(x.Datum.empty() ? x.Nummer : x.Nummer + " vom " + x.DatumDE());
  return (v.size() == 1 ? "Lieferschein: " : "Lieferscheine: ") + join(teile, ", ");
}

// Maps each variant to the quantity the note accounts for. nullopt means that the source is no
// delivery note, does not exist or could not be read; an empty map means a delivery note without
// such quantities. Callers must keep the two apart.
std::optional<std::map<int64_t, double>> lieferscheinAbgang(db::Session& s, int64_t quelle) {
  try {
    auto k = s.queryOpt("SELECT `document_type`, COALESCE(`is_locked`, 0) FROM `documents` WHERE `id` = ?", {quelle});
    if (!k || k->get<std::string>(0) != "delivery_note") return std::nullopt;
    std::map<int64_t, double> out;
    // A note still a draft takes its goods out when it is finalised: what
    // it lists is its, not the invoice's, to take.
    if (k->get<int64_t>(1) == 0) {
      for (const auto& r : s.query("SELECT `variant_id`, SUM(`quantity`) FROM `document_items` WHERE `document_id` = ? "
                                   "AND `variant_id` > 0 GROUP BY `variant_id`",
                                   {quelle}))
        out[r.get<int64_t>(0)] = money::RoundN(r.get<double>(1), 4);
      return out;
    }
    // Outgoing goods are booked as negative quantities, hence the change of sign: a sale of -5 and
    // a return of 2 add up to -3, so 3 are out.
    for (const auto& r : s.query("SELECT `variant_id`, SUM(`quantity`) FROM `stock_movements` WHERE `reference_id` = ? "
                                 "AND `reference_type` IN ('document', 'invoice', 'delivery_note', 'credit_note') AND "
                                 "`movement_type` IN ('sale', 'return') GROUP BY `variant_id`",
                                 {quelle}))
      out[r.get<int64_t>(0)] = money::RoundN(-r.get<double>(1), 4);
    return out;
  } catch (const std::exception& e) {
    // A transient fault must not pass for "not a delivery note", so it is thrown on.
    if (db::isTransient(e)) throw;
    return std::nullopt;
  }
}

}  // namespace kh::betriebe
