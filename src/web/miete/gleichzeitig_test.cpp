// Eight threads of page requests beside the scheduler's run and the cron
// endpoint's "rental_auto" on MariaDB: one item is never out twice on one
// day, each unit is billed once, a deposit is refunded at most once.
#include <gtest/gtest.h>

#include <thread>

#include "common/uhr.h"
#include "cronjobs/cronjobs.h"
#include "betriebe/belege/belege.h"
#include "finance/ledger.h"
#include "miete/miete.h"
#include "settings/settings.h"
#include "web/belege/beleg_testbasis.h"
#include "web/miete/automatik.h"

namespace kh::web {
namespace mietegleichzeitig {

// The base class, and with it db, is constructed before r, so the inherited constructors can hand
// db to the repository.
struct Stand : testbasis::BelegBasis {
  miete::Repository r{db};
  using BelegBasis::BelegBasis;
};

}  // namespace mietegleichzeitig

TEST(MieteSeitenGleichzeitig, SeitenSchedulerUndCronMariaDB) {
  KH_REQUIRE_MARIADB(server);
  mietegleichzeitig::Stand u(&server);
  u.buchhaltung();
  const std::string token(48, 'm');
  settings::Set(u.db, "backup_cron_token", token);
  // The hook keeps a reference to u and runs the automation on u's server. The cron request and
  // the direct Dispatch call below both name the job that reaches it.
  cronjobs::SetMieteAutomatik([&u] {
    auto [text, ok] = MieteAutomatikLauf(*u.srv);
    return cronjobs::Ergebnis{text, ok};
  });
  // Declared after u and therefore destroyed before it, so the hook is gone while u still exists,
  // even when an ASSERT leaves the test early.
  struct Aufraeumen {
    ~Aufraeumen() { cronjobs::SetMieteAutomatik(nullptr); }
  } aufraeumen;

  miete::ArtikelEingabe a;
  a.Artikelnummer = "MIET-0001";
  a.Name = "Bauzaun";
  a.Fuehrung = "quantity";
  a.MengeGesamt = 50;
  const int64_t zaun = u.r.ArtikelSpeichern(u.a, 0, a);
  u.r.TarifSpeichern(zaun, 0, {0, 0, "Tag", "day", 10, 1, true, 0});
  // The second item is tracked by unit, so its total stays 0 and the single unit RP-01 saved below
  // is what four requests compete for.
  a.Artikelnummer = "MIET-0002";
  a.Name = "Rüttelplatte";
  a.Fuehrung = "unit";
  a.MengeGesamt = 0;
  const int64_t platte = u.r.ArtikelSpeichern(u.a, 0, a);
  u.r.TarifSpeichern(platte, 0, {0, 0, "Tag", "day", 30, 1, true, 0});
  const int64_t exemplar = u.r.ExemplarSpeichern(platte, 0, "RP-01", "", "", 0, "");
  miete::VertragKopf k;
  k.KundeID = u.kunde;
  // A start 20 days back leaves a stretch of past days to bill, which the settlement threads and
  // both automatic runs try to bill at once.
  k.Beginn = uhr::heuteISO(-20);
  k.Kaution = 500;
  k.Abrechnung = "weekly";
  miete::PositionEingabe p;
  p.ArtikelID = zaun;
  p.Menge = 2;
  const int64_t v = u.r.VertragAnlegen(u.a, k, {p}, 0);
  u.r.Ausgeben(v, k.Beginn);
  // The account id is kept as text because the forms post it that way; the direct booking below
  // converts it back to a number.
  const std::string kasse =
      std::to_string(u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1000'"));
  finance::BookingRepository buch(u.db);
  const auto docs = betriebe::NeuesDocumentRepository(u.db);
  u.r.KautionBuchen(&buch, &docs, v, 1, "received", 500, "", std::stoll(kasse), 0, "");

  const std::string vs = "/betriebe/vermietung/" + std::to_string(v);
  std::vector<std::thread> t;
  // Sized before any thread starts: each thread writes only its own index, so the vector needs no
  // lock and never reallocates.
  std::vector<int> antworten(10, 0);
  // Requests 0 and 1 both refund the full 500, 2 and 3 bill up to three and four days ago, and 4
  // to 7 each open a contract for the same unit, to be handed out at once.
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      testbasis::Browser b(u);
      b.cookies = u.chef.cookies;
      testbasis::Antwort r;
      if (i < 2)
        r = b.postForm(vs + "/kaution", "art=refunded&betrag=500&konto_id=" + kasse + "&_tab=kaution");
      else if (i < 4)
        r = b.postForm(vs + "/abrechnen", "stichtag=" + uhr::heuteISO(-1 - i));
      else
        r = b.postForm("/betriebe/vermietung/neu", "customer_id=" + std::to_string(u.kunde) + "&beginn=" +
                                                       uhr::heuteISO() + "&abrechnung=manual&artikel_id[]=" +
                                                       std::to_string(platte) + "&exemplar_id[]=" +
                                                       std::to_string(exemplar) + "&menge[]=1&preis[]=&sofort_ausgeben=1");
      antworten[i] = r.status;
    });
  t.emplace_back([&] {
    testbasis::Browser b(u);
    antworten[8] = b.get("/cron/rental_auto?token=" + token).status;
  });
  // This run skips HTTP and calls the dispatcher directly; its OK flag is turned into 200 or 500
  // so that it can be checked like the others.
  t.emplace_back([&] {
    const auto e = cronjobs::Dispatch(u.db, "mariadb", u.dir.file("backups"), "", "", u.dir.file("uploads"),
                                      "rental_auto", 0);
    antworten[9] = e.OK ? 200 : 500;
  });
  for (auto& x : t) x.join();
  // Requests that lose the race are expected to redirect with 303 as well, so the status can't
  // tell who won; the row counts below do.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(antworten[i], 303) << "Anfrage " << i;
  EXPECT_EQ(antworten[8], 200);
  EXPECT_EQ(antworten[9], 200);

  // The item in one contract only.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `rental_lines` WHERE `item_id` = ?", {exemplar}), 1);
  // The deposit refunded once.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `rental_deposit_bookings` WHERE `kind` = 'refunded'"), 1);
  EXPECT_NEAR(u.r.Kaution(v).Saldo, 0, 0.004);
  // Each day billed once: the periods add up to the days from the first to
  // the last billed day, and no two settlement rows overlap.
  auto s = u.db.queryRow("SELECT COUNT(*), COALESCE(SUM(`periods`), 0), MIN(`period_from`), MAX(`period_to`) FROM "
                         "`rental_settlements` WHERE `contract_id` = ?",
                         {v});
  // Without a settlement row MIN and MAX would be NULL and the next check would have no days to
  // compare, hence ASSERT.
  ASSERT_GT(s.get<int64_t>(0), 0);
  // Days 1 to 7 and 8 to 14 give 14 on both sides; billing days 1 to 7 twice would give 21 against
  // 14, and a gap would make the sum too small.
  EXPECT_NEAR(s.get<double>(1), double(miete::Begonnen(s.get<std::string>(2), s.get<std::string>(3), "day")), 0.0001);
  // b.id > a.id counts each pair once and keeps a row from matching itself. Both bounds are
  // inclusive, so 1 to 7 and 8 to 14 don't overlap, while 1 to 7 and 7 to 14 do.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `rental_settlements` a JOIN `rental_settlements` b ON b.`line_id` = "
                   "a.`line_id` AND b.`id` > a.`id` AND b.`period_from` <= a.`period_to` AND b.`period_to` >= "
                   "a.`period_from`"),
            0);
}

}  // namespace kh::web
