// Every door that books a rate takes it only with the rate's own accounts:
// the manual booking (the ledger's VAT split that the bank quick booking,
// the bank rules and the overpayment take as well), the recurring booking,
// the invoice line and the supplier invoice, each with a rate of the table,
// a new rate whose accounts were made with it, a new rate without accounts
// and a rate outside the table. A refusal names the rate and books nothing;
// a booking lands on an account of its rate. Both charts, both engines.
#include <gtest/gtest.h>

#include <functional>

#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/stamm/betrieb.h"
#include "finance/anlagen/dauerbuchungen.h"
#include "finance/ledger.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

struct stTuer {
  std::string name;
  // Books 100 net at the rate; returns the rate of the account the VAT went
  // to (-1: none posted).
  std::function<double(Bestand&, bool, double)> buchen;
};

// The rate stored with the account a VAT posting of `quelle` booked on.
double stSatzDesKontos(Bestand& k, const std::string& bedingung) {
  auto r = k.db.queryOpt("SELECT COALESCE(a.`vat_rate`, -2) FROM `bookings` b JOIN `chart_of_accounts` a ON a.`id` IN "
                         "(b.`debit_account_id`, b.`credit_account_id`) WHERE a.`report_key` IN ('vat', 'input_vat') "
                         "AND " + bedingung + " ORDER BY b.`id` DESC LIMIT 1");
  return r ? r->get<double>(0) : -1;
}

const std::vector<stTuer>& stTueren() {
  static const std::vector<stTuer> t = {
      {"Buchung",
       [](Bestand& k, bool skr04, double satz) {
         finance::CreateInput in;
         in.BookingDate = "2026-03-10";
         in.Description = "Erlös";
         in.DebitAccountID = k.bank;
         in.CreditAccountID = k.konto(skr04 ? "4400" : "8400");
         in.Amount = 100 * (1 + satz / 100);
         in.EnableVat = true;
         in.VatRate = satz;
         in.BetriebID = k.betrieb;
         in.CreatedBy = 1;
         const int64_t id = finance::BookingRepository(k.db).Create(in);
         return stSatzDesKontos(k, "b.`parent_booking_id` = " + std::to_string(id));
       }},
      {"Dauerbuchung",
       [](Bestand& k, bool skr04, double satz) {
         finance::Dauerbuchung d;
         d.BetriebID = k.betrieb;
         d.Title = "Miete Stellplatz";
         d.DebitAccountID = k.bank;
         d.CreditAccountID = k.konto(skr04 ? "4400" : "8400");
         d.Amount = 100 * (1 + satz / 100);
         d.VatMode = "output";
         d.VatRate = satz;
         d.StartDate = d.NextDueDate = "2026-03-01";
         const int64_t id = finance::DauerbuchungRepository(k.db).Save(d, 1);
         const auto r = finance::DauerbuchungRepository(k.db).BucheFaellige(id, "2026-03-31", 1);
         if (!r.Fehler.empty()) throw Error(r.Fehler.front());
         return stSatzDesKontos(k, "b.`is_vat_booking` = 1 AND b.`booking_date` = '2026-03-01'");
       }},
      {"Rechnung",
       [](Bestand& k, bool, double satz) {
         const int64_t id = k.entwurf({{100, satz}});
         k.repo.Finalize(id, 1);
         return stSatzDesKontos(k, "b.`source_type` = 'invoice_output_vat' AND b.`source_id` = " + std::to_string(id));
       }},
      {"Eingangsrechnung",
       [](Bestand& k, bool skr04, double satz) {
         k.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?",
                   {k.konto(skr04 ? "3300" : "1600"), k.betrieb});
         eingang::IncomingInvoiceInput in;
         in.VendorName = "Lieferant KG";
         in.InvoiceNumber = "ER-" + std::to_string(int(satz * 10));
         in.InvoiceDate = "2026-03-10";
         in.TotalNet = 100;
         in.TotalTax = money::Round2(satz);
         in.TotalGross = in.TotalNet + in.TotalTax;
         in.ExpenseAccountID = k.konto(skr04 ? "5900" : "3100");
         in.Taxes = {{satz, 100, in.TotalTax}};
         auto repo = eingang::NeuesIncomingInvoiceRepository(k.db, "");
         const int64_t id = repo.insertRaw(k.betrieb, in);
         repo.Book(id, 1);
         return stSatzDesKontos(k, "b.`source_type` = 'incoming_invoice_input_vat' AND b.`source_id` = " +
                                       std::to_string(id));
       }},
  };
  return t;
}

void stAlleTueren(Bestand& k, bool skr04) {
  // 5,5 % added with its accounts, 10,7 % added without, 12,5 % not at all
  k.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`) VALUES (0, 'USt55', 'Pauschal 5,5 %', 5.5), "
            "(0, 'USt107', 'Pauschal 10,7 %', 10.7)");
  EXPECT_EQ(Repository(k.db).KontenFuerSteuersatz(skr04 ? "skr04" : "skr03", 5.5, 0), 3);
  // a second call makes none again
  EXPECT_EQ(Repository(k.db).KontenFuerSteuersatz(skr04 ? "skr04" : "skr03", 5.5, 0), 0);
  const std::string fremd =
      "„USt-Satz“: «12,5» ist kein eingerichteter Steuersatz (eingerichtet: 19, 10,7, 7, 5,5, 0 %).";
  struct Fall {
    double satz;
    // per door: the message expected (empty: booked on an account of the rate)
    std::map<std::string, std::string> fehler;
  };
  const std::vector<Fall> faelle = {
      {19, {}},
      {5.5, {}},
      {10.7,
       {{"Buchung", "Für 10,7 % ist im Betrieb kein Umsatzsteuerkonto hinterlegt."},
        {"Dauerbuchung", "„USt-Satz“: Für 10,7 % ist im Betrieb kein Umsatzsteuerkonto hinterlegt."},
        {"Rechnung", "Rechnung kann nicht finalisiert werden, weil die Buchung fehlgeschlagen ist: Für 10,7 % ist im "
                     "Betrieb kein Erlöskonto hinterlegt."},
        {"Eingangsrechnung", "Für 10.70 % Vorsteuer ist kein passendes Vorsteuerkonto konfiguriert."}}},
      {12.5,
       {{"Buchung", fremd},
        {"Dauerbuchung", fremd},
        {"Rechnung", "Rechnung kann nicht finalisiert werden, weil die Buchung fehlgeschlagen ist: Für 12,5 % ist im "
                     "Betrieb kein Erlöskonto hinterlegt."},
        {"Eingangsrechnung", "Für 12.50 % Vorsteuer ist kein passendes Vorsteuerkonto konfiguriert."}}},
  };
  for (const auto& f : faelle)
    for (const auto& t : stTueren()) {
      SCOPED_TRACE(t.name + " " + std::to_string(f.satz));
      // what a refusal must leave: the postings and the issued documents
      // (a refused invoice stays a draft)
      const auto gebucht = [&] {
        return k.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0) * 1000 +
               k.db.queryRow("SELECT COUNT(*) FROM `documents` WHERE `is_locked` = 1").get<int64_t>(0);
      };
      const int64_t vorher = gebucht();
      double satzDesKontos = -1;
      const std::string meldung = fzMeldung([&] { satzDesKontos = t.buchen(k, skr04, f.satz); });
      const auto it = f.fehler.find(t.name);
      if (it == f.fehler.end()) {
        EXPECT_EQ(meldung, "");
        EXPECT_DOUBLE_EQ(satzDesKontos, f.satz);
      } else {
        EXPECT_EQ(meldung, it->second);
        EXPECT_EQ(gebucht(), vorher) << "refused, nothing booked";
      }
    }
}

}  // namespace

TEST(SteuersatzTueren, SQLite) {
  for (const std::string rahmen : {"skr03", "skr04"}) {
    SCOPED_TRACE(rahmen);
    Frisch f;
    Bestand k(f.db, rahmen);
    stAlleTueren(k, rahmen == "skr04");
  }
}

TEST(SteuersatzTueren, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const std::string rahmen : {"skr03", "skr04"}) {
    SCOPED_TRACE(rahmen);
    MariaFrisch f(srv);
    Bestand k(f.db, rahmen);
    stAlleTueren(k, rahmen == "skr04");
  }
}
