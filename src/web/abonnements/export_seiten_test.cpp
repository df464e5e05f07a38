// The export pages through the router: the form's preselected sheet, the
// preview's counts and refusals, and the download as a real .ods archive
// with its file name and audit entry.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>

#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

// Runs the three export pages over HTTP routes as a signed-in user, on a business with one product
// and one subscription. The fixture adds these rows to those of its base, and the parameterized
// class repeats the single test on both databases. The test goes from form to preview to download
// on one shared state, so its audit count depends on the order of the requests.
struct ExportSeiten : testbasis::BelegBasis {
  explicit ExportSeiten(const testutil::MariaDBServer* maria = nullptr) : BelegBasis(maria) {
    const int64_t p = db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, "
                              "`price_net`) VALUES (?, 'ABO-0001', 'Wartung', 10)",
                              {a})
                          .lastInsertId;
    // The payment method 'barter' is deliberately none of the business's own, which lets the form
    // test reach the fallback that shows a bare key.
    db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
            "`start_date`, `end_date`, `status`, `payment_method`) VALUES (?, 'A-1', ?, ?, '2026-01-01', "
            "'2026-01-31', 'aktiv', 'barter')",
            {a, kunde, p});
  }
};

class AboExportSeitenBeide : public testbasis::AufBeidenDatenbanken<ExportSeiten> {};

TEST_P(AboExportSeitenBeide, FormularVorschauUndDownload) {
  ExportSeiten& u = stand();
  struct Fall {
    std::string query, vorwahl;
  } faelle[] = {{"", "abos"}, {"?blatt=", "abos"}, {"?blatt=produkte", "produkte"}};
  // A missing and an empty parameter must lead to the same preselected sheet.
  for (const auto& f : faelle) {
    const auto r = u.chef.get("/subscriptions/export" + f.query);
    ASSERT_EQ(r.status, 200) << r.body;
    // Looks for the exact run of attributes, so reordering them in the template breaks this check
    // even if the page works.
    EXPECT_NE(r.body.find("value=\"" + f.vorwahl + "\" id=\"ax-blatt-" + f.vorwahl + "\" checked"), std::string::npos)
        << f.query;
  }
  // A key used by subscriptions but unknown to the business is offered with the key as text.
  EXPECT_NE(u.chef.get("/subscriptions/export").body.find("value=\"barter\"> barter"), std::string::npos);

  // Compared as text, so the order of the keys counts as well. It also pins that no chosen sheet
  // is an empty result and no error.
  EXPECT_EQ(u.chef.get("/subscriptions/export/preview").body, "{\"blaetter\":[],\"zeilen\":0}");
  const auto unbekannt = u.chef.get("/subscriptions/export/preview?blatt=gibtsnicht");
  EXPECT_EQ(unbekannt.status, 400);
  EXPECT_EQ(boost::json::parse(unbekannt.body).at("fehler").as_string(), "bitte mindestens ein Tabellenblatt auswählen");
  // Both product values are dropped by the reader of ids, which leaves no product filter.
  const auto v = u.chef.get("/subscriptions/export/preview?blatt=abos&blatt=produkte&produkt=x&produkt=-3");
  ASSERT_EQ(v.status, 200) << v.body;
  const auto j = boost::json::parse(v.body).as_object();
  EXPECT_EQ(j.at("blaetter").as_array().size(), 2u);
  // One row for the subscription and one for the product; heading lines aren't counted.
  EXPECT_EQ(j.at("zeilen").as_int64(), 2);

  // The key date has the right shape but names no calendar day, and the download must still
  // succeed.
  const auto d = u.chef.get("/subscriptions/export/download?blatt=abos&stichtag=2026-02-30");
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(d.header.get("Content-Type"), "application/vnd.oasis.opendocument.spreadsheet");
  const std::string cd = d.header.get("Content-Disposition");
  // Searching backwards from position 0 tests for a prefix. The time that follows changes with
  // each run and is left out.
  EXPECT_EQ(cd.rfind("attachment; filename=\"abo-abos_", 0), 0u) << cd;
  // The last five characters are .ods and the closing quote, so nothing may follow the file name
  // in the header.
  EXPECT_EQ(cd.substr(cd.size() - 5), ".ods\"");
  // An .ods file is a ZIP archive, so unzip can test the body; the tool must be installed where
  // the tests run.
  const std::string datei = u.datei("abo.ods", d.body);
  EXPECT_NE(testbasis::ausfuehren("unzip -t '" + datei + "'").find("No errors detected"), std::string::npos);
  // Exactly one entry after one download shows that the previews above write none. The check must
  // stay ahead of the next download.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'export' AND `entity_type` = 'subscriptions'"), 1);
  const auto zwei = u.chef.get("/subscriptions/export/download?blatt=abos&blatt=kunden");
  EXPECT_EQ(zwei.header.get("Content-Disposition").rfind("attachment; filename=\"abo-export_", 0), 0u);
  // An unknown sheet is refused by the download with a 400, as it is by the preview.
  EXPECT_EQ(u.chef.get("/subscriptions/export/download?blatt=x").status, 400);
}

// Bool gives two runs, one for each database.
INSTANTIATE_TEST_SUITE_P(Datenbanken, AboExportSeitenBeide, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
