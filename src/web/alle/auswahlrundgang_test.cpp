// Walks every page of the route table as a user restricted to business A,
// with records of business B in every table a picker draws from, on both
// engines: no option list (select, datalist, live search, a page's JSON)
// offers a row he may not pick, every field that names a record is one
// whose table the declarations give, and every form sent back with B's ids
// in those fields is refused with the reason, nothing changed. The pages,
// their fields and the tables come from the route table, the pages
// themselves and the declarations, so the walk grows with every picker.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "betriebe/stamm/datensatz_betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "common/strings.h"
#include "dbschema/dbschema.h"
#include "pdfreader/pdfreader_testbasis.h"
#include "schema/archive.h"
#include "schema/datenarten.h"
#include "web/alle/rundgang_testbasis.h"
#include "finance/accounts.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/routen.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using rundgang::markeAb;
using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;

// The fields whose whole-number options are values, not records.
const std::map<std::string, const char*> kWerte = {
    {"year", "a year"},
    {"month", "a month"},
    {"month_from", "a month"},
    {"month_to", "a month"},
    {"through_month", "a month"},
    {"quarter", "a quarter"},
    {"per_page", "rows per page"},
    {"tax_rate", "a rate in percent"},
    {"vat_rate", "a rate in percent"},
    {"manual_tax_rate", "a rate in percent"},
    {"disposal_vat_rate", "a rate in percent"},
    {"wochentag", "a day of the week"},
    {"tage", "a number of days"},
    {"tag", "a day of the month"},
    {"interval_months", "a number of months"},
    {"skont_len", "a number of days"},
    {"warranty_years", "a number of years"},
    {"small_business_scheme", "a switch"},
    {"rueckblick", "a number of months"},
    {"eigener_preis", "a switch"},
    {"auto_renew", "a switch"},
    {"active", "a switch"},
    {"is_active", "a switch"},
};

// The datalists whose options carry a record's id for an input without a
// name (the page's script copies the id): the table of that id.
const std::map<std::string, std::string> kDatenlisten = {
    {"k-projekte", "erp_projects"},
};

bool ganzzahl(const std::string& s) {
  return !s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A picker of a page: the field it fills, where that field is sent, and the
// record ids it offers.
struct Auswahl {
  std::string quelle;  // "select", "hidden", "datalist", "suche"
  std::string name, ziel;
  std::vector<std::string> werte;
  std::map<std::string, std::string> suche;  // the live search's parameters
};

std::string ohneAnfrage(const std::string& pfad) { return pfad.substr(0, pfad.find_first_of("?#")); }

// Every select, hidden record field, datalist with ids and live search of
// the page; script and template content is no part of it.
std::vector<Auswahl> auswahlen(const std::string& html, const std::string& seite) {
  std::vector<Auswahl> out;
  std::map<std::string, std::string> listenFeld;  // datalist id -> the input's name
  std::string ziel = seite;
  size_t suche = std::string::npos;  // the live search whose id field is to come
  size_t sucheBis = 0;
  for (size_t i = 0; (i = html.find('<', i)) != std::string::npos;) {
    rundgang::Marke m = markeAb(html, i);
    if (m.name == "script" || m.name == "template" || m.name == "style") {
      const size_t e = html.find("</" + m.name, m.ende);
      i = e == std::string::npos ? html.size() : e + 1;
      continue;
    }
    i = m.ende;
    if (m.name == "form") {
      ziel = m.attr.count("action") && !m.attr["action"].empty() ? m.attr["action"] : seite;
      continue;
    }
    if (m.name == "/form") {
      ziel = seite;
      continue;
    }
    if (m.attr.count("data-search-type")) {
      Auswahl a{"suche", "", ziel, {}, {{"type", m.attr["data-search-type"]}}};
      for (const auto& [k, v] : m.attr)
        if (k.starts_with("data-") && k != "data-search-type" && k != "data-debounce") {
          std::string p = k.substr(5);
          std::replace(p.begin(), p.end(), '-', '_');
          a.suche[p] = v;
        }
      out.push_back(std::move(a));
      suche = out.size() - 1;
      // its id field stands inside it
      sucheBis = html.find("</" + m.name, i);
      continue;
    }
    if (m.name == "input" && m.attr.count("list") && m.attr.count("name")) listenFeld[m.attr["list"]] = m.attr["name"];
    if (m.name == "input" && toLower(m.attr["type"]) == "hidden" && m.attr.count("name")) {
      // the id field of the live search before it
      if (suche != std::string::npos && out[suche].name.empty() && i < sucheBis) out[suche].name = m.attr["name"];
      out.push_back({"hidden", m.attr["name"], ziel, {m.attr["value"]}, {}});
      continue;
    }
    if (m.name == "select" && m.attr.count("name")) {
      Auswahl a{"select", m.attr["name"], m.attr.count("form") ? seite : ziel, {}, {}};
      const size_t e = html.find("</select", i);
      for (size_t k = i; (k = html.find("<option", k)) != std::string::npos && k < e;) {
        rundgang::Marke o = markeAb(html, k);
        a.werte.push_back(o.attr.count("value") ? o.attr["value"] : "");
        k = o.ende;
      }
      out.push_back(std::move(a));
      i = e;
      continue;
    }
    if (m.name == "datalist") {
      Auswahl a{"datalist", m.attr["id"], ziel, {}, {}};
      const size_t e = html.find("</datalist", i);
      for (size_t k = i; (k = html.find("<option", k)) != std::string::npos && k < e;) {
        rundgang::Marke o = markeAb(html, k);
        if (o.attr.count("data-id")) a.werte.push_back(o.attr["data-id"]);
        k = o.ende;
      }
      out.push_back(std::move(a));
      i = e;
    }
  }
  for (auto& a : out)
    if (a.quelle == "datalist") {
      if (auto f = listenFeld.find(a.name); f != listenFeld.end()) a.name = f->second;
    }
  return out;
}

struct AuswahlStand : testbasis::Umgebung {
  int64_t a = 0, b = 0, nurB = 0;
  Browser alice{*this};
  std::map<std::string, int64_t> eigene;  // a record of A for every kind a route names
  // every row of each table whose picks are limited that alice may not pick
  std::map<std::string, std::vector<int64_t>> fremde;

  explicit AuswahlStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_auswahlrundgang");
    a = betrieb("Alpha GmbH");
    b = betrieb("Beta GmbH");
    betriebe::SetUserBetriebIDs(db, benutzer("alice", R"({"*":true})"), {a});
    EXPECT_EQ(alice.anmelden("alice").status, 303);
    for (const auto& r : srv->RoutenInfo)
      if (!r.zugang.datensatz.empty() && !eigene.count(r.zugang.datensatz)) {
        eigene[r.zugang.datensatz] = rundgang::datensatzAnlegen(*this, r.zugang.datensatz, a);
        rundgang::datensatzAnlegen(*this, r.zugang.datensatz, b);
      }
    auto neu = [&](const std::string& sql, const db::Params& p) { return db.exec(sql, p).lastInsertId; };
    // The money of both: a bank account each, B's ledger account kept for
    // B, an employee of no business (only for users without restriction).
    for (int64_t betrieb : {a, b}) {
      const std::string n = std::to_string(betrieb);
      const int64_t sachkonto = neu("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
                                    "(?, ?, 'asset')",
                                    {"18" + n + "0", "Bank " + n});
      const int64_t bank = neu("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                               "VALUES (?, ?, 'Walk', ?)",
                               {"Bank " + n, "DE0" + n + "120300000000202051", sachkonto});
      db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ? WHERE `id` = ?", {bank, betrieb});
      const int64_t aufwand = neu("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
                                  "(?, ?, 'expense')",
                                  {"49" + n + "0", "Aufwand " + n});
      db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)", {betrieb, aufwand});
    }
    neu("INSERT INTO `employees` (`name`) VALUES ('Walk ohne Betrieb')", {});
    // an account a user of B made for B alone
    nurB = neu("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
               "('4999', 'Nur Beta Walk', 'expense')",
               {});
    db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)", {b, nurB});
    const betriebe::BetriebFreigabe nurA = betriebe::BetriebFreigabe::Nur({a});
    const auto struktur = dbschema::FromJSON(schema::referenzStruktur());
    for (const auto& t : schema::Tabellenarten())
      if (schema::AuswahlBeschraenkt(t) && t.tabelle != "betriebe" && struktur.at(std::string(t.tabelle)).Col("id"))
        fremde[std::string(t.tabelle)] = betriebe::NichtWaehlbare(db, t.tabelle, nurA);
    fremde["betriebe"] = {b};
  }

  bool fremd(const std::string& tabelle, int64_t id) const {
    auto it = fremde.find(tabelle);
    return it != fremde.end() && std::binary_search(it->second.begin(), it->second.end(), id);
  }
};

class Auswahlrundgang : public AufBeidenDatenbanken<AuswahlStand> {};

// The pages a restricted user opens: every GET route with A's record for
// the kind it names, a page that leads on walked where it leads; files are
// no pages.
template <class Seite>
void seitenAbgehen(AuswahlStand& s, Browser& wer, Seite&& seite) {
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "GET" || r.zugang.art == Zugang::Offen) continue;
    const std::string letztes = r.pattern.substr(r.pattern.rfind('/') + 1);
    if (letztes.find('.') != std::string::npos || r.pattern.find("pdf") != std::string::npos) continue;
    std::map<std::string, std::string> werte;
    if (!r.zugang.datensatz.empty()) werte[r.zugang.datensatzParam] = std::to_string(s.eigene.at(r.zugang.datensatz));
    std::string pfad = rundgang::pfadMit(r.pattern, werte, "1");
    Antwort a = wer.get(pfad);
    if (a.status == 303 && a.location().starts_with("/")) {
      pfad = a.location().substr(0, a.location().find('#'));
      a = wer.get(pfad);
    }
    testbasis::flashes(wer);
    if (a.status == 200) seite(pfad, a);
  }
}

template <class Seite>
void seitenAbgehen(AuswahlStand& s, Seite&& seite) {
  seitenAbgehen(s, s.alice, std::forward<Seite>(seite));
}

// The record ids of a JSON answer under keys that name a record's table.
void jsonIDs(const boost::json::value& v, const std::string& ziel,
             std::vector<std::pair<std::string, int64_t>>& out) {
  if (v.is_array())
    for (const auto& x : v.as_array()) jsonIDs(x, ziel, out);
  if (!v.is_object()) return;
  for (const auto& [k, x] : v.as_object()) {
    if (x.is_int64() && x.as_int64() > 0) {
      const std::string key(k);
      const Feldverweis f = feldTabelle(key, ziel);
      if (!f.tabelle.empty()) out.emplace_back(f.tabelle, x.as_int64());
    }
    jsonIDs(x, ziel, out);
  }
}

TEST_P(Auswahlrundgang, JedeAuswahlNurWasDerBenutzerWaehlenDarf) {
  AuswahlStand& s = stand();
  std::set<std::string> gesehen, tabellen;
  std::map<std::string, std::map<std::string, std::string>> suchen;  // type+params -> params, with the id field
  size_t seiten = 0, felder = 0;
  auto pruefen = [&](const std::string& wo, const std::string& name, const std::string& ziel,
                     const std::vector<std::string>& werte, bool mussZuordnen) {
    const Feldverweis f = feldTabelle(name, ohneAnfrage(ziel));
    SCOPED_TRACE(wo + " " + name + " -> " + ziel);
    EXPECT_FALSE(f.mehrdeutig) << "der Name des Felds nennt mehrere Tabellen";
    if (f.mehrdeutig) return;
    if (f.tabelle.empty()) {
      EXPECT_FALSE(mussZuordnen) << "ein Feld mit Datensatznummern ohne Tabelle";
      return;
    }
    const schema::Tabellenart* art = schema::TabellenartVon(f.tabelle);
    ASSERT_NE(art, nullptr) << f.tabelle;
    if (!schema::AuswahlBeschraenkt(*art)) return;
    ++felder;
    tabellen.insert(f.tabelle);
    for (const auto& w : werte)
      if (ganzzahl(w)) EXPECT_FALSE(s.fremd(f.tabelle, std::stoll(w))) << "bietet " << f.tabelle << " " << w;
  };
  seitenAbgehen(s, [&](const std::string& pfad, const Antwort& a) {
    const std::string typ = a.header.get("Content-Type");
    if (typ.find("json") != std::string::npos) {
      boost::system::error_code ec;
      const auto v = boost::json::parse(a.body, ec);
      if (ec) return;
      std::vector<std::pair<std::string, int64_t>> ids;
      jsonIDs(v, ohneAnfrage(pfad), ids);
      for (const auto& [tabelle, id] : ids) EXPECT_FALSE(s.fremd(tabelle, id)) << pfad << " nennt " << tabelle << " " << id;
      return;
    }
    if (typ.find("text/html") == std::string::npos) return;
    ++seiten;
    // the data the page hands its scripts
    for (size_t i = 0; (i = a.body.find("<script type=\"application/json\"", i)) != std::string::npos;) {
      const size_t anfang = a.body.find('>', i) + 1, ende = a.body.find("</script", anfang);
      i = ende;
      boost::system::error_code ec;
      const auto v = boost::json::parse(a.body.substr(anfang, ende - anfang), ec);
      if (ec) continue;
      std::vector<std::pair<std::string, int64_t>> ids;
      jsonIDs(v, ohneAnfrage(pfad), ids);
      for (const auto& [tabelle, id] : ids) EXPECT_FALSE(s.fremd(tabelle, id)) << pfad << " nennt " << tabelle << " " << id;
    }
    for (const auto& x : auswahlen(a.body, pfad)) {
      if (x.quelle == "suche") {
        if (x.name.empty()) continue;  // a search of words, no id field
        auto p = x.suche;
        std::string schluessel;
        for (const auto& [k, v] : p) schluessel += k + "=" + v + "&";
        p["_feld"] = x.name;
        p["_ziel"] = x.ziel;
        suchen.emplace(schluessel + x.name, p);
        continue;
      }
      if (!gesehen.insert(x.quelle + " " + x.name + " " + rundgang::ohneNummern(ohneAnfrage(x.ziel)) + " " +
                          rundgang::ohneNummern(pfad)).second)
        continue;
      // what names records: a select or datalist of whole numbers, and a
      // hidden field named as an id
      const bool zahlen = std::any_of(x.werte.begin(), x.werte.end(), [](const std::string& w) {
        return ganzzahl(w) && w != "0";
      }) && std::all_of(x.werte.begin(), x.werte.end(), [](const std::string& w) {
        return w.empty() || ganzzahl(w) || w == "-1";
      });
      std::string name = x.name;
      if (name.ends_with("[]")) name.resize(name.size() - 2);
      const bool idName = name == "id" || name.ends_with("_id") || name.ends_with("_ids");
      if (x.quelle == "hidden" && !idName && feldTabelle(x.name, ohneAnfrage(x.ziel)).tabelle.empty()) continue;
      if (x.quelle == "datalist" && !x.werte.empty() && kDatenlisten.count(x.name)) {
        const std::string& t = kDatenlisten.at(x.name);
        for (const auto& w : x.werte) EXPECT_FALSE(s.fremd(t, std::stoll(w))) << pfad << " " << x.name << " " << w;
        continue;
      }
      const bool mussZuordnen = (x.quelle == "hidden" && idName && ganzzahl(x.werte.front()) && x.werte.front() != "0") ||
                                (x.quelle != "hidden" && zahlen && !kWerte.count(name));
      pruefen(pfad + " " + x.quelle, x.name, x.ziel, x.werte, mussZuordnen);
    }
  });
  // The live searches with a word that B's records carry too.
  for (auto& [_, p] : suchen) {
    const std::string feld = p["_feld"], ziel = p["_ziel"];
    p.erase("_feld");
    p.erase("_ziel");
    p["q"] = "Walk";
    std::string anfrage;
    for (const auto& [k, v] : p) anfrage += (anfrage.empty() ? "?" : "&") + k + "=" + httpd::queryEscape(v);
    const Antwort a = s.alice.get("/api/search" + anfrage);
    SCOPED_TRACE("/api/search" + anfrage + " für " + feld);
    if (a.status != 200) continue;
    std::vector<std::string> ids;
    const boost::json::value treffer = boost::json::parse(a.body);
    for (const auto& t : treffer.at("results").as_array())
      if (const auto* id = t.as_object().if_contains("id"); id && id->is_int64())
        ids.push_back(std::to_string(id->as_int64()));
    pruefen("Suche", feld, ziel, ids, !ids.empty());
  }
  // Every table a picker draws from had rows of B to offer (else the walk
  // shows nothing), and the walk reached the pages.
  for (const auto& t : tabellen) EXPECT_FALSE(s.fremde[t].empty()) << "kein Datensatz zum Prüfen in " << t;
  EXPECT_GT(seiten, 200u);
  EXPECT_GT(felder, 50u);
  EXPECT_GT(tabellen.size(), 10u);
}

// Working on A, an account kept for B is A's to pick and to read on no
// page, whoever works: the user of A alone, a user of A and B, and the
// administrator without restriction. Only the chart's own pages, where
// accounts are administered for every business, and the trial balance over
// all the businesses a reader reaches list it for the latter two. The
// pickers and pages come from the route table.
TEST_P(Auswahlrundgang, KontenDesAnderenBetriebsNurDort) {
  AuswahlStand& s = stand();
  const int64_t beide = s.benutzer("carla", R"({"*":true})");
  betriebe::SetUserBetriebIDs(s.db, beide, {s.a, s.b});
  Browser carla(s), chef(s);
  s.benutzer("chef", R"({"*":true})");
  ASSERT_EQ(carla.anmelden("carla").status, 303);
  ASSERT_EQ(chef.anmelden("chef").status, 303);
  const auto fremd = finance::KontenAndererBetriebe(s.db, {s.a});
  ASSERT_TRUE(fremd.count(s.nurB));
  for (auto [wer, name] : {std::pair<Browser*, const char*>{&s.alice, "alice"}, {&carla, "carla"}, {&chef, "chef"}}) {
    wer->cookies[kBetriebCookie] = std::to_string(s.a);
    size_t seiten = 0, konten = 0;
    seitenAbgehen(s, *wer, [&](const std::string& pfad, const Antwort& a) {
      if (a.header.get("Content-Type").find("text/html") == std::string::npos) return;
      SCOPED_TRACE(std::string(name) + " GET " + pfad);
      ++seiten;
      // (the trial balance counts every business the reader reaches: B's
      // too for the other two)
      // (nor do the forms that choose their business among the user's: a
      // PayPal account, a rule of the bank import, a statement's lines, also
      // where the payments page shows them)
      const bool kontenplan = pfad.starts_with("/finance/accounts") || pfad.starts_with("/finance/reports/balances") ||
                              pfad.starts_with("/finance/paypal/accounts") ||
                              pfad.starts_with("/finance/recurring-rules") || pfad.starts_with("/finance/bank-import") ||
                              pfad.starts_with("/betriebe/payments");
      if (!kontenplan || wer == &s.alice)
        EXPECT_EQ(a.body.find("Nur Beta Walk"), std::string::npos) << "zeigt das Konto von B";
      if (kontenplan && wer != &s.alice) return;
      for (const auto& x : auswahlen(a.body, pfad)) {
        if (x.quelle == "hidden" || feldTabelle(x.name, ohneAnfrage(x.ziel)).tabelle != "chart_of_accounts") continue;
        ++konten;
        for (const auto& w : x.werte)
          if (ganzzahl(w)) EXPECT_FALSE(fremd.count(std::stoll(w))) << x.name << " bietet Konto " << w;
      }
    });
    EXPECT_GT(seiten, 200u) << name;
    EXPECT_GT(konten, 20u) << name;
  }
  // B's own users are offered it on B's work.
  carla.cookies[kBetriebCookie] = std::to_string(s.b);
  EXPECT_NE(carla.get("/finance/bookings/new").body.find("Nur Beta Walk"), std::string::npos);
}

// The form sent back as the page filled it, the fields named: a browser's
// post with the token and the page it came from, or a get.
Antwort senden(Browser& b, const rundgang::Formular& f, const std::string& seite,
               const std::vector<std::pair<std::string, std::string>>& felder) {
  if (f.methode == "get") {
    std::string anfrage = testbasis::formular(felder);
    return b.get(ohneAnfrage(f.action) + (anfrage.empty() ? "" : "?" + anfrage));
  }
  const std::string token = b.cookies[auth::kCSRFCookie];
  const std::string herkunft = "http://127.0.0.1" + seite;
  if (!f.mehrteilig)
    return b.anfrage("POST", f.action, "csrf_token=" + httpd::queryEscape(token) + "&" + testbasis::formular(felder),
                     {{"Referer", herkunft}});
  // a file in every file field: a PDF of one empty page
  static const std::string pdf = pdfreader::testbasis::pdfAus(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"});
  std::vector<std::tuple<std::string, std::string, std::string>> dateien;
  for (const auto& d : f.dateien) dateien.emplace_back(d, "walk.pdf", pdf);
  return b.anfrage("POST", f.action, testbasis::mehrteiligerKoerper(token, felder, dateien),
                   {{"Content-Type", std::string("multipart/form-data; boundary=") + testbasis::kGrenze},
                    {"Referer", herkunft}});
}

// Every form of the pages sent back with another business's record in a
// field that names one, its check boxes among them, is refused before
// anything is stored: each such field on its own, the others as the page
// filled them, so that no refused field covers another that passes.
TEST_P(Auswahlrundgang, FremdeNummerInEinemFeldWirdAbgewiesen) {
  AuswahlStand& s = stand();
  const rundgang::Zeilenbestand bestand(s.db, true);
  std::set<std::string> gesehen, tabellen;
  size_t formulare = 0, posts = 0;
  seitenAbgehen(s, [&](const std::string& pfad, const Antwort& a) {
    if (a.header.get("Content-Type").find("text/html") == std::string::npos) return;
    for (const auto& f : rundgang::formulare(a.body, pfad, true)) {
      if (!f.action.starts_with("/")) continue;
      if (!gesehen.insert(f.methode + " " + rundgang::ohneNummern(ohneAnfrage(f.action))).second) continue;
      std::vector<std::pair<std::string, std::string>> felder;
      // (position in felder, or npos for a check box to tick; name; foreign id)
      struct Fremd {
        size_t pos;
        std::string name, wert;
      };
      std::vector<Fremd> fremde;
      auto fremdeID = [&](const std::string& tabelle) -> std::string {
        auto it = s.fremde.find(tabelle);
        if (tabelle.empty() || it == s.fremde.end() || it->second.empty()) return "";
        tabellen.insert(tabelle);
        return std::to_string(it->second.front());
      };
      for (const auto& x : f.felder) {
        if (x.name == "csrf_token") continue;
        if (const std::string id = fremdeID(feldTabelle(x.name, ohneAnfrage(f.action)).tabelle); !id.empty())
          fremde.push_back({felder.size(), x.name, id});
        felder.emplace_back(x.name, x.art == "password" ? std::string("alice-Passwort1") : x.wert);
      }
      // each check box the user could tick, ticked with the other
      // business's record; one labelled with his business's name binds to
      // businesses whatever its name (an account's "Verwendung in Betrieben")
      for (const auto& x : f.ungewaehlt) {
        const bool betrieb = x.wert == std::to_string(s.a) && trim(x.label) == "Alpha GmbH";
        if (const std::string id = fremdeID(betrieb ? "betriebe" : feldTabelle(x.name, ohneAnfrage(f.action)).tabelle);
            !id.empty())
          fremde.push_back({std::string::npos, x.name, id});
      }
      if (fremde.empty()) continue;
      ++formulare;
      for (const auto& x : fremde) {
        SCOPED_TRACE(pfad + ": " + f.methode + " " + f.action + " mit fremdem " + x.name + "=" + x.wert);
        auto gesendet = felder;
        if (x.pos == std::string::npos) gesendet.emplace_back(x.name, x.wert);
        else gesendet[x.pos].second = x.wert;
        const auto vorher = bestand.stand(s.db);
        const Antwort antwort = senden(s.alice, f, pfad, gesendet);
        ++posts;
        EXPECT_EQ(antwort.status, 403) << antwort.body.substr(0, 300);
        EXPECT_EQ(antwort.body, "Keine Berechtigung für diesen Betrieb.\n");
        EXPECT_EQ(bestand.stand(s.db), vorher) << "gespeichert";
        testbasis::flashes(s.alice);
      }
    }
  });
  // The walk reached the forms and the tables (it would pass on none).
  EXPECT_GT(formulare, 80u);
  EXPECT_GT(posts, formulare);
  EXPECT_GT(tabellen.size(), 15u);
}

// The post route a form's address names, by the patterns of the route
// table ("{…}" one segment); none when no route takes it.
const RouteInfo* postRoute(const Server& srv, const std::string& ziel) {
  const auto teile = [](std::string_view p) {
    std::vector<std::string> out;
    for (size_t i = 0; i < p.size();) {
      const size_t e = p.find('/', i + 1);
      std::string t(p.substr(i + 1, e == std::string_view::npos ? std::string_view::npos : e - i - 1));
      if (!t.empty()) out.push_back(t);
      if (e == std::string_view::npos) break;
      i = e;
    }
    return out;
  };
  const auto z = teile(ohneAnfrage(ziel));
  for (const auto& r : srv.RoutenInfo) {
    if (r.method != "POST") continue;
    const auto m = teile(r.pattern);
    if (m.size() != z.size()) continue;
    bool passt = true;
    for (size_t i = 0; passt && i < m.size(); ++i) passt = m[i] == z[i] || m[i].front() == '{';
    if (passt) return &r;
  }
  return nullptr;
}

// The forms a restricted administrator is shown but may never send (an
// installation-wide setting: fiscal years, a new cost centre, the schedule,
// the document categories, the settings) stand disabled under the reason;
// every other form is left as it is. The routes come from the route table.
TEST_P(Auswahlrundgang, FormulareNurFuerAlleBetriebeStehenGesperrt) {
  AuswahlStand& s = stand();
  std::set<std::string> gesperrt, ziele;
  size_t frei = 0;
  seitenAbgehen(s, [&](const std::string& pfad, const Antwort& a) {
    if (a.header.get("Content-Type").find("text/html") == std::string::npos) return;
    const std::string& html = a.body;
    for (size_t i = html.find("<form"); i != std::string::npos; i = html.find("<form", i + 1)) {
      const rundgang::Marke m = markeAb(html, i);
      if (toLower(m.attr.count("method") ? m.attr.at("method") : std::string()) != "post") continue;
      const std::string ziel = m.attr.count("action") && !m.attr.at("action").empty() ? m.attr.at("action") : pfad;
      const RouteInfo* route = ziel.starts_with("/") ? postRoute(*s.srv, ziel) : nullptr;
      if (!route) continue;
      const std::string inhalt = html.substr(m.ende, html.find("</form>", m.ende) - m.ende);
      const std::string grund = !route->zugang.nurUnbeschraenktText.empty() ? route->zugang.nurUnbeschraenktText
                                : !route->zugang.einrichtungTabelle.empty()
                                    ? std::string(schema::kEinrichtungNurUnbeschraenkt)
                                    : std::string();
      SCOPED_TRACE(pfad + ": " + ziel);
      const bool markiert = inhalt.find("data-kh-nur-unbeschraenkt>") != std::string::npos &&
                            inhalt.find("<fieldset disabled>") != std::string::npos;
      if (grund.empty()) {
        EXPECT_FALSE(markiert);
        ++frei;
        continue;
      }
      EXPECT_TRUE(markiert) << inhalt.substr(0, 300);
      EXPECT_NE(inhalt.find(grund), std::string::npos) << inhalt.substr(0, 300);
      gesperrt.insert(route->pattern);
    }
  });
  for (const char* z : {"/finance/fiscal-years", "/costcenters/new", "/system/zeitplan", "/documents/categories"})
    EXPECT_TRUE(gesperrt.count(z)) << z;
  EXPECT_TRUE(std::any_of(gesperrt.begin(), gesperrt.end(), [](const std::string& p) { return p.starts_with("/settings"); }));
  EXPECT_GT(frei, 100u);
}

// The tables of business-owned records whose business a form could leave
// empty: their own business column may be NULL or 0, by the installation's
// reference structure.
std::vector<std::string> betriebOffenTabellen() {
  std::vector<std::string> out;
  const auto struktur = dbschema::FromJSON(schema::referenzStruktur());
  for (const auto& t : schema::Tabellenarten()) {
    if (t.art != schema::Datenart::Betrieb || t.betriebSpalte != "betrieb_id") continue;
    const dbschema::Table& tabelle = struktur.at(std::string(t.tabelle));
    const dbschema::Column* c = tabelle.Col("betrieb_id");
    // (the sums the program keeps per business have no rows of their own)
    if (c && tabelle.Col("id") && (!c->NotNull || (c->HasDflt && c->Default == "0"))) out.emplace_back(t.tabelle);
  }
  return out;
}

// What a user types into a field the page left empty, by its kind and name.
std::string eingabeFuer(const rundgang::Feld& x) {
  const std::string n = toLower(x.name);
  auto hat = [&](std::initializer_list<const char*> teile) {
    return std::any_of(teile.begin(), teile.end(), [&](const char* t) { return n.find(t) != std::string::npos; });
  };
  if (x.art == "time" || hat({"time", "zeit", "uhr"}))
    return hat({"from", "start", "von", "beginn"}) ? "08:00" : "17:00";
  if (x.art == "date" || hat({"date", "datum", "valid_from", "_from", "_to", "_at"})) return "2026-01-05";
  if (x.art == "email" || hat({"email", "mail"})) return "walk@example.org";
  if (hat({"iban"})) return "DE89370400440532013000";
  if (hat({"country", "land"})) return "DE";
  if (x.art == "number" || x.eingabeart == "decimal" || x.eingabeart == "numeric" ||
      hat({"amount", "price", "preis", "rate", "quantity", "menge", "betrag", "cost", "kosten", "kaution", "deposit",
           "hours", "hourly", "stunden", "lohn", "_kg", "weight", "km", "distance", "discount", "rabatt", "pct",
           "percent", "value", "net", "gross", "total", "fee", "number", "nummer", "year", "jahr", "days", "tage",
           "stock", "bestand", "pause", "break", "minutes", "limit", "boden", "salary", "gehalt", "budget"}))
    return "1";
  if (x.art == "url" || hat({"url"})) return "https://walk.example";
  if (x.art == "color") return "#112233";
  return "Walk neu";
}

// Every form of the pages that creates a record, filled as a user would
// fill it but with every business field left empty: what a restricted user
// creates in a table whose business column may stay empty belongs to one of
// his businesses.
TEST_P(Auswahlrundgang, NeuesGehoertEinemSeinerBetriebe) {
  AuswahlStand& s = stand();
  const auto tabellen = betriebOffenTabellen();
  std::map<std::string, int64_t> bisher;
  for (const auto& t : tabellen) bisher[t] = testutil::zahl(s.db, "SELECT COALESCE(MAX(`id`), 0) FROM `" + t + "`");
  std::set<std::string> gesehen;
  size_t formulare = 0;
  seitenAbgehen(s, [&](const std::string& pfad, const Antwort& a) {
    if (a.header.get("Content-Type").find("text/html") == std::string::npos) return;
    for (const auto& f : rundgang::formulare(a.body, pfad)) {
      const std::string ziel = ohneAnfrage(f.action);
      const std::string letztes = ziel.substr(ziel.rfind('/') + 1);
      static const std::set<std::string> anlegen = {"new",     "save",   "create",     "add",
                                                    "neu",     "anlegen", "upload",     "als-vorlage"};
      if (!ziel.starts_with("/") || !anlegen.count(letztes)) continue;
      if (!gesehen.insert(rundgang::ohneNummern(ziel)).second) continue;
      std::vector<std::pair<std::string, std::string>> felder;
      // the form's own date, so that an end is not before its start
      std::string datum;
      for (const auto& x : f.felder)
        if (x.art == "date" && !x.wert.empty() && datum.empty()) datum = x.wert;
      // two pickers of one table name two rows (debit and credit account)
      std::set<std::string> gewaehlt;
      for (const auto& x : f.felder) {
        if (x.name == "csrf_token") continue;
        if (feldTabelle(x.name, ziel).tabelle == "betriebe") {
          felder.emplace_back(x.name, "");
          continue;
        }
        std::string wert = x.wert;
        if (x.art == "select" && (wert.empty() || gewaehlt.count(wert)))
          for (const auto& o : x.optionen)
            if (!o.empty() && !gewaehlt.count(o)) {
              wert = o;
              break;
            }
        if (x.art == "hidden" && wert.empty()) {
          // an id the page's script would set: one of the rows she may pick
          // (not the record a save form changes: that stays new)
          const Feldverweis v = feldTabelle(x.name, ziel);
          const std::string t = v.aendert ? std::string() : v.tabelle;
          if (!t.empty())
            for (int64_t id : betriebe::NutzbareIDs(s.db, t, betriebe::BetriebFreigabe::Nur({s.a})))
              if (!gewaehlt.count(std::to_string(id))) {
                wert = std::to_string(id);
                break;
              }
        }
        if ((x.art == "select" || x.art == "hidden") && !wert.empty()) gewaehlt.insert(wert);
        // a time the page proposes from the clock (now and an hour later)
        // may cross midnight: the walk takes a fixed day's hours
        // (a time input, or the hidden field a page's clock dial fills)
        if (x.art == "time" || (x.art == "hidden" && toLower(x.name).starts_with("time_"))) wert = eingabeFuer(x);
        if (wert.empty() && x.art != "select" && x.art != "hidden" && x.art != "checkbox" && x.art != "radio")
          wert = x.art == "password" ? std::string("alice-Passwort1") : eingabeFuer(x);
        if (x.wert.empty() && !datum.empty() && wert == "2026-01-05") wert = datum;
        felder.emplace_back(x.name, wert);
      }
      ++formulare;
      SCOPED_TRACE(pfad + " -> " + f.action);
      const Antwort antwort = senden(s.alice, f, pfad, felder);
      EXPECT_LT(antwort.status, 500) << antwort.body.substr(0, 300);
      testbasis::flashes(s.alice);
    }
  });
  // The new rows, table by table: each of A.
  std::set<std::string> angelegt;
  for (const auto& t : tabellen) {
    for (const auto& row : s.db.query("SELECT `id`, `betrieb_id` FROM `" + t + "` WHERE `id` > ?", {bisher[t]})) {
      angelegt.insert(t);
      EXPECT_EQ(row.opt<int64_t>(1).value_or(0), s.a) << t << " " << row.get<int64_t>(0) << " ohne ihren Betrieb";
    }
  }
  // Each such table got a record through a form of the walk (it would pass
  // on none), but for those no form of a page creates, named with where
  // their business comes from.
  const std::map<std::string, const char*> ohneFormular = {
      {"asset_depreciations", "written by the depreciation run, with its asset's business"},
      {"bank_import_rules", "learned from a booked statement line with the booking's business, or read from a rules "
                            "file, where a rule for all businesses becomes one of the user's"},
      {"customer_sepa_mandates", "a restricted user's mandate for all businesses is refused with its own sentence, "
                                 "and his form offers his businesses only"},
      {"mail_auto_attachments", "the rule of the current business, \"für alle Betriebe\" refused to a restricted "
                                "user with its own sentence; its form opens from a link"},
  };
  for (const auto& t : tabellen)
    EXPECT_TRUE(angelegt.count(t) || ohneFormular.count(t)) << "kein Formular der Seiten legte an: " << t;
  EXPECT_GT(formulare, 40u);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Datenbanken, Auswahlrundgang, ::testing::Bool(), testbasis::datenbankName);

}  // namespace kh::web
