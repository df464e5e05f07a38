// Match suggestions: the one document a statement line settles, found by
// number, unique amount or counterparty, and nothing when it is ambiguous.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "finance/bankimport/abgleich.h"

namespace kh::finance {
namespace {

// Builds a receivable on which nothing has been paid yet, because the open and the gross amount
// are the same. Shop data, payment method and cash discount keep their defaults until a test sets
// them.
OpenReceivable forderung(int64_t id, std::string nr, double offen, std::string kunde = "Müller Bau GmbH") {
  OpenReceivable r;
  r.DocumentID = id;
  r.DocumentNumber = std::move(nr);
  r.OpenAmount = offen;
  r.GrossAmount = offen;
  r.CustomerName = std::move(kunde);
  return r;
}

TEST(Abgleich, NummernTests) {
  // beleg and shop are the expected results of the two functions for the same input. RE-2024-7 is
  // refused in RE-2024-71 because a digit follows, yet found before "/2" and after an X: only the
  // right side is guarded. For numbers made of digits alone the two part ways: 12345 inside 512345
  // or 12345,00 passes the first and fails the second. The shop rule even refuses a free-standing
  // 47, and an empty number is found nowhere.
  struct Fall {
    const char* text;
    const char* nr;
    bool beleg, shop;
  } faelle[] = {
      {"ZAHLUNG RE-2024-71", "RE-2024-7", false, false},
      {"RE-2024-7/2", "RE-2024-7", true, true},
      {"XRE-2024-7", "RE-2024-7", true, true},
      {"BESTELLUNG 12345", "12345", true, true},
      {"NR.12345", "12345", true, true},
      {"512345", "12345", true, false},
      {"12345,00", "12345", true, false},
      {"1.12345", "12345", true, false},
      {"BESTELLUNG 47", "47", true, false},
      {"ABC", "", false, false},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(belegnummerTrifft(f.text, f.nr), f.beleg) << f.text << " / " << f.nr;
    EXPECT_EQ(shopNummerTrifft(f.text, f.nr), f.shop) << f.text << " / " << f.nr;
  }
  // These agree once the blank is gone, but eight characters are below the minimum length of 15.
  EXPECT_FALSE(ibanGleich("DE12 3456", "DE123456"));
  EXPECT_TRUE(ibanGleich("de89 3704 0044 0532 0130 00", "DE89370400440532013000"));
  // Two missing IBANs must not count as equal, or a line without one would agree with records that
  // have none.
  EXPECT_FALSE(ibanGleich("", ""));
  EXPECT_TRUE(nameTrifft("MÜLLER BAU GMBH", "MÜLLER"));
  EXPECT_FALSE(nameTrifft("MÜLLERS BAU", "MÜLLER"));
  EXPECT_TRUE(fremdeBelegnummer("RE-2024-0099", {"RE-2024-0042"}));
  EXPECT_FALSE(fremdeBelegnummer("RE-2024-0042 DANKE", {"RE-2024-0042"}));
  // True although nothing is shared: FRAU MÜ holds no word worth comparing, so it cannot speak
  // against Schmidt. Otto Schulze does hold such words and therefore counts as a different party.
  EXPECT_TRUE(namensUeberschneidung("FRAU MÜ", {"Schmidt"}));
  EXPECT_FALSE(namensUeberschneidung("Otto Schulze", {"Schmidt"}));
  // An empty method passes on the bank channel and "manual" passes on PayPal, while cash and sumup
  // never show up as a bank transfer. "invoice" does not fit a PayPal account.
  struct Weg {
    const char* methode;
    const char* kanal;
    bool passt;
  } wege[] = {{"PayPal", "bank", false}, {"PayPal", "paypal", true}, {"manual", "paypal", true},
              {"cash", "bank", false},   {"sumup", "bank", false},   {"", "bank", true},
              {"invoice", "paypal", false}};
  for (const auto& w : wege) EXPECT_EQ(zahlwegPasst(w.methode, w.kanal), w.passt) << w.methode << " " << w.kanal;
}

TEST(Abgleich, ForderungenUndSkonto) {
  MatchKontext ctx;
  // Nothing for an amount that rounds to zero.
  EXPECT_FALSE(SuggestMatchKontext("RE-1", "", {forderung(1, "RE-1", 10)}, 0.004, ctx));

  // Shop order number: standalone and with a fitting amount.
  auto shop = forderung(7, "RE-2026-0007", 59.90);
  shop.ShopOrderNumber = "4711";
  shop.ShopName = "Webshop";
  auto s = SuggestMatchKontext("Bestellung 4711", "", {shop}, 59.90, ctx);
  // ASSERT rather than EXPECT, because the following lines dereference the optional.
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Stage, 1);
  EXPECT_EQ(s->Reason, "Verwendungszweck enthält die Bestellnummer 4711 (Webshop)");
  // 50.00 is not the open amount: no stage-1 hit, and the unique amount
  // does not help either.
  EXPECT_FALSE(SuggestMatchKontext("Bestellung 4711", "", {shop}, 50.00, ctx));
  // Both texts contain the digits 4711, once inside a longer number and once as an amount, so
  // neither counts as the order number.
  for (const char* zweck : {"BESTELLUNG 47110", "4711,00"}) {
    auto t = SuggestMatchKontext(zweck, "", {shop}, 59.90, ctx);
    ASSERT_TRUE(t) << zweck;  // the unique amount still finds it
    EXPECT_EQ(t->Stage, 2) << zweck;
  }
  auto text = forderung(8, "RE-2026-0008", 80);
  // With letters in the order number the amount no longer has to fit: 12.34 against 80 open is
  // still stage 1. The lower-case purpose shows that case does not matter.
  text.ShopOrderNumber = "SO-4711";
  auto t = SuggestMatchKontext("so-4711", "", {text}, 12.34, ctx);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Stage, 1);

  // 119.00 with 2 % cash discount, paid 116.62 by the named customer.
  auto sk = forderung(9, "RE-2026-0009", 119.00, "Anton Berger");
  // 2 % of 119.00 is 2.38, which leaves exactly the 116.62 paid below.
  sk.SkontoPct = 2;
  auto u = SuggestMatchKontext("Danke", "Anton Berger", {sk, forderung(10, "RE-2026-0010", 50)}, 116.62, ctx);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Stage, 3);
  EXPECT_DOUBLE_EQ(u->SkontoAbzug, 2.38);
  EXPECT_TRUE(u->SkontoGenutzt);
  EXPECT_EQ(u->Reason, "Gegenpartei-Name und Betrag stimmen überein (abzüglich Skonto)");
  // Stage 3 may be booked unattended because the name backs the amount, whereas the stage 2 hit in
  // the next test may not.
  EXPECT_TRUE(TaugtFuerUnbeaufsichtigtesBuchen(u));
}

TEST(Abgleich, BetragAlleinUndGegenseite) {
  MatchKontext ctx;
  auto a = forderung(1, "RE-2024-0042", 100, "Anton Berger");
  auto b = forderung(2, "RE-2024-0043", 100, "Carla Dorn");
  // Two of the same amount: nothing at stage 2, the name decides at stage 3.
  EXPECT_FALSE(SuggestMatchKontext("Zahlung", "", {a, b}, 100, ctx));
  auto s = SuggestMatchKontext("Zahlung", "Carla Dorn", {a, b}, 100, ctx);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->TargetID, 2);
  EXPECT_EQ(s->Reason, "Gegenpartei-Name und Betrag stimmen überein");

  // One of the amount: stage 2 unless the purpose names another number.
  auto eins = SuggestMatchKontext("Zahlung", "", {a}, 100, ctx);
  ASSERT_TRUE(eins);
  EXPECT_EQ(eins->Stage, 2);
  EXPECT_FALSE(TaugtFuerUnbeaufsichtigtesBuchen(eins));
  EXPECT_FALSE(SuggestMatchKontext("RE-2024-0099", "", {a}, 100, ctx));
  EXPECT_EQ(SuggestMatchKontext("RE-2024-0042", "", {a}, 100, ctx)->Stage, 1);
  // A name of stop words and short words cannot disprove it.
  EXPECT_EQ(SuggestMatchKontext("Zahlung", "Frau Mü", {a}, 100, ctx)->Stage, 2);

  // Payment way: PayPal invoices are not paid through the bank.
  auto pp = a;
  pp.PaymentMethod = "PayPal";
  EXPECT_FALSE(SuggestMatchKontext("Zahlung", "", {pp}, 100, ctx));
  MatchKontext paypal;
  // The same invoice and amount as before, so only the channel turns the refusal into a hit.
  paypal.Gegenseite.Kanal = "paypal";
  EXPECT_EQ(SuggestMatchKontext("Zahlung", "", {pp}, 100, paypal)->Stage, 2);

  // Shop customer number and name point to the same receivable: one.
  auto kn = forderung(3, "RE-2024-0050", 70, "Emil Fink");
  kn.ShopCustomerNumbers = {"10077"};
  // Both receivables are open with 70, so the amount alone cannot decide. Two kinds of evidence
  // for one receivable must not be counted as two candidates, and the customer number takes
  // precedence over the name in the reason.
  auto k = SuggestMatchKontext("Kunde 10077", "Emil Fink", {kn, forderung(4, "RE-2024-0051", 70, "X")}, 70, ctx);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Reason, "Shop-Kundennummer 10077 und Betrag stimmen überein");
}

TEST(Abgleich, Verbindlichkeiten) {
  MatchKontext ctx;
  OpenLiability kurz;
  kurz.InvoiceID = 5;
  kurz.RechnungsNummer = "R17";
  kurz.VendorName = "Stadtwerke";
  kurz.OpenAmount = 40;
  OpenLiability lang = kurz;
  lang.InvoiceID = 6;
  lang.RechnungsNummer = "LR-2026-0100";
  lang.OpenAmount = 41;
  ctx.Liabilities = {kurz, lang};
  // A number of three characters is never found, even in the purpose.
  auto s = SuggestMatchKontext("R17 LR-2026-0100", "", {}, -99, ctx);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->TargetID, 6);
  EXPECT_EQ(s->Reason, "Verwendungszweck enthält Rechnungsnummer LR-2026-0100");

  // By the direct-debit contact: the reason reads as a name match.
  OpenLiability ls;
  ls.InvoiceID = 7;
  ls.InvoiceNumber = "B-7";
  ls.VendorName = "Versicherung AG";
  ls.ContactID = 42;
  ls.OpenAmount = 30;
  // Same vendor and amount as the first, so only the contact can tell the two apart.
  OpenLiability zweite = ls;
  zweite.InvoiceID = 8;
  zweite.ContactID = 43;
  MatchKontext lk;
  lk.Liabilities = {ls, zweite};
  lk.Gegenseite.LastschriftKontaktID = 42;
  lk.Gegenseite.LastschriftMerkmal = "Mandatsreferenz";
  auto t = SuggestMatchKontext("Beitrag", "", {}, -30, lk);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->TargetID, 7);
  EXPECT_EQ(t->Reason, "Gegenpartei-Name und Betrag stimmen überein");
  // Both by name with agreeing amounts: ambiguous.
  EXPECT_FALSE(SuggestMatchKontext("Beitrag", "Versicherung AG", {}, -30, MatchKontext{.Liabilities = {ls, zweite}}));
}

TEST(Abgleich, Vertraege) {
  // Net 100 at 19 % makes 119 gross, the amount the cases below pay.
  MatchVertrag iban{.ID = 1, .Title = "Leasing", .PartnerName = "Autohaus", .PartnerIBAN = "DE89 3704 0044 0532 0130 00",
                    .AmountNet = 100, .VatRate = 19};
  MatchVertrag betrag{.ID = 2, .Title = "Miete", .PartnerName = "Vermieter Kurz", .AmountNet = 100, .VatRate = 19};
  MatchVertrag vers{.ID = 3, .ContractType = "vehicle_insurance", .Title = "Kfz", .PartnerName = "Assekuranz",
                    .AmountNet = 100, .VatRate = 19};
  // The IBAN alone is enough although 77 does not fit 119, the amount alone is not, and name plus
  // amount is. Unlike open documents, contracts that tie still give a suggestion. The insurance
  // contract is met by its net 100 despite its VAT rate of 19. An amount that rounds to zero gives
  // nothing even when the IBAN agrees.
  struct Fall {
    const char* name;
    std::string zweck, kredIBAN, kredName;
    double betrag;
    std::vector<MatchVertrag> vertraege;
    int64_t erwartet;  // 0 = none
  } faelle[] = {
      {"IBAN allein (50)", "", "DE89370400440532013000", "", -77, {iban}, 1},
      {"Betrag allein (25)", "", "", "", -119, {betrag}, 0},
      {"Name und Betrag (45)", "", "", "Vermieter Kurz", -119, {betrag}, 2},
      {"Gleichstand: der erste", "", "", "Vermieter Kurz", -119, {betrag, betrag}, 2},
      {"Versicherung ohne Steuer", "Assekuranz", "", "", -100, {vers}, 3},
      {"Null", "", "DE89370400440532013000", "", 0.001, {iban}, 0},
  };
  for (const auto& f : faelle) {
    // The debtor side stays empty, since for outgoing money the counterparty is the creditor.
    auto s = SuggestContractMatch(f.zweck, "", f.kredIBAN, "", f.betrag, f.kredName, f.vertraege);
    EXPECT_EQ(s ? s->TargetID : 0, f.erwartet) << f.name;
    if (s) EXPECT_EQ(s->Reason, "Passender Dauervertrag erkannt");
  }
}

TEST(Abgleich, UngebuchteEingangsrechnungen) {
  // Both invoices are over 50, so the amount never decides and each hit below needs further
  // evidence. Only the first has an IBAN and a contact.
  std::vector<OpenUnbookedIncoming> zwei{{.InvoiceID = 1, .InvoiceNumber = "ER-100", .VendorName = "Lieferant A",
                                          .GrossAmount = 50, .VendorIBAN = "DE89370400440532013000", .ContactID = 9},
                                         {.InvoiceID = 2, .InvoiceNumber = "ER-200", .VendorName = "Lieferant B",
                                          .GrossAmount = 50}};
  EXPECT_FALSE(SuggestUnbookedIncomingMatchKontext("Zahlung", "", "", zwei, -50));
  // Money coming in cannot pay an incoming invoice, even one named by its number.
  EXPECT_FALSE(SuggestUnbookedIncomingMatchKontext("ER-200", "", "", zwei, 50));
  auto s = SuggestUnbookedIncomingMatchKontext("ER-200", "", "", zwei, -50);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->TargetID, 2);
  EXPECT_EQ(s->Stage, 1);
  // Here the number does not carry a wrong amount, unlike the booked liability above that was
  // found with 99 against 41.
  EXPECT_FALSE(SuggestUnbookedIncomingMatchKontext("ER-200", "", "", zwei, -60));
  auto i = SuggestUnbookedIncomingMatchKontext("Zahlung", "", "DE89 3704 0044 0532 0130 00", zwei, -50);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->Reason, "IBAN des Lieferanten und Betrag stimmen überein (noch nicht gebucht)");
  // Name and IBAN are empty, so contact 9 alone points to invoice 1. The Merkmal only supplies the
  // wording in the reason.
  auto l = SuggestUnbookedIncomingMatchLastschrift("Zahlung", "", "", zwei, -50,
                                                   {.LastschriftKontaktID = 9, .LastschriftMerkmal = "Gläubiger-ID"});
  ASSERT_TRUE(l);
  EXPECT_EQ(l->TargetID, 1);
  EXPECT_EQ(l->Reason, "Lastschrift des Lieferanten (Gläubiger-ID) und Betrag stimmen überein (noch nicht gebucht)");
}

}  // namespace
}  // namespace kh::finance
