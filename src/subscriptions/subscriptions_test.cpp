// Subscription products, categories and subscriptions against a real
// database of each engine: validation, numbering (also under concurrent
// creates on MariaDB), the derived amounts, cancellation marks, automation
// switches with their history, deletion and the release of billed periods.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "common/uhr.h"
#include "pruefung/pruefung.h"
#include "subscriptions/subscriptions.h"
#include "testutil/datenbank.h"

namespace kh::subscriptions {
namespace {

// Seeds the rows the tests address by fixed ids: businesses 3 and 4, customers 1 and 2. Customer 1
// has an empty company name, so the display name has to come from the person, "Erika Muster". Run
// it once per database and before any repository call.
void aboGrund(const db::DB& db) {
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'werkstatt', 'Werkstatt', "
          "'standard'), (4, 'laden', 'Laden', 'standard')");
  db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`, `first_name`, `last_name`) VALUES "
          "(1, 'K-1', '', 'Erika', 'Muster'), (2, 'K-2', 'Bau GmbH', '', '')");
}

// The name is built from the number, so even a blank number gives a name that is not blank. A
// refusal for a blank number therefore tests the number alone.
ProductInput produkt(const std::string& nr, const std::string& rhythmus = "month", double preis = 10) {
  ProductInput in;
  in.ArticleNumber = nr;
  in.Name = "Wartung " + nr;
  in.PriceNet = preis;
  in.BillingPeriod = rhythmus;
  return in;
}

// Fills in just customer, product and start date. Status, end date, quantity and number stay at
// their input defaults, which is what lets the tests see the values Save puts in.
SubscriptionInput abo(int64_t produktID, const std::string& start = "2026-01-01") {
  SubscriptionInput in;
  in.CustomerID = 1;
  in.ProductID = produktID;
  in.StartDate = start;
  return in;
}

// The steps share one database and build on each other: the numbering checks count the products
// created further up, and the deletion checks use the ids kept in a and k1. Inserting or moving a
// Create can shift the expected numbers.
void produkteUndKategorien(const db::DB& db) {
  aboGrund(db);
  ProductRepository pr(db);
  ProductCategoryRepository kr(db);

  // Several inputs are normalised rather than refused: duration 0 becomes 12, the spelling
  // "half_year" is stored as "halfyear", and the type "hardware" falls back to "service".
  ProductInput ohneDauer = produkt("ABO-0009", "half_year");
  ohneDauer.DurationMonths = 0;
  ohneDauer.Type = "hardware";
  const int64_t a = pr.Create(3, ohneDauer);
  Product p = pr.Get(a);
  EXPECT_EQ(p.DurationMonths, 12);
  EXPECT_EQ(p.BillingPeriod, "halfyear");
  EXPECT_EQ(p.Type, "service");
  EXPECT_EQ(p.StartDateRule, "order_date");

  // The billing period is not trimmed, so a leading blank is enough for a refusal, and an empty
  // period gets no default on creation.
  EXPECT_EQ(testutil::fehlerText([&] { pr.Create(3, produkt("ABO-1", " month")); }), "ungültiger Abrechnungszeitraum");
  EXPECT_EQ(testutil::fehlerText([&] { pr.Create(3, produkt("ABO-1", "")); }), "ungültiger Abrechnungszeitraum");
  EXPECT_EQ(testutil::fehlerText([&] { pr.Create(3, produkt("  ")); }), "bitte Artikelnummer und Name angeben");
  // Still the one product from the first Create: the refused calls left no row behind.
  EXPECT_EQ(testutil::zeilen(db, "subscription_products"), 1);
  // A number taken within the same business is refused with a fixed prefix followed by further
  // text. The check looks for the prefix alone, so it does not depend on that further text.
  EXPECT_NE(testutil::fehlerText([&] { pr.Create(3, produkt("ABO-0009")); }).find("Abo-Produkt konnte nicht angelegt werden: "),
            std::string::npos);

  // Update with duration 0 keeps the stored one.
  ProductInput neu = produkt("ABO-0009", "year", 120);
  neu.DurationMonths = 0;
  pr.Update(a, neu);
  EXPECT_EQ(pr.Get(a).DurationMonths, 12);
  EXPECT_EQ(pr.Get(a).BillingPeriod, "year");

  // Numbers: ABO-12 counts, ABO-12a and abo-0050 do not.
  pr.Create(3, produkt("ABO-12"));
  pr.Create(3, produkt("ABO-12a"));
  pr.Create(3, produkt("abo-0050"));
  // Each business has its own sequence. Business 3 holds 9 and 12 and gets 13, business 4 holds
  // 900 and gets 901, and an id without products starts at 1. Had "abo-0050" counted, business 3
  // would get 51.
  pr.Create(4, produkt("ABO-0900"));
  EXPECT_EQ(pr.NextArticleNumber(3), "ABO-0013");
  EXPECT_EQ(pr.NextArticleNumber(4), "ABO-0901");
  EXPECT_EQ(ProductRepository(db).NextArticleNumber(99), "ABO-0001");

  // A copy of an inactive product is active, named "(Kopie)" and cut to 200 characters.
  ProductInput lang = produkt("ABO-0020");
  // The name has 198 characters but 200 bytes in UTF-8. With " (Kopie)" it would be 206
  // characters, so the cut at 200 leaves " (". A cut by bytes would drop the suffix entirely,
  // which the expected name rules out.
  lang.Name = std::string(196, 'x') + "äö";
  lang.IsActive = false;
  lang.Type = "x";
  const int64_t l = pr.Create(3, lang);
  const Product kopie = pr.Get(pr.Duplicate(l));
  EXPECT_TRUE(kopie.IsActive);
  EXPECT_EQ(kopie.ArticleNumber, "ABO-0021");
  EXPECT_EQ(kopie.Name, std::string(196, 'x') + "äö (");
  EXPECT_EQ(kopie.DurationMonths, 12);
  EXPECT_EQ(testutil::fehlerText([&] { pr.Duplicate(9999); }), "Abo-Produkt nicht gefunden");

  // Categories: counts of active and inactive products, deletion leaves none.
  kr.Save(0, 3, "  Wartung ", 2);
  kr.Save(0, 3, "Lizenzen", 1);
  EXPECT_EQ(testutil::fehlerText([&] { kr.Save(0, 3, " ", 0); }), "bitte einen Namen für die Kategorie angeben");
  auto kats = kr.List(3);
  ASSERT_EQ(kats.size(), 2u);
  EXPECT_EQ(kats[0].Name, "Lizenzen");
  EXPECT_EQ(kats[1].Name, "Wartung");
  ProductInput mitKat = produkt("ABO-0030");
  mitKat.CategoryID = kats[1].ID;
  const int64_t k1 = pr.Create(3, mitKat);
  mitKat.ArticleNumber = "ABO-0031";
  mitKat.IsActive = false;
  pr.Create(3, mitKat);
  EXPECT_EQ(kr.List(3)[1].ProductCount, 2);
  EXPECT_EQ(*pr.Get(k1).CategoryName, "Wartung");
  // Reading is bound to the business: a category of business 3 looks nonexistent to business 4.
  EXPECT_THROW(kr.Get(kats[1].ID, 4), db::NoRows);
  // Deleting a category does not delete its products. They stay and lose the reference.
  kr.Delete(kats[1].ID, 3);
  EXPECT_FALSE(pr.Get(k1).CategoryID.has_value());
  // Whether "LIZENZEN" collides with "Lizenzen" depends on how the engine compares text. MariaDB's
  // collation here ignores case, so the save fails; SQLite treats them as two names and accepts
  // it.
  const std::string doppelt = testutil::fehlerText([&] { kr.Save(0, 3, "LIZENZEN", 0); });
  if (db.isMariaDB())
    EXPECT_EQ(doppelt.rfind("Speichern fehlgeschlagen (evtl. Name bereits vergeben): ", 0), 0u) << doppelt;
  else
    EXPECT_EQ(doppelt, "");

  // A product that any subscription refers to stays.
  Repository ar(db, &pr);
  SubscriptionInput in = abo(k1);
  // An expired subscription still blocks the deletion of its product, so the rule depends on the
  // reference and not on the status.
  in.Status = "ausgelaufen";
  ar.Save(3, 0, in);
  EXPECT_EQ(pr.Get(k1).SubCount, 1);
  EXPECT_EQ(testutil::fehlerText([&] { pr.Delete(k1); }),
            "Abo-Produkt kann nicht gelöscht werden, solange Abonnements darauf verweisen");
  pr.Delete(a);
  EXPECT_THROW(pr.Get(a), db::NoRows);
}

// Every caller of the repository is held to the business's rates: those of
// all businesses and its own; a retired rate stays on the product that has
// it, a new one is refused.
void nurEingerichteteSaetze(const db::DB& db) {
  aboGrund(db);
  ProductRepository pr(db);
  // One rate for each situation: 10.7 belongs to business 3, 13 to business 4, and 16 has business
  // id 0, meaning all businesses, but is inactive. The 19, 7 and 0 in the expected messages are
  // already present after aboGrund.
  db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `is_active`) VALUES (3, 'E107', 'Eigen', "
          "10.7, 1), (4, 'F13', 'Fremd', 13, 1), (0, 'ALT16', 'Alt', 16, 0)");
  auto mit = [](const std::string& nr, double satz) {
    ProductInput in = produkt(nr);
    in.TaxRate = satz;
    return in;
  };
  EXPECT_NO_THROW(pr.Create(3, mit("ABO-1", 7)));
  EXPECT_NO_THROW(pr.Create(3, mit("ABO-2", 10.7)));
  // Three different reasons for the same refusal: 12.5 exists nowhere, 13 belongs to another
  // business, and 16 is retired. The message lists the rates open to business 3, highest first and
  // with a decimal comma.
  for (const double satz : {12.5, 13.0, 16.0}) {
    const std::string text = testutil::fehlerText([&] { pr.Create(3, mit("ABO-3", satz)); });
    EXPECT_NE(text.find("» ist kein eingerichteter Steuersatz (eingerichtet: 19, 10,7, 7, 0 %)."), std::string::npos)
        << satz << ": " << text;
  }
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `subscription_products` WHERE `article_number` = 'ABO-3'"), 0);
  const std::string fremd = testutil::fehlerText([&] { pr.Create(3, mit("ABO-3", 13)); });
  EXPECT_EQ(fremd, "„Steuersatz“: «13» ist kein eingerichteter Steuersatz (eingerichtet: 19, 10,7, 7, 0 %).");
  // a product of business 4 takes its rate
  EXPECT_NO_THROW(pr.Create(4, mit("ABO-4", 13)));
  // Written by SQL because Create refuses the retired 16. This stands for a product that got its
  // rate while the rate was still active.
  const int64_t alt = db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `tax_rate`) "
                              "VALUES (3, 'ABO-5', 'Alt', 16)")
                          .lastInsertId;
  ProductInput umbenannt = mit("ABO-5", 16);
  umbenannt.Name = "Neu benannt";
  EXPECT_NO_THROW(pr.Update(alt, umbenannt));
  EXPECT_EQ(pr.Get(alt).Name, "Neu benannt");
  // Keeping 16 was accepted above, but changing to an unknown rate is refused, and the stored 16
  // survives the failed update.
  EXPECT_EQ(testutil::fehlerText([&] { pr.Update(alt, mit("ABO-5", 12.5)); }),
            "„Steuersatz“: «12,5» ist kein eingerichteter Steuersatz (eingerichtet: 19, 10,7, 7, 0 %).");
  EXPECT_DOUBLE_EQ(pr.Get(alt).TaxRate, 16);
}

TEST(AboProdukte, NurEingerichteteSaetzeSQLite) {
  testutil::SQLiteScratch s;
  nurEingerichteteSaetze(s.db);
}

TEST(AboProdukte, NurEingerichteteSaetzeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_abo", testutil::kUtf8mb4Unicode);
  nurEingerichteteSaetze(scratch.db);
}

TEST(AboProdukte, SQLite) {
  testutil::SQLiteScratch s;
  produkteUndKategorien(s.db);
}

TEST(AboProdukte, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  // The collation passed here matters to the test body: the expected clash of category names
  // differing in case depends on it.
  testutil::MariaScratch scratch(srv, "kh_abo", testutil::kUtf8mb4Unicode);
  produkteUndKategorien(scratch.db);
}

// Later checks count the subscriptions saved earlier, so the order of the saves is part of the
// test. Five exist by the time the refusals are tried.
void abosSpeichern(const db::DB& db) {
  aboGrund(db);
  ProductRepository pr(db);
  Repository ar(db, &pr);
  const int64_t monat = pr.Create(3, produkt("ABO-0001", "month", 10));
  ProductInput einmal = produkt("ABO-0002", "quarter", 30);
  einmal.NonRenewable = true;
  const int64_t quartal = pr.Create(3, einmal);
  // The same article number is free in another business. This product serves further down as one
  // that business 3 must not subscribe to.
  const int64_t fremd = pr.Create(4, produkt("ABO-0001"));
  // The subscription number carries the current year and not the year of the start date, so the
  // expected text has to be computed at run time.
  const std::string jahr = std::to_string(int(uhr::heute().year()));

  // Defaults: status "offen", end of the first period, number of the year.
  SubscriptionInput in = abo(monat);
  // Quantities are rounded to three decimals, 1.2345 to 1.235. The net amount of the period then
  // follows from the rounded value: 10 x 1.235 = 12.35.
  in.Quantity = 1.2345;
  in.BillingLead = " 14 ";
  in.BillingPeriod = "month";
  const int64_t a = ar.Save(3, 0, in);
  Subscription s = ar.Get(a);
  EXPECT_EQ(s.SubscriptionNumber, "A-3-" + jahr + "-0001");
  EXPECT_EQ(s.Status, "offen");
  // The first period runs for one month from 2026-01-01 and ends the day before the next one
  // starts.
  EXPECT_EQ(s.EndDate, "2026-01-31");
  EXPECT_DOUBLE_EQ(s.Quantity, 1.235);
  EXPECT_EQ(s.BillingLead, "14");
  EXPECT_EQ(s.EigenerRhythmus, "");  // equal to the product's: not stored
  EXPECT_EQ(s.ActivationTrigger, "payment");
  EXPECT_EQ(s.PaymentMethod, "bank_transfer");
  EXPECT_EQ(*s.CustomerDisplay, "Erika Muster");
  EXPECT_FALSE(s.PriceNet.has_value());
  EXPECT_DOUBLE_EQ(s.ZeitraumNetto(), 12.35);
  EXPECT_DOUBLE_EQ(s.LastInvoiceOpen(), 0);

  // An update without end date or quantity keeps both.
  in.Quantity = 0;
  // A lead of "30" is not refused but stored as "0". The earlier "14" is not kept, unlike the
  // quantity and the end date.
  in.BillingLead = "30";
  in.StartDate = "2026-01-01";
  ar.Save(3, a, in);
  s = ar.Get(a);
  EXPECT_EQ(s.EndDate, "2026-01-31");
  EXPECT_DOUBLE_EQ(s.Quantity, 1.235);
  EXPECT_EQ(s.BillingLead, "0");

  // Quarterly on a monthly product: three months' price; quantity 0 is 1.
  SubscriptionInput q = abo(monat);
  q.BillingPeriod = "quarter";
  // 0.0004 rounds to 0 at three decimals and then counts as no quantity, which a new subscription
  // turns into 1.
  q.Quantity = 0.0004;
  q.UseCustomPrice = false;
  // Without the custom-price flag this 99 is ignored. The product's monthly 10 is scaled to the
  // quarter, 10 x 3 = 30, and the monthly and yearly values come back as 10 and 120.
  q.PriceNet = 99;
  s = ar.Get(ar.Save(3, 0, q));
  EXPECT_EQ(s.EigenerRhythmus, "quarter");
  EXPECT_EQ(s.EndDate, "2026-03-31");
  EXPECT_DOUBLE_EQ(s.Quantity, 1);
  EXPECT_DOUBLE_EQ(s.EffectivePrice(), 30);
  EXPECT_DOUBLE_EQ(s.Monatswert(), 10);
  EXPECT_DOUBLE_EQ(s.Jahreswert(), 120);
  EXPECT_EQ(s.RhythmusLabel(), "quartalsweise");

  // A custom-price flag without price stores 0.
  SubscriptionInput eigen = abo(monat);
  // A stored 0 is a price of its own and differs from no value, which means the product's price
  // applies.
  eigen.UseCustomPrice = true;
  s = ar.Get(ar.Save(3, 0, eigen));
  ASSERT_TRUE(s.PriceNet.has_value());
  EXPECT_DOUBLE_EQ(*s.PriceNet, 0);

  // Cancelled at creation: no renewal, term end and notice marks.
  SubscriptionInput k = abo(monat);
  k.Status = "gekuendigt";
  s = ar.Get(ar.Save(3, 0, k));
  EXPECT_FALSE(s.AutoRenew);
  EXPECT_EQ(*s.TermEnd, "2026-01-31");
  auto marken = db.queryRow("SELECT `cancelled_at`, `cancellation_effective` FROM `subscriptions` WHERE `id` = ?", {s.ID});
  EXPECT_EQ(normalizeDate(marken.at(0)), uhr::heuteISO());
  EXPECT_EQ(normalizeDate(marken.at(1)), "2026-01-31");
  // Taking the cancellation back has to clear both marks, otherwise an active subscription would
  // still carry a notice date and an effective end.
  k.Status = "aktiv";
  k.TermEnd = "";
  ar.Save(3, s.ID, k);
  marken = db.queryRow("SELECT `cancelled_at`, `cancellation_effective` FROM `subscriptions` WHERE `id` = ?", {s.ID});
  EXPECT_TRUE(marken.at(0).isNull());
  EXPECT_TRUE(marken.at(1).isNull());

  // A non-renewable product takes the end date as agreed end.
  s = ar.Get(ar.Save(3, 0, abo(quartal)));
  EXPECT_EQ(*s.TermEnd, "2026-03-31");
  EXPECT_TRUE(s.NonRenewable);

  // Refusals change nothing.
  const int64_t vorher = testutil::zeilen(db, "subscriptions");
  // Product id 0 counts as not given and is caught before any lookup, so the message differs from
  // the one for an unknown id.
  EXPECT_EQ(testutil::fehlerText([&] { ar.Save(3, 0, abo(0)); }), "bitte Kunde, Abo-Produkt und Startdatum angeben");
  // The date has the right form but no such day exists, so the check goes by the calendar and not
  // by the pattern.
  EXPECT_EQ(testutil::fehlerText([&] { ar.Save(3, 0, abo(monat, "2026-02-30")); }), "bitte ein gültiges Startdatum angeben");
  // A product of another business gets the same answer as one that does not exist.
  EXPECT_EQ(testutil::fehlerText([&] { ar.Save(3, 0, abo(fremd)); }), "Abo-Produkt nicht gefunden");
  EXPECT_EQ(testutil::fehlerText([&] { ar.Save(3, 0, abo(9999)); }), "Abo-Produkt nicht gefunden");
  EXPECT_EQ(testutil::zeilen(db, "subscriptions"), vorher);

  // Typed numbers with the prefix count for the sequence, others do not.
  SubscriptionInput getippt = abo(monat);
  getippt.SubscriptionNumber = "A-3-" + jahr + "-0200";
  ar.Save(3, 0, getippt);
  getippt.SubscriptionNumber = "ABO-X";
  ar.Save(3, 0, getippt);
  EXPECT_EQ(ar.Get(ar.Save(3, 0, abo(monat))).SubscriptionNumber, "A-3-" + jahr + "-0201");
  // The one cancelled subscription was set back to active above, so the filter finds nothing. The
  // full list holds the earlier rows plus the three saved since.
  EXPECT_EQ(ar.List(3, "gekuendigt").size(), 0u);
  EXPECT_EQ(ar.List(3).size(), size_t(vorher + 3));
}

TEST(Abonnements, SpeichernSQLite) {
  testutil::SQLiteScratch s;
  abosSpeichern(s.db);
}

TEST(Abonnements, SpeichernMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_abo", testutil::kUtf8mb4Unicode);
  abosSpeichern(scratch.db);
}

// Each of a subscription's own values set from empty, changed and cleared,
// each alone in its save: what the record reads afterwards is what was
// given, and every change leaves its history entry.
void eigeneWerteEinzeln(const db::DB& db) {
  aboGrund(db);
  ProductRepository pr(db);
  Repository ar(db, &pr);
  const int64_t p = pr.Create(3, produkt("ABO-0001", "month", 10));
  // This one input is carried through all steps. Each step changes the field under test and leaves
  // the rest as last saved, so the steps must run in order: a "geändert" step needs the value its
  // "gesetzt" step put there.
  SubscriptionInput in = abo(p);
  in.EndDate = "2026-01-31";
  in.Status = "aktiv";
  const int64_t a = ar.Save(3, 0, in);
  struct Schritt {
    std::string name;
    std::function<void(SubscriptionInput&)> setzen;
    // Turns the stored value into text, with "-" for none. A cleared note must therefore read back
    // as absent; an empty string would fail the comparison.
    std::function<std::string(const Subscription&)> gelesen;
    std::string erwartet;
  };
  // std::to_string writes six decimals, and the expected value goes through the same call, so 12.5
  // is compared as "12.500000" on both sides.
  auto preis = [](const Subscription& s) { return s.PriceNet ? std::to_string(*s.PriceNet) : std::string("-"); };
  auto notiz = [](const Subscription& s) { return s.Notes.value_or("-"); };
  auto ende = [](const Subscription& s) { return s.TermEnd.value_or("-"); };
  auto bestellt = [](const Subscription& s) { return s.OrderDate.value_or("-"); };
  auto rhythmus = [](const Subscription& s) { return s.EigenerRhythmus.empty() ? std::string("-") : s.EigenerRhythmus; };
  const std::vector<Schritt> schritte = {
      {"Preis gesetzt", [](auto& i) { i.UseCustomPrice = true, i.PriceNet = 12.5; }, preis, std::to_string(12.5)},
      {"Preis geändert", [](auto& i) { i.PriceNet = 13.25; }, preis, std::to_string(13.25)},
      {"Preis geleert", [](auto& i) { i.UseCustomPrice = false; }, preis, "-"},
      {"Rhythmus gesetzt", [](auto& i) { i.BillingPeriod = "quarter"; }, rhythmus, "quarter"},
      {"Rhythmus geändert", [](auto& i) { i.BillingPeriod = "year"; }, rhythmus, "year"},
      {"Rhythmus geleert", [](auto& i) { i.BillingPeriod = ""; }, rhythmus, "-"},
      {"Notiz gesetzt", [](auto& i) { i.Notes = "Erste"; }, notiz, "Erste"},
      {"Notiz geändert", [](auto& i) { i.Notes = "Zweite"; }, notiz, "Zweite"},
      {"Notiz geleert", [](auto& i) { i.Notes = ""; }, notiz, "-"},
      {"Vertragsende gesetzt", [](auto& i) { i.TermEnd = "2027-12-31"; }, ende, "2027-12-31"},
      {"Vertragsende geändert", [](auto& i) { i.TermEnd = "2028-06-30"; }, ende, "2028-06-30"},
      {"Vertragsende geleert", [](auto& i) { i.TermEnd = ""; }, ende, "-"},
      {"Bestelldatum gesetzt", [](auto& i) { i.OrderDate = "2025-12-20"; }, bestellt, "2025-12-20"},
      {"Bestelldatum geleert", [](auto& i) { i.OrderDate = ""; }, bestellt, "-"},
  };
  // Counting starts from whatever the creation logged, so the loop checks growth and not a fixed
  // total.
  size_t eintraege = ar.History(a).size();
  for (const auto& x : schritte) {
    SCOPED_TRACE(x.name);
    x.setzen(in);
    ar.Save(3, a, in);
    EXPECT_EQ(x.gelesen(ar.Get(a)), x.erwartet);
    const auto h = ar.History(a);
    // Exactly one entry more per save, with the newest first. ASSERT stops here because reading
    // h[0] makes no sense if the count is off.
    ASSERT_EQ(h.size(), ++eintraege);
    EXPECT_EQ(h[0].Action, "bearbeitet");
  }
  // saved once more as it stands: no change, no entry
  ar.Save(3, a, in);
  EXPECT_EQ(ar.History(a).size(), eintraege);
}

TEST(Abonnements, EigeneWerteEinzelnSQLite) {
  testutil::SQLiteScratch s;
  eigeneWerteEinzeln(s.db);
}

TEST(Abonnements, EigeneWerteEinzelnMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_abo", testutil::kUtf8mb4Unicode);
  eigeneWerteEinzeln(scratch.db);
}

void automatikUndVerlauf(const db::DB& db) {
  aboGrund(db);
  ProductRepository pr(db);
  Repository ar(db, &pr);
  const int64_t p = pr.Create(3, produkt("ABO-0001"));
  SubscriptionInput in = abo(p);
  in.AutoSend = true;  // sending asks for billing too
  // The user who switches the automation on. User 8 saves later without turning anything on, and
  // the record must go on naming 7.
  in.AutomatikVon = 7;
  const int64_t a = ar.Save(3, 0, in);
  Subscription s = ar.Get(a);
  EXPECT_TRUE(s.AutoBilling);
  EXPECT_TRUE(s.AutoSend);
  EXPECT_EQ(*s.AutoBillingSince, uhr::heuteISO());
  EXPECT_EQ(*s.AutoBillingBy, 7);
  auto h = ar.History(a);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Action, "Automatik");
  EXPECT_NE(h[0].Details->find("Rechnung erstellen, finalisieren, per E-Mail versenden, Lastschrift vormerken."),
            std::string::npos);

  // Unchanged switches write nothing; dropping sending keeps day and user.
  in.AutomatikVon = 8;
  ar.Save(3, a, in);
  EXPECT_EQ(ar.History(a).size(), 1u);
  in.AutoSend = false;
  // Billing was on until now just because sending implied it. With sending dropped it has to be
  // asked for explicitly, or this save would switch off both.
  in.AutoBilling = true;
  ar.Save(3, a, in);
  s = ar.Get(a);
  EXPECT_FALSE(s.AutoSend);
  EXPECT_EQ(*s.AutoBillingBy, 7);
  EXPECT_EQ(*ar.History(a)[0].Details,
            "Automatische Abrechnung eingeschränkt: nur noch Rechnungsentwurf, kein automatischer Versand.");
  in.AutoBilling = false;
  ar.Save(3, a, in);
  s = ar.Get(a);
  EXPECT_FALSE(s.AutoBilling);
  EXPECT_FALSE(s.AutoBillingSince.has_value());
  EXPECT_EQ(*ar.History(a)[0].Details, "Automatische Abrechnung ausgeschaltet.");

  // Billed periods: billed-up-to ignores cancelled invoices, the last
  // invoice does not; a billed subscription cannot be deleted.
  db.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
          "`total_gross`, `paid_amount`) VALUES (50, 3, 'invoice', 'RE-50', '2026-01-02', 'open', 11.90, 5), "
          "(51, 3, 'invoice', 'RE-51', '2026-02-02', 'cancelled', 11.90, 0)");
  db.exec("INSERT INTO `subscription_invoice_items` (`subscription_id`, `document_id`, `period_start`, `period_end`) "
          "VALUES (?, 50, '2026-01-01', '2026-01-31'), (?, 51, '2026-02-01', '2026-02-28')",
          {a, a});
  ar.Log(a, "abgerechnet", "", 50, 0);
  s = ar.Get(a);
  EXPECT_EQ(s.AbgerechnetBis, "2026-01-31");
  EXPECT_EQ(*s.LastInvoiceNumber, "RE-51");
  EXPECT_EQ(*s.LastInvoiceStatus, "cancelled");
  EXPECT_EQ(ar.Invoices(a).size(), 2u);
  EXPECT_EQ(ar.Invoices(a)[0].PeriodStart, "2026-02-01");
  EXPECT_EQ(*ar.History(a)[0].DocumentNumber, "RE-50");
  EXPECT_FALSE(ar.History(a)[0].IsDraftDocument());
  // Billed up to 31 January, the next period is February again, although a cancelled invoice
  // already covers it. Ab falls one day before the period starts.
  const auto naechster = s.NaechsterZeitraum();
  ASSERT_TRUE(naechster.Vorhanden);
  EXPECT_EQ(naechster.Zeitraum.Start, "2026-02-01");
  EXPECT_EQ(naechster.Ab, "2026-01-31");
  EXPECT_EQ(testutil::fehlerText([&] { ar.Delete(a); }), "für dieses Abo existieren bereits Rechnungen");

  // Pulling the end date back after the invoice lines went.
  db.exec("UPDATE `subscriptions` SET `end_date` = '2026-06-30' WHERE `id` = ?", {a});
  db.exec("DELETE FROM `subscription_invoice_items` WHERE `document_id` = 51");
  ReleaseBilledPeriods(db, {a, a, 0});
  EXPECT_EQ(ar.Get(a).EndDate, "2026-01-31");
  // With no billed line left there is no period to go by, and the end date falls back to the end
  // of the first one, counted from the start date: 2026-01-31.
  db.exec("DELETE FROM `subscription_invoice_items` WHERE `subscription_id` = ?", {a});
  db.exec("UPDATE `subscriptions` SET `end_date` = '2026-05-31' WHERE `id` = ?", {a});
  ReleaseBilledPeriods(db, {a});
  EXPECT_EQ(ar.Get(a).EndDate, "2026-01-31");
  // The deletion refused earlier now succeeds because the invoice lines are gone, and it takes the
  // history with it.
  ar.Delete(a);
  EXPECT_EQ(testutil::zeilen(db, "subscription_history"), 0);
  EXPECT_THROW(ar.Get(a), db::NoRows);
}

TEST(Abonnements, AutomatikUndVerlaufSQLite) {
  testutil::SQLiteScratch s;
  automatikUndVerlauf(s.db);
}

TEST(Abonnements, AutomatikUndVerlaufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_abo", testutil::kUtf8mb4Unicode);
  automatikUndVerlauf(scratch.db);
}

// Eight creates at once in one business draw eight consecutive numbers and
// none fails.
TEST(Abonnements, GleichzeitigAngelegtMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_abo", testutil::kUtf8mb4Unicode);
  aboGrund(scratch.db);
  const int64_t p = ProductRepository(scratch.db).Create(3, produkt("ABO-0001"));
  std::atomic<int> fehler{0};
  std::vector<std::thread> th;
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&] {
      try {
        // Each thread opens its own connection and builds its own repositories, so the creates
        // compete in the database and share no client state.
        db::DB eigene = scratch.open();
        ProductRepository pr(eigene);
        Repository(eigene, &pr).Save(3, 0, abo(p));
      } catch (const std::exception& e) {
        ++fehler;
        ADD_FAILURE() << e.what();
      }
    });
  // All threads must be finished before the numbers are read and before the scratch database and
  // the captured locals go away.
  for (auto& t : th) t.join();
  EXPECT_EQ(fehler.load(), 0);
  // The set exposes both kinds of error: a number drawn twice leaves fewer than eight entries, and
  // a gap leaves a value that is not expected.
  std::set<std::string> nummern;
  for (const auto& r : scratch.db.query("SELECT `subscription_number` FROM `subscriptions`"))
    nummern.insert(r.get<std::string>(0));
  const std::string vor = "A-3-" + std::to_string(int(uhr::heute().year())) + "-";
  EXPECT_EQ(nummern, (std::set<std::string>{vor + "0001", vor + "0002", vor + "0003", vor + "0004", vor + "0005",
                                            vor + "0006", vor + "0007", vor + "0008"}));
}

// Pure calculation on a Product filled by hand, without a database.
TEST(AboVorschau, PreisUndZeitraeume) {
  Product p;
  p.PriceNet = 10;
  p.TaxRate = 19;
  p.BillingPeriod = "month";
  p.DurationMonths = 12;
  p.MinTermPeriods = 4;
  p.NoticePeriodDays = 30;
  // Quantity 0 counts as 1. The monthly 10 becomes 30 per quarter, tax is 30 x 0.19 = 5.70 and
  // gross 35.70.
  AboVorschau v = BerechneVorschau(p, "2026-01-01", "quarter", false, 0, 0);
  EXPECT_EQ(v.RhythmusKey, "quarter");
  EXPECT_TRUE(v.Umgerechnet);
  EXPECT_DOUBLE_EQ(v.Einzelpreis, 30);
  EXPECT_DOUBLE_EQ(v.Menge, 1);
  EXPECT_DOUBLE_EQ(v.Steuer, 5.7);
  EXPECT_DOUBLE_EQ(v.Brutto, 35.7);
  EXPECT_DOUBLE_EQ(v.Monatswert, 10);
  EXPECT_EQ(v.ErsterBis, "2026-03-31");
  // The minimum term of 4 counts in the product's months and would end on 30 April, inside the
  // second quarter. It is extended to the end of that quarter, 30 June.
  EXPECT_EQ(v.MindestlaufzeitBis, "2026-06-30");
  EXPECT_EQ(v.Frist, 30);
  // An unusable date leaves the period fields empty but does not stop the price calculation. The
  // empty rhythm falls back to the product's, and quantity -2 counts as 1, hence net 10.
  v = BerechneVorschau(p, "kein Datum", "", false, -2, 0);
  EXPECT_FALSE(v.Umgerechnet);
  EXPECT_DOUBLE_EQ(v.Netto, 10);
  EXPECT_TRUE(v.ErsterVon.empty());
  EXPECT_TRUE(v.MindestlaufzeitBis.empty());
  p.BillingPeriod = "year";
  p.PriceNet = 120;
  EXPECT_DOUBLE_EQ(BerechneVorschau(p, "2026-01-01", "month", false, 1, 0).Einzelpreis, 10);
  // A custom price already applies to the chosen rhythm and is not converted: 2 x 7.5 = 15,
  // whereas the product's yearly 120 above is divided down to 10 a month.
  EXPECT_DOUBLE_EQ(BerechneVorschau(p, "2026-01-01", "month", true, 2, 7.5).Netto, 15);
}

}  // namespace
}  // namespace kh::subscriptions

namespace kh::subscriptions {
namespace {

// The list page in SQL: the view, one status, the search across number,
// product and customer (blanks between them included), paging, and the
// counters of both views whatever the filter.
void listenSeite(const db::DB& db) {
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'w', 'Werkstatt', 'standard')");
  // The unused name parts are NULL here, not empty strings as in aboGrund, so the search has to
  // cope with NULL when it joins number, product and customer.
  db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`, `first_name`, `last_name`) VALUES (1, "
          "'K-1', 'Müller GmbH', NULL, NULL), (2, 'K-2', NULL, 'Eva', 'Weber')");
  db.exec("INSERT INTO `subscription_products` (`id`, `betrieb_id`, `article_number`, `name`) VALUES (1, 3, 'ABO-1', "
          "'Wartung')");
  // Every tenth row is cancelled, which gives 6 in the archive and 54 running. The multiples of 7
  // up to 56 give 8 paused ones, none of them also a multiple of 10. Odd rows belong to Eva Weber,
  // so all 30 of hers are running.
  for (int i = 1; i <= 60; ++i)
    db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
            "`start_date`, `end_date`, `status`) VALUES (3, ?, ?, 1, '2026-01-01', ?, ?)",
            {"A-" + std::to_string(1000 + i), i % 2 + 1, "2026-" + std::string(i < 10 ? "01-0" : "01-") + std::to_string(i % 28 + 1),
             i % 10 == 0 ? "gekuendigt" : i % 7 == 0 ? "pausiert" : "aktiv"});
  const Repository repo(db);
  struct Fall {
    bool archiv;
    std::string status, suche;
    // treffer is the number of matches over all pages, zeilen the number of rows on the requested
    // page: 54 matches at 50 per page give 50 rows, then 4.
    int64_t seite, treffer, zeilen;
  } faelle[] = {
      {false, "", "", 1, 54, 50}, {false, "", "", 2, 54, 4},          {true, "", "", 1, 6, 6},
      {false, "pausiert", "", 1, 8, 8}, {false, "gekuendigt", "", 1, 0, 0}, {false, "", "a-1001 wartung", 1, 1, 1},
      {false, "", "wartung eva weber", 1, 30, 30}, {false, "", "50%", 1, 0, 0},
  };
  // The status filter works inside the chosen view, so "gekuendigt" finds nothing among the
  // running ones. The search ignores case and may run from one column into the next, as in "a-1001
  // wartung".
  for (const auto& f : faelle) {
    const auto r = repo.ListPage(3, f.archiv, f.status, f.suche, f.seite, 50);
    EXPECT_EQ(r.Treffer, f.treffer) << f.status << "|" << f.suche << "|" << f.seite;
    EXPECT_EQ(int64_t(r.Zeilen.size()), f.zeilen) << f.status << "|" << f.suche << "|" << f.seite;
    EXPECT_EQ(r.Laufend, 54);
    EXPECT_EQ(r.Archiv, 6);
  }
  // The order of List: end date, then number.
  const auto erste = repo.ListPage(3, false, "", "", 1, 50);
  const auto alle = repo.List(3);
  std::vector<std::string> laufend;
  // List without a status also returns cancelled subscriptions, while the page shows the running
  // view. They are dropped here so that both sequences line up row by row.
  for (const auto& a : alle)
    if (a.Status != "gekuendigt") laufend.push_back(a.SubscriptionNumber);
  for (size_t i = 0; i < erste.Zeilen.size(); ++i) EXPECT_EQ(erste.Zeilen[i].SubscriptionNumber, laufend[i]) << i;
}

TEST(AboListe, SeiteSQLite) {
  testutil::SQLiteScratch s;
  listenSeite(s.db);
}

TEST(AboListe, SeiteMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_aboliste", testutil::kUtf8mb4Unicode);
  listenSeite(scratch.db);
}

}  // namespace
}  // namespace kh::subscriptions
