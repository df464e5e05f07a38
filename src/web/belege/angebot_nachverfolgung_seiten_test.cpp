/*
 * Tests the follow-up of offers at two levels. The sort and the small lists are checked directly
 * on hand-built rows with a fixed day, while the form action and the overview run through the web
 * server as a signed-in user, against a database the fixture prepares. The request tests derive
 * their dates from the application clock, so that due and future rows stay so on whichever day
 * they run. Each step is judged by redirect, flash message, stored columns and audit entries
 * together.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "betriebe/belege/angebot_nachverfolgung.h"
#include "web/belege/angebot_nachverfolgung_seiten.h"
#include "web/belege/angebote_testbasis.h"
#include "common/uhr.h"

namespace kh::web {
namespace {


// Uses the application's clock and local time, so its day is comparable with the one the handlers
// work with. A negative tage goes back: -1 gives yesterday.
std::string nvHeute(int tage = 0) {
  std::time_t t = uhr::jetztSekunden() + tage * 86400;
  std::tm tm = uhr::lokal(t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Sets the fields on which order and due state depend in these cases; the rest keep their
// defaults.
betriebe::AngebotZeile nvZeile(int64_t id, const std::string& datum, const std::string& wiedervorlage,
                               const std::string& ausgang = "") {
  betriebe::AngebotZeile z;
  z.ID = id;
  z.Datum = datum;
  z.Wiedervorlage = wiedervorlage;
  z.Ausgang = ausgang;
  return z;
}

TEST(AngebotNachverfolgung, SortierungNachDringlichkeitUndLetzteJahre) {
  const std::string heute = "2026-06-10";
  std::vector<betriebe::AngebotZeile> z = {
      nvZeile(1, "2026-05-01", "2026-06-17"),           // future
      nvZeile(2, "2026-05-02", ""),                     // none
      nvZeile(3, "2026-05-03", "2026-06-09"),           // due yesterday
      nvZeile(4, "2026-05-20", "2026-06-09"),           // due the same day, newer offer
      nvZeile(5, "2026-05-04", "2026-06-01", "lost"),   // lost: not due
      nvZeile(6, "2026-05-05", "2026-06-12"),           // future, earlier date
  };
  // With today at 2026-06-10, rows 3 and 4 are due and the newer offer 4 leads. Row 2 has no date
  // and follows. Rows 5, 6 and 1 come last by date; row 5 is past its date but lost, so it does
  // not count as due.
  sortAngebote(z, heute);
  std::vector<int64_t> ids;
  for (const auto& r : z) ids.push_back(r.ID);
  EXPECT_EQ(ids, (std::vector<int64_t>{4, 3, 2, 5, 6, 1}));

  const int jahr = std::stoi(nvHeute().substr(0, 4));
  // The expected years start from the clock too, so the test does not age.
  EXPECT_EQ(letzteJahre(5), (std::vector<int>{jahr, jahr - 1, jahr - 2, jahr - 3, jahr - 4}));
  EXPECT_EQ(angebotAblehnungsGruende().front(), "Preis zu hoch");
  EXPECT_EQ(angebotAblehnungsGruende().size(), 6u);
}

struct NvUmgebung : angebotetest::AngebotUmgebung {
  // A finalised offer dated today minus alter days.
  int64_t finalesAngebot(const std::string& nummer, int alter = 1) {
    const int64_t id = beleg("offer", {{"Schrank", 1, 800}});
    // Writes number, status and date straight into the table. That yields a finalised offer of a
    // chosen age without running the finalise action, whose date could not be set here.
    db.exec("UPDATE `documents` SET `document_number` = ?, `status` = 'sent', `document_date` = ? WHERE `id` = ?",
            {nummer, nvHeute(-alter), id});
    return id;
  }
  // Takes the flash out of the session, so each call sees the message of its own step. It expects
  // the return to the offer's page; requests with another outcome post directly instead.
  std::string folge(int64_t id, const std::string& body) {
    auto a = chef.postForm(belegPfad("offers", id, "follow-up"), body);
    EXPECT_EQ(a.status, 303) << body << a.body;
    EXPECT_EQ(a.location(), belegPfad("offers", id)) << body;
    return testbasis::einFlash(chef);
  }
};

TEST(AngebotNachverfolgung, SchritteUndIhreAblehnungen) {
  NvUmgebung u;
  const int64_t id = u.finalesAngebot("AN-1");
  // Stays a draft, for the case in which a follow-up has to be refused.
  const int64_t entwurf = u.beleg("offer", {{"Tisch"}});
  const std::string morgen = nvHeute(1);

  EXPECT_EQ(u.folge(id, "aktion=wiedervorlage&follow_up_date=" + morgen + "&follow_up_note=anrufen"),
            "success: Wiedervorlage gespeichert.");
  EXPECT_EQ(u.feld(id, "offer_follow_up_date"), morgen);
  EXPECT_EQ(u.feld(id, "offer_follow_up_note"), "anrufen");
  // A contact without note and date clears both.
  EXPECT_EQ(u.folge(id, "aktion=nachgefasst"), "success: Nachfassen vermerkt.");
  EXPECT_EQ(u.feld(id, "offer_follow_up_count"), "1");
  EXPECT_EQ(u.feld(id, "offer_follow_up_date"), "");
  EXPECT_EQ(u.feld(id, "offer_follow_up_note"), "");

  // The cases run in order on the same offer. The first three are refused and must leave it open,
  // since the last one marks it lost and the checks after the loop read that state.
  struct Fall {
    int64_t beleg;
    std::string body, flash;
  } faelle[] = {
      {id, "aktion=wiedervorlage&follow_up_date=2026-02-30", "error: „Wiedervorlage“: «2026-02-30» ist kein gültiges Datum (TT.MM.JJJJ)."},
      {id, "aktion=abgelehnt&lost_reason=_anderer&lost_reason_other=%20", "error: Bitte einen Grund angeben."},
      {entwurf, "aktion=nachgefasst", "error: Ein Angebotsentwurf wird erst nach dem Finalisieren nachverfolgt."},
      {id, "aktion=abgelehnt&lost_reason=_anderer&lost_reason_other=zu%20sp%C3%A4t",
       "success: Angebot als abgelehnt gekennzeichnet."},
  };
  for (const auto& f : faelle) EXPECT_EQ(u.folge(f.beleg, f.body), f.flash) << f.body;
  EXPECT_EQ(u.feld(id, "offer_outcome"), "lost");
  EXPECT_EQ(u.feld(id, "offer_lost_reason"), "zu spät");
  EXPECT_EQ(u.folge(id, "aktion=wiederoeffnen"), "success: Angebot wieder geöffnet.");
  EXPECT_EQ(u.feld(id, "offer_outcome"), "");
  // Four entries for four accepted steps: follow-up date, contact, lost mark and reopening. The
  // two refusals on this offer add none, and the refused draft has another id.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'offer_follow_up' AND `entity_id` = ?",
                   {std::to_string(id)}),
            4);

  auto a = u.chef.postForm(belegPfad("offers", id, "follow-up"), "aktion=xyz");
  // The answer is an error page in plain text, so the helper that expects a redirect cannot be
  // used.
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "ungültige Aktion\n");
  // Back to a local page, never to another site.
  a = u.chef.postForm(belegPfad("offers", id, "follow-up"),
                      "aktion=nachgefasst&return_to=%2Fbetriebe%2Foffers%2Ffollow-up%3Fphase%3Dalle");
  EXPECT_EQ(a.location(), "/betriebe/offers/follow-up?phase=alle");
  // One absolute address and one that starts with two slashes, which a browser also reads as
  // another host although it looks like a path. Both must end at the offer's own page.
  for (const char* fremd : {"https%3A%2F%2Fboese.example%2F", "%2F%2Fboese.example"}) {
    a = u.chef.postForm(belegPfad("offers", id, "follow-up"), std::string("aktion=nachgefasst&return_to=") + fremd);
    EXPECT_EQ(a.location(), belegPfad("offers", id)) << fremd;
  }
  // This call sends its own token, whereas postForm gets along without one in the body. The wrong
  // token has to stop the request with 403.
  a = u.chef.post(belegPfad("offers", id, "follow-up"), "aktion=nachgefasst&csrf_token=falsch");
  EXPECT_EQ(a.status, 403);
}

TEST(AngebotNachverfolgung, UebersichtFiltertSortiertUndWaehltDenZeitraum) {
  NvUmgebung u;
  // The ages of five to two days give each offer a different date, so the order by date is
  // unambiguous.
  const int64_t gestern = u.finalesAngebot("AN-GESTERN", 5);
  const int64_t ohne = u.finalesAngebot("AN-OHNE", 4);
  const int64_t spaeter = u.finalesAngebot("AN-SPAETER", 3);
  const int64_t verloren = u.finalesAngebot("AN-VERLOREN", 2);
  // Written directly to obtain an offer that is already due; the other one gets a date a week
  // ahead, and AN-OHNE keeps none.
  u.db.exec("UPDATE `documents` SET `offer_follow_up_date` = ? WHERE `id` = ?", {nvHeute(-1), gestern});
  u.db.exec("UPDATE `documents` SET `offer_follow_up_date` = ? WHERE `id` = ?", {nvHeute(7), spaeter});
  u.db.exec("UPDATE `documents` SET `offer_outcome` = 'lost', `offer_lost_reason` = 'Preis zu hoch' WHERE `id` = ?",
            {verloren});
  (void)ohne;

  auto reihenfolge = [&](const std::string& query) {
    auto a = u.chef.get("/betriebe/offers/follow-up" + query);
    EXPECT_EQ(a.status, 200) << query << a.body;
    std::vector<std::string> nummern;
    for (const char* n : {"AN-GESTERN", "AN-OHNE", "AN-SPAETER", "AN-VERLOREN"}) {
      // Searching for the number between > and < finds it as the text of an element, not inside an
      // attribute. Its position in the page stands for its place in the list.
      auto pos = a.body.find(std::string(">") + n + "<");
      if (pos != std::string::npos) nummern.push_back(std::to_string(pos) + " " + n);
    }
    // Each entry reads like "1234 AN-OHNE"; stoll stops at the blank, so positions compare as
    // numbers. As text, 999 would come after 1000.
    std::sort(nummern.begin(), nummern.end(), [](const std::string& x, const std::string& y) {
      return std::stoll(x) < std::stoll(y);
    });
    std::string out;
    for (const auto& n : nummern) out += (out.empty() ? "" : ",") + n.substr(n.find(' ') + 1);
    return std::make_pair(out, a.body);
  };
  // Due first, then without a date, then the future one. The lost offer is absent because the
  // default phase is offen, and an empty phase parameter behaves the same.
  EXPECT_EQ(reihenfolge("").first, "AN-GESTERN,AN-OHNE,AN-SPAETER");
  EXPECT_EQ(reihenfolge("?phase=").first, "AN-GESTERN,AN-OHNE,AN-SPAETER");
  EXPECT_EQ(reihenfolge("?phase=faellig").first, "AN-GESTERN");
  EXPECT_EQ(reihenfolge("?phase=abgelehnt").first, "AN-VERLOREN");
  // Newest offer date first.
  EXPECT_EQ(reihenfolge("?phase=alle").first, "AN-VERLOREN,AN-SPAETER,AN-OHNE,AN-GESTERN");
  auto [leer, seite] = reihenfolge("?phase=xyz");
  // An unknown phase selects nothing but still renders the page with status 200.
  EXPECT_EQ(leer, "");
  EXPECT_TRUE(enthaelt(seite, "Keine Angebote in dieser Auswahl."));
  EXPECT_TRUE(enthaelt(seite, "Preis zu hoch"));  // the statistics cover the whole period

  // 1999 and 2101 lie just outside the accepted range and show the current year, while 2024 is
  // taken as given.
  const std::string jahr = nvHeute().substr(0, 4);
  struct Fall {
    std::string query, von, bis;
  } faelle[] = {{"?year=1999", "01.01." + jahr, "31.12." + jahr},
                {"?year=2101", "01.01." + jahr, "31.12." + jahr},
                {"?year=2024", "01.01.2024", "31.12.2024"}};
  for (const auto& f : faelle) {
    auto a = u.chef.get("/betriebe/offers/follow-up" + f.query);
    EXPECT_TRUE(enthaelt(a.body, f.von + " – " + f.bis)) << f.query;
  }
  // The last twelve months end today.
  const std::string h = nvHeute();
  // Turns 2026-06-10 into 10.06.2026, the form in which the page prints the period.
  const std::string heuteDE = h.substr(8, 2) + "." + h.substr(5, 2) + "." + h.substr(0, 4);
  EXPECT_TRUE(enthaelt(u.chef.get("/betriebe/offers/follow-up?year=").body, " – " + heuteDE));
  // The offers are dated a few days back, so a period of 2024 leaves the list empty: the year
  // limits the rows and not just the heading.
  EXPECT_EQ(reihenfolge("?year=2024").first, "");
}

}  // namespace
}  // namespace kh::web
