// Final invoices that deduct a down payment and grant 2 % cash discount in
// ten days: the bank doors take the discount on the amount due (9.520,00 of
// 11.900,00), one line for one invoice and one line for two, inside the
// term; after it the same line is a part payment. Checked against the
// ledger's postings, on SQLite and on MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/eingang/eingang.h"
#include "finance/bankimport/offene_posten.h"
#include "fmtde/fmtde.h"
#include "web/bank/bestaetigen_testbasis.h"
#include "finance/offene_betraege.h"
#include "finance/ausgang_offen.h"

namespace kh::web::banktest {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::datenbankName;

int64_t skCent(double x) { return std::llround(x * 100.0); }

struct SkontoBank : Bestaetigen {
  int64_t forderung = 0;
  explicit SkontoBank(const testutil::MariaDBServer* m) : Bestaetigen(m) {
    forderung = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1400'");
  }
  // Down payment 2.000,00 net (2.380,00) paid; final invoice 10.000,00 net
  // (11.900,00) of 2026-03-16 deducting it, 2 % within 10 days.
  int64_t schlussrechnung() {
    const auto belege = repo();
    betriebe::DocumentInput in;
    in.DocumentDate = "2026-03-02";
    in.DueDate = "2026-03-20";
    const int64_t dp = entwurf("invoice", {{"Anzahlung", 1, 2000, "", "", 19}}, a, kunde, in);
    betriebe::RechnungsartSetzen(belege, dp, "down_payment");
    belege.Finalize(dp, chefID);
    belege.RecordPayment(dp, "2026-03-05", 2380, bank, chefID);
    in.DocumentDate = "2026-03-16";
    in.DueDate = "2026-04-15";
    in.SkontoPct = 2;
    in.SkontoDays = 10;
    const int64_t id = entwurf("invoice", {{"Ausbau", 1, 10000, "", "", 19}}, a, kunde, in);
    betriebe::DeductDownPayments(belege, id, {dp});
    belege.Finalize(id, chefID);
    return id;
  }
  // The cash discount the ledger holds for the invoice: net and VAT.
  std::pair<int64_t, int64_t> skonto(int64_t id) {
    const auto r = db.queryRow(
        "SELECT COALESCE(SUM(CASE WHEN COALESCE(b.`is_vat_booking`, 0) = 0 THEN b.`amount` END), 0), "
        "COALESCE(SUM(CASE WHEN b.`is_vat_booking` = 1 THEN b.`amount` END), 0) FROM `bookings` b JOIN `documents` d "
        "ON d.`document_number` = b.`reference` WHERE b.`source_type` = 'invoice_skonto' AND d.`id` = ?",
        {id});
    return {skCent(r.get<double>(0)), skCent(r.get<double>(1))};
  }
};

using SkontoAmFaelligen = AufBeidenDatenbanken<SkontoBank>;

TEST_P(SkontoAmFaelligen, JedeBanktuer) {
  SkontoBank& s = stand();
  struct Fall {
    std::string name, datum;
    bool sammel;
    // per invoice: status, discount net and VAT in cents
    std::string status;
    int64_t netto, ust;
  };
  const std::vector<Fall> faelle = {
      {"eine Zeile, in der Frist", "2026-03-26", false, "paid", 16000, 3040},
      {"eine Zeile, nach der Frist", "2026-03-27", false, "partially_paid", 0, 0},
      {"Sammelzahlung, in der Frist", "2026-03-26", true, "paid", 16000, 3040},
      {"Sammelzahlung, nach der Frist", "2026-03-27", true, "partially_paid", 0, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const double f0 = s.saldo(s.forderung);
    std::vector<int64_t> ids{s.schlussrechnung()};
    if (f.sammel) ids.push_back(s.schlussrechnung());
    // What the bank proposals offer: the discount on the amount due.
    bool angeboten = false;
    for (const auto& r : s.srv->OpenItems->Receivables(s.a, {}).first)
      if (r.DocumentID == ids[0]) {
        angeboten = true;
        EXPECT_EQ(skCent(finance::SkontoBetrag(r).Abzug), 19040);
        EXPECT_EQ(skCent(finance::SkontoBetrag(r).Faellig), 932960);
      }
    EXPECT_TRUE(angeboten);
    const int64_t z = s.zeile(9329.60 * double(ids.size()), "Rechnungen", "", f.datum);
    if (f.sammel) {
      std::vector<std::pair<std::string, std::string>> form{{"tx_id", std::to_string(z)}, {"_ajax", "1"}};
      for (int64_t id : ids) form.emplace_back("target_ids[]", std::to_string(id));
      const Antwort a = s.chef.postForm("/finance/bank-import/transactions/link-multiple", formular(form));
      EXPECT_TRUE(enthaelt(a.body, "\"ok\":true")) << a.body;
    } else {
      s.bestaetigen(s.chef, z, "receivable", ids[0]);
    }
    EXPECT_EQ(s.status(z), "booked");
    // After the term the whole line goes to the open amounts in order: the
    // first invoice is paid, the last keeps the rest open.
    int64_t offen = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
      const bool letzte = i + 1 == ids.size();
      const betriebe::Document d = s.laden(ids[i]);
      EXPECT_EQ(d.Status, letzte || f.status == "paid" ? f.status : "paid") << i;
      const auto [netto, ust] = s.skonto(ids[i]);
      EXPECT_EQ(netto, f.netto) << i;
      EXPECT_EQ(ust, f.ust) << i;
      offen += skCent(d.TotalGross - d.PaidAmount);
    }
    EXPECT_EQ(offen, f.status == "paid" ? 0 : 19040 * int64_t(ids.size()));
    EXPECT_EQ(skCent(s.saldo(s.forderung) - f0), offen);
    // The figure each document keeps is what its bookings say.
    int64_t gehalten = 0;
    for (int64_t id : ids) gehalten += skCent(finance::AusgangOffen(s.db, id));
    EXPECT_EQ(gehalten, offen);
    for (const auto& a : finance::OffeneBetraegePruefen(s.db).Abweichungen) ADD_FAILURE() << a.Text();
  }
}

// Lines × documents: a line naming one, two or three of the finals, or
// none, with and without the discount, inside and outside the term, booked
// through each door. Each invoice is paid once, with its own discount where
// the line pays it; no money of a named invoice becomes revenue; the open
// items the lists show equal the ledger after every step.
TEST_P(SkontoAmFaelligen, ZeilenMalBelege) {
  SkontoBank& s = stand();
  const int64_t erloes = s.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '8400'");
  enum Tuer { Vorschlag, Sammel, Stapel, Automatik, Regellauf };
  struct Fall {
    std::string name;
    int anzahl;
    bool genannt, mitSkonto, inFrist;
    Tuer tuer;
    // nothing booked by the door (the line stays open)
    bool bleibtOffen;
  };
  const std::vector<Fall> faelle = {
      {"eine genannt, Skonto, Vorschlag", 1, true, true, true, Vorschlag, false},
      {"eine genannt, Skonto, Stapel", 1, true, true, true, Stapel, false},
      {"eine genannt, Skonto, Automatik", 1, true, true, true, Automatik, false},
      {"eine genannt, ohne Skonto, nach der Frist", 1, true, false, false, Vorschlag, false},
      {"zwei genannt, Skonto, Vorschlag", 2, true, true, true, Sammel, false},
      {"zwei genannt, Skonto, Stapel", 2, true, true, true, Stapel, false},
      {"zwei genannt, ohne Skonto, Stapel", 2, true, false, true, Stapel, false},
      {"zwei genannt, ohne Skonto, nach der Frist, Stapel", 2, true, false, false, Stapel, false},
      {"zwei genannt, Skonto, eine als Einzelzahlung", 2, true, true, true, Automatik, true},
      {"zwei genannt, Skonto nach der Frist, Stapel", 2, true, true, false, Stapel, true},
      {"zwei genannt, Skonto, Regel des Zahlers", 2, true, true, true, Regellauf, true},
      {"drei genannt, Skonto, Vorschlag", 3, true, true, true, Sammel, false},
      {"drei genannt, Skonto, Stapel", 3, true, true, true, Stapel, false},
      {"zwei ohne Namen, Skonto, Vorschlag", 2, false, true, true, Sammel, false},
      {"zwei ohne Namen, ohne Skonto, Vorschlag", 2, false, false, true, Sammel, false},
      {"zwei ohne Namen, Skonto, Stapel", 2, false, true, true, Stapel, true},
      // A released rule of the payer books none of what matches open
      // invoices: one at its discount, two or three that make up the line.
      {"eine ohne Namen, Skonto, Regel des Zahlers", 1, false, true, true, Regellauf, true},
      {"zwei ohne Namen, Skonto, Regel des Zahlers", 2, false, true, true, Regellauf, true},
      {"zwei ohne Namen, ohne Skonto, Regel des Zahlers", 2, false, false, true, Regellauf, true},
      {"drei ohne Namen, Skonto, Regel des Zahlers", 3, false, true, true, Regellauf, true},
  };
  auto sammeln = [&](int64_t z, const std::vector<int64_t>& ids) {
    std::vector<std::pair<std::string, std::string>> form{{"tx_id", std::to_string(z)}, {"_ajax", "1"}};
    for (int64_t id : ids) form.emplace_back("target_ids[]", std::to_string(id));
    return s.chef.postForm("/finance/bank-import/transactions/link-multiple", formular(form));
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const double f0 = s.saldo(s.forderung);
    std::vector<int64_t> ids;
    std::string zweck = f.genannt ? "Zahlung" : "Sammelüberweisung Holzbau";
    for (int i = 0; i < f.anzahl; ++i) {
      ids.push_back(s.schlussrechnung());
      if (f.genannt) zweck += " " + s.laden(ids.back()).DocumentNumber;
    }
    const double e0 = s.saldo(erloes);
    const double je = f.mitSkonto ? 9329.60 : 9520.00;
    // each line its own (same amount, day and payer as another is not new)
    const int64_t z = s.zeile(je * f.anzahl, zweck, "E2E-Z" + std::to_string(&f - faelle.data()), f.inFrist ? "2026-03-26" : "2026-03-27");
    // The page: several invoices are one collective payment, never one
    // invoice with the rest as revenue.
    const Antwort seite = s.chef.get("/finance/bank-import?tab=incoming");
    ASSERT_EQ(seite.status, 200);
    EXPECT_FALSE(enthaelt(seite.body, "der Mehrbetrag wird als Umsatzerlös gebucht"));
    const bool passt = !(f.mitSkonto && !f.inFrist);  // the line pays what the invoices ask
    if (f.anzahl > 1 && passt) {
      EXPECT_TRUE(enthaelt(seite.body, "Sammelzahlung erkannt:")) << seite.body.substr(std::min(seite.body.size(), seite.body.find("data-id=\"" + std::to_string(z) + "\"")), 6000);
      EXPECT_TRUE(enthaelt(seite.body, std::to_string(f.anzahl) + " Rechnungen ergeben zusammen " +
                                           fmtde::Num(je * f.anzahl, 2) + " €"))
          ;
      for (int64_t id : ids)
        EXPECT_TRUE(enthaelt(seite.body, "name=\"target_ids[]\" value=\"" + std::to_string(id) + "\" checked"));
    }
    switch (f.tuer) {
      case Vorschlag: {
        const Antwort a = s.bestaetigen(s.chef, z, "receivable", ids[0]);
        EXPECT_EQ(a.status, 303) << a.body;
        break;
      }
      case Sammel:
        EXPECT_TRUE(enthaelt(sammeln(z, ids).body, "\"ok\":true"));
        break;
      case Stapel:
        s.chef.postForm("/finance/bank-import/book-proposals", formular({{"back_tab", "incoming"}}));
        break;
      case Automatik: {
        const Antwort a = s.chef.postForm(
            "/finance/bank-import/quick",
            formular({{"quick_action", "proposal_auto"}, {"tx_id", std::to_string(z)}, {"_ajax", "1"},
                      {"proposal_kind", "receivable"}, {"proposal_id", std::to_string(ids[0])}}));
        if (f.bleibtOffen) EXPECT_TRUE(enthaelt(a.body, "nennt weitere offene Rechnungen")) << a.body;
        break;
      }
      case Regellauf: {
        // A released rule for the payer would book the line as revenue.
        s.db.exec("INSERT INTO `bank_import_rules` (`label`, `match_name`, `direction`, `credit_account_id`, "
                  "`is_active`, `auto_book`, `hit_count`, `betrieb_id`) VALUES ('Müller', 'MÜLLER & SÖHNE KG', "
                  "'credit', ?, 1, 1, 3, ?)",
                  {erloes, s.a});
        const Antwort a = s.chef.postForm("/finance/bank-import/auto-book", formular({}));
        EXPECT_EQ(a.status, 303);
        s.db.exec("DELETE FROM `bank_import_rules`");
        break;
      }
    }
    EXPECT_EQ(s.status(z), f.bleibtOffen ? "new" : "booked");
    EXPECT_EQ(skCent(s.saldo(erloes) - e0), 0);  // no revenue from the line
    // Lists and ledger agree, whatever the door did.
    auto offenImLedger = [&] { return skCent(s.saldo(s.forderung) - f0); };
    auto offenInListe = [&] {
      int64_t summe = 0;
      for (const auto& r : s.srv->OpenItems->Receivables(s.a, {}).first)
        if (std::find(ids.begin(), ids.end(), r.DocumentID) != ids.end()) summe += skCent(r.OpenAmount);
      return summe;
    };
    EXPECT_EQ(offenInListe(), offenImLedger());
    if (f.bleibtOffen) {
      EXPECT_EQ(offenImLedger(), 952000 * f.anzahl);
      // By hand as the collective payment it is: settled like the others.
      EXPECT_TRUE(enthaelt(sammeln(z, ids).body, "\"ok\":true"));
      EXPECT_EQ(s.status(z), "booked");
    }
    const bool skonto = f.mitSkonto && f.inFrist;
    for (int64_t id : ids) {
      // Outside the term the discounted amount leaves the rest on the last.
      EXPECT_EQ(s.laden(id).Status, passt || id != ids.back() ? "paid" : "partially_paid") << id;
      const auto [netto, ust] = s.skonto(id);
      EXPECT_EQ(netto, skonto ? 16000 : 0) << id;
      EXPECT_EQ(ust, skonto ? 3040 : 0) << id;
      EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ? AND `method` <> 'skonto'", {id}), 1)
          << id;
    }
    EXPECT_EQ(offenImLedger(), f.mitSkonto && !f.inFrist ? 19040 * f.anzahl : 0);
    EXPECT_EQ(offenInListe(), offenImLedger());
    EXPECT_EQ(skCent(s.saldo(erloes) - e0), 0);
  }
}

// The recipient's side: one line paying two booked supplier invoices that
// it names, each 1.190,00 with 2 % in ten days. Within the term each is
// paid less its own discount; after it the full amounts settle them.
TEST_P(SkontoAmFaelligen, EingangSammelzahlungJeRechnungSkonto) {
  SkontoBank& s = stand();
  const auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.db, "");
  struct Fall {
    std::string name;
    bool inFrist, stapel;
  };
  const std::vector<Fall> faelle = {
      {"in der Frist, Vorschlag", true, false},
      {"in der Frist, Stapel", true, true},
      {"nach der Frist, Stapel", false, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    std::vector<int64_t> ids;
    std::string zweck = "Zahlung";
    for (int i = 0; i < 2; ++i) {
      const std::string nr = "LR-" + std::to_string(&f - faelle.data()) + "-" + std::to_string(i);
      ids.push_back(s.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `source_format`, `vendor_name`, "
                              "`invoice_number`, `invoice_date`, `total_net`, `total_tax`, `total_gross`, "
                              "`paid_amount`, `status`, `currency`, `skonto_pct`, `skonto_days`, "
                              "`main_db_expense_account_id`) VALUES (?, 'manual', 'Sägewerk Nord', ?, '2026-03-16', "
                              "1000, 190, 1190, 0, 'new', 'EUR', 2, 10, ?)",
                              {s.a, nr, s.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '3400'")})
                        .lastInsertId);
      repo.Book(ids.back(), 1);
      zweck += " " + nr;
    }
    const double bank0 = s.bankSaldo();
    const double je = f.inFrist ? 1166.20 : 1190.00;
    const int64_t z = s.zeile(-2 * je, zweck, "E2E-E" + std::to_string(&f - faelle.data()),
                              f.inFrist ? "2026-03-26" : "2026-03-27");
    const Antwort seite = s.chef.get("/finance/bank-import?tab=outgoing");
    EXPECT_TRUE(enthaelt(seite.body, "Sammelzahlung erkannt:"));
    EXPECT_TRUE(enthaelt(seite.body, "2 Rechnungen ergeben zusammen " + fmtde::Num(2 * je, 2) + " €"));
    if (f.stapel) {
      s.chef.postForm("/finance/bank-import/book-proposals", formular({{"back_tab", "outgoing"}}));
    } else {
      std::vector<std::pair<std::string, std::string>> form{
          {"tx_id", std::to_string(z)}, {"_ajax", "1"}, {"doc_kind", "incoming_invoice"}};
      for (int64_t id : ids) form.emplace_back("target_ids[]", std::to_string(id));
      const Antwort a = s.chef.postForm("/finance/bank-import/transactions/link-multiple", formular(form));
      EXPECT_TRUE(enthaelt(a.body, "\"ok\":true")) << a.body;
    }
    EXPECT_EQ(s.status(z), "booked");
    EXPECT_EQ(skCent(s.bankSaldo() - bank0), -skCent(2 * je));
    for (int64_t id : ids) {
      EXPECT_EQ(s.wert("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {id}), "paid") << id;
      EXPECT_EQ(skCent(s.db.queryRow("SELECT COALESCE(`skonto_amount`, 0) FROM `incoming_invoices` WHERE `id` = ?", {id})
                           .get<double>(0)),
                f.inFrist ? 2380 : 0)
          << id;
    }
    // Nothing of them left among the open items.
    for (const auto& l : s.srv->OpenItems->OffeneEingangsrechnungen(s.a))
      EXPECT_TRUE(std::find(ids.begin(), ids.end(), l.InvoiceID) == ids.end()) << l.InvoiceNumber;
  }
}

// What a line names is those invoices' money, whichever door meets it:
// linked to only some of them, the rest is no revenue; a payment recorded
// by hand for another invoice of the same amount is not the line's; an
// unattended run books no surplus beyond a named invoice.
TEST_P(SkontoAmFaelligen, GenanntesGeldGehoertDenGenanntenRechnungen) {
  SkontoBank& s = stand();
  const int64_t erloes = s.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '8400'");
  const int64_t a = s.schlussrechnung(), b = s.schlussrechnung();
  const std::string na = s.laden(a).DocumentNumber, nb = s.laden(b).DocumentNumber;
  // Linked to one of the two it names.
  const int64_t z1 = s.zeile(19040, "Zahlung " + na + " " + nb, "E2E-G1", "2026-03-30");
  const Antwort teil = s.chef.postForm("/finance/bank-import/transactions/link-multiple",
                                       formular({{"tx_id", std::to_string(z1)}, {"_ajax", "1"},
                                                 {"target_ids[]", std::to_string(a)}}));
  EXPECT_TRUE(enthaelt(teil.body, "nennt weitere offene Rechnungen (" + nb + ")")) << teil.body;
  EXPECT_EQ(s.status(z1), "new");
  EXPECT_EQ(s.laden(a).Status, "open");

  // A third invoice of the line's amount, paid by hand by the same payer.
  const int64_t c = s.schlussrechnung();
  s.repo().RecordPayment(c, "2026-03-29", 9520, s.bank, s.chefID);
  betriebe::DocumentInput in;
  in.DocumentDate = "2026-03-16";
  const int64_t e = s.entwurf("invoice", {{"Treppe", 1, 4000, "", "", 19}}, s.a, s.kunde, in);
  const int64_t f = s.entwurf("invoice", {{"Geländer", 1, 4000, "", "", 19}}, s.a, s.kunde, in);
  s.repo().Finalize(e, s.chefID);
  s.repo().Finalize(f, s.chefID);
  const int64_t z2 =
      s.zeile(9520, "Zahlung " + s.laden(e).DocumentNumber + " " + s.laden(f).DocumentNumber, "E2E-G2", "2026-03-30");
  const std::string seite = s.chef.get("/finance/bank-import?tab=incoming").body;
  const std::string zeile = seite.substr(seite.find("data-id=\"" + std::to_string(z2) + "\""), 8000);
  EXPECT_FALSE(enthaelt(zeile.substr(0, zeile.find("data-id=\"", 10)), "Bereits als bezahlt erfasst")) << zeile;
  EXPECT_TRUE(enthaelt(zeile, "Sammelzahlung erkannt:"));
  const int64_t handBuchung =
      s.zahl("SELECT `main_db_source_id` FROM `payments` WHERE `document_id` = ? AND `method` <> 'skonto'", {c});
  const Antwort link = s.chef.postForm("/finance/bank-import/quick",
                                       formular({{"quick_action", "proposal_auto"}, {"tx_id", std::to_string(z2)},
                                                 {"_ajax", "1"}, {"proposal_kind", "paid_link"},
                                                 {"proposal_id", std::to_string(handBuchung)}}));
  EXPECT_TRUE(enthaelt(link.body, "nennt offene Belege")) << link.body;
  EXPECT_EQ(s.status(z2), "new");

  // One named invoice paid beyond what it asks: the unattended run leaves it.
  const int64_t d = s.schlussrechnung();
  const int64_t z3 = s.zeile(9600, "Zahlung " + s.laden(d).DocumentNumber, "E2E-G3", "2026-03-30");
  const Antwort stapel = s.chef.postForm("/finance/bank-import/book-proposals", formular({{"back_tab", "incoming"}}));
  EXPECT_TRUE(enthaelt(stapel.ziel(), "zahlen+mehr%2C+als+die+Rechnung+offen+hat")) << stapel.ziel();
  EXPECT_EQ(s.status(z3), "new");
  EXPECT_EQ(s.laden(d).Status, "open");
  // Money out that two open supplier invoices make up: a released rule of
  // the recipient books no expense of it.
  const int64_t aufwand = s.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '3400'");
  const auto eingang = betriebe::eingang::NeuesIncomingInvoiceRepository(s.db, "");
  for (const char* nr : {"LS-1", "LS-2"}) {
    const int64_t id = s.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `source_format`, `vendor_name`, "
                                 "`invoice_number`, `invoice_date`, `total_net`, `total_tax`, `total_gross`, "
                                 "`paid_amount`, `status`, `currency`, `main_db_expense_account_id`) VALUES (?, "
                                 "'manual', 'Holzwurm', ?, '2026-03-16', 1000, 190, 1190, 0, 'new', 'EUR', ?)",
                                 {s.a, nr, aufwand})
                             .lastInsertId;
    eingang.Book(id, 1);
  }
  const int64_t z4 = s.zeile(-2380, "Überweisung", "E2E-G4", "2026-03-30");
  // what matches no open document the same rule books
  const int64_t frei = s.zeile(-77.77, "Überweisung", "E2E-G5", "2026-03-30");
  s.db.exec("INSERT INTO `bank_import_rules` (`label`, `match_name`, `direction`, `debit_account_id`, `is_active`, "
            "`auto_book`, `hit_count`, `betrieb_id`) VALUES ('Holzwurm', 'holzwurm', 'debit', ?, 1, 1, 3, ?)",
            {aufwand, s.a});
  s.chef.postForm("/finance/bank-import/auto-book", formular({}));
  EXPECT_EQ(s.status(z4), "new");
  EXPECT_EQ(s.status(frei), "booked");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'bank_import' AND `debit_account_id` = ?",
                   {aufwand}),
            1);
  // No line's money became revenue.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'bank_import' AND `credit_account_id` = ?",
                   {erloes}),
            0);
  for (const auto& x : finance::OffeneBetraegePruefen(s.db).Abweichungen) ADD_FAILURE() << x.Text();
}

INSTANTIATE_TEST_SUITE_P(Beide, SkontoAmFaelligen, ::testing::Bool(), datenbankName);

}  // namespace
}  // namespace kh::web::banktest
