// The file-drop connections against real servers on loopback: a folder,
// SFTP (sshd), FTP and FTPS (vsftpd), WebDAV over HTTPS (Apache) and SMB
// (smbd).
#include "backup/ablage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/aussenziel.h"
#include "common/strings.h"
#include "pruefung/vorlage.h"
#include "settings/settings.h"
#include "testutil/server_testbasis.h"
#include "testutil/testutil.h"

namespace kh::backup {
namespace {

namespace fs = std::filesystem;
using testutil::servertest::Konto;
namespace servertest = testutil::servertest;

// A database of a new installation.
struct Frisch {
  testutil::TempDir dir;
  db::DB db;
  Frisch() {
    db::DB::backupSQLite(pruefung::installierteVorlage().string(), dir.file("k.db"));
    db = db::openSQLite(dir.file("k.db"));
  }
  ~Frisch() { db.close(); }
};

// The test servers listen on loopback and folder targets lie in temporary
// folders: the administrators' settings allow both.
void freigeben(const db::DB& db) {
  settings::Set(db, "outbound_internal_hosts", "1");
  settings::Set(db, kOrdnerWurzelSchluessel, fs::temp_directory_path().string());
}

// Every kind checks the address it connects to, past the check of the saved
// host: loopback, "this host", link-local and metadata addresses, and names
// resolving to them, are refused without the setting, before a byte is sent;
// with the setting the same hosts are tried (and here find nobody listening).
TEST(Ablage, VerbindungPrueftDieAngewaehlteAdresse) {
  Frisch f;
  for (const char* art : {"ftp", "ftps", "sftp", "webdav", "smb"})
    for (const char* host : {"127.0.0.1", "localhost", "::1", "169.254.169.254", "0.0.0.0"}) {
      SCOPED_TRACE(std::string(art) + " " + host);
      AblageZiel z;
      z.Art = art;
      z.Host = host;
      z.Port = 21650;  // nothing listens there
      const std::string h = std::string(host).find(':') != std::string::npos ? "[" + std::string(host) + "]" : host;
      z.URL = "https://" + h + ":21650/dav";
      z.Freigabe = "belege";
      z.Benutzer = "u";
      z.Kennwort = "pw";
      auto oeffnen = [&] {
        if (z.Art == "smb") intern::smbAblage(z);
        else intern::curlAblage(f.db, z)->Liste();
      };
      try {
        oeffnen();
        ADD_FAILURE() << "verbunden";
      } catch (const AblageFehler& e) {
        EXPECT_EQ(e.Kind, AblageFehler::Art::Verbindung);
        EXPECT_NE(e.Detail.find("Loopback-, Link-Local- oder Metadaten-Adresse"), std::string::npos) << e.Detail;
      }
      if (std::string(host) == "169.254.169.254") continue;  // no connection attempt to the link
      z.InnenErlaubt = true;
      try {
        oeffnen();
        ADD_FAILURE() << "verbunden";
      } catch (const AblageFehler& e) {
        EXPECT_EQ(e.Detail.find("Loopback-"), std::string::npos) << e.Detail;
        // An SMB server not reached names the host, not a folder (IPv6
        // literals the SMB client does not take in its address at all).
        if (z.Art == "smb" && std::string(host).find(':') == std::string::npos) {
          EXPECT_EQ(e.Aktion, "Verbinden");
          EXPECT_EQ(e.Kind, AblageFehler::Art::Verbindung);
          EXPECT_EQ(e.Detail, std::string(host) + ": Connection refused");
        }
      }
    }
}

TEST(Ablage, PfadpruefungUndOrdnerziel) {
  for (const char* pfad : {"../x.pdf", "a//b.pdf", "a/b/", "x?.pdf", "Z:\\beleg.pdf"}) {
    try {
      AblagePfadPruefen(pfad);
      ADD_FAILURE() << pfad;
    } catch (const Error& e) {
      std::string p = pfad;
      for (char& c : p)
        if (c == '\\') c = '/';
      EXPECT_EQ(std::string(e.what()), "ungültiger Zielpfad „" + p + "“");
    }
  }
  for (const char* pfad : {"", "/x.pdf"}) {
    try {
      AblagePfadPruefen(pfad);
      ADD_FAILURE() << pfad;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "ungültiger Zielpfad");
    }
  }
  Frisch f;
  const db::DB& keine = f.db;
  freigeben(keine);
  try {
    AblageOeffnen(keine, AblageZiel{"folder", "belege"});
    ADD_FAILURE();
  } catch (const AblageFehler& e) {
    EXPECT_EQ(e.Detail, "bitte einen absoluten Ordnerpfad angeben");
  }
  try {
    AblageOeffnen(keine, AblageZiel{"FTP"});
    ADD_FAILURE();
  } catch (const AblageFehler& e) {
    EXPECT_EQ(e.Detail, "unbekannte Zielart „FTP“");
  }
  testutil::TempDir d;
  auto a = AblageOeffnen(keine, AblageZiel{"folder", " " + d.path().string() + "/./ziel "});
  a->Ablegen("2026/03/Rechnung 1.pdf", "eins");
  a->Ablegen("2026/03/Rechnung 1.pdf", "zwei");
  EXPECT_EQ(testutil::readFile(d.path() / "ziel/2026/03/Rechnung 1.pdf"), "zwei");
  EXPECT_FALSE(fs::exists(d.path() / "ziel/2026/03/Rechnung 1.pdf.teil"));
  testutil::writeFile(d.path() / "Belege.zip", std::string(300000, 'z'));
  a->DateiAblegen("2026/Belege.zip", (d.path() / "Belege.zip").string());
  EXPECT_TRUE(testutil::readFile(d.path() / "ziel/2026/Belege.zip") == std::string(300000, 'z'));
}

// One target kind against its real server: files arrive (also replaced),
// the server identity is pinned, a wrong password is refused.
void pruefeZiel(const db::DB& db, AblageZiel z, const fs::path& ablageOrdner) {
  auto a = AblageOeffnen(db, z);
  a->Ablegen("2026/03/Rechnung 1.pdf", "erste Fassung");
  a->Ablegen("2026/03/Rechnung 1.pdf", "%PDF zweite Fassung");
  a->Ablegen("Liste.csv", "a;b\r\n");
  // A local file of several read pieces arrives whole; a missing one
  // fails before anything is sent.
  testutil::TempDir lokal;
  std::string gross;
  for (int i = 0; gross.size() < (200u << 10); ++i) gross += std::to_string(i * 7919) + ";";
  testutil::writeFile(lokal.path() / "Belege.zip", gross);
  a->DateiAblegen("2026/Belege.zip", (lokal.path() / "Belege.zip").string());
  try {
    a->DateiAblegen("2026/fehlt.zip", (lokal.path() / "fehlt.zip").string());
    ADD_FAILURE() << z.Art << ": fehlende Datei abgelegt";
  } catch (const AblageFehler& e) {
    EXPECT_EQ(e.Aktion, "Ablegen") << z.Art << ": " << e.what();
  }
  a->Schliessen();
  EXPECT_EQ(testutil::readFile(ablageOrdner / "2026/03/Rechnung 1.pdf"), "%PDF zweite Fassung") << z.Art;
  EXPECT_EQ(testutil::readFile(ablageOrdner / "Liste.csv"), "a;b\r\n") << z.Art;
  EXPECT_TRUE(testutil::readFile(ablageOrdner / "2026/Belege.zip") == gross) << z.Art;
  EXPECT_FALSE(fs::exists(ablageOrdner / "2026/fehlt.zip")) << z.Art;
  EXPECT_FALSE(fs::exists(ablageOrdner / "2026/03/Rechnung 1.pdf.teil")) << z.Art;
  z.Kennwort = "Xq9-falsches-Kennwort";
  try {
    AblageOeffnen(db, z)->Ablegen("x.pdf", "x");
    ADD_FAILURE() << z.Art << ": falsches Kennwort angenommen";
  } catch (const AblageFehler& e) {
    EXPECT_EQ(e.Aktion, "Verbinden") << z.Art << ": " << e.what();
    EXPECT_EQ(e.Kind, AblageFehler::Art::Anmeldung) << z.Art << ": " << e.what();
    EXPECT_EQ(std::string(e.what()).find("Xq9"), std::string::npos) << e.what();
  }
}

TEST(Ablage, SFTP) {
  servertest::SFTP srv;
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  Frisch f;
  freigeben(f.db);
  fs::path ordner = servertest::kHeim / ("sftp-" + std::to_string(::getpid()));
  AblageZiel z{"sftp", ordner.string(), "", "127.0.0.1", srv.port, "", "", servertest::kBenutzer,
               Konto::get().kennwort};
  pruefeZiel(f.db, z, ordner);
  Kennungen k{f.db};
  std::string gemerkt = k.GemerkteKennung("sftp", "127.0.0.1", srv.port);
  EXPECT_TRUE(startsWith(gemerkt, "SHA256:")) << gemerkt;
  EXPECT_EQ(gemerkt.size(), 50u);
  // Another host key on the same address is refused before anything is sent.
  settings::SetWithCategory(f.db, kennungSchluessel("sftp", "127.0.0.1", srv.port),
                            "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA sftp://x", "backup");
  try {
    AblageOeffnen(f.db, z);
    ADD_FAILURE();
  } catch (const AblageFehler& e) {
    EXPECT_EQ(e.Kind, AblageFehler::Art::Zertifikat);
    EXPECT_NE(std::string(e.what()).find("hat sich geändert"), std::string::npos) << e.what();
  }
  fs::remove_all(ordner);
}

TEST(Ablage, FTP) {
  servertest::FTP srv(false);
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  Frisch f;
  freigeben(f.db);
  std::string ordner = "ftp-" + std::to_string(::getpid());
  AblageZiel z{"ftp", ordner, "", "127.0.0.1", srv.port, "", "", servertest::kBenutzer, Konto::get().kennwort};
  pruefeZiel(f.db, z, servertest::kHeim / ordner);
  fs::remove_all(servertest::kHeim / ordner);
}

TEST(Ablage, FTPSMitAngeheftetemZertifikat) {
  servertest::FTP srv(true);
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  Frisch f;
  freigeben(f.db);
  std::string ordner = "ftps-" + std::to_string(::getpid());
  AblageZiel z{"ftps", ordner, "", "127.0.0.1", srv.port, "", "", servertest::kBenutzer, Konto::get().kennwort};
  // Without "no check" a self-signed certificate is refused, with the advice
  // to switch the check off for a known one.
  try {
    AblageOeffnen(f.db, z);
    ADD_FAILURE();
  } catch (const AblageFehler& e) {
    EXPECT_EQ(e.Kind, AblageFehler::Art::Zertifikat) << e.what();
    EXPECT_EQ(e.Detail,
              "Das Zertifikat des Servers stammt nicht von einer vertrauenswürdigen Zertifizierungsstelle (z. B. "
              "selbstsigniert). Die Verbindung wurde aus Sicherheitsgründen abgebrochen, nichts wurde übertragen. Ist "
              "das Zertifikat bekannt (eigenes NAS, selbstsigniert), im Profil „Zertifikat nicht prüfen“ einschalten – "
              "dann wird stattdessen sein Fingerabdruck bei der ersten Verbindung gemerkt und danach verglichen.");
  }
  z.TLSOhnePruefung = true;
  pruefeZiel(f.db, z, servertest::kHeim / ordner);
  EXPECT_TRUE(startsWith(Kennungen{f.db}.GemerkteKennung("ftps", "127.0.0.1", srv.port), "SHA256:"));
  fs::remove_all(servertest::kHeim / ordner);
}

TEST(Ablage, WebDAVUeberHTTPS) {
  servertest::WebDAV srv;
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  Frisch f;
  freigeben(f.db);
  AblageZiel z{"webdav", "", "https://127.0.0.1:" + std::to_string(srv.port) + "/webdav/belege/", "", 0, "", "",
               servertest::kBenutzer, Konto::get().kennwort, true};
  pruefeZiel(f.db, z, srv.ablage / "webdav/belege");
}

TEST(Ablage, SMB) {
  servertest::SMB srv;
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  Frisch f;
  freigeben(f.db);
  AblageZiel z{"smb", "Steuer/2026", "", "127.0.0.1", srv.port, "belege", "", servertest::kBenutzer,
               Konto::get().kennwort};
  pruefeZiel(f.db, z, srv.freigabe / "Steuer/2026");
}

}  // namespace
}  // namespace kh::backup
