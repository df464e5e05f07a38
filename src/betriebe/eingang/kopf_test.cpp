/*
 * Checks how the header of an incoming invoice is saved, with one shared routine run once on
 * SQLite and once on MariaDB. A typical step stores an invoice through the fixture, changes a
 * valid basic form, passes it to Save and reads the columns and VAT rows back with SQL. Refusals
 * are compared by their full German message, mostly followed by a check that the stored values are
 * unchanged. The steps share one database and partly one invoice, so later expectations build on
 * what earlier saves left behind; reordering them changes the results.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "betriebe/eingang/eingang_testbasis.h"
#include "fmtde/fmtde.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_kopf {

// A form that adds up (100 + 19 = 119) and leaves the Has... switches for VAT fields, rate,
// payment method, accounts and link untouched. Each case switches on just what it is about, so a
// refusal can be traced to that one change.
IncomingInvoiceSaveInput formular() {
  IncomingInvoiceSaveInput f;
  f.InvoiceNumber = " K-1 ";
  f.InvoiceDate = "2026-03-10";
  f.VendorName = "Lieferant KG";
  f.TotalNet = 100;
  f.TotalTax = 19;
  f.TotalGross = 119;
  f.Currency = "EUR";
  return f;
}

// Puts the VAT rows of an invoice into one comparable string: rate, net and tax, each through
// cent, with a blank after each row. 19 % on 100.00 with 19.00 VAT reads "1900:10000:1900 ". The
// descending sort by rate makes the text independent of the order in which rows were inserted.
std::string steuern(Eingang& e, int64_t id) {
  std::string s;
  for (const auto& r : e.db.query("SELECT `tax_rate`, `net_amount`, `tax_amount` FROM `incoming_invoice_taxes` "
                                  "WHERE `incoming_invoice_id` = ? ORDER BY `tax_rate` DESC",
                                  {id}))
    s += std::to_string(cent(r.get<double>(0))) + ":" + std::to_string(cent(r.get<double>(1))) + ":" +
         std::to_string(cent(r.get<double>(2))) + " ";
  return s;
}

void kopf(Eingang& e) {
  // Amounts and VAT fields.
  struct Fall {
    const char* was;
    // Applied to a fresh formular(), so no case sees the changes of another.
    std::function<void(IncomingInvoiceSaveInput&)> setze;
    // Expected header totals in cents; rows below is in the format of steuern.
    int64_t net, tax, gross;
    std::string rows;
  };
  // First case: 19 and 1 at the same rate become one row with 20.00 VAT. Second: a gross of 0
  // counts as not given and is worked out as 100 + 19. Third: 19.00 at 19 % accounts for 100 of
  // the 110 net, and the remaining 10 get a row at rate 0. Fourth: credit-note mode turns positive
  // input into negative amounts in the header and in the rows.
  for (const auto& f : std::vector<Fall>{
           {"weiterer Satz auf 19 %",
            [](auto& x) {
              x.HasTaxFields = true, x.Tax19 = 19, x.OtherTaxRate = 19, x.OtherTax = 1;
              x.TotalGross = 120;
            },
            10000, 2000, 12000, "1900:10000:2000 "},
           {"Brutto 0 ergänzt",
            [](auto& x) { x.HasTaxFields = true, x.Tax19 = 19, x.TotalGross = 0; }, 10000, 1900, 11900,
            "1900:10000:1900 "},
           {"steuerfreier Teil im Netto",
            [](auto& x) { x.HasTaxFields = true, x.Tax19 = 19, x.TotalNet = 110, x.TotalGross = 129; }, 11000, 1900,
            12900, "1900:10000:1900 0:1000:0 "},
           {"Gutschrift", [](auto& x) { x.HasTaxFields = true, x.Tax19 = 19, x.CreditNoteMode = true; }, -10000,
            -1900, -11900, "1900:-10000:-1900 "},
       }) {
    // The invoice exists with 100 and 19 before Save overwrites it, so the cases exercise changing
    // a stored header and its rows, not a first insert.
    int64_t id = e.erfasst(std::string("K-") + f.was, 100, 19);
    auto in = formular();
    f.setze(in);
    e.repo.Save(id, in);
    EXPECT_EQ(cent(e.spalte(id, "total_net")), f.net) << f.was;
    EXPECT_EQ(cent(e.spalte(id, "total_tax")), f.tax) << f.was;
    EXPECT_EQ(cent(e.spalte(id, "total_gross")), f.gross) << f.was;
    EXPECT_EQ(steuern(e, id), f.rows) << f.was;
    // The booking preview names rows that do not fit the net, and only those.
    const auto inv = e.repo.Get(id);
    const auto v = e.repo.Buchungsvorschau(&inv);
    // 200,00 € is the sum that would come out if the net of 100 were counted once per VAT entry.
    // The rows expected above add up to their own net, for example 100 + 10 = 110, so the hint has
    // to stay away.
    const bool genannt = std::any_of(v.Hinweise.begin(), v.Hinweise.end(), [](const std::string& h) {
      return h.find("passt nicht zum Nettobetrag der Rechnung: die Sätze ergeben netto 200,00 €") != std::string::npos;
    });
    EXPECT_FALSE(genannt) << f.was;
  }
  // More VAT than the net carries, as typed: refused naming the net and
  // what each rate needs, nothing stored (two rows of the one net would be
  // a net that is nobody's).
  for (const auto& [satz, steuer] : std::vector<std::pair<double, double>>{{7, 7}, {5, 5}}) {
    SCOPED_TRACE(satz);
    // Both pairs are chosen so that the second rate alone uses up the whole net: 7 / 0.07 = 100
    // and 5 / 0.05 = 100. Together with 19 % on 100 that makes 200 against a net of 100.
    const int64_t zuviel = e.erfasst("K-zuviel-" + std::to_string(int(satz)), 100, 19);
    const std::string vorher = steuern(e, zuviel);
    auto x = formular();
    x.HasTaxFields = true, x.Tax19 = 19;
    // 7 % has a field of its own, 5 % goes through the free rate and amount, so both ways of entry
    // are covered.
    if (satz == 7) x.Tax7 = steuer;
    else x.OtherTaxRate = satz, x.OtherTax = steuer;
    // The gross matches net plus VAT (126 or 124), which leaves the net as the sole reason for the
    // refusal.
    x.TotalGross = 119 + steuer;
    EXPECT_EQ(meldung([&] { e.repo.Save(zuviel, x); }),
              "„Netto“: 100,00 € trägt die USt je Satz nicht (19 %: 19,00 € USt auf netto 100,00 €, " + fmtde::Qty(satz) +
                  " %: " + fmtde::Money(steuer) + " USt auf netto 100,00 €, zusammen netto 200,00 €) – bitte die USt "
                  "je Satz oder den Nettobetrag berichtigen. Nichts gespeichert.");
    EXPECT_EQ(steuern(e, zuviel), vorher);
    EXPECT_EQ(cent(e.spalte(zuviel, "total_tax")), 1900);
  }
  int64_t id = e.erfasst("K-2", 100, 19);
  auto in = formular();
  // A VAT amount without its rate; the message asks for the rate instead of assuming one.
  in.HasTaxFields = true, in.OtherTax = 1;
  EXPECT_EQ(meldung([&] { e.repo.Save(id, in); }), "Bitte zum weiteren USt-Betrag den Steuersatz angeben.");
  // Figures that do not add up are refused as typed, nothing is made to
  // agree: a gross equal to the net, a negative net under a positive
  // gross, a gross above net and VAT.
  const std::string rest = " – bitte Netto, USt oder Brutto berichtigen. Nichts gespeichert.";
  struct Abweichung {
    double net, tax19, gross;
    std::string meldung;
  };
  // The third case is the counterpart of the tax-free case above: 10 more in the gross alone is
  // refused, while there the 10 stood in the net as well.
  for (const auto& a : std::vector<Abweichung>{
           {1000, 190, 1000, "„Brutto“: 1.000,00 € ist nicht Netto + USt (1.000,00 € + 190,00 € = 1.190,00 €)" + rest},
           {-100, 0, 1234.56, "„Brutto“: 1.234,56 € ist nicht Netto + USt (-100,00 € + 0,00 € = -100,00 €)" + rest},
           {100, 19, 129, "„Brutto“: 129,00 € ist nicht Netto + USt (100,00 € + 19,00 € = 119,00 €)" + rest},
       }) {
    auto x = formular();
    // With a new number in the form, the check on K-2 below shows that a refused save leaves the
    // other header fields alone too, not just the amounts.
    x.InvoiceNumber = "K-2-neu";
    x.HasTaxFields = true, x.TotalNet = a.net, x.Tax19 = a.tax19, x.TotalGross = a.gross;
    EXPECT_EQ(meldung([&] { e.repo.Save(id, x); }), a.meldung);
    EXPECT_EQ(cent(e.spalte(id, "total_net")), 10000);
    EXPECT_EQ(cent(e.spalte(id, "total_gross")), 11900);
    EXPECT_EQ(e.db.queryRow("SELECT `invoice_number` FROM `incoming_invoices` WHERE `id` = ?", {id}).get<std::string>(0),
              "K-2");
  }

  // The VAT rows of a save are kept in place: saved again unchanged they
  // keep their ids, a changed figure changes its row, a rate gone goes.
  {
    const int64_t z = e.erfasst("K-Zeilen", 100, 19);
    auto x = formular();
    // The gross stays 0 for the next saves, so it is derived anew when the net changes to 200 and
    // the VAT to 38.
    x.HasTaxFields = true, x.Tax19 = 19, x.Tax7 = 0, x.TotalGross = 0;
    e.repo.Save(z, x);
    // Lists the rows as id@rate in the order of their ids. A row that was deleted and inserted
    // again would show up with another id even if its figures were equal.
    auto ids = [&] {
      std::string t;
      for (const auto& r : e.db.query("SELECT `id`, `tax_rate` FROM `incoming_invoice_taxes` WHERE "
                                      "`incoming_invoice_id` = ? ORDER BY `id`",
                                      {z}))
        t += std::to_string(r.get<int64_t>(0)) + "@" + std::to_string(cent(r.get<double>(1))) + " ";
      return t;
    };
    const std::string vorher = ids();
    e.repo.Save(z, x);
    EXPECT_EQ(ids(), vorher);
    x.TotalNet = 200, x.Tax19 = 38;
    e.repo.Save(z, x);
    EXPECT_EQ(ids(), vorher);
    EXPECT_EQ(steuern(e, z), "1900:20000:3800 ");
    // The net splits without remainder: 38 / 0.19 = 200 and 7 / 0.07 = 100 make 300, and with 45
    // VAT the gross is 345.
    x.TotalNet = 300, x.Tax19 = 38, x.Tax7 = 7, x.TotalGross = 345;
    e.repo.Save(z, x);
    // The new 7 % row has a higher id and is listed last, so the old text must still be the
    // beginning of the new one.
    EXPECT_EQ(ids().substr(0, vorher.size()), vorher);
    EXPECT_EQ(steuern(e, z), "1900:20000:3800 700:10000:700 ");
    x.TotalNet = 100, x.Tax19 = 0, x.Tax7 = 7, x.TotalGross = 107;
    e.repo.Save(z, x);
    EXPECT_EQ(steuern(e, z), "700:10000:700 ");
  }

  // Currency, rate source and payment method.
  struct Kurs {
    std::string waehrung, kurs, ezb, gespeichert, quelle;
  };
  // The source is derived by comparing the typed rate with the ECB rate. A difference of 0.0000004
  // still counts as the ECB average, one of 0.001 makes the rate manual. Lower-case "usd" is
  // stored in capitals.
  for (const auto& k : std::vector<Kurs>{{"usd", "1,1", "1,1", "USD", "ecb_monthly_average"},
                                         {"USD", "1,1", "1,1000004", "USD", "ecb_monthly_average"},
                                         {"USD", "1,1", "1,101", "USD", "manual"}}) {
    auto x = formular();
    x.Currency = k.waehrung, x.HasExchangeRate = true, x.ExchangeRateText = k.kurs, x.ECBRateText = k.ezb;
    x.ExchangeRateDate = "2026-02-28";
    e.repo.Save(id, x);
    auto r = e.db.queryRow("SELECT `currency`, `exchange_rate_source`, `exchange_rate` FROM `incoming_invoices` "
                           "WHERE `id` = ?",
                           {id});
    EXPECT_EQ(r.get<std::string>(0) + "|" + r.get<std::string>(1), k.gespeichert + "|" + k.quelle) << k.ezb;
    EXPECT_DOUBLE_EQ(r.get<double>(2), 1.1);
  }
  auto euro = formular();
  // "euro" is accepted and stored as EUR, and the exchange rate becomes NULL.
  euro.Currency = "euro";
  euro.HasPaymentMethod = true;
  // a way of payment past its column refuses the save, nothing is cut
  euro.PaymentMethod = std::string(40, 'z');
  EXPECT_EQ(meldung([&] { e.repo.Save(id, euro); }),
            "„Zahlungsart“: «" + std::string(40, 'z').substr(0, 40) + "» ist zu lang (höchstens 30 Zeichen).");
  euro.PaymentMethod = std::string(30, 'z');
  e.repo.Save(id, euro);
  auto r = e.db.queryRow("SELECT `currency`, `exchange_rate`, `exchange_rate_source`, `exchange_rate_date`, "
                         "`payment_method` FROM `incoming_invoices` WHERE `id` = ?",
                         {id});
  EXPECT_EQ(r.get<std::string>(0), "EUR");
  EXPECT_FALSE(r.opt<double>(1));
  // This form carries no rate, so source and date are still those of the last pass of the loop
  // above (1,1 against 1,101). Adding a case at its end can change this expectation.
  EXPECT_EQ(r.get<std::string>(2) + "|" + r.get<std::string>(3), "manual|2026-02-28");
  EXPECT_EQ(r.get<std::string>(4), std::string(30, 'z'));

  // Accounts: an absent field keeps, a present empty one clears.
  auto konto = formular();
  konto.HasExpenseAccount = true, konto.ExpenseAccountID = e.konto("4930");
  e.repo.Save(id, konto);
  // This form does not set HasExpenseAccount, so the account saved just before must survive;
  // below, the switch is set with id 0 and the column becomes NULL.
  e.repo.Save(id, formular());
  EXPECT_EQ(cent(e.spalte(id, "main_db_expense_account_id")), cent(double(e.konto("4930"))));
  konto.ExpenseAccountID = 0;
  e.repo.Save(id, konto);
  EXPECT_FALSE(e.db.queryRow("SELECT `main_db_expense_account_id` FROM `incoming_invoices` WHERE `id` = ?", {id})
                   .opt<int64_t>(0));

  // Credit-note link: another credit note, another business's invoice and
  // the note itself are refused; 0 removes the link.
  const int64_t gs = e.erfasst("GS-1", -100, -19);
  const int64_t fremd = e.repo.insertRaw(betriebe::testbasis::neuerBetrieb(e.db, "Fremd"), e.eingabe("F-1", 10, 1.9));
  const int64_t gs2 = e.erfasst("GS-2", -10, -1.9);
  const std::string falsch =
      "die gewählte Original-Eingangsrechnung ist ungültig (nicht gefunden, anderer Betrieb oder selbst eine "
      "Gutschrift) – die Zuordnung wurde nicht gespeichert";
  // In order: another credit note, an invoice of another business, the note itself. All three give
  // the same message.
  for (int64_t ziel : {gs2, fremd, gs}) {
    auto x = formular();
    x.CreditNoteMode = x.HasCancelsInvoice = true;
    x.CancelsInvoiceID = ziel;
    EXPECT_EQ(meldung([&] { e.repo.Save(gs, x); }), falsch) << ziel;
  }
  auto link = formular();
  link.CreditNoteMode = link.HasCancelsInvoice = true;
  // The ordinary invoice K-2 of the same business is a valid target.
  link.CancelsInvoiceID = id;
  e.repo.Save(gs, link);
  EXPECT_EQ(cent(e.spalte(gs, "cancels_invoice_id")), cent(double(id)));
  link.CancelsInvoiceID = 0;
  e.repo.Save(gs, link);
  EXPECT_FALSE(
      e.db.queryRow("SELECT `cancels_invoice_id` FROM `incoming_invoices` WHERE `id` = ?", {gs}).opt<int64_t>(0));

  // From XML: the read data stays, payment date, contact and notes follow
  // the form.
  auto xml = e.eingabe("X-1", 100, 19);
  // The source format marks the invoice as read from XML; formular() leaves the payment date
  // empty, which is what clears the stored one below.
  xml.SourceFormat = "xrechnung_ubl";
  xml.PaymentDate = "2026-03-11";
  const int64_t x = e.repo.insertRaw(e.betrieb, xml);
  auto fx = formular();
  fx.InvoiceNumber = "geändert";
  // 999 does not match 100 + 19, yet the save goes through: for an invoice from XML the typed
  // number and gross are ignored.
  fx.TotalGross = 999;
  fx.Notes = "  Notiz ";
  e.repo.Save(x, fx);
  auto rx = e.db.queryRow("SELECT `invoice_number`, `total_gross`, `notes`, `payment_date` FROM `incoming_invoices` "
                          "WHERE `id` = ?",
                          {x});
  EXPECT_EQ(rx.get<std::string>(0), "X-1");
  EXPECT_EQ(cent(rx.get<double>(1)), 11900);
  EXPECT_EQ(rx.get<std::string>(2), "Notiz");
  EXPECT_FALSE(rx.opt<std::string>(3));

  // Booked: every header write is refused and nothing changes.
  const int64_t b = e.erfasst("B-1", 100, 19);
  e.repo.Book(b, 1);
  // Taken after Book, so the booking's own changes are part of the reference and just the three
  // refused writes are measured.
  const std::string vorher = e.stand();
  EXPECT_EQ(meldung([&] { e.repo.Save(b, formular()); }), "Bereits gebuchte Rechnungen können nicht mehr geändert werden.");
  EXPECT_EQ(meldung([&] { e.repo.UpdateServiceDates(b, "2026-01-01", "", "", ""); }),
            "Leistungs-/Lieferdatum können nach dem Verbuchen nicht mehr geändert werden.");
  EXPECT_EQ(meldung([&] { e.repo.SetBookingPayment(b, "2026-01-01", e.bank); }),
            "Zahlungsdaten können nach dem Verbuchen nicht mehr geändert werden");
  EXPECT_EQ(e.stand(), vorher);
  // a way of payment fits its column or is refused, never cut
  EXPECT_EQ(NormalizeIncomingPaymentMethod("  " + std::string(29, 'a') + "ä "), std::string(29, 'a') + "ä");
  EXPECT_EQ(meldung([&] { NormalizeIncomingPaymentMethod(std::string(29, 'a') + "äö"); }),
            "„Zahlungsart“: «" + std::string(29, 'a') + "äö» ist zu lang (höchstens 30 Zeichen).");
}

}  // namespace ein_kopf

TEST(EingangKopf, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_kopf::kopf(e);
}
TEST(EingangKopf, MariaDB) {
  // Has to come first, as it provides srv for the database below.
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_kopf::kopf(e);
}
