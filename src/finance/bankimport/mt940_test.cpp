// The MT940 reader, the IBAN helpers and the texts of return reasons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "finance/bankimport/leser.h"

namespace kh::finance {
namespace {

// Covers sign, return mark and the year of the booking day. With value date 2025-12-31 the booking
// day 0101 falls in 2026; with 2026-01-05 the day 1230 falls in 2025. RD counts as money in, RC as
// money out.
TEST(MT940, Zeile61Tabelle) {
  struct Fall {
    const char* zeile;
    const char* wert;
    const char* buchung;
    double betrag;
    bool rueck;
    // A line of zero amount moves no money and is no transaction.
    size_t zeilen = 1;
  };
  std::vector<Fall> faelle = {
      {":61:2601020102DR12,50NDDTNONREF", "2026-01-02", "2026-01-02", -12.50, false},
      {":61:2512310101C100,NTRF", "2025-12-31", "2026-01-01", 100.00, false},
      {":61:2601051230RD5,00", "2026-01-05", "2025-12-30", 5.00, true},
      {":61:2601051230RC5,00", "2026-01-05", "2025-12-30", -5.00, true},
      {":61:260105C0,", "", "", 0, false, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.zeile);
    // The account field and the closing "-" stand around each line to show that neither becomes a
    // transaction nor runs into its purpose.
    auto z = ParseMT940(std::string(":20:STARTUMS\r\n:25:37040044/0532013000\r\n") + f.zeile + "\r\n-\r\n");
    ASSERT_EQ(z.size(), f.zeilen);
    // The line of zero amount ends here, as there is no transaction to compare.
    if (z.empty()) continue;
    EXPECT_EQ(z[0].ValueDate, f.wert);
    EXPECT_EQ(z[0].Date, f.buchung);
    EXPECT_DOUBLE_EQ(z[0].Amount, f.betrag);
    EXPECT_EQ(z[0].IsReturn, f.rueck);
  }
}

// One bad line rejects the whole file, although a good one stands before it. The message must name
// the second booking and the field: an amount too large or with a third decimal, 31 February, a
// month 13 as value date or as booking date. A line that does not fit the pattern at all is named
// without a field.
TEST(MT940, UnmoeglicheBetraegeUndTageLehnenDieDateiAb) {
  struct Fall {
    const char* zeile;
    const char* feld;
  };
  for (const Fall& f : std::initializer_list<Fall>{
           {":61:2601020102C100000000000000000000,00NTRF", "Buchung 2 (:61:), Betrag"},
           {":61:2601020102C92233720368547758,08NTRF", "Buchung 2 (:61:), Betrag"},
           {":61:2601020102C0,001NTRF", "Buchung 2 (:61:), Betrag"},
           {":61:2602310231C1,00NTRF", "Buchung 2 (:61:), Valuta"},
           {":61:2613010102C1,00NTRF", "Buchung 2 (:61:), Valuta"},
           {":61:2601021302C1,00NTRF", "Buchung 2 (:61:), Buchungsdatum"},
           {":61:2601020102Cabc", "Buchung 2 (:61:)"}}) {
    SCOPED_TRACE(f.zeile);
    try {
      ParseMT940(std::string(":20:X\r\n:61:2601020102C1,00NTRF\r\n:86:gut\r\n") + f.zeile + "\r\n-\r\n");
      // Reached when nothing was thrown; without it an accepted file would pass the test.
      ADD_FAILURE() << "angenommen";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("„") + f.feld + "“"), std::string::npos) << e.what();
    }
  }
}

// One file with the awkward places together: a field 86 before any transaction, a second line of
// field 61 that must not enter the purpose, subfields continued on the next line, and a
// transaction after the closing balance.
TEST(MT940, Feld86MitSepaUnterfeldernUndFortsetzung) {
  std::string datei =
      ":20:X\n:86:vor der ersten Zeile\n:61:2601020102C10,00NTRFNONREF\n//zweite Zeile von 61\n"
      ":86:166?00GUTSCHRIFT?20EREF+ABC 123?21SVWZ+Rechnung 1?32Muster GmbH?31DE89370400440532013000\n"
      ":61:2601030103D7,5\n:86:105?00BASISLASTSCHRIFT?20EREF+NOTPROVIDED?21MREF+M-77 ?22CRED+DE98ZZZ09999999999\n"
      "?23SVWZ+Strom Januar?32Stadtwerke\n:62F:C260103EUR100,\n:61:2601040104D1,00\n:86:109?00RUECKLASTSCHRIFT\n";
  auto z = ParseMT940(datei);
  ASSERT_EQ(z.size(), 3u);
  // The blank inside the value goes for the reference but stays in the readable purpose, where
  // just the keys are removed.
  EXPECT_EQ(z[0].EndToEndID, "ABC123");
  EXPECT_EQ(z[0].Reference, "ABC 123 Rechnung 1");
  // 10,00 is money in, so the other side is the debtor and the creditor stays empty; for the debit
  // of 7,5 below it is the creditor.
  EXPECT_EQ(z[0].DebtorName, "Muster GmbH");
  EXPECT_EQ(z[0].DebtorIBAN, "DE89370400440532013000");
  EXPECT_TRUE(z[0].CreditorName.empty());
  EXPECT_FALSE(z[0].IsReturn);
  // The continuation line belongs to field 86; "NOTPROVIDED" is no reference.
  EXPECT_EQ(z[1].EndToEndID, "");
  EXPECT_EQ(z[1].MandateID, "M-77");
  EXPECT_TRUE(z[1].MandatAusText);
  EXPECT_EQ(z[1].SepaCreditorID, "DE98ZZZ09999999999");
  EXPECT_EQ(z[1].Reference, "NOTPROVIDED M-77 DE98ZZZ09999999999 Strom Januar");
  EXPECT_EQ(z[1].CreditorName, "Stadtwerke");
  EXPECT_DOUBLE_EQ(z[1].Amount, -7.5);
  // The code 109 at the start of field 86 marks the return here, although the field 61 carries a
  // plain D.
  EXPECT_TRUE(z[2].IsReturn);
}

// A return is known by the code or by a word in the text, and the reason code is taken from the
// text where one stands. Without subfields the purpose stays as it came, code included; with them
// it is the content of ?20 alone.
TEST(MT940, RuecklaeuferAusTextUndOhneUnterfelder) {
  struct Fall {
    const char* f86;
    bool rueck;
    const char* grund;
    const char* referenz;
  };
  std::vector<Fall> faelle = {
      {"109 ohne Wort", true, "", "109 ohne Wort"},
      {"Rücklastschrift MD06 Kunde", true, "MD06", "Rücklastschrift MD06 Kunde"},
      {"RUECKLASTSCHRIFT", true, "", "RUECKLASTSCHRIFT"},
      {"Miete Januar", false, "", "Miete Januar"},
      {"159?00RETOURE?20Rückgabe AC04", true, "AC04", "Rückgabe AC04"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.f86);
    auto z = ParseMT940(std::string(":61:2601020102D1,00\n:86:") + f.f86 + "\n");
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0].IsReturn, f.rueck);
    EXPECT_EQ(z[0].ReturnReason, f.grund);
    EXPECT_EQ(z[0].Reference, f.referenz);
  }
}

// The bytes FC, 80 and E4 are ü, € and ä in Windows-1252 and no valid UTF-8 here, so the text must
// be converted before it is split. A file without a field 61 gives an empty list, not an error.
TEST(MT940, Windows1252UndOhneZeilen) {
  auto z = ParseMT940(":61:2601020102C1,00\n:86:?20M\xFCller \x80 5?32J\xE4ger\n");
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].Reference, "Müller € 5");
  EXPECT_EQ(z[0].DebtorName, "Jäger");
  EXPECT_TRUE(ParseMT940(":20:X\n:25:DE1\n").empty());
  EXPECT_TRUE(ParseMT940("").empty());
}

// The two functions differ in strictness: an IBAN written with blanks and a currency after it is
// read by the first, while the second leaves it empty. Bank code and account number are no IBAN
// for either.
TEST(MT940, KontoIbanTabelle) {
  struct Fall {
    const char* datei;
    const char* konto;
    const char* eigen;
  };
  std::vector<Fall> faelle = {
      {":20:X\r\n:25:37040044/0532013000\r\n", "", ""},
      {":25:DE89 3704 0044 0532 0130 00/EUR\n", "DE89370400440532013000", ""},
      {":25:DE89370400440532013000\n", "DE89370400440532013000", "DE89370400440532013000"},
      {":20:X\n", "", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.datei);
    EXPECT_EQ(MT940KontoIBAN(f.datei), f.konto);
    EXPECT_EQ(ExtractImportedOwnIBAN(f.datei, "mt940"), f.eigen);
  }
}

TEST(Texte, RueckgabegrundUndSepaKennungen) {
  // Codes are matched regardless of case and surrounding blanks; one without a known text comes
  // back as it is.
  EXPECT_EQ(SepaRueckgabegrundText(" am04 "), "AM04 – Deckung unzureichend");
  EXPECT_EQ(SepaRueckgabegrundText("XY99"), "XY99");
  EXPECT_EQ(SepaRueckgabegrundText(""), "");
  EXPECT_TRUE(SepaMandatHinfaellig(" md01"));
  // Lack of funds leaves the mandate standing, unlike MD01.
  EXPECT_FALSE(SepaMandatHinfaellig("AM04"));

  struct Fall {
    const char* text;
    const char* mandat;
    const char* glaeubiger;
  };
  // The full stop after "ABC-1" is not part of the mandate, and creditor identifiers come out in
  // capitals without blanks. DE97 in place of DE98 fails the check digits and gives nothing, even
  // with the right word before it.
  std::vector<Fall> faelle = {
      {"MREF+ABC-1. CRED+DE98ZZZ09999999999 Strom", "ABC-1", "DE98ZZZ09999999999"},
      {"Mandatsreferenz: K-17, Gläubiger-ID: DE98 ZZZ 09999999999 Beitrag", "K-17", "DE98ZZZ09999999999"},
      {"Mandat: 42 ci: de98zzz09999999999", "42", "DE98ZZZ09999999999"},
      {"Beitrag de98zzz09999999999 Juni", "", "DE98ZZZ09999999999"},
      {"Gläubiger-ID DE97ZZZ09999999999 falsche Prüfziffer", "", ""},
      {"nichts", "", ""},
      // Tags and words in any case; an identifier written with blanks is
      // found only through the word before it.
      {"eref+1 mref+m-9 cred+de98 zzz 09999999999", "m-9", "DE98ZZZ09999999999"},
      {"Gl\xC3\xA4ubiger-Id.-Nr. DE98 ZZZ 09999999999", "", "DE98ZZZ09999999999"},
      {"RE 4711 Ci : DE98 ZZZ 09999999999", "", "DE98ZZZ09999999999"},
      {"Mandatsref. A-1", "A-1", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    auto k = SepaKennungenAusText(f.text);
    EXPECT_EQ(k.Mandat, f.mandat);
    // Both fields are compared in every case, so a mandate wrongly read from a text that has just
    // the creditor identifier is noticed too.
    EXPECT_EQ(k.Glaeubiger, f.glaeubiger);
  }
}

}  // namespace
}  // namespace kh::finance
