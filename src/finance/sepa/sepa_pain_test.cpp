/*
 * Tests the text reduction, the business day count and both file generators. Two builders supply
 * valid payments, and a test then alters single fields to reach one check or one branch at a time.
 * Generated files are examined by searching for literal fragments and by validating them with
 * gegenSchema, where an empty result means the file passed. Refusals are compared through the
 * exception text that fehler returns. A run over a thousand random files closes the set.
 */
#include <gtest/gtest.h>

#include <random>

#include "finance/sepa/sepa_pain.h"
#include "finance/sepa/sepa_test_hilfen.h"

namespace kh::finance {
namespace {

using sepatest::gegenSchema;
using sepatest::schreiben;

// Gives the exception's message, or an empty string when f returns normally. EXPECT_NE against ""
// therefore means "some error was thrown", without fixing its wording.
std::string fehler(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Lets nested elements be searched as one string despite line breaks and indentation. Blanks
// inside values vanish too, so the search text must contain none.
std::string ohneLeerraum(std::string s) {
  std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
  return s;
}

size_t zaehle(const std::string& s, const std::string& was) {
  size_t n = 0;
  for (size_t p = s.find(was); p != std::string::npos; p = s.find(was, p + 1)) ++n;
  return n;
}

// Pins what sepaText keeps: umlauts are spelled out, a dropped "&" leaves a single blank, and
// characters without a replacement disappear, so "€€€" becomes empty. The last case shows that the
// cut comes last: 69 letters plus a blank fill the 70 characters, and the blank at the end stays.
TEST(SepaText, Reduktion) {
  struct Fall {
    std::string ein;
    size_t limit;
    std::string aus;
  } faelle[] = {
      {"Müller & Söhne GmbH", 70, "Mueller Soehne GmbH"},
      {"Łódź", 70, "Lodz"},
      {"Ærø", 70, "AEro"},
      {"Straße 5 ½", 70, "Strasse 5"},
      {"€€€", 70, ""},
      {"Ÿ ş ﬁ ‘x’", 70, "Y s x'"},
      {"u\xCC\x88", 70, "u"},  // already decomposed: the base letter only
      {"O'Brien\tund\nPartner", 70, "O'Brien und Partner"},
      {std::string(69, 'a') + " b", 70, std::string(69, 'a') + " "},
  };
  for (const auto& f : faelle) EXPECT_EQ(sepaText(f.ein, f.limit), f.aus) << f.ein;
  EXPECT_EQ(sepaIbanNorm("de89 3704 0044\t0532 0130 00"), "DE89370400440532013000");
}

// Decided by the country code of the IBAN: CH, GB and MC need an address, while DE, NO and GI do
// not. The fragment " c" must give false rather than fail.
TEST(SepaText, AnschriftNurAusserhalbDesEWR) {
  for (auto [iban, noetig] : std::vector<std::pair<std::string, bool>>{
           {"CH9300762011623852957", true}, {"GB29NWBK60161331926819", true}, {"MC5811222000010123456789030", true},
           {"DE89370400440532013000", false}, {"NO9386011117947", false}, {"GI75NWBK000000007099453", false},
           {" c", false}})
    EXPECT_EQ(SepaAnschriftNoetig(iban), noetig) << iban;
  EXPECT_TRUE((SepaAnschrift{"", "", "", "Zürich", "ch"}.Vollstaendig()));
  // The country must have two letters; "ch" passes in lower case, "CHE" does not.
  EXPECT_FALSE((SepaAnschrift{"", "", "", "Zürich", "CHE"}.Vollstaendig()));
  auto p = sepaPstlAdrAus(SepaAnschrift{"Bahnhofstraße", "1", "8001", "Zürich", "ch"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->StrtNm, "Bahnhofstrasse");
  EXPECT_EQ(p->Ctry, "CH");
  // Without a town there is no address at all, even though the country is given.
  EXPECT_FALSE(sepaPstlAdrAus(SepaAnschrift{"", "", "", "", "CH"}));
}

TEST(SepaText, NaechsterGeschaeftstag) {
  using namespace std::chrono;
  // Thursday 17 April 2025 is followed by Good Friday, the weekend and Easter Monday, so the two
  // business days are the 22nd and the 23rd.
  EXPECT_EQ(nextBusinessDay(sys_days{2025y / April / 17}, 2), "2025-04-23");
  // 24 December counts as a business day; the 25th, the 26th and the weekend do not, which makes
  // Monday the 29th the second one.
  EXPECT_EQ(nextBusinessDay(sys_days{2025y / December / 23}, 2), "2025-12-29");
  // With 0 days the start date comes back unchanged, although it is a Saturday.
  EXPECT_EQ(nextBusinessDay(sys_days{2025y / April / 19}, 0), "2025-04-19");
}

// A payment that passes every check, with a name and an IBAN that still need reducing. The mandate
// id is derived from e2e, so it reads "M-" and stays valid when e2e is empty.
DDTransaction lastschrift(const std::string& e2e, double betrag, const std::string& seq) {
  DDTransaction t;
  t.EndToEndID = e2e;
  t.Amount = betrag;
  t.DebtorName = "Müller & Söhne GmbH";
  t.DebtorIBAN = "DE89 3704 0044 0532 0130 00";
  t.DebtorBIC = "COBADEFFXXX";
  t.MandateID = "M-" + e2e;
  t.MandateSignDate = "2024-01-15";
  t.SequenceType = seq;
  t.RemittanceInfo = "Rechnung " + e2e;
  return t;
}

const char* kGlaeubiger = "DE98ZZZ09999999999";

// Everything but the payments is fixed. The time is the current one, so tests can check the start
// of MsgId but not its full value.
std::string lastschriftDatei(const std::vector<DDTransaction>& txs) {
  return GeneratePain008(17, "Kontor GmbH", "DE02120300000000202051", "BYLADEM1001", kGlaeubiger, "2026-03-16", txs);
}

TEST(SepaPain008, BloeckeSummenUndSchema) {
  testutil::TempDir dir;
  std::vector<DDTransaction> txs = {lastschrift("A", 10.005, "RCUR"), lastschrift("B", 0.1, "frst "),
                                    lastschrift("C", 0.2, "Frst")};
  std::string x = lastschriftDatei(txs);
  EXPECT_EQ(zaehle(x, "<PmtInf>"), 2u);
  // Blocks follow the first occurrence in the list: payment A is RCUR, so RCUR comes before FRST.
  EXPECT_LT(x.find("<PmtInfId>PMT-17-RCUR</PmtInfId>"), x.find("<PmtInfId>PMT-17-FRST</PmtInfId>"));
  EXPECT_NE(x.find("<InstdAmt Ccy=\"EUR\">10.01</InstdAmt>"), std::string::npos);
  EXPECT_NE(x.find("<CtrlSum>0.30</CtrlSum>"), std::string::npos);  // the FRST block
  // Also pins the indentation: MsgId is the fourth level, hence six blanks.
  EXPECT_NE(x.find("<GrpHdr>\n      <MsgId>DD-"), std::string::npos);
  // Can only match the group header, as the two blocks hold one and two payments.
  EXPECT_NE(x.find("<NbOfTxs>3</NbOfTxs>"), std::string::npos);
  EXPECT_NE(x.find("<Nm>Mueller Soehne GmbH</Nm>"), std::string::npos);
  EXPECT_EQ(gegenSchema("pain.008.001.08", {schreiben(dir, "a.xml", x)}), "");
}

// Each case lists fragments that must and must not appear. In order: nothing really changed, a new
// account at the same bank, another bank, and a new mandate id together with another bank.
TEST(SepaPain008, Mandatsaenderung) {
  testutil::TempDir dir;
  struct Fall {
    std::string altRef, altIBAN;
    std::vector<std::string> mit, ohne;
  } faelle[] = {
      {"M-A", "de89 3704 0044 0532 0130 00", {}, {"AmdmntInd"}},
      {"", "DE44370400440532013001", {"<OrgnlDbtrAcct>", "DE44370400440532013001"}, {"SMNDA", "OrgnlMndtId"}},
      {"", "DE02500105170137075030", {"<Id>SMNDA</Id>"}, {"OrgnlDbtrAcct"}},
      {"ALT-1", "AT611904300234573201", {"<OrgnlMndtId>ALT-1</OrgnlMndtId>", "SMNDA"}, {"OrgnlDbtrAcct"}},
  };
  int i = 0;
  for (const auto& f : faelle) {
    auto t = lastschrift("A", 5, "RCUR");
    t.AmendOrigMandateID = f.altRef;
    t.AmendOrigIBAN = f.altIBAN;
    std::string x = lastschriftDatei({t});
    for (const auto& m : f.mit) EXPECT_NE(x.find(m), std::string::npos) << i << " " << m;
    for (const auto& m : f.ohne) EXPECT_EQ(x.find(m), std::string::npos) << i << " " << m;
    // i is raised only here, after the messages above have used it, so each case gets its own file
    // name.
    EXPECT_EQ(gegenSchema("pain.008.001.08", {schreiben(dir, std::to_string(i++) + ".xml", x)}), "");
  }
}

TEST(SepaPain008, Pruefungen) {
  // Alters one valid payment and returns the message it causes, or "" if the file was still
  // produced.
  auto mit = [](const std::function<void(DDTransaction&)>& aendern) {
    auto t = lastschrift("E2E-1", 5, "RCUR");
    aendern(t);
    return fehler([&] { lastschriftDatei({t}); });
  };
  EXPECT_EQ(mit([](auto& t) { t.MandateID = " "; }), "Position \"E2E-1\": Mandatsreferenz fehlt");
  EXPECT_EQ(mit([](auto& t) { t.MandateSignDate = ""; }), "Position \"E2E-1\": Unterschriftsdatum des Mandats fehlt");
  EXPECT_EQ(mit([](auto& t) { t.Amount = -5; }), "Position \"E2E-1\": Betrag muss größer als 0 sein (war -5.00)");
  // Twelve characters, below the minimum of 15.
  EXPECT_EQ(mit([](auto& t) { t.DebtorIBAN = "DE8937040044"; }),
            "Position \"E2E-1\": IBAN fehlt oder hat ein ungültiges Format");
  // The name is not blank but is empty after the reduction, which must count as missing.
  EXPECT_EQ(mit([](auto& t) { t.DebtorName = "€€€"; }), "Position \"E2E-1\": Name des Zahlungspflichtigen fehlt");
  EXPECT_EQ(mit([](auto& t) { t.EndToEndID = ""; t.MandateID = ""; }), "Position \"\": Mandatsreferenz fehlt");
  // Without an end-to-end id the label falls back to the mandate id, "M-E2E-1".
  EXPECT_EQ(mit([](auto& t) { t.EndToEndID = ""; t.Amount = 0; }),
            "Position \"M-E2E-1\": Betrag muss größer als 0 sein (war 0.00)");
  EXPECT_NE(mit([](auto& t) { t.DebtorBIC = "COBA-DE"; }).find("BIC"), std::string::npos);
  EXPECT_NE(mit([](auto& t) { t.MandateSignDate = "2024-02-30"; }).find("kein gültiges Datum"), std::string::npos);
  // Creditor side: identifier, date and BIC are checked before a file exists.
  auto t = lastschrift("A", 5, "RCUR");
  EXPECT_NE(fehler([&] { GeneratePain008(1, "K", "DE02120300000000202051", "", "DE00ZZZ00000000000", "2026-03-16", {t}); }),
            "");
  EXPECT_NE(fehler([&] { GeneratePain008(1, "K", "DE02120300000000202051", "", kGlaeubiger, "16.03.2026", {t}); }), "");
  EXPECT_NE(fehler([&] { GeneratePain008(1, "K", "DE02120300000000202051", "BYLA", kGlaeubiger, "2026-03-16", {t}); }),
            "");
  EXPECT_NE(fehler([&] { lastschriftDatei({}); }), "");
  // Two invalid payments: the first one's message.
  auto a = lastschrift("A", -1, "RCUR"), b = lastschrift("B", 5, "RCUR");
  b.MandateID = "";
  // Both payments are invalid, but b stands first in the list, so its message wins; the amount of
  // a is never looked at.
  EXPECT_EQ(fehler([&] { lastschriftDatei({b, a}); }), "Position \"B\": Mandatsreferenz fehlt");
}

// Covers the fallbacks for missing data: no end-to-end id, no BIC, and a purpose that reduces to
// nothing and so must leave no RmtInf.
TEST(SepaPain008, ZweckUndAgenten) {
  auto t = lastschrift("", 5, "RCUR");
  t.DebtorBIC = "";
  t.RemittanceInfo = "€€€";
  std::string x = lastschriftDatei({t});
  EXPECT_NE(x.find("<EndToEndId>NOTPROVIDED</EndToEndId>"), std::string::npos);
  EXPECT_NE(ohneLeerraum(x).find("<DbtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id>"), std::string::npos);
  EXPECT_EQ(x.find("RmtInf"), std::string::npos);
  t.RemittanceInfo = "O'Brien";
  x = lastschriftDatei({t});
  // The apostrophe survives the text reduction and is escaped only when the XML is written.
  EXPECT_NE(x.find("<Ustrd>O&#39;Brien</Ustrd>"), std::string::npos);
  EXPECT_EQ(x.substr(x.size() - 11), "</Document>");
  // The schema check itself refuses what the writer avoids: an empty Ustrd.
  testutil::TempDir dir;
  std::string kaputt = x;
  // 11 is the length of the escaped form "O&#39;Brien"; replacing it leaves an empty Ustrd. A pass
  // here would mean that the schema check proves nothing in the other tests.
  kaputt.replace(kaputt.find("O&#39;Brien"), 11, "");
  EXPECT_NE(gegenSchema("pain.008.001.08", {schreiben(dir, "leer.xml", kaputt)}), "");
}

// A valid transfer without an address; a test that pays to a country needing one adds it itself.
CTTransaction ueberweisung(const std::string& e2e, double betrag) {
  CTTransaction t;
  t.EndToEndID = e2e;
  t.Amount = betrag;
  t.CreditorName = "Lieferant AG";
  t.CreditorIBAN = "DE89370400440532013000";
  t.RemittanceInfo = "RE " + e2e;
  return t;
}

TEST(SepaPain001, DateiUndPruefungen) {
  testutil::TempDir dir;
  auto ch = ueberweisung("CH-1", 100);
  ch.CreditorIBAN = "CH9300762011623852957";
  ch.CreditorAddr = SepaAnschrift{"Bahnhofstrasse", "1", "8001", "Zürich", "CH"};
  // Empty BIC and empty execution date: the bank is written as NOTPROVIDED and the date becomes
  // today's.
  std::string x = GeneratePain001(18, "Kontor GmbH", "DE02120300000000202051", "", "", {ueberweisung("A", 1.5), ch});
  EXPECT_NE(x.find("<PmtInfId>PMT-18</PmtInfId>"), std::string::npos);
  EXPECT_NE(ohneLeerraum(x).find("<DbtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id>"), std::string::npos);
  EXPECT_NE(x.find("<TwnNm>Zuerich</TwnNm>"), std::string::npos);
  // 1.50 + 100.00, the sum over both transfers.
  EXPECT_NE(x.find("<CtrlSum>101.50</CtrlSum>"), std::string::npos);
  EXPECT_EQ(gegenSchema("pain.001.001.09", {schreiben(dir, "ct.xml", x)}), "");
  auto ohneName = ueberweisung("", 5);
  ohneName.CreditorName = "";
  // With neither an end-to-end id nor a name, the label stays empty.
  EXPECT_EQ(fehler([&] { GeneratePain001(1, "K", "DE02120300000000202051", "", "", {ohneName}); }),
            "Position \"\": Name des Zahlungsempfängers fehlt");
  auto kurz = ueberweisung("X", 5);
  // Fourteen characters, one short of the minimum.
  kurz.CreditorIBAN = "DE893704004405";
  EXPECT_EQ(fehler([&] { GeneratePain001(1, "K", "DE02120300000000202051", "", "", {kurz}); }),
            "Position \"X\": IBAN fehlt oder hat ein ungültiges Format");
  EXPECT_NE(fehler([&] { GeneratePain001(1, "K", "DE02120300000000202051", "", "", {}); }), "");
}

// Random payments with a fixed seed: every file must pass the schema.
TEST(SepaPain, TausendZufaelligeDateien) {
  testutil::TempDir dir;
  // The standard fixes the output of std::mt19937 for a given seed, so a failing run can be
  // repeated with the same build.
  std::mt19937 rnd(47);
  // Mixes characters to replace, drop or escape with a name of 90 characters that must be cut to
  // 70. Each one keeps some text after the reduction; an empty name would throw instead of giving
  // a file.
  const std::vector<std::string> namen = {"Müller & Söhne", "Ærø Łódź", "O'Brien <Ltd>", "Zoë \"Zebra\" ½",
                                          "株式会社 Tanaka", "Ñandú S.A.", std::string(90, 'x'), "a/b-c?d:e(f).g,h+i"};
  const std::vector<std::string> ibans = {"DE89370400440532013000", "AT611904300234573201", "CH9300762011623852957",
                                          "GB29NWBK60161331926819", "FR1420041010050500013M02606"};
  // "xyz" and "" are no sequence types; the schema check passes only if normalising turns them
  // into valid ones.
  const std::vector<std::string> seqs = {"FRST", "RCUR", "OOFF", "FNAL", "xyz", ""};
  std::vector<std::string> dd, ct;
  for (int n = 0; n < 1000; ++n) {
    int k = 1 + int(rnd() % 5);
    // Even numbers give direct debits and odd ones transfers, 500 files each with one to five
    // payments.
    if (n % 2 == 0) {
      std::vector<DDTransaction> txs;
      for (int i = 0; i < k; ++i) {
        // Dividing by 1000 gives a third decimal, so rounding is exercised. The 0.01 keeps every
        // amount above 0, which the generator demands.
        auto t = lastschrift("E" + std::to_string(n) + "-" + std::to_string(i), 0.01 + (rnd() % 1000000) / 1000.0,
                             seqs[rnd() % seqs.size()]);
        t.DebtorName = namen[rnd() % namen.size()];
        t.DebtorIBAN = ibans[rnd() % ibans.size()];
        t.DebtorBIC = rnd() % 2 ? "" : "DEUTDEFF";
        // About a third have no purpose. The others get up to 199 letters appended, so many exceed
        // the limit of 140 characters.
        t.RemittanceInfo = rnd() % 3 ? namen[rnd() % namen.size()] + " " + std::string(rnd() % 200, 'z') : "";
        // The drawn IBAN may be the debtor's own, in which case no account change may be reported.
        if (rnd() % 4 == 0) t.AmendOrigIBAN = ibans[rnd() % ibans.size()];
        if (rnd() % 4 == 0) t.AmendOrigMandateID = "ALT/" + std::to_string(n);
        // Street number and postcode stay empty, so the file must remain valid without these two
        // elements.
        if (SepaAnschriftNoetig(t.DebtorIBAN)) t.DebtorAddr = SepaAnschrift{"Straße", "", "", "Zürich", "ch"};
        txs.push_back(t);
      }
      dd.push_back(schreiben(dir, "dd" + std::to_string(n) + ".xml", lastschriftDatei(txs)));
    } else {
      std::vector<CTTransaction> txs;
      for (int i = 0; i < k; ++i) {
        // About one transfer in five has no end-to-end id and must carry NOTPROVIDED.
        auto t = ueberweisung(rnd() % 5 ? "C" + std::to_string(n * 10 + i) : "", 0.01 + (rnd() % 1000000) / 100.0);
        t.CreditorName = namen[rnd() % namen.size()];
        t.CreditorIBAN = ibans[rnd() % ibans.size()];
        t.RemittanceInfo = rnd() % 3 ? namen[rnd() % namen.size()] : "";
        if (SepaAnschriftNoetig(t.CreditorIBAN)) t.CreditorAddr = SepaAnschrift{"Rue 1", "12a", "1000", "Genf", "CH"};
        txs.push_back(t);
      }
      ct.push_back(schreiben(dir, "ct" + std::to_string(n) + ".xml",
                             GeneratePain001(n, namen[rnd() % namen.size()], "DE02120300000000202051",
                                             rnd() % 2 ? "BYLADEM1001" : "", "2026-04-01", txs)));
    }
  }
  // Validated in one call per message type after all files are written, not file by file.
  EXPECT_EQ(gegenSchema("pain.008.001.08", dd), "");
  EXPECT_EQ(gegenSchema("pain.001.001.09", ct), "");
}

}  // namespace
}  // namespace kh::finance
