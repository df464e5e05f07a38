// One year of a small rental business on each engine: five contracts
// issued, billed, returned, cancelled, with deposits received, offset,
// retained and refunded. At the year's end the trial balance is even, every
// account holds the sum the table says, the deposit account holds exactly
// the deposits still held, and every settlement row points at a live line
// of a finalised invoice.
#include <gtest/gtest.h>

#include "betriebe/belege/belege_testbasis.h"
#include "common/uhr.h"
#include "finance/ledger.h"
#include "miete/miete.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

namespace kh::miete {
namespace jahr {

struct Erwartet {
  std::string name;
  double netto, einheiten;
  std::string status, kautionStatus;
  double saldo;
};

void jahrDurchspielen(const db::DB& d) {
  uhr::FesteZeit jahresende("2026-12-31 12:00:00");
  pruefung::Install(d);
  betriebe::testbasis::Belegwelt w(d);
  Repository r(d);
  finance::BookingRepository buch(d);
  ArtikelEingabe a;
  a.Artikelnummer = "MIET-0001";
  a.Name = "Bauzaun";
  a.Fuehrung = "quantity";
  a.MengeGesamt = 20;
  const int64_t artikel = r.ArtikelSpeichern(w.betrieb, 0, a);
  r.TarifSpeichern(artikel, 0, {0, 0, "Tag", "day", 10, 1, true, 0});
  auto vertrag = [&](const std::string& beginn, double menge) {
    VertragKopf k;
    k.KundeID = w.kunde;
    k.Beginn = beginn;
    PositionEingabe p;
    p.ArtikelID = artikel;
    p.Menge = menge;
    return r.VertragAnlegen(w.betrieb, k, {p}, 0);
  };
  auto kaution = [&](int64_t v, const std::string& art, double betrag, const std::string& tag, int64_t beleg = 0) {
    const int64_t konto = art == "retained" || art == "offset" ? 0 : w.bank;
    return r.KautionBuchen(&buch, &w.repo, v, 1, art, betrag, tag, konto, beleg, "");
  };
  auto abrechnen = [&](int64_t v, const std::string& stichtag) {
    const Ergebnis e = r.Abrechnen(w.repo, v, stichtag, 1);
    w.repo.Finalize(e.DocumentID, 1);
    return e.DocumentID;
  };

  // A: two pieces for ten January days, the deposit back in full.
  const int64_t va = vertrag("2026-01-05", 2);
  r.Ausgeben(va, "2026-01-05");
  kaution(va, "received", 300, "05.01.2026");
  r.Zurueckgeben(va, {}, "2026-01-14", "", false);
  abrechnen(va, "2026-01-14");
  kaution(va, "refunded", 300, "14.01.2026");
  // B: February billed, 200.00 of the deposit offset against that invoice,
  // ten March days billed on return, the rest refunded.
  const int64_t vb = vertrag("2026-02-01", 1);
  r.Ausgeben(vb, "2026-02-01");
  kaution(vb, "received", 500, "01.02.2026");
  const int64_t februar = abrechnen(vb, "2026-02-28");
  kaution(vb, "offset", 200, "05.03.2026", februar);
  r.Zurueckgeben(vb, {}, "2026-03-10", "", false);
  abrechnen(vb, "2026-03-10");
  kaution(vb, "refunded", 300, "10.03.2026");
  // E: five June days, 50.00 of the deposit kept for damage.
  const int64_t ve = vertrag("2026-06-01", 1);
  r.Ausgeben(ve, "2026-06-01");
  kaution(ve, "received", 250, "01.06.2026");
  r.Zurueckgeben(ve, {}, "2026-06-05", "", false);
  abrechnen(ve, "2026-06-05");
  kaution(ve, "retained", 50, "06.06.2026");
  kaution(ve, "refunded", 200, "06.06.2026");
  // C: three pieces out since November, billed to its end, deposit held.
  const int64_t vc = vertrag("2026-11-01", 3);
  r.Ausgeben(vc, "2026-11-01");
  kaution(vc, "received", 400, "01.11.2026");
  abrechnen(vc, "2026-11-30");
  // F: reserved, deposit taken and refunded, cancelled; a reversed
  // receipt in between counts for nothing.
  const int64_t vf = vertrag("2027-01-10", 1);
  const int64_t falsch = kaution(vf, "received", 999, "20.12.2026");
  r.KautionStornieren(&buch, &w.repo, vf, falsch, 1);
  kaution(vf, "received", 100, "20.12.2026");
  kaution(vf, "refunded", 100, "21.12.2026");
  r.Stornieren(vf);

  const std::vector<std::pair<int64_t, Erwartet>> vertraege = {
      {va, {"A", 200, 20, "closed", "returned", 0}},  {vb, {"B", 380, 38, "closed", "settled", 0}},
      {ve, {"E", 50, 5, "closed", "settled", 0}},     {vc, {"C", 900, 90, "active", "received", 400}},
      {vf, {"F", 0, 0, "cancelled", "returned", 0}},
  };
  for (const auto& [v, e] : vertraege) {
    auto s = d.queryRow("SELECT (SELECT COALESCE(SUM(b.`subtotal_net`), 0) FROM `documents` b WHERE b.`id` IN (SELECT "
                        "`document_id` FROM `rental_settlements` WHERE `contract_id` = ?)), COALESCE(SUM(`periods` * "
                        "`quantity`), 0) FROM `rental_settlements` WHERE `contract_id` = ?",
                        {v, v});
    EXPECT_NEAR(s.get<double>(0), e.netto, 0.004) << e.name;
    EXPECT_NEAR(s.get<double>(1), e.einheiten, 0.0001) << e.name;
    const Vertrag vv = r.VertragLaden(v);
    EXPECT_EQ(vv.Status, e.status) << e.name;
    EXPECT_EQ(vv.KautionStatus, e.kautionStatus) << e.name;
    EXPECT_NEAR(vv.KautionSaldo, e.saldo, 0.004) << e.name;
  }

  // The accounts at the year's end, and nothing else moved.
  const std::vector<std::pair<std::string, double>> konten = {
      {"1200", 650},       // bank: 1,550.00 deposits in, 900.00 back
      {"1400", 1620.70},   // receivables: 1,530.00 net + 19 % less the offset
      {"8400", -1530},     // rental revenue
      {"1776", -290.70},   // output VAT
      {"2700", -50},       // retained deposit, without VAT
      {"1734", -400},      // deposits held: C's 400.00
  };
  double summe = 0;
  for (const auto& row : d.query(
           "SELECT a.`account_number`, COALESCE(SUM(CASE WHEN b.`debit_account_id` = a.`id` THEN b.`amount` ELSE 0 "
           "END), 0) - COALESCE(SUM(CASE WHEN b.`credit_account_id` = a.`id` THEN b.`amount` ELSE 0 END), 0) FROM "
           "`chart_of_accounts` a JOIN `bookings` b ON a.`id` IN (b.`debit_account_id`, b.`credit_account_id`) GROUP "
           "BY a.`account_number`")) {
    const std::string nr = row.get<std::string>(0);
    const double saldo = row.get<double>(1);
    summe += saldo;
    double soll = 0;
    for (const auto& [k, s] : konten)
      if (k == nr) soll = s;
    EXPECT_NEAR(saldo, soll, 0.004) << "Konto " << nr;
  }
  EXPECT_NEAR(summe, 0, 0.004);
  // The deposit account equals the deposits the contracts still hold.
  double gehalten = 0;
  for (const auto& [v, e] : vertraege) gehalten += r.Kaution(v).Saldo;
  EXPECT_NEAR(gehalten, 400, 0.004);
  // Every settlement row on a live line of a finalised invoice.
  EXPECT_EQ(testutil::zahl(d, "SELECT COUNT(*) FROM `rental_settlements` s LEFT JOIN `document_items` i ON i.`id` = "
                              "s.`document_item_id` AND i.`document_id` = s.`document_id` LEFT JOIN `documents` b ON "
                              "b.`id` = s.`document_id` WHERE i.`id` IS NULL OR b.`is_locked` <> 1 OR b.`status` = "
                              "'cancelled'"),
            0);
  EXPECT_EQ(testutil::zahl(d, "SELECT COUNT(*) FROM `rental_settlements`"), 5);
}

}  // namespace jahr

TEST(MieteJahr, SQLite) {
  testutil::SQLiteScratch s;
  jahr::jahrDurchspielen(s.db);
}

TEST(MieteJahr, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  jahr::jahrDurchspielen(scratch.db);
}

}  // namespace kh::miete
