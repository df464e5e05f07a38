// The SEPA pages through the real server: a direct debit from the queue to
// its file and back (reset, cancel), the file against the official schema,
// returned payments, the execution-date rules, and the refusal of users
// restricted to single businesses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/uhr.h"
#include "schema/spalten.h"
#include "finance/sepa/sepa_queue.h"
#include "finance/sepa/sepa_test_hilfen.h"
#include "web/zahlungen/zahlungen_testbasis.h"

namespace kh::web {
namespace {

using namespace zahlungentest;

// Both instants are UTC and fall on 6 March there. Berlin is one hour ahead in early March, so
// only the second one has already crossed into the next local day.
constexpr const char* kFreitagAbend = "2026-03-06 22:40:00";   // Friday 23:40 in Berlin
constexpr const char* kSamstagNacht = "2026-03-06 23:20:00";   // Saturday 00:20 in Berlin

// Reads the text as UTC and applies no time zone. The argument has to be a complete date and time
// in the layout of the two constants above, because fields that sscanf does not reach stay 0.
uhr::Zeitpunkt utc(const char* s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  std::sscanf(s, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se);
  using namespace std::chrono;
  // The calendar date is turned into a day count first, since hours and minutes can only be added
  // to that: 2026-03-06 23:20:00 is midnight of the 6th plus 23 hours and 20 minutes.
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{se};
}

// A request has an id of its own, so it is found through the document it was made for. The
// document must already be queued when this is called.
int64_t auftragZu(Zahlungen& z, int64_t doc) {
  return z.zahl("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'betrieb_invoice' AND `source_id` = ?", {doc});
}

// One request goes open, exported, open, exported, open. Each block builds on the state the one
// before it left, so the blocks cannot be reordered.
TEST(SepaSeiten, LastschriftVomExportBisZumStorno) {
  uhr::FesteZeit zeit(kFreitagAbend);
  Zahlungen z;
  const int64_t doc = z.lastschriftRechnung("RE-SEPA-1", 119, z.mandat(z.kunde, 0, "M-TEST-1"));

  Antwort seite = z.chef.get("/finance/sepa-export");
  ASSERT_EQ(seite.status, 200) << seite.body;
  EXPECT_TRUE(enthaelt(seite.body, "RE-SEPA-1"));
  EXPECT_TRUE(enthaelt(seite.body, "value=\"2026-03-06_Lastschrift\""));
  // The prefilled date is two steps from today, each one day on and then to the next business day:
  // Friday the 6th leads to Monday the 9th, and that to Tuesday the 10th. The earliest date the
  // export accepts is one step only, the 9th, as the second export below shows.
  EXPECT_TRUE(enthaelt(seite.body, "value=\"2026-03-10\"")) << "Freitag: Einzug frühestens am Dienstag vorbelegt";
  const int64_t auftrag = auftragZu(z, doc);

  // The account shown is a filter only; the export names its own account.
  EXPECT_TRUE(enthaelt(seite.body, "<select class=\"form-select\" id=\"sepa-dd-konto\" data-sepa-konto"));
  // Not held back by the browser: the refusal below says what is missing.
  EXPECT_TRUE(enthaelt(seite.body, "id=\"sepa-dd-exportkonto\" name=\"bank_account_id\">"));
  // "Alle Konten" names no account: refused with the reason, back on the
  // payments page's tab it came from, nothing exported.
  const int64_t vorher = z.zahl("SELECT COUNT(*) FROM `sepa_exports`");
  // This request needs a Referer header, so it goes through anfrage and writes the CSRF token into
  // the body itself.
  Antwort alle = z.chef.anfrage("POST", "/finance/sepa-queue/export-direct-debit",
                                "csrf_token=" + z.chef.cookies[auth::kCSRFCookie] + "&" +
                                    formular({{"bank_account_id", "all"}, {"request_ids[]", std::to_string(auftrag)}}),
                                {{"Referer", "http://127.0.0.1/betriebe/payments?ptab=sepa"}});
  ASSERT_EQ(alle.status, 303);
  // The Referer starts with http and contains the payments path, so sepaZurueck answers with its
  // fixed address plus the anchor of the direct-debit tab.
  EXPECT_EQ(alle.location(), "/betriebe/payments?ptab=sepa#tab-dd");
  EXPECT_EQ(z.meldung(z.chef), "error: SEPA-Export fehlgeschlagen: Bitte das Bankkonto wählen, von dem exportiert wird.");
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `sepa_exports`"), vorher);
  // A name longer than its column is refused before any file is made.
  const int64_t n = schema::Spaltenlaenge("sepa_exports", "name");
  // The limit comes from the schema, so the form's maxlength, the refused name and the message are
  // all held against the same column. A length of 0 would make the comparison below meaningless.
  ASSERT_GT(n, 0);
  EXPECT_TRUE(enthaelt(seite.body, "id=\"sepa-dd-name\" name=\"name\" value=\"2026-03-06_Lastschrift\" maxlength=\"" +
                                       std::to_string(n) + "\""));
  // Account and selection are valid here and the name is just one character over the limit, so the
  // length is the only reason left for a refusal.
  Antwort lang = z.chef.postForm("/finance/sepa-queue/export-direct-debit",
                                 formular({{"bank_account_id", std::to_string(z.hausbank)},
                                           {"request_ids[]", std::to_string(auftrag)},
                                           {"name", std::string(size_t(n + 1), 'x')}}));
  ASSERT_EQ(lang.status, 303);
  EXPECT_EQ(z.meldung(z.chef), "error: SEPA-Export fehlgeschlagen: Exportname: höchstens " + std::to_string(n) + " Zeichen");
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `sepa_exports`"), vorher);

  // A Saturday becomes the Monday after it, with the note; the page says
  // what the file holds and where its positions went, and hands it out.
  Antwort exp = z.chef.postForm("/finance/sepa-queue/export-direct-debit",
                                formular({{"bank_account_id", std::to_string(z.hausbank)},
                                          {"request_ids[]", std::to_string(auftrag)},
                                          {"collection_date", "2026-03-14"},
                                          {"name", "Einzug März"}}));
  ASSERT_EQ(exp.status, 303);
  // The refusals above added no row, so the highest id belongs to the export just made.
  const int64_t exportID = z.zahl("SELECT MAX(`id`) FROM `sepa_exports`");
  // Without a Referer from the payments page the base address has no query yet, so the parameter
  // is joined with a question mark. From the payments page, which already carries ptab=sepa, it
  // would be an ampersand.
  EXPECT_EQ(exp.location(), "/finance/sepa-export?sepa_download=" + std::to_string(exportID) + "#tab-wdd");
  // The warning stands first because the notes are set before the success text. Name, number of
  // items and sum are read back from the stored export: one item of 119 gives the amount shown.
  EXPECT_EQ(z.meldung(z.chef),
            "warning: Vor dem Export geprüft: Einzugsdatum: Der 14.03.2026 ist kein Bankarbeitstag (TARGET2) – "
            "verwendet wird der 16.03.2026. | success: SEPA-Datei „Einzug März“ erstellt: 1 Lastschrift(en) über "
            "119,00 €. Die Positionen stehen jetzt unter „wartende Lastschriften“.");
  // Following the redirect matters: the sepa_download parameter is what makes sepaViewData look up
  // the export and offer its link.
  Antwort danach = z.chef.get(exp.location());
  ASSERT_EQ(danach.status, 200);
  const std::string link = "href=\"/finance/sepa-export/" + std::to_string(exportID) + "/download\" id=\"sepa-download-link\"";
  EXPECT_TRUE(enthaelt(danach.body, link)) << danach.body.substr(0, 400);
  EXPECT_EQ(z.text("SELECT `execution_date` FROM `sepa_exports` WHERE `id` = ?", {exportID}).substr(0, 10),
            "2026-03-16");

  Antwort datei = z.chef.get("/finance/sepa-export/" + std::to_string(exportID) + "/download");
  ASSERT_EQ(datei.status, 200);
  EXPECT_EQ(datei.header.get("Content-Type"), "application/xml");
  EXPECT_TRUE(enthaelt(datei.header.get("Content-Disposition"), "attachment")) << datei.header.get("Content-Disposition");
  // The schema check takes file paths, so the downloaded body is written to disk first. The
  // directory has to outlive that check.
  testutil::TempDir dir;
  const std::string pfad = finance::sepatest::schreiben(dir, "lastschrift.xml", datei.body);
  EXPECT_EQ(finance::sepatest::gegenSchema("pain.008.001.08", {pfad}), "");
  // The file must carry the moved date that is also stored with the export, not the Saturday that
  // was asked for.
  EXPECT_TRUE(enthaelt(datei.body, "<ReqdColltnDt>2026-03-16</ReqdColltnDt>"));
  EXPECT_TRUE(enthaelt(datei.body, "<MndtId>M-TEST-1</MndtId>"));

  // Waiting, back to open, exported again, cancelled: open once more.
  EXPECT_EQ(z.text("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {auftrag}), "exported");
  // The brackets are percent-encoded by hand; the handler looks for the decoded field name
  // request_ids[].
  EXPECT_EQ(z.chef.postForm("/finance/sepa-queue/reset-waiting", "request_ids%5B%5D=" + std::to_string(auftrag)).location(),
            "/finance/sepa-queue");
  EXPECT_EQ(z.meldung(z.chef), "success: 1 wartende Position(en) wurden auf „offen“ zurückgesetzt.");
  EXPECT_EQ(z.text("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {auftrag}), "open");
  z.chef.postForm("/finance/sepa-queue/export-direct-debit",
                  formular({{"bank_account_id", std::to_string(z.hausbank)}, {"request_ids[]", std::to_string(auftrag)}}));
  const int64_t zweiter = z.zahl("SELECT MAX(`id`) FROM `sepa_exports`");
  // Stops the test if no second export was made, since the cancellation below would otherwise hit
  // the first one.
  ASSERT_GT(zweiter, exportID);
  EXPECT_EQ(z.meldung(z.chef).find("warning"), std::string::npos) << "ohne Wunschdatum gilt der früheste Termin ohne Hinweis";
  // With no date given, a direct debit gets one business day of lead: Friday the 6th becomes
  // Monday the 9th. Nothing the user wished for was changed, so no note appears.
  EXPECT_EQ(z.text("SELECT `execution_date` FROM `sepa_exports` WHERE `id` = ?", {zweiter}).substr(0, 10), "2026-03-09");
  z.chef.postForm("/finance/sepa-queue/" + std::to_string(zweiter) + "/cancel");
  EXPECT_EQ(z.meldung(z.chef), "success: Export wurde storniert.");
  EXPECT_EQ(z.text("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {auftrag}), "open");
  // A cancelled export is turned away by its status, before any attempt to open the file. That is
  // why this message lacks the part about the retention period.
  Antwort weg = z.chef.get("/finance/sepa-export/" + std::to_string(zweiter) + "/download");
  EXPECT_EQ(weg.status, 303);
  EXPECT_EQ(weg.location(), "/finance/sepa-export");
  EXPECT_EQ(z.meldung(z.chef), "warning: Die XML-Datei steht nicht mehr zur Verfügung.");

  // A file gone from disk: the retention message, no 404.
  std::filesystem::remove(z.srv->SepaExports->DateiPfad(z.srv->SepaExports->Get(exportID)));
  // Resetting the request did not cancel the first export, so the handler gets past the status
  // check and fails only when it opens the file. This gives the longer message.
  EXPECT_EQ(z.chef.get("/finance/sepa-export/" + std::to_string(exportID) + "/download").location(),
            "/finance/sepa-export");
  EXPECT_EQ(z.meldung(z.chef), "warning: Die XML-Datei steht nicht mehr zur Verfügung (Aufbewahrungsfrist abgelaufen).");
  // An unknown export is a 404 for the download, while the detail page leads back to the list.
  EXPECT_EQ(z.chef.get("/finance/sepa-export/999999/download").status, 404);
  EXPECT_EQ(z.chef.get("/finance/sepa-export/999999").location(), "/finance/sepa-export");
}

// A direct debit that loses to a payment or a cancellation before its
// export is left out with the reason of its invoice, by the rule the
// synchronisation took it back on: a paid invoice is named paid.
TEST(SepaSeiten, LastschriftNachZahlungOderStornoMitGrund) {
  uhr::FesteZeit zeit(kFreitagAbend);
  Zahlungen z;
  struct Fall {
    const char *nummer, *aenderung, *grund;
  };
  // The second text is pasted into the UPDATE below as SQL, so it has to be a constant of this
  // test.
  for (const Fall& f : {Fall{"RE-SEPA-B", "`status` = 'paid', `paid_amount` = 119, `open_amount` = 0",
                             "Rechnung bereits bezahlt"},
                        Fall{"RE-SEPA-S", "`status` = 'cancelled'", "Rechnung storniert"}}) {
    SCOPED_TRACE(f.nummer);
    const int64_t doc = z.lastschriftRechnung(f.nummer, 119, z.mandat(z.kunde, 0, std::string("M-") + f.nummer));
    ASSERT_EQ(z.chef.get("/finance/sepa-export").status, 200);
    const int64_t auftrag = auftragZu(z, doc);
    // Writes straight to the table, so none of the application's own steps runs for this change.
    // The check inside the export request has to notice it.
    z.db.exec(std::string("UPDATE `documents` SET ") + f.aenderung + " WHERE `id` = ?", {doc});
    const int64_t vorher = z.zahl("SELECT COUNT(*) FROM `sepa_exports`");
    z.chef.postForm("/finance/sepa-queue/export-direct-debit",
                    formular({{"bank_account_id", std::to_string(z.hausbank)}, {"request_ids[]", std::to_string(auftrag)}}));
    // Two messages arrive: the check explains why the invoice was dropped, then the export fails
    // because nothing is left to export. The notes are also set on the failure path, otherwise the
    // user would see only the second one.
    EXPECT_EQ(z.meldung(z.chef), std::string("warning: Vor dem Export geprüft: ") + f.nummer + ": nicht mehr offen (" +
                                     f.grund + ") – nicht exportiert | error: SEPA-Export fehlgeschlagen: keine offenen "
                                     "Lastschrift-Vormerkungen ausgewählt");
    EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `sepa_exports`"), vorher);
  }
}

// Two returned debits under one mandate, because each action ends the returned state: the first is
// marked as done, the second is queued again.
TEST(SepaSeiten, RuecklaeuferErneutUndErledigt) {
  uhr::FesteZeit zeit(kFreitagAbend);
  Zahlungen z;
  const int64_t m = z.mandat(z.kunde, 0, "M-RUECK");
  const int64_t d1 = z.lastschriftRechnung("RE-R1", 50, m), d2 = z.lastschriftRechnung("RE-R2", 70, m);
  z.chef.get("/finance/sepa-export");
  const int64_t r1 = auftragZu(z, d1), r2 = auftragZu(z, d2);
  // The return is written directly to the rows, so no bank file is needed to reach this state.
  z.db.exec("UPDATE `sepa_requests` SET `status` = 'returned', `return_reason` = 'AM04', `returned_at` = "
            "'2026-03-05 10:00:00' WHERE `id` IN (?, ?)",
            {r1, r2});
  Antwort seite = z.chef.get("/finance/sepa-export");
  // Only the code AM04 is stored; the page adds the wording to it.
  EXPECT_TRUE(enthaelt(seite.body, "AM04 – Deckung unzureichend"));
  EXPECT_TRUE(enthaelt(seite.body, "Erneut einziehen"));

  const std::map<std::string, std::string> vonZahlungen{{"Referer", "http://127.0.0.1/betriebe/payments?ptab=sepa"}};
  // The token is read from the cookies at each call. The headers are a parameter so that the same
  // click can be sent with different Referer values, or with none.
  auto erledigt = [&](int64_t id, const std::map<std::string, std::string>& kopf) {
    return z.chef.anfrage("POST", "/finance/sepa-queue/" + std::to_string(id) + "/erledigt",
                          "csrf_token=" + z.chef.cookies[auth::kCSRFCookie], kopf);
  };
  EXPECT_EQ(erledigt(r1, vonZahlungen).location(), "/betriebe/payments?ptab=sepa#tab-ret");
  EXPECT_EQ(z.meldung(z.chef), "success: Rückläufer als erledigt vermerkt.");
  // There is no separate status for a return that is done: the row ends as cancelled.
  EXPECT_EQ(z.text("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {r1}), "cancelled");
  // The row still exists, so a second click is not a 404. RuecklaeuferErledigen reports that
  // nothing was changed, and the handler turns that into an error message and the usual redirect.
  EXPECT_EQ(erledigt(r1, {}).location(), "/finance/sepa-export#tab-ret");
  EXPECT_EQ(z.meldung(z.chef), "error: der Eintrag ist kein offener Rückläufer mehr");
  // An address that only names the payments page in its query is no return there.
  EXPECT_EQ(erledigt(r1, {{"Referer", "/x?u=/betriebe/payments"}}).location(), "/finance/sepa-export#tab-ret");
  // Takes the pending message of the last click away, so that the next check sees only its own.
  z.meldung(z.chef);

  EXPECT_EQ(z.chef.postForm("/finance/sepa-queue/" + std::to_string(r2) + "/erneut").status, 303);
  EXPECT_TRUE(enthaelt(z.meldung(z.chef), "success: ")) << "erneut vorgemerkt";
  // Queueing again reopens the same row under its old id.
  EXPECT_EQ(z.text("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {r2}), "open");
  // Three clicks on the first entry and one on the second make two log rows: the entry is written
  // after the action succeeds, and two of the clicks on the first entry failed.
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'sepa_return_action'"), 2);
  EXPECT_EQ(z.chef.post("/finance/sepa-queue/" + std::to_string(r2) + "/erledigt", "").status, 403) << "ohne Token";
}

// The notes of the pre-export check and the date rules also reach the user
// when the export itself fails ("all accounts" is refused).
TEST(SepaSeiten, AusfuehrungsdatumRegeln) {
  uhr::FesteZeit zeit(kFreitagAbend);
  Zahlungen z;
  struct Fall {
    const char* jetzt;
    const char* route;
    const char* feld;
    const char* wunsch;
    std::string hinweis;  // "" = none
  } faelle[] = {
      {kFreitagAbend, "export-direct-debit", "collection_date", "2026-03-06",
       "Einzugsdatum: Frühester möglicher Termin ist der 09.03.2026 – das Datum wurde angepasst."},
      {kFreitagAbend, "export-direct-debit", "collection_date", "2026-03-09", ""},
      {kFreitagAbend, "export-direct-debit", "collection_date", "2026-03-21",
       "Einzugsdatum: Der 21.03.2026 ist kein Bankarbeitstag (TARGET2) – verwendet wird der 23.03.2026."},
      {kFreitagAbend, "export", "execution_date", "2026-03-06", ""},
      {kSamstagNacht, "export", "execution_date", "2026-03-07",
       "Ausführungsdatum: Frühester möglicher Termin ist der 09.03.2026 – das Datum wurde angepasst."},
      {kSamstagNacht, "export-direct-debit", "collection_date", "2026-03-09",
       "Einzugsdatum: Frühester möglicher Termin ist der 10.03.2026 – das Datum wurde angepasst."},
  };
  // For a direct debit on Friday the 6th the earliest date is Monday the 9th. On Saturday in
  // Berlin the transfer moves to the 9th and the debit, with its day of lead, to the 10th. Counted
  // from the UTC day, still Friday, the last case would need no note, so it shows that the local
  // day decides.
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.jetzt) + " " + f.route + " " + f.wunsch);
    zeit.setzen(utc(f.jetzt));
    // No account and no requests are sent, so each case is refused and leaves nothing behind for
    // the next one. The date rule runs before that refusal, so its note is still there to be read.
    Antwort a = z.chef.postForm(std::string("/finance/sepa-queue/") + f.route,
                                formular({{"bank_account_id", "all"}, {f.feld, f.wunsch}}));
    EXPECT_EQ(a.status, 303);
    const std::string m = z.meldung(z.chef);
    // An empty hint means no warning at all, so the check of the empty selection must not add a
    // note of its own either.
    if (f.hinweis.empty())
      EXPECT_FALSE(enthaelt(m, "warning:")) << m;
    else
      EXPECT_TRUE(enthaelt(m, "warning: Vor dem Export geprüft: " + f.hinweis)) << m;
    EXPECT_TRUE(enthaelt(m, "error: SEPA-Export fehlgeschlagen: ")) << m;
    // No Referer is sent, so each kind of export falls back to its own page.
    EXPECT_EQ(a.location(), std::string(f.route) == "export" ? "/finance/sepa-queue" : "/finance/sepa-export");
  }
  // Confirms that the cases above tested only messages and dates.
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `sepa_exports`"), 0);
}

TEST(SepaSeiten, ExportlisteBlaettert) {
  Zahlungen z;
  // With 50 exports to a page, 120 rows make (120 + 49) / 50 = 3 pages, the last one holding 20.
  for (int i = 0; i < 120; ++i)
    z.db.exec("INSERT INTO `sepa_exports` (`export_type`, `bank_account_id`, `name`, `status`, `created_at`) VALUES "
              "('credit_transfer', ?, ?, 'exported', '2026-03-01 10:00:00')",
              {z.hausbank, "Export " + std::to_string(i)});
  // A page number beyond the end is lowered to the last page and the list is read again, instead
  // of showing an empty page.
  Antwort a = z.chef.get("/finance/sepa-export?exports_page=999");
  EXPECT_TRUE(enthaelt(a.body, "Seite 3 von 3 (120 Exporte gesamt)")) << a.status;
  // The rows all share one created_at, so that column alone cannot give the order expected here.
  // The closing bracket of the next tag ties the match to the whole name.
  EXPECT_TRUE(enthaelt(a.body, "Export 0<")) << "die letzte Seite hält die ältesten";
  EXPECT_FALSE(enthaelt(a.body, "Export 119<"));
}

TEST(SepaSeiten, OffeneListeIstBegrenzt) {
  Zahlungen z;
  const int64_t m = z.mandat(z.kunde, 0, "M-VIELE");
  // Three documents more than the 1000 rows a list shows. One transaction spares a commit for each
  // insert.
  z.db.transaction([&](db::Tx& tx) {
    for (int i = 0; i < 1003; ++i)
      tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`is_locked`, `customer_id`, `total_gross`, `paid_amount`, `sepa_mandate_id`, `due_date`) VALUES (?, "
              "'invoice', ?, '2026-03-01', 'open', 1, ?, 10, 0, ?, '2026-03-15')",
              {z.a, "RE-V" + std::to_string(i), z.kunde, m});
  });
  // Queued as their finalisation queues them.
  z.srv->SepaExports->SyncSepaRequests();
  Antwort a = z.chef.get("/finance/sepa-export");
  ASSERT_EQ(a.status, 200);
  // The total is taken from the full list before it is cut, so both the hint and the badge can
  // name 1003.
  EXPECT_TRUE(enthaelt(a.body, "Es werden die ersten 1000 von 1003 Lastschriften gezeigt"));
  EXPECT_TRUE(enthaelt(a.body, "<span class=\"badge text-bg-primary\">1003</span>"));
  size_t n = 0;
  // Counts the checkboxes by their field name, going on one character after each hit. Nothing has
  // been exported or returned here, so the open direct debits are the only requests to show.
  for (size_t p = a.body.find("name=\"request_ids[]\""); p != std::string::npos; p = a.body.find("name=\"request_ids[]\"", p + 1)) ++n;
  EXPECT_EQ(n, 1000u);
}

TEST(SepaSeiten, NurFuerUnbeschraenkteBenutzer) {
  Zahlungen z;
  const char* satz = "Der SEPA-Zahlungsverkehr umfasst alle Betriebe. Benutzer, die auf einzelne Betriebe beschränkt "
                     "sind, haben darauf keinen Zugriff.\n";
  int geprueft = 0;
  // Walks the registered routes instead of a fixed list, so a new route marked sepa is covered
  // without a change to the loop.
  for (const auto& r : z.srv->RoutenInfo) {
    if (!r.zugang.sepa) continue;
    ++geprueft;
    // Puts 1 in place of the four characters of {id}. No export or request with that id is needed,
    // because the refusal has to come before the handler looks for one.
    const std::string pfad = r.pattern.find("{id}") == std::string::npos
                                 ? r.pattern
                                 : r.pattern.substr(0, r.pattern.find("{id}")) + "1" +
                                       r.pattern.substr(r.pattern.find("{id}") + 4);
    Antwort a = r.method == "POST" ? z.eng.postForm(pfad) : z.eng.get(pfad);
    EXPECT_EQ(a.status, 403) << pfad;
    EXPECT_EQ(a.body, satz) << pfad;
  }
  // Catches a route that loses its mark and would silently drop out of the loop. The number has to
  // follow when a marked route is added or removed.
  EXPECT_EQ(geprueft, 10);
  for (const char* alt : {"/finance/transfers", "/finance/transfers-export", "/finance/transfer-mark-paid"})
    EXPECT_EQ(z.eng.get(alt).location(), "/finance/sepa-export") << alt;
  // The payments page itself stays open to the restricted user; only its SEPA tab is replaced by a
  // notice.
  Antwort tab = z.eng.get("/betriebe/payments?ptab=sepa");
  EXPECT_EQ(tab.status, 200);
  EXPECT_TRUE(enthaelt(tab.body, "id=\"zahlungen-sepa-gesperrt\""));
  EXPECT_FALSE(enthaelt(tab.body, "id=\"sepa-verwaltung\""));
  // The counterpart for the unrestricted user shows that the id really occurs on the page, so its
  // absence above means something.
  EXPECT_TRUE(enthaelt(z.chef.get("/betriebe/payments?ptab=sepa").body, "id=\"sepa-verwaltung\""));
}

}  // namespace
}  // namespace kh::web
