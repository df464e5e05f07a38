// The anchor of bench/auswertungen.sh: the statements of one view of a
// report page through the same functions the page calls, without HTTP,
// session, template or markup, in a loop on one thread.
//   auswertungen_anker sqlite DBFILE | mariadb HOST:PORT:USER:PASSWORD:NAME
//                      SECONDS annual | vermoegen | euer | fahrzeuge
// annual: the annual statement of 2025; vermoegen: the net-worth statements
// at the end of 2025 and 2024, the period result and both equity flows;
// euer: statistics and EÜR of 2025 for every business; fahrzeuge: the
// vehicle tab's figures of the first business (the month's costs and the
// open private-use months of each vehicle). Prints "<views per second>
// <rows of the view>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "anker_db.h"
#include "betriebe/belege/umsatzstatistik.h"
#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/kfz_privatnutzung.h"
#include "common/uhr.h"
#include "finance/anlagen/vermoegen.h"
#include "finance/ledger.h"
#include "vat/vat.h"
#include "web/auswertungen/reports.h"

using namespace kh;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s sqlite FILE|mariadb SPEC SECONDS annual|vermoegen|euer|fahrzeuge\n", argv[0]);
    return 2;
  }
  const std::string art = argv[1], spec = argv[2], seite = argv[4];
  db::DB db = ankerDatenbank(art, spec);
  const double sekunden = std::atof(argv[3]);
  const std::string von = "2025-01-01", bis = "2025-12-31";
  std::vector<int64_t> betriebe;
  for (const auto& r : db.query("SELECT `id` FROM `betriebe` ORDER BY `id`")) betriebe.push_back(r.get<int64_t>(0));
  std::vector<betriebe::Vehicle> wagen;
  if (!betriebe.empty()) wagen = betriebe::VehicleRepository(db).List(betriebe.front());
  const std::string heute = uhr::heuteISO();
  long zeilen = 0;
  auto einmal = [&] {
    zeilen = 0;
    if (seite == "annual") {
      const auto rep = finance::BookingRepository(db).AnnualReportFor(von, bis, {});
      zeilen = long(rep.Assets.size() + rep.Liabilities.size() + rep.Revenue.size() + rep.Expenses.size());
    } else if (seite == "vermoegen") {
      const auto cur = finance::VermoegensbilanzData(db, bis, true);
      const auto prev = finance::VermoegensbilanzData(db, "2024-12-31", true);
      web::reportsPeriodResult(db, von, bis);
      web::reportsEquityFlow(db, "private_withdrawal", von, bis);
      web::reportsEquityFlow(db, "private_deposit", von, bis);
      zeilen = long(cur.Inventory.Items.size() + cur.Stock.Positions.size() + prev.Inventory.Items.size());
    } else if (seite == "euer") {
      vat::Repository vatRepo(db);
      for (int64_t b : betriebe) {
        const auto st = betriebe::ComputeStatistics(db, b, von, bis);
        const auto e = vatRepo.CalculateEuer(b, von, bis);
        zeilen += long(st.Months.size() + e.Expenses.size());
      }
    } else {
      for (const auto& v : wagen) {
        betriebe::VehicleKostenMonat(db, v, heute.substr(0, 7));
        zeilen += long(
            betriebe::VehicleOpenPrivateUseMonths(db, v, heute, [](const std::string&) { return 19.0; }).size());
      }
    }
  };
  einmal();
  long n = 0;
  const auto start = std::chrono::steady_clock::now();
  double vergangen = 0;
  while (vergangen < sekunden) {
    einmal();
    ++n;
    vergangen = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("%.2f %ld\n", vergangen > 0 ? n / vergangen : 0, zeilen);
  return 0;
}
