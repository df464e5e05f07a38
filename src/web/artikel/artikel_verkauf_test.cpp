// The tabs "Verkauf" and "Spezifische Preise" of the article edit page
// through the real server.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/stamm/zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;
namespace bt = betriebe::testbasis;

// Test base with a signed-in user who holds every right, and with helpers that write customers and
// documents straight into the database. The environment is the base class and therefore ready
// before the browser member takes a reference to it.
struct VerkaufStand : Umgebung {
  Browser b{*this};
  VerkaufStand() {
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(b.anmelden("chef").status, 303);
  }
  // The id is read back through the customer number, so a test must use a different number for
  // each customer.
  int64_t kunde(const std::string& nr, const std::string& firma, const std::string& vor, const std::string& nach) {
    db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `first_name`, `last_name`) VALUES (?, ?, ?, ?)",
            {nr, firma, vor, nach});
    return db.queryRow("SELECT `id` FROM `customers` WHERE `customer_number` = ?", {nr}).get<int64_t>(0);
  }
  // A document with one line; variant 0 leaves the line without link.
  int64_t beleg(int64_t betrieb, const std::string& typ, const std::string& nummer, const std::string& datum,
                int locked, const std::string& status, int64_t kunde, int64_t variante, const std::string& sku) {
    // A customer id of 0 is written as NULL, which gives a document without customer.
    db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`is_locked`, `status`, `customer_id`) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {betrieb, typ, nummer, datum, int64_t{locked}, status, kunde > 0 ? db::Value(kunde) : db::Value()});
    // The highest id belongs to the document just inserted, as long as nothing else writes
    // documents in between.
    int64_t id = db.queryRow("SELECT MAX(`id`) FROM `documents`").get<int64_t>(0);
    // The amounts are the same for each document: 2 pieces at 7.5 net make the line total of 15.
    db.exec("INSERT INTO `document_items` (`document_id`, `position`, `variant_id`, `sku`, `name`, `quantity`, "
            "`unit_code`, `unit_price_net`, `line_net`) VALUES (?, 1, ?, ?, 'Pos', 2, 'H87', 7.5, 15)",
            {id, variante > 0 ? db::Value(variante) : db::Value(), sku});
    return id;
  }
};

// A position counts when its document is a locked invoice or credit note and its line leads to the
// product, by variant id or by SKU. Cancelling does not take it out of the list.
TEST(ArtikelVerkauf, NurFinalisierteRechnungenMitVariantenUndSKU) {
  VerkaufStand s;
  int64_t b1 = s.betrieb("Eigener Betrieb");
  auto a = bt::neuerArtikel(s.db, "VK1");
  auto anderer = bt::neuerArtikel(s.db, "VK2");
  s.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_active`) VALUES (?, 'VK1-XL', 1)", {a.id});
  int64_t k = s.kunde("K-1", "", "Erika", "Muster");
  // The rows that must not count each fail for one reason: the draft is not locked, the delivery
  // note and the offer have the wrong type, RE-LEER has neither variant nor SKU, and RE-ANDERS
  // belongs to the second product.
  struct Fall {
    std::string typ, nummer, datum;
    int locked;
    std::string status;
    int64_t variante;
    std::string sku;
    bool gezaehlt;
  } faelle[] = {
      {"invoice", "RE-1", "2026-03-01", 1, "open", a.variante, "", true},
      {"credit_note", "GS-1", "2026-03-02", 1, "open", 0, "VK1-XL", true},  // by a variant's SKU
      {"invoice", "RE-2", "2026-03-03", 1, "cancelled", 0, "VK1", true},
      {"invoice", "RE-ENTWURF", "2026-03-04", 0, "draft", a.variante, "", false},
      {"delivery_note", "LS-1", "2026-03-05", 1, "open", a.variante, "", false},
      {"offer", "AN-1", "2026-03-06", 1, "open", a.variante, "", false},
      {"invoice", "RE-LEER", "2026-03-07", 1, "open", 0, "", false},
      {"invoice", "RE-ANDERS", "2026-03-08", 1, "open", anderer.variante, "VK2", false},
  };
  // All documents are stored before the page is fetched once, so wrong rows would show up beside
  // the right ones.
  for (const auto& f : faelle) s.beleg(b1, f.typ, f.nummer, f.datum, f.locked, f.status, k, f.variante, f.sku);
  auto seite = s.b.get("/betriebe/products/" + std::to_string(a.id) + "/edit").body;
  // The angle bracket and the closing tag make the match exact, so RE-1 is not found inside a
  // longer number.
  for (const auto& f : faelle) EXPECT_EQ(enthaelt(seite, ">" + f.nummer + "</a>"), f.gezaehlt) << f.nummer;
  // The badge must equal the number of cases marked true, so a new counted case changes this 3 as
  // well.
  EXPECT_TRUE(enthaelt(seite, "id=\"verkauf-anzahl\">3<"));
  EXPECT_TRUE(enthaelt(seite, "Korrektur</span>"));
  EXPECT_TRUE(enthaelt(seite, "storniert</span>"));
  EXPECT_TRUE(enthaelt(seite, ">Erika Muster</a>"));
  // Newest first.
  EXPECT_LT(seite.find(">RE-2</a>"), seite.find(">GS-1</a>"));
  // A text that is not found yields npos, the largest value, and would pass on the right side of
  // the comparison; the loop above has already proved that all three numbers are present.
  EXPECT_LT(seite.find(">GS-1</a>"), seite.find(">RE-1</a>"));
  // Three positions fit on one page of 30, so no page links may appear.
  EXPECT_FALSE(enthaelt(seite, "verkauf-seiten"));

  // Never sold: no badge, the empty line.
  auto leer = s.b.get("/betriebe/products/" + std::to_string(anderer.id + 100) + "/edit");
  auto ohne = bt::neuerArtikel(s.db, "VK3");
  auto ohneSeite = s.b.get("/betriebe/products/" + std::to_string(ohne.id) + "/edit").body;
  EXPECT_FALSE(enthaelt(ohneSeite, "verkauf-anzahl"));
  EXPECT_TRUE(enthaelt(ohneSeite, "Dieser Artikel wurde noch in keiner finalisierten Rechnung abgerechnet."));
  // The id 100 above the second product belongs to no product.
  EXPECT_EQ(leer.status, 404);
}

// Paging and the limit to a user's businesses are tested together, because the total must shrink
// with the rows: 32 positions for the full user, 31 for the one restricted to the first business.
TEST(ArtikelVerkauf, SeitenInSQLUndNurEigeneBetriebe) {
  VerkaufStand s;
  int64_t b1 = s.betrieb("Eigener Betrieb"), b2 = s.betrieb("Fremder Betrieb");
  auto a = bt::neuerArtikel(s.db, "SP1");
  for (int i = 1; i <= 31; ++i) {
    char nr[16];
    std::snprintf(nr, sizeof nr, "RE-%03d", i);
    s.beleg(b1, "invoice", nr, "2026-01-" + std::string(i < 10 ? "0" : "") + std::to_string(i % 28 + 1), 1, "open", 0,
            a.variante, "");
  }
  // The June date is later than those of the other invoices, so this one stands on the first page,
  // where its presence and later its absence are checked.
  s.beleg(b2, "invoice", "RE-FREMD", "2026-06-01", 1, "open", 0, a.variante, "");
  const std::string basis = "/betriebe/products/" + std::to_string(a.id) + "/edit";
  auto zeilen = [](const std::string& body) {
    size_t n = 0;
    // the links to an invoice (the menu links "/betriebe/invoices/new" too)
    for (size_t p = body.find("href=\"/betriebe/invoices/"); p != std::string::npos;
         p = body.find("href=\"/betriebe/invoices/", p + 1))
      if (std::isdigit(static_cast<unsigned char>(body[p + 25]))) ++n;
    return n;
  };
  // No value, text and 0 all lead to page 1, and 5 is pulled back to the last page. Of 32
  // positions page 2 keeps 32 - 30 = 2.
  struct Fall {
    std::string spage;
    size_t zeilen;
    std::string text;
  } faelle[] = {
      {"", 30, "Seite 1 von 2 · 32 Positionen"},
      {"?spage=x", 30, "Seite 1 von 2 · 32 Positionen"},
      {"?spage=0", 30, "Seite 1 von 2 · 32 Positionen"},
      {"?spage=2", 2, "Seite 2 von 2 · 32 Positionen"},
      {"?spage=5", 2, "Seite 2 von 2 · 32 Positionen"},
  };
  for (const auto& f : faelle) {
    auto body = s.b.get(basis + f.spage).body;
    EXPECT_EQ(zeilen(body), f.zeilen) << f.spage;
    EXPECT_TRUE(enthaelt(body, f.text)) << f.spage;
    // The row count stands for the page here: 30 rows mean page 1, which has only the link
    // forward, and 2 rows mean page 2, which has only the link back.
    EXPECT_EQ(enthaelt(body, "spage=2#tab-verkauf\">Weiter"), f.zeilen == 30) << f.spage;
    EXPECT_EQ(enthaelt(body, "spage=1#tab-verkauf\">Zurück"), f.zeilen == 2) << f.spage;
  }
  EXPECT_TRUE(enthaelt(s.b.get(basis).body, ">RE-FREMD</a>"));

  // A user of the first business sees only its 31 positions.
  int64_t u = s.benutzer("verkauf", R"({"betriebe":true,"betriebe.products":true})");
  betriebe::SetUserBetriebIDs(s.db, u, {b1});
  Browser b(s);
  ASSERT_EQ(b.anmelden("verkauf").status, 303);
  auto eigenA = b.get(basis + "?spage=2");
  ASSERT_EQ(eigenA.status, 200);
  auto eigen = eigenA.body;
  EXPECT_TRUE(enthaelt(eigen, "Seite 2 von 2 · 31 Positionen"));
  // 31 positions leave 31 - 30 = 1 for the second page.
  EXPECT_EQ(zeilen(eigen), 1u);
  // The first page is fetched too, since the foreign invoice would stand there and not on page 2.
  EXPECT_FALSE(enthaelt(b.get(basis).body, "RE-FREMD"));
}

// The page shows list price minus special price: 10 - 8 = 2 as a gain, 10 - 12 = -2 as a loss, and
// 10 - 9 = 1 for the group.
TEST(ArtikelVerkauf, KundenUndGruppenpreise) {
  VerkaufStand s;
  auto a = bt::neuerArtikel(s.db, "PR1");
  s.db.exec("UPDATE `products` SET `price_net` = 10 WHERE `id` = ?", {a.id});
  // The third customer has neither company nor names, so the link to it must fall back to the word
  // "Kunde".
  int64_t firma = s.kunde("K-10", "Muster GmbH", "", ""), person = s.kunde("K-11", "", "Max", "Mann"),
          niemand = s.kunde("K-12", "", "", "");
  s.db.exec("INSERT INTO `customer_product_prices` (`customer_id`, `product_id`, `price_net`, `note`) VALUES "
            "(?, ?, 8, 'Rahmenvertrag'), (?, ?, 12, NULL), (?, ?, 10, NULL)",
            {firma, a.id, person, a.id, niemand, a.id});
  s.db.exec("INSERT INTO `customer_groups` (`name`, `discount_pct`) VALUES ('Händler', 5)");
  // The group's id is looked up by its name, so the test need not know which id the insert above
  // received.
  s.db.exec("INSERT INTO `customer_group_prices` (`customer_group_id`, `product_id`, `price_net`) "
            "SELECT `id`, ?, 9 FROM `customer_groups` WHERE `name` = 'Händler'",
            {a.id});
  auto seite = s.b.get("/betriebe/products/" + std::to_string(a.id) + "/edit").body;
  EXPECT_TRUE(enthaelt(seite, "Listenpreis: 10,00 € netto"));
  EXPECT_TRUE(enthaelt(seite, ">Muster GmbH</a>"));
  EXPECT_TRUE(enthaelt(seite, ">Max Mann</a>"));
  EXPECT_TRUE(enthaelt(seite, "/edit?tab=prices\">Kunde</a>"));
  EXPECT_TRUE(enthaelt(seite, "<span class=\"text-success\">2,00 €</span>"));
  EXPECT_TRUE(enthaelt(seite, "<span class=\"text-danger\">-2,00 €</span>"));
  EXPECT_TRUE(enthaelt(seite, "Rahmenvertrag"));
  EXPECT_TRUE(enthaelt(seite, ">Händler</a>"));
  EXPECT_TRUE(enthaelt(seite, "5,00 %"));
  EXPECT_TRUE(enthaelt(seite, "<span class=\"text-success\">1,00 €</span>"));
  EXPECT_FALSE(enthaelt(seite, "keine kundenspezifischen Preise"));
}

}  // namespace
}  // namespace kh::web
