#pragma once
// The fill of bench/offene_posten.sh: N invoices of one business posted as
// the program posts them, through its own repositories (finalised with
// their receivable and VAT postings, paid in full or in part, paid within
// the cash discount's term, corrected by credit notes, down payments
// invoiced, paid and released in their final invoice), each in the
// transaction the program uses for it; and a bank import of 40 lines that
// name open invoices, for the bank proposals.
#include <cstdio>
#include <string>
#include <vector>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/belege.h"
#include "db/db.h"
#include "finance/kontenrahmen.h"

struct OffenePostenDaten {
  int64_t kunde = 0;   // a customer with many invoices, for the customer page
  int64_t lauf = 0;    // the bank import of 40 lines
  long fehler = 0;     // steps the program refused (reported, not hidden)
  int64_t buchungen = 0;  // the postings of the ledger after the fill
};

inline OffenePostenDaten offenePostenFuellen(kh::db::DB& db, int64_t betrieb, long n, int64_t benutzer) {
  using namespace kh;
  OffenePostenDaten out;
  if (!db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1400'"))
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
  auto konto = [&](const char* nr) {
    if (auto r = db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {std::string(nr)}))
      return r->get<int64_t>(0);
    return db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
                   "(?, 'Bank', 'asset', 'bank')",
                   {std::string(nr)})
        .lastInsertId;
  };
  const int64_t bank = konto("1200");
  db.exec("DELETE FROM `fiscal_years`");
  db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', '2026-01-01', '2026-12-31')");
  db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `invoice_digits` = 6, `main_db_receivable_account_id` = ?, "
          "`main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
          {konto("1400"), konto("8400"), konto("1776"), betrieb});
  const std::vector<int64_t> kunden = [&] {
    std::vector<int64_t> k;
    for (const auto& r : db.query("SELECT `id` FROM `customers` ORDER BY `id` LIMIT 500")) k.push_back(r.get<int64_t>(0));
    return k;
  }();
  if (kunden.empty()) return out;
  out.kunde = kunden.front();
  const auto repo = betriebe::NeuesDocumentRepository(db);
  auto tag = [](long i) {
    char t[16];
    std::snprintf(t, sizeof t, "2026-%02ld-%02ld", 1 + (i / 28) % 6, 1 + i % 28);
    return std::string(t);
  };
  auto entwurf = [&](long i, double netto, double skonto) {
    betriebe::DocumentInput in;
    in.CustomerID = kunden[size_t(i) % kunden.size()];
    in.DocumentDate = tag(i);
    in.DueDate = tag(i + 14);
    in.TaxRate = 19;
    in.SkontoPct = skonto;
    in.SkontoDays = skonto > 0 ? 14 : 0;
    betriebe::DocumentItemInput p;
    p.Name = "Leistung " + std::to_string(i % 97);
    p.Quantity = 1;
    p.UnitPriceNet = netto;
    p.TaxRate = 19;
    in.Items.push_back(p);
    return repo.createTyped(betrieb, "invoice", in);
  };
  std::vector<std::string> offeneNummern;
  for (long i = 1; i <= n; ++i) {
    try {
      const double netto = double(100 + i % 900);
      if (i % 50 == 0) {
        // A down payment, paid, released in its final invoice.
        const int64_t dp = entwurf(i, netto / 2, 0);
        betriebe::RechnungsartSetzen(repo, dp, "down_payment");
        repo.Finalize(dp, benutzer);
        repo.RecordPayment(dp, tag(i + 2), netto / 2 * 1.19, bank, benutzer);
        const int64_t id = entwurf(i, netto, 0);
        betriebe::DeductDownPayments(repo, id, {dp});
        repo.Finalize(id, benutzer);
        continue;
      }
      const int64_t id = entwurf(i, netto, i % 9 == 0 ? 2 : 0);
      repo.Finalize(id, benutzer);
      const double brutto = repo.Get(id).TotalGross;
      if (i % 9 == 0) {
        repo.RecordPayment(id, tag(i + 3), kh::money::RoundN(brutto * 0.98, 2), bank, benutzer);  // within the discount
      } else if (i % 3 == 0) {
        repo.RecordPayment(id, tag(i + 10), brutto, bank, benutzer);
      } else if (i % 7 == 0) {
        repo.RecordPayment(id, tag(i + 10), 50, bank, benutzer);
      } else if (offeneNummern.size() < 40) {
        offeneNummern.push_back(repo.Get(id).DocumentNumber);
      }
      if (i % 20 == 0) repo.CreateCreditNote(id, betrieb, {}, "Nachlass", 11.90, 19, tag(i + 5), benutzer);
    } catch (const std::exception& e) {
      if (out.fehler++ < 5) std::fprintf(stderr, "Füllung, Rechnung %ld: %s\n", i, e.what());
    }
    if (i % 1000 == 0) std::fprintf(stderr, "%ld Rechnungen gebucht\n", i);
  }
  // 40 incoming transfers, each naming an open invoice.
  db.transaction([&](db::Tx& tx) {
    const int64_t k = tx.exec("INSERT INTO `bank_accounts` (`name`, `account_holder`, `iban`, `chart_account_id`) "
                              "VALUES ('Hausbank', 'Benchmark GmbH', 'DE89370400440532013000', ?)",
                              {bank})
                          .lastInsertId;
    out.lauf = tx.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, `imported_at`) "
                       "VALUES (?, 'camt053', 'offene-posten.xml', '2026-06-20 09:00:00')",
                       {k})
                   .lastInsertId;
    for (size_t i = 0; i < 40; ++i)
      tx.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `value_date`, `amount`, "
              "`debtor_name`, `reference`, `end_to_end_id`, `status`) VALUES (?, '2026-06-19', '2026-06-19', ?, ?, ?, "
              "?, 'new')",
              {out.lauf, double(100 + i * 7) + 0.19, "Zahler " + std::to_string(i),
               "Rechnung " + (i < offeneNummern.size() ? offeneNummern[i] : std::string("RE-000000")),
               "E2E-OP-" + std::to_string(i)});
  });
  db.optimize({"documents", "bookings", "payments", "bank_import_transactions"});
  out.buchungen = db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0);
  return out;
}
