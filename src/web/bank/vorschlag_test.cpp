// The proposals and receivable options of the bank list for a page of
// money-in lines, against a fixture where the evidence is close: equal open
// amounts in two businesses, a number that is the start of another, a
// partial payment, a cash discount, an order reference, a fully paid
// invoice and an invoice of a business the user may not see.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "betriebe/stamm/zugriff.h"
#include "finance/ledger_testbasis.h"
#include "web/web_testbasis.h"

namespace kh::web::banktest {
namespace {

using testbasis::Browser;

struct Kandidaten : testbasis::Umgebung {
  Browser zwei{*this};
  int64_t lauf = 0;
  std::map<int64_t, std::string> nummern;  // document id → number
  std::map<int64_t, std::string> zeilen;   // line id → name in the table

  explicit Kandidaten(const testutil::MariaDBServer* server) {
    if (server) aufMariaDB(*server, "bankvorschlag");
    finance::testbasis::prepare(db);
    const int64_t a = betrieb("Nordwerk"), b = betrieb("Suedwerk"), fremd = betrieb("Fremdwerk");
    betriebe::SetUserBetriebIDs(db, benutzer("zwei", R"({"*":true})"), {a, b});
    EXPECT_EQ(zwei.anmelden("zwei").status, 303);
    const int64_t sachkonto = db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'")
                                  .get<int64_t>(0);
    const int64_t konto = db.exec("INSERT INTO `bank_accounts` (`name`, `account_holder`, `iban`, `chart_account_id`) "
                                  "VALUES ('Hausbank', 'Nordwerk', 'DE89370400440532013000', ?)",
                                  {sachkonto})
                              .lastInsertId;
    // the bank account of the user's first business
    db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ? WHERE `id` = ?", {konto, a});
    lauf = db.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, `imported_at`) VALUES "
                   "(?, 'camt053', 'maerz.xml', '2026-03-12 09:00:00')",
                   {konto})
               .lastInsertId;
    struct R {
      int64_t betrieb;
      std::string nummer, kunde, faellig;
      double brutto, bezahlt;
      std::string referenz;
      double skonto = 0;
    } rechnungen[] = {
        {a, "RE-2026-71", "Alpha GmbH", "2026-03-01", 119, 0, ""},
        {a, "RE-2026-7", "Beta Handel", "2026-03-02", 50, 0, ""},
        {b, "RE-2026-72", "Gamma AG", "2026-03-03", 119, 0, ""},
        {a, "RE-2026-80", "Delta Bau", "2026-03-04", 200, 80, ""},
        {fremd, "RE-2026-90", "Alpha GmbH", "2026-03-01", 77, 0, ""},
        {a, "RE-2026-95", "Epsilon KG", "2026-03-20", 300, 0, "", 2},
        {b, "RE-2026-60", "Zeta Shop", "2026-03-05", 88, 0, "Auftrag 4711"},
        {a, "RE-2026-99", "Alpha GmbH", "2026-03-06", 42, 42, ""},
        {b, "RE-2026-61", "Eta Werk", "2026-03-07", 120, 0, ""},
        {a, "RE-2026-62", "Theta Ltd", "2026-03-08", 150, 31, ""},
        {b, "rü-5", "Iota", "2026-03-09", 33, 0, ""},
        {a, "RE-2026-40", "Kappa", "2026-03-09", 45, 0, ""},
        {a, "RE-2026-41", "Lambda", "2026-03-09", 61, 0, ""},
    };
    for (const auto& r : rechnungen) {
      const int64_t kunde = db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES (?, ?)",
                                    {"K-" + r.nummer, r.kunde})
                                .lastInsertId;
      const int64_t id =
          db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                  "`due_date`, `status`, `is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, "
                  "`paid_amount`, `reference`, `skonto_pct`, `skonto_days`) VALUES (?, 'invoice', ?, '2026-03-06', ?, "
                  "?, 1, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {r.betrieb, r.nummer, r.faellig, std::string(r.bezahlt >= r.brutto ? "paid" : "open"), kunde,
                   r.brutto / 1.19, r.brutto - r.brutto / 1.19, r.brutto, r.bezahlt, r.referenz, r.skonto,
                   int64_t(r.skonto > 0 ? 14 : 0)})
              .lastInsertId;
      nummern[id] = r.nummer;
      kundeVon[r.nummer] = kunde;
      dokumentVon[r.nummer] = id;
    }
    // A shop order number and a shop customer number.
    const int64_t shop = db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) "
                                 "VALUES (?, 'Laden', 'other', 'https://laden.example')",
                                 {a})
                             .lastInsertId;
    db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `external_number`, `order_date`, "
            "`document_id`) VALUES (?, '88', 'SO-9911', '2026-03-01 10:00:00', ?)",
            {shop, dokumentVon["RE-2026-40"]});
    db.exec("INSERT INTO `shop_customer_mapping` (`shop_connection_id`, `customer_id`, `external_id`) VALUES (?, ?, "
            "'KD-5555')",
            {shop, kundeVon["RE-2026-41"]});
  }
  std::map<std::string, int64_t> kundeVon, dokumentVon;
  void zeile(const std::string& name, double betrag, const std::string& partei, const std::string& zweck) {
    zeilen[db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, "
                   "`debtor_name`, `debtor_iban`, `creditor_name`, `reference`, `status`) VALUES (?, '2026-03-10', ?, "
                   "?, 'DE02120300000000202051', 'Nordwerk', ?, 'new')",
                   {lauf, betrag, partei, zweck})
               .lastInsertId] = name;
  }
  // Per line: "kind number" of the proposal or "-", then the numbers of the
  // receivable options offered.
  std::map<std::string, std::string> seite() {
    auto s = zwei.get("/finance/bank-import?tab=incoming");
    EXPECT_EQ(s.status, 200);
    std::map<std::string, std::string> out;
    const std::string marke = "class=\"card mb-2 bankzeile ";
    static const std::regex id(R"re(data-id="(\d+)")re"), art(R"re(name="proposal_kind" value="([a-z_]+)")re"),
        ziel(R"re(name="proposal_id" value="(\d+)")re"), option(R"re(<option value="receivable:(\d+)")re");
    for (size_t a = s.body.find(marke); a != std::string::npos;) {
      const size_t e = s.body.find(marke, a + 1);
      const std::string karte = s.body.substr(a, e == std::string::npos ? std::string::npos : e - a);
      a = e;
      std::smatch m, k, z;
      if (!std::regex_search(karte, m, id)) continue;
      std::string text = "-";
      if (std::regex_search(karte, k, art) && std::regex_search(karte, z, ziel))
        text = k[1].str() + " " + nummern[std::stoll(z[1].str())];
      for (auto o = std::sregex_iterator(karte.begin(), karte.end(), option); o != std::sregex_iterator(); ++o)
        text += " | " + nummern[std::stoll((*o)[1].str())];
      out[zeilen[std::stoll(m[1].str())]] = text;
    }
    return out;
  }
};

class BankVorschlag : public testbasis::AufBeidenDatenbanken<Kandidaten> {};

TEST_P(BankVorschlag, VorschlaegeUndOptionenEinerSeite) {
  auto& u = stand();
  struct Fall {
    std::string name;
    double betrag;
    std::string partei, zweck, erwartet;
  } faelle[] = {
      // The number in the purpose; "RE-2026-7" is not "RE-2026-71".
      {"nummer", 119, "Alpha GmbH", "Rechnung RE-2026-71", "receivable RE-2026-71"},
      {"kurze nummer", 50, "Beta Handel", "RE-2026-7 bezahlt", "receivable RE-2026-7"},
      // Three open invoices of 119.00 (one after a partial payment): no
      // proposal, all three offered.
      {"gleicher betrag", 119, "Unbekannt", "Danke", "- | RE-2026-71 | RE-2026-72 | RE-2026-62"},
      // The name picks one of them.
      {"name und betrag", 119, "Gamma AG", "Zahlung", "receivable RE-2026-72"},
      // Open after the partial payment 120.00, as another invoice: the name decides.
      {"teilzahlung", 120, "Delta Bau", "Restzahlung", "receivable RE-2026-80"},
      {"zwei mit 120", 120, "Niemand", "Zahlung", "- | RE-2026-80 | RE-2026-61"},
      // After 2 % cash discount, still in its period.
      {"skonto", 294, "Epsilon KG", "Zahlung", "receivable RE-2026-95"},
      // Two numbers in the purpose: their collective payment, no single
      // invoice (whose surplus would become revenue); a number in other
      // letter case.
      {"zwei nummern", 239, "Irgendwer", "RE-2026-61 und RE-2026-72", "-"},
      {"umlaut", 30, "Irgendwer", "Zahlung RÜ-5", "receivable rü-5"},
      // Two cents off after the discount: offered, not proposed.
      {"skonto ungefaehr", 294.02, "Niemand", "Zahlung", "- | RE-2026-95"},
      // The shop's order number, whatever the amount; the shop's customer
      // number with the amount.
      {"bestellnummer", 44, "Irgendwer", "Bestellung so-9911", "receivable RE-2026-40"},
      {"shop-kunde", 61, "Fremder Name", "Kundennr KD-5555", "receivable RE-2026-41"},
      {"referenz", 88, "Irgendwer", "Bestellung Auftrag 4711", "receivable RE-2026-60"},
      // Of a business the user may not see, and fully paid: nothing.
      {"fremd", 77, "Alpha GmbH", "Rechnung RE-2026-90", "-"},
      {"bezahlt", 42, "Alpha GmbH", "Rechnung RE-2026-99", "-"},
  };
  for (const auto& f : faelle) u.zeile(f.name, f.betrag, f.partei, f.zweck);
  const auto seite = u.seite();
  ASSERT_EQ(seite.size(), std::size(faelle));
  for (const auto& f : faelle) EXPECT_EQ(seite.at(f.name), f.erwartet) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, BankVorschlag, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web::banktest
