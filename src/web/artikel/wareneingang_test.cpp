/*
 * Drives the goods receipt pages through a test browser against a real database and checks both
 * sides of each request: the status, redirect and page text that come back, and the rows left in
 * the tables. The tests that use the server start from their own EingangStand, because they
 * compare absolute counts and ids that rows of another test would upset. A form goes from Zeile
 * rows through eingangFormular into a POST, and its outcome is read from the page fetched after
 * the redirect. Where only the reading side matters, receipts are booked directly through
 * GoodsReceiptRepository. The last test calls two text helpers without any server.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/lager/wareneingang.h"
#include "betriebe/stamm/zugriff.h"
#include "httpd/http.h"
#include "web/artikel/wareneingang.h"
#include "web/pagination.h"
#include "web/web_testbasis.h"
#include "testutil/datenbank.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;
namespace bt = betriebe::testbasis;

// Common starting point: a logged-in user with every right, one warehouse that belongs to no
// business, one bin in it, a plain article and a batch-tracked one. The browser is a member built
// from the base object, which is complete by then; the constructor body adds the user before the
// login needs him.
struct EingangStand : Umgebung {
  Browser b{*this};
  int64_t lager = 0, platz = 0;
  bt::NeuerArtikel einfach, charge;
  EingangStand() {
    benutzer("chef", R"({"*":true})");
    // EXPECT and not ASSERT: the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(b.anmelden("chef").status, 303);
    lager = bt::neuesLager(db, "HL");
    platz = bt::neuerPlatz(db, lager, "A-1");
    einfach = bt::neuerArtikel(db, "E1");
    charge = bt::neuerArtikel(db, "C1", true);
  }
  int64_t anzahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
};

// One form row: variant, quantity, unit cost, warehouse, bin, split, batch.
struct Zeile {
  // All fields are text, ids and numbers included, so that a case can send what a browser form
  // could also send: nothing, "x", "3,5" or "1e309".
  std::string variante, menge, preis, lager, platz, stellen, charge;
};

// Builds the body of the multi-position form. The fields are parallel arrays, so the n-th value of
// every name belongs to row n. That is why a row writes all its fields even when they are empty:
// leaving one out would shift the values of later rows into the wrong position. The header must
// arrive already encoded, and the ids go in as they are, while free text and the JSON of the split
// are escaped here.
std::string eingangFormular(const std::string& kopf, const std::vector<Zeile>& zeilen) {
  std::string b = kopf;
  for (const auto& z : zeilen) {
    b += "&variant_id[]=" + z.variante + "&quantity[]=" + httpd::queryEscape(z.menge) +
         "&unit_cost[]=" + httpd::queryEscape(z.preis) + "&line_notes[]=&warehouse_id[]=" + z.lager +
         "&bin_id[]=" + z.platz + "&stellen[]=" + httpd::queryEscape(z.stellen) +
         "&batch_number[]=" + httpd::queryEscape(z.charge) + "&expiry_date[]=&serial_numbers[]=";
  }
  return b;
}

// Today in local time and in the format of the stored received_date. Local and not UTC, since the
// two differ for part of the day. The ten characters and the terminator fit the buffer.
std::string eingangHeuteTest() {
  std::time_t t = uhr::jetztSekunden();
  std::tm tm = uhr::lokal(t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Follows one delivery from the form to the stored rows, the view and the list.
TEST(WareneingangSeiten, ErfassenUndAnsehen) {
  EingangStand s;
  std::string l = std::to_string(s.lager), p = std::to_string(s.platz);
  std::string v1 = std::to_string(s.einfach.variante), v2 = std::to_string(s.charge.variante);
  // Row 2 has no article and is skipped; three positions are booked, one
  // split over the bin and the warehouse without bin.
  std::string stellen = R"([{"lager":)" + l + R"(,"platz":)" + p + R"(,"menge":2},{"lager":)" + l +
                        R"(,"platz":0,"menge":1.5}])";
  auto a = s.b.postForm("/betriebe/goods-receipts/new",
                        eingangFormular("received_date=2026-03-01&reference=LS-1&notes=Palette",
                                        {{v1, "3,5", "2,00", l, "", stellen, ""},
                                         {"", "", "", l, "", "", ""},
                                         {v2, "4", "1,5", l, p, "", "CH-9"},
                                         {v1, "1", "3", l, "", "", ""}}));
  ASSERT_EQ(a.status, 303);
  // The smallest id is the first position booked. It also names the whole delivery: the redirect
  // leads to it, and all three rows carry it as receipt_group_id.
  int64_t id = s.anzahl("SELECT MIN(`id`) FROM `goods_receipts`");
  EXPECT_EQ(a.location(), "/betriebe/goods-receipts/" + std::to_string(id));
  auto ansicht = s.b.get(a.location());
  ASSERT_EQ(ansicht.status, 200);
  EXPECT_TRUE(enthaelt(ansicht.body, "Wareneingang mit 3 Position(en) gebucht – Bestand und Durchschnitts-EK aktualisiert."));
  EXPECT_TRUE(enthaelt(ansicht.body, "Wareneingang vom 01.03.2026"));
  EXPECT_TRUE(enthaelt(ansicht.body, "LS-1"));
  // The split of 3,5 pieces must come back as its two places, 2 in the bin and 1,5 in the
  // warehouse without bin.
  EXPECT_TRUE(enthaelt(ansicht.body, "Lager HL · A-1: 2"));
  EXPECT_TRUE(enthaelt(ansicht.body, "Lager HL (ohne Platz): 1,5"));
  EXPECT_TRUE(enthaelt(ansicht.body, "Charge CH-9"));
  // Totals over the three booked rows: 3,5 + 4 + 1 = 8,5 pieces, and 3,5 × 2,00 + 4 × 1,50 + 1 ×
  // 3,00 = 7 + 6 + 3 = 16,00 €.
  EXPECT_TRUE(enthaelt(ansicht.body, "<td class=\"text-end\" id=\"we-menge\">8,5</td>"));
  EXPECT_TRUE(enthaelt(ansicht.body, "<td class=\"text-end\" id=\"we-summe\">16,00 €</td>"));
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `goods_receipts` WHERE `receipt_group_id` = ? AND `notes` = 'Palette'", {id}), 3);
  // One audit entry for the delivery, not one per position. The entity id is compared as text.
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'goods_receipt' AND `entity_id` = ?",
                     {std::to_string(id)}),
            1);
  auto liste = s.b.get("/betriebe/goods-receipts");
  EXPECT_TRUE(enthaelt(liste.body, "data-we=\"" + std::to_string(id) + "\""));
  EXPECT_TRUE(enthaelt(liste.body, "Wareneingang erfassen"));
  // An unknown number and an id that is no number at all get the same answer.
  EXPECT_EQ(s.b.get("/betriebe/goods-receipts/999999").status, 404);
  EXPECT_EQ(s.b.get("/betriebe/goods-receipts/x").status, 404);

  // An empty date books today.
  auto heute = s.b.postForm("/betriebe/goods-receipts/new",
                            eingangFormular("received_date=", {{v1, "1", "1", l, "", "", ""}}));
  ASSERT_EQ(heute.status, 303);
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `goods_receipts` WHERE `received_date` = ?", {eingangHeuteTest()}), 1);
}

// Sends faulty forms one after the other to the same database. A delivery is booked as a whole or
// not at all, so both tables must still be empty after each case.
TEST(WareneingangSeiten, FehlerBuchenNichts) {
  EingangStand s;
  std::string l = std::to_string(s.lager);
  std::string v1 = std::to_string(s.einfach.variante), v2 = std::to_string(s.charge.variante);
  // One character more than the 100 allowed for the reference.
  std::string langeNr(101, 'x');
  // The position in a message counts the rows of the form, not the rows that are filled in. In the
  // third case row 1 has no article and row 2 has "x" as its variant; both are passed over, yet
  // the unknown variant 999999 is reported as position 3. The user can thus find the row on his
  // page.
  struct Fall {
    std::string kopf;
    std::vector<Zeile> zeilen;
    std::string meldung;
  } faelle[] = {
      {"received_date=24.11.2026", {{v1, "1", "1", l, "", "", ""}}, "Bitte ein gültiges Eingangsdatum angeben."},
      {"received_date=2026-02-30", {{v1, "1", "1", l, "", "", ""}}, "Bitte ein gültiges Eingangsdatum angeben."},
      {"received_date=2026-03-01",
       {{"", "", "", l, "", "", ""}, {"x", "1", "1", l, "", "", ""}, {"999999", "1", "1", l, "", "", ""}},
       "Position 3: Artikel nicht gefunden."},
      {"received_date=2026-03-01", {{v1, "1", "1", "", "", "", ""}}, "Position 1: Bitte einen Lagerort wählen."},
      {"received_date=2026-03-01", {{v1, "1", "1", "999", "", "", ""}}, "Position 1: Bitte einen Lagerort wählen."},
      {"received_date=2026-03-01", {{v1, "1", "1", l, "", "[{\"lager\":999,\"platz\":0,\"menge\":1}]", ""}},
       "Position 1: Bitte einen Lagerort wählen."},
      {"received_date=2026-03-01", {{v1, "1", "1", l, "", "[{\"lager\":\"x\"}]", ""}},
       "Position 1: die Auswahl der Lagerstellen ist ungültig"},
      {"received_date=2026-03-01", {}, "Bitte mindestens eine Position mit Artikel erfassen."},
      {"received_date=2026-03-01", {{v1, "0", "1", l, "", "", ""}},
       "Wareneingang fehlgeschlagen: Position 1: bitte Variante, Lager und eine Menge größer 0 angeben"},
      // Numbers that are none or out of bounds name their field.
      {"received_date=2026-03-01", {{v1, "abc", "1", l, "", "", ""}}, "Position 1: „Menge“: «abc» ist keine gültige Zahl."},
      {"received_date=2026-03-01", {{v1, "1.000.000.000", "1", l, "", "", ""}},
       "Position 1: „Menge“: Die Menge ist zu groß"},
      {"received_date=2026-03-01", {{v1, "1", "1", l, "", "", ""}, {v1, "1", "1e309", l, "", "", ""}},
       "Position 2: „EK netto“: «1e309» ist keine gültige Zahl (bitte ohne Exponent angeben)."},
      {"received_date=2026-03-01",
       {{v1, "5", "1", l, "", "[{\"lager\":" + l + ",\"platz\":0,\"menge\":4}]", ""}},
       "Wareneingang fehlgeschlagen: Position 1: die Einlagerung (4) muss der Menge (5) entsprechen"},
      // A batch-tracked article without batch in row 3: rows 1 and 2 are not booked either.
      {"received_date=2026-03-01",
       {{v1, "1", "1", l, "", "", ""}, {v1, "2", "1", l, "", "", ""}, {v2, "1", "1", l, "", "", ""}},
       "Wareneingang fehlgeschlagen: Position 3: "},
      {"received_date=2026-03-01&reference=" + langeNr, {{v1, "1", "1", l, "", "", ""}},
       "Die Lieferschein-/Bestellnummer darf höchstens 100 Zeichen lang sein."},
  };
  // The cases build on each other: a row booked by one would make the zero counts of the later
  // ones fail too. The form answers an error with a redirect to itself, and the message appears on
  // the page fetched next.
  for (const auto& f : faelle) {
    auto a = s.b.postForm("/betriebe/goods-receipts/new", eingangFormular(f.kopf, f.zeilen));
    ASSERT_EQ(a.status, 303) << f.meldung;
    EXPECT_EQ(a.location(), "/betriebe/goods-receipts/new");
    auto seite = s.b.get(a.location()).body;
    // Used only for the failure output: up to 200 bytes from the first "Position" on, instead of
    // the whole page.
    auto pos = seite.find("Position");
    EXPECT_TRUE(enthaelt(seite, f.meldung)) << f.meldung << "\n" << (pos == std::string::npos ? "" : seite.substr(pos, 200));
    EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `goods_receipts`"), 0) << f.meldung;
    EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `stock_movements`"), 0) << f.meldung;
  }
  // Without a token nothing is booked either.
  auto ohne = s.b.post("/betriebe/goods-receipts/new", eingangFormular("received_date=2026-03-01",
                                                                       {{v1, "1", "1", l, "", "", ""}}));
  // post() sends the body without the token that postForm() adds. The form itself is valid, so the
  // missing token alone causes the refusal, and it is a plain 403 instead of a redirect with a
  // message.
  EXPECT_EQ(ohne.status, 403);
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `goods_receipts`"), 0);
}

// Checks page size, page number and filters of the list against 55 known receipts.
TEST(WareneingangSeiten, ListeSeitenUndFilter) {
  EingangStand s;
  betriebe::GoodsReceiptRepository repo(s.db);
  // Each call books a single position, so there are 55 separate deliveries and as many list rows.
  // The first has a reference with "&", which has to survive both the query string and the HTML of
  // the search field.
  for (int i = 0; i < 55; ++i) {
    betriebe::GoodsReceiptInput in;
    in.ProductID = s.einfach.id;
    in.VariantID = s.einfach.variante;
    in.WarehouseID = s.lager;
    in.Quantity = 1;
    in.ReceivedDate = "2026-01-01";
    in.Reference = i == 0 ? "Sonder & Co" : "R" + std::to_string(i);
    repo.AddGoodsReceipts({in}, in);
  }
  // Counts the list rows by the data-we attribute that each carries; the search goes on one
  // character after the last hit.
  auto zeilen = [](const std::string& body) {
    size_t n = 0;
    for (size_t p = body.find("data-we=\""); p != std::string::npos; p = body.find("data-we=\"", p + 1)) ++n;
    return n;
  };
  // Without per_page a page has 50 rows, and 20, which is not accepted, falls back to 50 as well.
  // Page 0 and page "x" show the first page. With 10 per page 55 receipts need 6 pages; with 50
  // the second page holds the remaining 5. A start date of 1 February leaves out all receipts, as
  // they are dated 1 January. The first link contains "?&amp;page=2" because the filter part
  // before the page is empty.
  struct Fall {
    std::string ziel;
    size_t zeilen;
    std::string enthaelt;
  } faelle[] = {
      {"/betriebe/goods-receipts", 50, "href=\"/betriebe/goods-receipts?&amp;page=2\""},
      {"/betriebe/goods-receipts?per_page=20", 50, ""},
      {"/betriebe/goods-receipts?per_page=10&page=0", 10, "Seite 1 von 6 (55 Einträge)"},
      {"/betriebe/goods-receipts?per_page=25&page=x", 25, ""},
      {"/betriebe/goods-receipts?page=2", 5, ""},
      {"/betriebe/goods-receipts?q=Sonder+%26+Co", 1, "value=\"Sonder &amp; Co\""},
      {"/betriebe/goods-receipts?date_from=2026-02-01", 0, "Noch keine Wareneingänge erfasst."},
  };
  for (const auto& f : faelle) {
    auto a = s.b.get(f.ziel);
    ASSERT_EQ(a.status, 200) << f.ziel;
    EXPECT_EQ(zeilen(a.body), f.zeilen) << f.ziel;
    // An empty text means that the case checks the number of rows only.
    if (!f.enthaelt.empty()) {
      auto pos = a.body.find("pagination");
      EXPECT_TRUE(enthaelt(a.body, f.enthaelt)) << f.ziel << "\n" << (pos == std::string::npos ? "" : a.body.substr(pos, 900));
    }
  }
}

// A user restricted to one business sees and books receipts only in his
// and central warehouses.
TEST(WareneingangSeiten, EingeschraenkterBenutzer) {
  EingangStand s;
  int64_t b1 = s.betrieb("Eigener Betrieb"), b2 = s.betrieb("Fremder Betrieb");
  int64_t u = s.benutzer("lager", R"({"betriebe.view":true,"betriebe.products":true,"betriebe":true})");
  betriebe::SetUserBetriebIDs(s.db, u, {b1});
  // These two warehouses belong to a business each; the one of EingangStand belongs to none and
  // counts as central, open to the restricted user too.
  int64_t eigen = bt::neuesLager(s.db, "EIG", b1), fremd = bt::neuesLager(s.db, "FRE", b2);
  betriebe::GoodsReceiptRepository repo(s.db);
  // Books directly through the repository, past the rights check of the pages, so that a receipt
  // in the foreign warehouse can exist at all. The returned id is the one the view page takes.
  auto buchen = [&](int64_t lager, const std::string& ref) {
    betriebe::GoodsReceiptInput in;
    in.ProductID = s.einfach.id;
    in.VariantID = s.einfach.variante;
    in.WarehouseID = lager;
    in.Quantity = 1;
    in.ReceivedDate = "2026-01-01";
    in.Reference = ref;
    return repo.AddGoodsReceipts({in}, in);
  };
  int64_t weEigen = buchen(eigen, "REF-EIGEN"), weFremd = buchen(fremd, "REF-FREMD"), weZentral = buchen(s.lager, "REF-ZENTRAL");
  // Two rows, the first in the foreign warehouse: the list shows what the
  // page then opens, so neither offers it.
  betriebe::GoodsReceiptInput z1, z2;
  // A delivery is visible only if all its warehouses are: one foreign row hides it although the
  // other lies in the user's own warehouse.
  z1.ProductID = z2.ProductID = s.einfach.id;
  z1.VariantID = z2.VariantID = s.einfach.variante;
  z1.WarehouseID = fremd;
  z2.WarehouseID = eigen;
  z1.Quantity = z2.Quantity = 1;
  z1.ReceivedDate = z2.ReceivedDate = "2026-01-02";
  z1.Reference = z2.Reference = "REF-GEMISCHT";
  int64_t weGemischt = repo.AddGoodsReceipts({z1, z2}, z1);
  Browser b(s);
  ASSERT_EQ(b.anmelden("lager").status, 303);
  // Fetched after all four deliveries are booked, so a reference that is absent was filtered out
  // and not just missing yet.
  auto liste = b.get("/betriebe/goods-receipts");
  EXPECT_TRUE(enthaelt(liste.body, "REF-EIGEN"));
  EXPECT_TRUE(enthaelt(liste.body, "REF-ZENTRAL"));
  EXPECT_FALSE(enthaelt(liste.body, "REF-FREMD"));
  EXPECT_EQ(b.get("/betriebe/goods-receipts/" + std::to_string(weEigen)).status, 200);
  EXPECT_EQ(b.get("/betriebe/goods-receipts/" + std::to_string(weZentral)).status, 200);
  EXPECT_EQ(b.get("/betriebe/goods-receipts/" + std::to_string(weFremd)).status, 403);
  EXPECT_FALSE(enthaelt(liste.body, "REF-GEMISCHT"));
  EXPECT_EQ(b.get("/betriebe/goods-receipts/" + std::to_string(weGemischt)).status, 403);
  auto form = b.get("/betriebe/goods-receipts/new");
  // The form must not offer a warehouse that the booking would then refuse.
  EXPECT_TRUE(enthaelt(form.body, "Lager EIG"));
  EXPECT_FALSE(enthaelt(form.body, "Lager FRE"));

  std::string v = std::to_string(s.einfach.variante), e = std::to_string(eigen), f = std::to_string(fremd);
  // The foreign warehouse, as the single place or in the split, is refused.
  auto einzeln = b.postForm("/betriebe/goods-receipts/new",
                            eingangFormular("received_date=2026-03-01", {{v, "1", "1", f, "", "", ""}}));
  // A foreign id in the warehouse select ends the request with a bare 403. A foreign id inside the
  // JSON of the split is found later, while the positions are read, and comes back as a form
  // message that names the position.
  EXPECT_EQ(einzeln.status, 403);
  EXPECT_EQ(einzeln.body, "Keine Berechtigung für diesen Betrieb.\n");
  auto geteilt = b.postForm("/betriebe/goods-receipts/new",
                            eingangFormular("received_date=2026-03-01",
                                            {{v, "2", "1", e, "", "[{\"lager\":" + f + ",\"platz\":0,\"menge\":2}]", ""}}));
  EXPECT_TRUE(enthaelt(b.get(geteilt.location()).body, "Position 1: keine Berechtigung für den gewählten Lagerort"));
  // Unchanged by the two refused forms: one row each for the own, foreign and central receipt and
  // two for the mixed one, 1 + 1 + 1 + 2 = 5.
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `goods_receipts`"), 5);
  // A split over his own places is booked; a foreign warehouse in the
  // select beside it is refused as every foreign id of a request is.
  auto neben = b.postForm("/betriebe/goods-receipts/new",
                          eingangFormular("received_date=2026-03-01",
                                          {{v, "2", "1", f, "", "[{\"lager\":" + e + ",\"platz\":0,\"menge\":2}]", ""}}));
  EXPECT_EQ(neben.status, 403);
  auto ok = b.postForm("/betriebe/goods-receipts/new",
                       eingangFormular("received_date=2026-03-01",
                                       {{v, "2", "1", e, "", "[{\"lager\":" + e + ",\"platz\":0,\"menge\":2}]", ""}}));
  ASSERT_EQ(ok.status, 303);
  // The first own receipt, the second row of the mixed delivery and the split just booked. A split
  // within one warehouse stores one receipt row.
  EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `goods_receipts` WHERE `warehouse_id` = ?", {eigen}), 3);
  // A user without "betriebe.products" may look but not book.
  s.benutzer("leser", R"({"betriebe.view":true})");
  Browser leser(s);
  ASSERT_EQ(leser.anmelden("leser").status, 303);
  auto ansehen = leser.get("/betriebe/goods-receipts");
  EXPECT_EQ(ansehen.status, 200);
  EXPECT_FALSE(enthaelt(ansehen.body, "Wareneingang erfassen"));
  // Hiding the button is not enough; the address of the form has to refuse this user as well.
  EXPECT_EQ(leser.get("/betriebe/goods-receipts/new").status, 403);
}

// The short form on the article page books one position. Success and failure both lead back to the
// purchasing tab, so only the message and the row count tell them apart.
TEST(WareneingangSeiten, EinzelnerEingangVomArtikel) {
  EingangStand s;
  std::string a = std::to_string(s.einfach.id), v = std::to_string(s.einfach.variante), l = std::to_string(s.lager),
              p = std::to_string(s.platz);
  std::string ziel = "/betriebe/products/" + a + "/edit#tab-einkauf";
  std::string basis = "product_id=" + a + "&variant_id=" + v + "&received_date=2026-03-01";
  struct Fall {
    std::string body, meldung;
    int64_t eingaenge;  // receipts stored afterwards
  } faelle[] = {
      {basis + "&warehouse_id=" + l + "&bin_id=" + p + "&quantity=2&unit_cost=3,5",
       "Wareneingang erfasst: 2 Stück zu 3,50 € – eingelagert in Lager HL · A-1. Bestand und Durchschnitts-EK aktualisiert.", 1},
      {basis + "&warehouse_id=0&quantity=2&unit_cost=1", "Wareneingang fehlgeschlagen: Bitte einen Lagerort wählen.", 1},
      {basis + "&warehouse_id=999&quantity=2&unit_cost=1", "Wareneingang fehlgeschlagen: Bitte einen Lagerort wählen.", 1},
      {basis + "&warehouse_id=" + l + "&quantity=0", "Wareneingang fehlgeschlagen: bitte Variante, Lager und eine Menge größer 0 angeben", 1},
      {"product_id=" + a + "&variant_id=" + std::to_string(s.charge.variante) + "&warehouse_id=" + l + "&quantity=1",
       "Wareneingang fehlgeschlagen: die Variante gehört nicht zum Artikel", 1},
      {basis + "&warehouse_id=" + l + "&quantity=2&stellen=" +
           httpd::queryEscape("[{\"lager\":" + l + ",\"platz\":" + p + ",\"menge\":1},{\"lager\":" + l + ",\"platz\":0,\"menge\":1}]"),
       "eingelagert in Lager HL · A-1: 1 Stück; Lager HL (ohne Platz): 1 Stück.", 2},
  };
  // The expected count runs on from case to case: the first books one receipt, the four faulty
  // ones leave it at 1, and the split adds the second.
  for (const auto& f : faelle) {
    auto r = s.b.postForm("/betriebe/goods-receipts/add", f.body);
    ASSERT_EQ(r.status, 303) << f.body;
    EXPECT_EQ(r.location(), ziel);
    // Fetched without the "#tab-einkauf" of the redirect, since a fragment is not part of an HTTP
    // request.
    EXPECT_TRUE(enthaelt(s.b.get("/betriebe/products/" + a + "/edit").body, f.meldung)) << f.meldung;
    EXPECT_EQ(s.anzahl("SELECT COUNT(*) FROM `goods_receipts`"), f.eingaenge) << f.meldung;
  }
  // Stock is summed over all places: 2 in the bin from the first case, then 1 in the bin and 1
  // without bin from the split, together 4. The faulty cases must have added nothing.
  EXPECT_DOUBLE_EQ(bt::zahl(s.db, "SELECT SUM(`quantity`) FROM `stock_levels` WHERE `variant_id` = ?", {s.einfach.variante}), 4);
}

// Checks the success text and the query string of the filter links as plain functions, without
// server or database.
TEST(WareneingangSeiten, MeldungUndFilterQuery) {
  betriebe::GoodsReceiptResult mitLieferant{1, 2, "Lieferant GmbH"};
  // Without a storage text the part "eingelagert in" is left out, and without a result the
  // sentence about the supplier. With a result that sentence appears, but the supplier's name does
  // not.
  struct Fall {
    std::optional<betriebe::GoodsReceiptResult> ergebnis;
    std::string einlagerung;
    double menge, preis;
    std::string soll;
  } faelle[] = {
      {std::nullopt, "", 3, 2.5, "Wareneingang erfasst: 3 Stück zu 2,50 €. Bestand und Durchschnitts-EK aktualisiert."},
      {mitLieferant, "HL · A-1", 1.5, 10,
       "Wareneingang erfasst: 1,5 Stück zu 10,00 € – eingelagert in HL · A-1. Bestand und Durchschnitts-EK "
       "aktualisiert. Lieferant/Einkaufspreis unter „Lieferanten & Einkaufspreise“ wurde mitgepflegt."},
  };
  for (const auto& f : faelle) EXPECT_EQ(wareneingangMeldung(f.ergebnis, f.einlagerung, f.menge, f.preis), f.soll);

  // The page number is dropped, so that a link can append its own, and the unknown "foo" is
  // dropped too, while per_page stays. Of the two values of "q" only the non-empty one remains,
  // but "pay[]" keeps both, its empty one included. The names come out in alphabetical order, with
  // brackets as %5B%5D and the space as "+".
  httpd::Values q{{"q", {"", "a b"}},       {"page", {"3"}},        {"date_to", {"2026-01-31"}},
                  {"pay[]", {"bar", ""}},   {"foo", {"x"}},         {"per_page", {"25"}}};
  EXPECT_EQ(buildFilterQuery(q), "date_to=2026-01-31&pay%5B%5D=bar&pay%5B%5D=&per_page=25&q=a+b");
  EXPECT_EQ(buildFilterQuery({}), "");
}

}  // namespace
}  // namespace kh::web
