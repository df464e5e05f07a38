/*
 * Exercises the pages for a single dunning through HTTP requests: the proposal form, creation, the
 * detail page with its PDF letter, and deletion. The tests set up invoices and dunnings through
 * the Mahnstand fixture, act as the client u.chef and then look at three places: the response, the
 * flash message and the rows read back with SQL. Refused form posts mostly answer 303 like
 * successful ones, so the flash text and the redirect target tell the two apart. Within a test the
 * steps build on each other, since later requests depend on the dunnings that earlier ones
 * created.
 */
#include "web/vertrieb/mahnung.h"

#include "web/vertrieb/mahnung_testbasis.h"

namespace kh::web {
namespace {

using mahntest::Antwort;
using mahntest::Mahnstand;

TEST(MahnungEinzeln, VorschlagsformularUndSeineAbweisungen) {
  Mahnstand u;
  int64_t offen = u.rechnung("RE-100", 20);
  int64_t bezahlt = u.rechnung("RE-101", 20);
  // Setting paid_amount to total_gross leaves nothing open, so payment is what separates RE-101
  // from RE-100 in the two form requests below.
  u.db.exec("UPDATE `documents` SET `paid_amount` = `total_gross` WHERE `id` = ?", {bezahlt});
  int64_t fremd = u.rechnung("RE-F1", 20, u.fremd);

  // Without a usable id: back to the overview without a message.
  for (const char* q : {"", "?document_id=0", "?document_id=-3"}) {
    // The three queries stand for a missing parameter, zero and a negative number. All of them
    // must take the same way out.
    Antwort x = u.chef.get(std::string("/betriebe/dunnings/new") + q);
    EXPECT_EQ(x.status, 303) << q;
    EXPECT_EQ(x.location(), "/betriebe/dunnings") << q;
    EXPECT_EQ(testbasis::flashText(u.chef), "") << q;
  }
  Antwort f = u.chef.get("/betriebe/dunnings/new?document_id=" + std::to_string(offen));
  ASSERT_EQ(f.status, 200) << f.body;
  EXPECT_TRUE(enthaelt(f.body, "Zahlungserinnerung zu Rechnung RE-100"));
  // RE-100 has no dunning yet, so the form proposes level 1, and level 1 is titled
  // Zahlungserinnerung rather than Mahnung.
  EXPECT_TRUE(enthaelt(f.body, "name=\"level\" value=\"1\""));
  // Paid in full: the message alone, no form.
  Antwort p = u.chef.get("/betriebe/dunnings/new?document_id=" + std::to_string(bezahlt));
  // Still a 200 and not a redirect: the reason is part of the page itself.
  ASSERT_EQ(p.status, 200);
  EXPECT_TRUE(enthaelt(p.body, "die Rechnung ist vollständig bezahlt - es gibt nichts zu mahnen"));
  EXPECT_FALSE(enthaelt(p.body, "mahnung-formular"));
  // Another business's invoice is refused, before and after the form.
  EXPECT_EQ(u.chef.get("/betriebe/dunnings/new?document_id=" + std::to_string(fremd)).status, 403);
  // The post needs its own check because it can be sent without ever opening the form.
  EXPECT_EQ(u.chef.postForm("/betriebe/dunnings/new", "document_id=" + std::to_string(fremd) + "&level=1").status,
            403);
  EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `dunnings`"), "0");
}

TEST(MahnungEinzeln, AnlegenMitDeutschenBetraegenUndFalscherStufe) {
  Mahnstand u;
  int64_t id = u.rechnung("RE-100", 20);
  // The cases run in order against one invoice. The first creates level 1, so level 2 is expected
  // from then on. The refused ones must leave that unchanged, or the last case could not create
  // level 2.
  struct Fall {
    // Form fields, already percent-encoded. 5%2C50 is 5,50 and must be stored as 5.5; 1.234%2C5 is
    // 1.234,5 with the dot grouping thousands, stored as 1234.5. The limits are tested just past
    // the edge: interest of 100000000 is one cent above 99.999.999,99, and the note has 65536
    // characters where 65535 are allowed.
    std::string felder;
    // The whole flash text, level word included. The first four characters of tag(0) supply the
    // year in the number. That the last case gets -00002 also shows that the seven refusals before
    // it used up no number.
    std::string meldung;
    // Doubles as the switch for the outcome: empty means the post is refused, otherwise it is the
    // fee expected in the new row, so "0" is a success with no fee.
    std::string gebuehr;
  } faelle[] = {
      {"level=1&fee=5%2C50&interest=1.234%2C5&notes=Bitte+zahlen", "success: Mahnung M" + mahntest::tag(0).substr(0, 4) +
                                                                      "-00001 (Stufe 1) angelegt.",
       "5.5"},
      {"level=3&fee=7", "error: Anlage fehlgeschlagen: Mahnstufe passt nicht. Erwartet: 2", ""},
      // Unreadable or oversized amounts are refused naming the field, nothing is stored.
      {"level=2&fee=abc", "error: Anlage fehlgeschlagen: „Mahngebühr (€)“: «abc» ist keine gültige Zahl.", ""},
      {"level=2&fee=1&interest=1e309", "error: Anlage fehlgeschlagen: „Verzugszinsen (€)“: «1e309» ist keine gültige Zahl (bitte ohne Exponent angeben).",
       ""},
      // the bound of the fee's column
      {"level=2&fee=100000000000", "error: Anlage fehlgeschlagen: „Mahngebühr (€)“: Der Betrag ist zu groß (höchstens "
                                   "99.999.999,99 €).",
       ""},
      {"level=2&fee=1&interest=100000000", "error: Anlage fehlgeschlagen: „Verzugszinsen (€)“: Der Betrag ist zu groß "
                                           "(höchstens 99.999.999,99 €).",
       ""},
      {"level=2&fee=1&new_due_date=2026-02-31", "error: Anlage fehlgeschlagen: „Neue Zahlungsfrist“: «2026-02-31» ist "
                                                "kein gültiges Datum (TT.MM.JJJJ).",
       ""},
      // A note longer than its column (a pasted text): refused naming it.
      {"level=2&fee=1&notes=" + std::string(65536, 'n'),
       "error: Anlage fehlgeschlagen: Hinweis: höchstens 65535 Zeichen (Umlaute und Sonderzeichen zählen mehrfach)", ""},
      {"level=2&fee=0", "success: Mahnung M" + mahntest::tag(0).substr(0, 4) + "-00002 (Stufe 2) angelegt.", "0"},
  };
  for (const auto& f : faelle) {
    Antwort x = u.chef.postForm("/betriebe/dunnings/new", "document_id=" + std::to_string(id) + "&" + f.felder);
    ASSERT_EQ(x.status, 303) << f.felder;
    EXPECT_EQ(testbasis::flashText(u.chef), f.meldung);
    if (f.gebuehr.empty()) {
      // Back to the form, which shows what was typed.
      EXPECT_EQ(x.location(), "/betriebe/dunnings/new?document_id=" + std::to_string(id));
      // Of the cases that get here, the oversized note is the one with notes=; the first case has
      // a note too but succeeds. The redirect address holds just the document id, so the text has
      // to survive the round trip by another way.
      if (f.felder.find("notes=") != std::string::npos)
        EXPECT_TRUE(enthaelt(u.chef.get(x.location()).body, std::string(65536, 'n')));
      continue;
    }
    // The highest id is the row just created, as nothing else inserts dunnings during the loop.
    const std::string neu = u.wert("SELECT MAX(`id`) FROM `dunnings`");
    EXPECT_EQ(x.location(), "/betriebe/dunnings/" + neu);
    // Compared as numbers, so that 5.5 and 5.50 count as equal however the database writes the
    // value.
    EXPECT_EQ(std::stod(u.wert("SELECT `fee` FROM `dunnings` WHERE `id` = ?", {neu})), std::stod(f.gebuehr));
    EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'create' AND `entity_type` = 'dunning' AND "
                     "`entity_id` = ?",
                     {neu}),
              "1");
  }
  // The refused cases stored nothing, so a single level 1 row exists and the query needs no id.
  EXPECT_EQ(std::stod(u.wert("SELECT `interest` FROM `dunnings` WHERE `level` = 1")), 1234.5);
  EXPECT_EQ(u.wert("SELECT `notes` FROM `dunnings` WHERE `level` = 1"), "Bitte zahlen");
  EXPECT_EQ(u.wert("SELECT `status` FROM `documents` WHERE `id` = ?", {id}), "overdue");
  // Without an invoice.
  EXPECT_EQ(u.chef.postForm("/betriebe/dunnings/new", "level=1").location(), "/betriebe/dunnings");
  EXPECT_EQ(testbasis::flashText(u.chef), "error: Keine Rechnung angegeben.");
}

TEST(MahnungEinzeln, SeiteUndMahnschreibenAlsPdf) {
  Mahnstand u;
  int64_t re = u.rechnung("RE-100", 30);
  int64_t m1 = u.mahnung(re, 1);
  // Created through the repository to fix the values that the letter is searched for below: fee 5
  // must be printed as 5,00, interest 1.23 as 1,23, and the note word for word.
  int64_t m2 = u.repo.Create(re, 2, mahntest::tag(10), "Letzte Frist", 5, 1.23);
  const std::string nr = u.repo.Get(m2).DunningNumber.value_or("");

  Antwort v = u.chef.get("/betriebe/dunnings/" + std::to_string(m2));
  ASSERT_EQ(v.status, 200) << v.body;
  EXPECT_TRUE(enthaelt(v.body, "Mahnung " + nr));
  EXPECT_TRUE(enthaelt(v.body, "nicht versendet"));
  // The delete action is offered because m2 is the highest level and has not been sent.
  EXPECT_TRUE(enthaelt(v.body, "/betriebe/dunnings/" + std::to_string(m2) + "/delete"));
  // The switch of the address shows the page's own text; a recipient
  // written into the address is not shown.
  Antwort ok = u.chef.get("/betriebe/dunnings/" + std::to_string(m2) + "?mail_success=1&mail_info=a%40b.de");
  EXPECT_TRUE(enthaelt(ok.body, "Per E-Mail versendet.")) << ok.body.substr(0, 300);
  // %40 decodes to @, so this is the form the address would have if the page echoed it.
  EXPECT_FALSE(enthaelt(ok.body, "a@b.de"));

  Antwort p = u.chef.get("/betriebe/dunnings/" + std::to_string(m2) + "/pdf");
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(p.header.get("Content-Type"), "application/pdf");
  // rfind with position 0 tests for a prefix: the letter is to open in the browser, not be saved
  // as a download.
  EXPECT_EQ(p.header.get("Content-Disposition").rfind("inline;", 0), 0u);
  EXPECT_TRUE(enthaelt(p.header.get("Content-Disposition"), "\"" + nr + ".pdf\""));
  const std::string text = u.pdfText(p.body);
  for (const std::string& teil : {std::string("2. Mahnung zu Rechnung RE-100"), "Mahn-Nr.: " + nr,
                                  std::string("Mahngebühr (Stufe 2)"), std::string("5,00"),
                                  std::string("Verzugszinsen"), std::string("1,23"), std::string("Letzte Frist"),
                                  std::string("Müller & Söhne KG")})
    EXPECT_TRUE(enthaelt(text, teil)) << teil << "\n" << text;
  // wert returns the text NULL for an empty column, so this shows that opening the PDF also
  // recorded its path.
  EXPECT_NE(u.wert("SELECT `pdf_path` FROM `dunnings` WHERE `id` = ?", {m2}), "NULL");

  // Without a number the letter opens as mahnung.pdf.
  u.db.exec("UPDATE `dunnings` SET `dunning_number` = NULL WHERE `id` = ?", {m1});
  Antwort ohne = u.chef.get("/betriebe/dunnings/" + std::to_string(m1) + "/pdf");
  ASSERT_EQ(ohne.status, 200);
  EXPECT_TRUE(enthaelt(ohne.header.get("Content-Disposition"), "\"mahnung.pdf\""));

  // Unknown, malformed and another business's dunnings.
  int64_t fremd = u.mahnung(u.rechnung("RE-F1", 30, u.fremd), 1);
  // An id that does not exist gives 404, while one that exists in another business gives 403 in
  // the next loop. Page and PDF must agree in both.
  for (const std::string& pfad : {"/betriebe/dunnings/999999", "/betriebe/dunnings/999999/pdf"})
    EXPECT_EQ(u.chef.get(pfad).status, 404) << pfad;
  for (const std::string& pfad :
       {"/betriebe/dunnings/" + std::to_string(fremd), "/betriebe/dunnings/" + std::to_string(fremd) + "/pdf"})
    EXPECT_EQ(u.chef.get(pfad).status, 403) << pfad;
}

TEST(MahnungEinzeln, NurDieNeuesteUnversendeteStufeLaesstSichLoeschen) {
  Mahnstand u;
  int64_t re = u.rechnung("RE-100", 40);
  int64_t m1 = u.mahnung(re, 1);
  int64_t m2 = u.mahnung(re, 2);
  // Both levels are marked as sent, so m1 has two reasons against deletion. The expected text for
  // m1 names the higher level, which fixes the order in which the reasons are reported.
  u.db.exec("UPDATE `dunnings` SET `sent_at` = '2026-01-01 10:00:00' WHERE `id` IN (?, ?)", {m1, m2});
  auto nummer = [&](int64_t id) { return u.repo.Get(id).DunningNumber.value_or(""); };
  struct Fall {
    int64_t id;
    std::string grund;
  } faelle[] = {{m1, "es gibt bereits eine höhere Mahnstufe"}, {m2, "sie wurde bereits versendet"}};
  for (const auto& f : faelle) {
    Antwort x = u.chef.postForm("/betriebe/dunnings/" + std::to_string(f.id) + "/delete");
    EXPECT_EQ(x.status, 303);
    EXPECT_EQ(x.location(), "/betriebe/dunnings/" + std::to_string(f.id));
    EXPECT_EQ(testbasis::flashText(u.chef), "error: Mahnung " + nummer(f.id) + " kann nicht gelöscht werden: " + f.grund + ".");
  }
  // With the mark gone, m2 has no reason left against it: it is the highest level and unsent.
  u.db.exec("UPDATE `dunnings` SET `sent_at` = NULL WHERE `id` = ?", {m2});
  Antwort weg = u.chef.postForm("/betriebe/dunnings/" + std::to_string(m2) + "/delete");
  EXPECT_EQ(weg.location(), "/betriebe/dunnings");
  EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `dunnings`"), "1");
  // Level 1 still stands, and the invoice keeps its overdue status after the deletion.
  EXPECT_EQ(u.wert("SELECT `status` FROM `documents` WHERE `id` = ?", {re}), "overdue");
  EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'delete' AND `entity_id` = ?",
                   {std::to_string(m2)}),
            "1");
  // Without a valid token nothing is deleted.
  Antwort ohne = u.chef.post("/betriebe/dunnings/" + std::to_string(m1) + "/delete", "csrf_token=falsch");
  // The status is the telling check here. m1 is still marked as sent, so a refusal by the deletion
  // rules would answer 303 and leave the count at 1 as well.
  EXPECT_EQ(ohne.status, 403);
  EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `dunnings`"), "1");
}

}  // namespace
}  // namespace kh::web
