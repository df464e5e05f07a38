/*
 * Checks the filtered invoice list, the account suggestions and the batch flag, in three scenarios
 * that each run on SQLite and on MariaDB with a database of their own. Rows are inserted through
 * the repository and then adjusted by plain SQL to reach the state a case needs. Expected lists
 * are written as invoice numbers in order, so they test selection and sorting together. The first
 * scenario builds on itself: invoices made for the paging cases later serve as history for a
 * suggestion and as rows for the batch flag.
 */
#include <gtest/gtest.h>

#include "betriebe/eingang/eingang_testbasis.h"
#include "betriebe/eingang/vorschlaege.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_liste {

// Works on nine invoices in the own business, seven dated in March, a credit note and a paid one,
// plus one invoice in another business that must stay hidden unless that business is allowed.
void liste(Eingang& e) {
  const int64_t fremd = betriebe::testbasis::neuerBetrieb(e.db, "Fremd GmbH");
  auto neu = [&](int64_t betrieb, const std::string& nr, double net, const std::string& datum,
                 const std::string& name = "Lieferant KG") {
    // Tax is 19 percent rounded to the cent: a net of 10 gives round(190) / 100 = 1.90.
    auto in = e.eingabe(nr, net, std::round(net * 19) / 100);
    in.InvoiceDate = datum;
    in.VendorName = name;
    return e.repo.insertRaw(betrieb, in);
  };
  // Number, amount and day rise together, so the list, newest first, begins with L-7.
  for (int i = 1; i <= 7; ++i) neu(e.betrieb, "L-" + std::to_string(i), 10 * i, "2026-03-0" + std::to_string(i));
  // A credit note is told by its sign alone: -50 net and -9.50 tax make a gross below zero.
  const int64_t gs = neu(e.betrieb, "GS-1", -50, "2026-02-01");
  const int64_t bezahlt = neu(e.betrieb, "L-8", 80, "2026-01-15", "Papier AG");
  e.db.exec("UPDATE `incoming_invoices` SET `status` = 'paid' WHERE `id` = ?", {bezahlt});
  // Shares its date with L-1, which later tests the order within one day.
  neu(fremd, "F-1", 10, "2026-03-01");

  // Each number is followed by a blank, so expected strings end with one and an empty page gives
  // an empty string.
  auto nummern = [](const IncomingListe& l) {
    std::string s;
    for (const auto& z : l.Rows) s += z.Invoice.InvoiceNumber + " ";
    return s;
  };
  struct Fall {
    const char* was;
    IncomingListFilter f;
    std::string erwartet;
    int64_t total;
  };
  // The case's own change runs after the defaults and can therefore extend or clear the allowed
  // businesses.
  auto filter = [&](auto setze) {
    IncomingListFilter f;
    f.Betriebe = {e.betrieb};
    f.PerPage = 3;
    setze(f);
    return f;
  };
  // Nine invoices at three a page: page 3 skips six and shows L-1, GS-1 and L-8, page 4 skips nine
  // and is empty though the total stays 9. With both type flags set, the credit notes win, being
  // tested first. " papier " is trimmed and would hit L-8, but that one is paid. A business asked
  // for but not allowed contradicts the IN list and yields nothing. F-1 precedes L-1 on the same
  // day because of its higher id.
  for (const auto& f : std::vector<Fall>{
           {"Seite 1", filter([](auto&) {}), "L-7 L-6 L-5 ", 9},
           {"Seite 3", filter([](auto& x) { x.Page = 3; }), "L-1 GS-1 L-8 ", 9},
           {"Seite 4 leer", filter([](auto& x) { x.Page = 4; }), "", 9},
           {"Gutschriften", filter([](auto& x) { x.NurGutschriften = x.NurRechnungen = true; }), "GS-1 ", 1},
           {"unbezahlt, Suche", filter([](auto& x) { x.Status = "unpaid", x.Suche = " papier "; }), "", 0},
           {"Suche", filter([](auto& x) { x.Suche = "Papier"; }), "L-8 ", 1},
           {"Zeitraum", filter([](auto& x) { x.Von = "2026-03-02", x.Bis = "2026-03-03"; }), "L-3 L-2 ", 2},
           {"fremder Betrieb nicht erlaubt", filter([&](auto& x) { x.BetriebID = fremd; }), "", 0},
           {"nichts erlaubt", filter([](auto& x) { x.Betriebe.clear(); }), "", 0},
           {"beide erlaubt", filter([&](auto& x) { x.Betriebe.push_back(fremd), x.Von = "2026-03-01", x.Bis = "2026-03-01"; }),
            "F-1 L-1 ", 2},
       }) {
    auto l = e.repo.ListFiltered(f.f);
    EXPECT_EQ(nummern(l), f.erwartet) << f.was;
    // The total comes from a query of its own and counts all hits, not just the page.
    EXPECT_EQ(l.Total, f.total) << f.was;
  }

  // The credit notes are counted and read by the index that holds them
  // apart, not by a walk of every supplier invoice in date order.
  {
    std::vector<std::pair<std::string, db::Params>> gesehen;
    {
      // The observer ends with this inner block. Were it still active below, the EXPLAIN queries
      // would be appended to the vector while the loop walks it.
      db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params& p) { gesehen.emplace_back(sql, p); });
      EXPECT_EQ(nummern(e.repo.ListFiltered(filter([](auto& x) { x.NurGutschriften = true; }))), "GS-1 ");
    }
    size_t geprueft = 0;
    for (const auto& [sql, p] : gesehen) {
      // Skips other statements seen during the call.
      if (sql.find("`total_gross` < 0") == std::string::npos) continue;
      ++geprueft;
      std::string zugriff;
      if (e.db.isSQLite()) {
        // The fourth column of SQLite's plan holds the readable description. The statement is
        // explained with its own parameters, since it still contains placeholders.
        for (const auto& r : e.db.query("EXPLAIN QUERY PLAN " + sql, p))
          if (r.get<std::string>(3).find("incoming_invoices") != std::string::npos) zugriff = r.get<std::string>(3);
        // Both conditions must appear as bounds of the index; the index name alone would also fit
        // a walk over all invoices of the business.
        EXPECT_NE(zugriff.find("INDEX idx_in_gutschriften (betrieb_id=? AND total_gross<?)"), std::string::npos)
            << zugriff << "\n" << sql;
      } else {
        // The table column can be NULL in a plan row, so it is tested before it is read. The type
        // "range" means a bounded part of the index is read, where "index" would mean all of it.
        for (const auto& r : e.db.query("EXPLAIN " + sql, p))
          if (!r.at("table").isNull() && r.at("table").asString() == "incoming_invoices")
            zugriff = (r.at("type").isNull() ? "" : r.at("type").asString()) + " " +
                      (r.at("key").isNull() ? "" : r.at("key").asString());
        EXPECT_EQ(zugriff, "range idx_in_gutschriften") << sql;
      }
    }
    // Makes sure the loop really examined something: one statement counts, the other reads the
    // page.
    EXPECT_EQ(geprueft, 2u) << "Anzahl und Seite";
  }

  // The search through its index, kept by the database: a changed name is
  // found by its new text only, a deleted invoice no more; a search too
  // short for the index, one with quotes and one across words still answer.
  auto suche = [&](const std::string& q) {
    IncomingListFilter x;
    x.Betriebe = {e.betrieb};
    x.Suche = q;
    return nummern(e.repo.ListFiltered(x));
  };
  // One name with several words, digits and quotes, to serve the different kinds of search below.
  const int64_t such = neu(e.betrieb, "S-4711", 5, "2026-03-09", "Auftrag 4711 \"Nord\" GmbH");
  EXPECT_EQ(suche("Auftrag 4711"), "S-4711 ");
  EXPECT_EQ(suche("\"Nord\""), "S-4711 ");
  EXPECT_EQ(suche("47"), "S-4711 ");
  // Two characters of which one an umlaut: too short for the index though
  // three bytes long, so the LIKE alone answers.
  e.db.exec("UPDATE `incoming_invoices` SET `reference` = 'Bäckerei' WHERE `id` = ?", {such});
  EXPECT_EQ(suche("äc"), "S-4711 ");
  e.db.exec("UPDATE `incoming_invoices` SET `vendor_name` = 'Umbenannt AG' WHERE `id` = ?", {such});
  // Holds even if the index still named the invoice, because the LIKE is applied on top of its
  // hits.
  EXPECT_EQ(suche("Auftrag 4711"), "");
  // Here the index has to be up to date: an empty set of hits ends ListFiltered before any LIKE
  // runs, so an index without the new name would lose the invoice.
  EXPECT_EQ(suche("Umbenannt"), "S-4711 ");
  e.db.exec("UPDATE `incoming_invoices` SET `reference` = 'Bestellung 99 Lager' WHERE `id` = ?", {such});
  EXPECT_EQ(suche("Bestellung 99"), "S-4711 ");
  e.db.exec("DELETE FROM `incoming_invoices` WHERE `id` = ?", {such});
  EXPECT_EQ(suche("Umbenannt"), "");

  // Suggestions: the stored one first, the history for what is missing,
  // the business's bank for the payment account.
  BuchungsVorschlag v;
  v.BetriebID = e.betrieb;
  v.VendorName = "Papier AG";
  // No payment account is stored, so that one has to come from a later source.
  v.ExpenseAccountID = e.konto("4930");
  const int64_t vID = BuchungsVorschlagRepository(e.db).Save(0, v);
  const int64_t x = neu(e.betrieb, "P-2", 20, "2026-04-01", "Papier AG");
  // An account already set on the invoice gets no suggestion, so it is cleared to leave the
  // expense side open.
  e.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = NULL WHERE `id` = ?", {x});
  // L-8 comes from the same supplier, which makes it the history for the payment account.
  e.db.exec("UPDATE `incoming_invoices` SET `main_db_payment_account_id` = ? WHERE `id` = ?", {e.bank, bezahlt});
  // Read only after the updates, since the suggestion trusts the accounts in the invoice it is
  // given. The expense account is then filled from the stored suggestion, and the lookup by vendor
  // name adds the payment account.
  auto s = e.repo.ComputeSuggestedAccounts(e.repo.Get(x));
  EXPECT_EQ(s.VorschlagID, vID);
  EXPECT_EQ(s.ExpenseAccountID, e.konto("4930"));
  EXPECT_EQ(s.ExpenseSource, "vorschlag");
  EXPECT_EQ(s.PaymentAccountID, e.bank);
  EXPECT_EQ(s.PaymentSource, "historie");
  // No earlier payment account: the business's bank, whose ledger account is
  // that of its bank account when the business names none itself.
  const int64_t ohne = neu(e.betrieb, "N-1", 20, "2026-04-02", "Neu GmbH");
  // Differs from the id of the ledger account, so returning the bank account's own id by mistake
  // would be noticed.
  const int64_t bankkonto = e.bank + 1000;
  e.db.exec("INSERT INTO `bank_accounts` (`id`, `name`, `iban`, `account_holder`, `chart_account_id`) VALUES (?, "
            "'Giro', 'DE02120300000000202051', 'Test', ?)",
            {bankkonto, e.bank});
  // Without a ledger account of its own, the business leads to one only through the bank account's
  // chart_account_id.
  e.db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = NULL, `main_db_bank_account_id` = ? WHERE `id` = ?",
            {bankkonto, e.betrieb});
  s = e.repo.ComputeSuggestedAccounts(e.repo.Get(ohne));
  EXPECT_EQ(s.PaymentAccountID, e.bank);
  EXPECT_EQ(s.PaymentSource, "betrieb");
  // The ledger account named directly now wins over the bank account, which is still linked. The
  // answer must change from the previous one, so nothing remembered about the business may survive
  // the update.
  e.db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ? WHERE `id` = ?", {e.konto("1600"), e.betrieb});
  EXPECT_EQ(e.repo.ComputeSuggestedAccounts(e.repo.Get(ohne)).PaymentAccountID, e.konto("1600"));

  // Batch-bookable: not for a credit note without its invoice.
  IncomingListFilter alle;
  alle.Betriebe = {e.betrieb};
  auto l = e.repo.ListFiltered(alle);
  e.repo.EnrichIncomingList(l.Rows);
  for (const auto& z : l.Rows) {
    // The paid invoice is ruled out by its status, the credit note because it cancels no invoice.
    // P-2 has no expense account but still counts through the suggestion stored for Papier AG.
    const bool erwartet = z.Invoice.ID != gs && z.Invoice.ID != bezahlt;
    EXPECT_EQ(z.BatchBookable, erwartet) << z.Invoice.InvoiceNumber;
  }
}

// The history suggestion: the newest other invoice of the supplier in the
// business with the account set, by contact or by name (case and blanks
// aside), whichever is newer.
void historie(Eingang& e) {
  const int64_t fremd = betriebe::testbasis::neuerBetrieb(e.db, "Fremd GmbH");
  // Has no standard accounts, so the contact itself suggests nothing and the history has to
  // answer.
  const int64_t kontakt = e.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`) VALUES "
                                    "('K-H1', '', 'Papier AG')")
                              .lastInsertId;
  // Contact and account are overwritten after the insert; 0 and nullptr become NULL, so a case
  // fully decides what an earlier invoice offers.
  auto neu = [&](int64_t betrieb, const std::string& nr, const std::string& name, int64_t k, const char* konto) {
    auto in = e.eingabe(nr, 10, 1.9);
    in.VendorName = name;
    const int64_t id = e.repo.insertRaw(betrieb, in);
    e.db.exec("UPDATE `incoming_invoices` SET `contact_id` = ?, `main_db_expense_account_id` = ? WHERE `id` = ?",
              {k > 0 ? db::Value(k) : db::Value(nullptr), konto ? db::Value(e.konto(konto)) : db::Value(nullptr), id});
    return id;
  };
  // Describes an earlier invoice. The entries are inserted in order, and as newer means a higher
  // id, the last entry is the newest.
  struct Rechnung {
    bool fremderBetrieb;
    const char* name;
    bool mitKontakt;
    const char* konto;
  };
  struct Fall {
    const char* was;
    std::vector<Rechnung> frueher;
    const char* erwartet;  // account number, nullptr: none
  };
  // Where contact and name lead to different invoices, the higher id decides, whichever way found
  // it. In "ohne Konto zählt nicht" the newest invoice has no account and is passed over for the
  // older one with 4930. "Papier AGX" shows that a name must match entirely and not just at its
  // start.
  for (const auto& f : std::vector<Fall>{
           {"über den Kontakt", {{false, "Anderer Name", true, "4930"}}, "4930"},
           {"über den Namen, Groß- und Leerzeichen egal", {{false, "  PAPIER ag ", false, "4910"}}, "4910"},
           {"die neuere gewinnt: Name nach Kontakt", {{false, "X", true, "4930"}, {false, "Papier AG", false, "4910"}},
            "4910"},
           {"die neuere gewinnt: Kontakt nach Name", {{false, "Papier AG", false, "4910"}, {false, "X", true, "4930"}},
            "4930"},
           {"ohne Konto zählt nicht", {{false, "Papier AG", true, "4930"}, {false, "Papier AG", true, nullptr}}, "4930"},
           {"anderer Betrieb zählt nicht", {{true, "Papier AG", true, "4930"}}, nullptr},
           {"anderer Lieferant zählt nicht", {{false, "Papier AGX", false, "4930"}}, nullptr},
       }) {
    // Clears the other business too, so no case inherits history from the one before.
    e.db.exec("DELETE FROM `incoming_invoices`");
    int i = 0;
    for (const auto& r : f.frueher)
      neu(r.fremderBetrieb ? fremd : e.betrieb, "H-" + std::to_string(++i), r.name, r.mitKontakt ? kontakt : 0, r.konto);
    // Carries both the contact and the name, so both lookups run in each case.
    const int64_t x = neu(e.betrieb, "H-X", "Papier AG", kontakt, nullptr);
    const auto v = e.repo.ComputeSuggestedAccounts(e.repo.Get(x));
    // Without a hit, the account stays 0 and the source empty.
    EXPECT_EQ(v.ExpenseAccountID, f.erwartet ? e.konto(f.erwartet) : 0) << f.was;
    EXPECT_EQ(v.ExpenseSource, f.erwartet ? "historie" : "") << f.was;
  }
}

// The list's batch flag reads the suggestions once for all rows and must
// agree with the suggestion of each invoice on its own.
void stapel(Eingang& e) {
  const int64_t fremd = betriebe::testbasis::neuerBetrieb(e.db, "Fremd GmbH");
  auto kontakt = [&](const std::string& nr, const char* konto) {
    return e.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, "
                     "`default_expense_account_id`) VALUES (?, '', ?, ?)",
                     {nr, "Kontakt " + nr, konto ? db::Value(e.konto(konto)) : db::Value(nullptr)})
        .lastInsertId;
  };
  auto neu = [&](const std::string& nr, const std::string& name, int64_t k, const char* status, const char* konto) {
    auto in = e.eingabe(nr, 10, 1.9);
    in.VendorName = name;
    const int64_t id = e.repo.insertRaw(e.betrieb, in);
    e.db.exec("UPDATE `incoming_invoices` SET `contact_id` = ?, `status` = ?, `main_db_expense_account_id` = ? WHERE "
              "`id` = ?",
              {k > 0 ? db::Value(k) : db::Value(nullptr), std::string(status),
               konto ? db::Value(e.konto(konto)) : db::Value(nullptr), id});
    return id;
  };
  // One suggestion per business; the second must not reach an invoice of the first, which S-5
  // checks.
  for (auto [betrieb, name] : {std::pair{e.betrieb, "Papier AG"}, std::pair{fremd, "Nur Fremd KG"}}) {
    BuchungsVorschlag v;
    v.BetriebID = betrieb;
    v.VendorName = name;
    v.ExpenseAccountID = e.konto("4930");
    BuchungsVorschlagRepository(e.db).Save(0, v);
  }
  // One contact with a standard account, one that has just an earlier invoice, and one with
  // neither, so each source is tested apart from the others.
  const int64_t mitKonto = kontakt("K-S1", "4910"), mitHistorie = kontakt("K-S2", nullptr),
                ohne = kontakt("K-S3", nullptr);
  e.db.exec("UPDATE `contacts` SET `creditor_number` = '70001' WHERE `id` = ?", {mitKonto});
  neu("S-alt", "Alt GmbH", mitHistorie, "booked", "4980");
  // The invoices are inserted while the map is built, and their ids become its keys. All are open
  // and positive, so the flag depends on the expense account alone.
  const std::map<int64_t, bool> erwartet{
      {neu("S-1", "papier ag", 0, "new", nullptr), true},       // stored suggestion by name
      {neu("S-2", "Kontakt K-S1", mitKonto, "checked", nullptr), true},  // the contact's standard account
      {neu("S-3", "Alt GmbH", mitHistorie, "new", nullptr), true},  // the supplier's earlier invoice
      {neu("S-4", "Niemand", ohne, "new", nullptr), false},
      {neu("S-5", "Nur Fremd KG", 0, "new", nullptr), false},  // the suggestion of another business
      {neu("S-6", "Eigen GmbH", 0, "new", "4980"), true},        // its own account
  };
  IncomingListFilter alle;
  alle.Betriebe = {e.betrieb};
  auto l = e.repo.ListFiltered(alle);
  e.repo.EnrichIncomingList(l.Rows);
  size_t gesehen = 0;
  for (const auto& z : l.Rows) {
    auto it = erwartet.find(z.Invoice.ID);
    // S-alt is in the list as well, but serves only as history for S-3.
    if (it == erwartet.end()) continue;
    ++gesehen;
    EXPECT_EQ(z.BatchBookable, it->second) << z.Invoice.InvoiceNumber;
    // EnrichIncomingList works from data loaded once for all rows, ComputeSuggestedAccounts
    // queries for the single invoice. This comparison keeps the two ways from drifting apart.
    EXPECT_EQ(z.BatchBookable, z.Invoice.ExpenseAccountID.value_or(0) > 0 ||
                                   e.repo.ComputeSuggestedAccounts(z.Invoice).ExpenseAccountID > 0)
        << z.Invoice.InvoiceNumber;
    // The creditor number read with the standard accounts.
    EXPECT_EQ(z.LinkedCreditorNumber.value_or("-"), z.Invoice.ContactID.value_or(0) == mitKonto ? "70001" : "-")
        << z.Invoice.InvoiceNumber;
  }
  // An expected invoice absent from the list would otherwise go unnoticed.
  EXPECT_EQ(gesehen, erwartet.size());
}

}  // namespace ein_liste

TEST(EingangListe, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_liste::liste(e);
}
TEST(EingangListe, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_liste::liste(e);
}

// The scenario empties the invoice table for each case, so it cannot share a database with the
// others.
TEST(EingangListe, HistorieSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_liste::historie(e);
}
TEST(EingangListe, HistorieMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_liste::historie(e);
}
TEST(EingangListe, StapelSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_liste::stapel(e);
}
TEST(EingangListe, StapelMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_liste::stapel(e);
}
