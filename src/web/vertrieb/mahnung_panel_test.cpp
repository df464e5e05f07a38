/*
 * Tests the dunning panel of the invoice page and the action behind its block form against a real
 * database. The first test builds one invoice per situation and checks the view data, then the
 * rendered HTML. The second posts a sequence of forms to one invoice, where each case starts from
 * the state the case before left behind, and then looks at the stored rows and the audit log.
 */
#include "web/vertrieb/mahnung_panel.h"

#include "auth/service.h"
#include "kompakt/kompakt.h"
#include "tmpl/tmpl.h"
#include "tmpl/describe.h"
#include "web/render.h"
#include "web/server.h"
#include "web/vertrieb/mahnung_testbasis.h"
#include "web/zugriff.h"
#include "testutil/datenbank.h"

namespace kh::web {
namespace {

using mahntest::Antwort;
using mahntest::Mahnstand;

// Adds to the shared fixture a second user who may see invoices but has no dunning right, and two
// ways to look at the panel: as view data and as HTML.
struct Panel : Mahnstand {
  int64_t lager = 0;
  Panel() { lager = benutzer("lager", R"({"betriebe.invoices":true})"); }
  // Builds the view without going through the router: the user is attached to a bare request by
  // hand. User id 0 stands for the default user chefID. An empty result means the invoice gets no
  // panel.
  std::optional<mahnverfahrenAnsicht> ansicht(int64_t rechnung, int64_t nutzer = 0) {
    auto req = httpd::newRequest("GET", "/betriebe/invoices/" + std::to_string(rechnung));
    withUser(*req, auth->FindUserByID(nutzer ? nutzer : chefID));
    auto d = betriebe::NeuesDocumentRepository(db).Get(rechnung);
    return mahnverfahrenFuerRechnung(*srv, *req, &d);
  }
  // The panel as the invoice page places it.
  std::string html(int64_t rechnung) {
    auto a = ansicht(rechnung);
    if (!a) return "";
    PageData data;
    data["Mahnverfahren"] = tmpl::toValue(*a);
    PageData beleg;
    beleg["ID"] = rechnung;
    data["Document"] = tmpl::Value(std::move(beleg));
    data["Dunnings"] = tmpl::toValue(repo.ListByDocument(rechnung));
    data["CSRFToken"] = std::string("tok");
    tmpl::Builder b(funktionen());
    // Just the panel's own template is parsed, so the data set above must cover what it reads; the
    // rest of the invoice page is not needed.
    b.parse("_mahnverfahren_panel.html", webArchiv().read(vorlagenPfad("_mahnverfahren_panel")));
    return std::move(b).build({"mahnverfahren_panel"}).execute("mahnverfahren_panel", tmpl::Value(std::move(data)));
  }
};

TEST(MahnPanel, WannDasPanelErscheintUndWasEsZeigt) {
  Panel u;
  int64_t faellig = u.rechnung("RE-1", 20);
  int64_t bezahlt = u.rechnung("RE-2", 20);
  // Raising the paid amount along with the status keeps the row consistent: nothing is left open
  // on this invoice.
  u.db.exec("UPDATE `documents` SET `status` = 'paid', `paid_amount` = `total_gross` WHERE `id` = ?", {bezahlt});
  int64_t entwurf = u.rechnung("RE-3", 20);
  int64_t gutschrift = u.rechnung("GS-1", 20);
  // The lock flag and the document type are changed inside this helper, while the paid status
  // above is written directly.
  testutil::ohneKorrekturschutz(u.db, [&] {
    u.db.exec("UPDATE `documents` SET `is_locked` = 0, `status` = 'draft' WHERE `id` = ?", {entwurf});
    u.db.exec("UPDATE `documents` SET `document_type` = 'credit_note' WHERE `id` = ?", {gutschrift});
  });
  // The negative number puts the due date ahead of today, so this invoice is open but not overdue.
  int64_t nichtFaellig = u.rechnung("RE-4", -5);
  int64_t aus = u.rechnung("RE-5", 60);
  // Uses up levels 1 to 3 in order, each with yesterday as its deadline, so that no running
  // deadline hides the exhausted state.
  for (int stufe = 1; stufe <= 3; ++stufe) u.repo.Create(aus, stufe, mahntest::tag(-1), "", 0, 0);

  for (int64_t id : {bezahlt, entwurf, gutschrift, nichtFaellig}) EXPECT_FALSE(u.ansicht(id)) << id;
  // The same invoice gives a panel to chefID below, so the missing right alone makes the
  // difference here.
  EXPECT_FALSE(u.ansicht(faellig, u.lager)) << "without betriebe.dunning";

  auto a = u.ansicht(faellig);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Stand);
  EXPECT_EQ(a->Stand->Status, "faellig");
  // With no dunning so far the proposal starts at level 1.
  ASSERT_TRUE(a->Vorschlag);
  EXPECT_EQ(a->Vorschlag->NextLevel, 1);
  EXPECT_EQ(a->Heute, mahntest::tag(0));

  auto x = u.ansicht(aus);
  ASSERT_TRUE(x && x->Stand);
  EXPECT_EQ(x->Stand->Status, "ausgeschoepft");
  // After level 3 there is no next level, so the state is shown without a proposal.
  EXPECT_FALSE(x->Vorschlag);

  // A block in force on an invoice not yet due: the panel with the block alone.
  u.repo.SperreSetzen(nichtFaellig, "Ratenzahlung vereinbart", mahntest::tag(10), u.chefID);
  auto s = u.ansicht(nichtFaellig);
  ASSERT_TRUE(s);
  // Stand stays empty because the invoice is not due; the block alone is enough to make the panel
  // appear.
  EXPECT_FALSE(s->Stand);
  ASSERT_TRUE(s->Sperre);
  EXPECT_EQ(s->Sperre->Grund, "Ratenzahlung vereinbart");

  // What the panel shows in each case.
  struct Fall {
    // da lists texts the HTML must contain, fehlt those it must not, so a button of the wrong
    // state is noticed as well.
    int64_t id;
    std::vector<std::string> da, fehlt;
  } faelle[] = {
      {faellig,
       {"id=\"mahnverfahren\"", "border-danger", "Zahlungserinnerung fällig", "jetzt fällig", "Mahnverfahren starten",
        "/betriebe/dunnings/new?document_id=" + std::to_string(faellig), "Mahnsperre setzen"},
       {"Mahnsperre aufheben", "/versendet"}},
      {aus,
       {"Alle drei Mahnstufen sind ausgeschöpft.", "3. (letzte) Mahnung – <a href=\"/betriebe/dunnings/"},
       {"/betriebe/dunnings/new?document_id=", "Mahnverfahren starten"}},
      {nichtFaellig,
       {"Mahnsperre seit", "Ratenzahlung vereinbart", "Mahnsperre aufheben", "name=\"aktion\" value=\"aufheben\""},
       {"Mahnsperre setzen", "/betriebe/dunnings/new"}},
  };
  for (const auto& f : faelle) {
    const std::string h = u.html(f.id);
    for (const auto& t : f.da) EXPECT_TRUE(enthaelt(h, t)) << f.id << ": " << t << "\n" << h;
    for (const auto& t : f.fehlt) EXPECT_FALSE(enthaelt(h, t)) << f.id << ": " << t;
  }
  // An unsent newest dunning offers its letter, e-mail and the post note.
  int64_t m = u.mahnung(faellig, 1);
  // The dunning is created after the loop on purpose: the case for this invoice above expects no
  // "/versendet" link, which appears once an unsent dunning exists.
  const std::string h = u.html(faellig);
  for (const std::string& t : {"/betriebe/dunnings/" + std::to_string(m) + "/pdf",
                               "/betriebe/dunnings/" + std::to_string(m) + "/email?zurueck=rechnung",
                               "/betriebe/dunnings/" + std::to_string(m) + "/versendet"})
    EXPECT_TRUE(enthaelt(h, t)) << t << "\n" << h;
}

TEST(MahnPanel, MahnsperreSetzenUndAufheben) {
  Panel u;
  int64_t re = u.rechnung("RE-1", 20);
  const std::string pfad = "/betriebe/invoices/" + std::to_string(re) + "/mahnsperre";
  const std::string seite = "/betriebe/invoices/" + std::to_string(re) + "#mahnverfahren";
  // The order of the cases matters. The first four are refused, the fifth sets the block, the
  // sixth lifts it and the seventh lifts again with nothing left, which still reports success. In
  // "grund=+++" the plus signs decode to three spaces, so the reason counts as missing. The 256
  // characters are one more than the column takes, and the message quotes the first 60 of them.
  struct Fall {
    std::string felder, ziel, meldung;
  } faelle[] = {
      {"grund=+++", seite, "error: Mahnsperre nicht gesetzt: bitte einen Grund für die Mahnsperre angeben"},
      {"grund=Reklamation&bis=31.12.2026", seite,
       "error: Mahnsperre nicht gesetzt: ungültiges Datum für das Ende der Mahnsperre"},
      {"grund=Reklamation&bis=" + mahntest::tag(-1), seite,
       "error: Mahnsperre nicht gesetzt: das Ende der Mahnsperre liegt in der Vergangenheit"},
      // past its column: refused naming the field, never cut; at it: stored whole
      {"grund=" + std::string(256, 'x'), seite,
       "error: Mahnsperre nicht gesetzt: „Grund der Mahnsperre“: «" + std::string(60, 'x') +
           "…» ist zu lang (höchstens 255 Zeichen)."},
      {"grund=" + std::string(255, 'x') + "&zurueck=mahnwesen", "/betriebe/dunnings?tab=ueberfaellig",
       "success: Mahnsperre gesetzt – die Rechnung wird nicht gemahnt."},
      {"aktion=aufheben", seite,
       "success: Mahnsperre aufgehoben – die Rechnung erscheint wieder im Mahnvorschlag, sobald die Stufe fällig ist."},
      {"aktion=aufheben", seite,
       "success: Mahnsperre aufgehoben – die Rechnung erscheint wieder im Mahnvorschlag, sobald die Stufe fällig ist."},
  };
  for (const auto& f : faelle) {
    Antwort x = u.chef.postForm(pfad, f.felder);
    EXPECT_EQ(x.status, 303) << f.felder;
    EXPECT_EQ(x.location(), f.ziel) << f.felder;
    EXPECT_EQ(testbasis::flashText(u.chef), f.meldung) << f.felder;
    // Must be checked inside the loop, since the next case removes the block again. A length of
    // 255 shows that the reason was stored uncut.
    if (f.meldung.rfind("success: Mahnsperre gesetzt", 0) == 0) {
      EXPECT_EQ(u.wert("SELECT LENGTH(`reason`) FROM `dunning_blocks` WHERE `document_id` = ?", {re}), "255");
      EXPECT_EQ(u.repo.Uebersicht(u.a).front().Status, "gesperrt");
    }
  }
  EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `dunning_blocks`"), "0");
  // Of the five attempts to set a block one succeeded, so a refused attempt writes no audit entry.
  EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'dunning_block_set' AND `entity_type` = "
                   "'document'"),
            "1");
  // Another business's invoice and a bad token.
  int64_t fremd = u.rechnung("RE-F", 20, u.fremd);
  EXPECT_EQ(u.chef.postForm("/betriebe/invoices/" + std::to_string(fremd) + "/mahnsperre", "grund=x").status, 403);
  EXPECT_EQ(u.chef.post(pfad, "csrf_token=falsch&grund=x").status, 403);
  // The table was empty before both requests and must still be, so neither refusal came after a
  // write.
  EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `dunning_blocks`"), "0");
}

}  // namespace
}  // namespace kh::web
