// Per-diem allowances from the calendar on both engines: the travel days of
// a trip, the suggestions of a period, adoption that takes only the
// business's own suggestions at their fixed allowance, deletion, and the
// rows and sums of the views.
#include <gtest/gtest.h>

#include <thread>

#include "finance/anlagen/tagegeld.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"

namespace kh::finance {
namespace {

using testbasis::errorOf;
using testbasis::Ledger;
using testutil::zahl;

// Needs no database: each case gives a trip and the exact days expected from it, and an empty list
// means that the trip earns no allowance.
TEST(Reisetage, TageEinerReise) {
  struct Fall {
    std::string start, ende;
    bool ganztags;
    std::vector<std::string> want;  // "date type hours amount assumed"
  };
  // Turns each day into one line of text, so a failed comparison shows the differing day in
  // readable form.
  auto text = [](const std::vector<PerDiemDay>& tage) {
    std::vector<std::string> out;
    char b[96];
    for (const auto& t : tage) {
      std::snprintf(b, sizeof b, "%s %s %.2f %.0f %d", t.Date.c_str(), t.Type.c_str(), t.Hours, t.Amount,
                    int(t.Assumed));
      out.push_back(b);
    }
    return out;
  };
  // Exactly 8 hours earn nothing, while 8:01 gives 8.02 hours and 14 €. The three-day trip counts
  // 14 hours from 10:00 to midnight, a full day, then 15 hours up to 15:00. The night trip of 7
  // hours in total earns nothing on either date. An all-day entry without an end has 24 assumed
  // hours yet stays partial, and an end before the start gives no days.
  for (const Fall& f : std::vector<Fall>{
           {"2026-03-02 08:00:00", "2026-03-02 16:00:00", false, {}},
           {"2026-03-02 08:00:00", "2026-03-02 16:01:00", false, {"2026-03-02 partial 8.02 14 0"}},
           {"2026-03-02 10:00:00",
            "2026-03-04 15:00:00",
            false,
            {"2026-03-02 partial 14.00 14 0", "2026-03-03 full 24.00 28 0", "2026-03-04 partial 15.00 14 0"}},
           {"2026-03-02 22:00:00", "2026-03-03 05:00:00", false, {}},
           {"2026-03-02", "", true, {"2026-03-02 partial 24.00 14 1"}},
           {"2026-03-02 12:00:00", "2026-03-02 09:00:00", false, {}},
       })
    EXPECT_EQ(text(PerDiemsForTrip(f.start, f.ende, !f.ende.empty(), f.ganztags)), f.want) << f.start;
  EXPECT_EQ(errorOf([] { PerDiemsForTrip("gestern", "", false, false); }), "ungültiger Start-Zeitpunkt: gestern");
  // The start is valid here, so the error must come from the end, whose month 13 does not exist.
  EXPECT_EQ(errorOf([] { PerDiemsForTrip("2026-03-02 08:00:00", "2026-13-01", true, false); }),
            "ungültiger End-Zeitpunkt: 2026-13-01");
}

// The parameter selects the engine, true for MariaDB and false for SQLite. Every test gets a new
// ledger with two businesses, so that entries of b can show what a must not reach.
class Tagegeld : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      KH_REQUIRE_MARIADB(srv);
      (void)srv;
    }
    l = std::make_unique<Ledger>(GetParam());
    a = l->betrieb("a");
    b = l->betrieb("b");
  }
  // Inserts an appointment and returns its id. A business of 0 and an empty place or end are
  // stored as NULL, which is how a test creates an appointment of no business.
  int64_t termin(int64_t betrieb, const std::string& titel, const std::string& start, const std::string& ende,
                 bool reise = true, const std::string& ort = "", const std::string& status = "planned") {
    return l->db
        .exec("INSERT INTO `erp_appointments` (`betrieb_id`, `title`, `location`, `start_at`, `end_at`, "
              "`has_travel`, `status`) VALUES (?, ?, ?, ?, ?, ?, ?)",
              {betrieb > 0 ? db::Value(betrieb) : db::Value(), titel, ort.empty() ? db::Value() : db::Value(ort),
               start, ende.empty() ? db::Value() : db::Value(ende), reise ? 1 : 0, status})
        .lastInsertId;
  }
  std::unique_ptr<Ledger> l;
  int64_t a = 0, b = 0;
};

// Follows the entries through their whole life: suggested, adopted, listed as open, booked and
// then protected from deletion. The steps build on each other, so their order matters.
TEST_P(Tagegeld, VorschlaegeUebernehmenNurEigeneZumFestenSatz) {
  const int64_t messe = termin(a, "Messe Leipzig", "2026-03-02 10:00:00", "2026-03-04 15:00:00");
  const int64_t fremd = termin(b, "Fremde Reise", "2026-03-10 06:00:00", "2026-03-10 18:00:00");
  termin(a, "Abgesagt", "2026-03-11 06:00:00", "2026-03-11 18:00:00", true, "", "cancelled");
  termin(a, "Büro", "2026-03-12 06:00:00", "2026-03-12 18:00:00", false);
  termin(0, "Ohne Betrieb", "2026-03-13 06:00:00", "2026-03-13 18:00:00", false, "Hamburg");
  auto v = PerDiemSuggestions(l->db, a, "2026-03-01", "2026-03-31");
  // Three days come from the trip to Leipzig and one from the appointment in Hamburg, which has no
  // travel but a location. The other business's trip, the cancelled one and the office day with
  // neither travel nor location are left out.
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].Reason, "Anfahrt");
  EXPECT_EQ(v[3].Title, "Ohne Betrieb");
  EXPECT_EQ(v[3].Reason, "Standort");

  // Amount, type and hours from the browser are not taken; another
  // business's appointment and a day the trip does not have are skipped.
  std::vector<AdoptPerDiemInput> wahl = {
      {messe, "2026-03-02", "full", 9999, 99, "unternehmer", "Name bleibt weg", ""},
      {messe, "2026-03-03", "full", 28, 24, "arbeitnehmer", " Jana ", "Aufbau"},
      {messe, "2026-03-04", "partial", 14, 15, "", "", ""},
      {messe, "2026-03-05", "partial", 14, 15, "", "", ""},
      {fremd, "2026-03-10", "partial", 14, 12, "", "", ""},
  };
  // The three days of the trip are written. 5 March lies after its end, and the last choice
  // belongs to business b.
  EXPECT_EQ(AdoptPerDiems(l->db, a, 0, wahl), 3);
  EXPECT_EQ(AdoptPerDiems(l->db, a, 0, wahl), 0) << "schon erfasst";
  auto rows = l->db.query("SELECT `travel_date`, `rate_type`, `amount`, `absence_hours`, `traveler_type`, "
                          "`traveler_name` FROM `betrieb_per_diems` ORDER BY `travel_date`");
  ASSERT_EQ(rows.size(), 3u);
  // The input asked for a full day at 9999 € and 99 hours. Stored are the values of the
  // appointment: 10:00 to midnight is 14 hours, a partial day at 14 €.
  EXPECT_EQ(rows[0].get<std::string>(1), "partial");
  EXPECT_DOUBLE_EQ(rows[0].get<double>(2), 14);
  EXPECT_DOUBLE_EQ(rows[0].get<double>(3), 14);
  // The name given with an "unternehmer" entry is not kept, whereas the employee's name below is
  // stored without its surrounding spaces.
  EXPECT_FALSE(rows[0].opt<std::string>(5));
  EXPECT_EQ(rows[1].get<std::string>(4), "arbeitnehmer");
  EXPECT_EQ(rows[1].get<std::string>(5), "Jana");
  // The three captured days are no longer suggested, which leaves only Hamburg.
  EXPECT_EQ(PerDiemSuggestions(l->db, a, "2026-03-01", "2026-03-31").size(), 1u);

  // The lower-case search word must find "Messe Leipzig", and the sum is 14 + 28 + 14 = 56.
  auto offen = PerDiemFiltered(l->db, a, "2026-03-01", "2026-03-31", "leipzig", "entries");
  EXPECT_EQ(offen.Rows.size(), 3u);
  EXPECT_DOUBLE_EQ(offen.OpenSum, 56);
  EXPECT_EQ(offen.Rows[0].TravelDate, "2026-03-02");
  EXPECT_EQ(PerDiemFiltered(l->db, a, "2026-03-01", "2026-03-31", "leipzig", "entries", true).Rows[0].TravelDate,
            "2026-03-04");
  // An unknown view key falls back to the suggestions, and the upper-case word matches the
  // location.
  auto vorschlag = PerDiemFiltered(l->db, a, "2026-03-01", "2026-03-31", "HAMBURG", "unbekannt");
  ASSERT_EQ(vorschlag.Rows.size(), 1u);
  // Rows of the suggestions view carry the reason in TravelerName.
  EXPECT_EQ(vorschlag.Rows[0].TravelerName, "Standort");

  // Booked rows move to the other view; a booked entry is not deleted.
  std::vector<int64_t> ids;
  for (const auto& e : offen.Rows) ids.push_back(e.ID);
  // The owner's counter account is passed as 0, so BookPerDiems has to find it itself; the
  // employees' account is given.
  auto buchung = BookPerDiems(l->db, a, 0, ids, 0, "2026-03-31", l->konto("1200"));
  EXPECT_EQ(buchung.Tage, 3);
  EXPECT_DOUBLE_EQ(buchung.Summe, 56);
  auto gebucht = PerDiemFiltered(l->db, a, "2026-03-01", "2026-03-31", "", "booked");
  EXPECT_EQ(gebucht.Rows.size(), 3u);
  EXPECT_DOUBLE_EQ(gebucht.BookedSum, 56);
  EXPECT_FALSE(gebucht.Rows[0].BookingNumber.empty());
  EXPECT_EQ(errorOf([&] { DeletePerDiem(l->db, a, ids[0]); }),
            "bereits gebuchte Pauschalen können nicht gelöscht werden – bitte die Buchung stornieren");
  // The entry is booked as well, yet business b is told that it does not exist: ownership is
  // decided before the booking state.
  EXPECT_EQ(errorOf([&] { DeletePerDiem(l->db, b, ids[0]); }), "Eintrag nicht gefunden");
}

// Six threads adopt the same day at once. Exactly one may report a written row, and the table must
// hold a single entry.
TEST_P(Tagegeld, ZweiGleichzeitigeUebernahmenErfassenEinmal) {
  const int64_t t = termin(a, "Baustelle", "2026-04-07 06:00:00", "2026-04-07 18:00:00");
  std::atomic<int> summe{0};
  std::vector<std::thread> th;
  for (int i = 0; i < 6; ++i)
    th.emplace_back([&] { summe += AdoptPerDiems(l->db, a, 0, {{t, "2026-04-07", "partial", 14, 12, "", "", ""}}); });
  // The total is final only after every thread has been joined.
  for (auto& x : th) x.join();
  EXPECT_EQ(summe.load(), 1);
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `betrieb_per_diems`"), 1);
}

// The ledger's posting of per-diem groups refuses bad groups and an entry
// that is not open for the business; a refused run leaves no row.
TEST_P(Tagegeld, BuchungsgruppenPruefen) {
  // Writes an open entry of 14 € straight into the table, so the test depends on neither
  // appointments nor adoption.
  auto eintrag = [&](int64_t betrieb) {
    return l->db
        .exec("INSERT INTO `betrieb_per_diems` (`betrieb_id`, `traveler_type`, `travel_date`, `rate_type`, `amount`) "
              "VALUES (?, 'unternehmer', '2026-03-02', 'partial', 14)",
              {betrieb})
        .lastInsertId;
  };
  const int64_t eigen = eintrag(a), fremd = eintrag(b);
  const int64_t aufwand = l->konto("4674"), privat = l->konto("1890");
  // The second list mixes in an entry of business b, while the posting below runs for a.
  const std::vector<int64_t> nurEigen{eigen}, mitFremd{eigen, fremd};
  // The values of a group are expense account, counter account, entry ids, description and total.
  // After the empty list, four cases each spoil one of these. The mixed list then fails on the
  // foreign entry, and the last case fails only in the ledger, because both accounts are the same.
  struct Fall {
    std::vector<PerDiemBookingGroup> gruppen;
    std::string fehler;
  } faelle[] = {
      {{}, "keine Buchungsgruppen vorhanden"},
      {{{0, privat, nurEigen, "x", 14}}, "ungültige Verpflegungsmehraufwand-Buchungsgruppe"},
      {{{aufwand, 0, nurEigen, "x", 14}}, "ungültige Verpflegungsmehraufwand-Buchungsgruppe"},
      {{{aufwand, privat, {}, "x", 14}}, "ungültige Verpflegungsmehraufwand-Buchungsgruppe"},
      {{{aufwand, privat, nurEigen, "x", 0}}, "ungültige Verpflegungsmehraufwand-Buchungsgruppe"},
      {{{aufwand, privat, mitFremd, "x", 28}}, "mindestens ein Reisetag wurde zwischenzeitlich bereits gebucht"},
      {{{aufwand, aufwand, nurEigen, "x", 14}},
       "Buchung konnte nicht erstellt werden: Soll- und Habenkonto dürfen nicht identisch sein"},
  };
  // Taken after the setup, so each refused case can be compared with the same starting count.
  const int64_t vorher = l->count();
  for (const auto& f : faelle) {
    // The commit is part of the checked call: a group accepted by mistake would be stored and
    // would also show up in the count below.
    EXPECT_EQ(errorOf([&] {
                auto tx = l->db.begin();
                BookingRepository(l->db).CreatePerDiemBookingsTx(tx, a, "2026-03-31", 0, f.gruppen);
                tx.commit();
              }),
              f.fehler);
    EXPECT_EQ(l->count(), vorher) << f.fehler;
  }
  // The own entry of the mixed case must be free of a link too, not just the foreign one.
  EXPECT_EQ(zahl(l->db, "SELECT COUNT(*) FROM `betrieb_per_diems` WHERE `booking_id` IS NOT NULL"), 0);
}

// Runs each Tagegeld test once per engine; the name generator makes the engine visible in the test
// name.
INSTANTIATE_TEST_SUITE_P(Datenbanken, Tagegeld, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MariaDB" : "SQLite"; });

}  // namespace
}  // namespace kh::finance
