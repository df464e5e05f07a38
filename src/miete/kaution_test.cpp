// Rental deposits against a real database of each engine: the refusals
// that write nothing, receipt, refund, retention and offset with their
// ledger bookings or payments, the four deposit states, reversals, an
// offset whose payment was deleted on the invoice, and the chart defaults.
#include <gtest/gtest.h>

#include "betriebe/belege/belege_testbasis.h"
#include "common/uhr.h"
#include "finance/kontenrahmen.h"
#include "finance/ledger.h"
#include "miete/miete.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

namespace kh::miete {
namespace {

// The fixture shared by the deposit cases: one rentable article, a deposit repository and a
// ledger, all on the database that the base Belegwelt holds. The helpers below work on the
// contract id passed to them, so a case isolates its balance by opening its own contract, while
// invoices and accounts stay shared.
struct Kautionswelt : betriebe::testbasis::Belegwelt {
  int64_t artikel = 0;
  Repository r{db};
  finance::BookingRepository buch{db};
  // The comma expression runs pruefung::Install on the database before the base constructor
  // receives it. The base is built before r and buch, which both read the inherited db in their
  // initialisers.
  explicit Kautionswelt(db::DB d) : Belegwelt((pruefung::Install(d), d)) {
    ArtikelEingabe a;
    a.Artikelnummer = "MIET-0001";
    a.Name = "Bauzaun";
    a.Fuehrung = "quantity";
    a.MengeGesamt = 100;
    artikel = r.ArtikelSpeichern(betrieb, 0, a);
    r.TarifSpeichern(artikel, 0, {0, 0, "Tag", "day", 10, 1, true, 0});
  }
  // Opens a new contract for one piece of the article, beginning before the fixed test date of
  // 2026-03-20. The agreed deposit of 500 books nothing by itself, and it is no required amount:
  // later cases receive 100, 80 or 10 on such contracts.
  int64_t vertrag() {
    VertragKopf k;
    k.KundeID = kunde;
    k.Beginn = "2026-03-01";
    k.Kaution = 500;
    PositionEingabe p;
    p.ArtikelID = artikel;
    p.Menge = 1;
    return r.VertragAnlegen(betrieb, k, {p}, 0);
  }
  // Books as user 1 with the fixture's ledger and document repository. A negative konto means
  // choose by kind: no account (0) for retained and offset, the bank for the others. An explicit 0
  // is passed on unchanged, which the case of the missing money account needs.
  int64_t buchen(int64_t v, const std::string& art, double betrag, int64_t konto = -1, int64_t beleg = 0,
                 const std::string& tag = "", const std::string& notiz = "") {
    if (konto < 0) konto = art == "retained" || art == "offset" ? 0 : bank;
    return r.KautionBuchen(&buch, &repo, v, 1, art, betrag, tag, konto, beleg, notiz);
  }
  // Reads the stored column instead of working the state out from the movements, so a check
  // through it also shows that the preceding call updated the contract.
  std::string status(int64_t v) const {
    return db.queryRow("SELECT `deposit_status` FROM `rental_contracts` WHERE `id` = ?", {v}).get<std::string>(0);
  }
};

// The sections run on one database and build on each other: the invoice offset in the four courses
// is the one with 38.00 left later, and the counts over bookings include earlier sections. A
// section that is moved or added can change the numbers expected further down.
void kautionen(const db::DB& d) {
  // Fixes today as 2026-03-20 for the whole function, which makes 21.03.2026 in the refusal table
  // a future date by one day.
  uhr::FesteZeit jetzt("2026-03-20 11:00:00");
  Kautionswelt w(d);
  Repository& r = w.r;
  const int64_t kautionskonto = w.konto("1734"), ertrag = w.konto("2700");
  EXPECT_EQ(r.Kautionskonto(w.betrieb), kautionskonto);
  EXPECT_EQ(r.Einbehaltkonto(w.betrieb), ertrag);

  const int64_t v = w.vertrag();
  // Counted after the contract exists, so the comparison after the refusals measures the refused
  // calls alone.
  const int64_t buchungen = testutil::zeilen(d, "bookings");
  struct Fall {
    std::string art;
    double betrag;
    int64_t konto;
    std::string tag, fehler;
  };
  // Each row breaks one rule. 0.004 rounds to 0.00 and so is not above zero; a refund of 0.01
  // already exceeds the balance of a contract that has received nothing; ertrag is an existing
  // account, but a revenue account and not a money account.
  const std::vector<Fall> falsch = {
      {"received", 0.004, w.bank, "", "der Betrag muss größer als 0 sein"},
      {"received", 10, w.bank, "21.03.2026", "eine Kautionsbuchung kann nicht in der Zukunft liegen"},
      {"received", 10, w.bank, "31/03/2026", "ungültiges Datum \"31/03/2026\" (TT.MM.JJJJ)"},
      {"geschenkt", 10, w.bank, "", "ungültige Art der Kautionsbuchung"},
      {"refunded", 0.01, w.bank, "", "der Betrag ist höher als die gehaltene Kaution"},
      {"received", 10, 0, "", "bitte ein Geldkonto (Bank, Kasse) wählen"},
      {"received", 10, ertrag, "", "bitte ein Geldkonto (Bank, Kasse) wählen"},
  };
  for (const auto& f : falsch)
    EXPECT_EQ(testutil::fehlerText([&] { w.buchen(v, f.art, f.betrag, f.konto, 0, f.tag); }), f.fehler) << f.art << f.betrag;
  EXPECT_EQ(testutil::zeilen(d, "rental_deposit_bookings"), 0);
  EXPECT_EQ(testutil::zeilen(d, "bookings"), buchungen);
  // Calls the repository directly because w.buchen always hands over a ledger. The other arguments
  // are valid, so the null ledger alone causes the refusal.
  EXPECT_EQ(testutil::fehlerText([&] { r.KautionBuchen(nullptr, &w.repo, v, 1, "received", 10, "", w.bank, 0, ""); }),
            "Buchhaltung nicht verfügbar");

  // 0.005 rounds to a cent and is taken; the date typed German is stored
  // as year-month-day; a note longer than its column is refused (nothing
  // booked), one of 255 characters is kept whole.
  EXPECT_EQ(testutil::fehlerText([&] { w.buchen(v, "received", 10, w.bank, 0, "", std::string(256, 'x')); }),
            "Notiz: höchstens 255 Zeichen");
  EXPECT_EQ(testutil::zeilen(d, "rental_deposit_bookings"), 0);
  const std::string notiz(255, 'x');
  const int64_t cent = w.buchen(v, "received", 0.005, w.bank, 0, "15.03.2026", notiz);
  auto zeile = d.queryRow("SELECT `amount`, `booking_date`, `note`, `money_account_id`, `booking_id` FROM "
                          "`rental_deposit_bookings` WHERE `id` = ?",
                          {cent});
  EXPECT_NEAR(zeile.get<double>(0), 0.01, 0.0001);
  // Only the first ten characters are compared, so a time part behind the date would not matter.
  EXPECT_EQ(zeile.get<std::string>(1).substr(0, 10), "2026-03-15");
  EXPECT_EQ(zeile.get<std::string>(2), std::string(255, 'x'));
  EXPECT_EQ(zeile.get<int64_t>(3), w.bank);
  // Row and booking point at each other: the row through booking_id, the booking through
  // source_type and source_id. A receipt debits the bank and credits the deposit account, as the
  // money is owed back to the tenant.
  auto b = d.queryRow("SELECT `debit_account_id`, `credit_account_id`, `amount`, `source_type`, `source_id`, "
                      "`description`, `reference` FROM `bookings` WHERE `id` = ?",
                      {zeile.get<int64_t>(4)});
  EXPECT_EQ(b.get<int64_t>(0), w.bank);
  EXPECT_EQ(b.get<int64_t>(1), kautionskonto);
  EXPECT_NEAR(b.get<double>(2), 0.01, 0.0001);
  EXPECT_EQ(b.get<std::string>(3), "rental_deposit");
  EXPECT_EQ(b.get<int64_t>(4), cent);
  const Vertrag vv = r.VertragLaden(v);
  EXPECT_EQ(b.get<std::string>(5),
            "Kaution erhalten – Mietvorgang " + vv.Nummer + " – " + vv.Kunde + " (" + std::string(255, 'x') + ")");
  EXPECT_EQ(b.get<std::string>(6), vv.Nummer);
  EXPECT_EQ(w.status(v), "received");

  // A balance of 100.00: 100.01 is too much, 100.004 is the balance.
  r.KautionStornieren(&w.buch, &w.repo, v, cent, 1);
  // The cent was reversed just before, so the balance is exactly 100.00. With the cent still
  // counted it would be 100.01 and the next refund would be accepted.
  w.buchen(v, "received", 100);
  EXPECT_EQ(testutil::fehlerText([&] { w.buchen(v, "refunded", 100.01); }),
            "der Betrag ist höher als die gehaltene Kaution");
  const int64_t zurueck = w.buchen(v, "refunded", 100.004);
  EXPECT_EQ(w.status(v), "returned");
  EXPECT_NEAR(r.VertragLaden(v).KautionSaldo, 0, 0.004);
  // The receipt stays until the refund is reversed.
  const int64_t erhalten = r.Kaution(v).Buchungen[1].ID;
  // Reversed rows stay in Buchungen: index 0 is the cent, index 1 the receipt of 100, index 2 the
  // refund. Undoing the receipt while the refund stands would leave 0 - 100 = -100, hence the
  // refusal.
  EXPECT_EQ(testutil::fehlerText([&] { r.KautionStornieren(&w.buch, &w.repo, v, erhalten, 1); }),
            "von dieser Kaution ist schon etwas zurückgezahlt bzw. verrechnet – bitte zuerst diese Buchung(en) stornieren");
  // Undoing runs from the latest movement back: without the refund 100 is held again (received),
  // and without the receipt no counting movement is left (none).
  r.KautionStornieren(&w.buch, &w.repo, v, zurueck, 1);
  EXPECT_EQ(w.status(v), "received");
  EXPECT_EQ(testutil::fehlerText([&] { r.KautionStornieren(&w.buch, &w.repo, v, zurueck, 1); }),
            "die Kautionsbuchung ist bereits storniert");
  // An unknown movement id surfaces as db::NoRows, not as one of the message texts, so the type is
  // checked here.
  EXPECT_THROW(r.KautionStornieren(&w.buch, &w.repo, v, 999999, 1), db::NoRows);
  r.KautionStornieren(&w.buch, &w.repo, v, erhalten, 1);
  EXPECT_EQ(w.status(v), "none");
  // Each reversal cancelled its booking with a storno entry.
  EXPECT_EQ(testutil::zahl(d, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'rental_deposit' AND "
                              "COALESCE(`cancel_booking_id`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0"),
            0);

  // The four states.
  struct Verlauf {
    // Pairs of kind and amount, booked in this order on a fresh contract.
    std::vector<std::pair<std::string, double>> schritte;
    std::string zustand;
    double saldo;
  };
  // 200 net is 238.00 gross. The offset of 200 in the courses below leaves 38.00 open, which the
  // offset section relies on.
  const int64_t rechnung = w.beleg({betriebe::testbasis::belegPos("Reparatur", 1, 200)});
  w.repo.Finalize(rechnung, 1);
  // With a balance of 0 the outgoing kinds decide: only refunds give returned, retention with an
  // offset but no refund gives retained, refund plus retention gives settled. While money is left
  // the state stays received, as in 500 - 200 = 300. The two retentions, 300 and 200, are the 2
  // bookings counted after the loop.
  const std::vector<Verlauf> verlaeufe = {
      {{{"received", 500}, {"refunded", 500}}, "returned", 0},
      {{{"received", 500}, {"offset", 200}, {"retained", 300}}, "retained", 0},
      {{{"received", 500}, {"refunded", 300}, {"retained", 200}}, "settled", 0},
      {{{"received", 500}, {"refunded", 200}}, "received", 300},
  };
  for (const auto& f : verlaeufe) {
    const int64_t n = w.vertrag();
    for (const auto& [art, betrag] : f.schritte) w.buchen(n, art, betrag, -1, art == "offset" ? rechnung : 0);
    EXPECT_EQ(w.status(n), f.zustand) << f.zustand;
    EXPECT_NEAR(r.Kaution(n).Saldo, f.saldo, 0.004) << f.zustand;
  }
  // The retained deposit went to 2700 without VAT.
  EXPECT_EQ(testutil::zahl(d, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'rental_deposit' AND "
                              "`credit_account_id` = ? AND `debit_account_id` = ? AND COALESCE(`vat_amount`, 0) = 0",
                           {ertrag, kautionskonto}),
            2);

  // Offsets: only finalised open invoices of the tenant, never beyond what is open.
  const int64_t o = w.vertrag();
  // 500 is far above every offset tried here, so the refusals come from the invoice and not from
  // the deposit balance.
  w.buchen(o, "received", 500);
  const int64_t entwurf = w.beleg({betriebe::testbasis::belegPos("Entwurf", 1, 50)});
  const int64_t fremd =
      w.beleg({betriebe::testbasis::belegPos("Fremd", 1, 50)}, "invoice", "2026-03-10", betriebe::testbasis::neuerKunde(d, "K2", "Andere AG"));
  w.repo.Finalize(fremd, 1);
  // The draft and the other customer's invoice drop out, leaving the one from the four courses.
  // Another open invoice for this tenant created earlier would break the expected size of 1.
  const auto offene = r.OffeneRechnungen(r.VertragLaden(o));
  ASSERT_EQ(offene.size(), 1u);
  EXPECT_EQ(offene[0].ID, rechnung);
  EXPECT_NEAR(offene[0].Offen, 38, 0.004);  // 238.00 less the offset of 200.00 above
  const std::string nummer = offene[0].Nummer;
  // In turn: not finalised, finalised but for another customer, and no invoice at all.
  for (int64_t falscheRechnung : {entwurf, fremd, int64_t{0}})
    EXPECT_EQ(testutil::fehlerText([&] { w.buchen(o, "offset", 10, 0, falscheRechnung); }),
              "bitte eine finalisierte, offene Rechnung des Mieters wählen");
  EXPECT_EQ(testutil::fehlerText([&] { w.buchen(o, "offset", 38.01, 0, rechnung); }),
            "die Rechnung " + nummer + " ist nur noch über 38,00 € offen");
  // 38.004 is taken as 38.00, which settles the invoice completely and turns it to paid.
  const int64_t verrechnet = w.buchen(o, "offset", 38.004, 0, rechnung);
  auto zahlung = d.queryRow("SELECT `payment_id`, `document_id`, `money_account_id` IS NULL FROM "
                            "`rental_deposit_bookings` WHERE `id` = ?",
                            {verrechnet});
  EXPECT_EQ(zahlung.get<int64_t>(1), rechnung);
  // No money moves in an offset: the row carries a payment and an invoice, and its money account
  // is NULL, so the IS NULL column reads 1.
  EXPECT_EQ(zahlung.get<int64_t>(2), 1);
  EXPECT_EQ(d.queryRow("SELECT `method` FROM `payments` WHERE `id` = ?", {zahlung.get<int64_t>(0)}).get<std::string>(0),
            "deposit");
  EXPECT_EQ(d.queryRow("SELECT `status` FROM `documents` WHERE `id` = ?", {rechnung}).get<std::string>(0), "paid");
  EXPECT_NEAR(r.Kaution(o).Saldo, 462, 0.004);
  // An open amount of 49.997 counts as 50.00; 49.99 does not take 50.00.
  const int64_t o2 = w.vertrag();
  w.buchen(o2, "received", 500);
  for (const double offen : {49.997, 49.99}) {
    const int64_t x = w.beleg({betriebe::testbasis::belegPos("Schaden", 1, 100)});
    w.repo.Finalize(x, 1);
    // The ledger's kept figure follows as a payment would move it.
    d.exec("UPDATE `documents` SET `paid_amount` = `total_gross` - ?, `status` = 'partially_paid', `open_amount` = "
           "CASE WHEN `open_amount` IS NULL THEN NULL ELSE ? END WHERE `id` = ?",
           {offen, offen, x});
    const std::string nr = d.queryRow("SELECT `document_number` FROM `documents` WHERE `id` = ?", {x}).get<std::string>(0);
    // An empty text means that the call did not throw. The limit 49.995 separates the amount that
    // rounds up to 50.00 from the one that stays at 49.99.
    EXPECT_EQ(testutil::fehlerText([&] { w.buchen(o2, "offset", 50, 0, x); }),
              offen > 49.995 ? "" : "die Rechnung " + nr + " ist nur noch über 49,99 € offen")
        << offen;
  }
  // Just the first of the two offsets was booked: 500 - 50 = 450.
  EXPECT_NEAR(r.Kaution(o2).Saldo, 450, 0.004);
  // The payment deleted on the invoice page: the offset stops counting at once.
  w.repo.DeletePaymentMitErgebnis(zahlung.get<int64_t>(0), 1);
  // 462 plus the released 38 is 500 again, without any call to KautionStornieren.
  EXPECT_NEAR(r.VertragLaden(o).KautionSaldo, 500, 0.004);
  EXPECT_TRUE(r.Kaution(o).Buchungen.back().Storniert);
  EXPECT_EQ(testutil::fehlerText([&] { r.KautionStornieren(&w.buch, &w.repo, o, verrechnet, 1); }),
            "die Kautionsbuchung ist bereits storniert");

  // A booking cancelled while the row stayed unmarked no longer counts, and
  // the next state update marks the row.
  const int64_t teil = w.buchen(o, "refunded", 100);
  EXPECT_EQ(w.status(o), "received");
  // Cancels in the ledger directly, past KautionStornieren, which is how the deposit row comes to
  // stay unmarked. Kaution already leaves it out when reading; KautionAbgleichen then writes the
  // mark.
  w.buch.CancelInvoiceBooking(
      d.queryRow("SELECT `booking_id` FROM `rental_deposit_bookings` WHERE `id` = ?", {teil}).get<int64_t>(0), "Test", 1);
  EXPECT_NEAR(r.Kaution(o).Saldo, 500, 0.004);
  r.KautionAbgleichen(o);
  EXPECT_EQ(testutil::zahl(d, "SELECT `is_cancelled` FROM `rental_deposit_bookings` WHERE `id` = ?", {teil}), 1);

  // A deposit received on 1734 goes back from 1734 (refunded, retained),
  // though the settings name another deposit account since; a new one is
  // received on that other account.
  {
    const int64_t neu = d.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
                               "('1739', 'Kautionen neu', 'liability')")
                            .lastInsertId;
    const int64_t k = w.vertrag();
    w.buchen(k, "received", 80);
    // The setting must change after the receipt of 80, since the case is about money that came in
    // on the former account. The two outgoing movements of 40 use up that receipt exactly.
    d.exec("INSERT INTO `rental_settings` (`betrieb_id`, `deposit_account_id`) VALUES (?, ?)", {w.betrieb, neu});
    EXPECT_EQ(r.Kautionskonto(w.betrieb), neu);
    for (const std::string art : {"refunded", "retained"}) {
      const int64_t z = w.buchen(k, art, 40);
      EXPECT_EQ(d.queryRow("SELECT b.`debit_account_id` FROM `rental_deposit_bookings` k JOIN `bookings` b ON b.`id` "
                           "= k.`booking_id` WHERE k.`id` = ?",
                           {z})
                    .get<int64_t>(0),
                kautionskonto)
          << art;
    }
    const int64_t z = w.buchen(w.vertrag(), "received", 10);
    EXPECT_EQ(d.queryRow("SELECT b.`credit_account_id` FROM `rental_deposit_bookings` k JOIN `bookings` b ON b.`id` = "
                         "k.`booking_id` WHERE k.`id` = ?",
                         {z})
                  .get<int64_t>(0),
              neu);
    // Returns the business to the chart's default. If the setting stayed, the last section would
    // still find account 1739 after 1734 is deactivated, and its refusal would not come.
    d.exec("DELETE FROM `rental_settings` WHERE `betrieb_id` = ?", {w.betrieb});
  }

  // A cancelled contract takes refunds only.
  const int64_t c = w.vertrag();
  w.buchen(c, "received", 50);
  // Set by SQL after the receipt. The 50 held would cover a retention of 10, so the status alone
  // causes the refusals.
  d.exec("UPDATE `rental_contracts` SET `status` = 'cancelled' WHERE `id` = ?", {c});
  for (const std::string art : {"received", "retained"})
    EXPECT_EQ(testutil::fehlerText([&] { w.buchen(c, art, 10); }),
              "der Mietvorgang ist storniert – möglich ist nur noch die Rückzahlung");
  w.buchen(c, "refunded", 50);
  EXPECT_EQ(w.status(c), "returned");

  // Without the chart's deposit account nothing can be booked.
  d.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `id` = ?", {kautionskonto});
  // Stays last, because the deactivated account would make bookings in any later section fail too.
  // Opening the contract itself still works without a deposit account.
  EXPECT_EQ(testutil::fehlerText([&] { w.buchen(w.vertrag(), "received", 10); }),
            "kein Kautionskonto gefunden – bitte unter Vermietung → Einstellungen ein Konto „Erhaltene Kautionen“ wählen "
            "(SKR03 1734, SKR04 3550)");
}

// SKR04 defaults; a configured deposit account of the wrong type is ignored;
// a missing revenue account refuses the retention.
void kautionKonten(const db::DB& d) {
  // Does without Kautionswelt, whose checks expect the accounts 1734 and 2700; the chart here is
  // imported as skr04, so the defaults become 3550 and 4830.
  uhr::FesteZeit jetzt("2026-03-20 11:00:00");
  pruefung::Install(d);
  finance::ImportChartOfAccounts(d, d.dialect(), "skr04");
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(d, "Verleih");
  Repository r(d);
  auto id = [&](const std::string& nr) {
    return d.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  EXPECT_EQ(r.Kautionskonto(betrieb), id("3550"));
  EXPECT_EQ(r.Einbehaltkonto(betrieb), id("4830"));
  // An asset account stands in the setting, while deposits are a liability. The lookup passes over
  // it and falls back to 3550.
  d.exec("INSERT INTO `rental_settings` (`betrieb_id`, `deposit_account_id`) VALUES (?, ?)", {betrieb, d.queryRow("SELECT MIN(`id`) FROM `chart_of_accounts` WHERE `account_type` = 'asset'").get<int64_t>(0)});
  EXPECT_EQ(r.Kautionskonto(betrieb), id("3550"));
  d.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `account_number` = '4830'");
  // The missing account is reported as 0 and not by an exception, so a caller has to check for 0
  // before booking.
  EXPECT_EQ(r.Einbehaltkonto(betrieb), 0);
}

TEST(MieteKaution, SQLite) {
  testutil::SQLiteScratch s;
  kautionen(s.db);
}

// Runs the same function as the SQLite test, so the SQL written out in it has to be valid on both
// engines.
TEST(MieteKaution, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  kautionen(scratch.db);
}

TEST(MieteKautionKonten, SQLite) {
  testutil::SQLiteScratch s;
  kautionKonten(s.db);
}

TEST(MieteKautionKonten, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  kautionKonten(scratch.db);
}

}  // namespace
}  // namespace kh::miete
