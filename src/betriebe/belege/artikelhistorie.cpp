/*
 * Reads the invoice and credit note lines of one article in two ways: what a single customer
 * bought, as sums and newest lines, and where the article was sold at all, as a count and pages.
 * Each way has its own shared FROM and WHERE text, to which the functions add columns, order and
 * limits. The ids must be bound in the order of the placeholders in that text. The two conditions
 * differ: the customer history leaves cancelled documents out, while the sales list takes locked
 * documents and marks the cancelled ones. Every read is limited to the businesses that erlaubt
 * lets through.
 */
#include "betriebe/belege/artikelhistorie.h"

#include "db/woertersuche.h"

namespace kh::betriebe {

namespace {

// The joins and the condition shared by the three reads; with the project
// join for the lines. The ids are bound as article, customer.
std::string historieVon(const BetriebFreigabe& erlaubt, bool mitProjekt) {
  // The product is joined by its id alone, so its number is at hand for every line; an unknown
  // article gives no rows. The number counts only where no variant row is found: a line linked to
  // another product's variant does not match, even with the same number. Empty numbers are shut
  // out, or lines without a number would match a product without one. The callers bind no values
  // for the condition from erlaubt.
  return std::string(
             " FROM `document_items` i JOIN `documents` d ON d.`id` = i.`document_id` LEFT JOIN `product_variants` v "
             "ON v.`id` = i.`variant_id` JOIN `products` p ON p.`id` = ?") +
         (mitProjekt ? " LEFT JOIN `erp_projects` pr ON pr.`id` = d.`project_id`" : "") +
         " WHERE d.`customer_id` = ? AND d.`document_type` IN ('invoice', 'credit_note') AND d.`status` NOT IN "
         "('draft', 'cancelled') AND d.`cancelled_by_document_id` IS NULL AND COALESCE(i.`item_type`, 'normal') <> "
         "'discount' AND (v.`product_id` = p.`id` OR (v.`id` IS NULL AND COALESCE(i.`sku`, '') <> '' AND i.`sku` = "
         "p.`sku`)) AND " +
         erlaubt.sql("d.`betrieb_id`");
}

// Factor for the sums: an invoice line of 5 and a credit note line of 2 add up to 3.
const char* const kVorzeichen = "CASE WHEN d.`document_type` = 'credit_note' THEN -1 ELSE 1 END";

// NULL reads as 0.
double zahl(const db::Row& row, size_t i) { return row.opt<double>(i).value_or(0); }

}  // namespace

ArtikelHistorieSumme ArtikelHistorieImJahr(const db::DB& db, int64_t kunde, int64_t artikel, int jahr,
                                           const BetriebFreigabe& erlaubt) {
  // Placeholders run article, customer, first day, last day; both days are included. A document
  // with two lines of the article counts once. Documents without a date drop out here, though
  // ArtikelHistorieGesamt counts them.
  auto row = db.queryRow(std::string("SELECT COALESCE(SUM(i.`quantity` * ") + kVorzeichen +
                             "), 0), COALESCE(SUM(i.`line_net` * " + kVorzeichen + "), 0), COUNT(DISTINCT d.`id`)" +
                             historieVon(erlaubt, false) + " AND d.`document_date` BETWEEN ? AND ?",
                         {artikel, kunde, std::to_string(jahr) + "-01-01", std::to_string(jahr) + "-12-31"});
  ArtikelHistorieSumme s;
  s.Menge = zahl(row, 0);
  s.Netto = zahl(row, 1);
  s.Belege = row.get<int64_t>(2);
  return s;
}

ArtikelHistorieSumme ArtikelHistorieGesamt(const db::DB& db, int64_t kunde, int64_t artikel,
                                           const BetriebFreigabe& erlaubt) {
  // The columns stand in another order than in ArtikelHistorieImJahr, with the document count
  // first. Without any rows MIN is NULL and ErsterKauf becomes "". Credit notes take part in MIN
  // as well.
  auto row = db.queryRow(std::string("SELECT COUNT(DISTINCT d.`id`), MIN(d.`document_date`), COALESCE(SUM(i.`quantity` * ") +
                             kVorzeichen + "), 0), COALESCE(SUM(i.`line_net` * " + kVorzeichen + "), 0)" +
                             historieVon(erlaubt, false),
                         {artikel, kunde});
  ArtikelHistorieSumme s;
  s.Belege = row.get<int64_t>(0);
  s.ErsterKauf = db::textOderLeer(row, 1);
  s.Menge = zahl(row, 2);
  s.Netto = zahl(row, 3);
  return s;
}

std::vector<ArtikelHistorieZeile> LetzteZeilenMitArtikel(const db::DB& db, int64_t kunde, int64_t artikel,
                                                         const BetriebFreigabe& erlaubt) {
  std::vector<ArtikelHistorieZeile> out;
  // The limit counts lines, not documents: one invoice with three lines of the article takes three
  // of the ten places. The ids break ties between documents of the same date. Quantities and
  // amounts come as stored, without kVorzeichen, so Typ has to tell a credit note.
  for (const auto& row : db.query("SELECT d.`id`, d.`document_number`, d.`document_date`, d.`document_type`, "
                                  "pr.`project_number`, pr.`name`, i.`quantity`, i.`unit_price_net`, i.`line_net`" +
                                      historieVon(erlaubt, true) +
                                      " ORDER BY d.`document_date` DESC, d.`id` DESC, i.`id` DESC LIMIT 10",
                                  {artikel, kunde})) {
    ArtikelHistorieZeile z;
    z.BelegID = row.get<int64_t>(0);
    z.Nummer = db::textOderLeer(row, 1);
    z.Datum = db::textOderLeer(row, 2);
    z.Typ = db::textOderLeer(row, 3);
    z.Projektnummer = db::textOderLeer(row, 4);
    z.Projektname = db::textOderLeer(row, 5);
    z.Menge = zahl(row, 6);
    z.Einzelpreis = zahl(row, 7);
    z.Netto = zahl(row, 8);
    out.push_back(std::move(z));
  }
  return out;
}

namespace {

// Takes the article id three times. Unlike in historieVon, the number counts even if the line is
// linked to some variant, and the variants' numbers count too. Customers are joined loosely, so a
// sale without a customer row stays in the list.
constexpr const char* kVerkaufFilter =
    " FROM `document_items` di JOIN `documents` d ON d.`id` = di.`document_id` "
    "LEFT JOIN `product_variants` pv ON pv.`id` = di.`variant_id` "
    "LEFT JOIN `customers` c ON c.`id` = d.`customer_id` "
    "WHERE d.`document_type` IN ('invoice', 'credit_note') AND d.`is_locked` = 1 "
    "AND (pv.`product_id` = ? OR (COALESCE(di.`sku`, '') <> '' AND di.`sku` IN ("
    "SELECT p.`sku` FROM `products` p WHERE p.`id` = ? UNION "
    "SELECT v.`sku` FROM `product_variants` v WHERE v.`product_id` = ?)))";

}  // namespace

// Uses the same condition as VerkaeufeDesArtikels, so the count fits the pages; a change to one
// filter must reach both.
int64_t VerkaeufeDesArtikelsZaehlen(const db::DB& db, int64_t artikel, const BetriebFreigabe& erlaubt) {
  return db
      .queryRow(std::string("SELECT COUNT(*)") + kVerkaufFilter + " AND " + erlaubt.sql("d.`betrieb_id`"),
                {artikel, artikel, artikel})
      .get<int64_t>(0);
}

std::vector<ArtikelVerkaufZeile> VerkaeufeDesArtikels(const db::DB& db, int64_t artikel, const BetriebFreigabe& erlaubt,
                                                      int64_t limit, int64_t offset) {
  std::vector<ArtikelVerkaufZeile> out;
  // Limit 50 with offset 100 gives rows 101 to 150. The line id at the end of the order makes it
  // unambiguous; without it, rows that tie could show up on two pages or on none.
  for (const auto& row : db.query(
           std::string("SELECT d.`id`, d.`document_number`, COALESCE(d.`document_date`, ''), d.`document_type`, "
                       "CASE WHEN d.`status` = 'cancelled' THEN 1 ELSE 0 END, COALESCE(d.`customer_id`, 0), "
                       "COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), COALESCE(c.`last_name`, ''), "
                       "di.`quantity`, COALESCE(di.`unit_code`, ''), di.`unit_price_net`, di.`line_net`") +
               kVerkaufFilter + " AND " + erlaubt.sql("d.`betrieb_id`") +
               " ORDER BY d.`document_date` DESC, d.`id` DESC, di.`position` ASC, di.`id` ASC LIMIT ? OFFSET ?",
           {artikel, artikel, artikel, limit, offset})) {
    ArtikelVerkaufZeile z;
    z.DocumentID = row.get<int64_t>(0);
    z.DocumentNumber = row.get<std::string>(1);
    z.DocumentDate = row.get<std::string>(2);
    z.DocumentType = row.get<std::string>(3);
    // Quantity and amounts keep their stored sign for cancelled documents and credit notes alike,
    // so whoever adds them up must look at Cancelled and DocumentType.
    z.Cancelled = row.get<int64_t>(4) == 1;
    z.CustomerID = row.get<int64_t>(5);
    z.CustomerCompany = row.get<std::string>(6);
    z.CustomerFirstName = row.get<std::string>(7);
    z.CustomerLastName = row.get<std::string>(8);
    z.Quantity = row.get<double>(9);
    z.UnitCode = row.get<std::string>(10);
    z.UnitPriceNet = row.get<double>(11);
    z.LineNet = row.get<double>(12);
    out.push_back(std::move(z));
  }
  return out;
}

}  // namespace kh::betriebe
