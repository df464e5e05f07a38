// Walks every route of the route table as a user restricted to business A,
// with a record of business B for every record kind a route names, on both
// engines: each record route refuses him as the kind's declaration says,
// each change of installation-wide configuration is refused, and after
// every post (and every read) the installation-wide tables and every row
// that belongs to B alone are as they were. The routes, the kinds and the
// tables compared come from the route table and the declarations, so the
// walk grows with every route and every table.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "auth/session.h"
#include "betriebe/stamm/datensatz_betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "schema/datenarten.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;

struct RundgangStand : testbasis::Umgebung {
  int64_t a = 0, b = 0;
  Browser alice{*this};
  explicit RundgangStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_zugriffsrundgang");
    a = betrieb("Alpha GmbH");
    b = betrieb("Beta GmbH");
    betriebe::SetUserBetriebIDs(db, benutzer("alice", R"({"*":true})"), {a});
    EXPECT_EQ(alice.anmelden("alice").status, 303);
  }

  // Every row of the installation-wide tables, and every row of a
  // business-owned table that B has and A has not, as text by table.
  std::map<std::string, std::vector<std::string>> abzug() {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& t : schema::Tabellenarten()) {
      // Tables one engine keeps alone (MariaDB the parts of the documents'
      // numbers, which SQLite finds by its trigram index).
      if (!db.tableExists(t.tabelle)) continue;
      std::string sql;
      if (t.art == schema::Datenart::Einrichtung) {
        // without what the declaration names as daily work (a customer's
        // personal account, whichever business gives it its number)
        sql = "SELECT * FROM `" + std::string(t.tabelle) + "` z WHERE NOT " + schema::AlltagBedingung(t.tabelle, "z");
      } else if (t.art == schema::Datenart::Betrieb) {
        sql = "SELECT * FROM `" + std::string(t.tabelle) + "` z WHERE " +
              schema::BetriebBedingung(t.tabelle, "z", true, {b}) + " AND NOT " +
              schema::BetriebBedingung(t.tabelle, "z", true, {a});
      } else {
        continue;
      }
      std::vector<std::string> zeilen;
      for (const auto& row : db.query(sql)) {
        std::string z;
        for (size_t i = 0; i < row.size(); ++i) z += (row.at(i).isNull() ? "NULL" : row.at(i).asString()) + "|";
        zeilen.push_back(std::move(z));
      }
      std::sort(zeilen.begin(), zeilen.end());
      out[std::string(t.tabelle)] = std::move(zeilen);
    }
    return out;
  }
};

class Zugriffsrundgang : public AufBeidenDatenbanken<RundgangStand> {};

// The routes that end the walker's own session or sign-in.
bool eigeneSitzungDesMusters(const std::string& muster) {
  return muster == "/logout" || muster.starts_with("/login") || muster.starts_with("/profile") ||
         muster.starts_with("/webauthn") || muster.starts_with("/settings/2fa") || muster == "/betriebe/switch";
}

// Whether the route changes installation-wide configuration by what the
// route table says of it.
bool aendertEinrichtung(const RouteInfo& r) {
  if (r.method != "POST") return false;
  if (!r.zugang.einrichtungTabelle.empty()) return true;
  if (r.zugang.nurUnbeschraenktText == schema::kEinrichtungNurUnbeschraenkt) return true;
  if (r.zugang.datensatz.empty()) return false;
  return betriebe::TabellenartDerArt(r.zugang.datensatz).art == schema::Datenart::Einrichtung;
}

TEST_P(Zugriffsrundgang, FremderBetriebUndEinrichtungBleibenUnveraendert) {
  RundgangStand& s = stand();
  // One record of B for every kind a route names.
  std::map<std::string, int64_t> datensaetze;
  for (const auto& r : s.srv->RoutenInfo)
    if (!r.zugang.datensatz.empty() && !datensaetze.count(r.zugang.datensatz))
      datensaetze[r.zugang.datensatz] = rundgang::datensatzAnlegen(s, r.zugang.datensatz, s.b);
  // What a form would typically carry.
  const std::string felder = testbasis::formular({{"name", "gekapert"}, {"title", "gekapert"}, {"number", "X-1"},
                                                 {"code", "XX"}, {"label", "gekapert"}, {"description", "gekapert"},
                                                 {"is_active", "0"}, {"active", "0"}, {"amount", "1,00"},
                                                 {"default_currency", "USD"}, {"confirm", "1"}});
  const auto vorher = s.abzug();
  size_t datensatzRouten = 0, einrichtungsRouten = 0;
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.zugang.art == Zugang::Offen || eigeneSitzungDesMusters(r.pattern)) continue;
    std::map<std::string, std::string> werte;
    if (!r.zugang.datensatz.empty())
      werte[r.zugang.datensatzParam] = std::to_string(datensaetze.at(r.zugang.datensatz));
    const std::string pfad = rundgang::pfadMit(r.pattern, werte, "1");
    SCOPED_TRACE(r.method + " " + pfad);
    auto a = r.method == "POST" ? s.alice.postForm(pfad, felder) : s.alice.get(pfad);
    EXPECT_NE(a.status, 500) << a.body.substr(0, 300);
    if (!r.zugang.datensatz.empty() &&
        betriebe::TabellenartDerArt(r.zugang.datensatz).art == schema::Datenart::Betrieb) {
      ++datensatzRouten;
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n");
    } else if (aendertEinrichtung(r)) {
      ++einrichtungsRouten;
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.body, std::string(schema::kEinrichtungNurUnbeschraenkt) + "\n");
    }
  }
  for (const auto& [tabelle, zeilen] : s.abzug()) {
    // the rows that came or went, not the whole table
    std::vector<std::string> neu, weg;
    const auto& alt = vorher.at(tabelle);
    std::set_difference(zeilen.begin(), zeilen.end(), alt.begin(), alt.end(), std::back_inserter(neu));
    std::set_difference(alt.begin(), alt.end(), zeilen.begin(), zeilen.end(), std::back_inserter(weg));
    std::string text;
    for (const auto& z : neu) text += "\nneu: " + z.substr(0, 160);
    for (const auto& z : weg) text += "\nweg: " + z.substr(0, 160);
    EXPECT_TRUE(neu.empty() && weg.empty()) << tabelle << text;
  }
  // The walk reached the records and settings (it would pass on none), and
  // the walker stayed signed in to the end.
  EXPECT_GT(datensatzRouten, 100u);
  EXPECT_GT(einrichtungsRouten, 5u);
  EXPECT_EQ(s.alice.get("/dashboard").status, 200);
}

// Every route that takes a record id names the kind of that record, so that
// the walk above tries it with the other business's record; the few whose
// handler keeps a finer rule of its own are named here with that rule.
TEST(Zugriffsrundgang, JedeRouteMitIdNenntIhreArt) {
  testbasis::Umgebung u;
  const std::vector<std::pair<std::string, const char*>> eigeneRegel = {
      {"/users/{id}", "a restricted administrator manages the users of his businesses within his rights"},
      {"/finance/accounts/{id}", "an account tied only to the user's businesses is his to change"},
      {"/finance/bank-accounts/{id}", "the bank accounts the user reaches (bankGeprueft)"},
      {"/finance/bank-import/", "the bank accounts the user reaches (bankGeprueft)"},
      {"/betriebe/incoming/email", "the business of the mailbox the mail came from"},
      {"/exports/import/{id}", "the import's kind of records and the user's right to it"},
      {"/cron/{action}", "no record: the job's name and token"},
  };
  size_t gefunden = 0;
  for (const auto& r : u.srv->RoutenInfo) {
    if (r.pattern.find('{') == std::string::npos) continue;
    ++gefunden;
    const bool genannt = !r.zugang.datensatz.empty() || !r.zugang.kinder.empty() || r.zugang.sepa ||
                         !r.zugang.nurUnbeschraenktText.empty();
    const bool eigen = std::any_of(eigeneRegel.begin(), eigeneRegel.end(),
                                   [&](const auto& e) { return r.pattern.starts_with(e.first); });
    EXPECT_TRUE(genannt || eigen) << r.method << " " << r.pattern << ": keine Art des Datensatzes";
    // a kind of the route table is a kind of the declarations
    if (!r.zugang.datensatz.empty()) EXPECT_NO_THROW(betriebe::TabellenartDerArt(r.zugang.datensatz)) << r.pattern;
  }
  EXPECT_GT(gefunden, 300u);
}

// A form body that cannot be read is acted on by no handler, whatever route
// it is posted to and wherever its token comes from: every reader of the
// request sees the failure, so each answer refuses (400, or the route's own
// refusal: a forged or missing token, a missing record), nothing is done.
TEST(Zugriffsrundgang, UnlesbaresFormularErreichtKeinenHandler) {
  testbasis::Umgebung u;
  const int64_t a = u.betrieb("Alpha GmbH");
  u.benutzer("chef", R"({"*":true})");
  Browser chef(u);
  ASSERT_EQ(chef.anmelden("chef").status, 303);
  const rundgang::Datenbestand bestand(u.db, false, true);
  const auto vorher = bestand.stand(u.db);
  // the size probe of the upload limit reads its body as bytes, no form
  const std::set<std::string> ohneFormular{"/settings/upload-probe"};
  size_t routen = 0;
  for (const auto& r : u.srv->RoutenInfo) {
    if (r.method != "POST" || r.zugang.art == Zugang::Offen || eigeneSitzungDesMusters(r.pattern) || ohneFormular.count(r.pattern))
      continue;
    const std::string pfad = rundgang::pfadMit(r.pattern, {}, std::to_string(a));
    SCOPED_TRACE("POST " + pfad);
    const auto antwort = chef.anfrage("POST", pfad, "a=%ZZ&b=%&=%%",
                                      {{"X-CSRF-Token", chef.cookies[auth::kCSRFCookie]}});
    EXPECT_TRUE(antwort.status >= 300 || antwort.body.find("\"ok\":false") != std::string::npos)
        << antwort.status << " " << antwort.body.substr(0, 200);
    ++routen;
  }
  const auto nachher = bestand.stand(u.db);
  EXPECT_TRUE(nachher == vorher) << "geschrieben: " << bestand.anders(vorher, nachher);
  EXPECT_GT(routen, 300u);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Zugriffsrundgang, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
