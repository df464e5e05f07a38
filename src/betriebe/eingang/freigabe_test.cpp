/*
 * Checks the approval of incoming invoices and the SEPA transfer requests that depend on it. One
 * test feeds threshold texts to the parser; the other two run the same scenario, once on SQLite
 * and once on MariaDB. The scenario is a single chain on one database: an invoice is booked,
 * approved, queued and marked exported, and later steps rely on the settings and rows left by
 * earlier ones.
 */
#include <gtest/gtest.h>

#include "betriebe/eingang/eingang_testbasis.h"
#include "settings/settings.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

TEST(EingangFreigabe, Schwelle) {
  struct Fall {
    const char* text;
    double wert;
  };
  // A dot alone is a decimal point, so "1.000" gives 1, while "1.000,00" gives 1000 because the
  // comma marks the decimals. Unreadable, empty and negative texts all give 0.
  for (const auto& f : std::vector<Fall>{{"1.000,00", 1000}, {"1.000", 1}, {"1 000", 1000}, {"", 0}, {"abc", 0}, {"-5", 0}})
    EXPECT_DOUBLE_EQ(freigabeSchwelle(f.text), f.wert) << f.text;
}

namespace ein_freigabe {

const char* kIban = "DE89370400440532013000";

void freigabe(Eingang& e) {
  settings::Set(e.db, "eingang_freigabe", "1");
  settings::Set(e.db, "eingang_freigabe_ab", "1.000,00");
  struct Fall {
    double gross;
    std::string currency;
    double rate;
    bool noetig;
  };
  int n = 0;
  // Against the threshold of 1000, 999.996 counts as 1000.00 after rounding to cents and needs
  // approval. The rate divides: 1200 USD at 1.25 are 960 and stay below. With rate 0 the 1200
  // count unconverted. A negative gross needs none.
  for (const auto& f : std::vector<Fall>{{999.996, "EUR", 0, true}, {999.98, "EUR", 0, false}, {1200, "USD", 1.25, false},
                                         {1200, "USD", 0, true}, {-2000, "EUR", 0, false}}) {
    auto in = e.eingabe("F-" + std::to_string(++n), f.gross, 0);
    in.Currency = f.currency;
    in.ExchangeRate = f.rate;
    EXPECT_EQ(e.repo.FreigabeStand(e.repo.insertRaw(e.betrieb, in)).Noetig, f.noetig) << n;
  }

  // Four eyes: the capturing user may not approve; the first approver stays.
  auto in = e.eingabe("F-9", 1000, 190);
  in.UploadedBy = 7;
  // Entered with spaces; the transfer row further down must hold it without them, equal to kIban.
  in.VendorIBAN = "DE89 3704 0044 0532 0130 00";
  int64_t id = e.repo.insertRaw(e.betrieb, in);
  EXPECT_EQ(meldung([&] { e.repo.Freigeben(id, 8); }), "bitte die Rechnung zuerst prüfen und buchen, dann freigeben");
  e.repo.Book(id, 1);
  // F-1 and F-4 need approval too but were never booked, so the open list holds this invoice
  // alone.
  EXPECT_EQ(e.repo.FreigabeOffenIDs(e.betrieb), std::set<int64_t>{id});
  EXPECT_EQ(meldung([&] { e.repo.CreateSepaTransfer(id); }),
            "die Rechnung muss vor der Zahlung freigegeben werden (Vier-Augen-Prinzip, Einstellungen › Finanzen)");
  EXPECT_EQ(meldung([&] { e.repo.Freigeben(id, 7); }),
            "Vier-Augen-Prinzip: Wer die Rechnung erfasst hat, kann sie nicht selbst freigeben");
  e.repo.Freigeben(id, 8);
  // The second approval is accepted silently: an exception here would end the test, and VonID must
  // remain 8.
  e.repo.Freigeben(id, 9);
  EXPECT_EQ(e.repo.FreigabeStand(id).VonID, 8);
  EXPECT_TRUE(e.repo.FreigabeOffenIDs(e.betrieb).empty());

  // SEPA twice: one row, open again; after the export it stays.
  auto r = e.repo.CreateSepaTransfer(id);
  EXPECT_EQ(cent(r.Amount), 119000);
  e.repo.CreateSepaTransfer(id);
  auto zeilen = e.db.query(
      "SELECT `iban`, `status`, `reference_number`, `remittance_info` FROM `sepa_requests` WHERE `source_type` = "
      "'incoming_invoice' AND `source_id` = ?",
      {id});
  ASSERT_EQ(zeilen.size(), 1u);
  EXPECT_EQ(zeilen[0].get<std::string>(0), kIban);
  EXPECT_EQ(zeilen[0].get<std::string>(1), "open");
  EXPECT_EQ(zeilen[0].get<std::string>(3), "Rechnung F-9");
  // While a transfer is queued, the approval cannot be withdrawn.
  EXPECT_NE(meldung([&] { e.repo.FreigabeZuruecknehmen(id); }).find("vorgemerkt"), std::string::npos);
  e.db.exec("UPDATE `sepa_requests` SET `status` = 'exported' WHERE `source_id` = ?", {id});
  EXPECT_NE(meldung([&] { e.repo.CreateSepaTransfer(id); }).find("bereits in einer SEPA-Datei exportiert"),
            std::string::npos);
  // The refused call must not have set the row back to open.
  EXPECT_EQ(e.db.queryRow("SELECT `status` FROM `sepa_requests` WHERE `source_id` = ?", {id}).get<std::string>(0),
            "exported");

  // The invoice's IBAN against the contact's: a difference refuses, naming both.
  settings::Set(e.db, "eingang_freigabe", "0");
  const int64_t kontakt =
      e.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `iban`, `country`) "
                "VALUES ('KT-1', '', '', 'Lieferant KG', 'DE02120300000000202051', 'DE')")
          .lastInsertId;
  auto fremd = e.eingabe("F-10", 100, 19);
  fremd.VendorIBAN = kIban;
  fremd.ContactID = kontakt;
  int64_t fid = e.repo.insertRaw(e.betrieb, fremd);
  e.repo.Book(fid, 1);
  const std::string m = meldung([&] { e.repo.CreateSepaTransfer(fid); });
  EXPECT_NE(m.find(kIban), std::string::npos) << m;
  EXPECT_NE(m.find("DE02120300000000202051"), std::string::npos) << m;
  // Without an IBAN of its own the invoice takes the contact's.
  auto eigen = e.eingabe("F-11", 100, 19);
  eigen.ContactID = kontakt;
  // No vendor name either, so the account holder has to come from the contact's company.
  eigen.VendorName = "";
  int64_t eid = e.repo.insertRaw(e.betrieb, eigen);
  e.repo.Book(eid, 1);
  EXPECT_EQ(e.repo.CreateSepaTransfer(eid).Holder, "Lieferant KG");
  // Fully paid: nothing to queue.
  e.repo.RecordPayment(eid, "2026-03-20", e.bank, false, std::nullopt);
  // Full payment is reported in the result, not thrown like the refusals above.
  EXPECT_TRUE(e.repo.CreateSepaTransfer(eid).AlreadyPaid);
}

}  // namespace ein_freigabe

TEST(EingangFreigabe, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_freigabe::freigabe(e);
}
TEST(EingangFreigabe, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_freigabe::freigabe(e);
}
