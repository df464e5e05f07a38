// Bad input against the real server: ids of another business in form
// fields are refused and nothing is written; off-site return addresses are
// ignored; SumUp's messages and modes.
#include <gtest/gtest.h>

#include "web/zahlungen/zahlungen.h"
#include "web/zahlungen/zahlungen_testbasis.h"

namespace kh::web {
namespace {

using namespace zahlungentest;

// Builds the chain account, import run, transaction twice, once for business z.a and once for
// z.fremd, so that a request can mix ids of both. The cases run one after another on the same
// database, and the counts at the end cover them all together.
TEST(Eingaben, FremdeIdsInFormularfeldern) {
  Zahlungen z;
  auto konto = [&](int64_t betrieb, const std::string& nr) {
    return z.db.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `chart_account_id`, `is_active`) VALUES (?, "
                     "?, ?, 1)",
                     {"PP " + nr, betrieb, z.konto(nr)})
        .lastInsertId;
  };
  const int64_t eigen = konto(z.a, "1361"), fremd = konto(z.fremd, "1362");
  auto lauf = [&](int64_t k) {
    return z.db.exec("INSERT INTO `paypal_imports` (`paypal_account_id`) VALUES (?)", {k}).lastInsertId;
  };
  // Each step needs the id returned by the one before: a run belongs to an account, and a
  // transaction names both its run and its account.
  const int64_t eigenerLauf = lauf(eigen), fremderLauf = lauf(fremd);
  auto zeile = [&](int64_t l, int64_t k, const std::string& tx) {
    return z.db.exec("INSERT INTO `paypal_import_transactions` (`import_id`, `paypal_account_id`, "
                     "`paypal_transaction_id`, `transaction_date`, `amount`, `status`) VALUES (?, ?, ?, '2026-03-04 "
                     "10:00:00', 119, 'new')",
                     {l, k, tx})
        .lastInsertId;
  };
  const int64_t eigeneZeile = zeile(eigenerLauf, eigen, "TX-E"), fremdeZeile = zeile(fremderLauf, fremd, "TX-F");
  const int64_t fremdeRechnung = z.beleg("invoice", "RE-FREMD", true, z.fremd);
  const std::string e = std::to_string(eigen), ez = std::to_string(eigeneZeile), fz = std::to_string(fremdeZeile),
                    fr = std::to_string(fremdeRechnung);
  // Two kinds of refusal are expected. A foreign account, transaction, run or business ends in
  // 403, even when the transaction is foreign and the account sent with it is the caller's own. A
  // foreign invoice as the target of an own transaction ends in a 303 with an error flash, so
  // there the status alone would not tell refusal from success.
  struct Fall {
    std::string pfad, felder;
    int status;
    std::string meldung;  // the flash when the answer is a redirect
  } faelle[] = {
      {"/finance/paypal/confirm-match", "paypal_account_id=" + std::to_string(fremd) + "&tx_id=" + fz + "&target_id=1", 403, ""},
      {"/finance/paypal/confirm-match", "paypal_account_id=" + e + "&tx_id=" + fz + "&target_id=1", 403, ""},
      {"/finance/paypal/confirm-match", "paypal_account_id=" + e + "&tx_id=" + ez + "&target_id=" + fr, 303,
       "error: Rechnung nicht gefunden oder keine Berechtigung für diesen Betrieb."},
      {"/finance/paypal/import/quick",
       "tx_id=" + ez + "&quick_action=proposal_auto&proposal_kind=receivable&proposal_id=" + fr, 303,
       "error: Fehler: keine Berechtigung für den Betrieb dieses Belegs"},
      {"/finance/paypal/ignore", "tx_id=" + fz + "&paypal_account_id=" + e, 403, ""},
      {"/finance/paypal/manual-booking", "tx_id=" + fz + "&paypal_account_id=" + e, 403, ""},
      {"/finance/paypal/import/delete-pending", "import_id=" + std::to_string(fremderLauf), 403, ""},
      {"/betriebe/sumup/save-config", "betrieb_id=" + std::to_string(z.fremd), 403, ""},
      {"/betriebe/sumup/import", "betrieb_id=" + std::to_string(z.fremd), 403, ""},
      {"/finance/paypal/accounts/save", "name=X&betrieb_id=" + std::to_string(z.fremd), 403, ""},
  };
  // Taken before the requests, so the later comparison holds whatever number of bookings the
  // fixture starts with.
  const int64_t buchungen = z.zahl("SELECT COUNT(*) FROM `bookings`");
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad + " " + f.felder);
    Antwort a = z.eng.postForm(f.pfad, f.felder);
    EXPECT_EQ(a.status, f.status) << a.body;
    if (!f.meldung.empty()) EXPECT_EQ(z.meldung(z.eng), f.meldung);
  }
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bookings`"), buchungen);
  // One own and one foreign transaction must both still be there and still be 'new'; a match, an
  // ignore or a deleted run that took its lines along would lower the count.
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `paypal_import_transactions` WHERE `status` = 'new'"), 2);
  // The two accounts inserted above; a third would be the "X" sent for the foreign business.
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `paypal_accounts`"), 2);
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `sumup_config`"), 0);
}

// The account test answers with a redirect whose target depends on the Referer header, so each
// case pairs a header with the expected location.
TEST(Eingaben, FremdeRuecksprungZieleUndReferer) {
  Zahlungen z;
  // Stored without credentials, so the test fails in every case and the error flash can be
  // expected each time.
  const int64_t pp = z.db.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`) VALUES ('PP', ?)", {z.a}).lastInsertId;
  const std::string test = "/finance/paypal/accounts/" + std::to_string(pp) + "/test";
  // An address on the own host is cut down to its path, and a bare path is kept. Another host or
  // no referer falls back to the import page of the account. So does the test address itself:
  // being a GET, it would run the test again if the browser were sent back to it.
  struct Fall {
    std::string referer, ziel;
  } faelle[] = {
      {"https://boese.example/finance/paypal/accounts", "/finance/paypal/import?account_id=" + std::to_string(pp)},
      {"http://127.0.0.1/finance/paypal/accounts", "/finance/paypal/accounts"},
      {"/finance/paypal/accounts/" + std::to_string(pp) + "/edit", "/finance/paypal/accounts/" + std::to_string(pp) + "/edit"},
      {"http://127.0.0.1" + test, "/finance/paypal/import?account_id=" + std::to_string(pp)},
      {"", "/finance/paypal/import?account_id=" + std::to_string(pp)},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.referer);
    // An empty referer sends no header at all, rather than a header with an empty value.
    Antwort a = z.chef.anfrage("GET", test, "", f.referer.empty() ? std::map<std::string, std::string>{}
                                                                  : std::map<std::string, std::string>{{"Referer", f.referer}});
    EXPECT_EQ(a.location(), f.ziel);
    EXPECT_TRUE(enthaelt(z.meldung(z.chef), "error: PP: ")) << "ohne Zugangsdaten scheitert der Test";
  }
  // Id 0 counts as no business chosen: a redirect with a flash, not the 403 that a foreign
  // business gets.
  EXPECT_EQ(z.chef.postForm("/betriebe/sumup/save-config", "betrieb_id=0").location(), "/betriebe/payments");
  EXPECT_EQ(z.meldung(z.chef), "error: Kein Betrieb gewählt.");
}

// The order of the steps matters: the first import must run before a fixed customer is saved, the
// table of cases after it, since the missing customer is reported ahead of the other refusals.
TEST(Eingaben, SumupMeldungenUndModi) {
  Zahlungen z;
  const std::string b = std::to_string(z.a);
  const std::string zurueck = "/betriebe/payments?betrieb=" + b + "&ptab=sumup";
  // Adds the business, checks that every import returns to the SumUp tab whatever its outcome, and
  // returns the flash. The fields are taken by value, so the added pair does not end up in the
  // caller's table.
  auto import = [&](std::vector<std::pair<std::string, std::string>> felder, const std::string& datei = "",
                    const std::string& inhalt = "") {
    felder.push_back({"betrieb_id", b});
    Antwort a = banktest::mehrteilig(z.chef, "/betriebe/sumup/import", felder, "csv", datei, inhalt);
    EXPECT_EQ(a.location(), zurueck);
    return z.meldung(z.chef);
  };
  EXPECT_EQ(import({{"mode", "daily"}}),
            "error: Bitte zuerst einen festen Kunden für die SumUp-Rechnungen festlegen und speichern.");
  // "2026-13" has the right shape but no such month, "2026/03" has the wrong separator; both get
  // the message for a month not chosen. The other two lack what their source needs, a file or a
  // key.
  struct Fall {
    std::vector<std::pair<std::string, std::string>> felder;
    std::string meldung;
  } faelle[] = {
      {{{"mode", "monthly"}, {"month", "2026-13"}}, "error: Bitte für den Monats-Abruf einen Monat auswählen."},
      {{{"mode", "monthly"}, {"month", "2026/03"}}, "error: Bitte für den Monats-Abruf einen Monat auswählen."},
      {{{"mode", "weekly"}, {"source", "csv"}}, "error: Bitte eine CSV-Datei aus dem SumUp-Dashboard hochladen."},
      {{{"mode", "weekly"}, {"source", "api"}},
       "error: Für den API-Abruf fehlt der SumUp-API-Schlüssel (geheimer Schlüssel der Form sup_sk_…). Bitte in den "
       "SumUp-Einstellungen hinterlegen."},
  };
  // Sends no API key, so the "api" case still finds none afterwards.
  z.chef.postForm("/betriebe/sumup/save-config",
                  formular({{"betrieb_id", b}, {"fixed_customer_id", std::to_string(z.kunde)}, {"payment_method_key", ""}}));
  EXPECT_EQ(z.meldung(z.chef), "success: SumUp-Einstellungen gespeichert.");
  for (const auto& f : faelle) EXPECT_EQ(import(f.felder), f.meldung);
  // "weekly" is the daily mode; a CSV that stores nothing and bills nothing is a warning.
  EXPECT_EQ(import({{"mode", "weekly"}, {"source", "csv"}}, "leer.csv", "Datum;Betrag\n"),
            "warning: Tages-Abruf: 0 Transaktion(en) importiert, 0 übersprungen, 0 Rechnung(en) erstellt. Hinweise: "
            "Leere Datei oder kein CSV-Header.");
  // Six imports were tried: one without a customer, four from the table and the CSV with only a
  // header line. A refused attempt that left a row behind would raise the count above 1.
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `sumup_imports`"), 1);
  // The tax display of the transaction list.
  EXPECT_EQ(sumupTaxDisplay(7.0, ""), "7 %");
  // Without a rate of its own the transaction takes its display from the JSON list: the single
  // rate 19 gives "19 % Std.", while 19 and 7 together give "gemischt" instead of either number.
  EXPECT_EQ(sumupTaxDisplay(std::nullopt, R"([{"rate":19}])"), "19 % Std.");
  EXPECT_EQ(sumupTaxDisplay(std::nullopt, R"([{"rate":19},{"rate":7}])"), "gemischt");
  EXPECT_EQ(sumupPaymentsURL(3), "/betriebe/payments?betrieb=3&ptab=sumup");
  EXPECT_EQ(z.chef.get("/betriebe/sumup?betrieb=" + b).location(), zurueck);
  // A business that is not a number is dropped from the target, not passed on; the tab is kept.
  EXPECT_EQ(z.chef.get("/betriebe/sumup?betrieb=x").location(), "/betriebe/payments?ptab=sumup");
}

}  // namespace
}  // namespace kh::web
