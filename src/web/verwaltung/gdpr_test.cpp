/*
 * Tests the audit log page through a test browser and the page links by direct calls. GdprStand
 * signs in a user with the "gdpr" permission and empties the log, so a test counts just the
 * entries it writes with eintrag. The page tests then compare the number of table rows and pieces
 * of the HTML with what they expect. The last test needs no database, since gdprPageLinks works on
 * its arguments alone.
 */
#include <gtest/gtest.h>

#include "gdpr/gdpr.h"
#include "web/verwaltung/gdpr.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

struct GdprStand : Umgebung {
  // The base class is complete before its members are built, so the browser can be given *this
  // here.
  Browser b{*this};
  int64_t chef = 0;
  GdprStand() {
    chef = benutzer("chef", R"({"gdpr":true})");
    EXPECT_EQ(b.anmelden("chef").status, 303);
    // Comes after the sign-in, so that entries written while creating the user or signing in do
    // not upset the row counts.
    db.exec("DELETE FROM `audit_log`");
  }
  void eintrag(const std::string& zeit, const std::string& action, const std::string& typ, const db::Value& userID,
               const db::Value& userName, const db::Value& entityID = nullptr) {
    // Writes straight into the table, so a test can set the time itself and leave user and name
    // null, as for an event without a user.
    db.exec(
        "INSERT INTO `audit_log` (`user_id`, `user_name`, `action`, `entity_type`, `entity_id`, `created_at`) VALUES "
        "(?, ?, ?, ?, ?, ?)",
        {userID, userName, action, typ, entityID, zeit});
  }
};

// The number of table rows of the list.
size_t zeilen(const std::string& html) {
  // Starting at the table body leaves the header row out. Only a bare "<tr>" is counted; a row tag
  // with attributes would be missed.
  auto start = html.find("<tbody>");
  if (start == std::string::npos) return 0;
  size_t n = 0;
  for (auto p = html.find("<tr>", start); p != std::string::npos; p = html.find("<tr>", p + 1)) ++n;
  return n;
}

TEST(GdprSeite, FilterUndAnzeige) {
  GdprStand s;
  // The second and third entries lie one second apart across midnight, to test both date bounds.
  // The first two store "Alter Name" although the account is now called "Anzeige chef", and user
  // 9999 gets no account here, so the stored name is all the page has to show.
  s.eintrag("2026-03-30 10:00:00", "create", "invoice", s.chef, "Alter Name", "17");
  s.eintrag("2026-03-31 23:59:59", "update", "customer", s.chef, "Alter Name", "4");
  s.eintrag("2026-04-01 00:00:00", "login_failed", "user", nullptr, nullptr);
  s.eintrag("2026-04-02 08:00:00", "delete", "customer", 9999, "Gelöschte Person", "5");

  auto alle = s.b.get("/gdpr");
  ASSERT_EQ(alle.status, 200);
  EXPECT_EQ(zeilen(alle.body), 4u);
  // newest first; current display name, stored name, "System"
  auto neu = alle.body.find("02.04.2026 08:00:00"), alt = alle.body.find("30.03.2026 10:00:00");
  ASSERT_NE(neu, std::string::npos);
  EXPECT_LT(neu, alt);
  EXPECT_NE(alle.body.find("Anzeige chef"), std::string::npos);
  EXPECT_NE(alle.body.find("Gelöschte Person"), std::string::npos);
  EXPECT_NE(alle.body.find(">System<"), std::string::npos);
  EXPECT_NE(alle.body.find("title=\"create\">Angelegt</span>"), std::string::npos);
  EXPECT_NE(alle.body.find("#17"), std::string::npos);
  EXPECT_NE(alle.body.find("href=\"/reports\" class=\"alert-link\">Audit-Export"), std::string::npos);
  EXPECT_NE(alle.body.find("<option value=\"customer\""), std::string::npos);

  // Each case gives a query and how many of the four entries it should leave. date_to=2026-03-31
  // leaves 2, because 23:59:59 still belongs to that day and 00:00:00 of the next does not;
  // date_from=2026-04-01 includes that midnight entry.
  struct Fall {
    std::string query;
    size_t zeilen;
  } faelle[] = {
      {"date_to=2026-03-31", 2},                           // the whole last day
      {"date_from=2026-04-01", 2},                         // no upper bound
      {"date_from=2026-03-31&date_to=2026-03-31", 1},
      {"entity=customer", 2},
      {"user_id=" + std::to_string(s.chef), 2},
      {"user_id=abc", 4},                                  // no number: every user
      {"q=Anmeldung%20fehlgeschlagen", 1},                 // German label of an action
      {"q=Gel%C3%B6schte", 1},                             // stored user name
      {"q=nichts-passt", 0},
  };
  for (const auto& f : faelle) {
    auto a = s.b.get("/gdpr?" + f.query);
    ASSERT_EQ(a.status, 200) << f.query;
    EXPECT_EQ(zeilen(a.body), f.zeilen) << f.query;
    if (f.zeilen == 0) EXPECT_NE(a.body.find("Keine Einträge gefunden."), std::string::npos);
  }
  // the filter is shown as read
  auto a = s.b.get("/gdpr?entity=customer&user_id=" + std::to_string(s.chef) + "&q=%3Cb%3E");
  EXPECT_NE(a.body.find("<option value=\"customer\" selected>"), std::string::npos);
  EXPECT_NE(a.body.find("<option value=\"" + std::to_string(s.chef) + "\" selected>"), std::string::npos);
  // The search text "<b>" has to come back escaped, otherwise it would become markup in the page.
  EXPECT_NE(a.body.find("value=\"&lt;b&gt;\""), std::string::npos);
}

TEST(GdprSeite, SeitenUndSeitenlinks) {
  GdprStand s;
  // 51 entries are one more than a page holds, so page 2 has exactly one row. The leading zero
  // keeps the time valid for seconds below 10.
  for (int i = 0; i < 51; ++i) s.eintrag("2026-03-01 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i % 60),
                                        "update", "customer", s.chef, "chef", std::to_string(i));
  // An empty, zero, negative or non-numeric page counts as page 1, and one past the end as the
  // last page.
  struct Fall {
    std::string page;
    size_t zeilen;
    const char* aktiv;
  } faelle[] = {{"", 50, "1"}, {"0", 50, "1"}, {"-3", 50, "1"}, {"abc", 50, "1"}, {"2", 1, "2"}, {"99", 1, "2"}};
  for (const auto& f : faelle) {
    // The rows written above do not contain the word "Kunde", so a match on it has to come through
    // the label of the type "customer". All filters here fit all 51 entries, which leaves the
    // paging as the only thing that changes the row count.
    auto a = s.b.get("/gdpr?page=" + f.page + "&entity=customer&user_id=" + std::to_string(s.chef) +
                     "&q=Kunde&date_to=2026-12-31");
    ASSERT_EQ(a.status, 200) << f.page;
    EXPECT_EQ(zeilen(a.body), f.zeilen) << f.page;
    EXPECT_NE(a.body.find(std::string("aria-current=\"page\">") + f.aktiv + "</a>"), std::string::npos) << f.page;
    // every link keeps the filter
    EXPECT_NE(a.body.find("href=\"/gdpr?page=2&amp;q=Kunde&amp;entity=customer&amp;user_id=" +
                          std::to_string(s.chef) + "&amp;date_from=&amp;date_to=2026-12-31\""),
              std::string::npos)
        << f.page;
  }
}

TEST(GdprSeite, SeitenlinksUmDieAktuelleSeite) {
  gdpr::Filter f;
  auto seiten = [&](int64_t page, int64_t total) {
    std::vector<int64_t> out;
    for (const auto& l : gdprPageLinks(f, page, total)) out.push_back(l.Page);
    return out;
  };
  // At either end the window shrinks and is not filled up from the other side, so page 20 of 20
  // has four links, not seven.
  EXPECT_EQ(seiten(1, 2), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(seiten(10, 20), (std::vector<int64_t>{7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(seiten(20, 20), (std::vector<int64_t>{17, 18, 19, 20}));
  auto links = gdprPageLinks(f, 1, 2);
  EXPECT_TRUE(links[0].Active);
  EXPECT_FALSE(links[1].Active);
  // Unset filters stay in the address as empty parameters, and user id 0 is written as empty, not
  // as "0".
  EXPECT_EQ(links[1].URL, "/gdpr?page=2&q=&entity=&user_id=&date_from=&date_to=");
  f.Query = "ä b&c";
  f.UserID = 3;
  f.DateFrom = "2026-01-01";
  // "ä" is escaped as its two UTF-8 bytes, the space becomes "+", and "&" becomes "%26" so that it
  // does not end the search text.
  EXPECT_EQ(gdprPageLinks(f, 1, 1)[0].URL, "/gdpr?page=1&q=%C3%A4+b%26c&entity=&user_id=3&date_from=2026-01-01&date_to=");
}

}  // namespace
}  // namespace kh::web
