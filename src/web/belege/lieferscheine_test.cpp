/*
 * Tests delivery notes from their address text through finalising, conversion and goods returns to
 * the group headings on a collective invoice. Apart from the address and project tests, requests
 * are posted like a browser's, then flash, page and database are compared. An environment on top
 * of the offer tests' base supplies finalised notes and reads a new invoice's id from the
 * redirect. The steps of a test share one database and one browser session, so their order
 * matters: billed notes give way to fresh ones, and flashes are collected before the next message
 * is checked.
 */
#include <gtest/gtest.h>

#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/zugriff.h"
#include "web/belege/angebote.h"
#include "web/belege/angebote_testbasis.h"
#include "web/belege/lieferscheine.h"

namespace kh::web {
namespace {


TEST(Lieferscheine, AnschriftAlsText) {
  auto anschrift = [](std::optional<std::string> firma, std::optional<std::string> vor, std::optional<std::string> nach,
                      std::optional<std::string> strasse, const std::string& land) {
    betriebe::CustomerAddress a;
    a.Company = firma;
    a.FirstName = vor;
    a.LastName = nach;
    a.Street = strasse;
    // Without a street there is no house number either, so the whole street line has to vanish
    // instead of leaving a lone "5".
    a.HouseNumber = strasse ? std::optional<std::string>("5") : std::nullopt;
    a.ZipCode = "80331";
    a.City = "München";
    a.Country = land;
    // Set in every case yet found in no expected text: the addition is not printed.
    a.Addition = "Hinterhaus";
    return a;
  };
  // The cases cover the choice of name and country: a company wins over the person and is trimmed,
  // an empty or absent one gives way to the person, and with no name at all the text starts at the
  // street. "de", "DE" and an empty country print no country line, "AT" does.
  struct Fall {
    betriebe::CustomerAddress a;
    std::string text;
  } faelle[] = {
      {anschrift(" Holz AG ", "Eva", "Ast", "Ring", "de"), "Holz AG\nRing 5\n80331 München"},
      {anschrift("Holz AG", {}, {}, "Ring", "AT"), "Holz AG\nRing 5\n80331 München\nAT"},
      {anschrift("", "Eva", "Ast", "Ring", "DE"), "Eva Ast\nRing 5\n80331 München"},
      {anschrift({}, {}, {}, "Ring", ""), "Ring 5\n80331 München"},
      {anschrift({}, {}, "Ast", {}, "DE"), "Ast\n80331 München"},
  };
  for (const auto& f : faelle) EXPECT_EQ(formatDeliveryAddress(f.a), f.text);
}

// Adds the two steps that the conversion and return tests keep repeating: getting a finalised note
// and finding the invoice made from it.
struct LsUmgebung : angebotetest::AngebotUmgebung {
  // A finalised delivery note of the customer.
  int64_t finalerLieferschein(int64_t k, const std::vector<angebotetest::Zeile>& zeilen = {{"Stuhl", 4, 80}}) {
    // The note starts as a draft and is finalised through its form, so number and lock come about
    // as in use. Its flash is collected here, so the caller's next check sees only its own
    // message.
    const int64_t id = beleg("delivery_note", zeilen, k);
    auto a = chef.postForm(belegPfad("delivery-notes", id, "finalize"));
    EXPECT_EQ(a.status, 303) << a.body;
    EXPECT_EQ(a.location(), belegPfad("delivery-notes", id));
    EXPECT_EQ(testbasis::einFlash(chef),
              "success: Lieferschein finalisiert. Er erhält jetzt eine Lieferscheinnummer und ist ab sofort gesperrt.");
    EXPECT_EQ(feld(id, "is_locked"), "1");
    return id;
  }
  // Reads the id from the redirect: "/betriebe/invoices/42" gives 42. Any other target gives 0,
  // which callers catch with ASSERT_GT before they go on.
  int64_t rechnungAus(const testbasis::Antwort& a) {
    EXPECT_EQ(a.status, 303) << a.body;
    const std::string p = "/betriebe/invoices/";
    if (a.location().rfind(p, 0) != 0) return 0;
    return std::stoll(a.location().substr(p.size()));
  }
};

TEST(Lieferscheine, EinzelnUndGesammeltInRechnung) {
  LsUmgebung u;
  const int64_t entwurf = u.beleg("delivery_note", {{"Bank"}});
  auto a = u.chef.postForm(belegPfad("delivery-notes", entwurf, "convert"));
  // A refused single conversion answers with the note's page itself, hence 200 and not a redirect.
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "bitte den Lieferschein zuerst finalisieren")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Lieferscheinentwurf"));
  // The draft's header form with the delivery date preset, the line forms
  // posting the prices hidden.
  EXPECT_TRUE(enthaelt(a.body, "action=\"/betriebe/invoices/" + std::to_string(entwurf) + "/edit\""));
  EXPECT_TRUE(enthaelt(a.body, "name=\"delivery_date\" required value=\"2026-03-02\""));
  EXPECT_TRUE(enthaelt(a.body, "type=\"hidden\" name=\"unit_price_net\" value=\"10,00\""));

  // A customer's own shipping address is proposed for a note without one.
  betriebe::CustomerInput ki;
  ki.Type = "company";
  ki.CompanyName = "Versand KG";
  ki.Street = "Weg";
  ki.HouseNumber = "1";
  ki.ZipCode = "10115";
  ki.City = "Berlin";
  ki.AddrCountry = "DE";
  ki.IsActive = true;
  ki.ShippingEnabled = true;
  ki.ShipCompany = "Versand KG Lager";
  ki.ShipStreet = "Hafenstraße";
  ki.ShipHouseNumber = "9";
  ki.ShipZipCode = "20457";
  ki.ShipCity = "Hamburg";
  // The shipping country differs from the billing country DE, so the proposal must end in a
  // country line and cannot be mistaken for the billing address.
  ki.ShipAddrCountry = "AT";
  const int64_t versand = u.srv->Customers->Create(u.a, "K", 5, ki);
  // Left as a draft on purpose: the refused conversion is what renders the page with the proposal.
  const int64_t mitLager = u.beleg("delivery_note", {{"Kiste"}}, versand);
  a = u.chef.postForm(belegPfad("delivery-notes", mitLager, "convert"));
  EXPECT_EQ(a.status, 200);
  // The match runs from the opening tag's end to the closing tag, so nothing may stand before or
  // after the four lines.
  EXPECT_TRUE(enthaelt(a.body, ">Versand KG Lager\nHafenstraße 9\n20457 Hamburg\nAT</textarea>")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Aus der abweichenden Lieferanschrift des Kundendatensatzes übernommen"));

  const int64_t einer = u.finalerLieferschein(u.kunde);
  const int64_t re = u.rechnungAus(u.chef.postForm(belegPfad("delivery-notes", einer, "convert")));
  ASSERT_GT(re, 0);
  EXPECT_EQ(testbasis::einFlash(u.chef), "success: Lieferschein in Rechnungsentwurf überführt. Bitte prüfen und finalisieren.");
  EXPECT_EQ(u.feld(einer, "status"), "billed");
  // Each invoice line keeps the note it came from in source_document_id; the note had one line, so
  // there is one row.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ? AND `source_document_id` = ?",
                   {re, einer}),
            1);
  // The brackets in the pattern pin the list to exactly this id: "[12]" does not match "[12,13]".
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'delivery_note_convert' AND `entity_id` = ? AND "
                   "`old_values` LIKE ?",
                   {std::to_string(re), "%\"from_delivery_notes\":[" + std::to_string(einer) + "]%"}),
            1);

  // Three of one customer, one id sent twice: one invoice.
  std::vector<int64_t> drei = {u.finalerLieferschein(u.kunde), u.finalerLieferschein(u.kunde),
                               u.finalerLieferschein(u.kunde)};
  std::string body;
  // %5B%5D is the encoded "[]" of the field name. Every part starts with "&", so the first
  // character is cut off when posting.
  for (int64_t id : drei) body += "&delivery_note_ids%5B%5D=" + std::to_string(id);
  const int64_t sammel = u.rechnungAus(u.chef.postForm("/betriebe/delivery-notes/convert", body.substr(1)));
  ASSERT_GT(sammel, 0);
  EXPECT_EQ(testbasis::einFlash(u.chef), "success: Sammelrechnung aus 3 Lieferscheinen erstellt. Bitte prüfen und finalisieren.");
  // Each note has the helper's single default line, so three notes give three invoice lines.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {sammel}), 3);
  for (int64_t id : drei) EXPECT_EQ(u.feld(id, "status"), "billed");

  // Two customers: nothing converted, back to the list with the reason.
  const int64_t k1 = u.finalerLieferschein(u.kunde), k2 = u.finalerLieferschein(u.kunde2);
  a = u.chef.postForm("/betriebe/delivery-notes/convert",
                      "delivery_note_ids%5B%5D=" + std::to_string(k1) + "&delivery_note_ids%5B%5D=" + std::to_string(k2));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/delivery-notes");
  EXPECT_EQ(testbasis::einFlash(u.chef), "error: eine Sammelrechnung ist nur für Lieferscheine desselben Kunden möglich");
  // Equal and not billed: the refusal must not leave one of the two notes converted.
  EXPECT_EQ(u.feld(k1, "status"), u.feld(k2, "status"));
  EXPECT_NE(u.feld(k1, "status"), "billed");

  // A note of a business the user may not see is refused before anything.
  const int64_t eingeschraenkt = u.benutzer("nurhier", R"({"*":true})");
  // The user has wildcard permissions but only one business, so the 403 below comes from the
  // business restriction and not from a missing permission.
  betriebe::SetUserBetriebIDs(u.db, eingeschraenkt, {u.a});
  const int64_t fremderLs = u.beleg("delivery_note", {{"Fremd"}}, 0, u.fremd);
  // Locked and numbered by hand, so that being a draft cannot be the reason for the refusal.
  u.db.exec("UPDATE `documents` SET `is_locked` = 1, `document_number` = 'LS-F1' WHERE `id` = ?", {fremderLs});
  testbasis::Browser b(u);
  b.anmelden("nurhier");
  // Selects a current business the user may use; the handler needs one before it looks at the ids
  // and would otherwise answer 400.
  b.cookies[kBetriebCookie] = std::to_string(u.a);
  const int64_t rechnungenVorher = u.zahl("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'invoice'");
  // A foreign note beside one of the user's own business has to stop the whole request; the
  // unchanged invoice count shows that k1 was not billed alone.
  a = b.postForm("/betriebe/delivery-notes/convert", "delivery_note_ids%5B%5D=" + std::to_string(k1) +
                                                         "&delivery_note_ids%5B%5D=" + std::to_string(fremderLs));
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'invoice'"), rechnungenVorher);
}

// A locked collective invoice shows the delivery-note headings without the
// editor: a run per note, a line of none in between under "Weitere Positionen".
TEST(Lieferscheine, GruppenkoepfeAufFinalerSammelrechnung) {
  LsUmgebung u;
  std::vector<int64_t> drei = {u.finalerLieferschein(u.kunde), u.finalerLieferschein(u.kunde, {{"Tisch", 1, 200}, {"Lampe", 2, 30}, {"Regal", 1, 90}}),
                               u.finalerLieferschein(u.kunde)};
  std::string body;
  for (int64_t id : drei) body += "&delivery_note_ids%5B%5D=" + std::to_string(id);
  const int64_t re = u.rechnungAus(u.chef.postForm("/betriebe/delivery-notes/convert", body.substr(1)));
  ASSERT_GT(re, 0);
  testbasis::einFlash(u.chef);
  auto nummer = [&](int64_t id) { return u.feld(id, "document_number"); };
  // The first line of the second note becomes a line of its own.
  u.db.exec("UPDATE `document_items` SET `source_document_id` = NULL WHERE `document_id` = ? AND `name` = 'Tisch'", {re});

  // Cuts the heading cells out of the page: from behind the marker to the next closing td, then on
  // to the next marker. It depends on the exact markup, including the colspan of 12.
  auto koepfe = [&] {
    auto a = u.chef.get(belegPfad("invoices", re));
    EXPECT_EQ(a.status, 200);
    std::vector<std::string> out;
    const std::string anfang = "data-gruppenkopf=\"1\"><td colspan=\"12\">";
    for (size_t p = a.body.find(anfang); p != std::string::npos; p = a.body.find(anfang, p + 1)) {
      const size_t b = p + anfang.size();
      out.push_back(a.body.substr(b, a.body.find("</td>", b) - b));
    }
    return out;
  };
  // A draft leaves the headings to the editor's script.
  EXPECT_TRUE(koepfe().empty());
  // Locks the invoice directly, which is enough to switch the page from the editor to the fixed
  // view.
  u.db.exec("UPDATE `documents` SET `is_locked` = 1, `status` = 'open', `document_number` = 'RE-S1' WHERE `id` = ?", {re});
  auto link = [&](int64_t id) {
    return "<a href=\"/betriebe/delivery-notes/" + std::to_string(id) + "\">Lieferschein " + nummer(id) + "</a>";
  };
  // The invoice has 1 + 3 + 1 lines. With Tisch detached the runs are 1 line of the first note, 1
  // of none, 2 left of the second and 1 of the third, which gives these four headings in this
  // order.
  EXPECT_EQ(koepfe(), (std::vector<std::string>{link(drei[0]) + " · 1 Position", "Weitere Positionen · 1 Position",
                                                link(drei[1]) + " · 2 Positionen", link(drei[2]) + " · 1 Position"}));
  // Without any line of a note there are no headings.
  u.db.exec("UPDATE `document_items` SET `source_document_id` = NULL WHERE `document_id` = ?", {re});
  EXPECT_TRUE(koepfe().empty());
}

TEST(Lieferscheine, Warenruecknahme) {
  LsUmgebung u;
  const int64_t ls = u.finalerLieferschein(u.kunde, {{"Stuhl", 4, 80}, {"Tisch", 1, 500}});
  // The form fields carry the row ids of the lines, not their positions; sorting by position makes
  // index 0 the chair and index 1 the table.
  const auto posten = u.db.query("SELECT `id` FROM `document_items` WHERE `document_id` = ? ORDER BY `position`", {ls});
  const std::string stuhl = std::to_string(posten[0].get<int64_t>(0));
  const std::string tisch = std::to_string(posten[1].get<int64_t>(0));
  // Success, warning and refusal all redirect to the note, so the returned flash is what tells the
  // outcomes apart.
  auto ruecknahme = [&](const std::string& body) {
    auto a = u.chef.postForm(belegPfad("delivery-notes", ls, "return"), body);
    EXPECT_EQ(a.status, 303) << body;
    EXPECT_EQ(a.location(), belegPfad("delivery-notes", ls));
    return testbasis::einFlash(u.chef);
  };
  // Builds an encoded field name: "return_qty" and "12" give return_qty%5B12%5D, which the server
  // reads as return_qty[12].
  auto feldname = [](const char* art, const std::string& id) { return std::string(art) + "%5B" + id + "%5D"; };

  // Ticked lines with a quantity of 0 count as not chosen, so the request ends like an empty
  // selection.
  EXPECT_EQ(ruecknahme(feldname("return_item", stuhl) + "=1&" + feldname("return_qty", stuhl) + "=0&" +
                       feldname("return_item", tisch) + "=1&" + feldname("return_qty", tisch) + "=0"),
            "error: Bitte mindestens eine Position mit einer Menge auswählen.");
  // A quantity that is no number is refused naming its line, not skipped.
  EXPECT_EQ(ruecknahme(feldname("return_item", stuhl) + "=1&" + feldname("return_qty", stuhl) + "=1&" +
                       feldname("return_item", tisch) + "=1&" + feldname("return_qty", tisch) + "=abc"),
            "error: „Rücknahmemenge der Position 2“: «abc» ist keine gültige Zahl.");
  // A quantity without its checkbox is not returned; more than open is cut.
  EXPECT_EQ(ruecknahme("return_date=2026-03-05&" + feldname("return_item", stuhl) + "=1&" +
                       feldname("return_qty", stuhl) + "=6&" + feldname("return_reason", stuhl) + "=%20wackelt%20&" +
                       feldname("return_qty", tisch) + "=1"),
            "success: Warenrücknahme erfasst: 4 in 1 Position(en). Eine Lagerbuchung war nicht nötig (keine "
            "bestandsgeführten Artikel). Eine spätere Rechnung berechnet nur noch die verbliebene Menge.");
  // The entry counts one line although the table's quantity was posted too, because its box was
  // not ticked. The refused attempts before it add no such entry.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'delivery_note_return' AND `entity_id` = ? AND "
                   "`new_values` LIKE '%\"lines\":1%'",
                   {std::to_string(ls)}),
            1);
  // All four chairs are back after the cut from 6 to 4, so even a single further one is refused.
  EXPECT_EQ(ruecknahme(feldname("return_item", stuhl) + "=1&" + feldname("return_qty", stuhl) + "=1"),
            "error: Rücknahme fehlgeschlagen: keine rücknehmbare Menge angegeben - alle gewählten Positionen sind "
            "bereits vollständig zurückgenommen");

  // Once the goods are invoiced the return warns and names the invoice.
  const int64_t re = u.rechnungAus(u.chef.postForm(belegPfad("delivery-notes", ls, "convert")));
  ASSERT_GT(re, 0);
  // Takes away the conversion's message, so that the next check finds the return's flash alone.
  testbasis::flashes(u.chef);
  // Gives the invoice draft a fixed number that the warning can be compared with.
  u.db.exec("UPDATE `documents` SET `document_number` = 'RE-2026-7' WHERE `id` = ?", {re});
  // The quantity is posted with a decimal comma, and half of the one table is accepted. Billing
  // does not block a return; it turns the message into a warning.
  EXPECT_EQ(ruecknahme(feldname("return_item", tisch) + "=1&" + feldname("return_qty", tisch) + "=0,5"),
            "warning: Warenrücknahme erfasst: 0,5 in 1 Position(en). Eine Lagerbuchung war nicht nötig (keine "
            "bestandsgeführten Artikel). Achtung: Die Ware wurde bereits mit RE-2026-7 berechnet – für die Erstattung "
            "bitte zusätzlich eine Korrekturrechnung zu dieser Rechnung anlegen.");

  // A draft takes no returns.
  const int64_t entwurf = u.beleg("delivery_note", {{"Bank"}});
  const std::string bank =
      std::to_string(u.zahl("SELECT `id` FROM `document_items` WHERE `document_id` = ?", {entwurf}));
  // Posted without the ruecknahme helper, which is tied to the finalised note's path.
  auto a = u.chef.postForm(belegPfad("delivery-notes", entwurf, "return"),
                           feldname("return_item", bank) + "=1&" + feldname("return_qty", bank) + "=1");
  EXPECT_EQ(a.location(), belegPfad("delivery-notes", entwurf));
  EXPECT_EQ(testbasis::einFlash(u.chef), "error: Rücknahme fehlgeschlagen: Rücknahmen sind nur für finalisierte Lieferscheine "
                          "möglich - ein Entwurf lässt sich direkt bearbeiten");
  EXPECT_EQ(u.chef.postForm("/betriebe/delivery-notes/999999/return").status, 404);
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

// The project choice of a document offers the projects of its business and
// those without a business, never another business's.
TEST(Lieferscheine, ProjektauswahlNurDesEigenenBetriebs) {
  angebotetest::AngebotUmgebung u;
  // An empty betrieb is stored as NULL, which makes a project without a business.
  auto projekt = [&](const std::string& nummer, std::optional<int64_t> betrieb) {
    u.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES (?, ?, ?)",
              {nummer, "Projekt " + nummer, betrieb});
  };
  // One project of the own business, one of another and one of none; P0002 is the one that must be
  // missing below.
  projekt("P0001", u.a);
  projekt("P0002", u.fremd);
  projekt("P0003", std::nullopt);
  std::vector<std::string> nummern;
  // Calls the function behind the page's project list directly, so no document has to be created.
  for (const auto& v : belegAnsichtProjekte(*u.srv, u.a))
    nummern.push_back(std::string(v["Number"].str()));
  // The order is compared as well: P0003 has to come before P0001.
  EXPECT_EQ(nummern, (std::vector<std::string>{"P0003", "P0001"}));
}

}  // namespace
}  // namespace kh::web
