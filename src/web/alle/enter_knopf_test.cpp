// Enter in a field of a post form moves to the next field; only a form that
// declares its default a harmless save (data-enter-speichert, read by the
// shared page script) is sent by it, through its default button: the first
// submit button in tree order whose form it is, a button outside the form
// with form="…" included. Whether a form may carry that mark is not told by
// the words on its button but by what its target does: the walk opens every
// page of the router with a record of each kind it names and sends each
// marked form as the page filled it, with its default button, as Enter
// would. Nothing may be numbered, booked, paid, dunned, sent, cancelled or
// deleted by it. The templates' marked forms must all have been met there,
// so that no mark escapes the walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/strings.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/alle/vorlagen_marken.h"
#include "web/routen.h"
#include "web/web_testbasis.h"

// Its own namespace: the area's tests are compiled together.
namespace kh::web::enterknopf {
namespace {

namespace fs = std::filesystem;
using rundgang::Datenbestand;
using rundgang::Formular;
using testbasis::Antwort;

constexpr const char* kMarke = "data-enter-speichert";

// The default button of each post form of a page, in the order of
// rundgang::formulare: its name and value (sent along) and its formaction.
struct Standardknopf {
  std::string name, wert, formaction, text;
  bool gefunden = false;
};

std::vector<Standardknopf> standardknoepfe(const std::string& html) {
  std::vector<Standardknopf> out;
  std::map<std::string, size_t> nachID;
  // first pass: the post forms and their ids (a button may stand in front)
  for (size_t i = 0; (i = html.find('<', i)) != std::string::npos;) {
    rundgang::Marke m = rundgang::markeAb(html, i);
    if (m.name == "script" || m.name == "template" || m.name == "style") {
      const size_t e = html.find("</" + m.name, m.ende);
      i = e == std::string::npos ? html.size() : e + 1;
      continue;
    }
    i = m.ende;
    if (m.name != "form" || toLower(m.attr["method"]) != "post") continue;
    if (m.attr.count("id")) nachID.emplace(m.attr["id"], out.size());
    out.emplace_back();
  }
  std::optional<size_t> offen;
  size_t naechstes = 0;
  for (size_t i = 0; (i = html.find('<', i)) != std::string::npos;) {
    rundgang::Marke m = rundgang::markeAb(html, i);
    if (m.name == "script" || m.name == "template" || m.name == "style") {
      const size_t e = html.find("</" + m.name, m.ende);
      i = e == std::string::npos ? html.size() : e + 1;
      continue;
    }
    const size_t nach = m.ende;
    i = m.ende;
    if (m.name == "form") {
      if (toLower(m.attr["method"]) == "post") offen = naechstes++;
      else offen.reset();
      continue;
    }
    if (m.name == "/form") {
      offen.reset();
      continue;
    }
    const std::string typ = toLower(m.attr["type"]);
    const bool knopf = (m.name == "button" && (typ.empty() || typ == "submit")) ||
                       (m.name == "input" && (typ == "submit" || typ == "image"));
    if (!knopf || m.attr.count("disabled")) continue;
    std::optional<size_t> ziel = offen;
    if (m.attr.count("form")) {
      const auto it = nachID.find(m.attr["form"]);
      ziel = it == nachID.end() ? std::nullopt : std::optional<size_t>(it->second);
    }
    if (!ziel || out[*ziel].gefunden) continue;
    Standardknopf& k = out[*ziel];
    k.gefunden = true;
    k.name = m.attr["name"];
    k.wert = m.attr["value"];
    k.formaction = m.attr["formaction"];
    k.text = m.name == "button" ? rundgang::nurText(html.substr(nach, html.find("</button", nach) - nach)) : k.wert;
  }
  return out;
}

// The form with every choice it offers taken: each check box ticked, each
// radio group at its last button, each list at its last entry that is no
// "none" ("" or "0"), each required field and each day filled.
Formular allesGewaehlt(const Formular& f) {
  Formular out = f;
  for (const auto& x : f.ungewaehlt) out.felder.push_back(x);
  std::map<std::string, std::string> letzter;
  for (const auto& k : f.andereKnoepfe) letzter[k.name] = k.wert;
  std::set<std::string> gesetzt;
  for (auto& x : out.felder) {
    if (x.art == "radio" && letzter.count(x.name)) {
      x.wert = letzter[x.name];
      gesetzt.insert(x.name);
    }
    // a required field the page left empty filled as a user fills it
    // before pressing Enter there
    if (x.art == "date" && trim(x.wert).empty()) x.wert = "2026-06-15";
    if (x.attr.count("required") && trim(x.wert).empty() && x.art != "select") {
      if (x.art == "number" || x.eingabeart == "decimal" || x.eingabeart == "numeric") x.wert = "1200";
      else if (x.art == "email") x.wert = "enter@example.com";
      else if (rundgang::textArt(x.art) || x.art == "textarea") x.wert = "Enter-Probe";
    }
    if (x.art == "select")
      for (auto o = x.optionen.rbegin(); o != x.optionen.rend(); ++o)
        if (!o->empty() && *o != "0") {
          x.wert = *o;
          break;
        }
  }
  // a group none of whose buttons was chosen
  for (const auto& [name, wert] : letzter)
    if (!gesetzt.count(name)) {
      rundgang::Feld feld;
      feld.name = name;
      feld.art = "radio";
      feld.wert = wert;
      out.felder.push_back(std::move(feld));
    }
  return out;
}

// The post as Enter sends it: the fields as the page filled them and the
// default button's name and value; a password field asks for the user's own.
Antwort wieEnter(testbasis::Browser& b, const Formular& f, const Standardknopf& k, const std::string& seite) {
  std::vector<std::pair<std::string, std::string>> post;
  for (const auto& x : f.felder) {
    if (x.name == "csrf_token") continue;
    post.emplace_back(x.name, x.art == "password" ? std::string("chef-Passwort1") : x.wert);
  }
  if (!k.name.empty()) post.emplace_back(k.name, k.wert);
  const std::string ziel = k.formaction.empty() ? f.action : k.formaction;
  const std::string token = b.cookies[auth::kCSRFCookie];
  const std::string herkunft = "http://127.0.0.1" + seite;
  if (!f.mehrteilig)
    return b.anfrage("POST", ziel, "csrf_token=" + httpd::queryEscape(token) + "&" + testbasis::formular(post),
                     {{"Referer", herkunft}});
  return b.anfrage("POST", ziel, testbasis::mehrteiligerKoerper(token, post, {}),
                   {{"Content-Type", std::string("multipart/form-data; boundary=") + testbasis::kGrenze},
                    {"Referer", herkunft}});
}

// What cannot be taken back, table by table: a booking, a payment, a
// dunning, a number drawn.
std::optional<std::string> unumkehrbar(const std::string& tabelle) {
  static const std::set<std::string> ganz = {"bookings", "booking_corrections", "payments", "dunnings",
                                             "number_sequences"};
  if (ganz.count(tabelle)) return std::string("1 = 1");
  return std::nullopt;
}

// The documents by state and lock: one leaving its draft (finalised), sent,
// cancelled or written off moves a figure.
std::string belegZustaende(const db::DB& db) {
  std::string out;
  for (const auto& r : db.query("SELECT `document_type`, `status`, `is_locked`, COUNT(*) FROM `documents` GROUP BY "
                                "`document_type`, `status`, `is_locked` ORDER BY 1, 2, 3"))
    out += r.at(0).asString() + "/" + r.at(1).asString() + "/" + r.at(2).asString() + ":" + r.at(3).asString() + " ";
  return out;
}

// The rows of every table, the first figure of each table's text.
std::vector<long long> zeilen(const Datenbestand& alle, const db::DB& db) {
  std::vector<long long> out;
  for (const auto& t : alle.stand(db)) out.push_back(std::stoll(t.substr(0, t.find(','))));
  return out;
}

struct Stand : rundgang::Demobestand {
  explicit Stand(const testutil::MariaDBServer* mariadb = nullptr) : Demobestand(mariadb, "kh_enterknopf") {}
};

class EnterKnopf : public testbasis::AufBeidenDatenbanken<Stand> {};

// A marked form's action in a template, as a pattern of the addresses the
// pages give it: each branch of an {{if}} … {{else}} … {{end}} is one
// alternative, the template's other expressions stand for anything.
std::regex vorlagenMuster(const std::string& action) {
  std::vector<std::string> zweige(1);
  for (size_t i = 0; i < action.size();) {
    if (action.compare(i, 2, "{{") == 0) {
      const size_t e = action.find("}}", i);
      const std::string aktion = trim(action.substr(i + 2, (e == std::string::npos ? action.size() : e) - i - 2));
      i = e == std::string::npos ? action.size() : e + 2;
      if (aktion == "else" || aktion.starts_with("else ")) zweige.emplace_back();
      else if (!aktion.starts_with("if ") && aktion != "end" && !zweige.back().ends_with(".*")) zweige.back() += ".*";
      continue;
    }
    const char c = action[i++];
    if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos) zweige.back() += '\\';
    zweige.back() += c;
  }
  std::string re;
  for (const auto& z : zweige) re += (re.empty() ? "(" : "|(") + z + ")";
  return std::regex(re);
}

// "template: action" of every marked form in the program's templates.
std::vector<std::pair<std::string, std::string>> markierteVorlagenformulare() {
  std::vector<std::pair<std::string, std::string>> out;
  const fs::path wurzel = testutil::sourceDir() / "src/web/templates";
  for (const auto& e : fs::recursive_directory_iterator(wurzel)) {
    if (!e.is_regular_file() || e.path().extension() != ".html") continue;
    for (const auto& m : vorlagenmarken::marken(testutil::readFile(e.path())))
      if (m.name == "form" && m.attr.count(kMarke)) {
        const auto a = m.attr.find("action");
        out.emplace_back(fs::relative(e.path(), wurzel).string(), a == m.attr.end() ? "" : a->second);
      }
  }
  return out;
}

TEST_P(EnterKnopf, EnterSendetNurWasSpeichert) {
  Stand& s = stand();
  const Datenbestand wache(s.db, true, false, unumkehrbar);
  const Datenbestand alle(s.db, true, false, [](const std::string&) { return std::optional<std::string>("1 = 1"); });
  std::set<std::string> gesehen;       // form address without record numbers
  std::vector<std::string> getroffen;  // the addresses the marked forms posted to
  std::set<std::string> besucht;       // the tabs opened
  size_t gesendet = 0;
  std::vector<std::string> gebuchteBelege;
  for (const auto& row : s.db.query("SELECT MIN(`id`) FROM `documents` WHERE `status` NOT IN ('draft', 'cancelled') "
                                    "GROUP BY `document_type`"))
    gebuchteBelege.push_back(row.at(0).asString());
  ASSERT_GE(gebuchteBelege.size(), 2u);
  // the business page shows the form of a premise's costs beside a premise
  rundgang::datensatzAnlegen(s, "premise", s.betrieb);

  // Every marked form of a page sent as Enter sends it.
  auto formulareSenden = [&](const std::string& adresse, const std::string& html) {
    const auto formulare = rundgang::formulare(html, adresse);
    const auto knoepfe = standardknoepfe(html);
    ASSERT_EQ(formulare.size(), knoepfe.size()) << adresse;
    for (size_t i = 0; i < formulare.size(); ++i) {
      const Formular& f = formulare[i];
      if (!f.attr.count(kMarke)) continue;
      const Standardknopf& k = knoepfe[i];
      const std::string ziel = k.formaction.empty() ? f.action : k.formaction;
      getroffen.push_back(ziel);
      if (!gesehen.insert(rundgang::ohneNummern(ziel) + " " + k.name + "=" + k.wert + " " +
                          std::to_string(f.felder.size() + f.ungewaehlt.size()))
               .second)
        continue;
      SCOPED_TRACE(adresse + " -> " + ziel + " „" + k.text + "“");
      // as the page filled it, with every check box ticked (a line chosen,
      // then Enter in a field), and with every choice the form offers taken
      // as well: the last radio button of each group and the last real
      // entry of each list (an account, a kind of recording), so that a
      // form that books once its choices are made is sent as it books
      std::vector<Formular> varianten = {f};
      if (!f.ungewaehlt.empty()) {
        varianten.push_back(f);
        for (const auto& x : f.ungewaehlt) varianten.back().felder.push_back(x);
      }
      auto werte = [](const Formular& v) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& x : v.felder) out.emplace_back(x.name, x.wert);
        return out;
      };
      if (Formular alles = allesGewaehlt(f); werte(alles) != werte(varianten.back())) varianten.push_back(alles);
      for (const Formular& v : varianten) {
        const auto vorher = wache.stand(s.db);
        const std::string belegeVorher = belegZustaende(s.db);
        const auto zeilenVorher = zeilen(alle, s.db);
        const Antwort a = wieEnter(s.chef, v, k, adresse);
        ++gesendet;
        EXPECT_LT(a.status, 500) << a.body.substr(0, 300);
        const auto nachher = wache.stand(s.db);
        EXPECT_TRUE(nachher == vorher) << "Enter hat gebucht, nummeriert oder abgeschlossen: "
                                       << wache.anders(vorher, nachher);
        EXPECT_EQ(belegZustaende(s.db), belegeVorher) << "Enter hat einen Beleg finalisiert, versandt oder storniert";
        // Rows go only with what the user ticked to remove (a stored
        // password, a logo), which is part of what the form shows; a box that
        // runs an action (a clean-up now) keeps its form unmarked.
        const auto zeilenNachher = zeilen(alle, s.db);
        for (size_t t = 0; &v == &varianten.front() && t < std::min(zeilenVorher.size(), zeilenNachher.size()); ++t)
          EXPECT_GE(zeilenNachher[t], zeilenVorher[t]) << "Enter hat in " << alle.namen[t] << " gelöscht";
        testbasis::flashes(s.chef);
      }
      // a form that signs in or out again (the profile's password) leaves
      // the walk signed in
      if (s.chef.get("/").status == 303) ASSERT_EQ(s.chef.anmelden("chef").status, 303);
    }
  };

  // A page and its tabs (and theirs): its links to itself with another
  // query, a few dozen at most.
  auto mitReitern = [&](const std::string& pfad, const std::string& html) {
    const std::string basis = pfad.substr(0, pfad.find('?'));
    std::vector<std::string> reiter = {pfad};
    besucht.insert(pfad);
    for (size_t n = 0; n < reiter.size(); ++n) {
      std::string body = html;
      if (n > 0) {
        const Antwort a = s.chef.get(reiter[n]);
        testbasis::flashes(s.chef);
        if (a.status != 200) continue;
        body = a.body;
      }
      static const std::regex link(R"re(href="([^"#]*\?[^"#]*)")re");
      for (auto it = std::sregex_iterator(body.begin(), body.end(), link);
           it != std::sregex_iterator() && reiter.size() < 40; ++it) {
        std::string ziel = rundgang::entschluesselt((*it)[1].str());
        if (ziel.starts_with("?")) ziel = basis + ziel;
        if (ziel.substr(0, ziel.find('?')) == basis && besucht.insert(ziel).second) reiter.push_back(ziel);
      }
      formulareSenden(reiter[n], body);
    }
  };

  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "GET" || r.zugang.art == Zugang::Offen) continue;
    const std::string letztes = r.pattern.substr(r.pattern.rfind('/') + 1);
    if (letztes.find('.') != std::string::npos || r.pattern.find("pdf") != std::string::npos) continue;
    // a fresh record of the kind the route names; a document page also with
    // a booked document of each type of the demonstration data, whose forms
    // (a credit, a dunning, a payment) only such a one shows
    std::vector<std::string> ids = {"1"};
    if (!r.zugang.datensatz.empty()) ids = {std::to_string(rundgang::datensatzAnlegen(s, r.zugang.datensatz, s.betrieb))};
    if (r.zugang.datensatz == "document")
      for (const auto& row : gebuchteBelege) ids.push_back(row);
    for (const std::string& id : ids) {
      std::map<std::string, std::string> werte;
      if (!r.zugang.datensatz.empty()) werte[r.zugang.datensatzParam] = id;
      std::string pfad = rundgang::pfadMit(r.pattern, werte, "1");
      Antwort seite = s.chef.get(pfad);
      if (seite.status == 303 && seite.location().starts_with("/")) {
        pfad = seite.location().substr(0, seite.location().find('#'));
        seite = s.chef.get(pfad);
      }
      testbasis::flashes(s.chef);
      if (seite.status != 200 || seite.header.get("Content-Type").find("text/html") == std::string::npos) continue;
      mitReitern(pfad, seite.body);
    }
  }
  EXPECT_GT(gesendet, 40u);
  // Every marked form of the templates was met on a page of the walk; the
  // pages before signing in are not the walk's: their forms sign in.
  std::string ungesehen;
  for (const auto& [vorlage, action] : markierteVorlagenformulare()) {
    if (vorlage.starts_with("start/login")) continue;
    const std::regex muster = vorlagenMuster(action);
    bool da = false;
    for (const auto& z : getroffen) da = da || std::regex_match(z, muster);
    if (!da) ungesehen += "\n  " + vorlage + " " + action;
  }
  EXPECT_TRUE(ungesehen.empty()) << "als speichernd ausgezeichnete Formulare, die der Rundgang nicht erreicht:"
                                 << ungesehen;
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, EnterKnopf, ::testing::Bool(), testbasis::datenbankName);

// A fresh installation, before its first business: the set-up wizard's
// steps are its pages.
struct Neuinstallation : testbasis::Umgebung {
  testbasis::Browser chef{*this};
  explicit Neuinstallation(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_enterneu");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
};

class EnterEinrichtung : public testbasis::AufBeidenDatenbanken<Neuinstallation> {};

// Step by step, as a keyboard user goes through the wizard: every marked
// form of a step sent as Enter sends it, as the page filled it and with
// every field filled and every choice made (a tax number typed, the chart
// ticked). The business, its chart, its bank account and its ledger are
// made only by the button that says so, never by Enter.
TEST_P(EnterEinrichtung, EnterLegtKeinenBetriebAn) {
  Neuinstallation& s = stand();
  auto stand = [&] {
    std::string out;
    for (const char* t : {"betriebe", "chart_of_accounts", "bank_accounts", "bookings", "number_sequences"})
      out += std::string(t) + ":" + std::to_string(testutil::zeilen(s.db, t)) + " ";
    return out;
  };
  size_t gesendet = 0;
  std::set<int> schritte;
  for (int n = 1; n <= 4; ++n) {
    const std::string seite = "/einrichtung?schritt=" + std::to_string(n);
    const Antwort a = s.chef.get(seite);
    ASSERT_EQ(a.status, 200) << seite;
    const auto formulare = rundgang::formulare(a.body, seite);
    const auto knoepfe = standardknoepfe(a.body);
    ASSERT_EQ(formulare.size(), knoepfe.size()) << seite;
    auto ausgefuellt = [&](const Formular& f) {
      Formular alles = allesGewaehlt(f);
      for (auto& x : alles.felder)
        if (x.name == "org_tax_id") x.wert = "21/815/08150";
      return alles;
    };
    for (size_t i = 0; i < formulare.size(); ++i) {
      if (!formulare[i].attr.count(kMarke)) continue;
      schritte.insert(n);
      const Formular alles = ausgefuellt(formulare[i]);
      for (const Formular& v : {formulare[i], alles}) {
        SCOPED_TRACE(seite + " -> " + v.action + " „" + knoepfe[i].text + "“");
        const std::string vorher = stand();
        const Antwort e = wieEnter(s.chef, v, knoepfe[i], seite);
        ++gesendet;
        EXPECT_LT(e.status, 500) << e.body.substr(0, 300);
        EXPECT_EQ(stand(), vorher) << "Enter hat den Betrieb, seinen Kontenrahmen oder sein Bankkonto angelegt";
        testbasis::flashes(s.chef);
      }
    }
    // the business made by the step's button, for the steps after it
    if (n == 2) {
      size_t i = 0;
      while (i < formulare.size() && (!formulare[i].attr.count("id") || formulare[i].attr.at("id") != "einrichtung-formular")) ++i;
      ASSERT_LT(i, formulare.size());
      const Antwort e = wieEnter(s.chef, ausgefuellt(formulare[i]), knoepfe[i], seite);
      EXPECT_EQ(e.status, 303) << e.body.substr(0, 500);
      ASSERT_EQ(testutil::zeilen(s.db, "betriebe"), 1) << "der Knopf „" << knoepfe[i].text << "“ legt den Betrieb an";
      testbasis::flashes(s.chef);
    }
  }
  // the steps that only store what they show are still saved by Enter
  EXPECT_TRUE(schritte.count(1) && schritte.count(3)) << gesendet;
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, EnterEinrichtung, ::testing::Bool(), testbasis::datenbankName);

// The default button on small pages: a toolbar's "Finalisieren" bound with
// form="…" in front of the form is its default, a hidden saving button in
// front of it stands in, a disabled one does not, a get form and a button
// of another form are no one's.
TEST(EnterKnopfStandard, DerErsteKnopfInBaumordnung) {
  const std::string seite =
      R"(<button type="submit" form="k" name="finalize_after" value="1">Finalisieren</button>)"
      R"(<form method="post" id="k"><input name="reference"><button type="submit">Speichern</button></form>)"
      R"(<button type="submit" form="k2" hidden>Speichern</button><button form="k2" name="x" value="1">Buchen</button>)"
      R"(<form method="post" id="k2"><input name="reference"></form>)"
      R"(<form method="get"><input name="q"><button name="g">Suchen</button></form>)"
      R"(<form method="POST"><button disabled>Aus</button><input type="submit" name="s" value="Senden" formaction="/x"></form>)"
      R"(<form method="post" id="leer"><input name="a"></form><button type="button" form="leer">Nichts</button>)";
  const auto k = standardknoepfe(seite);
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(k[0].name, "finalize_after");
  EXPECT_EQ(k[0].text, "Finalisieren");
  EXPECT_TRUE(k[1].gefunden);
  EXPECT_EQ(k[1].name, "");
  EXPECT_EQ(k[1].text, "Speichern");
  EXPECT_EQ(k[2].name, "s");
  EXPECT_EQ(k[2].formaction, "/x");
  EXPECT_FALSE(k[3].gefunden);
}

// A template's action as the pattern of its rendered addresses.
TEST(EnterKnopfStandard, VorlagenadresseAlsMuster) {
  EXPECT_TRUE(std::regex_match("/betriebe/invoices/12/edit", vorlagenMuster("/betriebe/invoices/{{$id}}/edit")));
  EXPECT_FALSE(std::regex_match("/betriebe/invoices/12/credit", vorlagenMuster("/betriebe/invoices/{{$id}}/edit")));
  EXPECT_TRUE(std::regex_match("/users/new", vorlagenMuster("{{if $e}}/users/{{$e.ID}}/edit{{else}}/users/new{{end}}")));
  EXPECT_FALSE(std::regex_match("/settingsXsave", vorlagenMuster("/settings.save")));
}

}  // namespace
}  // namespace kh::web::enterknopf
