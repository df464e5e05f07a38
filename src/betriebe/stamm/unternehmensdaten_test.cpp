/*
 * Checks the company data and the letterhead texts derived from it, from reading the settings to
 * the warnings about foreign footer entries. The first test goes through a database; the others
 * build their records in memory. Expected texts are compared in full or by their decisive line, so
 * a change of wording in the code has to be made here too.
 */
#include "betriebe/stamm/unternehmensdaten.h"

#include <gtest/gtest.h>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "settings/settings.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

TEST(Unternehmensdaten, LesenUndVorschlag) {
  Frisch f;
  // The placeholder name has to read as no name at all, otherwise Leer would call a fresh
  // installation filled in.
  settings::Set(f.db, "org_name", "Meine Firma");
  Unternehmensdaten u = UnternehmensdatenLesen(f.db);
  EXPECT_EQ(u.Name, "");
  EXPECT_TRUE(u.Leer());
  settings::Set(f.db, "org_name", " Muster GmbH ");
  settings::Set(f.db, "org_short_name", "Muster");
  // Only the second-choice keys for owner and tax number are set here, so the checks below prove
  // the fallback; org_managing_director then takes precedence once it exists.
  settings::Set(f.db, "org_ceo_name", "Chef");
  settings::Set(f.db, "org_country", "de");
  settings::Set(f.db, "org_email", "info@muster.de");
  settings::Set(f.db, "org_street", "Hauptstr.");
  settings::Set(f.db, "org_house_number", "5");
  settings::Set(f.db, "org_tax_number", "12/345/67890");
  u = UnternehmensdatenLesen(f.db);
  EXPECT_EQ(u.Name, "Muster GmbH");
  EXPECT_EQ(u.Inhaber, "Chef");
  EXPECT_EQ(u.Steuernummer, "12/345/67890");
  EXPECT_EQ(u.StrasseMitNummer(), "Hauptstr. 5");
  settings::Set(f.db, "org_managing_director", "Direktorin");
  EXPECT_EQ(UnternehmensdatenLesen(f.db).Inhaber, "Direktorin");

  Betrieb b;
  // A name of blanks counts as missing and is replaced, whereas the e-mail address and country
  // already entered must survive the proposal.
  b.Name = "   ";
  b.Email = "eigen@betrieb.de";
  b.Country = "AT";
  u.AlsBetriebVorschlag(b);
  EXPECT_EQ(b.Name, "Muster");
  EXPECT_EQ(b.LegalName.value_or(""), "Muster GmbH");
  EXPECT_EQ(b.Email.value_or(""), "eigen@betrieb.de");
  EXPECT_EQ(b.Country, "AT");
  EXPECT_EQ(b.AddressLine1.value_or(""), "Hauptstr. 5");
  // No account holder is set, so the company name stands in for it. The missing phone number must
  // leave the optional unset, not empty.
  EXPECT_EQ(b.BankAccountHolder.value_or(""), "Muster GmbH");
  EXPECT_FALSE(b.Phone.has_value());
  // Without a country of its own the business takes the setting, turned from "de" into "DE".
  Betrieb leer;
  u.AlsBetriebVorschlag(leer);
  EXPECT_EQ(leer.Country, "DE");
}

TEST(Unternehmensdaten, Fusszeilen) {
  Betrieb b;
  b.Name = "Kurz";
  b.LegalName = "Voll GmbH";
  b.AddressLine1 = "Weg 1";
  b.AddressLine2 = "Hinterhaus";
  b.PostalCode = "12345";
  b.City = "Stadt";
  b.Phone = "0301234";
  b.Email = "a@b.de";
  b.Website = "www.b.de";
  b.BankName = "Bank";
  b.BankIBAN = "de89370400440532013000";
  b.BankBIC = "COBADEFFXXX";
  b.TaxNumber = "134/5678/9012";
  b.VatID = "DE136695976";
  Unternehmensdaten u;
  u.Inhaber = "Erika Muster";
  u.Registergericht = "AG Berlin";
  u.Registernummer = "HRB 1";
  // Every line is in use: right has three bank lines, centre three contacts and the management.
  // The tax number fills the right column, then website and e-mail address give way to the VAT
  // identifier and the register entry.
  auto f = FusszeilenVorschlag(&b, u);
  EXPECT_EQ(f[0], "Voll GmbH\nWeg 1\nHinterhaus\n12345 Stadt");
  EXPECT_EQ(f[1], "Tel. 0301234\nGeschäftsführung: Erika Muster\nUSt-IdNr.: DE136695976\nAG Berlin HRB 1");
  EXPECT_EQ(f[2], "Bank\nIBAN DE89 3704 0044 0532 0130 00\nBIC COBADEFFXXX\nSteuernummer: 134/5678/9012");
  // Without bank data all three mandatory entries fit on the right, so the centre keeps its
  // contact lines.
  b.BankName.reset();
  b.BankIBAN.reset();
  b.BankBIC.reset();
  f = FusszeilenVorschlag(&b, u);
  EXPECT_EQ(f[2], "Steuernummer: 134/5678/9012\nUSt-IdNr.: DE136695976\nAG Berlin HRB 1");
  EXPECT_EQ(f[1], "Tel. 0301234\na@b.de\nwww.b.de\nGeschäftsführung: Erika Muster");
  EXPECT_EQ(FusszeilenVorschlag(nullptr, u), (std::array<std::string, 3>{}));

  // Without a register number the legal form in the name decides: a
  // company names its managing directors, a sole trader its owner.
  u.Registernummer.clear();
  // u.Name is empty as well, so from here on only the legal name of the business can mark it as a
  // company.
  u.Registergericht.clear();
  // The names cover a form at the end, one before "&", one before a bracket, none, and one that is
  // merely the tail of a longer word.
  for (const auto& [name, zeile] : std::vector<std::pair<std::string, std::string>>{
           {"Dach & Fach GmbH", "Geschäftsführung: Erika Muster"},
           {"Holzbau Nord GmbH & Co. KG", "Geschäftsführung: Erika Muster"},
           {"Fliesen UG (haftungsbeschränkt)", "Geschäftsführung: Erika Muster"},
           {"Malerei Muster", "Inhaber: Erika Muster"},
           {"Agentur Magmbh", "Inhaber: Erika Muster"},
       }) {
    b.LegalName = name;
    EXPECT_NE(FusszeilenVorschlag(&b, u)[1].find(zeile), std::string::npos) << name;
  }
  b.LegalName = "Voll GmbH";

  // The empty column is skipped and the closing line break on the right does not count as a fifth
  // line, which leaves one warning.
  auto w = FusszeilenZuLang("", "1\n2\n3\n4\n5", "1\r\n2\r\n3\r\n4\r\n");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "Fußzeile Mitte hat 5 Zeilen – auf das Blatt passen 4, der Rest wird abgeschnitten.");
  EXPECT_EQ(IBANGruppiert("  de89370400440532013000 "), "DE89 3704 0044 0532 0130 00");
  EXPECT_EQ(IBANGruppiert("DE89 3704 0044 0532 0130 00"), "DE89 3704 0044 0532 0130 00");

  EXPECT_EQ(AbsenderzeileAuto(&b), "Voll GmbH · Weg 1, Hinterhaus, 12345 Stadt");
  EXPECT_EQ(KopfzeileTextAuto(&b), "Weg 1, Hinterhaus, 12345 Stadt\nTelefon 0301234 | a@b.de | www.b.de");
  EXPECT_EQ(AbsenderzeileAuto(nullptr), "");

  // FusszeilenVorschlag only returned its columns; the footer fields of b are still unset, so no
  // number can be found yet.
  EXPECT_FALSE(PflichtangabenImPDF(&b));
  // The separators differ from those of the stored tax number on purpose: slashes there, blanks
  // here.
  b.PdfFooterRight = "Steuernr. 134 5678 9012";
  EXPECT_TRUE(PflichtangabenImPDF(&b));
  // With neither number entered there is nothing to look for, even though the footer still names
  // one.
  b.TaxNumber.reset();
  b.VatID.reset();
  EXPECT_FALSE(PflichtangabenImPDF(&b));
}

// A footer taken over from another business: a VAT id or an IBAN that is
// not the business's own is named; its own, its bank accounts', register
// entries, phone and tax numbers and IBANs with a wrong check digit are not.
TEST(Unternehmensdaten, FremdeAngabenInFusszeile) {
  const std::string fremd = "Holzbau Sommer GmbH\nIBAN DE89 3704 0044 0532 0130 00\nBIC COBADEFFXXX\nUSt-IdNr.: DE123456788";
  // fuss goes into the right footer column, iban and ustid into the business, and konten is passed
  // on as its further bank accounts.
  struct Fall {
    const char* name;
    std::string fuss, iban, ustid;
    std::vector<std::string> konten;
    std::vector<std::string> erwartet;
  };
  const std::string ibanText =
      "Die PDF-Fußzeile nennt die IBAN „DE89 3704 0044 0532 0130 00“, die nicht zu diesem Betrieb gehört – bitte die "
      "Fußzeilen im Reiter „PDF-Layout“ prüfen.";
  // Besides plain foreign values, the table holds near misses. "HRB 12345" begins with the letters
  // HR, but only "B" follows them directly, far too short for an identifier. Own values written
  // with blanks or in lower case must be recognised as own.
  const std::vector<Fall> faelle = {
      {"fremde IBAN und USt-IdNr.", fremd, "DE02120300000000202051", "DE999999999", {},
       {ibanText, "Die PDF-Fußzeile nennt die USt-IdNr. „DE123456788“, eingetragen ist „DE999999999“ – bitte die "
                  "Fußzeilen im Reiter „PDF-Layout“ prüfen."}},
      {"ohne eigene USt-IdNr.", "USt-IdNr. DE 123456788", "", "", {},
       {"Die PDF-Fußzeile nennt die USt-IdNr. „DE123456788“, für diesen Betrieb ist keine eingetragen – bitte die "
        "Fußzeilen im Reiter „PDF-Layout“ prüfen."}},
      {"eigene Angaben", fremd, "de89 3704 0044 0532 0130 00", "DE 123456788", {}, {}},
      {"IBAN eines eigenen Bankkontos", fremd, "", "DE123456788", {"DE89370400440532013000"}, {}},
      {"Register, Telefon, Steuernummer", "Amtsgericht Kassel HRB 12345\nTel. +49 561 123456\nSteuernummer: 026 123 45678",
       "", "", {}, {}},
      {"Prüfziffer falsch", "IBAN DE00 3704 0044 0532 0130 00", "", "", {}, {}},
      {"österreichische Angaben", "IBAN AT61 1904 3002 3457 3201 · UID ATU12345678", "", "", {},
       {"Die PDF-Fußzeile nennt die IBAN „AT61 1904 3002 3457 3201“, die nicht zu diesem Betrieb gehört – bitte die "
        "Fußzeilen im Reiter „PDF-Layout“ prüfen.",
        "Die PDF-Fußzeile nennt die USt-IdNr. „ATU12345678“, für diesen Betrieb ist keine eingetragen – bitte die "
        "Fußzeilen im Reiter „PDF-Layout“ prüfen."}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Betrieb b;
    b.Name = "Tischlerei Klein";
    b.PdfFooterRight = f.fuss;
    // An empty entry in the table stands for a field left unset, not for one set to an empty
    // string.
    if (!f.iban.empty()) b.BankIBAN = f.iban;
    if (!f.ustid.empty()) b.VatID = f.ustid;
    EXPECT_EQ(FremdeAngabenInFusszeile(b, f.konten), f.erwartet);
  }
  // One warning per value, whichever column repeats it.
  Betrieb b;
  b.PdfFooterLeft = "USt-IdNr.: DE123456788";
  b.PdfFooterCenter = fremd;
  // The VAT identifier stands in two columns but counts once; together with the foreign IBAN that
  // makes two.
  EXPECT_EQ(FremdeAngabenInFusszeile(b, {}).size(), 2u);
}
