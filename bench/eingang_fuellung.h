/*
 * Fills a database mostly with INSERT ... SELECT over a run of numbers, so that the values of a
 * row are worked out from its counter s.i. One transaction writes suppliers, suggestions, invoices
 * and positions in that order, because later rows refer to ids of earlier ones. The mailbox
 * follows, then a second transaction that puts each mail on disk and records its path and hash.
 * Helpers that take db build the SQL fragments.
 */
#pragma once
// Incoming invoices for bench/eingangsseiten.sh, filled in SQL: N invoices
// of the first business and N/5 of a second one over three years and 200
// suppliers (half with a booking suggestion, a tenth with an expense
// account on the invoice), every 1000th with "Auftrag 4711" in its
// reference; one invoice of the first business with 50 positions; one
// mailbox of the first business with 50 fetched mails of 1 MB each on disk
// (correct hashes), each with a PDF attachment that became an invoice.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/strings.h"
#include "db/db.h"
#include "fuellsql.h"

// zweiterBetrieb repeats the id passed in; rechnung50 is the id of the newly inserted invoice with
// 50 positions.
struct EingangFuellung {
  int64_t zweiterBetrieb = 0;
  int64_t rechnung50 = 0;
};

// Expects the schema, both businesses and the chart of accounts to exist, and no contacts yet. The
// second business's share is a whole-number division: n = 1000 gives 1000 and 200 invoices. Mails
// are written beneath uploads.
inline EingangFuellung eingangFuellen(const kh::db::DB& db, int64_t erster, int64_t zweiter, long n,
                                      const std::string& uploads) {
  EingangFuellung out;
  out.zweiterBetrieb = zweiter;
  // A missing account yields 0 instead of ending the filling.
  auto konto = [&](const char* nr) {
    auto r = db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {std::string(nr)});
    return r ? r->get<int64_t>(0) : int64_t(0);
  };
  // The first account goes on invoices, the second into the suggestions, so the two sources can be
  // told apart on a page.
  const int64_t aufwand = konto("4930"), zweitesAufwand = konto("4910");
  db.transaction([&](kh::db::Tx& tx) {
    // 200 suppliers with creditor numbers; the first half has a suggestion in each business.
    tx.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `creditor_number`, "
            "`contact_type`) SELECT " +
            verbunden(db, {"'L-'", "s.i"}) + ", '', " + verbunden(db, {"'Lieferant '", "s.i"}) + ", " +
            verbunden(db, {"'Lieferant '", "s.i", "' GmbH'"}) + ", " + verbunden(db, {"'7'", "s.i + 10000"}) +
            ", 'supplier' FROM " + zaehler(db, 1, 200));
    // Supplier k is addressed below as ersterKontakt + k - 1. This needs the suppliers to be the
    // oldest contacts and their ids to follow each other without gaps.
    const int64_t ersterKontakt = tx.queryRow("SELECT MIN(`id`) FROM `contacts`").get<int64_t>(0);
    for (int64_t b : {erster, zweiter})
      tx.exec("INSERT INTO `vendor_mappings` (`betrieb_id`, `vendor_name`, `vendor_vat_id`, "
              "`main_db_expense_account_id`, `contact_id`) SELECT ?, " +
                  verbunden(db, {"'Lieferant '", "s.i", "' GmbH'"}) + ", " +
                  verbunden(db, {"'DE1'", "s.i + 10000000"}) + ", ?, ? + s.i - 1 FROM " + zaehler(db, 1, 100),
              {b, zweitesAufwand, ersterKontakt});
    // Of 20 invoices in a row, 1 is cancelled, 4 are new, 2 checked, 6 booked and 7 paid. The paid
    // ones have remainders 13 to 19, and the paid_amount condition `s.i % 20 > 12` has to match
    // that.
    const char* status =
        "CASE s.i % 20 WHEN 0 THEN 'cancelled' WHEN 1 THEN 'new' WHEN 2 THEN 'new' WHEN 3 THEN 'new' WHEN 4 THEN "
        "'new' WHEN 5 THEN 'checked' WHEN 6 THEN 'checked' WHEN 7 THEN 'booked' WHEN 8 THEN 'booked' WHEN 9 THEN "
        "'booked' WHEN 10 THEN 'booked' WHEN 11 THEN 'booked' WHEN 12 THEN 'booked' ELSE 'paid' END";
    for (auto [b, anzahl, praefix] : {std::tuple{erster, n, "ER-"}, std::tuple{zweiter, n / 5, "ZR-"}}) {
      // Days stop at 28, so each date exists in every month: s.i = 37 gives 2025-02-10. Year,
      // month and day repeat together every 84 rows, so many invoices share a date.
      const std::string datum = verbunden(
          db, {"2024 + s.i % 3", "'-'", zweistellig(db, "1 + s.i % 12"), "'-'", zweistellig(db, "1 + s.i % 28")});
      // Name, VAT id and contact all use s.i % 200 and must keep doing so to mean the same
      // supplier. Row 913 of the first business is ER-100913 from supplier 114: net 113, tax
      // 21.47, gross 134.47, and paid, as 913 % 20 is 13. An expense account falls on remainders 0
      // and 10 of 20 only, so on cancelled and booked invoices.
      tx.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `vendor_vat_id`, `vendor_iban`, "
              "`invoice_number`, `invoice_date`, `due_date`, `total_net`, `total_tax`, `total_gross`, `reference`, "
              "`source_format`, `status`, `contact_id`, `main_db_expense_account_id`, `paid_amount`) SELECT ?, " +
                  verbunden(db, {"'Lieferant '", "1 + s.i % 200", "' GmbH'"}) + ", " +
                  verbunden(db, {"'DE1'", "10000001 + s.i % 200"}) + ", " +
                  verbunden(db, {"'DE8937040044053201'", zweistellig(db, "s.i % 100")}) + ", " +
                  verbunden(db, {"'" + std::string(praefix) + "'", "s.i + 100000"}) + ", " + datum + ", " + datum +
                  ", 100 + s.i % 900, ROUND((100 + s.i % 900) * 0.19, 2), ROUND((100 + s.i % 900) * 1.19, 2), "
                  "CASE WHEN s.i % 1000 = 7 THEN 'Auftrag 4711' ELSE " +
                  verbunden(db, {"'Bestellung '", "s.i % 5000"}) +
                  " END, CASE WHEN s.i % 3 = 0 THEN 'xrechnung_cii' ELSE 'pdf' END, " + status +
                  ", ? + s.i % 200, CASE WHEN s.i % 10 = 0 THEN ? ELSE NULL END, CASE WHEN s.i % 20 > 12 THEN "
                  "ROUND((100 + s.i % 900) * 1.19, 2) ELSE 0 END FROM " +
                  zaehler(db, 1, anzahl),
              {b, ersterKontakt, aufwand});
    }
    // The invoice with 50 positions: new, from an XRechnung, one supplier with a suggestion.
    out.rechnung50 =
        tx.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `vendor_vat_id`, `invoice_number`, "
                "`invoice_date`, `due_date`, `total_net`, `total_tax`, `total_gross`, `source_format`, `status`, "
                "`contact_id`, `skonto_pct`, `skonto_days`) VALUES (?, 'Lieferant 1 GmbH', 'DE110000001', 'POS-50', "
                "'2026-03-02', '2026-03-16', 1275, 242.25, 1517.25, 'xrechnung_ubl', 'new', ?, 2, 10)",
                {erster, ersterKontakt})
            .lastInsertId;
    // Quantity times unit price is 25.5 on every line, for example 3 x 8.50 at s.i = 2, and 50
    // lines make the header's 1275. Line tax is rounded per line and adds up to 242.50, while the
    // header has 19 % of the sum, 242.25.
    tx.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `position`, `description`, `quantity`, "
            "`unit_price_net`, `tax_rate`, `line_net`, `line_tax`) SELECT ?, s.i, " +
                verbunden(db, {"'Position '", "s.i", "' Büromaterial und Zubehör'"}) +
                ", 1 + s.i % 3, 25.5 / (1 + s.i % 3), 19, 25.5, 4.85 FROM " + zaehler(db, 1, 50),
            {out.rechnung50});
    // Repeats the net and tax of the invoice header; change them together.
    tx.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`) "
            "VALUES (?, 19, 1275, 242.25)",
            {out.rechnung50});
  });
  // The mailbox and its 50 mails of 1 MB (files first, then their rows).
  const int64_t postfach = db.exec("INSERT INTO `pop3_accounts` (`betrieb_id`, `name`, `host`, `port`, `username`) "
                                   "VALUES (?, 'Rechnungseingang', 'pop.example.test', 995, 'rechnungen')",
                                   {erster})
                               .lastInsertId;
  std::filesystem::create_directories(uploads + "/betriebe/incoming_emails");
  // With the line feed, one line is 1024 bytes.
  std::string zeile(1023, 'x');
  zeile += '\n';
  db.transaction([&](kh::db::Tx& tx) {
    for (int i = 1; i <= 50; ++i) {
      std::string roh = "From: rechnung" + std::to_string(i) + "@lieferant.example\r\nSubject: Rechnung " +
                        std::to_string(i) + "\r\n\r\n";
      while (roh.size() < 1048576) roh += zeile;
      // The loop overshoots because of the mail header, so the text is cut to exactly 1 MiB. This
      // comes before writing and hashing, which both use roh.
      roh.resize(1048576);
      // The stored path starts with "uploads/", while the file goes beneath the directory given by
      // the caller. The parts after that must stay the same in both.
      const std::string pfad = "uploads/betriebe/incoming_emails/bench-" + std::to_string(i) + ".eml";
      // The temporary stream closes the file at the end of this statement. Binary mode keeps line
      // ends as they are, so the bytes on disk match the hash taken from roh.
      std::ofstream(uploads + "/betriebe/incoming_emails/bench-" + std::to_string(i) + ".eml", std::ios::binary)
          << roh;
      char datum[32];
      // The counter serves as the minute, which works up to 59; mail 30 is dated 2026-03-03
      // 09:30:00.
      std::snprintf(datum, sizeof datum, "2026-03-%02d 09:%02d:00", 1 + i % 28, i);
      const int64_t log =
          tx.exec("INSERT INTO `pop3_fetch_log` (`pop3_account_id`, `message_uid`, `subject`, `from_address`, "
                  "`email_date`, `eml_path`, `eml_sha256`, `fetched_at`, `status`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                  "'ok')",
                  {postfach, "uid-" + std::to_string(i), "Rechnung " + std::to_string(i),
                   "rechnung" + std::to_string(i) + "@lieferant.example", std::string(datum), pfad,
                   kh::sha256Hex(roh), std::string(datum)})
              .lastInsertId;
      tx.exec("INSERT INTO `pop3_fetch_attachments` (`pop3_fetch_log_id`, `filename`, `incoming_invoice_id`, "
              "`auto_processed`, `status`) VALUES (?, ?, ?, 1, 'ok')",
              {log, "rechnung-" + std::to_string(i) + ".pdf", out.rechnung50 - i});
    }
  });
  // Comes after both transactions, once all rows are committed.
  db.optimize({"incoming_invoices", "incoming_invoice_items", "contacts", "vendor_mappings", "pop3_fetch_log",
               "pop3_fetch_attachments"});
  return out;
}
