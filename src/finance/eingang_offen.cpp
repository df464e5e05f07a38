#include "finance/eingang_offen.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "db/nach_commit.h"
#include "money/money.h"

namespace kh::finance {

const char* const kVerbindlichkeitsQuellenSQL =
    "('incoming_invoice', 'incoming_invoice_expense', 'incoming_invoice_input_vat', 'incoming_invoice_payment', "
    "'incoming_invoice_skonto', 'incoming_invoice_skonto_vat')";
const char* const kVerbindlichkeitsKopfSQL = "('incoming_invoice', 'incoming_invoice_expense')";

namespace {

std::string lebt(const std::string& x) {
  return x + ".`is_cancelled` = 0 AND COALESCE(" + x + ".`is_storno`, 0) = 0 AND COALESCE(" + x +
         ".`cancel_booking_id`, 0) = 0";
}

}  // namespace

namespace {

// While one document's figure is read by its number: the groups of that
// document and of its target invoice, read beforehand as lists of numbers.
thread_local const std::map<std::string, std::string>* gruppenListen = nullptr;

}  // namespace

std::string EingangGruppeSQL(const std::string& id, const std::string& x) {
  if (gruppenListen)
    if (const auto it = gruppenListen->find(id); it != gruppenListen->end())
      return "(" + x + ".`source_id` IN (" + it->second + "))";
  // One list of ids, so that the posting is found by the index on kind and
  // source (an OR of the three had the engines read every posting of the
  // kinds).
  return "(" + x + ".`source_id` IN (SELECT " + id + " UNION ALL SELECT gx.`id` FROM `incoming_invoices` gx WHERE "
         "gx.`cancels_invoice_id` = " + id + " AND gx.`total_gross` < 0 UNION ALL SELECT lx.`down_payment_invoice_id` "
         "FROM `incoming_down_payment_links` lx WHERE lx.`final_invoice_id` = " + id + " AND lx.`state` = 'carried'))";
}

std::string EingangOffenSQL(const std::string& id, const std::string& konto) {
  return "(SELECT COALESCE(SUM(CASE WHEN x.`credit_account_id` = " + konto +
         " THEN x.`amount` ELSE 0 END), 0) - COALESCE(SUM(CASE WHEN x.`debit_account_id` = " + konto +
         " THEN x.`amount` ELSE 0 END), 0) FROM `bookings` x WHERE x.`source_type` IN " + kVerbindlichkeitsQuellenSQL +
         " AND " + lebt("x") + " AND " + EingangGruppeSQL(id, "x") + ")";
}

std::string EingangKontoSQL(const std::string& id) {
  return "(SELECT CASE WHEN hk.`account_type` = 'liability' THEN h.`credit_account_id` ELSE h.`debit_account_id` END "
         "FROM `bookings` h JOIN `chart_of_accounts` hk ON hk.`id` = h.`credit_account_id` JOIN `chart_of_accounts` hd "
         "ON hd.`id` = h.`debit_account_id` WHERE h.`source_type` IN " + std::string(kVerbindlichkeitsKopfSQL) +
         " AND " + lebt("h") + " AND (hk.`account_type` = 'liability' OR hd.`account_type` = 'liability') AND " +
         EingangGruppeSQL(id, "h") + " ORDER BY h.`id` LIMIT 1)";
}

std::string EingangEigenerPostenSQL(const std::string& id) {
  return "NOT EXISTS (SELECT 1 FROM `incoming_invoices` gy JOIN `incoming_invoices` zy ON zy.`id` = "
         "gy.`cancels_invoice_id` WHERE gy.`id` = " + id + " AND gy.`total_gross` < 0 AND zy.`total_gross` > 0) AND "
         "NOT EXISTS (SELECT 1 FROM `incoming_down_payment_links` ly WHERE ly.`down_payment_invoice_id` = " + id +
         " AND ly.`state` = 'carried')";
}

namespace {

// The refund due on the document under the alias g whose id and target
// invoice (its `cancels_invoice_id`) the SQL expressions id and ziel give:
// the row's columns, the group's postings found by them.
std::string erstattungSQL(const std::string& g, const std::string& id, const std::string& ziel) {
  const std::string eigen = EingangEigenerPostenSQL(id);
  const std::string gruppe = EingangOffenSQL(id, EingangKontoSQL(id));
  // Not booked yet: a credit note that names the invoice it corrects
  // settles that invoice first and is due back only as far as the ledger
  // says once booked, a final invoice below its down payments once it is
  // booked; one that names none is refunded against its expense.
  const std::string ungebucht = "CASE WHEN COALESCE(" + g + ".`cancels_invoice_id`, 0) > 0 OR TRIM(COALESCE(" + g +
                                ".`cancels_invoice_number`, '')) <> '' OR COALESCE(" + g +
                                ".`invoice_kind`, '') = 'final' THEN 0 ELSE -" + g + ".`total_gross` - COALESCE(" + g +
                                ".`paid_amount`, 0) END";
  const std::string gutschrift =
      "CASE WHEN " + g + ".`status` NOT IN ('booked', 'paid') THEN " + ungebucht + " WHEN " + eigen + " THEN -" +
      gruppe + " WHEN " + id + " = (SELECT MIN(g2.`id`) FROM `incoming_invoices` g2 WHERE g2.`cancels_invoice_id` = " +
      ziel + " AND g2.`total_gross` < 0 AND g2.`status` IN ('booked', 'paid')) THEN -" +
      EingangOffenSQL(ziel, EingangKontoSQL(ziel)) + " ELSE 0 END";
  // An invoice that received more than it asks (its down payments set off
  // after it was booked): the refund stands with it, unless a credit note
  // of it carries the group's refund.
  const std::string rechnung = "CASE WHEN " + g + ".`status` IN ('booked', 'paid') AND " + eigen +
                               " AND NOT EXISTS (SELECT 1 FROM `incoming_invoices` g3 WHERE g3.`cancels_invoice_id` = " +
                               id + " AND g3.`total_gross` < 0 AND g3.`status` IN ('booked', 'paid')) THEN -" +
                               gruppe + " ELSE 0 END";
  return "(CASE WHEN " + g + ".`total_gross` < 0 THEN " + gutschrift + " ELSE " + rechnung + " END)";
}

}  // namespace

std::string EingangErstattungSQL(const std::string& g) { return erstattungSQL(g, g + ".`id`", g + ".`cancels_invoice_id`"); }

namespace {

// The reading from the bookings of one document, its id and its target
// invoice written as numbers: every part of the group is then found by
// index, once, whatever the engine makes of a correlated list.
template <class Q>
std::optional<db::Row> eingangOffenAbfrage(Q& q, int64_t id) {
  const auto z = q.queryOpt("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {id});
  if (!z) return std::nullopt;
  const std::string n = std::to_string(id), ziel = std::to_string(z->template get<int64_t>(0));
  // The groups as lists of numbers: MariaDB reads a list in a subquery once
  // per posting of the kinds, a list of numbers by index.
  std::map<std::string, std::string> listen;
  for (const std::string& d : {n, ziel}) {
    std::string liste = d;
    for (const auto& r : q.query("SELECT gx.`id` FROM `incoming_invoices` gx WHERE gx.`cancels_invoice_id` = ? AND "
                                 "gx.`total_gross` < 0 UNION ALL SELECT lx.`down_payment_invoice_id` FROM "
                                 "`incoming_down_payment_links` lx WHERE lx.`final_invoice_id` = ? AND lx.`state` = "
                                 "'carried' AND lx.`down_payment_invoice_id` IS NOT NULL",
                                 {std::stoll(d), std::stoll(d)}))
      liste += ", " + std::to_string(r.template get<int64_t>(0));
    listen[d] = liste;
  }
  struct Gesetzt {
    explicit Gesetzt(const std::map<std::string, std::string>* m) { gruppenListen = m; }
    ~Gesetzt() { gruppenListen = nullptr; }
  } gesetzt(&listen);
  return q.queryOpt("SELECT CASE WHEN i.`status` IN ('booked', 'paid') AND i.`total_gross` > 0 AND " +
                        EingangEigenerPostenSQL(n) + " THEN " + EingangOffenSQL(n, EingangKontoSQL(n)) +
                        " ELSE 0 END, " + erstattungSQL("i", n, ziel) + " FROM `incoming_invoices` i WHERE i.`id` = ?",
                    {id});
}

EingangOffenerBetrag eingangOffenAus(const std::optional<db::Row>& r) {
  EingangOffenerBetrag out;
  if (!r) return out;
  out.Offen = std::max(0.0, money::RoundN(r->opt<double>(0).value_or(0), 2));
  out.Zurueck = std::max(0.0, money::RoundN(r->opt<double>(1).value_or(0), 2));
  return out;
}

EingangOffenerBetrag gehalten(const std::optional<db::Row>& r) {
  EingangOffenerBetrag out;
  if (!r) return out;
  const double v = money::RoundN(r->opt<double>(0).value_or(0), 2);
  out.Offen = std::max(0.0, v);
  out.Zurueck = std::max(0.0, -v);
  return out;
}

std::string gehaltenAbfrage() { return "SELECT " + EingangOffenBetragSQL("i") + " FROM `incoming_invoices` i WHERE i.`id` = ?"; }

}  // namespace

bool EingangsQuelle(const std::string& art) {
  for (const char* a : {"incoming_invoice", "incoming_invoice_expense", "incoming_invoice_input_vat",
                        "incoming_invoice_payment", "incoming_invoice_skonto", "incoming_invoice_skonto_vat"})
    if (art == a) return true;
  return false;
}

std::string EingangOffenBetragSQL(const std::string& i) {
  // Not booked yet: a credit note that names no invoice is due back what it
  // states less what was refunded; nothing else stands open.
  const std::string ungebucht = "CASE WHEN COALESCE(" + i + ".`cancels_invoice_id`, 0) > 0 OR TRIM(COALESCE(" + i +
                                ".`cancels_invoice_number`, '')) <> '' OR COALESCE(" + i +
                                ".`invoice_kind`, '') = 'final' THEN 0 ELSE -" + i + ".`total_gross` - COALESCE(" + i +
                                ".`paid_amount`, 0) END";
  return "(CASE WHEN " + i + ".`status` IN ('booked', 'paid') THEN COALESCE(" + i + ".`open_amount`, 0) WHEN " + i +
         ".`total_gross` < 0 AND " + ungebucht + " > 0 THEN -(" + ungebucht + ") ELSE 0 END)";
}

EingangOffenerBetrag EingangOffen(const db::DB& db, int64_t id) { return gehalten(db.queryOpt(gehaltenAbfrage(), {id})); }

// Within the transaction the kept figure is written only at its commit:
// what the bookings say now is what it will hold.
EingangOffenerBetrag EingangOffenTx(db::Tx& tx, int64_t id) { return eingangOffenAus(eingangOffenAbfrage(tx, id)); }

EingangOffenerBetrag EingangOffenLautBuchungen(const db::DB& db, int64_t id) {
  return eingangOffenAus(eingangOffenAbfrage(db, id));
}

void EingangOffenNeu(db::Session& s, int64_t id) {
  const auto r = eingangOffenAbfrage(s, id);
  if (!r) return;
  const auto b = eingangOffenAus(r);
  s.exec("UPDATE `incoming_invoices` SET `open_amount` = ? WHERE `id` = ?", {money::RoundN(b.Offen - b.Zurueck, 2), id});
}

namespace {

// The documents whose figure reads this one's postings or state: itself,
// the invoice a credit note corrects and that invoice's other credit notes
// (the refund stands on the first booked one), the final invoice that
// carries a down payment, the down payments a final invoice carries.
std::vector<int64_t> eingangsgruppe(db::Session& t, int64_t id) {
  std::vector<int64_t> ids{id};
  auto ziel = t.queryOpt("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {id});
  const int64_t z = ziel ? ziel->get<int64_t>(0) : 0;
  if (z > 0) ids.push_back(z);
  for (const auto& r : t.query("SELECT `id` FROM `incoming_invoices` WHERE `cancels_invoice_id` IN (?, ?) UNION "
                               "SELECT `final_invoice_id` FROM `incoming_down_payment_links` WHERE "
                               "`down_payment_invoice_id` = ? UNION SELECT `down_payment_invoice_id` FROM "
                               "`incoming_down_payment_links` WHERE `final_invoice_id` = ? AND "
                               "`down_payment_invoice_id` IS NOT NULL",
                               {id, z > 0 ? z : id, id, id}))
    ids.push_back(r.get<int64_t>(0));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

void EingangOffenVormerken(db::Session& s, int64_t id) {
  if (id <= 0) return;
  // The group as it stands now (a link about to be undone still names its
  // documents) and as it stands at the commit.
  for (int64_t x : eingangsgruppe(s, id))
    db::vorCommit(s, "offen:eingang:" + std::to_string(x), [x](db::Session& t) { EingangOffenNeu(t, x); });
  db::vorCommit(s, "offen:eingangsgruppe:" + std::to_string(id), [id](db::Session& t) {
    for (int64_t x : eingangsgruppe(t, id))
      db::vorCommit(t, "offen:eingang:" + std::to_string(x), [x](db::Session& u) { EingangOffenNeu(u, x); });
  });
}

}  // namespace kh::finance
