// An edit form posted back as it shows a record changes no row: every
// stored number is shown with the places its column keeps, so that the
// form saved unchanged stores what it read. The walk opens the edit page of
// every record kind the router names, after its numbers were set to values
// with every place their columns keep (5,5 %, 65,125, 1469,1357, 0,125),
// sends the record's form as the page filled it and compares every row of
// every table before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/strings.h"
#include "dbschema/dbschema.h"
#include "schema/datenarten.h"
#include "schema/regel.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/web_testbasis.h"

// Its own namespace: the area's tests are compiled together.
namespace kh::web::unveraendert {
namespace {

using rundgang::Datenbestand;
using rundgang::Formular;
using testbasis::Antwort;

struct Stand : rundgang::Demobestand {
  explicit Stand(const testutil::MariaDBServer* mariadb = nullptr) : Demobestand(mariadb, "kh_unveraendert") {}
};

class Unveraendert : public testbasis::AufBeidenDatenbanken<Stand> {};

// The table a record kind of the router is stored in, for the kinds whose
// edit page shows numbers of its own row. (A transfer profile, a PayPal
// account and a carrier need settings and data of their own before their
// form saves at all.)
std::optional<std::string> tabelleDerArt(const std::string& art) {
  static const std::map<std::string, std::string> t = {
      {"betrieb", "betriebe"},
      {"dauerbuchung", "recurring_bookings"},
      {"asset", "assets"},
      {"provision", "provisions"},
      {"product", "products"},
      {"employee", "employees"},
      {"subscription", "subscriptions"},
      {"subscription_product", "subscription_products"},
      {"rental_article", "rental_articles"},
      {"contract", "betrieb_contracts"},
      {"vehicle", "betrieb_vehicles"},
      {"premise", "betrieb_premises"},
      {"customer", "customers"},
      {"project", "erp_projects"},
      {"cost_center", "cost_centers"},
      {"tax_rate", "tax_rates"},
      {"appointment", "erp_appointments"},
      {"role", "roles"},
      {"contact", "contacts"},
      {"bank_import_rule", "bank_import_rules"},
      {"task", "tasks"},
      {"dms_document", "dms_documents"},
      {"shop", "shop_connections"},
  };
  const auto it = t.find(art);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// A value with every place the column keeps, within its bound; nullopt for
// a column that holds no decimal.
std::optional<std::string> vollerWert(const std::string& tabelle, const std::string& spalte) {
  const schema::Regel* r = schema::SpaltenRegel(tabelle, spalte);
  if (!r) return std::nullopt;
  const schema::Dezimal d = schema::Dezimalspalte(tabelle, spalte);
  if (d.Stellen == 0 || d.Nachkomma == 0) return std::nullopt;
  // a rate of the business (5,5 % is set up below)
  if (r->art == schema::Wertart::Steuersatz || spalte.find("vat_rate") != std::string::npos ||
      spalte == "tax_rate")
    return std::string("5.5");
  switch (r->art) {
    case schema::Wertart::Prozent:
    case schema::Wertart::Betrag:
    case schema::Wertart::Menge:
      break;
    default:
      return std::nullopt;
  }
  if (d.Stellen - d.Nachkomma < 2) return "1." + std::string("1357913579").substr(0, size_t(d.Nachkomma));
  return "12." + std::string("1357913579").substr(0, size_t(d.Nachkomma));
}

// The record's own form of the page: the post form that goes to the page
// itself, else the one with the most fields that names the record.
std::optional<Formular> formularDesDatensatzes(const std::vector<Formular>& formulare, const std::string& pfad,
                                               const std::string& id) {
  for (const auto& f : formulare)
    if (f.action.substr(0, f.action.find('?')) == pfad) return f;
  std::optional<Formular> out;
  for (const auto& f : formulare)
    if (f.action.find("/" + id + "/") != std::string::npos || f.action.ends_with("/" + id))
      if (!f.action.ends_with("/delete") && (!out || f.felder.size() > out->felder.size())) out = f;
  // a form that sends the record's id in a field (one save address for new
  // and stored records)
  for (const auto& f : formulare)
    for (const auto& x : f.felder)
      if (!out && x.name == "id" && x.wert == id) out = f;
  return out;
}

Antwort senden(testbasis::Browser& b, const Formular& f, const std::string& seite) {
  std::vector<std::pair<std::string, std::string>> post;
  for (const auto& x : f.felder)
    if (x.name != "csrf_token") post.emplace_back(x.name, x.wert);
  const std::string token = b.cookies[auth::kCSRFCookie];
  const std::string herkunft = "http://127.0.0.1" + seite;
  if (!f.mehrteilig)
    return b.anfrage("POST", f.action, "csrf_token=" + httpd::queryEscape(token) + "&" + testbasis::formular(post),
                     {{"Referer", herkunft}});
  return b.anfrage("POST", f.action, testbasis::mehrteiligerKoerper(token, post, {}),
                   {{"Content-Type", std::string("multipart/form-data; boundary=") + testbasis::kGrenze},
                    {"Referer", herkunft}});
}

TEST_P(Unveraendert, BearbeitungsformularAendertNichts) {
  Stand& s = stand();
  // the rate of the stored values is one the business may charge, and the
  // business has a standard hourly rate
  const int64_t satz55 =
      s.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `is_active`) VALUES (0, 'U5_5', "
                "'Ermäßigt 5,5', 5.5, 1)")
          .lastInsertId;
  s.db.exec("INSERT INTO `betrieb_hourly_rates` (`betrieb_id`, `name`, `hourly_rate`, `is_default`, `valid_from`) "
            "VALUES (?, 'Meister', 65.125, 1, '2026-01-01')",
            {s.betrieb});
  const auto tabellen = dbschema::Introspect(s.db, s.db.dialect());
  // every table but the storage of the search indexes, which keep their
  // text as they are written again
  const Datenbestand alle(s.db, false, false, [](const std::string& t) -> std::optional<std::string> {
    if (t.find("_suche_") != std::string::npos) return std::nullopt;
    // the program's own records (sessions, the audit log), as the walks
    // leave them out
    const schema::Tabellenart* art = schema::TabellenartVon(t);
    if (art && art->art == schema::Datenart::Intern) return std::nullopt;
    if (art && !art->alltag.empty()) return "NOT " + schema::AlltagBedingung(t, "z");
    return std::string("1 = 1");
  });
  std::set<std::string> gesehen;
  size_t gesendet = 0;
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "GET" || r.zugang.datensatz.empty() || !r.pattern.ends_with("/edit")) continue;
    const auto tabelle = tabelleDerArt(r.zugang.datensatz);
    // a record below another one (a project's entry) is walked with its
    // parent by the tests of its page
    if (!tabelle || std::count(r.pattern.begin(), r.pattern.end(), '{') > 1 || !gesehen.insert(r.pattern).second)
      continue;
    SCOPED_TRACE(r.pattern);
    const int64_t id = rundgang::datensatzAnlegen(s, r.zugang.datensatz, s.betrieb);
    const std::string pfad = rundgang::pfadMit(r.pattern, {{r.zugang.datensatzParam, std::to_string(id)}}, "1");
    // The record as its form stores it: a bare row of the walk holds no
    // reference a list of the form can show.
    {
      const Antwort seite = s.chef.get(pfad);
      testbasis::flashes(s.chef);
      ASSERT_EQ(seite.status, 200) << seite.body.substr(0, 300);
      const auto f = formularDesDatensatzes(rundgang::formulare(seite.body, pfad), pfad, std::to_string(id));
      ASSERT_TRUE(f) << "kein Formular des Datensatzes";
      senden(s.chef, *f, pfad);
      testbasis::flashes(s.chef);
    }
    // every number of the record at the places of its column
    std::string setzen;
    db::Params p;
    // what the rate follows: the mode that charges it, the rate record
    if (r.zugang.datensatz == "dauerbuchung") setzen = "`vat_mode` = 'input'";
    if (r.zugang.datensatz == "product") setzen = "`tax_rate_id` = " + std::to_string(satz55);
    for (const auto& c : tabellen.at(*tabelle).Columns)
      // a vehicle's rate on private use follows its key from the rates
      if (*tabelle == "betrieb_vehicles" && c.Name == "private_use_vat_rate") continue;
      else if (const auto w = vollerWert(*tabelle, c.Name)) {
        setzen += (setzen.empty() ? "`" : ", `") + c.Name + "` = ?";
        p.emplace_back(std::stod(*w));
      }
    if (!setzen.empty()) {
      p.emplace_back(id);
      s.db.exec("UPDATE `" + *tabelle + "` SET " + setzen + " WHERE `id` = ?", p);
    }
    // the business's standard hourly rate of three places
    if (r.zugang.datensatz == "betrieb")
      s.db.exec("UPDATE `betrieb_hourly_rates` SET `hourly_rate` = 65.125 WHERE `betrieb_id` = ?", {id});
    const Antwort seite = s.chef.get(pfad);
    testbasis::flashes(s.chef);
    ASSERT_EQ(seite.status, 200) << seite.body.substr(0, 300);
    const auto f = formularDesDatensatzes(rundgang::formulare(seite.body, pfad), pfad, std::to_string(id));
    ASSERT_TRUE(f) << "kein Formular des Datensatzes";
    const auto vorher = alle.stand(s.db);
    auto zeile = [&] {
      std::map<std::string, std::string> z;
      const db::Row row = s.db.queryRow("SELECT * FROM `" + *tabelle + "` WHERE `id` = ?", {id});
      const auto& spalten = tabellen.at(*tabelle).Columns;
      for (size_t i = 0; i < row.size() && i < spalten.size(); ++i) z[spalten[i].Name] = row.at(i).asString();
      return z;
    };
    const auto zeileVorher = zeile();
    const Antwort a = senden(s.chef, *f, pfad);
    ++gesendet;
    const std::string meldungen = join(testbasis::flashes(s.chef), "; ");
    EXPECT_EQ(a.status, 303) << a.body.substr(0, 600);
    EXPECT_EQ(meldungen.find("error"), std::string::npos) << meldungen;
    const auto nachher = alle.stand(s.db);
    std::string spalten;
    for (const auto& [c, w] : zeile())
      if (zeileVorher.at(c) != w && c != "updated_at") spalten += " " + c + ": " + zeileVorher.at(c) + " -> " + w;
    EXPECT_TRUE(nachher == vorher) << "unverändert gespeichert, doch geändert: " << alle.anders(vorher, nachher)
                                   << spalten;
  }
  EXPECT_GE(gesendet, 8u);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Unveraendert, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web::unveraendert
