/*
 * Checks the parts of a contact that need no database: names, salutations, the input check, the
 * usage text, the conversion to Input and the Unicode text helpers. Most tests run a table of
 * cases through the function and compare with exact texts, so a changed German message or
 * separator shows up here.
 */
#include "contacts/contact.h"

#include <gtest/gtest.h>

#include "contacts/fixture_test.h"
#include "contacts/text.h"

using namespace kh;
using namespace kh::contacts;
using kh::contacts::testing::fehlerVon;

// The second case shows that blanks between the names survive in FullName but not in DisplayName.
// The sixth has blank names, which fall back to the company with its own blanks kept.
TEST(Contact, DisplayAndFullName) {
  struct {
    std::string first, last;
    std::optional<std::string> company;
    std::string display, full;
  } cases[] = {
      {"Anna", "Berg", "Berg GmbH", "Berg, Anna", "Anna Berg"},
      {"  Anna ", " Berg  ", std::nullopt, "Berg, Anna", "Anna   Berg"},
      {"", "Berg", std::nullopt, "Berg", "Berg"},
      {"Anna", "", std::nullopt, "Anna", "Anna"},
      {"", "", "Berg GmbH", "Berg GmbH", "Berg GmbH"},
      {" ", "\t", " Berg GmbH ", " Berg GmbH ", " Berg GmbH "},
      {"", "", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    Contact k;
    k.FirstName = c.first;
    k.LastName = c.last;
    k.Company = c.company;
    // The names are appended to the message so that a failure tells which case it belongs to.
    EXPECT_EQ(k.DisplayName(), c.display) << c.first << "|" << c.last;
    EXPECT_EQ(k.FullName(), c.full) << c.first << "|" << c.last;
  }
}

TEST(Contact, SalutationsAndInputCheck) {
  struct {
    std::string salutation;
    bool organisation;
  } anreden[] = {{"Firma", true},    {" firma", true},      {"BEHÖRDE", true},  {"behörde ", true},
                 {"Stiftung", true}, {"Herr", false},       {"Familie", false}, {"", false},
                 {"Firmen", false},  {"Institution", true}, {"Verein", true}};
  for (const auto& a : anreden) EXPECT_EQ(IstOrganisation(a.salutation), a.organisation) << a.salutation;
  // Size, first and last entry pin the table down, since the contact form offers it in this order.
  ASSERT_EQ(Anreden().size(), 9u);
  EXPECT_EQ(Anreden().front().Wert, "Herr");
  EXPECT_EQ(Anreden().back().Wert, "Stiftung");

  // The two messages tell apart which branch refused the input: an organisation without a company,
  // or a person without a full name.
  const std::string firmaFehlt = "Bitte den Namen der Firma bzw. Organisation angeben.";
  const std::string nameFehlt = "Bitte Vor- und Nachname oder einen Firmennamen angeben.";
  struct {
    std::string salutation, first, last, company, want;
  } pruefungen[] = {
      {" firma", "Anna", "Berg", "", firmaFehlt},
      {"Firma", "", "", "  ", firmaFehlt},
      {"Firma", "", "", "Berg GmbH", ""},
      {"Herr", "", "Berg", "", nameFehlt},
      {"Herr", "Anna", "Berg", "", ""},
      {"", "Anna", " ", "", nameFehlt},
      {"", "", "", "X", ""},
  };
  // An empty expected text means that Pruefen must not throw, because fehlerVon returns an empty
  // string in that case. The first case has a complete person name and still fails, as its
  // salutation is an organisation.
  for (const auto& p : pruefungen) {
    Input in;
    in.Salutation = p.salutation;
    in.FirstName = p.first;
    in.LastName = p.last;
    in.Company = p.company;
    EXPECT_EQ(fehlerVon([&] { in.Pruefen(); }), p.want) << p.salutation << "|" << p.last << "|" << p.company;
  }
}

TEST(Contact, UsageDescription) {
  struct {
    Verwendung v;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{2, 0, 0, 0, 1}, "2 Eingangsrechnungen, 1 Sendung"},
      {{1, 1, 1, 1, 1}, "1 Eingangsrechnung, 1 Anlagegut, 1 Artikelzuordnung, 1 Wareneingang, 1 Sendung"},
      {{0, 3, 2, 5, 0}, "3 Anlagegüter, 2 Artikelzuordnungen, 5 Wareneingänge"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.Beschreibung(), c.want);
    // Ties the two methods together: a contact may be deleted exactly when its description is
    // empty. A reference kind missing from one of them would break this for a case that uses it.
    EXPECT_EQ(c.v.Loeschbar(), c.want.empty());
  }
  EXPECT_EQ((Verwendung{2, 0, 0, 0, 1}).Gesamt(), 3);
}

TEST(Contact, AlsInputTakesEveryField) {
  Contact c;
  c.FirstName = "Anna";
  c.LastName = "Berg";
  c.Company = "Berg GmbH";
  c.Country = "AT";
  c.VatID = "ATU12345678";
  c.IBAN = "AT611904300234573201";
  c.ContactPreference = "postal";
  c.Notes = "Notiz";
  c.ReverseCharge13b = true;
  Input in = AlsInput(c);
  EXPECT_EQ(in.FirstName, "Anna");
  EXPECT_EQ(in.Company, "Berg GmbH");
  EXPECT_EQ(in.Country, "AT");
  EXPECT_EQ(in.VatID, "ATU12345678");
  EXPECT_EQ(in.IBAN, "AT611904300234573201");
  EXPECT_EQ(in.ContactPreference, "postal");
  EXPECT_EQ(in.Notes, "Notiz");
  // The salutation was never set on the contact, so the absent optional has to arrive as an empty
  // text.
  EXPECT_EQ(in.Salutation, "");
  EXPECT_TRUE(in.ReverseCharge13b);
}

// The trimmed blanks include the no-break and the ideographic space. cut counts characters and not
// bytes: "äöü" cut to 2 keeps "äö", which is four bytes in UTF-8. The last check feeds a byte that
// is not valid UTF-8 and expects trim to leave the text as it is.
TEST(Text, UnicodeHelpers) {
  EXPECT_EQ(text::trim("\u00a0 a b\u3000\t"), "a b");
  EXPECT_EQ(text::removeSpace("de 98\u00a0zz\u2009z"), "de98zzz");
  EXPECT_EQ(text::upper("dé x1"), "DÉ X1");
  EXPECT_EQ(text::fold("BEHÖRDE"), text::fold("behörde"));
  EXPECT_EQ(text::cut("äöü", 2), "äö");
  EXPECT_EQ(text::cut("ab", 5), "ab");
  EXPECT_EQ(text::trim("\xff x"), "\xff x");
}
