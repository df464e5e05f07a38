// The accounts per VAT rate of the business form: proposals on SKR03 and
// SKR04, the rates shown, narrowing per business, and saving them through
// the router.
#include <gtest/gtest.h>

#include "finance/kontenrahmen.h"
#include "settings/settings.h"
#include "settings/vat.h"
#include "web/betriebe/konten_auswahl.h"
#include "web/betriebe/seiten_testbasis.h"

namespace kh::web {
namespace {

using namespace betriebetest;

struct KontenStand : Stand {
  int64_t b = betrieb("Malerei Süd"), fremd = betrieb("Malerei Nord");
  explicit KontenStand(const std::string& rahmen = "skr03") {
    finance::ImportChartOfAccounts(db, db.dialect(), rahmen == "skr04" || rahmen == "SKR04" ? "skr04" : "skr03");
    settings::Set(db, "chart_frame", rahmen);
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

// The option marked selected in the named select of a page, or "".
std::string gewaehlt(const std::string& html, const std::string& name) {
  auto a = html.find("name=\"" + name + "\"");
  if (a == std::string::npos) return "";
  auto e = html.find("</select>", a);
  auto sel = html.rfind("\" selected", e);
  if (sel == std::string::npos || sel < a) return "";
  auto v = html.rfind("value=\"", sel);
  return html.substr(v + 7, sel - v - 7);
}

TEST(KontenJeSatz, VorschlaegeNachKontenrahmen) {
  struct Fall {
    std::string rahmen, erl19, ust19, vst19, eu19, euText19, erl7, ust7, vst7, eu7, erl0;
  } faelle[] = {
      {"skr03", "8400", "1776", "1576", "1574", "SKR03 1774", "8300", "1771", "1571", "1572", "8200"},
      {"skr04", "4400", "3806", "1406", "1404", "SKR04 3804", "4300", "3801", "1401", "1402", "4200"},
  };
  for (const auto& f : faelle) {
    KontenStand s(f.rahmen);
    auto z = betriebRevenueRateRows(s.db, 0);
    ASSERT_EQ(z.size(), 3u) << f.rahmen;
    EXPECT_EQ(z[0].Key, "19.00");
    EXPECT_EQ(z[1].Key, "7.00");
    EXPECT_EQ(z[2].Key, "0.00");
    EXPECT_EQ(z[0].RevenueID, s.konto(f.erl19)) << f.rahmen;
    EXPECT_EQ(z[0].OutputID, s.konto(f.ust19)) << f.rahmen;
    EXPECT_EQ(z[0].InputID, s.konto(f.vst19)) << f.rahmen;
    EXPECT_EQ(z[0].EUInputID, s.konto(f.eu19)) << f.rahmen;
    EXPECT_EQ(z[0].EUOutputSuggestion, f.euText19);
    EXPECT_EQ(z[1].RevenueID, s.konto(f.erl7)) << f.rahmen;
    EXPECT_EQ(z[1].OutputID, s.konto(f.ust7)) << f.rahmen;
    EXPECT_EQ(z[1].InputID, s.konto(f.vst7)) << f.rahmen;
    EXPECT_EQ(z[1].EUInputID, s.konto(f.eu7)) << f.rahmen;
    EXPECT_TRUE(z[2].IsFree);
    EXPECT_EQ(z[2].Label, "umsatzsteuerfrei");
    EXPECT_EQ(z[2].RevenueID, s.konto(f.erl0)) << f.rahmen;
    EXPECT_EQ(z[2].OutputID, 0);
    EXPECT_EQ(z[2].EUInputID, 0);
    EXPECT_EQ(z[2].EUInputSuggestion, "");
    // Close to a standard rate counts as that rate, a bit further does not.
    EXPECT_EQ(defaultRevenueAccountForRate(s.db, 19.005), s.konto(f.erl19));
    EXPECT_EQ(defaultVatAccountsForRate(s.db, 19.02), (std::pair<int64_t, int64_t>{0, 0}));
  }
  // A frame in capitals names no numbers; the EU proposals are SKR03's.
  KontenStand gross("SKR04");
  auto z = betriebRevenueRateRows(gross.db, 0);
  EXPECT_EQ(z[0].EUInputSuggestion, "SKR03 1574");
  EXPECT_NE(z[0].RevenueID, gross.konto("4400"));
}

TEST(KontenJeSatz, SatzbezeichnungUndEigeneSaetze) {
  struct {
    double satz;
    const char* text;
  } faelle[] = {{19, "19 %"}, {7.5, "7,5 %"}, {10.75, "10,75 %"}, {0, "0 %"}, {100, "100 %"}, {20, "20 %"}};
  for (const auto& f : faelle) EXPECT_EQ(trimRateLabel(f.satz), f.text);

  KontenStand s;
  s.satz(19, 0);
  s.satz(7, 0);
  s.satz(5.5, 0);
  s.satz(16, s.b);
  s.satz(12, s.fremd);
  s.satz(10, 0, "2001-12-31");  // expired
  std::vector<std::string> schluessel;
  auto z = betriebRevenueRateRows(s.db, s.b);
  for (const auto& r : z) schluessel.push_back(r.Key);
  EXPECT_EQ(schluessel, (std::vector<std::string>{"19.00", "16.00", "7.00", "5.50", "0.00"}));
  EXPECT_EQ(z[1].Label, "16 %");
  EXPECT_EQ(z[1].OutputID, 0);
  EXPECT_EQ(z[1].InputID, 0);
  EXPECT_EQ(z[1].EUInputSuggestion, "");
  EXPECT_EQ(z[1].RevenueID, z[3].RevenueID);  // both the first "sales" account
  EXPECT_GT(z[1].RevenueID, 0);
}

TEST(KontenJeSatz, GesperrteUndFremdeKontenFehlen) {
  KontenStand s;
  const int64_t k1776 = s.konto("1776"), k1771 = s.konto("1771");
  s.db.exec("INSERT INTO `betrieb_blocked_accounts` (`chart_account_id`) VALUES (?)", {k1776});
  s.db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)", {s.fremd, k1771});
  auto hat = [](const std::vector<accOption>& l, int64_t id) {
    for (const auto& o : l)
      if (o.ID == id) return true;
    return false;
  };
  auto alle = mainDbOutputVatAccounts(s.db);
  ASSERT_TRUE(hat(alle, k1776));
  for (int64_t id : {int64_t(0), s.b, s.fremd}) EXPECT_FALSE(hat(filterAccountsForBetrieb(s.db, alle, id), k1776)) << id;
  EXPECT_FALSE(hat(filterAccountsForBetrieb(s.db, alle, s.b), k1771));
  EXPECT_TRUE(hat(filterAccountsForBetrieb(s.db, alle, s.fremd), k1771));
  EXPECT_TRUE(hat(filterAccountsForBetrieb(s.db, alle, 0), k1771));
  // Once shared with this business too, it is offered to both.
  s.db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)", {s.b, k1771});
  EXPECT_TRUE(hat(filterAccountsForBetrieb(s.db, alle, s.b), k1771));
}

TEST(KontenJeSatz, FormularZeigtVorschlagSpeichertUndZeigtGespeichertes) {
  KontenStand s;
  const std::string pfad = "/betriebe/" + std::to_string(s.b) + "/edit";
  auto seite = s.admin.get(pfad + "?tab=tab-buch");
  ASSERT_EQ(seite.status, 200);
  EXPECT_EQ(gewaehlt(seite.body, "vat_revenue_account[19.00]"), std::to_string(s.konto("8400")));
  EXPECT_EQ(gewaehlt(seite.body, "vat_output_account[7.00]"), std::to_string(s.konto("1771")));
  EXPECT_EQ(gewaehlt(seite.body, "vat_eu_input_account[19.00]"), std::to_string(s.konto("1574")));
  EXPECT_TRUE(enthaelt(seite.body, "SKR03 1574 / Gegenkonto SKR03 1774"));
  // The rate-free row has no VAT selectors.
  EXPECT_FALSE(enthaelt(seite.body, "name=\"vat_output_account[0.00]\""));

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
  EXPECT_EQ(zeilen[1].get<int64_t>(1), s.konto("8300"));
  EXPECT_DOUBLE_EQ(zeilen[2].get<double>(0), 0);
  EXPECT_EQ(zeilen[2].get<int64_t>(1), s.konto("8200"));
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ?", {s.fremd})
                .get<int64_t>(0),
            0);

  seite = s.admin.get(a.location());
  EXPECT_EQ(gewaehlt(seite.body, "vat_revenue_account[19.00]"), std::to_string(s.konto("8300")));
  EXPECT_EQ(gewaehlt(seite.body, "vat_output_account[19.00]"), std::to_string(s.konto("1771")));
  EXPECT_EQ(gewaehlt(seite.body, "vat_input_account[19.00]"), std::to_string(s.konto("1576")));
}

}  // namespace
}  // namespace kh::web
