/*
 * Checks how an incoming amount is divided between invoice, dunning costs and extra revenue, using
 * real documents and postings in a test database. A table of cases creates one document each,
 * plans a payment on it and compares the amounts, the tax and the accounts. A second function
 * posts a received fee first, then makes the postings unreadable and finally deactivates an
 * account. Both run on the same database, so each restores the tables and accounts it changes and
 * works on invoices of its own.
 */
#include "betriebe/zahlungen/ueberzahlung.h"

#include <gtest/gtest.h>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace fz_uz {

// Writes the dunning row directly, so fee and interest are exactly the values the case needs.
void mahnung(Bestand& k, int64_t id, double gebuehr, double zins) {
  k.db.exec("INSERT INTO `dunnings` (`document_id`, `level`, `dunning_date`, `fee`, `interest`, `due_date`) VALUES "
            "(?, 1, '2026-04-01', ?, ?, '2026-04-15')",
            {id, gebuehr, zins});
}

// The expected revenue account is read from the invoice's own receivable posting, so the test does
// not depend on a fixed account number.
int64_t erloesKonto(Bestand& k, int64_t id) {
  return k.db
      .queryRow("SELECT `credit_account_id` FROM `bookings` WHERE `source_type` = 'invoice_receivable' AND "
                "`source_id` = ?",
                {id})
      .get<int64_t>(0);
}

void planFaelle(Bestand& k) {
  struct Fall {
    std::string name;
    // A function rather than an id, so each document is created only when its case runs.
    std::function<int64_t()> rechnung;
    double eingang;
    double anteil, mehr, gebuehr, zins, satz;
    bool ust;
  };
  // 100 net at 19 % gives 119 open. An incoming 150 therefore leaves a surplus of 31.
  auto offen = [&] { return k.rechnung({{100, 19}}); };
  auto gemahnt = [&] {
    const int64_t id = k.rechnung({{100, 19}});
    mahnung(k, id, 5, 1.20);
    return id;
  };
  // Expected values follow the order of the fields: share, surplus, fee, interest, rate, VAT. For
  // "mit Mahnkosten", 5 and 1.20 are parts of the 31, not additions to it. Where no surplus
  // arises, the whole incoming amount is expected as the share and the rate stays 0, because the
  // plan returns before it looks at tax.
  const std::vector<Fall> faelle = {
      {"ohne Mahnung", offen, 150, 119, 31, 0, 0, 19, true},
      {"negativer Eingang", offen, -150, 119, 31, 0, 0, 19, true},
      {"Überschuss unter der Schwelle", offen, 119.004, 119.004, 0, 0, 0, 0, false},
      {"mit Mahnkosten", gemahnt, 150, 119, 31, 5, 1.20, 19, true},
      {"Überschuss deckt nur Gebühr", gemahnt, 121, 119, 2, 2, 0, 19, true},
      {"Reverse-Charge", [&] { return k.rechnung({{100, 0}}, "reverse_charge"); }, 150, 100, 50, 0, 0, 0, false},
      {"schon bezahlt",
       [&] {
         // The payment of 119 leaves nothing open, so the later 150 is not split.
         const int64_t id = k.rechnung({{100, 19}});
         k.repo.RecordPayment(id, "2026-04-01", 119, k.bank, 1);
         return id;
       },
       150, 150, 0, 0, 0, 0, false},
      {"Entwurf", [&] { return k.entwurf({{100, 19}}); }, 150, 150, 0, 0, 0, 0, false},
      {"Anzahlungsrechnung",
       [&] {
         const int64_t id = k.entwurf({{100, 19}});
         // The type has to be set while the document is still a draft; finalising then locks it,
         // so that only the down-payment condition can turn the plan away.
         RechnungsartSetzen(k.repo, id, "down_payment");
         k.repo.Finalize(id, 1);
         return id;
       },
       150, 150, 0, 0, 0, 0, false},
      {"storniert",
       [&] {
         const int64_t id = k.rechnung({{100, 19}});
         k.repo.Cancel(id, 1);
         return id;
       },
       150, 150, 0, 0, 0, 0, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const int64_t id = f.rechnung();
    const Document d = k.repo.Get(id);
    const Ueberzahlung p = UeberzahlungPlanen(k.db, &d, f.eingang);
    // Compared in cents, so that binary fractions of the doubles do not matter.
    EXPECT_EQ(fzCent(p.Rechnungsanteil), fzCent(f.anteil));
    EXPECT_EQ(fzCent(p.Mehrbetrag), fzCent(f.mehr));
    EXPECT_EQ(fzCent(p.Mahngebuehr), fzCent(f.gebuehr));
    EXPECT_EQ(fzCent(p.Verzugszins), fzCent(f.zins));
    EXPECT_EQ(fzCent(p.Steuersatz), fzCent(f.satz));
    EXPECT_EQ(p.MitUSt, f.ust);
    // Without a surplus the account lookup is never reached and the id keeps its default.
    if (f.mehr > 0) EXPECT_EQ(p.ErloesKontoID, erloesKonto(k, id));
    else EXPECT_EQ(p.ErloesKontoID, 0);
    if (f.gebuehr > 0) {
      // These numbers belong to the branch for charts other than SKR04.
      EXPECT_EQ(p.MahngebuehrKontoID, k.konto("2700"));
      EXPECT_EQ(p.VerzugszinsKontoID, k.konto("2650"));
    }
  }
  const Ueberzahlung ohne = UeberzahlungPlanen(k.db, nullptr, 80);
  EXPECT_EQ(fzCent(ohne.Rechnungsanteil), 8000);
  EXPECT_EQ(fzCent(ohne.Mehrbetrag), 0);
}

// A fee already received from an earlier surplus is not paid again; with
// only the interest account active both shares go there.
void planNachZahlung(Bestand& k) {
  const int64_t id = k.rechnung({{100, 19}});
  mahnung(k, id, 5, 1.20);
  const Document d = k.repo.Get(id);
  ExactBookingInput in;
  in.BetriebID = k.betrieb;
  in.DebitAccountID = k.bank;
  in.CreditAccountID = k.konto("2700");
  in.BookingDate = in.ValueDate = "2026-04-20";
  // The text after the closing bracket shows that the prefix match finds the posting although its
  // description goes on.
  in.Description = "Überzahlung Rechnung " + d.DocumentNumber + " – Mahngebühren (nicht steuerbar) Auszug 4";
  in.Reference = d.DocumentNumber;
  in.Amount = 5;
  // Source type and reference must fit the query in uzErhalten, or the fee would still count as
  // unpaid.
  in.SourceType = "bank_import";
  in.CreatedBy = 1;
  k.db.transaction([&](db::Tx& tx) { k.repo.Bookings->CreateExactBookingTx(tx, in); });
  // The fee of 5 less the 5 received leaves 0, so the surplus of 31 passes on to the interest in
  // full: 1.20.
  Ueberzahlung p = UeberzahlungPlanen(k.db, &d, 150);
  EXPECT_EQ(fzCent(p.Mahngebuehr), 0);
  EXPECT_EQ(fzCent(p.Verzugszins), 120);
  // Postings that cannot be read are no postings: the plan is refused.
  k.db.exec("ALTER TABLE `bookings` RENAME TO `bookings_weg`");
  const std::string meldung = testutil::fehlerText([&] { UeberzahlungPlanen(k.db, &d, 150); });
  // Renamed back before the checks, because later steps need the table.
  k.db.exec("ALTER TABLE `bookings_weg` RENAME TO `bookings`");
  // Only the start of the message is compared; the cause after the colon comes from the database.
  EXPECT_EQ(meldung.rfind("Gebuchte Mahnkosten der Rechnung konnten nicht gelesen werden: ", 0), 0u) << meldung;
  k.db.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `account_number` = '2700'");
  // With 2700 inactive the fee takes over the interest account.
  EXPECT_EQ(mahnkostenKonten(k.db), std::make_pair(k.konto("2650"), k.konto("2650")));
  k.db.exec("UPDATE `chart_of_accounts` SET `is_active` = 1 WHERE `account_number` = '2700'");
}

}  // namespace fz_uz

TEST(Ueberzahlung, Plan) {
  Frisch f;
  Bestand k(f.db);
  fz_uz::planFaelle(k);
  fz_uz::planNachZahlung(k);
}
