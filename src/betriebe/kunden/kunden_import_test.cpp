/*
 * Checks a customer import row from its single cells up to the stored customer. The cell parsers
 * run on their own; vorschau then compares the status, label and message that ClassifyForPreview
 * gives for a table of rows, and uebernahme commits rows and reads the tables back. Both take a
 * db::DB, so the SQLite and MariaDB tests at the end run the same checks on either database. The
 * steps of uebernahme build on each other: one customer is created, then updated several times, so
 * their order matters. Both functions count on starting without customers, because they expect
 * exact counts and the first free numbers.
 */
#include <gtest/gtest.h>

#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_testbasis.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::kundentest;

namespace {

TEST(KundenImport, Zellen) {
  // The second field is the default handed to the parser. Only a blank cell may return it: "" with
  // default true gives true, while "nein" and "0" with the same default give false. The words are
  // matched without regard to case or surrounding blanks.
  struct {
    std::string zelle;
    bool vorgabe, want;
  } bools[] = {{" Ja ", false, true}, {"X", false, true}, {"TRUE", false, true}, {"nein", true, false},
               {"0", true, false},    {"wahr", false, true}, {"", true, true},   {" ", false, false}};
  for (const auto& b : bools) EXPECT_EQ(parseBoolInput(b.zelle, b.vorgabe), b.want) << b.zelle;

  struct {
    std::string zelle;
    double v;
    bool gegeben;
  } zahlen[] = {{"1.234,50 €", 1234.5, true}, {"1.234", 0, true},  // ambiguous: refused with its row {"12,5 %", 12.5, true},
                {"abc", 0, true},             {"", 0, false},         {"\u00a012\u202f5,5", 125.5, true},
                {"-.5", -0.5, true},          {"14,9", 14.9, true}};
  for (const auto& z : zahlen) {
    auto [v, g] = parseFloatInput(z.zelle);
    EXPECT_DOUBLE_EQ(v, z.v) << z.zelle;
    EXPECT_EQ(g, z.gegeben) << z.zelle;
  }

  // The house number is split off only when the last word starts with a digit and a street remains
  // before it. "Hof 12 b" ends in a lone letter and stays whole; " 12 " is trimmed and stays the
  // street, because nothing would be left in front of it.
  struct {
    std::string zeile, strasse, nr;
  } strassen[] = {{"Hauptstraße 12a", "Hauptstraße", "12a"},
                  {"Am Hang 3/1", "Am Hang", "3/1"},
                  {"Hof 12 b", "Hof 12 b", ""},
                  {"Marktplatz", "Marktplatz", ""},
                  {" 12 ", "12", ""}};
  for (const auto& s : strassen) {
    auto [str, nr] = splitStreetHouseNumber(s.zeile);
    EXPECT_EQ(str, s.strasse) << s.zeile;
    EXPECT_EQ(nr, s.nr) << s.zeile;
  }

  // With slashes the day is read first, so 05/03/2024 is 5 March. If that gives no valid date, the
  // month is tried first: 12/25/2024 becomes 25 December, and 13/25/2024 fails both ways. An empty
  // result means no date, as for 29 February in 2023 or for single digits in 5.3.2024. A time
  // after the date is dropped.
  struct {
    std::string zelle, want;
  } daten[] = {{"05/03/2024", "2024-03-05"}, {"5.3.2024", ""},           {"13/25/2024", ""},
               {"12/25/2024", "2024-12-25"}, {"2024-02-29", "2024-02-29"}, {"2023-02-29", ""},
               {"01.02.2024", "2024-02-01"}, {"2024-03-05T23:30:00+02:00", "2024-03-05"},
               {"2024-03-05 10:00:00", "2024-03-05"}, {"05.03.2024 10:00:00", "2024-03-05"}, {"", ""}};
  for (const auto& d : daten) EXPECT_EQ(parseCustomerImportDate(d.zelle), d.want) << d.zelle;

  // Entries are trimmed and blank ones dropped, so neither the doubled bar nor the one at the end
  // yields an entry.
  EXPECT_EQ(splitImportList(" a | | b|"), (std::vector<std::string>{"a", "b"}));

  // The pair holds the key and whether the cell was understood. "Inland" and its longer label both
  // lead to "standard"; an unknown word gives an empty key with false, and the caller has to look
  // at the flag.
  struct {
    std::string zelle, wert;
    bool ok;
  } regime[] = {{"ReVeRsE_cHaRgE", "reverse_charge", true},
                {"Inland", "standard", true},
                {"regelbesteuerung (inland)", "standard", true},
                {"EU", "", false}};
  for (const auto& r : regime) EXPECT_EQ(importSteuerregime(r.zelle), std::make_pair(r.wert, r.ok)) << r.zelle;

  // The document kind decides which formats count, and labels are matched without regard to case.
  // first is the key of the format, second tells whether the cell was recognised.
  EXPECT_TRUE(importVersandformat("offer", "SYSTEMVORGABE (PDF)").second);
  EXPECT_EQ(importVersandformat("invoice", "xrechnung 3.0 – ubl (NUR XML)").first, "xrechnung_ubl");
  EXPECT_FALSE(importVersandformat("offer", "zugferd").second);
}

// Builds a row with just the number and the names; the other cells keep the defaults of
// CustomerImportRow, so a test case shows only what it changes.
CustomerImportRow zeile(const std::string& nummer, const std::string& firma, const std::string& nachname = "") {
  CustomerImportRow r;
  r.Number = nummer;
  r.Company = firma;
  r.LastName = nachname;
  return r;
}

// Needs a database without customers: the count at the end expects just the one inserted here.
// That customer, K00007, serves the update case. It does not move the number sequence, as the
// first case still announces K00001.
void vorschau(const db::DB& db) {
  int64_t b = neuerBetrieb(db, "Import");
  // Declared before repo, which gets its address, so that it is destroyed after repo.
  Numbering num(db);
  CustomerRepository repo(db, &num);
  neuerKunde(db, "K00007", "Alt");
  // name appears only in failure output. A betrieb of 0 stands for no active business, which
  // matters only when a number has to be drawn: K00007 is still classified as an update with 0.
  struct Fall {
    const char* name;
    CustomerImportRow row;
    int64_t betrieb;
    ImportRowResult want;
  };
  // Takes the row by value, changes that copy and returns it, so a case can be written as one
  // expression inside the table.
  auto mit = [](CustomerImportRow r, std::function<void(CustomerImportRow&)> f) {
    f(r);
    return r;
  };
  // Each want lists status, label and message in that order. N1 can serve in many cases because
  // the preview stores nothing; if it did, the later cases expecting "create" would turn into
  // updates. A row whose number is blank or unreadable is labelled "(ohne Nummer)" when refused.
  const std::vector<Fall> faelle = {
      {"company only", zeile("", "ACME"), b, {"create", "neue Nummer ab K00001", "ACME"}},
      {"last name only", zeile("X9", "", "Lovelace"), b, {"create", "X9", "Lovelace"}},
      {"existing number", zeile("K00007", "Neu"), 0, {"update", "K00007", "Neu"}},
      {"no name", zeile("", ""), b, {"error", "(ohne Nummer)", "Weder Name noch Firma angegeben."}},
      {"no business", zeile("", "ACME"), 0,
       {"error", "(ohne Nummer)", "Kein aktiver Betrieb – Kundennummer kann nicht automatisch vergeben werden."}},
      {"bad Leitweg-ID", mit(zeile("N1", "A"), [](auto& r) { r.LeitwegID = "991-12345-12"; }), b,
       {"error", "N1", "Leitweg-ID „991-12345-12“ ist ungültig (Prüfziffer/Format stimmen nicht)."}},
      {"unknown tax regime", mit(zeile("N1", "A"), [](auto& r) { r.TaxTreatment = " EU "; }), b,
       {"error", "N1", "Umsatzsteuer „EU“ ist unbekannt."}},
      {"unknown offer format", mit(zeile("N1", "A"), [](auto& r) { r.OfferFormat = "zugferd"; }), b,
       {"error", "N1", "Versandformat Angebot „zugferd“ ist unbekannt."}},
      {"bad IBAN", mit(zeile("N1", "A"), [](auto& r) {
         // The same IBAN ending in 00 passes the check with remainder 1 modulo 97. Ending in 01 it
         // adds 1,000,000 to the rearranged number, which is 27 modulo 97, so the remainder
         // becomes 28. The message shows the IBAN without its blanks.
         r.SepaIBAN = "DE89 3704 0044 0532 0130 01";
         // Holder and date are filled so that the mandate data is complete; the case "hints" shows
         // that data without a date is ignored instead of refused.
         r.SepaHolder = "A";
         r.SepaSignDate = "01.01.2024";
       }),
       b, {"error", "N1", "IBAN „DE89370400440532013001“ ist ungültig (Prüfziffer stimmt nicht)."}},
      {"cell not UTF-8", mit(zeile("N1", "A"), [](auto& r) { r.City = "K\xF6ln"; }), b,
       {"error", "N1", "Spalte „Ort“: enthält Zeichen, die kein gültiges UTF-8 sind."}},
      {"number not UTF-8", zeile("N\xFF", "A"), b,
       {"error", "(ohne Nummer)", "Spalte „Kundennr.“: enthält Zeichen, die kein gültiges UTF-8 sind."}},
      {"days no number", mit(zeile("N1", "A"), [](auto& r) { r.SkontoDaysRaw = "1e20"; }), b,
       {"error", "N1", "Spalte „Skonto-Tage“: «1e20» ist keine gültige Zahl (bitte ohne Exponent angeben)."}},
      {"days too many", mit(zeile("N1", "A"), [](auto& r) { r.PaymentTermsRaw = "100000000000000000000"; }), b,
       {"error", "N1", "Spalte „Zahlungsziel (Tage)“: «100000000000000000000» ist zu groß (höchstens 3.650)."}},
      // The ranges of the customer form, not values clamped or cut.
      {"days with a fraction", mit(zeile("N1", "A"), [](auto& r) { r.PaymentTermsRaw = "14,9"; }), b,
       {"error", "N1", "Spalte „Zahlungsziel (Tage)“: «14,9» ist keine ganze Zahl."}},
      {"cash discount over 100", mit(zeile("N1", "A"), [](auto& r) { r.SkontoPctRaw = "150"; }), b,
       {"error", "N1", "Spalte „Skonto %“: «150»: Der Prozentsatz muss zwischen 0 und 100 liegen."}},
      {"negative cash discount", mit(zeile("N1", "A"), [](auto& r) { r.SkontoPctRaw = "-2"; }), b,
       {"error", "N1", "Spalte „Skonto %“: «-2» ist negativ."}},
      {"discount over 100", mit(zeile("N1", "A"), [](auto& r) { r.DiscountPctRaw = "150"; }), b,
       {"error", "N1", "Spalte „Pauschalrabatt %“: «150»: Der Prozentsatz muss zwischen 0 und 100 liegen."}},
      {"unknown group", mit(zeile("N1", "A"), [](auto& r) { r.GroupName = "gibt es nicht"; }), b,
       {"error", "N1", "Kundengruppe „gibt es nicht“ ist nicht angelegt."}},
      {"unknown price list", mit(zeile("N1", "A"), [](auto& r) { r.PriceListName = "Händler"; }), b,
       {"error", "N1", "Preisliste „Händler“ ist nicht angelegt."}},
      {"negative credit limit", mit(zeile("N1", "A"), [](auto& r) { r.CreditLimitRaw = "-5"; }), b,
       {"error", "N1", "Spalte „Kreditlimit“: «-5» ist negativ."}},
      {"credit limit with letters", mit(zeile("N1", "A"), [](auto& r) { r.CreditLimitRaw = "1.234,5x"; }), b,
       {"error", "N1", "Spalte „Kreditlimit“: «1.234,5x» ist keine gültige Zahl."}},
      {"limit no number", mit(zeile("N1", "A"), [](auto& r) { r.CreditLimitRaw = "abc"; }), b,
       {"error", "N1", "Spalte „Kreditlimit“: «abc» ist keine gültige Zahl."}},
      {"price list entry no number", mit(zeile("N1", "A"), [](auto& r) { r.ProductPrices = "A1 = 9,50 | A2 = 1,2,3"; }),
       b, {"error", "N1", "Spalte „Artikelpreise“: «1,2,3» ist keine gültige Zahl."}},
      {"negative price", mit(zeile("N1", "A"), [](auto& r) { r.ProductPrices = "A1 = -9,50"; }), b,
       {"error", "N1", "Spalte „Artikelpreise“: «-9,50» ist negativ."}},
      {"hourly rate too large", mit(zeile("N1", "A"), [](auto& r) { r.HourlyRates = "Meister = 100000000000000 *"; }),
       b, {"error", "N1", "Spalte „Stundensätze“: Der Betrag ist zu groß (höchstens 99.999.999,99 €)."}},
      // The text cells by the rule of their column, as the customer form holds them: refused, never cut.
      {"language no code", mit(zeile("N1", "A"), [](auto& r) { r.Language = "klingonisch"; }), b,
       {"error", "N1", "„Sprache“: «klingonisch» ist kein Sprachcode nach ISO 639 (zwei Buchstaben, z. B. de)."}},
      {"currency of no code", mit(zeile("N1", "A"), [](auto& r) { r.Currency = "euro"; }), b,
       {"error", "N1", "„Währung“: «euro» ist kein Währungscode nach ISO 4217 (drei Buchstaben, z. B. EUR)."}},
      {"e-mail no address", mit(zeile("N1", "A"), [](auto& r) { r.Email = "keine-mail"; }), b,
       {"error", "N1", "„E-Mail“: «keine-mail» ist keine gültige E-Mail-Adresse."}},
      {"billing e-mail no address", mit(zeile("N1", "A"), [](auto& r) { r.BillingEmail = "rechnung@"; }), b,
       {"error", "N1", "„Rechnungs-E-Mail“: «rechnung@» ist keine gültige E-Mail-Adresse."}},
      {"company past its column", mit(zeile("N1", "A"), [](auto& r) { r.Company = std::string(300, 'x'); }), b,
       {"error", "N1", "„Firma“: «" + std::string(60, 'x') + "…» ist zu lang (höchstens 200 Zeichen)."}},
      // German notation: one dot before three digits may group thousands or mark decimals.
      {"ambiguous credit limit", mit(zeile("N1", "A"), [](auto& r) { r.CreditLimitRaw = "1.234"; }), b,
       {"error", "N1", "Spalte „Kreditlimit“: «1.234» ist mehrdeutig – bitte als 1234 oder 1.234,00 angeben."}},
      {"credit limit at its column's maximum", mit(zeile("N1", "A"), [](auto& r) { r.CreditLimitRaw = "99.999.999.999,99"; }),
       b, {"create", "N1", "A"}},
      {"credit limit a cent above", mit(zeile("N1", "A"), [](auto& r) { r.CreditLimitRaw = "100.000.000.000,00"; }), b,
       {"error", "N1", "Spalte „Kreditlimit“: Der Betrag ist zu groß (höchstens 99.999.999.999,99 €)."}},
      {"percentage as credit limit", mit(zeile("N1", "A"), [](auto& r) { r.CreditLimitRaw = "12,5 %"; }), b,
       {"error", "N1", "Spalte „Kreditlimit“: «12,5 %» passt nicht zur Spalte (falsche Einheit)."}},
      {"travel cost no number", mit(zeile("N1", "A"), [](auto& r) { r.TravelCosts = "2.5.0 ab 01.01.2024"; }), b,
       {"error", "N1", "Spalte „Anfahrtskosten“: «2.5.0» ist keine gültige Zahl."}},
      // An entry not of its list's form is named, not dropped.
      {"price with an exponent", mit(zeile("N1", "A"), [](auto& r) { r.ProductPrices = "A1 = 9,50 | MX-6 = 1e3"; }), b,
       {"error", "N1", "Spalte „Artikelpreise“: «MX-6 = 1e3» ist kein Eintrag der Form „Artikelnummer = Preis (Notiz)“."}},
      {"rate without =", mit(zeile("N1", "A"), [](auto& r) { r.HourlyRates = "Meister = 80 * | Monteur 65,00"; }), b,
       {"error", "N1",
        "Spalte „Stundensätze“: «Monteur 65,00» ist kein Eintrag der Form „Bezeichnung = Satz, * für den Standardsatz, ab Datum bis Datum (Notiz)“."}},
      {"rate without a name", mit(zeile("N1", "A"), [](auto& r) { r.HourlyRates = " = 80"; }), b,
       {"error", "N1", "Spalte „Stundensätze“: «= 80» ist kein Eintrag der Form „Bezeichnung = Satz, * für den Standardsatz, ab Datum bis Datum (Notiz)“."}},
      {"travel cost without a start", mit(zeile("N1", "A"), [](auto& r) { r.TravelCosts = "40 bis 2026-01-01"; }), b,
       {"error", "N1", "Spalte „Anfahrtskosten“: «40 bis 2026-01-01» ist kein Eintrag der Form „Betrag ab Datum bis Datum (Notiz)“."}},
      {"travel cost end no day", mit(zeile("N1", "A"), [](auto& r) { r.TravelCosts = "25 ab 01.01.2024 bis morgen"; }), b,
       {"error", "N1", "Spalte „Anfahrtskosten“: «25 ab 01.01.2024 bis morgen» – «morgen» ist kein gültiges Datum."}},
      {"travel cost start no day", mit(zeile("N1", "A"), [](auto& r) { r.TravelCosts = "25 ab 31.02.2024"; }), b,
       {"error", "N1", "Spalte „Anfahrtskosten“: «25 ab 31.02.2024» – «31.02.2024» ist kein gültiges Datum."}},
      {"unit after the number", mit(zeile("N1", "A"), [](auto& r) {
         // A unit is accepted where it fits the column: percent for the cash discount, euro for
         // the limit. The case "percentage as credit limit" is the counterpart.
         r.SkontoPctRaw = "2,5 %";
         r.CreditLimitRaw = "1.000,00 €";
       }),
       b, {"create", "N1", "A"}},
      {"hints", mit(zeile("N1", "A"), [](auto& r) {
         // A city alone is enough for the row to count as having a delivery address of its own.
         r.ShipCity = "Potsdam";
         // The IBAN is valid but the sign date is missing. The row stays a "create", and the
         // message says that the mandate data is ignored.
         r.SepaIBAN = "DE89 3704 0044 0532 0130 00";
         r.SepaHolder = "A";
       }),
       b, {"create", "N1", "A (+ abw. Lieferanschrift, SEPA-Daten unvollständig, wird ignoriert)"}},
  };
  for (const auto& f : faelle) {
    // "K" and 5 are the prefix and the digit count of drawn numbers: the first one is K followed
    // by 00001. The commits below use the same pair.
    ImportRowResult r = repo.ClassifyForPreview(f.betrieb, "K", 5, f.row);
    EXPECT_EQ(r.Status, f.want.Status) << f.name;
    EXPECT_EQ(r.Label, f.want.Label) << f.name;
    EXPECT_EQ(r.Message, f.want.Message) << f.name;
  }
  // An electronic address without identifier: the check's text, capitalised, with a full stop.
  auto r = repo.ClassifyForPreview(b, "K", 5, mit(zeile("N1", "A"), [](auto& r) { r.EAddressScheme = "0088"; }));
  EXPECT_EQ(r.Status, "error");
  // The length test comes first because back() must not be called on an empty string. The cast is
  // needed because isupper is undefined for negative char values, which the bytes of an umlaut can
  // be.
  EXPECT_TRUE(!r.Message.empty() && r.Message.back() == '.' && std::isupper(static_cast<unsigned char>(r.Message[0])))
      << r.Message;
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customers`").get<int64_t>(0), 1);  // the preview writes nothing
}

// Runs one customer through creation and several updates, then adds further customers for the
// failure cases. Needs a database without customers: K00001 and debitor number 10000 are expected
// as the first ones drawn.
void uebernahme(const db::DB& db) {
  int64_t b = neuerBetrieb(db, "Import");
  Numbering num(db);
  CustomerRepository repo(db, &num);
  // The ids are fixed so that the checks below can name them: price list 9 and, after the
  // replacement, product 3. The sku is what the price cell refers to; XX is left out on purpose.
  db.exec("INSERT INTO `products` (`id`, `sku`, `name`) VALUES (1, 'A1', 'Eins'), (2, 'A2', 'Zwei'), (3, 'A3', 'Drei')");
  db.exec("INSERT INTO `price_lists` (`id`, `name`) VALUES (9, 'Händler')");

  CustomerImportRow r = zeile("", "ACME GmbH");
  r.StreetLine = "Hauptstraße 5";
  r.Zip = "10115";
  r.City = "Berlin";
  r.ShipCompany = "ACME Lager";
  r.ShipStreetLine = "Lagerweg 1";
  r.ShipZip = "14467";
  r.ShipCity = "Potsdam";
  r.Email = "info@acme.de";
  // Currency and language are given in the wrong case to show that they are normalised before
  // storing, to "EUR" and "de".
  r.Currency = "eur";
  r.Language = "DE";
  r.DiscountPctRaw = "10";
  r.PaymentTermsRaw = "14";
  r.TaxTreatment = "reverse_charge";
  // Contradicts the tax regime above it. The regime wins: ReverseCharge13b is expected to be true.
  // The second import checks the reverse, "Inland" against "ja", and expects false.
  r.ReverseChargeRaw = "nein";
  r.PriceListName = "Händler";
  // Not made of digits, but this does not refuse the row. An automatic number, 10000, is given
  // instead and the reason is added to the message.
  r.DebitorNumber = "ABC";
  r.SepaIBAN = "DE89 3704 0044 0532 0130 00";
  r.SepaHolder = "ACME GmbH";
  // Filled but not a date. The mandate is still written, unlike in the preview case where the cell
  // was blank.
  r.SepaSignDate = "kein Datum";
  // Three entries, of which XX names no product. The two known ones are stored and counted in the
  // message, and the unknown one is named there.
  r.ProductPrices = "A1 = 9,50 (Sonder) | A2=3 | XX=1";
  // The asterisk marks the default rate, and the order of the list becomes sort_order.
  r.HourlyRates = "Meister = 80 * | Geselle = 60";
  r.TravelCosts = "25 ab 01.01.2024 (Pauschale) | 30 ab 2025-01-01 bis 31.12.2025";
  ImportRowResult res = repo.CommitCustomerRow(b, "K", 5, r, BetriebFreigabe::Alle());
  EXPECT_EQ(res.Status, "create");
  EXPECT_EQ(res.Label, "K00001");
  // The message is the name, then the list of what was stored besides the customer, then one
  // bracket for each part that was not taken over. A wrong debitor number or article therefore
  // shows up here while the status stays "create".
  EXPECT_EQ(res.Message,
            "ACME GmbH (+ abw. Lieferanschrift, SEPA-Mandat, 2 Artikelpreis(e), 2 Stundensatz/-sätze, 2 "
            "Anfahrtskosten-Eintrag/-Einträge) (automatische Debitorennr. vergeben: Die Debitorennummer darf nur "
            "Ziffern enthalten) (Artikelpreise nicht übernommen: unbekannter Artikel „XX“ – zuerst die Artikel "
            "importieren.)");
  int64_t k = db.queryRow("SELECT `id` FROM `customers` WHERE `customer_number` = 'K00001'").get<int64_t>(0);
  Customer c = repo.Get(k, BetriebFreigabe::Alle());
  EXPECT_EQ(c.Currency, "EUR");
  EXPECT_EQ(c.Language, "de");
  EXPECT_EQ(c.DefaultPaymentTermsDays, 14);
  EXPECT_EQ(c.DefaultSkontoPct, 0);
  EXPECT_TRUE(c.ReverseCharge13b);
  EXPECT_EQ(c.TaxTreatment, "reverse_charge");
  EXPECT_FALSE(c.CustomerGroupID);
  EXPECT_EQ(c.PriceListID, 9);
  EXPECT_EQ(c.DebitorNumber, "10000");
  // The debitor number comes with an account of its own in the chart of accounts, named after the
  // number and the customer.
  EXPECT_TRUE(c.DebitorAccountID);
  EXPECT_EQ(db.queryRow("SELECT `discount_pct` FROM `customers` WHERE `id` = ?", {k}).get<double>(0), 10);
  EXPECT_EQ(db.queryRow("SELECT `name` FROM `chart_of_accounts` WHERE `id` = ?", {*c.DebitorAccountID}).get<std::string>(0),
            "Debitor 10000 – ACME GmbH");
  auto adr = db.query("SELECT `address_type`, `company` FROM `customer_addresses` WHERE `customer_id` = ? ORDER BY `id`",
                      {k});
  ASSERT_EQ(adr.size(), 2u);
  EXPECT_EQ(adr[0].get<std::string>(0), "billing");
  EXPECT_EQ(adr[1].get<std::string>(1), "ACME Lager");
  auto mandat = db.queryRow("SELECT `betrieb_id`, `mandate_reference`, `iban`, `sign_date` FROM `customer_sepa_mandates` "
                            "WHERE `customer_id` = ?",
                            {k});
  // No business was named in the row, so the mandate carries 0 and not the importing business b.
  EXPECT_EQ(mandat.get<int64_t>(0), 0);
  // rfind with start 0 can match only at the beginning, so a result of 0 means that the reference
  // starts with this prefix.
  EXPECT_EQ(mandat.get<std::string>(1).rfind("KD-" + std::to_string(k) + "-", 0), 0u);
  // For a customer id of one digit this is 3 + 1 + 1 + 8 + 1 + 4 = 18 characters.
  EXPECT_EQ(mandat.get<std::string>(1).size(), std::string("KD-").size() + std::to_string(k).size() + 1 + 8 + 1 + 4);
  EXPECT_EQ(mandat.get<std::string>(2), "DE89370400440532013000");
  // Kept to show after the second import that the mandate was updated and not replaced by a new
  // one.
  const std::string referenz = mandat.get<std::string>(1);
  auto satz = db.query("SELECT `name`, `hourly_rate`, `is_default`, `sort_order` FROM `customer_hourly_rates` "
                       "WHERE `customer_id` = ? ORDER BY `sort_order`",
                       {k});
  ASSERT_EQ(satz.size(), 2u);
  EXPECT_EQ(satz[0].get<int64_t>(2), 1);
  // Positions count from 0, so the second rate carries 1.
  EXPECT_EQ(satz[1].get<int64_t>(3), 1);
  auto fahrt = db.query("SELECT `cost_net`, `valid_to`, `note` FROM `customer_travel_costs` WHERE `customer_id` = ? "
                        "ORDER BY `id`",
                        {k});
  ASSERT_EQ(fahrt.size(), 2u);
  EXPECT_TRUE(fahrt[0].at(1).isNull());  // no end date: the end is open
  // Only the first ten characters are compared, so a time part after the date would not matter.
  EXPECT_EQ(fahrt[1].at(1).asString().substr(0, 10), "2025-12-31");
  EXPECT_EQ(fahrt[0].get<std::string>(2), "Pauschale");

  // Second import of the same customer: update, blank cells keep values,
  // a taken debitor number is refused.
  int64_t anderer = neuerKunde(db, "Z1", "Zweit");
  // Takes the number that the next import will ask for, so that it collides with another customer.
  db.exec("UPDATE `customers` SET `debitor_number` = '12345' WHERE `id` = ?", {anderer});
  // The company is blank but a last name is given. The name cells are read together: the customer
  // becomes a person and loses the company name, although a blank e-mail cell leaves the stored
  // address alone.
  CustomerImportRow u = zeile("K00001", "", "Neumann");
  u.DebitorNumber = "12345";
  u.ProductPrices = "XX=1";
  u.SepaIBAN = "DE89370400440532013000";
  u.SepaHolder = "Neumann";
  u.SepaSignDate = "2024-05-01";
  u.TaxTreatment = "Inland";
  u.ReverseChargeRaw = "ja";
  // The objection and the payment code set on the form: a file without
  // their columns (an export of before) leaves them as they are.
  db.exec("UPDATE `customers` SET `newsletter_optout` = 1, `epc_qr_disabled` = 1 WHERE `id` = ?", {k});
  res = repo.CommitCustomerRow(b, "K", 5, u, BetriebFreigabe::Alle());
  EXPECT_EQ(res.Status, "update");
  // Packs both flags into one number: 1 + 2 * 1 = 3 means both are still set. The later check
  // expects 0, both cleared.
  EXPECT_EQ(db.queryRow("SELECT `newsletter_optout` + 2 * `epc_qr_disabled` FROM `customers` WHERE `id` = ?", {k})
                .get<int64_t>(0),
            3);
  EXPECT_EQ(res.Message,
            "Neumann (+ SEPA-Mandat) (Debitorennr. nicht übernommen: Diese Debitorennummer ist bereits einem "
            "anderen Kunden zugewiesen) (Artikelpreise nicht übernommen: unbekannter Artikel „XX“ – zuerst die "
            "Artikel importieren.)");
  c = repo.Get(k, BetriebFreigabe::Alle());
  EXPECT_EQ(c.Type, "person");
  EXPECT_FALSE(c.CompanyName);
  EXPECT_EQ(c.Email, "info@acme.de");
  // "Inland" is the standard regime, which is stored as no value at all.
  EXPECT_FALSE(c.TaxTreatment);
  EXPECT_FALSE(c.ReverseCharge13b);
  // The refused number leaves the earlier one in place; no new one is drawn.
  EXPECT_EQ(c.DebitorNumber, "10000");
  // The only price entry was unknown, so there was nothing to replace the two stored prices with.
  // The cells for rates and travel costs were blank, which keeps those lists too.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customer_product_prices` WHERE `customer_id` = ?", {k}).get<int64_t>(0), 2);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customer_hourly_rates` WHERE `customer_id` = ?", {k}).get<int64_t>(0), 2);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customer_travel_costs` WHERE `customer_id` = ?", {k}).get<int64_t>(0), 2);
  auto m2 = db.query("SELECT `mandate_reference`, `account_holder`, `sign_date` FROM `customer_sepa_mandates` "
                     "WHERE `customer_id` = ?",
                     {k});
  // The same IBAN for the same customer updates the existing mandate: the holder changes, the
  // reference stays.
  ASSERT_EQ(m2.size(), 1u);
  EXPECT_EQ(m2[0].get<std::string>(0), referenz);
  EXPECT_EQ(m2[0].get<std::string>(1), "Neumann");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customer_addresses` WHERE `customer_id` = ?", {k}).get<int64_t>(0), 2);

  // An entry not of its list's form refuses the row at the commit as in the
  // preview: the rates stay as they were.
  u = zeile("K00001", "", "Neumann");
  // The first entry is well formed and would raise the rate from 80 to 90. The count below finds
  // the 80 still there, so a list with one bad entry is not taken over in part.
  u.HourlyRates = "Meister = 90 | Monteur 65,00";
  res = repo.CommitCustomerRow(b, "K", 5, u, BetriebFreigabe::Alle());
  EXPECT_EQ(res.Status, "error");
  EXPECT_NE(res.Message.find("«Monteur 65,00» ist kein Eintrag der Form"), std::string::npos) << res.Message;
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customer_hourly_rates` WHERE `customer_id` = ? AND `hourly_rate` = 80",
                        {k})
                .get<int64_t>(0),
            1);

  // Stated in the file, they are taken: the objection withdrawn, the code printed.
  u = zeile("K00001", "", "Neumann");
  u.NewsletterOptoutRaw = "Nein";
  // The cell says whether the code is printed, the column whether it is disabled, so the sense is
  // reversed: "Ja" stores 0.
  u.EpcQrRaw = "Ja";
  ASSERT_EQ(repo.CommitCustomerRow(b, "K", 5, u, BetriebFreigabe::Alle()).Status, "update");
  EXPECT_EQ(db.queryRow("SELECT `newsletter_optout` + 2 * `epc_qr_disabled` FROM `customers` WHERE `id` = ?", {k})
                .get<int64_t>(0),
            0);

  // Article prices: written ones replace the others.
  u = zeile("K00001", "", "Neumann");
  // Replaces the stored prices for A1 and A2 instead of adding to them. Only a list with a known
  // article does so, as the import with XX alone showed.
  u.ProductPrices = "A3=7";
  repo.CommitCustomerRow(b, "K", 5, u, BetriebFreigabe::Alle());
  EXPECT_EQ(db.queryRow("SELECT `product_id` FROM `customer_product_prices` WHERE `customer_id` = ?", {k}).get<int64_t>(0), 3);

  // Unknown SEPA business: no mandate, the row still succeeds.
  CustomerImportRow s = zeile("S-1", "Sepa AG");
  s.SepaIBAN = "DE89370400440532013000";
  s.SepaHolder = "Sepa AG";
  s.SepaSignDate = "2024-01-01";
  s.SepaBetriebName = "Unbekannt";
  // Digits only and not in use, so it is taken as given, in contrast to the two refused numbers
  // above.
  s.DebitorNumber = "20000";
  res = repo.CommitCustomerRow(b, "K", 5, s, BetriebFreigabe::Alle());
  EXPECT_EQ(res.Status, "create");
  EXPECT_EQ(res.Label, "S-1");
  EXPECT_EQ(res.Message, "Sepa AG (SEPA-Mandat nicht übernommen: Unbekannter Betrieb „Unbekannt“.)");
  EXPECT_EQ(repo.Get(db.queryRow("SELECT `id` FROM `customers` WHERE `customer_number` = 'S-1'").get<int64_t>(0), BetriebFreigabe::Alle()).DebitorNumber,
            "20000");

  // A business the importing user may not see counts as unknown: no mandate
  // is written for it.
  const int64_t fremd = neuerBetrieb(db, "Fremd");
  CustomerImportRow t = zeile("S-2", "Fremd AG");
  t.SepaIBAN = "DE89370400440532013000";
  t.SepaHolder = "Fremd AG";
  t.SepaSignDate = "2024-01-01";
  t.SepaBetriebName = "Fremd";
  // Nur restricts the user to business b. The message has the same wording as for a name that does
  // not exist, so it does not reveal that the business is there.
  res = repo.CommitCustomerRow(b, "K", 5, t, BetriebFreigabe::Nur({b}));
  EXPECT_EQ(res.Status, "create");
  EXPECT_EQ(res.Message, "Fremd AG (SEPA-Mandat nicht übernommen: Unbekannter Betrieb „Fremd“.)");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customer_sepa_mandates` WHERE `betrieb_id` = ?", {fremd}).get<int64_t>(0), 0);

  // A row that fails after the customer was written leaves nothing behind.
  CustomerImportRow f = zeile("F-1", "Fehler KG");
  f.StreetLine = "Weg 1";
  f.City = "Ort";
  f.HourlyRates = "Satz=1 | Satz=2";  // the same rate twice fails on the unique key
  // A failure in the database comes out as an exception, not as a row with status "error", so
  // callers have to handle both.
  EXPECT_THROW(repo.CommitCustomerRow(b, "K", 5, f, BetriebFreigabe::Alle()), std::exception);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customers` WHERE `customer_number` = 'F-1'").get<int64_t>(0), 0);
  // The account is created along with the customer and has to vanish with it. LIKE is used because
  // its name also holds the debitor number.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `name` LIKE '%Fehler KG%'").get<int64_t>(0), 0);
  // Without the duplicate the same row goes through, which also shows that the number F-1 was left
  // free.
  f.HourlyRates = "Satz=1";
  EXPECT_EQ(repo.CommitCustomerRow(b, "K", 5, f, BetriebFreigabe::Alle()).Status, "create");

  // A cell that is no UTF-8 refuses the row: nothing of it is stored.
  CustomerImportRow uc = zeile("U-1", "Umlaut GmbH");
  // A single byte F6 is an umlaut in Latin-1 but not valid UTF-8. The hex escape ends at the l,
  // which is no hex digit.
  uc.City = "K\xF6ln";
  uc.HourlyRates = "Satz=1";
  ImportRowResult ur = repo.CommitCustomerRow(b, "K", 5, uc, BetriebFreigabe::Alle());
  EXPECT_EQ(ur.Status, "error");
  EXPECT_EQ(ur.Message, "Spalte „Ort“: enthält Zeichen, die kein gültiges UTF-8 sind.");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customers` WHERE `customer_number` = 'U-1'").get<int64_t>(0), 0);
  // Noncharacters and control characters leave the stored text; line feeds stay.
  uc.City = "K\xC3\xB6ln\xEF\xBF\xBE";
  uc.Notes = "erste\x01 Zeile\nzweite\x1B Zeile";
  // C2 85 encodes the control character U+0085. It is removed from names inside a list as well,
  // leaving "Satz".
  uc.HourlyRates = "Satz\xC2\x85=1";
  ASSERT_EQ(repo.CommitCustomerRow(b, "K", 5, uc, BetriebFreigabe::Alle()).Status, "create");
  const int64_t uid = db.queryRow("SELECT `id` FROM `customers` WHERE `customer_number` = 'U-1'").get<int64_t>(0);
  EXPECT_EQ(db.queryRow("SELECT `notes` FROM `customers` WHERE `id` = ?", {uid}).get<std::string>(0),
            "erste Zeile\nzweite Zeile");
  EXPECT_EQ(db.queryRow("SELECT `city` FROM `customer_addresses` WHERE `customer_id` = ?", {uid}).get<std::string>(0),
            "K\xC3\xB6ln");
  EXPECT_EQ(db.queryRow("SELECT `name` FROM `customer_hourly_rates` WHERE `customer_id` = ?", {uid}).get<std::string>(0),
            "Satz");

  // Without a business no number can be drawn.
  EXPECT_EQ(repo.CommitCustomerRow(0, "K", 5, zeile("", "Ohne"), BetriebFreigabe::Alle()).Message,
            "Kein aktiver Betrieb – Kundennummer kann nicht automatisch vergeben werden.");
}

// Each part gets a database object of its own, since the customers and numbers of one would upset
// the counts and first numbers expected by the other. The inner blocks end the first object before
// the second is made.
TEST(KundenImport, SQLite) {
  {
    testbasis::Frisch f;
    vorschau(f.db);
  }
  {
    testbasis::Frisch f;
    uebernahme(f.db);
  }
}

TEST(KundenImport, MariaDB) {
  // Provides srv, on which both parts below set up their databases.
  KH_REQUIRE_MARIADB(srv);
  {
    testbasis::MariaFrisch m(srv);
    vorschau(m.db);
  }
  {
    testbasis::MariaFrisch m(srv);
    uebernahme(m.db);
  }
}

}  // namespace
