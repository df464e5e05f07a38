// The statement run page offers a line without a proposal the unbooked
// incoming invoices and the customers' open credit notes, and books the line
// against the chosen one; its remembered assignments, read for all lines at
// once, are those a look-up of each line on its own finds, here and on the
// bank list.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "betriebe/eingang/eingang.h"
#include "betriebe/vertraege/vertraege.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/offene_posten.h"
#include "finance/bankimport/regeln.h"
#include "money/money.h"
#include "testutil/datenbank.h"
#include "web/bank/bank_testbasis.h"
#include "web/bank/vorschlaege.h"

namespace kh::web::banktest {
namespace {

struct Laufseite {
  testbasis::Umgebung& u;
  Browser chef{u};
  int64_t a = 0, lauf = 0, bank = 0, aufwand = 0, kunde = 0;

  explicit Laufseite(testbasis::Umgebung& um) : u(um) {
    finance::testbasis::prepare(u.db);
    a = zahl("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'");
    aufwand = konto("4930");
    u.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ?, `main_db_input_vat_account_id` = ?, "
              "`main_db_receivable_account_id` = ?, `main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? "
              "WHERE `id` = ?",
              {konto("1600"), konto("1576"), konto("1400"), konto("8400"), konto("1776"), a});
    lauf = hausbankMitLauf(u, "april.xml", "2026-04-05 09:00:00").Lauf;
    bank = konto("1201");
    kunde = u.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `type`) VALUES ("
                      "'K-5501', 'Bäckerei Korn', 'company')")
                .lastInsertId;
    u.benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return u.db.queryRow(sql, p).get<int64_t>(0); }
  int64_t konto(const char* nr) { return zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}); }
  int64_t cent(const std::string& sql, const db::Params& p) {
    return std::llround(u.db.queryRow(sql, p).get<double>(0) * 100);
  }
  // A captured incoming invoice of 100.00 net at 19 %.
  int64_t eingangsrechnung(const std::string& nummer, const std::string& status,
                           const std::string& lieferant = "Holzhandel Nord GmbH") {
    return u.db
        .exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
              "`source_format`, `status`, `total_net`, `total_tax`, `total_gross`, `main_db_expense_account_id`) VALUES "
              "(?, ?, ?, '2026-04-01', 'manual', ?, 100, 19, 119, ?)",
              {a, lieferant, nummer, status, aufwand})
        .lastInsertId;
  }
  int64_t zeile(double betrag, const std::string& partei, const std::string& zweck, const std::string& iban = "") {
    const bool ein = betrag >= 0;
    return u.db
        .exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `debtor_name`, "
              "`debtor_iban`, `creditor_name`, `creditor_iban`, `reference`, `status`) VALUES (?, '2026-04-03', ?, ?, ?, "
              "?, ?, ?, 'new')",
              {lauf, betrag, ein ? partei : "Muster", ein ? iban : "", ein ? "Muster" : partei, ein ? "" : iban, zweck})
        .lastInsertId;
  }
  std::string seite() {
    auto s = chef.get("/finance/bank-import/" + std::to_string(lauf));
    EXPECT_EQ(s.status, 200);
    return s.body;
  }
  Antwort bestaetigen(int64_t z, const std::string& kind, int64_t ziel) {
    return chef.postForm("/finance/bank-import/transactions/" + std::to_string(z) + "/confirm-match",
                         formular({{"kind", kind}, {"target_id", std::to_string(ziel)}, {"import_id", std::to_string(lauf)}}));
  }
  std::string stand(int64_t z) {
    auto r = u.db.queryRow("SELECT `status`, COALESCE(`match_type`, '') FROM `bank_import_transactions` WHERE `id` = ?",
                           {z});
    return r.get<std::string>(0) + " " + r.get<std::string>(1);
  }
  int64_t bankSaldoCent() {
    return cent("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE -`amount` END), 0) FROM "
                "`bookings` WHERE (`debit_account_id` = ? OR `credit_account_id` = ?) AND COALESCE(`is_cancelled`, 0) = 0",
                {bank, bank, bank});
  }
};

// The row of a line on the page, "" when it is missing.
std::string zeileDerSeite(const std::string& seite, int64_t z) {
  const size_t von = seite.find("<tr data-id=\"" + std::to_string(z) + "\">");
  if (von == std::string::npos) return "";
  return seite.substr(von, seite.find("</tr>", von) - von);
}

// The collapsible assignment form of a kind in the row of a line.
bool hatFormular(const std::string& seite, int64_t z, const std::string& kind) {
  const std::string zeile = zeileDerSeite(seite, z);
  for (size_t p = zeile.find("<details"); p != std::string::npos; p = zeile.find("<details", p + 1)) {
    const std::string teil = zeile.substr(p, zeile.find("</details>", p) - p);
    if (enthaelt(teil, "/transactions/" + std::to_string(z) + "/confirm-match\"") &&
        enthaelt(teil, "name=\"kind\" value=\"" + kind + "\""))
      return true;
  }
  return false;
}

void zuordnenAmLauf(testbasis::Umgebung& um) {
  Laufseite l(um);
  const int64_t er = l.eingangsrechnung("ER-5501", "new");
  l.eingangsrechnung("ER-GEBUCHT", "booked", "Anderer Lieferant");
  const int64_t gs = l.u.db
                         .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                               "`document_date`, `customer_id`, `status`, `is_locked`, `subtotal_net`, `tax_total`, "
                               "`total_gross`, `paid_amount`) VALUES (?, 'credit_note', 'GS-5501', '2026-04-01', ?, "
                               "'open', 1, -39.59, -7.52, -47.11, 0)",
                               {l.a, l.kunde})
                         .lastInsertId;
  const int64_t zweit = eigenesKonto(l.u, "Tagesgeld", "DE02500105170137075030", "1202");
  // A payment that names the invoice is proposed; the others are not.
  const int64_t genannt = l.zeile(-119, "Holzhandel Nord GmbH", "Rechnung ER-5501");
  const int64_t ware = l.zeile(-119, "Sammelkasse", "Ware April");
  const int64_t korn = l.zeile(-47.11, "Sammelkasse", "Erstattung");
  const int64_t ein = l.zeile(30, "Irgendwer", "Einzahlung");
  std::string s = l.seite();
  EXPECT_TRUE(enthaelt(s, "Eingangsrechnung ER-5501 – Holzhandel Nord GmbH")) << "proposal of the naming line";
  EXPECT_FALSE(hatFormular(s, genannt, "incoming_invoice_unbooked"));
  EXPECT_FALSE(hatFormular(s, genannt, "outgoing_credit"));
  struct Fall {
    int64_t zeile;
    const char* kind;
    bool da;
  } faelle[] = {{ware, "incoming_invoice_unbooked", true}, {ware, "outgoing_credit", true},
                {korn, "incoming_invoice_unbooked", true}, {korn, "outgoing_credit", true},
                {ein, "incoming_invoice_unbooked", false}, {ein, "outgoing_credit", false},
                {ein, "internal_transfer", true},           {ware, "internal_transfer", true},
                {genannt, "internal_transfer", false}};
  for (const auto& f : faelle) EXPECT_EQ(hatFormular(s, f.zeile, f.kind), f.da) << f.zeile << " " << f.kind;
  // The choices stand once on the page, not once per line.
  const std::string wahlEr = "<option value=\"" + std::to_string(er) + "\">ER-5501 – Holzhandel Nord GmbH (119,00";
  const std::string wahlGs = "<option value=\"" + std::to_string(gs) + "\">GS-5501 – Bäckerei Korn (offen 47,11";
  EXPECT_TRUE(enthaelt(s, wahlEr)) << s;
  EXPECT_TRUE(enthaelt(s, wahlGs)) << s;
  EXPECT_EQ(s.find(wahlEr, s.find(wahlEr) + 1), std::string::npos);
  EXPECT_FALSE(enthaelt(s, "ER-GEBUCHT")) << "a booked invoice is no choice";
  EXPECT_TRUE(enthaelt(s, "<option value=\"" + std::to_string(zweit) + "\">Tagesgeld (1202)</option>"));
  EXPECT_FALSE(enthaelt(s, ">Hausbank (1201)</option>")) << "the run's own account is no transfer target";

  // Money coming in pays neither an incoming invoice nor a credit note.
  const int64_t vorher = l.bankSaldoCent();
  for (const auto& [kind, ziel] : {std::pair<std::string, int64_t>{"incoming_invoice_unbooked", er}, {"outgoing_credit", gs}}) {
    auto r = l.bestaetigen(ein, kind, ziel);
    EXPECT_TRUE(enthaelt(r.ziel(), "Es+wurde+nichts+gebucht")) << kind << ": " << r.ziel();
    EXPECT_EQ(l.stand(ein), "new ") << kind;
  }
  EXPECT_EQ(l.bankSaldoCent(), vorher);
  EXPECT_EQ(l.u.db.queryRow("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {er}).get<std::string>(0), "new");
  EXPECT_EQ(l.cent("SELECT `paid_amount` FROM `documents` WHERE `id` = ?", {gs}), 0);

  // The line booked against the unbooked invoice: the invoice is booked and paid.
  auto r = l.bestaetigen(ware, "incoming_invoice_unbooked", er);
  ASSERT_EQ(r.status, 303);
  EXPECT_FALSE(enthaelt(r.ziel(), "error=")) << r.ziel();
  EXPECT_EQ(l.stand(ware), "booked auto_incoming_invoice_unbooked");
  EXPECT_EQ(l.u.db.queryRow("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {er}).get<std::string>(0), "paid");
  EXPECT_EQ(l.cent("SELECT `paid_amount` FROM `incoming_invoices` WHERE `id` = ?", {er}), 11900);
  EXPECT_EQ(l.bankSaldoCent(), vorher - 11900);
  EXPECT_EQ(l.cent("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `debit_account_id` = ?", {l.aufwand}), 10000);

  // The credit note paid out to the cent.
  r = l.bestaetigen(korn, "outgoing_credit", gs);
  ASSERT_EQ(r.status, 303);
  EXPECT_FALSE(enthaelt(r.ziel(), "error=")) << r.ziel();
  EXPECT_EQ(l.stand(korn), "booked auto_outgoing_credit");
  EXPECT_EQ(l.cent("SELECT -`total_gross` - `paid_amount` FROM `documents` WHERE `id` = ?", {gs}), 0);
  EXPECT_EQ(l.bankSaldoCent(), vorher - 11900 - 4711);

  // Both are gone from the choices; the naming line has lost its invoice.
  s = l.seite();
  EXPECT_FALSE(enthaelt(s, wahlEr));
  EXPECT_FALSE(enthaelt(s, wahlGs));
  EXPECT_FALSE(enthaelt(s, "Eingangsrechnung ER-5501 – Holzhandel Nord GmbH"));
}

TEST(BankLaufseite, UngebuchteEingangsrechnungUndKundengutschrift) {
  testbasis::Umgebung u;
  zuordnenAmLauf(u);
}

TEST(BankLaufseite, UngebuchteEingangsrechnungUndKundengutschriftMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_banklauf");
  zuordnenAmLauf(u);
}

betriebe::Betrieb eigenerBetrieb(int64_t id) {
  betriebe::Betrieb b;
  b.ID = id;
  return b;
}

// A line without an open item of its own gets the running contract its IBAN,
// or its partner name together with the gross instalment, points to; an
// open invoice goes first; the proposal is confirmed through the page's form.
// A line that resembles one of an earlier run (same day, amount and
// counterparty IBAN, its purpose cut short) is stored, marked, and named
// with the line it resembles on its run's page; a line of another
// counterparty or with another purpose is not.
void moeglicheDoppelbuchung(testbasis::Umgebung& um) {
  Laufseite l(um);
  const int64_t konto = l.zahl("SELECT `bank_account_id` FROM `bank_imports` WHERE `id` = ?", {l.lauf});
  auto zeile = [](const std::string& zweck, double betrag, const std::string& iban) {
    finance::BankImportTx t;
    t.Date = "2026-04-03";
    t.Amount = betrag;
    t.CreditorName = "Holzhandel Nord GmbH";
    t.CreditorIBAN = iban;
    t.Reference = zweck;
    return t;
  };
  finance::BankImportRepository repo(l.u.db);
  const auto erst = repo.SaveDetailed(
      konto, "camt053", "erst.xml", {zeile("Rechnung ER-1 Holz und Leim Baustelle Nord", -119, "DE12500105170648489890")}, 0);
  ASSERT_EQ(erst.Stored, 1);
  const int64_t vorbild = l.zahl("SELECT MAX(`id`) FROM `bank_import_transactions`");
  const auto dann = repo.SaveDetailed(konto, "mt940", "dann.sta",
                                      {zeile("Rechnung ER-1 Holz und Le", -119, "DE12 5001 0517 0648 4898 90"),
                                       zeile("Rechnung ER-1 Holz und Le", -119, "DE44500105175407324931"),
                                       zeile("Rechnung ER-2", -119, "DE12500105170648489890")},
                                      0);
  EXPECT_EQ(dann.Stored, 3);
  EXPECT_EQ(dann.PossibleDuplicates, 1);
  const int64_t doppelt = l.zahl("SELECT `id` FROM `bank_import_transactions` WHERE `creditor_iban` LIKE 'DE12 %'");
  const int64_t anders = l.zahl("SELECT `id` FROM `bank_import_transactions` WHERE `creditor_iban` = ?",
                                {"DE44500105175407324931"});
  const int64_t zweck = l.zahl("SELECT `id` FROM `bank_import_transactions` WHERE `reference` = 'Rechnung ER-2'");
  EXPECT_EQ(l.zahl("SELECT COALESCE(`duplicate_of_id`, 0) FROM `bank_import_transactions` WHERE `id` = ?", {doppelt}),
            vorbild);
  EXPECT_EQ(l.stand(doppelt), "new possible_duplicate");
  EXPECT_EQ(l.stand(anders), "new ");
  EXPECT_EQ(l.stand(zweck), "new ");
  auto s = l.chef.get("/finance/bank-import/" + std::to_string(dann.ImportID));
  ASSERT_EQ(s.status, 200);
  const std::string z = zeileDerSeite(s.body, doppelt);
  EXPECT_TRUE(enthaelt(z, "mögliche Doppelbuchung")) << z;
  EXPECT_TRUE(enthaelt(z, "2026-04-03")) << z;
  EXPECT_TRUE(enthaelt(z, "href=\"/finance/bank-import/" + std::to_string(erst.ImportID) + "\"")) << z;
  EXPECT_FALSE(enthaelt(zeileDerSeite(s.body, anders), "mögliche Doppelbuchung"));
  // The list keeps it with the booked lines, out of the automatic runs, and
  // does not call the line it resembles booked.
  auto liste = l.chef.get("/finance/bank-import?tab=booked");
  ASSERT_EQ(liste.status, 200);
  EXPECT_TRUE(enthaelt(liste.body, "Mögliche Doppelbuchung: eine gleichartige Position wurde bereits eingelesen"));
  EXPECT_FALSE(enthaelt(liste.body, "Eine ähnliche Zahlung ist bereits gebucht"));
}

TEST(BankLaufseite, MoeglicheDoppelbuchung) {
  testbasis::Umgebung u;
  moeglicheDoppelbuchung(u);
}

TEST(BankLaufseite, MoeglicheDoppelbuchungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_banklaufd");
  moeglicheDoppelbuchung(u);
}

void vertragAmLauf(testbasis::Umgebung& um) {
  Laufseite l(um);
  auto vertrag = [&](const char* titel, const char* partner, const char* iban, double netto, const char* schluessel,
                     bool aktiv) {
    betriebe::ContractInput in;
    in.ContractType = "rent";
    in.Title = titel;
    in.PartnerName = partner;
    in.PartnerIBAN = iban;
    in.AmountNet = netto;
    in.VatRate = 19;
    in.VatRateKey = schluessel;
    in.StartDate = "2026-01-01";
    in.ExpenseAccountID = l.aufwand;
    in.IsActive = aktiv;
    return betriebe::ContractRepository(l.u.db).Create(l.a, in);
  };
  const int64_t leasing = vertrag("Leasing Transporter", "Autohaus Ost", "DE89 3704 0044 0532 0130 00", 300, "standard", true);
  const int64_t miete = vertrag("Miete Lager", "Vermieter Kurz", "", 500, "free", true);
  vertrag("Wartung Heizung", "Service Süd", "", 50, "standard", true);
  vertrag("Altvertrag Kopierer", "Büro West", "DE02120300000000202051", 40, "free", false);
  vertrag("Untermiete Halle", "Halle Nord", "DE44500105175407324931", 200, "free", true);
  l.u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`customer_id`, `status`, `is_locked`, `subtotal_net`, `tax_total`, `total_gross`) VALUES (?, "
              "'invoice', 'RE-7171', '2026-04-01', ?, 'open', 1, 168.07, 31.93, 200)",
              {l.a, l.kunde});
  l.eingangsrechnung("ER-7171", "new");
  struct Fall {
    const char* was;
    int64_t zeile;
    const char* erwartet;  // the proposal's text, "" for none
  } faelle[] = {
      {"IBAN alone", l.zeile(-123.45, "Jemand", "Rate", "DE89370400440532013000"),
       "Vertrag Leasing Transporter – Autohaus Ost"},
      {"name and amount", l.zeile(-500, "Vermieter Kurz", "Miete April"), "Vertrag Miete Lager – Vermieter Kurz"},
      {"amount alone", l.zeile(-59.50, "Jemand Anders", "Zahlung"), ""},
      {"inactive contract", l.zeile(-40, "Büro West", "Kopierer", "DE02120300000000202051"), ""},
      {"invoice before contract", l.zeile(200, "Halle Nord", "RE-7171", "DE44500105175407324931"),
       "Rechnung RE-7171 – Bäckerei Korn"},
      {"contract before unbooked invoice", l.zeile(-119, "Holzhandel Nord GmbH", "Rate Mai", "DE89370400440532013000"),
       "Vertrag Leasing Transporter – Autohaus Ost"},
      {"unbooked invoice without contract", l.zeile(-119, "Holzhandel Nord GmbH", "Rate Mai"), "ER-7171 – Holzhandel Nord GmbH"},
  };
  const std::string s = l.seite();
  for (const auto& f : faelle) {
    const std::string zelle = zeileDerSeite(s, f.zeile);
    ASSERT_FALSE(zelle.empty()) << f.was;
    if (*f.erwartet) {
      EXPECT_TRUE(enthaelt(zelle, f.erwartet)) << f.was << ": " << zelle;
    } else {
      EXPECT_TRUE(enthaelt(zelle, "kein eindeutiger Treffer")) << f.was << ": " << zelle;
    }
    EXPECT_EQ(enthaelt(zelle, "Passender Dauervertrag erkannt"), enthaelt(f.erwartet, "Vertrag ")) << f.was;
  }
  EXPECT_TRUE(enthaelt(zeileDerSeite(s, faelle[0].zeile),
                       "name=\"kind\" value=\"contract\"><input type=\"hidden\" name=\"target_id\" value=\"" +
                           std::to_string(leasing) + "\""));
  EXPECT_TRUE(enthaelt(zeileDerSeite(s, faelle[4].zeile), "name=\"kind\" value=\"receivable\""));
  EXPECT_FALSE(enthaelt(zeileDerSeite(s, faelle[4].zeile), "name=\"kind\" value=\"contract\""));

  // The mapping keeps what the matching reads, the inactive one left out.
  const auto gelesen = vertraegeFuerAbgleich(*l.u.srv, {eigenerBetrieb(l.a)});
  ASSERT_EQ(gelesen.size(), 4u);
  const auto m = std::find_if(gelesen.begin(), gelesen.end(), [&](const auto& v) { return v.ID == miete; });
  ASSERT_NE(m, gelesen.end());
  EXPECT_EQ(m->Title, "Miete Lager");
  EXPECT_EQ(m->PartnerName, "Vermieter Kurz");
  EXPECT_EQ(m->VatRateKey, "free");
  EXPECT_EQ(m->AmountNet, 500);
  EXPECT_TRUE(m->PartnerIBAN.empty());

  // Confirmed: the instalment is booked against the bank and the line marked.
  const int64_t vorher = l.bankSaldoCent();
  auto r = l.bestaetigen(faelle[1].zeile, "contract", miete);
  ASSERT_EQ(r.status, 303);
  EXPECT_FALSE(enthaelt(r.ziel(), "error=")) << r.ziel();
  EXPECT_EQ(l.stand(faelle[1].zeile), "booked auto_contract");
  EXPECT_EQ(l.bankSaldoCent(), vorher - 50000);
  EXPECT_FALSE(enthaelt(zeileDerSeite(l.seite(), faelle[1].zeile), "confirm-match"));
}

TEST(BankLaufseite, VertragsvorschlagNachOffenenPosten) {
  testbasis::Umgebung u;
  vertragAmLauf(u);
}

TEST(BankLaufseite, VertragsvorschlagNachOffenenPostenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_banklaufv");
  vertragAmLauf(u);
}

// Rules of every way a look-up finds one: by IBAN, by exact name (with and
// without the purpose's pattern, ties of hit count and last use), by a name
// pattern, by another form of the name, by purpose alone; and lines that
// find none.
void regelnWieEinzeln(testbasis::Umgebung& um) {
  Laufseite l(um);
  auto regel = [&](const char* iban, const char* name, const char* zweck, const char* richtung, const char* label,
                   int treffer, const char* zuletzt) {
    l.u.db.exec("INSERT INTO `bank_import_rules` (`match_iban`, `match_name`, `match_purpose`, `direction`, `label`, "
                "`hit_count`, `last_used_at`, `is_active`) VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
                {iban ? db::Value(iban) : db::Value(), name ? db::Value(name) : db::Value(),
                 zweck ? db::Value(zweck) : db::Value(), richtung, label, treffer, zuletzt});
  };
  const std::string nameA = finance::NormalizeName("Stadtwerke Nord");
  const std::string muster = finance::PurposePattern("Abschlag 04/2026 Vertrag 77");
  regel("DE02120300000000202051", nullptr, nullptr, "debit", "Miete", 3, "2026-03-01 10:00:00");
  regel("DE02120300000000202051", nullptr, nullptr, "debit", "Miete neu", 3, "2026-03-02 10:00:00");
  regel("DE02120300000000202051", nullptr, nullptr, "credit", "Miete zurück", 1, "2026-03-02 10:00:00");
  regel(nullptr, nameA.c_str(), nullptr, "debit", "Strom", 5, "2026-03-01 10:00:00");
  regel(nullptr, nameA.c_str(), muster.c_str(), "debit", "Strom Abschlag", 1, "2026-01-01 10:00:00");
  regel(nullptr, nameA.c_str(), nullptr, "debit", "Strom gleichauf", 5, "2026-03-01 10:00:00");
  regel(nullptr, "Telefon*", nullptr, "debit", "Telefon", 2, "2026-02-01 10:00:00");
  regel(nullptr, "  GAS   werk süd ", nullptr, "debit", "Gas", 1, "2026-02-01 10:00:00");
  regel(nullptr, "Wasserwerk", nullptr, "debit", "Wasser", 1, "2026-02-01 10:00:00");
  regel(nullptr, nullptr, finance::PurposePattern("Kontoführung 03/2026").c_str(), "debit", "Gebühren", 4,
        "2026-02-01 10:00:00");
  struct Fall {
    double betrag;
    const char *partei, *zweck, *iban, *label;  // label: the rule found, "" for none
  } faelle[] = {
      {-800, "Vermieter", "Miete April", "DE02120300000000202051", "Miete neu"},
      {800, "Vermieter", "Miete zurück", "DE02120300000000202051", "Miete zurück"},
      {-61, "Stadtwerke Nord", "Abschlag 04/2026 Vertrag 77", "", "Strom Abschlag"},
      {-62, "Stadtwerke Nord GmbH", "Nachzahlung", "", "Strom gleichauf"},
      {-63, "Stadtwerke Nord", "Nachzahlung", "DE44500105175407324931", "Strom gleichauf"},
      {-39.99, "Telefon Mobil AG", "Rechnung", "", "Telefon"},
      {-45, "Gas Werk Süd", "Gas", "", "Gas"},
      {-46, "Wasserwerk", "Wasser", "", "Wasser"},
      {-9.9, "", "Kontoführung 04/2026", "", "Gebühren"},
      {-10, "Niemand", "Nichts", "DE75512108001245126199", ""},
      {-11, "", "", "", ""},
  };
  std::vector<finance::RegelZeile> zeilen;
  for (const auto& f : faelle) {
    l.zeile(f.betrag, f.partei, f.zweck, f.iban);
    const bool ein = f.betrag >= 0;
    zeilen.push_back({ein ? f.partei : "Muster", ein ? f.iban : "", ein ? "Muster" : f.partei, ein ? "" : f.iban,
                      f.betrag, f.zweck});
  }
  finance::RegelVorrat vorrat;
  vorrat.vorladen(l.u.db, zeilen);
  for (size_t i = 0; i < zeilen.size(); ++i) {
    const auto einzeln = finance::SuggestBankImportRule(l.u.db, zeilen[i]);
    const auto gemeinsam = finance::SuggestBankImportRule(l.u.db, zeilen[i], &vorrat);
    ASSERT_EQ(einzeln.has_value(), gemeinsam.has_value()) << faelle[i].zweck;
    if (einzeln) EXPECT_EQ(einzeln->RuleID, gemeinsam->RuleID) << faelle[i].zweck;
    EXPECT_EQ(einzeln ? einzeln->Label : std::string(), faelle[i].label) << faelle[i].zweck;
  }
  // The run page and the bank list name each line's rule.
  const std::string s = l.seite();
  const std::string aus = l.chef.get("/finance/bank-import?tab=outgoing").body;
  const std::string ein = l.chef.get("/finance/bank-import?tab=incoming").body;
  for (const auto& f : faelle) {
    if (!*f.label) continue;
    EXPECT_TRUE(enthaelt(s, std::string("<span class=\"kontoauszug-regel\">") + f.label + " – wiederkehrende Zahlung"))
        << f.label;
    EXPECT_TRUE(enthaelt(f.betrag < 0 ? aus : ein, std::string("<strong>Erkennungsregel:</strong> ") + f.label + " · "))
        << f.label;
  }
}

TEST(BankLaufseite, GemerkteZuordnungenWieEinzeln) {
  testbasis::Umgebung u;
  regelnWieEinzeln(u);
}

TEST(BankLaufseite, GemerkteZuordnungenWieEinzelnMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_banklaufr");
  regelnWieEinzeln(u);
}

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

// The preview links of the lines' proposed documents are read for all the
// lines of the bank list's page together, one read of the heads of each
// kind, and every line still shows its document's link; the run page, which
// shows the proposals without previews, reads none and sends as many
// statements for 15 lines as for 3.
void vorschauenZusammen(testbasis::Umgebung& um) {
  Laufseite l(um);
  std::vector<int64_t> belege, eingaenge;
  auto dazu = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const int nr = int(belege.size());
      const std::string re = "RE-80" + std::to_string(nr), er = "ER-80" + std::to_string(nr);
      belege.push_back(l.u.db
                           .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                 "`document_date`, `customer_id`, `status`, `is_locked`, `subtotal_net`, `tax_total`, "
                                 "`total_gross`) VALUES (?, 'invoice', ?, '2026-04-01', ?, 'open', 1, 100, 19, ?)",
                                 {l.a, re, l.kunde, 119 + nr})
                           .lastInsertId);
      eingaenge.push_back(l.eingangsrechnung(er, "new"));
      l.u.db.exec("UPDATE `incoming_invoices` SET `pdf_path` = ? WHERE `id` = ?",
                  {"eingang/" + er + ".pdf", eingaenge.back()});
      l.zeile(119 + nr, "Bäckerei Korn", "Rechnung " + re);
      l.zeile(-119, "Holzhandel Nord GmbH", "Rechnung " + er);
    }
  };
  // The statements a page sends, and how many of them read documents' heads.
  struct Gezaehlt {
    size_t alle = 0, koepfe = 0;
    std::string body;
  };
  auto ansehen = [&](const std::string& pfad) {
    Gezaehlt g;
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) {
      ++g.alle;
      if (sql.find("COALESCE(`pdf_path`, '')") != std::string_view::npos) ++g.koepfe;
    });
    const Antwort a = l.chef.get(pfad);
    EXPECT_EQ(a.status, 200) << pfad;
    g.body = a.body;
    return g;
  };
  const std::string lauf = "/finance/bank-import/" + std::to_string(l.lauf);
  // Each counted on the second view after the lines came: the first fills
  // what the server keeps between requests.
  const std::string listeEin = "/finance/bank-import?tab=incoming", listeAus = "/finance/bank-import?tab=outgoing";
  dazu(3);
  ansehen(lauf);
  const size_t wenige = ansehen(lauf).alle;
  ansehen(listeEin);
  const size_t wenigeEin = ansehen(listeEin).alle, wenigeAus = ansehen(listeAus).alle;
  dazu(12);
  ansehen(lauf);
  const Gezaehlt viele = ansehen(lauf);
  EXPECT_EQ(viele.alle, wenige) << "the run page's statements do not grow with its lines";
  // Nor do the bank list's: the booking a line may have, and the supplier
  // invoices of a money-out line's amount, read for the page's lines together.
  ansehen(listeEin);
  EXPECT_EQ(ansehen(listeEin).alle, wenigeEin) << "money in";
  EXPECT_EQ(ansehen(listeAus).alle, wenigeAus) << "money out";
  EXPECT_EQ(viele.koepfe, 0u) << "the run page shows no preview links";
  for (int i = 0; i < 15; ++i) {
    EXPECT_TRUE(enthaelt(viele.body, "RE-80" + std::to_string(i) + " – Bäckerei Korn")) << i;
    EXPECT_TRUE(enthaelt(viele.body, "ER-80" + std::to_string(i) + " – Holzhandel Nord GmbH")) << i;
  }
  struct Fall {
    const char* tab;
    const char* link;  // the preview link each proposed line shows
    const std::vector<int64_t>* ids;
  } faelle[] = {{"incoming", "/betriebe/documents/%lld/vorschau", &belege},
                {"outgoing", "/betriebe/incoming/%lld/file", &eingaenge}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.tab);
    const Gezaehlt g = ansehen(std::string("/finance/bank-import?tab=") + f.tab);
    EXPECT_EQ(g.koepfe, 1u) << "one read of the heads for the page's lines";
    for (int64_t id : *f.ids) {
      char link[96];
      std::snprintf(link, sizeof link, f.link, (long long)id);
      EXPECT_TRUE(enthaelt(g.body, link)) << link;
    }
  }
}

TEST(BankLaufseite, VorschauenZusammen) {
  testbasis::Umgebung u;
  vorschauenZusammen(u);
}

TEST(BankLaufseite, VorschauenZusammenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_bankvorschau");
  vorschauenZusammen(u);
}

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

// The card of a line on the bank list, "" when it is missing.
std::string karteDerListe(const std::string& seite, int64_t z) {
  const std::string anfang = "<div class=\"card mb-2 bankzeile";
  for (size_t von = seite.find(anfang); von != std::string::npos; von = seite.find(anfang, von + 1)) {
    const size_t ende = seite.find(anfang, von + 1);
    const std::string karte = seite.substr(von, ende == std::string::npos ? std::string::npos : ende - von);
    if (enthaelt(karte.substr(0, karte.find('>')), "data-id=\"" + std::to_string(z) + "\"")) return karte;
  }
  return "";
}

// The proposal of every kind of line is the one the matching finds over all
// open items of the business, on the run page and on the bank list, though
// both read only the open invoices their lines' amounts and texts can point
// to: by amount only, by a number or a reference in the text, by the
// counterparty's name or IBAN among invoices of one amount, a part-paid
// invoice by what it still owes, and none for two of one amount, for a line
// naming two documents or for a line matching nothing.
void vorschlaegeWieUeberAlle(testbasis::Umgebung& um) {
  Laufseite l(um);
  const int64_t balken = l.u.db
                             .exec(
                                 "INSERT INTO `customers` (`customer_number`, `company_name`, `type`) VALUES "
                                 "('K-5502', 'Zimmerei Balken', 'company')")
                             .lastInsertId;
  auto rechnung = [&](const std::string& nr, double brutto, double offen, int64_t kunde) {
    l.u.db.exec(
        "INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `due_date`, "
        "`customer_id`, `status`, `is_locked`, `subtotal_net`, `tax_total`, `total_gross`, `paid_amount`, "
        "`open_amount`) VALUES (?, 'invoice', ?, '2026-03-20', '2026-04-03', ?, ?, 1, ?, ?, ?, ?, ?)",
        {l.a, nr, kunde, offen < brutto ? "partially_paid" : "open", money::RoundN(brutto / 1.19, 2),
         money::RoundN(brutto - brutto / 1.19, 2), brutto, money::RoundN(brutto - offen, 2), offen});
  };
  rechnung("RE-W1", 238, 238, l.kunde);
  rechnung("RE-W2", 59.5, 59.5, l.kunde);
  rechnung("RE-W3", 300, 300, l.kunde);
  rechnung("RE-W4", 300, 300, balken);
  rechnung("RE-W5", 119, 100, balken);
  rechnung("RE-W6", 400, 400, l.kunde);
  rechnung("RE-W7", 400, 400, l.kunde);
  const std::string ibanNord = "DE44500105175407324931", ibanSued = "DE75512108001245126199";
  auto gebucht = [&](const std::string& nr, double brutto, const std::string& lieferant, const std::string& iban,
                     const std::string& referenz = "") {
    const int64_t id =
        l.u.db
            .exec(
                "INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `vendor_iban`, `invoice_number`, "
                "`reference`, `invoice_date`, `due_date`, `source_format`, `status`, `total_net`, `total_tax`, "
                "`total_gross`, `main_db_expense_account_id`) VALUES (?, ?, ?, ?, ?, '2026-03-25', '2026-04-08', "
                "'manual', 'new', ?, ?, ?, ?)",
                {l.a, lieferant, iban, nr, referenz.empty() ? db::Value(nullptr) : db::Value(referenz),
                 money::RoundN(brutto / 1.19, 2), money::RoundN(brutto - money::RoundN(brutto / 1.19, 2), 2), brutto,
                 l.aufwand})
            .lastInsertId;
    betriebe::eingang::NeuesIncomingInvoiceRepository(l.u.db, "").Book(id, 1);
  };
  gebucht("ER-W1", 119, "Holzhandel Nord GmbH", ibanNord);
  gebucht("ER-W2", 238, "Papier Paul", "");
  gebucht("ER-W3", 476, "Holzhandel Nord GmbH", ibanNord);
  gebucht("ER-W4", 476, "Sägewerk Süd", ibanSued);
  gebucht("ER-W5", 300, "Holzhandel Nord GmbH", ibanNord);
  gebucht("ER-W6", 300, "Holzhandel Nord GmbH", ibanNord);
  gebucht("ER-W7", 50, "Sägewerk Süd", ibanSued, "Auftrag 4711-B");
  struct Fall {
    double betrag;
    const char *partei, *zweck, *iban;
    const char* erwartet;  // the proposed document's number, "" for none
  } faelle[] = {
      {238, "Bäckerei Korn", "Zahlung", "", "RE-W1"},                 // the only one of its amount
      {50, "Bäckerei Korn", "Rechnung RE-W2 Teil", "", "RE-W2"},      // the number, another amount
      {300, "Zimmerei Balken", "Zahlung", "", "RE-W4"},               // the name among two of one amount
      {100, "Zimmerei Balken", "Rest", "", "RE-W5"},                  // what a part-paid invoice owes
      {400, "Bäckerei Korn", "April", "", ""},                        // two of one amount, one customer
      {12.34, "Niemand", "Nichts", "", ""},                           // nothing
      {-357, "Holzhandel Nord GmbH", "Rechnung ER-W1", "", "ER-W1"},  // a supplier invoice's number
      {-238, "Papier Paul", "Lieferung", "", "ER-W2"},                // supplier, the only one of its amount
      {-476, "Sägewerk Süd", "Holz", "", "ER-W4"},                    // the supplier's name
      {-476, "Unbekannt", "Holz", ibanNord.c_str(), "ER-W3"},         // the supplier's IBAN
      {-45, "Sägewerk Süd", "Auftrag 4711-B", "", "ER-W7"},           // the invoice's reference
      {-600, "Holzhandel Nord GmbH", "ER-W5 und ER-W6", "", ""},      // two named: their collective payment
      {-999.99, "Niemand", "ER-NICHTS", "", ""},                      // nothing
  };
  std::vector<int64_t> zeilen;
  for (const auto& f : faelle) zeilen.push_back(l.zeile(f.betrag, f.partei, f.zweck, f.iban));
  // What the matching proposes over every open item of the business.
  const finance::OpenItemsRepository offen(l.u.db);
  const auto forderungen = offen.Receivables(l.a, {}).first;
  finance::MatchKontext alle;
  alle.Liabilities = offen.OffeneEingangsrechnungen(l.a);
  alle.OutgoingCredits = offen.OutgoingCredits(l.a);
  alle.SupplierCredits = offen.SupplierCredits(l.a);
  ASSERT_EQ(forderungen.size(), 7u);
  ASSERT_EQ(alle.Liabilities.size(), 7u);
  const std::string lauf = l.seite();
  const std::string ein = l.chef.get("/finance/bank-import?tab=incoming").body;
  const std::string aus = l.chef.get("/finance/bank-import?tab=outgoing").body;
  for (size_t i = 0; i < std::size(faelle); ++i) {
    const Fall& f = faelle[i];
    SCOPED_TRACE(std::string(f.zweck) + " " + std::to_string(f.betrag));
    alle.Gegenseite.IBAN = f.iban;
    const auto v = finance::SuggestMatchKontext(f.zweck, f.partei, forderungen, f.betrag, alle);
    ASSERT_EQ(v ? v->Number : std::string(), f.erwartet);
    const std::string zeile = zeileDerSeite(lauf, zeilen[i]);
    const std::string karte = karteDerListe(f.betrag > 0 ? ein : aus, zeilen[i]);
    ASSERT_FALSE(zeile.empty());
    ASSERT_FALSE(karte.empty());
    if (!v) {
      EXPECT_TRUE(enthaelt(zeile, "kein eindeutiger Treffer")) << zeile;
      EXPECT_FALSE(enthaelt(karte, "bankzeile-vorschlag-text")) << karte;
      continue;
    }
    EXPECT_TRUE(enthaelt(zeile, finance::VorschlagBezeichnung(*v) + " " + v->Number + " – " + v->Party +
                                    "<br><span class=\"text-muted\">" + v->Reason + "</span>"))
        << zeile;
    EXPECT_TRUE(enthaelt(karte, "<span class=\"bankzeile-vorschlag-text\">" + finance::VorschlagBezeichnung(*v) + " " +
                                    v->Number + " · " + v->Party + " · "))
        << karte;
  }
}

TEST(BankLaufseite, VorschlaegeWieUeberAlle) {
  testbasis::Umgebung u;
  vorschlaegeWieUeberAlle(u);
}

TEST(BankLaufseite, VorschlaegeWieUeberAlleMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_bankvorschlaege");
  vorschlaegeWieUeberAlle(u);
}

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

// The reads of the bank pages' lines together (the supplier invoices a line
// can point to, those of a money-out line's amount, the booking a line may
// have) go by index under statistics that make the tables look as an
// installation years on has them, on both engines: no table read whole, on
// MariaDB no more than a few hundred rows of any.
void lesenPerIndex(testbasis::Umgebung& um) {
  Laufseite l(um);
  const bool lite = l.u.db.isSQLite();
  for (int teil = 0; teil < 6; ++teil) {
    std::string werte;
    db::Params p;
    for (int i = 0; i < 500; ++i) {
      const int n = teil * 500 + i;
      werte += std::string(i ? ", " : "") + "(?, ?, ?, '2026-03-01', '2026-03-15', 'manual', 'booked', 100, 19, ?, ?, ?)";
      const double brutto = 119 + n % 700;
      p.insert(p.end(), {l.a, "Lieferant " + std::to_string(n % 50), "ER-F" + std::to_string(n), brutto, brutto, l.aufwand});
    }
    l.u.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                "`due_date`, `source_format`, `status`, `total_net`, `total_tax`, `total_gross`, `open_amount`, "
                "`main_db_expense_account_id`) VALUES " + werte,
                p);
  }
  for (int i = 0; i < 4; ++i) {
    l.zeile(-(119 + i), "Lieferant " + std::to_string(i), "Rechnung ER-F" + std::to_string(i));
    l.zeile(-(300.5 + i), "Niemand", "Ware");
    l.zeile(50 + i, "Bäckerei Korn", "Rechnung RE-" + std::to_string(i));
  }
  testutil::statistikHochrechnen(l.u.db, {{"incoming_invoices", 50000}, {"bookings", 300000},
                                          {"bank_import_transactions", 50000}, {"documents", 100000}});
  // SQLite's connections read the statistics when they open.
  db::DB planer = lite ? db::OpenSQLiteScratch(l.u.dir.file("web.db")) : l.u.db;
  std::vector<std::pair<std::string, db::Params>> gesehen;
  {
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params& p) { gesehen.emplace_back(sql, p); });
    for (const std::string pfad : {"/finance/bank-import/" + std::to_string(l.lauf), std::string("/finance/bank-import?tab=outgoing"),
                                   std::string("/finance/bank-import?tab=incoming")})
      EXPECT_EQ(l.chef.get(pfad).status, 200) << pfad;
  }
  // The tables of those reads, by their names and aliases there.
  const std::set<std::string> tabellen{"i", "b", "t", "x", "incoming_invoices", "bookings", "bank_import_transactions",
                                       "bank_imports"};
  const char* marken[] = {"i.`open_amount` IN (", "AND i.`id` IN (", " AS zeile, o.* FROM", " AS rang, v.* FROM"};
  std::map<std::string, int> geprueft;
  for (const auto& [sql, p] : gesehen) {
    const char* marke = nullptr;
    for (const char* m : marken)
      if (enthaelt(sql, m)) marke = m;
    if (!marke) continue;
    ++geprueft[marke];
    std::string befund;
    if (lite) {
      for (const auto& r : planer.query("EXPLAIN QUERY PLAN " + sql, p)) {
        const std::string d = r.get<std::string>(3);
        if (d.rfind("SCAN ", 0) != 0) continue;
        const std::string name = d.substr(5, d.find(' ', 5) == std::string::npos ? std::string::npos : d.find(' ', 5) - 5);
        if (tabellen.count(name)) befund += d + "; ";
      }
    } else {
      for (const auto& r : planer.query("EXPLAIN " + sql, p)) {
        const std::string tabelle = r.at("table").isNull() ? "" : r.at("table").asString();
        const std::string art = r.at("type").isNull() ? "" : r.at("type").asString();
        const int64_t zeilen = r.at("rows").isNull() ? 0 : std::llround(std::stod(r.at("rows").asString()));
        if (tabellen.count(tabelle) && (art == "ALL" || art == "index" || zeilen > 500))
          befund += tabelle + " " + art + " " + (r.at("key").isNull() ? "" : r.at("key").asString()) + " (" +
                    std::to_string(zeilen) + " Zeilen, " + (r.at("Extra").isNull() ? "" : r.at("Extra").asString()) + "); ";
      }
    }
    EXPECT_EQ(befund, "") << sql;
  }
  // Each of the reads was made and checked.
  for (const char* m : marken) EXPECT_GT(geprueft[m], 0) << m;
}

TEST(BankLaufseite, LesenPerIndex) {
  testbasis::Umgebung u;
  lesenPerIndex(u);
}

TEST(BankLaufseite, LesenPerIndexMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_bankplaene");
  lesenPerIndex(u);
}

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

// The exported SEPA payments and returns the lines of the bank list name,
// and their learned rules, are read for the page's lines together: the
// list sends as many statements for 8 such lines of each kind as for 2,
// and each line still shows what it found.
void sepaZusammen(testbasis::Umgebung& um) {
  Laufseite l(um);
  const int64_t ausfuhr = l.u.db
                              .exec("INSERT INTO `sepa_exports` (`export_type`, `bank_account_id`, `name`) VALUES "
                                    "('direct_debit', (SELECT MIN(`id`) FROM `bank_accounts`), 'Lastschriften April')")
                              .lastInsertId;
  int n = 0;
  // An exported direct debit of 50 + i, with its end-to-end id and mandate,
  // of an invoice of the customer (none: of a planned transfer).
  auto lastschrift = [&](int i, const std::string& mandat, bool rechnung) {
    std::string quelle = "booking_transfer";
    int64_t id = 9000 + i;
    if (rechnung) {
      quelle = "betrieb_invoice";
      id = l.u.db
               .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                     "`customer_id`, `status`, `is_locked`, `subtotal_net`, `tax_total`, `total_gross`) VALUES (?, "
                     "'invoice', ?, '2026-04-01', ?, 'open', 1, 50, 0, ?)",
                     {l.a, "RE-LS-" + std::to_string(i), l.kunde, 50.0 + i})
               .lastInsertId;
    }
    const int64_t r = l.u.db
                          .exec("INSERT INTO `sepa_requests` (`request_type`, `source_type`, `source_id`, "
                                "`account_holder`, `iban`, `amount`, `status`, `reference_number`, "
                                "`mandate_reference`) VALUES ('direct_debit', ?, ?, 'Bäckerei Korn', "
                                "'DE12500105170648489890', ?, 'exported', ?, ?)",
                                {quelle, id, 50.0 + i, "LS-" + std::to_string(i), mandat})
                          .lastInsertId;
    l.u.db.exec("INSERT INTO `sepa_export_items` (`export_id`, `request_id`, `source_type`, `source_id`, `amount`, "
                "`end_to_end_id`) VALUES (?, ?, ?, ?, ?, ?)",
                {ausfuhr, r, quelle, id, 50.0 + i, "E2E-LS-" + std::to_string(i)});
  };
  auto dazu = [&](int k) {
    for (int j = 0; j < k; ++j, ++n) {
      // Paid by its end-to-end id; returned, found by its mandate; an end-to-end
      // id no payment has; a return none fits; a line a learned rule books.
      lastschrift(2 * n, "", true);
      l.u.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `debtor_name`, "
                  "`reference`, `end_to_end_id`, `status`) VALUES (?, '2026-04-03', ?, 'Bäckerei Korn', 'Lastschrift', "
                  "?, 'new')",
                  {l.lauf, 50.0 + 2 * n, "E2E-LS-" + std::to_string(2 * n)});
      lastschrift(2 * n + 1, "MANDAT-" + std::to_string(n), false);
      l.u.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `creditor_name`, "
                  "`reference`, `end_to_end_id`, `mandate_id`, `is_return`, `return_reason`, `status`) VALUES (?, "
                  "'2026-04-03', ?, 'Bäckerei Korn', 'Rücklastschrift', 'NOTPROVIDED', ?, 1, 'MD06', 'new')",
                  {l.lauf, -(50.0 + 2 * n + 1 + 3), "MANDAT-" + std::to_string(n)});
      l.u.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `debtor_name`, "
                  "`reference`, `end_to_end_id`, `status`) VALUES (?, '2026-04-03', 77.70, 'Unbekannt', 'Spende', ?, "
                  "'new')",
                  {l.lauf, "E2E-FREMD-" + std::to_string(n)});
      l.u.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `creditor_name`, "
                  "`creditor_iban`, `reference`, `end_to_end_id`, `is_return`, `status`) VALUES (?, '2026-04-03', -12.34, "
                  "'Irgendwer', 'DE44500105175407324931', 'Rückgabe', ?, 1, 'new')",
                  {l.lauf, "SR-OHNE" + std::to_string(n) + "-20260401"});
      l.u.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `creditor_name`, "
                  "`creditor_iban`, `reference`, `status`) VALUES (?, '2026-04-03', -29.90, ?, "
                  "'DE27100777770209299700', 'Monatsbeitrag', 'new')",
                  {l.lauf, "Telefon " + std::to_string(n)});
      l.u.db.exec("INSERT INTO `bank_import_rules` (`label`, `match_name`, `direction`, `debit_account_id`, "
                  "`is_active`, `hit_count`, `betrieb_id`) VALUES (?, ?, 'debit', ?, 1, 2, ?)",
                  {"Telefon " + std::to_string(n), "Telefon " + std::to_string(n), l.aufwand, l.a});
    }
  };
  std::string body;
  // The statements of a view; each counted on the second view after the
  // lines came: the first fills what the server keeps between requests.
  auto ansehen = [&](const std::string& tab) {
    const std::string pfad = "/finance/bank-import?tab=" + tab;
    EXPECT_EQ(l.chef.get(pfad).status, 200);
    size_t alle = 0;
    db::AnweisungenBeobachten z([&](std::string_view, const db::Params&) { ++alle; });
    const Antwort a = l.chef.get(pfad);
    EXPECT_EQ(a.status, 200) << pfad;
    body = a.body;
    return alle;
  };
  dazu(2);
  const size_t einWenige = ansehen("incoming"), ausWenige = ansehen("outgoing");
  // Eight of each kind: 24 lines out, 16 in, all on the list's first page.
  dazu(6);
  EXPECT_EQ(ansehen("incoming"), einWenige) << "money in: the statements do not grow with the lines";
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(enthaelt(body, "SEPA-Lastschrift LS-" + std::to_string(2 * i))) << i;
  EXPECT_EQ(ansehen("outgoing"), ausWenige) << "money out";
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(enthaelt(body, "Rücklastschrift zu LS-" + std::to_string(2 * i + 1))) << i;
    EXPECT_TRUE(enthaelt(body, "Telefon " + std::to_string(i))) << i;
  }
  EXPECT_TRUE(enthaelt(body, "Keine passende exportierte SEPA-Zahlung gefunden"));
}

TEST(BankLaufseite, SepaUndRegelnZusammen) {
  testbasis::Umgebung u;
  sepaZusammen(u);
}

TEST(BankLaufseite, SepaUndRegelnZusammenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_banksepa");
  sepaZusammen(u);
}

}  // namespace
}  // namespace kh::web::banktest
