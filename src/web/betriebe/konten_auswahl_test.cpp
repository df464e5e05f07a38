// The accounts per VAT rate of the business form: proposals on SKR03 and
// SKR04, the rates shown, narrowing per business, and saving them through
// the router.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <algorithm>
#include <map>
#include <set>

#include "finance/kontenrahmen.h"
#include "settings/settings.h"
#include "settings/vat.h"
#include "schema/regel.h"
#include "web/betriebe/konten_auswahl.h"
#include "web/betriebe/seiten_testbasis.h"

namespace kh::web {
namespace {

using namespace betriebetest;

// A chart of accounts with two businesses, b being the one under test. The member initialisers run
// before the constructor body, so both businesses exist before the chart is imported.
struct KontenStand : Stand {
  int64_t b = betrieb("Malerei Süd"), fremd = betrieb("Malerei Nord");
  explicit KontenStand(const std::string& rahmen = "skr03") {
    // Either spelling of SKR04 imports that chart and any other text SKR03, while the setting
    // below stores the text as it was given.
    finance::ImportChartOfAccounts(db, db.dialect(), rahmen == "skr04" || rahmen == "SKR04" ? "skr04" : "skr03");
    settings::Set(db, "chart_frame", rahmen);
    // With no rates stored, the form falls back to its rows for 19, 7 and 0, which the tests rely
    // on.
    db.exec("DELETE FROM `tax_rates`");
  }
  int64_t konto(const std::string& nummer) {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nummer}).get<int64_t>(0);
  }
  void satz(double rate, int64_t betriebID, const std::string& bis = "") {
    db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `valid_to`) VALUES (?, ?, ?, ?, ?)",
            {betriebID, "S" + std::to_string(int(rate * 10)), "Satz", rate,
             bis.empty() ? db::Value(db::Null{}) : db::Value(bis)});
  }
};

// The id an account field of a page posts (its hidden input), or "".
std::string gewaehlt(const std::string& html, const std::string& name) {
  // Matches the markup literally, so type, name and value must stand in this order. A missing
  // field and a field with an empty value both give "".
  const std::string vor = "<input type=\"hidden\" name=\"" + name + "\" value=\"";
  auto a = html.find(vor);
  if (a == std::string::npos) return "";
  a += vor.size();
  return html.substr(a, html.find('"', a) - a);
}

// The page's account lists, by kind: ids in order.
std::map<std::string, std::vector<int64_t>> kontenListen(const std::string& html) {
  const std::string vor = "<script type=\"application/json\" id=\"kh-konten-listen\">";
  auto a = html.find(vor);
  std::map<std::string, std::vector<int64_t>> out;
  if (a == std::string::npos) return out;
  a += vor.size();
  // Parses the text between the opening tag and the next closing one. A list without entries gets
  // no key in the result, because the key is created by the first push_back.
  auto v = boost::json::parse(html.substr(a, html.find("</script>", a) - a));
  for (const auto& [name, liste] : v.as_object())
    for (const auto& e : liste.as_array()) out[std::string(name)].push_back(e.at("id").as_int64());
  return out;
}

TEST(KontenJeSatz, GesperrteUndFremdeKontenFehlen) {
  KontenStand s;
  const int64_t k1776 = s.konto("1776"), k1771 = s.konto("1771");
  // The block names no business and so holds for all of them, unlike the binding below, which
  // keeps 1771 for one.
  s.db.exec("INSERT INTO `betrieb_blocked_accounts` (`chart_account_id`) VALUES (?)", {k1776});
  s.db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)", {s.fremd, k1771});
  auto hat = [](const std::vector<accOption>& l, int64_t id) {
    for (const auto& o : l)
      if (o.ID == id) return true;
    return false;
  };
  auto alle = mainDbOutputVatAccounts(s.db);
  // Without this check the expectations below could pass simply because 1776 was never in the
  // list.
  ASSERT_TRUE(hat(alle, k1776));
  for (int64_t id : {int64_t(0), s.b, s.fremd}) EXPECT_FALSE(hat(filterAccountsForBetrieb(s.db, alle, id), k1776)) << id;
  EXPECT_FALSE(hat(filterAccountsForBetrieb(s.db, alle, s.b), k1771));
  EXPECT_TRUE(hat(filterAccountsForBetrieb(s.db, alle, s.fremd), k1771));
  // For id 0 this filter removes blocked accounts only; accounts kept for a business are taken out
  // by accountsForBetriebForm.
  EXPECT_TRUE(hat(filterAccountsForBetrieb(s.db, alle, 0), k1771));
  // Once shared with this business too, it is offered to both.
  s.db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)", {s.b, k1771});
  // A second binding adds a user and does not replace the first.
  EXPECT_TRUE(hat(filterAccountsForBetrieb(s.db, alle, s.b), k1771));
}

TEST(KontenJeSatz, FormularZeigtVorschlagSpeichertUndZeigtGespeichertes) {
  KontenStand s;
  const std::string pfad = "/betriebe/" + std::to_string(s.b) + "/edit";
  auto seite = s.admin.get(pfad + "?tab=tab-buch");
  ASSERT_EQ(seite.status, 200);
  // Nothing has been stored through the form yet, so these values are the proposals for SKR03.
  EXPECT_EQ(gewaehlt(seite.body, "vat_revenue_account[19.00]"), std::to_string(s.konto("8400")));
  EXPECT_EQ(gewaehlt(seite.body, "vat_output_account[7.00]"), std::to_string(s.konto("1771")));
  EXPECT_EQ(gewaehlt(seite.body, "vat_eu_input_account[19.00]"), std::to_string(s.konto("1574")));
  EXPECT_TRUE(enthaelt(seite.body, "SKR03 1574 / Gegenkonto SKR03 1774"));
  // The rate-free row has no VAT selectors.
  EXPECT_FALSE(enthaelt(seite.body, "name=\"vat_output_account[0.00]\""));

  // Posts accounts that differ from the proposals for 19 %: 8300 instead of 8400 and 1771 instead
  // of 1776. A save that merely kept the proposals would be noticed. An empty value stands for a
  // field without a choice.
  auto a = s.senden(pfad, {{"name", "Malerei Süd", ""},
                           {"_tab", "tab-buch", ""},
                           {"rev_rate_key[]", "19.00", ""},
                           {"rev_rate_key[]", "7.00", ""},
                           {"rev_rate_key[]", "0.00", ""},
                           {"vat_revenue_account[19.00]", std::to_string(s.konto("8300")), ""},
                           {"vat_output_account[19.00]", std::to_string(s.konto("1771")), ""},
                           {"vat_input_account[19.00]", std::to_string(s.konto("1576")), ""},
                           {"vat_eu_input_account[19.00]", "", ""},
                           {"vat_revenue_account[7.00]", "", ""},
                           {"vat_output_account[7.00]", "", ""},
                           {"vat_input_account[7.00]", "", ""},
                           {"vat_revenue_account[0.00]", std::to_string(s.konto("8200")), ""}});
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), pfad + "?tab=tab-buch");
  // The descending order fixes the indexes used below: 0 is 19 %, 1 is 7 % and 2 is the rate-free
  // row. COALESCE lets an unset account read as 0.
  auto zeilen = s.db.query(
      "SELECT `vat_rate`, COALESCE(`revenue_account_id`, 0), COALESCE(`output_account_id`, 0), "
      "COALESCE(`input_account_id`, 0), COALESCE(`eu_input_account_id`, 0) FROM `betrieb_vat_accounts` WHERE "
      "`betrieb_id` = ? ORDER BY `vat_rate` DESC",
      {s.b});
  // Saved as chosen; what was left empty is provisioned again after the
  // save (EU account of 19 %, the 7 % row).
  ASSERT_EQ(zeilen.size(), 3u);
  EXPECT_DOUBLE_EQ(zeilen[0].get<double>(0), 19);
  EXPECT_EQ(zeilen[0].get<int64_t>(1), s.konto("8300"));
  EXPECT_EQ(zeilen[0].get<int64_t>(2), s.konto("1771"));
  EXPECT_EQ(zeilen[0].get<int64_t>(3), s.konto("1576"));
  EXPECT_EQ(zeilen[0].get<int64_t>(4), s.konto("1574"));
  EXPECT_DOUBLE_EQ(zeilen[1].get<double>(0), 7);
  // The 7 % row was posted empty, so this 8300 comes from the provisioning and not from the 8300
  // chosen for 19 %.
  EXPECT_EQ(zeilen[1].get<int64_t>(1), s.konto("8300"));
  EXPECT_DOUBLE_EQ(zeilen[2].get<double>(0), 0);
  EXPECT_EQ(zeilen[2].get<int64_t>(1), s.konto("8200"));
  // The save must write rows for the edited business only.
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ?", {s.fremd})
                .get<int64_t>(0),
            0);

  // Follows the redirect to show that stored accounts now take the place of the proposals.
  seite = s.admin.get(a.location());
  EXPECT_EQ(gewaehlt(seite.body, "vat_revenue_account[19.00]"), std::to_string(s.konto("8300")));
  EXPECT_EQ(gewaehlt(seite.body, "vat_output_account[19.00]"), std::to_string(s.konto("1771")));
  EXPECT_EQ(gewaehlt(seite.body, "vat_input_account[19.00]"), std::to_string(s.konto("1576")));
}

// Each list goes to the page once, as a script value the account fields
// name; no account stands as an option of a select any more, and a field
// shows its account as "number – name".
TEST(KontenJeSatz, JedeKontenlisteEinmalAlsSkriptwert) {
  KontenStand s;
  const int64_t k1776 = s.konto("1776"), k1000 = s.konto("1000");
  s.db.exec("INSERT INTO `betrieb_blocked_accounts` (`chart_account_id`) VALUES (?)", {s.konto("1771")});
  // Sets the bank ledger account directly, for the contract booking checked at the end of this
  // test.
  s.db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ? WHERE `id` = ?", {k1000, s.b});
  // Two accounts carry the key so that the choice between them shows: 1800 must win over 1890 by
  // its number.
  s.db.exec("UPDATE `chart_of_accounts` SET `report_key` = 'private_deposit' WHERE `account_number` IN ('1890', '1800')");
  auto seite = s.admin.get("/betriebe/" + std::to_string(s.b) + "/edit?tab=tab-buch");
  ASSERT_EQ(seite.status, 200);
  auto listen = kontenListen(seite.body);
  // Captures by reference and uses operator[], so an unknown list name counts as an empty list
  // instead of throwing.
  auto hat = [&](const std::string& l, int64_t id) {
    return std::find(listen[l].begin(), listen[l].end(), id) != listen[l].end();
  };
  // A list missing from the page reads as empty here too, so this also proves that each name is
  // present.
  for (const char* l : {"alle", "erloese", "aufwand", "ust", "vst", "zahlung", "buchung"})
    EXPECT_FALSE(listen[l].empty()) << l;
  EXPECT_TRUE(hat("ust", k1776));
  EXPECT_FALSE(hat("ust", s.konto("1771")));  // blocked
  // A revenue account must not slip into the output-VAT list.
  EXPECT_FALSE(hat("ust", s.konto("8400")));
  // The bookings of premises and contracts: the money accounts, then the
  // first private-deposit account by number.
  EXPECT_TRUE(hat("buchung", k1000));
  // Being last shows that the private-deposit account follows the money accounts.
  EXPECT_EQ(listen["buchung"].back(), s.konto("1800"));
  EXPECT_FALSE(hat("buchung", s.konto("1890")));
  EXPECT_FALSE(hat("buchung", s.konto("8400")));
  // Checks one VAT and one money account, which would show up here if a select still listed them.
  EXPECT_FALSE(enthaelt(seite.body, "<option value=\"" + std::to_string(k1776) + "\""));
  EXPECT_FALSE(enthaelt(seite.body, "<option value=\"" + std::to_string(k1000) + "\""));
  EXPECT_EQ(gewaehlt(seite.body, "vat_output_account[19.00]"), std::to_string(k1776));
  // The EÜR line of an expense account is found by the live search.
  const int64_t miete = s.konto("4210");
  EXPECT_TRUE(enthaelt(seite.body, "data-search-type=\"euer_lines\"><input type=\"search\""));
  EXPECT_TRUE(enthaelt(seite.body, "<input type=\"hidden\" name=\"acc_cat[" + std::to_string(miete) + "]\""));
  EXPECT_FALSE(enthaelt(seite.body, "name=\"acc_cat[" + std::to_string(miete) + "]\"><option"));
  // The expected text ends after the dash, so the account's name in the chart can change without
  // touching this test.
  EXPECT_TRUE(enthaelt(seite.body, "data-kh-konto=\"vat_output_account[19.00]\" autocomplete=\"off\" aria-label=\"Umsatzsteuerkonto 19 %\" "
                                   "placeholder=\"Nummer oder Name eingeben\" value=\"1776 – "));
  // The contract booking proposes the bank ledger account.
  EXPECT_TRUE(enthaelt(seite.body, "id=\"vb-konto\""));
  EXPECT_TRUE(enthaelt(seite.body, "<input type=\"hidden\" name=\"payment_account_id\" value=\"" + std::to_string(k1000) + "\""));
}

// A second business's form offers and proposes none of the accounts kept
// for the first; saved as shown, it gets accounts of its own, and no account
// is bound to both. Its edit page then offers none of the first one's.
TEST(KontenJeSatz, NeuerBetriebBekommtEigeneKonten) {
  for (const std::string rahmen : {"skr03", "skr04"}) {
    SCOPED_TRACE(rahmen);
    // Both businesses are created through the posted form here, so KontenStand, which brings two
    // of its own, is not used.
    Stand s;
    finance::ImportChartOfAccounts(s.db, s.db.dialect(), rahmen);
    settings::Set(s.db, "chart_frame", rahmen);
    const std::vector<std::string> felder = {"vat_revenue_account", "vat_output_account", "vat_input_account",
                                             "vat_eu_input_account"};
    // Saves a business exactly as the given page shows it, sending each field's current value
    // back. The rate-free row has no VAT fields, so gewaehlt gives "" for them. The new id is read
    // as the highest one, which holds as long as ids ascend and nothing else inserts in between.
    auto anlegen = [&](const std::string& name, const std::string& seite) {
      std::vector<Teil> teile = {{"name", name, ""}, {"tax_scheme", "standard", ""}, {"is_active", "1", ""},
                                 {"_tab", "tab-buch", ""}};
      for (const char* satz : {"19.00", "7.00", "0.00"}) {
        teile.push_back({"rev_rate_key[]", satz, ""});
        for (const auto& f : felder) {
          const std::string feld = f + "[" + satz + "]";
          teile.push_back({feld, gewaehlt(seite, feld), ""});
        }
      }
      EXPECT_EQ(s.senden("/betriebe/new", teile).status, 303) << name;
      return s.db.queryRow("SELECT MAX(`id`) FROM `betriebe`").get<int64_t>(0);
    };
    const int64_t erster = anlegen("Erster Betrieb", s.admin.get("/betriebe/new").body);
    std::set<int64_t> seine;
    for (const auto& r : s.db.query("SELECT `chart_account_id` FROM `betrieb_chart_accounts` WHERE `betrieb_id` = ?",
                                    {erster}))
      seine.insert(r.get<int64_t>(0));
    // With an empty set every later check against the first business's accounts would pass without
    // proving anything.
    ASSERT_FALSE(seine.empty());
    // Checks both places where an account can surface: the lists offered on the page and the
    // values already filled into the fields.
    auto keinsVonIhm = [&](const std::string& html, const std::string& wo) {
      SCOPED_TRACE(wo);
      for (const auto& [liste, ids] : kontenListen(html))
        for (int64_t id : ids) EXPECT_FALSE(seine.count(id)) << liste << " " << id;
      for (const char* satz : {"19.00", "7.00", "0.00"})
        for (const auto& f : felder) {
          const std::string id = gewaehlt(html, f + "[" + satz + "]");
          // An empty field is a valid outcome, and std::stoll would throw on it.
          if (!id.empty()) EXPECT_FALSE(seine.count(std::stoll(id))) << f << satz;
        }
    };
    // Loaded after the first business was saved, so its bindings already count. The same page is
    // then posted for the second business, which ties what was shown to what gets stored.
    const std::string neu = s.admin.get("/betriebe/new").body;
    keinsVonIhm(neu, "neuer Betrieb");
    const int64_t zweiter = anlegen("Zweiter Betrieb", neu);
    ASSERT_NE(zweiter, erster);
    // Counts the accounts that have more than one binding row, whichever businesses they belong
    // to.
    EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM (SELECT `chart_account_id` FROM `betrieb_chart_accounts` GROUP BY "
                            "`chart_account_id` HAVING COUNT(*) > 1) x")
                  .get<int64_t>(0),
              0);
    // Its defaults are its own accounts: the ones its postings use.
    const auto zeile = s.db.queryRow(
        "SELECT COALESCE(`output_account_id`, 0), COALESCE(`input_account_id`, 0), COALESCE(`revenue_account_id`, 0) "
        "FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND `vat_rate` = 19",
        {zweiter});
    for (size_t i = 0; i < 3; ++i) {
      const int64_t id = zeile.get<int64_t>(i);
      // An account that was not provisioned reads as 0 through COALESCE and fails here, instead of
      // passing the next check as merely not the first one's.
      EXPECT_GT(id, 0) << i;
      EXPECT_FALSE(seine.count(id)) << i;
    }
    const auto edit = s.admin.get("/betriebe/" + std::to_string(zweiter) + "/edit?tab=tab-buch");
    ASSERT_EQ(edit.status, 200);
    keinsVonIhm(edit.body, "zweiter Betrieb");
  }
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

// The option values of the select of that name.
std::set<int64_t> auswahlWerte(const std::string& html, const std::string& name) {
  std::set<int64_t> out;
  const auto a = html.find("name=\"" + name + "\"");
  if (a == std::string::npos) return out;
  // Bounds the search, so options of a later select on the page are not counted for this one.
  const auto ende = html.find("</select>", a);
  const std::string vor = "<option value=\"";
  // Continuing from p + 1 finds the next option, as the match at p itself is left behind.
  for (auto p = html.find(vor, a); p != std::string::npos && p < ende; p = html.find(vor, p + 1)) {
    const auto v = html.substr(p + vor.size(), html.find('"', p + vor.size()) - p - vor.size());
    // The value 0 is no account and is left out, so the result can be compared with ids from the
    // chart.
    if (v != "0") out.insert(std::stoll(v));
  }
  return out;
}

// The account pickers of the vehicle and premise forms offer the accounts
// the rule of their column takes, and no others: every active account of
// the chart is offered exactly when the rule accepts it.
TEST(KontenJeSatz, AngeboteneKontenSindDieAngenommenen) {
  KontenStand s;
  // Each case names a form page, the table its rule belongs to and the column, which is also the
  // name of the select.
  const struct {
    const char *seite, *tabelle, *feld;
  } faelle[] = {{"/betriebe/vehicles/new", "betrieb_vehicles", "revenue_account_id"},
                {"/betriebe/premises/new", "betrieb_premises", "expense_account_id"}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.seite);
    auto seite = s.admin.get(std::string(f.seite) + "?betrieb_id=" + std::to_string(s.b));
    ASSERT_EQ(seite.status, 200);
    const auto angeboten = auswahlWerte(seite.body, f.feld);
    // A page whose select was not found would give an empty set; this reports it apart from the
    // comparison by account.
    EXPECT_GT(angeboten.size(), 5u);
    size_t abgelehnt = 0;
    for (const auto& row : s.db.query("SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1")) {
      const int64_t id = row.get<int64_t>(0);
      bool angenommen = true;
      try {
        // Asks the rule itself with the id as text, the way a form sends it. Only WertFehler
        // counts as a refusal; another exception ends the test as a failure.
        schema::VerweisePruefen(s.db, f.tabelle, {{f.feld, std::to_string(id)}}, s.b);
      } catch (const schema::WertFehler&) {
        angenommen = false;
        ++abgelehnt;
      }
      // Works in both directions: an offered account that is refused fails, and so does an
      // accepted one that is not offered.
      EXPECT_EQ(angeboten.count(id) == 1, angenommen) << "Konto " << id;
    }
    // At least one account must be refused, otherwise a rule that takes everything would satisfy
    // the comparison with a form that offers everything.
    EXPECT_GT(abgelehnt, 0u);
  }
}

}  // namespace
}  // namespace kh::web
