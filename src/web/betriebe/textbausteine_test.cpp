// Payment methods of the current business and the text blocks of document
// lines, through the router.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "betriebe/stamm/zugriff.h"
#include "web/betriebe/seiten_testbasis.h"

namespace kh::web {
namespace {

using namespace betriebetest;

// The steps build on one another: the final audit count covers the whole sequence, so adding or
// removing a successful save or delete changes the expected number.
TEST(Zahlungsarten, SpeichernUndLoeschenFuerDenAktuellenBetrieb) {
  Stand s;
  // Without any business there is no current one.
  auto ohne = s.admin.postForm("/betriebe/payment-methods/save", "method_key=cash&label=Bar");
  EXPECT_EQ(ohne.status, 400);
  EXPECT_NE(ohne.body.find("Bitte zuerst einen Betrieb anlegen und aktivieren."), std::string::npos);
  int64_t b = s.betrieb("Alpha");
  auto a = s.admin.postForm("/betriebe/payment-methods/save",
                            "method_key=cash&label=Barzahlung&sort_order=3&is_active=1&payment_note=Bar+bei+Abholung");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(b) + "/edit#tab-buch");
  // Filling both icon columns first gives the next save something to clear; without this the NULL
  // checks below could pass on columns that had never been set.
  s.db.exec("UPDATE `betrieb_payment_methods` SET `icon` = 'x', `icon_color` = '#fff' WHERE `method_key` = 'cash'");
  // The second save of the same key has to update the existing row: the query below expects one
  // row for cash, now labelled Bar instead of Barzahlung.
  s.admin.postForm("/betriebe/payment-methods/save", "method_key=cash&label=Bar&is_active=1");
  s.admin.postForm("/betriebe/payment-methods/save", "method_key=eigen&label=Eigene&is_active=1");
  auto rows = s.db.query("SELECT `method_key`, `label`, `is_system`, `icon`, `icon_color`, `epc_qr_enabled` FROM "
                         "`betrieb_payment_methods` WHERE `betrieb_id` = ? AND `method_key` IN ('cash', 'eigen') "
                         "ORDER BY `method_key`",
                         {b});
  // Stops the test before rows is indexed if a row is missing or duplicated. Sorting by key puts
  // cash at index 0 and eigen at index 1.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get<std::string>(1), "Bar");
  EXPECT_EQ(rows[0].get<int64_t>(2), 1);
  EXPECT_TRUE(rows[0].at(3).isNull());
  EXPECT_TRUE(rows[0].at(4).isNull());
  EXPECT_EQ(rows[0].get<int64_t>(5), 0);
  // A key made up by the user is stored as non-system, whereas cash was marked as system although
  // the form sent no such field.
  EXPECT_EQ(rows[1].get<int64_t>(2), 0);
  // An empty key comes back as a redirect carrying the error in its target, unlike the plain 400
  // when there is no business at all.
  auto fehler = s.admin.postForm("/betriebe/payment-methods/save", "method_key=&label=Leer");
  EXPECT_NE(fehler.ziel().find("?pm_error="), std::string::npos);
  EXPECT_EQ(s.admin.postForm("/betriebe/payment-methods/delete", "method_key=eigen").status, 303);
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `betrieb_payment_methods` WHERE `method_key` = 'eigen'").get<int64_t>(0),
            0);
  // Deleting an unknown key is answered like a successful delete.
  EXPECT_EQ(s.admin.postForm("/betriebe/payment-methods/delete", "method_key=gibtsnicht").status, 303);
  // Three accepted saves (cash twice, eigen once) and two deletes, including the one of the
  // unknown key, make five entries.
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'payment_method'").get<int64_t>(0),
            5);
}

TEST(Textbausteine, NurEigeneBetriebeUndDerZeileneditor) {
  Stand s;
  int64_t a = s.betrieb("Alpha"), b = s.betrieb("Beta");
  auto speichern = [&](Browser& br, const std::string& body) {
    return br.postForm("/betriebe/textbausteine/save", body);
  };
  // Without betrieb_id the unrestricted administrator creates a block for all businesses, which is
  // why every user below can see Gruss.
  EXPECT_EQ(speichern(s.admin, "title=Gruss&body=Mit+freundlichen+Gr%C3%BC%C3%9Fen&sort_order=2&is_active=1").status,
            303);
  EXPECT_EQ(speichern(s.admin, "title=Alpha-Hinweis&body=A&betrieb_id=" + std::to_string(a) + "&is_active=1&sort_order=1")
                .status,
            303);
  EXPECT_EQ(speichern(s.admin, "title=Beta-Hinweis&body=B&betrieb_id=" + std::to_string(b) + "&is_active=1").status,
            303);
  // The handler treats an empty is_active like an absent one, so Alt is stored inactive and must
  // not turn up in the line editor's lists.
  EXPECT_EQ(speichern(s.admin, "title=Alt&body=C&is_active=").status, 303);
  auto leer = speichern(s.admin, "title=&body=x");
  EXPECT_EQ(leer.status, 303);
  // The block is new, so its id is 0 and the redirect goes to the plain list without an edit
  // parameter.
  EXPECT_NE(leer.ziel().find("/betriebe/textbausteine?error="), std::string::npos);
  int64_t beta = s.db.queryRow("SELECT `id` FROM `position_text_blocks` WHERE `title` = 'Beta-Hinweis'").get<int64_t>(0);

  int64_t nutzer = s.benutzer("filiale", R"({"betriebe":true,"betriebe.view":true,"betriebe.invoices":true})");
  // Restricts this user to Alpha; the refusals below depend on it.
  betriebe::SetUserBetriebIDs(s.db, nutzer, {a});
  Browser f(s);
  ASSERT_EQ(f.anmelden("filiale").status, 303);
  auto seite = f.get("/betriebe/textbausteine");
  ASSERT_EQ(seite.status, 200);
  EXPECT_NE(seite.body.find("Alpha-Hinweis"), std::string::npos);
  EXPECT_EQ(seite.body.find("Beta-Hinweis"), std::string::npos);
  EXPECT_NE(seite.body.find("textbaustein-form"), std::string::npos);
  // The id travels in the form body, so the handler itself looks the block up and answers as if it
  // did not exist.
  EXPECT_EQ(speichern(f, "id=" + std::to_string(beta) + "&title=X&body=Y").status, 404);
  // A new block has no record to hide, so naming a foreign business gets an open 403 instead of a
  // 404.
  EXPECT_EQ(speichern(f, "title=X&body=Y&betrieb_id=" + std::to_string(b)).status, 403);
  // the route refuses another business's text block as every record route does
  auto loeschen = f.postForm("/betriebe/textbausteine/" + std::to_string(beta) + "/delete");
  // Here the id is in the path and the route answers first; the handler alone would have given 404
  // with "nicht gefunden".
  EXPECT_EQ(loeschen.status, 403);
  EXPECT_EQ(loeschen.body, "Keine Berechtigung für diesen Betrieb.\n");

  s.benutzer("leser", R"({"betriebe.view":true})");
  Browser l(s);
  ASSERT_EQ(l.anmelden("leser").status, 303);
  auto nurLesen = l.get("/betriebe/textbausteine");
  EXPECT_NE(nurLesen.body.find("Gruss"), std::string::npos);
  // The list is readable, but the form needs the betriebe.invoices permission, which this user
  // lacks.
  EXPECT_EQ(nurLesen.body.find("textbaustein-form"), std::string::npos);

  // The line editor of a document of Alpha: active blocks of Alpha and of
  // all businesses, by sort number and title.
  s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`) VALUES "
            "(?, 'invoice', 'E-1', '2026-01-01')",
            {a});
  // The highest id is the document inserted just before, so this must run before another insert.
  int64_t doc = s.db.queryRow("SELECT MAX(`id`) FROM `documents`").get<int64_t>(0);
  auto j = boost::json::parse(f.get("/betriebe/invoices/" + std::to_string(doc) + "/textbausteine").body).as_object();
  EXPECT_TRUE(j.at("ok").as_bool());
  std::vector<std::string> titel;
  for (const auto& v : j.at("bausteine").as_array()) titel.push_back(std::string(v.as_object().at("titel").as_string()));
  // Alpha-Hinweis has sort number 1 and Gruss 2; Alt is left out as inactive and Beta-Hinweis as
  // another business's block.
  EXPECT_EQ(titel, (std::vector<std::string>{"Alpha-Hinweis", "Gruss"}));
  EXPECT_EQ(s.admin.get("/betriebe/invoices/999999/textbausteine").status, 404);
  // A document of a business the user may not access shows none of its
  // blocks: the record check of the route refuses it before the handler.
  s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`) VALUES "
            "(?, 'offer', 'A-1', '2026-01-01')",
            {b});
  int64_t fremd = s.db.queryRow("SELECT MAX(`id`) FROM `documents`").get<int64_t>(0);
  auto abgewiesen = f.get("/betriebe/invoices/" + std::to_string(fremd) + "/textbausteine");
  EXPECT_EQ(abgewiesen.status, 403);
  EXPECT_EQ(abgewiesen.body.find("Beta-Hinweis"), std::string::npos);
  auto betaJson = boost::json::parse(s.admin.get("/betriebe/invoices/" + std::to_string(fremd) + "/textbausteine").body);
  // Must hold before the next line, because a refusal carries no bausteine member and at() would
  // throw.
  ASSERT_TRUE(betaJson.as_object().at("ok").as_bool());
  EXPECT_EQ(betaJson.as_object().at("bausteine").as_array().size(), 2u) << "Beta's own block and the one for all businesses";
}

}  // namespace
}  // namespace kh::web
