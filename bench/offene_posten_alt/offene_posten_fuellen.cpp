// The installation of bench/offene_posten.sh, written by an earlier version
// of the program (the script builds this file in a checkout of that
// version): one business ten years on with N finalised invoices posted
// through the program's repositories (half of them paid, in full or within
// the cash discount's term, some in part, every 20th corrected by a credit
// note, every 50th billed after a down payment released in it), N/5
// supplier invoices booked and half of them paid, further postings of the
// bank account until the ledger holds at least 300,000, drafts to
// finalise (the business's and the customers' master data written, as an
// invoice asks for them), and a bank import of 40 lines naming open
// invoices. The administrator "bench" signs in with the password below.
//   offene_posten_fuellen N sqlite PATH
//   offene_posten_fuellen N mariadb HOST:PORT:USER:PASSWORD:DATABASE
// Prints "Name: value" lines of what the measurement needs.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "auth/password.h"
#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/belege.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/stamm/betrieb.h"
#include "db/db.h"
#include "finance/kontenrahmen.h"
#include "finance/ledger.h"
#include "money/money.h"
#include "pruefung/pruefung.h"
#include "users/users.h"

using namespace kh;

namespace {

// Builds a complete ledger by driving the repositories in the order a business would: accounts and
// fiscal years, the business and its user, customers, then invoices, supplier invoices and plain
// postings. Each stage feeds later ones, so the order matters: the invoice loop collects the
// numbers that the bank import names, and the plain postings only fill what the invoices left
// short of the minimum. Dates all come from tag, which spreads a running number over the years.
// Failures while posting invoices are counted and skipped; any other exception ends the program.
// Results go to stdout, progress and errors to stderr.
constexpr long kMindestBuchungen = 300000;

// Returns field n, counted from 0, of a colon-separated text: "h:3306:u:p:d" with n = 1 starts at
// 2, finds the next colon at 6 and yields "3306". For the last field find returns npos, and substr
// then stops at the end of the text. ziel must hold at least n colons, and no field may contain
// one.
std::string teil(const std::string& ziel, int n) {
  size_t a = 0;
  for (int i = 0; i < n; ++i) a = ziel.find(':', a) + 1;
  return ziel.substr(a, ziel.find(':', a) - a);
}

// A day of the ten years 2017 to 2026, moving on with i over n.
std::string tag(long i, long n, long plus = 0) {
  // Dividing by n + 1 keeps i = n inside the last year: for n = 1000, i = 1000 gives 10000 / 1001
  // = 9, so 2026 and not 2027.
  const long jahr = 2017 + (i * 10) / (n + 1);
  // A year here is 12 months of 28 days, 336 in all, so every result is a valid date without
  // calendar arithmetic. With n = 1000 and i = 500, d is 164, which gives 2021-06-25; plus = 14
  // makes it 178 and 2021-07-11. An offset that passes 335 moves into the next January.
  const long d = (i % 336) + plus;
  char t[16];
  std::snprintf(t, sizeof t, "%04ld-%02ld-%02ld", jahr + d / 336, 1 + (d % 336) / 28, 1 + d % 28);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s N sqlite PATH | N mariadb HOST:PORT:USER:PASSWORD:DATABASE\n", argv[0]);
    return 2;
  }
  const long n = std::atol(argv[1]);
  const std::string art = argv[2], ziel = argv[3];
  db::DB db;
  // Any word other than "mariadb" takes the SQLite branch.
  if (art == "mariadb") {
    // This connection names no database, because the target is dropped and created anew through
    // it. Whatever the named database held before is lost.
    db::DB admin = db::openMariaDB(teil(ziel, 0), std::stoi(teil(ziel, 1)), "", teil(ziel, 2), teil(ziel, 3), "");
    admin.exec("DROP DATABASE IF EXISTS `" + teil(ziel, 4) + "`");
    admin.exec("CREATE DATABASE `" + teil(ziel, 4) + "`");
    admin.close();
    db = db::openMariaDB(teil(ziel, 0), std::stoi(teil(ziel, 1)), teil(ziel, 4), teil(ziel, 2), teil(ziel, 3), "");
    pruefung::Install(db);
  } else {
    // The tables are installed through a scratch handle, which is closed before the same path is
    // opened again; all the filling runs on the second handle.
    db::DB scratch = db::OpenSQLiteScratch(ziel);
    pruefung::Install(scratch);
    scratch.close();
    db = db::openSQLite(ziel);
  }
  finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
  // Looks an account up by number and inserts it only if it is missing, so name and type count for
  // new accounts alone; an existing one keeps its own. Later calls may therefore pass empty texts
  // for an account that is already there.
  auto konto = [&](const char* nr, const char* name, const char* typ) {
    if (auto r = db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {std::string(nr)}))
      return r->get<int64_t>(0);
    return db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
                   "(?, ?, ?, 'bank')",
                   {std::string(nr), std::string(name), std::string(typ)})
        .lastInsertId;
  };
  const int64_t bank = konto("1200", "Bank", "asset");
  const int64_t aufwand = konto("4930", "Bürobedarf", "expense"), wareneingang = konto("3400", "Wareneingang", "expense");
  // Years already present are cleared first, so that only the calendar years inserted below
  // remain. They reach past 2026 because the offsets of tag can carry a due or payment date into
  // January 2027.
  db.exec("DELETE FROM `fiscal_years`");
  for (int y = 2017; y <= 2028; ++y)
    db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
            {std::to_string(y), std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"});

  betriebe::BetriebInput bi;
  bi.Name = "Benchmark GmbH";
  bi.TaxScheme = "standard";
  bi.IsActive = true;
  const int64_t betrieb = betriebe::Repository(db).Create(bi);
  // The seller's data an invoice states, as the business form stores them.
  db.exec("UPDATE `betriebe` SET `legal_name` = 'Benchmark GmbH', `address_line1` = 'Werkstattweg 3', `postal_code` = "
          "'10115', `city` = 'Berlin', `country` = 'DE', `email` = 'rechnung@benchmark.example', `phone` = '+49 30 "
          "1234567', `contact_name` = 'Erika Span', `tax_number` = '27/123/45678', `vat_id` = 'DE136695976', "
          "`bank_iban` = 'DE02120300000000202051', `bank_bic` = 'BYLADEM1001', `bank_account_holder` = 'Benchmark "
          "GmbH', `electronic_address` = 'rechnung@benchmark.example', `electronic_address_scheme` = 'EM' WHERE `id` = ?",
          {betrieb});
  // Account 1400, set here as the receivable, is the one offene_posten_anker.cpp looks up by its
  // number to compute open balances.
  db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `invoice_digits` = 6, `main_db_receivable_account_id` = ?, "
          "`main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ?, `main_db_payable_account_id` = ?, "
          "`main_db_bank_chart_account_id` = ? WHERE `id` = ?",
          {konto("1400", "Forderungen", "asset"), konto("8400", "Erlöse 19 %", "revenue"),
           konto("1776", "Umsatzsteuer 19 %", "liability"), konto("1600", "Verbindlichkeiten", "liability"), bank,
           betrieb});
  users::CreateInput u;
  u.Username = "bench";
  u.Email = "bench@example.test";
  u.DisplayName = "Benchmark";
  u.PasswordHash = auth::HashPassword("Benchmark-Passwort-1");
  u.RoleID = db.queryRow("SELECT id FROM roles WHERE slug = 'admin'").get<int64_t>(0);
  u.IsActive = true;
  const int64_t benutzer = users::Repository(db).Create(u);
  db.transaction([&](db::Tx& tx) {
    for (long i = 1; i <= 500; ++i)
      tx.exec("INSERT INTO `customers` (`customer_number`, `type`, `first_name`, `last_name`, `company_name`, "
              "`email`, `is_active`) VALUES (?, ?, ?, ?, ?, ?, 1)",
              {"K" + std::to_string(100000 + i), i % 3 == 0 ? "company" : "person", "Vorname" + std::to_string(i),
               "Nachname" + std::to_string(i), i % 3 == 0 ? db::Value("Firma " + std::to_string(i) + " GmbH") : db::Value(nullptr),
               "kunde" + std::to_string(i) + "@example.test"});
  });
  // The ids are read back instead of assumed to run from 1; entwurf picks from this list by i
  // modulo its size.
  std::vector<int64_t> kunden;
  for (const auto& r : db.query("SELECT `id` FROM `customers` ORDER BY `id`")) kunden.push_back(r.get<int64_t>(0));
  // The addresses are selected from the customers themselves, so this has to run after they are
  // committed.
  db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `company`, `first_name`, "
          "`last_name`, `street`, `house_number`, `zip_code`, `city`, `country`) SELECT `id`, 'both', 1, "
          "`company_name`, `first_name`, `last_name`, 'Hauptstraße', '12a', '80331', 'München', 'DE' FROM `customers`");

  const auto repo = betriebe::NeuesDocumentRepository(db);
  long fehler = 0;
  // Creates an unfinalised invoice with a single item at 19 % and returns its id. i selects
  // customer, date and item name; beyond n the date stays at that of n, so the extra drafts do not
  // run past the last year. A cash discount of 0 also sets its term to 0 days.
  auto entwurf = [&](long i, double netto, double skonto) {
    betriebe::DocumentInput in;
    in.CustomerID = kunden[size_t(i) % kunden.size()];
    in.DocumentDate = tag(std::min(i, n), n);
    in.DueDate = tag(std::min(i, n), n, 14);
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
  int64_t offeneRechnung = 0;
  for (long i = 1; i <= n; ++i) {
    try {
      const double netto = double(100 + i % 900);
      // A down payment of half the net amount is finalised and paid before the final invoice
      // deducts it. For i = 50 the net is 150, the half 75 and the payment 89.25. The continue
      // skips the rest of the loop body, so i = 100 gets no credit note although 20 divides it.
      if (i % 50 == 0) {
        const int64_t dp = entwurf(i, netto / 2, 0);
        betriebe::RechnungsartSetzen(repo, dp, "down_payment");
        repo.Finalize(dp, benutzer);
        repo.RecordPayment(dp, tag(i, n, 2), money::RoundN(netto / 2 * 1.19, 2), bank, benutzer);
        const int64_t id = entwurf(i, netto, 0);
        betriebe::DeductDownPayments(repo, id, {dp});
        repo.Finalize(id, benutzer);
        continue;
      }
      const int64_t id = entwurf(i, netto, i % 6 == 0 ? 2 : 0);
      repo.Finalize(id, benutzer);
      const double brutto = repo.Get(id).TotalGross;
      // The order of the cases matters, as every multiple of 6 is also even. i = 6 has net 106 and
      // gross 126.14 and pays 123.62 on day 3 of its 14-day discount term. Only odd numbers reach
      // the test for 7, and their 50 is always a part, since the smallest gross is 119.
      if (i % 6 == 0) {
        repo.RecordPayment(id, tag(i, n, 3), money::RoundN(brutto * 0.98, 2), bank, benutzer);
      } else if (i % 2 == 0) {
        repo.RecordPayment(id, tag(i, n, 10), brutto, bank, benutzer);
      } else if (i % 7 == 0) {
        repo.RecordPayment(id, tag(i, n, 10), 50, bank, benutzer);
      } else {
        // Numbers are taken from the later half only and stop at 40, while offeneRechnung ends as
        // the last invoice left unpaid, or 0 if there was none.
        if (offeneNummern.size() < 40 && i > n / 2) offeneNummern.push_back(repo.Get(id).DocumentNumber);
        offeneRechnung = id;
      }
      // A multiple of 20 is even and has been paid above, so no credit note touches an invoice
      // collected in offeneNummern.
      if (i % 20 == 0) repo.CreateCreditNote(id, betrieb, {}, "Nachlass", 11.90, 19, tag(i, n, 5), benutzer);
    } catch (const std::exception& e) {
      if (fehler++ < 5) std::fprintf(stderr, "Füllung, Rechnung %ld: %s\n", i, e.what());
    }
    if (i % 5000 == 0) std::fprintf(stderr, "%ld Rechnungen gebucht\n", i);
  }
  // Drafts, finalised one by one by the measurement.
  std::vector<int64_t> entwuerfe;
  for (long i = 0; i < 20; ++i) entwuerfe.push_back(entwurf(n + i, 250, 0));

  // Supplier invoices: booked on the payable, half paid, every tenth in part.
  auto eingang = betriebe::eingang::NeuesIncomingInvoiceRepository(db, "");
  // Integer division: below n = 5 there are no supplier invoices.
  const long lieferanten = n / 5;
  for (long i = 1; i <= lieferanten; ++i) {
    try {
      betriebe::eingang::IncomingInvoiceInput in;
      in.VendorName = "Lieferant " + std::to_string(1 + i % 200) + " GmbH";
      in.VendorIBAN = "DE8937040044053201" + std::to_string(10 + i % 90);
      in.InvoiceNumber = "ER-" + std::to_string(100000 + i);
      in.InvoiceDate = tag(i, lieferanten);
      in.DueDate = tag(i, lieferanten, 14);
      in.TotalNet = double(50 + i % 700);
      in.TotalTax = money::RoundN(in.TotalNet * 0.19, 2);
      in.TotalGross = money::RoundN(in.TotalNet + in.TotalTax, 2);
      in.ExpenseAccountID = i % 3 == 0 ? wareneingang : aufwand;
      const int64_t id = eingang.insertRaw(betrieb, in);
      eingang.Book(id, benutzer);
      // The part payment falls on i = 1, 11, 21 and so on, which are odd and never meet the first
      // case. The smallest gross is 59.50, so 25 always leaves a remainder.
      if (i % 2 == 0)
        eingang.RecordPayment(id, tag(i, lieferanten, 10), bank, false, std::nullopt);
      else if (i % 10 == 1)
        eingang.RecordPayment(id, tag(i, lieferanten, 10), bank, false, 25.0);
    } catch (const std::exception& e) {
      // The counter carries on from the customer invoices: after 7 failures there, only 3 more are
      // printed here, though all are counted.
      if (fehler++ < 10) std::fprintf(stderr, "Füllung, Eingangsrechnung %ld: %s\n", i, e.what());
    }
  }

  // The bank account's other postings (fees, purchases paid at once), until
  // the ledger holds its 300,000.
  const finance::BookingRepository ledger(db);
  // Counted after both invoice loops, so only the shortfall is added; a ledger already at the
  // minimum gets nothing.
  long gebucht = db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0);
  for (long k = 0; gebucht < kMindestBuchungen; ++k) {
    db.transaction([&](db::Tx& tx) {
      // Postings are committed in batches of up to 2000. gebucht is tested here as well, so the
      // last batch stops exactly at the minimum.
      for (int j = 0; j < 2000 && gebucht < kMindestBuchungen; ++j, ++gebucht) {
        finance::CreateInput in;
        const long x = k * 2000 + j;
        // A number running across the batches: k = 3, j = 5 gives 6005. It drives date, text,
        // accounts and amount.
        in.BookingDate = tag(x, kMindestBuchungen);
        in.Description = "Kontoumsatz " + std::to_string(x);
        // Every posting touches the bank account: each fourth one debits it against revenue, the
        // others credit it against expense.
        in.DebitAccountID = x % 4 == 0 ? bank : aufwand;
        in.CreditAccountID = x % 4 == 0 ? konto("8400", "", "") : bank;
        in.Amount = double(5 + x % 300) + 0.5;
        in.BetriebID = betrieb;
        in.CreatedBy = benutzer;
        ledger.CreateTx(tx, in);
      }
    });
    if (k % 20 == 0) std::fprintf(stderr, "%ld Buchungen\n", gebucht);
  }

  // 40 incoming transfers, each naming an open invoice.
  int64_t lauf = 0;
  db.transaction([&](db::Tx& tx) {
    const int64_t k = tx.exec("INSERT INTO `bank_accounts` (`name`, `account_holder`, `iban`, `chart_account_id`) "
                              "VALUES ('Hausbank', 'Benchmark GmbH', 'DE89370400440532013000', ?)",
                              {bank})
                          .lastInsertId;
    lauf = tx.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, `imported_at`) "
                   "VALUES (?, 'camt053', 'offene-posten.xml', '2026-12-20 09:00:00')",
                   {k})
               .lastInsertId;
    // Always writes 40 transfers. If fewer open invoices were collected, the rest carry a
    // placeholder number. The amounts run from 100.19 to 373.19 independently of the invoices, so
    // only the reference text links the two.
    for (size_t i = 0; i < 40; ++i)
      tx.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `value_date`, `amount`, "
              "`debtor_name`, `reference`, `end_to_end_id`, `status`) VALUES (?, '2026-12-19', '2026-12-19', ?, ?, "
              "?, ?, 'new')",
              {lauf, double(100 + i * 7) + 0.19, "Zahler " + std::to_string(i),
               "Rechnung " + (i < offeneNummern.size() ? offeneNummern[i] : std::string("RE-000000")),
               "E2E-OP-" + std::to_string(i)});
  });
  db.optimize();
  // The bookings are counted afresh here instead of printing gebucht, so the figure is what the
  // database holds at the end.
  std::printf("Betrieb: %lld\nKunde: %lld\nLauf: %lld\nRechnung: %lld\nFehler: %ld\nBuchungen: %lld\n",
              static_cast<long long>(betrieb), static_cast<long long>(kunden.front()), static_cast<long long>(lauf),
              static_cast<long long>(offeneRechnung), fehler,
              static_cast<long long>(db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0)));
  std::printf("Entwürfe:");
  for (int64_t e : entwuerfe) std::printf(" %lld", static_cast<long long>(e));
  std::printf("\n");
  db.close();
  return 0;
}
