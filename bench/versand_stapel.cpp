// The labels for ticked documents through the real router, signed in, with
// the CSRF token, on SQLite (synchronous FULL, as the program runs it) and
// (with KH_TEST_MARIADB) MariaDB: one request for 1,000 finalised invoices,
// each with two articles and its customer's delivery address, against the
// DHL fake. Anchor: curl posting the same 1,000 label bodies to the fake.
// Goal: half the anchor's rate. KH_BENCH_TEILER divides the documents;
// KH_BENCH_JE_KUNDE documents share one customer (default 1: each its own).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "je_engine.h"
#include "settings/settings.h"
#include "shipping/versand.h"
#include "versand_fake.h"
#include "web/web_testbasis.h"

using namespace kh;
using web::testbasis::Browser;

namespace {

// Times the batch label route from the posted form to the stored shipments. Each engine gets one
// environment holding a signed-in browser, a DHL connection to the fake and the finalised
// invoices; it is filled at first use, outside the timing. The timed part is a single form post
// naming all the invoices; afterwards the stored shipments are counted, since the redirect alone
// does not show how many labels were made. The curl anchor replays the bodies the fake recorded,
// so a route benchmark has to run before it in the same process.
int64_t umgebungsZahl(const char* name, int64_t vorgabe) {
  const char* t = std::getenv(name);
  return t && std::atoi(t) > 0 ? int64_t(std::atoi(t)) : vorgabe;
}
// Integer division: a divider of 3 gives 333 invoices. Both constants are read once at program
// start.
const int64_t kBelege = 1000 / umgebungsZahl("KH_BENCH_TEILER", 1);
const int64_t kJeKunde = umgebungsZahl("KH_BENCH_JE_KUNDE", 1);

// The browser is built on the environment, so it stays empty until the environment points at its
// final database; declared after it, it is also destroyed before it.
struct Stand {
  web::testbasis::Umgebung u;
  std::optional<Browser> chef;
  std::vector<int64_t> belege;
};

void fuellen(Stand& s) {
  db::DB& db = s.u.db;
  settings::Set(db, "outbound_internal_hosts", "1");
  s.u.benutzer("chef", R"({"*":true})");
  s.chef.emplace(s.u);
  // A successful sign-in answers with a redirect. Without the session the batch post would measure
  // nothing useful, so the filling stops here.
  if (s.chef->anmelden("chef").status != 303) throw std::runtime_error("Anmeldung fehlgeschlagen");
  const int64_t betrieb = s.u.betrieb("Werkstatt");
  db.exec("UPDATE `betriebe` SET `address_line1` = 'Hafenstraße 12', `postal_code` = '34117', `city` = 'Kassel' "
          "WHERE `id` = ?",
          {betrieb});
  shipping::ConnectionInput in;
  in.BetriebID = betrieb;
  in.Name = "DHL Lager";
  in.APIType = "dhl_parcel_de";
  in.IsActive = true;
  // The first call starts the fake's process and waits for its port, at most 100 times 50 ms,
  // about five seconds.
  in.BaseURL = versandbench::fake().baseURL();
  in.Creds.APIKey = "schluessel";
  in.Creds.Username = "user";
  in.Creds.Password = "pass";
  in.Einstellungen.BillingNumber = "3333333333 01 01";
  in.Einstellungen.DefaultWeightKg = 2;
  shipping::Repository(db, web::testbasis::kSchluessel).SaveConnection(0, in);
  // One commit for all rows: with a customer per invoice that is six rows for each invoice, and
  // 6,002 with the two products at 1,000 invoices.
  auto tx = db.begin();
  // The invoice lines below carry the same two SKUs with quantity 2, so the article weights add up
  // to 2 × 0.25 + 2 × 0.25 = 1 kg an invoice, unlike the connection's default of 2 kg.
  for (const char* sku : {"SCHRAUBE", "KISTE"})
    tx.exec("INSERT INTO `products` (`sku`, `name`, `weight_kg`, `type`) VALUES (?, ?, 0.25, 'physical')", {sku, sku});
  int64_t kunde = 0;
  for (int64_t i = 0; i < kBelege; ++i) {
    // The customer id is kept across passes: with three invoices a customer, invoices 0 to 2
    // belong to BK-0 and 3 to 5 to BK-3.
    if (i % kJeKunde == 0) {
      const std::string nr = "BK-" + std::to_string(i);
      kunde = tx.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `email`) VALUES (?, ?, ?)",
                      {nr, "Kunde " + nr, "k" + std::to_string(i) + "@example.org"})
                  .lastInsertId;
      tx.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `street`, `house_number`, "
              "`zip_code`, `city`, `country`) VALUES (?, 'billing', 'Altweg', '1', '12345', 'Altstadt', 'DE')",
              {kunde});
      tx.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `company`, `street`, "
              "`house_number`, `zip_code`, `city`, `country`, `is_default`) VALUES (?, 'shipping', 'Lager', "
              "'Lagerweg', '7', '10115', 'Berlin', 'DE', 1)",
              {kunde});
    }
    const int64_t d = tx.exec("INSERT INTO `documents` (`betrieb_id`, `customer_id`, `document_type`, "
                              "`document_number`, `document_date`, `status`, `is_locked`) VALUES (?, ?, 'invoice', "
                              "?, '2026-03-01', 'open', 1)",
                              {betrieb, kunde, "RE-B" + std::to_string(i)})
                          .lastInsertId;
    for (const char* sku : {"SCHRAUBE", "KISTE"})
      tx.exec("INSERT INTO `document_items` (`document_id`, `name`, `sku`, `quantity`) VALUES (?, ?, ?, 2)",
              {d, sku, sku});
    s.belege.push_back(d);
  }
  tx.commit();
}

Stand* stand(benchmark::State& st) {
  static JeEngine<Stand> je(
      [] {
        auto s = std::make_unique<Stand>();
        fuellen(*s);
        // The test environment turns it off for its scratch files.
        s->u.db.exec("PRAGMA synchronous = FULL");
        return s;
      },
      [](const testutil::MariaDBServer& srv) {
        auto s = std::make_unique<Stand>();
        // Has to come before the filling, which writes through the environment's database handle.
        s->u.aufMariaDB(srv, "kh_versand_stapel");
        fuellen(*s);
        return s;
      });
  return je(st);
}

void BM_StapelRoute(benchmark::State& st) {
  Stand* s = stand(st);
  if (!s) return;
  std::string felder = "return_to=/betriebe/invoices";
  // The field is repeated once for each invoice, as ticked boxes send it:
  // document_ids=1&document_ids=2. Built before the loop, so it is not timed.
  for (int64_t d : s->belege) felder += "&document_ids=" + std::to_string(d);
  for (auto _ : st) {
    const auto a = s->chef->postForm("/betriebe/documents/shipping-batch", felder);
    if (a.status != 303) st.SkipWithError(("Antwort " + std::to_string(a.status)).c_str());
  }
  const int64_t erstellt =
      s->u.db.queryRow("SELECT COUNT(*) FROM `shipping_shipments` WHERE `status` = 'created' AND `document_id` IS NOT NULL")
          .get<int64_t>(0);
  // Compares with the exact number of invoices, so a batch that labelled only some of them fails
  // instead of reporting a flattering rate.
  if (erstellt != kBelege) st.SkipWithError(("erstellt: " + std::to_string(erstellt)).c_str());
  st.counters["Etiketten/s"] = benchmark::Counter(double(kBelege), benchmark::Counter::kIsIterationInvariantRate);
}
// One iteration, because a second would post the same invoices again. Real time, because the
// waiting for the fake's process and for the disk uses no CPU time here.
BENCHMARK(BM_StapelRoute)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Benchmarks run in the order of their registration, so this one stays below the route's.
void BM_AnkerCurl(benchmark::State& st) { versandbench::ankerCurl(st, kBelege); }
BENCHMARK(BM_AnkerCurl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
