// Walks every form the pages show: each page of the router is opened with a
// record of every kind it names, each post form on it is sent back as the
// page filled it, with every text field one character longer than its
// maxlength (in "ä" and in "😀") and 70,000 characters in every textarea.
// The server must answer each with the field's message, the form again with
// what was typed, nothing stored and never a 500, on both engines. The forms
// come from the pages, so the walk grows with every form that is added.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/strings.h"
#include "dbschema/dbschema.h"
#include "demo/demo.h"
#include "finance/kontenrahmen.h"
#include "schema/regel.h"
#include "schema/regel_testbasis.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/web_testbasis.h"

namespace kh::web::formularrundgang {
namespace {

using rundgang::Datenbestand;
using rundgang::entschluesselt;
using rundgang::Marke;
using rundgang::markeAb;
using rundgang::Feld;
using rundgang::Formular;
using rundgang::formulare;
using rundgang::ohneNummern;
using rundgang::textArt;

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;

std::string wiederholt(const std::string& zeichen, int64_t n) {
  std::string s;
  s.reserve(zeichen.size() * size_t(n));
  for (int64_t k = 0; k < n; ++k) s += zeichen;
  return s;
}

// The rule a form field stands for by its name: the first column of that
// name whose kind is declared and is one of the kinds a text cannot say
// (the numbers and widths are walked apart).
const schema::Regel* regelNachName(const std::string& name) {
  static const std::map<std::string, const schema::Regel*> m = [] {
    std::map<std::string, const schema::Regel*> out;
    for (const auto& [schluessel, r] : schema::AlleRegeln()) {
      using W = schema::Wertart;
      if (!r.erklaert) continue;
      if (r.art != W::Email && r.art != W::Iban && r.art != W::Bic && r.art != W::UstId && r.art != W::Url) continue;
      out.emplace(schluessel.second, &r);
    }
    return out;
  }();
  const auto it = m.find(name);
  return it == m.end() ? nullptr : it->second;
}

struct Stand : Umgebung {
  Browser chef{*this};
  int64_t betrieb = 0;
  explicit Stand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_formularrundgang");
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    demo::ImportDump(db, db.dialect());
    betrieb = testutil::zahl(db, "SELECT MIN(`id`) FROM `betriebe`");
    // The payroll settings are stored before their wage types, as designed:
    // a business that has them already changes nothing when a wage type is
    // refused.
    db.exec("INSERT INTO `payroll_settings` (`betrieb_id`, `format`) VALUES (?, 'datev_lodas')", {betrieb});
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
};

class Formularrundgang : public testbasis::AufBeidenDatenbanken<Stand> {};

// The post of a form as the page filled it, one field replaced; a password
// field asks for the signed-in user's own.
Antwort absenden(Browser& b, const Formular& f, const std::string& seite, size_t feld, const std::string& wert) {
  std::vector<std::pair<std::string, std::string>> post;
  for (size_t k = 0; k < f.felder.size(); ++k) {
    const Feld& x = f.felder[k];
    if (x.name == "csrf_token") continue;
    post.emplace_back(x.name, k == feld ? wert : x.art == "password" ? std::string("chef-Passwort1") : x.wert);
  }
  // Sent as a browser sends it: from the page, which the answer may lead back to.
  const std::string token = b.cookies[auth::kCSRFCookie];
  const std::string herkunft = "http://127.0.0.1" + seite;
  if (!f.mehrteilig)
    return b.anfrage("POST", f.action, "csrf_token=" + httpd::queryEscape(token) + "&" + testbasis::formular(post),
                     {{"Referer", herkunft}});
  return b.anfrage("POST", f.action, testbasis::mehrteiligerKoerper(token, post, {}),
                   {{"Content-Type", std::string("multipart/form-data; boundary=") + testbasis::kGrenze},
                    {"Referer", herkunft}});
}

TEST_P(Formularrundgang, JedesTextfeldZuLang) {
  Stand& s = stand();
  const Datenbestand bestand(s.db);
  std::set<std::string> gesehen;
  size_t seiten = 0, felder = 0, artfelder = 0;
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "GET" || r.zugang.art == Zugang::Offen) continue;
    // Files are no pages (and a PDF takes its fonts' time).
    const std::string letztes = r.pattern.substr(r.pattern.rfind('/') + 1);
    if (letztes.find('.') != std::string::npos || r.pattern.find("pdf") != std::string::npos) continue;
    std::map<std::string, std::string> werte;
    if (!r.zugang.datensatz.empty())
      werte[r.zugang.datensatzParam] = std::to_string(rundgang::datensatzAnlegen(s, r.zugang.datensatz, s.betrieb));
    std::string pfad = rundgang::pfadMit(r.pattern, werte, "1");
    Antwort seite = s.chef.get(pfad);
    // A page that leads on to another (a new draft, a tab of its own) is
    // walked there.
    if (seite.status == 303 && seite.location().starts_with("/")) {
      pfad = seite.location().substr(0, seite.location().find('#'));
      seite = s.chef.get(pfad);
    }
    testbasis::flashes(s.chef);
    if (seite.status != 200 || seite.header.get("Content-Type").find("text/html") == std::string::npos) continue;
    ++seiten;
    for (const auto& f : formulare(seite.body, pfad)) {
      // The text fields the page sets no limit for take a long text too
      // without failing (their values are no column's, or checked on their
      // way): all of a form's at once.
      {
        Formular lang = f;
        std::string namen;
        for (auto& feld : lang.felder)
          if (textArt(feld.art) && feld.laenge <= 0 && gesehen.insert(ohneNummern(f.action) + " " + feld.name).second) {
            feld.wert = std::string(70000, 'x');
            namen += " " + feld.name;
          }
        if (!namen.empty()) {
          SCOPED_TRACE(pfad + " -> " + f.action + " ohne maxlength:" + namen);
          Antwort a = absenden(s.chef, lang, pfad, lang.felder.size(), "");
          EXPECT_LT(a.status, 500) << a.body.substr(0, 500);
          testbasis::flashes(s.chef);
        }
      }
      // Every field named like a column whose kind is declared (an e-mail
      // address, an IBAN, a BIC, a VAT id, a country, a web address, a
      // percentage) with each bad value of that kind: refused, nothing
      // stored, never a 500 or the database's words.
      for (size_t k = 0; k < f.felder.size(); ++k) {
        const Feld& feld = f.felder[k];
        if (feld.art == "hidden" || feld.art == "checkbox" || feld.art == "radio" || feld.art == "select") continue;
        const schema::Regel* regel = regelNachName(feld.name);
        if (!regel || !gesehen.insert("art " + ohneNummern(f.action) + " " + feld.name).second) continue;
        ++artfelder;
        for (const std::string& schlecht : schema::testbasis::SchlechteWerte(*regel)) {
          if (schlecht.size() > 200) continue;  // the widths are the walk's below
          SCOPED_TRACE(pfad + " -> " + f.action + " " + feld.name + " = " + schlecht);
          const auto vorher = bestand.stand(s.db);
          Antwort a = absenden(s.chef, f, pfad, k, schlecht);
          const auto nachher = bestand.stand(s.db);
          std::string anders;
          for (size_t i = 0; i < std::min(nachher.size(), vorher.size()); ++i)
            if (nachher[i] != vorher[i]) anders += " " + bestand.namen[i];
          EXPECT_TRUE(nachher == vorher) << "gespeichert:" << anders << " " << a.status << " " << a.location();
          EXPECT_LT(a.status, 500) << a.body.substr(0, 500);
          EXPECT_FALSE(enthaelt(a.body, "SQL") || enthaelt(a.body, "constraint")) << a.body.substr(0, 500);
          testbasis::flashes(s.chef);
        }
      }
      // Every field with a limit, and every text area, one at a time.
      for (size_t k = 0; k < f.felder.size(); ++k) {
        const Feld& feld = f.felder[k];
        const bool textfeld = textArt(feld.art) && feld.laenge > 0;
        if (!textfeld && feld.art != "textarea") continue;
        if (!gesehen.insert(ohneNummern(f.action) + " " + feld.name).second) continue;
        ++felder;
        for (const std::string z : {"ä", "😀"}) {
          const int64_t n = textfeld ? feld.laenge + 1 : std::max<int64_t>(70000, feld.laenge + 1);
          const std::string lang = wiederholt(z, n);
          SCOPED_TRACE(pfad + " -> " + f.action + " " + feld.name + ": " + std::to_string(n) + " × " + z);
          const auto vorher = bestand.stand(s.db);
          Antwort a = absenden(s.chef, f, pfad, k, lang);
          EXPECT_EQ(bestand.stand(s.db), vorher) << "gespeichert";
          EXPECT_LT(a.status, 500) << a.body.substr(0, 500);
          if (a.status >= 500) continue;
          // The answer itself, or the page it leads back to.
          const std::string gezeigt =
              a.status == 303 && a.location().starts_with("/") ? s.chef.get(a.location()).body : a.body;
          testbasis::flashes(s.chef);
          EXPECT_TRUE(enthaelt(gezeigt, "höchstens")) << "keine Meldung";
          EXPECT_TRUE(enthaelt(gezeigt, lang)) << "Eingabe nicht behalten";
          if (!textfeld) break;  // a text area's 70,000 characters count once
        }
      }
    }
  }
  // The walk reaches the pages and their forms (it would pass on none).
  EXPECT_GT(seiten, 200u);
  EXPECT_GT(felder, 500u);
  EXPECT_GT(artfelder, 10u);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Formularrundgang, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web::formularrundgang
