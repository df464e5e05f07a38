// The anchor of bench/offene_posten.sh: bare SQL written for the benchmark
// (not the program's statements) that reads what the pages show of their
// rows: the first 50 open invoices of the business by due date, and each
// one's balance on the receivables account from its own postings and its
// payments' postings, found by their source through the bookings' index,
// in a loop on one thread for the given seconds.
//   offene_posten_anker sqlite DBFILE | mariadb HOST:PORT:USER:PASSWORD:NAME SECONDS BETRIEB
// Prints "<rounds per second> <rows> <sum of their open amounts>".
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "anker_db.h"

using namespace kh;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s sqlite FILE|mariadb HOST:PORT:USER:PASSWORD:NAME SECONDS BETRIEB\n", argv[0]);
    return 2;
  }
  db::DB db = ankerDatenbank(argv[1], argv[2]);
  const double sekunden = std::atof(argv[3]);
  const int64_t betrieb = std::atoll(argv[4]);
  const int64_t forderung =
      db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1400'").get<int64_t>(0);
  size_t zeilen = 0;
  double summe = 0;
  const double rate = rundenJeSekunde(sekunden, [&] {
    std::map<int64_t, double> offen;
    std::string ids;
    // The walk of the index in due-date order, named on MariaDB (left to
    // itself it sorted every open invoice for the 50).
    for (const auto& r : db.query(std::string("SELECT `id` FROM `documents`") +
                                      (db.isMariaDB() ? " FORCE INDEX (`idx_documents_faellig_offen`)" : "") +
                                      " WHERE `betrieb_id` = ? AND `document_type` = 'invoice' AND `is_locked` = 1 "
                                      "AND `status` IN ('open', 'sent', 'partially_paid', 'overdue') "
                                      "ORDER BY `due_date`, `id` LIMIT 50",
                                  {betrieb})) {
      offen[r.get<int64_t>(0)] = 0;
      ids += (ids.empty() ? "" : ", ") + std::to_string(r.get<int64_t>(0));
    }
    if (!ids.empty()) {
      const std::string seite = "CASE WHEN b.`debit_account_id` = " + std::to_string(forderung) +
                                " THEN b.`amount` WHEN b.`credit_account_id` = " + std::to_string(forderung) +
                                " THEN -b.`amount` ELSE 0 END";
      // One kind of posting per statement: with the kinds as a list MariaDB
      // read a range of every posting of them instead of the documents'.
      for (const char* art : {"invoice_receivable", "invoice_down_payment_release"})
        for (const auto& r : db.query("SELECT b.`source_id`, SUM(" + seite + ") FROM `bookings` b WHERE b.`source_type` = '" +
                                      art + "' AND b.`source_id` IN (" + ids +
                                      ") AND b.`is_cancelled` = 0 GROUP BY b.`source_id`"))
          offen[r.get<int64_t>(0)] += r.get<double>(1);
      for (const char* art : {"invoice_payment", "invoice_skonto"})
        for (const auto& r : db.query("SELECT p.`document_id`, SUM(" + seite + ") FROM `payments` p JOIN `bookings` b ON "
                                      "b.`source_type` = '" + art + "' AND b.`source_id` = p.`id` WHERE p.`document_id` IN (" +
                                      ids + ") AND b.`is_cancelled` = 0 GROUP BY p.`document_id`"))
          offen[r.get<int64_t>(0)] += r.get<double>(1);
    }
    zeilen = offen.size();
    summe = 0;
    for (const auto& [id, o] : offen) summe += o;
  });
  std::printf("%.2f %zu %.2f\n", rate, zeilen, summe);
  return 0;
}
