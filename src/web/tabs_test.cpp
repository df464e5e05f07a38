// The document status tabs against a real SQLite database, drawn by the
// real partial template.
#include "web/tabs.h"

#include <gtest/gtest.h>

#include "pruefung/pruefung.h"
#include "testutil/testutil.h"
#include "tmpl/describe.h"
#include "tmpl/tmpl.h"
#include "web/funcs.h"

namespace kh::web {
namespace {

// A scratch database holding the businesses 1 and 2 and no documents. Members are destroyed in
// reverse order, so db goes before the directory its file lies in.
struct Belege {
  testutil::TempDir dir;
  db::DB db;
  int nr = 0;
  Belege() {
    db = db::OpenSQLiteScratch(dir.file("t.db"));
    pruefung::Install(db);
    for (int id : {1, 2}) {
      db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`) VALUES (?, ?, ?)",
              {id, "b" + std::to_string(id), "Betrieb " + std::to_string(id)});
    }
  }
  // nr runs on across types and businesses, so each document gets a number of its own: N-1, N-2
  // and so on.
  void add(int64_t betrieb, const char* typ, const char* status, int anzahl = 1) {
    for (int i = 0; i < anzahl; ++i) {
      db.exec(
          "INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `status`, `document_date`) "
          "VALUES (?, ?, ?, ?, '2026-01-05')",
          {betrieb, typ, "N-" + std::to_string(++nr), status});
    }
  }
};

// The query is passed still encoded; the code under test reads it through r.query().
std::unique_ptr<httpd::Request> anfrage(const std::string& query) {
  auto r = std::make_unique<httpd::Request>();
  r->method = "GET";
  r->path = "/betriebe/invoices";
  r->rawQuery = query;
  return r;
}

// One text per row makes order, count and marks comparable at once: "*" is active, "!" is a
// warning. A blank follows the last tab too, so the expected texts end in one.
std::string zeile(const std::vector<statusReiter>& tabs) {
  std::string s;
  for (const auto& t : tabs) {
    s += t.Label + ":" + std::to_string(t.Anzahl) + (t.Aktiv ? "*" : "") + (t.Warn ? "!" : "") + " ";
  }
  return s;
}

TEST(Statusreiter, CountsOfTheBusinessAndBareLinks) {
  Belege b;
  b.add(1, "invoice", "draft", 2);
  b.add(1, "invoice", "sent");
  b.add(1, "invoice", "paid");
  b.add(2, "invoice", "overdue");
  b.add(1, "offer", "open");
  auto r = anfrage("");
  // Business 1 has two drafts, one sent and one paid invoice, which makes 4. The sent one counts
  // as "Offen"; the offer and the invoice of business 2 stay out.
  auto tabs = belegStatusReiter(b.db, *r, "invoice", 1, "/betriebe/invoices", "pay[]");
  EXPECT_EQ(zeile(tabs), "Alle:4* Entwürfe:2 Offen:1 Überfällig:0 Bezahlt:1 ");
  EXPECT_EQ(tabs[0].Link, "/betriebe/invoices");
  EXPECT_EQ(tabs[1].Link, "/betriebe/invoices?pay%5B%5D=draft");

  // Without a current business every business counts.
  tabs = belegStatusReiter(b.db, *r, "invoice", 0, "/betriebe/invoices", "pay[]");
  // The overdue invoice of business 2 now joins in three places: "Alle" rises to 5, "Offen" to 2
  // and "Überfällig" to 1, which also brings its warning.
  EXPECT_EQ(zeile(tabs), "Alle:5* Entwürfe:2 Offen:2 Überfällig:1! Bezahlt:1 ");
}

TEST(Statusreiter, FilterIsKeptAndPageDropped) {
  Belege b;
  b.add(1, "invoice", "overdue");
  // One query for several rules: q is kept, page and the foreign status are dropped, and leer goes
  // because its value is only a blank.
  auto r = anfrage("pay%5B%5D=overdue&q=M%C3%BCller+GmbH&page=3&leer=+&status=x");
  auto tabs = belegStatusReiter(b.db, *r, "invoice", 1, "/betriebe/invoices", "pay[]");
  // The single invoice counts in three tabs, but only "Überfällig" is active, as "Offen" would
  // need all four of its states selected.
  EXPECT_EQ(zeile(tabs), "Alle:1 Entwürfe:0 Offen:1 Überfällig:1*! Bezahlt:0 ");
  EXPECT_EQ(tabs[0].Link, "/betriebe/invoices?q=M%C3%BCller+GmbH");
  // Names come sorted, pay[] before q, while the four states keep the order of the definition.
  EXPECT_EQ(tabs[2].Link,
            "/betriebe/invoices?pay%5B%5D=open&pay%5B%5D=sent&pay%5B%5D=partially_paid&pay%5B%5D=overdue&q=M%C3%"
            "BCller+GmbH");
}

TEST(Statusreiter, SelectionComparedSortedBlankIgnored) {
  Belege b;
  // Given as sent, open and a blank, the selection still equals the states open and sent of
  // "Offen".
  auto r = anfrage("pay%5B%5D=sent&pay%5B%5D=open&pay%5B%5D=+");
  auto tabs = belegStatusReiter(b.db, *r, "delivery_note", 1, "/betriebe/delivery-notes", "pay[]");
  EXPECT_EQ(zeile(tabs), "Alle:0 Entwürfe:0 Offen:0* Abgerechnet:0 ");

  // The offers filter by "status" with one value.
  r = anfrage("status=accepted");
  tabs = belegStatusReiter(b.db, *r, "offer", 1, "/betriebe/offers", "status");
  EXPECT_EQ(zeile(tabs), "Alle:0 Entwürfe:0 Offen:0 Gesendet:0 Angenommen:0* Abgerechnet:0 ");
  // The old status value is replaced by the tab's own, not added to it.
  EXPECT_EQ(tabs[4].Link, "/betriebe/offers?status=accepted");
}

TEST(Statusreiter, UnknownTypeAndFailingQuery) {
  Belege b;
  auto r = anfrage("");
  EXPECT_TRUE(belegStatusReiter(b.db, *r, "dunning", 1, "/x", "pay[]").empty());

  // Recording starts before the query is made to fail. Without the table the count throws, yet the
  // tabs must come back with zeros and the log line must name the document type.
  testutil::LogMitschnitt mitschnitt;
  b.db.exec("DROP TABLE `documents`");
  auto tabs = belegStatusReiter(b.db, *r, "invoice", 1, "/betriebe/invoices", "pay[]");
  const std::string logged = mitschnitt.alles();
  EXPECT_EQ(zeile(tabs), "Alle:0* Entwürfe:0 Offen:0 Überfällig:0 Bezahlt:0 ");
  EXPECT_NE(logged.find("[FEHLER] Statusreiter invoice: "), std::string::npos) << logged;
}

TEST(Statusreiter, Partial) {
  auto fm = std::make_shared<tmpl::FuncMap>();
  registerFuncs(*fm, nullptr);
  tmpl::Builder bld(fm);
  bld.parse("statusreiter.html", testutil::readFile(testutil::sourceDir() / "src/web/templates/_statusreiter.html"));
  // A wrapper that only hands its data on to the partial, so the output is the partial's alone.
  bld.parse("t.html", "{{template \"statusreiter\" .}}");
  auto set = std::move(bld).build({"t.html"});

  // Each place needs its own escaping: in the link the quote becomes %22 and "&" becomes "&amp;",
  // in the label the angle brackets become entities. Active and warning marks are tested on
  // separate tabs.
  std::vector<statusReiter> tabs = {{"Alle", 3, "/b?q=a&x=\"", true, false}, {"Über<fällig>", 2, "/b?p=1", false, true}};
  EXPECT_EQ(set.execute("t.html", tmpl::refValue(tabs)),
            "<nav class=\"kh-statusreiter\" aria-label=\"Status\">"
            "<a href=\"/b?q=a&amp;x=%22\" class=\"aktiv\" aria-current=\"page\">Alle <span class=\"kh-anzahl\">3</span></a>"
            "<a href=\"/b?p=1\" class=\"\">Über&lt;fällig&gt; <span class=\"kh-anzahl kh-anzahl--warn\">2</span></a>"
            "</nav>");
  std::vector<statusReiter> keine;
  // No tabs means no output at all, not an empty nav element.
  EXPECT_EQ(set.execute("t.html", tmpl::refValue(keine)), "");
}

}  // namespace
}  // namespace kh::web
