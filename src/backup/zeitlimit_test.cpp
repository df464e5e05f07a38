// Time limits of backup targets against an FTP server on loopback that
// logs in and then stops answering: the listing is given up after its
// limit, the connection is closed, and the storage refuses further work.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "backup/profil.h"
#include "backup/speicher.h"
#include "backup/zeitlimit.h"
#include "backup/ziele.h"
#include "pruefung/vorlage.h"
#include "settings/settings.h"
#include "testutil/netz.h"
#include "testutil/testutil.h"

namespace kh::backup {
namespace {

// Answers the login and every other command, but never the request for a
// data connection; notes when the client has closed the control connection.
const char* kHaengenderServer = R"PY(
import os, socket, sys, threading
port_path, closed_path = sys.argv[1:3]
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(8)
with open(port_path + ".tmp", "w") as f:
    f.write(str(srv.getsockname()[1]))
os.rename(port_path + ".tmp", port_path)

def serve(c):
    c.sendall(b"220 bereit\r\n")
    for line in c.makefile("rb"):
        cmd = line.decode(errors="replace").strip().split(" ")[0].upper()
        if cmd in ("EPSV", "PASV"):
            continue
        r = {"USER": "331 Kennwort", "PASS": "230 angemeldet", "PWD": '257 "/"', "QUIT": "221 Ende"}.get(cmd, "200 ok")
        c.sendall((r + "\r\n").encode())
    with open(closed_path, "a") as f:
        f.write("zu\n")
    c.close()

while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

// Runs the script as a child process and learns its port from a file. The script writes that file
// under a temporary name and renames it, so a number read here is complete. The wait ends after
// 2400 polls of 25 ms, about a minute; port is then still 0, which the test has to check.
struct HaengenderServer {
  testutil::TempDir dir;
  testutil::Prozess p;
  int port = 0;
  HaengenderServer() {
    testutil::writeFile(dir.file("srv.py"), kHaengenderServer);
    p.starten({"/usr/bin/python3", dir.file("srv.py"), dir.file("port"), dir.file("zu")}, dir.file("log"));
    for (int i = 0; i < 2400 && port == 0; ++i) {
      std::ifstream f(dir.file("port"));
      if (f >> port) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  // The script writes "zu" when its read loop over the control connection ends, which happens a
  // little after the client closes. Hence the polling, 200 times 25 ms or about five seconds,
  // before the answer is no.
  bool geschlossen() const {
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(dir.file("zu"))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
};

// Gives each test its own copy of the installed template database and its own backup folder, so
// that settings and files do not carry over between tests.
struct Zeitlimit : ::testing::Test {
  testutil::TempDir dir;
  db::DB db;
  Zeitlimit() {
    db::DB::backupSQLite(pruefung::installierteVorlage().string(), dir.file("k.db"));
    db = db::openSQLite(dir.file("k.db"));
    settings::Set(db, "outbound_internal_hosts", "1");
    SetzeLokaleBasis(dir.file("sicherung"));
  }
  ~Zeitlimit() override {
    // The test limit is process-wide; left at one second it would also bind the tests that run
    // later.
    SetzeZeitlimitFuerTests(std::chrono::seconds(0));
    db.close();
  }
};

// Expects a connection error with exactly this action and text. An exception of another type is
// not caught here and fails the test through the framework.
void erwarteFehler(const std::function<void()>& op, const std::string& aktion, const std::string& text) {
  try {
    op();
    ADD_FAILURE() << aktion << " lief durch";
  } catch (const SpeicherFehler& e) {
    EXPECT_EQ(e.Aktion, aktion);
    EXPECT_EQ(e.Art, FehlerArt::ArtVerbindung);
    EXPECT_EQ(std::string(e.what()), text);
  }
}

TEST_F(Zeitlimit, HangingServerIsGivenUpAndTheStorageRefusesFurtherWork) {
  HaengenderServer srv;
  ASSERT_GT(srv.port, 0) << "Testserver startet nicht";
  Profile p;
  p.Slot = 1;
  p.Type = "ftps";
  p.FTPSSL = false;
  p.FTPHost = "127.0.0.1";
  p.FTPPort = srv.port;
  p.FTPUsername = "kontor";
  auto s = SpeicherOeffnen(db, R"({"ftp_password":"geheim"})", p);
  // Opening a profile already returns the wrapper, so callers get the limits without asking for
  // them.
  ASSERT_NE(dynamic_cast<zeitlimitSpeicher*>(s.get()), nullptr);
  Speicher* vorher = s.get();
  s = zeitlimitUmhuellen(std::move(s));
  EXPECT_EQ(s.get(), vorher) << "ein zweites Mal umhüllt";

  // Set only after opening: the limit is looked up when an operation starts, so it holds for the
  // storage opened above.
  SetzeZeitlimitFuerTests(std::chrono::seconds(1));
  try {
    s->Liste();
    ADD_FAILURE() << "die Liste kam von einem Server, der nicht antwortet";
  } catch (const SpeicherFehler& e) {
    EXPECT_EQ(e.Aktion, "Auflisten");
    EXPECT_EQ(e.Art, FehlerArt::ArtVerbindung);
    // The outer sentence belongs to the error kind, the part in brackets is the detail that laufen
    // passed; 1s is the test limit as text.
    EXPECT_EQ(std::string(e.what()),
              "Verbindung fehlgeschlagen. (Zeitüberschreitung: Der Vorgang „Auflisten“ dauerte länger als 1s und "
              "wurde abgebrochen (Verbindung zum Ziel hängt).)");
    // The cause carries the bare time-out without the advice around it.
    ASSERT_TRUE(e.cause());
    try {
      std::rethrow_exception(e.cause());
    } catch (const std::exception& u) {
      EXPECT_EQ(std::string(u.what()), "Zeitlimit 1s überschritten");
    }
  }
  EXPECT_TRUE(srv.geschlossen()) << "die hängende Verbindung blieb offen";

  const std::string getrennt =
      "Verbindung fehlgeschlagen. (Die Verbindung wurde nach einer Zeitüberschreitung getrennt.)";
  testutil::writeFile(dir.file("a.zip"), "x");
  // Refused by the check at the start of laufen, so no thread is started and the server is not
  // asked; the error comes at once instead of after another second.
  erwarteFehler([&] { s->Hochladen(dir.file("a.zip"), "a.zip"); }, "Hochladen", getrennt);
  erwarteFehler([&] { s->Loeschen("a.zip"); }, "Löschen", getrennt);
  erwarteFehler([&] { s->Liste(); }, "Auflisten", getrennt);
  // Ziel does not pass through laufen and still names the target after the time-out.
  EXPECT_EQ(s->Ziel(), "ftp://127.0.0.1/");
  // The time-out has closed the connection already; closing again must do no harm.
  s->Schliessen();
  EXPECT_TRUE(std::filesystem::exists(dir.file("a.zip"))) << "die lokale Datei muss bleiben";
}

// Within its limit an operation's result, or its failure, passes through
// unchanged.
TEST_F(Zeitlimit, OperationsWithinTheLimitPassTheirResults) {
  // No test limit is set here, so the fixed limits apply, far longer than work on a local folder
  // takes.
  Profile p;
  p.Slot = 2;
  p.Type = "lokal";
  p.LokalOrdner = "p2";
  auto s = SpeicherOeffnen(db, "", p);
  ASSERT_NE(dynamic_cast<zeitlimitSpeicher*>(s.get()), nullptr);
  testutil::writeFile(dir.file("b.zip"), "inhalt");
  s->Hochladen(dir.file("b.zip"), "backup_full_p2_2026-03-01_020000.zip");
  auto v = s->Liste();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].Name, "backup_full_p2_2026-03-01_020000.zip");
  // "inhalt" has six bytes.
  EXPECT_EQ(v[0].Groesse, 6);
  try {
    s->Loeschen("fehlt.zip");
    ADD_FAILURE() << "eine fehlende Datei ließ sich löschen";
  } catch (const SpeicherFehler& e) {
    // The kind set by the storage itself arrives, not the connection kind of a time-out, and such
    // a failure does not mark the storage as closed.
    EXPECT_EQ(e.Art, FehlerArt::ArtFehlt);
  }
  // Closed by its user, the storage refuses further work as after a time-out.
  s->Schliessen();
  erwarteFehler([&] { s->Liste(); }, "Auflisten",
                "Verbindung fehlgeschlagen. (Die Verbindung wurde nach einer Zeitüberschreitung getrennt.)");
}

}  // namespace
}  // namespace kh::backup
