// The program killed with SIGKILL in the middle of its work, as an operator
// meets it: the server runs as a child process over HTTP and stops at a
// point a test hook names (KH_HALTEPUNKT: after a finalisation committed,
// after an issued PDF got its name and before it was recorded, inside and
// after a cancellation's transaction, after a part of a bank import was
// stored, after a part of a split backup was uploaded, after a backup's
// manifest before its history row); there it is killed. The next start
// does what a user does next: opens the page again, downloads the files,
// sends the same action again. Afterwards the invoice and credit-note
// ranges have no gap, every issued file is there, not empty and equal to
// its recorded checksum, the archive folder holds no file of an unfinished
// output, the bank-import page says the killed import failed and the
// backup target holds whole sets only, each in the history.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "backup/aufbewahrung.h"
#include "backup/profil.h"
#include "backup/speicher.h"
#include "backup/teile.h"
#include "backup/ziele.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "cmd/kontorbuchhaus/testlauf.h"
#include "common/strings.h"
#include "geheim/geheim.h"
#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "testutil/netz.h"
#include "testutil/testutil.h"
#include "uploadpath/uploadpath.h"
#include "web/web_testbasis.h"

namespace kh::cmd {
namespace {

namespace fs = std::filesystem;
using web::testbasis::Antwort;
using web::testbasis::Browser;

const std::string kAppKey(64, 'a');
const std::string kZusatz(64, 'c');  // the key file beside the configuration
const std::string kPasswort = "admin-Passwort1";

std::string lesen(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// An installation with the business of the receivable tests, seller data
// for e-invoices, a customer with an address, a bank account and a local
// backup profile; the program as a child process over it.
struct Welt {
  testutil::TempDir dir;
  std::optional<testutil::MariaScratch> maria;
  db::DB db;
  std::optional<betriebe::testbasis::Bestand> k;
  int64_t bankkonto = 0;
  int port = 0;
  pid_t server = -1;
  int start = 0;
  std::string uploads, backups, iban = "DE89370400440532013000";

  explicit Welt(const testutil::MariaDBServer* m) {
    uploads = dir.file("uploads");
    backups = dir.file("backups");
    port = testutil::freierPort();
    std::string dbTeil = "[db.sqlite]\npath = \"k.db\"\n";
    if (m) {
      maria.emplace(*m, "kh_absturz", testutil::kUtf8mb4Unicode);
      pruefung::Install(maria->db);
      db = maria->db;
      dbTeil = "[db]\ndriver = \"mariadb\"\n[db.mariadb]\nhost = \"" + m->host + "\"\nport = " + std::to_string(m->port) +
               "\nname = \"" + maria->name() + "\"\nuser = \"" + m->user + "\"\npassword = \"" + m->password + "\"\n";
    } else {
      db::DB::backupSQLite(pruefung::installierteVorlage().string(), dir.file("k.db"));
    }
    testutil::writeFile(dir.path() / "c.toml", "[app]\nencryption_key = \"" + kAppKey +
                                                    "\"\nopen_browser = false\nbind = \"127.0.0.1:" + std::to_string(port) +
                                                    "\"\n[tls]\nbind = \"127.0.0.1:1\"\n" + dbTeil + "[paths]\nuploads = \"" +
                                                    uploads + "\"\nbackups = \"" + backups + "\"\n");
    testutil::writeFile(dir.path() / "backup-zugang.key", kZusatz + "\n");
    ::chmod((dir.path() / "backup-zugang.key").c_str(), 0600);
    // The program's first start brings the database up to date; the test's
    // own handle opens after it.
    auto r = testlauf::lauf({"-config", "c.toml", "-set-admin-password", "-admin-password", kPasswort}, dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    if (!m) db = db::openSQLite(dir.file("k.db"));
    k.emplace(db);
    db.exec("UPDATE `betriebe` SET `legal_name` = 'Laden GmbH', `address_line1` = 'Werkstattweg 3', `postal_code` = "
            "'10115', `city` = 'Berlin', `country` = 'DE', `email` = 'info@laden.example', `phone` = '+49 30 1234567', "
            "`contact_name` = 'Erika Span', `tax_number` = '27/123/45678', `vat_id` = 'DE136695976', `bank_iban` = "
            "'DE02120300000000202051', `bank_bic` = 'BYLADEM1001', `bank_account_holder` = 'Laden GmbH' WHERE `id` = ?",
            {k->betrieb});
    db.exec("UPDATE `customers` SET `email` = 'buchhaltung@kunde.example', `electronic_address` = "
            "'buchhaltung@kunde.example', `electronic_address_scheme` = 'EM' WHERE `id` = ?",
            {k->kunde});
    db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, `house_number`, "
            "`zip_code`, `city`, `country`) VALUES (?, 'both', 1, 'Hauptstraße', '1', '80331', 'München', 'DE')",
            {k->kunde});
    bankkonto = db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                        "('Hausbank', ?, 'Laden GmbH', ?)",
                        {iban, k->bank})
                    .lastInsertId;
    geheim::SetzeZusatzschluessel(geheim::schluesselAusText(kZusatz), "Test");
    backup::SetzeLokaleBasis(backups);
    backup::ProfileInput p;
    p.Enabled = true;
    p.Name = "Lokal";
    p.Type = "lokal";
    p.Content = "database";
    p.KeepMode = "anzahl";
    p.KeepCount = 2;
    backup::SaveProfile(db, kAppKey, 1, p);
    geheim::SetzeZusatzschluessel("", "");
  }
  ~Welt() { stoppen(); }

  // Starts the program (stopping at the point named, none for ""); waits
  // until it answers.
  void starten(const std::string& halt = "") {
    stoppen();
    const std::string logDatei = dir.file("server-" + std::to_string(++start) + ".log");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!startsWith(*e, "KH_HALTEPUNKT")) env.emplace_back(*e);
    env.push_back("KH_TEST_TEILGROESSE=65536");
    if (!halt.empty()) {
      env.push_back("KH_HALTEPUNKT=" + halt);
      env.push_back("KH_HALTEPUNKT_DATEI=" + marke());
    }
    fs::remove(marke());
    const std::string bin = (testutil::binaryDir() / "kontorbuchhaus").string();
    server = ::fork();
    if (server == 0) {
      const int fd = ::open(logDatei.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(99);
      std::vector<char*> argv{const_cast<char*>(bin.c_str()), const_cast<char*>("-config"),
                              const_cast<char*>("c.toml"), nullptr};
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(bin.c_str(), argv.data(), envp.data());
      ::_exit(98);
    }
    // A start asks the database about its structure and its leftovers; on
    // a machine that runs every test at once that may take a while. The
    // deadline only keeps a start that hangs from holding the run.
    const auto frist = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!testutil::erreichbar(port) && std::chrono::steady_clock::now() < frist) {
      int st = 0;
      ASSERT_NE(::waitpid(server, &st, WNOHANG), server) << lesen(logDatei);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(testutil::erreichbar(port)) << lesen(logDatei);
  }
  void stoppen() {
    if (server <= 0) return;
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    server = -1;
  }
  std::string marke() const { return dir.file("halt"); }
  std::string log() const { return lesen(dir.file("server-" + std::to_string(start) + ".log")); }

  Browser anmelden() {
    Browser b(port);
    Antwort a = b.anmelden("admin");
    EXPECT_EQ(a.status, 303) << a.body;
    b.cookies["current_betrieb_id"] = std::to_string(k->betrieb);
    return b;
  }
  // Sends the request, waits until the program stops at its point, and kills it there.
  void bisZumHalt(const std::function<void()>& anfrage) {
    std::thread t([&] {
      try {
        anfrage();
      } catch (const std::exception& e) {
        // the killed server ends the connection without an answer
        std::fprintf(stderr, "Anfrage ohne Antwort (erwartet): %s\n", e.what());
      }
    });
    testutil::aufDateiWarten(marke());
    stoppen();
    t.join();
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
  std::string text(const std::string& sql, const db::Params& p = {}) {
    auto r = db.queryOpt(sql, p);
    return r && !r->at(0).isNull() ? r->get<std::string>(0) : "";
  }
};

// A camt.053 statement of the bank account with n incoming payments.
std::string auszug(const std::string& iban, int n) {
  std::string eintraege;
  for (int i = 0; i < n; ++i)
    eintraege += "<Ntry><Amt Ccy=\"EUR\">" + std::to_string(10 + i) + ".00</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts><Cd>BOOK</Cd>"
                 "</Sts><BookgDt><Dt>2026-03-20</Dt></BookgDt><ValDt><Dt>2026-03-20</Dt></ValDt><NtryDtls><TxDtls><Refs>"
                 "<EndToEndId>E2E-" + std::to_string(i) + "</EndToEndId></Refs><RltdPties><Dbtr><Nm>Zahler " +
                 std::to_string(i) + "</Nm></Dbtr><DbtrAcct><Id><IBAN>DE02120300000000202051</IBAN></Id></DbtrAcct>"
                 "</RltdPties><RmtInf><Ustrd>Zahlung " + std::to_string(i) + "</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.04\">"
         "<BkToCstmrStmt><Stmt><Acct><Id><IBAN>" + iban + "</IBAN></Id></Acct>" + eintraege +
         "</Stmt></BkToCstmrStmt></Document>";
}

Antwort hochladen(Browser& b, int port, int64_t konto, const std::string& datei) {
  const std::string grenze = "----khabsturz7d3f";
  std::string body;
  auto feld = [&](const std::string& name, const std::string& wert) {
    body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + wert + "\r\n";
  };
  feld("csrf_token", b.cookies[auth::kCSRFCookie]);
  feld("bank_account_id", std::to_string(konto));
  feld("format", "");
  body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"import_file\"; filename=\"maerz.xml\"\r\n"
          "Content-Type: application/xml\r\n\r\n" + datei + "\r\n--" + grenze + "--\r\n";
  std::string kekse;
  for (auto& [n, v] : b.cookies) kekse += (kekse.empty() ? "" : "; ") + n + "=" + v;
  return web::testbasis::ueberHTTP(port, "POST", "/finance/bank-import/upload", body,
                                   {{"User-Agent", "Testbrowser/1.0"},
                                    {"Content-Type", "multipart/form-data; boundary=" + grenze},
                                    {"Cookie", kekse}});
}

// What must hold after every kill and restart.
void ganz(Welt& w, const std::string& wann) {
  SCOPED_TRACE(wann);
  if (!w.maria) EXPECT_EQ(w.text("PRAGMA integrity_check"), "ok");
  // the ranges without gaps
  for (const auto& [art, praefix] : std::vector<std::pair<std::string, std::string>>{{"invoice", "RE"}, {"credit_note", "G"}}) {
    std::vector<std::string> nummern;
    for (const auto& r : w.db.query("SELECT `document_number` FROM `documents` WHERE `document_type` = ? AND "
                                    "`is_locked` = 1 ORDER BY `document_number`",
                                    {art}))
      nummern.push_back(r.get<std::string>(0));
    for (size_t i = 0; i < nummern.size(); ++i)
      EXPECT_EQ(std::stoll(nummern[i].substr(nummern[i].size() - 5)), int64_t(i + 1)) << art << " " << nummern[i];
    for (const auto& n : nummern) EXPECT_TRUE(startsWith(n, praefix)) << n;
  }
  // every issued file there, not empty, as recorded
  std::set<std::string> vergeben;
  for (const auto& r : w.db.query("SELECT `id`, COALESCE(`pdf_path`, ''), COALESCE(`pdf_sha256`, ''), "
                                  "COALESCE(`ubl_sha256`, ''), COALESCE(`cii_sha256`, ''), `document_number` FROM "
                                  "`documents` WHERE `is_locked` = 1")) {
    const std::string pfad = r.get<std::string>(1);
    if (!pfad.empty()) {
      vergeben.insert(pfad);
      const std::string bytes = lesen(uploadpath::Resolve(w.uploads, pfad));
      EXPECT_FALSE(bytes.empty()) << pfad;
      EXPECT_EQ(sha256Hex(bytes), r.get<std::string>(2)) << pfad;
    }
    for (const auto& [syntax, hash] : {std::pair{std::string("ubl"), r.get<std::string>(3)}, {"cii", r.get<std::string>(4)}}) {
      if (hash.empty()) continue;
      const std::string name = "xrechnung_" + r.get<std::string>(5) + "_" + syntax + "_" + std::to_string(r.get<int64_t>(0)) + ".xml";
      bool gefunden = false;
      for (const auto& e : fs::recursive_directory_iterator(w.uploads))
        if (e.path().filename() == name) {
          gefunden = true;
          EXPECT_EQ(sha256Hex(lesen(e.path())), hash) << name;
        }
      EXPECT_TRUE(gefunden) << name;
    }
  }
  // no file of an unfinished output in the archive folder
  const fs::path archiv = fs::path(w.uploads) / "betriebe" / "invoices";
  if (fs::exists(archiv))
    for (const auto& e : fs::recursive_directory_iterator(archiv)) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().filename().string();
      const std::string gespeichert = "uploads/" + fs::relative(e.path(), w.uploads).generic_string();
      EXPECT_FALSE(startsWith(name, ".")) << gespeichert;
      EXPECT_TRUE(vergeben.count(gespeichert) || startsWith(name, "xrechnung_")) << "verwaist: " << gespeichert;
      EXPECT_GT(e.file_size(), 0u) << gespeichert;
    }
}

// The backup target after the retry: whole sets only, each in the history.
void zielGanz(Welt& w, const std::string& wann) {
  SCOPED_TRACE(wann);
  const fs::path ziel = fs::path(w.backups) / "profil-1";
  std::vector<backup::Datei> liste;
  for (const auto& e : fs::directory_iterator(ziel)) {
    const std::string n = e.path().filename().string();
    EXPECT_FALSE(endsWith(n, ".teil")) << n;
    liste.push_back({n, int64_t(e.file_size()), {}});
  }
  backup::SetzeTeilGroesseFuerTests(65536);
  const auto saetze = backup::saetzeBilden(liste, nullptr);
  backup::SetzeTeilGroesseFuerTests(0);
  EXPECT_FALSE(saetze.empty());
  for (const auto& s : saetze) {
    EXPECT_TRUE(s.Vollstaendig) << s.Basis << " " << s.Grund;
    EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'success' AND `file_name` = ?", {s.Basis}), 1)
        << s.Basis;
  }
}

// The check of the command line between a kill and the next start: it
// names the files of final documents that lie there unrecorded (and fails
// for them), and passes with none.
void ohneVermerkGeprueft(Welt& w, const std::vector<std::string>& dateien) {
  const auto r = testlauf::lauf({"-config", "c.toml", "-check"}, w.dir.path());
  SCOPED_TRACE(r.out + r.err);
  const std::string kopf = " ausgestellte Datei(en) finalisierter Belege ohne Vermerk am Beleg";
  if (dateien.empty()) {
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.find(kopf), std::string::npos);
    return;
  }
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find(std::to_string(dateien.size()) + kopf), std::string::npos);
  for (const auto& d : dateien) EXPECT_NE(r.out.find("  " + d + "\n"), std::string::npos) << d;
  EXPECT_NE(r.out.find("Abhilfe: der nächste Programmstart vermerkt sie bei ihren Belegen."), std::string::npos);
}

// Each start first does what the user does after the last kill (none of it
// reaches the point this start stops at), then the next action, which is
// killed at its point.
void absturzRunden(Welt& w) {
  const std::vector<int64_t> entwurf{w.k->entwurf({{100, 19}}), w.k->entwurf({{50, 7}}), w.k->entwurf({{80, 19}}),
                                     w.k->entwurf({{30, 19}})};
  auto rechnung = [](int64_t id, const std::string& was) {
    return "/betriebe/invoices/" + std::to_string(id) + (was.empty() ? "" : "/" + was);
  };
  auto laden = [&](Browser& b, int64_t id, const std::string& was) {
    Antwort a = b.get(rechnung(id, was));
    EXPECT_EQ(a.status, 200) << was << " " << a.body.substr(0, 300) << w.log();
    EXPECT_FALSE(a.body.empty()) << was;
    return a.body;
  };
  auto hinterlegt = [&](const std::string& sql, const db::Params& p = {}) { return w.text(sql, p); };

  // Killed after the finalisation committed, before its files were made.
  w.starten("nach_finalisierung");
  {
    Browser b = w.anmelden();
    w.bisZumHalt([&] { b.postForm(rechnung(entwurf[0], "finalize")); });
  }
  // A write cut off less than a minute before the start left its hidden
  // temporary file: too young for the start's sweep (a writer may be at
  // work on it), it goes once it has come of age, without another start.
  const fs::path rest = fs::path(w.uploads) / "betriebe" / "invoices" / "2026" / "03" / ".Rechnung_RE2026-00099.pdf.Ab12Cd";
  fs::create_directories(rest.parent_path());
  testutil::writeFile(rest, "%PDF-1.7 abgeschnitten");
  const auto restZeit = fs::file_time_type::clock::now() - std::chrono::seconds(50);
  fs::last_write_time(rest, restZeit);
  // The invoice stands with its number; opened again, its files are made.
  // Then a cancellation killed inside its transaction.
  w.starten("storno_vor_commit");
  {
    if (fs::file_time_type::clock::now() - restZeit < std::chrono::seconds(58))
      EXPECT_TRUE(fs::exists(rest)) << "schon beim Start entfernt";
    const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (fs::exists(rest) && std::chrono::steady_clock::now() < frist)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(rest)) << w.log();
    EXPECT_NE(w.log().find("Rest einer abgebrochenen Ausgabe entfernt: uploads/betriebe/invoices/2026/03/"
                           ".Rechnung_RE2026-00099.pdf.Ab12Cd"),
              std::string::npos)
        << w.log();
    Browser b = w.anmelden();
    EXPECT_EQ(hinterlegt("SELECT `document_number` FROM `documents` WHERE `id` = ?", {entwurf[0]}), "RE2026-00001");
    laden(b, entwurf[0], "pdf");
    laden(b, entwurf[0], "xrechnung");
    laden(b, entwurf[0], "xrechnung?syntax=cii");
    ganz(w, "nach der ersten Finalisierung");
    w.bisZumHalt([&] { b.postForm(rechnung(entwurf[0], "cancel"), "reason=Irrtum"); });
  }
  // Nothing of the cancellation stands and no number is used up. The next
  // invoice is killed after its PDF got its name, before it was recorded.
  w.starten("beleg_pdf_abgelegt");
  {
    Browser b = w.anmelden();
    EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'credit_note'"), 0);
    EXPECT_EQ(w.k->status(entwurf[0]), "open");
    w.bisZumHalt([&] { b.postForm(rechnung(entwurf[1], "finalize")); });
  }
  // The PDF left at the name becomes the invoice's own at the start, before
  // anyone opens it: no second file beside it; the check names it first.
  // The cancellation is sent again and killed after its commit.
  const std::string liegendesPdf = "uploads/betriebe/invoices/2026/03/Rechnung_RE2026-00002.pdf";
  const std::string liegendeBytes = lesen(uploadpath::Resolve(w.uploads, liegendesPdf));
  ASSERT_FALSE(liegendeBytes.empty());
  ohneVermerkGeprueft(w, {liegendesPdf + " (RE2026-00002)"});
  w.starten("storno_nach_commit");
  {
    EXPECT_EQ(hinterlegt("SELECT `pdf_path` FROM `documents` WHERE `id` = ?", {entwurf[1]}), liegendesPdf) << w.log();
    EXPECT_EQ(hinterlegt("SELECT `pdf_sha256` FROM `documents` WHERE `id` = ?", {entwurf[1]}), sha256Hex(liegendeBytes));
    ganz(w, "nach dem Start, vor dem Öffnen der zweiten Rechnung");
    Browser b = w.anmelden();
    EXPECT_EQ(hinterlegt("SELECT `document_number` FROM `documents` WHERE `id` = ?", {entwurf[1]}), "RE2026-00002");
    laden(b, entwurf[1], "pdf");
    EXPECT_EQ(lesen(uploadpath::Resolve(w.uploads, liegendesPdf)), liegendeBytes);
    ganz(w, "nach der zweiten Finalisierung");
    w.bisZumHalt([&] { b.postForm(rechnung(entwurf[0], "cancel"), "reason=Irrtum"); });
  }
  // The cancellation stands with the first credit-note number; its PDF is
  // made when it is opened. Then a bank import killed after a part of it
  // was stored.
  w.starten("bankimport_teil_gespeichert");
  {
    Browser b = w.anmelden();
    EXPECT_EQ(w.k->status(entwurf[0]), "cancelled");
    const int64_t gutschrift = w.zahl("SELECT COALESCE(`cancelled_by_document_id`, 0) FROM `documents` WHERE `id` = ?",
                                      {entwurf[0]});
    ASSERT_GT(gutschrift, 0) << w.log();
    EXPECT_EQ(hinterlegt("SELECT `document_number` FROM `documents` WHERE `id` = ?", {gutschrift}),
              "G" + hinterlegt(w.maria ? "SELECT YEAR(NOW())" : "SELECT strftime('%Y', 'now', 'localtime')") + "-00001");
    laden(b, gutschrift, "pdf");
    ganz(w, "nach dem Storno");
    w.bisZumHalt([&] { hochladen(b, w.port, w.bankkonto, auszug(w.iban, 30)); });
  }
  // The page says the import failed, its hidden lines are gone; the file is
  // uploaded again. Then a split backup killed after its first part.
  w.starten("sicherung_teil_hochgeladen");
  {
    Browser b = w.anmelden();
    Antwort seite = b.get("/finance/bank-import");
    EXPECT_NE(seite.body.find("Import abgebrochen – bitte die Datei erneut hochladen"), std::string::npos) << seite.body;
    EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = t.`import_id` "
                     "WHERE i.`lauf_id` IS NOT NULL"),
              0);
    Antwort a = hochladen(b, w.port, w.bankkonto, auszug(w.iban, 30));
    EXPECT_EQ(a.status, 303) << a.body;
    EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = t.`import_id` "
                     "WHERE i.`lauf_id` IS NULL"),
              30);
    EXPECT_EQ(b.get("/finance/bank-import").body.find("Import abgebrochen"), std::string::npos);
    w.bisZumHalt([&] { b.postForm("/backup/profiles/1/run"); });
  }
  // The dead run's lease does not hold the next run, and what it left is
  // removed and named in the history.
  w.starten();
  {
    Browser b = w.anmelden();
    Antwort a = b.postForm("/backup/profiles/1/run");
    EXPECT_EQ(a.status, 303) << a.body << w.log();
    EXPECT_NE(hinterlegt("SELECT `note` FROM `backup_log` WHERE `status` = 'success' ORDER BY `id` DESC LIMIT 1")
                  .find("Reste abgebrochener Sicherungen entfernt: "),
              std::string::npos)
        << w.log();
    zielGanz(w, "nach dem Abbruch zwischen den Teilen");
  }
  // A backup killed after its manifest, before its history row.
  w.starten("sicherung_vor_protokoll");
  {
    Browser b = w.anmelden();
    w.bisZumHalt([&] { b.postForm("/backup/profiles/1/run"); });
  }
  // The next run records the complete backup the killed one left; the third
  // invoice takes the next number.
  w.starten();
  {
    Browser b = w.anmelden();
    Antwort a = b.postForm("/backup/profiles/1/run");
    EXPECT_EQ(a.status, 303) << a.body;
    EXPECT_EQ(w.zahl("SELECT COUNT(*) FROM `backup_log` WHERE `note` LIKE 'Nachgetragen:%'"), 1) << w.log();
    zielGanz(w, "nach dem Abbruch vor dem Verlauf");
    EXPECT_EQ(b.postForm(rechnung(entwurf[2], "finalize")).status, 303);
    EXPECT_EQ(hinterlegt("SELECT `document_number` FROM `documents` WHERE `id` = ?", {entwurf[2]}), "RE2026-00003");
    ganz(w, "am Ende");
  }
  // An invoice killed after its PDF and both e-invoices stood, before they
  // were recorded: the check names all three, the start records them, and
  // no download is needed for any of them to be its own.
  w.starten("beleg_dateien_abgelegt");
  {
    Browser b = w.anmelden();
    w.bisZumHalt([&] { b.postForm(rechnung(entwurf[3], "finalize")); });
  }
  const std::string nr = hinterlegt("SELECT `document_number` FROM `documents` WHERE `id` = ?", {entwurf[3]});
  EXPECT_EQ(nr, "RE2026-00004");
  const std::string ordner = "uploads/betriebe/invoices/2026/03/";
  const std::string pdf = ordner + "Rechnung_" + nr + ".pdf";
  std::vector<std::string> dateien{pdf};
  for (const char* syntax : {"ubl", "cii"})
    dateien.push_back(ordner + "xrechnung_" + nr + "_" + syntax + "_" + std::to_string(entwurf[3]) + ".xml");
  std::vector<std::string> erwartet;
  for (const auto& d : dateien) {
    EXPECT_FALSE(lesen(uploadpath::Resolve(w.uploads, d)).empty()) << d;
    erwartet.push_back(d + " (" + nr + ")");
  }
  EXPECT_EQ(hinterlegt("SELECT COALESCE(`pdf_path`, '') FROM `documents` WHERE `id` = ?", {entwurf[3]}), "");
  ohneVermerkGeprueft(w, erwartet);
  w.starten();
  {
    EXPECT_EQ(hinterlegt("SELECT `pdf_path` FROM `documents` WHERE `id` = ?", {entwurf[3]}), pdf) << w.log();
    int spalte = 0;
    for (const char* sql : {"SELECT `pdf_sha256` FROM `documents` WHERE `id` = ?",
                            "SELECT `ubl_sha256` FROM `documents` WHERE `id` = ?",
                            "SELECT `cii_sha256` FROM `documents` WHERE `id` = ?"})
      EXPECT_EQ(hinterlegt(sql, {entwurf[3]}), sha256Hex(lesen(uploadpath::Resolve(w.uploads, dateien[spalte++])))) << sql;
    ganz(w, "nach dem Abbruch vor dem Vermerk der Dateien");
  }
  w.stoppen();
  ohneVermerkGeprueft(w, {});
}

TEST(Absturz, ProgrammBeiSigkillAnHaltepunkten) {
  Welt w(nullptr);
  absturzRunden(w);
}

TEST(Absturz, ProgrammBeiSigkillAnHaltepunktenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Welt w(&srv);
  absturzRunden(w);
}

}  // namespace
}  // namespace kh::cmd
