/*
 * Runs the customer searches behind the pickers and a few lookups by customer id. For a search,
 * the typed words become an SQL condition with its parameters, which is placed into a fixed
 * statement whose rows are copied into plain structs. Values are read by column position, so a
 * change to a select list has to be made in the reading code as well. The lookups report an
 * unknown id as an empty optional or false, apart from a customer whose name is merely blank.
 */
#include "betriebe/kunden/suchtreffer.h"

#include "common/strings.h"
#include "db/woertersuche.h"

namespace kh::betriebe {

// Returns the text together with its parameters, as the placeholders come from the word condition
// alone and must be bound in that order; without words the parameters are empty.
std::pair<std::string, db::Params> KundenSuchAbfrage(const std::vector<std::string>& woerter) {
  // Builds one subquery per address column. Every one sorts by default flag and then id, so all
  // eight read the same address row; a differing order in one would mix two addresses. The column
  // name goes into the text unescaped and must stay a fixed literal.
  auto liefer = [](const char* spalte) {
    return std::string("(SELECT a.`") + spalte +
           "` FROM `customer_addresses` a WHERE a.`customer_id` = c.`id` AND a.`address_type` = 'shipping' "
           "ORDER BY a.`is_default` DESC, a.`id` ASC LIMIT 1)";
  };
  // The page of at most 20 customers is chosen first; the mandate count and
  // the delivery address are then read for those rows only, not for every
  // match before the sort. The unary plus keeps SQLite off the index of the
  // active flag (sampled statistics make it look selective, while nearly
  // every customer is active): the words are looked for in the search index
  // in sort order, which stops after twenty hits.
  std::string innen =
      "SELECT c.`id`, c.`customer_number`, c.`first_name`, c.`last_name`, c.`company_name`, c.`email`, "
      "c.`reverse_charge_13b` FROM `customers` c WHERE +c.`is_active` = 1 AND c.`is_blocked` = 0";
  // Used twice: inside it decides which 20 rows are kept, outside it sorts them again, since the
  // order of a derived table does not carry over. Both levels use the alias c, and sort columns
  // have to be in the inner select list.
  std::string ordnung;
  db::Params p;
  if (woerter.empty()) {
    ordnung = " ORDER BY c.`id` DESC";
  } else {
    auto [bed, werte] = db::woerterBedingung(
        {"c.`customer_number`", "c.`company_name`", "c.`first_name`", "c.`last_name`", "c.`email`"}, woerter);
    // The parentheses keep the word condition one operand of the AND, so an OR within it cannot
    // bypass the active and blocked filters.
    innen += " AND (" + bed + ")";
    ordnung = " ORDER BY c.`company_name`, c.`last_name`, c.`first_name`";
    p = std::move(werte);
  }
  std::string sql =
      "SELECT c.`id`, c.`customer_number`, c.`first_name`, c.`last_name`, c.`company_name`, c.`email`, "
      "c.`reverse_charge_13b`, (SELECT COUNT(*) FROM `customer_sepa_mandates` m WHERE m.`customer_id` = c.`id` AND "
      "m.`status` = 'active'), " +
      liefer("company") + ", " + liefer("first_name") + ", " + liefer("last_name") + ", " + liefer("street") + ", " +
      liefer("house_number") + ", " + liefer("zip_code") + ", " + liefer("city") + ", " + liefer("country") +
      " FROM (" + innen + ordnung + " LIMIT 20) c" + ordnung;
  return {sql, p};
}

// Columns 0 to 6 are the customer, 7 is the number of active mandates and 8 to 15 are the delivery
// address in the order of the struct's fields.
std::vector<KundenTreffer> KundenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter) {
  auto [sql, p] = KundenSuchAbfrage(woerter);
  std::vector<KundenTreffer> out;
  for (const auto& row : db.query(sql, p)) {
    KundenTreffer t;
    t.ID = row.get<int64_t>(0);
    t.Nummer = db::textOderLeer(row, 1);
    t.Vorname = db::textOderLeer(row, 2);
    t.Nachname = db::textOderLeer(row, 3);
    t.Firma = db::textOderLeer(row, 4);
    t.Email = db::textOderLeer(row, 5);
    t.ReverseCharge13b = row.get<int64_t>(6) == 1;
    t.AktiveMandate = row.get<int64_t>(7);
    bool hatLiefer = false;
    // A missing address and a NULL column look the same here, so one non-NULL column is enough for
    // an address. A shipping row with NULL in all eight columns counts as none.
    for (size_t i = 8; i < 16; ++i) hatLiefer = hatLiefer || !row.at(i).isNull();
    if (hatLiefer)
      t.Lieferanschrift = TrefferLieferanschrift{db::textOderLeer(row, 8),  db::textOderLeer(row, 9),
                                                db::textOderLeer(row, 10), db::textOderLeer(row, 11),
                                                db::textOderLeer(row, 12), db::textOderLeer(row, 13),
                                                db::textOderLeer(row, 14), db::textOderLeer(row, 15)};
    out.push_back(std::move(t));
  }
  return out;
}

// Unlike the customer picker it does not filter out blocked customers. The limit counts joined
// rows: a customer with three active mandates uses three of the ten places.
std::vector<UeberweisungsKunde> UeberweisungsempfaengerKundenZuWoertern(const db::DB& db,
                                                                       const std::vector<std::string>& woerter) {
  auto [bed, p] = db::woerterBedingung(
      {"c.`first_name`", "c.`last_name`", "c.`company_name`", "c.`customer_number`"}, woerter);
  std::vector<UeberweisungsKunde> out;
  // An empty condition would leave "AND ()" in the statement, which is not valid SQL; no words
  // therefore mean no hits rather than all customers.
  if (bed.empty()) return out;
  // The mandate status is tested in the join and not in WHERE, which would drop customers without
  // an active mandate.
  for (const auto& row : db.query(
           "SELECT c.`id`, c.`customer_number`, c.`first_name`, c.`last_name`, c.`company_name`, m.`account_holder`, "
           "m.`iban`, m.`bic` FROM `customers` c LEFT JOIN `customer_sepa_mandates` m ON m.`customer_id` = c.`id` "
           "AND m.`status` = 'active' WHERE c.`is_active` = 1 AND (" +
               bed + ") ORDER BY c.`company_name`, c.`last_name`, c.`first_name` LIMIT 10",
           p)) {
    UeberweisungsKunde k;
    k.ID = row.get<int64_t>(0);
    k.Nummer = db::textOderLeer(row, 1);
    k.Vorname = db::textOderLeer(row, 2);
    k.Nachname = db::textOderLeer(row, 3);
    k.Firma = db::textOderLeer(row, 4);
    k.Kontoinhaber = db::textOderLeer(row, 5);
    k.IBAN = db::textOderLeer(row, 6);
    k.BIC = db::textOderLeer(row, 7);
    out.push_back(std::move(k));
  }
  return out;
}

// Gives nothing for an empty condition and, like the transfer search, leaves blocked customers in.
std::vector<int64_t> VersandempfaengerKundenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter) {
  auto [bed, p] = db::woerterBedingung(
      {"c.`customer_number`", "c.`company_name`", "c.`first_name`", "c.`last_name`", "c.`email`"}, woerter);
  std::vector<int64_t> ids;
  if (bed.empty()) return ids;
  for (const auto& row : db.query("SELECT c.`id` FROM `customers` c WHERE c.`is_active` = 1 AND (" + bed +
                                      ") ORDER BY c.`company_name`, c.`last_name`, c.`first_name` LIMIT 8",
                                  p))
    ids.push_back(row.get<int64_t>(0));
  return ids;
}

// A known customer with blank names yields "", which callers can tell from the empty optional of
// an unknown id.
std::optional<std::string> KundenNameZu(const db::DB& db, int64_t kundeID) {
  auto row = db.queryOpt("SELECT `company_name`, `first_name`, `last_name` FROM `customers` WHERE `id` = ?", {kundeID});
  if (!row) return std::nullopt;
  std::string name = trim(db::textOderLeer(*row, 0));
  // The outer trim removes the joining blank when one part is missing: "" and "Meier" give
  // "Meier".
  if (name.empty()) name = trim(trim(db::textOderLeer(*row, 1)) + " " + trim(db::textOderLeer(*row, 2)));
  return name;
}

bool KundeVorhanden(const db::DB& db, int64_t kundeID) {
  return db.queryOpt("SELECT 1 FROM `customers` WHERE `id` = ?", {kundeID}).has_value();
}

// The comma is set only between two present parts: "Meier" and "Erika" give "Meier, Erika", a
// first name alone gives "Erika". The customer number is the last resort and is returned
// untrimmed.
std::optional<std::string> KundeFuerVorgang(const db::DB& db, int64_t kundeID) {
  auto row = db.queryOpt(
      "SELECT `company_name`, `first_name`, `last_name`, `customer_number` FROM `customers` WHERE `id` = ?", {kundeID});
  if (!row) return std::nullopt;
  const std::string firma = trim(row->opt<std::string>(0).value_or(""));
  if (!firma.empty()) return firma;
  std::string name = trim(row->opt<std::string>(2).value_or(""));
  const std::string vor = trim(row->opt<std::string>(1).value_or(""));
  if (!vor.empty()) name += (name.empty() ? "" : ", ") + vor;
  return name.empty() ? row->get<std::string>(3) : name;
}

// Lists with equal names come in no fixed order, as name is the only sort key.
std::vector<Preisliste> Preislisten(const db::DB& db) {
  std::vector<Preisliste> out;
  for (const auto& row : db.query("SELECT `id`, `name` FROM `price_lists` ORDER BY `name` ASC"))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1)});
  return out;
}

}  // namespace kh::betriebe
