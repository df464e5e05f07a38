// The account correction of a booked incoming invoice from its page: the
// panel, the refusal as flash, the correction with its audit entry and the
// log under the invoice, and the business check.
#include <gtest/gtest.h>

#include "betriebe/eingang/eingang.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"

namespace kh::web::kontierungseite {
namespace {

using buchhaltungtest::Buchhaltung;
using buchhaltungtest::flash;
using testbasis::formular;

// Adds one helper to the shared bookkeeping fixture, which brings the users, the businesses and
// the account lookup. The helper goes past the web pages and books through the repository, so that
// the test starts from an invoice that is already booked.
struct Kontierung : Buchhaltung {
  int64_t gebucht(int64_t betrieb, const std::string& nr) {
    auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(db, srv->UploadsDir);
    // The payable account is set before Book runs, so that the business already has 1600 when the
    // invoice is posted.
    db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {konto("1600"), betrieb});
    betriebe::eingang::IncomingInvoiceInput in;
    in.VendorName = "Lieferant KG";
    in.InvoiceNumber = nr;
    in.InvoiceDate = "2026-03-10";
    in.TotalNet = 100;
    in.TotalTax = 19;
    in.TotalGross = 119;
    // The expense starts on 4980; the test later moves it to 4930.
    in.ExpenseAccountID = konto("4980");
    const int64_t id = repo.insertRaw(betrieb, in);
    repo.Book(id, 0);
    return id;
  }
};

TEST(Kontierung, KorrekturVonDerRechnungsseite) {
  Kontierung u;
  const int64_t id = u.gebucht(u.a, "KO-1");
  const std::string seite = "/betriebe/incoming/" + std::to_string(id);
  auto ansicht = u.chef.get(seite);
  ASSERT_EQ(ansicht.status, 200);
  EXPECT_NE(ansicht.body.find("Kontierung korrigieren"), std::string::npos);
  EXPECT_NE(ansicht.body.find("4980"), std::string::npos);

  const std::string alt = std::to_string(u.konto("4980")), neu = std::to_string(u.konto("4930"));
  // "kurz" has four characters, one below the minimum. The refusal leads back to the anchor of the
  // correction form and its text arrives as flash.
  auto kurz = u.chef.postForm(seite + "/kontierung-korrigieren",
                              formular({{"alt_konto_id", alt}, {"neu_konto_id", neu}, {"grund", "kurz"}}));
  EXPECT_EQ(kurz.location(), seite + "#kontierung-korrektur");
  EXPECT_EQ(flash(u.chef), "error: Korrektur nicht gespeichert: Bitte die Korrektur begründen (mindestens 5 Zeichen) – "
                           "die Begründung steht im Korrekturprotokoll.");
  // The same fields with a long enough reason, but sent with post instead of postForm: the 403
  // therefore does not come from the reason.
  EXPECT_EQ(u.chef.post(seite + "/kontierung-korrigieren",
                        formular({{"alt_konto_id", alt}, {"neu_konto_id", neu}, {"grund", "falsches Konto"}}))
                .status,
            403);
  // The restricted user tries an invoice of the other business. The reason is long enough here
  // too, so the refusal is one of access.
  const int64_t fremd = u.gebucht(u.b, "KO-2");
  EXPECT_EQ(u.eigen.postForm("/betriebe/incoming/" + std::to_string(fremd) + "/kontierung-korrigieren",
                             formular({{"alt_konto_id", alt}, {"neu_konto_id", neu}, {"grund", "falsches Konto"}}))
                .status,
            403);
  // This counts the whole table and so must stand before the successful correction: none of the
  // three refused attempts may have left a row.
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `booking_corrections`").get<int64_t>(0), 0);

  // The blanks around the reason are part of the test: the audit entry below has to hold it
  // without them.
  auto gut = u.chef.postForm(seite + "/kontierung-korrigieren",
                             formular({{"alt_konto_id", alt}, {"neu_konto_id", neu}, {"grund", " Bürobedarf statt Ware "}}));
  EXPECT_EQ(gut.location(), seite + "#kontierungskorrekturen");
  EXPECT_EQ(flash(u.chef), "success: Kontierung korrigiert – Rechnung und zugehörige Buchungen sind geändert. "
                           "Ursprünglicher Inhalt, Begründung und Zeitpunkt stehen im Korrekturprotokoll.");
  auto audit = u.db.queryRow("SELECT `new_values` FROM `audit_log` WHERE `action` = 'correct' AND `entity_type` = "
                             "'incoming_invoice' AND `entity_id` = ?",
                             {std::to_string(id)});
  EXPECT_NE(audit.get<std::string>(0).find("\"grund\":\"Bürobedarf statt Ware\""), std::string::npos)
      << audit.get<std::string>(0);
  auto danach = u.chef.get(seite);
  EXPECT_NE(danach.body.find("id=\"kontierungskorrekturen\""), std::string::npos);
  EXPECT_NE(danach.body.find("unverändert"), std::string::npos);
  EXPECT_NE(danach.body.find("Bürobedarf statt Ware"), std::string::npos);
}

}  // namespace
}  // namespace kh::web::kontierungseite
