// The EÜR line picker and the mapping of expense accounts.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "betriebe/stamm/zugriff.h"
#include "web/betriebe/seiten_testbasis.h"
#include "web/betriebe/euer_zuordnung.h"

namespace kh::web {
namespace {

using namespace betriebetest;

TEST(EuerZuordnung, KategorienAusDenZeilenDerAnlage) {
  auto k = euerCategories();
  ASSERT_EQ(k.size(), 50u);
  bool sonstige = false, geldverkehr = false;
  for (const auto& c : k) {
    sonstige = sonstige || c.Key == "sonstige";
    geldverkehr = geldverkehr || c.Key == "geldverkehr";
  }
  EXPECT_TRUE(sonstige);
  EXPECT_FALSE(geldverkehr);
  auto [zeile, text, ok] = euerZeilenText("raumkosten");
  EXPECT_TRUE(ok);
  EXPECT_EQ(zeile, 40);
  EXPECT_EQ(text.rfind("Zeile 40 (KZ 150) – ", 0), 0u) << text;
  EXPECT_TRUE(std::get<1>(euerZeilenText("bewirtung_nichtabziehbar")).ends_with(" – Spalte „nicht abziehbar“"));
  auto [z0, roh, gefunden] = euerZeilenText("gibt_es_nicht");
  EXPECT_FALSE(gefunden);
  EXPECT_EQ(roh, "gibt_es_nicht");
}

// Beside the expense accounts the tab offers the accounts of other types
// the business maps or has booked by hand on their debit side; bookings of
// another business, of other sources, cancelled, reversal and VAT bookings
// do not bring one in.
void zusatzkonten(Stand& s) {
  const int64_t b1 = s.betrieb("Eins"), b2 = s.betrieb("Zwei");
  s.db.exec("DELETE FROM `fiscal_years`");
  const int64_t jahr = s.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', "
                                 "'2026-01-01', '2026-12-31')")
                           .lastInsertId;
  auto konto = [&](const std::string& nr, const char* typ) {
    return s.db
        .exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, ?, ?)",
              {nr, "Konto " + nr, typ})
        .lastInsertId;
  };
  const int64_t gegen = konto("97000", "asset");
  struct Fall {
    const char* nr;
    const char* typ;
    int64_t betrieb;
    const char* quelle;
    const char* spalte;  // a flag set on the booking, or nullptr
    bool erwartet;
  } faelle[] = {
      {"97001", "asset", b1, "manual", nullptr, true},
      {"97002", "liability", b1, "bank_import", nullptr, true},
      {"97003", "equity", b1, "paypal_fee", nullptr, true},
      {"97004", "asset", b2, "manual", nullptr, false},
      {"97005", "asset", b1, "invoice", nullptr, false},
      {"97006", "asset", b1, "manual", "is_cancelled", false},
      {"97007", "asset", b1, "manual", "is_storno", false},
      {"97008", "asset", b1, "manual", "is_vat_booking", false},
      {"97009", "asset", b1, "manual", "cancel_booking_id", false},
  };
  int n = 0;
  for (const auto& f : faelle) {
    const int64_t k = konto(f.nr, f.typ);
    // An older booking that does count for the other business first.
    s.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`) VALUES (?, '2026-01-02', "
              "'T', ?, ?, 10, ?, ?, 'manual')",
              {"ZK-" + std::to_string(++n), k, gegen, jahr, b2});
    // The flag is written with the booking: a stored booking keeps its flags.
    const std::string flag = f.spalte ? f.spalte : "is_cancelled";
    s.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`, `" + flag +
                  "`) VALUES (?, '2026-02-03', 'T', ?, ?, 10, ?, ?, ?, ?)",
              {"ZK-" + std::to_string(++n), k, gegen, jahr, f.betrieb, f.quelle, int64_t(f.spalte ? 1 : 0)});
  }
  const int64_t gemappt = konto("97010", "revenue");
  s.db.exec("INSERT INTO `betrieb_euer_accounts` (`betrieb_id`, `chart_account_id`, `euer_key`) VALUES (?, ?, "
            "'sonstige')",
            {b1, gemappt});
  std::set<std::string> da;
  for (const auto& r : euerMappableAccounts(*s.srv, b1)) da.insert(r.AccountNumber);
  for (const auto& f : faelle) EXPECT_EQ(da.count(f.nr) == 1, f.erwartet) << f.nr;
  EXPECT_TRUE(da.count("97010"));
  EXPECT_FALSE(da.count("97000"));  // only on the credit side
}

TEST(EuerZuordnung, ZusatzkontenAusHandbuchungen) {
  Stand s;
  zusatzkonten(s);
}

TEST(EuerZuordnung, ZusatzkontenAusHandbuchungenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Stand s(&srv);
  zusatzkonten(s);
}

TEST(EuerZuordnung, ReiterSpeichertUndPrueftDenBetrieb) {
  Stand s;
  int64_t b1 = s.betrieb("Eins"), b2 = s.betrieb("Zwei");
  s.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
            "('4210', 'Miete', 'expense', 'raumkosten'), ('4600', 'Werbekosten', 'expense', 'werbung')");
  auto konten = s.db.query("SELECT `id` FROM `chart_of_accounts` WHERE `account_type` = 'expense' AND `is_active` = 1 "
                           "ORDER BY `account_number` LIMIT 2");
  ASSERT_EQ(konten.size(), 2u);
  int64_t k1 = konten[0].get<int64_t>(0), k2 = konten[1].get<int64_t>(0);
  auto zuordnung = [&](int64_t b, int64_t k) {
    auto rows = s.db.query("SELECT `euer_key` FROM `betrieb_euer_accounts` WHERE `betrieb_id` = ? AND "
                           "`chart_account_id` = ?",
                           {b, k});
    return rows.empty() ? std::string() : rows[0].get<std::string>(0);
  };
  auto a = s.admin.postForm("/betriebe/euer-mapping/save-all", "betrieb_id=" + std::to_string(b1) + "&acc_cat%5B" +
                                                                   std::to_string(k1) + "%5D=raumkosten&acc_cat%5B0%5D=werbung");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(b1) + "/edit?tab=tab-euer-map");
  EXPECT_EQ(zuordnung(b1, k1), "raumkosten");
  auto seite = s.admin.get(a.location());
  EXPECT_TRUE(enthaelt(seite.body, "EÜR-Zuordnung gespeichert."));
  // the line's field shows its label and posts its key
  EXPECT_TRUE(enthaelt(seite.body, "<input type=\"hidden\" name=\"acc_cat[" + std::to_string(k1) + "]\" value=\"raumkosten\">"));
  EXPECT_TRUE(enthaelt(seite.body, "value=\"" + std::get<1>(euerZeilenText("raumkosten")) + "\" placeholder=\"EÜR-Zeile suchen"));

  // An unknown key is refused; clearing removes the assignment.
  a = s.admin.postForm("/betriebe/euer-mapping/save-all", "betrieb_id=" + std::to_string(b1) + "&acc_cat%5B" +
                                                              std::to_string(k2) + "%5D=erfunden");
  EXPECT_TRUE(enthaelt(s.admin.get(a.location()).body, "keine bekannte EÜR-Zeile"));
  EXPECT_EQ(zuordnung(b1, k2), "");
  s.admin.postForm("/betriebe/euer-mapping/save-all",
                   "betrieb_id=" + std::to_string(b1) + "&acc_cat%5B" + std::to_string(k1) + "%5D=");
  EXPECT_EQ(zuordnung(b1, k1), "");

  // The posted business must be one of the user's.
  int64_t eng = s.benutzer("eng", R"({"*":true})");
  betriebe::SetUserBetriebIDs(s.db, eng, {b1});
  Browser e(s);
  e.anmelden("eng");
  a = e.postForm("/betriebe/euer-mapping/save-all",
                 "betrieb_id=" + std::to_string(b2) + "&acc_cat%5B" + std::to_string(k1) + "%5D=werbung");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(zuordnung(b2, k1), "");
  EXPECT_EQ(e.get("/betriebe/" + std::to_string(b2) + "/euer-mapping").status, 403);

  // The mapping page and its two fill buttons.
  ASSERT_EQ(s.admin.get("/betriebe/" + std::to_string(b1) + "/euer-mapping").status, 200);
  a = s.admin.postForm("/betriebe/" + std::to_string(b1) + "/euer-mapping/apply-new", "return=betrieb_edit");
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(b1) + "/edit?tab=tab-euer-map");
  auto msg = s.admin.get(a.location()).body;
  EXPECT_TRUE(enthaelt(msg, "neue Aufwandskonto/-konten") || enthaelt(msg, "bereits vollständig"));
  a = s.admin.postForm("/betriebe/" + std::to_string(b1) + "/euer-mapping",
                       "chart_account_id=" + std::to_string(k1) + "&euer_key=werbung");
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(b1) + "/euer-mapping");
  EXPECT_EQ(zuordnung(b1, k1), "werbung");
}

// A changed line of an account the business posted on in a closed fiscal
// year is saved with a warning naming that year; other changes, and saving
// the same line again, stay silent.
void abgeschlossenesJahr(Stand& s) {
  const int64_t b = s.betrieb("Eins"), fremd = s.betrieb("Zwei");
  s.db.exec("DELETE FROM `fiscal_years`");
  s.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`, `is_closed`) VALUES ('2025', "
            "'2025-01-01', '2025-12-31', 1), ('2026', '2026-01-01', '2026-12-31', 0)");
  auto konto = [&](const char* nr, const char* typ, const char* key) {
    return s.db
        .exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES (?, ?, "
              "?, ?)",
              {nr, std::string("Konto ") + nr, typ, key})
        .lastInsertId;
  };
  const int64_t miete = konto("94210", "expense", "raumkosten"), werbung = konto("94600", "expense", "werbung"),
                fremdKonto = konto("94900", "expense", "sonstige"), bank = konto("91200", "asset", "bank");
  auto buchung = [&](const char* datum, int64_t soll, int64_t betrieb) {
    s.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`) VALUES (?, ?, 'T', ?, ?, "
              "10, (SELECT MIN(`id`) FROM `fiscal_years` WHERE `start_date` <= ? AND `end_date` >= ?), ?, 'manual')",
              {std::string("AJ-") + datum + "-" + std::to_string(soll), datum, soll, bank, datum, datum, betrieb});
  };
  buchung("2025-05-02", miete, b);         // rent in the closed year
  buchung("2026-02-01", werbung, b);       // advertising only in the open one
  buchung("2025-06-01", fremdKonto, fremd);  // another business's booking
  const std::string warnung = "Die Änderung betrifft das abgeschlossene Geschäftsjahr 2025";
  const std::string seite = "/betriebe/" + std::to_string(b) + "/euer-mapping";
  auto alle = [&](int64_t k, const char* key) {
    return s.admin.postForm("/betriebe/euer-mapping/save-all", "betrieb_id=" + std::to_string(b) + "&acc_cat%5B" +
                                                                   std::to_string(k) + "%5D=" + key);
  };
  auto einzeln = [&](int64_t k, const char* key) {
    return s.admin.postForm(seite, "chart_account_id=" + std::to_string(k) + "&euer_key=" + key);
  };
  struct Fall {
    const char* was;
    std::function<Antwort()> tun;
    bool gewarnt;
  } faelle[] = {
      {"Miete auf Werbung", [&] { return alle(miete, "werbung"); }, true},
      {"dieselbe Zeile noch einmal", [&] { return alle(miete, "werbung"); }, false},
      {"Werbung ohne Buchung im abgeschlossenen Jahr", [&] { return alle(werbung, "raumkosten"); }, false},
      {"Konto nur des anderen Betriebs", [&] { return einzeln(fremdKonto, "werbung"); }, false},
      {"Zuordnung der Miete entfernt", [&] { return einzeln(miete, ""); }, true},
      {"auf den Standard gesetzt wie er schon galt", [&] { return einzeln(miete, "raumkosten"); }, false},
      {"Miete wieder abweichend", [&] { return einzeln(miete, "geldverkehr"); }, true},
      {"Standardzuordnung übernommen", [&] { return s.admin.postForm(seite + "/apply-default", ""); }, true},
  };
  for (const auto& f : faelle) {
    const Antwort a = f.tun();
    ASSERT_EQ(a.status, 303) << f.was;
    const std::string meldungen = s.admin.get(a.location()).body;
    EXPECT_EQ(enthaelt(meldungen, warnung), f.gewarnt) << f.was;
    EXPECT_FALSE(enthaelt(meldungen, "konnte nicht")) << f.was;
  }
}

TEST(EuerZuordnung, AbgeschlossenesJahrWirdGenannt) {
  Stand s;
  abgeschlossenesJahr(s);
}

TEST(EuerZuordnung, AbgeschlossenesJahrWirdGenanntMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Stand s(&srv);
  abgeschlossenesJahr(s);
}

}  // namespace
}  // namespace kh::web
