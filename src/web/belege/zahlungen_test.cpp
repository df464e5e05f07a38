#include <gtest/gtest.h>

#include <algorithm>

#include <boost/json.hpp>

#include "web/belege/beleg_buchung_testbasis.h"
#include "web/belege/zahlungen.h"
#include "testutil/datenbank.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::BelegBuchung;
using betriebe::testbasis::fzCent;

struct Zahlung : BelegBuchung {
  using BelegBuchung::BelegBuchung;
  // Payments by bank transfer post against the bank ledger account.
  void mitBank() {
    db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ? WHERE `id` = ?", {k.bank, k.betrieb});
  }
  int64_t zahlungen(int64_t beleg) { return zahl("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {beleg}); }
  int64_t letzteZahlung() { return zahl("SELECT MAX(`id`) FROM `payments`"); }
};

TEST(Zahlungen, UngueltigeBetraegeUndEntwuerfeWerdenAbgewiesen) {
  Zahlung u;
  const int64_t id = u.k.rechnung({{100, 19}});
  const std::pair<const char*, const char*> faelle[] = {
      {"amount=0", "error: Zahlungsbetrag muss größer als 0 sein."},
      {"amount=-5", "error: Zahlungsbetrag muss größer als 0 sein."},
      {"amount=", "error: Zahlungsbetrag muss größer als 0 sein."},
      {"amount=abc", "error: „Betrag“: «abc» ist keine gültige Zahl."},
      {"amount=nan", "error: „Betrag“: «nan» ist keine gültige Zahl."},
      {"amount=100000000000000000000", "error: „Betrag“: Der Betrag ist zu groß (höchstens 99.999.999.999,99 €)."},
      {"amount=1e20", "error: „Betrag“: «1e20» ist keine gültige Zahl (bitte ohne Exponent angeben)."},
      {"amount=10&payment_date=2026-02-30", "error: „Zahlungsdatum“: «2026-02-30» ist kein gültiges Datum (TT.MM.JJJJ)."},
  };
  for (const auto& [body, meldung] : faelle) {
    Antwort a = u.chef.postForm(u.pfad(id, "payment"), body);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.location(), u.pfad(id, ""));
    EXPECT_EQ(u.meldung(), meldung) << body;
  }
  const int64_t entwurf = u.k.entwurf({{100, 19}});
  u.chef.postForm(u.pfad(entwurf, "payment"), "amount=10");
  EXPECT_EQ(u.meldung(), "error: Zahlungen können nur zu finalisierten Rechnungen erfasst werden.");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `payments`"), 0);
  // Without the form token nothing is recorded.
  Antwort ohne = u.chef.post(u.pfad(id, "payment"), "amount=10");
  EXPECT_EQ(ohne.status, 403);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `payments`"), 0);
}

// More than is open is taken only when confirmed: a cent on a paid invoice
// and a payment beyond the rest are refused with the amounts named.
TEST(Zahlungen, UeberzahlungNurMitBestaetigung) {
  Zahlung u;
  const int64_t id = u.k.rechnung({{100, 19}});
  u.chef.postForm(u.pfad(id, "payment"), "amount=100%2C00&payment_date=2026-03-20");
  EXPECT_EQ(u.meldung().rfind("warning: Zahlung über 100,00 EUR erfasst.", 0), 0u);
  Antwort a = u.chef.postForm(u.pfad(id, "payment"), "amount=19%2C01&payment_date=2026-03-20");
  EXPECT_EQ(a.location(), u.pfad(id, ""));
  EXPECT_EQ(u.meldung(),
            "warning: Überzahlung: Der Betrag von 19,01 € übersteigt den offenen Betrag von 19,00 € um 0,01 €. Die "
            "Zahlung wurde nicht erfasst; zum Erfassen bitte „Überzahlung bestätigen“ ankreuzen.");
  EXPECT_EQ(u.zahlungen(id), 1);
  u.chef.postForm(u.pfad(id, "payment"), "amount=19%2C00&payment_date=2026-03-20");
  EXPECT_EQ(u.meldung().rfind("warning: Zahlung über 19,00 EUR erfasst.", 0), 0u);
  EXPECT_EQ(u.zahlungen(id), 2);
  u.chef.postForm(u.pfad(id, "payment"), "amount=0%2C01&payment_date=2026-03-20");
  EXPECT_EQ(u.meldung().rfind("warning: Überzahlung: Der Betrag von 0,01 € übersteigt den offenen Betrag von 0,00 €", 0),
            0u)
      << u.meldung();
  EXPECT_EQ(u.zahlungen(id), 2);
  u.chef.postForm(u.pfad(id, "payment"), "amount=0%2C01&payment_date=2026-03-20&confirm_overpayment=1");
  EXPECT_EQ(u.zahlungen(id), 3);
}

TEST(Zahlungen, OhneBuchungIstEsEineWarnung) {
  Zahlung u;
  const int64_t id = u.k.rechnung({{100, 19}});
  // No bank ledger account: the payment stands, the ledger did not get it.
  Antwort a = u.chef.postForm(u.pfad(id, "payment"), "amount=19%2C00&payment_date=&method=");
  EXPECT_EQ(a.location(), u.pfad(id, ""));
  EXPECT_EQ(u.meldung(),
            "warning: Zahlung über 19,00 EUR erfasst. (Keine Buchung in der zentralen Buchhaltung, weil für diese "
            "Zahlungsart kein Liquiditäts-/Bankkonto mit Doppik-Konto hinterlegt ist.)");
  auto row = u.db.queryRow("SELECT `method`, `payment_date`, `amount` FROM `payments` WHERE `document_id` = ?", {id});
  EXPECT_EQ(row.get<std::string>(0), "bank_transfer");
  EXPECT_EQ(row.get<std::string>(1).size(), 10u);
  EXPECT_EQ(fzCent(row.get<double>(2)), 1900);
  const auto log = u.audit(id);
  ASSERT_FALSE(log.empty());
  auto neu = boost::json::parse(log.back().substr(log.back().find('|') + 1)).as_object();
  EXPECT_TRUE(neu.at("booking_id").is_null());
  EXPECT_EQ(neu.at("method"), "bank_transfer");
}

TEST(Zahlungen, GebuchteZahlungenBegleichenDieRechnungUndLoeschenStorniert) {
  Zahlung u;
  u.mitBank();
  const int64_t id = u.k.rechnung({{1000, 19}});
  // German and plain notation; two payments settle 1,190.00. A payment
  // takes the document's head, never its lines.
  int64_t zeilen = 0, koepfe = 0;
  {
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) {
      zeilen += sql.find("FROM `document_items` di LEFT JOIN `units`") != std::string_view::npos;
      koepfe += sql.find("LEFT JOIN `betrieb_payment_methods` pm ON pm.`betrieb_id` = d.`betrieb_id`") !=
                std::string_view::npos;
    });
    u.chef.postForm(u.pfad(id, "payment"), "amount=1.000%2C00&payment_date=2026-03-20&reference=Auszug+4");
  }
  EXPECT_EQ(zeilen, 0);
  EXPECT_EQ(koepfe, 2) << "the check of the request and the read under the row's lock";
  EXPECT_EQ(u.meldung(), "success: Zahlung über 1.000,00 EUR erfasst. Buchung in der zentralen Buchhaltung angelegt.");
  const int64_t erste = u.letzteZahlung();
  u.chef.postForm(u.pfad(id, "payment"), "amount=190.00&payment_date=2026-03-21");
  EXPECT_EQ(u.meldung(), "success: Zahlung über 190,00 EUR erfasst. Buchung in der zentralen Buchhaltung angelegt.");
  EXPECT_EQ(u.k.status(id), "paid");
  EXPECT_EQ(fzCent(u.k.saldo("1400")), 0);
  EXPECT_EQ(fzCent(u.k.saldo(u.k.bank)), 119000);
  auto log = u.audit(id);
  auto neu = boost::json::parse(log.back().substr(log.back().find('|') + 1)).as_object();
  EXPECT_EQ(log.back().substr(0, log.back().find('|')), "payment_add");
  EXPECT_GT(neu.at("booking_id").as_int64(), 0);
  EXPECT_EQ(fzCent(neu.at("amount").as_double()), 19000);

  // Deleting reverses the posting and reopens the invoice; the audit keeps the row.
  Antwort a = u.chef.postForm("/betriebe/payments/" + std::to_string(erste) + "/delete");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), u.pfad(id, ""));
  EXPECT_EQ(u.meldung(), "success: Zahlung gelöscht, Rechnungsstatus aktualisiert.");
  EXPECT_EQ(u.zahlungen(id), 1);
  EXPECT_EQ(u.k.status(id), "partially_paid");
  EXPECT_EQ(fzCent(u.k.saldo("1400")), 100000);
  log = u.audit(id);
  auto alt = u.db.queryRow("SELECT `old_values` FROM `audit_log` WHERE `action` = 'payment_delete'").get<std::string>(0);
  auto snap = boost::json::parse(alt).as_object();
  EXPECT_EQ(snap.at("payment_date"), "2026-03-20");
  EXPECT_EQ(snap.at("reference"), "Auszug 4");
  EXPECT_EQ(snap.at("id").as_int64(), erste);

  // An unknown payment and a missing token change nothing.
  Antwort weg = u.chef.postForm("/betriebe/payments/999999/delete");
  EXPECT_EQ(weg.location(), "/betriebe/invoices");
  EXPECT_EQ(u.meldung(), "error: Zahlung nicht gefunden.");
  const int64_t zweite = u.letzteZahlung();
  EXPECT_EQ(u.chef.post("/betriebe/payments/" + std::to_string(zweite) + "/delete", "").status, 403);
  EXPECT_EQ(u.zahlungen(id), 1);
}

TEST(Zahlungen, SkontoInDerFristGleichtAusUndWirdProtokolliert) {
  Zahlung u;
  u.mitBank();
  const int64_t id = u.k.entwurf({{100, 19}});
  u.db.exec("UPDATE `documents` SET `skonto_pct` = 2, `skonto_days` = 14 WHERE `id` = ?", {id});
  u.k.repo.Finalize(id, 1);
  // 119.00 less 2 % = 116.62 within the period.
  u.chef.postForm(u.pfad(id, "payment"), "amount=116%2C62&payment_date=2026-03-15");
  EXPECT_EQ(u.meldung(),
            "success: Zahlung über 116,62 EUR erfasst. Skontoabzug von 2,38 EUR erkannt und als Erlösschmälerung inkl. "
            "USt-Korrektur verbucht – die Rechnung ist vollständig ausgeglichen. Buchung in der zentralen Buchhaltung "
            "angelegt.");
  EXPECT_EQ(u.k.status(id), "paid");
  EXPECT_EQ(fzCent(u.k.saldo("1400")), 0);
  const auto log = u.audit(id);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].rfind("payment_add|", 0), 0u);
  ASSERT_EQ(log.back().rfind("skonto_apply|", 0), 0u);
  auto neu = boost::json::parse(log.back().substr(log.back().find('|') + 1)).as_object();
  EXPECT_EQ(fzCent(neu.at("skonto_gross").as_double()), 238);
  EXPECT_EQ(fzCent(neu.at("pct").as_double()), 200);
  EXPECT_EQ(neu.at("deadline"), "2026-03-24");
  EXPECT_FALSE(neu.at("booking_ids").as_array().empty());
}

TEST(Zahlungen, ImportierteZahlungBleibtUndUeberzahlungWirdMitStorniert) {
  Zahlung u;
  u.mitBank();
  const int64_t id = u.k.rechnung({{100, 19}});
  u.chef.postForm(u.pfad(id, "payment"), "amount=119&payment_date=2026-03-20");
  u.meldung();
  const int64_t pid = u.letzteZahlung();
  const int64_t buchung =
      u.zahl("SELECT `main_db_source_id` FROM `payments` WHERE `id` = ?", {pid});
  // As a bank import leaves it: the payment's booking and a surplus booked
  // under the same match key and reference.
  testutil::ohneKorrekturschutz(u.db, [&] {
    u.db.exec("UPDATE `bookings` SET `bank_import_match_key` = 'bi-77', `reference` = 'Auszug 9' WHERE `id` = ?",
              {buchung});
  });
  const std::string nummer = u.feld(id, "document_number");
  auto ueberzahlung = [&](const std::string& auszug, double betrag, const std::string& key) {
    finance::ExactBookingInput in;
    in.BetriebID = u.k.betrieb;
    in.DebitAccountID = u.k.bank;
    in.CreditAccountID = u.k.konto("8400");
    in.BookingDate = in.ValueDate = "2026-03-20";
    in.Description = "Überzahlung Rechnung " + nummer + " " + auszug;
    in.Reference = auszug;
    in.Amount = betrag;
    in.SourceType = "bank_import";
    in.CreatedBy = 1;
    in.BankImportMatchKey = key;
    return u.db.transaction([&](db::Tx& tx) { return u.k.repo.Bookings->CreateExactBookingTx(tx, in); });
  };
  const int64_t mehr = ueberzahlung("Auszug 9", 5, "bi-77");
  // A booking of another import is not touched.
  const int64_t andere = ueberzahlung("Auszug 10", 7, "bi-78");
  EXPECT_EQ(ueberzahlungZurZahlung(u.db, pid), std::vector<int64_t>{mehr});

  u.chef.postForm("/betriebe/payments/" + std::to_string(pid) + "/delete");
  const std::string m = u.meldung();
  EXPECT_EQ(m.rfind("success: Zahlung gelöscht, Rechnungsstatus aktualisiert.", 0), 0u) << m;
  EXPECT_NE(m.find("Die Überzahlungsbuchung über 5,00 € (Mehrbetrag der Zahlung) wurde ebenfalls storniert."),
            std::string::npos)
      << m;
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `id` = ? AND `cancel_booking_id` IS NOT NULL", {mehr}), 1);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `id` = ? AND `cancel_booking_id` IS NULL", {andere}), 1);

  // A payment that came from an import is refused with its own sentence.
  u.chef.postForm(u.pfad(id, "payment"), "amount=10&payment_date=2026-03-20");
  u.meldung();
  const int64_t importiert = u.letzteZahlung();
  u.db.exec("UPDATE `payments` SET `main_db_source_type` = 'bank_import' WHERE `id` = ?", {importiert});
  Antwort a = u.chef.postForm("/betriebe/payments/" + std::to_string(importiert) + "/delete");
  EXPECT_EQ(a.location(), u.pfad(id, ""));
  EXPECT_EQ(u.meldung(), "error: Diese Zahlung stammt aus einem Import und kann nicht manuell gelöscht werden.");
  EXPECT_EQ(u.zahlungen(id), 1);
}

class ZahlungBeide : public testbasis::AufBeidenDatenbanken<Zahlung> {};

// What a payment through the page sends, each statement by what it is for.
// The route asks nothing of the document before the handler, which reads
// its head anyway and answers 404 for one that is not there (so does the
// finalisation's); the money door reads the locked row once (its state
// with the head the payment takes), and the commit asks for the group's
// SEPA orders no second time where the lock found none.
TEST_P(ZahlungBeide, AnweisungenDerZahlung) {
  Zahlung& u = stand();
  u.mitBank();
  const int64_t id = u.k.entwurf({{1000, 19}});
  const std::string vorhanden = "SELECT 1 FROM `documents` WHERE `id` = ?";
  int64_t gefragt = 0;
  {
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) { gefragt += sql == vorhanden; });
    ASSERT_EQ(u.chef.postForm(u.pfad(id, "finalize")).status, 303);
  }
  EXPECT_EQ(u.k.status(id), "open") << u.meldung();
  EXPECT_EQ(gefragt, 0);
  // The first payment reads what the next one finds kept (the user, the
  // business, the payment method).
  u.chef.postForm(u.pfad(id, "payment"), "amount=100&payment_date=2026-03-20");
  u.meldung();
  std::vector<std::string> gesehen;
  {
    // What earlier tests of this process left waiting (the record of a
    // backup run that ended on a full disk) goes with whichever request
    // comes next: its statements are not the payment's.
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) {
      if (sql.find("backup_log") == std::string_view::npos) gesehen.emplace_back(sql);
    });
    u.chef.postForm(u.pfad(id, "payment"), "amount=100&payment_date=2026-03-21");
  }
  EXPECT_EQ(u.meldung(), "success: Zahlung über 100,00 EUR erfasst. Buchung in der zentralen Buchhaltung angelegt.");
  std::string alle;
  for (const auto& sql : gesehen) alle += sql.substr(0, 140) + "\n";
  const auto zaehlen = [&](const std::string& teil) {
    return std::count_if(gesehen.begin(), gesehen.end(),
                         [&](const std::string& sql) { return sql.find(teil) != std::string::npos; });
  };
  EXPECT_EQ(zaehlen(vorhanden), 0) << alle;
  // the head before the transaction and with the state under the lock
  EXPECT_EQ(zaehlen("d.`seller_snapshot`"), 2) << alle;
  EXPECT_EQ(zaehlen("SELECT d.`document_type`, d.`sepa_mandate_id` IS NOT NULL"), 0) << alle;
  EXPECT_LE(gesehen.size(), GetParam() ? 15u : 30u) << alle;

  // A document that is not there: 404 from the handlers, nothing written.
  const int64_t zahlungen = u.zahl("SELECT COUNT(*) FROM `payments`");
  EXPECT_EQ(u.chef.postForm(u.pfad(987654, "payment"), "amount=100&payment_date=2026-03-21").status, 404);
  EXPECT_EQ(u.chef.postForm(u.pfad(987654, "finalize")).status, 404);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `payments`"), zahlungen);
}
INSTANTIATE_TEST_SUITE_P(Datenbanken, ZahlungBeide, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
