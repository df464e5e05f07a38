// The EÜR line picker and the mapping of expense accounts.
#include <gtest/gtest.h>

#include "betriebe/stamm/zugriff.h"
#include "web/betriebe/seiten_testbasis.h"
#include "web/betriebe/euer_zuordnung.h"

namespace kh::web {
namespace {

using namespace betriebetest;

TEST(EuerZuordnung, KategorienAusDenZeilenDerAnlage) {
  auto k = euerCategories();
  ASSERT_EQ(k.size(), 50u);
  bool sonstige = false, geldverkehr = false;
  for (const auto& c : k) {
    sonstige = sonstige || c.Key == "sonstige";
    geldverkehr = geldverkehr || c.Key == "geldverkehr";
  }
  EXPECT_TRUE(sonstige);
  EXPECT_FALSE(geldverkehr);
  auto [zeile, text, ok] = euerZeilenText("raumkosten");
  EXPECT_TRUE(ok);
  EXPECT_EQ(zeile, 40);
  EXPECT_EQ(text.rfind("Zeile 40 (KZ 150) – ", 0), 0u) << text;
  EXPECT_TRUE(std::get<1>(euerZeilenText("bewirtung_nichtabziehbar")).ends_with(" – Spalte „nicht abziehbar“"));
  auto [z0, roh, gefunden] = euerZeilenText("gibt_es_nicht");
  EXPECT_FALSE(gefunden);
  EXPECT_EQ(roh, "gibt_es_nicht");
}

TEST(EuerZuordnung, ReiterSpeichertUndPrueftDenBetrieb) {
  Stand s;
  int64_t b1 = s.betrieb("Eins"), b2 = s.betrieb("Zwei");
  s.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
            "('4210', 'Miete', 'expense', 'raumkosten'), ('4600', 'Werbekosten', 'expense', 'werbung')");
  auto konten = s.db.query("SELECT `id` FROM `chart_of_accounts` WHERE `account_type` = 'expense' AND `is_active` = 1 "
                           "ORDER BY `account_number` LIMIT 2");
  ASSERT_EQ(konten.size(), 2u);
  int64_t k1 = konten[0].get<int64_t>(0), k2 = konten[1].get<int64_t>(0);
  auto zuordnung = [&](int64_t b, int64_t k) {
    auto rows = s.db.query("SELECT `euer_key` FROM `betrieb_euer_accounts` WHERE `betrieb_id` = ? AND "
                           "`chart_account_id` = ?",
                           {b, k});
    return rows.empty() ? std::string() : rows[0].get<std::string>(0);
  };
  auto a = s.admin.postForm("/betriebe/euer-mapping/save-all", "betrieb_id=" + std::to_string(b1) + "&acc_cat%5B" +
                                                                   std::to_string(k1) + "%5D=raumkosten&acc_cat%5B0%5D=werbung");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(b1) + "/edit?tab=tab-euer-map");
  EXPECT_EQ(zuordnung(b1, k1), "raumkosten");
  auto seite = s.admin.get(a.location());
  EXPECT_TRUE(enthaelt(seite.body, "EÜR-Zuordnung gespeichert."));
  // the line's field shows its label and posts its key
  EXPECT_TRUE(enthaelt(seite.body, "<input type=\"hidden\" name=\"acc_cat[" + std::to_string(k1) + "]\" value=\"raumkosten\">"));
  EXPECT_TRUE(enthaelt(seite.body, "value=\"" + std::get<1>(euerZeilenText("raumkosten")) + "\" placeholder=\"EÜR-Zeile suchen"));

  // An unknown key is refused; clearing removes the assignment.
  a = s.admin.postForm("/betriebe/euer-mapping/save-all", "betrieb_id=" + std::to_string(b1) + "&acc_cat%5B" +
                                                              std::to_string(k2) + "%5D=erfunden");
  EXPECT_TRUE(enthaelt(s.admin.get(a.location()).body, "keine bekannte EÜR-Zeile"));
  EXPECT_EQ(zuordnung(b1, k2), "");
  s.admin.postForm("/betriebe/euer-mapping/save-all",
                   "betrieb_id=" + std::to_string(b1) + "&acc_cat%5B" + std::to_string(k1) + "%5D=");
  EXPECT_EQ(zuordnung(b1, k1), "");

  // The posted business must be one of the user's.
  int64_t eng = s.benutzer("eng", R"({"*":true})");
  betriebe::SetUserBetriebIDs(s.db, eng, {b1});
  Browser e(s);
  e.anmelden("eng");
  a = e.postForm("/betriebe/euer-mapping/save-all",
                 "betrieb_id=" + std::to_string(b2) + "&acc_cat%5B" + std::to_string(k1) + "%5D=werbung");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(zuordnung(b2, k1), "");
  EXPECT_EQ(e.get("/betriebe/" + std::to_string(b2) + "/euer-mapping").status, 403);

  // The mapping page and its two fill buttons.
  ASSERT_EQ(s.admin.get("/betriebe/" + std::to_string(b1) + "/euer-mapping").status, 200);
  a = s.admin.postForm("/betriebe/" + std::to_string(b1) + "/euer-mapping/apply-new", "return=betrieb_edit");
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(b1) + "/edit?tab=tab-euer-map");
  auto msg = s.admin.get(a.location()).body;
  EXPECT_TRUE(enthaelt(msg, "neue Aufwandskonto/-konten") || enthaelt(msg, "bereits vollständig"));
  a = s.admin.postForm("/betriebe/" + std::to_string(b1) + "/euer-mapping",
                       "chart_account_id=" + std::to_string(k1) + "&euer_key=werbung");
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(b1) + "/euer-mapping");
  EXPECT_EQ(zuordnung(b1, k1), "werbung");
}

}  // namespace
}  // namespace kh::web
