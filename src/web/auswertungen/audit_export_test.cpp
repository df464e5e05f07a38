// The audit export from the reports page: the missing invoice files made
// first with their progress, the background job with status, download and
// expiry, the synchronous download, and the refusals.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <future>
#include <thread>
#include <tuple>

#include "common/strings.h"
#include "common/uhr.h"
#include "finance/audit/audit.h"
#include "finance/ledger.h"
#include "testutil/datenbank.h"
#include "uploadpath/uploadpath.h"
#include "web/belege/ausgabe.h"
#include "web/auswertungen/audit_export.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

namespace fs = std::filesystem;
using testbasis::Antwort;
using testbasis::Browser;

// Fixture of the export tests: a server with bookkeeping set up and a clock standing still. The
// base is built before the clock member, so the fixed time holds for what the tests do, not for
// the building of the base.
struct Pruefung : testbasis::BelegBasis {
  uhr::FesteZeit t{"2026-04-02 09:00:00"};
  Pruefung() { buchhaltung(); }
  // The destructor body runs before the clock, the database and the server of the base are
  // destroyed. A background job still running would otherwise reach into objects that are gone.
  ~Pruefung() { auditExportRegistry::instanz().abwarten(); }
  // Drafts an invoice with one line of 1 × 1200 and numbers it, with the same day as document date
  // and as numbering date. No file is made here: the PDF path stays empty until a test has it
  // generated.
  int64_t rechnung(const std::string& nr, const std::string& datum) {
    betriebe::DocumentInput in;
    in.DocumentDate = datum;
    const int64_t id = entwurf("invoice", {{"Tisch aus Eiche", 1, 1200}}, 0, 0, in);
    nummerieren(id, nr, true, datum);
    return id;
  }
  // Loads the reports page only when the browser holds no CSRF cookie yet. Tests also call it for
  // this effect alone, since starten() reads the cookie itself and would send an empty token
  // without it.
  std::string token() {
    if (!chef.cookies.count(auth::kCSRFCookie)) chef.get("/reports");
    return chef.cookies[auth::kCSRFCookie];
  }
  // Asks for the months in reverse, from 3 through 1. The file name M01-03 expected below shows
  // that the server puts them in order. The text in extra is appended as it stands, so it has to
  // bring its own "&".
  Antwort starten(Browser& b, bool hintergrund, const std::string& extra = "") {
    const std::string q = "year=2026&month_from=3&through_month=1&csrf_token=" + b.cookies[auth::kCSRFCookie] + extra;
    if (!hintergrund) return b.post("/reports/audit-export", q);
    // The header value "fetch" alone turns the same post into a background job, answered with JSON
    // that carries the job's id. Without it the answer is the archive itself.
    return b.anfrage("POST", "/reports/audit-export", q, {{"X-Requested-With", "fetch"}});
  }
  // Reads the job's state and hands the HTTP status out through code. The content type is checked
  // on every call, so a refusal with 404 must be JSON too.
  boost::json::object status(Browser& b, const std::string& id, int& code) {
    Antwort a = b.get("/reports/audit-export/status?id=" + id);
    code = a.status;
    EXPECT_EQ(a.header.get("Content-Type"), "application/json; charset=UTF-8");
    return boost::json::parse(a.body).as_object();
  }
  // Starts a background export and polls until it is finished. It returns the id even when the job
  // failed or time ran out, so the caller has to check the state itself.
  std::string fertigeID(Browser& b) {
    Antwort a = starten(b, true);
    EXPECT_EQ(a.status, 200) << a.body;
    const std::string id(boost::json::parse(a.body).as_object().at("id").as_string());
    // 600 rounds of 50 ms give the job at least 30 seconds before the polling gives up.
    for (int i = 0; i < 600; ++i) {
      int code = 0;
      auto st = status(b, id, code);
      // The status code is tested first: at() throws on a missing key, and an answer other than
      // 200 need not carry "fertig".
      if (code != 200 || st.at("fertig").as_bool()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return id;
  }
};

TEST(PruefungsExport, RechnungsdateienMitFortschritt) {
  Pruefung u;
  std::vector<std::pair<int, std::string>> meldungen;
  auto mitschreiben = [&](int p, const std::string& t) { meldungen.push_back({p, t}); };
  // With no invoice in the period nothing is written, yet the progress still jumps to 78, the
  // value at which this step ends in the second run too.
  EXPECT_EQ(rechnungsdateienNacherzeugen(*u.srv, "2026-03-01", "2026-03-31", mitschreiben), 0);
  EXPECT_EQ(meldungen, (std::vector<std::pair<int, std::string>>{{78, "Alle Rechnungsdateien liegen bereits vor"}}));

  const int64_t erste = u.rechnung("RE 2026/0001", "2026-03-15");
  u.rechnung("RE 2026/0002", "2026-03-16");
  u.rechnung("RE 2026/0003", "2026-03-17");
  u.rechnung("RE 2026/0004", "2026-04-01");  // outside the period
  meldungen.clear();
  // Three invoices lie in March and each gets two files, the PDF and the XRechnung XML, hence 6.
  // The one of 1 April is left out.
  EXPECT_EQ(rechnungsdateienNacherzeugen(*u.srv, "2026-03-01", "2026-03-31", mitschreiben), 6);
  // The messages count invoices, the last one counts files. The percentages run from 5 to 78 in
  // equal parts, rounded down: 5 + 73 · 1/3 gives 29, 5 + 73 · 2/3 gives 53.
  const std::vector<std::pair<int, std::string>> erwartet = {
      {5, "Rechnungsdateien werden erzeugt (1 von 3)"},
      {29, "Rechnungsdateien werden erzeugt (2 von 3)"},
      {53, "Rechnungsdateien werden erzeugt (3 von 3)"},
      {78, "6 Rechnungsdatei(en) erzeugt"}};
  EXPECT_EQ(meldungen, erwartet);
  // The space and the slash of the number become underscores, so the number cannot open a
  // subfolder. The folder follows the year and month of the invoice.
  EXPECT_EQ(u.feld(erste, "pdf_path"), "uploads/betriebe/invoices/2026/03/Rechnung_RE_2026_0001.pdf");
  EXPECT_EQ(u.feld(erste, "xrechnung_path"), "uploads/betriebe/invoices/2026/03/xrechnung_RE_2026_0001.xml");
  // The stored path starts with "uploads/", which stands for the configured upload directory; on
  // disk that directory takes its place.
  const fs::path pdf = fs::path(u.srv->UploadsDir) / "betriebe/invoices/2026/03/Rechnung_RE_2026_0001.pdf";
  EXPECT_TRUE(testbasis::ausfuehren("qpdf --check " + pdf.string()).find("No syntax or stream encoding errors") !=
              std::string::npos);
  // No temporary file of the writer is left beside the files.
  for (const auto& e : fs::directory_iterator(pdf.parent_path()))
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  // Only the April invoice is still without a PDF, so the run touched nothing outside its period.
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `documents` WHERE COALESCE(`pdf_path`, '') = ''"), 1);
}

// Eight threads ask for the PDF of the same invoice at once. All must get one path, and the file,
// its recorded hash and the folder must look as if a single thread had made it.
TEST(PruefungsExport, PDFEinesBelegsGleichzeitig) {
  Pruefung u;
  const int64_t id = u.rechnung("RE 2026/0001", "2026-03-15");
  std::vector<std::thread> faeden;
  std::vector<std::string> pfade(8);
  // The vector has its full size before the first thread starts and each thread writes only its
  // own element, so no lock is needed. The index is captured by value because the loop goes on
  // changing it.
  for (int i = 0; i < 8; ++i) faeden.emplace_back([&, i] { pfade[size_t(i)] = ensureDocumentPDF(*u.srv, id); });
  for (auto& f : faeden) f.join();
  for (const auto& p : pfade) EXPECT_EQ(p, pfade.front());
  const fs::path pdf = uploadpath::Resolve(u.srv->UploadsDir, pfade.front());
  EXPECT_TRUE(enthaelt(testbasis::ausfuehren("qpdf --check " + pdf.string()), "No syntax or stream encoding errors"));
  // The recorded hash is that of the file on disk: the PDF is handed out.
  std::ifstream f(pdf, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being read as the
  // declaration of a function.
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // If two threads each wrote a file and a hash, the hash of one could end up beside the bytes of
  // the other. This comparison would show it.
  EXPECT_EQ(u.feld(id, "pdf_sha256"), sha256Hex(bytes));
  // Exactly one entry in the folder: no temporary file, and no second PDF under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(pdf.parent_path()), fs::directory_iterator()), 1);
}

// Follows one job from the start through status and download to its removal, and checks in between
// that a second user cannot reach it.
TEST(PruefungsExport, HintergrundAuftragBisZumDownload) {
  Pruefung u;
  u.rechnung("RE 2026/0001", "2026-01-15");
  // Fetches the token cookie first, because fertigeID() posts with whatever the browser already
  // holds.
  u.token();
  const std::string id = u.fertigeID(u.chef);
  // The id is 32 lower-case hex digits. A wrong length ends the test here, as all later requests
  // are built from the id.
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  int code = 0;
  auto st = u.status(u.chef, id, code);
  EXPECT_EQ(code, 200);
  // fertigeID() may also return after a timeout or a failure; 100 percent, "Fertig" and an empty
  // error text prove that the job really went through.
  EXPECT_EQ(st.at("prozent").as_int64(), 100);
  EXPECT_EQ(st.at("schritt").as_string(), "Fertig");
  EXPECT_EQ(st.at("fehler").as_string(), "");

  // Another user sees nothing of it.
  Browser zweiter = testbasis::angemeldet(u, "zweiter");
  // The answer is 404 and not 403, and its text covers unknown and expired jobs alike, so it does
  // not tell the second user that the id exists.
  auto fremd = u.status(zweiter, id, code);
  EXPECT_EQ(code, 404);
  EXPECT_EQ(fremd.at("fehler").as_string(), "Auftrag nicht gefunden oder abgelaufen");
  // The refused download must not use the job up: the owner fetches the archive right after this.
  EXPECT_EQ(zweiter.get("/reports/audit-export/download?id=" + id).status, 404);

  Antwort a = u.chef.get("/reports/audit-export/download?id=" + id);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header.get("Content-Type"), "application/zip");
  EXPECT_EQ(a.header.get("Content-Disposition"), R"(attachment; filename="Rechnungspruefungs_Export_2026_M01-03.zip")");
  EXPECT_EQ(a.header.get("Content-Length"), std::to_string(a.body.size()));
  const std::string zip = u.dir.file("pruefung.zip");
  // The stream is a temporary and is closed at the end of the statement, so the bytes are on disk
  // before unzip reads them.
  std::ofstream(zip, std::ios::binary) << a.body;
  EXPECT_TRUE(enthaelt(testbasis::ausfuehren("unzip -tq " + zip), "No errors detected"));
  const std::string liste = testbasis::ausfuehren("unzip -Z1 " + zip);
  EXPECT_TRUE(enthaelt(liste, "RE_2026_0001.pdf")) << liste;
  // Downloaded once: the job and its file are gone.
  EXPECT_EQ(u.chef.get("/reports/audit-export/download?id=" + id).body, "404 page not found\n");
  // The status request has to report the job as gone too, not only the download.
  u.status(u.chef, id, code);
  EXPECT_EQ(code, 404);
}

// Covers two rules of the registry: simultaneous requests of one user share a single running job,
// and a finished job disappears with its file once its time is over.
TEST(PruefungsExport, EinLaufenderAuftragJeBenutzerUndAblauf) {
  Pruefung u;
  u.token();
  // The registry is reached through one shared instance and may hold jobs of earlier tests, so the
  // count is compared with this value and not with zero.
  const size_t vorher = auditExportRegistry::instanz().anzahl();
  std::vector<std::thread> faeden;
  std::vector<std::string> ids(8);
  // The job stays unfinished until all eight have asked: a request that a
  // loaded machine let come late could otherwise find it finished, and
  // rightly get a job of its own.
  std::promise<void> los;
  // A shared future can be copied into the hook and waited on by more than one thread, which a
  // plain future does not allow.
  std::shared_future<void> losFuture = los.get_future().share();
  auditExportRegistry::instanz().vorAbschlussSetzen([losFuture] { losFuture.wait(); });
  for (int i = 0; i < 8; ++i)
    faeden.emplace_back([&, i] {
      // Each thread works on its own copy of the logged-in browser. The copies keep the session
      // and the token, but the threads do not share one cookie map.
      Browser b = u.chef;
      Antwort a = u.starten(b, true);
      ids[size_t(i)] = std::string(boost::json::parse(a.body).as_object().at("id").as_string());
    });
  for (auto& f : faeden) f.join();
  // Released only after all eight threads are joined, so every request has had its answer while
  // the job was held. The hook is then removed, so later jobs no longer run it.
  los.set_value();
  auditExportRegistry::instanz().vorAbschlussSetzen(nullptr);
  // Eight answers with one distinct id mean that the later requests were given the job already
  // running. The registry has grown by one accordingly.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(auditExportRegistry::instanz().anzahl(), vorher + 1);
  // The job has only just been released. Its archive is read below, so it must be complete first.
  auditExportRegistry::instanz().abwarten();

  // After 30 minutes the finished job is swept with its file.
  std::string name;
  // The lookup takes the user's id besides the job's id, so a job is found only together with its
  // owner.
  auto job = auditExportRegistry::instanz().hole(ids.front(), u.chefID);
  ASSERT_TRUE(job);
  const fs::path datei = auditExportRegistry::instanz().stand(*job).Zip->Pfad();
  // Gives up the test's own hold on the job before the sweep; as long as it lasted, the job could
  // outlive its removal from the registry.
  job.reset();
  EXPECT_TRUE(fs::exists(datei));
  // Moves the fixed clock to 31 minutes later, one past the limit, without any real waiting.
  u.t.setzen(uhr::jetzt() + std::chrono::minutes(31));
  int code = 0;
  // This request is the only call between the change of the clock and the checks, so asking for
  // the status is enough to have the expired job and its file removed.
  u.status(u.chef, ids.front(), code);
  EXPECT_EQ(code, 404);
  EXPECT_FALSE(fs::exists(datei));
}

// The same post without the script's header has to answer with the archive at once, so the export
// also works in a browser without JavaScript.
TEST(PruefungsExport, DirektDownloadOhneSkript) {
  Pruefung u;
  u.token();
  Antwort a = u.starten(u.chef, false);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.header.get("Content-Type"), "application/zip");
  EXPECT_TRUE(enthaelt(a.header.get("Content-Disposition"), "Rechnungspruefungs_Export_2026_M01-03.zip"));
  // A header other than "fetch" is no background request.
  a = u.chef.anfrage("POST", "/reports/audit-export", "year=2026&month_from=2&through_month=2&csrf_token=" + u.token(),
                     {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(a.header.get("Content-Type"), "application/zip");
  // A single month is still written as a range, here M02-02.
  EXPECT_TRUE(enthaelt(a.header.get("Content-Disposition"), "M02-02"));
}

TEST(PruefungsExport, Verweigerungen) {
  Pruefung u;
  u.token();
  // Taken before the first refusal and compared at the end: none of the requests in between may
  // leave a job behind.
  const size_t vorher = auditExportRegistry::instanz().anzahl();
  // Without or with a wrong token nothing starts, with or without script;
  // an address never starts it.
  for (const std::string& tok : {std::string(""), std::string("falsch")}) {
    const std::string q = "year=2026&csrf_token=" + tok;
    // Both ways of starting are tried with each token, as the check must come before the choice
    // between direct and background export.
    EXPECT_EQ(u.chef.post("/reports/audit-export", q).status, 403);
    EXPECT_EQ(u.chef.anfrage("POST", "/reports/audit-export", q, {{"X-Requested-With", "fetch"}}).status, 403);
  }
  // (it leads to the reports page, which starts it by its form)
  const Antwort adresse = u.chef.get("/reports/audit-export?year=2026&csrf_token=" + u.token());
  // Even a valid token in the address does not start the export: a GET is only redirected.
  EXPECT_EQ(adresse.status, 303);
  EXPECT_EQ(adresse.location(), "/reports");
  // A user restricted to one business, even for an empty period.
  const int64_t nur = u.benutzer("eingeschraenkt", R"({"*":true})");
  betriebe::SetUserBetriebIDs(u.db, nur, {u.a});
  Browser b(u);
  ASSERT_EQ(b.anmelden("eingeschraenkt").status, 303);
  Antwort a = u.starten(b, true);
  EXPECT_EQ(a.status, 403);
  // The wording is checked besides the status: a 403 for a bad token would otherwise pass as the
  // refusal meant here.
  EXPECT_EQ(a.body,
            "Der Prüfungsexport umfasst alle Betriebe und steht nur Benutzern ohne Betriebsbeschränkung zur "
            "Verfügung.\n");
  EXPECT_EQ(auditExportRegistry::instanz().anzahl(), vorher);
  EXPECT_EQ(u.chef.get("/reports/audit-export/status?id=00000000000000000000000000000000").status, 404);
}

// The reports form is a GET: its address carries the period, never the
// token; the audit tile alone carries it, in the post it sends.
TEST(PruefungsExport, BerichtsseiteTraegtTokenUndDialog) {
  Pruefung u;
  Antwort a = u.chef.get("/reports");
  ASSERT_EQ(a.status, 200);
  // The token sits in the name and value of the submit button, so it is sent only when this button
  // is pressed. Its formaction and formmethod replace the form's own target and GET.
  EXPECT_TRUE(enthaelt(a.body, R"(formaction="/reports/audit-export" formmethod="post" name="csrf_token" value=")" +
                                   u.chef.cookies[auth::kCSRFCookie] + R"(" id="pruefung-start")"))
      << a.body;
  const size_t form = a.body.find(R"(id="berichte-form")");
  ASSERT_NE(form, std::string::npos);
  // Cuts out the form from its id up to the first closing tag, so a token field elsewhere on the
  // page does not disturb the check.
  const std::string formular = a.body.substr(form, a.body.find("</form>", form) - form);
  // A hidden field would be sent with every submit of the GET form and so end up in the address.
  EXPECT_FALSE(enthaelt(formular, R"(type="hidden" name="csrf_token")")) << formular;
  EXPECT_TRUE(enthaelt(a.body, R"(<dialog id="pruefung-dialog")"));
  a = u.chef.get("/gdpr");
  EXPECT_TRUE(enthaelt(a.body, R"(<a href="/reports" class="alert-link">Audit-Export</a>)")) << a.body.substr(0, 400);
}

// The value of the option a select of the page preselects.
std::string vorgewaehlt(const std::string& seite, const std::string& name) {
  // Searches the page as text: first the select's name, then the first " selected" after it, then
  // back to the value of that option. It returns an empty string when the select is absent or
  // preselects nothing.
  const size_t a = seite.find("name=\"" + name + "\"");
  if (a == std::string::npos) return "";
  const size_t e = seite.find("</select>", a);
  const size_t s = seite.find(" selected", a);
  // A " selected" behind the closing tag belongs to a later select.
  if (s == std::string::npos || s > e) return "";
  // From " selected" the nearest value to the left is that of the same option. The 7 added below
  // is the length of value=" and leads to its first character.
  const size_t v = seite.rfind("value=\"", s);
  return seite.substr(v + 7, seite.find('"', v + 7) - v - 7);
}

// The year's reports as the reports page proposes them, under a fixed
// clock: during the year through today's month (December's postings on
// 31 December), in January the whole year before. The form sent as it
// stands gives the annual statement and the audit export of that period:
// every month's journal, the business's folder with its umlaut written
// out, the entries dated when the export was made.
struct Jahresfall {
  const char* uhr;  // UTC
  std::string jahr, bis;
  std::vector<std::pair<std::string, std::string>> jahreBis;  // option value, data-bis
  // The time stamp is in local time while the clock is given in UTC: 15:00 in December appears as
  // 1600, 10:00 in June as 1200.
  std::string zeile, ergebnis, zip, zeitstempel;
  std::vector<std::string> drin, nichtDrin;
};

// Runs one case on SQLite when maria is null, otherwise on the given MariaDB server. It takes the
// period from the reports page and sends it on to the statement, the export and the single
// reports.
void jahresberichte(const testutil::MariaDBServer* maria, const Jahresfall& f) {
  SCOPED_TRACE(f.uhr);
  // Set before the server is built, so its data is created under the case's date as well, and
  // destroyed after it.
  uhr::FesteZeit zeit(f.uhr);
  testbasis::BelegBasis u(maria);
  u.buchhaltung();
  u.db.exec("UPDATE `betriebe` SET `name` = 'Holzwerkstatt Krüger' WHERE `id` = ?", {u.a});
  auto konto = [&](const char* nr) {
    return u.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  finance::BookingRepository buchungen(u.db);
  // The amounts tell the periods apart. All of 2026 gives 1000 − 200 − 50 = 750, January through
  // June gives 1000, and the 35 of January 2027 would show in the result if the period ran too
  // far.
  for (const auto& [datum, soll, haben, betrag] : std::vector<std::tuple<std::string, const char*, const char*, double>>{
           {"2026-03-10", "1000", "8400", 1000},
           {"2026-11-20", "4930", "1000", 200},
           {"2026-12-15", "4930", "1000", 50},
           {"2027-01-01", "4930", "1000", 35}}) {
    finance::CreateInput in;
    in.BookingDate = datum;
    in.Description = "Buchung " + datum;
    in.DebitAccountID = konto(soll);
    in.CreditAccountID = konto(haben);
    in.Amount = betrag;
    in.BetriebID = u.a;
    buchungen.Create(in);
  }
  betriebe::DocumentInput rechnung;
  rechnung.DocumentDate = "2026-11-20";
  u.nummerieren(u.entwurf("invoice", {{"Tisch aus Eiche", 1, 1200}}, 0, 0, rechnung), "RE 2026/0099", true,
                "2026-12-04");

  const Antwort seite = u.chef.get("/reports");
  ASSERT_EQ(seite.status, 200);
  EXPECT_EQ(vorgewaehlt(seite.body, "year"), f.jahr);
  EXPECT_EQ(vorgewaehlt(seite.body, "month_from"), "1");
  EXPECT_EQ(vorgewaehlt(seite.body, "through_month"), f.bis);
  // Picking a year sets its months: a past or later one whole, the running
  // one up to today's month.
  for (const auto& [jahr, bis] : f.jahreBis)
    EXPECT_TRUE(enthaelt(seite.body, "<option value=\"" + jahr + "\" data-bis=\"" + bis + "\"")) << jahr;
  // Built from what the page preselects and not from the expected values, so the requests below
  // test exactly what a user sends without changing the form.
  const std::string form = "year=" + vorgewaehlt(seite.body, "year") + "&month_from=" +
                           vorgewaehlt(seite.body, "month_from") +
                           "&through_month=" + vorgewaehlt(seite.body, "through_month");

  const Antwort jahr = u.chef.get("/reports/annual?" + form);
  ASSERT_EQ(jahr.status, 200);
  EXPECT_TRUE(enthaelt(jahr.body, f.zeile)) << jahr.body.substr(0, 2000);
  EXPECT_TRUE(enthaelt(jahr.body, R"(id="ja-ergebnis">)" + f.ergebnis)) << jahr.body.substr(0, 2000);
  // The month has two digits in the file name, so a "6" becomes M01-06.
  EXPECT_TRUE(enthaelt(u.chef.get("/reports/annual/download?" + form).header.get("Content-Disposition"),
                       "Jahresabschluss_" + f.jahr + "_M01-" + (f.bis.size() == 1 ? "0" : "") + f.bis + ".html"));

  // An old bookmark of the export's address leads to the reports page with a word.
  const Antwort lesezeichen = u.chef.get("/reports/audit-export");
  EXPECT_EQ(lesezeichen.status, 303);
  EXPECT_EQ(lesezeichen.location(), "/reports");
  EXPECT_TRUE(enthaelt(u.chef.get("/reports").body, "Der Prüfungs-Export wird hier auf der Berichtsseite gestartet"));
  const Antwort zip =
      u.chef.post("/reports/audit-export", form + "&csrf_token=" + u.chef.cookies[auth::kCSRFCookie]);
  ASSERT_EQ(zip.status, 200) << zip.body;
  EXPECT_EQ(zip.header.get("Content-Disposition"), "attachment; filename=\"" + f.zip + "\"");
  const std::string datei = u.dir.file("jahr.zip");
  std::ofstream(datei, std::ios::binary) << zip.body;
  EXPECT_TRUE(enthaelt(testbasis::ausfuehren("unzip -tq " + datei), "No errors detected"));
  const std::string liste = testbasis::ausfuehren("unzip -Z1 " + datei);
  // The invoice of November brings the business's folder.
  EXPECT_EQ(enthaelt(liste, "betriebe/" + std::to_string(u.a) + "_holzwerkstatt-krueger/index.html"),
            f.bis == "12")
      << liste;
  for (const std::string& monat : f.drin)
    EXPECT_TRUE(enthaelt(liste, "berichte/buchungsjournal-" + monat + ".html")) << monat << "\n" << liste;
  // Searched for in all entry names, not only the journals, so no file of a month outside the
  // period may appear.
  for (const std::string& monat : f.nichtDrin) EXPECT_FALSE(enthaelt(liste, "-" + monat)) << monat << "\n" << liste;
  // zipinfo -T: every entry dated at the moment of the export, none in 1980.
  const std::string zeiten = testbasis::ausfuehren("zipinfo -T " + datei);
  EXPECT_TRUE(enthaelt(zeiten, " " + f.zeitstempel)) << zeiten;
  EXPECT_FALSE(enthaelt(zeiten, " 1980")) << zeiten;

  // Every year's report opened without a period, page and PDF, opens on the
  // period the reports page presets.
  const std::string ende = f.bis == "12" ? "31.12." + f.jahr : "30.06." + f.jahr;
  const std::string zeitraum = "01.01." + f.jahr + " bis " + ende;
  const std::string a = std::to_string(u.a);
  struct Bericht {
    std::string pfad, text;
  } berichte[] = {
      {"/betriebe/statistics?betrieb=" + a, "Zeitraum: " + zeitraum},
      {"/betriebe/statistics?betrieb=" + a + "&tab=bwa", "Zeitraum: " + zeitraum},
      {"/finance/euer?betrieb=" + a, "Zeitraum: " + zeitraum},
      {"/reports/euer-all", "Zeitraum: " + zeitraum},
      {"/finance/reports/annual", "Aktiva (Stand " + ende + ")"},
      {"/finance/reports/annual", "Erlöse (01.01." + f.jahr + " – " + ende + ")"},
      {"/finance/reports/annual/pdf", "Zeitraum: " + zeitraum},
      {"/finance/euer/export.pdf?betrieb=" + a, "Zeitraum: " + zeitraum},
      {"/betriebe/statistics/pdf?betrieb=" + a, "Zeitraum: " + zeitraum},
      {"/betriebe/statistics/bwa.pdf?betrieb=" + a, zeitraum},
  };
  for (const auto& b : berichte) {
    Antwort antwort = u.chef.get(b.pfad);
    // Follows at most three redirects, so a report that redirects in a circle fails at the status
    // check and does not hang the test.
    for (int i = 0; i < 3 && antwort.status == 303; ++i) antwort = u.chef.get(antwort.location());
    ASSERT_EQ(antwort.status, 200) << b.pfad;
    std::string text = antwort.body;
    // PDFs are recognised by their first bytes and turned into text. The layout mode pads with
    // spaces, which tr squeezes to one so that the expected phrase can be found.
    if (antwort.body.rfind("%PDF", 0) == 0) {
      const std::string pdf = u.dir.file("bericht.pdf");
      std::ofstream(pdf, std::ios::binary) << antwort.body;
      text = testbasis::ausfuehren("pdftotext -layout " + pdf + " - | tr -s ' '");
    }
    EXPECT_TRUE(enthaelt(text, b.text)) << b.pfad << ": " << b.text;
  }
}

const std::vector<Jahresfall>& jahresfaelle() {
  // Three moments: the last day of the year, New Year's Day, when the old year is proposed whole
  // although 2027 has only its month 1, and the middle of a year. A later year such as 2027 seen
  // from June 2026 is offered with all twelve months.
  static const std::vector<Jahresfall> f = {
      {"2026-12-31 15:00:00", "2026", "12", {{"2026", "12"}, {"2027", "12"}, {"2025", "12"}},
       "Bilanzstichtag: 31.12.2026 · GuV-Zeitraum: 01.01.2026 bis 31.12.2026", "750,00 €",
       "Rechnungspruefungs_Export_2026_M01-12.zip", "20261231.1600",
       {"2026-03", "2026-11", "2026-12"}, {"2027-01"}},
      {"2027-01-01 08:30:00", "2026", "12", {{"2026", "12"}, {"2027", "1"}, {"2025", "12"}},
       "Bilanzstichtag: 31.12.2026 · GuV-Zeitraum: 01.01.2026 bis 31.12.2026", "750,00 €",
       "Rechnungspruefungs_Export_2026_M01-12.zip", "20270101.0930",
       {"2026-03", "2026-11", "2026-12"}, {"2027-01"}},
      {"2026-06-15 10:00:00", "2026", "6", {{"2026", "6"}, {"2027", "12"}, {"2025", "12"}},
       "Bilanzstichtag: 30.06.2026 · GuV-Zeitraum: 01.01.2026 bis 30.06.2026", "1.000,00 €",
       "Rechnungspruefungs_Export_2026_M01-06.zip", "20260615.1200", {"2026-03"}, {"2026-11", "2026-12", "2027-01"}},
  };
  return f;
}

TEST(PruefungsExport, JahresberichteBisZumRichtigenMonatSQLite) {
  for (const auto& f : jahresfaelle()) jahresberichte(nullptr, f);
}

TEST(PruefungsExport, JahresberichteBisZumRichtigenMonatMariaDB) {
  // Provides the server under the name srv, whose address sends the same cases to MariaDB.
  KH_REQUIRE_MARIADB(srv);
  for (const auto& f : jahresfaelle()) jahresberichte(&srv, f);
}

}  // namespace
}  // namespace kh::web
