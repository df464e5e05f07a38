// A failing database is answered as a failure on every page area: 500, a
// German text that names what failed and a "[FEHLER]" line in the log;
// never 404, never an empty list, never the database's own words. A record
// that really is missing is answered 404.
#include <gtest/gtest.h>

#include "betriebe/belege/belege.h"
#include "common/log.h"
#include "newsletter/newsletter.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

struct Protokoll {
  std::string text;
  Protokoll() {
    log::setSink([this](std::string_view z) { text += z; });
  }
  ~Protokoll() { log::setSink(nullptr); }
};

struct Fall {
  const char* bereich;
  const char* methode;
  std::string pfad;   // "{beleg}" stands for a draft invoice
  std::string daten;  // the form of a POST, without the token
  std::string sql;    // what makes the database fail
};

// A table that is gone fails every read of it; a trigger that aborts
// fails every write.
std::string weg(const std::string& tabelle) { return "ALTER TABLE `" + tabelle + "` RENAME TO `" + tabelle + "_weg`"; }
std::string abbruch(const std::string& wann, const std::string& tabelle) {
  return "CREATE TRIGGER `erzwungen` BEFORE " + wann + " ON `" + tabelle +
         "` BEGIN SELECT RAISE(ABORT, 'erzwungener Fehler'); END";
}

const std::vector<Fall>& faelle() {
  static const std::vector<Fall> f = {
      {"artikel", "GET", "/betriebe/products", "", weg("products")},
      {"artikel", "GET", "/betriebe/warehouses", "", weg("warehouses")},
      {"artikel", "GET", "/betriebe/goods-receipts", "", weg("goods_receipts")},
      {"artikel", "POST", "/betriebe/warehouses/save", "name=Hauptlager&code=HL", abbruch("INSERT", "warehouses")},
      {"artikel", "POST", "/betriebe/products/categories/save", "name=Werkzeug", abbruch("INSERT", "product_categories")},
      {"artikel", "GET", "/betriebe/products/1/edit", "", weg("products")},
      {"kunden", "GET", "/betriebe/customers", "", weg("customers")},
      {"kunden", "GET", "/betriebe/customers", "", weg("customer_groups")},
      {"kunden", "GET", "/betriebe/customers/1/edit", "", weg("customers")},
      {"kunden", "GET", "/contacts", "", weg("contacts")},
      {"kunden", "GET", "/betriebe/customer-groups", "", weg("customer_groups")},
      {"kunden", "POST", "/betriebe/customer-groups/save", "name=Stammkunden&discount_pct=0",
       abbruch("INSERT", "customer_groups")},
      {"kunden", "POST", "/contacts/new", "contact_type=supplier&company=Holz+AG&country=DE", abbruch("INSERT", "contacts")},
      {"belege", "GET", "/betriebe/invoices", "", weg("documents")},
      {"belege", "GET", "/betriebe/offers", "", weg("documents")},
      {"belege", "GET", "/betriebe/delivery-notes", "", weg("documents")},
      {"belege", "POST", "/betriebe/invoices/{beleg}/delete", "", abbruch("DELETE", "documents")},
      {"belege", "POST", "/betriebe/invoices/{beleg}/items/new", "name=Schraube&quantity=1&unit_price_net=2",
       abbruch("INSERT", "document_items")},
      {"belege", "POST", "/betriebe/invoices/{beleg}/items/new", "name=Schraube&quantity=1&unit_price_net=2",
       weg("documents")},
      // the editor's script gets the failure as JSON
      {"belege", "POST", "/betriebe/invoices/{beleg}/items/new", "_ajax=1&name=Schraube&quantity=1&unit_price_net=2",
       abbruch("INSERT", "document_items")},
      {"belege", "GET", "/betriebe/invoices/{beleg}/audit", "", weg("documents")},
      {"verwaltung", "GET", "/gdpr", "", weg("audit_log")},
      {"verwaltung", "GET", "/settings/credentials", "", weg("encrypted_credentials")},
      {"verwaltung", "GET", "/profile", "", weg("webauthn_credentials")},
      {"verwaltung", "POST", "/users/roles/new", "name=Lager&slug=lager", abbruch("INSERT", "roles")},
      {"verwaltung", "POST", "/settings/vat-rates/save", "code=X5&name=F%C3%BCnf&rate=5&rate_key=other",
       abbruch("INSERT", "tax_rates")},
      {"betriebe", "GET", "/betriebe/units", "", weg("units")},
      {"betriebe", "GET", "/betriebe/tax-rates", "", weg("tax_rates")},
      {"betriebe", "GET", "/betriebe/textbausteine", "", weg("position_text_blocks")},
      {"betriebe", "POST", "/betriebe/textbausteine/save", "title=Gruss&body=Hallo", abbruch("INSERT", "position_text_blocks")},
      // every allowed unit code is already there: saving one updates it
      {"betriebe", "POST", "/betriebe/units/save", "code=XPK&name=Paket", abbruch("UPDATE", "units")},
      {"vertrieb", "GET", "/betriebe/dunnings", "", weg("dunnings")},
      {"vertrieb", "GET", "/betriebe/newsletter", "", weg("newsletter_campaigns")},
      {"vertrieb", "GET", "/betriebe/dunnings/new?document_id={beleg}", "", weg("documents")},
      {"vertrieb", "POST", "/betriebe/newsletter/neu", "titel=Fr%C3%BChling", abbruch("INSERT", "newsletter_campaigns")},
      {"vertrieb", "POST", "/betriebe/newsletter/{kampagne}/delete", "", abbruch("DELETE", "newsletter_campaigns")},
  };
  return f;
}

std::string ersetzt(std::string s, const std::string& beleg, const std::string& kampagne) {
  for (size_t p; (p = s.find("{beleg}")) != std::string::npos;) s.replace(p, 7, beleg);
  for (size_t p; (p = s.find("{kampagne}")) != std::string::npos;) s.replace(p, 10, kampagne);
  return s;
}

TEST(Fehlerseiten, DatenbankfehlerGibt500MitDeutschemTextUndProtokollzeile) {
  for (const auto& f : faelle()) {
    SCOPED_TRACE(std::string(f.methode) + " " + f.pfad);
    Umgebung u;
    const int64_t betrieb = u.betrieb("Alpha Handwerk");
    const std::string beleg = std::to_string(
        betriebe::NeuesDocumentRepository(u.db).CreateProvisionalDraft(betrieb, 0, "invoice", 0, 0).ID);
    const std::string kampagne =
        std::to_string(newsletter::Repository(u.db).Anlegen(betrieb, 0, "Frühling", "Neue Preise"));
    Browser b = testbasis::angemeldet(u);
    b.cookies[kBetriebCookie] = std::to_string(betrieb);
    u.db.exec(f.sql);
    Protokoll p;
    auto a = std::string(f.methode) == "GET" ? b.get(ersetzt(f.pfad, beleg, kampagne))
                                             : b.postForm(ersetzt(f.pfad, beleg, kampagne), ersetzt(f.daten, beleg, kampagne));
    EXPECT_EQ(a.status, 500) << f.bereich << "\n" << a.location() << "\n" << a.body.substr(0, 400);
    EXPECT_TRUE(a.body.find("Interner Fehler bei „") != std::string::npos ||
                a.body.find("konnten nicht geladen werden") != std::string::npos)
        << a.body.substr(0, 400);
    EXPECT_EQ(a.body.find("erzwungener Fehler"), std::string::npos);
    EXPECT_EQ(a.body.find("no such table"), std::string::npos);
    EXPECT_NE(p.text.find("[FEHLER] "), std::string::npos);
  }
}

TEST(Fehlerseiten, FehlenderDatensatzBleibt404) {
  Umgebung u;
  const int64_t betrieb = u.betrieb("Alpha Handwerk");
  Browser b = testbasis::angemeldet(u);
  b.cookies[kBetriebCookie] = std::to_string(betrieb);
  for (const char* pfad : {"/betriebe/products/999999/edit", "/betriebe/customers/999999/edit", "/contacts/999999",
                           "/betriebe/warehouses/999999", "/betriebe/invoices/999999/pdf", "/users/999999/edit",
                           "/betriebe/invoices/999999/audit"})
    EXPECT_EQ(b.get(pfad).status, 404) << pfad;
  EXPECT_EQ(b.postForm("/betriebe/invoices/999999/items/new", "name=Schraube&quantity=1&unit_price_net=2").status, 404);
}

}  // namespace
}  // namespace kh::web
