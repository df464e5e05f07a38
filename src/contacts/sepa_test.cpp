/*
 * Tests the mandate checks, the debit matching and the Repository methods around them. The first
 * three tests work on plain values, the matching one on a snapshot filled by hand. The Mandate
 * tests run against a database, once per dialect, and follow mandates from saving through
 * duplicate checks to the snapshot for the bank import. Errors are compared by their text, with an
 * empty string standing for no error.
 */
#include "contacts/sepa.h"

#include <gtest/gtest.h>

#include <functional>

#include "contacts/fixture_test.h"

using namespace kh;
using namespace kh::contacts;
using namespace kh::contacts::testing;

// DE98ZZZ09999999998 has a valid shape, but its remainder is 70, so 28 would be expected instead
// of 98. DE98ZZZ fails on shape because nothing follows the business code, D198ZZZ0999 because a
// digit stands in the country code.
TEST(Sepa, CreditorIdentifierCheck) {
  const std::string form = "“ ist keine gültige Gläubiger-ID (Aufbau z. B. DE98ZZZ09999999999)";
  const std::string pruefziffer = "“ stimmt nicht – bitte auf Tippfehler prüfen";
  struct {
    std::string id, want;
  } cases[] = {
      {"DE98ZZZ09999999999", ""},
      {"de98 zzz 0999 9999 999", ""},
      {"DE98ABC09999999999", ""},  // the business code takes no part in the check digits
      {"DE97ZZZ09999999999", "Die Prüfziffer der Gläubiger-ID „DE97ZZZ09999999999" + pruefziffer},
      {"DE98ZZZ09999999998", "Die Prüfziffer der Gläubiger-ID „DE98ZZZ09999999998" + pruefziffer},
      {"DE98ZZZ", "„DE98ZZZ" + form},
      {"D198ZZZ0999", "„D198ZZZ0999" + form},
      {"DE98ZZZ09999999999999999999999999999", "„DE98ZZZ09999999999999999999999999999" + form},  // 29 after the code
      {"", "„" + form},
  };
  for (const auto& c : cases) EXPECT_EQ(fehlerVon([&] { GlaeubigerIDPruefen(c.id); }), c.want) << c.id;
  // The non-breaking space has to go as well as the plain ones.
  EXPECT_EQ(NormalizeGlaeubigerID(" de98\u00a0zzz 0999 "), "DE98ZZZ0999");
  EXPECT_EQ(NormalizeMandatsreferenz(" ab 12\tc "), "ab12c");
}

TEST(Sepa, MandateCheckNormalises) {
  // The description has two leading blanks: cut before trimming, only 148 x would remain.
  SepaMandat m{0, 0, " de98 zzz09999999999", "MR 2024 / 7", "  " + std::string(160, 'x') + " "};
  sepaMandatPruefen(m);
  EXPECT_EQ(m.GlaeubigerID, "DE98ZZZ09999999999");
  EXPECT_EQ(m.Mandatsreferenz, "MR2024/7");
  EXPECT_EQ(m.Bezeichnung, std::string(150, 'x'));
  // The limit counts characters, not bytes: 149 a and ä make 150 characters but 151 bytes in
  // UTF-8, and ä must survive whole.
  SepaMandat u{0, 0, "", "R", std::string(149, 'a') + "äö"};
  sepaMandatPruefen(u);
  EXPECT_EQ(u.Bezeichnung, std::string(149, 'a') + "ä");

  const std::string ungueltig = "“ ist ungültig (höchstens 35 Zeichen: Buchstaben, Ziffern und + ? / - : ( ) . , ')";
  // The lengths 36 and 35 sit on either side of the limit. A description alone makes no mandate,
  // and a good reference does not excuse a wrong creditor identifier.
  struct {
    std::string gid, ref, desc, want;
  } cases[] = {
      {"", "", "nur Text", "Bitte Gläubiger-ID oder Mandatsreferenz angeben"},
      {"", "Müller-1", "", "Die Mandatsreferenz „Müller-1" + ungueltig},
      {"", std::string(36, 'A'), "", "Die Mandatsreferenz „" + std::string(36, 'A') + ungueltig},
      {"", std::string(35, 'A'), "", ""},
      {"", "A+?/-:().,'z9", "", ""},
      {"DE97ZZZ09999999999", "A", "",
       "Die Prüfziffer der Gläubiger-ID „DE97ZZZ09999999999“ stimmt nicht – bitte auf "
       "Tippfehler prüfen"},
  };
  for (const auto& c : cases) {
    // A fresh, modifiable mandate for each case, as the check writes the normalised values back.
    SepaMandat x{0, 0, c.gid, c.ref, c.desc};
    EXPECT_EQ(fehlerVon([&] { sepaMandatPruefen(x); }), c.want) << c.ref;
  }
  EXPECT_EQ(mandatText({0, 0, "DE98ZZZ09999999999", "R1", ""}), "Gläubiger-ID DE98ZZZ09999999999 / Mandat R1");
  EXPECT_EQ(mandatText({0, 0, "", "R1", ""}), "Mandat R1");
  EXPECT_EQ(mandatText({0, 0, "DE98ZZZ09999999999", "", ""}), "Gläubiger-ID DE98ZZZ09999999999");
}

TEST(Sepa, DebitMatchingStages) {
  const std::string X = "DE98ZZZ09999999999", Y = "DE98ABC09999999999";
  LastschriftZuordnung z;
  // Filled by hand, so the entries must already have the form the loader produces: Kontakt
  // normalises the question, not the mandates.
  z.mandate = {{0, 7, X, "R", ""},         {0, 9, Y, "R", ""}, {0, 7, X, "", ""},  {0, 9, X, "ANDERS", ""},
               {0, 11, "", "NUR-REF", ""}, {0, 12, Y, "", ""}, {0, 13, Y, "", ""}, {0, 9, "DE98QQQ1", "Q", ""}};
  z.namen = {{7, "Sieben"}, {9, "Neun"}, {11, "Elf"}};
  struct {
    std::string gid, ref;
    int64_t want;
    std::string merkmal;
  } cases[] = {
      {"de98 abc09999999999", "r", 9, "Mandatsreferenz"},
      {"", "R", 0, ""},                     // two contacts in stage 1 and no creditor identifier to go on
      {X, "UNBEKANNT", 7, "Gläubiger-ID"},  // stage 2: the mandate without reference
      {X, "", 7, "Gläubiger-ID"},
      {"DE98ZZZ09999999999", "nur-ref", 11, "Mandatsreferenz"},
      {Y, "NEU", 0, ""},                          // stages 2 and 3 both find two contacts
      {"DE98QQQ1", "ANDERE", 9, "Gläubiger-ID"},  // stage 3: whatever the reference
      {"", "", 0, ""},
  };
  for (const auto& c : cases) {
    auto t = z.Kontakt(c.gid, c.ref);
    // A wanted id of 0 stands for no hit.
    if (c.want == 0) {
      EXPECT_FALSE(t) << c.gid << "|" << c.ref;
      continue;
    }
    ASSERT_TRUE(t) << c.gid << "|" << c.ref;
    EXPECT_EQ(t->ContactID, c.want);
    EXPECT_EQ(t->Merkmal, c.merkmal);
    EXPECT_EQ(t->Name, z.namen[c.want]);
  }
}

namespace {
class Mandate : public DialektTest {};
}  // namespace

// Each TEST_P of this fixture runs once with either value, so the SQL has to work in both
// dialects.
INSTANTIATE_TEST_SUITE_P(Dialekte, Mandate, ::testing::Values("sqlite", "mariadb"));

TEST_P(Mandate, FormCheckAndReplace) {
  const std::string X = "DE98ZZZ09999999999";
  int64_t k = firma(*repo, "Stadtwerke");
  // Four rows go in and two are stored: the blank one is skipped, and the third equals the first
  // once normalised, despite its other description.
  repo->SepaMandateSpeichern(k, {{0, 0, X, "abc-1", "Strom"},
                                 {0, 0, "  ", "", "  "},
                                 {0, 0, "de98zzz09999999999", "ABC-1", "doppelt"},
                                 {0, 0, "", "GAS 7", ""}});
  auto m = repo->SepaMandate(k);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].GlaeubigerID, X);
  EXPECT_EQ(m[0].Mandatsreferenz, "abc-1");
  EXPECT_EQ(m[0].Bezeichnung, "Strom");
  EXPECT_EQ(m[1].GlaeubigerID, "");
  EXPECT_EQ(m[1].Mandatsreferenz, "GAS7");
  // Only the GAS7 row matches, which shows that absent parts are stored as NULL and not as empty
  // text.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `contact_sepa_mandates` WHERE `sepa_creditor_id` IS NULL AND "
                        "`description` IS NULL")
                .get<int>(0),
            1);

  // A new contact (id 0) may not take the mandate, even when its holder is inactive.
  repo->SoftDelete(k);
  // Stored as abc-1 and asked for as ABC-1: the comparison ignores case, and the message quotes
  // the reference as asked.
  EXPECT_EQ(fehlerVon([&] {
              repo->SepaMandatePruefen(0, {{0, 0, X, "ABC-1", ""}});
            }),
            "Das Mandat Gläubiger-ID " + X + " / Mandat ABC-1 ist bereits beim Kontakt „Stadtwerke“ hinterlegt");
  // The same creditor identifier with another reference is another mandate.
  EXPECT_EQ(repo->SepaMandatePruefen(0, {{0, 0, X, "ABC-2", ""}}).size(), 1u);
  // The contact itself keeps it.
  EXPECT_EQ(repo->SepaMandatePruefen(k, {{0, 0, X, "ABC-1", ""}}).size(), 1u);

  // A refused list leaves the stored mandates as they were.
  EXPECT_EQ(fehlerVon([&] {
              // The first row is valid, so this also shows that nothing is written before the
              // whole list has passed.
              repo->SepaMandateSpeichern(k, {{0, 0, "", "OK", ""}, {0, 0, "", "", "nur Text"}});
            }),
            "Bitte Gläubiger-ID oder Mandatsreferenz angeben");
  EXPECT_EQ(repo->SepaMandate(k).size(), 2u);

  repo->SepaMandateSpeichern(k, {{0, 0, "", "NEU", ""}});
  m = repo->SepaMandate(k);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Mandatsreferenz, "NEU");
  // An empty list is a valid save and clears the contact's mandates.
  repo->SepaMandateSpeichern(k, {});
  EXPECT_TRUE(repo->SepaMandate(k).empty());
}

// The checks for a number already held by another contact: a table that
// cannot be read refuses the list instead of letting the number through.
TEST_P(Mandate, DuplicateCheckFailureRefuses) {
  const int64_t k = firma(*repo, "Prüfling", "KT-P1");
  struct Fall {
    std::string tabelle, fehler;
    std::function<void()> aufruf;
  };
  const std::vector<Fall> faelle = {
      {"contact_vat_ids", "USt-IdNr. konnte nicht geprüft werden",
       [&] { repo->WeitereUStIDsPruefen(k, "", {{0, 0, "", "ATU12345678", ""}}); }},
      {"contact_sepa_mandates", "Lastschriftmandat konnte nicht geprüft werden",
       [&] { repo->SepaMandatePruefen(k, {{0, 0, "DE98ZZZ09999999999", "ABC-1", ""}}); }},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.tabelle);
    // Renaming the table makes the lookup itself fail. fehlerVon catches the error, so the name is
    // restored before the result is judged and the next case starts with the table in place.
    db.exec("ALTER TABLE `" + f.tabelle + "` RENAME TO `" + f.tabelle + "_weg`");
    const std::string fehler = fehlerVon(f.aufruf);
    db.exec("ALTER TABLE `" + f.tabelle + "_weg` RENAME TO `" + f.tabelle + "`");
    // rfind from position 0 tests for a prefix; the text after the colon is left open.
    EXPECT_EQ(fehler.rfind(f.fehler + ": ", 0), 0u) << fehler;
  }
}

TEST_P(Mandate, BankImportAddsAndMatches) {
  const std::string X = "DE98ZZZ09999999999", Y = "DE98ABC09999999999";
  // The blanks around the name must be gone from both the duplicate message and the snapshot.
  int64_t a = firma(*repo, "  Versicherung A ");
  int64_t b = person(*repo, "Bea", "Bauer");
  int64_t alt = firma(*repo, "Alt");

  // The calls build on each other: contact a ends with X/POL-1 and Y/POL-1, contact b with B-7
  // alone.
  EXPECT_TRUE(repo->SepaMandatErgaenzen(a, X, "POL-1", "Police"));
  EXPECT_FALSE(repo->SepaMandatErgaenzen(a, "", "pol-1", ""));  // same reference, no contradiction
  EXPECT_TRUE(repo->SepaMandatErgaenzen(a, Y, "POL-1", ""));    // the creditor identifiers contradict
  EXPECT_FALSE(repo->SepaMandatErgaenzen(a, X, "", ""));        // X is stored (with a reference)
  EXPECT_TRUE(repo->SepaMandatErgaenzen(b, "", "B-7", ""));
  EXPECT_FALSE(repo->SepaMandatErgaenzen(b, "", "b-7", "x"));
  // b has neither X nor POL-1, so none of its own mandates covers this one and the search among
  // other contacts finds a.
  EXPECT_EQ(fehlerVon([&] { repo->SepaMandatErgaenzen(b, X, "POL-1", ""); }),
            "das Mandat Gläubiger-ID " + X + " / Mandat POL-1 ist bereits beim Kontakt „Versicherung A“ hinterlegt");
  EXPECT_EQ(fehlerVon([&] { repo->SepaMandatErgaenzen(b, "XX00", "", ""); }),
            "„XX00“ ist keine gültige Gläubiger-ID (Aufbau z. B. DE98ZZZ09999999999)");
  EXPECT_EQ(repo->SepaMandate(a).size(), 2u);
  EXPECT_EQ(repo->SepaMandate(b).size(), 1u);

  // Stored while the contact is active, then left out of the snapshot by the is_active condition
  // of the loader.
  EXPECT_TRUE(repo->SepaMandatErgaenzen(alt, "", "ALT-1", ""));
  repo->SoftDelete(alt);

  auto z = LadeLastschriftZuordnung(db);
  // Two mandates of a and one of b.
  EXPECT_EQ(z.mandate.size(), 3u);
  EXPECT_EQ(z.namen[a], "Versicherung A");
  EXPECT_EQ(z.namen[b], "Bea Bauer");
  auto t = z.Kontakt("", "b-7");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ContactID, b);
  EXPECT_EQ(t->Name, "Bea Bauer");
  EXPECT_FALSE(z.Kontakt("", "ALT-1"));  // inactive contacts take no part
  // Of the two POL-1 mandates of a, the one under X contradicts Y; the other decides.
  t = z.Kontakt(Y, "pol-1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ContactID, a);
}
