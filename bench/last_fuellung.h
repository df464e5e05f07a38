#pragma once
// The office of the load benchmark (bench/last.sh) and of the invoice-view
// benchmark: two businesses with complete seller data and their ledger
// accounts (SKR03, fiscal years around today), customers, and N further
// postings of finalised and paid invoices in the ledger, written in bulk as
// finalisation and payment write them: per invoice its receivable and its
// output VAT, per payment its posting, all on documents and payments that
// exist, so that the ledger still equals the documents.
#include <cstdint>
#include <string>

#include "betriebe/stamm/betrieb.h"
#include "common/uhr.h"
#include "db/db.h"
#include "finance/kontenrahmen.h"
#include "fuellsql.h"

struct LastDaten {
  int64_t betrieb[2] = {0, 0};
  int64_t ersterKunde = 0, letzterKunde = 0;
};

inline int64_t lastKonto(const kh::db::DB& db, const char* nr) {
  return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {std::string(nr)})
      .get<int64_t>(0);
}

// erster: the business the bench server made; kunden: customers it made
// (at least one); buchungen: further postings, in threes (receivable, VAT,
// payment) over both businesses.
inline LastDaten lastFuellen(const kh::db::DB& db, int64_t erster, long buchungen) {
  using namespace kh;
  LastDaten d;
  d.betrieb[0] = erster;
  betriebe::BetriebInput b;
  b.Name = "Zweitbetrieb KG";
  b.TaxScheme = "standard";
  b.IsActive = true;
  d.betrieb[1] = betriebe::Repository(db).Create(b);
  for (int i = 0; i < 2; ++i)
    db.exec("UPDATE `betriebe` SET `legal_name` = ?, `address_line1` = 'Werkstattweg 3', `postal_code` = '10115', "
            "`city` = 'Berlin', `country` = 'DE', `email` = 'rechnung@bench.example', `phone` = '+49 30 1234567', "
            "`contact_name` = 'Erika Span', `tax_number` = '27/123/45678', `vat_id` = 'DE136695976', "
            "`bank_iban` = 'DE02120300000000202051', `bank_bic` = 'BYLADEM1001', `bank_account_holder` = ?, "
            "`invoice_prefix` = ? WHERE `id` = ?",
            {i == 0 ? "Benchmark GmbH" : "Zweitbetrieb KG", i == 0 ? "Benchmark GmbH" : "Zweitbetrieb KG",
             i == 0 ? "RA" : "RB", d.betrieb[i]});
  finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
  db.exec("DELETE FROM `fiscal_years`");
  const int jahr = std::stoi(uhr::heuteISO().substr(0, 4));
  int64_t geschaeftsjahr = 0;
  for (int y = jahr - 1; y <= jahr + 1; ++y) {
    const int64_t id = db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
                               {std::to_string(y), std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"})
                           .lastInsertId;
    if (y == jahr) geschaeftsjahr = id;
  }
  if (!db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'"))
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('1200', 'Bank', "
            "'asset')");
  const int64_t forderung = lastKonto(db, "1400"), erloes = lastKonto(db, "8400"), ust = lastKonto(db, "1776"),
                bank = lastKonto(db, "1200");
  db.exec("UPDATE `betriebe` SET `main_db_receivable_account_id` = ?, `main_db_revenue_account_id` = ?, "
          "`main_db_output_vat_account_id` = ?, `main_db_expense_account_id` = ?, `main_db_payable_account_id` = ?, "
          "`main_db_input_vat_account_id` = ?, `main_db_bank_chart_account_id` = ?",
          {forderung, erloes, ust, lastKonto(db, "3400"), lastKonto(db, "1600"), lastKonto(db, "1576"), bank});
  d.ersterKunde = db.queryRow("SELECT MIN(`id`) FROM `customers`").get<int64_t>(0);
  d.letzterKunde = db.queryRow("SELECT MAX(`id`) FROM `customers`").get<int64_t>(0);
  // Every customer with the address an invoice must name.
  db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, `house_number`, "
          "`zip_code`, `city`, `country`) SELECT `id`, 'both', 1, 'Hauptstraße', '12', '80331', 'München', 'DE' FROM "
          "`customers`");
  const long rechnungen = buchungen / 3;
  if (rechnungen <= 0) return d;
  const int64_t kunden = d.letzterKunde - d.ersterKunde + 1;
  const std::string heute = uhr::heuteISO();
  // Documents and payments get ids above those there are, so that the
  // postings can name them in the same statements.
  const int64_t belegBasis = db.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `documents`").get<int64_t>(0);
  const int64_t zahlungBasis = db.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `payments`").get<int64_t>(0);
  const std::string betriebWahl = "CASE WHEN s.i % 2 = 0 THEN " + std::to_string(d.betrieb[0]) + " ELSE " +
                                  std::to_string(d.betrieb[1]) + " END";
  const std::string netto = "(100 + s.i % 900)";
  // In batches of 5,000 invoices, each statement a transaction of its own:
  // SQLite refused a statement inside a transaction whose statement journal
  // grew past what it keeps in memory ("database or disk is full").
  for (long von = 1; von <= rechnungen; von += 5000) {
    const long bis = std::min(rechnungen, von + 4999);
    {
      const db::DB& tx = db;
      tx.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`due_date`, `status`, `is_locked`, `locked_at`, `customer_id`, `subtotal_net`, `tax_total`, "
              "`total_gross`, `paid_amount`) SELECT " + std::to_string(belegBasis) + " + s.i, " + betriebWahl +
                  ", 'invoice', " + verbunden(db, {"'BL-'", "s.i"}) + ", ?, ?, 'paid', 1, ?, " +
                  std::to_string(d.ersterKunde) + " + s.i % " + std::to_string(kunden) + ", " + netto + ", " + netto +
                  " * 0.19, " + netto + " * 1.19, " + netto + " * 1.19 FROM " + zaehler(db, von, bis),
              {heute, heute, heute + " 09:00:00"});
      tx.exec("INSERT INTO `payments` (`id`, `document_id`, `payment_date`, `amount`, `method`) SELECT " +
                  std::to_string(zahlungBasis) + " + s.i, " + std::to_string(belegBasis) + " + s.i, ?, " + netto +
                  " * 1.19, 'bank_transfer' FROM " + zaehler(db, von, bis),
              {heute});
      // The three postings of each invoice: receivable against revenue (net),
      // receivable against output VAT, bank against receivable (gross).
      struct Teil {
        const char* kennung;
        const char* art;
        int64_t soll, haben;
        std::string betrag;
        bool zahlung;
      } teile[] = {{"F", "invoice_receivable", forderung, erloes, netto, false},
                   {"U", "invoice_output_vat", forderung, ust, netto + " * 0.19", false},
                   {"Z", "invoice_payment", bank, forderung, netto + " * 1.19", true}};
      for (const auto& t : teile)
        tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`, `source_id`, "
                "`reference`) SELECT " + verbunden(db, {"'BL-'", "s.i", std::string("'-") + t.kennung + "'"}) +
                    ", ?, " + verbunden(db, {"'Rechnung BL-'", "s.i"}) + ", ?, ?, " + t.betrag + ", ?, " + betriebWahl +
                    ", ?, " + std::to_string(t.zahlung ? zahlungBasis : belegBasis) + " + s.i, " +
                    verbunden(db, {"'BL-'", "s.i"}) + " FROM " + zaehler(db, von, bis),
                {heute, t.soll, t.haben, geschaeftsjahr, std::string(t.art)});
    }
  }
  db.optimize({"documents", "payments", "bookings"});
  if (db.isMariaDB())
    for (const char* t : {"documents", "payments", "bookings"}) db.query(std::string("ANALYZE TABLE `") + t + "`");
  return d;
}
