/*
 * Runs the offer actions through the web server and checks what they leave behind in redirects,
 * flash messages, document columns and the audit log. One offer is followed through finalising,
 * copying to a delivery note and conversion to an invoice, since each step depends on the state
 * the one before it left. The remaining tests cover acceptance, the link to a project and the
 * refusals by kind, content, business, id and token. Each test builds its own environment, so
 * counts over whole tables refer to its own documents.
 */
#include <gtest/gtest.h>

#include "betriebe/belege/beleg.h"
#include "betriebe/stamm/zugriff.h"
#include "web/belege/angebote_testbasis.h"

namespace kh::web {
namespace {


// One line of goods, one of hours and one discount. The delivery note takes the first alone, while
// the invoice takes all three, which is what the counts of 1 and 3 further down rest on.
const std::vector<angebotetest::Zeile> kGemischt = {{"Eichentisch", 1, 1200},
                                      {"Montage", 3, 65, "HUR"},
                                      {"Treuerabatt", 1, -50, "C62", "discount"}};

TEST(Angebote, FinalisierenBehaeltBearbeitbarkeitUndZweitesMalWirdAbgelehnt) {
  angebotetest::AngebotUmgebung u;
  const int64_t id = u.beleg("offer", kGemischt);
  // Asserts the starting point: without a draft number here, the check for a real number after
  // finalising would prove nothing.
  ASSERT_TRUE(betriebe::IsDraftDocumentNumber(u.feld(id, "document_number")));

  auto a = u.chef.postForm(belegPfad("offers", id, "finalize"));
  ASSERT_EQ(a.status, 303) << a.body;
  EXPECT_EQ(a.location(), belegPfad("offers", id));
  EXPECT_EQ(testbasis::einFlash(u.chef),
            "success: Angebot finalisiert. Es erhält jetzt eine Angebotsnummer und bleibt weiterhin bearbeitbar.");
  EXPECT_FALSE(betriebe::IsDraftDocumentNumber(u.feld(id, "document_number")));
  EXPECT_EQ(u.feld(id, "status"), "sent");
  // Finalising gives the offer a number and the status sent but must not lock it, as the success
  // message promises.
  EXPECT_EQ(u.feld(id, "is_locked"), "0");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'finalize' AND `entity_id` = ?",
                   {std::to_string(id)}),
            1);

  // With its number the gate leaves it to Finalize, which refuses.
  a = u.chef.postForm(belegPfad("offers", id, "finalize"));
  // The refusal is still a redirect to the offer, so the status alone does not tell it from
  // success; the flash does.
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), belegPfad("offers", id));
  EXPECT_EQ(testbasis::einFlash(u.chef), std::string("error: ") + betriebe::kBereitsFinalisiert);

  // Only offers are finalised here, and only delivery notes on their route.
  const int64_t rechnung = u.beleg("invoice", kGemischt);
  const int64_t angebot = u.beleg("offer", kGemischt);
  // Each case names the route, the document sent to it and the expected message. The redirect
  // follows the route and not the document's kind.
  struct Fall {
    std::string art;
    int64_t beleg;
    std::string flash;
  } faelle[] = {{"offers", rechnung, "error: dieser Beleg ist kein Angebot"},
                {"delivery-notes", rechnung, "error: dieser Beleg ist kein Lieferschein"},
                {"delivery-notes", angebot, "error: dieser Beleg ist kein Lieferschein"}};
  for (const auto& f : faelle) {
    a = u.chef.postForm(belegPfad(f.art, f.beleg, "finalize"));
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.location(), belegPfad(f.art, f.beleg));
    EXPECT_EQ(testbasis::einFlash(u.chef), f.flash);
    // The number is still a draft number, so the refusal came before anything was finalised.
    EXPECT_TRUE(betriebe::IsDraftDocumentNumber(u.feld(f.beleg, "document_number"))) << f.art;
  }
}

// A final offer of a project enters the project as one lump-sum entry,
// once: finalising does not load it a second time.
TEST(Angebote, FinalesAngebotEinesProjektsWirdProjektposition) {
  angebotetest::AngebotUmgebung u;
  // The project belongs to the same business and customer as the offer, so nothing but the
  // finalising itself is under test.
  const int64_t projekt =
      u.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `customer_id`, `status`) VALUES "
                "('P-A', 'Halle', ?, ?, 'active')",
                {u.a, u.kunde})
          .lastInsertId;
  const int64_t id = u.beleg("offer", kGemischt);
  // The link is set directly in the table, after the offer was created and before it is finalised.
  u.db.exec("UPDATE `documents` SET `project_id` = ? WHERE `id` = ?", {projekt, id});
  ASSERT_EQ(u.chef.postForm(belegPfad("offers", id, "finalize")).status, 303);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ? AND `entry_type` = 'offer' AND "
                   "`source_offer_id` = ?",
                   {projekt, id}),
            1);
}

TEST(Angebote, LieferscheinNurMitMateriellenPositionenUndAngebotBleibtUmwandelbar) {
  angebotetest::AngebotUmgebung u;
  const int64_t id = u.beleg("offer", kGemischt);
  ASSERT_EQ(u.chef.postForm(belegPfad("offers", id, "finalize")).status, 303);
  // Clears the message left by finalising, so that the next check finds just the one from the
  // copy.
  testbasis::flashes(u.chef);
  // Kept for comparison after both attempts, as neither the copy nor its refusal may change the
  // offer's status.
  const std::string statusVorher = u.feld(id, "status");

  // The copy leaves the offer as it is; a second one finds every piece
  // on the first note and is refused by the offer's number.
  int64_t ls = 0;
  {
    auto a = u.chef.postForm(belegPfad("offers", id, "to-delivery-note"));
    ASSERT_EQ(a.status, 303) << a.body;
    // The id of the new note is read from the redirect; the following line then rebuilds the full
    // path from it, which shows that nothing else stood there.
    ls = std::stoll(a.location().substr(std::string("/betriebe/delivery-notes/").size()));
    EXPECT_EQ(a.location(), belegPfad("delivery-notes", ls));
    EXPECT_EQ(testbasis::einFlash(u.chef), "success: Lieferschein aus Angebot erstellt (nur materielle Positionen). Eine Rechnung "
                            "aus dem Angebot enthält nur noch, was nicht schon über seine Lieferscheine berechnet "
                            "ist. Bitte prüfen und finalisieren.");
    EXPECT_EQ(u.feld(ls, "document_type"), "delivery_note");
    // One line in total and one named Eichentisch together prove that hours and discount were left
    // out.
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {ls}), 1);
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ? AND `name` = 'Eichentisch'", {ls}),
              1);
    // The entry is filed under the new note, with the offer in the old values.
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'offer_to_delivery_note' AND `entity_id` = ? "
                     "AND `old_values` LIKE ?",
                     {std::to_string(ls), "%\"from_offer\":" + std::to_string(id) + "%"}),
              1);
  }
  {
    auto a = u.chef.postForm(belegPfad("offers", id, "to-delivery-note"));
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.location(), belegPfad("offers", id));
    // The message names both the offer and the note that already holds the goods, so their numbers
    // are read from the database instead of being written out.
    EXPECT_EQ(testbasis::einFlash(u.chef),
              "error: Lieferschein-Erstellung fehlgeschlagen: die Waren des Angebots " + u.feld(id, "document_number") +
                  " sind bereits vollständig geliefert oder berechnet (Lieferschein " +
                  u.feld(ls, "document_number") + ")");
    // The refused copy must not leave an empty note behind.
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'delivery_note'"), 1);
  }
  EXPECT_EQ(u.feld(id, "status"), statusVorher);

  // Still convertible into an invoice, with every line.
  auto a = u.chef.postForm(belegPfad("offers", id, "convert"));
  ASSERT_EQ(a.status, 303) << a.body;
  const int64_t re = std::stoll(a.location().substr(std::string("/betriebe/invoices/").size()));
  EXPECT_EQ(testbasis::einFlash(u.chef), "success: Angebot in Rechnungsentwurf übernommen. Bitte prüfen und finalisieren.");
  EXPECT_EQ(u.feld(re, "document_type"), "invoice");
  // The invoice points back to its offer through the parent document.
  EXPECT_EQ(u.feld(re, "parent_document_id"), std::to_string(id));
  // All three lines are expected even though the table is already on a delivery note: that note is
  // a draft that has not been billed, and only what was billed through notes is left out.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {re}), 3);
  // Conversion moves the offer to billed, which is what makes the second attempt below fail.
  EXPECT_EQ(u.feld(id, "status"), "billed");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'offer_convert' AND `entity_type` = 'document' "
                   "AND `entity_id` = ? AND `old_values` LIKE ?",
                   {std::to_string(re), "%\"from_offer\":" + std::to_string(id) + "%"}),
            1);

  // A second conversion goes back to the offer's document page with the
  // refusal, which that page shows.
  a = u.chef.postForm(belegPfad("offers", id, "convert"));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), belegPfad("offers", id));
  // Opening the page uses up the flash, so the message is checked in the page and not in the
  // session.
  auto seite = u.chef.get(a.location());
  EXPECT_EQ(seite.status, 200);
  // Once, in the page's notice, as a sentence: not a second time inside the
  // toolbar, whose button is gone from the billed offer.
  const std::string meldung = "ieses Angebot wurde bereits in eine Rechnung übernommen";
  EXPECT_TRUE(enthaelt(seite.body, "D" + meldung)) << seite.body;
  EXPECT_EQ(seite.body.find(meldung), seite.body.rfind(meldung)) << seite.body;
  EXPECT_FALSE(enthaelt(seite.body, "data-formular-meldung"));
  EXPECT_FALSE(enthaelt(seite.body, "action=\"" + belegPfad("offers", id, "convert") + "\""));
  EXPECT_TRUE(enthaelt(seite.body, "In eine Rechnung übernommen"));
  EXPECT_TRUE(enthaelt(seite.body, "Eichentisch"));
  // The refused second conversion created no further invoice.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'invoice'"), 1);
}

TEST(Angebote, AnnehmenUndAblehnungen) {
  angebotetest::AngebotUmgebung u;
  const int64_t angebot = u.beleg("offer", kGemischt);
  // Hours and a discount but no goods, so there is nothing to put on a delivery note.
  const int64_t nurStunden = u.beleg("offer", {{"Beratung", 2, 90, "HUR"}, {"Rabatt", 1, -10, "C62", "discount"}});
  const int64_t lieferschein = u.beleg("delivery_note", {{"Stuhl"}});
  // Belongs to the second business, while the user works in the first.
  const int64_t fremdesAngebot = u.beleg("offer", {{"Regal"}}, 0, u.fremd);

  auto a = u.chef.postForm(belegPfad("offers", angebot, "accept"));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), belegPfad("offers", angebot));
  // Accepting succeeds without a message; the changed status on the page is the feedback.
  EXPECT_TRUE(testbasis::flashes(u.chef).empty());
  EXPECT_EQ(u.feld(angebot, "status"), "accepted");
  // The time of the decision is stored too; its value depends on the clock, so the test just asks
  // that there is one.
  EXPECT_NE(u.feld(angebot, "offer_decided_at"), "");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'accept' AND `entity_type` = 'offer' AND "
                   "`entity_id` = ?",
                   {std::to_string(angebot)}),
            1);

  a = u.chef.postForm(belegPfad("offers", lieferschein, "accept"));
  // A refused acceptance is answered directly with status 400 and not through a flash on the
  // document's page.
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "dieser Beleg ist kein Angebot\n");

  a = u.chef.postForm(belegPfad("offers", nurStunden, "to-delivery-note"));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), belegPfad("offers", nurStunden));
  EXPECT_EQ(testbasis::einFlash(u.chef), "error: Lieferschein-Erstellung fehlgeschlagen: das Angebot enthält keine materiellen "
                          "Positionen, die auf einen Lieferschein gehören");

  // The offer of the other business while this one is current.
  a = u.chef.postForm(belegPfad("offers", fremdesAngebot, "convert"));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), belegPfad("offers", fremdesAngebot));
  // This user may act on both businesses, so the refusal comes from the conversion itself and not
  // from the access check, and it returns to the offer instead of giving 403.
  EXPECT_EQ(testbasis::einFlash(u.chef), "error: Angebot gehört nicht zum gewählten Betrieb");
  EXPECT_EQ(u.feld(fremdesAngebot, "status"), "draft");

  // Id, token and business come first.
  EXPECT_EQ(u.chef.postForm("/betriebe/offers/abc/accept").status, 404);
  // A wrong token stops the conversion before the offer is touched, as the draft status confirms.
  EXPECT_EQ(u.chef.post(belegPfad("offers", nurStunden, "convert"), "csrf_token=falsch").status, 403);
  EXPECT_EQ(u.feld(nurStunden, "status"), "draft");
  // The user holds all permissions but is tied to the second business, so a 403 can come from the
  // business alone.
  const int64_t eingeschraenkt = u.benutzer("nurfremd", R"({"*":true})");
  betriebe::SetUserBetriebIDs(u.db, eingeschraenkt, {u.fremd});
  testbasis::Browser b(u);
  b.anmelden("nurfremd");
  // All four actions are tried on an offer of the first business, since each handler has its own
  // way to the check.
  for (const char* aktion : {"finalize", "accept", "convert", "to-delivery-note"}) {
    a = b.postForm(belegPfad("offers", nurStunden, aktion));
    EXPECT_EQ(a.status, 403) << aktion;
  }
  // Checked after the loop, so one look covers all four refused actions.
  EXPECT_EQ(u.feld(nurStunden, "status"), "draft");
}

}  // namespace
}  // namespace kh::web
