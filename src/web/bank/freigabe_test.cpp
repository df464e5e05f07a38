// Bank accounts, statement runs and lines of users restricted to some
// businesses: every bank route for a user restricted to A, one restricted
// to B and one without restriction, against the account tied to business B.
// A refused request leaves the whole database as it was.
#include <gtest/gtest.h>

#include <algorithm>

#include "finance/ledger_testbasis.h"
#include "web/bank/bank_testbasis.h"

namespace kh::web::banktest {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::datenbankName;

// The records both sides of the tests work on: a business, a bank account and a user for A and for
// B, while the run, its two lines and the incoming invoice belong to B alone. Whatever nurA sees
// or changes of these is therefore a breach.
struct Freigabe : testbasis::Umgebung {
  int64_t a = 0, b = 0, kontoA = 0, kontoB = 0, laufB = 0, zeileB = 0, ignoriertB = 0, eingangB = 0;
  // Each browser keeps its own cookies, so the three users stay signed in side by side.
  Browser chef{*this}, nurA{*this}, nurB{*this};

  // The order matters: the database is chosen before prepare fills it, the businesses and accounts
  // exist before they are tied, and the users get their business before they sign in. A null
  // mariadb keeps the database the environment starts with.
  explicit Freigabe(const testutil::MariaDBServer* mariadb) {
    if (mariadb) aufMariaDB(*mariadb, "bankfreigabe");
    finance::testbasis::prepare(db);
    a = betrieb("Betrieb A");
    b = betrieb("Betrieb B");
    kontoA = bankkonto("Konto A", "DE89370400440532013000", "1201");
    kontoB = bankkonto("Konto B", "DE02120300000000202051", "1202");
    // A's account as its main bank account, B's through B's bank ledger account
    db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ? WHERE `id` = ?", {kontoA, a});
    // The two businesses are tied in different ways on purpose, so nurA's access rests on the
    // direct account id and nurB's on the ledger account both records share. Losing either way
    // shows up as a missing account for one of them.
    db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = (SELECT `chart_account_id` FROM `bank_accounts` "
            "WHERE `id` = ?) WHERE `id` = ?",
            {kontoB, b});
    // The transaction_count of 2 matches the two lines inserted below.
    laufB = db.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, `transaction_count`) "
                    "VALUES (?, 'camt053', 'b.xml', 2)",
                    {kontoB})
                .lastInsertId;
    // Takes laufB by reference, so it may be called only once the run has its id.
    auto zeile = [&](double betrag, const char* status) {
      return db
          .exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `creditor_name`, "
                "`creditor_iban`, `reference`, `status`) VALUES (?, '2026-03-02', ?, 'Lieferant B', "
                "'DE44500105175407324931', 'Rechnung 4711', ?)",
                {laufB, betrag, status})
          .lastInsertId;
    };
    // The open line; its -119 is the amount of the incoming invoice below with the sign turned, so
    // the two can be linked.
    zeileB = zeile(-119, "new");
    // Already ignored, as the unignore and delete-ignored requests need such a line.
    ignoriertB = zeile(-5, "ignored");
    // The name "Lieferant B" stands in the invoice and in both lines; the tests search response
    // bodies for it to notice leaked data.
    eingangB = db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `total_gross`, `invoice_number`, `vendor_name`, "
                       "`invoice_date`, `source_format`, `status`) VALUES (?, 119, 'E-1', 'Lieferant B', '2026-03-01', "
                       "'manual', 'new')",
                       {b})
                   .lastInsertId;
    // Both users get the same rights, so a different answer can come only from the business they
    // are tied to.
    const std::string rechte = R"({"betriebe":true,"finance":true,"bank_accounts":true,"betriebe.incoming":true})";
    const int64_t idA = benutzer("nura", rechte), idB = benutzer("nurb", rechte);
    db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?), (?, ?)", {idA, a, idB, b});
    EXPECT_EQ(nurA.anmelden("nura").status, 303);
    EXPECT_EQ(nurB.anmelden("nurb").status, 303);
  }

  // Creates the account through the web form rather than by SQL, so its ledger account comes about
  // as in use. The id is then looked up by name, which therefore has to be unique within a test.
  int64_t bankkonto(const std::string& name, const std::string& iban, const std::string& sachkonto) {
    // The first call creates and signs in chef; later calls find the session cookie and skip this,
    // so the user is not created twice.
    if (!chef.cookies.count("kh_session")) {
      benutzer("chef", R"({"*":true})");
      EXPECT_EQ(chef.anmelden("chef").status, 303);
    }
    auto r = chef.postForm("/finance/bank-accounts/new",
                           formular({{"name", name}, {"account_holder", "Muster GmbH"}, {"iban", iban},
                                     {"chart_account_number", sachkonto}}));
    // A redirect means the account was saved; a form shown again with an error would answer 200,
    // and its body is printed here.
    EXPECT_EQ(r.status, 303) << r.body;
    return db.queryRow("SELECT `id` FROM `bank_accounts` WHERE `name` = ?", {name}).get<int64_t>(0);
  }

  // Every row of every table but the session store, sorted, as text.
  std::string abbild() {
    // The two databases list their tables differently; on MariaDB the query is also kept to the
    // current schema and leaves out views.
    const bool maria = db.dialect() == db::kMariaDB;
    std::vector<std::string> tabellen;
    for (const auto& r : db.query(maria ? "SELECT `table_name` FROM information_schema.tables WHERE "
                                          "`table_schema` = DATABASE() AND `table_type` = 'BASE TABLE'"
                                        : "SELECT `name` FROM sqlite_master WHERE `type` = 'table'"))
      tabellen.push_back(r.get<std::string>(0));
    std::sort(tabellen.begin(), tabellen.end());
    std::string out;
    for (const auto& t : tabellen) {
      // Sessions may change with a request even when it is refused, which would make two snapshots
      // differ for no reason that matters here.
      if (t.find("session") != std::string::npos) continue;
      std::vector<std::string> zeilen;
      for (const auto& r : db.query("SELECT * FROM `" + t + "`")) {
        std::string z;
        // NULL gets a sign of its own, so a change from NULL to an empty text is noticed: a row of
        // 7, NULL and "x" becomes "7|∅|x|".
        for (size_t i = 0; i < r.size(); ++i) z += (r.at(i).isNull() ? "∅" : r.at(i).asString()) + "|";
        zeilen.push_back(std::move(z));
      }
      // Without ORDER BY the database may return rows in any order; sorting makes equal contents
      // give equal text.
      std::sort(zeilen.begin(), zeilen.end());
      out += "## " + t + "\n";
      for (const auto& z : zeilen) out += z + "\n";
    }
    return out;
  }
};

// Inside this namespace the name hides the struct kh::web::BankFreigabe; here it means the test
// suite.
class BankFreigabe : public AufBeidenDatenbanken<Freigabe> {};

// Sends each request of one table twice over: first by those who must be refused, with the
// database compared before and after, then by those who may. The second pass guards against a
// check that simply refuses everybody.
TEST_P(BankFreigabe, JedeBankrouteNurFuerDieKontenDerEigenenBetriebe) {
  auto& u = stand();
  const std::string kb = std::to_string(u.kontoB), lb = std::to_string(u.laufB), zb = std::to_string(u.zeileB),
                    ib = std::to_string(u.ignoriertB), eb = std::to_string(u.eingangB);
  // The statement carries the IBAN of Konto B, so an upload fits the account its form names.
  const std::string camt = camtDokument("DE02120300000000202051", camtEintrag(50, "2026-03-03", "Kunde", "Zahlung"));
  struct Fall {
    std::string methode, pfad;
    std::vector<std::pair<std::string, std::string>> felder;
    bool mehrteilig = false;
    bool fuerB = true;  // false: refused for every restricted user
  };
  // A new route that takes an account, a run or a line belongs in this table. The order counts in
  // the second pass, where requests really change records: the ignored line is first unignored and
  // then sent to delete-ignored.
  const std::vector<Fall> faelle = {
      {"GET", "/finance/bank-accounts/new", {}, false, false},
      {"POST", "/finance/bank-accounts/new",
       {{"name", "Neu"}, {"account_holder", "X"}, {"iban", "DE75512108001245126199"}, {"chart_account_number", "1203"}},
       false, false},
      {"GET", "/finance/bank-accounts/" + kb + "/edit", {}},
      {"POST", "/finance/bank-accounts/" + kb + "/edit",
       {{"name", "Umbenannt"}, {"account_holder", "X"}, {"iban", "DE02120300000000202051"}, {"chart_account_number", "1202"}}},
      {"GET", "/finance/bank-import/upload?bank_account_id=" + kb, {}},
      {"POST", "/finance/bank-import/upload", {{"bank_account_id", kb}, {"format", "camt053"}}, true},
      {"POST", "/finance/bank-import/book-proposals", {{"konto", kb}}},
      {"GET", "/finance/bank-reconcile?bank_account_id=" + kb, {}},
      {"POST", "/finance/bank-reconcile", {{"bank_account_id", kb}}, true},
      {"GET", "/finance/bank-import?konto=" + kb, {}},
      {"GET", "/finance/bank-import/" + lb, {}},
      {"POST", "/finance/bank-import/transactions/" + zb + "/confirm-match", {{"kind", "invoice"}, {"target_id", "1"}}},
      {"POST", "/finance/bank-import/transactions/" + zb + "/ignore", {}},
      {"POST", "/finance/bank-import/transactions/" + ib + "/unignore", {}},
      {"POST", "/finance/bank-import/transactions/" + ib + "/delete-ignored", {}},
      {"POST", "/finance/bank-import/delete-pending", {{"import_id", lb}}},
      {"POST", "/finance/bank-import/archive", {{"import_id", lb}}},
      {"POST", "/finance/bank-import/transactions/link-multiple", {{"tx_id", zb}, {"doc_kind", "incoming"}, {"target_id", eb}}},
      {"POST", "/finance/bank-import/transactions/bulk-book", {{"tx_ids[]", zb}, {"debit_account_id", "1"}}},
      {"POST", "/finance/bank-import/quick", {{"tx_id", zb}, {"quick_action", "ignore"}}},
      {"GET", "/finance/paper-receipt-preview?bank_account_id=" + kb, {}},
      {"POST", "/finance/bank-import/incoming-invoice", {{"tx_id", zb}, {"betrieb_id", std::to_string(u.b)}}},
      {"POST", "/finance/bank-import/incoming-invoice/upload", {{"tx_id", zb}, {"betrieb_id", std::to_string(u.b)}}, true},
      {"POST", "/finance/bank-import/incoming-invoice/verwerfen", {{"incoming_id", eb}}},
      {"GET", "/finance/bank-import/incoming-invoice/konto?tx_id=" + zb, {}},
  };
  // For GET only the path is sent, so its parameters must stand in the query; felder is used by
  // the two POST variants. The multipart one always adds the statement as import_file.
  auto senden = [&](Browser& br, const Fall& f) {
    if (f.methode == "GET") return br.get(f.pfad);
    if (f.mehrteilig) return mehrteilig(br, f.pfad, f.felder, "import_file", "b.xml", camt);
    return br.postForm(f.pfad, formular(f.felder));
  };
  // The refusals first, on the untouched records; then the same requests
  // of the users who may.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.methode + " " + f.pfad);
    // refused: the user restricted to A, and B where no restricted user may
    std::vector<Browser*> abgewiesen{&u.nurA};
    // Creating an account is refused to nurB too, since a new account is not yet tied to any
    // business of his.
    if (!f.fuerB) abgewiesen.push_back(&u.nurB);
    for (Browser* br : abgewiesen) {
      // Taken anew for each request, so a difference is reported under the route that caused it.
      const std::string vorher = u.abbild();
      const auto a = senden(*br, f);
      // Either status is a refusal: 403 for an account out of reach, 404 where the record is
      // treated as not there.
      EXPECT_TRUE(a.status == 403 || a.status == 404) << a.status << " " << a.body.substr(0, 300);
      EXPECT_EQ(u.abbild(), vorher);
      EXPECT_EQ(a.body.find("Lieferant B"), std::string::npos);
    }
  }
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.methode + " " + f.pfad);
    std::vector<Browser*> erlaubt{&u.chef};
    // nurB goes before chef, so he meets the records before chef's request of the same case has
    // changed them.
    if (f.fuerB) erlaubt.insert(erlaubt.begin(), &u.nurB);
    for (Browser* br : erlaubt) {
      const auto a = senden(*br, f);
      // Only the refusal is tested here, not the outcome: earlier requests may have used up a
      // record, so a 404 or a form error is fine, while 403 or a server error is not.
      EXPECT_NE(a.status, 403) << a.body.substr(0, 300);
      EXPECT_LT(a.status, 500) << a.body.substr(0, 300);
    }
  }
}

TEST_P(BankFreigabe, ListenZeigenNurErreichbareKontenUndLeseseitenSchreibenNicht) {
  auto& u = stand();
  for (const char* pfad : {"/finance/bank-accounts", "/finance/bank-import", "/finance/bank-import/upload",
                           "/finance/bank-reconcile"}) {
    SCOPED_TRACE(pfad);
    const std::string vorher = u.abbild();
    const auto a = u.nurA.get(pfad);
    // Stops the test at once, as the checks for absent text below would pass on an error page.
    ASSERT_EQ(a.status, 200) << a.body.substr(0, 300);
    EXPECT_EQ(u.abbild(), vorher) << "eine Leseseite hat geschrieben";
    EXPECT_NE(a.body.find(">Konto A"), std::string::npos);
    // the bank account, not the shared chart's ledger account "1202 Bankkonto Konto B"
    EXPECT_EQ(a.body.find(">Konto B"), std::string::npos);
    EXPECT_EQ(a.body.find("DE02120300000000202051"), std::string::npos);
    EXPECT_EQ(a.body.find("Lieferant B"), std::string::npos);
    // The same IBAN as above in groups of four, the way a page may print it.
    EXPECT_EQ(a.body.find("DE02 1203"), std::string::npos);
    const auto b = u.nurB.get(pfad);
    EXPECT_NE(b.body.find(">Konto B"), std::string::npos);
    // the unrestricted user sees both, and showing the list writes nothing either
    const std::string vorChef = u.abbild();
    const auto c = u.chef.get(pfad);
    EXPECT_NE(c.body.find("Konto A"), std::string::npos);
    EXPECT_NE(c.body.find("Konto B"), std::string::npos);
    EXPECT_EQ(u.abbild(), vorChef);
  }
  // Shows that the name does appear on this tab for someone who reaches the line; without that,
  // its absence for nurA would prove nothing.
  EXPECT_NE(u.nurB.get("/finance/bank-import?tab=outgoing").body.find("Lieferant B"), std::string::npos);
  EXPECT_EQ(u.nurA.get("/finance/bank-import?tab=outgoing").body.find("Lieferant B"), std::string::npos);
  // B's user cannot take over the ledger account of A's bank account.
  const std::string vorher = u.abbild();
  // nurB edits his own account, so the access check lets him through; the refusal has to come from
  // the ledger account 1201, which belongs to Konto A.
  const auto uebernahme = u.nurB.postForm(
      "/finance/bank-accounts/" + std::to_string(u.kontoB) + "/edit",
      formular({{"name", "Konto B"}, {"account_holder", "X"}, {"iban", "DE02120300000000202051"}, {"chart_account_number", "1201"}}));
  // 200 instead of the redirect after saving: the form comes back with the message checked next.
  EXPECT_EQ(uebernahme.status, 200);
  EXPECT_NE(uebernahme.body.find("gehört zum Bankkonto eines anderen Betriebs"), std::string::npos);
  EXPECT_EQ(u.abbild(), vorher);
  // Booking all proposals books none of another business's lines.
  u.nurA.postForm("/finance/bank-import/book-proposals", "");
  // The request names no account at all, so there is nothing for the access check to refuse; the
  // status shows that the booking itself kept to nurA's accounts.
  EXPECT_EQ(u.db.queryRow("SELECT `status` FROM `bank_import_transactions` WHERE `id` = ?", {u.zeileB}).get<std::string>(0),
            "new");
}

// A role whose only right is "bank_accounts" grants no business: the bank
// accounts are all its work, so its accounts are not limited to businesses.
TEST_P(BankFreigabe, BankrechtAlleinBearbeitetJedesKonto) {
  auto& u = stand();
  // Gets no row in user_betrieb_access, unlike nura and nurb.
  u.benutzer("kasse", R"({"bank_accounts":true})");
  Browser kasse(u);
  ASSERT_EQ(kasse.anmelden("kasse").status, 303);
  const auto liste = kasse.get("/finance/bank-accounts");
  ASSERT_EQ(liste.status, 200);
  EXPECT_NE(liste.body.find(">Konto A"), std::string::npos);
  EXPECT_NE(liste.body.find(">Konto B"), std::string::npos);
  const std::string pfad = "/finance/bank-accounts/" + std::to_string(u.kontoB) + "/edit";
  EXPECT_EQ(kasse.get(pfad).status, 200);
  // Keeps IBAN and ledger number as they are, so the name is the only thing the database check has
  // to find changed.
  const auto r = kasse.postForm(pfad, formular({{"name", "Konto B neu"}, {"account_holder", "Muster GmbH"},
                                                {"iban", "DE02120300000000202051"}, {"chart_account_number", "1202"}}));
  EXPECT_EQ(r.status, 303) << r.body.substr(0, 300);
  EXPECT_EQ(u.db.queryRow("SELECT `name` FROM `bank_accounts` WHERE `id` = ?", {u.kontoB}).get<std::string>(0),
            "Konto B neu");
  // nor are the runs and lines a form of the bank import names, for such a
  // role with the bookkeeping right
  u.benutzer("buchung", R"({"finance":true,"bank_accounts":true})");
  Browser buchung(u);
  ASSERT_EQ(buchung.anmelden("buchung").status, 303);
  // The form names just the run; the check has to get from it to Konto B before it can decide.
  const auto a = buchung.postForm("/finance/bank-import/archive", formular({{"import_id", std::to_string(u.laufB)}}));
  EXPECT_EQ(a.status, 303) << a.body.substr(0, 300);
  // Read from the database, since the redirect alone does not prove that the run was archived.
  EXPECT_EQ(u.db.queryRow("SELECT `is_archived` FROM `bank_imports` WHERE `id` = ?", {u.laufB}).get<int64_t>(0), 1);
}

// Runs every test of the suite once per value, and so once on each of the two databases.
INSTANTIATE_TEST_SUITE_P(Datenbanken, BankFreigabe, ::testing::Values(false, true), datenbankName);

}  // namespace
}  // namespace kh::web::banktest
