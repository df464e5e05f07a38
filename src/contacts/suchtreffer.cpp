/*
 * Finds contacts by typed words and lists the self-billing credit notes of one contact. Each of
 * the three searches has db::woerterBedingung turn its columns and the words into a condition and
 * the values bound to it, puts that condition into a fixed SELECT over active contacts and reads
 * the rows by column position. An empty condition ends a search before the database is asked.
 * GutschriftenDesKontakts starts from a contact id instead; it logs read errors itself, while the
 * searches let them pass to the caller.
 */
#include "contacts/suchtreffer.h"

#include "common/log.h"
#include "contacts/lieferant.h"
#include "db/woertersuche.h"

namespace kh::contacts {

std::vector<KontaktTreffer> KontakteZuWoertern(const db::DB& db, const std::vector<std::string>& woerter) {
  // The two subqueries join all mandates or further VAT ids of a contact into one text. A JOIN in
  // their place would return a contact once per mandate, and the repeats would use up the LIMIT.
  auto [bed, p] = db::woerterBedingung(
      {"c.`first_name`", "c.`last_name`", "c.`contact_number`", "c.`company`", "c.`trade_name`", "c.`city`",
       "c.`vat_id`", "c.`tax_id`", "c.`iban`", "c.`email`", "c.`creditor_number`", "c.`contact_type`",
       "c.`account_holder`",
       "(SELECT GROUP_CONCAT(m.`sepa_creditor_id`) FROM `contact_sepa_mandates` m WHERE m.`contact_id` = c.`id`)",
       "(SELECT GROUP_CONCAT(v.`vat_id`) FROM `contact_vat_ids` v WHERE v.`contact_id` = c.`id`)"},
      woerter);
  std::vector<KontaktTreffer> out;
  // Without a condition the statement would contain "AND ()", which is no valid SQL, so no words
  // means no hits and not all contacts.
  if (bed.empty()) return out;
  // The brackets around bed keep an OR inside it from reaching past the is_active test. The CASE
  // sorts people without a company among the companies: last name "Meyer" with an empty company
  // stands between "Lang" and "Nord".
  for (const auto& row : db.query(
           "SELECT c.`id`, c.`contact_number`, c.`first_name`, c.`last_name`, c.`company`, c.`city`, c.`trade_name`, "
           "c.`vat_id`, c.`iban`, c.`bic`, c.`creditor_number` FROM `contacts` c WHERE c.`is_active` = 1 AND (" +
               bed +
               ") ORDER BY CASE WHEN c.`company` IS NULL OR c.`company` = '' THEN c.`last_name` ELSE c.`company` "
               "END, c.`last_name`, c.`first_name` LIMIT 15",
           p)) {
    KontaktTreffer t;
    // The indexes follow the order of the SELECT list, so a column added in the middle shifts all
    // that come after it. Kontoinhaber and Bank stay empty here, although the account holder is
    // searched.
    t.ID = row.get<int64_t>(0);
    t.Nummer = db::textOderLeer(row, 1);
    t.Vorname = db::textOderLeer(row, 2);
    t.Nachname = db::textOderLeer(row, 3);
    t.Firma = db::textOderLeer(row, 4);
    t.Ort = db::textOderLeer(row, 5);
    t.Handelsname = db::textOderLeer(row, 6);
    t.UstID = db::textOderLeer(row, 7);
    t.IBAN = db::textOderLeer(row, 8);
    t.BIC = db::textOderLeer(row, 9);
    t.Kreditorennummer = db::textOderLeer(row, 10);
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<KontaktTreffer> UeberweisungsempfaengerZuWoertern(const db::DB& db,
                                                             const std::vector<std::string>& woerter) {
  // Bank details are returned but not searched: typing part of an IBAN finds nothing here, unlike
  // in KontakteZuWoertern.
  auto [bed, p] = db::woerterBedingung({"`first_name`", "`last_name`", "`contact_number`", "`company`"}, woerter);
  std::vector<KontaktTreffer> out;
  if (bed.empty()) return out;
  // This sort uses the company column as it is, so contacts without a company come before those
  // with one instead of being sorted in by last name.
  for (const auto& row : db.query(
           "SELECT `id`, `contact_number`, `first_name`, `last_name`, `company`, `account_holder`, `iban`, `bic`, "
           "`bank_name` FROM `contacts` WHERE `is_active` = 1 AND (" +
               bed + ") ORDER BY `company`, `last_name`, `first_name` LIMIT 10",
           p)) {
    KontaktTreffer t;
    t.ID = row.get<int64_t>(0);
    t.Nummer = db::textOderLeer(row, 1);
    t.Vorname = db::textOderLeer(row, 2);
    t.Nachname = db::textOderLeer(row, 3);
    t.Firma = db::textOderLeer(row, 4);
    t.Kontoinhaber = db::textOderLeer(row, 5);
    t.IBAN = db::textOderLeer(row, 6);
    t.BIC = db::textOderLeer(row, 7);
    t.Bank = db::textOderLeer(row, 8);
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<int64_t> VersandempfaengerZuWoertern(const db::DB& db, const std::vector<std::string>& woerter) {
  auto [bed, p] =
      db::woerterBedingung({"`first_name`", "`last_name`", "`contact_number`", "`company`", "`city`"}, woerter);
  // The order of the ids is the sort order of the hits, so a caller that loads the contacts by id
  // has to keep it.
  std::vector<int64_t> ids;
  if (bed.empty()) return ids;
  for (const auto& row : db.query("SELECT `id` FROM `contacts` WHERE `is_active` = 1 AND (" + bed +
                                      ") ORDER BY `company`, `last_name`, `first_name` LIMIT 8",
                                  p))
    ids.push_back(row.get<int64_t>(0));
  return ids;
}

namespace {

// Reads one amount column, with NULL as 0. Catching the conversion error here keeps the credit
// note in the list; if it got out, GutschriftenDesKontakts would stop at that row.
double gutschriftBetrag(const db::Row& row, size_t i) {
  const db::Value& v = row.at(i);
  if (v.isNull()) return 0;
  try {
    return row.get<double>(i);
  } catch (const std::exception&) {
    return 0;  // a stored amount that is no number counts as none
  }
}

}  // namespace

std::vector<KontaktGutschrift> GutschriftenDesKontakts(const db::DB& db, int64_t contactID,
                                                       const betriebe::BetriebFreigabe& erlaubt) {
  std::vector<KontaktGutschrift> liste;
  if (contactID <= 0) return liste;
  std::vector<db::Row> zeilen;
  try {
    // The filter on the allowed businesses is part of the statement, so rows of other businesses
    // are not even read. The id breaks ties between notes of the same day, which keeps their order
    // the same from call to call.
    zeilen = db.query(
        "SELECT `id`, `document_number`, `document_date`, `due_date`, `status`, `subtotal_net`, `tax_total`, "
        "`total_gross` FROM `documents` WHERE `document_type` = 'self_billing' AND `contact_id` = ? AND " +
            erlaubt.sql("`betrieb_id`") + " ORDER BY `document_date` DESC, `id` DESC",
        {contactID});
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Gutschriften des Kontakts " + std::to_string(contactID) + ": " + e.what());
    return liste;
  }
  for (const auto& row : zeilen) {
    // An unreadable row ends the list instead of being skipped: if the second of three rows fails,
    // the caller gets only the first.
    try {
      KontaktGutschrift g;
      g.ID = row.get<int64_t>(0);
      g.DocumentNumber = row.at(1).isNull() ? "" : row.get<std::string>(1);
      g.DocumentDate = normalizeDate(row.at(2));
      // A missing due date stays nullopt, so the caller can tell it from a date text.
      if (!row.at(3).isNull()) g.DueDate = normalizeDate(row.at(3));
      g.Status = row.get<std::string>(4);
      g.SubtotalNet = gutschriftBetrag(row, 5);
      g.TaxTotal = gutschriftBetrag(row, 6);
      g.TotalGross = gutschriftBetrag(row, 7);
      liste.push_back(std::move(g));
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Gutschrift lesen: ") + e.what());
      return liste;
    }
  }
  return liste;
}

}  // namespace kh::contacts
