/*
 * Checks the path from a PayPal export to bank lines, first in its parts and then as a whole.
 * Amounts and dates are tested through tables of input and expected output. A small export in
 * memory then goes through ParsePaypalCSV, and its transactions go on to PaypalAlsBankpositionen,
 * so the later expectations depend on the parsed result. The last test builds transactions by hand
 * to cover kinds, statuses, fee lines and the shortening of text. Nothing here touches a database.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "finance/paypal/paypal.h"
#include "finance/provider/provider_testserver.h"

namespace kh::finance {
namespace {

// "1,234" and "1.234" both mean 1234, because three digits follow the single separator, while
// "12.5" keeps its decimal point. The euro sign and the plus check that other characters are
// dropped, and the empty cell that it reads as 0.
TEST(PaypalCSV, Betraege) {
  struct Fall {
    std::string ein;
    double aus;
  } faelle[] = {{"1.234,56", 1234.56}, {"1,234.56", 1234.56}, {"12,50", 12.5}, {"1,234", 1234}, {"1.234", 1234},
                {"12.5", 12.5},        {"-2,84 €", -2.84},   {"", 0},         {"+3,00", 3},    {"1.234.567", 1234567}};
  for (const auto& f : faelle) EXPECT_DOUBLE_EQ(paypalCSVBetrag(f.ein), f.aus) << f.ein;
}

// The expected values hold where local time is that of Germany. 9:05 PDT is 16:05 UTC and, in
// July, 18:05 local time; 23:59:58 UTC on New Year's Eve falls into the next year. "Local" and
// "XYZ" leave the time as it is.
TEST(PaypalCSV, DatumUndZone) {
  struct Fall {
    std::string datum, zeit, zone, aus;
  } faelle[] = {
      {"31.12.2025", "23:59:58", "MEZ", "2025-12-31 23:59:58"},
      {"31.12.2025", "23:59:58", "UTC", "2026-01-01 00:59:58"},
      {"31.12.2025", "23:59:58", "Local", "2025-12-31 23:59:58"},
      {"31.12.2025", "23:59:58", "XYZ", "2025-12-31 23:59:58"},
      {"31.12.2025", "23:59:58", "America/New_York", "2026-01-01 05:59:58"},
      {"01/02/2025", "", "", "2025-01-02 00:00:00"},
      {"2025-07-01", "9:05", "PDT", "2025-07-01 18:05:00"},
      {"2025-07-01", "abc", "", "2025-07-01 00:00:00"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(paypalInOrtszeit(paypalParseGermanOrISODate(f.datum, f.zeit), f.zone), f.aus) << f.datum << " " << f.zone;
  // The date fails with the time and again alone, so the fallback to midnight cannot rescue a day
  // that does not exist.
  EXPECT_EQ(paypalParseGermanOrISODate("31.02.2025", ""), "");
}

TEST(PaypalCSV, ExportZuBankpositionen) {
  // Eight data rows: a EUR payment, a USD payment with the two halves of its conversion, a hold
  // and its release, a row with an unreadable date, and one of delimiters alone. Both conversion
  // rows name TXUSD as their reference, which ties them to the payment.
  std::string csv =
      "\xEF\xBB\xBF\"Datum\";\"Uhrzeit\";\"Zeitzone\";\"Name\";\"Typ\";\"Status\";\"Währung\";\"Brutto\";\"Gebühr\";"
      "\"Netto\";\"Von E-Mail-Adresse\";\"An E-Mail-Adresse\";\"Transaktionscode\";\"Betreff\";\"Rechnungsnummer\";"
      "\"Referenz-Transaktionscode\";\"Auswirkung auf Guthaben\";\"Guthaben\"\n"
      "\"05.03.2026\";\"10:11:12\";\"MEZ\";\"Erika Muster\";\"Zahlung\";\"Abgeschlossen\";\"EUR\";\"1.234,56\";\"-2,49\";"
      "\"\";\"erika@example.org\";\"shop@example.org\";\"TX1\";\"Bestellung RE-1\";\"RE-1\";\"\";\"Haben\";\"1.500,00\"\n"
      "\"06.03.2026\";\"09:00:00\";\"MEZ\";\"John Doe\";\"Zahlung\";\"Abgeschlossen\";\"USD\";\"12,34\";\"-0,56\";\"\";"
      "\"john@example.com\";\"\";\"TXUSD\";\"\";\"\";\"\";\"Haben\";\"\"\n"
      "\"06.03.2026\";\"09:00:01\";\"MEZ\";\"\";\"Allgemeine Währungsumrechnung\";\"Abgeschlossen\";\"USD\";\"-11,78\";"
      "\"0,00\";\"\";\"\";\"\";\"TXC1\";\"\";\"\";\"TXUSD\";\"Soll\";\"\"\n"
      "\"06.03.2026\";\"09:00:01\";\"MEZ\";\"\";\"Allgemeine Währungsumrechnung\";\"Abgeschlossen\";\"EUR\";\"10,50\";"
      "\"0,00\";\"\";\"\";\"\";\"TXC2\";\"\";\"\";\"TXUSD\";\"Haben\";\"\"\n"
      "\"07.03.2026\";\"08:00:00\";\"MEZ\";\"\";\"Kontoeinbehalt für offene Autorisierung\";\"Abgeschlossen\";\"EUR\";"
      "\"-20,00\";\"0,00\";\"\";\"\";\"\";\"TXH1\";\"\";\"\";\"\";\"Soll\";\"\"\n"
      "\"07.03.2026\";\"08:00:01\";\"MEZ\";\"\";\"Reversal of General Account Hold\";\"Abgeschlossen\";\"EUR\";"
      "\"20,00\";\"0,00\";\"\";\"\";\"\";\"TXH2\";\"\";\"\";\"\";\"Haben\";\"\"\n"
      "\"kaputt\";\"\";\"\";\"X\";\"Zahlung\";\"Abgeschlossen\";\"EUR\";\"1,00\";\"\";\"\";\"\";\"\";\"TXBAD\";\"\";\"\";"
      "\"\";\"\";\"\"\n"
      ";;;;;;;;;;;;;;;;;\n";
  PaypalCSVErgebnis e = ParsePaypalCSV(csv);
  // TXBAD is counted as unreadable, while the row of delimiters is skipped without being counted,
  // which leaves six.
  ASSERT_EQ(e.Transaktionen.size(), 6u);
  EXPECT_EQ(e.DatumUnlesbar, 1);
  const auto& t = e.Transaktionen[0];
  EXPECT_EQ(t.TransactionDate, "2026-03-05 10:11:12");
  EXPECT_DOUBLE_EQ(t.GrossAmount, 1234.56);
  // The net cell is blank, so the amount comes from gross and fee: 1234.56 - 2.49.
  EXPECT_DOUBLE_EQ(t.Amount, 1232.07);
  EXPECT_EQ(t.CounterpartyEmail, "erika@example.org");
  EXPECT_EQ(t.Reference, "Bestellung RE-1 \xC2\xB7 RE-1");
  ASSERT_TRUE(t.Guthaben);
  EXPECT_DOUBLE_EQ(*t.Guthaben, 1500);

  PaypalPositionen p = PaypalAlsBankpositionen(e.Transaktionen, "Shop");
  // Six transactions give three lines: the EUR payment, its fee and the USD payment. The
  // conversion rows are merged into the last, and the hold and its release give none.
  ASSERT_EQ(p.Zeilen.size(), 3u);
  EXPECT_EQ(p.Zeilen[0].EndToEndID, "TX1");
  EXPECT_DOUBLE_EQ(p.Zeilen[0].Amount, 1234.56);
  EXPECT_EQ(p.Zeilen[0].DebtorName, "Erika Muster");
  EXPECT_EQ(p.Zeilen[1].EndToEndID, "TX1-FEE");
  EXPECT_DOUBLE_EQ(p.Zeilen[1].Amount, -2.49);
  EXPECT_EQ(p.Zeilen[1].CreditorName, "PayPal-Gebühr Shop");
  // The USD payment: one EUR line with the conversion's amount, the payment's key.
  EXPECT_EQ(p.Zeilen[2].EndToEndID, "TXUSD");
  EXPECT_DOUBLE_EQ(p.Zeilen[2].Amount, 10.5);
  EXPECT_EQ(p.Zeilen[2].DebtorName, "John Doe");
  // rfind with position 0 tests for a prefix, so text may follow it.
  EXPECT_EQ(p.Zeilen[2].Reference.rfind("Fremdwährung 12,34 USD (Gebühr -0,56 USD), umgerechnet in Euro", 0), 0u);
  // The hold and its release are counted separately.
  EXPECT_EQ(p.Einbehalte, 2);
  EXPECT_EQ(p.Fremdwaehrung, 0);
  // Without its conversion, the USD payment is counted and gives no line.
  EXPECT_EQ(PaypalAlsBankpositionen({e.Transaktionen[1]}, "Shop").Fremdwaehrung, 1);
}

TEST(PaypalPositionen, Arten) {
  // The defaults describe a completed payment, so each case states just what it is about. The date
  // carries a zone offset, unlike the dates from the CSV.
  auto tx = [](const std::string& typ, double brutto, double gebuehr, const std::string& status = "S") {
    PaypalTransaction t;
    t.PaypalTransactionID = "ID";
    t.EventCode = typ;
    t.Status = status;
    t.TransactionDate = "2026-03-05T10:11:12+0100";
    t.GrossAmount = brutto;
    t.FeeAmount = gebuehr;
    t.Amount = brutto + gebuehr;
    return t;
  };
  // The sign matters as much as the type: "Allgemeine Abbuchung" is a payout at -50 but an
  // ordinary payment at 50, and "Bankgutschrift" at -50 is no deposit.
  struct Fall {
    PaypalTransaction t;
    std::string art;
  } faelle[] = {{tx("T0400", -50, 0), "auszahlung"},          {tx("Allgemeine Abbuchung", -50, 0), "auszahlung"},
                {tx("Allgemeine Abbuchung", 50, 0), "zahlung"}, {tx("Bankgutschrift auf PayPal", 50, 0), "einzahlung"},
                {tx("Bankgutschrift", -50, 0), "zahlung"},      {tx("AUSZAHLUNG", 50, 0), "zahlung"},
                {tx("T1501", -5, 0), "einbehalt"},              {tx("T0006", 5, 0), "zahlung"}};
  for (const auto& f : faelle) EXPECT_EQ(paypalArt(f.t), f.art) << f.t.EventCode;
  // An empty result means that the status does not cause a skip, as for "Storniert" and "V". The
  // padded entry checks that surrounding blanks do not matter.
  for (auto [s, erg] : std::vector<std::pair<std::string, std::string>>{
           {"P", "ausstehend"}, {" Ausstehend ", "ausstehend"}, {"Storniert", ""}, {"V", ""}, {"D", "abgelehnt"}})
    EXPECT_EQ(paypalStatusUeberspringen(s), erg) << s;
  // The first transaction gives a payment line and a fee line of 0.35. The second has no gross
  // amount and gives its fee line alone. The pending one is counted and gives no line, so three
  // remain.
  auto p = PaypalAlsBankpositionen({tx("T0006", -100, 0.35), tx("T0000", 0, -0.30), tx("T0006", 0, 0, "Pending")}, "A");
  ASSERT_EQ(p.Zeilen.size(), 3u);
  EXPECT_DOUBLE_EQ(p.Zeilen[1].Amount, 0.35);
  EXPECT_EQ(p.Zeilen[0].Date, "2026-03-05");
  EXPECT_DOUBLE_EQ(p.Zeilen[2].Amount, -0.30);
  EXPECT_EQ(p.Ausstehend, 1);
  // The limit counts characters and not bytes: 199 letters and the ellipsis make 200, although the
  // ellipsis takes three bytes in UTF-8.
  EXPECT_EQ(paypalKuerzen(std::string(250, 'x'), 200), std::string(199, 'x') + "…");
  // Leading blanks are ignored, but the word must end after "Gebühr": the plural in the next check
  // is not recognised.
  EXPECT_TRUE(PaypalInternePosition("  PayPal-Gebühr Shop"));
  EXPECT_FALSE(PaypalInternePosition("PayPal-Gebühren Shop"));
  EXPECT_FALSE(PaypalInternePosition(PaypalGebuehrName("")));
}

}  // namespace
}  // namespace kh::finance
