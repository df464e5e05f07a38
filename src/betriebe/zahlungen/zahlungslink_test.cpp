/*
 * Checks the booking of PayPal payments with their fees and the building of payment links, once on
 * SQLite and once on MariaDB. The payment part applies transactions to fresh invoices, reads the
 * resulting rows back and then provokes two failures to see that nothing remains. The link part
 * sets up accounts and settings step by step and compares complete addresses. Its order matters:
 * later checks rely on the accounts and settings inserted earlier, and the last case of its table
 * switches links off.
 */
#include "betriebe/zahlungen/zahlungslink.h"

#include <gtest/gtest.h>

#include "betriebe/belege/forderungen_testbasis.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace fz_zl {

void paypalZahlungen(Bestand& k) {
  // PayPal gets a chart account of its own, so the checks can tell it from the bank account.
  k.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
            "('1201', 'PayPal', 'asset', 'bank')");
  const int64_t paypal = k.konto("1201"), gebuehren = k.konto("4970");
  struct Fall {
    std::string name;
    double betrag, gebuehr;
    int64_t aufwand;
    bool gebuehrGebucht;
  };
  // The negative amount must give the same result as the positive one. The last two cases reach
  // the early return by different routes, a fee that rounds to 0.00 and a missing expense account,
  // and in both the payment itself must still be there.
  for (const auto& f : std::vector<Fall>{{"Gebühr gebucht", 119, 0.35, gebuehren, true},
                                         {"Erstattungsrichtung", -119, 0.35, gebuehren, true},
                                         {"Gebühr zu klein", 119, 0.004, gebuehren, false},
                                         {"kein Gebührenkonto", 119, 0.35, 0, false}}) {
    SCOPED_TRACE(f.name);
    const int64_t id = k.rechnung({{100, 19}});
    ApplyPaypalPaymentInput in;
    in.DocumentID = id;
    in.TransactionID = 77;
    in.Amount = f.betrag;
    in.FeeAmount = f.gebuehr;
    in.PaymentDate = "2026-03-20";
    in.LiquidityAccountID = paypal;
    in.ExpenseAccountID = f.aufwand;
    // The same reference serves all cases; the payment is still found because the lookup is
    // limited to the document.
    in.Reference = "9XY";
    in.ImportFileName = "PayPal API · shop@example.org";
    in.ImportedAt = "2026-03-21 08:00:00";
    in.UserID = 1;
    const auto r = ApplyPaypalPayment(k.repo, in);
    // 119 settles the invoice of 100 net at 19 % completely. The fee does not reduce what the
    // customer has paid.
    EXPECT_EQ(k.status(id), "paid");
    auto p = k.db.queryRow("SELECT `amount`, `method`, `reference` FROM `payments` WHERE `id` = ?", {r.PaymentID});
    EXPECT_EQ(fzCent(p.get<double>(0)), 11900);
    EXPECT_EQ(p.get<std::string>(1), "paypal");
    auto b = k.db.queryRow("SELECT `import_file_name`, `debit_account_id` FROM `bookings` WHERE `id` = ?",
                           {r.BookingID});
    EXPECT_EQ(b.get<std::string>(0), in.ImportFileName);
    // The payment arrives on the PayPal account, hence on its debit side; the fee leaves from the
    // same account and is credited there below.
    EXPECT_EQ(b.get<int64_t>(1), paypal);
    EXPECT_EQ(r.FeeBookingID > 0, f.gebuehrGebucht);
    if (r.FeeBookingID > 0) {
      auto g = k.db.queryRow("SELECT `debit_account_id`, `credit_account_id`, `amount`, `description`, "
                             "`parent_booking_id`, `source_type`, `source_id`, `reference` FROM `bookings` WHERE `id` = ?",
                             {r.FeeBookingID});
      EXPECT_EQ(g.get<int64_t>(0), gebuehren);
      EXPECT_EQ(g.get<int64_t>(1), paypal);
      EXPECT_EQ(fzCent(g.get<double>(2)), 35);
      EXPECT_EQ(g.get<std::string>(3), "PayPal-Gebühr 9XY");
      // The fee must point to the payment's posting, not to the payment row.
      EXPECT_EQ(g.get<int64_t>(4), r.BookingID);
      EXPECT_EQ(g.get<std::string>(5), "paypal_fee");
      EXPECT_EQ(g.get<int64_t>(6), 77);
      EXPECT_EQ(g.get<std::string>(7), "9XY");
    }
  }
  const int64_t id = k.rechnung({{100, 19}});
  ApplyPaypalPaymentInput in;
  in.DocumentID = id;
  in.Amount = 119;
  in.PaymentDate = "2026-03-20";
  // Taken after the invoice exists and before the first attempt, so the comparison at the end
  // covers both failures.
  const std::string vorher = k.stand();
  // LiquidityAccountID is still 0 here, which is refused before anything is written.
  EXPECT_EQ(fzMeldung([&] { ApplyPaypalPayment(k.repo, in); }), "dem PayPal-Konto ist kein Buchungskonto zugeordnet");
  // A fee that cannot be posted takes the payment back with it.
  in.LiquidityAccountID = paypal;
  // No account has this id, so the failure comes only after the payment has been recorded in the
  // same transaction.
  in.ExpenseAccountID = 999999;
  in.FeeAmount = 1;
  EXPECT_EQ(fzMeldung([&] { ApplyPaypalPayment(k.repo, in); }).rfind("PayPal-Gebühr konnte nicht gebucht werden: ", 0), 0u);
  // An unchanged state shows that the payment was rolled back together with the fee.
  EXPECT_EQ(k.stand(), vorher);
}

void links(Bestand& k) {
  // The second business has no PayPal account of its own and must fall back to the one without a
  // business.
  const int64_t zweiter = neuerBetrieb(k.db, "Zweig GmbH");
  k.db.exec("UPDATE `betriebe` SET `paypal_link_enabled` = 1");
  // The blanks around the first address test the trimming in the query. The third account belongs
  // to the first business but is not released for links, so it must not be chosen.
  k.db.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `paypal_email`, `api_mode`, `payment_link_enabled`) "
            "VALUES ('Alle', NULL, ' alle@example.org ', 'live', 1), ('Eigenes', ?, 'laden@example.org', 'sandbox', 1), "
            "('Aus', ?, 'aus@example.org', 'live', 0)",
            {k.betrieb, k.betrieb});
  EXPECT_EQ(ZahlungslinkKonto(k.repo, k.betrieb), std::make_pair(std::string("Eigenes"), std::string("laden@example.org")));
  EXPECT_EQ(ZahlungslinkKonto(k.repo, zweiter), std::make_pair(std::string("Alle"), std::string("alle@example.org")));

  const int64_t id = k.rechnung({{100, 19}});
  // A partial payment of 19 leaves 100, which the link has to ask for instead of the gross amount
  // of 119.
  k.repo.RecordPayment(id, "2026-03-20", 19, k.bank, 1);
  const std::string nr = k.repo.Get(id).DocumentNumber;
  // The sandbox host follows from the mode of the business's own account, as no base address is
  // configured yet.
  EXPECT_EQ(zahlungslinkLaden(k.repo, k.repo.Get(id)),
            "https://www.sandbox.paypal.com/cgi-bin/webscr?amount=100.00&business=laden%40example.org&cmd=_xclick&"
            "currency_code=EUR&invoice=" + nr + "&item_name=Rechnung+" + nr + "&lc=DE&no_shipping=1");
  // The base address is a setting.
  k.db.exec("INSERT INTO `settings` (`key`, `value`) VALUES ('paypal_link_base_sandbox', 'http://127.0.0.1:9/')");
  // The configured base ends in a slash, yet only one may stand before "cgi-bin".
  EXPECT_EQ(zahlungslinkLaden(k.repo, k.repo.Get(id)).rfind("http://127.0.0.1:9/cgi-bin/webscr?amount=100.00&", 0), 0u);

  // Changed in memory only. The currency " usd" has to come out trimmed and in capitals, and the
  // blank in the address as "+".
  Document en = k.repo.Get(id);
  en.Belegsprache = "en";
  en.Currency = " usd";
  const std::string u = PayPalZahlungslinkURL("a b@example.org", "live", &en, 5);
  EXPECT_EQ(u, "https://www.paypal.com/cgi-bin/webscr?amount=5.00&business=a+b%40example.org&cmd=_xclick&"
               "currency_code=USD&invoice=" + nr + "&item_name=Invoice+" + nr + "&lc=GB&no_shipping=1");

  struct Fall {
    std::string name;
    std::function<int64_t()> beleg;
  };
  // Each case breaks one condition for a link. The credit note is the document whose id Cancel
  // returns, not the cancelled invoice. "Betrieb ohne Link" must stay last, because it switches
  // links off for all businesses and would hide the reason of every case after it.
  for (const auto& f : std::vector<Fall>{
           {"Entwurf", [&] { return k.entwurf({{100, 19}}); }},
           {"bezahlt",
            [&] {
              const int64_t i = k.rechnung({{100, 19}});
              k.repo.RecordPayment(i, "2026-03-20", 119, k.bank, 1);
              return i;
            }},
           {"Lastschrift",
            [&] {
              const int64_t i = k.rechnung({{100, 19}});
              k.db.exec("UPDATE `documents` SET `payment_method` = 'direct_debit' WHERE `id` = ?", {i});
              return i;
            }},
           {"Gutschrift", [&] { return k.repo.Cancel(k.rechnung({{100, 19}}), 1); }},
           {"Betrieb ohne Link",
            [&] {
              const int64_t i = k.rechnung({{100, 19}});
              k.db.exec("UPDATE `betriebe` SET `paypal_link_enabled` = 0");
              return i;
            }},
       }) {
    SCOPED_TRACE(f.name);
    // The document is created first and then loaded, so its paid amount and payment method are
    // current.
    EXPECT_EQ(zahlungslinkLaden(k.repo, k.repo.Get(f.beleg())), "");
  }
  // A blank address, a missing document and an amount below half a cent each give no link, even
  // though the other arguments are valid.
  EXPECT_EQ(PayPalZahlungslinkURL(" ", "live", &en, 5), "");
  EXPECT_EQ(PayPalZahlungslinkURL("x@example.org", "live", nullptr, 5), "");
  EXPECT_EQ(PayPalZahlungslinkURL("x@example.org", "live", &en, 0.004), "");
}

// One sequence for both databases, so that their SQL is held to the same results.
void alles(Bestand& k) {
  paypalZahlungen(k);
  links(k);
}

}  // namespace fz_zl

TEST(Zahlungslink, SQLite) {
  Frisch f;
  Bestand k(f.db);
  fz_zl::alles(k);
}
// Repeats the sequence on a MariaDB server; srv is provided by the macro.
TEST(Zahlungslink, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  fz_zl::alles(k);
}
