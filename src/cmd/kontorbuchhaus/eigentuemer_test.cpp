// Commands given by root, by the installation's own user and by a third
// user to an installation that belongs to a service user: what root's
// commands write belongs to the service user, who then works on as before;
// what an earlier root command left is handed over; a third user is
// refused with the owner named. And a second server of one database that
// starts before anything is sealed needs the first one's key file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/kontorbuchhaus/testlauf.h"
#include "db/db.h"
#include "geheim/geheim.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace testlauf;

constexpr uid_t kDienst = 65534;  // nobody: the installation's service user

// The program as another user (setpriv of util-linux), in the folder.
Ergebnis alsBenutzer(uid_t uid, const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> alle = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                   "--clear-groups", (testutil::binaryDir() / "kontorbuchhaus").string()};
  alle.insert(alle.end(), args.begin(), args.end());
  return lauf(alle, dir, "", "/usr/bin/setpriv");
}

// Every file and folder below dir that does not belong to uid.
std::vector<std::string> fremde(const fs::path& dir, uid_t uid) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0 && st.st_uid != uid) out.push_back(e.path().string());
  }
  return out;
}

struct DienstInstallation : Installation {
  DienstInstallation() {
    ::chmod(dir.path().c_str(), 0755);
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) ::chown(e.path().c_str(), kDienst, kDienst);
    ::chown(dir.path().c_str(), kDienst, kDienst);
  }
};

// root before the service's first start, the service, root again: each
// backup runs, root's as the service user
void rootDienstRoot(const fs::path& d) {
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto r = lauf({"cron", "backup", "-config", "c.toml"}, d);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("der Befehl arbeitet als nobody, dem die Installation gehört"), std::string::npos) << r.err;
    r = alsBenutzer(kDienst, {"cron", "backup", "-config", "c.toml"}, d);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("ohne Zusatzschlüssel"), std::string::npos) << r.err;
  }
}

TEST(Eigentuemer, BefehleAlsRootGehoerenDemDienst) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  DienstInstallation inst;
  const fs::path d = inst.dir.path();
  // nothing of the installation is root's afterwards
  rootDienstRoot(d);
  EXPECT_TRUE(fs::exists(d / "backup-zugang.key"));
  EXPECT_FALSE(fs::exists(d / "k.db-sperre")) << "a lock that needs no file";
  EXPECT_EQ(fremde(d, kDienst), std::vector<std::string>{});

  // What an earlier version's command as root left: the service is told
  // whose the file is and how to hand it over; root's next command does.
  testutil::writeFile(d / "k.db-sperre", "");
  for (const char* f : {"backup-zugang.key", "k.db-sperre", "k.db.nachtraege"}) {
    ASSERT_EQ(::chown((d / f).c_str(), 0, 0), 0) << f;
    ::chmod((d / f).c_str(), 0600);
  }
  auto r = alsBenutzer(kDienst, {"cron", "backup", "-config", "c.toml"}, d);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("backup-zugang.key nicht lesbar: Permission denied – die Datei gehört root, das Programm läuft "
                       "als nobody; bitte dem Benutzer übergeben: sudo chown -h nobody: "),
            std::string::npos)
      << r.err;
  r = lauf({"cron", "backup", "-config", "c.toml"}, d);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("backup-zugang.key gehörte root, jetzt nobody"), std::string::npos) << r.err;
  EXPECT_EQ(fremde(d, kDienst), std::vector<std::string>{});
  r = alsBenutzer(kDienst, {"cron", "backup", "-config", "c.toml"}, d);
  EXPECT_EQ(r.code, 0) << r.out << r.err;

  // A third user is refused before anything is opened, the owner named.
  r = alsBenutzer(12345, {"cron", "backup", "-config", "c.toml"}, d);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Die Installation gehört dem Benutzer nobody (Datenbank "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Bitte als nobody ausführen (sudo -u nobody …) oder als root"), std::string::npos) << r.err;
}

// The same on MariaDB, where the installation belongs to the owner of its
// uploads folder (before it is there, of the configuration's folder) and
// the files kept beside the configuration are named by the server: root's
// commands before and after the service's leave nothing of root's, and a
// file an earlier root command left there is handed over.
TEST(Eigentuemer, BefehleAlsRootGehoerenDemDienstMariaDB) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_eigner", testutil::kUtf8mb4Unicode);
  pruefung::Install(scratch.db);
  DienstInstallation inst;
  const fs::path d = inst.dir.path();
  testutil::writeFile(d / "c.toml", "[app]\nencryption_key = \"" + std::string(64, 'a') +
                                        "\"\nopen_browser = false\nbind = \"127.0.0.1:0\"\n[tls]\nbind = "
                                        "\"127.0.0.1:1\"\n[db]\ndriver = \"mariadb\"\n[db.mariadb]\nhost = \"" +
                                        srv.host + "\"\nport = " + std::to_string(srv.port) + "\nname = \"" +
                                        scratch.name() + "\"\nuser = \"" + srv.user + "\"\npassword = \"" +
                                        srv.password + "\"\n[paths]\nuploads = \"uploads\"\nbackups = \"backups\"\n");
  fs::remove(d / "k.db");
  ASSERT_EQ(::chown((d / "c.toml").c_str(), kDienst, kDienst), 0);
  ASSERT_FALSE(fs::exists(d / "uploads"));
  rootDienstRoot(d);
  EXPECT_TRUE(fs::exists(d / "backup-zugang.key"));
  EXPECT_EQ(fremde(d, kDienst), std::vector<std::string>{});

  // a file of the database's own name that an earlier root command left
  std::string kennung = srv.host + "-" + std::to_string(srv.port) + "-" + scratch.name();
  for (char& c : kennung)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  const fs::path nachtraege = d / ("kontorbuchhaus-" + kennung + ".nachtraege");
  testutil::writeFile(nachtraege, "");
  ASSERT_EQ(::chown(nachtraege.c_str(), 0, 0), 0);
  ::chmod(nachtraege.c_str(), 0600);
  auto r = lauf({"cron", "backup", "-config", "c.toml"}, d);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find(nachtraege.filename().string() + " gehörte root, jetzt nobody"), std::string::npos) << r.err;
  EXPECT_EQ(fremde(d, kDienst), std::vector<std::string>{});
  r = alsBenutzer(kDienst, {"cron", "backup", "-config", "c.toml"}, d);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
}

// The folder of an installation is its owner's, who may put a link in the
// place of a file root hands over: root's command hands over no file of the
// system that way, neither through a symbolic link nor through a second
// name (a hard link), and says so; the service, which then meets the file
// of the system, is told what the name is, and its advice never names that
// file to be handed over (no chown of a link, whose chown would follow it).
TEST(Eigentuemer, RootUebergibtKeineDateiHinterEinerVerknuepfung) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  struct Fall {
    const char* datei;
    bool fest;  // a hard link, else a symbolic one
    int code;
    const char* wurzel;  // what root's command says of it
    const char* dienst;  // what the service user is told, after the path
  };
  const std::vector<Fall> faelle = {
      {"k.db.nachtraege", false, 0, " nicht an nobody übergeben: sie ist eine symbolische Verknüpfung auf ",
       " ist eine symbolische Verknüpfung auf "},
      {"k.db.nachtraege", true, 0, " nicht an nobody übergeben: sie hat 2 Namen (feste Verknüpfung), gehört root",
       " nicht zu öffnen: Permission denied – die Datei hat 2 Namen (feste Verknüpfung) und gehört root, das Programm "
       "läuft als nobody; bitte diesen Namen entfernen (rm "},
      {"backup-zugang.key", false, 1, " nicht an nobody übergeben: sie ist eine symbolische Verknüpfung auf ",
       " nicht lesbar: Permission denied – "},
      {"backup-zugang.key", true, 1, " nicht an nobody übergeben: sie hat 2 Namen (feste Verknüpfung), gehört root",
       " nicht lesbar: Permission denied – die Datei hat 2 Namen (feste Verknüpfung) und gehört root, das Programm "
       "läuft als nobody; bitte an seine Stelle die Datei selbst legen (als nobody)"},
      {"k.db.anmeldesperren", false, 0, " nicht an nobody übergeben: sie ist eine symbolische Verknüpfung auf ", ""},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::string(f.datei) + (f.fest ? " (fest)" : " (symbolisch)"));
    DienstInstallation inst;
    const fs::path d = inst.dir.path();
    testutil::TempDir system;
    const fs::path ziel = system.path() / (std::string(f.datei) + ".system");
    testutil::writeFile(ziel, std::string(64, '1') + "\n");
    ASSERT_EQ(::chown(ziel.c_str(), 0, 0), 0);
    ::chmod(ziel.c_str(), 0600);
    fs::remove(d / f.datei);
    if (f.fest) fs::create_hard_link(ziel, d / f.datei);
    else fs::create_symlink(ziel, d / f.datei);
    const auto r = lauf({"cron", "subscription_refresh", "-config", "c.toml"}, d);
    EXPECT_EQ(r.code, f.code) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(ziel.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // (the key file is named as the configuration's folder gives it)
    const std::string pfad =
        std::string(f.datei) == "backup-zugang.key" ? std::string("./") + f.datei : (d / f.datei).string();
    EXPECT_NE(r.err.find(pfad + f.wurzel), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(pfad + f.dienst), std::string::npos) << r.err;
    if (!f.fest && *f.dienst)
      EXPECT_NE(r.err.find(pfad + " ist eine symbolische Verknüpfung auf " + ziel.string() +
                           ", keine Datei des Programms, das als nobody läuft; bitte "),
                std::string::npos)
          << r.err;
    EXPECT_EQ(r.err.find("chown"), std::string::npos) << r.err;
  }
}

// A second server on the same database, started after the first one made
// its key file but before anything was sealed with it: it makes no key of
// its own (which would seal the cron token apart), refuses and names the
// file and the first one's key; with that file it starts.
TEST(Eigentuemer, ZweiterServerVorDemErstenSiegel) {
  Installation erster;
  testutil::TempDir zweiter;
  testutil::writeFile(zweiter.path() / "c.toml",
                      "[app]\nencryption_key = \"" + std::string(64, 'a') +
                          "\"\nopen_browser = false\nbind = \"127.0.0.1:0\"\n[tls]\nbind = \"127.0.0.1:1\"\n"
                          "[db.sqlite]\npath = \"" + (erster.dir.path() / "k.db").string() + "\"\n");
  auto r = lauf({"cron", "subscription_refresh", "-config", "c.toml"}, erster.dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string schluessel = testutil::readFile(erster.dir.path() / "backup-zugang.key");
  const std::string kennung = geheim::Kennung(geheim::schluesselAusText(schluessel));
  r = lauf({"cron", "subscription_refresh", "-config", "c.toml"}, zweiter.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Die Schlüsseldatei ./backup-zugang.key fehlt: die Datenbank ist für den Zusatzschlüssel " +
                       kennung + " eingerichtet"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(zweiter.path() / "backup-zugang.key"));
  // a key file of its own is refused the same way, and stays the user's
  testutil::writeFile(zweiter.path() / "backup-zugang.key", std::string(64, 'f') + "\n");
  r = lauf({"cron", "subscription_refresh", "-config", "c.toml"}, zweiter.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Die Datenbank ist für den Zusatzschlüssel " + kennung + " eingerichtet, geladen ist aber"),
            std::string::npos)
      << r.err;
  testutil::writeFile(zweiter.path() / "backup-zugang.key", schluessel);
  r = lauf({"cron", "subscription_refresh", "-config", "c.toml"}, zweiter.path());
  EXPECT_EQ(r.code, 0) << r.err;
}

}  // namespace
}  // namespace kh
