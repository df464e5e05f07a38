// An edit form posted back as it shows a record changes no row: every
// stored number is shown with the places its column keeps, so that the
// form saved unchanged stores what it read. The walk opens the edit page of
// every record kind the router names, after its numbers were set to values
// with every place their columns keep (5,5 %, 65,125, 1469,1357, 0,125),
// sends the record's form as the page filled it and compares every row of
// every table before and after. A second walk changes every field of every
// such form alone (set from empty or changed, then cleared), and all of them
// together, and compares what the page then shows with what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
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
#include "web/alle/vorlagen_marken.h"
#include "fmtde/fmtde.h"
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

// The record's form on its page: the one posting to the page's address with
// the end `aktion`, else the record's own (formularDesDatensatzes).
std::optional<Formular> formularDerSeite(const Antwort& seite, const std::string& pfad, int64_t id,
                                         const std::string& aktion) {
  const auto formulare = rundgang::formulare(seite.body, pfad);
  if (aktion.empty()) return formularDesDatensatzes(formulare, pfad, std::to_string(id));
  // "=/…": a form that posts to an address of its own
  const std::string ziel = aktion.starts_with("=") ? aktion.substr(1) : pfad + aktion;
  for (const auto& f : formulare)
    if (f.action.substr(0, f.action.find('?')) == ziel) return f;
  return std::nullopt;
}

// One page of a record: the route, its record's table, the record made
// for it with the page's address, and the end of the form's address where
// the page holds more forms of the record than its own.
struct Gang {
  std::string muster, art, tabelle;
  std::function<std::pair<int64_t, std::string>()> anlegen;
  std::string aktion;
};

// Every edit page of a record the walks post back: the ".../edit" routes of
// the record kinds above and the pages of records that have another
// address.
std::vector<Gang> seitenDerDatensaetze(Stand& s) {
  auto mitPfad = [](const std::string& muster, const std::string& param, int64_t id) {
    return std::make_pair(id, rundgang::pfadMit(muster, {{param, std::to_string(id)}}, "1"));
  };
  std::vector<Gang> gaenge;
  std::set<std::string> gesehen;
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "GET" || r.zugang.datensatz.empty() || !r.pattern.ends_with("/edit")) continue;
    const auto tabelle = tabelleDerArt(r.zugang.datensatz);
    // a record below another one (a project's entry) is walked with its
    // parent by the tests of its page
    if (!tabelle || std::count(r.pattern.begin(), r.pattern.end(), '{') > 1 || !gesehen.insert(r.pattern).second)
      continue;
    const std::string art = r.zugang.datensatz;
    gaenge.push_back({r.pattern, art, *tabelle,
                      [&s, art, mitPfad, muster = r.pattern, param = r.zugang.datensatzParam] {
                        return mitPfad(muster, param, rundgang::datensatzAnlegen(s, art, s.betrieb));
                      },
                      ""});
  }
  // Pages of a record that are no ".../edit" route or name no record kind:
  // the rental contract's head, the incoming invoice, the bank account,
  // the account of the chart, the user; and a project's entry, a record below another one.
  gaenge.push_back({"/betriebe/vermietung/{id}", "rental_contract", "rental_contracts",
                    [&s, mitPfad] {
                      return mitPfad("/betriebe/vermietung/{id}", "id",
                                     rundgang::datensatzAnlegen(s, "rental_contract", s.betrieb));
                    },
                    "/kopf"});
  gaenge.push_back({"/betriebe/incoming/{id}", "incoming", "incoming_invoices",
                    [&s, mitPfad] {
                      return mitPfad("/betriebe/incoming/{id}", "id",
                                     rundgang::datensatzAnlegen(s, "incoming", s.betrieb));
                    },
                    "/save"});
  // the header of an invoice draft, on its page
  gaenge.push_back({"/betriebe/invoices/{id}", "document", "documents",
                    [&s, mitPfad] {
                      const int64_t id = rundgang::datensatzAnlegen(s, "document", s.betrieb);
                      // a draft of a customer, as a new invoice starts
                      s.db.exec("UPDATE `documents` SET `customer_id` = (SELECT MIN(`id`) FROM `customers`) WHERE "
                                "`id` = ?",
                                {id});
                      return mitPfad("/betriebe/invoices/{id}", "id", id);
                    },
                    "/edit"});
  // a customer group, with its lists of rates, on the groups' page
  gaenge.push_back({"/betriebe/customer-groups?edit={id}", "customer_group", "customer_groups",
                    [&s] {
                      const int64_t id =
                          s.db.exec("INSERT INTO `customer_groups` (`name`) VALUES ('Walk')").lastInsertId;
                      return std::make_pair(id, "/betriebe/customer-groups?edit=" + std::to_string(id));
                    },
                    "=/betriebe/customer-groups/save"});
  gaenge.push_back({"/finance/bank-accounts/{id}/edit", "", "bank_accounts",
                    [&s, mitPfad] {
                      return mitPfad("/finance/bank-accounts/{id}/edit", "id", s.db
                          .exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `opening_balance_date`) "
                                "VALUES ('Walk', 'DE89370400440532013000', 'Walk GmbH', '2026-01-01')")
                          .lastInsertId);
                    },
                    ""});
  gaenge.push_back({"/finance/accounts/{id}/edit", "", "chart_of_accounts",
                    [&s, mitPfad] {
                      return mitPfad("/finance/accounts/{id}/edit", "id", s.db
                          .exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
                                "('49991', 'Walk', 'expense')")
                          .lastInsertId);
                    },
                    ""});
  gaenge.push_back({"/users/{id}/edit", "", "users",
                    [&s, mitPfad] {
                      return mitPfad("/users/{id}/edit", "id", s.db
                          .exec("INSERT INTO `users` (`username`, `email`, `password_hash`, `display_name`, `role_id`) "
                                "SELECT 'walk', 'walk@example.org', `password_hash`, 'Walk', `role_id` FROM `users` "
                                "WHERE `username` = 'chef'")
                          .lastInsertId);
                    },
                    ""});
  gaenge.push_back({"/projects/{id}/entries/{entryId}/edit", "project_entry", "erp_project_entries",
                    [&s] {
                      const int64_t projekt = rundgang::datensatzAnlegen(s, "project", s.betrieb);
                      const int64_t eintrag =
                          s.db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, "
                                    "`title`) VALUES (?, 'expense', '2026-01-05', 'Walk')",
                                    {projekt})
                              .lastInsertId;
                      return std::make_pair(eintrag, rundgang::pfadMit("/projects/{id}/entries/{entryId}/edit",
                                                                      {{"id", std::to_string(projekt)},
                                                                       {"entryId", std::to_string(eintrag)}},
                                                                      "1"));
                    },
                    ""});
  return gaenge;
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
  // and keeps the VAT accounts a posting at that rate needs
  s.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `input_account_id`, `output_account_id`) "
            "SELECT ?, 5.5, (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1576'), (SELECT `id` FROM "
            "`chart_of_accounts` WHERE `account_number` = '1776')",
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
  const auto gaenge = seitenDerDatensaetze(s);
  size_t gesendet = 0;
  for (const auto& g : gaenge) {
    SCOPED_TRACE(g.muster);
    const auto [id, pfad] = g.anlegen();
    // The record as its form stores it: a bare row of the walk holds no
    // reference a list of the form can show.
    {
      const Antwort seite = s.chef.get(pfad);
      testbasis::flashes(s.chef);
      ASSERT_EQ(seite.status, 200) << seite.body.substr(0, 300);
      const auto f = formularDerSeite(seite, pfad, id, g.aktion);
      ASSERT_TRUE(f) << "kein Formular des Datensatzes";
      senden(s.chef, *f, pfad);
      testbasis::flashes(s.chef);
    }
    // every number of the record at the places of its column
    std::string setzen;
    db::Params p;
    // what the rate follows: the mode that charges it, the rate record
    if (g.art == "dauerbuchung") setzen = "`vat_mode` = 'input'";
    if (g.art == "product") setzen = "`tax_rate_id` = " + std::to_string(satz55);
    for (const auto& c : tabellen.at(g.tabelle).Columns)
      // a vehicle's rate on private use follows its key from the rates; a
      // document's figures are its lines' (its header is walked as it is)
      if ((g.tabelle == "betrieb_vehicles" && c.Name == "private_use_vat_rate") || g.tabelle == "documents") continue;
      else if (const auto w = vollerWert(g.tabelle, c.Name)) {
        setzen += (setzen.empty() ? "`" : ", `") + c.Name + "` = ?";
        p.emplace_back(std::stod(*w));
      }
    if (!setzen.empty()) {
      p.emplace_back(id);
      s.db.exec("UPDATE `" + g.tabelle + "` SET " + setzen + " WHERE `id` = ?", p);
    }
    // An entry's amount is its quantity times its price; its own cost is
    // typed per unit and kept as the entry's total, so the walk stores a
    // total that a price per unit in cents gives.
    if (g.art == "project_entry")
      s.db.exec("UPDATE `erp_project_entries` SET `amount` = ROUND(`quantity` * `unit_price`, 2), `cost_amount` = "
                "ROUND(1.25 * `quantity`, 2) WHERE `id` = ?",
                {id});
    // an incoming invoice's totals add up (its tax is kept per rate), its
    // exchange rate belongs to a foreign currency and its reverse-charge
    // rate to a reverse-charge mode
    if (g.art == "incoming")
      s.db.exec("UPDATE `incoming_invoices` SET `total_tax` = 0, `total_gross` = `total_net`, `currency` = 'USD', "
                "`exchange_rate_date` = `invoice_date`, `exchange_rate_source` = 'manual', `reverse_charge_mode` = "
                "'rc13b_inland', `reverse_charge_rate` = 5.5 WHERE `id` = ?",
                {id});
    // the business's standard hourly rate of three places
    if (g.art == "betrieb")
      s.db.exec("UPDATE `betrieb_hourly_rates` SET `hourly_rate` = 65.125 WHERE `betrieb_id` = ?", {id});
    const Antwort seite = s.chef.get(pfad);
    testbasis::flashes(s.chef);
    ASSERT_EQ(seite.status, 200) << seite.body.substr(0, 300);
    const auto f = formularDerSeite(seite, pfad, id, g.aktion);
    ASSERT_TRUE(f) << "kein Formular des Datensatzes";
    const auto vorher = alle.stand(s.db);
    auto zeile = [&] {
      std::map<std::string, std::string> z;
      const db::Row row = s.db.queryRow("SELECT * FROM `" + g.tabelle + "` WHERE `id` = ?", {id});
      const auto& spalten = tabellen.at(g.tabelle).Columns;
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

// ---- every field alone ------------------------------------------------------------------

// A field of a record's form the walk changes: an input, text area or
// choice the user edits (no hidden field, no token, no file).
bool bearbeitbar(const rundgang::Feld& f) {
  if (f.name.empty() || f.name == "csrf_token" || f.name[0] == '_' || f.name == "id" || f.name == "betrieb_id")
    return false;
  if (f.art == "hidden" || f.art == "password" || f.art == "file" || f.attr.count("readonly")) return false;
  return true;
}

// The key of a field across two reads of its page: a check box by its name
// and value, a radio group by its name, any other field by its name and its
// place among the editable fields of that name.
std::string feldSchluessel(const rundgang::Feld& f, std::map<std::string, int>& gezaehlt) {
  if (f.art == "checkbox") return "☐" + f.name + "=" + f.wert;
  if (f.art == "radio") return "◉" + f.name;
  return f.name + "#" + std::to_string(gezaehlt[f.name]++);
}

// What a form shows, field by field: a value, "an"/"aus" for a check box.
std::map<std::string, std::string> formZustand(const Formular& f) {
  std::map<std::string, std::string> out;
  std::map<std::string, int> gezaehlt;
  for (const auto& x : f.felder)
    if (bearbeitbar(x)) out[feldSchluessel(x, gezaehlt)] = x.art == "checkbox" ? "an" : x.wert;
  for (const auto& x : f.ungewaehlt)
    if (bearbeitbar(x)) out[feldSchluessel(x, gezaehlt)] = "aus";
  return out;
}

// Two shown values as the same figure or text: numbers as numbers ("12,5"
// and "12,50"; an empty number field is 0), days and texts as written.
bool gleicherWert(const std::string& a, const std::string& b) {
  if (trim(a) == trim(b)) return true;
  auto zahl = [](const std::string& t) -> std::optional<double> {
    if (trim(t).empty()) return 0.0;
    try {
      const auto z = fmtde::ZahlLesen(t, fmtde::Zahlquelle::Formular);
      if (z) return z->wert;
    } catch (const std::exception& e) {
      // no number: compared as text
      (void)e;
    }
    return std::nullopt;
  };
  const auto x = zahl(a), y = zahl(b);
  return x && y && std::fabs(*x - *y) < 1e-9 && !(trim(a).empty() && trim(b).empty());
}

// A day one later than the given (or a day of its own for none).
std::string naechsterTag(const std::string& tag) {
  if (!fmtde::isoDatumGueltig(tag)) return "2026-02-03";
  const std::chrono::year_month_day d{std::chrono::year(std::stoi(tag.substr(0, 4))),
                                      std::chrono::month(unsigned(std::stoi(tag.substr(5, 2)))),
                                      std::chrono::day(unsigned(std::stoi(tag.substr(8, 2))))};
  const std::chrono::year_month_day n{std::chrono::sys_days{d} + std::chrono::days{1}};
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(n.year()), unsigned(n.month()), unsigned(n.day()));
  return b;
}

// Another value the field takes by the rule of its column, as a user would
// type it; nullopt where the walk knows none.
std::optional<std::string> andererWert(const rundgang::Feld& f, const std::string& tabelle) {
  const schema::Regel* r = schema::SpaltenRegel(tabelle, f.name);
  const std::string jetzt = f.wert;
  if (f.art == "date") return naechsterTag(jetzt);
  if (f.art == "color") return jetzt == "#123456" ? "#654321" : "#123456";
  if (f.art == "time" || (r && r->art == schema::Wertart::Uhrzeit)) return jetzt == "07:30" ? "08:15" : "07:30";
  const bool zahlfeld = f.art == "number" || f.eingabeart == "decimal" || f.eingabeart == "numeric" ||
                        (r && (r->art == schema::Wertart::Betrag || r->art == schema::Wertart::Menge ||
                               r->art == schema::Wertart::Prozent || r->art == schema::Wertart::Ganzzahl));
  if (zahlfeld) {
    double v = 0;
    try {
      if (const auto z = fmtde::ZahlLesen(jetzt, fmtde::Zahlquelle::Formular)) v = z->wert;
    } catch (const std::exception& e) {
      (void)e;  // a shown value that is none: the walk types a number of its own
    }
    double neu = v + 1;
    if (r && r->art == schema::Wertart::Ganzzahl && r->max > r->min && neu > r->max) neu = std::max(r->min, v - 1);
    if (r && r->art == schema::Wertart::Prozent && neu > 100) neu = v - 1;
    if (r && r->art == schema::Wertart::Steuersatz) neu = std::fabs(v - 19) < 0.001 ? 7 : 19;
    std::string t = fmtde::InputNumDE(neu, 2);
    while (t.find(',') != std::string::npos && (t.back() == '0' || t.back() == ',')) {
      const bool komma = t.back() == ',';
      t.pop_back();
      if (komma) break;
    }
    return t;
  }
  if (r) switch (r->art) {
      case schema::Wertart::Email:
        return jetzt == "walk@example.org" ? "walk2@example.org" : "walk@example.org";
      case schema::Wertart::Iban:
        return jetzt == "DE89370400440532013000" ? "DE02120300000000202051" : "DE89370400440532013000";
      case schema::Wertart::Bic:
        return jetzt == "COBADEFFXXX" ? "DEUTDEFFXXX" : "COBADEFFXXX";
      case schema::Wertart::Url:
        return jetzt == "https://example.org" ? "https://example.com" : "https://example.org";
      case schema::Wertart::Land:
        return jetzt == "AT" ? "DE" : "AT";
      case schema::Wertart::Sprache:
        return jetzt == "en" ? "de" : "en";
      case schema::Wertart::Waehrung:
        return jetzt == "USD" ? "EUR" : "USD";
      case schema::Wertart::UstId:
      case schema::Wertart::Datum:
      case schema::Wertart::Zeitpunkt:
        return std::nullopt;
      default:
        break;
    }
  std::string neu = jetzt.empty() ? "Walk" : jetzt + "2";
  if (f.laenge > 0 && int64_t(neu.size()) > f.laenge) neu = jetzt == "W" ? "V" : "W";
  return neu;
}

// Every record's form, field by field: each field set from empty or
// changed, and cleared, alone in its post; then the form as first read
// posted together. What the page then shows is what was sent, for that
// field, and every other field shows what it showed before; a post that is
// refused stores nothing of itself.
TEST_P(Unveraendert, JedesFeldWieGesendet) {
  Stand& s = stand();
  const auto ausnahmen = vorlagenmarken::ausnahmenLesen(testutil::sourceDir() / "src/web/alle/felder_wie_gesendet.txt");
  std::set<std::string> genutzt;
  size_t posts = 0, gespeichert = 0;
  std::string befunde;
  for (const auto& g : seitenDerDatensaetze(s)) {
    SCOPED_TRACE(g.muster);
    const auto [id, pfad] = g.anlegen();
    auto lesen = [&, pfad = pfad, id = id]() -> std::optional<Formular> {
      const Antwort seite = s.chef.get(pfad);
      testbasis::flashes(s.chef);
      if (seite.status != 200) return std::nullopt;
      return formularDerSeite(seite, pfad, id, g.aktion);
    };
    auto zeile = [&, id = id] {
      std::string t;
      const db::Row row = s.db.queryRow("SELECT * FROM `" + g.tabelle + "` WHERE `id` = ?", {id});
      for (size_t i = 0; i < row.size(); ++i) t += row.at(i).asString() + (row.at(i).isNull() ? "∅" : "") + "|";
      return t;
    };
    // The record as its form stores it, as the walk above starts.
    auto f = lesen();
    ASSERT_TRUE(f) << "kein Formular des Datensatzes";
    senden(s.chef, *f, pfad);
    testbasis::flashes(s.chef);
    f = lesen();
    ASSERT_TRUE(f);
    const Formular anfang = *f;
    // The field's key and the value posted for it; "aus"/"an" ticks a box.
    auto posten = [&, pfad = pfad](const Formular& form, const std::string& schluessel, const std::string& wert) {
      std::vector<rundgang::Feld> alle;
      std::map<std::string, int> gezaehlt;
      for (const auto& x : form.felder) {
        if (!bearbeitbar(x)) {
          alle.push_back(x);
          continue;
        }
        if (feldSchluessel(x, gezaehlt) != schluessel) {
          alle.push_back(x);
          continue;
        }
        if (x.art == "checkbox") continue;  // unticked
        auto y = x;
        y.wert = wert;
        alle.push_back(y);
      }
      for (const auto& x : form.ungewaehlt)
        if (bearbeitbar(x) && feldSchluessel(x, gezaehlt) == schluessel) alle.push_back(x);
      std::sort(alle.begin(), alle.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
      Formular gesendet = form;
      gesendet.felder = alle;
      return senden(s.chef, gesendet, pfad);
    };
    // One post of one field; the form as the page then shows it.
    auto versuch = [&](const std::string& schluessel, const std::string& wert, const std::string& was) {
      const std::string vorher = zeile();
      const auto soll = formZustand(*f);
      const Antwort a = posten(*f, schluessel, wert);
      ++posts;
      const auto meldungen = testbasis::flashes(s.chef);
      const std::string text = join(meldungen, "; ");
      // a refusal: the form again (200, or 422 for a check of the form), or
      // the way back with the message as a flash or in the address
      const bool abgelehnt = a.status == 200 || a.status == 422 || text.find("error: ") != std::string::npos ||
                             (a.status == 303 && a.location().find("error=") != std::string::npos);
      const std::string wo = g.muster + " " + schluessel + " (" + was + " «" + wert + "»)";
      if (a.status != 200 && a.status != 303 && a.status != 422) {
        befunde += "\n" + wo + ": Antwort " + std::to_string(a.status) + " " + a.body.substr(0, 200);
        return;
      }
      if (abgelehnt) {
        if (zeile() != vorher) befunde += "\n" + wo + ": abgelehnt, doch gespeichert: " + text;
        // a choice the page offers is one the same page takes
        if (was == "gewählt")
          for (const char* nein : {"gibt es nicht", "ist keiner der möglichen Werte", "keine gültige Auswahl"})
            if ((text + a.body).find(nein) != std::string::npos)
              befunde += "\n" + wo + ": die angebotene Wahl wird abgelehnt (" + nein + ")";
        // the way back, as the browser follows it: the page takes the
        // refused values back into its form once
        if (a.status == 303) {
          s.chef.get(a.location());
          testbasis::flashes(s.chef);
        }
        return;
      }
      ++gespeichert;
      auto neu = lesen();
      if (!neu) {
        befunde += "\n" + wo + ": die Seite zeigt kein Formular mehr";
        return;
      }
      const auto ist = formZustand(*neu);
      for (const auto& [k, v] : soll) {
        const std::string erwartet = k == schluessel ? wert : v;
        const auto it = ist.find(k);
        const std::string gezeigt = it == ist.end() ? "(fehlt)" : it->second;
        if (gleicherWert(gezeigt, erwartet)) continue;
        const std::string name = k.substr(0, k.find_first_of("#="));
        const std::string eintrag = g.muster + " " + (name.starts_with("☐") || name.starts_with("◉") ? name.substr(3) : name);
        if (ausnahmen.count(eintrag)) {
          genutzt.insert(eintrag);
          continue;
        }
        befunde += "\n" + wo + ": " + k + " zeigt «" + gezeigt + "» statt «" + erwartet + "»" +
                   (text.empty() ? "" : " [" + text + "]");
      }
      f = neu;
    };
    // each field alone: changed (or set from empty), then cleared
    std::vector<rundgang::Feld> felder;
    for (const auto& x : anfang.felder)
      if (bearbeitbar(x)) felder.push_back(x);
    for (const auto& x : anfang.ungewaehlt)
      if (bearbeitbar(x)) felder.push_back(x);
    for (const auto& x : anfang.andereKnoepfe)
      if (bearbeitbar(x)) felder.push_back(x);
    std::set<std::string> gemacht;
    for (const auto& x0 : felder) {
      // the field as the page shows it now
      std::map<std::string, int> gezaehlt;
      std::optional<rundgang::Feld> x;
      std::string schluessel;
      auto suche = [&](const std::vector<rundgang::Feld>& l) {
        for (const auto& y : l) {
          if (!bearbeitbar(y)) continue;
          const std::string k = feldSchluessel(y, gezaehlt);
          if (x || y.name != x0.name || (y.art == "checkbox" && y.wert != x0.wert)) continue;
          if (y.art != "checkbox" && y.art != "radio" && gemacht.count(k)) continue;
          x = y, schluessel = k;
        }
      };
      suche(f->felder);
      suche(f->ungewaehlt);
      if (!x || !gemacht.insert(schluessel).second) continue;
      if (x->art == "checkbox") {
        const bool an = formZustand(*f)[schluessel] == "an";
        versuch(schluessel, an ? "aus" : "an", an ? "abgehakt" : "angehakt");
        continue;
      }
      if (x->art == "radio") {
        if (x0.wert != x->wert) versuch(schluessel, x0.wert, "gewählt");
        continue;
      }
      if (x->art == "select") {
        for (const auto& o : x->optionen)
          if (o != x->wert && !o.empty()) {
            versuch(schluessel, o, "gewählt");
            break;
          }
        if (std::find(x->optionen.begin(), x->optionen.end(), "") != x->optionen.end() && !x->wert.empty())
          versuch(schluessel, "", "geleert");
        continue;
      }
      if (const auto w = andererWert(*x, g.tabelle)) versuch(schluessel, *w, x->wert.empty() ? "gesetzt" : "geändert");
      versuch(schluessel, "", "geleert");
    }
    // together: the form as first read, every field at once
    {
      const Antwort a = senden(s.chef, anfang, pfad);
      ++posts;
      const std::string text = join(testbasis::flashes(s.chef), "; ");
      if (a.status == 303 && text.find("error: ") == std::string::npos && a.location().find("error=") == std::string::npos) {
        const auto neu = lesen();
        if (neu)
          for (const auto& [k, v] : formZustand(anfang)) {
            const auto ist = formZustand(*neu);
            const auto it = ist.find(k);
            const std::string name = k.substr(0, k.find_first_of("#="));
            if (it != ist.end() && gleicherWert(it->second, v)) continue;
            if (ausnahmen.count(g.muster + " " + (name.starts_with("☐") ? name.substr(3) : name))) continue;
            befunde += "\n" + g.muster + " zusammen: " + k + " zeigt «" + (it == ist.end() ? "(fehlt)" : it->second) +
                       "» statt «" + v + "»";
          }
      } else {
        befunde += "\n" + g.muster + " zusammen: " + std::to_string(a.status) + " " + text;
      }
    }
  }
  EXPECT_TRUE(befunde.empty()) << befunde;
  std::string veraltet;
  for (const auto& [e, grund] : ausnahmen)
    if (!genutzt.count(e)) veraltet += "\n" + e;
  EXPECT_TRUE(veraltet.empty()) << "Ausnahmen, die kein Feld mehr braucht:" << veraltet;
  EXPECT_GE(gespeichert, 100u) << posts;
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Unveraendert, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web::unveraendert
