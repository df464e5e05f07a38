// A failing database is answered as a failure on every page area: 500, a
// German text that names what failed and a "[FEHLER]" line in the log;
// never 404, never an empty list, never the database's own words. A record
// that really is missing is answered 404.
#include <gtest/gtest.h>

#include "betriebe/belege/belege.h"
#include "newsletter/newsletter.h"
#include "web/belege/beleg_testbasis.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

using Protokoll = testutil::LogMitschnitt;

// One request together with the statement that breaks the database just before it is sent. The
// table in faelle() fills the members by position, so a reordered or inserted member needs the
// same change in each row; bereich and methode have the same type, and swapping them would still
// compile.
struct Fall {
  // Only printed when the status check fails, to tell which page area the case belongs to; it has
  // no influence on the request.
  const char* bereich;
  // Compared with "GET" alone: any other text is sent as a form post.
  const char* methode;
  // Placeholders are filled per case by ersetzt, because the ids exist only once the case's
  // records are created; daten goes through the same replacement.
  std::string pfad;   // "{beleg}" stands for a draft invoice, "{betrieb}" for its business, "{eingang}" for
                      // a supplier invoice of it
  std::string daten;  // the form of a POST, without the token
  // Run once, after the records are made and the user is signed in, so it may break tables that
  // the preparation itself needs.
  std::string sql;    // what makes the database fail
};

// A table that is gone fails every read of it; a trigger that aborts
// fails every write.
std::string weg(const std::string& tabelle) { return "ALTER TABLE `" + tabelle + "` RENAME TO `" + tabelle + "_weg`"; }
// SQLite runs a trigger once per affected row, so an UPDATE or DELETE that matches no row does not
// fail: such a case needs a stored row to hit, as the delete of {kampagne} has with the campaign
// made for it. The trigger name is fixed, which allows one such trigger per database. The message
// is the text the test later looks for in the answer, so the two must stay the same.
// abbruch("DELETE", "documents"), for example, gives a trigger BEFORE DELETE ON `documents`.
std::string abbruch(const std::string& wann, const std::string& tabelle) {
  return "CREATE TRIGGER `erzwungen` BEFORE " + wann + " ON `" + tabelle +
         "` BEGIN SELECT RAISE(ABORT, 'erzwungener Fehler'); END";
}

// The cases do not depend on each other or on their order, as each runs on its own environment. A
// new case must really reach the broken statement: a form turned down by validation beforehand
// would not answer 500. Paths with a fixed id such as /betriebe/products/1/edit need no such
// product, because with the table gone the lookup has to fail rather than find nothing.
const std::vector<Fall>& faelle() {
  // Built on the first call and kept for the whole run, so the returned reference and the pointers
  // into it stay valid.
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
      // the document page fails rather than show an invoice without its payments
      {"belege", "GET", "/betriebe/invoices/{beleg}", "", weg("payments")},
      {"belege", "POST", "/betriebe/invoices/{beleg}/rechnungsart", "invoice_kind=down_payment",
       abbruch("UPDATE", "documents")},
      {"betriebe", "POST", "/betriebe/global-settings/save", "default_currency=USD", abbruch("INSERT", "settings")},
      {"betriebe", "POST", "/betriebe/{betrieb}/logo/delete", "", abbruch("UPDATE", "betriebe")},
      {"betriebe", "GET", "/betriebe/{betrieb}/edit", "", weg("cost_centers")},
      {"start", "GET", "/dashboard", "", weg("betriebe")},
      {"start", "POST", "/login", "username=chef&password=chef-Passwort1", weg("users")},
      {"start", "POST", "/betriebe/switch", "betrieb_id={betrieb}", weg("user_betrieb_access")},
      {"buchhaltung", "GET", "/finance/accounts", "", weg("chart_of_accounts")},
      {"buchhaltung", "GET", "/finance/fiscal-years", "", weg("fiscal_years")},
      {"buchhaltung", "GET", "/costcenters", "", weg("cost_centers")},
      {"buchhaltung", "GET", "/finance/provisions", "", weg("provisions")},
      {"buchhaltung", "POST", "/costcenters/new", "number=200&name=Werkstatt", abbruch("INSERT", "cost_centers")},
      {"buchhaltung", "POST", "/finance/accounts/new", "account_number=4711&name=Sonderaufwand&account_type=expense",
       abbruch("INSERT", "chart_of_accounts")},
      {"buchhaltung", "POST", "/finance/provisions/new", "label=Steuerberatung&amount=100", abbruch("INSERT", "provisions")},
      {"bank", "GET", "/finance/bank-accounts", "", weg("bank_accounts")},
      {"bank", "GET", "/finance/bank-import", "", weg("bank_accounts")},
      {"bank", "GET", "/finance/bank-reconcile", "", weg("bank_accounts")},
      {"bank", "POST", "/finance/bank-accounts/new",
       "name=Zweitbank&account_holder=Holzwurm&iban=DE02120300000000202051&chart_account_number=1202",
       abbruch("INSERT", "bank_accounts")},
      {"bank", "POST", "/finance/bank-import/delete-pending", "import_id=1", weg("bank_imports")},
      {"eingang", "GET", "/betriebe/incoming", "", weg("incoming_invoices")},
      {"eingang", "GET", "/betriebe/quittungen", "", weg("incoming_invoices")},
      {"eingang", "GET", "/betriebe/incoming/buchungsvorschlaege", "", weg("vendor_mappings")},
      {"eingang", "POST", "/betriebe/incoming/upload", "upload_type=manual", abbruch("INSERT", "incoming_invoices")},
      {"eingang", "POST", "/betriebe/incoming/{eingang}/delete", "", abbruch("DELETE", "incoming_invoices")},
      {"auswertungen", "GET", "/reports/annual", "", weg("bookings")},
      {"auswertungen", "GET", "/reports/inventory", "", weg("assets")},
      {"auswertungen", "GET", "/betriebe/statistics", "", weg("documents")},
      {"auswertungen", "GET", "/reports/vermoegen", "", weg("assets")},
      {"personal", "GET", "/projects/mitarbeiter", "", weg("employees")},
      {"zahlungen", "GET", "/betriebe/sepa-mandates", "", weg("customer_sepa_mandates")},
      {"zahlungen", "GET", "/finance/paypal/accounts", "", weg("paypal_accounts")},
      {"zahlungen", "GET", "/finance/recurring-rules", "", weg("bank_import_rules")},
      {"zahlungen", "GET", "/finance/sepa-export", "", weg("sepa_exports")},
      {"organisation", "GET", "/calendar/per-diems?betrieb={betrieb}", "", weg("betrieb_per_diems")},
      {"steuer", "GET", "/finance/vat-return", "", weg("bookings")},
      {"steuer", "GET", "/finance/zm", "", weg("documents")},
      {"steuer", "GET", "/finance/vat-return/detail?betrieb={betrieb}&bucket=std", "", weg("bookings")},
      {"steuer", "POST", "/finance/vat-return/save", "betrieb_id={betrieb}&year=2026&month=3&quarter=0&status=final",
       abbruch("INSERT", "vat_returns")},
  };
  return f;
}

// Works on its own copy of the text and leaves the shared table untouched. With beleg "7",
// "/betriebe/invoices/{beleg}/audit" becomes "/betriebe/invoices/7/audit"; a text without
// placeholders comes back unchanged.
std::string ersetzt(std::string s, const std::string& beleg, const std::string& kampagne, const std::string& betrieb,
                    const std::string& eingang) {
  // The search starts at the front again after each replacement, so repeated placeholders are all
  // filled; it ends because the inserted ids are plain numbers and cannot contain a placeholder.
  // The count given to replace is the length of the placeholder with its braces (7 here, 10 for
  // {kampagne}, 9 for the other two) and must change with its name.
  for (size_t p; (p = s.find("{beleg}")) != std::string::npos;) s.replace(p, 7, beleg);
  for (size_t p; (p = s.find("{kampagne}")) != std::string::npos;) s.replace(p, 10, kampagne);
  for (size_t p; (p = s.find("{betrieb}")) != std::string::npos;) s.replace(p, 9, betrieb);
  for (size_t p; (p = s.find("{eingang}")) != std::string::npos;) s.replace(p, 9, eingang);
  return s;
}

// Walks the table of cases: prepare the records, sign in, break the database, send one request,
// then check the status, the page text and the log. The checks are EXPECTs, so one failing case
// does not keep the later ones from running.
TEST(Fehlerseiten, DatenbankfehlerGibt500MitDeutschemTextUndProtokollzeile) {
  for (const auto& f : faelle()) {
    // Names the request in front of each failure, with its placeholders still unfilled as they
    // stand in the table.
    SCOPED_TRACE(std::string(f.methode) + " " + f.pfad);
    // A new environment for each case, since a renamed table or the trigger would otherwise still
    // be there for the next one.
    Umgebung u;
    const int64_t betrieb = u.betrieb("Alpha Handwerk");
    // The draft, the campaign and the supplier invoice are made for each case, whether or not its
    // path names them, so that a placeholder always has a real record behind it and a 404 cannot
    // take the place of the expected 500.
    const std::string beleg = std::to_string(
        betriebe::NeuesDocumentRepository(u.db).CreateProvisionalDraft(betrieb, 0, "invoice", 0, 0).ID);
    const std::string kampagne =
        std::to_string(newsletter::Repository(u.db).Anlegen(betrieb, 0, "Frühling", "Neue Preise"));
    const std::string bt = std::to_string(betrieb);
    const std::string eingang = std::to_string(
        u.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                  "`total_gross`, `status`, `source_format`) VALUES (?, 'Holz Nord', 'E-1', '2026-01-05', 1, 'new', "
                  "'manual')",
                  {betrieb})
            .lastInsertId);
    // Signing in has to come before the failing statement: the case that renames `users` shows
    // that a login cannot succeed without that table.
    Browser b = testbasis::angemeldet(u);
    // Chooses the business that owns the records made above, for the pages that work on the
    // current business rather than on one named in the path.
    b.cookies[kBetriebCookie] = bt;
    // From here on the database is broken. Run any earlier, a trigger on INSERT into
    // `incoming_invoices`, for example, would already stop the preparation of its own case.
    u.db.exec(f.sql);
    // Created only after the preparation, so that the log line checked below comes from the
    // request and not from the set-up.
    Protokoll p;
    // A GET ignores daten, which is why those rows leave it empty; what a page needs in its query
    // stands in the path.
    auto a = std::string(f.methode) == "GET"
                 ? b.get(ersetzt(f.pfad, beleg, kampagne, bt, eingang))
                 : b.postForm(ersetzt(f.pfad, beleg, kampagne, bt, eingang), ersetzt(f.daten, beleg, kampagne, bt, eingang));
    // A handler that hides the failure behind a redirect shows up here with another status, so its
    // target and its flash messages are printed as well as the start of the body.
    EXPECT_EQ(a.status, 500) << f.bereich << "\n" << a.location() << "\n" << testbasis::flashText(b) << "\n"
                             << a.body.substr(0, 400);
    // Either wording will do: the general message that names the failed action, or the one of a
    // page whose data could not be loaded.
    EXPECT_TRUE(a.body.find("Interner Fehler bei „") != std::string::npos ||
                a.body.find("konnten nicht geladen werden") != std::string::npos)
        << a.body.substr(0, 400);
    // The database's own words must not reach the user: this is the message of the trigger, the
    // next line SQLite's message for a table that is gone. Each case can produce only the one that
    // fits its statement, but both are checked for all.
    EXPECT_EQ(a.body.find("erzwungener Fehler"), std::string::npos);
    EXPECT_EQ(a.body.find("no such table"), std::string::npos);
    // The user gets only the general text, so the cause has to be found in the log.
    EXPECT_NE(p.alles().find("[FEHLER] "), std::string::npos);
  }
}

// The counterpart to the test above: with the database intact, an id that matches nothing must
// give 404, so answering 500 for each failed lookup would not pass.
TEST(Fehlerseiten, FehlenderDatensatzBleibt404) {
  // One environment serves all the requests here, as none of them finds a record to change.
  Umgebung u;
  const int64_t betrieb = u.betrieb("Alpha Handwerk");
  Browser b = testbasis::angemeldet(u);
  // With a signed-in user and an existing business chosen, the missing record is what is left to
  // explain the 404.
  b.cookies[kBetriebCookie] = std::to_string(betrieb);
  for (const char* pfad : {"/betriebe/products/999999/edit", "/betriebe/customers/999999/edit", "/contacts/999999",
                           "/betriebe/warehouses/999999", "/betriebe/invoices/999999/pdf", "/users/999999/edit",
                           "/betriebe/invoices/999999/audit"})
    EXPECT_EQ(b.get(pfad).status, 404) << pfad;
  // The same for a write: the line's fields are those used by the failure cases above, so the
  // missing invoice decides the answer and not an incomplete form.
  EXPECT_EQ(b.postForm("/betriebe/invoices/999999/items/new", "name=Schraube&quantity=1&unit_price_net=2").status, 404);
}

}  // namespace
}  // namespace kh::web
