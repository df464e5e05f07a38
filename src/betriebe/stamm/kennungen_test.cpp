/*
 * Pins the identifier checks, the choice of electronic address for seller and buyer, and the order
 * in which the input of a business is validated. Most tests walk a table of inputs and expected
 * results and print the input on failure. Error texts are compared word for word, so a changed
 * message breaks a test here.
 */
#include "betriebe/stamm/kennungen.h"

#include <gtest/gtest.h>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/elektronische_adresse.h"

using namespace kh::betriebe;

namespace {

// Turns the throwing check into a comparable text: empty when the pair is accepted, otherwise the
// message. That is why accepted cases in the table below want "".
std::string kennungFehler(const std::string& scheme, const std::string& id) {
  try {
    PruefeElektronischeAdresse(scheme, id);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

// Besides wrong check digits the refused cases cover swapped ones (98 for 89), a tab in place of a
// blank, a country code with a digit in it and the empty text. Lower case and blanks are accepted.
TEST(Kennungen, IBANNachISO13616) {
  struct {
    const char* iban;
    bool ok;
  } cases[] = {
      {"DE89 3704 0044 0532 0130 00", true},      {"de89370400440532013000", true},
      {"GB82 WEST 1234 5698 7654 32", true},      {"FR14 2004 1010 0505 0001 3M02 606", true},
      {"NL91 ABNA 0417 1643 00", true},           {"AT61 1904 3002 3457 3201", true},
      {"CH93 0076 2011 6238 5295 7", true},       {"BE68 5390 0754 7034", true},
      {"DE89 3704 0044 0532 0130 01", false},     {"GB82 WEST 1234 5698 7654 33", false},
      {"DE98 3704 0044 0532 0130 00", false},     {"DE89\t3704 0044 0532 0130 00", false},
      {"BE685390075470", false},  // 14 characters
      {"D189 3704 0044 0532 0130 00", false},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidIBAN(c.iban), c.ok) << c.iban;
}

// The last digit is the check digit: DE136695976 holds, and the same number ending in 5 does not.
// A foreign number such as ATU12345678 passes here, so callers that need a German one must test
// the prefix themselves.
TEST(Kennungen, DeutscheUStIdNachMod11_10) {
  struct {
    const char* id;
    bool ok;
  } cases[] = {
      {"DE136695976", true},  {"DE 136 695 976", true}, {"de136695976", true}, {"DE136695975", false},
      {"DE811689557", true},  {"DE811689550", false},   {"DE123456788", true}, {"DE12345678", false},
      {"DE12345678A", false}, {"ATU12345678", true},    {"A1234", false},      {"DEX", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidGermanVatID(c.id), c.ok) << c.id;
}

// "04011000-1234512345" has a single hyphen, so its ten-digit tail is taken for the check digits
// and refused. "9-32" fails on a coarse address of one digit, "991-AB-C1-49" on the hyphen left
// inside the fine part.
TEST(Kennungen, LeitwegIDUndGLN) {
  struct {
    const char* id;
    bool ok;
  } leitweg[] = {
      {"04011000-1234512345-06", true}, {" 991-abc12-49 ", true}, {"992-32", true},   {"04011000-1234512345-07", false},
      {"04011000-1234512345", false},   {"", false},             {"9-32", false},     {"991-AB-C1-49", false},
  };
  for (const auto& c : leitweg) EXPECT_EQ(IsValidLeitwegID(c.id), c.ok) << c.id;
  EXPECT_TRUE(gtinPruefzifferOK("4007630000017"));
  EXPECT_FALSE(gtinPruefzifferOK("4007630000018"));
  // Thirteen characters long, so it is the letter that is refused and not the length; the next
  // case is one digit short.
  EXPECT_FALSE(gtinPruefzifferOK("40076300000A7"));
  EXPECT_FALSE(gtinPruefzifferOK("400763000001"));
}

// Covers each scheme with a check of its own, a scheme without one (0151 takes any identifier), a
// malformed scheme, and the two half-filled pairs.
TEST(Kennungen, ElektronischeAdresseSchemen) {
  struct {
    const char *scheme, *id, *want;
  } cases[] = {
      {"", "", ""},
      {"em", "rechnung@example.org", ""},
      {"EM", "rechnung", "elektronische Adresse: \"rechnung\" ist keine E-Mail-Adresse"},
      {"0088", " 4007630000017 ", ""},
      {"0088", "4007630000018", "elektronische Adresse: \"4007630000018\" ist keine gültige GLN (13 Ziffern mit Prüfziffer)"},
      {"0204", "04011000-1234512345-06", ""},
      {"0204", "04011000-1234512345-07", "elektronische Adresse: \"04011000-1234512345-07\" ist keine gültige Leitweg-ID"},
      {"9930", "de 136695976", ""},
      {"9930", "ATU12345678", "elektronische Adresse: \"ATU12345678\" ist keine gültige deutsche USt-IdNr."},
      {"0151", "irgendwas", ""},
      {"01511", "x", "elektronische Adresse: unbekanntes Schema \"01511\" (vierstelliger EAS-Code oder EM)"},
      {"0088", "", "elektronische Adresse: bitte zum Schema 0088 auch die Kennung angeben"},
      {"", "x@y", "elektronische Adresse: bitte das Schema angeben (z. B. 0204 Leitweg-ID, 0088 GLN, 9930 USt-IdNr.)"},
  };
  for (const auto& c : cases) EXPECT_EQ(kennungFehler(c.scheme, c.id), c.want) << c.scheme << " " << c.id;
  // The count catches a code lost or doubled while editing the list. EM is accepted as a scheme
  // although it is not in this set.
  EXPECT_EQ(bekannteEASCodes().size(), 93u);
  EXPECT_TRUE(bekannteEASCodes().count("0204"));
  EXPECT_FALSE(bekannteEASCodes().count("EM"));
}

// Each step adds a source of higher rank for the seller: e-mail, then a German VAT number, then
// the address entered explicitly. The foreign VAT number is passed over in favour of the e-mail.
TEST(Kennungen, AdresseFuerVerkaeuferUndKaeufer) {
  Betrieb b;
  b.Email = " info@firma.de ";
  b.VatID = "ATU12345678";
  EXPECT_EQ(ElektronischeAdresseBetrieb(&b), std::make_pair(std::string("EM"), std::string("info@firma.de")));
  b.VatID = "de 136 695 976";
  EXPECT_EQ(ElektronischeAdresseBetrieb(&b), std::make_pair(std::string("9930"), std::string("DE136695976")));
  b.ElectronicAddress = "4007630000017";
  b.ElectronicAddressScheme = " 0088";
  EXPECT_EQ(ElektronischeAdresseBetrieb(&b), std::make_pair(std::string("0088"), std::string("4007630000017")));
  EXPECT_EQ(ElektronischeAdresseBetrieb(nullptr), std::make_pair(std::string(), std::string()));

  // The buyer starts with every source filled and loses them one by one: Leitweg-ID, VAT number,
  // billing e-mail, general e-mail.
  KundeAdressfelder k;
  k.Email = "a@b.de";
  k.BillingEmail = "rechnung@b.de";
  k.VatID = "DE136695976";
  k.LeitwegID = "991-kaputt-00";  // not checked again here
  EXPECT_EQ(ElektronischeAdresseKunde(&k), std::make_pair(std::string("0204"), std::string("991-KAPUTT-00")));
  // A Leitweg-ID of blanks counts as none.
  k.LeitwegID = " ";
  EXPECT_EQ(ElektronischeAdresseKunde(&k).first, "9930");
  k.VatID = "";
  EXPECT_EQ(ElektronischeAdresseKunde(&k), std::make_pair(std::string("EM"), std::string("rechnung@b.de")));
  k.BillingEmail = "";
  EXPECT_EQ(ElektronischeAdresseKunde(&k).second, "a@b.de");
}

TEST(Kennungen, BetriebPruefenInFesterReihenfolge) {
  auto msg = [](const BetriebInput& in) {
    try {
      validate(in);
      return std::string();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  // Blank name and bad IBAN stand together at first, which shows that the name is reported before
  // the IBAN. From there each step repairs one field and breaks the next, until the last input
  // passes.
  BetriebInput in;
  in.Name = "  ";
  in.BankIBAN = "DE00";
  EXPECT_EQ(msg(in), "bitte den Namen des Betriebs angeben (Reiter „Stammdaten“)");
  in.Name = "Firma";
  EXPECT_EQ(msg(in), "die IBAN ist ungültig (Prüfziffer stimmt nicht)");
  in.BankIBAN = "DE89370400440532013000";
  in.VatID = "DE136695975";
  EXPECT_EQ(msg(in), "die USt-IdNr. ist ungültig (Prüfziffer stimmt nicht)");
  in.VatID = "";
  in.LeitwegID = "991-00";
  EXPECT_EQ(msg(in), "die Leitweg-ID ist ungültig (Prüfziffer stimmt nicht)");
  in.LeitwegID = "";
  in.ElectronicAddressScheme = "0088";
  EXPECT_EQ(msg(in), "elektronische Adresse: bitte zum Schema 0088 auch die Kennung angeben");
  in.ElectronicAddressScheme = "";
  in.HasAnzeige = true;
  in.DisplayCode = "ABCD";
  EXPECT_EQ(msg(in), "Anzeige-Kürzel: höchstens 3 Buchstaben oder Ziffern");
  in.DisplayCode = "AB";
  EXPECT_EQ(msg(in), "");
}
