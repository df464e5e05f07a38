#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "betriebe/eingang/eingang_anzahlungen.h"
#include "betriebe/eingang/eingang_testbasis.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_anz {

namespace fs = std::filesystem;
namespace et = erechnung::testbasis;

// Our own e-invoices of one job, as the customer receives them: the down
// payment AZ-1 (10.000,00 + 1.900,00, paid), the down payment AZ-2
// (8.000,00 + 1.520,00, never paid) and the final invoice SR-1 (40.000,00 +
// 7.600,00) that deducts the 11.900,00 received and carries the 9.520,00 of
// AZ-2 in its amount due of 35.700,00.
struct Job {
  std::string a, b, f;
};

Job ourFiles(bool finalCII) {
  const auto v = et::verkaeufer();
  const auto k = et::kaeufer();
  auto anzahlung = [&](const std::string& nr, const std::string& datum, double netto, bool cii) {
    betriebe::Document d = et::rechnung();
    d.DocumentNumber = nr;
    d.DocumentDate = datum;
    d.InvoiceKind = "down_payment";
    d.Items = {et::zeile("Abschlag Dachsanierung", 1, netto, 19)};
    return cii ? erechnung::GenerateXRechnungCII(d, v, k, "") : erechnung::GenerateXRechnungUBL(d, v, k, "");
  };
  betriebe::Document f = et::rechnung();
  f.DocumentNumber = "SR-1";
  f.DocumentDate = "2026-03-20";
  f.InvoiceKind = "final";
  f.Items = {et::zeile("Dachsanierung", 1, 40000, 19)};
  f.PrepaidAmount = 11900;
  f.Anzahlungen = {{0, "AZ-1", "2026-02-01", 10000, 1900, 19, {{19, 10000, 1900}}, 11900},
                   {0, "AZ-2", "2026-02-15", 0, 0, 19, {}, 9520}};
  return {anzahlung("AZ-1", "2026-02-01", 10000, false), anzahlung("AZ-2", "2026-02-15", 8000, true),
          finalCII ? erechnung::GenerateXRechnungCII(f, v, k, "") : erechnung::GenerateXRechnungUBL(f, v, k, "")};
}

struct Fall {
  std::string reihenfolge;  // the order of upload: a, b, f
  bool schlussGleichGebucht = false;
  bool finalCII = false;
};

// The three files uploaded in the order of the case; the paid down payment
// is booked with its payment as soon as it is held, the final invoice at
// once or at the end. Input VAT and expense are those of the job, once;
// the final invoice asks its amount due; the unpaid down payment is closed.
void empfangen(Eingang& e, const Fall& fall) {
  SCOPED_TRACE(fall.reihenfolge + (fall.schlussGleichGebucht ? " (gleich gebucht)" : ""));
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  const Job job = ourFiles(fall.finalCII);
  std::map<char, int64_t> id;
  std::map<char, std::string> texte;
  auto buchen = [&](char c, bool mitZahlung) {
    if (mitZahlung)
      e.db.exec("UPDATE `incoming_invoices` SET `payment_date` = '2026-02-05', `main_db_payment_account_id` = ? WHERE "
                "`id` = ?",
                {e.bank, id[c]});
    return meldung([&] { repo.Book(id[c], 1); });
  };
  for (char c : fall.reihenfolge) {
    const std::string rel = std::string(1, c) + ".xml";
    std::ofstream(dir.path() / rel, std::ios::binary) << (c == 'a' ? job.a : c == 'b' ? job.b : job.f);
    const auto r = repo.IngestFile(e.betrieb, (dir.path() / rel).string(), rel, rel, false, 1);
    ASSERT_TRUE(r.OK) << r.Message;
    id[c] = r.ID;
    texte[c] = r.Message;
    e.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ?",
              {e.konto("3400"), r.ID});
    if (c == 'b') {
      // Not paid: named a down payment, its input VAT waits for the payment.
      EXPECT_NE(r.Message.find(kAnzahlungErstMitZahlung), std::string::npos) << r.Message;
      if (e.status(r.ID) != "cancelled") EXPECT_EQ(buchen('b', false), kAnzahlungErstMitZahlung);
    }
    if (c == 'a' && e.status(r.ID) != "cancelled") EXPECT_EQ(buchen('a', true), "");
    if (c == 'f' && fall.schlussGleichGebucht) EXPECT_EQ(buchen('f', false), "");
  }
  if (fall.reihenfolge.back() == 'f') {
    // The final invoice last: it says what it set off and what it closed.
    EXPECT_NE(texte['f'].find("die Anzahlungsrechnung(en) AZ-1 sind bereits erfasst und mit netto 10.000,00 € und USt "
                              "1.900,00 € verrechnet; vorgeschlagen wird nur der Rest: netto 30.000,00 € mit USt "
                              "5.700,00 € (19 %)."),
              std::string::npos)
        << texte['f'];
    EXPECT_NE(texte['f'].find("Die Anzahlungsrechnung(en) AZ-2 sind in dieser Schlussrechnung enthalten"),
              std::string::npos)
        << texte['f'];
  }
  if (e.status(id['f']) == "new") EXPECT_EQ(buchen('f', false), "") << texte['f'];

  auto summe = [&](const std::string& typen) {
    return cent(e.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `betrieb_id` = ? AND "
                              "`source_type` IN (" + typen + ") AND COALESCE(`is_cancelled`, 0) = 0",
                              {e.betrieb})
                    .get<double>(0));
  };
  EXPECT_EQ(summe("'incoming_invoice_input_vat'"), 760000) << "Vorsteuer der Arbeit, einmal";
  EXPECT_EQ(summe("'incoming_invoice', 'incoming_invoice_expense'"), 4000000);
  auto offen = [&](char c) { return cent(e.spalte(id[c], "total_gross") - e.spalte(id[c], "paid_amount")); };
  EXPECT_EQ(offen('f'), 3570000) << "BT-115 der Schlussrechnung";
  EXPECT_EQ(e.status(id['b']), "cancelled") << "die in der Schlussrechnung enthaltene Anzahlung ist geschlossen";
  if (fall.schlussGleichGebucht && fall.reihenfolge.front() == 'f') {
    // Booked before its down payments came: it carries them all.
    EXPECT_EQ(e.status(id['a']), "cancelled");
  } else {
    EXPECT_EQ(e.status(id['a']), "paid");
    EXPECT_EQ(offen('a'), 0);
    // The supplier is owed what the final invoice asks.
    const int64_t kreditor = e.db.queryRow("SELECT `credit_account_id` FROM `bookings` WHERE `source_id` = ? AND "
                                           "`source_type` = 'incoming_invoice_expense'",
                                           {id['f']})
                                 .get<int64_t>(0);
    EXPECT_EQ(cent(e.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                                 "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM "
                                 "`bookings` WHERE `betrieb_id` = ?",
                                 {kreditor, kreditor, e.betrieb})
                       .get<double>(0)),
              -3570000);
  }
  // Neither down payment can be booked any more.
  for (char c : {'a', 'b'})
    if (e.status(id[c]) == "cancelled") EXPECT_NE(buchen(c, true), "");
}

void tabelle(Eingang& e) {
  const std::vector<Fall> faelle = {
      {"afb"}, {"abf"}, {"baf", false, true}, {"bfa"}, {"fab", false, true}, {"fba"}, {"fab", true}, {"afb", true},
  };
  for (const auto& fall : faelle) {
    // Each case in a business of its own.
    e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, "Empfang " + fall.reihenfolge + std::to_string(fall.schlussGleichGebucht));
    e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
    empfangen(e, fall);
  }
}

}  // namespace ein_anz

TEST(EingangAnzahlungen, JedeReihenfolgeSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_anz::tabelle(e);
}
TEST(EingangAnzahlungen, JedeReihenfolgeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_anz::tabelle(e);
}
