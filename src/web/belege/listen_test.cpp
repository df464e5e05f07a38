/*
 * Checks the shared list functions directly, then the four list pages as a logged-in browser gets
 * them. The page tests build a fixture with two businesses, a customer in each and a logged-in
 * user, insert documents by SQL, request a list and read the document numbers back out of the
 * HTML. Numbers come from one counter per fixture, so "RE-3" means the third document that test
 * inserted, whatever its kind. The cookie kBetriebCookie picks the business a request asks for,
 * and tests switch business by changing it.
 */
#include <gtest/gtest.h>

#include <regex>

#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/zugriff.h"
#include "web/belege/listen.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;

// --- shared list functions -------------------------------------------------------------

TEST(BelegListenSortierung, SchluesselUndRichtung) {
  // The fourth case pins that a word merely beginning with "desc" sorts ascending. The fifth pins
  // that an unknown key discards the direction too: "unbekannt" with "asc" ends as date,
  // descending.
  struct Fall {
    httpd::Values q;
    const char* sort;
    const char* dir;
  } faelle[] = {
      {{}, "date", "desc"},
      {{{"sort", {" Customer "}}, {"dir", {"DESC"}}}, "customer", "desc"},
      {{{"sort", {"gross"}}}, "gross", "asc"},
      {{{"sort", {"gross"}}, {"dir", {"descending"}}}, "gross", "asc"},
      {{{"sort", {"unbekannt"}}, {"dir", {"asc"}}}, "date", "desc"},
      {{{"sort", {"number", "date"}}, {"dir", {"desc", "asc"}}}, "number", "desc"},
  };
  for (const auto& f : faelle) {
    auto [s, d] = documentListSortParams(f.q);
    EXPECT_EQ(s, f.sort);
    EXPECT_EQ(d, f.dir);
  }
}

TEST(BelegListenSortierung, SpaltenLinksKehrenNurDieAktuelleSpalteUm) {
  // The empty "pay[]" value is there on purpose: the links must carry it along with "open", in the
  // same order, as dropping empty values is the task of nonEmptyQueryValues.
  httpd::Values q{{"page", {"3"}}, {"sort", {"date"}}, {"dir", {"asc"}}, {"q", {"Müller GmbH"}}, {"pay[]", {"", "open"}}};
  auto links = documentListSortURLs("/betriebe/invoices", q, "date", "asc");
  // One link per sort key, so a new key in the list changes this count.
  ASSERT_EQ(links.size(), 9u);
  // Parameters come out ordered by name and form-encoded: brackets as %5B%5D, the space as a plus
  // sign, "ü" as its two UTF-8 bytes. The current column turns from asc to desc, while the
  // customer column below starts at asc.
  EXPECT_EQ(links["date"], "/betriebe/invoices?dir=desc&pay%5B%5D=&pay%5B%5D=open&q=M%C3%BCller+GmbH&sort=date");
  EXPECT_EQ(links["customer"],
            "/betriebe/invoices?dir=asc&pay%5B%5D=&pay%5B%5D=open&q=M%C3%BCller+GmbH&sort=customer");
  // The search would also hit "per_page=", so this check relies on the query above having no such
  // parameter.
  for (const auto& [k, v] : links) EXPECT_EQ(v.find("page="), std::string::npos) << k;
  // Sorted descending, the current column's link sorts ascending again.
  EXPECT_EQ(documentListSortURLs("/x", {}, "date", "desc")["date"], "/x?dir=asc&sort=date");
}

TEST(BelegListenSortierung, LeereWerteFallenWeg) {
  EXPECT_EQ(nonEmptyQueryValues({" open ", "", "  ", "paid"}), (std::vector<std::string>{"open", "paid"}));
  EXPECT_TRUE(nonEmptyQueryValues({""}).empty());
}

// --- the pages through the router ----------------------------------------------------

struct BelegListen : Umgebung {
  int64_t a = 0, b = 0;
  int64_t kundeA = 0, kundeB = 0;
  // Last number handed out by beleg(); it is raised before use, so the first document is RE-1.
  int nr = 0;
  Browser chef{*this};

  // The user must exist before the login. EXPECT is used because GoogleTest's ASSERT macros return
  // from the function, which a constructor does not allow; a failed login is therefore reported
  // and the test still runs on.
  BelegListen() {
    a = betrieb("Alpha GmbH");
    b = betrieb("Beta KG");
    // The name contains markup so that the page tests can tell escaped output from raw output.
    kundeA = kunde(a, "<img src=x onerror=alert(1)> Werkstatt");
    kundeB = kunde(b, "Beta-Kunde");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    chef.cookies[kBetriebCookie] = std::to_string(a);
  }
  int64_t kunde(int64_t betrieb, const std::string& firma) {
    betriebe::CustomerInput in;
    in.CompanyName = firma;
    in.IsActive = true;
    return srv->Customers->Create(betrieb, "K", 5, in);
  }
  // Writes the row directly, so a test can put a document into any status without the steps that
  // normally lead there. Net and tax are derived from the gross amount at 19 percent: 119 gives
  // 100 net and 19 tax. Every status but "draft" is stored as locked. Returns the new row's id.
  int64_t beleg(int64_t betrieb, int64_t kunde, const std::string& typ, const std::string& status,
                const std::string& datum = "2026-03-01", double brutto = 119) {
    return db.exec(
        "INSERT INTO `documents` (`betrieb_id`, `customer_id`, `document_type`, `document_number`, `status`, "
        "`document_date`, `subtotal_net`, `tax_total`, `total_gross`, `is_locked`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {betrieb, kunde, typ, "RE-" + std::to_string(++nr), status, datum, brutto / 1.19, brutto - brutto / 1.19,
         brutto, status == "draft" ? 0 : 1})
        .lastInsertId;
  }
  // The document numbers in the table, in their order.
  static std::vector<std::string> nummern(const std::string& html) {
    std::vector<std::string> out;
    // The selection cell is optional, so lists with and without that column both match; it has to
    // stand on one line. A row with other markup is skipped silently, so changes to the table's
    // first cells must be repeated here.
    static const std::regex zeile(R"re(<tr data-id="\d+">\s*(?:<td class="kh-auswahlspalte">[^\n]*</td>\s*)?<td class="kh-belegnummer"><a href="[^"]*">([^<]*)</a>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), zeile); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1].str());
    return out;
  }
};

TEST(BelegListenSeiten, JedeListeZeigtNurIhreArtDesAktuellenBetriebs) {
  BelegListen u;
  u.beleg(u.a, u.kundeA, "invoice", "open");                  // RE-1
  u.beleg(u.a, u.kundeA, "offer", "sent");                    // RE-2
  u.beleg(u.a, u.kundeA, "delivery_note", "sent");            // RE-3
  u.beleg(u.a, u.kundeA, "self_billing", "open");             // RE-4
  u.beleg(u.b, u.kundeB, "invoice", "open");                  // RE-5, other business
  u.beleg(u.a, u.kundeA, "credit_note", "open");              // RE-6
  struct Fall {
    const char* pfad;
    std::vector<std::string> nummern;
  } faelle[] = {{"/betriebe/invoices", {"RE-1", "RE-6"}},
                {"/betriebe/offers", {"RE-2"}},
                {"/betriebe/delivery-notes", {"RE-3"}},
                {"/betriebe/self-billing", {"RE-4"}}};
  for (const auto& f : faelle) {
    Antwort r = u.chef.get(f.pfad);
    ASSERT_EQ(r.status, 200) << f.pfad << r.body;
    auto n = BelegListen::nummern(r.body);
    // The documents share one date, and order is not the subject here, so the numbers are sorted
    // before comparing.
    std::sort(n.begin(), n.end());
    EXPECT_EQ(n, f.nummern) << f.pfad;
    // Customer names from the database are text, never markup.
    EXPECT_EQ(r.body.find("<img src=x"), std::string::npos) << f.pfad;
    // Finding the escaped name proves that the column is shown at all; the check before it would
    // also pass on a page without customer names.
    EXPECT_NE(r.body.find("&lt;img src=x onerror=alert(1)&gt; Werkstatt"), std::string::npos) << f.pfad;
  }
  // Switched to the other business, the list shows only its documents.
  u.chef.cookies[kBetriebCookie] = std::to_string(u.b);
  EXPECT_EQ(BelegListen::nummern(u.chef.get("/betriebe/invoices").body), std::vector<std::string>{"RE-5"});
}

TEST(BelegListenSeiten, FilterSucheUndStatusReiter) {
  BelegListen u;
  u.beleg(u.a, u.kundeA, "invoice", "draft", "2026-01-10");    // RE-1
  u.beleg(u.a, u.kundeA, "invoice", "overdue", "2026-02-10");  // RE-2
  u.beleg(u.a, u.kundeA, "invoice", "paid", "2026-03-10");     // RE-3
  int64_t storniert = u.beleg(u.a, u.kundeA, "invoice", "cancelled", "2026-03-11");  // RE-4
  int64_t storno = u.beleg(u.a, u.kundeA, "credit_note", "open", "2026-03-12");      // RE-5
  u.beleg(u.a, u.kundeA, "credit_note", "open", "2026-03-13");                       // RE-6, a correction
  // This reference is what tells the two credit notes apart: RE-4 names RE-5 as its cancellation,
  // so "type=storno" finds RE-5, and "type=credit_note" finds RE-6, to which nothing points.
  u.db.exec("UPDATE `documents` SET `cancelled_by_document_id` = ? WHERE `id` = ?", {storno, storniert});
  // The word stands in no other field, so the search for "Kupfer" finds RE-3 only if it covers the
  // internal notes.
  u.db.exec("UPDATE `documents` SET `notes_internal` = 'Sonderposten Kupfer' WHERE `document_number` = 'RE-3'");
  // Without a sort the newest date comes first. An empty "pay[]" and a search of blanks ("+++")
  // filter nothing. The last day of a date range counts, as RE-3 is dated exactly on date_to. Page
  // 999 of six rows still shows those six, not an empty page.
  struct Fall {
    const char* query;
    std::vector<std::string> nummern;  // in the list's order
  } faelle[] = {
      {"", {"RE-6", "RE-5", "RE-4", "RE-3", "RE-2", "RE-1"}},
      {"?pay[]=overdue", {"RE-2"}},
      {"?pay%5B%5D=draft&pay%5B%5D=paid", {"RE-3", "RE-1"}},
      {"?pay[]=", {"RE-6", "RE-5", "RE-4", "RE-3", "RE-2", "RE-1"}},
      {"?type=storno", {"RE-5"}},
      {"?type=credit_note", {"RE-6"}},
      {"?q=Kupfer", {"RE-3"}},
      {"?q=+++", {"RE-6", "RE-5", "RE-4", "RE-3", "RE-2", "RE-1"}},
      {"?date_from=2026-02-01&date_to=2026-03-10", {"RE-3", "RE-2"}},
      {"?sort=number&dir=asc", {"RE-1", "RE-2", "RE-3", "RE-4", "RE-5", "RE-6"}},
      {"?per_page=10&page=999", {"RE-6", "RE-5", "RE-4", "RE-3", "RE-2", "RE-1"}},
      {"?page=abc&sort=Unsinn&dir=asc", {"RE-6", "RE-5", "RE-4", "RE-3", "RE-2", "RE-1"}},
  };
  for (const auto& f : faelle) {
    Antwort r = u.chef.get(std::string("/betriebe/invoices") + f.query);
    ASSERT_EQ(r.status, 200) << f.query;
    EXPECT_EQ(BelegListen::nummern(r.body), f.nummern) << f.query;
  }
  // The tab "Alle" counts the rows of the list, its credit notes included,
  // also beside a search.
  for (const char* query : {"", "?q=RE"}) {
    // "RE" occurs in all six numbers, so the count must stay 6 with the search.
    const std::string alle = u.chef.get(std::string("/betriebe/invoices") + query).body;
    EXPECT_NE(alle.find("Alle <span class=\"kh-anzahl\">6</span>"), std::string::npos) << query;
  }
  // The overdue tab warns with its count; the paid filter makes its tab active.
  Antwort r = u.chef.get("/betriebe/invoices?pay[]=paid");
  // The list is filtered to paid invoices here, yet the overdue tab still counts RE-2: the chosen
  // status does not affect the other tabs' counts.
  EXPECT_NE(r.body.find("Überfällig <span class=\"kh-anzahl kh-anzahl--warn\">1</span>"), std::string::npos);
  EXPECT_NE(r.body.find("aria-current=\"page\">Bezahlt"), std::string::npos);
  // A page size outside the choices becomes 50.
  EXPECT_NE(u.chef.get("/betriebe/invoices?per_page=30").body.find("<option value=\"50\" selected>"),
            std::string::npos);
}

TEST(BelegListenSeiten, PagingLinksBehaltenDenFilter) {
  BelegListen u;
  // Twelve accepted offers at ten per page leave two for page 2; the draft added next would make
  // it three if the status filter were lost.
  for (int i = 0; i < 12; ++i) u.beleg(u.a, u.kundeA, "offer", "accepted");
  u.beleg(u.a, u.kundeA, "offer", "draft");
  Antwort r = u.chef.get("/betriebe/offers?status=accepted&per_page=10&page=2");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(BelegListen::nummern(r.body).size(), 2u);
  // The links keep the filter and name the page's places (see
  // BelegListen.SeitenVonDerStelle): the page before goes back from the first row.
  EXPECT_NE(r.body.find("/betriebe/offers?per_page=10&amp;status=accepted&amp;von=2&amp;erst="), std::string::npos);
  EXPECT_NE(r.body.find("&amp;page=1"), std::string::npos);
  const size_t von = r.body.find("/betriebe/offers?per_page=10&amp;status=accepted&amp;von=2");
  const size_t bis = r.body.find("&amp;page=1", von);
  // Also covers a missing start: a search beginning at npos finds nothing, so substr below gets
  // valid positions.
  ASSERT_NE(bis, std::string::npos);
  // 11 is the length of "&amp;page=1", so the cut ends right after the page number. The entities
  // are decoded as a browser would do before following the link.
  const std::string link = replaceAll(r.body.substr(von, bis + 11 - von), "&amp;", "&");
  EXPECT_EQ(BelegListen::nummern(u.chef.get(link).body),
            BelegListen::nummern(u.chef.get("/betriebe/offers?status=accepted&per_page=10&page=1").body));
  // Rules out that the two pages compared above are equal merely because both are empty.
  EXPECT_EQ(BelegListen::nummern(u.chef.get(link).body).size(), 10u);
}

TEST(BelegListenSeiten, RechteUndFreigabeDerBetriebe) {
  BelegListen u;
  u.beleg(u.a, u.kundeA, "invoice", "open");  // RE-1
  u.beleg(u.b, u.kundeB, "invoice", "open");  // RE-2
  u.beleg(u.b, u.kundeB, "offer", "open");    // RE-3

  // A user limited to business B sees B's documents, even with A's cookie.
  int64_t nurB = u.benutzer("nur_b", R"({"betriebe":true})");
  betriebe::SetUserBetriebIDs(u.db, nurB, {u.b});
  Browser bb{u};
  ASSERT_EQ(bb.anmelden("nur_b").status, 303);
  bb.cookies[kBetriebCookie] = std::to_string(u.a);
  EXPECT_EQ(BelegListen::nummern(bb.get("/betriebe/invoices").body), std::vector<std::string>{"RE-2"});

  // Limited to no business at all: an empty list and no counts.
  int64_t keiner = u.benutzer("keiner", R"({"betriebe":true})");
  betriebe::SetUserKeinBetrieb(u.db, keiner);
  Browser bk{u};
  ASSERT_EQ(bk.anmelden("keiner").status, 303);
  Antwort r = bk.get("/betriebe/invoices");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(BelegListen::nummern(r.body).empty());
  // Each business has exactly one invoice, so a count leaking from either one would read 1.
  EXPECT_EQ(r.body.find("kh-anzahl\">1<"), std::string::npos);

  // The route asks for betriebe.view, the list also for its kind's permission.
  u.benutzer("nur_angebote",
             R"({"betriebe.view":true,"betriebe.offers":true,"betriebe.unit.)" + std::to_string(u.b) + R"(":true})");
  Browser ba{u};
  ASSERT_EQ(ba.anmelden("nur_angebote").status, 303);
  struct Fall {
    const char* pfad;
    int status;
  } faelle[] = {{"/betriebe/offers", 200},  // granted through its business: RE-3 below
                {"/betriebe/invoices", 403},
                {"/betriebe/self-billing", 403},
                {"/betriebe/delivery-notes", 403}};
  for (const auto& f : faelle) EXPECT_EQ(ba.get(f.pfad).status, f.status) << f.pfad;
  // No cookie was set for this user: the business follows from the "betriebe.unit." permission,
  // which ends in the id of business B.
  EXPECT_EQ(BelegListen::nummern(ba.get("/betriebe/offers").body), std::vector<std::string>{"RE-3"});

  // "Neue Rechnung" posts a new draft for a user who may create invoices;
  // one who may only dun sees the list without it.
  const std::string link = R"(action="/betriebe/invoices/draft")";
  EXPECT_NE(u.chef.get("/betriebe/invoices").body.find(link), std::string::npos);
  u.benutzer("mahner",
             R"({"betriebe.view":true,"betriebe.dunning":true,"betriebe.unit.)" + std::to_string(u.a) + R"(":true})");
  Browser bm{u};
  ASSERT_EQ(bm.anmelden("mahner").status, 303);
  bm.cookies[kBetriebCookie] = std::to_string(u.a);
  r = bm.get("/betriebe/invoices");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(BelegListen::nummern(r.body), std::vector<std::string>{"RE-1"});
  EXPECT_EQ(r.body.find(link), std::string::npos);
  // The missing button is not the only barrier: the form page and the posting route refuse this
  // user themselves.
  EXPECT_EQ(bm.get("/betriebe/invoices/new").status, 403);
  EXPECT_EQ(bm.postForm("/betriebe/invoices/draft").status, 403);
}

}  // namespace
}  // namespace kh::web
