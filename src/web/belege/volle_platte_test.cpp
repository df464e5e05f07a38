// A real full disk, on both engines. A small file system of its own
// (testutil::KleinePlatte: a tmpfs, else an ext4 image over a loop device)
// holds the uploads folder, a second one the SQLite database; ballast fills
// them, so that the writes of the program meet ENOSPC and SQLITE_FULL where
// the system gives them. MariaDB's data folder is the test server's: there
// a full disk is its error 1021, raised by triggers for the writes of the
// tables named.
//
// What must hold: a finalisation whose files cannot be kept stands, and its
// answer says so ("finalisiert", and that the files follow), its page
// writes nothing; the kept files of
// an invoice are served on a full disk without a write; the administrator
// signs in on a full disk and sees the warning, another user is told that
// the disk is full; an upload form comes back with what was typed and a
// field for the file, also when the temporary folder lies on the full disk
// (as without TMPDIR on a machine of one disk): an upload whose body must
// go into a temporary file, a settings file kept for its confirmation, the
// first PDF of the process (its fonts go there) and the spreadsheet
// exports; the lockout after failed sign-ins holds while they cannot be
// written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include <sys/wait.h>

#include "betriebe/belege/beleg_bezuege.h"
#include "common/error.h"
#include "common/haltepunkt.h"
#include "common/strings.h"
#include "httpd/server.h"
#include "testutil/kind.h"
#include "testutil/kleineplatte.h"
#include "testutil/testutil.h"
#include "testutil/vollplatte.h"
#include "uploadpath/uploadpath.h"
#include "web/belege/belegmail_testbasis.h"
#include "web/belege/beleg_buchung_testbasis.h"
#include "web/belege/finalisieren.h"

namespace kh::web {
namespace {

namespace fs = std::filesystem;
using belegmailtest::Multipart;
using belegmailtest::multipartSenden;
using testbasis::Antwort;
using testbasis::Browser;

// A camt.053 statement of one entry for the account DE89370400440532013000.
constexpr const char* kAuszug =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.04\">"
    "<BkToCstmrStmt><Stmt><Acct><Id><IBAN>DE89370400440532013000</IBAN></Id></Acct><Ntry><Amt Ccy=\"EUR\">10.00</Amt>"
    "<CdtDbtInd>CRDT</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>2026-03-20</Dt></BookgDt><ValDt><Dt>2026-03-20"
    "</Dt></ValDt><NtryDtls><TxDtls><RmtInf><Ustrd>Zahlung</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry></Stmt>"
    "</BkToCstmrStmt></Document>";

std::string lesen(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The receivable fixture over the small disks: on SQLite the database on
// one and the uploads on the other, on MariaDB the uploads only.
struct PlattenWelt : testbasis::BelegBasis {
  testutil::KleinePlatte& dateien;
  testutil::KleinePlatte* datenbank;
  std::optional<betriebe::testbasis::Bestand> k;
  const testutil::MariaDBServer* maria;
  Browser buero{*this};

  PlattenWelt(const testutil::MariaDBServer* m, testutil::KleinePlatte& uploads, testutil::KleinePlatte* dbPlatte)
      : BelegBasis(Leer{}), dateien(uploads), datenbank(dbPlatte), maria(m) {
    if (maria) {
      aufMariaDB(*maria, "kh_platte");
      uploadsNach((dateien.pfad() / "uploads").string());
    } else {
      umziehen((datenbank->pfad() / "k.db").string(), (dateien.pfad() / "uploads").string());
    }
    k.emplace(db);
    a = k->betrieb;
    kunde = k->kunde;
    verkaeufer(a, "Laden GmbH", "info@laden.example");
    db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, "
            "`house_number`, `zip_code`, `city`, `country`) VALUES (?, 'both', 1, 'Hauptstraße', '1', '80331', "
            "'München', 'DE')",
            {kunde});
    // the customer receives e-invoices: both XRechnung files are kept too
    db.exec("UPDATE `customers` SET `email` = 'buchhaltung@kunde.example', `electronic_address` = "
            "'buchhaltung@kunde.example', `electronic_address_scheme` = 'EM' WHERE `id` = ?",
            {kunde});
    anmelden(a);
    benutzer("buero", R"({"betriebe.view":true,"betriebe.invoices":true})");
  }

  // Only the uploads full: the database has room (the edge of a full disk
  // where the commit fits and the files do not).
  void uploadsVoll(bool voll) {
    if (voll) dateien.fuellenBis(0);
    else dateien.ballastWeg();
  }
  // Everything full: on SQLite both disks, on MariaDB the uploads and the
  // writes of the tables named.
  void allesVoll(bool voll, const std::vector<std::string>& tabellen) {
    uploadsVoll(voll);
    if (!maria) {
      if (voll) datenbank->fuellenBis(0);
      else datenbank->ballastWeg();
      return;
    }
    testutil::vollplatte::mariadbSetzen(db, tabellen, voll, "t_platte_");
  }
  std::string text(const std::string& sql, const db::Params& p = {}) {
    auto r = db.queryOpt(sql, p);
    return r && !r->at(0).isNull() ? r->get<std::string>(0) : "";
  }
  // Every file below the uploads folder with its size and time.
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> ablage() {
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
    for (const auto& e : fs::recursive_directory_iterator(srv->UploadsDir))
      if (e.is_regular_file()) out[e.path().string()] = {e.file_size(), e.last_write_time()};
    return out;
  }
  // The kept XRechnung of a document in one syntax.
  std::string xrechnung(int64_t id, const std::string& syntax) {
    const std::string ende = "_" + syntax + "_" + std::to_string(id) + ".xml";
    for (const auto& e : fs::recursive_directory_iterator(srv->UploadsDir))
      if (e.path().filename().string().ends_with(ende)) return lesen(e.path());
    return "";
  }
};

// Each test on SQLite and on MariaDB.
struct VollePlatte : ::testing::TestWithParam<bool> {
  testutil::TempDir ort;
  testutil::KleinePlatte uploads{ort.path() / "uploads-platte", 16 << 20};
  testutil::KleinePlatte datenbank{ort.path() / "db-platte", 64 << 20};
  std::optional<testutil::MariaDBServer> server;
  std::unique_ptr<PlattenWelt> welt;
  void SetUp() override {
    KH_KLEINE_PLATTE(uploads);
    KH_KLEINE_PLATTE(datenbank);
    if (GetParam()) {
      KH_REQUIRE_MARIADB(s);
      server = s;
    }
    welt = std::make_unique<PlattenWelt>(server ? &*server : nullptr, uploads, &datenbank);
  }
};

INSTANTIATE_TEST_SUITE_P(Motoren, VollePlatte, ::testing::Bool(), testbasis::datenbankName);

using testutil::vollplatte::TempOrdnerAuf;

// The world's router behind the program's HTTP server on a loopback port,
// so that bodies take the program's way in (held in memory up to 64 KiB,
// beyond that in a temporary file).
struct UeberHTTP {
  httpd::Server server;
  std::thread t;
  static httpd::ServerOptions optionen(testbasis::Umgebung& u, int64_t hoechstens) {
    httpd::ServerOptions o;
    o.maxBodyBytes = hoechstens;
    o.addr = "127.0.0.1:0";
    o.handler = [&u](httpd::Request& r, httpd::Response& w) { u.handler(r, w); };
    o.workers = 2;
    o.ioThreads = 1;
    return o;
  }
  explicit UeberHTTP(testbasis::Umgebung& u, int64_t hoechstens = httpd::ServerOptions().maxBodyBytes)
      : server(optionen(u, hoechstens)) {
    server.listen();
    t = std::thread([this] { server.serve(); });
  }
  ~UeberHTTP() {
    server.close();
    t.join();
  }
  int port() const { return int(server.port()); }
};

// At the edge: the finalisation commits, its PDF and e-invoices find no
// room. The answer says the invoice is final and its files follow, never
// that nothing was stored; the page shows the number and "finalisiert" and
// writes nothing. The kept files of an invoice issued before are served as
// they are, with not one file written. Once there is room, the files are
// made on their next download.
TEST_P(VollePlatte, FinalisierungAnDerKanteUndLesenOhneSchreiben) {
  PlattenWelt& u = *welt;
  const int64_t frueher = u.k->entwurf({{80, 19}});
  ASSERT_EQ(u.chef.postForm("/betriebe/invoices/" + std::to_string(frueher) + "/finalize").status, 303);
  // downloaded once while there was room: the copy under its number (which
  // the downloads of both syntaxes share) holds the UBL
  for (const char* was : {"/pdf", "/xrechnung?syntax=cii", "/xrechnung"})
    ASSERT_EQ(u.chef.get("/betriebe/invoices/" + std::to_string(frueher) + was).status, 200) << was;
  const int64_t id = u.k->entwurf({{100, 19}});
  const std::string seite = "/betriebe/invoices/" + std::to_string(id);

  u.uploadsVoll(true);
  Antwort f = u.chef.postForm(seite + "/finalize");
  ASSERT_EQ(f.status, 303) << f.body;
  EXPECT_EQ(f.location(), seite);
  const auto meldungen = f.meldungen();
  ASSERT_EQ(meldungen.size(), 1u);
  EXPECT_EQ(meldungen[0].Type, "warning");
  EXPECT_EQ(meldungen[0].Message, kDateienAusstehend);
  EXPECT_EQ(meldungen[0].Message.find("nichts wurde gespeichert"), std::string::npos);
  EXPECT_EQ(u.k->status(id), "open");
  const std::string nummer = u.text("SELECT `document_number` FROM `documents` WHERE `id` = ?", {id});
  EXPECT_EQ(nummer, "RE2026-00002");
  // The page is a read: it writes no file (nor tries), and says that the
  // invoice is final and its e-invoice can be had.
  const auto vorSeite = u.ablage();
  testutil::LogMitschnitt seitenLog;
  Antwort g = u.chef.get(seite);
  ASSERT_EQ(g.status, 200) << g.body.substr(0, 2000);
  EXPECT_NE(g.body.find(nummer), std::string::npos);
  EXPECT_NE(g.body.find("Diese Rechnung ist finalisiert und gesperrt."), std::string::npos);
  EXPECT_EQ(g.body.find("beleg-keine-erechnung"), std::string::npos);
  EXPECT_EQ(u.ablage(), vorSeite);
  EXPECT_EQ(seitenLog.alles().find("nicht gespeichert"), std::string::npos) << seitenLog.alles();
  // a file that must be made and kept first is not there to serve: said as a full disk
  Antwort pdf = u.chef.get(seite + "/pdf");
  EXPECT_EQ(pdf.status, 507);
  EXPECT_NE(pdf.body.find(kSpeicherVollText), std::string::npos);

  // The earlier invoice's kept files, served as they are: the PDF and the
  // UBL without a write. The CII download would put its bytes into the
  // shared copy: that side write fails, is logged, and is not the answer.
  const auto vorher = u.ablage();
  const std::string pfad = u.text("SELECT `pdf_path` FROM `documents` WHERE `id` = ?", {frueher});
  const std::vector<std::pair<std::string, std::string>> erwartet{
      {"/pdf", lesen(uploadpath::Resolve(u.srv->UploadsDir, pfad))},
      {"/xrechnung", u.xrechnung(frueher, "ubl")},
      {"/xrechnung?syntax=cii", u.xrechnung(frueher, "cii")}};
  const std::string kopie = "Kopie der XRechnung von Beleg " + std::to_string(frueher) + " nicht gespeichert";
  for (const auto& [was, bytes] : erwartet) {
    SCOPED_TRACE(was);
    testutil::LogMitschnitt log;
    Antwort a = u.chef.get("/betriebe/invoices/" + std::to_string(frueher) + was);
    ASSERT_EQ(a.status, 200) << a.body.substr(0, 300);
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(a.body, bytes);
    EXPECT_EQ(log.alles().find(kopie) != std::string::npos, was == "/xrechnung?syntax=cii") << log.alles();
  }
  EXPECT_EQ(u.ablage(), vorher);

  // Room again: the page still writes nothing, the downloads make the
  // files.
  u.uploadsVoll(false);
  const auto vorSeite2 = u.ablage();
  EXPECT_EQ(u.chef.get(seite).status, 200);
  EXPECT_EQ(u.ablage(), vorSeite2);
  Antwort p2 = u.chef.get(seite + "/pdf");
  ASSERT_EQ(p2.status, 200);
  EXPECT_EQ(sha256Hex(p2.body), u.text("SELECT `pdf_sha256` FROM `documents` WHERE `id` = ?", {id}));
  const std::string ubl = u.chef.get(seite + "/xrechnung").body;
  EXPECT_EQ(ubl, u.xrechnung(id, "ubl"));
  EXPECT_NE(ubl.find("<cbc:ID>" + nummer + "</cbc:ID>"), std::string::npos);
}

// Only the disk under the database full, the backup folder with room: a
// backup of the database is made all the same (it reads the database; its
// lease and its history row wait for room), and its history row stands
// once the database takes writes.
TEST_P(VollePlatte, SicherungBeiVollerDatenbankPlatte) {
  PlattenWelt& u = *welt;
  const std::vector<std::string> tabellen{"job_leases", "backup_log", "audit_log"};
  if (u.maria) testutil::vollplatte::mariadbSetzen(u.db, tabellen, true, "t_platte_");
  else u.datenbank->fuellenBis(0);
  const Antwort a = u.chef.postForm("/backup/create-archive", "backup_type=database");
  if (u.maria) testutil::vollplatte::mariadbSetzen(u.db, tabellen, false, "t_platte_");
  else u.datenbank->ballastWeg();
  ASSERT_EQ(a.status, 303) << a.body.substr(0, 500);
  EXPECT_NE(a.ziel().find("success=Backup+erstellt"), std::string::npos) << a.ziel();
  int archive = 0;
  for (const auto& e : fs::directory_iterator(u.srv->BackupDir)) archive += e.path().extension() == ".zip";
  EXPECT_EQ(archive, 1);
  const Antwort seite = u.chef.get("/backup");
  ASSERT_EQ(seite.status, 200);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'success'"), 1);
}

// The database's disk runs full between the PDF written and its path
// recorded: the invoice stands final and its answer says its files follow;
// the PDF written is not left behind as a file of no document (as every
// start would name it), and with room again it is made on its download.
TEST_P(VollePlatte, PdfOhneVermerkBleibtNichtLiegen) {
  PlattenWelt& u = *welt;
  const int64_t id = u.k->entwurf({{100, 19}});
  const std::string seite = "/betriebe/invoices/" + std::to_string(id);
  const std::vector<std::string> tabellen{"documents"};
  bool gefuellt = false;
  haltepunktAusloesen("beleg_pdf_abgelegt", [&] {
    if (gefuellt) return;
    gefuellt = true;
    if (u.maria) testutil::vollplatte::mariadbSetzen(u.db, tabellen, true, "t_platte_");
    else u.datenbank->fuellenBis(0);
  });
  const Antwort f = u.chef.postForm(seite + "/finalize");
  haltepunktAusloesen("", nullptr);
  if (u.maria) testutil::vollplatte::mariadbSetzen(u.db, tabellen, false, "t_platte_");
  else u.datenbank->ballastWeg();
  ASSERT_TRUE(gefuellt);
  ASSERT_EQ(f.status, 303) << f.body.substr(0, 500);
  const auto m = f.meldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Message, kDateienAusstehend);
  EXPECT_EQ(u.k->status(id), "open");
  EXPECT_EQ(u.text("SELECT `pdf_path` FROM `documents` WHERE `id` = ?", {id}), "");
  EXPECT_TRUE(betriebe::AusgabeordnerPruefen(u.db, u.srv->UploadsDir).OhneBeleg.empty());
  const Antwort pdf = u.chef.get(seite + "/pdf");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(sha256Hex(pdf.body), u.text("SELECT `pdf_sha256` FROM `documents` WHERE `id` = ?", {id}));
}

// Bulk finalisation on a full disk: the drafts it could not finalise are
// named with the full disk, apart from the invoice passed over for being
// final already, and the answer is an error, not a success. With room
// again the same click finalises them.
TEST_P(VollePlatte, SammelfinalisierungNenntDieVollePlatte) {
  PlattenWelt& u = *welt;
  const int64_t fertig = u.k->entwurf({{80, 19}});
  ASSERT_EQ(u.chef.postForm("/betriebe/invoices/" + std::to_string(fertig) + "/finalize").status, 303);
  const int64_t a = u.k->entwurf({{100, 19}}), b = u.k->entwurf({{120, 19}});
  const std::string auswahl = "bulk_action=finalize_drafts&document_ids=" + std::to_string(fertig) +
                              "&document_ids=" + std::to_string(a) + "&document_ids=" + std::to_string(b);
  const std::vector<std::string> tabellen{"documents", "bookings", "audit_log"};
  u.allesVoll(true, tabellen);
  const Antwort voll = u.chef.postForm("/betriebe/invoices/bulk", auswahl);
  u.allesVoll(false, tabellen);
  ASSERT_EQ(voll.status, 303) << voll.body.substr(0, 500);
  const auto m = voll.meldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Type, "error");
  // the drafts as the list names them, not by their provisional numbers
  EXPECT_EQ(m[0].Message, "0 finalisiert, 1 übersprungen. Nicht finalisiert (2): Entwurf " + std::to_string(a) +
                              ", Entwurf " + std::to_string(b) + " – " + kSpeicherVollText);
  EXPECT_EQ(u.k->status(a), "draft");
  EXPECT_EQ(u.k->status(b), "draft");
  const auto danach = u.chef.postForm("/betriebe/invoices/bulk", auswahl).meldungen();
  ASSERT_FALSE(danach.empty());
  EXPECT_TRUE(startsWith(danach[0].Message, "2 finalisiert, 1 übersprungen.")) << danach[0].Message;
  EXPECT_EQ(u.k->status(a), "open");
}

// Bulk finalisation with only the uploads folder full: the drafts become
// final, and the one sentence about their files waiting for room names
// them by their numbers, once.
TEST_P(VollePlatte, SammelfinalisierungOhneDateiplatzNenntDieBelegeEinmal) {
  PlattenWelt& u = *welt;
  const int64_t a = u.k->entwurf({{100, 19}}), b = u.k->entwurf({{120, 19}});
  u.uploadsVoll(true);
  const Antwort f = u.chef.postForm("/betriebe/invoices/bulk", "bulk_action=finalize_drafts&document_ids=" +
                                                                   std::to_string(a) + "&document_ids=" + std::to_string(b));
  u.uploadsVoll(false);
  ASSERT_EQ(f.status, 303) << f.body.substr(0, 500);
  const auto m = f.meldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Type, "warning");
  const auto nummer = [&](int64_t id) { return u.text("SELECT `document_number` FROM `documents` WHERE `id` = ?", {id}); };
  EXPECT_EQ(m[0].Message, "2 finalisiert, 0 übersprungen. " + nummer(a) + ", " + nummer(b) + ": " +
                              kDateienAusstehendMehrere);
  EXPECT_EQ(u.k->status(a), "open");
  EXPECT_EQ(u.k->status(b), "open");
}

// The whole disk full: the administrator signs in (no session row can be
// stored; a session that needs none until there is room) and sees the
// warning; another user gets the sign-in page saying the disk is full and no
// session. With room again, the administrator's session gets its row.
TEST_P(VollePlatte, AnmeldungBeiVollerPlatte) {
  PlattenWelt& u = *welt;
  Browser chef(u);
  chef.get("/login");
  u.allesVoll(true, {"user_sessions", "audit_log", "users"});
  Antwort a = chef.anmelden("chef");
  ASSERT_EQ(a.status, 303) << a.body.substr(0, 2000);
  chef.cookies[kBetriebCookie] = std::to_string(u.a);
  Antwort d = chef.get("/dashboard");
  ASSERT_EQ(d.status, 200) << d.body.substr(0, 500);
  EXPECT_NE(d.body.find("Speicherplatz knapp:</strong>"), std::string::npos);
  EXPECT_EQ(chef.get("/betriebe/invoices").status, 200);
  // Such a session ended by its sign-out stays ended, also for a copy of
  // its cookie once its row could be written.
  Browser zweiter(u);
  ASSERT_EQ(zweiter.anmelden("chef").status, 303);
  Browser kopie = zweiter;
  EXPECT_EQ(zweiter.postForm("/logout").status, 303);

  Antwort b = u.buero.anmelden("buero");
  EXPECT_EQ(b.status, 507);
  EXPECT_NE(b.body.find("Der Speicherplatz des Servers ist voll – die Anmeldung konnte nicht gespeichert werden."),
            std::string::npos)
      << b.body.substr(0, 2000);
  EXPECT_EQ(b.body.find("buero-Passwort1"), std::string::npos);
  EXPECT_EQ(u.buero.get("/dashboard").status, 303);

  u.allesVoll(false, {"user_sessions", "audit_log", "users"});
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `user_sessions` s JOIN `users` n ON n.`id` = s.`user_id` WHERE "
                                 "n.`username` = 'chef'"),
            1);  // the fixture's own sign-in
  EXPECT_EQ(chef.get("/dashboard").status, 200);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `user_sessions` s JOIN `users` n ON n.`id` = s.`user_id` WHERE "
                                 "n.`username` = 'chef' AND s.`revoked_at` IS NULL"),
            2);
  Antwort k = kopie.get("/dashboard");
  EXPECT_EQ(k.status, 303);
  EXPECT_EQ(k.location(), "/login");
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `user_sessions` s JOIN `users` n ON n.`id` = s.`user_id` WHERE "
                                 "n.`username` = 'chef' AND s.`revoked_at` IS NULL"),
            2);

  // A session without its row is one of the process that issued it: after
  // a restart (or on another app server) it is over, since its sign-out
  // may have been held only there, and it never writes a live row.
  u.allesVoll(true, {"user_sessions", "audit_log", "users"});
  Browser dritter(u);
  ASSERT_EQ(dritter.anmelden("chef").status, 303);
  EXPECT_EQ(dritter.get("/dashboard").status, 200);
  u.auth = std::make_shared<auth::Service>(u.db, u.sessions, 5, 900, testbasis::kSchluessel);
  u.uploadsNach(u.srv->UploadsDir);
  u.allesVoll(false, {"user_sessions", "audit_log", "users"});
  Antwort n = dritter.get("/dashboard");
  EXPECT_EQ(n.status, 303);
  EXPECT_EQ(n.location(), "/login");
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `user_sessions` s JOIN `users` n ON n.`id` = s.`user_id` WHERE "
                                 "n.`username` = 'chef' AND s.`revoked_at` IS NULL"),
            2);
  EXPECT_EQ(dritter.anmelden("chef").status, 303);
  EXPECT_EQ(dritter.get("/dashboard").status, 200);
}

// An upload that finds no room comes back with what was typed in a form
// that sends it again, with a field to choose the file again.
TEST_P(VollePlatte, UploadFormularBehaeltDenText) {
  PlattenWelt& u = *welt;
  const int64_t id = u.k->entwurf({{100, 19}});
  const int64_t konto =
      u.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                "('Hausbank', 'DE89370400440532013000', 'Laden GmbH', ?)",
                {u.k->bank})
          .lastInsertId;
  u.allesVoll(true, {"document_attachments", "bank_imports"});
  struct Fall {
    std::string ziel;
    Multipart form;
    std::string feld, wert, datei, dateiname;
  };
  const std::string auszug = kAuszug;
  const std::vector<Fall> faelle{
      {"/betriebe/documents/" + std::to_string(id) + "/attachments",
       Multipart().datei("anhaenge", "aufmass.txt", "3,20 m x 2,40 m").feld("beschreibung", "Aufmaß Küche & Bad"),
       "beschreibung", "Aufmaß Küche &amp; Bad", "anhaenge", "aufmass.txt"},
      {"/finance/bank-import/upload",
       Multipart().feld("bank_account_id", std::to_string(konto)).feld("format", "camt053").datei("import_file",
                                                                                                  "maerz.xml", auszug),
       "bank_account_id", std::to_string(konto), "import_file", "maerz.xml"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.ziel);
    Antwort a = multipartSenden(u.chef, fall.ziel, fall.form);
    ASSERT_EQ(a.status, 507) << a.body.substr(0, 1500);
    EXPECT_NE(a.body.find(kSpeicherVollText), std::string::npos);
    EXPECT_NE(a.body.find("enctype=\"multipart/form-data\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("action=\"" + fall.ziel + "\""), std::string::npos);
    EXPECT_NE(a.body.find("name=\"" + fall.feld + "\" value=\"" + fall.wert + "\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("type=\"file\" required name=\"" + fall.datei + "\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("„" + fall.dateiname + "“ erneut auswählen"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("Erneut senden</button>"), std::string::npos);
  }
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `document_attachments`"), 0);
}

// The temporary folder on the full disk: uploads whose bodies go there on
// their way in, a settings file kept there for its confirmation and the
// spreadsheet exports written there first all answer the full disk's page
// (507) with what was typed kept and the files asked for again; with room
// again the same upload goes through.
TEST_P(VollePlatte, TemporaererOrdnerAufDerVollenPlatte) {
  PlattenWelt& u = *welt;
  const int64_t id = u.k->entwurf({{100, 19}});
  Antwort export_ = u.chef.get("/backup/settings-export");
  ASSERT_EQ(export_.status, 200);
  const std::string einstellungen = export_.body;
  UeberHTTP http(u);
  Browser b(http.port());
  ASSERT_EQ(b.anmelden("chef").status, 303);
  b.cookies[kBetriebCookie] = std::to_string(u.a);
  TempOrdnerAuf tmp(u.dateien.pfad() / "tmp");
  // Only the temporary folder full, the database's disk with room: new
  // invoices, as a draft and with their lines, are written all the same.
  u.uploadsVoll(true);
  Antwort entwurf = b.postForm("/betriebe/invoices/draft");
  EXPECT_EQ(entwurf.status, 303) << entwurf.body.substr(0, 1500);
  const std::string neu = "customer_id=" + std::to_string(u.kunde) +
                          "&document_date=2026-03-12&due_date=2026-03-26&tax_rate=19&global_discount_value=0"
                          "&item_name%5B%5D=Montage&item_qty%5B%5D=3&unit_code%5B%5D=C62"
                          "&item_price_net%5B%5D=120%2C50&item_discount_pct%5B%5D=0&item_tax_rate%5B%5D=19";
  Antwort rechnung = b.postForm("/betriebe/invoices/new", neu);
  EXPECT_EQ(rechnung.status, 303) << rechnung.body.substr(0, 1500);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `document_items` WHERE `name` = 'Montage'"), 1);
  // The dashboard names the temporary folder among what ran short.
  Antwort start = b.get("/dashboard");
  EXPECT_NE(start.body.find("temporäre Dateien (" + (u.dateien.pfad() / "tmp").string() + ")"), std::string::npos)
      << start.body.substr(0, 3000);
  u.uploadsVoll(false);
  const std::vector<std::string> tabellen{"document_attachments", "incoming_invoices", "audit_log", "user_sessions"};
  u.allesVoll(true, tabellen);
  // over the 64 KiB a body keeps in memory
  const std::string gross(100 << 10, 'x');
  struct Fall {
    std::string ziel;
    Multipart form;
    std::string feld, wert, datei, dateiname;
  };
  const std::string anhaenge = "/betriebe/documents/" + std::to_string(id) + "/attachments";
  const std::vector<Fall> faelle{
      {anhaenge, Multipart().datei("anhaenge", "aufmass.txt", gross).feld("beschreibung", "Aufmaß Küche & Bad"),
       "beschreibung", "Aufmaß Küche &amp; Bad", "anhaenge", "aufmass.txt"},
      {"/betriebe/quittungen/upload", Multipart().datei("dateien", "tankbeleg.jpg", gross), "", "", "dateien",
       "tankbeleg.jpg"},
      {"/backup/settings-import", Multipart().datei("settings_file", "einstellungen.xml", einstellungen), "", "",
       "settings_file", "einstellungen.xml"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.ziel);
    Antwort a = multipartSenden(b, fall.ziel, fall.form);
    ASSERT_EQ(a.status, 507) << a.body.substr(0, 1500);
    EXPECT_NE(a.body.find(kSpeicherVollText), std::string::npos);
    EXPECT_NE(a.body.find("enctype=\"multipart/form-data\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("action=\"" + fall.ziel + "\""), std::string::npos);
    if (!fall.feld.empty())
      EXPECT_NE(a.body.find("name=\"" + fall.feld + "\" value=\"" + fall.wert + "\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("type=\"file\" required name=\"" + fall.datei + "\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("„" + fall.dateiname + "“ erneut auswählen"), std::string::npos) << a.body;
  }
  for (const char* download : {"/exports/download?type=customers", "/finance/journal/export"}) {
    SCOPED_TRACE(download);
    Antwort a = b.get(download);
    EXPECT_EQ(a.status, 507) << a.body.substr(0, 1500);
    EXPECT_NE(a.body.find(kSpeicherVollText), std::string::npos) << a.body.substr(0, 1500);
    EXPECT_NE(a.body.find(SpeicherVoll::kTempOrdnerVollText), std::string::npos) << a.body.substr(0, 1500);
    EXPECT_NE(a.body.find("Erneut versuchen"), std::string::npos);
  }
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `document_attachments`"), 0);

  u.allesVoll(false, tabellen);
  Antwort wieder = multipartSenden(b, anhaenge, faelle[0].form);
  EXPECT_EQ(wieder.status, 303) << wieder.body.substr(0, 1500);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `document_attachments`"), 1);
}

// An upload takes its size in the temporary folder once: a file of more
// than half the room left there goes through, to the page's end, also one
// beyond what the page's form reader keeps in memory.
TEST_P(VollePlatte, UploadBrauchtSeineGroesseEinmalImTempOrdner) {
  PlattenWelt& u = *welt;
  testutil::KleinePlatte temp{ort.path() / "tmp-platte", 40 << 20};
  KH_KLEINE_PLATTE(temp);
  const int64_t konto =
      u.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                "('Hausbank', 'DE89370400440532013000', 'Laden GmbH', ?)",
                {u.k->bank})
          .lastInsertId;
  UeberHTTP http(u);
  Browser b(http.port());
  ASSERT_EQ(b.anmelden("chef").status, 303);
  b.cookies[kBetriebCookie] = std::to_string(u.a);
  TempOrdnerAuf tmp(temp.pfad());
  struct Fall {
    std::string ziel;
    Multipart form;
    int64_t datei;
    std::string zaehlung;
  };
  // above the 20 MiB the page's form reader keeps in memory; comments
  // after the root element keep the statement one entry
  constexpr int64_t kGroesse = 22 << 20;
  const std::string kommentar = "<!--" + std::string(92, ' ') + "-->\n";
  std::string gross = kAuszug;
  while (gross.size() + kommentar.size() <= size_t(kGroesse)) gross += kommentar;
  gross.resize(size_t(kGroesse), '\n');
  const std::vector<Fall> faelle{
      {"/finance/bank-import/upload",
       Multipart().feld("bank_account_id", std::to_string(konto)).feld("format", "camt053").datei("import_file",
                                                                                                  "maerz.xml", gross),
       kGroesse, "SELECT COUNT(*) FROM `bank_import_transactions`"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.ziel);
    temp.ballastWeg();
    temp.fuellenBis(fall.datei + fall.datei / 3);
    ASSERT_LT(temp.frei(), 2 * fall.datei);
    ASSERT_GT(temp.frei(), fall.datei + (256 << 10));
    Antwort a = multipartSenden(b, fall.ziel, fall.form);
    EXPECT_EQ(a.status, 303) << a.body.substr(0, 1500);
    EXPECT_EQ(testutil::zahl(u.db, fall.zaehlung), 1);
  }
}

// A body that cannot be read stays unreadable for every reader of the
// request, through the program's server: cut short, over the server's
// limit, or without its file for a full temporary folder. The sign-in signs
// no one in, the form page writes nothing; each says why.
TEST_P(VollePlatte, UnlesbarerKoerperFuerJedenLeser) {
  PlattenWelt& u = *welt;
  constexpr int64_t kGrenze = 256 << 10;
  UeberHTTP http(u, kGrenze);
  Browser b(http.port());
  ASSERT_EQ(b.anmelden("chef").status, 303);
  b.cookies[kBetriebCookie] = std::to_string(u.a);
  const int64_t kundenVorher = testutil::zahl(u.db, "SELECT COUNT(*) FROM `customers`");
  TempOrdnerAuf tmp(u.dateien.pfad() / "tmp");
  struct Ziel {
    std::string pfad;
    std::vector<std::pair<std::string, std::string>> felder;
    bool angemeldet;
  };
  const std::vector<Ziel> ziele{
      {"/login", {{"username", "chef"}, {"password", "chef-Passwort1"}}, false},
      {"/betriebe/customers/new", {{"type", "company"}, {"company_name", "Unlesbar AG"}}, true},
  };
  enum class Art { Abgerissen, ZuGross, TempVoll };
  for (const auto& ziel : ziele) {
    for (const Art art : {Art::Abgerissen, Art::ZuGross, Art::TempVoll}) {
      SCOPED_TRACE(ziel.pfad + " " + std::to_string(int(art)));
      Browser gast(http.port());
      Browser& wer = ziel.angemeldet ? b : gast;
      if (!wer.cookies.count(auth::kCSRFCookie)) wer.get("/login");
      Multipart m;
      m.feld("csrf_token", wer.cookies[auth::kCSRFCookie]);
      for (const auto& [k, v] : ziel.felder) m.feld(k, v);
      std::string body;
      int soll = 400;
      switch (art) {
        case Art::Abgerissen:
          // the last part without its end: no closing delimiter
          body = m.datei("beleg", "a.txt", "abc").ende();
          body.resize(body.size() - m.grenze.size() - 10);
          break;
        case Art::ZuGross:
          body = m.datei("beleg", "a.txt", std::string(size_t(kGrenze), 'x')).ende();
          break;
        case Art::TempVoll:
          body = m.datei("beleg", "a.txt", std::string(100 << 10, 'x')).ende();
          u.uploadsVoll(true);
          soll = 507;
          break;
      }
      const Antwort a = wer.anfrage("POST", ziel.pfad, body, m.kopf());
      u.uploadsVoll(false);
      EXPECT_EQ(a.status, soll) << a.body.substr(0, 800);
      if (!ziel.angemeldet) EXPECT_EQ(wer.get("/dashboard").status, 303) << "angemeldet";
    }
  }
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `customers`"), kundenVorher);
  // the same forms, whole, go through
  Antwort kunde = b.postForm("/betriebe/customers/new", "type=company&company_name=Lesbar+AG");
  EXPECT_EQ(kunde.status, 303) << kunde.body.substr(0, 800);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `customers`"), kundenVorher + 1);
}

// The first PDF of a process puts its fonts into the temporary folder: on
// the full disk it answers the full disk's page, not an internal error.
// Run in a process of its own, where no PDF came before.
TEST_P(VollePlatte, ErstesPdfBeiVollemTempOrdner) {
  const pid_t kind = testutil::kindStarten("Kind/VollePlatteKind.ErstesPdf/" + std::string(GetParam() ? "MariaDB" : "SQLite"),
                                           {"KH_ERSTES_PDF=1"});
  ASSERT_GT(kind, 0);
  const int st = testutil::kindErwarten(kind);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

class VollePlatteKind : public VollePlatte {
  void SetUp() override {
    if (!std::getenv("KH_ERSTES_PDF")) GTEST_SKIP() << "nur als eigener Prozess";
    VollePlatte::SetUp();
  }
};
TEST_P(VollePlatteKind, ErstesPdf) {
  PlattenWelt& u = *welt;
  // a draft's PDF is drawn for the answer only: its fonts are the one write
  const int64_t id = u.k->entwurf({{100, 19}});
  TempOrdnerAuf tmp(u.dateien.pfad() / "tmp");
  u.uploadsVoll(true);
  Antwort pdf = u.chef.get("/betriebe/invoices/" + std::to_string(id) + "/pdf");
  EXPECT_EQ(pdf.status, 507) << pdf.body.substr(0, 1500);
  EXPECT_NE(pdf.body.find(kSpeicherVollText), std::string::npos) << pdf.body.substr(0, 1500);
  u.uploadsVoll(false);
  Antwort danach = u.chef.get("/betriebe/invoices/" + std::to_string(id) + "/pdf");
  EXPECT_EQ(danach.status, 200);
  EXPECT_EQ(danach.body.substr(0, 5), "%PDF-");
}
INSTANTIATE_TEST_SUITE_P(Kind, VollePlatteKind, ::testing::Bool(), testbasis::datenbankName);

// n sign-ins of the chef with a wrong password, each refused.
void falschAnmelden(Browser& g, int n) {
  for (int i = 0; i < n; ++i) {
    g.get("/login");
    EXPECT_NE(g.postForm("/login", "username=chef&password=falsch").status, 303);
  }
}

// Failed sign-ins that cannot be written are counted all the same: after
// the limit the right password is refused, and the lock stands in the
// account once there is room.
TEST_P(VollePlatte, SperreHaeltBeiVollerPlatte) {
  PlattenWelt& u = *welt;
  // only the account's own lock, not the slowing of the address
  u.auth->MaxAddressFailures = 0;
  u.auth->MaxAddressNameFailures = 0;
  Browser g(u);
  const std::vector<std::string> tabellen{"users", "audit_log", "user_sessions"};
  u.allesVoll(true, tabellen);
  falschAnmelden(g, 25);
  Antwort richtig = g.anmelden("chef");
  EXPECT_NE(richtig.status, 303) << richtig.body.substr(0, 500);
  EXPECT_EQ(g.get("/dashboard").status, 303);
  u.allesVoll(false, tabellen);
  EXPECT_NE(g.anmelden("chef").status, 303);
  EXPECT_GE(testutil::zahl(u.db, "SELECT `failed_logins` FROM `users` WHERE `username` = 'chef'"), 5);
  EXPECT_FALSE(u.text("SELECT `locked_until` FROM `users` WHERE `username` = 'chef'").empty());
}

// Failed sign-ins held in memory on a full disk survive a restart: one
// while the disk is still full refuses the user all the same (the file
// beside the database keeps them), and one after room returned writes the
// lock into the account at its start, before any request or the minute
// timer.
TEST_P(VollePlatte, SperreUeberstehtDenNeustart) {
  PlattenWelt& u = *welt;
  const std::string datei = (u.datenbank->pfad() / "k.db.anmeldesperren").string();
  auto starten = [&] {
    u.auth = std::make_shared<auth::Service>(u.db, u.sessions, 5, 900, testbasis::kSchluessel);
    // only the account's own lock, not the slowing of the address
    u.auth->MaxAddressFailures = 0;
    u.auth->MaxAddressNameFailures = 0;
    u.auth->SperrenDateiOeffnen(datei);
    u.uploadsNach(u.srv->UploadsDir);
  };
  starten();
  Browser g(u);
  const std::vector<std::string> tabellen{"users", "audit_log", "user_sessions"};
  u.allesVoll(true, tabellen);
  falschAnmelden(g, 6);
  EXPECT_NE(g.anmelden("chef").status, 303);
  starten();
  Antwort voll = g.anmelden("chef");
  EXPECT_NE(voll.status, 303) << voll.body.substr(0, 500);
  u.allesVoll(false, tabellen);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT `failed_logins` FROM `users` WHERE `username` = 'chef'"), 0);
  starten();
  EXPECT_GE(testutil::zahl(u.db, "SELECT `failed_logins` FROM `users` WHERE `username` = 'chef'"), 5);
  EXPECT_FALSE(u.text("SELECT `locked_until` FROM `users` WHERE `username` = 'chef'").empty());
  EXPECT_NE(g.anmelden("chef").status, 303);
}

// A run that fails on the full disk says so once on the page it leads
// back to: the message of the answer is not repeated above the form that
// gets its values back.
TEST_P(VollePlatte, VollePlatteSagtEsEinmal) {
  PlattenWelt& u = *welt;
  TempOrdnerAuf tmp(u.dateien.pfad() / "tmp");
  const std::vector<std::string> tabellen{"backup_log", "audit_log", "incoming_invoices", "user_sessions",
                                          "job_leases"};
  u.allesVoll(true, tabellen);
  // the one answer of a full disk, or the backup's own words for the full
  // temporary folder it writes into (a backup needs no write of the
  // database and goes on as far as that folder)
  auto anzahl = [](const std::string& b) {
    size_t n = 0;
    for (const char* satz : {kSpeicherVollText, "ist nicht genug Platz für die Sicherung"})
      for (size_t p = b.find(satz); p != std::string::npos; p = b.find(satz, p + 1)) ++n;
    return n;
  };
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(1000, 'x');
  struct Fall {
    const char* was;
    std::function<Antwort()> senden;
  };
  const std::vector<Fall> faelle{
      {"Sicherung", [&] { return u.chef.postForm("/backup/create-archive", "backup_type=database"); }},
      {"DATEV-Export",
       [&] {
         return u.chef.postForm("/finance/datev-export", "betrieb_id=" + std::to_string(u.a) +
                                                             "&from=2026-03-01&to=2026-03-31&journal=1&stammdaten=1");
       }},
      {"Belege", [&] { return multipartSenden(u.chef, "/betriebe/quittungen/upload", Multipart().datei("dateien", "q.jpg", jpeg)); }},
      {"Datenimport",
       [&] {
         return multipartSenden(u.chef, "/exports/import_preview",
                                Multipart().feld("entity", "customers").feld("profile", "lexware").datei(
                                    "import_file", "k.txt", "Kundennummer;Firma\nL-1;A\n"));
       }},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    Antwort a = f.senden();
    ASSERT_EQ(a.status, 303) << a.body.substr(0, 800);
    Antwort seite = u.chef.get(a.location());
    ASSERT_EQ(seite.status, 200);
    EXPECT_EQ(anzahl(seite.body), 1u) << seite.body;
  }
  u.allesVoll(false, tabellen);
}

}  // namespace
}  // namespace kh::web
