/*
 * Checks the code list lookups against fixed German texts, calling them directly with no fixture
 * or shared state. Listed codes must give their text, while an unlisted code must come back
 * unchanged or, for document types, as an empty text with false. The credit-note mark is checked
 * code by code over two lists that together cover the 27 listed document types.
 */
#include "xrviewer/codes/codes.h"

#include <gtest/gtest.h>

namespace kh::xrviewer::codes {
namespace {

TEST(Codes, EinheitenUndLaender) {
  struct Fall {
    // The function pointer lets one table drive both lookups, since Unit and Country share a
    // signature.
    std::string (*f)(std::string_view);
    const char* code;
    const char* text;
  } faelle[] = {
      {Unit, "C62", "Stück"},  {Unit, "c62", "Stück"}, {Unit, "KMT", "km"},        {Unit, "KTM", "km"},
      {Unit, "MTK", "m²"},     {Unit, "HUR", "Std."},  {Unit, "xyz", "xyz"},       {Unit, "", ""},
      {Country, "at", "Österreich"}, {Country, "GB", "Vereinigtes Königreich"}, {Country, "QQ", "QQ"},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.f(f.code), f.text) << f.code;
}

TEST(Codes, Belegarten) {
  EXPECT_EQ(DocumentType(" 381 "), (std::pair<std::string, bool>{"Gutschrift", true}));
  EXPECT_EQ(DocumentType("875").first, "Abschlagsrechnung (Bauleistung)");
  EXPECT_EQ(DocumentType("999"), (std::pair<std::string, bool>{"", false}));
  // The credit-note mark: exactly these nine of the 27 listed codes.
  const char* gutschriften[] = {"81", "83", "262", "296", "308", "381", "389", "396", "532"};
  const char* andere[] = {"80", "82", "84", "261", "326", "380", "383", "384", "386",
                          "393", "395", "575", "623", "751", "780", "875", "876", "877"};
  for (const char* c : gutschriften) {
    EXPECT_TRUE(IsCreditType(c)) << c;
    // IsCreditType is also false for an unlisted code, so each code is looked up as well; without
    // this a code missing from the table would pass unnoticed in the second loop.
    EXPECT_TRUE(DocumentType(c).second) << c;
  }
  for (const char* c : andere) {
    EXPECT_FALSE(IsCreditType(c)) << c;
    EXPECT_TRUE(DocumentType(c).second) << c;
  }
  EXPECT_TRUE(IsCreditType(" 381\t"));
  EXPECT_FALSE(IsCreditType(""));
  // Only surrounding white space is ignored; a leading zero makes it another, unlisted code.
  EXPECT_FALSE(IsCreditType("0381"));
}

TEST(Codes, ZahlungsartenGruendeKategorienVersandarten) {
  EXPECT_EQ(PaymentMeans("58"), "SEPA-Überweisung");
  EXPECT_EQ(PaymentMeans("058"), "058");
  EXPECT_EQ(PaymentMeans("ZZZ"), "Vereinbarte Zahlungsart");
  EXPECT_EQ(AllowanceReason("", false), "Nachlass");
  EXPECT_EQ(AllowanceReason("", true), "Zuschlag");
  EXPECT_EQ(AllowanceReason("95", false), "Rabatt");
  EXPECT_EQ(AllowanceReason("95", true), "95");  // an allowance code is no charge code
  EXPECT_EQ(AllowanceReason("FC", true), "Frachtkosten");
  EXPECT_EQ(AllowanceReason("FC", false), "FC");
  EXPECT_EQ(TaxCategory("AE"), "Steuerschuldnerschaft des Leistungsempfängers (Reverse Charge)");
  // Unlike Unit and Country, this lookup does not fold case, so the lower-case letter counts as
  // unknown.
  EXPECT_EQ(TaxCategory("s"), "s");
  EXPECT_EQ(DespatchType("RETURN"), "Rücksendung");
  EXPECT_EQ(DespatchType("Delivery"), "");
  EXPECT_EQ(DespatchType(""), "");
  EXPECT_EQ(DespatchType("Teillieferung"), "Teillieferung");
}

}  // namespace
}  // namespace kh::xrviewer::codes
