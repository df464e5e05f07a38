// Undoing an incoming invoice undoes the cost entry it put into a project:
// cancelled, deleted or deleted from the list, the entry is gone in the
// same transaction; an entry billed to the customer or standing in an
// invoice draft refuses the undo, and nothing changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "betriebe/eingang/eingang_testbasis.h"
#include "projects/projects.h"
#include "testutil/testutil.h"

namespace kh::betriebe::eingang {
namespace {

using testbasis::Eingang;
using testbasis::Frisch;
using testbasis::MariaFrisch;
using testbasis::meldung;

// Each value picks one call in faelle: Stornieren books the invoice and then runs Cancel, Loeschen
// runs Delete, and ListeLoeschen runs BatchDelete with a list of one id. The two deleting ways
// work on an invoice that was never booked.
enum class Tuer { Stornieren, Loeschen, ListeLoeschen };
// How the cost entry looks just before the undo. ImEntwurf has a billed_document_id but no billed
// flag set here, Abgerechnet has both, AlsAbgerechnetVermerkt has the flag without a document, and
// with VomProjektGeloescht the entry was already deleted through the project.
enum class Stand { Offen, ImEntwurf, Abgerechnet, AlsAbgerechnetVermerkt, VomProjektGeloescht };

struct Fall {
  Tuer tuer;
  Stand stand;
  // "" when the undo goes through, else the refusal.
  std::string verweigert;
};

// Reads the first column of the first row, so it serves for counts and for single ids alike.
// Callers wrap a nullable column in COALESCE, which makes a missing link read as 0.
int64_t anzahl(const db::DB& db, const std::string& sql, const db::Params& p = {}) {
  return db.queryRow(sql, p).get<int64_t>(0);
}

// Runs all cases one after another on the same database, once per engine. It needs a fresh one,
// since the closing count covers whatever the earlier cases left in the project.
void faelle(const db::DB& db) {
  // Only the tail of the refusal; the part naming the entry and project is put in front when
  // comparing. The numbers RE2027-00001 and E-7 must match the two documents created below.
  const std::string abgerechnet = "ist mit der Rechnung RE2027-00001 abgerechnet – bitte zuerst die Rechnung stornieren",
                    entwurf = "steht im Rechnungsentwurf E-7 – bitte sie zuerst aus dem Entwurf entfernen";
  // Six of these eleven cases are refusals, and the last check of the function expects exactly
  // that many entries left. A further refused case raises that number by one.
  const std::vector<Fall> faelle{
      {Tuer::Stornieren, Stand::Offen, ""},
      {Tuer::Loeschen, Stand::Offen, ""},
      {Tuer::ListeLoeschen, Stand::Offen, ""},
      {Tuer::Stornieren, Stand::VomProjektGeloescht, ""},
      {Tuer::Loeschen, Stand::VomProjektGeloescht, ""},
      {Tuer::Stornieren, Stand::Abgerechnet, abgerechnet},
      {Tuer::Loeschen, Stand::Abgerechnet, abgerechnet},
      {Tuer::ListeLoeschen, Stand::Abgerechnet, abgerechnet},
      {Tuer::Stornieren, Stand::ImEntwurf, entwurf},
      {Tuer::ListeLoeschen, Stand::ImEntwurf, entwurf},
      {Tuer::Loeschen, Stand::AlsAbgerechnetVermerkt,
       "ist als abgerechnet vermerkt – bitte das zuerst im Projekt zurücknehmen"},
  };
  Eingang e(db);
  const int64_t projekt =
      db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P-1', 'Dach', ?)",
              {e.betrieb})
          .lastInsertId;
  auto beleg = [&](const std::string& nr, bool gesperrt) {
    return db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`is_locked`, `project_id`) VALUES (?, 'invoice', ?, '2027-01-02', ?, ?)",
              {e.betrieb, nr, gesperrt ? 1 : 0, projekt})
        .lastInsertId;
  };
  const int64_t rechnung = beleg("RE2027-00001", true), draft = beleg("E-7", false);
  const projects::Repository projekte(db);
  int n = 0;
  for (const auto& f : faelle) {
    const std::string nr = "ER-" + std::to_string(++n);
    SCOPED_TRACE(nr);
    const int64_t id = e.erfasst(nr, 1000, 190);
    // Taken before the booking, so that a cancelled invoice must bring the balance back to this
    // value.
    const double zuvor = e.saldo(e.payable);
    // As booking the invoice does on the page: the booking, then the cost
    // entry of its project.
    if (f.tuer == Tuer::Stornieren) e.repo.Book(id, 1);
    const std::string titel = "Eingangsrechnung " + nr + " – Lieferant KG";
    const int64_t eintrag = projekte.CreateExpenseEntryFromIncomingInvoice(projekt, titel, "2026-03-10", 1, 1000, 19);
    // The undo calls get the invoice's id and not the entry's, so the link has to be stored before
    // they run.
    e.repo.SetProjectEntryID(id, eintrag);
    switch (f.stand) {
      case Stand::Offen:
        break;
      case Stand::ImEntwurf:
        db.exec("UPDATE `erp_project_entries` SET `billable` = 1, `billed_document_id` = ? WHERE `id` = ?",
                {draft, eintrag});
        break;
      case Stand::Abgerechnet:
        db.exec("UPDATE `erp_project_entries` SET `billable` = 1, `billed` = 1, `billed_document_id` = ? WHERE `id` = ?",
                {rechnung, eintrag});
        break;
      case Stand::AlsAbgerechnetVermerkt:
        db.exec("UPDATE `erp_project_entries` SET `billable` = 1, `billed` = 1 WHERE `id` = ?", {eintrag});
        break;
      case Stand::VomProjektGeloescht:
        projekte.DeleteEntry(eintrag);
        break;
    }
    // Taken after the entry was put into its state and right before the undo, so a difference
    // later can only come from the undo itself.
    const std::string vorher = e.stand();
    std::string fehler;
    switch (f.tuer) {
      case Tuer::Stornieren:
        fehler = meldung([&] { e.repo.Cancel(id, 1, "doppelt erfasst"); });
        break;
      case Tuer::Loeschen:
        fehler = meldung([&] { e.repo.Delete(id); });
        break;
      case Tuer::ListeLoeschen: {
        const auto erg = e.repo.BatchDelete(e.betrieb, {id});
        // BatchDelete reports a refusal in its result. The text up to the first ": " is cut off,
        // leaving the same wording the single calls give; otherwise the one invoice must count as
        // done and fehler stays empty.
        if (erg.Failed == 1 && erg.Fehler.size() == 1)
          fehler = erg.Fehler[0].substr(erg.Fehler[0].find(": ") + 2);
        else
          EXPECT_EQ(erg.Done, 1);
        break;
      }
    }
    // For VomProjektGeloescht this is 0 even before the undo; what that case proves is that a
    // missing entry doesn't make the undo fail.
    const int64_t bleibt = anzahl(db, "SELECT COUNT(*) FROM `erp_project_entries` WHERE `id` = ?", {eintrag});
    if (f.verweigert.empty()) {
      EXPECT_EQ(fehler, "");
      EXPECT_EQ(bleibt, 0);
      // Cancelling keeps the invoice's row, so its status, cleared link and balance can be
      // checked; after a delete there is only the missing row to check.
      if (f.tuer == Tuer::Stornieren) {
        EXPECT_EQ(e.status(id), "cancelled");
        EXPECT_EQ(anzahl(db, "SELECT COALESCE(`project_entry_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {id}),
                  0);
        EXPECT_EQ(testbasis::cent(e.saldo(e.payable)), testbasis::cent(zuvor));
      } else {
        EXPECT_EQ(anzahl(db, "SELECT COUNT(*) FROM `incoming_invoices` WHERE `id` = ?", {id}), 0);
      }
    } else {
      // For the ninth case this reads: die Kosten-Position „Eingangsrechnung ER-9 – Lieferant KG“
      // im Projekt P-1 steht im Rechnungsentwurf E-7, and so on.
      EXPECT_EQ(fehler, "die Kosten-Position „" + titel + "“ im Projekt P-1 " + f.verweigert);
      EXPECT_EQ(bleibt, 1);
      EXPECT_EQ(e.stand(), vorher);
      EXPECT_EQ(anzahl(db, "SELECT COALESCE(`project_entry_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {id}),
                eintrag);
    }
  }
  // Of the entries only those refused remain in the project.
  EXPECT_EQ(anzahl(db, "SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ?", {projekt}), 6);
}

TEST(EingangProjektkosten, RechnungAufgehobenSQLite) {
  Frisch f;
  faelle(f.db);
}
TEST(EingangProjektkosten, RechnungAufgehobenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  faelle(f.db);
}

// Every statement that deletes or cancels an incoming invoice, collected
// from the sources: the three doors above undo the invoice's effects first,
// and the one other closes a down payment a final invoice includes, which
// undoes nothing of the user's.
TEST(EingangProjektkosten, JedeTuerHebtDieFolgenAuf) {
  namespace fs = std::filesystem;
  const fs::path src = testutil::sourceDir() / "src";
  // Matches the literal text only, including case, backticks and single spaces. A statement split
  // across string literals or spaced differently is not counted.
  const std::regex aufheben(
      R"((DELETE FROM `incoming_invoices`|UPDATE `incoming_invoices` SET `status` = 'cancelled'))");
  std::map<std::string, int> stellen;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string pfad = fs::relative(e.path(), src).string();
    // Test files are left out; this one would otherwise count itself, as the pattern above
    // contains both statements.
    if (!e.is_regular_file() || e.path().extension() != ".cpp" || pfad.ends_with("_test.cpp")) continue;
    const std::string text = testutil::readFile(e.path());
    const auto n = std::distance(std::sregex_iterator(text.begin(), text.end(), aufheben), std::sregex_iterator());
    if (n > 0) stellen[pfad] = static_cast<int>(n);
  }
  // Files without a match never enter the map, so the comparison fails on a new file as well as on
  // a changed count or a statement moved elsewhere.
  EXPECT_EQ(stellen, (std::map<std::string, int>{{"betriebe/eingang/eingang_anzahlungen.cpp", 1},
                                                 {"betriebe/eingang/eingang_buchungen.cpp", 1},
                                                 {"betriebe/eingang/eingang_lesen.cpp", 2}}));
  // The opening quote after id limits this to calls that pass a string literal third; a
  // declaration with parameter types doesn't match.
  const std::regex folge(R"(\bFolgenAufhebenTx\(tx, id, ")");
  int folgen = 0;
  for (const auto* datei : {"betriebe/eingang/eingang_buchungen.cpp", "betriebe/eingang/eingang_lesen.cpp"}) {
    const std::string text = testutil::readFile(src / datei);
    folgen += static_cast<int>(std::distance(
        std::sregex_iterator(text.begin(), text.end(), folge),
        std::sregex_iterator()));
  }
  // One call for each of the 1 + 2 statements expected in these two files. Only the sum is
  // checked, not how the calls are spread.
  EXPECT_EQ(folgen, 3);
}

}  // namespace
}  // namespace kh::betriebe::eingang
