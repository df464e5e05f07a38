// Rental contracts as the pages and the billing read them: the contract and
// its lines with the billed and accrued units, invoices, deposit balance and
// delivery note, the filtered list, the next number and the key figures.
// A list is completed with one grouped query per kind of detail, never one
// per contract or line.
#include <algorithm>
#include <cmath>
#include <map>

#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "miete/intern.h"
#include "miete/miete.h"

namespace kh::miete {

namespace {

// Contracts completed per grouped query: few round trips, and well inside
// the placeholder limits of both engines.
constexpr size_t kBlock = 4000;

// vertragZeile reads these columns by index, so a new one belongs at the end or all later indexes
// shift. The LEFT JOIN keeps contracts whose customer row is missing.
const char* kVertragSelect =
    "SELECT c.`id`, c.`betrieb_id`, c.`rental_number`, c.`customer_id`, cu.`company_name`, cu.`first_name`, "
    "cu.`last_name`, c.`status`, c.`start_date`, c.`planned_end_date`, c.`end_date`, c.`deposit_amount`, "
    "c.`deposit_status`, c.`reference`, c.`notes`, c.`created_at`, c.`created_by`, c.`billing_mode`, "
    "c.`delivery_document_id` FROM `rental_contracts` c LEFT JOIN `customers` cu ON cu.`id` = c.`customer_id`";

// Fills only what the contract's own row and the customer hold. Lines, invoices, deposit balance,
// delivery note and open amount stay at their defaults until vertragErgaenzen has run.
Vertrag vertragZeile(const db::Row& r) {
  Vertrag v;
  v.ID = r.get<int64_t>(0);
  v.BetriebID = r.get<int64_t>(1);
  v.Nummer = r.get<std::string>(2);
  v.KundeID = r.get<int64_t>(3);
  v.Kunde = kundeName(r.get<std::string>(4), r.get<std::string>(5), r.get<std::string>(6));
  v.Status = r.get<std::string>(7);
  v.Beginn = tag10(r.get<std::string>(8));
  v.GeplantesEnde = tag10(r.get<std::string>(9));
  v.Ende = tag10(r.get<std::string>(10));
  v.Kaution = r.get<double>(11);
  v.KautionStatus = r.get<std::string>(12);
  v.Referenz = r.get<std::string>(13);
  v.Notizen = r.get<std::string>(14);
  // Nineteen characters keep date and time to the second, as in "2026-03-20 11:00:00".
  v.CreatedAt = ersteZeichen(r.get<std::string>(15), 19);
  v.CreatedBy = r.opt<int64_t>(16).value_or(0);
  // A contract without a stored mode counts as collective and is thus picked up by the collective
  // run.
  v.Abrechnung = r.opt<std::string>(17).value_or("collective");
  v.LieferscheinID = r.opt<int64_t>(18).value_or(0);
  return v;
}

}  // namespace

// Units billed for one line and the last day they cover. Drafts count as billed, cancelled
// documents do not, which frees their units for the next billing. The aggregate without GROUP BY
// returns one row even when nothing is billed, so front() is valid.
Repository::Abgerechnet Repository::abgerechnet(int64_t positionID, db::Session* tx) const {
  auto r = abfrage(DB, tx,
                   "SELECT COALESCE(SUM(s.`periods`), 0), MAX(s.`period_to`) FROM `rental_settlements` s JOIN "
                   "`documents` d ON d.`id` = s.`document_id` WHERE s.`line_id` = ? AND d.`status` <> 'cancelled'",
                   {positionID})
               .front();
  return {r.get<double>(0), tag10(r.get<std::string>(1))};
}

// Sends a list of one through the same completion as the overview, so both show the same figures.
// With a session given, all queries run on it; billing needs this to read under its row lock. An
// unknown id throws db::NoRows.
Vertrag Repository::VertragLaden(int64_t id, db::Session* tx) const {
  auto rows = abfrage(DB, tx, std::string(kVertragSelect) + " WHERE c.`id` = ?", {id});
  if (rows.empty()) throw db::NoRows();
  std::vector<Vertrag> l{vertragZeile(rows.front())};
  vertragErgaenzen(l, tx);
  return l.front();
}

// Completes contracts in place. Lines and invoices are appended, so it must run only once on a
// list fresh from vertragZeile; a second run would double them. Amounts are computed last, when
// the lines carry their billed units.
void Repository::vertragErgaenzen(std::vector<Vertrag>& liste, db::Session* tx) const {
  if (liste.empty()) return;
  const std::string t = heute();
  // Holds pointers into the list, which therefore must not grow or be reordered until the method
  // ends.
  std::map<int64_t, Vertrag*> nachID;
  for (auto& v : liste) nachID[v.ID] = &v;
  std::vector<int64_t> ids;
  for (auto& [id, v] : nachID) ids.push_back(id);
  // Works through the ids in blocks: 9000 contracts take three rounds of 4000, 4000 and 1000.
  for (size_t von = 0; von < ids.size(); von += kBlock) {
    std::vector<int64_t> teil(ids.begin() + von, ids.begin() + std::min(ids.size(), von + kBlock));
    // Placeholders and parameters come from the same block and serve each query of the round, so
    // each of them may contain the list only once and no other parameter.
    const std::string in = db::platzhalter(teil.size());
    const db::Params p(teil.begin(), teil.end());
    // Billed units per line over the settlements of invoices not cancelled.
    std::map<int64_t, Abgerechnet> billed;
    // Runs before the lines are read, because they look up their billed units here. The rule is
    // that of abgerechnet: drafts count, cancelled documents do not.
    for (const auto& r : abfrage(DB, tx,
                                 "SELECT s.`line_id`, SUM(s.`periods`), MAX(s.`period_to`) FROM `rental_settlements` s "
                                 "JOIN `documents` d ON d.`id` = s.`document_id` WHERE s.`contract_id` IN (" +
                                     in + ") AND d.`status` <> 'cancelled' GROUP BY s.`line_id`",
                                 p))
      billed[r.get<int64_t>(0)] = {r.get<double>(1), tag10(r.get<std::string>(2))};
    // The LEFT JOIN keeps lines without a single item, such as articles rented by quantity. The
    // sort order with the id behind it gives the lines of a contract a fixed sequence.
    for (const auto& r : abfrage(
             DB, tx,
             "SELECT l.`id`, l.`contract_id`, l.`article_id`, l.`item_id`, a.`name`, a.`article_number`, "
             "i.`inventory_number`, i.`serial_number`, l.`quantity`, l.`tariff_id`, l.`tariff_name`, l.`period_unit`, "
             "l.`price_net`, l.`min_periods`, l.`tax_rate`, l.`start_date`, l.`planned_end_date`, l.`returned_date`, "
             "l.`return_note`, l.`sort_order` FROM `rental_lines` l JOIN `rental_articles` a ON a.`id` = l.`article_id` "
             "LEFT JOIN `rental_items` i ON i.`id` = l.`item_id` WHERE l.`contract_id` IN (" +
                 in + ") ORDER BY l.`contract_id`, l.`sort_order`, l.`id`",
             p)) {
      Position q;
      q.ID = r.get<int64_t>(0);
      q.VertragID = r.get<int64_t>(1);
      q.ArtikelID = r.get<int64_t>(2);
      q.ExemplarID = r.opt<int64_t>(3).value_or(0);
      q.ArtikelName = r.get<std::string>(4);
      q.Artikelnummer = r.get<std::string>(5);
      q.Inventarnummer = r.get<std::string>(6);
      q.Seriennummer = r.get<std::string>(7);
      q.Menge = r.get<double>(8);
      q.TarifID = r.opt<int64_t>(9).value_or(0);
      q.TarifName = r.get<std::string>(10);
      q.Einheit = r.get<std::string>(11);
      q.PreisNetto = r.get<double>(12);
      q.Mindest = r.get<int64_t>(13);
      q.Steuersatz = r.get<double>(14);
      q.Beginn = tag10(r.get<std::string>(15));
      q.GeplantesEnde = tag10(r.get<std::string>(16));
      q.Rueckgabe = tag10(r.get<std::string>(17));
      q.RueckgabeNotiz = r.get<std::string>(18);
      q.Sortierung = r.get<int64_t>(19);
      // A line never billed has no entry and keeps its defaults.
      if (auto it = billed.find(q.ID); it != billed.end()) {
        q.Abgerechnet = it->second.Einheiten;
        q.AbgerechnetBis = it->second.Bis;
      }
      // The contract id comes from the block's own list, so the entry exists. For an unknown id
      // the map would create a null pointer and the access would crash.
      nachID[q.VertragID]->Positionen.push_back(std::move(q));
    }
    // Cancelled invoices are listed here although their units no longer count as billed. Grouping
    // makes one entry of an invoice with several settlement rows, and a single final row is enough
    // to mark it as final.
    for (const auto& r : abfrage(DB, tx,
                                 "SELECT s.`contract_id`, d.`id`, d.`document_number`, d.`status`, d.`document_date`, "
                                 "d.`subtotal_net`, MAX(s.`is_final`) FROM `rental_settlements` s JOIN `documents` d ON "
                                 "d.`id` = s.`document_id` WHERE s.`contract_id` IN (" +
                                     in +
                                     ") GROUP BY s.`contract_id`, d.`id`, d.`document_number`, d.`status`, "
                                     "d.`document_date`, d.`subtotal_net` ORDER BY s.`contract_id`, d.`id`",
                                 p))
      nachID[r.get<int64_t>(0)]->Rechnungen.push_back({r.get<int64_t>(1), r.get<std::string>(2), r.get<std::string>(3),
                                                       tag10(r.get<std::string>(4)), r.get<double>(5),
                                                       r.get<int64_t>(6) == 1});
    // Bookings of kind received add to the balance, all others reduce it: 50 received and 20 paid
    // back leave 30. Which bookings count is decided by the shared condition kKautionGueltig.
    for (const auto& r : abfrage(DB, tx,
                                 std::string("SELECT k.`contract_id`, COUNT(*), COALESCE(SUM(CASE WHEN k.`kind` = 'received' THEN "
                                             "k.`amount` ELSE -k.`amount` END), 0) FROM `rental_deposit_bookings` k") +
                                     kKautionJoins + " WHERE " + kKautionGueltig + " AND k.`contract_id` IN (" + in +
                                     ") GROUP BY k.`contract_id`",
                                 p)) {
      auto* v = nachID[r.get<int64_t>(0)];
      // Tells a balance of zero after bookings from a contract without any.
      v->KautionGebucht = r.get<int64_t>(1) > 0;
      v->KautionSaldo = runden(r.get<double>(2));
    }
    // The join asks for the document type, so a reference to some other document, or to none,
    // leaves Lieferschein unset even if LieferscheinID is filled.
    for (const auto& r : abfrage(DB, tx,
                                 "SELECT c.`id`, d.`id`, d.`document_number`, d.`status`, d.`is_locked` FROM "
                                 "`rental_contracts` c JOIN `documents` d ON d.`id` = c.`delivery_document_id` AND "
                                 "d.`document_type` = 'delivery_note' WHERE c.`id` IN (" +
                                     in + ")",
                                 p))
      nachID[r.get<int64_t>(0)]->Lieferschein = miete::Lieferschein{
          r.get<int64_t>(1), r.get<std::string>(2), r.get<std::string>(3), r.opt<int64_t>(4).value_or(0) == 1};
  }
  for (auto& v : liste) {
    v.OffenNetto = 0;
    // Reserved and cancelled contracts accrue nothing and keep an open amount of 0.
    const bool laeuft = v.Status == "active" || v.Status == "returned" || v.Status == "closed";
    for (auto& q : v.Positionen) {
      if (laeuft) {
        // Units owed up to today less those billed. The difference may be negative: ten days
        // billed and a return on the fifth give 5 - 10 = -5, at 12.50 a credit of 62.50.
        q.Angefallen = sollEinheiten(t, q).Einheiten;
        q.OffenEinheiten = q.Angefallen - q.Abgerechnet;
        // Rounded for each line before adding, so the total matches the sum of the rounded line
        // amounts.
        v.OffenNetto += runden(q.Menge * q.OffenEinheiten * q.PreisNetto);
      }
      // Only a line still out can make the contract overdue, and one is enough. Its own planned
      // end goes before the contract's, and the due day itself does not count as late, the same
      // rule as in the count in Reiter.
      if (v.Status == "active" && q.Rueckgabe.empty()) {
        const std::string ende = q.GeplantesEnde.empty() ? v.GeplantesEnde : q.GeplantesEnde;
        if (!ende.empty() && ende < t) v.Ueberfaellig = true;
      }
    }
    v.OffenNetto = runden(v.OffenNetto);
  }
}

// Conditions stored in columns go into the SQL, those on computed values are applied after the
// completion. Each condition pushes its parameter right where it adds its placeholder, so the two
// must stay together.
std::vector<Vertrag> Repository::Vertraege(int64_t betriebID, const VertragFilter& f) const {
  std::string sql = std::string(kVertragSelect) + " WHERE c.`betrieb_id` = ?";
  db::Params p = {betriebID};
  // Empty means the running contracts, "archiv" the finished ones and "alle" no restriction; any
  // other text is taken as a status.
  if (f.Status.empty()) {
    sql += " AND c.`status` IN ('reserved', 'active', 'returned')";
  } else if (f.Status == "archiv") {
    sql += " AND c.`status` IN ('closed', 'cancelled')";
  } else if (f.Status != "alle") {
    sql += " AND c.`status` = ?";
    p.push_back(f.Status);
  }
  if (f.KundeID > 0) {
    sql += " AND c.`customer_id` = ?";
    p.push_back(f.KundeID);
  }
  if (!f.Abrechnung.empty()) {
    sql += " AND c.`billing_mode` = ?";
    p.push_back(f.Abrechnung);
  }
  if (f.ArtikelID > 0) {
    sql += " AND EXISTS (SELECT 1 FROM `rental_lines` l WHERE l.`contract_id` = c.`id` AND l.`article_id` = ?)";
    p.push_back(f.ArtikelID);
  }
  // Together with the next condition this finds contracts that overlap the period: begun by its
  // last day and not ended before its first. Either bound may be given alone.
  if (!f.Bis.empty()) {
    sql += " AND c.`start_date` <= ?";
    p.push_back(f.Bis);
  }
  // The end depends on the status. An active contract runs on whatever was planned, since its
  // articles are still out; a reserved one ends as planned or stays open; the others use the
  // actual end, then the planned one, then the start. A contract returned on 2026-03-17 is found
  // from the 17th but not from the 18th.
  if (!f.Von.empty()) {
    sql +=
        " AND (CASE WHEN c.`status` = 'active' THEN '9999-12-31' WHEN c.`status` = 'reserved' THEN "
        "COALESCE(c.`planned_end_date`, '9999-12-31') ELSE COALESCE(c.`end_date`, c.`planned_end_date`, c.`start_date`) "
        "END) >= ?";
    p.push_back(f.Von);
  }
  sql += " ORDER BY c.`start_date` DESC, c.`id` DESC";
  std::vector<Vertrag> l;
  for (const auto& r : DB.query(sql, p)) l.push_back(vertragZeile(r));
  // Has to come before the filter below, which asks for overdue lines, deposit balance, open
  // amount and article names.
  vertragErgaenzen(l, nullptr);
  const std::string such = toLower(trim(f.Suche));
  std::erase_if(l, [&](const Vertrag& v) {
    if (f.Ueberfaellig && !v.Ueberfaellig) return true;
    // Under half a cent counts as nothing held.
    if (f.KautionGehalten && v.KautionSaldo < 0.005) return true;
    if (f.OffenBetrag && v.OffenNetto < 0.005) return true;
    // Also leaves out over-billed contracts, whose amount is negative.
    if (such.empty()) return false;
    // One text from contract and lines, so a search word may stand in any of these fields. Upper
    // and lower case are levelled on both sides.
    std::string text = v.Nummer + " " + v.Kunde + " " + v.Referenz + " " + v.Notizen;
    for (const auto& q : v.Positionen) text += " " + q.ArtikelName + " " + q.Artikelnummer + " " + q.Inventarnummer;
    return toLower(text).find(such) == std::string::npos;
  });
  return l;
}

// Takes the highest number of this business and year plus one; gaps are not filled. The numbers
// are compared as integers, because as text "9" would sort after "10". A business with the id 3
// gets the prefix "M-3-2026-" in 2026, and its first number is formed from 1.
std::string Repository::naechsteNummer(db::Tx& tx, int64_t betriebID, int year) const {
  const std::string praefix = "M-" + std::to_string(betriebID) + "-" + std::to_string(year) + "-";
  int64_t hoechste = 0;
  for (const auto& r : tx.query("SELECT `rental_number` FROM `rental_contracts` WHERE `betrieb_id` = ? AND "
                                "`rental_number` LIKE ?",
                                {betriebID, praefix + "%"})) {
    const std::string n = r.get<std::string>(0);
    // LIKE can ignore upper and lower case, so the prefix is checked again exactly.
    if (!startsWith(n, praefix)) continue;
    const std::string rest = n.substr(praefix.size());
    // Skips numbers with anything but digits behind the prefix. The limit of 15 digits keeps the
    // value within 64 bits, so stoll cannot throw.
    if (rest.empty() || rest.size() > 15 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
    hoechste = std::max<int64_t>(hoechste, std::stoll(rest));
  }
  return formatNummer(praefix, hoechste + 1);
}

// Figures over the running contracts, as the empty filter leaves the archive out. Open amounts are
// added with their sign, so credits lower the total, unlike in Reiter: 10, 10 and -62.50 give
// -42.50 here and 20 there.
Kennzahlen Repository::Zahlen(int64_t betriebID) const {
  Kennzahlen k;
  for (const auto& v : Vertraege(betriebID, {})) {
    if (v.Status == "reserved") ++k.Reserviert;
    if (v.Status == "active") {
      ++k.Ausgegeben;
      if (v.Ueberfaellig) ++k.Ueberfaellig;
    }
    // Offen counts returned contracts, whether or not an amount is still open.
    if (v.Status == "returned") ++k.Offen;
    k.OffenNetto += v.OffenNetto;
    k.Kautionen += v.KautionSaldo;
  }
  k.OffenNetto = runden(k.OffenNetto);
  k.Kautionen = runden(k.Kautionen);
  return k;
}

// Businesses with at least one contract of this customer, whatever its status, each named once in
// ascending order.
std::vector<int64_t> Repository::KundenBetriebe(int64_t kundeID) const {
  std::vector<int64_t> out;
  for (const auto& r : DB.query("SELECT DISTINCT `betrieb_id` FROM `rental_contracts` WHERE `customer_id` = ? ORDER BY "
                                "`betrieb_id`",
                                {kundeID}))
    out.push_back(r.get<int64_t>(0));
  return out;
}

// Empty for an id of 0 or less, an unknown document and one that is not a delivery note, so a
// caller cannot tell these cases apart. A null lock flag reads as not locked.
std::optional<Lieferschein> Repository::lieferschein(int64_t documentID) const {
  if (documentID <= 0) return std::nullopt;
  auto r = DB.queryOpt("SELECT `id`, `document_number`, `status`, `is_locked` FROM `documents` WHERE `id` = ? AND "
                       "`document_type` = 'delivery_note'",
                       {documentID});
  if (!r) return std::nullopt;
  return Lieferschein{r->get<int64_t>(0), r->get<std::string>(1), r->get<std::string>(2),
                      r->opt<int64_t>(3).value_or(0) == 1};
}

}  // namespace kh::miete
