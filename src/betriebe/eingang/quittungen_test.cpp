// The receipt rows and the intake lookups on both engines: creating,
// saving, loading, the race with a booking; own data, supplier matching
// and the capture proposal from stored text.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/eingang/eingang.h"

namespace kh::betriebe::eingang {
namespace {

// A fresh database of the engine named by the parameter ("sqlite" or
// "mariadb"), with one business and the repository over it.
class EingangQuittung : public ::testing::TestWithParam<std::string> {
 protected:
  // The base object that creates the database is kept in a member, not a local: a local would be
  // destroyed at the end of SetUp, while the tests go on using the handle copied into `db`. The
  // business comes last because it is written through that handle.
  void SetUp() override {
    if (GetParam() == "mariadb") {
      KH_REQUIRE_MARIADB(srv);
      maria_ = std::make_unique<betriebe::testbasis::MariaFrisch>(srv);
      db = maria_->db;
    } else {
      frisch_ = std::make_unique<betriebe::testbasis::Frisch>();
      db = frisch_->db;
    }
    repo = std::make_unique<IncomingInvoiceRepository>(db, dir.path().string());
    betrieb = betriebe::testbasis::neuerBetrieb(db, "Werkstatt");
  }
  // Any account already carrying the number is deleted first, so the returned id belongs to a row
  // with exactly this type and report key. An empty `key` is stored as NULL.
  int64_t konto(const std::string& nr, const std::string& name, const std::string& typ, const std::string& key = "") {
    db.exec("DELETE FROM `chart_of_accounts` WHERE `account_number` = ?", {nr});
    return db
        .exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`, `is_active`) "
              "VALUES (?, ?, ?, ?, 1)",
              {nr, name, typ, key.empty() ? db::Value() : db::Value(key)})
        .lastInsertId;
  }
  // Takes only the first half of the pair, the id of a newly created receipt; a duplicate hit
  // would give 0 here.
  int64_t neu() { return repo->QuittungAnlegen(betrieb, "betriebe/quittungen/2025/03/a.jpg", "", 0).first; }

  testutil::TempDir dir;
  db::DB db;
  std::unique_ptr<IncomingInvoiceRepository> repo;
  int64_t betrieb = 0;

 private:
  std::unique_ptr<betriebe::testbasis::Frisch> frisch_;
  std::unique_ptr<betriebe::testbasis::MariaFrisch> maria_;
};

// The generator uses the parameter itself as the name, so a failing test ends in /sqlite or
// /mariadb. GoogleTest allows only letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Engines, EingangQuittung, ::testing::Values("sqlite", "mariadb"),
                         [](const auto& info) { return info.param; });

TEST_P(EingangQuittung, QuittungAnlegenMitDublettenpruefung) {
  // The pair is (new id, id of the receipt already there), and one half is 0: the first upload
  // gives (id, 0), the second with hash "abc" gives (0, id) although its path differs.
  auto [id, vorhanden] = repo->QuittungAnlegen(betrieb, "x/b.pdf", "abc", 0);
  EXPECT_GT(id, 0);
  EXPECT_EQ(vorhanden, 0);
  EXPECT_EQ(repo->QuittungAnlegen(betrieb, "x/c.pdf", "abc", 0), (std::pair<int64_t, int64_t>{0, id}));
  auto inv = repo->Get(id);
  EXPECT_TRUE(inv.IsReceipt);
  EXPECT_EQ(inv.SourceFormat, "pdf");
  // `rfind` with position 0 looks at the start only, so this is a prefix test.
  EXPECT_EQ(inv.InvoiceNumber.rfind("Q-", 0), 0u);
  // Longer text is cut, not refused: of 70000 characters 60000 remain.
  repo->QuittungTextSpeichern(id, std::string(70000, 'x'));
  EXPECT_EQ(repo->IstQuittung(id).second->size(), 60000u);
  repo->QuittungTextSpeichern(id, "");
  EXPECT_FALSE(repo->IstQuittung(id).second);
  // Page breaks, other control characters and noncharacters go; bytes that
  // are no UTF-8 are refused and leave the stored text alone.
  repo->QuittungTextSpeichern(id, "Seite 1\fSeite\x01 2\xEF\xBF\xBE\n");
  // The removed characters leave no blank behind, so "1" and the second "Seite" join; the line
  // feed is a control character too, but stays.
  EXPECT_EQ(*repo->IstQuittung(id).second, "Seite 1Seite 2\n");
  // The literal is split because "e" is a hex digit and would otherwise be read as part of the
  // escape \xDF. The bytes F6 DF are "öß" in Latin-1; F6 can't begin a UTF-8 sequence.
  EXPECT_THROW(repo->QuittungTextSpeichern(id, "Gr\xF6\xDF" "e"), Invalid);
  EXPECT_EQ(*repo->IstQuittung(id).second, "Seite 1Seite 2\n");
}

// The figures above the receipt list count every receipt of the business,
// not only those the list shows: open ones, card payments the bank has not
// met, the month's gross without cancelled ones (December into January).
TEST_P(EingangQuittung, KennzahlenUeberAlleQuittungen) {
  const int64_t fremd = betriebe::testbasis::neuerBetrieb(db, "Fremd");
  int nr = 0;
  // `ziel` is generic so that the same insert runs on the database or inside a transaction. The
  // running number gives each row its own invoice number.
  auto belegIn = [&](auto& ziel, int64_t b, int quittung, const std::string& status, const std::string& datum,
                     double brutto, double bezahlt, const std::string& zahlart) {
    ziel.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `status`, `currency`, "
            "`is_receipt`, `total_gross`, `paid_amount`, `payment_method`, `source_format`) VALUES (?, ?, ?, ?, "
            "'EUR', ?, ?, ?, ?, 'manual')",
            {b, "Q-" + std::to_string(++nr), datum, status, quittung, brutto, bezahlt, zahlart});
  };
  auto beleg = [&](auto... a) { belegIn(db, a...); };
  // One transaction spares 1200 separate commits. These rows of 1 euro each are open, but dated
  // 2020, so they weigh on the open figures and on neither month asked for below.
  db.transaction([&](db::Tx& tx) {
    for (int i = 0; i < 1200; ++i) belegIn(tx, betrieb, 1, "new", "2020-01-01", 1, 0, "cash");
  });
  // Each row tests one boundary: status, payment, month, receipt flag or business. 28 February and
  // 1 April enclose the month asked for, and the row with 0 as its flag is a plain invoice that no
  // figure may include.
  beleg(betrieb, 1, "checked", "2026-03-31", 10, 0, "cash");
  beleg(betrieb, 1, "booked", "2026-03-01", 20, 0, "card");
  beleg(betrieb, 1, "booked", "2026-02-28", 30, 30, "card");
  beleg(betrieb, 1, "cancelled", "2026-03-05", 40, 0, "cash");
  beleg(betrieb, 0, "new", "2026-03-05", 50, 0, "card");
  beleg(betrieb, 1, "paid", "2026-04-01", 60, 60, "cash");
  beleg(betrieb, 1, "paid", "2025-12-31", 70, 70, "cash");
  beleg(fremd, 1, "new", "2026-03-05", 80, 0, "card");

  auto k = repo->QuittungenKennzahlen(betrieb, "2026-03");
  // 1200 new receipts and the checked one of 10 euros make 1201 and 1210; booked and paid ones are
  // no longer open.
  EXPECT_EQ(k.Offen, 1201);
  EXPECT_DOUBLE_EQ(k.SummeOffen, 1210);
  // Only the booked card receipt of 20 euros with nothing paid; the one of 30 is paid in full, and
  // the card payment of 80 belongs to the other business.
  EXPECT_EQ(k.BankOffen, 1);
  // 10 checked and 20 booked; the cancelled 40 and the plain invoice of 50 stay out.
  EXPECT_DOUBLE_EQ(k.SummeMonat, 30);
  EXPECT_DOUBLE_EQ(repo->QuittungenKennzahlen(betrieb, "2025-12").SummeMonat, 70);
  EXPECT_EQ(repo->QuittungenKennzahlen(fremd, "2026-03").Offen, 1);
}

// A hospitality receipt reaches the ledger by its shares: 70 % of the net on
// the expense account, 30 % not deductible, the whole VAT claimed, whether
// paid at once or left on the payable.
TEST_P(EingangQuittung, BewirtungWirdNachAnteilenGebucht) {
  const int64_t bewirtung = konto("4650", "Bewirtungskosten", "expense");
  const int64_t nicht = konto("4654", "Nicht abziehbare Bewirtungskosten", "expense", "bewirtung_nichtabziehbar");
  const int64_t vst = konto("1576", "Abziehbare Vorsteuer 19 %", "asset", "input_vat");
  const int64_t privat = konto("1890", "Privateinlagen", "equity", "private_deposit");
  const int64_t kreditor = konto("1600", "Verbindlichkeiten", "liability");
  // The payable and input VAT accounts are set on the business itself, while the non-deductible
  // account is marked by its report key.
  db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ?, `main_db_input_vat_account_id` = ? WHERE `id` = ?",
          {kreditor, vst, betrieb});
  db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2025', '2025-01-01', '2025-12-31')");
  for (const std::string zahlart : {"private", "card"}) {
    SCOPED_TRACE(zahlart);
    // A new receipt for each way of paying, as `soll` sums by the receipt's id and the two runs
    // must not add up.
    const int64_t id = neu();
    QuittungEingabe e;
    e.Datum = "2025-03-10";
    e.Kategorie = "bewirtung";
    e.Betraege[19] = 119.00;
    e.Trinkgeld = 5;
    e.Zahlart = zahlart;
    if (zahlart == "private") e.ZahlungskontoID = privat;
    e.Anlass = "Projektbesprechung";
    e.Teilnehmer = "Frau A, Herr B";
    // With this flag the save insists on occasion and participants, which is why both are filled
    // in above; QuittungSpeichernFaelle shows the refusal without them.
    e.Buchen = true;
    repo->QuittungSpeichern(id, e);
    repo->Book(id, 0);
    // Sums the debit side of one account over all source types beginning with "incoming_invoice".
    // COALESCE turns "no booking" into 0, so a missing posting shows up as a wrong amount.
    auto soll = [&](int64_t k) {
      return db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `source_id` = ? AND `source_type` LIKE "
                         "'incoming_invoice%' AND `debit_account_id` = ?",
                         {id, k})
          .get<double>(0);
    };
    EXPECT_NEAR(soll(bewirtung), 73.50, 0.001);  // 70 % of 100 net and of the 5 tip
    EXPECT_NEAR(soll(nicht), 31.50, 0.001);
    EXPECT_NEAR(soll(vst), 19.00, 0.001);
  }
}

TEST_P(EingangQuittung, QuittungSpeichernFaelle) {
  int64_t bewirtung = konto("4650", "Bewirtungskosten", "expense");
  int64_t nicht = konto("4654", "Nicht abziehbare Bewirtungskosten", "expense", "bewirtung_nichtabziehbar");
  int64_t id = neu();
  QuittungEingabe e;
  e.Datum = "2025-03-10";
  e.Kategorie = "bewirtung";
  e.Betraege[19] = 119.00;
  e.Trinkgeld = 5;
  e.Zahlart = "card";
  repo->QuittungSpeichern(id, e);
  auto inv = repo->Get(id);
  // 119.00 at 19 % is 100 net and 19 VAT; the tip of 5 carries no VAT, which gives 105 net and 124
  // gross.
  EXPECT_EQ(inv.TotalNet, 105);
  EXPECT_EQ(inv.TotalTax, 19);
  EXPECT_EQ(inv.TotalGross, 124);
  EXPECT_EQ(inv.ExpenseAccountID.value_or(0), bewirtung);
  auto pos = db.query("SELECT `line_net`, `line_tax`, COALESCE(`expense_account_id`,0), `tax_rate` FROM "
                          "`incoming_invoice_items` WHERE `incoming_invoice_id` = ? ORDER BY `position`",
                          {id});
  // Two amounts, each split into a deductible and a non-deductible row: 70 and 30 for the meal,
  // 3.50 and 1.50 for the tip. The whole VAT of 19 sits on the first row, none on its 30 % twin.
  ASSERT_EQ(pos.size(), 4u);
  EXPECT_EQ(pos[0].get<double>(0), 70);  // hospitality 119.00 at 19 %: 70 % deductible
  EXPECT_EQ(pos[0].get<double>(1), 19);
  EXPECT_EQ(pos[1].get<double>(0), 30);
  EXPECT_EQ(pos[1].get<double>(1), 0);
  EXPECT_EQ(pos[1].get<int64_t>(2), nicht);
  EXPECT_EQ(pos[2].get<double>(3), 0);  // the tip in the 0 % row
  EXPECT_EQ(pos[2].get<double>(0), 3.5);
  // Loading undoes the split: 70 + 30 + 19 become 119 again, and the tip comes back in its own
  // field, not as an amount at 0 % although it was stored at that rate.
  auto zurueck = repo->QuittungEingabeLaden(repo->Get(id));
  EXPECT_EQ(zurueck.Betraege.at(19), 119);
  EXPECT_EQ(zurueck.Betraege.at(0), 0);
  EXPECT_EQ(zurueck.Trinkgeld, 5);
  EXPECT_EQ(zurueck.Kategorie, "bewirtung");

  // Each case is a copy of the input that was just saved successfully, with one thing changed, so
  // the refusal can only come from that change. The messages are compared whole; rewording one in
  // the repository means changing it here.
  struct Fehlfall {
    std::string was;
    QuittungEingabe e;
    std::string fehler;
  };
  QuittungEingabe bar = e;
  bar.Zahlart = "cash";
  QuittungEingabe satz = e;
  satz.Betraege = {{31, 10}};
  QuittungEingabe label = e;
  // The input takes the key ("cash"), not the German label.
  label.Zahlart = "Bar";
  QuittungEingabe buchen = e;
  buchen.Buchen = true;
  for (const auto& f : std::vector<Fehlfall>{
           {"bar", bar, "für die Barzahlung ist kein Kassenkonto eingerichtet"},
           {"satz", satz, "ungültiger Steuersatz 31.0 %"},
           {"label", label, "unbekannte Zahlart"},
           {"buchen", buchen, "für den Betriebsausgabenabzug einer Bewirtung bitte Anlass und Teilnehmer angeben (§ 4 Abs. 5 Nr. 2 EStG)"}}) {
    try {
      repo->QuittungSpeichern(id, f.e);
      // Reached only if the save didn't throw; without it an accepted bad input would pass
      // unnoticed.
      ADD_FAILURE() << f.was;
    } catch (const Error& x) {
      EXPECT_EQ(x.what(), f.fehler) << f.was;
    }
  }
  // A plain incoming invoice and a booked receipt are refused.
  db.exec("UPDATE `incoming_invoices` SET `status` = 'booked' WHERE `id` = ?", {id});
  // The same input was accepted above, so the booked status alone causes the refusal.
  EXPECT_THROW(repo->QuittungSpeichern(id, e), Error);
}

TEST_P(EingangQuittung, QuittungKraftstoffNotizRundreise) {
  konto("4530", "Laufende Kfz-Betriebskosten", "expense");
  int64_t id = neu();
  QuittungEingabe e;
  e.Datum = "2025-03-10";
  e.Kategorie = "kraftstoff";
  e.Liter = 45.2;
  e.Kennzeichen = "B-XY 123";
  e.Betraege[19] = 80;
  repo->QuittungSpeichern(id, e);
  auto inv = repo->Get(id);
  // The record has no fields for category, vehicle or litres; the note carries them as labelled
  // lines. The quantity is written with a decimal comma and two places, and must still load as
  // exactly 45.2 below.
  EXPECT_EQ(inv.Notes, "Quittung/Kategorie: Kraftstoff / Laden\nFahrzeug: B-XY 123\nMenge: 45,20 l");
  EXPECT_EQ(db.queryRow("SELECT `description` FROM `incoming_invoice_items` WHERE `incoming_invoice_id` = ?", {id})
                .get<std::string>(0),
            "Kraftstoff / Laden 19 % (45,20 l) – B-XY 123");
  auto z = repo->QuittungEingabeLaden(inv);
  EXPECT_EQ(z.Kategorie, "kraftstoff");
  EXPECT_EQ(z.Kennzeichen, "B-XY 123");
  EXPECT_EQ(z.Liter, 45.2);
  auto liste = repo->Quittungen(betrieb, "offen", 10);
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].KategorieText, "Kraftstoff / Laden");
  EXPECT_TRUE(liste[0].Kleinbetrag);
}

TEST_P(EingangQuittung, QuittungSpeichernGegenBuchungImWettlauf) {
  int64_t id = neu();
  std::atomic<bool> start{false};
  std::vector<std::thread> t;
  std::atomic<int> abgelehnt{0};
  // Eight threads with 20 saves each, with gross amounts from 10 to 36, so that a save slipping in
  // after the booking would very likely change the total.
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      while (!start) std::this_thread::yield();
      for (int k = 0; k < 20; ++k) {
        QuittungEingabe e;
        e.Datum = "2025-03-10";
        e.Betraege[19] = 10 + i + k;
        try {
          repo->QuittungSpeichern(id, e);
        } catch (const Error&) {
          // Only `Error` counts as a refusal; any other exception would leave the thread function
          // and terminate the process.
          ++abgelehnt;
        }
      }
    });
  double gebuchtBrutto = -1;
  start = true;
  // Lets some saves through before the booking; the rest must still be running afterwards, or no
  // refusal would be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  db.transaction([&](db::Tx& tx) {
    // The update comes before the read: once the row is written, no save can change it before the
    // commit. Read first, the total could be outdated by the time the status is set.
    tx.exec("UPDATE `incoming_invoices` SET `status` = 'booked' WHERE `id` = ?", {id});
    gebuchtBrutto = tx.queryRow("SELECT `total_gross` FROM `incoming_invoices` WHERE `id` = ?", {id}).get<double>(0);
  });
  for (auto& x : t) x.join();
  auto inv = repo->Get(id);
  EXPECT_EQ(inv.Status, "booked");
  EXPECT_EQ(inv.TotalGross, gebuchtBrutto);
  EXPECT_GT(abgelehnt.load(), 0);
}

TEST_P(EingangQuittung, QuittungAnlegenZwillingeImWettlauf) {
  // Eight uploads of the same file at once: one receipt, seven answers
  // naming it.
  std::vector<std::pair<int64_t, int64_t>> ergebnis(8);
  std::atomic<bool> start{false};
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      while (!start) std::this_thread::yield();
      // The paths differ, so only the shared hash makes these uploads twins.
      ergebnis[size_t(i)] = repo->QuittungAnlegen(betrieb, "x/" + std::to_string(i) + ".jpg", "gleich", 0);
    });
  start = true;
  for (auto& x : t) x.join();
  int neue = 0;
  int64_t id = 0;
  for (const auto& [n, v] : ergebnis)
    if (n > 0) {
      ++neue;
      id = n;
    }
  // ASSERT, because `id` names the one receipt only if exactly one thread created it; the
  // comparisons below rest on that.
  ASSERT_EQ(neue, 1);
  for (const auto& [n, v] : ergebnis)
    if (n == 0) EXPECT_EQ(v, id);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `incoming_invoices` WHERE `file_hash` = 'gleich'").get<int64_t>(0), 1);
}

TEST_P(EingangQuittung, EigeneAngabenUndLieferantenzuordnung) {
  db.exec("UPDATE `betriebe` SET `legal_name` = 'Werkstatt Nord GmbH', `vat_id` = 'DE136695976', "
          "`bank_iban` = 'DE02120300000000202051' WHERE `id` = ?",
          {betrieb});
  db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`) VALUES ('Giro', 'DE75512108001245126199', 'W')");
  Eigene e = repo->eigeneAngaben();
  // Names match despite case and doubled blanks; the numbers below match despite case and
  // grouping. The last IBAN comes from `bank_accounts`, the one before it from the business.
  EXPECT_TRUE(e.name("WERKSTATT  nord gmbh"));
  EXPECT_TRUE(Eigene::enthaelt(e.UStIDs, "de 136695976"));
  EXPECT_TRUE(Eigene::enthaelt(e.IBANs, "DE02120300000000202051"));
  EXPECT_TRUE(Eigene::enthaelt(e.IBANs, "DE75 5121 0800 1245 1261 99"));

  // The column name is joined into the SQL since it can't be a bound parameter; pass literals
  // only. The creditor number is stored with blanks around it, " 701 " for contact 01, so the
  // expected "701" also proves the trimming.
  auto kontakt = [&](const std::string& nr, const std::string& spalte, const std::string& wert, int aktiv = 1) {
    return db
        .exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `creditor_number`, "
              "`is_active`, `" + spalte + "`) VALUES (?, '', '', ?, ?, ?, ?)",
              {nr, "Firma " + nr, " 7" + nr + " ", aktiv, wert})
        .lastInsertId;
  };
  const int64_t ust = kontakt("01", "vat_id", "DE 123456789");
  const int64_t steuer = kontakt("02", "tax_id", "12/345/67890");
  const int64_t adresse = kontakt("03", "electronic_address", "rechnung@papier.de");
  const int64_t partei = kontakt("04", "party_identifier", "GLN4000001");
  const int64_t iban = kontakt("05", "iban", "DE89370400440532013000");
  kontakt("06", "vat_id", "DE999999999", 0);
  const int64_t weitere = kontakt("07", "trade_name", "Dritte Handels AG");
  db.exec("INSERT INTO `contact_vat_ids` (`contact_id`, `country_code`, `vat_id`) VALUES (?, 'AT', 'ATU12345678')",
          {weitere});
  // Has neither company nor creditor number, so it is found by first and last name and returns an
  // empty number. `is_active` is left to the column's default, which must count as active here.
  const int64_t person = db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`) "
                                 "VALUES ('08', 'Anna', 'Schmidt')")
                             .lastInsertId;
  struct Fall {
    std::string was;
    ParsedIncomingInvoice p;
    int64_t id;
    std::string kreditor;
  };
  // Sets a single field, so each case below can match by that one criterion only.
  auto mit = [](auto setzen) {
    ParsedIncomingInvoice p;
    setzen(p);
    return p;
  };
  // Stored and searched spellings differ on purpose in case, blanks or punctuation: "dritte
  // handels-ag" has to find "Dritte Handels AG". Contact 07 is reached both by its trade name and
  // by its additional VAT number.
  for (const auto& f : std::vector<Fall>{
           {"USt-IdNr.", mit([](auto& p) { p.VendorVatID = "de123456789"; }), ust, "701"},
           {"weitere USt-IdNr.", mit([](auto& p) { p.VendorWeitereUStIDs = {"ATU 12345678"}; }), weitere, "707"},
           {"Steuernummer", mit([](auto& p) { p.VendorTaxNumber = "12/345/67890"; }), steuer, "702"},
           {"E-Adresse", mit([](auto& p) { p.VendorElectronicAddress = " Rechnung@Papier.de "; }), adresse, "703"},
           {"Kennung", mit([](auto& p) { p.VendorPartyIdentifier = "gln4000001"; }), partei, "704"},
           {"IBAN", mit([](auto& p) { p.VendorIBAN = "DE89 3704 0044 0532 0130 00"; }), iban, "705"},
           {"Handelsname", mit([](auto& p) { p.VendorName = "dritte handels-ag"; }), weitere, "707"},
           {"Person", mit([](auto& p) { p.VendorName = "Schmidt, Anna"; }), person, ""},
           {"inaktiv", mit([](auto& p) { p.VendorVatID = "DE999999999"; }), 0, ""},
           {"nichts", ParsedIncomingInvoice{}, 0, ""},
       }) {
    EXPECT_EQ(findeLieferantKontakt(db, f.p), (std::pair<int64_t, std::string>{f.id, f.kreditor})) << f.was;
  }

  // A proposal takes the contact's name; the own IBAN never becomes the supplier's.
  Rechnungsvorschlag v;
  v.UStID = "DE123456789";
  v.Lieferant = "Gelesen";
  repo->lieferantZuordnen(v);
  EXPECT_EQ(v.KontaktID, ust);
  EXPECT_EQ(v.Lieferant, "Firma 01");

  // The proposal of a stored invoice without a readable file comes from its OCR text.
  const int64_t rechnung = repo->QuittungAnlegen(betrieb, "eingang/fehlt.pdf", "", 0).first;
  // The business's own IBAN stands before the supplier's, so simply taking the first IBAN in the
  // text would fail the check below.
  repo->QuittungTextSpeichern(rechnung, "Papierhaus Nord\nRechnungsnummer: RE-2024-0815\nRechnungsdatum: 01.03.2024\n"
                                        "Gesamtbetrag 119,00\nUnsere Bank: DE02 1203 0000 0000 2020 51\n"
                                        "IBAN DE89 3704 0044 0532 0130 00\n");
  IncomingInvoice inv = repo->Get(rechnung);
  Rechnungsvorschlag ev = repo->Erfassungsvorschlag(&inv);
  EXPECT_EQ(ev.Quelle, "ocr");
  EXPECT_EQ(ev.Rechnungsnr, "RE-2024-0815");
  EXPECT_EQ(ev.Rechnungsdatum, "2024-03-01");
  EXPECT_EQ(ev.Brutto, 119);
  EXPECT_EQ(ev.IBAN, "DE89370400440532013000");
  // The contact is found through the IBAN, and its name "Firma 05" then takes precedence over the
  // "Papierhaus Nord" in the text.
  EXPECT_EQ(ev.KontaktID, iban);
  EXPECT_EQ(ev.Lieferant, "Firma 05");
  // No path, no text: the empty proposal.
  IncomingInvoice ohne;
  EXPECT_EQ(repo->Erfassungsvorschlag(&ohne).Anzahl(), 0);
}

}  // namespace
}  // namespace kh::betriebe::eingang
