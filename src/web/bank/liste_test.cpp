/*
 * Sends page requests and form posts to the bank import list, the page of one run and the line and
 * run actions, then checks the HTML, the redirect targets and the stored rows. Each test that
 * needs data builds its own `Liste`, which holds one account and one import run, and adds
 * statement lines straight to the table, so no statement file is read. An action reports its
 * outcome in the query of its redirect, so tests read the message there and the effect from the
 * database. Steps inside a test build on each other: a line has to be ignored before it can be
 * deleted. The rule that hides old runs is called directly, under a fixed clock.
 */
#include <gtest/gtest.h>

#include "betriebe/stamm/zugriff.h"
#include "common/uhr.h"
#include "web/bank/bank_testbasis.h"
#include "web/bank/liste.h"
#include "web/bank/ansicht.h"

namespace kh::web::banktest {
namespace {

// The constructor inserts the account before the run because the run stores the account's id.
// Every line added by `zeile` belongs to this one run.
struct Liste : Bank {
  int64_t haus = 0, lauf = 0;
  Liste() {
    haus = bankkonto("Hausbank", "DE89370400440532013000", "1201");
    lauf = db.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, `imported_at`) VALUES "
                   "(?, 'camt053', 'maerz.xml', '2026-03-05 09:00:00')",
                   {haus})
               .lastInsertId;
  }
  // The sign of `betrag` decides the direction: from 0 upwards `partei` and `iban` fill the debtor
  // columns, below 0 the creditor columns, and "Muster GmbH" with an empty IBAN takes the other
  // side. The amount is stored with its sign. A line given the status "booked" has only that
  // status, as no posting is written for it.
  int64_t zeile(double betrag, const std::string& datum, const std::string& partei, const std::string& zweck,
                const std::string& status = "new", const std::string& iban = "DE02120300000000202051") {
    const bool ein = betrag >= 0;
    return db
        .exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `debtor_name`, "
              "`debtor_iban`, `creditor_name`, `creditor_iban`, `reference`, `status`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {lauf, datum, betrag, ein ? partei : "Muster GmbH", ein ? iban : "", ein ? "Muster GmbH" : partei,
               ein ? "" : iban, zweck, status})
        .lastInsertId;
  }
  std::string status(int64_t id) const {
    return db.queryRow("SELECT `status` FROM `bank_import_transactions` WHERE `id` = ?", {id}).get<std::string>(0);
  }
};

// Status goes before sign when lines are sorted into tabs: the ignored line of -10 counts under
// "ignored" and not under "outgoing", so all three badges show 1. The badges count their own tabs
// whichever one is open.
TEST(BankListe, ReiterZaehlerUndFeindlicheTexte) {
  Liste u;
  u.zeile(119, "2026-03-02", "Kunde <img src=x onerror=alert(1)>", "RE-1001 <script>x()</script>");
  u.zeile(-45.5, "2026-03-03", "Stadtwerke", "Abschlag");
  u.zeile(-10, "2026-03-01", "Bank", "Gebühr", "ignored");
  auto s = u.chef.get("/finance/bank-import");
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "data-tab=\"incoming\">Geldeingang <span class=\"badge text-bg-light\">1</span>"));
  EXPECT_TRUE(enthaelt(s.body, "data-tab=\"outgoing\">Geldausgang <span class=\"badge text-bg-light\">1</span>"));
  EXPECT_TRUE(enthaelt(s.body, "data-tab=\"ignored\">Ignorierte Buchungen <span class=\"badge text-bg-light\">1</span>"));
  EXPECT_TRUE(enthaelt(s.body, "Kunde &lt;img src=x onerror=alert(1)&gt;"));
  EXPECT_FALSE(enthaelt(s.body, "<img src=x"));
  EXPECT_FALSE(enthaelt(s.body, "<script>x()"));
  EXPECT_FALSE(enthaelt(s.body, "Stadtwerke"));  // other tab
  // A negative page number still has to lead to a page with rows.
  s = u.chef.get("/finance/bank-import?tab=outgoing&page=-3");
  EXPECT_TRUE(enthaelt(s.body, "Stadtwerke"));
  s = u.chef.get("/finance/bank-import?tab=booked");
  EXPECT_TRUE(enthaelt(s.body, "Keine Positionen in diesem Tab."));
  EXPECT_EQ(u.leser.get("/finance/bank-import").status, 403);
}

// The 30 lines run from 11 on 1 March to 40 on 30 March. With the extra line of 500 that makes 31,
// so at 25 a page the second page holds six.
TEST(BankListe, FilterUndBlaettern) {
  Liste u;
  for (int i = 1; i <= 30; ++i) {
    char datum[16];
    std::snprintf(datum, sizeof datum, "2026-03-%02d", i);
    u.zeile(10 + i, datum, "Kunde " + std::to_string(i), "Zahlung " + std::to_string(i));
  }
  u.zeile(500, "2026-02-01", "Besonders", "Einmalig", "new", "DE44500105175407324931");
  // A page past the end becomes the last one, here page 2 with positions 26 to 31.
  auto s = u.chef.get("/finance/bank-import?page=99");
  EXPECT_TRUE(enthaelt(s.body, "Positionen 26–31 von 31"));
  EXPECT_TRUE(enthaelt(s.body, "Besonders"));      // the oldest line ends the last page
  EXPECT_FALSE(enthaelt(s.body, "Kunde 30<"));     // the newest is on page 1
  s = u.chef.get("/finance/bank-import?page=abc");
  EXPECT_TRUE(enthaelt(s.body, "Positionen 1–25 von 31"));
  EXPECT_TRUE(enthaelt(s.body, "Kunde 30<"));
  struct Fall {
    std::string abfrage;
    int64_t treffer;
  } faelle[] = {{"q=de44 5001", 1},          {"q=zahlung 1", 11},          {"date_from=2026-03-29", 2},
                {"date_from=2026-3-29", 31}, {"amount_min=35&amount_max=40,00", 6}, {"amount_min=abc", 31}};
  for (const auto& f : faelle) {
    s = u.chef.get("/finance/bank-import?" + f.abfrage);
    // The hits are read from the badge because the table shows at most one page of them.
    EXPECT_TRUE(enthaelt(s.body, "data-tab=\"incoming\">Geldeingang <span class=\"badge text-bg-light\">" +
                                     std::to_string(f.treffer) + "</span>"))
        << f.abfrage;
    // The reset link also appears when the entered value was unusable and filtered nothing.
    EXPECT_TRUE(enthaelt(s.body, ">zurücksetzen</a>")) << f.abfrage;
  }
}

// Renaming the table makes the query for the lines fail. The page must still load and carry the
// error element, or a failed read would look like an empty list.
TEST(BankListe, EinFehlerDerZeilenWirdGezeigtNichtVerschwiegen) {
  Liste u;
  u.zeile(119, "2026-03-02", "Kunde", "RE-1");
  u.db.exec("ALTER TABLE `bank_import_transactions` RENAME TO `bit_weg`");
  auto s = u.chef.get("/finance/bank-import");
  EXPECT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "id=\"bankimport-zeilenfehler\""));
}

TEST(BankListe, IgnorierenZurueckLoeschenUndErneutEinlesen) {
  Liste u;
  const int64_t a = u.zeile(-45.5, "2026-03-03", "Stadtwerke", "Abschlag");
  auto r = u.chef.postForm("/finance/bank-import/transactions/" + std::to_string(a) + "/ignore",
                           "return_to=https%3A%2F%2Fevil.example%2F");
  EXPECT_EQ(r.status, 303);
  // A `return_to` that points to another host is dropped in favour of the list's own address.
  EXPECT_EQ(r.location(), "/finance/bank-import");
  EXPECT_EQ(u.status(a), "ignored");
  r = u.chef.postForm("/finance/bank-import/transactions/" + std::to_string(a) + "/unignore");
  // Without a `return_to`, taking back leads to the ignored tab, where the line was listed before.
  EXPECT_EQ(r.location(), "/finance/bank-import?tab=ignored");
  EXPECT_EQ(u.status(a), "new");
  // Only an ignored line can be deleted.
  r = u.chef.postForm("/finance/bank-import/transactions/" + std::to_string(a) + "/delete-ignored",
                      "import_id=" + std::to_string(u.lauf));
  EXPECT_TRUE(enthaelt(r.ziel(), "error=nur+ignorierte+Positionen"));
  u.chef.postForm("/finance/bank-import/transactions/" + std::to_string(a) + "/ignore");
  r = u.chef.postForm("/finance/bank-import/transactions/" + std::to_string(a) + "/delete-ignored",
                      "import_id=" + std::to_string(u.lauf));
  EXPECT_TRUE(enthaelt(r.ziel(), "success=Position+gel%C3%B6scht"));
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `id` = ?", {a}), 0);
  // Deleting removes the line itself but leaves one row in `bank_import_dismissed`.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_import_dismissed`"), 1);
  // A booked line cannot be set aside.
  const int64_t b = u.zeile(10, "2026-03-04", "X", "Y", "booked");
  r = u.chef.postForm("/finance/bank-import/transactions/" + std::to_string(b) + "/ignore",
                      "import_id=" + std::to_string(u.lauf));
  EXPECT_TRUE(enthaelt(r.ziel(), "error=")) << r.ziel();
  EXPECT_EQ(u.status(b), "booked");
  EXPECT_EQ(u.chef.postForm("/finance/bank-import/transactions/x/ignore").status, 404);
  // The same address answers a plain post with an empty body with 403, before the line's status
  // matters; through `postForm` it gave a redirect with an error.
  EXPECT_EQ(u.chef.post("/finance/bank-import/transactions/" + std::to_string(b) + "/ignore", "").status, 403);
}

TEST(BankListe, LaufBereinigenUndAusblenden) {
  Liste u;
  u.zeile(-45.5, "2026-03-03", "Stadtwerke", "Abschlag");
  const std::string id = "import_id=" + std::to_string(u.lauf);
  // Only the value 1 is shown to bring a run back; "true" hides it like a post without the field.
  auto r = u.chef.postForm("/finance/bank-import/archive", id + "&restore=true");
  EXPECT_TRUE(enthaelt(r.ziel(), "success=Importlauf+ausgeblendet."));
  EXPECT_EQ(u.zahl("SELECT `is_archived` FROM `bank_imports` WHERE `id` = ?", {u.lauf}), 1);
  auto s = u.chef.get("/finance/bank-import");
  EXPECT_FALSE(enthaelt(s.body, "maerz.xml"));
  EXPECT_TRUE(enthaelt(s.body, "Ausgeblendete anzeigen (1)"));
  s = u.chef.get("/finance/bank-import?show_archived=1");
  EXPECT_TRUE(enthaelt(s.body, "maerz.xml"));
  // The show/hide links keep the other query values, each escaped, and drop the page.
  s = u.chef.get("/finance/bank-import?tab=ignored&q=M%C3%BCller+%26+Co&ipage=3");
  // The search text "Müller & Co" is encoded for the address first, giving `+` and `%26`, and then
  // for HTML, which turns `+` into `&#43;` and the separators into `&amp;`. The parameters stand
  // in alphabetical order, so the expected string depends on that order too.
  EXPECT_TRUE(enthaelt(s.body, "href=\"/finance/bank-import?q=M%C3%BCller&#43;%26&#43;Co&amp;show_archived=1&amp;tab=ignored\""));
  s = u.chef.get("/finance/bank-import?tab=ignored&q=M%C3%BCller+%26+Co&show_archived=1&ipage=3");
  EXPECT_TRUE(enthaelt(s.body, "href=\"/finance/bank-import?q=M%C3%BCller&#43;%26&#43;Co&amp;tab=ignored\">Ausgeblendete verbergen"));
  r = u.chef.postForm("/finance/bank-import/archive", id + "&restore=1");
  EXPECT_TRUE(enthaelt(r.ziel(), "success=Importlauf+wieder+eingeblendet."));

  r = u.chef.postForm("/finance/bank-import/delete-pending", id);
  EXPECT_TRUE(enthaelt(r.ziel(), "success=Importlauf+wurde+um+1+offene+Datens%C3%A4tze+bereinigt."));
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_imports`"), 0);  // nothing left: the run goes too
  // The first call removed the run with its last line, so repeating it reports a missing run.
  r = u.chef.postForm("/finance/bank-import/delete-pending", id);
  EXPECT_TRUE(enthaelt(r.ziel(), "error=Importdatensatz+nicht+gefunden")) << r.ziel();
}

// The later activity counts: with the clock at 12 March 12:00, a last booking 73 hours ago hides
// the run and one 71 hours ago does not. Without a booking the import time is used, here 88 hours
// back. An open line or two missing times keep the run visible, and a run already archived by hand
// is not reported as hidden automatically.
TEST(BankListe, AutomatischAusgeblendeteLaeufe) {
  uhr::FesteZeit zeit("2026-03-12 12:00:00", "UTC");
  struct Fall {
    bool archiviert;
    int64_t offen;
    const char *importiert, *buchung;
    bool versteckt;
  } faelle[] = {{false, 0, "2026-03-05 12:00:00", "2026-03-09 11:00:00", true},
                {false, 0, "2026-03-05 12:00:00", "2026-03-09 13:00:00", false},
                {false, 1, "2026-01-01 00:00:00", "", false},
                {false, 0, "2026-03-08 20:00:00", "", true},
                {false, 0, "", "", false},
                {true, 0, "2026-01-01 00:00:00", "", false}};
  for (const auto& f : faelle)
    EXPECT_EQ(importlaufAutoAusgeblendet(f.archiviert, f.offen, f.importiert, f.buchung), f.versteckt)
        << f.importiert << " / " << f.buchung;
}

// Unlike the list, the page of a run shows lines of different status and direction together.
TEST(BankListe, Laufseite) {
  Liste u;
  u.zeile(119, "2026-03-02", "Kunde <b>", "RE-1001");
  u.zeile(-45.5, "2026-03-03", "Stadtwerke", "Abschlag", "ignored");
  auto s = u.chef.get("/finance/bank-import/" + std::to_string(u.lauf));
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "Kunde &lt;b&gt;"));
  EXPECT_TRUE(enthaelt(s.body, "ignoriert"));
  // An unreadable amount limit is ignored here as well, so the lines stay listed.
  s = u.chef.get("/finance/bank-import/" + std::to_string(u.lauf) + "?amount_max=abc");
  EXPECT_TRUE(enthaelt(s.body, "Stadtwerke"));
  s = u.chef.get("/finance/bank-import/" + std::to_string(u.lauf) + "?q=stadt");
  EXPECT_TRUE(enthaelt(s.body, "Stadtwerke"));
  EXPECT_FALSE(enthaelt(s.body, "Kunde &lt;b&gt;"));
  s = u.chef.get("/finance/bank-import/" + std::to_string(u.lauf) + "?q=nichts");
  EXPECT_TRUE(enthaelt(s.body, "Keine Transaktionen entsprechen dem gesetzten Filter."));
  // An id that is no number and an id without a run both give 404.
  EXPECT_EQ(u.chef.get("/finance/bank-import/abc").status, 404);
  EXPECT_EQ(u.chef.get("/finance/bank-import/99999").status, 404);
}

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

// Covers an empty selection, a business the user may not use, and a booking of two lines in one
// go.
TEST(BankListe, Stapelbuchung) {
  Liste u;
  const int64_t a = u.zeile(-45.5, "2026-03-03", "Stadtwerke", "Abschlag");
  const int64_t b = u.zeile(-12, "2026-03-04", "Telefon AG", "Rechnung");
  const int64_t aufwand = u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4930'");
  // The selection names the first line twice and adds "x" and 0. Only the two real lines may be
  // booked, so the success message has to say 2.
  const std::string ids = "tx_ids%5B%5D=" + std::to_string(a) + "&tx_ids%5B%5D=" + std::to_string(a) +
                          "&tx_ids%5B%5D=x&tx_ids%5B%5D=0&tx_ids%5B%5D=" + std::to_string(b);
  const std::string lauf = std::to_string(u.lauf);
  auto r = u.chef.postForm("/finance/bank-import/transactions/bulk-book", "import_id=" + lauf + "&back_tab=outgoing");
  EXPECT_EQ(r.ziel(), "/finance/bank-import/" + lauf + "?tab=outgoing&warning=Bitte+mindestens+eine+Position+ausw%C3%A4hlen.");
  const int64_t b2 = u.zahl("SELECT `id` FROM `betriebe` WHERE `slug` = 'b'");
  // The user holds every permission but is tied to business "a", so the 403 below comes from the
  // business and not from a missing right.
  betriebe::SetUserBetriebIDs(u.db, u.benutzer("eigen", R"({"*":true})"),
                              {u.zahl("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'")});
  Browser eigen(u);
  ASSERT_EQ(eigen.anmelden("eigen").status, 303);
  r = eigen.postForm("/finance/bank-import/transactions/bulk-book",
                     ids + "&betrieb_id=" + std::to_string(b2) + "&other_account_id=" + std::to_string(aufwand));
  EXPECT_EQ(r.status, 403);  // refused before the handler: a business outside the user's
  // The refused request must leave the line untouched; the next request books this same line.
  EXPECT_EQ(u.status(a), "new");
  r = u.chef.postForm("/finance/bank-import/transactions/bulk-book",
                      ids + "&other_account_id=" + std::to_string(aufwand) + "&description_template=%7Bcounterparty%7D");
  EXPECT_TRUE(enthaelt(r.ziel(), "success=2+Position%28en%29+im+Stapel+verbucht.")) << r.ziel();
  EXPECT_EQ(u.status(a), "booked");
  EXPECT_EQ(u.status(b), "booked");
  // Both lines are outgoing, so the chosen account stands on the debit side. Exactly 2 postings
  // also proves that the repeated id was not booked twice.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `debit_account_id` = ?", {aufwand}), 2);
}

}  // namespace
}  // namespace kh::web::banktest
