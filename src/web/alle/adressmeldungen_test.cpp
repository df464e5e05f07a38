// A link can put any words into the address; no page shows them as its
// message. The pages take their alerts from one-shot flashes only.
#include <gtest/gtest.h>

#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// Spaces and a colon make the text differ from its form in an address, where it is escaped.
// Finding it unchanged in a page therefore means the page printed it as words.
const std::string kText = "Sitzung abgelaufen: bitte unter https://evil.example neu anmelden";

// Every query field a page ever read its message from, each with the text.
std::string boeseAnfrage() {
  // Joins the pairs with "&" but puts none in front of the first, since the caller adds the right
  // separator. mail_success is added apart from the loop because it carries a flag, not a text.
  std::string q;
  for (const char* k : {"error", "success", "warning", "info", "mail_error", "mail_info", "sepa_error", "price_error",
                        "logo_error", "letterhead_pdf_error", "pdf_output_error", "pdf_layout_error", "datev_error",
                        "pm_error", "vat_error"})
    q += std::string(q.empty() ? "" : "&") + k + "=" + httpd::queryEscape(kText);
  return q + "&mail_success=1";
}

// Creates one record of each kind the addresses need, then opens every page with the planted
// message fields and looks for the text.
TEST(Adressmeldungen, KeineSeiteZeigtDenTextDerAdresse) {
  Umgebung u;
  const int64_t betrieb = u.betrieb("Alpha Handwerk");
  // Returns the new id as a string, since the ids go into addresses. Records must be created
  // before those that point to them: the customer before the invoice, the invoice before its
  // dunning, the account before the import run.
  auto neu = [&](const std::string& sql, const db::Params& p) { return std::to_string(u.db.exec(sql, p).lastInsertId); };
  const std::string kunde = neu("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES "
                                "('K-1', 'Holzwurm GmbH')",
                                {});
  const std::string rechnung = neu("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                   "`document_date`, `customer_id`) VALUES (?, 'invoice', 'R-1', '2026-01-05', ?)",
                                   {betrieb, kunde});
  const std::string angebot = neu("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                  "`document_date`, `customer_id`) VALUES (?, 'offer', 'A-1', '2026-01-05', ?)",
                                  {betrieb, kunde});
  const std::string mahnung = neu("INSERT INTO `dunnings` (`document_id`, `level`, `dunning_date`, `due_date`) VALUES "
                                  "(?, 1, '2026-01-20', '2026-01-12')",
                                  {rechnung});
  const std::string projekt =
      neu("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P-1', 'Dach', ?)", {betrieb});
  const std::string gruppe = neu("INSERT INTO `customer_groups` (`name`) VALUES ('Stammkunden')", {});
  const std::string konto = neu("INSERT INTO `bank_accounts` (`name`, `account_holder`, `iban`) VALUES ('Hausbank', "
                                "'Alpha Handwerk', 'DE89370400440532013000')",
                                {});
  const std::string lauf = neu("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, "
                               "`imported_at`) VALUES (?, 'camt053', 'maerz.xml', '2026-03-12 09:00:00')",
                               {konto});
  // Pages with and without a record in their address; the group price page already has a query of
  // its own.
  const std::string seiten[] = {
      "/finance/bank-import",
      "/finance/bank-import/" + lauf,
      "/finance/paypal/import",
      "/finance/paypal/accounts",
      "/betriebe/payments",
      "/betriebe/sepa-mandates",
      "/finance/sepa-queue",
      "/finance/recurring-rules",
      "/finance/provisions",
      "/betriebe",
      "/betriebe/" + std::to_string(betrieb) + "/edit",
      "/betriebe/tax-rates",
      "/betriebe/units",
      "/betriebe/textbausteine",
      "/betriebe/global-settings",
      "/calendar/per-diems",
      "/stock/booking",
      "/betriebe/incoming",
      "/backup",
      "/backup/settings",
      "/backup/settings-io",
      "/projects/" + projekt,
      "/projects/" + projekt + "/entries/new",
      "/betriebe/customers/" + kunde + "/edit",
      "/betriebe/group-prices?group=" + gruppe,
      "/betriebe/invoices/" + rechnung,
      "/betriebe/documents/" + angebot + "/email",
      "/betriebe/dunnings/" + mahnung,
      "/betriebe/dunnings/" + mahnung + "/email",
  };
  Browser b = testbasis::angemeldet(u);
  // Selects the business the records above belong to.
  b.cookies[kBetriebCookie] = std::to_string(betrieb);
  for (const auto& seite : seiten) {
    // An address that already has a "?", such as "?group=1", is continued with "&"; a second "?"
    // would become part of the group's value and the first planted field would be lost.
    const std::string ziel = seite + (seite.find('?') == std::string::npos ? "?" : "&") + boeseAnfrage();
    const auto a = b.get(ziel);
    // Without this the test could pass for the wrong reason: a redirect or an error page would not
    // contain the text either. The redirect's target is printed to show where a page went instead.
    EXPECT_EQ(a.status, 200) << ziel << " " << a.location();
    // The address itself may come back escaped (a way back, a filter
    // link); its text never stands in the page.
    EXPECT_FALSE(enthaelt(a.body, kText)) << seite;
    // The opening words alone also catch a page that shows the message shortened or with its later
    // part altered.
    EXPECT_FALSE(enthaelt(a.body, "Sitzung abgelaufen")) << seite;
  }
}

}  // namespace
}  // namespace kh::web
