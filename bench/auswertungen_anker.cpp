// The anchor of bench/auswertungen.sh: the statements of one view of a
// report page through the same functions the page calls, without HTTP,
// session, template or markup, in a loop on one thread.
//   auswertungen_anker sqlite DBFILE | mariadb HOST:PORT:USER:PASSWORD:NAME
//                      SECONDS annual | vermoegen | euer | fahrzeuge
// annual: the annual statement of 2025; vermoegen: the net-worth statements
// at the end of 2025 and 2024, the period result and both equity flows;
// euer: statistics and EÜR of 2025 for every business; fahrzeuge: the
// data of the first business's form beyond its master fields, as the edit
// page reads it with the vehicle tab open (accounts, the EÜR mapping, the
// contracts with what was booked on them this year, the vehicles' month
// costs and the open private-use months of all vehicles at once). Prints
// "<views per second> <rows of the view>".
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "anker_db.h"
#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/belege/umsatzstatistik.h"
#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/kfz_privatnutzung.h"
#include "common/uhr.h"
#include "finance/anlagen/vermoegen.h"
#include "finance/berichtssummen.h"
#include "finance/ledger.h"
#include "vat/vat.h"
#include "web/auswertungen/reports.h"
#include "web/betriebe/betriebe.h"
#include "web/betriebe/extras.h"
#include "web/server.h"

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
  // The form's functions take the server; built as the program builds it,
  // over a scratch folder for uploads and backups.
  std::unique_ptr<web::Server> srv;
  const std::string ordner = "/tmp/auswertungen_anker_" + std::to_string(::getpid());
  if (seite == "fahrzeuge") {
    const std::string key = "5e0b2c7a9d1f4e8b3a6c0d9f2e7b1a4c8d3f6e0b9a2c5d8f1e4b7a0c3d6f9e2b";
    auto sessions = auth::NewSessionManager(key, 3600, false);
    auto authService = std::make_shared<auth::Service>(db, sessions, 5, 900, key);
    web::alleSeitenVorlagenPruefen();  // as the program's start
    srv = web::NewServer(db, db.dialect(), authService, sessions, false, ordner + "/uploads", 10, key,
                         ordner + "/backups", "http://127.0.0.1");
  }
  long zeilen = 0;
  auto einmal = [&]() -> size_t {
    zeilen = 0;
    if (seite == "annual") {
      const auto rep = finance::BookingRepository(db).AnnualReportFor(von, bis, {});
      zeilen = long(rep.Assets.size() + rep.Liabilities.size() + rep.Revenue.size() + rep.Expenses.size());
    } else if (seite == "vermoegen") {
      const auto beide = finance::VermoegensbilanzDataAt(db, {bis, "2024-12-31"}, true);
      const auto& cur = beide[0];
      const auto& prev = beide[1];
      finance::Periodenergebnis(db, von, bis);
      finance::PrivateBewegungen(db, "private_withdrawal", von, bis);
      finance::PrivateBewegungen(db, "private_deposit", von, bis);
      zeilen = long(cur.Inventory.Items.size() + cur.Stock.Positions.size() + prev.Inventory.Items.size());
    } else if (seite == "euer") {
      vat::Repository vatRepo(db);
      for (int64_t b : betriebe) {
        const auto st = betriebe::ComputeStatistics(db, b, von, bis);
        const auto e = vatRepo.CalculateEuer(b, von, bis);
        zeilen += long(st.Months.size() + e.Expenses.size());
      }
    } else {
      const tmpl::Map m =
          web::betriebFormExtras(*srv, betriebe.front(), "tab-fahrzeuge", web::betriebPdfTab(""), 0);
      for (const char* k : {"EuerAccounts", "Fahrzeuge", "Vertraege"})
        if (auto it = m.find(k); it != m.end()) zeilen += long(it->second.size());
    }
    return size_t(zeilen);
  };
  ankerMessen(sekunden, einmal);
  srv.reset();
  std::filesystem::remove_all(ordner);
  return 0;
}
