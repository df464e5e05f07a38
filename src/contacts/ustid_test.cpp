/*
 * Tests the normalising and shape check of VAT identifiers, then the repository methods that
 * check, replace and add them. The first test needs no database; the others run once per SQL
 * dialect on the fixture's repository. Within those tests the steps build on each other, since
 * later expectations count on rows that earlier calls stored.
 */
#include "contacts/ustid.h"

#include <gtest/gtest.h>

#include "contacts/fixture_test.h"

using namespace kh;
using namespace kh::contacts;
using namespace kh::contacts::testing;

TEST(UStID, NormaliseAndCheck) {
  const std::string form = "“ ist keine gültige USt-IdNr. (Länderkennung und Nummer, z. B. CZ12345678)";
  struct {
    std::string in, normal, want;
  } cases[] = {
      {" de 123.456-789\u00a0 ", "DE123456789", ""},
      {"de1\u00a02.3-4 5", "DE12345", ""},
      {"CZ12345678", "CZ12345678", ""},
      {"ATU12345678", "ATU12345678", ""},
      {"FR+*", "FR+*", ""},
      {"NL123456789B01", "NL123456789B01", ""},
      {"DE1", "DE1", "„DE1" + form},
      {"DE12345678901234", "DE12345678901234", "„DE12345678901234" + form},  // 14 after the prefix
      {"D1234", "D1234", "„D1234" + form},
      {"DE12_34", "DE12_34", "„DE12_34" + form},
      {"", "", "„" + form},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeUStID(c.in), c.normal) << c.in;
    // The error must quote the raw input, so the check is called with c.in and not with the
    // normalised text.
    EXPECT_EQ(fehlerVon([&] { UStIDPruefen(c.in); }), c.want) << c.in;
  }
}

namespace {
// The empty class gives these tests a suite name of their own, to which the dialects below are
// bound.
class WeitereIDs : public DialektTest {};
}  // namespace

// Both databases matter because the methods rely on SQL functions such as REPLACE, TRIM and
// COALESCE.
INSTANTIATE_TEST_SUITE_P(Dialekte, WeitereIDs, ::testing::Values("sqlite", "mariadb"));

TEST_P(WeitereIDs, FormCheckAndReplace) {
  int64_t k = firma(*repo, "Lieferant");
  int64_t anderer = firma(*repo, " Anderer GmbH ");
  Input haupt;
  haupt.Company = " Anderer GmbH ";
  // The small letters and blanks are on purpose: the lookup further down must find this contact by
  // "FR12345678901". The blanks around the company name likewise test that the message shows it
  // trimmed.
  haupt.VatID = "fr 12 345678901";
  repo->Update(anderer, haupt);
  repo->SoftDelete(anderer);

  // Of five entries two remain: the first equals the main identifier once both are normalised, the
  // third repeats the second and the fourth is blank.
  auto liste = repo->WeitereUStIDsPruefen(k, "de 123456789",
                                          {{0, 0, "", "DE123456789", "gleich der Haupt-ID"},
                                           {0, 0, "", "at u12345678", "  Rechnung 4711  "},
                                           {0, 0, "", "ATU12345678", "doppelt"},
                                           {0, 0, "", "  ", "leer"},
                                           {0, 0, "", "CZ12345678", std::string(151, 'h')}});
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0].UStID, "ATU12345678");
  EXPECT_EQ(liste[0].Land, "AT");
  // The source of the first entry is kept, not "doppelt" from its repeat.
  EXPECT_EQ(liste[0].Herkunft, "Rechnung 4711");
  EXPECT_EQ(liste[1].Land, "CZ");
  // The 151 characters passed in are cut to the limit.
  EXPECT_EQ(liste[1].Herkunft.size(), 150u);

  // "XY" is a prefix with nothing after it, and unlike a blank entry it refuses the whole list.
  EXPECT_EQ(fehlerVon([&] {
              repo->WeitereUStIDsPruefen(k, "", {{0, 0, "", "XY", ""}});
            }),
            "„XY“ ist keine gültige USt-IdNr. (Länderkennung und Nummer, z. B. CZ12345678)");
  // Another contact's main identifier, stored with blanks, even when inactive.
  EXPECT_EQ(fehlerVon([&] {
              repo->WeitereUStIDsPruefen(k, "", {{0, 0, "", "FR12345678901", ""}});
            }),
            "Die USt-IdNr. FR12345678901 steht bereits beim Kontakt „Anderer GmbH“");

  // The checked list is checked again on saving, and entries already in normal form come through
  // unchanged.
  repo->WeitereUStIDsSpeichern(k, "DE123456789", liste);
  auto gespeichert = repo->WeitereUStIDs(k);
  ASSERT_EQ(gespeichert.size(), 2u);
  // The rows come back sorted by country code, so AT stands before CZ whatever the order of
  // saving.
  EXPECT_EQ(gespeichert[0].UStID, "ATU12345678");
  EXPECT_EQ(gespeichert[1].UStID, "CZ12345678");
  // Another contact's further identifier.
  EXPECT_EQ(fehlerVon([&] {
              repo->WeitereUStIDsPruefen(anderer, "", {{0, 0, "", "CZ 12345678", ""}});
            }),
            "Die USt-IdNr. CZ12345678 steht bereits beim Kontakt „Lieferant“");

  // A refused list leaves the stored identifiers unchanged; a good one replaces them.
  EXPECT_NE(fehlerVon([&] {
              repo->WeitereUStIDsSpeichern(k, "", {{0, 0, "", "PL1234567890", ""}, {0, 0, "", "?", ""}});
            }),
            "");
  // Both old rows are still there and the valid PL entry was not written, because "?" is refused
  // before the DELETE runs.
  EXPECT_EQ(repo->WeitereUStIDs(k).size(), 2u);
  repo->WeitereUStIDsSpeichern(k, "", {{0, 0, "", "PL1234567890", ""}});
  gespeichert = repo->WeitereUStIDs(k);
  ASSERT_EQ(gespeichert.size(), 1u);
  EXPECT_EQ(gespeichert[0].Land, "PL");
  EXPECT_EQ(gespeichert[0].Herkunft, "");
  // An empty source is stored as NULL, although it reads back as "". The count of 1 is the PL row.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `contact_vat_ids` WHERE `source` IS NULL").get<int>(0), 1);
}

TEST_P(WeitereIDs, IdentifiersFromIncomingInvoices) {
  int64_t k = firma(*repo, "Lieferant");
  // The contact has no main identifier yet, so this call fills it in. The result is still false,
  // because no further identifier was added.
  EXPECT_FALSE(repo->UStIDErgaenzen(k, "de 123 456 789", "Rechnung 1"));
  EXPECT_EQ(repo->Get(k)->VatID, "DE123456789");
  EXPECT_TRUE(repo->WeitereUStIDs(k).empty());

  EXPECT_TRUE(repo->UStIDErgaenzen(k, "ATU12345678", "  Rechnung 2 "));
  auto w = repo->WeitereUStIDs(k);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].Land, "AT");
  EXPECT_EQ(w[0].Herkunft, "Rechnung 2");
  // The same number in another spelling is recognised after normalising. The three calls after it
  // are refused for other reasons: equal to the main identifier, wrong shape, and a contact id of
  // 0.
  EXPECT_FALSE(repo->UStIDErgaenzen(k, "atu 12345678", "Rechnung 3"));
  EXPECT_FALSE(repo->UStIDErgaenzen(k, "DE123456789", "Rechnung 4"));
  EXPECT_FALSE(repo->UStIDErgaenzen(k, "ungültig!", "Rechnung 5"));
  EXPECT_FALSE(repo->UStIDErgaenzen(0, "CZ12345678", ""));
  EXPECT_EQ(repo->WeitereUStIDs(k).size(), 1u);
  // An unknown contact raises an error and does not count as a plain false, unlike the id 0 above.
  EXPECT_NE(fehlerVon([&] { repo->UStIDErgaenzen(k + 1000, "CZ12345678", ""); }), "");

  // A main identifier of full stops only normalises to empty but is not blank.
  int64_t punkte = firma(*repo, "Punkte");
  // Written directly by SQL, so that the odd value is in the table exactly as given.
  db.exec("UPDATE `contacts` SET `vat_id` = '...' WHERE `id` = ?", {punkte});
  EXPECT_FALSE(repo->UStIDErgaenzen(punkte, "CZ12345678", ""));
  EXPECT_EQ(repo->Get(punkte)->VatID, "...");
  EXPECT_TRUE(repo->WeitereUStIDs(punkte).empty());
  // A blank one is filled in.
  db.exec("UPDATE `contacts` SET `vat_id` = '  ' WHERE `id` = ?", {punkte});
  // TRIM leaves nothing of the two blanks, so this time the UPDATE matches the row, and the result
  // is false as for every filled main identifier.
  EXPECT_FALSE(repo->UStIDErgaenzen(punkte, "CZ12345678", ""));
  EXPECT_EQ(repo->Get(punkte)->VatID, "CZ12345678");
}
