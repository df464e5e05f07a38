/*
 * Checks how suppliers' invoices are matched to booking suggestions, first on plain values and
 * then against a database. The ranking test needs no database. The two larger scenarios are
 * ordinary functions taking an `Eingang`, and each runs once on SQLite and once on MariaDB, so the
 * same expectations hold for both. Within a scenario the steps share one business and build on
 * each other: rows saved or deleted early decide the counts the overview must show at the end.
 */
#include <gtest/gtest.h>

#include "betriebe/eingang/eingang_testbasis.h"
#include "betriebe/eingang/vorschlaege.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

// Pins down the order contact, VAT number, name. The first case shows that two set but different
// contacts rule a fit out, although VAT number and name agree; a suggestion without a contact (0)
// can still fit an invoice that has one. The name case needs lower-casing beyond ASCII, since Ü
// has to equal ü.
TEST(EingangVorschlag, Rang) {
  auto v = [](int64_t id, int64_t kontakt, std::string ust, std::string name) {
    BuchungsVorschlag x;
    x.ID = id;
    x.ContactID = kontakt;
    x.VendorVatID = std::move(ust);
    x.VendorName = std::move(name);
    return x;
  };
  struct Fall {
    const char* was;
    BuchungsVorschlag vorschlag;
    int64_t kontakt;
    std::string ust, name;
    int rang;
  };
  for (const auto& f : std::vector<Fall>{
           {"anderer Kontakt trotz gleicher Nummer", v(1, 7, "DE1", "A"), 8, "DE1", "A", 0},
           {"gleicher Kontakt", v(1, 7, "", ""), 7, "", "", 1},
           {"ohne Kontakt per USt-Id", v(1, 0, "DE123456789", ""), 8, "de 123 456 789", "", 2},
           {"Name, Leerraum und Groß/klein", v(1, 0, "", "Müller  GmbH"), 0, "", " MÜLLER GmbH ", 3},
           {"nichts", v(1, 0, "DE1", "A"), 0, "", "B", 0},
       })
    EXPECT_EQ(passt(f.vorschlag, f.kontakt, f.ust, f.name), f.rang) << f.was;

  // A contact fit beats an older VAT fit; of two name fits the older wins.
  std::vector<BuchungsVorschlag> liste{v(1, 0, "DE1", "X"), v(2, 7, "", ""), v(3, 0, "", "X")};
  // The invoice fits all three entries: the first by VAT number (2), the second by contact (1),
  // the third by name (3). The lowest rank above 0 wins, not the first entry that fits.
  EXPECT_EQ(waehleVorschlag(liste, 7, "DE1", "X")->ID, 2);
  EXPECT_EQ(waehleVorschlag({v(4, 0, "", "X"), v(5, 0, "", "x")}, 0, "", "X")->ID, 4);
  // Entry 3 and the invoice both lack a VAT number, and entry 2 and the invoice both have a
  // contact but not the same one. Neither counts as a fit: empty values must not be treated as
  // equal.
  EXPECT_FALSE(waehleVorschlag(liste, 9, "", "Y"));
}

namespace ein_vorschlag {

// Runs one suggestion's life from refused input through saving, duplicates, lookup and deletion to
// the overview. What is left over matters: the overview expects exactly the two contact
// suggestions, `k` and `n2`, so the others have to be deleted before it.
void vorschlaege(Eingang& e) {
  BuchungsVorschlagRepository repo(e.db);
  const int64_t kontakt =
      e.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `country`) "
                "VALUES ('V-1', 'Hans', 'Holz', '', 'DE')")
          .lastInsertId;
  const int64_t aufwand = e.konto("4980");
  EXPECT_FALSE(FindeBuchungsVorschlag(e.db, e.betrieb, 0, "", "   "));

  // Checks and their messages.
  struct Fall {
    const char* was;
    std::function<void(BuchungsVorschlag&)> setze;
    std::string meldung;
  };
  // Each case starts from a valid suggestion (name plus expense account) and spoils one thing, so
  // the message can be traced to that change. The lengths sit one above the limit, 201 and 31. A
  // blank name counts as no supplier, because contact and VAT number are unset too.
  for (const auto& f : std::vector<Fall>{
           {"Betrieb", [](auto& v) { v.BetriebID = 0; }, "kein Betrieb ausgewählt"},
           {"Name lang", [](auto& v) { v.VendorName = std::string(201, 'x'); },
            "der Lieferantenname ist zu lang (höchstens 200 Zeichen)"},
           {"USt-Id lang", [](auto& v) { v.VendorVatID = std::string(31, 'X'); },
            "die USt-IdNr. ist zu lang (höchstens 30 Zeichen)"},
           {"Kontakt", [](auto& v) { v.ContactID = 999999; }, "der gewählte Kontakt existiert nicht"},
           {"Lieferant", [](auto& v) { v.VendorName = " "; },
            "bitte den Lieferanten angeben (Kontakt, Name oder USt-IdNr.)"},
           {"Konto", [](auto& v) { v.ExpenseAccountID = 0; },
            "bitte mindestens ein Aufwandskonto, Zahlungskonto oder eine Kostenstelle wählen"},
           {"Zahlungskonto", [](auto& v) { v.PaymentAccountID = 999999; },
            "das gewählte Zahlungskonto existiert nicht"},
           {"Kostenstelle", [](auto& v) { v.CostCenterID = 999999; }, "die gewählte Kostenstelle existiert nicht"},
       }) {
    BuchungsVorschlag v;
    v.BetriebID = e.betrieb;
    v.VendorName = "Zulieferer";
    v.ExpenseAccountID = aufwand;
    f.setze(v);
    EXPECT_EQ(meldung([&] { repo.Save(0, v); }), f.meldung) << f.was;
  }
  // 200 characters of two bytes each are allowed.
  {
    BuchungsVorschlag v;
    v.BetriebID = e.betrieb;
    std::string lang;
    // Gives 400 bytes in UTF-8, so a limit that counted bytes would refuse this name.
    for (int i = 0; i < 200; ++i) lang += "ä";
    v.VendorName = lang;
    v.ExpenseAccountID = aufwand;
    // Deleted at once, otherwise it would appear as a third stored entry in the overview below.
    repo.Delete(e.betrieb, repo.Save(0, v));
  }

  // Only a contact: its display name is stored.
  BuchungsVorschlag k;
  k.BetriebID = e.betrieb;
  k.ContactID = kontakt;
  k.ExpenseAccountID = aufwand;
  const int64_t kID = repo.Save(0, k);
  // The contact has an empty company, so the name is built as "last, first".
  EXPECT_EQ(repo.Get(e.betrieb, kID).VendorName, "Holz, Hans");

  BuchungsVorschlag u;
  u.BetriebID = e.betrieb;
  u.VendorVatID = "de 123 456 789";
  u.VendorName = "Alpha  GmbH";
  u.PaymentAccountID = e.bank;
  const int64_t uID = repo.Save(0, u);
  auto gespeichert = repo.Get(e.betrieb, uID);
  // The VAT number is stored in normal form, but the name merely has its white space tidied:
  // "Alpha  GmbH" loses a blank and keeps its capitals.
  EXPECT_EQ(gespeichert.VendorVatID + "|" + gespeichert.VendorName, "DE123456789|Alpha GmbH");

  // Duplicates: same VAT number refused naming the other; same name with
  // two different contacts accepted.
  BuchungsVorschlag d = u;
  // With a different name, the VAT number alone has to trigger the refusal. The message still
  // quotes the name of the stored suggestion, not the new one.
  d.VendorName = "Anders";
  d.VendorVatID = "DE123456789";
  try {
    repo.Save(0, d);
    ADD_FAILURE() << "doppelter Vorschlag angenommen";
  } catch (const VorschlagDoppelt& ex) {
    EXPECT_STREQ(ex.what(), "für diesen Lieferanten gibt es bereits einen Buchungs-Vorschlag (Alpha GmbH)");
  }
  const int64_t k2 = e.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, "
                               "`country`) VALUES ('V-2', '', '', 'Zwei', 'DE')")
                         .lastInsertId;
  BuchungsVorschlag n2;
  n2.BetriebID = e.betrieb;
  n2.ContactID = k2;
  // The same name that `k` was given from its contact. Contact `k2` differs, so the two can stand
  // side by side.
  n2.VendorName = "Holz, Hans";
  n2.ExpenseAccountID = aufwand;
  EXPECT_GT(repo.Save(0, n2), 0);

  // Found for an invoice; another business sees none.
  EXPECT_EQ(FindeBuchungsVorschlag(e.db, e.betrieb, 0, "DE 123456789", "")->ID, uID);
  const int64_t fremd = betriebe::testbasis::neuerBetrieb(e.db, "Fremd GmbH");
  // The business is part of the lookup key: a foreign suggestion is not found here, and reading it
  // by its id below gives the same message as one that is gone.
  EXPECT_FALSE(FindeBuchungsVorschlag(e.db, fremd, 0, "DE123456789", ""));
  EXPECT_EQ(meldung([&] { repo.Get(fremd, uID); }), "der Buchungs-Vorschlag existiert nicht (mehr)");

  // Updating a deleted one fails.
  repo.Delete(e.betrieb, uID);
  // A non-zero id means update, so saving must fail here instead of creating the row anew.
  EXPECT_EQ(meldung([&] { repo.Save(uID, u); }), "der Buchungs-Vorschlag existiert nicht (mehr)");
  EXPECT_EQ(meldung([&] { repo.Delete(e.betrieb, uID); }), "der Buchungs-Vorschlag existiert nicht (mehr)");

  // Overview: fitted invoices count as hits, others are learned, cancelled
  // ones and suppliers without accounts teach nothing.
  auto rechnung = [&](const std::string& nr, const std::string& name, int64_t contact, int64_t expense,
                      const std::string& status, const std::string& datum) {
    auto in = e.eingabe(nr, 10, 1.9);
    in.VendorName = name;
    in.ContactID = contact;
    in.ExpenseAccountID = expense;
    in.InvoiceDate = datum;
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    e.db.exec("UPDATE `incoming_invoices` SET `status` = ? WHERE `id` = ?", {status, id});
  };
  const int64_t buero = e.konto("4930");
  // O-1 and O-2 reach `k` through the contact, although "Holz" is not its stored name. That gives
  // two hits, of which the one with status `new` is open.
  rechnung("O-1", "Holz", kontakt, aufwand, "new", "2026-01-05");
  rechnung("O-2", "Holz", kontakt, aufwand, "booked", "2026-01-06");
  rechnung("O-3", "Papier KG", 0, aufwand, "booked", "2026-01-01");
  rechnung("O-4", "papier  kg", 0, buero, "new", "2026-02-01");
  rechnung("O-5", "Storniert AG", 0, aufwand, "cancelled", "2026-02-01");
  rechnung("O-6", "Ohne Konto", 0, 0, "new", "2026-02-01");
  auto [stored, learned] = repo.Uebersicht(e.betrieb);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Lieferant(), "Holz, Hans");
  EXPECT_EQ(stored[0].Treffer, 2);
  EXPECT_EQ(stored[0].Offen, 1);
  EXPECT_EQ(stored[0].ContactName, "Holz, Hans");
  EXPECT_FALSE(stored[0].ExpenseLabel.empty());
  ASSERT_EQ(learned.size(), 1u);
  const auto& g = learned[0];
  // O-3 and O-4 share one normal form and merge. The name shown is the newest invoice's spelling,
  // with its double blank, not the normal form.
  EXPECT_EQ(g.VendorName, "papier  kg");
  EXPECT_EQ(g.Rechnungen, 2);
  EXPECT_EQ(g.Offen, 1);
  EXPECT_EQ(g.Gebucht, 1);
  // Counts the different expense accounts among the merged invoices, here 4980 and 4930.
  EXPECT_EQ(g.Aufwandskonten, 2);
  EXPECT_EQ(g.ExpenseAccountID, buero);  // the newest invoice's account
  EXPECT_EQ(g.LetzteRechnung, "2026-02-01");
  EXPECT_EQ(g.Quelle, "historie");
}

// The learned suggestions from a business's invoices: a supplier's several
// invoices merged by contact and by name in normal form, the newest
// invoice's values winning (on the same date the later one), cancelled
// invoices and other businesses left out, invoices that fit a stored
// suggestion counted there. Names that a case-blind comparison would fold
// although their normal forms differ stay apart.
void gelernteVorschlaege(Eingang& e) {
  BuchungsVorschlagRepository repo(e.db);
  auto kontakt = [&](const std::string& firma, int64_t aufwand) {
    // Without a default account an empty `db::Value` is bound, not the number 0.
    return e.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `country`, "
                     "`default_expense_account_id`) VALUES (?, '', '', ?, 'DE', ?)",
                     {"V-" + firma, firma, aufwand > 0 ? db::Value(aufwand) : db::Value()})
        .lastInsertId;
  };
  // `kasse` holds `e.payable`, which appears as account 1600 in the expected rows; `bank` appears
  // as 1200.
  const int64_t a = e.konto("4930"), b = e.konto("4980"), c = e.konto("4910"), bank = e.bank, kasse = e.payable;
  const int64_t k1 = kontakt("Kontor Eins GmbH", 0), k2 = kontakt("Zwei AG", c);
  BuchungsVorschlag s;
  s.BetriebID = e.betrieb;
  s.VendorName = "Gespeichert AG";
  s.ExpenseAccountID = a;
  repo.Save(0, s);
  const int64_t fremd = betriebe::testbasis::neuerBetrieb(e.db, "Fremd GmbH");

  struct R {
    const char *nr, *name, *ust;
    int64_t kontakt, aufwand, zahlung;
    const char *status, *datum;
    int64_t betrieb = 0;
  };
  // The K rows show that values are taken field by field. K-3 shares the newest date with K-2 and
  // comes later, so it gives the name. It has no VAT number or accounts, so DE111 and the bank
  // come from K-2 and expense account 4980 from K-5. K-4 is newer still but cancelled, which
  // leaves five invoices: one new, four others.
  for (const auto& r : std::vector<R>{
           {"K-1", "Alter Name", "", k1, a, 0, "booked", "2026-01-10"},
           {"K-2", "Neuer Name ", "de 111", k1, 0, bank, "new", "2026-03-01"},
           {"K-3", " Neuester Name", "", k1, 0, 0, "paid", "2026-03-01"},
           {"K-4", "Storno", "DE999", k1, c, kasse, "cancelled", "2026-04-01"},
           {"K-5", "Mitte", "", k1, b, 0, "checked", "2026-02-01"},
           {"N-1", "Straße KG", "", 0, a, 0, "new", "2026-01-05"},
           {"N-2", "STRASSE KG", "", 0, a, 0, "booked", "2026-01-06"},
           {"N-3", "Papier KG", "", 0, a, 0, "booked", "2026-01-01"},
           {"N-4", "PAPIER  KG ", "", 0, a, 0, "new", "2026-02-01"},
           {"N-5", "papier kg", "", 0, c, 0, "cancelled", "2026-05-01"},
           {"U-1", "", "de 222", 0, 0, kasse, "booked", "2026-01-20"},
           {"S-1", "gespeichert  ag", "", 0, a, 0, "new", "2026-01-02"},
           {"S-2", "Gespeichert AG", "", 0, b, 0, "booked", "2026-01-03"},
           {"S-3", "Gespeichert AG", "", 0, 0, 0, "cancelled", "2026-01-04"},
           {"D-1", "Zwei", "", k2, a, 0, "booked", "2026-01-15"},
           {"O-1", "Ohne Konto", "", 0, 0, 0, "new", "2026-01-15"},
           {"F-1", "Fremd Lieferant", "", 0, a, 0, "new", "2026-01-15", fremd},
           // K-2's twin, older but written last: its group's highest id
           // does not make that group the newest.
           {"K-6", "Neuer Name ", "de 111", k1, 0, bank, "booked", "2026-01-01"},
       }) {
    auto in = e.eingabe(r.nr, 10, 1.9);
    in.VendorName = r.name;
    in.VendorVatID = r.ust;
    in.ContactID = r.kontakt;
    in.ExpenseAccountID = r.aufwand;
    in.PaymentAccountID = r.zahlung;
    in.InvoiceDate = r.datum;
    // A `betrieb` of 0 stands for the scenario's own business; F-1 alone names another.
    const int64_t id = e.repo.insertRaw(r.betrieb ? r.betrieb : e.betrieb, in);
    e.db.exec("UPDATE `incoming_invoices` SET `status` = ? WHERE `id` = ?", {std::string(r.status), id});
  }

  // Turns ids into account numbers so the expected rows can be written as fixed text; "-" marks an
  // unset account.
  auto nummer = [&](int64_t id) {
    return id > 0 ? e.db.queryRow("SELECT `account_number` FROM `chart_of_accounts` WHERE `id` = ?", {id})
                        .get<std::string>(0)
                  : std::string("-");
  };
  auto [stored, learned] = repo.Uebersicht(e.betrieb);
  ASSERT_EQ(stored.size(), 1u);
  // S-1 and S-2 count although S-2 uses another expense account, since the fit depends on the
  // supplier. The cancelled S-3 does not.
  EXPECT_EQ(stored[0].Treffer, 2);
  EXPECT_EQ(stored[0].Offen, 1);
  // name | VAT number | contact name | expense, payment | invoices, new,
  // other | expense accounts | last date | source
  std::vector<std::string> ist;
  for (const auto& g : learned)
    ist.push_back(g.Lieferant() + "|" + g.VendorVatID + "|" + g.ContactName + "|" + nummer(g.ExpenseAccountID) +
                  "," + nummer(g.PaymentAccountID) + "|" + std::to_string(g.Rechnungen) + "," +
                  std::to_string(g.Offen) + "," + std::to_string(g.Gebucht) + "|" +
                  std::to_string(g.Aufwandskonten) + "|" + g.LetzteRechnung + "|" + g.Quelle);
  // Compares content and order together, with the nameless supplier first. U-1 shows that a
  // payment account alone is enough to be learned. For "Zwei AG" the contact's default account
  // 4910 beats the invoice's 4930 and the source becomes "kontakt", while the count of expense
  // accounts still comes from the invoice.
  EXPECT_EQ(ist, (std::vector<std::string>{
                     "|DE222||-,1600|1,0,1|0|2026-01-20|historie",
                     "Neuester Name|DE111|Kontor Eins GmbH|4980,1200|5,1,4|2|2026-03-01|historie",
                     "PAPIER  KG|||4930,-|2,1,1|1|2026-02-01|historie",
                     "STRASSE KG|||4930,-|1,0,1|1|2026-01-06|historie",
                     "Straße KG|||4930,-|1,1,0|1|2026-01-05|historie",
                     "Zwei||Zwei AG|4910,-|1,0,1|1|2026-01-15|kontakt",
                 }));
  // Entry 1 is the merged K group. Its label joins account number and name with an en dash,
  // written as UTF-8 bytes.
  EXPECT_EQ(learned[1].ExpenseLabel, "4980 \xE2\x80\x93 " +
                                         e.db.queryRow("SELECT `name` FROM `chart_of_accounts` WHERE `id` = ?", {b})
                                             .get<std::string>(0));
}

}  // namespace ein_vorschlag

TEST(EingangVorschlag, SQLite) {
  Frisch f;
  // `e` works on the database held by `f`; declared second, it is destroyed first.
  Eingang e(f.db);
  ein_vorschlag::vorschlaege(e);
}
TEST(EingangVorschlag, MariaDB) {
  // Introduces `srv`, from which the next line sets up the database.
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_vorschlag::vorschlaege(e);
}
TEST(EingangVorschlag, GelerntSQLite) {
  Frisch f;
  Eingang e(f.db);
  // Uses its own database instead of the first scenario's, whose leftover suggestions and invoices
  // would change the counts.
  ein_vorschlag::gelernteVorschlaege(e);
}
TEST(EingangVorschlag, GelerntMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_vorschlag::gelernteVorschlaege(e);
}
