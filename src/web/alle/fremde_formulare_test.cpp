// Posts every form the pages show, as the administrator of the demo
// business filled it, back as the administrator of another business and as
// a user of that business who holds every right, on both engines: once as
// the page filled it (the first business's ids in path and body), once with
// a business that does not exist in query and body, once with record ids
// that do not exist in path and body. Nothing of the first business, of the
// installation-wide configuration or of a business that does not exist is
// written, no answer is a 5xx, and every settings key their requests write
// is one the declarations name as daily work. Then the administrator
// himself posts each form that names a business with one that does not
// exist: nothing is stored for it. The forms come from the pages, so the
// walk grows with every form that is added.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "auth/session.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "settings/settings.h"
#include "settings/vat.h"
#include "httpd/helpers.h"
#include "schema/datenarten.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using rundgang::Datenbestand;
using rundgang::Feld;
using rundgang::Formular;
using testbasis::Antwort;
using testbasis::Browser;

constexpr const char* kKeinBetrieb = "777";
constexpr const char* kKeinSatz = "999999";

// Every permission key the route table asks for, each granted: a user
// with every right, but not the key "*".
std::string alleRechte(const Server& srv) {
  std::set<std::string> keys;
  for (const auto& r : srv.RoutenInfo)
    for (const auto& k : r.zugang.rechte) keys.insert(k);
  std::string json;
  for (const auto& k : keys) json += (json.empty() ? "{" : ",") + ("\"" + k + "\":true");
  return json + "}";
}

struct FremdStand : rundgang::Demobestand {
  int64_t a = 0, b = 0;
  Browser bea{*this}, bert{*this};
  explicit FremdStand(const testutil::MariaDBServer* mariadb = nullptr)
      : Demobestand(mariadb, "kh_fremde_formulare") {
    a = betrieb;
    b = Umgebung::betrieb("Beta GmbH");
    // the default accounts of every business provisioned, as start-up does
    // (a business's form binds them only when it is saved)
    const std::string rahmen = settings::Get(db, "chart_frame", "");
    const auto saetze = settings::VatRateRepository(db).RatePercentList(settings::heute());
    for (const int64_t id : betriebe::AlleBetriebIDs(db)) betriebe::Repository(db).ProvisionAccounts(id, rahmen, saetze);
    betriebe::SetUserBetriebIDs(db, benutzer("bea", R"({"*":true})"), {b});
    betriebe::SetUserBetriebIDs(db, benutzer("bert", alleRechte(*srv)), {b});
    EXPECT_EQ(bea.anmelden("bea").status, 303);
    EXPECT_EQ(bert.anmelden("bert").status, 303);
  }
};

class FremdeFormulare : public testbasis::AufBeidenDatenbanken<FremdStand> {};

// The routes that end the walker's own session, sign-in or business choice.
bool eigeneSitzung(const std::string& pfad) {
  return pfad == "/logout" || pfad.starts_with("/login") || pfad.starts_with("/profile") ||
         pfad.starts_with("/webauthn") || pfad.starts_with("/settings/2fa") || pfad.starts_with("/betriebe/switch");
}

bool betriebsfeld(const std::string& name) {
  return name == "betrieb" || name == "betrieb_id" || name.ends_with("_betrieb_id");
}

struct Gesammelt {
  std::string seite;
  Formular formular;
};

// Every post form of the pages the administrator opens, with a record of
// the first business for each kind a route names; each form once.
std::vector<Gesammelt> formulareSammeln(FremdStand& s, Browser& wer, int64_t betrieb) {
  std::map<std::string, int64_t> saetze;
  std::set<std::string> gesehen;
  std::vector<Gesammelt> out;
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "GET" || r.zugang.art == Zugang::Offen || eigeneSitzung(r.pattern)) continue;
    // Files are no pages.
    const std::string letztes = r.pattern.substr(r.pattern.rfind('/') + 1);
    if (letztes.find('.') != std::string::npos || r.pattern.find("pdf") != std::string::npos) continue;
    std::map<std::string, std::string> werte;
    if (!r.zugang.datensatz.empty()) {
      auto [it, neu] = saetze.emplace(r.zugang.datensatz, 0);
      if (neu) it->second = rundgang::datensatzAnlegen(s, r.zugang.datensatz, betrieb);
      werte[r.zugang.datensatzParam] = std::to_string(it->second);
    }
    std::string pfad = rundgang::pfadMit(r.pattern, werte, "1");
    Antwort seite = wer.get(pfad);
    if (seite.status == 303 && seite.location().starts_with("/")) {
      pfad = seite.location().substr(0, seite.location().find('#'));
      seite = wer.get(pfad);
    }
    testbasis::flashes(wer);
    if (seite.status != 200 || seite.header.get("Content-Type").find("text/html") == std::string::npos) continue;
    for (auto& f : rundgang::formulare(seite.body, pfad)) {
      if (!f.action.starts_with("/") || eigeneSitzung(f.action)) continue;
      std::string schluessel = rundgang::ohneNummern(f.action);
      for (const auto& feld : f.felder) schluessel += " " + feld.name;
      if (gesehen.insert(schluessel).second) out.push_back({pfad, std::move(f)});
    }
  }
  return out;
}

// The post of a form as a browser sends it from its page, each field's
// value through `wert` (the field, its value on the page).
template <class W>
Antwort absenden(Browser& b, const Gesammelt& g, const std::string& action, W&& wert) {
  std::vector<std::pair<std::string, std::string>> post;
  for (const Feld& x : g.formular.felder) {
    if (x.name == "csrf_token") continue;
    post.emplace_back(x.name, x.art == "password" ? std::string("chef-Passwort1") : wert(x));
  }
  const std::string token = b.cookies[auth::kCSRFCookie];
  const std::map<std::string, std::string> herkunft = {{"Referer", "http://127.0.0.1" + g.seite}};
  if (!g.formular.mehrteilig)
    return b.anfrage("POST", action, "csrf_token=" + httpd::queryEscape(token) + "&" + testbasis::formular(post),
                     herkunft);
  auto kopf = herkunft;
  kopf.emplace("Content-Type", std::string("multipart/form-data; boundary=") + testbasis::kGrenze);
  return b.anfrage("POST", action, testbasis::mehrteiligerKoerper(token, post, {}), kopf);
}

std::string mitAnfrage(const std::string& action, const std::string& teil) {
  return action + (action.find('?') == std::string::npos ? "?" : "&") + teil;
}

// The path with every record number replaced by one that names nothing.
std::string ohneSaetze(const std::string& action) {
  std::string out;
  const std::string pfad = action.substr(0, action.find('?'));
  for (size_t i = 0; i < pfad.size();) {
    if (std::isdigit(static_cast<unsigned char>(pfad[i])) && i > 0 && pfad[i - 1] == '/') {
      while (i < pfad.size() && std::isdigit(static_cast<unsigned char>(pfad[i]))) ++i;
      out += kKeinSatz;
      continue;
    }
    out += pfad[i++];
  }
  return out + action.substr(pfad.size());
}

bool nurZiffern(const std::string& v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The settings keys a statement writes.
void schluesselDerAnweisung(std::string_view sql, const db::Params& p, std::set<std::string>& out) {
  if (sql.find("`settings`") == std::string_view::npos) return;
  const auto text = [&](size_t i) { return i < p.size() && !p[i].isNull() ? p[i].asString() : std::string(); };
  if (sql.starts_with("INSERT")) {
    const size_t auf = sql.find('('), zu = sql.find(')');
    if (auf == std::string_view::npos || zu == std::string_view::npos) return;
    const size_t spalten = size_t(std::count(sql.begin() + long(auf), sql.begin() + long(zu), ',')) + 1;
    for (size_t i = 0; i < p.size(); i += spalten) out.insert(text(i));
  } else if (sql.starts_with("UPDATE") || sql.starts_with("DELETE")) {
    if (!p.empty()) out.insert(text(p.size() - 1));
  }
}

TEST_P(FremdeFormulare, NichtsDesAnderenBetriebsUndKeinUnbekannterBetrieb) {
  FremdStand& s = stand();
  const auto formulare = formulareSammeln(s, s.chef, s.a);
  // The rows a user of B must leave as they are: the installation-wide
  // configuration (without what the declarations name as daily work), the
  // rows of A that are not B's too, and every row of a business that does
  // not exist.
  const std::string a = std::to_string(s.a), b = std::to_string(s.b);
  const auto unbekannt = [](const schema::Tabellenart& t) -> std::string {
    if (t.art != schema::Datenart::Betrieb || t.betriebSpalte.empty()) return "";
    const std::string spalte = "z.`" + std::string(t.betriebSpalte) + "`";
    return "COALESCE(" + spalte + ", 0) > 0 AND " + spalte + " NOT IN (SELECT `id` FROM `betriebe`)";
  };
  const Datenbestand fremd(s.db, false, true, [&](const std::string& tabelle) -> std::optional<std::string> {
    const schema::Tabellenart* t = schema::TabellenartVon(tabelle);
    if (!t) return std::nullopt;
    if (t->art == schema::Datenart::Einrichtung) {
      std::string w = t->alltag.empty() ? "1=1" : "NOT " + schema::AlltagBedingung(tabelle, "z");
      // an account of B alone (its provisioned accounts, one a user of B
      // adds) is B's, as the pickers treat it
      if (tabelle == "chart_of_accounts")
        w += " AND NOT (EXISTS (SELECT 1 FROM `betrieb_chart_accounts` x WHERE x.`chart_account_id` = z.`id` AND "
             "x.`betrieb_id` = " + b + ") AND NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` x WHERE "
             "x.`chart_account_id` = z.`id` AND x.`betrieb_id` <> " + b + "))";
      return w;
    }
    if (t->art != schema::Datenart::Betrieb) return std::nullopt;
    std::string w = "(" + schema::BetriebBedingung(tabelle, "z", true, {s.a}) + " AND NOT " +
                    schema::BetriebBedingung(tabelle, "z", true, {s.b}) + ")";
    if (const auto u = unbekannt(*t); !u.empty()) w += " OR (" + u + ")";
    return w;
  });
  const Datenbestand keinBetrieb(s.db, true, false, [&](const std::string& tabelle) -> std::optional<std::string> {
    const schema::Tabellenart* t = schema::TabellenartVon(tabelle);
    if (!t || unbekannt(*t).empty()) return std::nullopt;
    return unbekannt(*t);
  });

  // Who wrote which settings key, collected from the statements.
  std::map<std::string, std::string> schluesselVon;
  size_t posts = 0;
  auto vorher = fremd.stand(s.db);
  for (const auto& g : formulare) {
    const auto& f = g.formular;
    const std::vector<std::pair<std::string, std::string>> varianten = {
        {"wie die Seite", f.action},
        {"Betrieb " + std::string(kKeinBetrieb), mitAnfrage(f.action, "betrieb_id=" + std::string(kKeinBetrieb))},
        {"Datensätze " + std::string(kKeinSatz), ohneSaetze(f.action)},
    };
    for (Browser* wer : {&s.bea, &s.bert}) {
      for (const auto& [name, action] : varianten) {
        SCOPED_TRACE(g.seite + " -> POST " + action + " (" + name + ", " + (wer == &s.bea ? "bea" : "bert") + ")");
        std::set<std::string> schluessel;
        Antwort antwort;
        {
          db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params& p) { schluesselDerAnweisung(sql, p, schluessel); });
          antwort = absenden(*wer, g, action, [&](const Feld& x) {
            if (name.starts_with("Betrieb") && betriebsfeld(x.name)) return std::string(kKeinBetrieb);
            if (name.starts_with("Datensätze") && !betriebsfeld(x.name) && nurZiffern(x.wert) &&
                (x.name == "id" || x.name.ends_with("_id")))
              return std::string(kKeinSatz);
            return x.wert;
          });
        }
        ++posts;
        EXPECT_LT(antwort.status, 500) << antwort.body.substr(0, 300);
        testbasis::flashes(*wer);
        for (const auto& k : schluessel) schluesselVon.emplace(k, action);
      }
    }
    const auto nachher = fremd.stand(s.db);
    EXPECT_TRUE(nachher == vorher) << g.seite << " -> " << f.action << ": geschrieben in " << fremd.anders(vorher, nachher);
    vorher = nachher;
  }
  // Their own work: the forms of B's pages as the administrator of B sees
  // them, posted by both (a draft, a booking, a receipt, a dunning): it
  // writes B's rows, never A's or the installation's.
  const auto eigene = formulareSammeln(s, s.bea, s.b);
  // (what the walk made for B's pages is no post's doing)
  vorher = fremd.stand(s.db);
  for (const auto& g : eigene) {
    // a restricted administrator manages the users of his businesses
    if (g.formular.action.starts_with("/users")) continue;
    for (Browser* wer : {&s.bea, &s.bert}) {
      SCOPED_TRACE(g.seite + " -> POST " + g.formular.action + " (eigenes, " + (wer == &s.bea ? "bea" : "bert") + ")");
      std::set<std::string> schluessel;
      Antwort antwort;
      {
        db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params& p) { schluesselDerAnweisung(sql, p, schluessel); });
        antwort = absenden(*wer, g, g.formular.action, [](const Feld& x) { return x.wert; });
      }
      ++posts;
      EXPECT_LT(antwort.status, 500) << antwort.body.substr(0, 300);
      testbasis::flashes(*wer);
      for (const auto& k : schluessel) schluesselVon.emplace(k, g.formular.action);
    }
    const auto nachher = fremd.stand(s.db);
    EXPECT_TRUE(nachher == vorher) << g.seite << " -> " << g.formular.action << ": geschrieben in "
                                   << fremd.anders(vorher, nachher);
    vorher = nachher;
  }

  // Every settings key their work wrote is daily work by the declarations.
  for (const auto& [k, action] : schluesselVon)
    EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM (SELECT ? AS `key`) z WHERE " +
                                       schema::AlltagBedingung("settings", "z"),
                             {k}),
              1)
        << "Einstellung " << k << " (" << action << ") ist nicht als Alltag erklärt";

  // The administrator himself: a business that does not exist, in query
  // and body, stores nothing for it.
  auto leer = keinBetrieb.stand(s.db);
  size_t mitBetrieb = 0;
  for (const auto& g : formulare) {
    if (std::none_of(g.formular.felder.begin(), g.formular.felder.end(), [](const Feld& x) { return betriebsfeld(x.name); }))
      continue;
    ++mitBetrieb;
    // in the form's fields, then in the query beside the form as the page
    // filled it (answered 404 before any handler)
    for (const std::string& teil : {std::string(), std::string("betrieb_id="), std::string("betrieb=")}) {
      const std::string action = teil.empty() ? g.formular.action : mitAnfrage(g.formular.action, teil + kKeinBetrieb);
      SCOPED_TRACE(g.seite + " -> POST " + action + " (chef)");
      const Antwort antwort = absenden(s.chef, g, action, [&](const Feld& x) {
        return teil.empty() && betriebsfeld(x.name) ? std::string(kKeinBetrieb) : x.wert;
      });
      EXPECT_LT(antwort.status, 500) << antwort.body.substr(0, 300);
      if (!teil.empty()) EXPECT_EQ(antwort.status, 404);
      testbasis::flashes(s.chef);
      const auto nachher = keinBetrieb.stand(s.db);
      EXPECT_TRUE(nachher == leer) << "gespeichert für Betrieb " << kKeinBetrieb << ": " << keinBetrieb.anders(leer, nachher);
      leer = nachher;
    }
  }
  std::cout << formulare.size() << " + " << eigene.size() << " Formulare, " << posts << " Posts, " << mitBetrieb << " mit Betriebsfeld\n";
  // The walk reached the forms (it would pass on none).
  EXPECT_GT(formulare.size(), 150u);
  EXPECT_GT(mitBetrieb, 10u);
  EXPECT_GT(posts, 900u);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, FremdeFormulare, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
