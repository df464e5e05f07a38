#include "betriebe/eingang/wechselkurse.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "betriebe/eingang/eingang_testbasis.h"
#include "settings/settings.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_kurse {

// A local HTTPS server that serves the files of its folder and counts the
// requests per path.
const char* kServer = R"PY(
import os, ssl, sys, threading
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
root, port_path, cert, key = sys.argv[1:5]
lock = threading.Lock()
class H(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass
    def do_GET(self):
        with lock:
            with open(os.path.join(root, "log.txt"), "a") as f:
                f.write(self.path + " " + self.headers.get("User-Agent", "") + "\n")
        name = os.path.join(root, "files", self.path.lstrip("/").replace("/", "_"))
        if not os.path.exists(name):
            self.send_response(404); self.end_headers(); return
        data = open(name, "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
srv = ThreadingHTTPServer(("127.0.0.1", 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
with open(port_path + ".tmp", "w") as f:
    f.write(str(srv.server_address[1]))
os.rename(port_path + ".tmp", port_path)
srv.serve_forever()
)PY";

class EcbServer {
 public:
  EcbServer() {
    std::filesystem::create_directories(dir_.path() / "files");
    std::ofstream(dir_.file("srv.py")) << kServer;
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                      dir_.file("k.pem") + " -out " + dir_.file("c.pem") +
                      " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    pid_ = fork();
    if (pid_ == 0) {
      execlp("python3", "python3", dir_.file("srv.py").c_str(), dir_.path().c_str(), dir_.file("port").c_str(),
             dir_.file("c.pem").c_str(), dir_.file("k.pem").c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 2400 && port_ == 0; ++i) {
      std::ifstream f(dir_.file("port"));
      if (f >> port_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_GT(port_, 0);
  }
  ~EcbServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  void datei(const std::string& pfad, const std::string& text) {
    std::string name = pfad.substr(1);
    for (auto& c : name)
      if (c == '/') c = '_';
    std::ofstream(dir_.file("files/" + name)) << text;
  }
  std::vector<std::string> anfragen() const {
    std::vector<std::string> out;
    std::ifstream f(dir_.file("log.txt"));
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
  std::string basis() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca() const { return dir_.file("c.pem"); }

 private:
  testutil::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string ecbXml(const std::vector<std::pair<std::string, std::string>>& tage) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/"
      "2002-08-01\" xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\"><gesmes:subject>Reference "
      "rates</gesmes:subject><Cube>";
  for (const auto& [tag, usd] : tage)
    s += "<Cube time=\"" + tag + "\"><Cube currency=\"JPY\" rate=\"160.12\"/><Cube currency=\"USD\" rate=\"" + usd +
         "\"/></Cube>";
  return s + "</Cube></gesmes:Envelope>";
}

void kurse(const db::DB& db) {
  EcbServer srv;
  settings::Set(db, kEcbBasisSetting, srv.basis());
  // EUR needs no network; bad codes and dates are refused.
  auto eur = FetchMonthlyAverage(db, "eur", "2026-03-05", srv.ca());
  EXPECT_EQ(eur.Rate, 1);
  EXPECT_EQ(eur.DaysUsed, 0);
  for (const char* c : {"U5D", "USDX", "\xC3\x9CSD"})
    EXPECT_NE(meldung([&] { FetchMonthlyAverage(db, c, "2026-03-05", srv.ca()); }).find("ungültiger Währungscode"),
              std::string::npos);
  EXPECT_EQ(meldung([&] { FetchMonthlyAverage(db, "USD", "05.03.2026", srv.ca()); }), "ungültiges Bezugsdatum");
  const std::string zukunft = meldung([&] { FetchMonthlyAverage(db, "USD", "2999-01-01", srv.ca()); });
  EXPECT_NE(zukunft.find("Zukunft"), std::string::npos) << zukunft;
  EXPECT_TRUE(srv.anfragen().empty());

  // An old month comes from the full history; 1.0851, 1.0862, 1.0857 → 1.085667.
  srv.datei("/stats/eurofxref/eurofxref-hist.xml",
            ecbXml({{"2025-04-01", "1.0851"}, {"2025-04-02", "1.0862"}, {"2025-04-03", "1.0857"},
                    {"2025-05-02", "1.2"}}));
  auto r = FetchMonthlyAverage(db, "usd", "2025-04-15", srv.ca());
  EXPECT_EQ(std::llround(r.Rate * 1e6), 1085667);
  EXPECT_EQ(r.DaysUsed, 3);
  EXPECT_EQ(r.Month, "2025-04");
  EXPECT_EQ(r.Source, "ecb_monthly_average");
  ASSERT_EQ(srv.anfragen().size(), 1u);
  EXPECT_EQ(srv.anfragen()[0], "/stats/eurofxref/eurofxref-hist.xml KontorBuchhaus/1.0 (+exchange-rate-lookup)");
  // The month is over and stored: no second download.
  FetchMonthlyAverage(db, "USD", "2025-04-30", srv.ca());
  EXPECT_EQ(srv.anfragen().size(), 1u);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `exchange_rates`").get<int64_t>(0), 3);

  // A currency the ECB does not publish.
  EXPECT_NE(meldung([&] { FetchMonthlyAverage(db, "XYZ", "2025-04-15", srv.ca()); }).find("liegen keine EZB-Kurse vor"),
            std::string::npos);
  // An unreadable file.
  srv.datei("/stats/eurofxref/eurofxref-hist.xml", "<kein xml");
  EXPECT_EQ(meldung([&] { FetchMonthlyAverage(db, "CHF", "2025-02-15", srv.ca()); }),
            "die von der EZB gelieferten Kursdaten konnten nicht gelesen werden");
}

}  // namespace ein_kurse

TEST(EingangKurse, SQLite) {
  Frisch f;
  ein_kurse::kurse(f.db);
}
TEST(EingangKurse, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  ein_kurse::kurse(f.db);
}
