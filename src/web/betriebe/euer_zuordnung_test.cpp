// The EÜR line picker and the mapping of expense accounts.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>

#include "betriebe/stamm/zugriff.h"
#include "web/betriebe/seiten_testbasis.h"
#include "web/betriebe/euer_zuordnung.h"
#include "common/uhr.h"
#include "vat/vat.h"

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

// A closed fiscal year keeps the mapping it was closed with: the pages say
// so before saving, and again after a change of an account posted on in
// the closed year; the closed year's EÜR page, PDF and audit sheets stay
// byte for byte as they were before the close, whatever is changed or
// applied afterwards, while the open year reads the new mapping.
void abgeschlossenesJahr(Stand& s) {
  uhr::FesteZeit zeit("2026-03-02 09:00:00");
  const int64_t b = s.betrieb("Eins"), fremd = s.betrieb("Zwei");
  s.db.exec("DELETE FROM `fiscal_years`");
  const int64_t jahr2025 = s.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`, `is_closed`) "
                                     "VALUES ('2025', '2025-01-01', '2025-12-31', 0)")
                               .lastInsertId;
  s.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`, `is_closed`) VALUES ('2026', "
            "'2026-01-01', '2026-12-31', 0)");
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
              "500, (SELECT MIN(`id`) FROM `fiscal_years` WHERE `start_date` <= ? AND `end_date` >= ?), ?, 'manual')",
              {std::string("AJ-") + datum + "-" + std::to_string(soll), datum, soll, bank, datum, datum, betrieb});
  };
  buchung("2025-05-02", miete, b);           // rent in the year to be closed
  buchung("2026-02-01", werbung, b);         // advertising only in the open one
  buchung("2026-02-03", miete, b);           // rent in the open year too
  buchung("2025-06-01", fremdKonto, fremd);  // another business's booking
  const std::string bs = std::to_string(b);
  // The page with its per-request tokens left out.
  auto ohneMarken = [](std::string html) {
    for (const std::string attr : {"nonce=\"", "name=\"csrf_token\" value=\"", "name=\"csrf-token\" content=\""})
      for (size_t p = html.find(attr); p != std::string::npos; p = html.find(attr, p + attr.size()))
        html.erase(p + attr.size(), html.find('"', p + attr.size()) - p - attr.size());
    return html;
  };
  auto dateien = [&](const std::string& j) {
    std::vector<std::string> out;
    const auto seite = s.admin.get("/betriebe/statistics?betrieb=" + bs + "&year=" + j + "&tab=euer");
    EXPECT_EQ(seite.status, 200);
    out.push_back(ohneMarken(seite.body));
    for (const std::string pfad : {"/finance/euer/export.pdf", "/finance/euer/export-audit.ods"}) {
      const auto a = s.admin.get(pfad + "?betrieb=" + bs + "&year=" + j);
      EXPECT_EQ(a.status, 200) << pfad;
      // A PDF records the second it was written and a file id of its own;
      // every other byte is compared.
      static const std::regex stempel(R"(/(CreationDate|ModDate) ?\([^)]*\)|/ID ?\[<[0-9a-fA-F]*> ?<[0-9a-fA-F]*>\])");
      out.push_back(std::regex_replace(a.body, stempel, ""));
    }
    return out;
  };
  // Where two sets of files first differ; empty when they are the same.
  auto unterschied = [](const std::vector<std::string>& a, const std::vector<std::string>& b) -> std::string {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] == b[i]) continue;
      size_t p = 0;
      while (p < a[i].size() && p < b[i].size() && a[i][p] == b[i][p]) ++p;
      std::string stelle;
      for (char c : a[i].substr(p > 60 ? p - 60 : 0, 120)) stelle += (c >= 32 && c < 127) ? c : '.';
      return "Datei " + std::to_string(i) + " ab Byte " + std::to_string(p) + ": " + stelle;
    }
    return a.size() == b.size() ? "" : "Anzahl";
  };
  const auto vorher = dateien("2025");
  ASSERT_EQ(unterschied(dateien("2025"), vorher), "") << "the same files twice";
  EXPECT_TRUE(enthaelt(vorher[0], "Raumkosten") || enthaelt(vorher[0], "Zeile 40")) << vorher[0].substr(0, 400);

  const std::string seite = "/betriebe/" + bs + "/euer-mapping";
  const std::string hinweis = "Das abgeschlossene Geschäftsjahr 2025 behält die EÜR-Zuordnung, mit der es "
                              "abgeschlossen wurde; eine Änderung gilt ab dem Geschäftsjahr 2026.";
  EXPECT_FALSE(enthaelt(s.admin.get(seite).body, "behält die EÜR-Zuordnung"));
  ASSERT_EQ(s.admin.postForm("/finance/fiscal-years", "close_fy=1&fy_id=" + std::to_string(jahr2025)).status, 303);
  // Said before saving, on the mapping page and on the business form's tab.
  EXPECT_TRUE(enthaelt(s.admin.get(seite).body, hinweis));
  EXPECT_TRUE(enthaelt(s.admin.get("/betriebe/" + bs + "/edit?tab=tab-euer-map").body, hinweis));

  auto alle = [&](int64_t k, const char* key) {
    return s.admin.postForm("/betriebe/euer-mapping/save-all",
                            "betrieb_id=" + bs + "&acc_cat%5B" + std::to_string(k) + "%5D=" + key);
  };
  auto einzeln = [&](int64_t k, const char* key) {
    return s.admin.postForm(seite, "chart_account_id=" + std::to_string(k) + "&euer_key=" + key);
  };
  struct Fall {
    const char* was;
    std::function<Antwort()> tun;
    bool genannt;  // an account posted on in the closed year changed its line
  } faelle[] = {
      {"Miete auf Werbung", [&] { return alle(miete, "werbung"); }, true},
      {"dieselbe Zeile noch einmal", [&] { return alle(miete, "werbung"); }, false},
      {"Werbung ohne Buchung im abgeschlossenen Jahr", [&] { return alle(werbung, "raumkosten"); }, false},
      {"Konto nur des anderen Betriebs", [&] { return einzeln(fremdKonto, "werbung"); }, false},
      {"Zuordnung der Miete entfernt", [&] { return einzeln(miete, ""); }, true},
      {"auf den Standard gesetzt wie er schon galt", [&] { return einzeln(miete, "raumkosten"); }, false},
      {"Miete wieder abweichend", [&] { return einzeln(miete, "geldverkehr"); }, true},
      {"Standardzuordnung übernommen", [&] { return s.admin.postForm(seite + "/apply-default", ""); }, true},
      {"Miete zuletzt auf Werbung", [&] { return einzeln(miete, "werbung"); }, true},
      {"Werbung zuletzt auf Raumkosten", [&] { return einzeln(werbung, "raumkosten"); }, false},
  };
  for (const auto& f : faelle) {
    const Antwort a = f.tun();
    ASSERT_EQ(a.status, 303) << f.was;
    const std::string meldungen = s.admin.get(a.location()).body;
    // After saving the message repeats what the page said before.
    EXPECT_EQ(enthaelt(meldungen, "alert-info") && enthaelt(meldungen, "behält die EÜR-Zuordnung") &&
                  meldungen.find(hinweis) != meldungen.rfind(hinweis),
              f.genannt)
        << f.was;
    EXPECT_FALSE(enthaelt(meldungen, "konnte nicht")) << f.was;
    EXPECT_EQ(unterschied(dateien("2025"), vorher), "") << f.was;
  }
  // The open year reads the mapping as it stands now.
  const auto offen = vat::Repository{s.db}.CalculateEuer(b, "2026-01-01", "2026-12-31");
  std::map<std::string, double> zeilen;
  for (const auto& l : offen.Expenses) zeilen[l.Key] += l.Amount;
  EXPECT_EQ(zeilen["werbung"], 500) << "rent now on advertising";
  EXPECT_EQ(zeilen["raumkosten"], 500) << "advertising now on rent";
  const auto zu = vat::Repository{s.db}.CalculateEuer(b, "2025-01-01", "2025-12-31");
  zeilen.clear();
  for (const auto& l : zu.Expenses) zeilen[l.Key] += l.Amount;
  EXPECT_EQ(zeilen["raumkosten"], 500) << "the closed year as closed";
  EXPECT_EQ(zeilen["werbung"], 0);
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
