/*
 * Checks how the current business is picked from the cookie, how the switch route changes it, and
 * how initials, business list and menu highlighting come out. A fixture creates three businesses.
 * Its helpers build a request from a test browser's cookies and call the access functions
 * directly, while switches are posted as forms so that status, target, messages and cookie can be
 * checked together. Tests change the active flag by SQL while the session stays open, so the next
 * lookup must see the new state.
 */
#include <gtest/gtest.h>

#include "betriebe/stamm/zugriff.h"
#include "web/betrieb_zugriff.h"
#include "web/menue.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// Members initialise in declaration order, so Alpha is created first, and the tests that expect
// the lowest id rely on this. Beta is the one without a second argument, which makes it the case
// for the derived initials.
struct Betriebe : Umgebung {
  int64_t b1 = betrieb("Alpha Bau GmbH", "AB");
  int64_t b2 = betrieb("Beta Handel");
  int64_t b3 = betrieb("Gamma Service", "GS");

  // Builds a signed-in request without sending it. Cookie and User-Agent must be set before
  // CurrentUser gets the request, and withUser then attaches the result, so the access functions
  // see a user.
  std::unique_ptr<httpd::Request> anfrage(Browser& b) {
    auto req = httpd::newRequest("GET", "/dashboard");
    std::string c;
    for (auto& [k, v] : b.cookies) c += k + "=" + v + "; ";
    req->header.set("Cookie", c);
    req->header.set("User-Agent", "Testbrowser/1.0");
    // Whatever the sign-in lookup writes to this response is dropped, so the browser's cookies
    // stay as the test left them.
    auto w = httpd::Response::discarding();
    withUser(*req, auth->CurrentUser(*w, *req));
    return req;
  }
  std::string aktuellerName(Browser& b) { return currentBetrieb(*srv, *anfrage(b)).Name; }
  // The names of the business list of one request, all or the active ones.
  std::string namen(Browser& b, bool nurAktive) {
    std::string out;
    // Each name ends in ";", so one string comparison checks content, number and order of the
    // list.
    for (const auto& x : betriebeListe(*srv, *anfrage(b), nurAktive)) out += x.Name + ";";
    return out;
  }
};

// Signed in with the "*" right, the user has all three businesses to choose from. The cookie
// decides as long as it names an active one.
TEST(AktuellerBetrieb, CookieUndRueckfall) {
  Betriebe u;
  u.benutzer("chef", R"({"*":true})");
  Browser b(u);
  b.anmelden("chef");
  EXPECT_EQ(u.aktuellerName(b), "Alpha Bau GmbH");  // lowest active id
  auto a = b.postForm("/betriebe/switch", "betrieb_id=" + std::to_string(u.b3) + "&redirect_to=/betriebe/invoices");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/invoices");
  EXPECT_EQ(b.cookies[kBetriebCookie], std::to_string(u.b3));
  EXPECT_EQ(u.aktuellerName(b), "Gamma Service");
  // An inactive business in the cookie falls back to the lowest active one.
  u.db.exec("UPDATE `betriebe` SET `is_active` = 0 WHERE `id` = ?", {u.b3});
  // The cookie still holds b3 here; only the active flag in the table has changed.
  EXPECT_EQ(u.aktuellerName(b), "Alpha Bau GmbH");
  // The lists by name, all and the active ones, follow the change at once.
  EXPECT_EQ(u.namen(b, false), "Alpha Bau GmbH;Beta Handel;Gamma Service;");
  EXPECT_EQ(u.namen(b, true), "Alpha Bau GmbH;Beta Handel;");
  u.db.exec("UPDATE `betriebe` SET `is_active` = 1 WHERE `id` = ?", {u.b3});
  EXPECT_EQ(u.namen(b, true), "Alpha Bau GmbH;Beta Handel;Gamma Service;");
}

// With an assigned list the fallback stays inside that list, even though Alpha has the lowest id
// of all.
TEST(AktuellerBetrieb, EingeschraenkterBenutzer) {
  Betriebe u;
  int64_t id = u.benutzer("eva", R"({"betriebe":true})");
  // The ids are given as b3, b2, yet Beta is expected as the first below, so the order of this
  // call does not decide the fallback.
  betriebe::SetUserBetriebIDs(u.db, id, {u.b3, u.b2});
  Browser b(u);
  b.anmelden("eva");
  b.cookies[kBetriebCookie] = std::to_string(u.b1);  // outside the list
  EXPECT_EQ(u.aktuellerName(b), "Beta Handel");       // first of the allowed list
  b.cookies[kBetriebCookie] = std::to_string(u.b3);
  EXPECT_EQ(u.aktuellerName(b), "Gamma Service");
  // A switch to a foreign business is refused by the sign-in check.
  auto a = b.postForm("/betriebe/switch", "betrieb_id=" + std::to_string(u.b1) + "&redirect_to=/betriebe");
  EXPECT_EQ(a.status, 403);
  // A refused switch must leave the cookie at the last valid choice.
  EXPECT_EQ(b.cookies[kBetriebCookie], std::to_string(u.b3));
  u.db.exec("UPDATE `betriebe` SET `is_active` = 0 WHERE `id` IN (?, ?)", {u.b2, u.b3});
  // Alpha is still active but not assigned to this user, so the lookup has to throw instead of
  // falling back to it.
  EXPECT_THROW(u.aktuellerName(b), Error);
}

TEST(BetriebWechsel, ZieleUndFehler) {
  Betriebe u;
  u.benutzer("chef", R"({"*":true})");
  Browser b(u);
  b.anmelden("chef");
  // One posted body with the expected redirect target and error text; an empty text means that no
  // error may be reported. Targets on another host, also in the "//host" form, end at /dashboard,
  // and an encoded query such as %3Fpay%5B%5D%3Dopen must arrive decoded.
  struct Fall {
    std::string body;
    const char* ziel;
    std::string fehler;  // the message of a choice that is none
  } faelle[] = {
      // leading blank: unreadable
      {"betrieb_id=%203&redirect_to=/betriebe", "/betriebe", "„Aktiver Betrieb“: « 3» ist keine gültige Auswahl."},
      {"betrieb_id=0", "/dashboard", "„Aktiver Betrieb“: «0» ist keine gültige Auswahl."},
      {"betrieb_id=", "/dashboard", ""},
      {"betrieb_id=" + std::to_string(u.b2) + "&redirect_to=https://example.org/", "/dashboard", ""},
      {"betrieb_id=" + std::to_string(u.b2) + "&redirect_to=//example.org/x", "/dashboard", ""},
      {"betrieb_id=" + std::to_string(u.b2) + "&redirect_to=/betriebe/invoices%3Fpay%5B%5D%3Dopen",
       "/betriebe/invoices?pay[]=open", ""},
      {"betrieb_id=999999&redirect_to=/contacts", "/contacts", "„Aktiver Betrieb“: «999999» gibt es nicht."},
  };
  for (const auto& f : faelle) {
    // The rows share one browser, so a successful row changes the cookie for those after it; the
    // value is therefore taken afresh in each round.
    const std::string vorher = b.cookies[kBetriebCookie];
    auto a = b.postForm("/betriebe/switch", f.body);
    EXPECT_EQ(a.status, 303) << f.body;
    EXPECT_EQ(a.location(), f.ziel) << f.body;
    std::string fehler;
    for (const auto& m : a.meldungen())
      if (m.Type == "error") fehler = m.Message;
    EXPECT_EQ(fehler, f.fehler) << f.body;
    // Only rows with an error demand an unchanged cookie.
    if (!f.fehler.empty()) EXPECT_EQ(b.cookies[kBetriebCookie], vorher) << f.body;
  }
  // a business no longer active is named too
  u.db.exec("UPDATE `betriebe` SET `is_active` = 0 WHERE `id` = ?", {u.b3});
  auto aus = b.postForm("/betriebe/switch", "betrieb_id=" + std::to_string(u.b3));
  // ASSERT ends the test when the count is off, so the index below stays in range.
  ASSERT_EQ(aus.meldungen().size(), 1u);
  EXPECT_EQ(aus.meldungen()[0].Message, "„Aktiver Betrieb“: «" + std::to_string(u.b3) + "» ist nicht aktiv.");
  // A wrong token is answered with 403, not with the redirect that a bad choice gets.
  EXPECT_EQ(b.post("/betriebe/switch", "csrf_token=alt&betrieb_id=1").status, 403);
}

// Initials come from the first two words that hold a letter or digit: "— Bau" gives "B", "123 Bau"
// gives "1B", and a name without any gives "?". "Ärzte Zentrum" covers a first letter of more than
// one byte.
TEST(BetriebAnzeige, SymboleUndInitialen) {
  struct Fall {
    const char* name;
    const char* kuerzel;
  } faelle[] = {
      {"Muster Bau GmbH", "MB"}, {"— Bau", "B"}, {"Ärzte Zentrum", "ÄZ"}, {"123 Bau", "1B"}, {"   ", "?"}, {"", "?"},
  };
  for (const auto& f : faelle) EXPECT_EQ(initialen(f.name), f.kuerzel) << f.name;

  Betriebe u;
  auto liste = u.srv->Betriebe->List(true);
  auto aktuell = u.srv->Betriebe->Get(u.b3);
  auto a = betriebAnzeigeFuer(liste, &aktuell);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Aktuell.Kuerzel, "GS");
  EXPECT_TRUE(a->Aktuell.Aktiv);
  ASSERT_EQ(a->Liste.size(), 3u);
  for (const auto& s : a->Liste) {
    // Exactly one entry may be marked, the one whose id is that of the current business.
    EXPECT_EQ(s.Aktiv, s.ID == u.b3);
    if (s.ID == u.b2) {
      EXPECT_EQ(s.Kuerzel, "BH");
      EXPECT_EQ(s.Farbe, "#6c757d");
      EXPECT_FALSE(s.Eigenes);
    }
  }
  // A list with just the current business gives no display at all.
  EXPECT_FALSE(betriebAnzeigeFuer({aktuell}, &aktuell));
}

TEST(BetriebMenue, AktiveEintraegeUndBearbeitungsseite) {
  // The rows pin the limits of the path match. "overview" needs the exact path, while "invoices"
  // also covers pages below it. "settings" needs a numeric id followed by a final "edit"; extra
  // slashes at the ends are tolerated, as in "//betriebe/7/edit/", but an empty segment inside, as
  // in "/betriebe/7//edit", is not.
  struct Fall {
    const char* key;
    const char* pfad;
    bool aktiv;
  } faelle[] = {
      {"overview", "/betriebe", true},           {"overview", "/betriebe/customers", false},
      {"invoices", "/betriebe/dunnings/4", true}, {"projects", "/projects/12", true},
      {"projects", "/projects/zeit/woche", false}, {"calendar", "/calendar/plantafel", false},
      {"statistics", "/finance/euer/2026", false}, {"settings", "/betriebe/7/edit", true},
      {"settings", "/betriebe/7a/edit", false},   {"settings", "/betriebe/7/edit/x", false},
      {"products", "/stock/bookings", true},      {"settings", "//betriebe/7/edit/", true},
      {"settings", "/betriebe//edit", false},     {"settings", "/betriebe/edit", false},
      {"settings", "/betriebe/7//edit", false},   {"settings", "/betriebe/x/7/edit", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(menuePunktAktiv(f.key, f.pfad), f.aktiv) << f.key << " " << f.pfad;
}

}  // namespace
}  // namespace kh::web
