// The per-diem page through the router: a three-day trip suggested,
// adopted at the fixed allowances whatever the form says, booked with its
// German total, exported; other businesses' appointments and entries
// refused.
#include <gtest/gtest.h>

#include "betriebe/stamm/zugriff.h"
#include "common/uhr.h"
#include "finance/ledger_testbasis.h"
#include "testutil/datenbank.h"
#include "web/belege/beleg_testbasis.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::datenbankName;
using testbasis::Browser;
using testbasis::formular;

// Seeded state of both tests: the ids of the businesses "a" and "b", and a browser signed in as
// "chef", a user with every right.
struct TagegeldStand : testbasis::Umgebung {
  int64_t a = 0, b = 0;
  Browser chef{*this};
  // The move to MariaDB has to come first, so that the seeding and the id lookups run on the
  // database the test then uses.
  explicit TagegeldStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_tagegeld");
    finance::testbasis::prepare(db);
    a = db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'").get<int64_t>(0);
    b = db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'b'").get<int64_t>(0);
    benutzer("chef", R"({"*":true})");
    // Checked with EXPECT because gtest's ASSERT macros cannot be used in a constructor. A 303 is
    // the answer to a successful sign-in.
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
  // Inserts an appointment marked as travel and returns its id, the first part of a "pick[]"
  // value.
  int64_t termin(int64_t betrieb, const std::string& titel, const std::string& start, const std::string& ende) {
    return db
        .exec("INSERT INTO `erp_appointments` (`betrieb_id`, `title`, `start_at`, `end_at`, `has_travel`) VALUES "
              "(?, ?, ?, ?, 1)",
              {betrieb, titel, start, ende})
        .lastInsertId;
  }
  // The address a redirect is expected to start with. It names the same range that post() sends,
  // so a test only appends the message it expects.
  std::string ziel(int64_t betrieb) {
    return "/calendar/per-diems?betrieb=" + std::to_string(betrieb) + "&from=2026-01-01&to=2026-12-31";
  }
  Antwort post(Browser& br, const std::string& pfad, int64_t betrieb,
               std::vector<std::pair<std::string, std::string>> felder) {
    // Puts the business and the year's range in front of the caller's fields, so that each post
    // carries the filter that ziel() expects back.
    felder.insert(felder.begin(), {{"betrieb_id", std::to_string(betrieb)}, {"from", "2026-01-01"}, {"to", "2026-12-31"}});
    return br.postForm(pfad, formular(felder));
  }
};

class Tagegeldseite : public AufBeidenDatenbanken<TagegeldStand> {};

// Follows one trip through the whole page. The steps build on each other: the adopted rows are the
// ones booked, and the booked tab is read after that.
TEST_P(Tagegeldseite, ReiseUebernehmenBuchenUndAusgeben) {
  // The clock is fixed because the first page request and the exports send no range. The file
  // names below show the year 2026 taken in its place.
  uhr::FesteZeit zeit("2026-05-04 08:00:00");
  TagegeldStand& s = stand();
  // Three travel days: the first and the last count as partial at 14.00 each, the day between as
  // full at 28.00, together 56.00.
  const int64_t t = s.termin(s.a, "Messe Nürnberg", "2026-03-02 10:00:00", "2026-03-04 15:00:00");
  auto seite = s.chef.get("/calendar/per-diems?betrieb=" + std::to_string(s.a));
  ASSERT_EQ(seite.status, 200);
  const std::string id = std::to_string(t);
  // The value of a suggestion joins the appointment id, day, rate type and two amounts with "|".
  EXPECT_TRUE(enthaelt(seite.body, "value=\"" + id + "|2026-03-03|full|28.00|24.00\""));
  EXPECT_TRUE(enthaelt(seite.body, "Messe Nürnberg"));

  // A value with a forged amount still gives the allowance of its day.
  auto r = s.post(s.chef, "/calendar/per-diems/adopt", s.a,
                  {{"pick[]", id + "|2026-03-02|full|999.00|24.00"},
                   {"pick[]", id + "|2026-03-03|full|28.00|24.00"},
                   {"pick[]", id + "|2026-03-04|partial|14.00|15.00"},
                   {"pick[]", id + "|2026-03-04"}});
  // Four picks go in and three are adopted: the last one stops after the date and adds nothing to
  // the count.
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.ziel(), s.ziel(s.a) + "&success=3+Verpflegungspauschale%28n%29+%C3%BCbernommen.");
  // The first pick claims a full day at 999.00 for the day of departure, yet 14 is stored for it:
  // 14 + 28 + 14 = 56.
  EXPECT_DOUBLE_EQ(testutil::zahl(s.db, "SELECT SUM(`amount`) FROM `betrieb_per_diems`"), 56);
  // The day is already stored, so adopting it again ends in a warning instead of a second row.
  r = s.post(s.chef, "/calendar/per-diems/adopt", s.a, {{"pick[]", id + "|2026-03-02|partial|14.00|14.00"}});
  EXPECT_TRUE(enthaelt(r.ziel(), "&warning=Es+wurde+nichts+%C3%BCbernommen")) << r.ziel();

  seite = s.chef.get(s.ziel(s.a) + "&pdtab=entries");
  EXPECT_TRUE(enthaelt(seite.body, "name=\"ids[]\""));
  EXPECT_TRUE(enthaelt(seite.body, "<div class=\"card-header\">Offene Pauschalen</div>"));
  std::vector<std::pair<std::string, std::string>> ids;
  for (const auto& row : s.db.query("SELECT `id` FROM `betrieb_per_diems`"))
    ids.push_back({"ids[]", std::to_string(row.get<int64_t>(0))});
  // An id that is no number goes along with the three real ones. The booking still counts three
  // days.
  ids.push_back({"ids[]", "kein"});
  r = s.post(s.chef, "/calendar/per-diems/book", s.a, ids);
  // The query is form-encoded: "56%2C00+%E2%82%AC" reads "56,00 €".
  EXPECT_EQ(r.ziel(), s.ziel(s.a) + "&success=3+Reisetag%28e%29+%C3%BCber+56%2C00+%E2%82%AC+als+Betriebsausgabe+gebucht.");
  // The three days become one booking over their sum, not one booking each.
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `bookings` WHERE `amount` = 56"), 1);
  seite = s.chef.get(s.ziel(s.a) + "&pdtab=booked");
  EXPECT_TRUE(enthaelt(seite.body, "<div class=\"card-header\">Gebuchte Pauschalen</div>"));
  // Without any "ids[]" the answer is the error about the empty selection.
  r = s.post(s.chef, "/calendar/per-diems/book", s.a, {});
  EXPECT_EQ(r.ziel(), s.ziel(s.a) + "&error=keine+Eintr%C3%A4ge+ausgew%C3%A4hlt");

  auto ods = s.chef.get("/calendar/per-diems/export.ods?betrieb=" + std::to_string(s.a) + "&pdtab=booked");
  EXPECT_EQ(ods.status, 200);
  EXPECT_EQ(ods.header.get("Content-Type"), "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_EQ(ods.header.get("Content-Disposition"),
            "attachment; filename=\"verpflegungsmehraufwand_booked_2026-01-01_2026-12-31.ods\"");
  EXPECT_EQ(ods.header.get("Cache-Control"), "no-store");
  // An ODS file is a ZIP archive, and those begin with "PK".
  EXPECT_TRUE(ods.body.starts_with("PK"));
  // An unknown tab name falls back to the suggestions, as the file name shows.
  auto pdf = s.chef.get("/calendar/per-diems/export.pdf?betrieb=" + std::to_string(s.a) + "&pdtab=irgendwas");
  EXPECT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header.get("Content-Disposition"),
            "attachment; filename=\"verpflegungsmehraufwand_suggestions_2026-01-01_2026-12-31.pdf\"");
  EXPECT_TRUE(pdf.body.starts_with("%PDF-"));
}

// Covers two things: the thousands separator in the booked total, and a user limited to business
// "a" who names things of business "b".
TEST_P(Tagegeldseite, SummeAbTausendDeutschUndFremdeBetriebe) {
  uhr::FesteZeit zeit("2026-05-04 08:00:00");
  TagegeldStand& s = stand();
  // Both rows fall on the same day and are inserted directly, since only their sum of 1234.50
  // matters here.
  for (double betrag : {1000.0, 234.5})
    s.db.exec("INSERT INTO `betrieb_per_diems` (`betrieb_id`, `traveler_type`, `travel_date`, `rate_type`, `amount`) "
              "VALUES (?, 'unternehmer', '2026-04-01', 'partial', ?)",
              {s.a, betrag});
  const int64_t fremdeZeile =
      s.db.exec("INSERT INTO `betrieb_per_diems` (`betrieb_id`, `traveler_type`, `travel_date`, `rate_type`, `amount`) "
                "VALUES (?, 'unternehmer', '2026-04-02', 'partial', 14)",
                {s.b})
          .lastInsertId;
  const int64_t fremderTermin = s.termin(s.b, "Fremd", "2026-04-07 06:00:00", "2026-04-07 18:00:00");

  // The user has every right but only business "a", so the refusals below come from the business
  // and not from a missing right.
  const int64_t eigen = s.benutzer("eigen", R"({"*":true})");
  betriebe::SetUserBetriebIDs(s.db, eigen, {s.a});
  Browser e(s);
  ASSERT_EQ(e.anmelden("eigen").status, 303);
  // Naming the other business itself is refused with 403, for the post as for the page and the
  // export.
  EXPECT_EQ(s.post(e, "/calendar/per-diems/adopt", s.b, {}).status, 403);
  EXPECT_EQ(e.get("/calendar/per-diems?betrieb=" + std::to_string(s.b)).status, 403);
  EXPECT_EQ(e.get("/calendar/per-diems/export.ods?betrieb=" + std::to_string(s.b)).status, 403);
  // Another business's appointment and entry named under the own business.
  auto r = s.post(e, "/calendar/per-diems/adopt", s.a,
                  {{"pick[]", std::to_string(fremderTermin) + "|2026-04-07|partial|14.00|12.00"}});
  EXPECT_TRUE(enthaelt(r.ziel(), "&warning=")) << r.ziel();
  r = s.post(e, "/calendar/per-diems/delete", s.a, {{"delete_id", std::to_string(fremdeZeile)}});
  EXPECT_EQ(r.ziel(), s.ziel(s.a) + "&error=Eintrag+nicht+gefunden");
  r = s.post(e, "/calendar/per-diems/book", s.a, {{"ids[]", std::to_string(fremdeZeile)}});
  EXPECT_TRUE(enthaelt(r.ziel(), "&error=")) << r.ziel();
  // None of the refused requests left a trace: no booking, and still the two rows of "a" and the
  // one of "b".
  EXPECT_EQ(testutil::zeilen(s.db, "bookings"), 0);
  EXPECT_EQ(testutil::zeilen(s.db, "betrieb_per_diems"), 3);

  std::vector<std::pair<std::string, std::string>> ids;
  for (const auto& row : s.db.query("SELECT `id` FROM `betrieb_per_diems` WHERE `betrieb_id` = ?", {s.a}))
    ids.push_back({"ids[]", std::to_string(row.get<int64_t>(0))});
  r = s.post(e, "/calendar/per-diems/book", s.a, ids);
  // 1000 + 234.5 is written the German way as "1.234,50", with "%2C" for the comma.
  EXPECT_EQ(r.ziel(), s.ziel(s.a) + "&success=2+Reisetag%28e%29+%C3%BCber+1.234%2C50+%E2%82%AC+als+Betriebsausgabe+gebucht.");
}

// Runs both tests once for each parameter value, which selects the database.
INSTANTIATE_TEST_SUITE_P(Datenbanken, Tagegeldseite, ::testing::Values(false, true), datenbankName);

}  // namespace
}  // namespace kh::web
