#include "betriebe/belege/suchtreffer.h"

#include "betriebe/belege/nummernteile.h"

#include "db/inliste.h"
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

namespace {

// A customer or billing address named by more than this many rows makes
// its invoices more than a page of hits can need: the invoices are then
// walked newest first instead of read by their customers.
constexpr int kKandidatenHoechstens = 50;

// The ids of the first statement's rows, at most `grenze` + 1 of them.
std::vector<int64_t> idsVon(const db::DB& db, const std::string& sql, const db::Params& p, int grenze) {
  std::vector<int64_t> out;
  for (const auto& r : db.query(sql + " LIMIT " + std::to_string(grenze + 1), p)) out.push_back(r.get<int64_t>(0));
  return out;
}

}  // namespace

std::vector<OffenerBelegTreffer> OffeneRechnungenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter,
                                                            const BetriebFreigabe& erlaubt) {
  const bool maria = db.isMariaDB();
  const std::string shopNr =
      "(SELECT MAX(CASE WHEN so.`external_number` IS NULL OR so.`external_number` = '' THEN so.`external_id` ELSE "
      "so.`external_number` END) FROM `shop_orders` so WHERE so.`document_id` = d.`id`)";
  auto [bed, p] = db::woerterBedingung({"d.`document_number`", "c.`company_name`", "c.`first_name`", "c.`last_name`",
                                        "ba.`company`", "ba.`last_name`", shopNr},
                                       woerter);
  std::vector<OffenerBelegTreffer> out;
  if (bed.empty()) return out;
  const std::string offen = "d.`is_locked` = 1 AND d.`document_type` = 'invoice' AND d.`status` IN ('open', 'sent', "
                            "'partially_paid', 'overdue') AND ROUND(" + finance::AusgangOffenSQL("d") + ", 2) > 0.004 AND " +
                            erlaubt.sql("d.`betrieb_id`");
  // The customer and the billing address of d, joined in this order, d
  // first (left to itself MariaDB read every customer's invoices).
  const std::string kunde = std::string(maria ? " STRAIGHT_JOIN" : " CROSS JOIN") +
                            " `customers` c ON c.`id` = d.`customer_id` LEFT JOIN `customer_addresses` ba ON ba.`id` = "
                            "d.`billing_address_id`";
  const std::string reihe = " ORDER BY d.`document_date` DESC, d.`id` DESC LIMIT 15";
  const std::string offenKurz = "k.`document_type` = 'invoice' AND k.`is_locked` = 1 AND k.`status` IN ('open', "
                                "'sent', 'partially_paid', 'overdue')";
  // The hits first, their ids only and at most a page of them; their
  // details after, by id. A hit holds the first word in its number, its
  // customer's name, its billing address or its shop order: the customers
  // and addresses that hold it are read first (the customers' trigram
  // index on SQLite). While they are few, the candidates are their open
  // invoices (by the index of customer and state), the open invoices whose
  // number or shop order holds the word and those of the addresses, so
  // that the cost follows the hits; when they are many, the invoices of
  // each business are walked newest first until a page is found, which
  // then comes at once. (Taking every invoice of every customer that holds
  // the word read them all, paid ones included, to show 15.) The numbers
  // that hold it are candidates alike, read from the kept parts of the
  // numbers; many of them make a walk as many customers do.
  const std::string& wort = woerter.front();
  const std::string muster = "%" + wort + "%";
  std::vector<int64_t> kunden, anschriften;
  const auto kundenIndex = maria ? std::nullopt : db::suchindexAnfrage(false, wort);
  if (kundenIndex)
    kunden = idsVon(db, "SELECT `rowid` FROM `customers_suche` WHERE `customers_suche` MATCH ?", {*kundenIndex},
                    kKandidatenHoechstens);
  else
    kunden = idsVon(db, "SELECT `id` FROM `customers` WHERE `company_name` LIKE ? OR `first_name` LIKE ? OR "
                        "`last_name` LIKE ?",
                    {muster, muster, muster}, kKandidatenHoechstens);
  if (int(kunden.size()) <= kKandidatenHoechstens)
    anschriften = idsVon(db, "SELECT `id` FROM `customer_addresses` WHERE `company` LIKE ? OR `last_name` LIKE ?",
                         {muster, muster}, kKandidatenHoechstens);
  // The documents whose number holds it, by the index of the numbers'
  // parts, as far as the bound (none: no index takes the word).
  std::optional<std::vector<int64_t>> nummern;
  const bool wenigeNamen =
      int(kunden.size()) <= kKandidatenHoechstens && int(anschriften.size()) <= kKandidatenHoechstens;
  if (wenigeNamen) nummern = BelegeMitNummernteil(db, wort, kKandidatenHoechstens);
  std::vector<int64_t> treffer;
  if (wenigeNamen && (!nummern || int(nummern->size()) <= kKandidatenHoechstens)) {
    db::Params kp;
    std::string kandidaten;
    const auto teil = [&](const std::string& sql) { kandidaten += (kandidaten.empty() ? "" : " UNION ") + sql; };
    if (!nummern) {
      teil("SELECT k.`id` FROM `documents` k WHERE k.`document_number` LIKE ?");
      kp.emplace_back(muster);
    } else if (!nummern->empty()) {
      teil("SELECT k.`id` FROM `documents` k WHERE k.`id` IN (" + db::inListe(*nummern, kp) + ")");
    }
    // Each by its index, named: statistics that make a customer's invoices
    // look like most of the table must not make it read them all.
    const auto index = [&](const char* sqlite, const char* mariadb) {
      return maria ? std::string(" FORCE INDEX (`") + mariadb + "`)" : std::string(" INDEXED BY `") + sqlite + "`";
    };
    if (!kunden.empty()) {
      teil("SELECT k.`id` FROM `documents` k" + index("idx_documents_kunde_offen", "idx_documents_kunde_offen") +
           " WHERE k.`customer_id` IN (" + db::inListe(kunden, kp) + ") AND " + offenKurz);
    }
    if (!anschriften.empty()) {
      teil("SELECT k.`id` FROM `documents` k" +
           index("idx_documents_rechnungsanschrift", "fk_documents_billing_address") + " WHERE k.`billing_address_id` IN (" +
           db::inListe(anschriften, kp) + ") AND " + offenKurz);
    }
    teil("SELECT so.`document_id` AS `id` FROM `shop_orders` so WHERE so.`external_number` LIKE ? OR "
         "so.`external_id` LIKE ?");
    kp.emplace_back(muster);
    kp.emplace_back(muster);
    // The candidates' placeholders come first, the words' after them.
    db::Params alle = kp;
    alle.insert(alle.end(), p.begin(), p.end());
    // From the candidates to their documents: MariaDB joins them in this
    // order; SQLite looks the documents up by the list of candidates (joined,
    // it filtered by a Bloom filter it first built over every document).
    std::string sql;
    if (maria) {
      sql = "SELECT d.`id` FROM (" + kandidaten + ") kand STRAIGHT_JOIN `documents` d ON d.`id` = kand.`id`" + kunde +
            " WHERE (" + bed + ") AND " + offen + reihe;
    } else {
      sql = "SELECT d.`id` FROM `documents` d" + kunde + " WHERE d.`id` IN (SELECT kand.`id` FROM (" + kandidaten +
            ") kand) AND (" + bed + ") AND " + offen + reihe;
    }
    for (const auto& r : db.query(sql, alle)) treffer.push_back(r.get<int64_t>(0));
  } else {
    // Many customers or numbers hold the word: each business's invoices newest first
    // by the index of business, kind and date, as far as a page of hits
    // reaches, then the newest page of them all.
    std::vector<int64_t> betriebe;
    for (const auto& r : db.query("SELECT b.`id` FROM `betriebe` b WHERE " + erlaubt.sql("b.`id`")))
      betriebe.push_back(r.get<int64_t>(0));
    std::string je;
    db::Params jp;
    const std::string index = maria ? " FORCE INDEX (`idx_documents_liste`)" : " INDEXED BY `idx_documents_liste`";
    for (int64_t b : betriebe) {
      je += std::string(je.empty() ? "" : " UNION ALL ") + "SELECT t.`id`, t.`document_date` FROM (SELECT d.`id`, "
            "d.`document_date` FROM `documents` d" + index + kunde + " WHERE d.`betrieb_id` = ? AND d.`document_type` = 'invoice' AND (" + bed + ") AND " +
            offen + " ORDER BY d.`document_date` DESC, d.`id` DESC LIMIT 15) t";
      jp.emplace_back(b);
      jp.insert(jp.end(), p.begin(), p.end());
    }
    if (!je.empty())
      for (const auto& r : db.query("SELECT u.`id` FROM (" + je + ") u ORDER BY u.`document_date` DESC, u.`id` DESC "
                                    "LIMIT 15",
                                    jp))
        treffer.push_back(r.get<int64_t>(0));
  }
  if (treffer.empty()) return out;
  db::Params ip;
  const std::string ids = db::inListe(treffer, ip);
  for (const auto& row : db.query(
           "SELECT d.`id`, d.`document_number`, d.`total_gross`, COALESCE(d.`paid_amount`, 0), d.`currency`, "
           "ROUND(" + finance::AusgangOffenSQL("d") + ", 2), c.`company_name`, c.`first_name`, c.`last_name`, ba.`company`, ba.`first_name`, ba.`last_name`, " +
               shopNr +
               ", d.`document_date`, (SELECT MAX(so.`order_date`) FROM `shop_orders` so WHERE so.`document_id` = "
               "d.`id`) FROM `documents` d" + kunde + " WHERE d.`id` IN (" + ids + ") ORDER BY d.`document_date` "
               "DESC, d.`id` DESC",
           ip)) {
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
