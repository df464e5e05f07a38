#pragma once
// The document row reader shared by the loader and the lists.
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "betriebe/belege/belege.h"

namespace kh::betriebe {

// A document's head: what the steps before the document is loaded need
// (discount lines, forced tax exemption, totals, down-payment deduction,
// the check for a final document), read in one statement.
extern const std::string kBelegkopfSQL;
// The same with one more column: whether project entries are tied to the
// document (lines billing them, entries reserved for it).
extern const std::string kBelegkopfMitProjektSQL;
Belegkopf BelegkopfAus(const db::Row& k);

// The columns of one document row over `documents d` joined with
// `customers c`, `customer_sepa_mandates sm`, `documents pd`, `erp_projects pr`.
std::string belegSpalten(const db::Dialect& d);
// The document from the row's column `ab` on, as belegSpalten reads it.
Document scanDocument(const db::Row& r, size_t ab = 0);
// The joined source those columns read.
inline constexpr const char* kBelegQuelle =
    " FROM `documents` d LEFT JOIN `customers` c ON c.`id` = d.`customer_id` "
    "LEFT JOIN `customer_sepa_mandates` sm ON sm.`id` = d.`sepa_mandate_id` "
    "LEFT JOIN `documents` pd ON pd.`id` = d.`parent_document_id` "
    "LEFT JOIN `erp_projects` pr ON pr.`id` = d.`project_id`";

// A document's head (GetKopf): its row with what is taken from its
// customer and payment method, over `documents d` with these joins
// (BelegSpeicher::kopfAus makes the document of it).
std::string belegKopfSpalten(const db::Dialect& d);
inline constexpr const char* kBelegKopfJoins =
    " LEFT JOIN `customers` c ON c.`id` = d.`customer_id` "
    "LEFT JOIN `customer_sepa_mandates` sm ON sm.`id` = d.`sepa_mandate_id` "
    "LEFT JOIN `documents` pd ON pd.`id` = d.`parent_document_id` "
    "LEFT JOIN `erp_projects` pr ON pr.`id` = d.`project_id` "
    "LEFT JOIN `betrieb_payment_methods` pm ON pm.`betrieb_id` = d.`betrieb_id` AND "
    "pm.`method_key` = d.`payment_method`";

// The local time now in strftime's format fmt.
std::string belegJetzt(const char* fmt);
// Inside a catch block: passes a transient database error on unchanged (so
// that the whole operation is repeated) and wraps every other one in prefix.
[[noreturn]] void belegFehlerWeiter(const std::string& prefix);
// Runs op with a repository bound to r's transaction, or to one of its own
// (committed after op, repeated after a MariaDB deadlock); op's result.
template <class F>
auto belegInTx(const DocumentRepository& r, F&& op) {
  if (r.Tx) return op(r);
  return db::mitWiederholung([&] {
    db::Tx tx = r.DB.begin();
    auto out = op(r.mitTx(tx));
    tx.commit();
    return out;
  });
}
// The net sale and return movements of a document per variant, warehouse
// and bin, in that order.
struct belegBewegung {
  int64_t variantID, warehouseID, binID;
  double menge;
};
std::vector<belegBewegung> belegBewegungenIn(db::Session& s, int64_t id);
// One stock movement under a savepoint: a refused movement leaves nothing
// half written and does not stop the others; a transient error passes on.
bool lagerSicher(db::Session& s, const std::function<void()>& op);

// Removes the stored files of attachments (paths relative to uploadsDir);
// a file already gone is no failure.
void anhangDateienEntfernen(const std::string& uploadsDir, const std::vector<std::string>& pfade);

// Whether a line or a total of the document lies beyond what the forms take
// (quantity 10^9, amount 10^11 €): such a document is not finalised.
bool belegBetraegeZuGross(const Document& d);
// Refuses (kh::Invalid naming the field) a quantity, price or rate of a
// line beyond those bounds.
void positionsEingabePruefen(const DocumentItemInput& in);

}  // namespace kh::betriebe
