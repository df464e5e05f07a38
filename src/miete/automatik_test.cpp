// The daily automatic rental billing: schedule dates and period ends, the
// settings with their recomputed last run, and runs over contracts of every
// billing mode against a real database of each engine.
#include <gtest/gtest.h>

#include "betriebe/belege/belege_testbasis.h"
#include "common/uhr.h"
#include "miete/miete.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

namespace kh::miete {
namespace {

// Checks the billing calendar by itself and then drives the daily run through a whole scenario.
// The date test fixes the rule the scenario rests on: a schedule date is the latest one on or
// before the given day, and a period end lies strictly before it, so Sunday 2026-03-15 still
// yields 2026-03-08. The scenario runs once for each engine on a fresh database; its steps build
// on each other, since the settings saved first decide what the first run bills, and that run
// decides what the next ones still find.
TEST(MieteAutomatik, TermineUndPeriodenenden) {
  EXPECT_EQ(Termin("weekly", 1, "2026-03-11"), "2026-03-09");
  EXPECT_EQ(Termin("weekly", 3, "2026-03-11"), "2026-03-11");
  EXPECT_EQ(Termin("weekly", 4, "2026-03-11"), "2026-03-05");
  EXPECT_EQ(Termin("monthly", 28, "2026-03-10"), "2026-02-28");
  EXPECT_EQ(Termin("monthly", 28, "2026-03-28"), "2026-03-28");
  EXPECT_EQ(Termin("monthly", 5, "2026-01-03"), "2025-12-05");
  EXPECT_EQ(Termin("monthly", 29, "2026-03-30"), "");
  EXPECT_EQ(Termin("daily", 1, "2026-03-10"), "2026-03-10");
  EXPECT_EQ(Termin("off", 1, "2026-03-10"), "");
  EXPECT_EQ(Termin("weekly", 1, "kein Datum"), "");
  EXPECT_EQ(NaechsterTermin("monthly", 28, "2026-03-28"), "2026-04-28");
  EXPECT_EQ(NaechsterTermin("weekly", 1, "2026-03-09"), "2026-03-16");
  EXPECT_EQ(NaechsterTermin("off", 1, "2026-03-28"), "");
  EXPECT_EQ(vortag("2026-03-01"), "2026-02-28");
  EXPECT_EQ(vortag("bald"), "bald");
  EXPECT_EQ(MonatsendeVormonat("2026-03-15"), "2026-02-28");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(PeriodenendeVorher("weekly", "2026-03-09"), (P{"2026-03-08", "Wochenabrechnung"}));
  EXPECT_EQ(PeriodenendeVorher("weekly", "2026-03-15"), (P{"2026-03-08", "Wochenabrechnung"}));
  EXPECT_EQ(PeriodenendeVorher("quarterly", "2026-05-15"), (P{"2026-03-31", "Quartalsabrechnung"}));
  EXPECT_EQ(PeriodenendeVorher("yearly", "2026-05-15"), (P{"2025-12-31", "Jahresabrechnung"}));
  EXPECT_EQ(PeriodenendeVorher("monthly", "2026-05-15"), (P{"2026-04-30", "Monatsabrechnung"}));
  EXPECT_EQ(PeriodenendeVorher("monthly", "nie"), (P{"", ""}));
}

// A world with one article at 10.00 per day, so the net amounts below are simply days times ten.
// Despite its name, menge holds the article's ID.
struct AutoWelt : betriebe::testbasis::Belegwelt {
  int64_t menge = 0;
  Repository r{db};
  // The comma expression runs Install before the base class is built on the same database; the
  // members, r among them, follow after the base.
  explicit AutoWelt(db::DB d) : Belegwelt((pruefung::Install(d), d)) {
    ArtikelEingabe a;
    a.Artikelnummer = "MIET-0001";
    a.Name = "Bauzaun";
    a.Fuehrung = "quantity";
    a.MengeGesamt = 100;
    menge = r.ArtikelSpeichern(betrieb, 0, a);
    r.TarifSpeichern(menge, 0, {0, 0, "Tag", "day", 10, 1, true, 0});
  }
  // Creates the contract and issues it on its start day, so billable days count from beginn.
  int64_t vertrag(const std::string& beginn, const std::string& modus) {
    VertragKopf k;
    k.KundeID = kunde;
    k.Beginn = beginn;
    k.Abrechnung = modus;
    PositionEingabe p;
    p.ArtikelID = menge;
    const int64_t id = r.VertragAnlegen(betrieb, k, {p}, 0);
    r.Ausgeben(id, beginn);
    return id;
  }
};

// The order matters: the settings block ends with a weekly Monday schedule and a last run of
// 2026-03-02, which leaves Monday 2026-03-09 due for the collective contract.
void automatik(const db::DB& d) {
  AutoWelt w(d);
  Repository& r = w.r;
  {
    uhr::FesteZeit jetzt("2026-03-11 09:00:00");  // Wednesday
    Einstellungen e{w.betrieb};
    e.Takt = "monthly";
    e.Tag = 29;
    EXPECT_EQ(testutil::fehlerText([&] { r.EinstellungenSpeichern(e); }), "bitte einen Tag zwischen 1 und 28 wählen");
    e.Takt = "stündlich";
    EXPECT_EQ(testutil::fehlerText([&] { r.EinstellungenSpeichern(e); }), "ungültiger Takt der Sammelabrechnung");
    e.Takt = "weekly";
    e.Tag = 1;
    e.KautionKontoID = w.konto("8400");
    EXPECT_EQ(testutil::fehlerText([&] { r.EinstellungenSpeichern(e); }),
              "das Kautionskonto muss ein Verbindlichkeitskonto sein (z. B. SKR03 1734, SKR04 3550)");
    // None of the three refused saves may have left a row behind.
    EXPECT_EQ(testutil::zeilen(d, "rental_settings"), 0);
    e.KautionKontoID = 0;
    e.Tag = 3;
    r.EinstellungenSpeichern(e);
    EXPECT_EQ(r.EinstellungenLaden(w.betrieb).LetzterLauf, "");  // today is a schedule date
    // Moving the schedule to Monday puts its latest date, 2026-03-09, in the past; it is entered
    // as done, so a changed schedule does not bill backwards.
    e.Tag = 1;
    r.EinstellungenSpeichern(e);
    EXPECT_EQ(r.EinstellungenLaden(w.betrieb).LetzterLauf, "2026-03-09");
    d.exec("UPDATE `rental_settings` SET `last_auto_run` = '2026-03-02'");
    r.EinstellungenSpeichern(e);  // unchanged schedule keeps the last run
    EXPECT_EQ(r.EinstellungenLaden(w.betrieb).LetzterLauf, "2026-03-02");
  }

  uhr::FesteZeit jetzt("2026-03-11 09:00:00");
  // Billed up to the day before the schedule date of 9 March: 1 to 8 March are eight days, 80.00.
  const int64_t sammel = w.vertrag("2026-03-01", "collective");
  // Cut-off is the end of February: 20 to 28 February are nine days, 90.00.
  const int64_t monat = w.vertrag("2026-02-20", "monthly");
  const int64_t woche = w.vertrag("2026-03-02", "weekly");
  const int64_t spaet = w.vertrag("2026-03-05", "monthly");  // cut-off 28.02. lies before its start
  w.vertrag("2026-03-01", "manual");
  // Returned on 4 March, so three days or 30.00 are billed, although the report names the day of
  // the run as the cut-off.
  const int64_t rueck = w.vertrag("2026-03-02", "on_return");
  r.Zurueckgeben(rueck, {}, "2026-03-04", "", false);

  AutomatikErgebnis e = r.AutomatikLauf(w.repo, "2026-03-11", nullptr);
  // All six contracts are examined, but the manual one and the one starting after its cut-off
  // yield no draft.
  EXPECT_EQ(e.Vorgaenge, 6);
  EXPECT_EQ(e.Entwuerfe, 4);
  EXPECT_TRUE(e.Fehler.empty()) << e.Bericht();
  auto zeile = [&](int64_t v, const std::string& rest) { return r.VertragLaden(v).Nummer + ": " + rest; };
  std::vector<std::string> erwartet = {
      zeile(sammel, "Sammelabrechnung bis 08.03.2026, 80,00 € netto – Rechnungsentwurf"),
      zeile(monat, "Monatsabrechnung bis 28.02.2026, 90,00 € netto – Rechnungsentwurf"),
      zeile(woche, "Wochenabrechnung bis 08.03.2026, 70,00 € netto – Rechnungsentwurf"),
      zeile(rueck, "Schlussabrechnung bis 11.03.2026, 30,00 € netto – Rechnungsentwurf"),
  };
  // Both lists are sorted because the order in which contracts are billed is not part of the
  // check.
  std::sort(erwartet.begin(), erwartet.end());
  std::vector<std::string> hinweise = e.Hinweise;
  std::sort(hinweise.begin(), hinweise.end());
  EXPECT_EQ(hinweise, erwartet);
  // The schedule date is stored, not the day of the run, 11 March.
  EXPECT_EQ(r.EinstellungenLaden(w.betrieb).LetzterLauf, "2026-03-09");
  EXPECT_EQ(r.VertragLaden(spaet).Rechnungen.size(), 0u);

  // The next day nothing is due again, and the report says so.
  e = r.AutomatikLauf(w.repo, "2026-03-12", nullptr);
  EXPECT_EQ(e.Entwuerfe, 0);
  EXPECT_EQ(e.Bericht(),
            "=== Vermietung: automatische Abrechnung ===\nGeprüfte Mietvorgänge: 6\nRechnungen erzeugt: 0\n"
            "Finalisiert und versendet: 0\n");

  // With sending on, the completion step's note ends the line; its failure is an error.
  d.exec("UPDATE `rental_settings` SET `auto_send` = 1");
  int aufrufe = 0;
  // The first call throws and later ones succeed, so one failed dispatch must neither stop the run
  // nor take its draft out of the count.
  e = r.AutomatikLauf(w.repo, "2026-04-01", [&](int64_t, int64_t) {
    if (++aufrufe == 1) throw Error("keine E-Mail-Adresse");
    return std::pair<std::string, bool>{"versendet an kunde@example.org", true};
  });
  EXPECT_EQ(e.Versendet, e.Entwuerfe - 1);
  ASSERT_EQ(e.Fehler.size(), 1u);
  EXPECT_NE(e.Fehler[0].find(" – Finalisieren/Versand: keine E-Mail-Adresse"), std::string::npos);
}

TEST(MieteAutomatik, LaufSQLite) {
  testutil::SQLiteScratch s;
  automatik(s.db);
}

TEST(MieteAutomatik, LaufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  automatik(scratch.db);
}

}  // namespace
}  // namespace kh::miete
