/*
 * Checks customer maintenance from validation through addresses, contacts and documents to shop
 * links. The first test works on plain input without a database. The remaining checks are four
 * scenario functions that take a database, and the two tests at the end run all four on SQLite and
 * on MariaDB, so both must give the same results. Each scenario starts on a fresh database, but
 * its steps build on one another: ids, numbers and the reused input carry over, so moving or
 * removing a step can change later expectations.
 */
#include <gtest/gtest.h>

#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_belege.h"
#include "betriebe/kunden/kunden_testbasis.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::kundentest;

namespace {

// Returns the message of the exception, or "" when nothing was thrown. An expected "" in the
// tables therefore means that the input must be accepted.
std::string fehlerText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(KundenPflege, PruefungUndVorgaben) {
  // Each case changes an otherwise valid company input, so the message expected comes from that
  // change alone. The full texts are compared because users see them.
  struct {
    std::function<void(CustomerInput&)> setze;
    std::string fehler;
  } faelle[] = {
      {[](CustomerInput& i) { i.CompanyName = " "; i.FirstName = "\t"; }, "bitte Namen oder Firmennamen angeben"},
      {[](CustomerInput& i) { i.VatID = "DE123456789"; }, "die USt-IdNr. ist ungültig (Prüfziffer stimmt nicht)"},
      {[](CustomerInput& i) { i.LeitwegID = "991-12345-12"; }, "die Leitweg-ID ist ungültig (Prüfziffer stimmt nicht)"},
      {[](CustomerInput& i) { i.OfferFormat = "zugferd"; },
       "„Versandformat Angebote“: «zugferd» ist kein bekanntes Versandformat."},
      {[](CustomerInput& i) { i.TaxTreatment = "intra_eu"; i.VatID = "DE136695976"; },
       "„Unternehmer in einem anderen EU-Staat“ setzt eine USt-IdNr. dieses Staats voraus (z. B. ATU12345678)"},
      {[](CustomerInput& i) { i.TaxTreatment = "intra_eu"; }, "„Unternehmer in einem anderen EU-Staat“ setzt eine USt-IdNr. dieses Staats voraus (z. B. ATU12345678)"},
      {[](CustomerInput& i) { i.TaxTreatment = "irgendwas"; },
       "„Umsatzsteuerliche Behandlung“: «irgendwas» ist keine der möglichen Behandlungen."},
      // the codes and choices as the importer holds them
      {[](CustomerInput& i) { i.Type = "quatsch"; }, "„Art“: «quatsch» ist keiner der möglichen Werte (person, company)."},
      {[](CustomerInput& i) { i.Currency = "XYZ"; },
       "„Währung“: «XYZ» ist kein Währungscode nach ISO 4217 (drei Buchstaben, z. B. EUR)."},
      {[](CustomerInput& i) { i.AddrCountry = "XX"; },
       "„Land“: «XX» ist kein Ländercode nach ISO 3166 (zwei Buchstaben, z. B. DE)."},
      {[](CustomerInput& i) { i.ShippingEnabled = true; i.ShipAddrCountry = "XX"; },
       "„Land“: «XX» ist kein Ländercode nach ISO 3166 (zwei Buchstaben, z. B. DE)."},
      {[](CustomerInput& i) { i.Currency = "chf"; i.AddrCountry = "at"; }, ""},
      {[](CustomerInput& i) { i.TaxTreatment = "intra_eu"; i.VatID = "ATU12345678"; }, ""},
      {[](CustomerInput& i) { i.InvoiceFormat = "xrechnung_ubl"; i.DeliveryNoteFormat = "pdf+peppol"; }, ""},
  };
  for (const auto& f : faelle) {
    CustomerInput in = eingabe("Firma");
    f.setze(in);
    EXPECT_EQ(fehlerText([&] { validateCustomer(in); }), f.fehler);
  }
  // A scheme without an address is refused, as the two belong together. Only the fact of an error
  // is checked, not its wording.
  EXPECT_NE(fehlerText([&] {
              CustomerInput in = eingabe("Firma");
              in.ElectronicAddressScheme = "0088";
              validateCustomer(in);
            }),
            "");

  // The last two rows hold both kinds of names: there the valid choice "company" stands, while
  // "quatsch" falls back to "person". That value can only be tried by calling
  // applyCustomerDefaults directly, as validateCustomer would refuse it.
  struct {
    std::string firma, vor, nach, typ, want;
  } typen[] = {{"ACME", "", "", "person", "company"},
               {"", "", "Lovelace", "company", "person"},
               {"ACME", "Ada", "", "company", "company"},
               {"ACME", "Ada", "", "quatsch", "person"}};
  for (const auto& t : typen) {
    CustomerInput in = eingabe(t.firma, t.vor, t.nach);
    in.Type = t.typ;
    applyCustomerDefaults(in);
    EXPECT_EQ(in.Type, t.want) << t.firma << t.vor << t.nach << t.typ;
    EXPECT_EQ(in.Currency, "EUR");
    EXPECT_EQ(in.Language, "de");
    EXPECT_EQ(in.AddrCountry, "DE");
    EXPECT_EQ(in.DefaultPaymentTermsDays, 14);
  }
  // Lower case, blanks and the dash must not matter. DE123456789 is refused as the home country,
  // whatever its check digit, and US1234 because US is no EU prefix.
  EXPECT_EQ(ForeignEUVATCountry(" el-123456789 ").first, "EL");
  EXPECT_FALSE(ForeignEUVATCountry("DE123456789").second);
  EXPECT_FALSE(ForeignEUVATCountry("US1234").second);
}

// Follows three customers through creating, changing and removing, reading the rows back after
// each step. The numbers K00001 to K00003 depend on the order of the Create calls.
void anlegenUndAendern(const db::DB& db) {
  int64_t b = neuerBetrieb(db, "Nummern");
  Numbering num(db);
  CustomerRepository repo(db, &num);
  // The checks below use the column positions of this query: 0 type, 1 default, 3 and 4 the names,
  // 6 status, 7 note, 8 time. Ordered by id, the billing row comes first because CreateTx inserts
  // it before the shipping row.
  auto adressen = [&](int64_t k) {
    return db.query("SELECT `address_type`, `is_default`, `company`, `first_name`, `last_name`, `street`, "
                    "`check_status`, `check_note`, `checked_at` FROM `customer_addresses` WHERE `customer_id` = ? "
                    "ORDER BY `id`",
                    {k});
  };

  // Only an addition: no address row.
  CustomerInput in = eingabe("ACME");
  in.AddrAddition = "Hinterhaus";
  // Stored as NULL and read back as "no limit", unlike the -50 of the second customer further
  // down, which has to survive.
  in.CreditLimit = 0;
  in.TaxTreatment = "reverse_charge";
  in.ElectronicAddressScheme = " em ";
  in.ElectronicAddress = " rechnung@acme.de ";
  int64_t k1 = repo.Create(b, "K", 5, in);
  EXPECT_TRUE(adressen(k1).empty());
  Customer c = repo.Get(k1, BetriebFreigabe::Alle());
  EXPECT_EQ(c.CustomerNumber, "K00001");
  EXPECT_EQ(c.Type, "company");
  // The flag was not set in the input; it follows from the tax treatment "reverse_charge". The
  // type likewise follows from the company name alone.
  EXPECT_TRUE(c.ReverseCharge13b);
  EXPECT_FALSE(c.CreditLimit);
  // The scheme is stored trimmed and in upper case, the address only trimmed.
  EXPECT_EQ(c.ElectronicAddressScheme, "EM");
  EXPECT_EQ(c.ElectronicAddress, "rechnung@acme.de");

  // A failed create after the draw leaves the number used.
  in = eingabe("Zweite");
  in.CustomerGroupID = 999;  // no such group: refused naming the field, after the draw
  EXPECT_NE(fehlerText([&] { repo.Create(b, "K", 5, in); }).find("„Kundengruppe“: «999» gibt es nicht"), std::string::npos);
  in.CustomerGroupID = 0;
  in.CreditLimit = -50;
  // House number and postcode are entered in the wrong fields on purpose: "Hauptstr. 5" must be
  // split into street and number, "10115 Berlin" into postcode and city.
  in.Street = "Hauptstr. 5";
  in.City = "10115 Berlin";
  int64_t k2 = repo.Create(b, "K", 5, in);
  c = repo.Get(k2, BetriebFreigabe::Alle());
  // K00002 went to the refused customer above and is not given out again.
  EXPECT_EQ(c.CustomerNumber, "K00003");
  EXPECT_EQ(c.CreditLimit, -50);
  EXPECT_EQ(c.Street, "Hauptstr.");
  EXPECT_EQ(c.HouseNumber, "5");
  EXPECT_EQ(c.ZipCode, "10115");
  EXPECT_EQ(c.City, "Berlin");
  auto a = adressen(k2);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].get<std::string>(0), "both");
  EXPECT_FALSE(a[0].opt<std::string>(6));  // corrections alone leave no note

  // Shipping enabled: billing "billing", shipping with the customer's names.
  in = eingabe("", "Ada", "Lovelace");
  in.Street = "Am Markt";
  in.HouseNumber = "1";
  in.ZipCode = "10115";
  in.City = "Berlin";
  in.ShippingEnabled = true;
  in.ShipStreet = "Lagerweg";
  in.ShipCity = "Potsdam";
  int64_t k3 = repo.Create(b, "K", 5, in);
  a = adressen(k3);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].get<std::string>(0), "billing");
  EXPECT_EQ(a[1].get<std::string>(0), "shipping");
  // The shipping row is not the default; Update's search for the billing address relies on that
  // flag being set on the billing row.
  EXPECT_EQ(a[1].get<int64_t>(1), 0);
  // No shipping names were entered, so the customer's own must appear here.
  EXPECT_EQ(a[1].get<std::string>(3), "Ada");
  EXPECT_EQ(a[1].get<std::string>(4), "Lovelace");
  EXPECT_EQ(a[1].get<std::string>(6), "pruefen");  // house number and postcode missing
  EXPECT_EQ(repo.Get(k3, BetriebFreigabe::Alle()).ShippingAddress->City, "Potsdam");

  // Shipping switched off: the shipping row goes, billing is "both" again.
  in.ShippingEnabled = false;
  // The input still holds the shipping street and city, so this shows that the switch alone
  // decides.
  repo.Update(k3, in);
  a = adressen(k3);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].get<std::string>(0), "both");

  // A confirmed address keeps its note while unchanged (also with other case).
  in.Street = "Am Markt";
  in.HouseNumber = "";
  // Confirming an address with a missing house number keeps the finding in the note and only
  // changes the status.
  in.AnschriftBestaetigt = true;
  repo.Update(k3, in);
  a = adressen(k3);
  EXPECT_EQ(a[0].get<std::string>(6), "bestaetigt");
  EXPECT_EQ(a[0].get<std::string>(7), "von Hand bestätigt: Hausnummer fehlt");
  // Sets the time back to a date long past, so that a note written anew instead of kept would show
  // by its time.
  db.exec("UPDATE `customer_addresses` SET `checked_at` = '2020-01-01 08:00:00' WHERE `customer_id` = ?", {k3});
  // No confirmation this time, and the street differs only in case. The key must come out the
  // same, which lets the confirmation and its time survive.
  in.AnschriftBestaetigt = false;
  in.Street = "AM MARKT";
  repo.Update(k3, in);
  a = adressen(k3);
  EXPECT_EQ(a[0].get<std::string>(6), "bestaetigt");
  EXPECT_EQ(DatenbankZeit(a[0].at(8)), "2020-01-01 08:00:00");
  // A changed street with nothing to find: note, status and time cleared.
  in.Street = "Neue Straße";
  in.HouseNumber = "2";
  repo.Update(k3, in);
  a = adressen(k3);
  EXPECT_FALSE(a[0].opt<std::string>(6));
  EXPECT_FALSE(a[0].opt<std::string>(8));

  // Delete or deactivate.
  EXPECT_FALSE(repo.DeleteOrDeactivate(k2));
  EXPECT_THROW(repo.Get(k2, BetriebFreigabe::Alle()), db::NoRows);
  EXPECT_TRUE(adressen(k2).empty());
  beleg(db, b, k3, "offer", "draft", 10, "2026-01-01", false);
  EXPECT_TRUE(repo.DeleteOrDeactivate(k3));
  EXPECT_FALSE(repo.Get(k3, BetriebFreigabe::Alle()).IsActive);
}

// A text of n characters of two bytes each.
std::string umlaute(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "ä";
  return s;
}

// Covers the contacts of a customer and two of its switches. The repository gets no numbering,
// which is enough here because the customers are inserted by a helper and no number is drawn.
void kontakteUndSchalter(const db::DB& db) {
  CustomerRepository repo(db, nullptr);
  int64_t k = neuerKunde(db, "KK1", "ACME"), andere = neuerKunde(db, "KK2", "Other");
  // The second case breaks two rules, a blank name and a bad address, and pins that the name is
  // reported first. The case with the line break makes sure that no second mail header can be
  // stored as part of an address.
  struct {
    KundenKontakt k;
    std::string fehler;
  } faelle[] = {
      {{0, 0, "Ada", "", "", "", ""}, "Kontakt ungültig: kein Kunde"},
      {{0, k, "   ", "", "", "kaputt", ""}, "Kontakt ungültig: bitte den Namen angeben"},
      {{0, k, "Ada", "", "", "kaputt", ""}, "Kontakt ungültig: die E-Mail-Adresse ist ungültig"},
      {{0, k, "Ada", "", "", "@", ""}, "Kontakt ungültig: die E-Mail-Adresse ist ungültig"},
      {{0, k, "Ada", "", "", "ada@acme.de\nBcc: x@y.de", ""}, "Kontakt ungültig: die E-Mail-Adresse ist ungültig"},
      {{0, k, std::string(201, 'x'), "", "", "", ""}, "Kontakt ungültig: Name: höchstens 200 Zeichen"},
      // Counted in characters, as the column counts them.
      {{0, k, umlaute(201), "", "", "", ""}, "Kontakt ungültig: Name: höchstens 200 Zeichen"},
      {{0, k, "Ada", umlaute(151), "", "", ""}, "Kontakt ungültig: Funktion: höchstens 150 Zeichen"},
      {{0, k, "Ada", "", "", "", umlaute(1001)}, "Kontakt ungültig: Notiz: höchstens 1000 Zeichen"},
  };
  // Catches KontaktUngueltig itself instead of using fehlerText, so the type of the exception is
  // checked along with the text; any other exception fails the test.
  for (const auto& f : faelle) {
    try {
      repo.SpeichereKontakt(f.k);
      ADD_FAILURE() << "kein Fehler";
    } catch (const KontaktUngueltig& e) {
      EXPECT_EQ(std::string(e.what()), f.fehler);
    }
  }
  // None of the refused contacts may have left a row.
  EXPECT_TRUE(repo.Kontakte(k).empty());
  int64_t c1 = repo.SpeichereKontakt({0, k, "Zora", "Einkauf", "", "zora@acme.de", ""});
  // Exactly 200 characters, the longest name allowed.
  int64_t c2 = repo.SpeichereKontakt({0, k, umlaute(200), "", "", "", ""});
  int64_t c3 = repo.SpeichereKontakt({0, k, "Anna", "", "", "", " Notiz "});
  auto l = repo.Kontakte(k);
  ASSERT_EQ(l.size(), 3u);
  // The contacts come in the order they were added, not by name: Anna, saved last, stays behind
  // Zora. The sort_order 3 read below is what carries this.
  EXPECT_EQ(l[0].ID, c1);
  EXPECT_EQ(l[1].ID, c2);
  EXPECT_EQ(l[2].ID, c3);
  EXPECT_EQ(l[2].Notiz, "Notiz");
  EXPECT_EQ(db.queryRow("SELECT `sort_order` FROM `customers_contacts` WHERE `id` = ?", {c3}).get<int64_t>(0), 3);
  EXPECT_TRUE(db.queryRow("SELECT `email` FROM `customers_contacts` WHERE `id` = ?", {c3}).at(0).isNull());
  // Unchanged save (MariaDB reports no changed row) keeps the id.
  EXPECT_EQ(repo.SpeichereKontakt({c1, k, "Zora", "Einkauf", "", "zora@acme.de", ""}), c1);
  // The contact exists but belongs to the other customer. The customer id must be part of the
  // condition, or one customer's form could change another's contact.
  EXPECT_THROW(repo.SpeichereKontakt({c1, andere, "Zora", "", "", "", ""}), db::NoRows);
  repo.LoescheKontakt(k, c1);
  EXPECT_THROW(repo.LoescheKontakt(k, c1), db::NoRows);

  // Customer 0 and, further down, an unknown customer must answer false instead of throwing.
  EXPECT_FALSE(repo.EpcQrDeaktiviert(0));
  EXPECT_FALSE(repo.EpcQrDeaktiviert(k));
  repo.SetzeEpcQrDeaktiviert(k, true);
  EXPECT_TRUE(repo.EpcQrDeaktiviert(k));
  EXPECT_TRUE(repo.Get(k, BetriebFreigabe::Alle()).EpcQrDisabled);
  EXPECT_FALSE(repo.NewsletterWiderspruch(k));
  db.exec("UPDATE `customers` SET `newsletter_optout` = 1 WHERE `id` = ?", {k});
  EXPECT_TRUE(repo.NewsletterWiderspruch(k));
  EXPECT_FALSE(repo.NewsletterWiderspruch(99999));
}

// Follows the delivery addresses of a customer and how they act on its billing row, whose type is
// "both" only while there is no delivery address.
void lieferadressen(const db::DB& db) {
  int64_t b = neuerBetrieb(db, "Liefer");
  CustomerRepository repo(db, nullptr);
  int64_t k = neuerKunde(db, "L1", "ACME"), andere = neuerKunde(db, "L2", "Other");
  int64_t rechnung = adresse(db, k, "both", 1, "Rechnungsweg");
  // Reads the billing row afresh on each call, since saving or deleting delivery addresses changes
  // its type as a side effect.
  auto typ = [&] {
    return db.queryRow("SELECT `address_type` FROM `customer_addresses` WHERE `id` = ?", {rechnung}).get<std::string>(0);
  };
  struct {
    LieferadresseEingabe e;
    std::string fehler;
  } faelle[] = {
      {{"", "", "", "", "", std::string(201, 's'), "", "", "Ort", ""}, "Lieferanschrift ungültig: Straße: höchstens 200 Zeichen"},
      {{"", "", "", "", "", "Str", std::string(21, '1'), "", "Ort", ""}, "Lieferanschrift ungültig: Hausnummer: höchstens 20 Zeichen"},
      {{umlaute(101), "", "", "", "", "Str", "", "", "Ort", ""}, "Lieferanschrift ungültig: Bezeichnung: höchstens 100 Zeichen"},
      {{"", "", "", "", "", "Str", "", "", "Ort", "DEU"},
       "Lieferanschrift ungültig: bitte das Land als zweistelligen Code angeben (z. B. DE)"},
      {{"", "", "", "", "", "", "", "", "Ort", ""}, "Lieferanschrift ungültig: Straße und Ort sind Pflichtangaben"},
  };
  // An id of 0 means a new address. The inputs list label, company, first name, last name,
  // addition, street, house number, postcode, city and country in this order.
  for (const auto& f : faelle) EXPECT_EQ(fehlerText([&] { repo.SpeichereLieferadresse(k, 0, f.e); }), f.fehler);
  EXPECT_THROW(repo.SpeichereLieferadresse(99999, 0, {"", "", "", "", "", "S", "", "", "O", ""}), db::NoRows);

  // Company and street sit exactly at 200 characters and must pass, and "de " has to be stored as
  // "DE".
  int64_t l1 = repo.SpeichereLieferadresse(k, 0, {"Lager", umlaute(200), "", "", "", std::string(200, 's'), "1", "", "Ort", "de "});
  EXPECT_EQ(typ(), "billing");
  int64_t l2 = repo.SpeichereLieferadresse(k, 0, {"", "ACME Halle", "Bo", "Be", "Tor 2", "Halle", "3", "06108", "Halle", ""});
  auto l = repo.Lieferadressen(k);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].ID, l1);
  // The first delivery address becomes the default by itself, and a second one does not take that
  // over. The default is listed first, as the change further down shows.
  EXPECT_TRUE(l[0].Standard);
  EXPECT_EQ(l[0].Country, "DE");
  EXPECT_EQ(l[1].Text(), "ACME Halle, Bo Be, Tor 2, Halle 3, 06108 Halle");
  repo.SetzeStandardLieferadresse(k, l2);
  l = repo.Lieferadressen(k);
  EXPECT_EQ(l[0].ID, l2);
  EXPECT_THROW(repo.Lieferadresse(andere, l1), db::NoRows);
  // The address belongs to the right customer but is the billing row, which must not be reachable
  // as a delivery address.
  EXPECT_THROW(repo.Lieferadresse(k, rechnung), db::NoRows);

  // An edited address loses its check note.
  db.exec("UPDATE `customer_addresses` SET `check_status` = 'pruefen', `check_note` = 'x', "
          "`checked_at` = '2026-01-01 00:00:00' WHERE `id` = ?",
          {l1});
  repo.SpeichereLieferadresse(k, l1, {"Lager", "", "", "", "", "Weg", "1", "", "Ort", "AT"});
  EXPECT_TRUE(db.queryRow("SELECT `check_status` FROM `customer_addresses` WHERE `id` = ?", {l1}).at(0).isNull());

  // The document of a deleted address keeps its snapshot.
  int64_t doc = beleg(db, b, k, "invoice", "open", 10, "2026-01-01", true);
  // The helper lets this direct UPDATE through on a document that is otherwise protected against
  // changes; it only sets the scene for the deletion.
  testutil::ohneKorrekturschutz(db, [&] {
    db.exec("UPDATE `documents` SET `shipping_address_id` = ?, `shipping_snapshot` = '{\"city\":\"Ort\"}' WHERE `id` = ?",
            {l1, doc});
  });
  repo.LoescheLieferadresse(k, l1);
  auto d = db.queryRow("SELECT `shipping_address_id`, `shipping_snapshot` FROM `documents` WHERE `id` = ?", {doc});
  EXPECT_TRUE(d.at(0).isNull());
  EXPECT_FALSE(d.at(1).isNull());
  // One delivery address is left, so the billing row stays "billing". Only deleting the last one
  // turns it back to "both".
  EXPECT_EQ(typ(), "billing");
  repo.LoescheLieferadresse(k, l2);
  EXPECT_EQ(typ(), "both");

  // Taking over a shipped address.
  EXPECT_FALSE(repo.UebernehmeLieferadresse(k, {"", "Ada", "L", "Hauptstr.", "5", "10115", "", "", "", 0}));
  EXPECT_TRUE(repo.UebernehmeLieferadresse(k, {"", "Ada", "L", "Hauptstr.", "5", "10115", "Berlin", "", "", 0}));
  EXPECT_EQ(typ(), "billing");
  // The same address in other case, without the dot and with the country spelled out as DE must be
  // recognised, so nothing is written.
  EXPECT_FALSE(repo.UebernehmeLieferadresse(k, {"", "ada", "l", "Hauptstr", "5", "10115", "BERLIN", "DE", "", 0}));
  // True means here that something was written, not that a row was added: the address is
  // recognised as the same one, its street takes the fuller spelling, and the list still has one
  // entry.
  EXPECT_TRUE(repo.UebernehmeLieferadresse(k, {"", "Ada", "L", "Hauptstraße", "5", "10115", "Berlin", "DE", "", 0}));
  EXPECT_EQ(repo.Lieferadressen(k).size(), 1u);
  EXPECT_EQ(*repo.Lieferadressen(k)[0].Street, "Hauptstraße");
}

// The delivery address of a document and the articles billed to a customer.
void belege(const db::DB& db) {
  int64_t b = neuerBetrieb(db, "Belege");
  CustomerRepository repo(db, nullptr);
  int64_t k = neuerKunde(db, "B1", "Müller & Söhne"), andere = neuerKunde(db, "B2", "Other");
  int64_t rechnung = adresse(db, k, "both", 1, "Rechnungsweg");
  int64_t liefer = repo.SpeichereLieferadresse(k, 0, {"", "", "", "", "", "Lager <1>", "", "", "Ort", ""});
  int64_t fremd = repo.SpeichereLieferadresse(andere, 0, {"", "", "", "", "", "X", "", "", "Y", ""});
  int64_t re = beleg(db, b, k, "invoice", "draft", 10, "2026-01-01", false);
  int64_t ls = beleg(db, b, k, "delivery_note", "draft", 10, "2026-01-01", false);
  int64_t zu = beleg(db, b, k, "invoice", "open", 10, "2026-01-01", true);
  int64_t gs = beleg(db, b, k, "self_billing", "draft", 10, "2026-01-01", false);

  SetzeBelegLieferadresse(db, re, liefer, repo, "");
  EXPECT_EQ(BelegLieferadresseID(db, re), liefer);
  EXPECT_EQ(db.queryRow("SELECT `shipping_snapshot` FROM `documents` WHERE `id` = ?", {re}).get<std::string>(0),
            "{\"address_addition\":\"\",\"city\":\"Ort\",\"company\":\"Müller \\u0026 Söhne\",\"country\":\"DE\","
            "\"first_name\":\"\",\"house_number\":\"\",\"last_name\":\"\",\"street\":\"Lager \\u003c1\\u003e\","
            "\"zip_code\":\"\"}");
  // A blank override counts as none and is stored as NULL. In the next call the outer blanks are
  // cut, but the line break inside stays.
  SetzeBelegLieferadresse(db, ls, liefer, repo, "  ");
  EXPECT_TRUE(db.queryRow("SELECT `delivery_address_override` FROM `documents` WHERE `id` = ?", {ls}).at(0).isNull());
  SetzeBelegLieferadresse(db, ls, liefer, repo, " Lager\nOrt ");
  EXPECT_EQ(db.queryRow("SELECT `delivery_address_override` FROM `documents` WHERE `id` = ?", {ls}).get<std::string>(0),
            "Lager\nOrt");
  // Address 0 takes back the choice: the document points to the billing address, and snapshot and
  // override are cleared, even though a text "x" is passed along.
  SetzeBelegLieferadresse(db, ls, 0, repo, "x");
  auto r = db.queryRow("SELECT `shipping_address_id`, `shipping_snapshot`, `delivery_address_override` FROM `documents` "
                       "WHERE `id` = ?",
                       {ls});
  EXPECT_EQ(r.get<int64_t>(0), rechnung);
  EXPECT_TRUE(r.at(1).isNull());
  EXPECT_TRUE(r.at(2).isNull());
  // The four refusals differ in kind: an address of another customer and an unknown document give
  // NoRows, while a finished invoice and a self-billing document may not be changed at all.
  EXPECT_THROW(SetzeBelegLieferadresse(db, re, fremd, repo, ""), db::NoRows);
  EXPECT_THROW(SetzeBelegLieferadresse(db, zu, liefer, repo, ""), LieferanschriftNichtAenderbar);
  EXPECT_THROW(SetzeBelegLieferadresse(db, gs, liefer, repo, ""), LieferanschriftNichtAenderbar);
  EXPECT_THROW(SetzeBelegLieferadresse(db, 999999, liefer, repo, ""), db::NoRows);
  EXPECT_EQ(BelegLieferadresseID(db, zu), 0);

  // Written directly because the function has just refused this document. Without an address on
  // it, the check that a locked document keeps its own would prove nothing.
  db.exec("UPDATE `documents` SET `shipping_address_id` = ? WHERE `id` = ?", {rechnung, zu});
  LieferadresseNachKundenwechsel(db, re, k);
  LieferadresseNachKundenwechsel(db, zu, k);
  EXPECT_EQ(BelegLieferadresseID(db, re), 0);
  EXPECT_EQ(BelegLieferadresseID(db, zu), rechnung);  // locked: never cleared

  // Billed articles.
  db.exec("INSERT INTO `products` (`id`, `sku`, `name`) VALUES (70, 'A-1', 'Schraube')");
  db.exec("INSERT INTO `product_variants` (`id`, `product_id`, `sku`) VALUES (71, 70, 'A-1-V')");
  // Only the first three of these count for business b. The cancelled invoice, the draft from
  // above and the invoice of the second business carry large amounts, so counting one by mistake
  // would show at once.
  int64_t r1 = beleg(db, b, k, "invoice", "paid", 0, "2026-01-10");
  int64_t r2 = beleg(db, b, k, "invoice", "open", 0, "2026-02-10");
  int64_t g1 = beleg(db, b, k, "credit_note", "open", 0, "2026-03-10");
  int64_t st = beleg(db, b, k, "invoice", "cancelled", 0, "2026-03-11");
  int64_t b2 = neuerBetrieb(db, "Fremdbetrieb");
  int64_t r3 = beleg(db, b2, k, "invoice", "open", 0, "2026-04-10");
  // Adds one document line with line_net as quantity times price. An empty sku is stored as NULL;
  // such lines are told apart by name in the list.
  auto zeile = [&](int64_t d, std::optional<int64_t> variante, const std::string& sku, const std::string& name, double q,
                   double preis, const std::string& typ = "normal") {
    db.exec("INSERT INTO `document_items` (`document_id`, `variant_id`, `sku`, `name`, `quantity`, `unit_price_net`, "
            "`line_net`, `item_type`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {d, variante, sku.empty() ? db::Value() : db::Value(sku), name, q, preis, q * preis, typ});
  };
  zeile(r1, 71, "A-1-V", "Schraube", 5, 2);
  zeile(r2, std::nullopt, "A-1", "Schraube", 3, 2.5);
  zeile(g1, std::nullopt, "A-1", "Schraube", 2, 2);
  zeile(st, std::nullopt, "A-1", "Schraube", 100, 1);
  zeile(re, std::nullopt, "A-1", "Schraube", 100, 1);
  zeile(r1, std::nullopt, "", "Montage", 1, 50);
  zeile(r2, std::nullopt, "", "Montage", 1, 60);
  zeile(r2, std::nullopt, "", "Anfahrt", 1, 30);
  zeile(r2, std::nullopt, "", "Rabatt", 1, -5, "discount");
  zeile(r3, std::nullopt, "", "Fremd", 1, 1000);
  // The rows come by net total, highest first: Montage 50 + 60 = 110, Anfahrt 30, A-1-V 5 × 2 = 10
  // and A-1 with 3.50. The discount line does not appear.
  auto l = ListBilledArticles(db, k, "", BetriebFreigabe::Nur({b}));
  // The product under two article numbers gives two rows with one last price.
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].Name, "Montage");
  EXPECT_DOUBLE_EQ(l[0].NetTotal, 110);
  EXPECT_EQ(l[0].InvoiceCount, 2);
  EXPECT_DOUBLE_EQ(l[0].LastPrice, 60);
  EXPECT_EQ(l[1].Name, "Anfahrt");
  EXPECT_EQ(l[2].SKU, "A-1-V");
  EXPECT_EQ(l[2].ProductID, 70);
  EXPECT_DOUBLE_EQ(l[2].Quantity, 5);
  EXPECT_EQ(l[3].SKU, "A-1");
  EXPECT_EQ(l[3].ProductID, 70);
  EXPECT_DOUBLE_EQ(l[3].Quantity, 1);  // 3 invoiced, 2 credited
  // Invoiced 3 × 2.50 = 7.50, less the credit note's 2 × 2 = 4, leaves 3.50. The credit note also
  // counts as a document and sets the last date.
  EXPECT_DOUBLE_EQ(l[3].NetTotal, 7.5 - 4);
  EXPECT_EQ(l[3].InvoiceCount, 2);
  EXPECT_EQ(l[3].FirstDate, "2026-02-10");
  EXPECT_EQ(l[3].LastDate, "2026-03-10");
  EXPECT_DOUBLE_EQ(l[2].LastPrice, 2);  // the credit note is the latest line of the product
  EXPECT_DOUBLE_EQ(l[3].LastPrice, 2);
  // Without the restriction, the line "Fremd" of the second business joins the four.
  EXPECT_EQ(ListBilledArticles(db, k, "", BetriebFreigabe::Alle()).size(), 5u);
  // The search ignores case and outer blanks and also matches part of a number, so "a-1" finds A-1
  // and A-1-V. A search of blanks only does not filter.
  EXPECT_EQ(ListBilledArticles(db, k, " a-1 ", BetriebFreigabe::Nur({b})).size(), 2u);
  EXPECT_EQ(ListBilledArticles(db, k, "   ", BetriebFreigabe::Nur({b})).size(), 4u);
  EXPECT_TRUE(ListBilledArticles(db, 0, "", BetriebFreigabe::Alle()).empty());

  // Shop links.
  db.exec("INSERT INTO `shop_connections` (`id`, `betrieb_id`, `name`, `platform`, `base_url`) VALUES "
          "(5, ?, 'B-Shop', 'shopify', 'https://b'), (6, ?, 'A-Shop', 'ebay', 'https://a')",
          {b, b});
  db.exec("INSERT INTO `shop_customer_mapping` (`id`, `shop_connection_id`, `customer_id`, `external_id`, "
          "`external_email`) VALUES (40, 5, ?, 'E1', 'x@y.de'), (41, 6, ?, 'E2', NULL)",
          {k, k});
  ShopCustomerMappingRepository shop(db);
  auto m = shop.ListForCustomer(k);
  ASSERT_EQ(m.size(), 2u);
  // The link to A-Shop was inserted second but comes first, so the list does not follow the ids.
  EXPECT_EQ(m[0].ShopName, "A-Shop");
  EXPECT_EQ(m[0].BetriebName, "Belege");
  EXPECT_EQ(m[1].ExternalEmail, "x@y.de");
  EXPECT_FALSE(m[0].FirstSeenAt.empty());
  // Returns the customer the link belonged to. Calling it again for the same link is an error, and
  // the other link remains.
  EXPECT_EQ(shop.Unlink(41), k);
  EXPECT_EQ(fehlerText([&] { shop.Unlink(41); }), "Verknüpfung nicht gefunden");
  EXPECT_EQ(shop.ListForCustomer(k).size(), 1u);
}

// Each block ends the life of its database before the next scenario starts, so none sees the rows
// or drawn numbers of another.
TEST(KundenPflege, SQLite) {
  {
    testbasis::Frisch f;
    anlegenUndAendern(f.db);
  }
  {
    testbasis::Frisch f;
    kontakteUndSchalter(f.db);
  }
  {
    testbasis::Frisch f;
    lieferadressen(f.db);
  }
  {
    testbasis::Frisch f;
    belege(f.db);
  }
}

TEST(KundenPflege, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  // The same four scenarios as in the SQLite test, each on a fresh database on the server. A new
  // scenario has to be entered in both tests.
  for (auto* szenario : {&anlegenUndAendern, &kontakteUndSchalter, &lieferadressen, &belege}) {
    testbasis::MariaFrisch m(srv);
    szenario(m.db);
  }
}

}  // namespace
