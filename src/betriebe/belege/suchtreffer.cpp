#include "betriebe/belege/suchtreffer.h"

#include "db/suchindex.h"
#include "db/woertersuche.h"
#include "finance/ausgang_offen.h"

namespace kh::betriebe {

std::vector<OffenerBelegTreffer> OffeneGutschriftenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter,
                                                              const BetriebFreigabe& erlaubt) {
  auto [bed, p] = db::woerterBedingung({"d.`document_number`", "k.`company`", "k.`last_name`"}, woerter);
  std::vector<OffenerBelegTreffer> out;
  if (bed.empty()) return out;
  // MariaDB joins texts with CONCAT; || is OR there.
  const std::string person =
      db.isMariaDB() ? "CONCAT(COALESCE(TRIM(k.`first_name`), ''), ' ', COALESCE(TRIM(k.`last_name`), ''))"
                     : "COALESCE(TRIM(k.`first_name`), '') || ' ' || COALESCE(TRIM(k.`last_name`), '')";
  for (const auto& row : db.query(
           "SELECT d.`id`, d.`document_number`, CASE WHEN TRIM(COALESCE(k.`company`, '')) <> '' THEN "
           "TRIM(k.`company`) ELSE TRIM(" +
               person +
               ") END, d.`total_gross`, COALESCE(d.`paid_amount`, 0), d.`document_date` FROM `documents` d LEFT "
               "JOIN `contacts` k ON k.`id` = d.`contact_id` WHERE (" +
               bed + ") AND " + erlaubt.sql("d.`betrieb_id`") +
               " AND d.`document_type` = 'self_billing' AND d.`is_locked` = 1 AND d.`status` NOT IN ('draft', "
               "'cancelled', 'paid', 'refunded') AND ROUND(ABS(d.`total_gross`) - COALESCE(d.`paid_amount`, 0), 2) > "
               "0.004 ORDER BY d.`document_date` DESC, d.`id` DESC LIMIT 15",
           p)) {
    OffenerBelegTreffer t;
    t.ID = row.get<int64_t>(0);
    t.Nummer = db::textOderLeer(row, 1);
    t.Kontakt = db::textOderLeer(row, 2);
    t.Brutto = row.get<double>(3);
    t.Bezahlt = row.get<double>(4);
    t.Datum = db::textOderLeer(row, 5);
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<OffenerBelegTreffer> OffeneRechnungenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter,
                                                            const BetriebFreigabe& erlaubt) {
  const std::string shopNr =
      "(SELECT MAX(CASE WHEN so.`external_number` IS NULL OR so.`external_number` = '' THEN so.`external_id` ELSE "
      "so.`external_number` END) FROM `shop_orders` so WHERE so.`document_id` = d.`id`)";
  auto [bed, p] = db::woerterBedingung({"d.`document_number`", "c.`company_name`", "c.`first_name`", "c.`last_name`",
                                        "ba.`company`", "ba.`last_name`", shopNr},
                                       woerter);
  std::vector<OffenerBelegTreffer> out;
  if (bed.empty()) return out;
  // The candidates by index, the LIKEs keep the answer: on SQLite the
  // documents whose number, whose customer's name (the trigram indexes, any
  // part of three characters) or whose billing address or shop order holds
  // the first word long enough for them; without such a word the open
  // invoices by their kept figure's index. MariaDB's word index would miss a
  // part inside a word: there the documents whose number (read from the
  // number's index alone), whose customer, billing address or shop order
  // holds the first word, read before the documents (left to itself it read
  // every open invoice with its customer and address for the LIKEs).
  std::string kandidaten = " AND " + finance::AusgangOffenBedingungSQL("d", true);
  std::string von = "`documents` d JOIN `customers` c ON c.`id` = d.`customer_id`";
  db::Params kp;
  if (db.isMariaDB()) {
    const auto [nr, np] = db::woerterBedingung({"k.`document_number`"}, {woerter.front()});
    const auto [kunde, kup] =
        db::woerterBedingung({"kk.`company_name`", "kk.`first_name`", "kk.`last_name`"}, {woerter.front()});
    const auto [an, ap] = db::woerterBedingung({"a.`company`", "a.`last_name`"}, {woerter.front()});
    const auto [so, sp] = db::woerterBedingung({"so.`external_number`", "so.`external_id`"}, {woerter.front()});
    von = "(SELECT k.`id` FROM `documents` k WHERE " + nr +
          " UNION SELECT k.`id` FROM `customers` kk JOIN `documents` k ON k.`customer_id` = kk.`id` WHERE " + kunde +
          " UNION SELECT k.`id` FROM `customer_addresses` a JOIN `documents` k ON k.`billing_address_id` = a.`id` "
          "WHERE " + an + " UNION SELECT so.`document_id` FROM `shop_orders` so WHERE " + so +
          ") kand STRAIGHT_JOIN `documents` d ON d.`id` = kand.`id` STRAIGHT_JOIN `customers` c ON c.`id` = "
          "d.`customer_id`";
    // The candidates' placeholders come first: they stand in the FROM.
    for (const auto* teil : {&sp, &ap, &kup, &np}) p.insert(p.begin(), teil->begin(), teil->end());
  } else {
    for (const auto& w : woerter)
      if (const auto anfrage = db::suchindexAnfrage(false, w)) {
        kandidaten += " AND d.`id` IN (SELECT t.`id` FROM (SELECT `rowid` AS `id` FROM `documents_suche` WHERE "
                      "`documents_suche` MATCH ? UNION SELECT k.`id` FROM `documents` k WHERE k.`customer_id` IN "
                      "(SELECT `rowid` FROM `customers_suche` WHERE `customers_suche` MATCH ?) UNION SELECT k.`id` "
                      "FROM `documents` k WHERE k.`billing_address_id` IN (SELECT a.`id` FROM `customer_addresses` a "
                      "WHERE a.`company` LIKE ? OR a.`last_name` LIKE ?) UNION SELECT so.`document_id` FROM "
                      "`shop_orders` so WHERE so.`external_number` LIKE ? OR so.`external_id` LIKE ?) t)";
        kp = {*anfrage, *anfrage, "%" + w + "%", "%" + w + "%", "%" + w + "%", "%" + w + "%"};
        break;
      }
  }
  p.insert(p.end(), kp.begin(), kp.end());
  for (const auto& row : db.query(
           "SELECT d.`id`, d.`document_number`, d.`total_gross`, COALESCE(d.`paid_amount`, 0), d.`currency`, "
           "ROUND(" + finance::AusgangOffenSQL("d") + ", 2), c.`company_name`, c.`first_name`, c.`last_name`, ba.`company`, ba.`first_name`, ba.`last_name`, " +
               shopNr +
               ", d.`document_date`, (SELECT MAX(so.`order_date`) FROM `shop_orders` so WHERE so.`document_id` = "
               "d.`id`) FROM " + von + " LEFT JOIN "
               "`customer_addresses` ba ON ba.`id` = d.`billing_address_id` WHERE (" +
               bed + ") AND " + erlaubt.sql("d.`betrieb_id`") +
               " AND d.`is_locked` = 1 AND d.`document_type` = 'invoice' AND d.`status` IN ('open', 'sent', "
               "'partially_paid', 'overdue') AND ROUND(" + finance::AusgangOffenSQL("d") + ", 2) > 0.004" +
               kandidaten + " ORDER BY d.`document_date` DESC, d.`id` DESC LIMIT 15",
           p)) {
    OffenerBelegTreffer t;
    t.ID = row.get<int64_t>(0);
    t.Nummer = db::textOderLeer(row, 1);
    t.Brutto = row.get<double>(2);
    t.Bezahlt = row.get<double>(3);
    t.Waehrung = db::textOderLeer(row, 4);
    t.Offen = row.opt<double>(5).value_or(0);
    t.KundeFirma = db::textOderLeer(row, 6);
    t.KundeVorname = db::textOderLeer(row, 7);
    t.KundeNachname = db::textOderLeer(row, 8);
    t.AnschriftFirma = db::textOderLeer(row, 9);
    t.AnschriftVorname = db::textOderLeer(row, 10);
    t.AnschriftNachname = db::textOderLeer(row, 11);
    t.Bestellnummer = db::textOderLeer(row, 12);
    t.Datum = db::textOderLeer(row, 13);
    t.Bestelldatum = db::textOderLeer(row, 14);
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<int64_t> BetriebDesBelegs(const db::DB& db, int64_t belegID) {
  auto row = db.queryOpt("SELECT `betrieb_id` FROM `documents` WHERE `id` = ?", {belegID});
  if (!row) return std::nullopt;
  return row->opt<int64_t>(0).value_or(0);
}

}  // namespace kh::betriebe
