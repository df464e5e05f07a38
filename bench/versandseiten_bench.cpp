// The shipping pages on SQLite:
// - 500 PDF labels (100 x 150 mm) merged into one PDF by the function the
//   merged-PDF route uses; anchor: `qpdf --empty --pages <files> -- out`
//   over the same files. Goal: no slower than twice the anchor.
// - the same 500 labels into the ZIP of the ZIP route; anchor: `zip -q` of
//   the same files.
// - the data of the shipments tab (list, total, sort links, paging) of one
//   business among 100,000 shipments; anchor: ListShipments of the same
//   filter.
// KH_BENCH_TEILER divides the labels and shipments.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "auth/service.h"
#include "auth/session.h"
#include "common/uhr.h"
#include "httpd/http.h"
#include "pdfgen/pdfgen.h"
#include "pruefung/pruefung.h"
#include "shipping/shipments.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"
#include "web/alle/alle.h"
#include "web/server.h"
#include "web/versand/versand.h"
#include "ziplimit/schreiben.h"

using namespace kh;

namespace {

// Measures the merging, zipping and listing behind the shipping pages, each beside an anchor doing
// comparable work. Two fixtures are built at first use and kept until the program ends: a folder
// of generated PDF labels, shared by the PDF and ZIP measures and their command lines, and a
// SQLite database with a server object, shared by the tab and its list query. Each benchmark
// fetches its fixture before the timed loop, so building it is not measured. The label benchmarks
// read the files again in each iteration, as the command-line tools must.
const int64_t kTeiler = [] {
  const char* t = std::getenv("KH_BENCH_TEILER");
  return t && std::atoi(t) > 0 ? int64_t(std::atoi(t)) : int64_t(1);
}();
// Integer division: a divider of 10 gives 50 labels and 10,000 shipments.
const int kEtiketten = int(500 / kTeiler);
const int64_t kSendungen = 100000 / kTeiler;
const std::string kSchluessel(64, 'b');

// Writes a one-page PDF by hand: a blue rectangle whose width follows n, so labels 0 to 99 differ
// and label 100 equals label 0.
std::string etikett(int n) {
  // Objects are numbered by their position here, starting at 1, and refer to one another by that
  // number, so the order must stay. The page measures 100 × 72 / 25.4 = 283.46 by 150 × 72 / 25.4
  // = 425.2 points.
  std::vector<std::string> obj = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 283.46 425.2] /Contents 4 0 R "
                                  "/Resources << >> >>"};
  const std::string inhalt = "0 0 1 rg 10 10 " + std::to_string(50 + n % 100) + " 100 re f";
  // The length counts the drawing commands only, not the line breaks around them: 26 bytes for n =
  // 0, 27 once the width has three digits.
  obj.push_back("<< /Length " + std::to_string(inhalt.size()) + " >>\nstream\n" + inhalt + "\nendstream");
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> lage;
  for (size_t i = 0; i < obj.size(); ++i) {
    // Taken before the object is appended, because the cross-reference table needs the offset of
    // its first byte; object 1 starts at 9, right after the header line.
    lage.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + obj[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // Five entries for four objects, as the table begins with the free entry 0.
  out += "xref\n0 " + std::to_string(obj.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t l : lage) {
    char z[32];
    // A table entry must be exactly 20 bytes, hence the zero padding and the blank before the line
    // break.
    std::snprintf(z, sizeof z, "%010zu 00000 n \n", l);
    out += z;
  }
  return out + "trailer\n<< /Size " + std::to_string(obj.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

struct Etiketten {
  // The process id keeps two runs at the same time out of each other's folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kh_bench_etiketten_" + std::to_string(::getpid()));
  std::vector<std::string> bytes;
  std::string liste;  // the file names for the command lines
  Etiketten() {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < kEtiketten; ++i) {
      bytes.push_back(etikett(i));
      const auto p = dir / ("e" + std::to_string(i) + ".pdf");
      std::ofstream(p, std::ios::binary) << bytes.back();
      // A leading blank and quotes for each path, so the list can be appended to a command as it
      // is.
      liste += " '" + p.string() + "'";
    }
  }
  // Also removes the anchors' output files, which are written to the same folder.
  ~Etiketten() { std::filesystem::remove_all(dir); }
};
Etiketten& etiketten() {
  static Etiketten e;
  return e;
}

// Binary, so the bytes arrive unchanged; a file that cannot be opened gives an empty string.
std::string lesen(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Any exit status but 0 marks the benchmark as failed, also when the tool is not installed.
void ausfuehren(benchmark::State& st, const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) st.SkipWithError(("fehlgeschlagen: " + cmd).c_str());
}

void BM_SammelPdf(benchmark::State& st) {
  auto& e = etiketten();
  for (auto _ : st) {
    // read from the files as the route does
    std::vector<std::string> dateien;
    for (int i = 0; i < kEtiketten; ++i) dateien.push_back(lesen(e.dir / ("e" + std::to_string(i) + ".pdf")));
    auto s = pdfgen::SeitenSammeln(dateien, 20);
    benchmark::DoNotOptimize(s.Pdf.size());
  }
}
BENCHMARK(BM_SammelPdf)->Unit(benchmark::kMillisecond);

void BM_AnkerQpdfPages(benchmark::State& st) {
  auto& e = etiketten();
  const std::string cmd = "qpdf --empty --pages" + e.liste + " -- '" + (e.dir / "anker.pdf").string() + "'";
  for (auto _ : st) ausfuehren(st, cmd);
}
BENCHMARK(BM_AnkerQpdfPages)->Unit(benchmark::kMillisecond);

// The archive is built in memory and closed inside the loop, so finishing it is part of the time.
void BM_Zip(benchmark::State& st) {
  auto& e = etiketten();
  for (auto _ : st) {
    ziplimit::Speicherzip z;
    for (int i = 0; i < kEtiketten; ++i)
      z.hinzufuegen("Paketschein_DHL_" + std::to_string(i) + ".pdf", lesen(e.dir / ("e" + std::to_string(i) + ".pdf")),
                    uhr::jetztSekunden());
    benchmark::DoNotOptimize(z.schliessen().size());
  }
}
BENCHMARK(BM_Zip)->Unit(benchmark::kMillisecond);

void BM_AnkerZip(benchmark::State& st) {
  auto& e = etiketten();
  const std::string ziel = (e.dir / "anker.zip").string();
  // zip updates an archive that already exists, so without the removal later iterations would do
  // different work from the first. -j leaves out the folder names.
  for (auto _ : st) ausfuehren(st, "rm -f '" + ziel + "' && zip -q -j '" + ziel + "'" + e.liste);
}
BENCHMARK(BM_AnkerZip)->Unit(benchmark::kMillisecond);

// The members are destroyed in reverse order: the server first, then the database, and last the
// folder that holds its file.
struct Bestand {
  testutil::TempDir dir;
  db::DB db;
  std::unique_ptr<web::Server> srv;
  int64_t betrieb = 0;
  Bestand() {
    db = db::OpenSQLiteScratch(dir.file("v.db"));
    pruefung::Install(db);
    auto sessions = auth::NewSessionManager(kSchluessel, 3600, false);
    auto authService = std::make_shared<auth::Service>(db, sessions, 5, 900, kSchluessel);
    web::alleSeitenVorlagenPruefen();  // as the program's start
    srv = web::NewServer(db, "sqlite", authService, sessions, false, dir.file("uploads"), 10, kSchluessel,
                         dir.file("backups"), "http://127.0.0.1");
    betrieb = db.exec("INSERT INTO `betriebe` (`name`, `slug`) VALUES ('A', 'a')").lastInsertId;
    const int64_t carrier = db.exec("INSERT INTO `shipping_carriers` (`betrieb_id`, `name`, `carrier`, `api_type`) "
                                    "VALUES (?, 'DHL', 'dhl', 'dhl_parcel_de')",
                                    {betrieb})
                                .lastInsertId;
    // A transaction for every 10,000 rows; at 25,000 shipments the last one takes the remaining
    // 5,000.
    for (int64_t start = 0; start < kSendungen; start += 10000) {
      auto tx = db.begin();
      for (int64_t i = start; i < std::min(kSendungen, start + 10000); ++i)
        tx.exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `tracking_number`, `recipient_name1`, "
                "`recipient_street`, `recipient_zip`, `recipient_city`, `created_at`) VALUES (?, ?, ?, 'Empf', "
                "'Weg', '10115', 'Berlin', '2026-01-01 00:00:00')",
                {betrieb, carrier, "0034" + std::to_string(i)});
      tx.commit();
    }
  }
};
Bestand& bestand() {
  static Bestand b;
  return b;
}

void BM_SendungenReiter(benchmark::State& st) {
  auto& b = bestand();
  for (auto _ : st) {
    // Page 3 at 50 rows a page skips (3 - 1) × 50 = 100 rows, the offset the anchor uses. The
    // request and the data map are new in each iteration, so nothing carries over.
    auto req = httpd::newRequest("GET", "/betriebe/shipping?tab=shipments&page=3", "");
    tmpl::Map d;
    web::shippingShipmentsTabData(*b.srv, *req, b.betrieb, d);
    benchmark::DoNotOptimize(d.size());
  }
}
BENCHMARK(BM_SendungenReiter)->Unit(benchmark::kMillisecond);

// Only the list query, so the difference to the tab is what the page adds around it.
void BM_AnkerListShipments(benchmark::State& st) {
  auto& b = bestand();
  shipping::ShipmentFilter f;
  f.BetriebID = b.betrieb;
  f.Limit = 50;
  f.Offset = 100;
  f.Desc = true;
  for (auto _ : st) benchmark::DoNotOptimize(shipping::ListShipments(b.db, f).Rows.size());
}
BENCHMARK(BM_AnkerListShipments)->Unit(benchmark::kMillisecond);

}  // namespace
