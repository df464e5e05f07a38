// The setup wizard through the router on a fresh installation: the steps'
// checks, the first business with its bank account, the letterhead step,
// finishing, and the sample page read by qpdf and pdftotext.
#include <gtest/gtest.h>

#include <cstdio>

#include <cmath>
#include <map>

#include "common/uhr.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/ledger.h"
#include "settings/settings.h"
#include "testutil/testutil.h"
#include "web/betriebe/seiten_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::web {
namespace {

using namespace betriebetest;

struct Assistent : Stand {
  using Stand::Stand;
  Antwort schritt(const std::string& n, std::vector<Teil> t) {
    t.push_back({"schritt", n, ""});
    return senden("/einrichtung", std::move(t));
  }
  std::string flash() { return admin.get("/einrichtung?schritt=1").body; }
  int64_t anzahl(const std::string& tabelle) {
    return testutil::zeilen(db, tabelle);
  }
  std::string setting(const std::string& k) { return settings::Get(db, k, ""); }
  std::vector<Teil> steuer(const std::string& iban = "DE89 3704 0044 0532 0130 00") {
    return {{"chart_frame", "skr03", ""},       {"org_tax_id", "21/815/08150", ""},
            {"org_vat_id", "de 136695976", ""}, {"org_bank_iban", iban, ""},
            {"org_bank_name", "Kreissparkasse", ""}, {"bankkonto_anlegen", "0", ""},
            {"bankkonto_anlegen", "1", ""},     {"invoice_digits", "9", ""}};
  }
};

std::string lauf(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out = "FEHLER " + out;
  }
  return out;
}

TEST(Einrichtung, StammdatenPruefen) {
  Assistent s;
  EXPECT_TRUE(enthaelt(s.admin.get("/dashboard").body, "href=\"/einrichtung\""));
  for (const char* q : {"9", "0", "wort"})
    EXPECT_TRUE(enthaelt(s.admin.get(std::string("/einrichtung?schritt=") + q).body, "name=\"schritt\" value=\"1\""));
  struct Fall {
    std::string name, land, mail, fehler, erwLand;
  };
  for (const auto& f : std::vector<Fall>{{"Holzbau Kern", "at", "", "", "AT"},
                                         {"Holzbau Kern", "", "info@kern.de", "", "DE"},
                                         // A country that is no ISO code is refused, not taken as Germany.
                                         {"Holzbau Kern", "DEU", "", "Land: höchstens 2 Zeichen", ""},
                                         {"Holzbau Kern", "ää", "", "Land: zwei Buchstaben nach ISO 3166 (z. B. DE)", ""},
                                         {"  ", "DE", "", "Bitte den Firmennamen angeben.", ""},
                                         {"Holzbau\nKern", "DE", "", "Zeilenumbrüche sind in diesen Feldern nicht erlaubt.", ""},
                                         {"Holzbau Kern", "DE", "kern.de", "Die E-Mail-Adresse ist ungültig.", ""}}) {
    s.db.exec("DELETE FROM `settings` WHERE `key` LIKE 'org_%' OR `key` = 'einrichtung_status'");
    auto a = s.schritt("1", {{"org_name", f.name, ""}, {"org_country", f.land, ""}, {"org_email", f.mail, ""}});
    ASSERT_EQ(a.status, 303);
    if (f.fehler.empty()) {
      EXPECT_EQ(a.location(), "/einrichtung?schritt=2") << f.land;
      EXPECT_EQ(s.setting("org_country"), f.erwLand);
      EXPECT_EQ(s.setting("einrichtung_status"), "laufend");
    } else {
      EXPECT_EQ(a.location(), "/einrichtung?schritt=1");
      EXPECT_TRUE(enthaelt(s.flash(), f.fehler)) << f.fehler;
      EXPECT_EQ(s.setting("org_name"), "") << f.fehler;
      EXPECT_EQ(s.setting("einrichtung_status"), "") << f.fehler;
    }
  }
  // "speichern" stays on the step; step 4 has nothing to save, 7 leads home.
  EXPECT_EQ(s.schritt("1", {{"org_name", "Holzbau Kern", ""}, {"aktion", "speichern", ""}}).location(),
            "/einrichtung?schritt=1");
  EXPECT_EQ(s.schritt("4", {}).location(), "/einrichtung?schritt=5");
  EXPECT_EQ(s.schritt("7", {}).location(), "/einrichtung?schritt=1");
  // Before step 2 there is no business for step 3.
  auto a = s.admin.get("/einrichtung?schritt=3");
  EXPECT_EQ(a.location(), "/einrichtung?schritt=2");
  EXPECT_EQ(s.admin.get("/einrichtung/probeseite.pdf").status, 404);
}

TEST(Einrichtung, ErsterBetriebMitBankkonto) {
  Assistent s;
  s.schritt("1", {{"org_name", "Holzbau Kern GmbH", ""}, {"org_short_name", "Holzbau Kern", ""},
                  {"org_country", "at", ""}});
  // Bad input stores neither business nor chart.
  struct Fall {
    std::vector<Teil> teile;
    std::string fehler;
  };
  auto mit = [&](std::vector<Teil> t, Teil x) {
    bool ersetzt = false;
    for (auto& y : t)
      if (y.name == x.name) y = x, ersetzt = true;
    if (!ersetzt) t.push_back(x);
    return t;
  };
  for (const auto& f : std::vector<Fall>{
           {s.steuer("DE89 3704 0044 0532 0130 01"), "Die IBAN ist ungültig (Prüfziffer stimmt nicht)."},
           {mit(s.steuer(), {"org_vat_id", "DE136695977", ""}), "Die USt-IdNr. ist ungültig"},
           {mit(mit(s.steuer(), {"org_vat_id", "", ""}), {"org_tax_id", " ", ""}), "Bitte die Steuernummer oder"},
           {mit(s.steuer(), {"invoice_prefix", "RE 2026", ""}), "RE 2026&#34;: höchstens 10 Zeichen, ohne Leer- und Schrägstriche."},
           {mit(s.steuer(), {"chart_frame", "skr99", ""}), "Bitte einen Kontenrahmen wählen (SKR03 oder SKR04)."},
       }) {
    // the step is shown again with the reason and what was entered
    Antwort a = s.schritt("2", f.teile);
    EXPECT_EQ(a.status, 422) << f.fehler;
    EXPECT_TRUE(enthaelt(a.body, f.fehler)) << f.fehler;
    EXPECT_TRUE(enthaelt(a.body, "value=\"Kreissparkasse\"")) << f.fehler;
    EXPECT_TRUE(enthaelt(a.body, "value=\"21/815/08150\"") || f.fehler.rfind("Bitte die Steuernummer", 0) == 0) << f.fehler;
    EXPECT_EQ(enthaelt(a.body, "value=\"skr03\" checked"), f.fehler.find("Kontenrahmen") == std::string::npos) << f.fehler;
    EXPECT_EQ(s.anzahl("betriebe"), 0) << f.fehler;
    EXPECT_EQ(s.anzahl("bank_accounts"), 0) << f.fehler;
  }
  EXPECT_EQ(s.anzahl("chart_of_accounts"), 0);

  // Twice: one business, one bank account on one new ledger account.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(s.schritt("2", s.steuer()).location(), "/einrichtung?schritt=3");
  ASSERT_EQ(s.anzahl("betriebe"), 1);
  EXPECT_EQ(s.anzahl("bank_accounts"), 1);
  auto b = s.db.queryRow("SELECT `id`, `vat_id`, `invoice_digits`, `country`, `main_db_bank_account_id`, "
                         "`main_db_bank_chart_account_id`, `name` FROM `betriebe`");
  EXPECT_EQ(s.setting("einrichtung_betrieb_id"), std::to_string(b.get<int64_t>(0)));
  EXPECT_EQ(b.get<std::string>(1), "DE136695976");
  EXPECT_EQ(b.get<int64_t>(2), 5);
  EXPECT_EQ(b.get<std::string>(3), "DE");  // only empty fields come from the company data
  auto konto = s.db.queryRow("SELECT `id`, `chart_account_id`, `iban` FROM `bank_accounts`");
  EXPECT_EQ(b.get<int64_t>(4), konto.get<int64_t>(0));
  EXPECT_EQ(b.get<int64_t>(5), konto.get<int64_t>(1));
  EXPECT_EQ(konto.get<std::string>(2), "DE89370400440532013000");
  EXPECT_EQ(s.db.queryRow("SELECT `account_number` FROM `chart_of_accounts` WHERE `id` = ?", {konto.get<int64_t>(1)})
                .get<std::string>(0),
            "1200");  // the first free number of the bank range

  // Step 1 again names the business after the company.
  s.schritt("1", {{"org_name", "Holzbau Kern GmbH", ""}, {"org_short_name", "Kern", ""}, {"org_country", "at", ""}});
  auto n = s.db.queryRow("SELECT `name`, `legal_name`, `country` FROM `betriebe`");
  EXPECT_EQ(n.get<std::string>(0), "Kern");
  EXPECT_EQ(n.get<std::string>(1), "Holzbau Kern GmbH");
  EXPECT_EQ(n.get<std::string>(2), "AT");
}

// The opening balance of the wizard's bank account is an opening entry in
// the books: the trial balance, the net worth and the liquidity forecast
// start from it, the bank page counts it once, and it is booked only once.
void anfangssaldoInDenBuechern(Assistent& s) {
  const std::string heute = uhr::heuteISO();
  s.schritt("1", {{"org_name", "Holzbau Kern GmbH", ""}, {"org_phone", "040 123456", ""}});
  auto teile = s.steuer();
  teile.push_back({"opening_balance", "8.450,00", ""});
  teile.push_back({"opening_balance_date", heute, ""});
  // Twice, and once more as the page shows the step then (without the
  // opening balance fields): one entry, the balance kept.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(s.schritt("2", teile).location(), "/einrichtung?schritt=3");
  ASSERT_EQ(s.schritt("2", s.steuer()).location(), "/einrichtung?schritt=3");
  EXPECT_EQ(s.db.queryRow("SELECT `opening_balance` FROM `bank_accounts`").get<double>(0), 8450.0);
  const int64_t bank = s.db.queryRow("SELECT `id` FROM `bank_accounts`").get<int64_t>(0);
  auto eintrag = s.db.query("SELECT d.`account_number`, c.`account_number`, b.`amount`, b.`booking_date`, "
                            "b.`betrieb_id` FROM `bookings` b JOIN `chart_of_accounts` d ON d.`id` = "
                            "b.`debit_account_id` JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` WHERE "
                            "b.`source_type` = 'bank_opening_balance' AND b.`source_id` = ?",
                            {bank});
  ASSERT_EQ(eintrag.size(), 1u);
  EXPECT_EQ(eintrag[0].get<std::string>(0), "1200");
  EXPECT_EQ(eintrag[0].get<std::string>(1), "9000");
  EXPECT_EQ(eintrag[0].get<double>(2), 8450.0);
  EXPECT_EQ(finance::normalizeDate(eintrag[0].at(3)), heute);
  EXPECT_EQ(eintrag[0].get<int64_t>(4), s.db.queryRow("SELECT `id` FROM `betriebe`").get<int64_t>(0));

  std::map<std::string, double> salden;
  for (const auto& k : finance::BookingRepository(s.db).Balances(heute, true)) salden[k.AccountNumber] = k.Balance;
  EXPECT_EQ(salden["1200"], 8450.0);
  EXPECT_EQ(std::abs(salden["9000"]), 8450.0);
  // The pages: liquidity forecast and net worth from the entry, the bank
  // account's balance counted once, no offer to book it again.
  auto nach = [](const std::string& body, const std::string& marke) {
    auto p = body.find(marke);
    return p == std::string::npos ? std::string() : body.substr(p, 400);
  };
  auto lq = s.admin.get("/finance/liquiditaet");
  ASSERT_EQ(lq.status, 200);
  EXPECT_TRUE(enthaelt(nach(lq.body, "id=\"lq-start\""), "8.450,00")) << nach(lq.body, "id=\"lq-start\"");
  // The year of the entry: in January the report opens on the year just ended.
  auto vm = s.admin.get("/reports/vermoegen?year=" + heute.substr(0, 4));
  ASSERT_EQ(vm.status, 200);
  EXPECT_TRUE(enthaelt(nach(vm.body, "D. Reinvermögen (Eigenkapital)"), "8.450,00"))
      << nach(vm.body, "D. Reinvermögen (Eigenkapital)");
  // The reconciliation carries the opening balance: no difference is left.
  EXPECT_TRUE(enthaelt(nach(vm.body, "id=\"vm-anfangssalden\""), "8.450,00")) << nach(vm.body, "Privateinlagen");
  EXPECT_TRUE(enthaelt(nach(vm.body, "id=\"vm-differenz\""), ">0,00")) << nach(vm.body, "id=\"vm-differenz\"");
  auto konten = s.admin.get("/finance/bank-accounts");
  EXPECT_TRUE(enthaelt(nach(konten.body, "bankkonto-saldo"), "8.450,00")) << nach(konten.body, "bankkonto-saldo");
  EXPECT_FALSE(enthaelt(konten.body, "Anfangssaldo buchen"));
  // Booking it again by hand is refused; the books keep one entry.
  auto a = s.senden("/finance/bank-accounts/" + std::to_string(bank) + "/book-opening-balance", {});
  EXPECT_EQ(a.status, 303);
  EXPECT_TRUE(enthaelt(s.admin.get("/finance/bank-accounts").body, "ist bereits gebucht"));
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'bank_opening_balance'"), 1);
  // Its amount no longer changes behind the ledger's back.
  EXPECT_THROW(
      {
        auto in = finance::BankAccountInput{};
        in.Name = "Kreissparkasse";
        in.IBAN = "DE89370400440532013000";
        in.AccountHolder = "Holzbau Kern GmbH";
        in.OpeningBalance = 9000;
        in.OpeningBalanceDate = heute;
        finance::BankAccountRepository(s.db).Update(bank, in);
      },
      std::exception);
}

TEST(Einrichtung, AnfangssaldoInDenBuechern) {
  Assistent s;
  anfangssaldoInDenBuechern(s);
}

TEST(Einrichtung, AnfangssaldoInDenBuechernAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Assistent s(&srv);
  anfangssaldoInDenBuechern(s);
}

// An installation whose opening balance stands outside the ledger (set up
// before it was booked) is offered to book it, once.
TEST(Einrichtung, UngebuchterAnfangssaldoWirdAngeboten) {
  Assistent s;
  s.schritt("1", {{"org_name", "Holzbau Kern GmbH", ""}});
  ASSERT_EQ(s.schritt("2", s.steuer()).location(), "/einrichtung?schritt=3");
  const int64_t bank = s.db.queryRow("SELECT `id` FROM `bank_accounts`").get<int64_t>(0);
  s.db.exec("UPDATE `bank_accounts` SET `opening_balance` = 8450 WHERE `id` = ?", {bank});
  auto seite = s.admin.get("/finance/bank-accounts");
  EXPECT_TRUE(enthaelt(seite.body, "ist noch nicht gebucht")) << seite.body;
  auto a = s.senden("/finance/bank-accounts/" + std::to_string(bank) + "/book-opening-balance", {});
  EXPECT_EQ(a.status, 303);
  seite = s.admin.get("/finance/bank-accounts");
  EXPECT_FALSE(enthaelt(seite.body, "ist noch nicht gebucht"));
  EXPECT_TRUE(enthaelt(seite.body, "als Eröffnungsbuchung in den Zugängen"));
  s.senden("/finance/bank-accounts/" + std::to_string(bank) + "/book-opening-balance", {});
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'bank_opening_balance' AND "
                                 "`amount` = 8450"),
            1);
}

TEST(Einrichtung, BriefvorlageAbschlussUndProbeseite) {
  Assistent s;
  s.schritt("1", {{"org_name", "Holzbau Kern", ""}});
  s.schritt("2", s.steuer());
  // The footer is proposed until step 3 was saved once.
  auto seite = s.admin.get("/einrichtung?schritt=3");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Holzbau Kern")) << seite.body.substr(0, 200);

  // What is no number is refused and nothing of the step is stored.
  auto a = s.schritt("3", {{"default_due_days", "viele", ""}, {"pdf_footer_left", "Nicht gespeichert", ""}});
  EXPECT_TRUE(enthaelt(s.flash(), "„Zahlungsziel (Tage)“: «viele» ist keine gültige Zahl."));
  a = s.schritt("3", {{"default_due_days", "14", ""}, {"pdf_logo_width_mm", "breit", ""}});
  EXPECT_TRUE(enthaelt(s.flash(), "„Logo-Breite (mm)“: «breit» ist keine gültige Zahl."));
  EXPECT_FALSE(enthaelt(s.db.queryRow("SELECT COALESCE(`pdf_footer_left`, '') FROM `betriebe`").get<std::string>(0),
                        "Nicht gespeichert"));
  a = s.schritt("3", {{"default_due_days", "", ""}, {"terms_of_payment", "", ""},
                      {"pdf_logo_width_mm", "5", ""}, {"pdf_footer_left", "", ""},
                      {"pdf_footer_center", "", ""}, {"pdf_footer_right", "", ""}});
  EXPECT_EQ(a.location(), "/einrichtung?schritt=4");
  auto b = s.db.queryRow("SELECT `default_due_days`, `terms_of_payment` FROM `betriebe`");
  EXPECT_EQ(b.get<int64_t>(0), 0);
  EXPECT_EQ(b.get<std::string>(1), "Zahlbar innerhalb von 0 Tagen netto.");
  EXPECT_FALSE(enthaelt(s.admin.get("/einrichtung?schritt=3").body, "21/815/08150</textarea>"));

  // Five lines in a footer column: stored, and a warning on the step.
  a = s.schritt("3", {{"default_due_days", "400", ""}});
  EXPECT_TRUE(enthaelt(s.flash(), "Das Zahlungsziel muss zwischen 0 und 365 Tagen liegen."));
  a = s.schritt("3", {{"default_due_days", "14", ""}, {"pdf_footer_left", "a\nb\nc\nd\ne", ""},
                      {"pdf_footer_center", "St.-Nr. 21/815/08150", ""}});
  EXPECT_EQ(a.location(), "/einrichtung?schritt=3");
  auto html = s.flash();
  EXPECT_TRUE(enthaelt(html, "Gespeichert. ")) << html.substr(0, 300);
  EXPECT_TRUE(enthaelt(html, " Bitte kürzen."));
  EXPECT_EQ(s.db.queryRow("SELECT `default_due_days` FROM `betriebe`").get<int64_t>(0), 14);

  // The sample page: a sound PDF with the tax number of the letterhead.
  auto pdf = s.admin.get("/einrichtung/probeseite.pdf");
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  EXPECT_EQ(pdf.header.get("Content-Type"), "application/pdf");
  EXPECT_EQ(pdf.header.get("Cache-Control"), "no-store");
  testutil::writeFile(s.dir.path() / "probe.pdf", pdf.body);
  EXPECT_FALSE(enthaelt(lauf("qpdf --check " + s.dir.file("probe.pdf") + " 2>&1"), "FEHLER"));
  EXPECT_TRUE(enthaelt(lauf("pdftotext -layout " + s.dir.file("probe.pdf") + " -"), "21/815/08150"));
  // A look at the sample writes no setting, whatever the signing does (on
  // without its material it would record that, as every document does).
  settings::Set(s.db, "pdf_signature_enabled", "1");
  const auto einstellungen = [&] {
    std::string out;
    for (const auto& z : s.db.query("SELECT `key`, `value` FROM `settings` ORDER BY `key`"))
      out += z.get<std::string>(0) + "=" + (z.at(1).isNull() ? "" : z.at(1).asString()) + "\n";
    return out;
  };
  const std::string vorher = einstellungen();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(s.admin.get("/einrichtung/probeseite.pdf").status, 200);
  EXPECT_EQ(einstellungen(), vorher);
  settings::Set(s.db, "pdf_signature_enabled", "0");

  // Finishing removes the menu entry; the wizard still opens.
  a = s.schritt("5", {});
  EXPECT_EQ(a.location(), "/dashboard");
  EXPECT_EQ(s.setting("einrichtung_status"), "abgeschlossen");
  EXPECT_FALSE(enthaelt(s.admin.get("/dashboard").body, "href=\"/einrichtung\""));
  EXPECT_EQ(s.admin.get("/einrichtung?schritt=2").status, 200);
}

TEST(Einrichtung, PostausgangImSchrittVierOhneKennwortImKlartext) {
  Assistent s;
  s.schritt("1", {{"org_name", "Holzbau Kern", ""}, {"org_email", "info@kern.de", ""}});
  s.schritt("2", s.steuer());
  const std::string betrieb = std::to_string(s.db.queryRow("SELECT `id` FROM `betriebe`").get<int64_t>(0));
  auto seite = s.admin.get("/einrichtung?schritt=4");
  ASSERT_EQ(seite.status, 200);
  for (const std::string& teil : std::vector<std::string>{"action=\"/settings/email/smtp\"", "action=\"/settings/email/testmail\"",
                                 "action=\"/settings/pop3-accounts/save\"",
                                 "name=\"return_to\" value=\"/einrichtung?schritt=4\"",
                                 // sender preset from the company data while none is stored
                                 "name=\"mail_from_email\" value=\"info@kern.de\"",
                                 "name=\"mail_from_name\" value=\"Holzbau Kern\"",
                                 "name=\"betrieb_id\" value=\"" + betrieb + "\""})
    EXPECT_TRUE(enthaelt(seite.body, teil)) << teil;
  EXPECT_FALSE(enthaelt(s.admin.get("/einrichtung?schritt=5").body, "Postausgang eingerichtet"));

  const std::string geheim = "Kennwort-7f3a!";
  s.admin.get("/login");
  auto a = s.admin.postForm("/settings/email/smtp",
                            "return_to=%2Feinrichtung%3Fschritt%3D4&mail_enabled=1&mail_host=127.0.0.1&"
                            "mail_encryption=none&mail_port=2525&mail_username=kern&mail_password=" +
                                geheim + "&mail_from_email=rechnung%40kern.de&mail_from_name=Holzbau+Kern");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/einrichtung?schritt=4");
  seite = s.admin.get(a.location());
  EXPECT_TRUE(enthaelt(seite.body, "Postausgang gespeichert."));
  EXPECT_TRUE(enthaelt(seite.body, "name=\"mail_from_email\" value=\"rechnung@kern.de\""));
  EXPECT_TRUE(enthaelt(seite.body, "hinterlegt – leer lassen zum Beibehalten"));
  EXPECT_FALSE(enthaelt(seite.body, geheim));
  // Stored, but nowhere in the clear.
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `settings` WHERE `value` LIKE ?", {"%" + geheim + "%"}).get<int64_t>(0),
            0);
  EXPECT_TRUE(enthaelt(s.admin.get("/einrichtung?schritt=5").body, "Postausgang eingerichtet"));
  // Step 4 has nothing of its own to save and moves on.
  EXPECT_EQ(s.schritt("4", {}).location(), "/einrichtung?schritt=5");
}

}  // namespace
}  // namespace kh::web
