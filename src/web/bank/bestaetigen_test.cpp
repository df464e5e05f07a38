#include <gtest/gtest.h>

#include "betriebe/stamm/zugriff.h"
#include "web/bank/bank_testbasis.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web::banktest {
namespace {

using testbasis::BelegBasis;

struct Bestaetigen : BelegBasis {
  int64_t haus = 0, zweit = 0, lauf = 0, bank = 0;
  Browser eigen{*this};
  Bestaetigen() {
    buchhaltung();
    haus = konto("Hausbank", "DE89370400440532013000", "1201");
    zweit = konto("Tagesgeld", "DE02500105170137075030", "1202");
    bank = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1201'");
    lauf = db.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, `imported_at`) VALUES "
                   "(?, 'camt053', 'maerz.xml', '2026-03-05 09:00:00')",
                   {haus})
               .lastInsertId;
    const int64_t e = benutzer("eigen", R"({"*":true})");
    betriebe::SetUserBetriebIDs(db, e, {a});
    EXPECT_EQ(eigen.anmelden("eigen").status, 303);
  }
  int64_t konto(const std::string& name, const std::string& iban, const std::string& nr) {
    auto r = chef.postForm("/finance/bank-accounts/new", formular({{"name", name}, {"account_holder", "Holzwurm"},
                                                                   {"iban", iban}, {"chart_account_number", nr}}));
    EXPECT_EQ(r.status, 303) << r.body;
    return zahl("SELECT `id` FROM `bank_accounts` WHERE `name` = ?", {name});
  }
  // A final invoice of 100.00 net at 19 % of the business.
  int64_t rechnung(const std::string& nummer, int64_t betrieb, double netto = 100) {
    const int64_t id = entwurf("invoice", {{"Regal", 1, netto, "", "", 19}}, betrieb,
                               betrieb == a ? kunde : neuerKunde({.betrieb = betrieb}));
    nummerieren(id, nummer, true, "2026-03-16");
    return id;
  }
  int64_t zeile(double betrag, const std::string& zweck) {
    return db
        .exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `debtor_name`, "
              "`creditor_name`, `reference`, `end_to_end_id`, `status`) VALUES (?, '2026-03-04', ?, 'Müller & Söhne KG', "
              "'Holzwurm', ?, 'E2E-1', 'new')",
              {lauf, betrag, zweck})
        .lastInsertId;
  }
  Antwort bestaetigen(Browser& b, int64_t zeileID, const std::string& kind, int64_t ziel) {
    return b.postForm("/finance/bank-import/transactions/" + std::to_string(zeileID) + "/confirm-match",
                      formular({{"kind", kind}, {"target_id", std::to_string(ziel)}, {"import_id", std::to_string(lauf)}}));
  }
  std::string status(int64_t id) {
    return wert("SELECT `status` FROM `bank_import_transactions` WHERE `id` = ?", {id});
  }
  double bankSaldo() {
    return db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE -`amount` END), 0) "
                       "FROM `bookings` WHERE (`debit_account_id` = ? OR `credit_account_id` = ?) AND "
                       "COALESCE(`is_cancelled`, 0) = 0",
                       {bank, bank, bank})
        .get<double>(0);
  }
  int64_t buchungen() { return zahl("SELECT COUNT(*) FROM `bookings`"); }
};

TEST(BankBestaetigen, RechnungWirdBezahltUndZeileGebucht) {
  Bestaetigen u;
  const int64_t re = u.rechnung("RE-1001", u.a);
  const int64_t z = u.zeile(119, "RE-1001");
  auto r = u.bestaetigen(u.chef, z, "receivable", re);
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.location(), "/finance/bank-import/" + std::to_string(u.lauf));
  EXPECT_EQ(u.status(z), "booked");
  EXPECT_EQ(u.feld(re, "status"), "paid");
  EXPECT_DOUBLE_EQ(u.bankSaldo(), 119.0);
  EXPECT_EQ(u.wert("SELECT `match_type` FROM `bank_import_transactions` WHERE `id` = ?", {z}), "auto_betriebe_invoice");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'payment_bank_import'"), 1);

  // A second confirmation of the same line books nothing.
  const int64_t vorher = u.buchungen();
  const int64_t re2 = u.rechnung("RE-1002", u.a);
  r = u.bestaetigen(u.chef, z, "receivable", re2);
  EXPECT_TRUE(enthaelt(r.location(), "error=Diese+Position+ist+bereits+gebucht")) << r.location();
  EXPECT_EQ(u.buchungen(), vorher);
  EXPECT_EQ(u.feld(re2, "status"), "open");
}

TEST(BankBestaetigen, VerweigerungenBuchenNichts) {
  Bestaetigen u;
  const int64_t eigene = u.rechnung("RE-2001", u.a);
  const int64_t fremde = u.rechnung("RE-9001", u.fremd);
  const int64_t bezahlt = u.rechnung("RE-2002", u.a);
  u.db.exec("UPDATE `documents` SET `paid_amount` = 119, `status` = 'paid' WHERE `id` = ?", {bezahlt});
  const int64_t z = u.zeile(119, "RE-9001");
  const int64_t zuViel = u.zeile(150, "RE-2001");
  struct Fall {
    Browser* b;
    int64_t zeile;
    std::string kind;
    int64_t ziel;
    std::string fehler;
  } faelle[] = {
      {&u.eigen, z, "receivable", fremde, "keine+Berechtigung+f%C3%BCr+den+Betrieb+dieses+Belegs"},
      {&u.eigen, z, "outgoing_credit", fremde, "keine+Berechtigung+f%C3%BCr+den+Betrieb+dieses+Belegs"},
      {&u.chef, z, "receivable", bezahlt, "ist+bereits+vollst%C3%A4ndig+bezahlt"},
      {&u.chef, zuViel, "receivable", eigene, "%C3%BCbersteigt+den+offenen+Betrag"},
      {&u.chef, z, "quatsch", eigene, "ung%C3%BCltige+Zuordnungsart"},
      {&u.chef, z, "", eigene, "ung%C3%BCltige+Zuordnungsart"},
      {&u.chef, z, "receivable", 99999, "error="},
      {&u.chef, z, "internal_transfer", 99999, "Gegenkonto"},
  };
  const int64_t vorher = u.buchungen();
  for (const auto& f : faelle) {
    auto r = u.bestaetigen(*f.b, f.zeile, f.kind, f.ziel);
    EXPECT_EQ(r.status, 303) << f.kind;
    EXPECT_TRUE(enthaelt(r.location(), f.fehler)) << f.kind << ": " << r.location();
  }
  EXPECT_EQ(u.buchungen(), vorher);
  EXPECT_EQ(u.status(z), "new");
  EXPECT_EQ(u.feld(fremde, "status"), "open");
  // The restricted user may book the own business's invoice.
  auto r = u.bestaetigen(u.eigen, u.zeile(119, "RE-2001"), "receivable", eigene);
  EXPECT_EQ(r.location(), "/finance/bank-import/" + std::to_string(u.lauf));
  EXPECT_EQ(u.bestaetigen(u.chef, 99999, "receivable", eigene).status, 404);
  EXPECT_EQ(u.chef.post("/finance/bank-import/transactions/" + std::to_string(z) + "/confirm-match", "kind=receivable")
                .status,
            403);
}

TEST(BankBestaetigen, TeilzahlungUndUmbuchungZwischenEigenenKonten) {
  Bestaetigen u;
  const int64_t re = u.rechnung("RE-3001", u.a);
  const int64_t z = u.zeile(50, "RE-3001 Teil");
  ASSERT_EQ(u.bestaetigen(u.chef, z, "receivable", re).status, 303);
  EXPECT_EQ(u.feld(re, "status"), "partially_paid");

  const int64_t raus = u.zeile(-250, "Auf Tagesgeld");
  auto r = u.chef.postForm("/finance/bank-import/transactions/" + std::to_string(raus) + "/confirm-match",
                           formular({{"kind", "internal_transfer"}, {"target_id", std::to_string(u.zweit)},
                                     {"import_id", std::to_string(u.lauf)}, {"return_to", "https://evil.example/"}}));
  EXPECT_EQ(r.location(), "/finance/bank-import/" + std::to_string(u.lauf));
  const int64_t tagesgeld = u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1202'");
  auto b = u.db.queryRow("SELECT `debit_account_id`, `credit_account_id`, `amount` FROM `bookings` WHERE `id` = "
                         "(SELECT `booking_id` FROM `bank_import_transactions` WHERE `id` = ?)",
                         {raus});
  EXPECT_EQ(b.get<int64_t>(0), tagesgeld);
  EXPECT_EQ(b.get<int64_t>(1), u.bank);
  EXPECT_DOUBLE_EQ(b.get<double>(2), 250.0);
  EXPECT_DOUBLE_EQ(u.bankSaldo(), -200.0);

  // A page script gets JSON.
  const int64_t z2 = u.zeile(69, "RE-3001 Rest");
  auto j = u.chef.anfrage("POST", "/finance/bank-import/transactions/" + std::to_string(z2) + "/confirm-match",
                          "csrf_token=" + u.chef.cookies[auth::kCSRFCookie] + "&kind=receivable&target_id=" +
                              std::to_string(re),
                          {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(j.status, 200);
  EXPECT_TRUE(enthaelt(j.body, "\"ok\":true")) << j.body;
  EXPECT_TRUE(enthaelt(j.body, "Verbucht."));
  EXPECT_EQ(u.feld(re, "status"), "paid");
}

TEST(BankBestaetigen, VorschlagNurAusEigenenBetrieben) {
  Bestaetigen u;
  const int64_t eigene = u.rechnung("RE-4001", u.a);
  u.rechnung("RE-9901", u.fremd);
  u.zeile(119, "Rechnung RE-4001 <img src=x onerror=alert(1)>");
  u.zeile(119, "Rechnung RE-9901");
  auto s = u.eigen.get("/finance/bank-import");
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "Rechnung RE-4001"));
  EXPECT_TRUE(enthaelt(s.body, "name=\"target_id\" value=\"" + std::to_string(eigene) + "\""));
  EXPECT_FALSE(enthaelt(s.body, "<img src=x"));
  // The other business's invoice is offered to nobody who may not book it.
  EXPECT_FALSE(enthaelt(s.body, "Rechnung RE-9901 –"));
  s = u.chef.get("/finance/bank-import/" + std::to_string(u.lauf));
  EXPECT_TRUE(enthaelt(s.body, "Rechnung RE-9901 –"));
  EXPECT_TRUE(enthaelt(s.body, "Rechnung RE-4001 –"));
  s = u.eigen.get("/finance/bank-import/" + std::to_string(u.lauf));
  EXPECT_FALSE(enthaelt(s.body, "Rechnung RE-9901 –"));
  EXPECT_TRUE(enthaelt(s.body, "<option value=\"" + std::to_string(eigene) + "\">RE-4001 – "));
  EXPECT_FALSE(enthaelt(s.body, ">RE-9901 – "));  // neither proposed nor offered for linking
}

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

TEST(BankBestaetigen, ZuordenbareRechnungenBuchen) {
  Bestaetigen u;
  const int64_t eins = u.rechnung("RE-5001", u.a);
  const int64_t zwei = u.rechnung("RE-5002", u.a);
  const int64_t fremde = u.rechnung("RE-9501", u.fremd);
  const int64_t a = u.zeile(119, "Zahlung RE-5001");
  const int64_t b = u.zeile(119, "Zahlung RE-5002");
  const int64_t c = u.zeile(119, "Zahlung RE-9501");
  const int64_t d = u.zeile(77.77, "ohne Bezug");
  auto r = u.eigen.postForm("/finance/bank-import/book-proposals", formular({{"back_tab", "incoming"}}));
  ASSERT_EQ(r.status, 303);
  EXPECT_TRUE(r.location().starts_with("/finance/bank-import?tab=incoming&success=2+Position")) << r.location();
  EXPECT_EQ(u.status(a), "booked");
  EXPECT_EQ(u.status(b), "booked");
  EXPECT_EQ(u.status(c), "new");  // the other business's invoice is not the user's to book
  EXPECT_EQ(u.status(d), "new");
  EXPECT_EQ(u.feld(eins, "status"), "paid");
  EXPECT_EQ(u.feld(zwei, "status"), "paid");
  EXPECT_EQ(u.feld(fremde, "status"), "open");
  EXPECT_DOUBLE_EQ(u.bankSaldo(), 238.0);
  r = u.eigen.postForm("/finance/bank-import/book-proposals", formular({{"back_tab", "incoming"}}));
  EXPECT_TRUE(enthaelt(r.location(), "info=Keine+Position+gefunden")) << r.location();
}

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

TEST(BankSammelzahlung, EineZeileFuerMehrereRechnungen) {
  Bestaetigen u;
  // Gross 119.00, 178.50 and 95.20.
  const int64_t r1 = u.rechnung("RE-6001", u.a), r2 = u.rechnung("RE-6002", u.a, 150), r3 = u.rechnung("RE-6003", u.a, 80);
  const int64_t fremd = u.rechnung("RE-6901", u.fremd, 50);
  auto verknuepfen = [&](Browser& b, int64_t zeile, std::vector<int64_t> ziele, const std::string& art = "") {
    std::vector<std::pair<std::string, std::string>> f{{"tx_id", std::to_string(zeile)}, {"_ajax", "1"}, {"doc_kind", art}};
    for (int64_t z : ziele) f.emplace_back("target_ids[]", std::to_string(z));
    return b.postForm("/finance/bank-import/transactions/link-multiple", formular(f));
  };
  const int64_t z = u.zeile(300, "Sammelüberweisung");
  // The other business's invoice stops the whole request.
  auto a = verknuepfen(u.eigen, z, {r1, fremd});
  EXPECT_TRUE(enthaelt(a.body, "keine Berechtigung für den Betrieb dieses Belegs")) << a.body;
  a = verknuepfen(u.chef, z, {r1}, "offer");
  EXPECT_TRUE(enthaelt(a.body, "Ungültige Belegart.")) << a.body;
  a = verknuepfen(u.chef, z, {r1});
  EXPECT_TRUE(enthaelt(a.body, "Die gewählten Belege decken nur 119,00 € der Kontobewegung über 300,00 € ab. Der Rest "
                               "von 181,00 €")) << a.body;
  EXPECT_EQ(u.feld(r1, "status"), "open");  // nothing booked
  a = verknuepfen(u.chef, z, {r1, r1, r2, r3});
  EXPECT_TRUE(enthaelt(a.body, "\"ok\":true")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Position wurde mit 3 Belegen verknüpft und verbucht."));
  EXPECT_EQ(u.feld(r1, "status"), "paid");
  EXPECT_EQ(u.feld(r2, "status"), "paid");
  EXPECT_EQ(u.feld(r3, "status"), "partially_paid");
  EXPECT_EQ(u.wert("SELECT `match_type` FROM `bank_import_transactions` WHERE `id` = ?", {z}), "manual_link_multi");
  EXPECT_DOUBLE_EQ(u.bankSaldo(), 300.0);
  a = verknuepfen(u.chef, z, {r3});
  EXPECT_TRUE(enthaelt(a.body, "bereits gebucht")) << a.body;
  a = verknuepfen(u.chef, u.zeile(10, "x"), {r1, r2});
  EXPECT_TRUE(enthaelt(a.body, "Keiner der gewählten Belege hatte noch einen offenen Betrag.")) << a.body;
}

}  // namespace
}  // namespace kh::web::banktest
