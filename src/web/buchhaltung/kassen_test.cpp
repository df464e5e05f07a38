// Every till is guarded, however it came to be one: a sub-account of the
// cash account and an account marked as till in the chart form, a cash
// payment of an incoming invoice on its payment day, and no bank account
// tied to a till; an account below zero becomes none. Each refusal names the till's day and balance where
// there is one; nothing is booked.
#include <gtest/gtest.h>

#include <functional>

#include "betriebe/eingang/eingang.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"

namespace kh::web::buchhaltungtest {
namespace {

using Felder = std::vector<std::pair<std::string, std::string>>;

template <class U>
Antwort kontoAnlegen(U& u, const std::string& nummer, const std::string& name, int64_t eltern, bool kasse) {
  Felder f{{"account_number", nummer}, {"name", name}, {"account_type", "asset"},
           {"parent_id", std::to_string(eltern)}};
  if (kasse) f.emplace_back("is_cash", "1");
  return u.chef.postForm("/finance/accounts/new", formular(f));
}

// "4910 an <konto>, 50,00" through the hand-booking form.
template <class U>
Antwort porto(U& u, const std::string& nummer, const std::string& betrag = "50,00") {
  return u.chef.postForm("/finance/bookings/new", formular(Felder{{"booking_date", "2026-03-10"},
                                                                  {"description", "Briefmarken"},
                                                                  {"debit_account_id", std::to_string(u.porto)},
                                                                  {"credit_account_id", std::to_string(u.konto(nummer))},
                                                                  {"amount", betrag}}));
}

std::string texte(const Antwort& a) {
  std::string t = a.body;
  for (const auto& m : a.meldungen()) t += "\n" + m.Type + ": " + m.Message;
  return t;
}

template <class U>
void kassen(U& u) {
  struct Fall {
    const char* name;
    std::function<Antwort(U&)> tun;
    // parts of the refusal
    std::vector<std::string> meldung;
  } faelle[] = {
      {"Unterkonto der Kasse im Kontenplan angelegt",
       [](U& u) {
         EXPECT_EQ(kontoAnlegen(u, "1010", "Nebenkasse", u.kasse, false).status, 303);
         return porto(u, "1010");
       },
       {"Kassenkontos 1010 (Nebenkasse) auf -50,00 € bringen", "Bestand zum 10.03.2026: 0,00 €."}},
      {"im Kontenplan als Kassenkonto angelegt",
       [](U& u) {
         EXPECT_EQ(kontoAnlegen(u, "1020", "Kasse Filiale", 0, true).status, 303);
         return porto(u, "1020");
       },
       {"Kassenkontos 1020 (Kasse Filiale) auf -50,00 € bringen", "Bestand zum 10.03.2026: 0,00 €."}},
      {"Unterkonto eines Unterkontos",
       [](U& u) {
         EXPECT_EQ(kontoAnlegen(u, "1011", "Wechselgeld", u.konto("1010"), false).status, 303);
         return porto(u, "1011", "0,01");
       },
       {"Kassenkontos 1011 (Wechselgeld) auf -0,01 € bringen"}},
      {"beim Bearbeiten als Kassenkonto markiert",
       [](U& u) {
         EXPECT_EQ(kontoAnlegen(u, "1030", "Handkasse Baustelle", 0, false).status, 303);
         const int64_t id = u.konto("1030");
         EXPECT_EQ(u.chef.postForm("/finance/accounts/" + std::to_string(id) + "/edit",
                                   formular(Felder{{"name", "Handkasse Baustelle"}, {"is_active", "1"},
                                                   {"parent_id", "0"}, {"is_cash", "1"}}))
                       .status,
                   303);
         return porto(u, "1030");
       },
       {"Kassenkontos 1030 (Handkasse Baustelle) auf -50,00 € bringen", "Bestand zum 10.03.2026: 0,00 €."}},
      {"Eingangsrechnung bar bezahlt vor der ersten Einlage",
       [](U& u) {
         betriebe::eingang::IncomingInvoiceInput in;
         in.VendorName = "Schreibwaren Kunze";
         in.InvoiceNumber = "K-77";
         in.InvoiceDate = "2026-03-25";
         in.TotalNet = 100;
         in.TotalTax = 19;
         in.TotalGross = 119;
         in.ExpenseAccountID = u.aufwand;
         const int64_t id = betriebe::eingang::NeuesIncomingInvoiceRepository(dbVon(u), "").insertRaw(u.a, in);
         return u.chef.postForm("/betriebe/incoming/" + std::to_string(id) + "/book",
                                formular(Felder{{"payment_date", "2026-03-15"},
                                                {"payment_account_id", std::to_string(u.kasse)}}));
       },
       {"Kassenkontos 1000 (Kasse) auf -119,00 € bringen", "Bestand zum 15.03.2026: 0,00 €."}},
      {"Bankkonto mit der Kasse verknüpft",
       [](U& u) {
         return u.chef.postForm("/finance/bank-accounts/new",
                                formular(Felder{{"name", "Geschäftskonto"},
                                                {"account_holder", "Kontor GmbH"},
                                                {"iban", "DE89 3704 0044 0532 0130 00"},
                                                {"opening_balance", "-98,08"},
                                                {"opening_balance_date", "2026-01-01"},
                                                {"chart_account_number", "1000"}}));
       },
       {"Das Sachkonto 1000 (Kasse) ist ein Kassenkonto – ein Bankkonto kann nicht mit ihm verknüpft werden."}},
  };
  // The till's first deposit comes after the invoice's cash payment.
  u.buchung(u.a, u.kasse, u.konto("1890"), 200, "2026-03-20", "Bareinlage");
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const int64_t buchungen = u.anzahl("bookings"), bankkonten = u.anzahl("bank_accounts");
    const Antwort a = f.tun(u);
    const std::string t = texte(a);
    for (const auto& teil : f.meldung) EXPECT_TRUE(enthaelt(t, teil)) << teil << "\n" << a.status << " " << t.substr(0, 400);
    EXPECT_EQ(u.anzahl("bookings"), buchungen) << "nothing booked";
    EXPECT_EQ(u.anzahl("bank_accounts"), bankkonten);
  }
  // Not a till: an account without the mark and outside the cash account
  // may stand below zero (a transit account, a bank account).
  EXPECT_EQ(kontoAnlegen(u, "1040", "Transit", 0, false).status, 303);
  EXPECT_EQ(porto(u, "1040").status, 303);
  // The chart's own cash account keeps its mark when the form sends none.
  EXPECT_EQ(u.chef.postForm("/finance/accounts/" + std::to_string(u.kasse) + "/edit",
                            formular(Felder{{"name", "Kasse"}, {"is_active", "1"}, {"parent_id", "0"}}))
                .status,
            303);
  EXPECT_TRUE(enthaelt(texte(porto(u, "1000", "500,00")), "Kassenkontos 1000 (Kasse)"));
  // The edit page names the till a sub-account follows, also through a
  // sub-account between them.
  EXPECT_TRUE(enthaelt(u.chef.get("/finance/accounts/" + std::to_string(u.konto("1011")) + "/edit").body,
                       "Als Unterkonto von 1000 Kasse ein Kassenkonto"));
  // Unmarked again, the account is no till.
  EXPECT_EQ(u.chef.postForm("/finance/accounts/" + std::to_string(u.konto("1030")) + "/edit",
                            formular(Felder{{"name", "Handkasse Baustelle"}, {"is_active", "1"}, {"parent_id", "0"}}))
                .status,
            303);
  EXPECT_EQ(porto(u, "1030").status, 303);
  // Below zero now, it cannot become a till again, neither marked nor put
  // under the cash account; the refusal names the day.
  for (const std::string& eltern : {std::string("0"), std::to_string(u.kasse)}) {
    SCOPED_TRACE("Elternkonto " + eltern);
    Felder f{{"name", "Handkasse Baustelle"}, {"is_active", "1"}, {"parent_id", eltern}};
    if (eltern == "0") f.emplace_back("is_cash", "1");
    const std::string pfad = "/finance/accounts/" + std::to_string(u.konto("1030")) + "/edit";
    const Antwort a = u.chef.postForm(pfad, formular(f));
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.location(), pfad);
    EXPECT_EQ(testbasis::flashText(u.chef),
              "error: Konto nicht gespeichert: Das Konto 1030 (Handkasse Baustelle) kann kein Kassenkonto sein: sein "
              "Bestand lag am 10.03.2026 bei -50,00 €. Ein negativer Kassenbestand ist nicht möglich – bitte zuerst "
              "die fehlende Bareinlage oder Einnahme erfassen.");
    EXPECT_FALSE(finance::KassenkontoVon(dbVon(u), u.konto("1030")).has_value());
  }
}

TEST(Kassen, JedeKasseBewachtSQLite) {
  Buchhaltung u;
  kassen(u);
}

TEST(Kassen, JedeKasseBewachtMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  BuchhaltungMaria u(srv);
  kassen(u);
}

}  // namespace
}  // namespace kh::web::buchhaltungtest
