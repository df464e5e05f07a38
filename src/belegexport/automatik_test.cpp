/*
 * Checks the timed and the instant hand-over against fixed points in time. The first test asks
 * only for decisions (due or not, which period, which marker) on profiles built in memory. The
 * others drive BelegUebergabeAutomatik and ProfilLauf on a test database, with the mail sender in
 * Umgebung replaced by a lambda that records, throws or does nothing. Later steps of a test build
 * on the rows and markers that earlier ones left, so their order matters.
 */
#include "belegexport/automatik.h"

#include <gtest/gtest.h>

#include <ctime>

#include "belegexport/belege_testbasis.h"
#include "common/strings.h"
#include "common/uhr.h"

namespace kh::belegexport {
namespace {

// The instant of a wall-clock time of the business zone.
Zeit ortszeitPunkt(int j, int m, int t, int h, int min) {
  // std::tm counts years from 1900 and months from 0, so April 2026 becomes 126 and 3.
  std::tm x{};
  x.tm_year = j - 1900;
  x.tm_mon = m - 1;
  x.tm_mday = t;
  x.tm_hour = h;
  x.tm_min = min;
  return uhr::ausLokal(x);
}

TEST(Automatik, Faelligkeit) {
  Profil p;
  p.Aktiv = p.Automatik = true;
  p.Tag = 5;
  p.Uhrzeit = "06:30";
  EXPECT_FALSE(autoFaellig(ortszeitPunkt(2026, 4, 5, 6, 29), p));
  EXPECT_TRUE(autoFaellig(ortszeitPunkt(2026, 4, 5, 6, 30), p));
  // The profile stays due after its day, even at 01:00 and so before its time of day, until the
  // marker of the month is set.
  EXPECT_TRUE(autoFaellig(ortszeitPunkt(2026, 4, 20, 1, 0), p));
  p.LetzterAutoMonat = "2026-04";
  EXPECT_FALSE(autoFaellig(ortszeitPunkt(2026, 4, 20, 1, 0), p));
  // 25 is no valid hour. The marker is cleared as well, so that the time alone keeps the profile
  // from being due.
  p.Uhrzeit = "25:00";
  p.LetzterAutoMonat.clear();
  EXPECT_FALSE(autoFaellig(ortszeitPunkt(2026, 4, 20, 1, 0), p));

  Profil w = p;
  w.Uhrzeit = "06:30";
  w.Intervall = "woche";
  // Weekdays count from Monday as 1, so 7 is Sunday.
  w.Wochentag = 7;
  w.Rueckblick = 0;
  EXPECT_FALSE(autoFaellig(ortszeitPunkt(2026, 1, 10, 23, 0), w));  // Saturday
  EXPECT_TRUE(autoFaellig(ortszeitPunkt(2026, 1, 11, 6, 30), w));   // Sunday
  // A weekly run takes the whole week before its own: on Monday 5 January that is 29 December to 4
  // January, across the turn of the year.
  Auswahl a = AutoAuswahl(ortszeitPunkt(2026, 1, 5, 8, 0), w);
  EXPECT_EQ(a.Zeitraum, "woche");
  EXPECT_EQ(a.VonTag, "2025-12-29");
  EXPECT_EQ(a.BisTag, "2026-01-04");
  // The marker names the week of the run, not the week handed over. 1 January 2026 is a Thursday,
  // so ISO week 1 ends on 4 January and the 5th lies in week 2.
  EXPECT_EQ(AutoVermerk(ortszeitPunkt(2026, 1, 5, 8, 0), w), "2026-W02");
  // Sunday 23:30 UTC is Monday 00:30 in Berlin: the new week has begun.
  const Zeit montagFrueh = std::chrono::sys_days{std::chrono::year{2026} / 1 / 4} + std::chrono::minutes{23 * 60 + 30};
  EXPECT_EQ(AutoVermerk(montagFrueh, w), "2026-W02");
  EXPECT_EQ(AutoAuswahl(montagFrueh, w).BisTag, "2026-01-04");

  Profil r = p;
  r.NurNeue = true;
  r.Rueckblick = 2;
  // The period ends with the month before the run, and the look-back of 2 reaches two months
  // further: April gives January to March.
  EXPECT_EQ(AutoZeitraum(ortszeitPunkt(2026, 4, 10, 8, 0), r),
            std::make_pair(std::string("2026-01"), std::string("2026-03")));

  // A failed run pauses the profile for 15 minutes.
  Profil f = p;
  // The copy still carries "25:00", which would keep it from being due whatever the pause says.
  f.Uhrzeit = "06:30";
  f.LetztesErgebnis = "Fehler (automatisch): Verbindung";
  f.LetzterLauf = "2026-04-05 07:00:00";
  EXPECT_FALSE(autoFaellig(ortszeitPunkt(2026, 4, 5, 7, 5), f));
  EXPECT_TRUE(autoFaellig(ortszeitPunkt(2026, 4, 5, 7, 20), f));
}

// Thirty receipts meet a limit of 25 per run: the first run leaves five and says so, the second
// sends them, and after that nothing is due.
TEST(Automatik, SofortUebergabeInTeilenVon25) {
  testbasis::Belege t;
  Profil p = t.profil("email");
  p.Sofort = true;
  // With no start given, ProfilSpeichern would enter the current time. A fixed start before the
  // receipts keeps the result independent of the day the test runs.
  p.SofortSeit = "2026-03-01 00:00:00";
  // The run is given the database and no profile, so the changes to p must be stored first.
  ProfilSpeichern(t.db, "", p, std::nullopt, false);
  for (int i = 1; i <= 30; ++i) t.rechnung("RE-" + std::to_string(100 + i), "2026-03-02");
  // Receipts without a file take no place among the 25.
  for (int i = 1; i <= 3; ++i) t.eingang("ER-" + std::to_string(i), "2026-03-03", false, "2026-03-03 09:00:00");

  std::vector<std::string> gesendet;
  Umgebung u{t.db, "", t.uploads.path().string()};
  u.Mail = [&](const std::string& an, const std::string&, const std::string&, const std::string& name,
               const std::string&) { gesendet.push_back(an + " " + name); };
  Zeit jetzt = ortszeitPunkt(2026, 3, 10, 12, 0);
  EXPECT_EQ(SofortOffen(t.db, p), 30);
  EXPECT_TRUE(Faellig(t.db, jetzt));
  auto [text, ok] = BelegUebergabeAutomatik(u, jetzt);
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(gesendet.size(), 25u);
  EXPECT_NE(text.find("5 weitere Belege folgen beim nächsten Lauf."), std::string::npos) << text;
  EXPECT_NE(text.find("3 Eingangsrechnung(en) ohne Belegdatei werden nicht übertragen: ER-1, ER-2, ER-3"),
            std::string::npos)
      << text;
  EXPECT_EQ(SofortOffen(t.db, p), 5);
  // The same instant again: receipts already handed over are not repeated, so the total is 30 and
  // not 50.
  std::tie(text, ok) = BelegUebergabeAutomatik(u, jetzt);
  EXPECT_EQ(gesendet.size(), 30u);
  EXPECT_EQ(SofortOffen(t.db, p), 0);
  EXPECT_FALSE(Faellig(t.db, jetzt));
  std::tie(text, ok) = BelegUebergabeAutomatik(u, jetzt);
  EXPECT_EQ(text, "=== Belegübergabe an den Steuerberater ===\nKein Profil fällig.\n");
}

// A month whose run failed must stay open for another try, so the marker may be written only after
// a success.
TEST(Automatik, FehlgeschlagenerLaufSetztKeineMarke) {
  testbasis::Belege t;
  t.rechnung("RE-1", "2026-03-02");
  Profil p = t.profil("email");
  p.Automatik = true;
  ProfilSpeichern(t.db, "", p, std::nullopt, false);
  Umgebung u{t.db, "", t.uploads.path().string()};
  u.Mail = [](const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) {
    throw Error("SMTP: Verbindung abgelehnt");
  };
  Zeit jetzt = ortszeitPunkt(2026, 4, 6, 8, 0);
  auto [text, ok] = BelegUebergabeAutomatik(u, jetzt);
  EXPECT_FALSE(ok);
  Profil nach = ProfilLaden(t.db, p.ID);
  EXPECT_EQ(nach.LetzterAutoMonat, "");
  EXPECT_TRUE(startsWith(nach.LetztesErgebnis, "Fehler (automatisch) Januar 2026 bis März 2026: 0 Beleg(e), 0 Datei(en), 1 Fehler"))
      << nach.LetztesErgebnis;

  u.Mail = [](const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) {};
  // Paused right after the failure (its time is now), due again later.
  std::tie(text, ok) = BelegUebergabeAutomatik(u, std::chrono::system_clock::now());
  EXPECT_NE(text.find("Kein Profil fällig."), std::string::npos) << text;
  // The failed run was stamped with the real clock, while the test works with 6 April 2026. Moving
  // the stamp to an hour before jetzt puts it beyond the pause.
  t.db.exec("UPDATE `tax_advisor_transfers` SET `last_run_at` = '2026-04-06 07:00:00' WHERE `id` = ?", {p.ID});
  std::tie(text, ok) = BelegUebergabeAutomatik(u, jetzt);
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(ProfilLaden(t.db, p.ID).LetzterAutoMonat, "2026-04");
}

// A profile whose business is gone fails with the business missing; an
// unreadable business table keeps its cause; a switched-off profile fails
// before any business is looked at.
TEST(Automatik, ProfillaufOhneBetrieb) {
  testbasis::Belege t;
  Umgebung u{t.db, "", t.uploads.path().string()};
  u.Mail = [](const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) {};
  Profil fehlt = t.profil("email");
  fehlt.BetriebID = 987654;
  // The copy has both faults, the missing business and the switch turned off, so the message shows
  // which check comes first.
  Profil aus = fehlt;
  aus.Aktiv = false;
  auto fehler = [&](const Profil& p) {
    try {
      ProfilLauf(u, p, Bestand{});
    } catch (const Error& e) {
      return std::string(errorKind(e) == ErrorKind::NotFound ? "[nicht gefunden] " : "") + e.what();
    }
    return std::string("kein Fehler");
  };
  EXPECT_EQ(fehler(fehlt), "[nicht gefunden] Betrieb nicht gefunden");
  EXPECT_EQ(fehler(aus), "das Profil ist ausgeschaltet");
  Profil eigener = t.profil("email");
  // Renaming the table makes the query itself fail instead of finding no row. This has to come
  // last, since no business can be read afterwards.
  t.db.exec("ALTER TABLE `betriebe` RENAME TO `betriebe_weg`");
  std::string kaputt = fehler(eigener);
  EXPECT_TRUE(startsWith(kaputt, "Betrieb laden: ")) << kaputt;
}

}  // namespace
}  // namespace kh::belegexport
