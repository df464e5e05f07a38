// The overview, the list and the business form: master data, failures,
// tabs, the menu tab.
#include <gtest/gtest.h>

#include "schema/datenarten.h"

#include "betriebe/stamm/payment_methods.h"

#include "betriebe/artikel/standardsaetze.h"
#include "betriebe/stamm/zugriff.h"
#include "httpd/helpers.h"
#include "httpd/http.h"
#include "settings/settings.h"
#include "web/betriebe/betriebe.h"
#include "web/betriebe/seiten_testbasis.h"

namespace kh::web {
namespace {

using namespace betriebetest;

// Reads the text of a counter: from the end of the tag carrying the id up to the next opening
// angle bracket. The id has to be the last attribute of its tag. "?" means the counter is not on
// the page, which keeps it apart from a counter showing "0".
std::string zahl(const std::string& html, const std::string& id) {
  auto p = html.find("id=\"" + id + "\">");
  if (p == std::string::npos) return "?";
  p = html.find('>', p) + 1;
  return html.substr(p, html.find('<', p) - p);
}

TEST(BetriebeUebersicht, ZaehltOffeneRechnungenNurDerEigenenBetriebe) {
  Stand s;
  int64_t b1 = s.betrieb("Bäckerei Nord"), b2 = s.betrieb("Bäckerei Süd");
  // The second business is made inactive to show that it still counts: it remains one of the 2
  // businesses, and its sent invoice R3 remains one of the 3 open ones.
  s.db.exec("UPDATE `betriebe` SET `is_active` = 0 WHERE `id` = ?", {b2});
  // Open, overdue and sent invoices count as open and the paid R4 does not, which gives 3 overall
  // and 2 for the first business. The first entry fixes the tuple type that the braced ones after
  // it take on.
  for (auto [b, st, n] : {std::tuple{b1, "open", "R1"}, {b1, "overdue", "R2"}, {b2, "sent", "R3"}, {b1, "paid", "R4"}})
    s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`) "
              "VALUES (?, 'invoice', ?, '2026-01-05', ?)",
              {b, std::string(n), std::string(st)});
  // Customers are inserted without a business, so the restriction does not touch their number: K1
  // and K2 are active, and both users see 2.
  s.db.exec("INSERT INTO `customers` (`customer_number`, `is_active`) VALUES ('K1', 1), ('K2', 1), ('K3', 0)");

  auto a = s.admin.get("/betriebe");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(zahl(a.body, "zahl-betriebe"), "2");
  EXPECT_EQ(zahl(a.body, "zahl-offen"), "3");
  EXPECT_EQ(zahl(a.body, "zahl-kunden"), "2");
  EXPECT_TRUE(enthaelt(a.body, "Bäckerei Süd (inaktiv)"));
  EXPECT_TRUE(enthaelt(a.body, "id=\"tab-overview\""));

  // A user restricted to the first business counts its invoices only.
  // The role may see both businesses; the user is limited to the first.
  int64_t eng = s.benutzer("eng", R"({"betriebe.view":true,"betriebe.unit.)" + std::to_string(b1) +
                                      R"(":true,"betriebe.unit.)" + std::to_string(b2) + R"(":true})");
  betriebe::SetUserBetriebIDs(s.db, eng, {b1});
  // A browser of its own keeps this session apart from the one of s.admin, which is used again at
  // the end of the test.
  Browser e(s);
  e.anmelden("eng");
  auto ae = e.get("/betriebe");
  ASSERT_EQ(ae.status, 200);
  EXPECT_EQ(zahl(ae.body, "zahl-betriebe"), "1");
  EXPECT_EQ(zahl(ae.body, "zahl-offen"), "2");
  EXPECT_EQ(zahl(ae.body, "zahl-kunden"), "2");
  EXPECT_FALSE(enthaelt(ae.body, "Bäckerei Süd"));
  // The sentence goes by what the user can see. Two businesses exist, but this user is shown one.
  EXPECT_TRUE(enthaelt(ae.body, "Es ist nur ein Betrieb angelegt."));
  auto liste = e.get("/betriebe/list");
  ASSERT_EQ(liste.status, 200);
  EXPECT_TRUE(enthaelt(liste.body, "Bäckerei Nord"));
  EXPECT_FALSE(enthaelt(liste.body, "Bäckerei Süd"));
  EXPECT_FALSE(enthaelt(liste.body, "id=\"neuer-betrieb\""));  // no "betriebe.settings"

  // Tab names are compared with their case. The capitals make the name unknown, and an unknown
  // name leads to the overview.
  for (auto [q, tab] : {std::pair{"?tab=shopsync", "tab-shopsync"}, {"?tab=SHOPSYNC", "tab-overview"}})
    EXPECT_TRUE(enthaelt(s.admin.get(std::string("/betriebe") + q).body, std::string("id=\"") + tab + "\"")) << q;
}

TEST(BetriebeUebersicht, OhneBetriebEinHinweis) {
  Stand s;
  auto a = s.admin.get("/betriebe");
  ASSERT_EQ(a.status, 200);
  // With no business at all, both pages still answer normally and show a hint in place of an
  // error.
  EXPECT_TRUE(enthaelt(a.body, "id=\"kein-betrieb\""));
  EXPECT_EQ(zahl(a.body, "zahl-betriebe"), "0");
  EXPECT_TRUE(enthaelt(s.admin.get("/betriebe/list").body, "Keine Betriebe angelegt."));
}

TEST(BetriebFormular, NeuUebernimmtUnternehmensdaten) {
  Stand s;
  // These settings are the company data the form for the first business is filled from. No country
  // is among them, yet "DE" is expected in the form.
  for (auto [k, v] : {std::pair{"org_name", "Muster Handwerk GmbH"}, {"org_short_name", "Muster"},
                      {"org_street", "Hauptstraße"}, {"org_house_number", "5"}, {"org_zip_code", "12345"},
                      {"org_city", "Musterstadt"}, {"org_managing_director", "Erika Muster"},
                      {"small_business_scheme", "1"}})
    settings::Set(s.db, k, v);
  auto a = s.admin.get("/betriebe/new");
  ASSERT_EQ(a.status, 200);
  // The short name becomes the business's name and the long one is proposed as well. Street and
  // house number arrive joined in one field, "Hauptstraße 5".
  for (const char* teil : {"name=\"name\" value=\"Muster\"", "value=\"Muster Handwerk GmbH\"",
                           "value=\"Hauptstraße 5\"", "value=\"12345\"", "value=\"Erika Muster\"",
                           "value=\"DE\"", "<option value=\"small_business\" selected>"})
    EXPECT_TRUE(enthaelt(a.body, teil)) << teil;
  // Only the text "1" has been shown to select the small-business scheme. "true" is not read as
  // yes and leaves the standard scheme selected.
  settings::Set(s.db, "small_business_scheme", "true");
  EXPECT_TRUE(enthaelt(s.admin.get("/betriebe/new").body, "<option value=\"standard\" selected>"));

  // Once the first business stands, a further one is a business of its
  // own: none of the first one's data is proposed, only the country.
  for (auto [k, v] : {std::pair{"org_tax_id", "143/215/30158"}, {"org_vat_id", "DE136695976"},
                      {"org_bank_iban", "DE89370400440532013000"}, {"org_bank_bic", "COBADEFFXXX"},
                      {"org_email", "info@muster-handwerk.de"}, {"org_phone", "0301234567"},
                      {"org_website", "www.muster-handwerk.de"}})
    settings::Set(s.db, k, v);
  // Checked while there is no business yet. Without these two lines the absence of the values
  // further down could simply mean that they never reach the form.
  EXPECT_TRUE(enthaelt(s.admin.get("/betriebe/new").body, "value=\"DE136695976\""));
  EXPECT_TRUE(enthaelt(s.admin.get("/betriebe/new").body, "info@muster-handwerk.de"));
  s.betrieb("Erster Betrieb");
  const std::string weiterer = s.admin.get("/betriebe/new").body;
  // Fragments such as "DE89" are enough here, since not even a part of the first business's data
  // may appear.
  for (const char* teil : {"name=\"name\" value=\"Muster\"", "value=\"Muster Handwerk GmbH\"", "143/215/30158",
                           "DE136695976", "DE89", "COBADEFFXXX", "Hauptstraße", "value=\"12345\"", "Musterstadt",
                           "Erika Muster", "info@muster-handwerk.de", "0301234567", "www.muster-handwerk.de"})
    EXPECT_FALSE(enthaelt(weiterer, teil)) << teil;
  EXPECT_TRUE(enthaelt(weiterer, "value=\"DE\"")) << "das Land bleibt vorgeschlagen";
}

TEST(BetriebFormular, AnlegenUndFalscheEingaben) {
  Stand s;
  // A form that is accepted as it stands. Each case below adds one bad field to it, so a refusal
  // can be put down to that field.
  const std::string gut = "name=Tischlerei+Holz&slug=holz&is_active=1&bank_iban=DE89370400440532013000"
                          "&vat_id=DE136695976&tax_scheme=standard&_tab=tab-steuer";
  // The leading "&" of zusatz is cut off when the case is put in front of the good form. An
  // expected message that ends after the colon checks that the right field is named and leaves the
  // reason open.
  struct Fall {
    std::string zusatz, meldung;
  } faelle[] = {
      {"&name=", "bitte den Namen des Betriebs angeben"},
      {"&bank_iban=DE89370400440532013001", "die IBAN ist ungültig (Prüfziffer stimmt nicht)"},
      // in the contact form's words, naming the field
      {"&vat_id=DE136695977", "„USt-IdNr.“: «DE136695977» ist keine gültige USt-IdNr. (Aufbau oder Prüfziffer stimmt nicht)"},
      {"&leitweg_id=04011000-1234512345-07", "die Leitweg-ID ist ungültig (Prüfziffer stimmt nicht)"},
      {"&display_code=ABCD", "Anzeige-Kürzel: höchstens 3 Buchstaben oder Ziffern"},
      // Numbers are read strictly: nothing that is no number, out of range
      // or negative is stored as 0 or as an overflowed value.
      {"&default_skonto_pct=150", "„Skonto %“: «150» muss zwischen 0 und 100 liegen."},
      {"&default_skonto_pct=-5", "„Skonto %“: «-5» darf nicht negativ sein."},
      {"&default_skonto_pct=1e20", "„Skonto %“: "},
      {"&default_skonto_days=1e20", "„Skonto-Tage“: "},
      {"&default_skonto_days=-1", "„Skonto-Tage“: «-1» darf nicht negativ sein."},
      {"&default_due_days=abc", "„Zahlungsziel (Tage)“: «abc» ist keine gültige Zahl."},
      {"&dunning_fee_level2=-3", "„Gebühr Stufe 2“: «-3» darf nicht negativ sein."},
      {"&pdf_logo_width_mm=abc", "„Logo-Breite (mm)“: «abc» ist keine gültige Zahl."},
      {"&pdf_followup_top_reduce_mm=1,2,3", "„Folgeseiten: oben weniger (mm)“: «1,2,3» ist keine gültige Zahl"},
      {"&datev_account_length=9", "„Sachkontenlänge“: «9» muss zwischen 4 und 8 liegen."},
      {"&tax_scheme=irgendwas", "„Besteuerung“: «irgendwas» ist keiner der möglichen Werte"},
      {"&email=chef%0Abcc%3Aalle%40example.org", "„E-Mail“: Die E-Mail-Adresse"},
      {"&email=chef.example.org", "„E-Mail“: Die E-Mail-Adresse „chef.example.org“ ist ungültig."},
      {"&std_rate_name%5B%5D=Geselle&std_rate_value%5B%5D=viel", "„Stundensatz in Zeile 1“: «viel»"},
      {"&pdf_footer_size=gross", "„Schriftgröße Fußzeile“: "},
      // the country as the settings transfer holds it
      {"&country=XX", "„Land“: «XX» ist kein Ländercode nach ISO 3166"},
  };
  for (const auto& f : faelle) {
    // The field given first wins, so the bad value goes in front.
    auto a = s.admin.postForm("/betriebe/new", f.zusatz.substr(1) + "&" + gut);
    EXPECT_EQ(a.status, 422) << f.zusatz;
    // The page shows the message escaped, so the expected text goes through the same escaping
    // before it is searched for.
    EXPECT_TRUE(enthaelt(a.body, httpd::htmlEscape(f.meldung)))
        << f.zusatz;
    // A refused form comes back with what was typed in. The case with the empty name is exempt
    // because there the name itself is the bad field.
    EXPECT_TRUE(enthaelt(a.body, "value=\"Tischlerei Holz\"") || f.zusatz == "&name=") << f.zusatz;
    // Nothing may be stored by a refused form. A row left over from one case would also spoil the
    // count of the next ones.
    EXPECT_EQ(s.db.query("SELECT COUNT(*) FROM `betriebe`")[0].get<int64_t>(0), 0) << f.zusatz;
  }
  // The good form alone now goes through, which confirms that the refusals above came from the
  // added fields. Creating leads to the overview even though the form names a tab.
  auto ok = s.admin.postForm("/betriebe/new", gut);
  ASSERT_EQ(ok.status, 303);
  EXPECT_EQ(ok.location(), "/betriebe");
  auto rows = s.db.query("SELECT `id`, `slug`, `bank_iban`, `is_active` FROM `betriebe`");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>(1), "holz");
  EXPECT_EQ(rows[0].get<int64_t>(3), 1);
  // Exactly one entry: the refused attempts have left no trace of a creation in the log.
  EXPECT_EQ(s.db.query("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'create' AND `entity_type` = 'betrieb'")[0]
                .get<int64_t>(0),
            1);
  // A second business with the same slug is refused.
  auto doppelt = s.admin.postForm("/betriebe/new", gut);
  EXPECT_EQ(doppelt.status, 422);
  EXPECT_TRUE(enthaelt(doppelt.body, "ist bereits vergeben"));
}

TEST(BetriebFormular, AendernBehaeltReiterUndEingegebeneZeilen) {
  Stand s;
  int64_t id = s.betrieb("Malerei Weiß", "MW");
  const std::string pfad = "/betriebe/" + std::to_string(id) + "/edit";
  auto seite = s.admin.get(pfad + "?tab=tab-mahn&pdftab=Texte");
  ASSERT_EQ(seite.status, 200);
  // The tab from the address is carried in a hidden field of the form. Saving sends it back, and
  // this is how the redirect finds the same tab again.
  EXPECT_TRUE(enthaelt(seite.body, "name=\"_tab\" value=\"tab-mahn\""));

  // Without "display_code" the display fields stay; unchecked switches store off.
  auto a = s.admin.postForm(pfad, "name=Malerei+Wei%C3%9F&tax_scheme=standard&_tab=tab-kunden"
                                  "&std_rate_name%5B%5D=Geselle&std_rate_value%5B%5D=48%2C50&std_rate_from%5B%5D="
                                  "&std_rate_to%5B%5D=&std_rate_name%5B%5D=Meister&std_rate_value%5B%5D=65"
                                  "&std_rate_from%5B%5D=2026-01-01&std_rate_to%5B%5D=&std_rate_default=1");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), pfad + "?tab=tab-kunden");
  EXPECT_EQ(s.spalte("display_code", id), "MW");
  // A browser sends nothing for an unchecked box, so a missing switch has to be read as off. That
  // is the opposite of display_code, where a missing field means unchanged.
  EXPECT_EQ(s.spalte("is_active", id), "0");
  EXPECT_EQ(s.spalte("dunning_interest_statutory", id), "0");
  // The rate columns arrive as parallel lists and are joined by position: the second name,
  // Meister, belongs to the second value, 65, and to the second start date.
  auto saetze = betriebe::BetriebDefaultPriceRepository(s.db).HourlyRates(id);
  ASSERT_EQ(saetze.size(), 2u);
  for (const auto& h : saetze) {
    // "48,50" is read with the decimal comma as 48.5. std_rate_default counts from 0, so its 1
    // marks the second row, Meister, as the default.
    EXPECT_DOUBLE_EQ(h.HourlyRate, h.Name == "Geselle" ? 48.5 : 65) << h.Name;
    EXPECT_EQ(h.IsDefault, h.Name == "Meister") << h.Name;
  }

  // An empty display code clears it; an unknown tab leads to the master data.
  a = s.admin.postForm(pfad, "name=Malerei&display_code=&is_active=1&_tab=tab-xyz");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), pfad + "?tab=tab-stamm");
  EXPECT_EQ(s.spalte("display_code", id), "");

  // A layout millimetre field that is no number refuses the whole form:
  // neither the master data nor the layout is changed.
  a = s.admin.postForm(pfad, "name=Umbenannt&_tab=tab-pdf&pdf_logo_width_mm=20&pdf_margin_bottom_extra_mm=viel");
  EXPECT_EQ(a.status, 422);
  EXPECT_TRUE(enthaelt(a.body, "„Zusätzlicher Rand unten (mm)“: «viel» ist keine gültige Zahl."));
  EXPECT_EQ(s.spalte("name", id), "Malerei");
  // The 20 for the logo width is valid in itself but came with a bad margin. It must not be stored
  // either, so the fields have to be checked before the first write.
  EXPECT_NE(s.spalte("pdf_logo_width_mm", id), "20");

  // A failed update keeps the submitted rows and saves none of them.
  a = s.admin.postForm(pfad, "name=&_tab=tab-kunden&std_rate_name%5B%5D=Azubi&std_rate_value%5B%5D=20");
  EXPECT_EQ(a.status, 422);
  EXPECT_TRUE(enthaelt(a.body, "value=\"Azubi\""));
  EXPECT_TRUE(enthaelt(a.body, "name=\"_tab\" value=\"tab-kunden\""));
  // Still the two rates saved earlier. The form would have replaced them with the one for Azubi,
  // which now lives on only in the page sent back.
  EXPECT_EQ(betriebe::BetriebDefaultPriceRepository(s.db).HourlyRates(id).size(), 2u);
  EXPECT_EQ(s.spalte("name", id), "Malerei");
}

TEST(BetriebFormular, ZahlungsartenSpeichern) {
  Stand s;
  int64_t id = s.betrieb("Malerei Weiß", "MW");
  const std::string pfad = "/betriebe/" + std::to_string(id) + "/edit";
  // Writes each stored method as one text of key, label, state and sort order, so that a single
  // comparison covers all four and the order of the rows too. Entries with the ID 0 are left out.
  const auto methoden = [&] {
    std::vector<std::string> out;
    for (const auto& m : betriebe::PaymentMethodRepository(s.db).List(id))
      if (m.ID) out.push_back(m.MethodKey + "|" + m.Label + "|" + (m.IsActive ? "an" : "aus") + "|" + std::to_string(m.SortOrder));
    return out;
  };
  // The rows in index order; a key from the label, a hidden "0" before the
  // checkbox's "1", duplicates and empty rows with their warnings.
  auto a = s.admin.postForm(pfad, "name=Malerei&_tab=tab-buch"
                                  "&payment_method_label%5B2%5D=Kartenzahlung+B%C3%BCro&payment_method_key%5B2%5D="
                                  "&payment_method_is_active%5B2%5D=0&payment_method_is_active%5B2%5D=1"
                                  "&payment_method_label%5B1%5D=Bar&payment_method_key%5B1%5D=cash"
                                  "&payment_method_is_active%5B1%5D=0"
                                  "&payment_method_label%5B3%5D=Nochmal&payment_method_key%5B3%5D=+Cash"
                                  "&payment_method_label%5B4%5D=%E2%82%AC&payment_method_key%5B4%5D="
                                  "&payment_method_label%5B5%5D=&payment_method_key%5B5%5D=");
  ASSERT_EQ(a.status, 303);
  // Index 1 comes before index 2 although it was sent later, and the sort orders are handed out in
  // steps of ten. The key of the second row is made from its label: lower case, a hyphen for the
  // blank, "ue" for "ü". It is on because the last value sent for its switch is 1; the first row
  // sent only the 0.
  EXPECT_EQ(methoden(), (std::vector<std::string>{"cash|Bar|aus|10", "kartenzahlung-buero|Kartenzahlung Büro|an|20"}));
  // " Cash" in row 3 is trimmed and put in lower case, which makes it a repeat of "cash". Rows 4
  // and 5 yield no method either, and one warning about a missing key and label appears. The form
  // is saved all the same, with the warnings ahead of the success message.
  EXPECT_EQ(testbasis::flashes(s.admin), (std::vector<std::string>{
                                  "warning: Die Zahlungsmethode „Nochmal“ ist mehrfach vorhanden.",
                                  "warning: Mindestens eine Zahlungsmethode hat weder Schlüssel noch Bezeichnung.",
                                  "success: Betrieb gespeichert."}));
  // The form shows them; one without payment-method fields keeps them.
  auto seite = s.admin.get(pfad + "?tab=tab-buch");
  const auto stelle = seite.body.find("Kartenzahlung Büro");
  EXPECT_TRUE(enthaelt(seite.body, "value=\"Kartenzahlung Büro\"")) << seite.body.substr(stelle == std::string::npos ? 0 : stelle - 200, 400);
  ASSERT_EQ(s.admin.postForm(pfad, "name=Malerei&_tab=tab-buch").status, 303);
  EXPECT_EQ(methoden().size(), 2u);
  // Rows all emptied replace them with none.
  ASSERT_EQ(s.admin.postForm(pfad, "name=Malerei&payment_method_label%5B1%5D=&payment_method_key%5B1%5D=").status, 303);
  // Empty payment fields and missing ones mean different things: the empty ones sent here clear
  // the list, while the form before, which had none, left both methods in place.
  EXPECT_TRUE(methoden().empty());
}

TEST(BetriebFormular, FremderBetriebUndLoeschen) {
  Stand s;
  int64_t eigen = s.betrieb("Eigen"), fremd = s.betrieb("Fremd");
  // The role covers the whole business area, so the refusals below come from the restriction to
  // one business and not from a missing right.
  int64_t eng = s.benutzer("eng", R"({"betriebe":true})");
  betriebe::SetUserBetriebIDs(s.db, eng, {eigen});
  Browser e(s);
  e.anmelden("eng");
  const std::string f = "/betriebe/" + std::to_string(fremd);
  EXPECT_EQ(e.get(f + "/edit").status, 403);
  EXPECT_EQ(e.postForm(f + "/edit", "name=Gekapert").status, 403);
  EXPECT_EQ(e.postForm(f + "/delete").status, 403);
  // The status alone would not show whether the handler had already run, so the row is read again.
  EXPECT_EQ(s.spalte("name", fremd), "Fremd");
  // An id that is no number is answered with 404, tested with the unrestricted user so that the
  // restriction cannot be the reason.
  EXPECT_EQ(s.admin.get("/betriebe/abc/edit").status, 404);

  // This invoice is what later keeps the business from being deleted, even for the administrator.
  s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`) VALUES "
            "(?, 'invoice', 'R-1', '2026-01-05')",
            {eigen});
  // Deleting a business, even one's own, is for users without restriction;
  // one with documents stays.
  auto a = e.postForm("/betriebe/" + std::to_string(eigen) + "/delete");
  EXPECT_EQ(a.status, 403);
  // The body is the text given to the guard in the route table plus a line end, which shows that
  // the guard refused and not the handler.
  EXPECT_EQ(a.body, std::string(schema::kEinrichtungNurUnbeschraenkt) + "\n");
  a = s.admin.postForm("/betriebe/" + std::to_string(eigen) + "/delete");
  ASSERT_EQ(a.status, 303);
  // A refused deletion redirects with 303 just as a successful one does. The target tells them
  // apart: back to the form when the business stays, to the overview when it is gone.
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(eigen) + "/edit");
  EXPECT_EQ(s.spalte("name", eigen), "Eigen");
  a = s.admin.postForm(f + "/delete");
  EXPECT_EQ(a.location(), "/betriebe");
  // The column of a row that no longer exists reads as "".
  EXPECT_EQ(s.spalte("name", fremd), "");
  // Deactivating is the way left for a business with documents: the row stays and is merely
  // switched off.
  a = s.admin.postForm("/betriebe/" + std::to_string(eigen) + "/deactivate");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(s.spalte("is_active", eigen), "0");
}

TEST(BetriebMenue, SpeichernAusblendenZuruecksetzen) {
  Stand s;
  int64_t id = s.betrieb("Menübetrieb");
  const std::string pfad = "/betriebe/" + std::to_string(id) + "/menue";
  // Sends two known keys in a new order, one unknown key, and two keys to hide, of which one may
  // not be hidden.
  auto a = s.admin.postForm(pfad, "menu_order%5B%5D=invoices&menu_order%5B%5D=overview&menu_order%5B%5D=unbekannt"
                                  "&menu_hidden%5B%5D=customers&menu_hidden%5B%5D=settings");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(id) + "/edit?tab=tab-menue");
  auto rows = s.db.query("SELECT `item_key`, `sort_order`, `is_hidden` FROM `betrieb_menu_items` WHERE `betrieb_id` "
                         "= ? ORDER BY `sort_order`",
                         {id});
  // The whole menu is stored, not just the keys that were sent: the two named ones lead, the
  // others follow, and the unknown key gets no row.
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_EQ(rows[0].get<std::string>(0), "invoices");
  EXPECT_EQ(rows[1].get<std::string>(0), "overview");
  for (const auto& r : rows) {
    auto key = r.get<std::string>(0);
    EXPECT_EQ(r.get<int64_t>(2), key == "customers" ? 1 : 0) << key;  // "settings" cannot be hidden
  }
  auto seite = s.admin.get("/betriebe/" + std::to_string(id) + "/edit?tab=tab-menue");
  // The value is followed directly by aria-label, with no checked attribute in between, so the box
  // of the hidden entry is shown unticked.
  EXPECT_TRUE(enthaelt(seite.body, "data-kh-sichtbar value=\"customers\" aria-label"));
  EXPECT_LT(seite.body.find("data-key=\"invoices\""), seite.body.find("data-key=\"overview\""));

  a = s.admin.postForm(pfad, "aktion=zuruecksetzen");
  ASSERT_EQ(a.status, 303);
  // Resetting removes the rows and does not write the default order in their place, so a business
  // without rows is one with the standard menu.
  EXPECT_TRUE(s.db.query("SELECT 1 FROM `betrieb_menu_items` WHERE `betrieb_id` = ?", {id}).empty());
  EXPECT_EQ(s.db.query("SELECT COUNT(*) FROM `audit_log` WHERE `action` IN ('menu_save', 'menu_reset')")[0]
                .get<int64_t>(0),
            2);
}

TEST(BetriebFormular, TabsUndWerte) {
  // A tab that is unknown or empty falls back to the master data, so the result can be used for
  // the redirect whatever the form sent.
  for (auto [ein, aus] : {std::pair{"tab-euer-map", "tab-euer-map"}, {"tab-xyz", "tab-stamm"}, {"", "tab-stamm"}})
    EXPECT_EQ(betriebTab(ein), aus) << ein;
  // The inner tabs of the PDF page are matched with their case as well: "Texte" is unknown and
  // gives "darstellung".
  for (auto [ein, aus] : {std::pair{"texte", "texte"}, {"kopffuss", "kopffuss"}, {"Texte", "darstellung"}})
    EXPECT_EQ(betriebPdfTab(ein), aus) << ein;
  // The account from main_db_expense_account_id wins when it is a number, with blanks around it
  // ignored: " 12 " gives 12. Empty or unreadable text falls back to expense_account_id, here 7.
  for (auto [haupt, aus] : {std::pair{"", 7}, {"abc", 7}, {" 12 ", 12}}) {
    auto r = httpd::newRequest("POST", "/x", std::string("expense_account_id=7&main_db_expense_account_id=") + haupt);
    // The request is made by hand without a browser, so the content type of a form has to be set
    // before parseForm reads the body.
    r->header.set("Content-Type", "application/x-www-form-urlencoded");
    r->contentLength = -1;
    r->parseForm();
    EXPECT_EQ(formValuesFromRequest(*r).ExpenseAccountID, aus) << haupt;
  }
}

// The VAT-rate choices of the vehicle and premise-cost forms follow the
// business's rates; a font for the whole document marks the area fonts as
// unused; the PayPal account of the payment links is named.
TEST(BetriebFormular, SteuerwahlSchriftUndZahlungslinkKonto) {
  Stand s;
  const int64_t b = s.betrieb("Tischlerei");
  const std::string pfad = "/betriebe/" + std::to_string(b) + "/edit";
  // Returns what stands between the opening and closing tag of a select field, or "?" when there
  // is none of that name. The search text fixes class and name as the first attributes; further
  // ones may follow and are skipped.
  auto optionen = [&](const std::string& html, const std::string& name) {
    const std::string vor = "<select class=\"form-select\" name=\"" + name + "\"";
    auto a = html.find(vor);
    if (a == std::string::npos) return std::string("?");
    a = html.find('>', a) + 1;
    return html.substr(a, html.find("</select>", a) - a);
  };
  // The rates already present are removed first, so that the choices depend on the two inserted
  // here. They are stored under business 0 and still show up in the form of this business.
  s.db.exec("DELETE FROM `tax_rates`");
  s.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `rate_key`) VALUES "
            "(0, 'S', 'Regel', 19, 'standard'), (0, 'E', 'Ermäßigt', 7, 'reduced')");
  auto seite = s.admin.get(pfad + "?tab=tab-fahrzeuge");
  ASSERT_EQ(seite.status, 200);
  // The comparison takes in the whole list, so it also fixes the order: the business's rates
  // first, then the tax-free and the custom choice, which have no row in the table.
  EXPECT_EQ(optionen(seite.body, "private_use_vat_rate_key"),
            "<option value=\"standard\">Regelsatz (19 %)</option><option value=\"reduced\">Ermäßigter Satz (7 %)</option>"
            "<option value=\"free\">steuerfrei / ohne USt (0 %)</option><option value=\"custom\">Benutzerdefiniert</option>");
  EXPECT_FALSE(enthaelt(seite.body, "zahlungslink-konto"));
  EXPECT_FALSE(enthaelt(seite.body, "kh-schrift-ungenutzt"));

  // A reduced rate equal to the standard one is not offered twice.
  s.db.exec("UPDATE `tax_rates` SET `rate` = 19 WHERE `rate_key` = 'reduced'");
  // One account belongs to no particular business and one to this one, both with payment links
  // enabled. The page has to name the business's own.
  s.db.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `paypal_email`, `payment_link_enabled`) VALUES "
            "('Alle', NULL, 'alle@example.org', 1), ('Eigenes', ?, 'laden@example.org', 1)",
            {b});
  auto a = s.senden(pfad, {{"name", "Tischlerei", ""}, {"_tab", "tab-pdf", ""}, {"pdf_font_all_standard", "times", ""}});
  ASSERT_EQ(a.status, 303) << a.body;
  // Opened without a tab, the page still holds the content of the vehicle and PDF tabs, so one
  // request serves all the checks that follow.
  seite = s.admin.get(pfad);
  EXPECT_EQ(optionen(seite.body, "private_use_vat_rate_key"),
            "<option value=\"standard\">Regelsatz (19 %)</option><option value=\"free\">steuerfrei / ohne USt (0 %)</option>"
            "<option value=\"custom\">Benutzerdefiniert</option>");
  EXPECT_TRUE(enthaelt(seite.body, "PayPal-Konto der Zahlungslinks: Eigenes (laden@example.org)"));
  // Four area fonts below the whole-document font, each marked.
  size_t n = 0;
  // Counts the marks by searching on from one character after the last find. The exact number
  // matters: a fifth mark would mean that the whole-document font was marked as unused too.
  for (size_t p = seite.body.find("kh-schrift-ungenutzt"); p != std::string::npos;
       p = seite.body.find("kh-schrift-ungenutzt", p + 1))
    ++n;
  EXPECT_EQ(n, 4u);
}

}  // namespace
}  // namespace kh::web
