// Ingesting XRechnung files as incoming invoices (`IngestFile`: hash, parse,
// supplier contact, suggestion, one transaction with duplicate checks,
// header, VAT rows and positions) on SQLite, beside one `xmllint --noout`
// over the same files in the same run. Goal: a quarter of the anchor's
// rate. Usage: eingang_einlesen [count] (default 10,000).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "betriebe/eingang/eingang.h"
#include "betriebe/stamm/betrieb.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "iban.h"
#include "finance/kontenrahmen.h"
#include "pruefung/pruefung.h"

using namespace kh;
using Uhr = std::chrono::steady_clock;

std::string iban(const std::string& blz, const std::string& konto) { return bench::deutscheIban(blz + konto); }

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  const auto dir = std::filesystem::temp_directory_path() / ("kh_einlesen_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "x");
  db::DB db = db::OpenSQLiteScratch((dir / "e.db").string());
  pruefung::Install(db);
  finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
  betriebe::BetriebInput bi;
  bi.Name = "Bench GmbH";
  bi.IsActive = true;
  bi.TaxScheme = "standard";
  const int64_t betrieb = betriebe::Repository(db).Create(bi);

  // Ten suppliers, each invoice its own number.
  std::string liste;
  for (int i = 0; i < n; ++i) {
    auto d = erechnung::testbasis::rechnung();
    d.DocumentNumber = "B-" + std::to_string(i);
    auto v = erechnung::testbasis::verkaeufer();
    // Ten suppliers that share nothing the supplier matching reads.
    v.Name = "Lieferant " + std::to_string(i % 10) + " GmbH";
    v.LegalName = v.Name;
    v.BankAccountHolder = v.Name;
    v.VatID = "DE1366959" + std::to_string(10 + i % 10);
    v.TaxNumber = "27/123/4567" + std::to_string(i % 10);
    v.Email = "rechnung" + std::to_string(i % 10) + "@lieferant.example";
    v.BankIBAN = iban("12030000", "000000202" + std::to_string(i % 10));
    char name[32];
    std::snprintf(name, sizeof name, "x/r%05d.xml", i);
    std::ofstream(dir / name) << erechnung::GenerateXRechnungUBL(d, v, erechnung::testbasis::kaeufer(), "");
  }
  // The anchor must accept what we read.
  const std::string anker = "cd " + dir.string() + " && xmllint --noout x/*.xml";
  const auto a0 = Uhr::now();
  if (std::system(anker.c_str()) != 0) {
    std::fprintf(stderr, "xmllint lehnt die Dateien ab\n");
    return 1;
  }
  const double ankerS = std::chrono::duration<double>(Uhr::now() - a0).count();

  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(db, dir.string());
  const auto t0 = Uhr::now();
  int ok = 0;
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "x/r%05d.xml", i);
    auto r = repo.IngestFile(betrieb, (dir / name).string(), name, "r.xml", true, 0);
    ok += r.OK;
  }
  const double unsS = std::chrono::duration<double>(Uhr::now() - t0).count();
  const int64_t kontakte = db.queryRow("SELECT COUNT(*) FROM `contacts`").get<int64_t>(0);
  std::printf("Dateien: %d, erfasst: %d, Lieferanten: %lld\n", n, ok, static_cast<long long>(kontakte));
  std::printf("IngestFile: %.1f Dateien/s (%.2f s)\n", n / unsS, unsS);
  std::printf("xmllint --noout: %.1f Dateien/s (%.2f s)\n", n / ankerS, ankerS);
  std::printf("Verhältnis: %.3f (Ziel 0.25)\n", ankerS / unsS);
  std::filesystem::remove_all(dir);
  return ok == n ? 0 : 1;
}
