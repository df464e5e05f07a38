/*
 * Requests the document page and its new-document forms through a test browser and checks status
 * codes, redirects and fragments of the German HTML; the BelegPanels tests call the panel helpers
 * directly instead. The tests that need stored data build one Seite, which sets up the businesses,
 * a customer and a logged-in user, and then shape documents with plain SQL into the state a case
 * needs. The page is requested after that SQL, so a body fetched earlier still shows the earlier
 * state. Expected texts and amounts are written out in full, so a changed wording, number format
 * or sort order on the page shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <vector>

#include <string>
#include <tuple>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/artikel/rabatte.h"
#include "httpd/helpers.h"
#include "web/belege/belegpanels.h"
#include "web/belege/belegseite.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;

// Carries a tag, an attribute without quotes and a closing bracket, so a place that writes data
// without escaping it puts the literal "<img src=x" into the page. The label tests of the panels
// expect it unescaped, because their helpers return plain text and not HTML.
const std::string kBoese = "<img src=x onerror=alert(1)>";

// A business with a customer whose name is hostile, documents of every kind
// made by the repository, and users with chosen permissions.
struct Seite : Umgebung {
  // The business most cases work in, a second one whose documents and projects must stay out of
  // reach, and the customer that beleg() puts on each document, whichever business the document
  // belongs to.
  int64_t a = 0, fremd = 0, kunde = 0;
  // Takes the Umgebung base of this object, which is fully constructed before the members are, so
  // the reference may be bound here. The login has to wait for the constructor body, since the
  // user does not exist yet.
  Browser chef{*this};

  // The order matters: neuerKunde files the customer under a, so a must be set first, and the user
  // must exist before the login. The cookie then names the business the browser works in. EXPECT
  // is used because the fatal ASSERT macros of GoogleTest cannot be used in a constructor.
  Seite() {
    a = betrieb("Tischlerei Holzwurm");
    fremd = betrieb("Andere GmbH");
    kunde = neuerKunde(kBoese + " KG", "");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    chef.cookies[kBetriebCookie] = std::to_string(a);
  }
  // Files the customer under business a, with a complete postal address in Munich whatever the
  // country. Cases that need a foreign customer vary just the country and the VAT id.
  int64_t neuerKunde(const std::string& firma, const std::string& ustid, const std::string& land = "DE") {
    betriebe::CustomerInput in;
    in.Type = "company";
    in.AddrCountry = land;
    in.CompanyName = firma;
    in.VatID = ustid;
    in.Street = "Hauptstraße";
    in.HouseNumber = "12a";
    in.ZipCode = "80331";
    in.City = "München";
    in.IsActive = true;
    return srv->Customers->Create(a, "K", 5, in);
  }
  // A document with lines at 19 % and 7 %; final ones get a number and the lock.
  int64_t beleg(const std::string& typ, const std::string& nummer, bool final, int64_t betrieb = 0) {
    // Both lines carry their own rate, so the 19 set on the document does not decide the second
    // line, which stays at 7. Name and description of that line are hostile text, and so is the
    // description of the first.
    betriebe::DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = "2026-03-02";
    in.TaxRate = 19;
    for (auto [name, menge, preis, satz] : {std::tuple{std::string("Tisch aus Eiche"), 1.0, 1200.0, 19.0},
                                            std::tuple{"Fachbuch " + kBoese, 2.0, 24.5, 7.0}}) {
      betriebe::DocumentItemInput p;
      p.Name = name;
      p.Description = "Beschreibung " + kBoese;
      p.Quantity = menge;
      p.UnitPriceNet = preis;
      p.TaxRate = satz;
      in.Items.push_back(p);
    }
    auto repo = betriebe::NeuesDocumentRepository(db, dir.file("uploads"));
    int64_t id = repo.createTyped(betrieb ? betrieb : a, typ, in);
    // Number, status and lock are written past the finalising route, so a test can choose its
    // number freely and nothing else that finalising does has happened. A "final" document here is
    // just status "open" with the lock set; a draft keeps whatever number the caller passes.
    db.exec("UPDATE `documents` SET `document_number` = ?, `status` = ?, `is_locked` = ? WHERE `id` = ?",
            {nummer, final ? "open" : "draft", final ? 1 : 0, id});
    return id;
  }
  // Merges the unit key into the caller's JSON by cutting off its opening brace: with a = 1,
  // {"betriebe.view":true} becomes {"betriebe.unit.1":true,"betriebe.view":true}. The argument
  // must therefore start with the brace and hold at least one key, since an empty object would
  // leave a comma before the closing brace and no valid JSON.
  Browser mitRechten(const std::string& name, const std::string& rechte) {
    // A role without the whole "betriebe" key sees the business only through its unit key.
    const std::string mitBetrieb = "{\"betriebe.unit." + std::to_string(a) + "\":true," + rechte.substr(1);
    // Creates the user and ties it to business a in one step, before the login, so the session
    // starts with the assignment in place.
    betriebe::SetUserBetriebIDs(db, benutzer(name, mitBetrieb), {a});
    Browser b(*this);
    EXPECT_EQ(b.anmelden(name).status, 303);
    b.cookies[kBetriebCookie] = std::to_string(a);
    return b;
  }
};

std::string pfad(const std::string& basis, int64_t id) { return basis + "/" + std::to_string(id); }

// Runs each kind under its own address; a credit note shares that of the invoices. The headings
// show two sorts of draft: one with a placeholder number is headed by its date, while the offer
// AN-2026-0003 and the self-billing draft GS-2026-0006 show their numbers although they are not
// final.
TEST(Belegseite, JedeArtZeigtNummerPositionenUndSummen) {
  Seite u;
  // 1200 at 19 % and 2 × 24,50 at 7 %: net 1.249,00, VAT 228,00 + 3,43, gross 1.480,43.
  struct Fall {
    const char* typ;
    const char* basis;
    const char* nummer;
    bool final;
    const char* ueberschrift;
    bool preise;
  } faelle[] = {
      {"invoice", "/betriebe/invoices", "RE-2026-0007", true, "Rechnung RE-2026-0007", true},
      {"invoice", "/betriebe/invoices", "E-2026-0001", false, "Rechnungsentwurf vom ", true},
      {"credit_note", "/betriebe/invoices", "SR-2026-0002", true, "Korrekturrechnung SR-2026-0002", true},
      {"offer", "/betriebe/offers", "AN-2026-0003", false, "Angebot AN-2026-0003", true},
      {"offer", "/betriebe/offers", "E-2026-0004", false, "Angebotsentwurf vom ", true},
      {"delivery_note", "/betriebe/delivery-notes", "LS-2026-0005", true, "Lieferschein LS-2026-0005", false},
      {"self_billing", "/betriebe/self-billing", "GS-2026-0006", false, "Gutschrift-Entwurf GS-2026-0006", true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.nummer);
    int64_t id = u.beleg(f.typ, f.nummer, f.final);
    Antwort a = u.chef.get(pfad(f.basis, id));
    ASSERT_EQ(a.status, 200) << a.body.substr(0, 400);
    EXPECT_TRUE(enthaelt(a.body, f.ueberschrift));
    // A draft's placeholder number stays out of its heading.
    if (std::string(f.nummer).rfind("E-", 0) == 0)
      EXPECT_FALSE(enthaelt(a.body, std::string("id=\"beleg-ueberschrift\">") + f.ueberschrift + f.nummer));
    EXPECT_TRUE(enthaelt(a.body, "Tisch aus Eiche"));
    EXPECT_TRUE(enthaelt(a.body, "Positionen (<span data-positionen-anzahl>2</span>)"));
    // Compares presence with the flag rather than just asking for the sum, so the delivery note is
    // also checked for the opposite: it lists the same two lines, but neither its gross nor its
    // net total may appear.
    EXPECT_EQ(enthaelt(a.body, "1.480,43"), f.preise) << "Bruttosumme";
    EXPECT_EQ(enthaelt(a.body, "1.249,00"), f.preise) << "Nettosumme";
  }
}

// A new line starts at the standard rate, whatever other rates are set up
// and in whichever sort order: the first option of its rate choice, which
// the editor takes for every new line.
TEST(Belegseite, NeueZeileBeginntBeimStandardsatz) {
  // The three added rates are active but not marked as default. Without them the standard rate
  // could come first merely because nothing competes with it.
  Seite u;
  std::vector<int64_t> weitere;
  for (const auto& [code, satz] : {std::pair{"USt0x", 0.0}, std::pair{"USt5x", 5.5}, std::pair{"USt16x", 16.0}})
    weitere.push_back(u.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `rate_key`, "
                                "`tax_category`, `country`, `is_default`, `is_active`, `sort`) VALUES (0, ?, ?, ?, "
                                "'other', 'S', 'DE', 0, 1, 0)",
                                {code, code, satz})
                          .lastInsertId);
  const std::vector<std::pair<const char*, const char*>> arten = {{"invoice", "/betriebe/invoices"},
                                                                  {"offer", "/betriebe/offers"},
                                                                  {"delivery_note", "/betriebe/delivery-notes"},
                                                                  {"credit_note", "/betriebe/invoices"}};
  // Collects five addresses: a draft of each of the four kinds and the credit page of a final
  // invoice. They are made once and requested again for each sort order, since the rate choice is
  // built from the table at the time of the request.
  std::vector<std::pair<std::string, int64_t>> seiten;
  for (const auto& [typ, basis] : arten) seiten.emplace_back(pfad(basis, u.beleg(typ, std::string("E-") + typ, false)), 0);
  // and the free amount of the credit page of a booked invoice
  const std::string gutschrift = pfad("/betriebe/invoices", u.beleg("invoice", "RE-2026-0099", true)) + "/credit";
  seiten.emplace_back(gutschrift, 0);
  // Matches the rate choice of the new line ("np-satz") or of the credit page ("gs-satz"). Only
  // white space may stand between the opening tag and the option, so the captured value is that of
  // the first option and not of a later or selected one.
  const std::regex ersteOption(R"re(id="(?:np|gs)-satz"[^>]*>\s*<option value="([^"]*)")re");
  // Must start in ascending order: next_permutation walks upwards and returns false after the last
  // arrangement, so this start gives all six. In each of them two of the added rates sort before
  // the standard rate and one after it, and the one after it changes.
  std::vector<int> sortierung = {0, 5, 20};  // the standard rate's is 10
  do {
    // Writes the current arrangement before the pages are fetched, for example 5/0/20 for the
    // rates 0, 5.5 and 16. With six arrangements and five pages the loop makes 30 requests.
    for (size_t i = 0; i < weitere.size(); ++i)
      u.db.exec("UPDATE `tax_rates` SET `sort` = ? WHERE `id` = ?", {sortierung[i], weitere[i]});
    for (const auto& [seite, _] : seiten) {
      SCOPED_TRACE(seite + " " + std::to_string(sortierung[0]) + "/" + std::to_string(sortierung[1]) + "/" +
                   std::to_string(sortierung[2]));
      const Antwort a = u.chef.get(seite);
      ASSERT_EQ(a.status, 200);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(a.body, m, ersteOption)) << "keine Satzwahl der neuen Zeile";
      EXPECT_EQ(m[1].str(), "19");
    }
  } while (std::next_permutation(sortierung.begin(), sortierung.end()));
  // without the mark of the standard, the rate of the role "standard" leads
  u.db.exec("UPDATE `tax_rates` SET `is_default` = 0");
  std::smatch m;
  // The table still holds the last arrangement, 20/5/0, so the 16 % and the 5.5 % rate both sort
  // before the standard rate. That 19 comes first all the same cannot be due to the sort order.
  // The response is kept in a variable because the match points into its body.
  const Antwort a = u.chef.get(seiten.front().first);
  ASSERT_TRUE(std::regex_search(a.body, m, ersteOption));
  EXPECT_EQ(m[1].str(), "19");
}

// Looks at four states of a document: draft, open invoice, cancelled invoice and the credit note
// that cancelled it. For each it checks which actions are offered and which are withheld, so an
// action moved to another state has to be considered in all of them.
TEST(Belegseite, ZustandBestimmtDieAktionen) {
  Seite u;
  const int64_t entwurf = u.beleg("invoice", "E-2026-0001", false);
  const int64_t offen = u.beleg("invoice", "RE-2026-0001", true);
  const int64_t storniert = u.beleg("invoice", "RE-2026-0002", true);
  const int64_t storno = u.beleg("credit_note", "SR-2026-0001", true);
  // Links the pair in both directions. The cancelled invoice names its cancelling document, which
  // the page turns into a link, and the credit note names its parent, without which nothing would
  // tie it to a cancelled invoice.
  u.db.exec("UPDATE `documents` SET `status` = 'cancelled', `cancelled_by_document_id` = ? WHERE `id` = ?",
            {storno, storniert});
  u.db.exec("UPDATE `documents` SET `parent_document_id` = ? WHERE `id` = ?", {storniert, storno});

  // Fetched before any VAT return exists, so the check for the missing VAT sentence below holds
  // for this copy. The later check on it for the payment action also reads this first copy.
  const std::string e = u.chef.get(pfad("/betriebe/invoices", entwurf)).body;
  EXPECT_TRUE(enthaelt(e, "action=\"/betriebe/invoices/" + std::to_string(entwurf) + "/edit\""));
  EXPECT_TRUE(enthaelt(e, "Rechnung finalisieren? Die offizielle Rechnungsnummer wird jetzt vergeben, danach"));
  EXPECT_FALSE(enthaelt(e, "Umsatzsteuer-Voranmeldung bereits"));
  EXPECT_TRUE(enthaelt(e, "Entwurf löschen"));
  // Dated into a quarter whose VAT return is filed, the question names it.
  u.db.exec("INSERT INTO `vat_returns` (`betrieb_id`, `return_type`, `period_year`, `period_quarter`, "
            "`taxation_type`, `status`) VALUES (?, 'quarterly', 2026, 1, 'soll', 'submitted')",
            {u.a});
  // The draft is dated 2026-03-02, and March falls into the first quarter, the one just inserted
  // as submitted. The page has to be requested again, since the copy from before the insert cannot
  // contain the sentence.
  EXPECT_TRUE(enthaelt(u.chef.get(pfad("/betriebe/invoices", entwurf)).body,
                       "Für Q1/2026 ist die Umsatzsteuer-Voranmeldung bereits abgeschlossen bzw. übermittelt."));
  EXPECT_FALSE(enthaelt(e, "Zahlung erfassen"));

  const std::string o = u.chef.get(pfad("/betriebe/invoices", offen)).body;
  EXPECT_TRUE(enthaelt(o, "Zahlung erfassen"));
  EXPECT_TRUE(enthaelt(o, "/cancel\" data-confirm"));
  // Seller and buyer lack what an e-invoice needs: the page says so and
  // offers the plain PDF, no XRechnung.
  EXPECT_FALSE(enthaelt(o, "xrechnung?syntax=cii"));
  EXPECT_FALSE(enthaelt(o, "pdf?zugferd=1"));
  EXPECT_TRUE(enthaelt(o, "id=\"beleg-keine-erechnung\">Keine E-Rechnung (ZUGFeRD, XRechnung): E-Rechnung nicht "
                          "möglich, es fehlt: "))
      << o;
  EXPECT_TRUE(enthaelt(o, "Diese Rechnung ist finalisiert und gesperrt."));
  EXPECT_FALSE(enthaelt(o, "Finalisieren</button>"));

  // A cancelled invoice is still locked and still has its number, but it takes neither a payment
  // nor a second cancellation. It points to the credit note instead, by that document's id and not
  // by its number.
  const std::string c = u.chef.get(pfad("/betriebe/invoices", storniert)).body;
  EXPECT_TRUE(enthaelt(c, "Diese Rechnung wurde storniert."));
  EXPECT_TRUE(enthaelt(c, "href=\"/betriebe/invoices/" + std::to_string(storno) + "\""));
  EXPECT_FALSE(enthaelt(c, "Zahlung erfassen"));
  EXPECT_FALSE(enthaelt(c, "/cancel\" data-confirm"));

  // The counterpart offers a refund section in place of the payment form, and no cancel action, so
  // a cancellation cannot be cancelled in turn from this page.
  const std::string s = u.chef.get(pfad("/betriebe/invoices", storno)).body;
  EXPECT_TRUE(enthaelt(s, "Dies ist eine Stornorechnung"));
  EXPECT_TRUE(enthaelt(s, "id=\"beleg-erstattung\""));
  EXPECT_FALSE(enthaelt(s, "/cancel\" data-confirm"));
  EXPECT_FALSE(enthaelt(s, "Zahlung erfassen"));
}

TEST(Belegseite, ZahlungsvorschlagMitUndNachSkontofrist) {
  Seite u;
  const int64_t id = u.beleg("invoice", "RE-2026-0010", true);
  // A gross of 1.480,43 with 2 % cash discount: 1.450,82 within the deadline.
  // (The date of a final invoice is fixed: it is set with the lock off.)
  auto datum = [&](const std::string& sql) {
    // The argument is spliced in as an SQL expression and not bound as a value, so a caller passes
    // either a function call or a literal with its own quotes. The lock comes off in a statement
    // of its own and goes back on together with the new date, so the document is final again
    // before the page is requested.
    testutil::ohneKorrekturschutz(u.db, [&] {
      u.db.exec("UPDATE `documents` SET `is_locked` = 0 WHERE `id` = ?", {id});
      u.db.exec("UPDATE `documents` SET `document_date` = " + sql + ", `is_locked` = 1 WHERE `id` = ?", {id});
    });
  };
  u.db.exec("UPDATE `documents` SET `skonto_pct` = 2, `skonto_days` = 10 WHERE `id` = ?", {id});
  // Today as the first day of a ten-day term lies inside the deadline. 'localtime' matters because
  // SQLite's plain date('now') is the UTC day, which can differ from the local one around
  // midnight. The discounted amount is 1480.43 × 0.98 = 1450.8214, rounded to 1450.82 and written
  // without a thousands separator.
  datum("date('now', 'localtime')");
  EXPECT_TRUE(enthaelt(u.chef.get(pfad("/betriebe/invoices", id)).body, "name=\"amount\" value=\"1450,82\""));
  // Ten days after this date the term has long run out, so the form proposes the full gross again.
  datum("'2020-01-01'");
  EXPECT_TRUE(enthaelt(u.chef.get(pfad("/betriebe/invoices", id)).body, "name=\"amount\" value=\"1480,43\""));
  // Only "1" reports a sent mail.
  EXPECT_FALSE(enthaelt(u.chef.get(pfad("/betriebe/invoices", id) + "?mail_success=true").body, "E-Mail wurde versendet."));
  EXPECT_TRUE(enthaelt(u.chef.get(pfad("/betriebe/invoices", id) + "?mail_success=1").body, "E-Mail wurde versendet."));
}

// Each row is one request by one user, with the status and the text or address it must lead to.
// Refusals come in two kinds with different messages: the wrong business, and the right business
// without the permission for that kind of document.
TEST(Belegseite, ZugriffUndFalscheArt) {
  Seite u;
  const int64_t rechnung = u.beleg("invoice", "RE-2026-0001", true);
  const int64_t angebot = u.beleg("offer", "AN-2026-0001", true);
  const int64_t gutschrift = u.beleg("self_billing", "GS-2026-0001", true);
  const int64_t fremdeRechnung = u.beleg("invoice", "RE-F-1", true, u.fremd);
  // Holds every permission, yet is assigned to the other business alone. The 403 in the first row
  // shows that the wildcard does not open a business outside the user's assignment.
  const int64_t andererNutzer = u.benutzer("nurfremd", R"({"*":true})");
  betriebe::SetUserBetriebIDs(u.db, andererNutzer, {u.fremd});
  Browser nurFremd(u);
  nurFremd.anmelden("nurfremd");

  // The two users separate the kind from the address: one has the general view permission and no
  // permission for invoices, the other has invoices but is explicitly denied offers. Each asks for
  // a document through an address that would otherwise let it pass.
  Browser ansicht = u.mitRechten("ansicht", R"({"betriebe.view":true})");
  Browser angebote = u.mitRechten("angebote", R"({"betriebe.invoices":true,"betriebe.offers":false})");

  struct Fall {
    Browser* b;
    std::string ziel;
    int status;
    std::string rest;  // body start or Location
  } faelle[] = {
      {&nurFremd, pfad("/betriebe/invoices", rechnung), 403, "Keine Berechtigung für diesen Betrieb."},
      {&u.chef, pfad("/betriebe/invoices", 999999), 404, "404 page not found"},
      {&u.chef, "/betriebe/invoices/abc", 404, "404 page not found"},
      // The self-billing address under "betriebe.view" shows no invoice, nor
      // a self-billing credit note to a user without the invoices' permission.
      {&ansicht, pfad("/betriebe/self-billing", rechnung), 403, "Keine Berechtigung für diese Aktion."},
      {&ansicht, pfad("/betriebe/self-billing", gutschrift), 403, "Keine Berechtigung für diese Aktion."},
      // The invoice address shows an offer only to who holds the offers' permission.
      {&angebote, pfad("/betriebe/invoices", angebot), 403, "Keine Berechtigung für diese Aktion."},
      // Another kind under an address of its own goes to its page.
      {&u.chef, pfad("/betriebe/offers", rechnung), 303, pfad("/betriebe/invoices", rechnung)},
      {&u.chef, pfad("/betriebe/self-billing", rechnung), 303, pfad("/betriebe/invoices", rechnung)},
      {&u.chef, pfad("/betriebe/delivery-notes", angebot), 303, pfad("/betriebe/offers", angebot)},
      {&u.chef, pfad("/betriebe/invoices", gutschrift), 200, ""},
      {&u.chef, pfad("/betriebe/invoices", angebot), 200, ""},
  };
  // What rest is compared with depends on the status: the whole Location for a redirect, the whole
  // body for a refusal. The refusal texts are sent with a line break at the end, which the
  // comparison adds, and the rows with status 200 leave rest empty and check the status alone.
  for (auto& f : faelle) {
    SCOPED_TRACE(f.ziel);
    Antwort a = f.b->get(f.ziel);
    EXPECT_EQ(a.status, f.status) << a.body.substr(0, 200);
    if (f.status == 303) EXPECT_EQ(a.location(), f.rest);
    else if (!f.rest.empty()) EXPECT_EQ(a.body, f.rest + "\n");
  }
  // The offer under the invoice address is the offer's page.
  EXPECT_TRUE(enthaelt(u.chef.get(pfad("/betriebe/invoices", angebot)).body, "Angebot AN-2026-0001"));
  (void)fremdeRechnung;
}

TEST(Belegseite, FeindlicherTextBleibtText) {
  Seite u;
  // A draft puts the data into form fields and a final invoice into plain text, so both pages need
  // the check; escaping that works in one says nothing about the other.
  for (bool final : {false, true}) {
    const int64_t id = u.beleg("invoice", final ? "RE-2026-0099" : "E-2026-0099", final);
    const std::string body = u.chef.get(pfad("/betriebe/invoices", id)).body;
    // Proves that the lines were rendered at all. Without it the two negative checks would also
    // pass on an error page. In the escaped form the bracket after alert(1) is written as &gt;,
    // which is why the second negative check does not hit it.
    ASSERT_TRUE(enthaelt(body, "Tisch aus Eiche"));
    EXPECT_FALSE(enthaelt(body, "<img src=x")) << "Markup aus Daten auf der Seite";
    EXPECT_FALSE(enthaelt(body, "onerror=alert(1)>"));
    EXPECT_TRUE(enthaelt(body, "Fachbuch &lt;img src=x onerror=alert(1)&gt;"));
    EXPECT_TRUE(enthaelt(body, "&lt;img src=x onerror=alert(1)&gt; KG"));
  }
}

// Opens the address of a new draft, which makes none, and sends its form
// as the button does; returns the redirect and the page's text.
std::pair<std::string, std::string> neuerEntwurf(Seite& u, const std::string& ziel) {
  // Counts all documents, so the comparison after opening the form notices a draft of any kind and
  // any business. Opening an address must leave the count as it was; the row is made by the post
  // that follows.
  const auto belege = [&] { return u.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0); };
  const int64_t vorher = belege();
  Antwort form = u.chef.get(ziel);
  EXPECT_EQ(form.status, 200) << ziel << " " << form.body.substr(0, 500);
  EXPECT_EQ(belege(), vorher) << "beim Öffnen angelegt";
  // Depends on the order of the attributes: method, then action, then the id at the end of the
  // tag. A form that lists them differently is reported as missing even though the page works.
  static const std::regex aktion(R"re(<form method="post" action="([^"]+)"[^>]*id="entwurf-neu")re");
  static const std::regex feld(R"re(<input type="hidden" name="([^"]+)" value="([^"]*)">)re");
  std::smatch m;
  if (!std::regex_search(form.body, m, aktion)) {
    ADD_FAILURE() << "kein Formular auf " << ziel;
    // A function that returns a value cannot use the fatal ASSERT macros, so the failure is
    // recorded and an empty pair goes back. The caller then stops at its own check of the address,
    // before it tries to read an id out of it.
    return {};
  }
  const std::string wohin = m[1];
  // Gathers the hidden fields of the whole page, as the pattern is not limited to the one form.
  // The token is left out because postForm sends it itself; the tests use plain post when they
  // want a request without it.
  std::vector<std::pair<std::string, std::string>> werte;
  for (auto it = std::sregex_iterator(form.body.begin(), form.body.end(), feld); it != std::sregex_iterator(); ++it)
    if ((*it)[1] != "csrf_token") werte.emplace_back((*it)[1], (*it)[2]);
  Antwort a = u.chef.postForm(wohin, testbasis::formular(werte));
  EXPECT_EQ(a.status, 303) << wohin << " " << a.body;
  Antwort seite = u.chef.get(a.location());
  EXPECT_EQ(seite.status, 200) << a.location();
  return {a.location(), seite.body};
}

// Each row opens one address and expects the kind of the draft, the page it lands on and the
// notice shown there. The address does not always name the result: type=offer under the invoices
// gives an offer, while type=credit_note gives an ordinary invoice draft.
TEST(BelegNeu, NeueEntwuerfeJeArtMitHinweis) {
  Seite u;
  // A blanket discount for the customer, which shows in one row only: the invoice takes over the
  // 2.5 % and says so. The delivery note for the same customer must not mention it, because its
  // expected notice goes straight from the customer to the closing sentence.
  betriebe::CustomerDiscountRepository(u.db).SetPauschal(u.kunde, 2.5);
  // Ties the project to the customer, so the row that passes just a project id can expect the
  // draft to take its customer from there.
  const int64_t projekt =
      u.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `customer_id`) VALUES ('P-1', "
                "'Dachstuhl', ?, ?)",
                {u.a, u.kunde})
          .lastInsertId;
  const std::string a = std::to_string(u.a), k = std::to_string(u.kunde), p = std::to_string(projekt);
  const std::string nachsatz = " Wird erst durch „Speichern“ als Entwurf abgelegt.";
  struct Fall {
    std::string ziel, pfadAnfang, typ, flash;
  } faelle[] = {
      {"/betriebe/invoices/new?type=offer", "/betriebe/offers/", "offer",
       "Angebot: Bitte oben den Kunden auswählen." + nachsatz},
      {"/betriebe/invoices/new?type=credit_note", "/betriebe/invoices/", "invoice",
       "Entwurf: Bitte oben den Kunden auswählen." + nachsatz},
      {"/betriebe/offers/new", "/betriebe/offers/", "offer", "Angebot: Bitte oben den Kunden auswählen." + nachsatz},
      {"/betriebe/delivery-notes/new?betrieb=" + a + "&project_id=" + p, "/betriebe/delivery-notes/",
       "delivery_note", "Lieferschein: Kunde wurde aus dem Projekt übernommen." + nachsatz},
      {"/betriebe/invoices/new?customer_id=" + k, "/betriebe/invoices/", "invoice",
       "Entwurf: Kunde wurde übernommen. Pauschalrabatt des Kunden (2,5 %) als Gesamtrabatt übernommen." + nachsatz},
      {"/betriebe/delivery-notes/new?customer_id=" + k, "/betriebe/delivery-notes/", "delivery_note",
       "Lieferschein: Kunde wurde übernommen." + nachsatz},
      {"/betriebe/self-billing/new", "/betriebe/self-billing/", "self_billing",
       "Abrechnungsgutschrift: Bitte oben den Kunden auswählen." + nachsatz},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel);
    auto [ort, seite] = neuerEntwurf(u, f.ziel);
    // Has to be fatal: the next step cuts off this prefix and reads a number, which would throw on
    // the empty address of a failed helper. stoll stops at the first character that is no digit,
    // so a query behind the id does no harm.
    ASSERT_TRUE(startsWith(ort, f.pfadAnfang)) << ort;
    const int64_t id = std::stoll(ort.substr(f.pfadAnfang.size()));
    EXPECT_EQ(u.db.queryRow("SELECT `document_type` FROM `documents` WHERE `id` = ?", {id}).get<std::string>(0),
              f.typ);
    EXPECT_TRUE(enthaelt(seite, f.flash)) << seite.substr(0, 3000);
    // Without a customer the search box of the page starts empty (a
    // self-billing credit note names its payee instead).
    if (f.typ != "self_billing" && enthaelt(f.flash, "Bitte oben den Kunden auswählen"))
      EXPECT_TRUE(enthaelt(seite, "id=\"beleg-kunde-suche\" value=\"\"")) << seite.substr(0, 3000);
    // Exactly one entry, so neither opening the form nor showing the page afterwards may log a
    // second creation. The id is passed as text here, unlike in the query on the documents.
    EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'create_draft' AND `entity_id` = ?",
                            {std::to_string(id)})
                  .get<int64_t>(0),
              1);
  }
  // Another business's id in the query or the form is refused.
  Browser nurA = u.mitRechten("nura", R"({"*":true})");
  // This user holds the wildcard but is assigned to business a alone. The form and the post are
  // refused separately, since the post could be sent without ever opening the form.
  Antwort fremd = nurA.get("/betriebe/invoices/new?betrieb=" + std::to_string(u.fremd));
  EXPECT_EQ(fremd.status, 403);
  fremd = nurA.postForm("/betriebe/invoices/draft", "betrieb=" + std::to_string(u.fremd));
  EXPECT_EQ(fremd.status, 403);
  // A post from elsewhere, without the form's token, makes nothing.
  const int64_t belege = u.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0);
  EXPECT_EQ(u.chef.post("/betriebe/offers/draft", "").status, 403);
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0), belege);
}

TEST(BelegNeu, ErfassungsformularLegtZeilenAnOderZeigtDenFehler) {
  Seite u;
  const std::string k = std::to_string(u.kunde);
  // Names A, "" and B with quantities 2 and 5: A × 2 and B × 1; -3 and
  // none count as one, 1.234,50 as 1234.5 (letters are refused, below).
  Antwort a = u.chef.postForm("/betriebe/invoices/new",
                              "customer_id=" + k + "&document_date=2026-04-01&tax_rate=19" +
                                  "&item_name%5B%5D=A&item_name%5B%5D=&item_name%5B%5D=B&item_name%5B%5D=C" +
                                  "&item_name%5B%5D=D&item_qty%5B%5D=2&item_qty%5B%5D=5&item_qty%5B%5D=&item_qty%5B%5D=-3" +
                                  "&item_qty%5B%5D=&item_price_net%5B%5D=1.234%2C50" +
                                  "&item_tax_rate%5B%5D=19&item_tax_rate%5B%5D=19&item_tax_rate%5B%5D=19"
                                  "&item_tax_rate%5B%5D=19&item_tax_rate%5B%5D=19&unit_code%5B%5D=C62"
                                  "&unit_code%5B%5D=C62&unit_code%5B%5D=C62&unit_code%5B%5D=C62&unit_code%5B%5D=C62");
  ASSERT_EQ(a.status, 303) << a.body.substr(0, 2000);
  ASSERT_TRUE(startsWith(a.location(), "/betriebe/invoices/"));
  const std::string id = a.location().substr(std::string("/betriebe/invoices/").size());
  // Joins the stored lines into one string, so count, order and values are compared at once;
  // to_string writes six decimals, hence 1234.500000. The second name is empty and its line falls
  // away together with its quantity 5. If the fields were paired after dropping empty names, B
  // would wrongly end up with that 5. Only one price is sent, so the other lines are stored at 0.
  std::string zeilen;
  for (const auto& row : u.db.query("SELECT `name`, `quantity`, `unit_price_net` FROM `document_items` WHERE "
                                    "`document_id` = ? ORDER BY `position`",
                                    {std::stoll(id)}))
    zeilen += row.get<std::string>(0) + "×" + std::to_string(row.get<double>(1)) + "@" +
              std::to_string(row.get<double>(2)) + ";";
  EXPECT_EQ(zeilen, "A×2.000000@1234.500000;B×1.000000@0.000000;C×1.000000@0.000000;D×1.000000@0.000000;");
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'create' AND `entity_type` = "
                          "'document' AND `entity_id` = ?",
                          {id})
                .get<int64_t>(0),
            1);

  // Refused entries: no customer, no line for three kinds of document, a quantity that is no
  // number, and a price beyond the accepted size. A quantity of letters is an error, whereas an
  // empty or negative one was quietly counted as one above.
  struct Fall {
    std::string ziel, body, fehler;
  } faelle[] = {
      {"/betriebe/invoices/new", "document_date=2026-04-02&item_name%5B%5D=A", "bitte einen Kunden auswählen"},
      {"/betriebe/invoices/new", "customer_id=" + k + "&document_date=2026-04-02",
       "die/der Rechnung braucht mindestens eine Position"},
      {"/betriebe/delivery-notes/new", "customer_id=" + k + "&document_date=2026-04-02",
       "die/der Rechnung braucht mindestens eine Position"},
      {"/betriebe/offers/new", "customer_id=" + k + "&document_date=2026-04-02",
       "die/der Angebot braucht mindestens eine Position"},
      {"/betriebe/invoices/new", "customer_id=" + k + "&document_date=2026-04-02&item_name%5B%5D=A&item_qty%5B%5D=abc",
       "„Menge“: «abc» ist keine gültige Zahl."},
      {"/betriebe/invoices/new",
       "customer_id=" + k + "&document_date=2026-04-02&item_name%5B%5D=A&item_price_net%5B%5D=1000000000000",
       "„Einzelpreis netto“: Der Betrag ist zu groß"},
  };
  // Taken after the successful entry above, so it already includes that invoice. The refused forms
  // and the post without a token must all leave it unchanged.
  const int64_t vorher = u.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0);
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel + " " + f.body);
    Antwort b = u.chef.postForm(f.ziel, f.body);
    // A refused entry answers with 200 and the form again, not with an error status, so the user
    // keeps what was typed and can correct it. A redirect here would mean that a document was
    // created.
    EXPECT_EQ(b.status, 200);
    EXPECT_TRUE(enthaelt(b.body, f.fehler)) << b.body.substr(0, 2000);
    EXPECT_TRUE(enthaelt(b.body, "value=\"2026-04-02\"")) << "das Datum bleibt";
  }
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0), vorher);
  // Without the token nothing is created.
  EXPECT_EQ(u.chef.post("/betriebe/invoices/new", "customer_id=" + k + "&item_name%5B%5D=A").status, 403);
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0), vorher);
}

TEST(BelegPanels, AbosGruppierenUndQrVorgabe) {
  std::vector<BillableItem> items = {{1, "A-1", "Wartung", "2026-01-01", "2026-01-31", 1, 10, 10, 19},
                                     {2, "B-1", "Hosting", "2026-01-01", "2026-01-31", 2, 5, 10, 19},
                                     {1, "A-1", "anders", "2026-02-01", "2026-02-28", 3, 10, 12.5, 19}};
  // The first and third item belong to the same subscription and become one group with two
  // periods. Name and quantity come from the first of them, so "anders" and 3 do not show. The net
  // amounts are added: 10 + 12.5 = 22.5, and with the other group's 10 the total is 32.5. Count is
  // that of the items, 3, and not of the groups.
  auto g = groupBillableSubscriptions(items);
  ASSERT_EQ(g.Groups.size(), 2u);
  EXPECT_EQ(g.Groups[0].ProductName, "Wartung");
  EXPECT_EQ(g.Groups[0].Quantity, 1);
  EXPECT_EQ(g.Groups[0].Periods.size(), 2u);
  EXPECT_DOUBLE_EQ(g.Groups[0].Net, 22.5);
  EXPECT_EQ(g.Groups[1].Periods.size(), 1u);
  EXPECT_EQ(g.Count, 3);
  EXPECT_DOUBLE_EQ(g.NetTotal, 32.5);

  auto m = [](const char* key, bool aktiv, bool qr) {
    betriebe::PaymentMethod p;
    p.MethodKey = key;
    p.IsActive = aktiv;
    p.EpcQrEnabled = qr;
    return p;
  };
  // One inactive method, one active with the QR code and one active without it, so a lookup by key
  // can hit each answer.
  const std::vector<betriebe::PaymentMethod> liste = {m("cash", false, false), m("bank_transfer", true, true),
                                                      m("paypal", true, false)};
  // A given key decides by its own method: spaces around it are ignored, and an unknown key gives
  // no. With an empty key the list decides. It is yes for the mixed list, no when the sole method
  // is active without the QR code, and yes when no method is active or the list is empty.
  struct Fall {
    std::vector<betriebe::PaymentMethod> methoden;
    const char* key;
    bool ja;
  } faelle[] = {{liste, "paypal", false},  {liste, " bank_transfer ", true}, {liste, "unbekannt", false},
                {liste, "", true},         {{m("cash", true, false)}, "", false}, {{m("cash", false, false)}, "", true},
                {{}, "", true}};
  for (const auto& f : faelle) EXPECT_EQ(epcQrVorgabe(f.methoden, f.key), f.ja) << f.key;
}

TEST(BelegPanels, SteuerhinweisNachKundenstamm) {
  Seite u;
  // business and customer read as the page reads them
  auto hinweis = [&](const betriebe::Document& d) {
    // Both records are local copies and the helper gets pointers to them, valid only until this
    // lambda returns. They are read anew on each call, so a change made by SQL in between is seen.
    const betriebe::Betrieb b = u.srv->Betriebe->Get(d.BetriebID);
    const betriebe::Customer k = u.srv->Customers->Get(d.CustomerID, betriebe::BetriebFreigabe::Alle());
    return reverseChargeHinweis(d, &b, &k);
  };
  // The VAT id and the address count separately. An Austrian id brings the notice about the id, an
  // address in Switzerland the one about a country outside the EU, even with a German id. Greece
  // lies inside the EU and has no id here, so there is no notice, and a domestic customer gets
  // none either.
  struct Fall {
    std::string ustid, land, schema;
    bool ausKunde;
    std::string text;
  } faelle[] = {
      {"ATU12345678", "AT", "standard", false, "Der Kunde hat eine USt-IdNr. aus AT:"},
      {"DE136695976", "CH", "standard", false, "Die Anschrift des Kunden liegt außerhalb der EU (CH)"},
      {"", "GR", "standard", false, ""},
      {"", "DE", "standard", false, ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ustid + " " + f.land);
    // Exists in memory only. The helper gets its fields directly, so the case needs no stored
    // document, just a stored customer and business to read.
    betriebe::Document d;
    d.BetriebID = u.a;
    d.DocumentType = "invoice";
    d.TaxScheme = f.schema;
    d.CustomerID = u.neuerKunde("Kunde " + f.land, f.ustid, f.land);
    // Stores the country in lower case, while the expected notice still says "(CH)", so the code
    // has to be brought to upper case before it is compared and shown.
    if (f.land == "CH") u.db.exec("UPDATE `customer_addresses` SET `country` = 'ch' WHERE `customer_id` = ?", {d.CustomerID});
    auto [flag, text] = hinweis(d);
    EXPECT_EQ(flag, f.ausKunde);
    // An empty expectation needs its own comparison, because every text starts with the empty
    // string and startsWith would accept any notice.
    if (f.text.empty()) EXPECT_EQ(text, "");
    else EXPECT_TRUE(startsWith(text, f.text)) << text;
  }
  // Master data saying reverse charge: a standard-taxed draft gets the
  // notice naming the scheme, a reverse-charge draft the flag.
  betriebe::Document d;
  d.BetriebID = u.a;
  d.DocumentType = "invoice";
  d.CustomerID = u.neuerKunde("Bau GmbH", "");
  u.db.exec("UPDATE `customers` SET `reverse_charge_13b` = 1, `tax_treatment` = 'reverse_charge' WHERE `id` = ?",
            {d.CustomerID});
  // Makes sure first that the two columns set above really lead to reverse charge. If they did
  // not, the missing notice further down would look like a fault of the panel.
  const std::string stamm =
      betriebe::NeuesDocumentRepository(u.db).AutoTaxScheme(d.BetriebID, d.CustomerID);
  ASSERT_EQ(stamm, "reverse_charge");
  // An empty scheme counts as standard taxation, so the document contradicts the master data and
  // the notice appears. Once the draft itself says reverse_charge there is nothing left to warn
  // about, and the flag takes the place of the text.
  d.TaxScheme = "";
  EXPECT_EQ(hinweis(d).second,
            "Im Kundenstamm ist „§ 13b UStG – Leistungsempfänger im Inland schuldet die Steuer“ hinterlegt – dieser "
            "Beleg wird dennoch mit Umsatzsteuer berechnet.");
  d.TaxScheme = "reverse_charge";
  EXPECT_EQ(hinweis(d), (std::pair<bool, std::string>{true, ""}));
  // Flag and notice are help for a draft. A locked document can no longer change its scheme, so it
  // gets neither, even though the customer's data is the same.
  d.IsLocked = true;
  EXPECT_EQ(hinweis(d), (std::pair<bool, std::string>{false, ""}));
}

TEST(BelegPanels, ProjekteEinesEntwurfs) {
  Seite u;
  const int64_t andererKunde = u.neuerKunde("Zweiter Kunde", "");
  // A customer of 0 is stored as NULL, a project without a customer. The ids are given explicitly
  // and inserted out of order, so the expected sequence cannot come from the order of insertion.
  auto projekt = [&](int64_t id, const char* status, int64_t betrieb, int64_t kunde, const char* ort) {
    u.db.exec("INSERT INTO `erp_projects` (`id`, `project_number`, `name`, `betrieb_id`, `customer_id`, `status`, "
              "`project_city`) VALUES (?, ?, ?, ?, ?, ?, ?)",
              {id, "P-" + std::to_string(id), "Projekt " + std::to_string(id), betrieb,
               kunde ? db::Value(kunde) : db::Value(nullptr), status, ort});
  };
  projekt(3, "active", u.a, u.kunde, "");
  projekt(9, "paused", u.a, u.kunde, "Augsburg");
  projekt(7, "active", u.a, u.kunde, "");
  projekt(5, "archived", u.a, u.kunde, "");
  projekt(4, "active", u.fremd, u.kunde, "");
  projekt(6, "active", u.a, andererKunde, "");
  projekt(8, "active", u.a, 0, "");

  betriebe::Document d;
  d.BetriebID = u.a;
  d.CustomerID = u.kunde;
  std::string ids;
  auto opts = invoiceAssignableProjectOptions(*u.srv, d);
  for (const auto& o : opts) ids += std::to_string(o.ID) + ",";
  // Active projects come first and then the paused one, each group with the highest id in front,
  // which is why 9 stands last. Missing are 5 as archived, 4 of the other business, 6 of another
  // customer and 8 without a customer.
  EXPECT_EQ(ids, "7,3,9,");
  ASSERT_EQ(opts.size(), 3u);
  // The status is added in brackets only when it is not active, as the comparison with the label
  // of project 7 shows. The customer's name stands here unescaped, so whoever puts the label into
  // a page has to escape it.
  EXPECT_EQ(opts[2].Label, "P-9 – Projekt 9 (paused) · " + kBoese + " KG · Augsburg");
  // The customer's place stands in for a project without one.
  EXPECT_EQ(opts[0].Label, "P-7 – Projekt 7 · " + kBoese + " KG · 80331 München");

  // Without a customer on the draft the filter by customer falls away, so 6 and 8 join the list.
  // The archived project and that of the other business stay out. A locked document, below, gets
  // no choice at all.
  d.CustomerID = 0;
  ids.clear();
  for (const auto& o : invoiceAssignableProjectOptions(*u.srv, d)) ids += std::to_string(o.ID) + ",";
  EXPECT_EQ(ids, "8,7,6,3,9,");
  d.IsLocked = true;
  EXPECT_TRUE(invoiceAssignableProjectOptions(*u.srv, d).empty());
}

TEST(BelegPanels, BuchungenEinerStorniertenRechnungUndEinerAnzahlung) {
  Seite u;
  const int64_t r = u.beleg("invoice", "RE-1", true);
  const int64_t s = u.beleg("credit_note", "SR-1", true);
  const int64_t fremd = u.beleg("invoice", "RE-2", true);
  // The booking of a payment refers to the payment's id and not to the invoice's. The history has
  // to go through this row to find it.
  const int64_t zahlung =
      u.db.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) VALUES (?, '2026-03-05', "
                "10, 'bank_transfer')",
                {r})
          .lastInsertId;
  const int64_t konto1 =
      u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('91400', "
                "'Forderung Test', 'asset')")
          .lastInsertId;
  const int64_t konto2 =
      u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('98400', "
                "'Erlös Test', 'revenue')")
          .lastInsertId;
  // Each booking needs a fiscal year. The test takes the first one already in the database and
  // adds its own only if there is none.
  const int64_t jahr = u.db.queryOpt("SELECT `id` FROM `fiscal_years` ORDER BY `id` LIMIT 1")
                           ? u.db.queryRow("SELECT `id` FROM `fiscal_years` ORDER BY `id` LIMIT 1").get<int64_t>(0)
                           : u.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', "
                                       "'2026-01-01', '2026-12-31')")
                                 .lastInsertId;
  int n = 0;
  // Uses the kind both as description and as source type, and counts n up so that each booking
  // gets a number of its own. What the source id refers to depends on the kind: a document or a
  // payment.
  auto buchung = [&](const char* datum, const char* art, int64_t quelle) {
    u.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `source_type`, `source_id`) VALUES (?, ?, ?, ?, ?, "
              "1, ?, ?, ?)",
              {"B-" + std::to_string(++n), datum, art, konto1, konto2, jahr, art, quelle});
  };
  buchung("2026-03-02", "invoice_receivable", r);
  buchung("2026-03-09", "invoice_receivable_reverse", s);
  buchung("2026-03-05", "invoice_payment", zahlung);
  // Dated before all the others, so it would lead the list if a booking of another invoice slipped
  // in.
  buchung("2026-03-01", "invoice_receivable", fremd);

  // A down payment's money: its receipts on itself, its refund on its
  // credit note; another down payment's stays out.
  const int64_t az = u.beleg("invoice", "AR-1", true), gs = u.beleg("credit_note", "GS-1", true);
  const int64_t azFremd = u.beleg("invoice", "AR-2", true);
  u.db.exec("UPDATE `documents` SET `invoice_kind` = 'down_payment' WHERE `id` IN (?, ?)", {az, azFremd});
  u.db.exec("UPDATE `documents` SET `parent_document_id` = ? WHERE `id` = ?", {az, gs});
  buchung("2026-03-03", "invoice_down_payment", az);
  buchung("2026-03-03", "invoice_down_payment_vat", az);
  buchung("2026-03-04", "invoice_down_payment", azFremd);
  buchung("2026-03-07", "invoice_down_payment_refund", gs);
  buchung("2026-03-07", "invoice_down_payment_refund_vat", gs);
  // The relation works in one direction: the down payment also shows the refund booked on its
  // credit note, while the credit note shows just its own two rows. Rows of the same day keep the
  // order in which they were booked.
  for (const auto& [beleg, soll] :
       std::vector<std::pair<int64_t, std::string>>{{az, "invoice_down_payment;invoice_down_payment_vat;"
                                                         "invoice_down_payment_refund;invoice_down_payment_refund_vat;"},
                                                    {gs, "invoice_down_payment_refund;invoice_down_payment_refund_vat;"}}) {
    std::string arten;
    for (const auto& z : documentBookingHistory(*u.srv, betriebe::NeuesDocumentRepository(u.db).Get(beleg)))
      arten += z.SourceType + ";";
    EXPECT_EQ(arten, soll) << beleg;
  }

  // Read before the cancellation is linked. The reversal booking of s is already in the table at
  // this point but must not show, because nothing connects s with this invoice yet.
  auto d = betriebe::NeuesDocumentRepository(u.db).Get(r);
  std::string arten;
  for (const auto& z : documentBookingHistory(*u.srv, d)) arten += z.SourceType + ";";
  EXPECT_EQ(arten, "invoice_receivable;invoice_payment;");
  u.db.exec("UPDATE `documents` SET `cancelled_by_document_id` = ? WHERE `id` = ?", {s, r});
  // The document has to be read again, since d is a copy that does not know the link just written.
  // The reversal now comes last by its date, 9 March, although it was inserted before the payment
  // of 5 March.
  d = betriebe::NeuesDocumentRepository(u.db).Get(r);
  arten.clear();
  auto zeilen = documentBookingHistory(*u.srv, d);
  for (const auto& z : zeilen) arten += z.SourceType + ";";
  EXPECT_EQ(arten, "invoice_receivable;invoice_payment;invoice_receivable_reverse;");
  // Stops before the element access below, which would be undefined on an empty list.
  ASSERT_FALSE(zeilen.empty());
  EXPECT_EQ(zeilen[0].DebitNumber, "91400");
  EXPECT_EQ(zeilen[0].CreditName, "Erlös Test");
}

}  // namespace
}  // namespace kh::web
