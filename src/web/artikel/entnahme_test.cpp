// The withdrawal endpoint of delivery-note lines and the article export
// page, through the server.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/stamm/zugriff.h"
#include "httpd/http.h"
#include "odswriter/odswriter.h"
#include "web/web_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;
namespace bt = betriebe::testbasis;

// The data both tests start from: two businesses with a warehouse each, one bin in the own
// warehouse, one article, and a delivery note and an invoice of the own business with one line of
// quantity 5 each.
struct EntnahmeStand : Umgebung {
  int64_t eigen = 0, fremd = 0, lager = 0, platz = 0, fremdesLager = 0, ls = 0, pos = 0, rechnung = 0, rePos = 0;
  bt::NeuerArtikel ware;
  // The order matters, since each step uses ids of earlier ones: warehouses need their business,
  // the bin its warehouse, and zeile() reads ware.variante, so the article has to exist before the
  // first line.
  EntnahmeStand() {
    eigen = betrieb("Eigener Betrieb");
    fremd = betrieb("Fremder Betrieb");
    lager = bt::neuesLager(db, "HL", eigen);
    platz = bt::neuerPlatz(db, lager, "A-01-03");
    fremdesLager = bt::neuesLager(db, "FL", fremd);
    ware = bt::neuerArtikel(db, "W-1");
    ls = beleg(eigen, "delivery_note", "LS-1");
    pos = zeile(ls, 5);
    rechnung = beleg(eigen, "invoice", "RE-1");
    rePos = zeile(rechnung, 5);
  }
  int64_t beleg(int64_t b, const std::string& typ, const std::string& nr) {
    return bt::neuerBeleg(db, b, typ, nr);
  }
  // Each line gets position 1 and the fixture's variant, which is enough as the tests put a single
  // line on a document. The id returned is the one of the insert.
  int64_t zeile(int64_t doc, double menge) {
    return db
        .exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `variant_id`) VALUES (?, 1, "
              "'Brett', ?, ?)",
              {doc, menge, ware.variante})
        .lastInsertId;
  }
  // Counts the stored withdrawal places of a line. The refusal checks rely on it to show that the
  // earlier rows are still there.
  int64_t zeilen(int64_t item) {
    return db.queryRow("SELECT COUNT(*) FROM `document_item_stock` WHERE `document_item_id` = ?", {item}).get<int64_t>(0);
  }
  // The amount is handed over as text and set into the JSON without quotes, so the caller decides
  // how the number is written: stelle(3, 0, "0.1") gives {"lager":3,"platz":0,"menge":0.1}. A
  // platz of 0 means no bin.
  std::string stelle(int64_t l, int64_t p, const std::string& menge) {
    return R"({"lager":)" + std::to_string(l) + R"(,"platz":)" + std::to_string(p) + R"(,"menge":)" + menge + "}";
  }
};

// Takes document and line apart from each other, so a test can pair a missing document with an
// existing line.
std::string ziel(int64_t doc, int64_t item) {
  return "/betriebe/invoices/" + std::to_string(doc) + "/items/" + std::to_string(item) + "/lager";
}

TEST(LieferscheinEntnahme, Endpunkt) {
  EntnahmeStand s;
  // The user has the delivery-note right but is tied to the own business in the next line; without
  // that tie the foreign warehouse and the foreign note would not be refused.
  const int64_t u = s.benutzer("lager", R"({"betriebe":true,"betriebe.delivery_notes":true})");
  betriebe::SetUserBetriebIDs(s.db, u, {s.eigen});
  Browser b(s);
  ASSERT_EQ(b.anmelden("lager").status, 303);

  // success: two places, the answer carries the redrawn line
  auto a = b.postForm(ziel(s.ls, s.pos), "stellen=" + httpd::queryEscape("[" + s.stelle(s.lager, s.platz, "2") + "," +
                                                                        s.stelle(s.lager, 0, "3") + "]"));
  // The two places add up to 2 + 3 = 5, the quantity of the line. On a failure the start of the
  // body is printed, as it usually names the cause.
  ASSERT_EQ(a.status, 200) << a.body.substr(0, 3000);
  auto j = boost::json::parse(a.body).as_object();
  EXPECT_EQ(j.at("ok"), true);
  const auto& item = j.at("item").as_object();
  EXPECT_EQ(item.at("id").as_int64(), s.pos);
  EXPECT_EQ(item.at("lager_moeglich"), true);
  // value_to<double> takes whole and fractional JSON numbers alike, so the check does not depend
  // on how the sum is written.
  EXPECT_EQ(boost::json::value_to<double>(item.at("lager_summe")), 5);
  const auto& lager = item.at("lager").as_array();
  ASSERT_EQ(lager.size(), 2u);
  EXPECT_EQ(lager[0].at("text").as_string(), "Lager HL · A-01-03");
  EXPECT_EQ(lager[1].at("text").as_string(), "Lager HL (ohne Platz)");
  EXPECT_EQ(s.zeilen(s.pos), 2);
  // One entry for the whole save, although two places were stored.
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'stock_pick' AND `entity_id` = ?",
                          {std::to_string(s.pos)})
                .get<int64_t>(0),
            1);

  // refusals change nothing
  std::string viele = "[";
  // 51 entries are one more than the limit of 50. The number of entries is checked before any
  // amount is read, so their total does not matter.
  for (int i = 0; i < 51; ++i) viele += (i ? "," : "") + s.stelle(s.lager, 0, "0.1");
  viele += "]";
  struct Fall {
    std::string name, body;
    int status;
    std::string fehler;
  };
  // Each case breaks one rule only. The foreign warehouse is sent with 5, the right total, so
  // nothing but the missing permission can refuse it.
  for (const auto& c : std::vector<Fall>{
           {"no JSON", "stellen=abc", 400, "die Auswahl der Lagerstellen ist ungültig"},
           {"51 places", "stellen=" + httpd::queryEscape(viele), 400, "zu viele Lagerstellen"},
           {"foreign warehouse", "stellen=" + httpd::queryEscape("[" + s.stelle(s.fremdesLager, 0, "5") + "]"), 400,
            "keine Berechtigung für den gewählten Lagerort"},
           {"wrong total", "stellen=" + httpd::queryEscape("[" + s.stelle(s.lager, 0, "4") + "]"), 400,
            "die Entnahme (4) muss der Positionsmenge (5) entsprechen"},
           {"negative", "stellen=" + httpd::queryEscape("[" + s.stelle(s.lager, 0, "-5") + "]"), 400,
            "die Entnahmemenge darf nicht negativ sein"},
       }) {
    auto f = b.postForm(ziel(s.ls, s.pos), c.body);
    EXPECT_EQ(f.status, c.status) << c.name;
    auto fj = boost::json::parse(f.body).as_object();
    EXPECT_EQ(fj.at("ok"), false) << c.name;
    EXPECT_EQ(fj.at("error").as_string(), c.fehler) << c.name;
    // The two rows of the first save have to survive each refusal.
    EXPECT_EQ(s.zeilen(s.pos), 2) << c.name;
  }
  // Sent with a wrong token. The empty field would clear the places if the request got through, so
  // the two remaining rows show that it was stopped before.
  auto ohne = b.post(ziel(s.ls, s.pos), "csrf_token=falsch&stellen=");
  EXPECT_EQ(ohne.status, 403);
  EXPECT_EQ(s.zeilen(s.pos), 2);

  // a finalised note answers in its own words
  s.db.exec("UPDATE `documents` SET `is_locked` = 1 WHERE `id` = ?", {s.ls});
  auto gesperrt = b.postForm(ziel(s.ls, s.pos), "stellen=");
  EXPECT_EQ(gesperrt.status, 400);
  EXPECT_EQ(boost::json::parse(gesperrt.body).at("error").as_string(),
            "Der Lieferschein ist finalisiert und lässt sich nicht mehr ändern.");
  EXPECT_EQ(s.zeilen(s.pos), 2);
  // The note is opened again because the next step has to change it; the helper lifts the
  // protection of finalised documents for this one statement.
  testutil::ohneKorrekturschutz(s.db, [&] { s.db.exec("UPDATE `documents` SET `is_locked` = 0 WHERE `id` = ?", {s.ls}); });

  // an empty field removes the fixed places
  auto leer = b.postForm(ziel(s.ls, s.pos), "stellen=");
  EXPECT_EQ(leer.status, 200);
  EXPECT_EQ(s.zeilen(s.pos), 0);

  // an invoice line takes no withdrawal; another business's note is
  // refused, a missing document is 404
  const int64_t fremderLS = s.beleg(s.fremd, "delivery_note", "LS-F");
  const int64_t fremdePos = s.zeile(fremderLS, 5);
  // The invoice belongs to the user's own business, so the refusal comes from the kind of document
  // and not from a missing permission.
  auto re = b.postForm(ziel(s.rechnung, s.rePos), "stellen=");
  EXPECT_EQ(re.status, 400);
  EXPECT_EQ(boost::json::parse(re.body).at("error").as_string(),
            "für diese Position lässt sich keine Lagerentnahme festlegen");
  EXPECT_EQ(b.postForm(ziel(fremderLS, fremdePos), "stellen=").status, 403);
  // The line exists and only the document id does not, so the 404 is owed to the document.
  EXPECT_EQ(b.postForm(ziel(999999, s.pos), "stellen=").status, 404);
}

TEST(ArtikelExport, SeiteUndDateien) {
  EntnahmeStand s;
  // The user holds nothing beyond the view right, which has to be enough for the page and for each
  // download.
  s.benutzer("leser", R"({"betriebe":true,"betriebe.view":true})");
  Browser b(s);
  ASSERT_EQ(b.anmelden("leser").status, 303);
  auto seite = b.get("/betriebe/products/export");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Bestand zum Stichtag"));
  EXPECT_FALSE(enthaelt(seite.body, "/exports#export-products"));

  struct Fall {
    std::string query, dateiAnfang;
    size_t zeilen;  // rows read back, header included
  };
  // With a cut-off date the whole file name is known and compared. The other names carry the
  // current day or time, so their check ends at the fixed start.
  for (const auto& c : std::vector<Fall>{{"", "export_products_", 2},
                                         {"?export_type=price_list", "preisliste_", 2},
                                         {"?export_type=stock_at_date&cutoff=2024-12-31", "artikel_bestand_2024-12-31.ods", 3},
                                         {"?export_type=catalog&include_inactive=0", "export_products_", 2}}) {
    auto a = b.get("/betriebe/products/export/run" + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    EXPECT_EQ(a.header.get("Content-Type"), "application/vnd.oasis.opendocument.spreadsheet");
    EXPECT_EQ(a.header.get("Cache-Control"), "no-store");
    // The announced length has to match the bytes that arrived.
    EXPECT_EQ(a.header.get("Content-Length"), std::to_string(a.body.size()));
    EXPECT_TRUE(a.header.get("Content-Disposition").starts_with("attachment; filename=\"" + c.dateiAnfang))
        << a.header.get("Content-Disposition");
    // Reading the file back shows that the body is a real spreadsheet and not just labelled as
    // one.
    EXPECT_EQ(odswriter::ReadODS(a.body).size(), c.zeilen) << c.query;
  }
  auto falsch = b.get("/betriebe/products/export/run?export_type=lagerliste_xy");
  EXPECT_EQ(falsch.status, 400);
  EXPECT_TRUE(enthaelt(falsch.body, "Export fehlgeschlagen: unbekannter Export-Typ"));
  // The unknown type is not repeated in the answer, so text from the address does not reach the
  // page.
  EXPECT_FALSE(enthaelt(falsch.body, "lagerliste_xy"));
}

}  // namespace
}  // namespace kh::web
