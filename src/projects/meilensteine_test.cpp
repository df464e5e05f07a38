/*
 * Exercises milestones, down payments, change orders and tasks of a project on both SQLite and
 * MariaDB. The tests write through the repository and read back through its lists, while plain SQL
 * puts documents into states such as locked, cancelled or deleted. Refusals are compared by their
 * message, which fehlerVon returns, with an empty text standing for success. Most steps depend on
 * the ones before: a stage can be deleted only after its document was cancelled, and numbers
 * continue from rows already stored.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "projects/fixture_test.h"
#include "common/strings.h"
#include "projects/projects.h"
#include "schema/spalten.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

class Baustelle : public DialektTest {};

// Takes the lowest role id from the table, so that the user gets an existing role without a fixed
// number in the test. Returns the new user's id.
int64_t benutzer(const db::DB& db, const std::string& name, const std::string& anzeige) {
  return db
      .exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) SELECT ?, ?, 'x', ?, "
            "MIN(`id`) FROM `roles`",
            {name, name + "@example.de", anzeige})
      .lastInsertId;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Baustelle, ::testing::Values("sqlite", "mariadb"));

TEST_P(Baustelle, MeilensteineUndAbschlaege) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Halle", b, 0, 50000);
  // The edges of the check: neither value given, and a share just above 100.
  for (auto [betrag, prozent, text] : std::vector<std::tuple<double, double, std::string>>{
           {0, 0, "bitte einen Betrag oder einen Anteil in % angeben"},
           {0, 100.01, "der Anteil darf 100 % nicht übersteigen"}})
    EXPECT_EQ(fehlerVon([&] { repo->MeilensteinSpeichern(p, "Rohbau", "", betrag, prozent); }), text);
  EXPECT_EQ(fehlerVon([&] { repo->MeilensteinSpeichern(p, "  ", "", 10, 0); }), "bitte eine Bezeichnung angeben");
  // None of the refused calls has left a row behind.
  EXPECT_EQ(testutil::zeilen(db, "project_milestones"), 0);

  int64_t m1 = repo->MeilensteinSpeichern(p, " Rohbau ", "31.12.2026", 0, 30);
  // Amount and share together: the amount has to win below, 2500 instead of 10 % of 50000 = 5000.
  int64_t m2 = repo->MeilensteinSpeichern(p, "Dach", "2026-06-30", 2500, 10);
  repo->MeilensteinSpeichern(p, "Rest", "", 0, 100);
  auto l = repo->Meilensteine(p);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].Titel, "Rohbau");
  EXPECT_EQ(l[0].Faellig, "2026-12-31");  // German notation is read, never dropped
  EXPECT_EQ(l[1].Faellig, "2026-06-30");
  EXPECT_THROW(repo->MeilensteinSpeichern(p, "Falsch", "2026-02-31", 0, 10), Invalid);
  const double basis = repo->Get(p).Abrechnungsbasis();
  EXPECT_DOUBLE_EQ(l[0].Netto(basis), 15000);
  // A share of nothing is 0, not an error.
  EXPECT_DOUBLE_EQ(l[0].Netto(0), 0);
  EXPECT_DOUBLE_EQ(l[1].Netto(basis), 2500);

  // a linked draft keeps the stage from being deleted until it is gone
  int64_t ab = beleg(db, b, "invoice", "AR-1", 15000, false, p);
  // Abschlaege lists only invoices of the kind 'down_payment', so the plain invoice has to be
  // turned into one.
  db.exec("UPDATE `documents` SET `invoice_kind` = 'down_payment', `status` = 'draft' WHERE `id` = ?", {ab});
  {
    // The block ends the transaction's life before the stage is read again outside it.
    db::Tx tx = db.begin();
    MeilensteinAbgerechnet(tx, m1, ab);
    tx.commit();
  }
  Meilenstein m = repo->MeilensteinLaden(m1);
  EXPECT_TRUE(m.Abgerechnet());
  EXPECT_EQ(m.BelegStatusText(), "Entwurf");
  EXPECT_EQ(fehlerVon([&] { repo->MeilensteinLoeschen(m1); }),
            "zum Meilenstein gibt es die Abschlagsrechnung AR-1 \u2013 bitte zuerst diese stornieren bzw. den Entwurf "
            "löschen");
  ASSERT_EQ(repo->Abschlaege(p).size(), 1u);
  // Deducted by a draft final invoice it is not yet set off; once that one
  // is final, it is.
  const int64_t schluss = beleg(db, b, "invoice", "E-9", 50000, false, p);
  db.exec("INSERT INTO `document_down_payments` (`final_document_id`, `down_payment_document_id`) VALUES (?, ?)",
          {schluss, ab});
  // The final invoice is unlocked, so the deduction exists but is still in draft; locking it below
  // clears ImEntwurf and leaves Abgezogen set.
  EXPECT_TRUE(repo->Abschlaege(p)[0].Abgezogen);
  EXPECT_TRUE(repo->Abschlaege(p)[0].ImEntwurf);
  db.exec("UPDATE `documents` SET `is_locked` = 1 WHERE `id` = ?", {schluss});
  EXPECT_TRUE(repo->Abschlaege(p)[0].Abgezogen);
  EXPECT_FALSE(repo->Abschlaege(p)[0].ImEntwurf);
  db.exec("DELETE FROM `document_down_payments` WHERE `final_document_id` = ?", {schluss});
  // Cancelling takes the invoice out of Abschlaege and releases the stage, although document_id
  // still points to it. Only then does the deletion of m1 succeed.
  db.exec("UPDATE `documents` SET `status` = 'cancelled' WHERE `id` = ?", {ab});
  EXPECT_TRUE(repo->Abschlaege(p).empty());
  repo->MeilensteinLoeschen(m1);
  repo->MeilensteinLoeschen(m2);
  // "Rest" still holds 3, so the new stage gets 4 and does not move into the gap of 1 and 2.
  EXPECT_EQ(repo->MeilensteinLaden(repo->MeilensteinSpeichern(p, "Neu", "", 1, 0)).Sortierung, 4);
  EXPECT_THROW(repo->MeilensteinLaden(m1), db::NoRows);

  // Known codes are translated; a code outside the table and an empty one come back unchanged.
  for (auto [status, text] : std::vector<std::pair<std::string, std::string>>{
           {"accepted", "accepted"}, {"partially_paid", "teilbezahlt"}, {"sent", "offen"}, {"", ""}}) {
    Meilenstein x;
    x.BelegStatus = status;
    EXPECT_EQ(x.BelegStatusText(), text);
  }
}

TEST_P(Baustelle, Nachtraege) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Halle", b);
  // The lower-case prefix has to be recognised as a draft too.
  int64_t a1 = beleg(db, b, "offer", "e-123", 100);
  int64_t a2 = beleg(db, b, "offer", "AN-7", 200);
  EXPECT_EQ(repo->NachtragVermerken(p, a1, "   "), 1);
  EXPECT_EQ(repo->NachtragVermerken(p, a2, "Zusatz"), 2);
  auto l = repo->Nachtraege(p);
  ASSERT_EQ(l.size(), 2u);
  // A title of blanks is stored as none and read back as an empty text.
  EXPECT_EQ(l[0].Titel, "");
  EXPECT_FALSE(l[0].Final);
  EXPECT_TRUE(l[1].Final);
  EXPECT_EQ(l[1].StatusLabel(), "angeboten");
  // Without its document the second change order leaves the list, but its row stays and holds the
  // number 2.
  db.exec("DELETE FROM `documents` WHERE `id` = ?", {a2});
  EXPECT_EQ(repo->Nachtraege(p).size(), 1u);
  EXPECT_EQ(repo->NachtragVermerken(p, a1, ""), 3);  // the deleted offer still counts

  struct Fall {
    std::string status, ergebnis;
    bool final;
    // Each row pits two signs against each other: billed beats "lost", "won" beats the open
    // status, "accepted" beats the missing final number.
    std::string text;
  } faelle[] = {{"billed", "lost", true, "abgerechnet"}, {"open", "won", true, "beauftragt"},
                {"accepted", "", false, "beauftragt"},   {"open", "rejected", true, "abgelehnt"},
                {"open", "", false, "Entwurf"}};
  for (const auto& f : faelle) {
    Nachtrag n;
    n.Status = f.status;
    n.Ergebnis = f.ergebnis;
    n.Final = f.final;
    EXPECT_EQ(n.StatusLabel(), f.text) << f.status << " " << f.ergebnis;
  }
}

// Change orders recorded at once for one project get the numbers 1 to 8.
TEST_P(Baustelle, GleichzeitigeNachtraege) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Halle", b);
  int64_t a = beleg(db, b, "offer", "AN-1");
  std::vector<std::thread> t;
  // Sized in advance, so each thread writes to its own element and the vector never moves.
  std::vector<std::string> fehler(8);
  // i is captured by value, as the loop changes it while threads run. fehlerVon keeps exceptions
  // inside the thread; one that escaped would end the whole program.
  for (int i = 0; i < 8; ++i) t.emplace_back([&, i] { fehler[i] = fehlerVon([&] { repo->NachtragVermerken(p, a, ""); }); });
  for (auto& x : t) x.join();
  for (const auto& f : fehler) EXPECT_EQ(f, "");
  std::set<int64_t> nummern;
  for (const auto& r : db.query("SELECT `number` FROM `project_change_orders`")) nummern.insert(r.get<int64_t>(0));
  // A set hides duplicates, but then fewer than eight numbers remain and the comparison fails.
  EXPECT_EQ(nummern, (std::set<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_P(Baustelle, Aufgaben) {
  int64_t p = projekt(*repo, "Halle"), q = projekt(*repo, "Andere");
  // The display name of blanks forces the fall-back to the user name, "mia".
  int64_t u = benutzer(db, "mia", "   ");
  EXPECT_EQ(fehlerVon([&] { repo->AufgabeAnlegenMitDetails(p, "  ", "", "", 0, 0); }), "bitte die Aufgabe bezeichnen");
  // a day that does not exist is refused, never left out without a word
  EXPECT_EQ(fehlerVon([&] { repo->AufgabeAnlegenMitDetails(p, "Falsch", "", "2026-02-30", 0, 0); }),
            "„Fällig am“: «2026-02-30» ist kein gültiges Datum (TT.MM.JJJJ).");
  int64_t ohne = repo->AufgabeAnlegenMitDetails(p, "Ohne Datum", "  ", "", u, 0);
  int64_t mit = repo->AufgabeAnlegenMitDetails(p, "Mit Datum", "Gerüst", "2026-02-28", 0, u);
  // The earliest date of the three, so only its cancelled status can put it last.
  int64_t fertig = repo->AufgabeAnlegenMitDetails(p, "Fertig", "", "2026-01-01", 0, 0);
  db.exec("UPDATE `tasks` SET `status` = 'cancelled' WHERE `id` = ?", {fertig});
  auto l = repo->Aufgaben(p);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].ID, mit);
  EXPECT_EQ(l[0].Faellig, "2026-02-28");
  EXPECT_EQ(l[1].ID, ohne);
  EXPECT_EQ(l[1].Faellig, "");
  EXPECT_EQ(l[1].Zustaendig, "mia");
  EXPECT_EQ(l[1].Details, "");
  EXPECT_EQ(l[2].ID, fertig);
  // Cancelled counts as done, just as in the order of the list.
  EXPECT_TRUE(l[2].Erledigt());

  repo->AufgabeUmschalten(p, fertig);  // cancelled → completed
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `tasks` WHERE `status` = 'completed' AND `completed_at` IS NOT NULL"), 1);
  repo->AufgabeUmschalten(p, fertig);
  // The second switch leads to 'open', not back to 'cancelled', and clears the time; with the
  // other two that makes three open tasks.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `tasks` WHERE `status` = 'open' AND `completed_at` IS NULL"), 3);
  // The task exists, but under p: asking through q must fail as if it did not.
  EXPECT_EQ(fehlerVon([&] { repo->AufgabeUmschalten(q, fertig); }), "Aufgabe nicht gefunden");
  EXPECT_EQ(fehlerVon([&] { repo->AufgabeDetailsSpeichern(q, mit, "x"); }), "Aufgabe nicht gefunden");
  repo->AufgabeDetailsSpeichern(p, mit, "neu");
  // Saving the same text again changes no data and must still not be reported as a missing task.
  repo->AufgabeDetailsSpeichern(p, mit, "neu");
  for (const auto& a : repo->Aufgaben(p))
    if (a.ID == mit) EXPECT_EQ(a.Details, "neu");
}

// The free texts of a project past their columns (a change order's title,
// a task's details, a note) are refused naming the field, alike on both
// engines, and nothing is stored; at the width they are stored whole.
TEST_P(Baustelle, TexteUeberIhrerSpalteAbgelehnt) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Halle", b);
  int64_t a = beleg(db, b, "offer", "AN-1");
  int64_t t = repo->AufgabeAnlegenMitDetails(p, "Gerüst", "alt", "", 0, 0);
  // Repeats a whole UTF-8 character; std::string(n, c) could repeat only a single byte.
  auto wiederholt = [](const std::string& z, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += z;
    return s;
  };
  // The width comes from the schema, so the test follows a change of the column. It counts
  // characters: "ä" has two bytes and "😀" four, yet both are refused only at one character more.
  const size_t titel = size_t(schema::Spaltenlaenge("project_change_orders", "title"));
  struct Fall {
    std::string was, feld;
    std::function<void(const std::string&)> tun;
    std::string zuLang;
  };
  const std::vector<Fall> faelle = {
      {"Nachtrag ä", "„Titel des Nachtrags“", [&](const std::string& v) { repo->NachtragVermerken(p, a, v); },
       wiederholt("ä", titel + 1)},
      {"Nachtrag 😀", "„Titel des Nachtrags“", [&](const std::string& v) { repo->NachtragVermerken(p, a, v); },
       wiederholt("😀", titel + 1)},
      {"Details", "„Details“", [&](const std::string& v) { repo->AufgabeDetailsSpeichern(p, t, v); },
       std::string(70000, 'x')},
      {"Notiz", "„Notiz“", [&](const std::string& v) { repo->AddNoteID(p, 0, v); }, std::string(70000, 'x')},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    // The call must fail with a message that starts with the field's label and quotes the text; an
    // empty message, meaning success, fails the check.
    const std::string m = fehlerVon([&] { f.tun(f.zuLang); });
    EXPECT_TRUE(startsWith(m, f.feld + ": «")) << m;
    EXPECT_NE(m.find("ist zu lang"), std::string::npos) << m;
  }
  EXPECT_EQ(testutil::zeilen(db, "project_change_orders"), 0);
  EXPECT_EQ(testutil::zeilen(db, "erp_project_notes"), 0);
  // The old details are still there, so the refused text was not stored in a shortened form
  // either.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `tasks` WHERE `description` = 'alt'"), 1);
  // Exactly at the width, with four bytes per character: a check by bytes would refuse this title,
  // and reading it back shows that nothing was cut off.
  repo->NachtragVermerken(p, a, wiederholt("😀", titel));
  EXPECT_EQ(db.queryRow("SELECT `title` FROM `project_change_orders`").get<std::string>(0), wiederholt("😀", titel));
}
