// The supplier invoices still to pay, as the menu's counter and the start
// page's card read them from their kept counts: through every door that
// changes what decides it (capture, booking, payment, cancellation,
// deletion, a rate of a foreign currency set, changed and taken away), on
// both engines, against the rule counted from the invoices themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "betriebe/belege/belegzahlen.h"
#include "betriebe/eingang/eingang_testbasis.h"

namespace kh::betriebe::eingang {
namespace {

using testbasis::Eingang;

struct OffenGezaehlt {
  int64_t anzahl = 0, cent = 0, ohneKurs = 0;
};

// The rule: new, checked or booked with a gross above 0, in euros less what
// was paid, in a foreign currency by its rate, open by more than 0.004 or
// without a rate.
OffenGezaehlt offenLautRegel(const db::DB& db, int64_t betrieb) {
  const auto r = db.queryRow(
      "SELECT COUNT(*), COALESCE(SUM(ROUND(COALESCE(offen, 0) * 100)), 0), COUNT(*) - COUNT(offen) FROM (SELECT CASE "
      "WHEN currency IS NULL OR currency = '' OR currency = 'EUR' THEN total_gross - COALESCE(paid_amount, 0) WHEN "
      "exchange_rate > 0 THEN total_gross / exchange_rate - COALESCE(paid_amount, 0) END AS offen FROM "
      "incoming_invoices WHERE status IN ('new', 'checked', 'booked') AND total_gross > 0 AND betrieb_id = ?) t WHERE "
      "offen IS NULL OR offen > 0.004",
      {betrieb});
  return {r.get<int64_t>(0), std::llround(r.get<double>(1)), r.get<int64_t>(2)};
}

void offenWieGelesen(Eingang& e, const char* schritt) {
  EXPECT_EQ(BelegzahlenAbweichungen(e.db), 0) << schritt;
  const OffenGezaehlt regel = offenLautRegel(e.db, e.betrieb);
  const auto karte = e.repo.OffeneEingangsrechnungenFuerStartseite(BetriebFreigabe::Nur({e.betrieb}));
  EXPECT_EQ(karte.Anzahl, regel.anzahl) << schritt;
  EXPECT_EQ(std::llround(karte.Betrag * 100), regel.cent) << schritt;
  EXPECT_EQ(karte.OhneKurs, regel.ohneKurs) << schritt;
  EXPECT_EQ(e.repo.OffeneAnzahlFuerMenue(e.betrieb), regel.anzahl) << schritt;
  EXPECT_EQ(e.repo.OffeneAnzahlFuerMenue(0), e.repo.OffeneEingangsrechnungenFuerStartseite(BetriebFreigabe::Alle()).Anzahl) << schritt;
}

void offenDurchJedeTuer(Eingang& e) {
  // Captured through the repository; the currency and its rate as the edit
  // form writes them.
  const auto erfassen = [&](const std::string& nr, double netto, const char* waehrung, std::optional<double> kurs) {
    const int64_t id = e.repo.Create(e.betrieb, e.eingabe(nr, netto, std::round(netto * 19) / 100));
    e.db.exec("UPDATE `incoming_invoices` SET `currency` = ?, `exchange_rate` = ? WHERE `id` = ?",
              {std::string(waehrung), kurs ? db::Value(*kurs) : db::Value(), id});
    return id;
  };
  const int64_t gebucht = erfassen("ER-1", 100, "EUR", std::nullopt);
  const int64_t bezahlt = erfassen("ER-2", 50, "EUR", std::nullopt);
  const int64_t dollar = erfassen("ER-3", 200, "USD", 1.1);
  const int64_t ohneKurs = erfassen("ER-4", 75, "CHF", std::nullopt);
  const int64_t weg = erfassen("ER-5", 10, "EUR", std::nullopt);
  const int64_t storniert = erfassen("ER-6", 30, "EUR", std::nullopt);
  offenWieGelesen(e, "erfasst");
  const struct {
    const char* schritt;
    std::function<void()> tun;
  } tueren[] = {
      {"gebucht", [&] { e.repo.Book(gebucht, 1); e.repo.Book(bezahlt, 1); e.repo.Book(storniert, 1); }},
      {"bezahlt", [&] { e.repo.RecordPayment(bezahlt, "2026-03-20", e.bank, false, std::nullopt); }},
      {"storniert", [&] { e.repo.Cancel(storniert, 1, "doppelt"); }},
      {"gelöscht", [&] { e.repo.Delete(weg); }},
      {"Kurs nachgetragen",
       [&] { e.db.exec("UPDATE `incoming_invoices` SET `exchange_rate` = 0.95 WHERE `id` = ?", {ohneKurs}); }},
      {"Kurs geändert",
       [&] { e.db.exec("UPDATE `incoming_invoices` SET `exchange_rate` = 1.25 WHERE `id` = ?", {dollar}); }},
      {"Kurs weggenommen",
       [&] { e.db.exec("UPDATE `incoming_invoices` SET `exchange_rate` = NULL WHERE `id` = ?", {dollar}); }},
      {"bis auf weniger als einen Cent bezahlt",
       [&] { e.db.exec("UPDATE `incoming_invoices` SET `paid_amount` = `total_gross` - 0.004 WHERE `id` = ?", {gebucht}); }},
  };
  for (const auto& t : tueren) {
    t.tun();
    offenWieGelesen(e, t.schritt);
  }
  // More invoices than slots: a business's slots add up.
  for (int i = 0; i < 40; ++i) erfassen("ER-V" + std::to_string(i), 1 + i, "EUR", std::nullopt);
  offenWieGelesen(e, "viele");
}

}  // namespace

TEST(EingangOffenGehalten, SQLite) {
  testbasis::Frisch f;
  Eingang e(f.db);
  offenDurchJedeTuer(e);
}

TEST(EingangOffenGehalten, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch f(srv);
  Eingang e(f.db);
  offenDurchJedeTuer(e);
}

}  // namespace kh::betriebe::eingang
