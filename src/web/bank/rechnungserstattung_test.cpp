// A final invoice smaller than its down payment owes the customer the
// difference: the refund through each door (the invoice page's form, a
// matched outgoing bank line, the SEPA transfer exported and its line
// matched) and taken back again (deleted, or the transfer returned), with receivable, bank, open amount and
// status as a hand calculation gives them after every step, on SQLite and
// on MariaDB.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <tuple>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/mahnwesen/dunning.h"
#include "finance/ausgang_offen.h"
#include "finance/bankimport/abgleich.h"
#include "finance/bankimport/offene_posten.h"
#include "finance/bankimport/offene_posten_seite.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "finance/sepa/sepa_queue.h"
#include "settings/settings.h"
#include "testutil/testutil.h"
#include "web/bank/bestaetigen_testbasis.h"
#include "finance/offene_betraege.h"
#include "finance/ausgang_offen.h"

namespace kh::web::banktest {
namespace {

int64_t reCent(double x) { return std::llround(x * 100.0); }

struct RechnungsErstattung : Bestaetigen {
  int64_t forderung = 0;
  explicit RechnungsErstattung(const testutil::MariaDBServer* m) : Bestaetigen(m) {
    forderung = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1400'");
  }
  // Down payment 1,000.00 net (1,190.00) paid; time and material 580.00
  // net (690.20) billed in the final invoice.
  int64_t schlussrechnung() {
    const auto belege = repo();
    betriebe::DocumentInput in;
    in.DueDate = "2026-03-20";
    const int64_t dp = entwurf("invoice", {{"Anzahlung", 1, 1000, "", "", 19}}, a, kunde, in);
    betriebe::RechnungsartSetzen(belege, dp, "down_payment");
    belege.Finalize(dp, chefID);
    belege.RecordPayment(dp, "2026-03-05", 1190, bank, chefID);
    in.DocumentDate = "2026-03-16";
    in.DueDate = "2026-03-30";
    const int64_t id = entwurf("invoice", {{"Zeit und Material", 1, 580, "", "", 19}}, a, kunde, in);
    betriebe::DeductDownPayments(belege, id, {dp});
    belege.Finalize(id, chefID);
    return id;
  }
  int64_t ausgang(double betrag, const std::string& e2e = "") { return zeile(betrag, "Erstattung", e2e, "2026-04-03"); }
  std::string stand() {
    std::string s;
    for (const char* t : {"bookings", "payments", "sepa_requests"})
      s += std::to_string(zahl(std::string("SELECT COUNT(*) FROM `") + t + "`")) + "|";
    return s;
  }
};

// Hand figures in cents since the case began (before its down payment):
// receivable, bank, open amount (negative: owed back), refund due, status.
struct ReStand {
  int64_t forderung, bank, offen, erstattbar;
  std::string status;
};

void pruefen(RechnungsErstattung& s, int64_t id, double f0, double b0, const ReStand& soll) {
  EXPECT_EQ(reCent(s.saldo(s.forderung) - f0), soll.forderung);
  EXPECT_EQ(reCent(s.bankSaldo() - b0), soll.bank);
  const betriebe::Document d = s.laden(id);
  EXPECT_EQ(reCent(d.TotalGross - d.PaidAmount), soll.offen);
  EXPECT_EQ(reCent(s.repo().OpenRefundAmount(id)), soll.erstattbar);
  EXPECT_EQ(d.Status, soll.status);
  // Every list shows the invoice at what its receivable holds for it, read
  // here from the bookings alone (the case's document is the only one that
  // moves 1400): Offene Posten with a refund due as such, the bank
  // proposals and the dunning proposal only while something is owed.
  const int64_t buch = reCent(s.saldo(s.forderung) - f0);
  finance::OffenePostenAbfrage q;
  q.Q = d.DocumentNumber;
  std::optional<int64_t> liste;
  for (const auto& o : finance::OffeneForderungenSeite(s.db, q).Rows)
    if (o.DocumentID == id) liste = reCent(o.OpenAmount);
  EXPECT_EQ(liste, buch == 0 ? std::nullopt : std::optional<int64_t>(buch)) << "Offene Posten";
  std::optional<int64_t> bankliste;
  for (const auto& o : s.srv->OpenItems->Receivables(s.a, {}).first)
    if (o.DocumentID == id) bankliste = reCent(o.OpenAmount);
  EXPECT_EQ(bankliste, buch > 0 ? std::optional<int64_t>(buch) : std::nullopt) << "Bankvorschläge";
  std::optional<int64_t> mahnung;
  for (const auto& c : betriebe::DunningRepository(s.db).Uebersicht(s.a))
    if (c.DocumentID == id) mahnung = reCent(c.OpenAmount);
  EXPECT_EQ(mahnung, buch > 0 ? std::optional<int64_t>(buch) : std::nullopt) << "Mahnvorschlag";
  const std::string seite = s.chef.get("/betriebe/invoices/" + std::to_string(id)).body;
  const std::string faellig = "Erstattung von " + fmtde::Money(-buch / 100.0) + " an den Kunden fällig";
  EXPECT_EQ(enthaelt(seite, faellig), buch < 0) << faellig;
  EXPECT_EQ(enthaelt(seite, "vollständig bezahlt"), buch == 0) << "Belegseite";
  // The figure each document keeps is what its bookings say.
  EXPECT_EQ(reCent(finance::AusgangOffen(s.db, id)), buch) << "gehaltener offener Betrag";
  for (const auto& a : finance::OffeneBetraegePruefen(s.db).Abweichungen) ADD_FAILURE() << a.Text();
}

const ReStand kFaellig{-49980, 119000, -49980, 49980, "paid"};
const ReStand kErstattet{0, 69020, 0, 0, "paid"};

int64_t letzteZahlung(RechnungsErstattung& s, int64_t id) {
  return s.zahl("SELECT MAX(`id`) FROM `payments` WHERE `document_id` = ?", {id});
}

// The page's SEPA refund form of the document, to the customer's account.
Antwort sepaVormerken(RechnungsErstattung& s, int64_t id) {
  return s.chef.postForm("/betriebe/invoices/" + std::to_string(id) + "/refund-sepa",
                         formular({{"refund_account_holder", "Müller & Söhne KG"},
                                   {"refund_iban", "DE02 1203 0000 0000 2020 51"},
                                   {"refund_bank_account_id", std::to_string(s.haus)}}));
}

// The page's refund form: a refund above what is due is refused, the due
// one recorded, and its deletion restores the refund due.
void perFormular(RechnungsErstattung& s) {
  const double f0 = s.saldo(s.forderung), b0 = s.bankSaldo();
  const int64_t id = s.schlussrechnung();
  pruefen(s, id, f0, b0, kFaellig);
  const std::string seite = "/betriebe/invoices/" + std::to_string(id);
  Antwort p = s.chef.get(seite);
  ASSERT_EQ(p.status, 200);
  EXPECT_TRUE(enthaelt(p.body, "Erstattung von 499,80 € an den Kunden fällig")) << p.body.substr(0, 300);
  EXPECT_TRUE(enthaelt(p.body, "id=\"beleg-status\">Erstattung fällig<")) << "nicht „bezahlt“";
  EXPECT_TRUE(enthaelt(p.body, "id=\"beleg-erstattung-form\""));
  EXPECT_TRUE(enthaelt(p.body, "id=\"beleg-erstattung-sepa\""));
  EXPECT_FALSE(enthaelt(p.body, "id=\"beleg-zahlung-form\""));
  // Nothing to dun.
  EXPECT_THROW(betriebe::DunningRepository(s.db).Preview(id), std::exception);
  // Among the open receivables as what it is: the ledger's receivable
  // holds the refund due, so the list and its total do too.
  const std::string op = s.chef.get("/finance/open-items?tab=receivables").body;
  EXPECT_TRUE(enthaelt(op, s.laden(id).DocumentNumber));
  EXPECT_TRUE(enthaelt(op, "-499,80")) << op.substr(0, 300);
  EXPECT_TRUE(enthaelt(op, "Erstattung fällig"));

  auto erstatten = [&](const std::string& betrag) {
    return s.chef.postForm(seite + "/payment", formular({{"erstattung", "1"}, {"payment_date", "2026-04-02"},
                                                        {"amount", betrag}, {"method", "bank_transfer"}}));
  };
  const std::string vorher = s.stand();
  Antwort z = erstatten("500,00");
  EXPECT_EQ(z.location(), seite);
  EXPECT_TRUE(enthaelt(z.ziel(), "error=Erstattung+fehlgeschlagen")) << z.ziel();
  EXPECT_EQ(s.stand(), vorher);
  pruefen(s, id, f0, b0, kFaellig);

  z = erstatten("499,80");
  EXPECT_TRUE(enthaelt(z.ziel(), "success=Erstattung+%C3%BCber+499%2C80+EUR+erfasst")) << z.ziel();
  pruefen(s, id, f0, b0, kErstattet);
  p = s.chef.get(seite);
  EXPECT_TRUE(enthaelt(p.body, "Zahlungen – vollständig bezahlt"));
  EXPECT_TRUE(enthaelt(p.body, "id=\"beleg-status\">bezahlt<"));
  EXPECT_FALSE(enthaelt(p.body, "id=\"beleg-erstattung-form\""));
  EXPECT_FALSE(enthaelt(p.body, "id=\"beleg-erstattung-sepa\""));

  EXPECT_EQ(s.chef.postForm("/betriebe/payments/" + std::to_string(letzteZahlung(s, id)) + "/delete", formular({}))
                .status,
            303);
  pruefen(s, id, f0, b0, kFaellig);
  EXPECT_TRUE(enthaelt(s.chef.get(seite).body, "id=\"beleg-erstattung-form\""));
}

// The outgoing transfer on the bank statement, matched by hand.
void perBankzeile(RechnungsErstattung& s) {
  const double f0 = s.saldo(s.forderung), b0 = s.bankSaldo();
  const int64_t id = s.schlussrechnung();
  bool angeboten = false;
  for (const auto& g : s.srv->OpenItems->OutgoingCredits(s.a))
    if (g.DocumentID == id) angeboten = reCent(g.OpenAmount) == 49980 && g.IstErstattung;
  EXPECT_TRUE(angeboten) << "die fällige Erstattung steht zur Zuordnung bereit";
  {
    // Proposed as what it is: the invoice's refund, not a credit note.
    finance::MatchKontext mk;
    mk.OutgoingCredits = s.srv->OpenItems->OutgoingCredits(s.a);
    const std::string nummer = s.laden(id).DocumentNumber;
    const auto v = finance::SuggestMatchKontext("Erstattung " + nummer, "", {}, -499.80, mk);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Kind, "outgoing_credit");
    EXPECT_EQ(finance::VorschlagBezeichnung(*v), "Erstattung");
  }
  const int64_t z = s.ausgang(-499.80);
  Antwort r = s.bestaetigen(s.chef, z, "outgoing_credit", id);
  EXPECT_EQ(r.location(), "/finance/bank-import/" + std::to_string(s.lauf)) << r.ziel();
  pruefen(s, id, f0, b0, kErstattet);
  EXPECT_EQ(s.wert("SELECT `status` FROM `bank_import_transactions` WHERE `id` = ?", {z}), "booked");
  for (const auto& g : s.srv->OpenItems->OutgoingCredits(s.a)) EXPECT_NE(g.DocumentID, id);
  // Taken back, the refund is due again and the line open.
  EXPECT_EQ(s.chef.postForm("/betriebe/payments/" + std::to_string(letzteZahlung(s, id)) + "/delete", formular({}))
                .status,
            303);
  pruefen(s, id, f0, b0, kFaellig);
  EXPECT_EQ(s.wert("SELECT `status` FROM `bank_import_transactions` WHERE `id` = ?", {z}), "new");
  // A second line above what is due books nothing.
  const std::string vorher = s.stand();
  s.bestaetigen(s.chef, s.ausgang(-500), "outgoing_credit", id);
  EXPECT_EQ(s.stand(), vorher);
  pruefen(s, id, f0, b0, kFaellig);
}

// A credit note of 119.00 made of the final invoice that owes 499.80 back:
// the page, the refund form, the bank proposal and the open items name
// 618.80, and one statement line of that amount books it, the invoice's
// part and the credit note's.
void gutschriftDazu(RechnungsErstattung& s) {
  const double f0 = s.saldo(s.forderung), b0 = s.bankSaldo();
  const int64_t id = s.schlussrechnung();
  const int64_t g = s.repo().CreateCreditNote(id, s.a, {}, "Kulanz", 119, 19, "2026-03-25", s.chefID);
  const ReStand faellig{-61880, 119000, -49980, 61880, "paid"};
  pruefen(s, id, f0, b0, faellig);
  const std::string seite = s.chef.get("/betriebe/invoices/" + std::to_string(id)).body;
  EXPECT_TRUE(enthaelt(seite, "value=\"618,80\"")) << "das Formular schlägt den fälligen Betrag vor";
  const std::string op = s.chef.get("/finance/open-items?tab=receivables").body;
  EXPECT_TRUE(enthaelt(op, "-618,80")) << op.substr(0, 300);
  std::map<int64_t, int64_t> angeboten;
  for (const auto& o : s.srv->OpenItems->OutgoingCredits(s.a)) angeboten[o.DocumentID] = reCent(o.OpenAmount);
  EXPECT_EQ(angeboten.count(g), 0u) << "die Gutschrift zählt mit der Rechnung";
  EXPECT_EQ(angeboten[id], 61880);
  {
    finance::MatchKontext mk;
    mk.OutgoingCredits = s.srv->OpenItems->OutgoingCredits(s.a);
    const auto v = finance::SuggestMatchKontext("Erstattung " + s.laden(id).DocumentNumber, "", {}, -618.80, mk);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Kind, "outgoing_credit");
  }
  const int64_t z = s.ausgang(-618.80);
  Antwort r = s.bestaetigen(s.chef, z, "outgoing_credit", id);
  EXPECT_EQ(r.location(), "/finance/bank-import/" + std::to_string(s.lauf)) << r.ziel();
  EXPECT_EQ(s.wert("SELECT `status` FROM `bank_import_transactions` WHERE `id` = ?", {z}), "booked");
  pruefen(s, id, f0, b0, ReStand{0, 57120, 0, 0, "paid"});
  EXPECT_EQ(reCent(s.repo().OpenRefundAmount(g)), 0);
  for (const auto& o : s.srv->OpenItems->OutgoingCredits(s.a)) {
    EXPECT_NE(o.DocumentID, id);
    EXPECT_NE(o.DocumentID, g);
  }
}

// The SEPA refund: queued by the page's form, kept in the queue, exported
// without a posting, paid once the statement shows the transfer.
void perSepa(RechnungsErstattung& s) {
  const double f0 = s.saldo(s.forderung), b0 = s.bankSaldo();
  const int64_t id = s.schlussrechnung();
  const std::string nummer = s.laden(id).DocumentNumber;
  Antwort r = sepaVormerken(s, id);
  EXPECT_TRUE(enthaelt(r.ziel(), "success=SEPA-%C3%9Cberweisung+%C3%BCber+499%2C80")) << r.ziel();
  auto auftrag = [&] {
    return s.db.queryRow("SELECT `id`, `amount`, `status`, `remittance_info` FROM `sepa_requests` WHERE "
                         "`source_type` = 'betrieb_refund' AND `source_id` = ?",
                         {id});
  };
  EXPECT_EQ(reCent(auftrag().get<double>(1)), 49980);
  EXPECT_EQ(auftrag().get<std::string>(3), "Erstattung " + nummer);
  // The queue keeps it (the export page reconciles it with its source): the
  // invoice still owes the refund.
  EXPECT_EQ(s.chef.get("/finance/sepa-export").status, 200);
  EXPECT_EQ(auftrag().get<std::string>(2), "open");
  pruefen(s, id, f0, b0, kFaellig);
  const std::string beleg = s.chef.get("/betriebe/invoices/" + std::to_string(id)).body;
  EXPECT_TRUE(enthaelt(beleg, "vorgemerkt (offen)")) << "der Stand auf Deutsch";
  EXPECT_FALSE(enthaelt(beleg, "(open)"));

  const int64_t auftragID = auftrag().get<int64_t>(0);
  s.srv->SepaExports->CreateQueueExport(s.haus, "Erstattungen", "", {auftragID}, s.chefID);
  EXPECT_EQ(auftrag().get<std::string>(2), "exported");
  pruefen(s, id, f0, b0, kFaellig);

  const std::string e2e =
      s.wert("SELECT `end_to_end_id` FROM `sepa_export_items` WHERE `request_id` = ?", {auftragID});
  const int64_t z = s.ausgang(-499.80, e2e);
  const auto gefunden = finance::FindeSepaZahlung(s.db, s.srv->BankImports->GetTransaction(z));
  ASSERT_TRUE(gefunden);
  EXPECT_EQ(gefunden->SourceType, "betrieb_refund");
  EXPECT_EQ(gefunden->SourceID, id);
  s.bestaetigen(s.chef, z, "outgoing_credit", id);
  pruefen(s, id, f0, b0, kErstattet);
  EXPECT_EQ(s.chef.get("/finance/sepa-export").status, 200);
  EXPECT_EQ(auftrag().get<std::string>(2), "paid");
  // Exported, it is no longer replaced by a second request.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `sepa_requests` WHERE `source_id` = ?", {id}), 1);

  // The transfer comes back: the money is on the account again and the
  // refund due once more, to be paid again.
  const int64_t rueck =
      s.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `debtor_name`, "
                "`reference`, `end_to_end_id`, `is_return`, `return_reason`, `status`) VALUES (?, '2026-04-08', 499.8, "
                "'Müller & Söhne KG', 'Rückläufer', ?, 1, 'AC04', 'new')",
                {s.lauf, e2e})
          .lastInsertId;
  r = s.bestaetigen(s.chef, rueck, "sepa_return", auftragID);
  EXPECT_EQ(r.location(), "/finance/bank-import/" + std::to_string(s.lauf)) << r.ziel();
  pruefen(s, id, f0, b0, kFaellig);
  EXPECT_EQ(auftrag().get<std::string>(2), "returned");
  EXPECT_TRUE(enthaelt(s.chef.get("/betriebe/invoices/" + std::to_string(id)).body, "id=\"beleg-erstattung-form\""));
}

// Every pair of refund doors in both orders on one refund due of 499.80:
// the first takes it, the second finds it taken or on its way. What leaves
// (refunds recorded against the bank, plus SEPA transfers queued or
// exported) is the refund due, never more; an exported transfer's own
// statement line is still recorded afterwards.
void jedesPaar(RechnungsErstattung& s) {
  struct Tuer {
    std::string name;
    std::function<void(RechnungsErstattung&, int64_t)> tun;
  };
  const std::vector<Tuer> tueren = {
      {"SEPA vorgemerkt", [](RechnungsErstattung& s, int64_t id) { sepaVormerken(s, id); }},
      {"SEPA exportiert",
       [&](RechnungsErstattung& s, int64_t id) {
         sepaVormerken(s, id);
         auto a = s.db.queryOpt("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'betrieb_refund' AND "
                                "`source_id` = ? AND `status` = 'open'",
                                {id});
         if (a) s.srv->SepaExports->CreateQueueExport(s.haus, "Erstattungen", "", {a->get<int64_t>(0)}, s.chefID);
       }},
      {"Formular",
       [](RechnungsErstattung& s, int64_t id) {
         s.chef.postForm("/betriebe/invoices/" + std::to_string(id) + "/payment",
                         formular({{"erstattung", "1"}, {"payment_date", "2026-04-02"}, {"amount", "499,80"},
                                   {"method", "bank_transfer"}}));
       }},
      {"Bankzeile",
       [](RechnungsErstattung& s, int64_t id) { s.bestaetigen(s.chef, s.ausgang(-499.80), "outgoing_credit", id); }},
  };
  for (const auto& a : tueren)
    for (const auto& b : tueren) {
      if (a.name == b.name) continue;
      SCOPED_TRACE(a.name + " → " + b.name);
      const double b0 = s.bankSaldo();
      const int64_t id = s.schlussrechnung();
      a.tun(s, id);
      // On its way by SEPA, the page offers no second refund by hand.
      if (a.name.starts_with("SEPA"))
        EXPECT_FALSE(enthaelt(s.chef.get("/betriebe/invoices/" + std::to_string(id)).body, "id=\"beleg-erstattung-form\""));
      b.tun(s, id);
      auto unterwegs = [&] {
        return reCent(s.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `sepa_requests` WHERE `source_type` = "
                                    "'betrieb_refund' AND `source_id` = ? AND `status` IN ('open', 'exported')",
                                    {id})
                          .get<double>(0));
      };
      // The down payment brought 1,190.00; what left of it since.
      const int64_t weg = 119000 - reCent(s.bankSaldo() - b0);
      EXPECT_EQ(weg + unterwegs(), 49980) << "ausgezahlt " << weg << ", unterwegs " << unterwegs();
      EXPECT_EQ(reCent(s.repo().OpenRefundAmount(id)), weg == 0 ? 49980 : 0);
      // The exported transfer's statement line is recorded as that transfer.
      auto exportiert = s.db.queryOpt("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'betrieb_refund' AND "
                                      "`source_id` = ? AND `status` = 'exported'",
                                      {id});
      if (!exportiert) continue;
      const std::string e2e =
          s.wert("SELECT `end_to_end_id` FROM `sepa_export_items` WHERE `request_id` = ?", {exportiert->get<int64_t>(0)});
      s.bestaetigen(s.chef, s.ausgang(-499.80, e2e), "outgoing_credit", id);
      EXPECT_EQ(reCent(s.bankSaldo() - b0), 69020);
      EXPECT_EQ(reCent(s.repo().OpenRefundAmount(id)), 0);
    }
}

// The final invoice that owes 499.80 back and its credit note of 119.00:
// one refund due of 618.80 for the group, which the final invoice's page
// names and of which the credit note's page names its part. Every door of
// either document after every other, in both orders: what leaves (paid
// out against the bank, or queued and exported by SEPA) never exceeds the
// 618.80, and what the doors still offer by hand is what is left of it.
void jedesPaarMitGutschrift(RechnungsErstattung& s) {
  struct Tuer {
    std::string name;
    std::function<Antwort(RechnungsErstattung&, int64_t, int64_t)> tun;  // final invoice, credit note
  };
  // What the page offers by hand, or the whole due when it offers nothing
  // (to see it refused).
  auto vonHand = [](RechnungsErstattung& s, int64_t beleg, double sonst) {
    const double v = money::RoundN(s.repo().OpenRefundAmount(beleg) - s.repo().ErstattungUnterwegs(beleg), 2);
    return v > 0.004 ? v : sonst;
  };
  const std::vector<Tuer> tueren = {
      {"SEPA Schlussrechnung", [](RechnungsErstattung& s, int64_t f, int64_t) { return sepaVormerken(s, f); }},
      {"SEPA Gutschrift", [](RechnungsErstattung& s, int64_t, int64_t g) { return sepaVormerken(s, g); }},
      {"Formular Schlussrechnung",
       [&](RechnungsErstattung& s, int64_t f, int64_t) {
         return s.chef.postForm("/betriebe/invoices/" + std::to_string(f) + "/payment",
                                formular({{"erstattung", "1"},
                                          {"payment_date", "2026-04-02"},
                                          {"amount", fmtde::Num(vonHand(s, f, 618.80), 2)},
                                          {"method", "bank_transfer"}}));
       }},
      {"Bankzeile Gutschrift",
       [&](RechnungsErstattung& s, int64_t, int64_t g) {
         return s.bestaetigen(s.chef, s.ausgang(-vonHand(s, g, 119)), "outgoing_credit", g);
       }},
      {"Bankzeile Schlussrechnung",
       [&](RechnungsErstattung& s, int64_t f, int64_t) {
         return s.bestaetigen(s.chef, s.ausgang(-vonHand(s, f, 618.80)), "outgoing_credit", f);
       }},
  };
  for (const auto& a : tueren)
    for (const auto& b : tueren) {
      if (a.name == b.name) continue;
      SCOPED_TRACE(a.name + " → " + b.name);
      const double b0 = s.bankSaldo();
      const int64_t f = s.schlussrechnung();
      const int64_t g = s.repo().CreateCreditNote(f, s.a, {}, "Kulanz", 119, 19, "2026-03-25", s.chefID);
      const Antwort erste = a.tun(s, f, g);
      // Queued for the whole group on the final invoice, the credit note's
      // page offers no second transfer and says where the money goes.
      if (a.name == "SEPA Schlussrechnung") {
        const std::string seite = s.chef.get("/betriebe/invoices/" + std::to_string(g)).body;
        EXPECT_FALSE(enthaelt(seite, "id=\"beleg-erstattung-sepa\""));
        EXPECT_TRUE(enthaelt(seite, "id=\"beleg-erstattung-anderswo\">618,80 €")) << seite.substr(0, 200);
      }
      for (const Antwort& x : {erste, b.tun(s, f, g)})
        EXPECT_FALSE(enthaelt(x.ziel() + x.body, "nterner Fehler")) << x.ziel();
      auto unterwegs = [&](const std::string& status) {
        return reCent(s.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `sepa_requests` WHERE `source_type` = "
                                    "'betrieb_refund' AND `source_id` IN (?, ?) AND `status` IN (" + status + ")",
                                    {f, g})
                          .get<double>(0));
      };
      // The export of everything queued writes what is due, never more.
      std::vector<int64_t> offen;
      for (const auto& z : s.db.query("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'betrieb_refund' AND "
                                      "`source_id` IN (?, ?) AND `status` = 'open'",
                                      {f, g}))
        offen.push_back(z.get<int64_t>(0));
      if (!offen.empty()) s.srv->SepaExports->CreateQueueExport(s.haus, "Erstattungen", "", offen, s.chefID);
      // The down payment brought 1,190.00; what left of it since.
      const int64_t weg = 119000 - reCent(s.bankSaldo() - b0);
      const int64_t rest = reCent(s.repo().OpenRefundAmount(f) - s.repo().ErstattungUnterwegs(f));
      EXPECT_EQ(weg + unterwegs("'exported'"), 61880 - rest) << "ausgezahlt " << weg << ", exportiert "
                                                             << unterwegs("'exported'") << ", offen " << rest;
      EXPECT_LE(weg + unterwegs("'open', 'exported'"), 61880);
      // The credit note's page offers no more than the group still owes.
      EXPECT_LE(reCent(s.repo().OpenRefundAmount(g)), rest + unterwegs("'open', 'exported'"));
      for (const auto& x : finance::OffeneBetraegePruefen(s.db).Abweichungen) ADD_FAILURE() << x.Text();
    }
}

// The final invoice owing 499.80 back and its credit note of 119.00, each
// queued by its own refund box, in both orders: the second box offers what
// the first left (618.80 in all). Opening the SEPA pages changes no row,
// and the re-check and the export write the 618.80 due, once.
void sepaSeiteZahltEinmal(RechnungsErstattung& s) {
  for (const bool gutschriftZuerst : {true, false}) {
    SCOPED_TRACE(gutschriftZuerst ? "Gutschrift zuerst" : "Schlussrechnung zuerst");
    const int64_t f = s.schlussrechnung();
    const int64_t g = s.repo().CreateCreditNote(f, s.a, {}, "Kulanz", 119, 19, "2026-03-25", s.chefID);
    EXPECT_TRUE(enthaelt(sepaVormerken(s, gutschriftZuerst ? g : f).ziel(), "success="));
    // The second box: the final invoice's rest, or nothing beside the
    // final invoice's transfer that holds its credit notes'.
    const Antwort zweite = sepaVormerken(s, gutschriftZuerst ? f : g);
    EXPECT_TRUE(enthaelt(zweite.ziel(), gutschriftZuerst ? "success=" : "bereits+eine+SEPA-Erstattung")) << zweite.ziel();
    auto auftraege = [&] {
      std::map<int64_t, int64_t> m;
      for (const auto& z : s.db.query("SELECT `source_id`, `amount` FROM `sepa_requests` WHERE `source_type` = "
                                      "'betrieb_refund' AND `source_id` IN (?, ?) AND `status` = 'open'",
                                      {f, g}))
        m[z.get<int64_t>(0)] = reCent(z.get<double>(1));
      return m;
    };
    const std::map<int64_t, int64_t> vorgemerkt = auftraege();
    EXPECT_EQ(vorgemerkt, (gutschriftZuerst ? std::map<int64_t, int64_t>{{g, 11900}, {f, 49980}}
                                            : std::map<int64_t, int64_t>{{f, 61880}}));
    for (const char* seite : {"/finance/sepa-export", "/betriebe/payments?ptab=sepa"})
      EXPECT_EQ(s.chef.get(seite).status, 200) << seite;
    EXPECT_EQ(auftraege(), vorgemerkt) << "eine Ansicht schreibt nichts";
    std::vector<int64_t> ids;
    for (const auto& z : s.db.query("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'betrieb_refund' AND "
                                    "`source_id` IN (?, ?) AND `status` = 'open'",
                                    {f, g}))
      ids.push_back(z.get<int64_t>(0));
    EXPECT_TRUE(s.srv->SepaExports->VormerkungenPruefen(ids).empty());
    const auto e = s.srv->SepaExports->CreateQueueExport(s.haus, "Erstattungen", "", ids, s.chefID);
    EXPECT_TRUE(enthaelt(e.Datei, "<CtrlSum>618.80</CtrlSum>")) << e.Datei.substr(0, 600);
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `sepa_export_items` WHERE `export_id` = ?", {e.ID}), int64_t(ids.size()));
    for (const auto& x : finance::OffeneBetraegePruefen(s.db).Abweichungen) ADD_FAILURE() << x.Text();
  }
}

// What a cancellation owes back, by each of its readers: its page's
// "Noch zu erstatten", its refund box, the open items (the cancelled
// invoice's row), and the bank proposals of an outgoing line.
struct Stornostand {
  std::optional<int64_t> seite, box, posten, vorschlag;
};

// An amount as the pages write it ("1.234,56 €").
int64_t reGeld(std::string text) {
  if (const size_t e = text.find("€"); e != std::string::npos) text.resize(e);
  return reCent(fmtde::ParseGermanDecimal(text));
}

std::optional<int64_t> reBetragNach(const std::string& text, const std::string& vorher) {
  const size_t p = text.find(vorher);
  if (p == std::string::npos) return std::nullopt;
  const size_t von = p + vorher.size();
  return reGeld(text.substr(von, text.find('<', von) - von));
}

Stornostand stornostand(RechnungsErstattung& s, int64_t rechnung, int64_t storno) {
  Stornostand st;
  const std::string seite = s.chef.get("/betriebe/invoices/" + std::to_string(storno)).body;
  st.seite = reBetragNach(seite, "<span>Noch zu erstatten</span><span id=\"summe-offen\">");
  if (enthaelt(seite, "per SEPA erstatten</button>")) {
    const size_t ende = seite.find(" per SEPA erstatten</button>");
    st.box = reGeld(seite.substr(seite.rfind('>', ende) + 1, ende - seite.rfind('>', ende) - 1));
  } else {
    st.box = 0;
  }
  finance::OffenePostenAbfrage q;
  q.Q = s.laden(rechnung).DocumentNumber;
  st.posten = 0;
  for (const auto& o : finance::OffeneForderungenSeite(s.db, q).Rows)
    if (o.DocumentID == rechnung) st.posten = -reCent(o.OpenAmount);
  st.vorschlag = 0;
  for (const auto& g : s.srv->OpenItems->OutgoingCredits(s.a))
    if (g.DocumentID == storno || g.DocumentID == rechnung) st.vorschlag = *st.vorschlag + reCent(g.OpenAmount);
  return st;
}

// The orders of a down payment, its final invoice, their payments, the
// final invoice's cancellation and its refund (by a bank line or by SEPA,
// whole or in part), under both taxations: after every step the
// cancellation's page, its refund box, the open items and the bank
// proposals name the same figure, and the refund leaves nothing to pay
// twice. Without a down payment the same.
void stornoMitAnzahlung(RechnungsErstattung& s) {
  struct Lauf {
    int64_t anzahlung = 0, rechnung = 0, storno = 0;
  };
  auto entwurfMit = [&](double netto, const std::string& art) {
    const int64_t id = s.entwurf("invoice", {{art, 1, netto, "", "", 19}}, s.a, s.kunde);
    return id;
  };
  auto zahlen = [&](int64_t id, double betrag) {
    return s.chef.postForm("/betriebe/invoices/" + std::to_string(id) + "/payment",
                           formular({{"amount", fmtde::Num(betrag, 2)}, {"payment_date", "2026-03-20"},
                                     {"method", "bank_transfer"}}));
  };
  auto erstatten = [&](Lauf& l, double betrag) {
    s.bestaetigen(s.chef, s.ausgang(-betrag, "E2E-ST-" + std::to_string(l.storno) + "-" + fmtde::Num(betrag, 2)),
                  "outgoing_credit", l.storno);
  };
  const std::map<std::string, std::function<void(Lauf&)>> schritte = {
      {"Ist", [&](Lauf&) { settings::Set(s.db, "vat_taxation_type", "ist"); }},
      {"Anzahlung",
       [&](Lauf& l) {
         l.anzahlung = entwurfMit(5000, "Anzahlung");
         betriebe::RechnungsartSetzen(s.repo(), l.anzahlung, "down_payment");
         s.repo().Finalize(l.anzahlung, s.chefID);
       }},
      {"Anzahlung bezahlt", [&](Lauf& l) { zahlen(l.anzahlung, 5950); }},
      {"Schluss",
       [&](Lauf& l) {
         l.rechnung = entwurfMit(25000, "Werkleistung");
         betriebe::DeductDownPayments(s.repo(), l.rechnung, {l.anzahlung});
         s.repo().Finalize(l.rechnung, s.chefID);
       }},
      {"Rechnung",
       [&](Lauf& l) {
         l.rechnung = entwurfMit(25000, "Werkleistung");
         s.repo().Finalize(l.rechnung, s.chefID);
       }},
      {"Schluss bezahlt", [&](Lauf& l) { zahlen(l.rechnung, finance::AusgangOffen(s.db, l.rechnung)); }},
      {"Schluss teilbezahlt", [&](Lauf& l) { zahlen(l.rechnung, 10000); }},
      {"Storno",
       [&](Lauf& l) {
         s.chef.postForm("/betriebe/invoices/" + std::to_string(l.rechnung) + "/cancel",
                         formular({{"reason", "Auftrag entfallen"}}));
         l.storno = s.zahl("SELECT COALESCE(`cancelled_by_document_id`, 0) FROM `documents` WHERE `id` = ?",
                           {l.rechnung});
       }},
      {"Erstattung Bank",
       [&](Lauf& l) { erstatten(l, *stornostand(s, l.rechnung, l.storno).seite / 100.0); }},
      {"Teilerstattung Bank", [&](Lauf& l) { erstatten(l, 10000); }},
      {"Erstattung SEPA",
       [&](Lauf& l) {
         sepaVormerken(s, l.storno);
         const int64_t auftrag = s.zahl("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'betrieb_refund' AND "
                                        "`source_id` = ?",
                                        {l.storno});
         s.srv->SepaExports->CreateQueueExport(s.haus, "Erstattung", "", {auftrag}, s.chefID);
         const auto item = s.db.queryRow("SELECT `end_to_end_id`, `amount` FROM `sepa_export_items` WHERE "
                                         "`request_id` = ?",
                                         {auftrag});
         s.bestaetigen(s.chef, s.ausgang(-item.get<double>(1), item.get<std::string>(0)), "outgoing_credit", l.storno);
       }},
  };
  struct Fall {
    std::vector<std::string> folge;
    int64_t zurueck;  // owed back by the cancellation at the end
  };
  const std::vector<Fall> faelle = {
      {{"Anzahlung", "Anzahlung bezahlt", "Schluss", "Schluss bezahlt", "Storno", "Erstattung Bank"}, 0},
      {{"Anzahlung", "Anzahlung bezahlt", "Schluss", "Schluss teilbezahlt", "Storno", "Erstattung Bank"}, 0},
      {{"Anzahlung", "Anzahlung bezahlt", "Schluss", "Schluss bezahlt", "Storno", "Erstattung SEPA"}, 0},
      {{"Anzahlung", "Anzahlung bezahlt", "Schluss", "Schluss bezahlt", "Storno", "Teilerstattung Bank"}, 1380000},
      {{"Anzahlung", "Anzahlung bezahlt", "Schluss", "Storno"}, 0},
      {{"Anzahlung", "Schluss", "Anzahlung bezahlt", "Schluss bezahlt", "Storno", "Erstattung Bank"}, 0},
      {{"Ist", "Anzahlung", "Anzahlung bezahlt", "Schluss", "Schluss bezahlt", "Storno", "Erstattung Bank"}, 0},
      {{"Rechnung", "Schluss bezahlt", "Storno", "Erstattung Bank"}, 0},
  };
  for (const auto& f : faelle) {
    std::string name;
    for (const auto& x : f.folge) name += (name.empty() ? "" : " → ") + x;
    SCOPED_TRACE(name);
    settings::Set(s.db, "vat_taxation_type", "soll");
    Lauf l;
    for (const auto& x : f.folge) {
      SCOPED_TRACE(x);
      schritte.at(x)(l);
      if (l.storno == 0) continue;
      const Stornostand st = stornostand(s, l.rechnung, l.storno);
      EXPECT_EQ(st.seite, st.box) << "Seite und Erstattungsbox";
      EXPECT_EQ(st.seite, st.posten) << "Seite und Offene Posten";
      EXPECT_EQ(st.seite, st.vorschlag) << "Seite und Bankvorschlag";
      for (const auto& a : finance::OffeneBetraegePruefen(s.db).Abweichungen) ADD_FAILURE() << a.Text();
    }
    ASSERT_GT(l.storno, 0);
    EXPECT_EQ(stornostand(s, l.rechnung, l.storno).seite, f.zurueck);
    const betriebe::Document g = s.laden(l.storno);
    EXPECT_EQ(reCent(std::fabs(g.TotalGross) - g.PaidAmount), f.zurueck) << "Stand der Stornogutschrift";
    if (f.zurueck == 0) EXPECT_EQ(g.Status, "refunded");
    // Nothing is proposed or refunded twice: a further line is no refund of it.
    for (const auto& o : s.srv->OpenItems->OutgoingCredits(s.a)) EXPECT_FALSE(o.DocumentID == l.storno && f.zurueck == 0);
  }
  settings::Set(s.db, "vat_taxation_type", "soll");
}

// An invoice paid, then credited: a standard one and a down payment side by
// side, in part and in full. What the credit note takes back beyond what
// was still unpaid is due back, and each reader names it once: the credit
// note's page ("Noch zu erstatten"), the invoice's refund box and the
// refund by hand, the open items (a refund due, negative) and the bank
// proposals, until one door pays it out; the down payment's money leaves
// its down-payment account with its VAT.
void anzahlungMitGutschrift(RechnungsErstattung& s) {
  const int64_t anzahlungskonto = s.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1718'");
  const int64_t ust = s.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1776'");
  struct Fall {
    bool anzahlung;
    double bezahlt, gutschrift;
    std::string tuer;  // "Formular", "Bankzeile", "SEPA"
  };
  std::vector<Fall> faelle;
  for (const bool anzahlung : {false, true})
    for (const auto& [bezahlt, gutschrift, tuer] :
         std::vector<std::tuple<double, double, std::string>>{{1190, 1190, "Formular"}, {1190, 119, "Bankzeile"},
                                                              {595, 1190, "SEPA"}, {1190, 1190, "Bankzeile"}})
      faelle.push_back({anzahlung, bezahlt, gutschrift, tuer});
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.anzahlung ? "Anzahlung" : "Rechnung") + " bezahlt " + fmtde::Num(f.bezahlt, 2) +
                 ", Gutschrift " + fmtde::Num(f.gutschrift, 2) + ", " + f.tuer);
    const double b0 = s.bankSaldo(), a0 = s.saldo(anzahlungskonto) + s.saldo(ust);
    const int64_t id = s.entwurf("invoice", {{f.anzahlung ? "Anzahlung" : "Einbauschrank", 1, 1000, "", "", 19}});
    if (f.anzahlung) betriebe::RechnungsartSetzen(s.repo(), id, "down_payment");
    s.repo().Finalize(id, s.chefID);
    s.repo().RecordPayment(id, "2026-03-05", f.bezahlt, s.bank, s.chefID);
    const int64_t g = s.repo().CreateCreditNote(id, s.a, {}, "Rücknahme", f.gutschrift, 19, "2026-03-06", s.chefID);
    const int64_t faellig = reCent(std::max(0.0, f.gutschrift - (1190 - f.bezahlt)));
    const std::string nummer = s.laden(id).DocumentNumber;
    const std::string pfad = "/betriebe/invoices/" + std::to_string(id);
    auto nennen = [&](int64_t soll) {
      // The refund is named once, on the credit note that made it due; the
      // invoice's page offers to pay it out (its refund box) but names
      // nothing of it as its own.
      const std::string seite = s.chef.get(pfad).body;
      EXPECT_EQ(reBetragNach(seite, "<span>Noch zu erstatten</span><span id=\"summe-offen\">"), std::nullopt)
          << "Seite der Rechnung";
      EXPECT_EQ(reBetragNach(s.chef.get("/betriebe/invoices/" + std::to_string(g)).body,
                             "<span>Noch zu erstatten</span><span id=\"summe-offen\">"),
                soll)
          << "Seite der Gutschrift";
      EXPECT_EQ(enthaelt(seite, "id=\"beleg-erstattung-form\""), soll > 0) << "Erstattung erfassen";
      EXPECT_EQ(enthaelt(seite, "Erstattung von " + fmtde::Money(soll / 100.0) + " an den Kunden fällig"), soll > 0);
      finance::OffenePostenAbfrage q;
      q.Q = nummer;
      std::optional<int64_t> posten;
      for (const auto& o : finance::OffeneForderungenSeite(s.db, q).Rows)
        if (o.DocumentID == id) posten = -reCent(o.OpenAmount);
      EXPECT_EQ(posten, soll > 0 ? std::optional<int64_t>(soll) : std::nullopt) << "Offene Posten";
      int64_t vorschlag = 0;
      for (const auto& o : s.srv->OpenItems->OutgoingCredits(s.a))
        if (o.DocumentID == id || o.DocumentID == g) vorschlag += reCent(o.OpenAmount);
      EXPECT_EQ(vorschlag, soll) << "Bankvorschläge";
      EXPECT_EQ(reCent(s.repo().OpenRefundAmount(g)), soll) << "Gutschrift";
      for (const auto& a : finance::OffeneBetraegePruefen(s.db).Abweichungen) ADD_FAILURE() << a.Text();
    };
    nennen(faellig);
    if (f.tuer == "Formular") {
      const Antwort a = s.chef.postForm(pfad + "/payment",
                                        formular({{"erstattung", "1"}, {"payment_date", "2026-04-02"},
                                                  {"amount", fmtde::Num(faellig / 100.0, 2)}, {"method", "bank_transfer"}}));
      EXPECT_TRUE(enthaelt(a.ziel(), "success=Erstattung")) << a.ziel();
    } else if (f.tuer == "Bankzeile") {
      finance::MatchKontext mk;
      mk.OutgoingCredits = s.srv->OpenItems->OutgoingCredits(s.a);
      const auto v = finance::SuggestMatchKontext("Erstattung " + s.laden(g).DocumentNumber, "", {}, -faellig / 100.0, mk);
      ASSERT_TRUE(v);
      s.bestaetigen(s.chef, s.ausgang(-faellig / 100.0), v->Kind, v->TargetID);
    } else {
      EXPECT_TRUE(enthaelt(sepaVormerken(s, id).ziel(), "success=")) << "SEPA vom Beleg";
      const int64_t auftrag = s.zahl("SELECT `id` FROM `sepa_requests` WHERE `source_type` = 'betrieb_refund' AND "
                                     "`source_id` = ? AND `status` = 'open'",
                                     {id});
      // On its way, the refund is named as such: nothing more to pay by hand.
      const std::string seite = s.chef.get(pfad).body;
      EXPECT_EQ(reBetragNach(s.chef.get("/betriebe/invoices/" + std::to_string(g)).body,
                             "<span>Noch zu erstatten</span><span id=\"summe-offen\">"),
                0);
      EXPECT_FALSE(enthaelt(seite, "id=\"beleg-erstattung-form\""));
      EXPECT_TRUE(enthaelt(seite, "vorgemerkt (offen)"));
      s.srv->SepaExports->CreateQueueExport(s.haus, "Erstattungen", "", {auftrag}, s.chefID);
      const auto item =
          s.db.queryRow("SELECT `end_to_end_id`, `amount` FROM `sepa_export_items` WHERE `request_id` = ?", {auftrag});
      EXPECT_EQ(reCent(item.get<double>(1)), faellig);
      const Antwort a =
          s.bestaetigen(s.chef, s.ausgang(-item.get<double>(1), item.get<std::string>(0)), "outgoing_credit", id);
      EXPECT_EQ(a.location(), "/finance/bank-import/" + std::to_string(s.lauf)) << a.ziel();
      EXPECT_EQ(s.wert("SELECT `status` FROM `sepa_requests` WHERE `id` = ?", {auftrag}), "paid") << a.ziel();
    }
    nennen(0);
    EXPECT_EQ(reCent(s.bankSaldo() - b0), reCent(f.bezahlt) - faellig);
    // What the down payment received and still holds stays on the
    // down-payment account, net and VAT; the refund took its part back.
    if (f.anzahlung)
      EXPECT_EQ(reCent(s.saldo(anzahlungskonto) + s.saldo(ust) - a0), faellig - reCent(f.bezahlt));
    EXPECT_EQ(s.feld(g, "status"), "refunded");
  }
}

using Erstattungswege = testbasis::AufBeidenDatenbanken<RechnungsErstattung>;

TEST_P(Erstattungswege, StornoMitAnzahlungNenntEinenBetrag) { stornoMitAnzahlung(stand()); }

TEST_P(Erstattungswege, AnzahlungMitGutschriftNenntIhreErstattung) { anzahlungMitGutschrift(stand()); }

TEST_P(Erstattungswege, SepaSeiteUndExportZahlenDieGruppeEinmal) { sepaSeiteZahltEinmal(stand()); }

// A final invoice's set-off of its paid down payment is part of the
// invoice: the booking page offers no reversal of it alone and refuses one,
// so that the invoice paid in full stays paid, by its state and by the
// ledger.
TEST_P(Erstattungswege, VerrechnungDerAnzahlungNurMitDerSchlussrechnung) {
  RechnungsErstattung& s = stand();
  const int64_t dp = s.entwurf("invoice", {{"Anzahlung", 1, 1000, "", "", 19}});
  betriebe::RechnungsartSetzen(s.repo(), dp, "down_payment");
  s.repo().Finalize(dp, s.chefID);
  s.repo().RecordPayment(dp, "2026-03-05", 1190, s.bank, s.chefID);
  const int64_t f = s.entwurf("invoice", {{"Werk", 1, 2000, "", "", 19}});
  betriebe::DeductDownPayments(s.repo(), f, {dp});
  s.repo().Finalize(f, s.chefID);
  s.repo().RecordPayment(f, "2026-03-20", 1190, s.bank, s.chefID);
  ASSERT_EQ(s.feld(f, "status"), "paid");
  const int64_t verrechnung = s.zahl(
      "SELECT `id` FROM `bookings` WHERE `source_type` = 'invoice_down_payment_release' AND `source_id` = ?", {f});
  const std::string seite = "/finance/bookings/" + std::to_string(verrechnung);
  const std::string ansicht = s.chef.get(seite).body;
  EXPECT_FALSE(enthaelt(ansicht, "id=\"storno-formular\""));
  EXPECT_TRUE(enthaelt(ansicht, "Die Verrechnung einer Anzahlung bitte über die Schlussrechnung"));
  const std::string vorher = s.stand();
  const Antwort a = s.chef.postForm(seite + "/cancel", formular({{"back", "/finance"}, {"cancel_reason", "Fehler"}}));
  EXPECT_TRUE(enthaelt(a.ziel(), "error=" + httpd::queryEscape("Die Verrechnung einer Anzahlung bitte über die "
                                                              "Schlussrechnung")))
      << a.ziel();
  EXPECT_EQ(s.stand(), vorher);
  EXPECT_EQ(s.feld(f, "status"), "paid");
  EXPECT_EQ(reCent(finance::AusgangOffen(s.db, f)), 0);
  for (const auto& x : finance::OffeneBetraegePruefen(s.db).Abweichungen) ADD_FAILURE() << x.Text();
}

TEST_P(Erstattungswege, FormularBankzeileUndSepa) {
  RechnungsErstattung& s = stand();
  {
    SCOPED_TRACE("Formular");
    perFormular(s);
  }
  {
    SCOPED_TRACE("Bankzeile");
    perBankzeile(s);
  }
  {
    SCOPED_TRACE("SEPA");
    perSepa(s);
  }
  {
    SCOPED_TRACE("mit Gutschrift");
    gutschriftDazu(s);
  }
}

TEST_P(Erstattungswege, JedesPaarVonTuerenZahltEinmal) { jedesPaar(stand()); }

TEST_P(Erstattungswege, JedesPaarMitGutschriftZahltDieGruppeEinmal) { jedesPaarMitGutschrift(stand()); }

// An open invoice corrected by a credit note: its dunning (the letter, its
// e-mail and the mail texts read the dunning's figure) claims what the
// ledger holds open, the proposal too, not the total less the payments.
TEST_P(Erstattungswege, MahnungNenntDenOffenenBetragMitGutschrift) {
  RechnungsErstattung& s = stand();
  betriebe::DocumentInput in;
  in.DocumentDate = "2026-03-02";
  in.DueDate = "2026-03-09";
  const int64_t id = s.entwurf("invoice", {{"Montage", 1, 580, "", "", 19}}, s.a, s.kunde, in);
  s.repo().Finalize(id, s.chefID);
  s.repo().RecordPayment(id, "2026-03-05", 100, s.bank, s.chefID);
  s.repo().CreateCreditNote(id, s.a, {}, "Kulanz", 119, 19, "2026-03-06", s.chefID);
  EXPECT_EQ(reCent(finance::AusgangOffen(s.db, id)), 47120);
  betriebe::DunningRepository mahnungen(s.db);
  EXPECT_EQ(reCent(mahnungen.Preview(id).OpenAmount), 47120);
  const betriebe::Dunning d = mahnungen.Get(mahnungen.Create(id, 1, "", "", 0, 0));
  EXPECT_EQ(reCent(d.Offen), 47120);
}

INSTANTIATE_TEST_SUITE_P(Beide, Erstattungswege, ::testing::Bool(), testbasis::datenbankName);

// The doors, collected from the sources: every door that records money
// paid out to a customer ("outgoing_credit": a bank or PayPal line) says
// so to the payment, and so does the invoice page's refund form; no other
// file claims a refund.
TEST(Erstattungswege, JedeAuszahlungstuerSagtEsDerZahlung) {
  namespace fs = std::filesystem;
  const fs::path src = testutil::sourceDir() / "src";
  std::set<std::string> auszahlung, sagen;
  const std::regex flagge(R"(\.Erstattung\s*=[^=])");
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string pfad = fs::relative(e.path(), src).string();
    if (!e.is_regular_file() || e.path().extension() != ".cpp" || pfad.ends_with("_test.cpp")) continue;
    const std::string text = testutil::readFile(e.path());
    if (text.find("\"outgoing_credit\"") != std::string::npos && text.find("RecordPayment(") != std::string::npos)
      auszahlung.insert(pfad);
    if (std::regex_search(text, flagge)) sagen.insert(pfad);
  }
  EXPECT_EQ(auszahlung, (std::set<std::string>{"web/bank/bestaetigen.cpp", "web/zahlungen/paypal_alt.cpp"}));
  std::set<std::string> soll = auszahlung;
  soll.insert("web/belege/zahlungen.cpp");
  EXPECT_EQ(sagen, soll);
  for (const auto& datei : auszahlung)
    EXPECT_NE(testutil::readFile(src / datei).find("Erstattung = kind == \"outgoing_credit\";"), std::string::npos)
        << datei;
}

}  // namespace
}  // namespace kh::web::banktest
