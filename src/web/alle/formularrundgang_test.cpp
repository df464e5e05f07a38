// Walks every form the pages show: each page of the router is opened with a
// record of every kind it names, each post form on it is sent back as the
// page filled it, with every text field one character longer than its
// maxlength (in "ä" and in "😀") and 70,000 characters in every textarea.
// The server must answer each with the field's message, the form again with
// what was typed, nothing stored and never a 500, on both engines. The forms
// come from the pages, so the walk grows with every form that is added.
#include <cctype>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <tuple>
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
using rundgang::nurText;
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
// (the numbers and widths are walked apart). A name that also stands for
// a column recording a received document (an incoming invoice's VAT id)
// keeps what the document states, marked: its own table test walks it.
const schema::Regel* regelNachName(const std::string& name) {
  static const std::map<std::string, const schema::Regel*> m = [] {
    std::map<std::string, const schema::Regel*> out;
    std::set<std::string> belege;
    for (const auto& [schluessel, r] : schema::AlleRegeln()) {
      using W = schema::Wertart;
      if (r.belegBehaelt) belege.insert(schluessel.second);
      if (!r.erklaert) continue;
      if (r.art != W::Email && r.art != W::Iban && r.art != W::Bic && r.art != W::UstId && r.art != W::Url) continue;
      out.emplace(schluessel.second, &r);
    }
    for (const auto& n : belege) out.erase(n);
    return out;
  }();
  const auto it = m.find(name);
  return it == m.end() ? nullptr : it->second;
}

struct Stand : rundgang::Demobestand {
  explicit Stand(const testutil::MariaDBServer* mariadb = nullptr) : Demobestand(mariadb, "kh_formularrundgang") {}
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

// Every page of the route table an administrator opens, with a record of
// each kind its route names, and the post forms on it.
template <class F>
size_t seitenGehen(Stand& s, F&& jedesFormular) {
  size_t seiten = 0;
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
    // A page that leads on to another (a tab of its own) is walked there.
    if (seite.status == 303 && seite.location().starts_with("/")) {
      pfad = seite.location().substr(0, seite.location().find('#'));
      seite = s.chef.get(pfad);
    }
    testbasis::flashes(s.chef);
    if (seite.status != 200 || seite.header.get("Content-Type").find("text/html") == std::string::npos) continue;
    ++seiten;
    // The same page of a fresh record with its forms, for a form that a
    // taken post used up (an asset disposed, a rental handed out).
    auto frisch = [&s, &r]() -> std::optional<std::pair<std::string, std::vector<Formular>>> {
      if (r.zugang.datensatz.empty()) return std::nullopt;
      const std::string neu = rundgang::pfadMit(
          r.pattern, {{r.zugang.datensatzParam, std::to_string(rundgang::datensatzAnlegen(s, r.zugang.datensatz, s.betrieb))}},
          "1");
      const Antwort a = s.chef.get(neu);
      testbasis::flashes(s.chef);
      if (a.status != 200) return std::nullopt;
      return std::pair{neu, formulare(a.body, neu)};
    };
    for (const auto& f : formulare(seite.body, pfad)) jedesFormular(pfad, f, frisch);
  }
  return seiten;
}

// "SQL" standing as a word of a message, not inside a longer run of
// capitals and digits: the 2FA page shows a random secret in base32, which
// now and then holds those three letters.
bool sqlWort(const std::string& seite) {
  auto teilDesWorts = [](char c) { return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)); };
  for (size_t p = seite.find("SQL"); p != std::string::npos; p = seite.find("SQL", p + 1)) {
    const bool davor = p > 0 && teilDesWorts(seite[p - 1]);
    const bool danach = p + 3 < seite.size() && teilDesWorts(seite[p + 3]);
    if (!davor && !danach) return true;
  }
  return false;
}

TEST_P(Formularrundgang, JedesTextfeldZuLang) {
  Stand& s = stand();
  const Datenbestand bestand(s.db);
  std::set<std::string> gesehen;
  size_t felder = 0, artfelder = 0;
  const size_t seiten = seitenGehen(s, [&](const std::string& pfad, const Formular& f, auto&&) {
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
          EXPECT_TRUE(nachher == vorher) << "gespeichert: " << bestand.anders(vorher, nachher) << " " << a.status << " "
                                         << a.location();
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
  });
  // The walk reaches the pages and their forms (it would pass on none).
  EXPECT_GT(seiten, 200u);
  EXPECT_GT(felder, 500u);
  EXPECT_GT(artfelder, 10u);
}

// The columns of that name anywhere in the schema: a field stands for one of
// them (the forms name their fields after the columns they write).
std::vector<const schema::Regel*> spaltenNamens(const std::string& name) {
  static const std::map<std::string, std::vector<const schema::Regel*>> m = [] {
    std::map<std::string, std::vector<const schema::Regel*>> out;
    for (const auto& [schluessel, r] : schema::AlleRegeln()) out[schluessel.second].push_back(&r);
    return out;
  }();
  std::string n = name;
  if (n.ends_with("[]")) n.resize(n.size() - 2);
  const auto it = m.find(n);
  return it == m.end() ? std::vector<const schema::Regel*>{} : it->second;
}

// The kind of value a field asks for, by what the page says of it: a number
// field (type "number" or a decimal/numeric keyboard), a day (type "date",
// which a browser sends as YYYY-MM-DD) or a choice (a select, of record ids
// where every value is one).
enum class Feldart { Keine, Zahl, Tag, TextTag, Zeit, Auswahl, Verweis };

Feldart feldart(const Feld& f) {
  if (f.art == "hidden") return Feldart::Keine;
  if (f.art == "select") {
    if (f.optionen.empty() || f.attr.count("multiple")) return Feldart::Keine;
    bool ids = false;
    for (const auto& o : f.optionen) {
      if (o.empty() || o == "0") continue;
      if (!std::all_of(o.begin(), o.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return Feldart::Auswahl;
      ids = true;
    }
    return ids ? Feldart::Verweis : Feldart::Auswahl;
  }
  if (f.art == "date") return Feldart::Tag;
  if (f.art == "time") return Feldart::Zeit;
  const auto im = f.attr.find("inputmode");
  if (f.art == "number" || (textArt(f.art) && im != f.attr.end() && (im->second == "decimal" || im->second == "numeric")))
    return Feldart::Zahl;
  // A text field named like columns that are all numbers, or all days.
  if (textArt(f.art)) {
    const auto spalten = spaltenNamens(f.name);
    if (spalten.empty()) return Feldart::Keine;
    using W = schema::Wertart;
    auto alle = [&](auto&& art) { return std::all_of(spalten.begin(), spalten.end(), art); };
    if (alle([](const schema::Regel* r) {
          return r->art == W::Betrag || r->art == W::Menge || r->art == W::Prozent || r->art == W::Steuersatz ||
                 r->art == W::Ganzzahl;
        }))
      return Feldart::Zahl;
    if (alle([](const schema::Regel* r) { return r->art == W::Datum; })) return Feldart::TextTag;
    if (alle([](const schema::Regel* r) { return r->art == W::Uhrzeit; })) return Feldart::Zeit;
  }
  return Feldart::Keine;
}

struct Schlecht {
  std::string wert;
  bool abgelehnt = true;  // false: taken or refused, never a 500 and never stored unread
};

// The bad values of a field's kind: an exponent, NaN, a word, 20 digits
// (past every column), a negative where the page or every column of the
// name takes none; a day that does not exist, a word, a German day in the
// field a browser fills with ISO days; a choice not offered; an id that
// names no record.
std::vector<Schlecht> schlechteWerte(const db::DB& db, const Feld& f, Feldart art) {
  const auto spalten = spaltenNamens(f.name);
  using W = schema::Wertart;
  auto alle = [&](auto&& p) { return !spalten.empty() && std::all_of(spalten.begin(), spalten.end(), p); };
  // a rate of a select of rates that the list does not offer
  if (f.art == "select" && alle([](const schema::Regel* r) { return r->art == W::Steuersatz; }) &&
      std::find(f.optionen.begin(), f.optionen.end(), "16") == f.optionen.end())
    return {{"16"}, {"987654321"}};
  // a record of the table the picker offers from that it does not offer
  // (another kind, another business, an inactive one), and one that is none
  if (art == Feldart::Verweis) {
    std::set<std::string> ziele;
    for (const auto* r : spalten)
      if (r->art == W::Verweis) ziele.insert(r->verweis);
    std::vector<Schlecht> v = {{"987654321"}};
    if (ziele.size() != 1) return v;
    std::string angeboten;
    for (const auto& o : f.optionen)
      if (!o.empty() && std::all_of(o.begin(), o.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        angeboten += "," + o;
    const auto andere = db.query("SELECT MIN(`id`) FROM `" + *ziele.begin() + "` WHERE `id` NOT IN (0" + angeboten + ")");
    if (!andere.empty() && !andere[0].at(0).isNull()) v.push_back({andere[0].at(0).asString()});
    return v;
  }
  switch (art) {
    case Feldart::Zahl: {
      std::vector<Schlecht> v = {{"1e6"}, {"NaN"}, {"abc"}, {"99999999999999999999"}};
      bool ohneMinus = false;
      if (auto m = f.attr.find("min"); m != f.attr.end() && !m->second.empty() && m->second[0] != '-')
        ohneMinus = true;
      if (alle([](const schema::Regel* r) { return !r->negativ; }))
        ohneMinus = true;
      if (ohneMinus) v.push_back({"-5"});
      // more decimals than every column of the name keeps (cents, a
      // percentage's hundredths, a whole number)
      if (alle([](const schema::Regel* r) {
            if (r->art == W::Ganzzahl) return true;
            const schema::Dezimal d = schema::Dezimalspalte(r->tabelle, r->spalte);
            return d.Stellen > 0 && d.Nachkomma <= 2;
          }))
        v.push_back({"1,005"});
      return v;
    }
    case Feldart::Zeit: return {{"25:61"}, {"abc"}, {"24:00"}};
    case Feldart::Tag: return {{"2026-02-31"}, {"abc"}, {"31.01.2026", false}};
    case Feldart::TextTag: return {{"31.02.2026"}, {"2026-02-31"}, {"abc"}};
    case Feldart::Auswahl: return {{"gibtsnicht"}};
    default: return {};
  }
}

// A value a field takes, for a field the page leaves empty: the bad value of
// another field must be the only fault of a post. The probe of a form takes
// other texts than the posts after it, so that what it stores is no
// duplicate of theirs.
std::string plausibel(const Feld& f, bool probe) {
  const std::string n = toLower(f.name);
  if (f.art == "select") {
    for (const auto& o : f.optionen)
      if (!o.empty() && o != "0") return o;
    return f.wert;
  }
  if (f.art == "date") return "2026-01-05";
  if (feldart(f) == Feldart::TextTag) return "05.01.2026";
  if (f.art == "datetime-local") return "2026-01-05T10:00";
  if (f.art == "time") return "10:00";
  if (f.art == "month") return "2026-01";
  if (f.art == "color") return "#336699";
  if (feldart(f) == Feldart::Zahl || f.art == "number") return "1";
  if (f.art == "email" || enthaelt(n, "email")) return probe ? "probe@example.de" : "rundgang@example.de";
  if (enthaelt(n, "iban")) return "DE89370400440532013000";
  if (enthaelt(n, "bic")) return "COBADEFFXXX";
  if (f.art == "url" || enthaelt(n, "url") || enthaelt(n, "website")) return "https://example.de";
  // A text field whose placeholder proposes a number (the next free one of
  // a range: "70000 (Bereich …)") takes that one, the posts after the probe
  // the one after it.
  if (auto p = f.attr.find("placeholder"); p != f.attr.end()) {
    const std::string& t = p->second;
    const size_t n = std::min(t.find_first_not_of("0123456789"), t.size());
    if (n >= 4 && n < 12 && (n == t.size() || t[n] == ' '))
      return std::to_string(std::stoll(t.substr(0, n)) + (probe ? 0 : 1));
  }
  if (f.laenge > 0 && f.laenge < 9) return std::string(size_t(f.laenge), probe ? 'P' : 'R');
  return probe ? "Probe" : "Rundgang";
}

// The form as the page filled it, every field it requires and leaves empty
// (or, with alle, every field it leaves empty) given a value of its kind;
// with alle, choices of the same options that the page set alike (a debit
// and a credit account) take different ones.
Formular ausgefuellt(Formular f, bool alle, bool probe) {
  std::map<std::vector<std::string>, std::set<std::string>> gewaehlt;
  for (auto& x : f.felder) {
    if (x.art == "hidden" || x.art == "password" || x.art == "checkbox" || x.art == "radio") continue;
    if (x.wert.empty() && (alle || x.attr.count("required"))) x.wert = plausibel(x, probe);
    if (alle && x.art == "select") {
      auto& schon = gewaehlt[x.optionen];
      if (schon.count(x.wert))
        for (const auto& o : x.optionen)
          if (!o.empty() && o != "0" && !schon.count(o)) {
            x.wert = o;
            break;
          }
      schon.insert(x.wert);
    }
  }
  return f;
}

// The field of that name in the form of that action on a page, if any.
std::optional<Feld> feldAuf(const std::string& html, const std::string& pfad, const std::string& action,
                            const std::string& name) {
  for (const auto& f : formulare(html, pfad)) {
    if (f.action != action) continue;
    for (const auto& x : f.felder)
      if (x.name == name && x.attr.count("aria-invalid")) return x;
  }
  for (const auto& f : formulare(html, pfad))
    if (f.action == action)
      for (const auto& x : f.felder)
        if (x.name == name) return x;
  return std::nullopt;
}

// Whether a page holds a form of that action.
bool formularDa(const std::string& html, const std::string& pfad, const std::string& action) {
  for (const auto& f : formulare(html, pfad))
    if (f.action == action) return true;
  return false;
}

// Days no column may hold: the text of a day in another notation, as SQLite
// would keep it.
std::string tageAusserIso(const db::DB& db) {
  std::string sql;
  for (const auto& [name, t] : dbschema::Introspect(db, db.dialect()))
    for (const auto& c : t.Columns)
      if (c.Class == "date")
        sql += std::string(sql.empty() ? "" : " UNION ALL ") + "SELECT '" + name + "." + c.Name + "' FROM `" + name +
               "` WHERE `" + c.Name + "` IS NOT NULL AND CAST(`" + c.Name + "` AS CHAR) NOT LIKE '____-__-__%'";
  return sql;
}

TEST_P(Formularrundgang, JedesZahlTagUndAuswahlfeld) {
  Stand& s = stand();
  size_t gegangen = 0;
  const Datenbestand bestand(s.db);
  const std::string nichtIso = tageAusserIso(s.db);
  std::set<std::string> gesehen;
  std::map<Feldart, size_t> gezaehlt;
  const bool bericht = getenv("KH_BERICHT") != nullptr;
  // The answer shown for a post: the answer itself, or the page it leads
  // back to; and whether it took the post (no error, no field marked).
  struct Gezeigt {
    std::string pfad, html;
    bool genommen = false;
  };
  auto zeigen = [&](const Antwort& a, const std::string& pfad) {
    Gezeigt g{pfad, a.body};
    bool fehler = a.status >= 400;
    for (const auto& m : a.meldungen()) fehler = fehler || m.Type == "error";
    if (a.status == 303 && a.location().starts_with("/")) {
      g.pfad = a.location().substr(0, a.location().find('#'));
      g.html = s.chef.get(a.location()).body;
    }
    testbasis::flashes(s.chef);
    g.genommen = !fehler && !enthaelt(g.html, "aria-invalid=\"true\"") &&
                 !(a.status == 200 && enthaelt(a.body, "alert-danger"));
    return g;
  };
  size_t geprueft = 0, ungeprueft = 0;
  seitenGehen(s, [&](const std::string& seitenPfad, const Formular& seitenForm, auto&& frisch) {
    if (getenv("KH_NUR") && !enthaelt(seitenForm.action, getenv("KH_NUR"))) return;
    std::string pfad = seitenPfad;
    Formular f = seitenForm;
    bool neu = false;
    for (const auto& feld : f.felder)
      if (feldart(feld) != Feldart::Keine && !gesehen.count(ohneNummern(f.action) + " " + feld.name)) neu = true;
    if (!neu) return;
    // A post of the form as filled must be taken, so that a refusal after
    // it is the bad value's: the page's values with the required fields
    // filled, else with every empty field filled.
    std::optional<Formular> basis;
    bool basisAlle = false;
    // A taken post that used its record up (an asset disposed, a rental
    // handed out, a deposit booked that fixes its status) leaves the form
    // off its page or with other fields: the posts after it go to the same
    // form of a fresh record.
    auto gleich = [&](const Formular& x) {
      if (ohneNummern(x.action) != ohneNummern(f.action) || x.felder.size() != f.felder.size()) return false;
      for (size_t i = 0; i < x.felder.size(); ++i)
        if (x.felder[i].name != f.felder[i].name || x.felder[i].art != f.felder[i].art) return false;
      return true;
    };
    auto auffrischen = [&] {
      const Antwort danach = s.chef.get(pfad);
      testbasis::flashes(s.chef);
      const auto noch = formulare(danach.body, pfad);
      if (std::any_of(noch.begin(), noch.end(), [&](const Formular& x) { return x.action == f.action && gleich(x); }))
        return;
      if (const auto neu = frisch())
        for (const auto& x : neu->second)
          if (gleich(x)) {
            pfad = neu->first;
            f = x;
            if (basis) basis = ausgefuellt(f, basisAlle, false);
            return;
          }
    };
    // what a form walked before on the page changed is found out first
    auffrischen();
    std::string abgelehnt;
    for (const bool alle : {false, true}) {
      Antwort a = absenden(s.chef, ausgefuellt(f, alle, true), pfad, f.felder.size(), "");
      const Gezeigt g = zeigen(a, pfad);
      if (g.genommen) {
        auffrischen();
        basis = ausgefuellt(f, alle, false);
        basisAlle = alle;
        break;
      }
      abgelehnt = std::to_string(a.status) + " ";
      for (const auto& m : a.meldungen()) abgelehnt += m.Message + " ";
      if (size_t p = g.html.find("alert-danger"); p != std::string::npos) abgelehnt += nurText(g.html.substr(p + 14, 300));
      if (size_t p = g.html.find("aria-invalid=\"true\""); p != std::string::npos) abgelehnt += " markiert: " + g.html.substr(p > 200 ? p - 200 : 0, 220);
    }
    if (bericht && !basis) std::cerr << "UNGEPRUEFT\t" << ohneNummern(f.action) << "\t" << abgelehnt << "\n";
    ++(basis ? geprueft : ungeprueft);
    ++gegangen;
    for (size_t k = 0; k < f.felder.size(); ++k) {
      const Feld feld = f.felder[k];
      const Feldart art = feldart(feld);
      if (art == Feldart::Keine || !gesehen.insert(ohneNummern(f.action) + " " + feld.name).second) continue;
      ++gezaehlt[art];
      for (const Schlecht& schlecht : schlechteWerte(s.db, feld, art)) {
        SCOPED_TRACE(pfad + " -> " + f.action + " " + feld.name + " „" + feld.label + "“ = " + schlecht.wert);
        const auto vorher = bestand.stand(s.db);
        const size_t tageVorher = s.db.query(nichtIso).size();
        Antwort a = absenden(s.chef, basis ? *basis : f, pfad, k, schlecht.wert);
        const auto nachher = bestand.stand(s.db);
        std::string fehler;
        if (a.status >= 500) fehler += " 500";
        const Gezeigt g = zeigen(a, pfad);
        const std::string& zeigt = g.pfad;
        const std::string& gezeigt = g.html;
        if (sqlWort(gezeigt) || enthaelt(gezeigt, "constraint") || enthaelt(gezeigt, "interner Fehler"))
          fehler += " datenbanktext";
        if (!schlecht.abgelehnt) {
          if (s.db.query(nichtIso).size() != tageVorher) fehler += " tag-gespeichert";
          if (g.genommen) auffrischen();
        } else if (!basis) {
          // a form refused as filled: only that the bad value changes nothing
          if (nachher != vorher) fehler += " gespeichert(" + bestand.anders(vorher, nachher) + ")";
        } else {
          if (nachher != vorher) fehler += " gespeichert(" + bestand.anders(vorher, nachher) + ")";
          const auto zurueck = feldAuf(gezeigt, zeigt, f.action, feld.name);
          if (g.genommen) fehler += " genommen";
          // A field the page gives no label (a choice in a table row) is
          // named by no message: refused is enough.
          if (feld.label.empty()) {
          } else if (!zurueck) {
            // Back on the page the form came from, which no longer offers it
            // (the post before took the records it lists): the refusal
            // naming the field is all the walk can see.
            bool benannt = false;
            for (const auto& m : a.meldungen())
              benannt = benannt || (m.Type == "error" && enthaelt(m.Message, "„" + feld.label + "“"));
            if (!(benannt && zeigt == pfad && !formularDa(gezeigt, zeigt, f.action)))
              fehler += " formular-weg(" + std::to_string(a.status) + " " + a.location() + ")";
          } else {
            if (!zurueck->attr.count("aria-invalid")) {
              fehler += " nicht-markiert";
              for (const auto& ff : formulare(gezeigt, zeigt))
                if (ff.action == f.action)
                  for (const auto& x : ff.felder)
                    if (x.attr.count("aria-invalid")) fehler += " anderes(" + x.name + ")";
            }
            if (art != Feldart::Auswahl && art != Feldart::Verweis && zurueck->wert != schlecht.wert)
              fehler += " nicht-behalten";
          }
        }
        if (bericht && !fehler.empty()) {
          std::string m;
          for (const auto& x : a.meldungen()) m += x.Message + " | ";
          if (size_t p = a.body.find("alert-danger"); p != std::string::npos) m += nurText(a.body.substr(p + 14, 300));
          std::cerr << "BERICHT\t" << ohneNummern(f.action) << "\t" << feld.name << "\t" << feld.label << "\t"
                    << schlecht.wert << "\t" << a.status << "\t" << fehler << "\t" << m.substr(0, 200) << "\n";
        }
        EXPECT_EQ(fehler, "") << a.status << " " << a.location();
      }
    }
  });
  if (bericht) std::cerr << "FORMULARE\t" << gegangen << " (" << geprueft << " wie ausgefüllt genommen)\n";
  if (getenv("KH_NUR")) return;  // one form walked alone
  EXPECT_GT(gegangen, 120u);
  // The walk reaches the fields of each kind (it would pass on none).
  EXPECT_GT(gezaehlt[Feldart::Zahl], 100u);
  EXPECT_GT(gezaehlt[Feldart::Tag], 50u);
  EXPECT_GT(gezaehlt[Feldart::Auswahl], 50u);
  EXPECT_GT(gezaehlt[Feldart::Verweis], 20u);
  EXPECT_GT(gezaehlt[Feldart::Zeit], 3u);
  // What the walk left behind: no id that names no row, in any table.
  EXPECT_EQ(rundgang::toteVerweise(s.db), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Formularrundgang, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web::formularrundgang
