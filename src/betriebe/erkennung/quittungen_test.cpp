// The receipt rows: creating, saving, loading, the race with a booking.
#include <gtest/gtest.h>

#include <thread>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/erkennung/eingangsrechnungen.h"

namespace kh::betriebe {
namespace {

// The order of the members matters: repo and betrieb are initialised from f and must be declared
// after it.
struct QuittungsBasis {
  testbasis::Frisch f;
  IncomingInvoiceRepository repo{f.db, f.dir.path().string()};
  int64_t betrieb = testbasis::neuerBetrieb(f.db, "Werkstatt");
  int64_t konto(const std::string& nr, const std::string& name, const std::string& typ, const std::string& key = "") {
    // Clears the number first, so that the inserted account is the sole one under it whatever the
    // fresh database already holds. An empty key is stored as NULL.
    f.db.exec("DELETE FROM `chart_of_accounts` WHERE `account_number` = ?", {nr});
    return f.db
        .exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`, `is_active`) "
              "VALUES (?, ?, ?, ?, 1)",
              {nr, name, typ, key.empty() ? db::Value() : db::Value(key)})
        .lastInsertId;
  }
  int64_t neu() { return repo.QuittungAnlegen(betrieb, "betriebe/quittungen/2025/03/a.jpg", "", 0).first; }
};

TEST(Quittungen, AnlegenMitDublettenpruefung) {
  QuittungsBasis b;
  auto [id, vorhanden] = b.repo.QuittungAnlegen(b.betrieb, "x/b.pdf", "abc", 0);
  EXPECT_GT(id, 0);
  EXPECT_EQ(vorhanden, 0);
  // The same third argument under another path counts as a duplicate: no new row is made, and the
  // pair carries 0 and the id of the first receipt.
  EXPECT_EQ(b.repo.QuittungAnlegen(b.betrieb, "x/c.pdf", "abc", 0), (std::pair<int64_t, int64_t>{0, id}));
  auto inv = b.repo.Get(id);
  EXPECT_TRUE(inv.IsReceipt);
  EXPECT_EQ(inv.SourceFormat, "pdf");
  EXPECT_EQ(inv.InvoiceNumber.rfind("Q-", 0), 0u);
  b.repo.QuittungTextSpeichern(id, std::string(70000, 'x'));
  // Recognised text is cut to 60000 bytes when stored; saving an empty text leaves no value at
  // all, as the last check shows.
  EXPECT_EQ(b.repo.IstQuittung(id).second->size(), 60000u);
  b.repo.QuittungTextSpeichern(id, "");
  EXPECT_FALSE(b.repo.IstQuittung(id).second);
}

// Saves a hospitality receipt, checks its totals and split lines, loads it back, and then tries
// variants that must be refused.
TEST(Quittungen, SpeichernFaelle) {
  QuittungsBasis b;
  int64_t bewirtung = b.konto("4650", "Bewirtungskosten", "expense");
  int64_t nicht = b.konto("4654", "Nicht abziehbare Bewirtungskosten", "expense", "bewirtung_nichtabziehbar");
  int64_t id = b.neu();
  QuittungEingabe e;
  e.Datum = "2025-03-10";
  e.Kategorie = "bewirtung";
  e.Betraege[19] = 119.00;
  e.Trinkgeld = 5;
  e.Zahlart = "card";
  b.repo.QuittungSpeichern(id, e);
  auto inv = b.repo.Get(id);
  // 119.00 at 19 % is 100 net and 19 tax; the tip of 5 carries no tax, so net is 105 and gross
  // 124.
  EXPECT_EQ(inv.TotalNet, 105);
  EXPECT_EQ(inv.TotalTax, 19);
  EXPECT_EQ(inv.TotalGross, 124);
  EXPECT_EQ(inv.ExpenseAccountID.value_or(0), bewirtung);
  auto pos = b.f.db.query("SELECT `line_net`, `line_tax`, COALESCE(`expense_account_id`,0), `tax_rate` FROM "
                          "`incoming_invoice_items` WHERE `incoming_invoice_id` = ? ORDER BY `position`",
                          {id});
  // Two amounts, the meal and the tip, are each split 70 to 30, which makes four lines: 70 and 30
  // from the net 100, then 3.50 and 1.50 from the tip. The whole tax of 19 stays on the first
  // line, and the 30 % share goes to the non-deductible account.
  ASSERT_EQ(pos.size(), 4u);
  EXPECT_EQ(pos[0].get<double>(0), 70);  // hospitality 119.00 at 19 %: 70 % deductible
  EXPECT_EQ(pos[0].get<double>(1), 19);
  EXPECT_EQ(pos[1].get<double>(0), 30);
  EXPECT_EQ(pos[1].get<double>(1), 0);
  EXPECT_EQ(pos[1].get<int64_t>(2), nicht);
  EXPECT_EQ(pos[2].get<double>(3), 0);  // the tip in the 0 % row
  EXPECT_EQ(pos[2].get<double>(0), 3.5);
  auto zurueck = b.repo.QuittungEingabeLaden(b.repo.Get(id));
  // Loading has to undo the split: 70 + 30 + 19 gives 119 again. The tip returns in its own field,
  // so the 0 % rate must be present with the amount 0; at() would throw if it were missing.
  EXPECT_EQ(zurueck.Betraege.at(19), 119);
  EXPECT_EQ(zurueck.Betraege.at(0), 0);
  EXPECT_EQ(zurueck.Trinkgeld, 5);
  EXPECT_EQ(zurueck.Kategorie, "bewirtung");

  struct Fehlfall {
    std::string was;
    QuittungEingabe e;
    std::string fehler;
  };
  // The variants each change one field of the input that was accepted above, so the expected
  // message can be traced to that field. "Bar" is a label, not a key, and is refused. Occasion and
  // participants are demanded only when booking is requested, which is why the first save passed
  // without them.
  QuittungEingabe bar = e;
  bar.Zahlart = "cash";
  QuittungEingabe satz = e;
  satz.Betraege = {{31, 10}};
  QuittungEingabe label = e;
  label.Zahlart = "Bar";
  QuittungEingabe buchen = e;
  buchen.Buchen = true;
  for (const auto& f : std::vector<Fehlfall>{
           {"bar", bar, "für die Barzahlung ist kein Kassenkonto eingerichtet"},
           {"satz", satz, "ungültiger Steuersatz 31.0 %"},
           {"label", label, "unbekannte Zahlart"},
           {"buchen", buchen, "für den Betriebsausgabenabzug einer Bewirtung bitte Anlass und Teilnehmer angeben (§ 4 Abs. 5 Nr. 2 EStG)"}}) {
    try {
      b.repo.QuittungSpeichern(id, f.e);
      ADD_FAILURE() << f.was;
    } catch (const Error& x) {
      EXPECT_EQ(x.what(), f.fehler) << f.was;
    }
  }
  // A plain incoming invoice and a booked receipt are refused.
  b.f.db.exec("UPDATE `incoming_invoices` SET `status` = 'booked' WHERE `id` = ?", {id});
  // The same input was accepted while the receipt was open, so this refusal comes from its status.
  EXPECT_THROW(b.repo.QuittungSpeichern(id, e), Error);
}

TEST(Quittungen, KraftstoffNotizRundreise) {
  QuittungsBasis b;
  b.konto("4530", "Laufende Kfz-Betriebskosten", "expense");
  int64_t id = b.neu();
  QuittungEingabe e;
  e.Datum = "2025-03-10";
  e.Kategorie = "kraftstoff";
  e.Liter = 45.2;
  e.Kennzeichen = "B-XY 123";
  e.Betraege[19] = 80;
  b.repo.QuittungSpeichern(id, e);
  auto inv = b.repo.Get(id);
  // Category, vehicle and quantity are kept as lines of the note and read back from there.
  // Changing this wording or the decimal comma also affects the loading checked below.
  EXPECT_EQ(inv.Notes, "Quittung/Kategorie: Kraftstoff / Laden\nFahrzeug: B-XY 123\nMenge: 45,20 l");
  EXPECT_EQ(b.f.db.queryRow("SELECT `description` FROM `incoming_invoice_items` WHERE `incoming_invoice_id` = ?", {id})
                .get<std::string>(0),
            "Kraftstoff / Laden 19 % (45,20 l) – B-XY 123");
  auto z = b.repo.QuittungEingabeLaden(inv);
  EXPECT_EQ(z.Kategorie, "kraftstoff");
  EXPECT_EQ(z.Kennzeichen, "B-XY 123");
  EXPECT_EQ(z.Liter, 45.2);
  auto liste = b.repo.Quittungen(b.betrieb, "offen", 10);
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].KategorieText, "Kraftstoff / Laden");
  EXPECT_TRUE(liste[0].Kleinbetrag);
}

// Eight threads save the same receipt 20 times each while one transaction books it. The rule under
// test: once booked, no save may change the total any more, and late saves must fail with an
// error.
TEST(Quittungen, SpeichernGegenBuchungImWettlauf) {
  QuittungsBasis b;
  int64_t id = b.neu();
  std::atomic<bool> start{false};
  std::vector<std::thread> t;
  std::atomic<int> abgelehnt{0};
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      while (!start) std::this_thread::yield();
      for (int k = 0; k < 20; ++k) {
        QuittungEingabe e;
        e.Datum = "2025-03-10";
        // The amounts vary between 10 and 36, so a save that slipped in after the booking would be
        // likely to show up as a different total.
        e.Betraege[19] = 10 + i + k;
        try {
          b.repo.QuittungSpeichern(id, e);
        } catch (const Error&) {
          ++abgelehnt;
        }
      }
    });
  double gebuchtBrutto = -1;
  start = true;
  // Gives the threads time to get into their saves before the booking; the last check needs at
  // least one save to arrive after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  b.f.db.transaction([&](db::Tx& tx) {
    tx.exec("UPDATE `incoming_invoices` SET `status` = 'booked' WHERE `id` = ?", {id});
    // Read after the update and inside the same transaction, so the value belongs to the booked
    // state and can serve as the reference.
    gebuchtBrutto = tx.queryRow("SELECT `total_gross` FROM `incoming_invoices` WHERE `id` = ?", {id}).get<double>(0);
  });
  // All saves must have finished before the final read, or a late change could go unnoticed.
  for (auto& x : t) x.join();
  auto inv = b.repo.Get(id);
  EXPECT_EQ(inv.Status, "booked");
  EXPECT_EQ(inv.TotalGross, gebuchtBrutto);
  EXPECT_GT(abgelehnt.load(), 0);
}

}  // namespace
}  // namespace kh::betriebe
