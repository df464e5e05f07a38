#include "web/formular_zurueck.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <set>

#include "common/strings.h"
#include "common/utf8.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/funcs.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

using httpd::htmlEscape;

namespace {

// ---- the markup of our own pages ----------------------------------------

// Entities as the template engine and htmlEscape write them, and the
// numeric ones.
std::string entschluesselt(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t e = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
    if (e == std::string_view::npos || e - i > 12) {
      out += s[i];
      continue;
    }
    const std::string_view n = s.substr(i + 1, e - i - 1);
    if (n == "amp") out += '&';
    else if (n == "lt") out += '<';
    else if (n == "gt") out += '>';
    else if (n == "quot") out += '"';
    else if (n == "apos") out += '\'';
    else if (n == "nbsp") out += "\u00a0";
    else if (n.size() > 1 && n[0] == '#') {
      const bool hex = n[1] == 'x' || n[1] == 'X';
      const std::string ziffern(n.substr(hex ? 2 : 1));
      char* ende = nullptr;
      const unsigned long cp = std::strtoul(ziffern.c_str(), &ende, hex ? 16 : 10);
      if (ziffern.empty() || *ende != '\0' || cp == 0 || cp > 0x10FFFF) {
        out += s.substr(i, e - i + 1);
      } else {
        appendUTF8(out, char32_t(cp));
      }
    } else {
      out += s.substr(i, e - i + 1);
    }
    i = e;
  }
  return out;
}

struct Attribut {
  std::string name, roh;  // roh: the value as written, still escaped
  bool mitWert = false;
};

struct Marke {
  size_t anfang = 0, ende = 0;  // from '<' to past '>'
  std::string name;             // lower case; "/form" for an end tag
  std::vector<Attribut> attrs;
  size_t inhaltEnde = 0;        // textarea: where its text ends ("</textarea")
  size_t schlussEnde = 0;       // textarea: past its end tag

  const Attribut* attr(std::string_view n) const {
    for (const auto& a : attrs)
      if (a.name == n) return &a;
    return nullptr;
  }
  bool hat(std::string_view n) const { return attr(n) != nullptr; }
  std::string wert(std::string_view n) const {
    const Attribut* a = attr(n);
    return a ? entschluesselt(a->roh) : std::string();
  }
  void setzen(std::string_view n, std::optional<std::string> roh) {
    for (auto& a : attrs)
      if (a.name == n) {
        a.mitWert = roh.has_value();
        a.roh = roh.value_or("");
        return;
      }
    attrs.push_back({std::string(n), roh.value_or(""), roh.has_value()});
  }
  void entfernen(std::string_view n) {
    std::erase_if(attrs, [&](const Attribut& a) { return a.name == n; });
  }
  std::string text() const {
    std::string out = "<" + name;
    for (const auto& a : attrs) {
      out += " " + a.name;
      if (a.mitWert) out += "=\"" + a.roh + "\"";
    }
    return out + ">";
  }
};

bool namensZeichen(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
}

Marke markeAb(const std::string& s, size_t i) {
  Marke m;
  m.anfang = i;
  size_t j = i + 1;
  if (j < s.size() && s[j] == '/') ++j;
  while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
  m.name = toLower(s.substr(i + 1, j - i - 1));
  while (j < s.size() && s[j] != '>') {
    if (!namensZeichen(s[j])) {
      ++j;
      continue;
    }
    const size_t a = j;
    while (j < s.size() && namensZeichen(s[j])) ++j;
    Attribut at;
    at.name = toLower(s.substr(a, j - a));
    if (j < s.size() && s[j] == '=') {
      at.mitWert = true;
      ++j;
      if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
        const char q = s[j++];
        const size_t e = s.find(q, j);
        at.roh = s.substr(j, (e == std::string::npos ? s.size() : e) - j);
        j = e == std::string::npos ? s.size() : e + 1;
      } else {
        const size_t w = j;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])) && s[j] != '>') ++j;
        at.roh = s.substr(w, j - w);
      }
    }
    m.attrs.push_back(std::move(at));
  }
  m.ende = j < s.size() ? j + 1 : s.size();
  return m;
}

// The tags of the page that forms are made of, in order; the text of
// scripts, styles, templates, comments and text areas is no markup.
std::vector<Marke> marken(const std::string& s) {
  static const std::set<std::string, std::less<>> gesucht = {"form",  "/form",  "input",  "textarea",
                                                             "select", "/select", "option", "label", "/label"};
  std::vector<Marke> out;
  for (size_t i = 0; (i = s.find('<', i)) != std::string::npos;) {
    if (s.compare(i, 4, "<!--") == 0) {
      const size_t e = s.find("-->", i + 4);
      i = e == std::string::npos ? s.size() : e + 3;
      continue;
    }
    Marke m = markeAb(s, i);
    i = std::max(m.ende, i + 1);
    if (m.name == "script" || m.name == "style" || m.name == "template" || m.name == "textarea") {
      const size_t e = s.find("</" + m.name, i);
      const size_t inhalt = e == std::string::npos ? s.size() : e;
      const size_t schluss = e == std::string::npos ? s.size() : s.find('>', e);
      i = schluss == std::string::npos ? s.size() : schluss + 1;
      if (m.name != "textarea") continue;
      m.inhaltEnde = inhalt;
      m.schlussEnde = i;
    }
    if (gesucht.count(m.name)) out.push_back(std::move(m));
  }
  return out;
}

// The path of a form's action, decoded as the router decodes it.
std::string aktionsPfad(std::string aktion, std::string_view seitenPfad) {
  if (aktion.empty()) return std::string(seitenPfad);
  aktion = aktion.substr(0, aktion.find_first_of("?#"));
  if (auto d = httpd::unescape(aktion, false)) return *d;
  return aktion;
}

// The text of a label without its markup and the mark of a required field.
std::string labelText(const std::string& html, size_t von, size_t bis) {
  std::string t;
  bool inMarke = false;
  for (size_t i = von; i < bis && i < html.size(); ++i) {
    if (html[i] == '<') inMarke = true;
    else if (html[i] == '>') inMarke = false;
    else if (!inMarke) t += html[i];
  }
  t = entschluesselt(t);
  std::string kurz;
  bool leer = false;
  for (char c : t) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      leer = true;
      continue;
    }
    if (leer && !kurz.empty()) kurz += ' ';
    leer = false;
    kurz += c;
  }
  while (!kurz.empty() && (kurz.back() == '*' || kurz.back() == ' ')) kurz.pop_back();
  return kurz;
}

const std::set<std::string, std::less<>> kKeineWerte = {"password", "file", "submit", "button", "image", "reset"};

struct Feld {
  size_t marke = 0;  // index into the tags
  std::string wert;
  std::string meldung;  // beside the field; empty: none
  size_t dahinter = 0;  // where the message goes
  std::string umschlossen;  // the text of the label around it, up to the field
};

struct Aenderung {
  size_t von, bis;
  std::string text;
};

}  // namespace

bool formularFuellen(std::string& html, std::string_view seitenPfad, const Formularrueckgabe& g) {
  std::vector<Marke> m = marken(html);
  // The candidate forms and, for each, the tag that ends it.
  size_t beste = m.size(), bestesEnde = m.size();
  // hidden fields that agree first; of forms alike in them (a menu of
  // buttons and a choice posting to one address), the one that has fields
  // of the names posted
  std::pair<int, int> besterTreffer{std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i].name != "form" || toLower(m[i].wert("method")) != "post") continue;
    size_t e = i + 1;
    while (e < m.size() && m[e].name != "/form" && m[e].name != "form") ++e;
    if (aktionsPfad(m[i].wert("action"), seitenPfad) != g.aktion) continue;
    std::pair<int, int> treffer{0, 0};
    for (size_t k = i + 1; k < e; ++k) {
      const bool feld = m[k].name == "input" || m[k].name == "select" || m[k].name == "textarea";
      if (!feld) continue;
      const auto w = g.werte.find(m[k].wert("name"));
      if (m[k].name == "input" && toLower(m[k].wert("type")) == "hidden") {
        if (w != g.werte.end() && !w->second.empty() && w->second.front() == m[k].wert("value")) ++treffer.first;
        // a hidden field the post lacks tells of another form (the token is
        // never kept, so it weighs alike for all)
        else if (w == g.werte.end()) --treffer.first;
      } else if (w != g.werte.end()) {
        ++treffer.second;
      }
    }
    if (treffer > besterTreffer) {
      besterTreffer = treffer;
      beste = i;
      bestesEnde = e;
    }
  }
  if (beste == m.size()) return false;

  // The fields take the posted values, in order per name.
  std::map<std::string, size_t> naechster;
  auto nimm = [&](const std::string& name) -> std::optional<std::string> {
    const auto w = g.werte.find(name);
    if (w == g.werte.end()) return std::nullopt;
    size_t& k = naechster[name];
    if (k >= w->second.size()) return std::nullopt;
    return w->second[k++];
  };
  std::vector<Feld> felder;
  std::vector<Aenderung> aenderungen;
  std::map<std::string, std::string> labels;  // id -> text
  // A form of a button alone (hidden fields and a button, as the actions of
  // a toolbar): its refusal stands in the page's notice, not a second time
  // inside the form, where it would push the toolbar apart.
  bool eingabefelder = false;
  for (size_t i = beste + 1; i < bestesEnde && !eingabefelder; ++i) {
    const Marke& t = m[i];
    if (t.name == "select" || t.name == "textarea") eingabefelder = true;
    if (t.name == "input") {
      const std::string typ = toLower(t.wert("type"));
      eingabefelder = typ != "hidden" && typ != "submit" && typ != "button" && typ != "reset" && typ != "image";
    }
  }
  std::string auswahl;                         // the select whose options follow
  size_t umschliessend = std::string::npos;    // past the open label without "for"
  auto umschlossen = [&](const Marke& t) {
    return umschliessend == std::string::npos ? std::string() : labelText(html, umschliessend, t.anfang);
  };
  std::set<std::string> auswahlWerte;
  for (size_t i = beste + 1; i < bestesEnde; ++i) {
    Marke& t = m[i];
    const std::string name = t.wert("name");
    if (t.name == "label") {
      size_t e = i + 1;
      while (e < bestesEnde && m[e].name != "/label") ++e;
      if (t.hat("for") && e < bestesEnde) labels[t.wert("for")] = labelText(html, t.ende, m[e].anfang);
      // a label without "for" names the field it holds
      umschliessend = t.hat("for") ? std::string::npos : t.ende;
      continue;
    }
    if (t.name == "/label") {
      umschliessend = std::string::npos;
      continue;
    }
    if (t.name == "/select") {
      if (!auswahl.empty() && !felder.empty()) felder.back().dahinter = t.ende;
      auswahl.clear();
      continue;
    }
    if (t.name == "option") {
      if (auswahl.empty()) continue;
      std::string wert;
      if (t.hat("value")) {
        wert = t.wert("value");
      } else {
        const size_t e = html.find('<', t.ende);
        wert = trim(entschluesselt(html.substr(t.ende, (e == std::string::npos ? html.size() : e) - t.ende)));
      }
      const bool gewaehlt = auswahlWerte.count(wert) > 0;
      if (gewaehlt != t.hat("selected")) {
        if (gewaehlt) t.setzen("selected", std::nullopt);
        else t.entfernen("selected");
        aenderungen.push_back({t.anfang, t.ende, t.text()});
      }
      continue;
    }
    if (name.empty() || name == "csrf_token" || t.hat("disabled")) continue;
    if (t.name == "input") {
      const std::string typ = toLower(t.wert("type"));
      if (kKeineWerte.count(typ)) continue;
      if (typ == "checkbox" || typ == "radio") {
        const auto w = g.werte.find(name);
        if (w == g.werte.end() && typ == "radio") continue;
        const std::string eigener = t.hat("value") ? t.wert("value") : "on";
        const bool an = w != g.werte.end() && std::find(w->second.begin(), w->second.end(), eigener) != w->second.end();
        if (an != t.hat("checked")) {
          if (an) t.setzen("checked", std::nullopt);
          else t.entfernen("checked");
          aenderungen.push_back({t.anfang, t.ende, t.text()});
        }
        continue;
      }
      const auto wert = nimm(name);
      if (!wert) continue;
      t.setzen("value", htmlEscape(*wert));
      felder.push_back({i, *wert, "", t.ende, umschlossen(t)});
    } else if (t.name == "textarea") {
      const auto wert = nimm(name);
      if (!wert) continue;
      // A line break right after the tag is dropped by the parser.
      aenderungen.push_back({t.ende, t.inhaltEnde, std::string(wert->starts_with("\n") ? "\n" : "") + htmlEscape(*wert)});
      felder.push_back({i, *wert, "", t.schlussEnde, umschlossen(t)});
    } else if (t.name == "select") {
      const auto w = g.werte.find(name);
      if (w == g.werte.end()) continue;
      auswahl = name;
      auswahlWerte = std::set<std::string>(w->second.begin(), w->second.end());
      felder.push_back({i, w->second.empty() ? "" : w->second.front(), "", t.ende, umschlossen(t)});
    }
  }

  // The message beside each field it names: "Label: text", the label the
  // field's own (by its id) or its aria-label; the longest label that
  // stands in the message wins, so that "Name" does not take "Anzeigename".
  for (const auto& meldung : g.meldungen) {
    for (auto& f : felder) {
      const Marke& t = m[f.marke];
      std::vector<std::string> namen;
      if (t.hat("id"))
        if (auto l = labels.find(t.wert("id")); l != labels.end() && !l->second.empty()) namen.push_back(l->second);
      if (t.hat("aria-label")) namen.push_back(t.wert("aria-label"));
      if (!f.umschlossen.empty()) namen.push_back(f.umschlossen);
      // A unit the label adds in brackets ("Betrag (€)") may stand in the
      // message or not.
      for (size_t k = 0, n = namen.size(); k < n; ++k)
        if (namen[k].ends_with(")"))
          if (const size_t klammer = namen[k].rfind(" ("); klammer != std::string::npos && klammer > 0)
            namen.push_back(namen[k].substr(0, klammer));
      for (const auto& n : namen) {
        // "Label: text" or, as the rules of the values write it,
        // "„Label“: «value» text".
        for (const std::string& kopf : {n + ": ", "„" + n + "“: "}) {
          const size_t p = meldung.find(kopf);
          // The label begins the message or one of its parts.
          if (p == std::string::npos ||
              (p > 0 && (p < 2 || (meldung.compare(p - 2, 2, "; ") != 0 && meldung.compare(p - 2, 2, ": ") != 0))))
            continue;
          std::string rest = meldung.substr(p + kopf.size());
          rest = rest.substr(0, rest.find("; "));
          if (f.meldung.empty() || rest.size() < f.meldung.size()) f.meldung = rest;
        }
      }
    }
  }
  // A field longer than its page allows says so, whatever the message.
  for (auto& f : felder) {
    const Marke& t = m[f.marke];
    if (!f.meldung.empty() || !t.hat("maxlength")) continue;
    const int64_t n = std::strtoll(t.wert("maxlength").c_str(), nullptr, 10);
    if (n > 0 && int64_t(runeCount(f.wert)) > n) f.meldung = "höchstens " + std::to_string(n) + " Zeichen";
  }
  bool markiert = false;
  for (auto& f : felder) {
    Marke& t = m[f.marke];
    if (!f.meldung.empty()) {
      markiert = true;
      std::string klasse = t.hat("class") ? t.attr("class")->roh : "";
      if ((" " + klasse + " ").find(" is-invalid ") == std::string::npos)
        t.setzen("class", klasse.empty() ? "is-invalid" : klasse + " is-invalid");
      t.setzen("aria-invalid", "true");
    }
    if (t.name == "input") {
      aenderungen.push_back({t.anfang, t.ende, t.text()});
    } else if (!f.meldung.empty()) {
      aenderungen.push_back({t.anfang, t.ende, t.text()});
    }
    if (!f.meldung.empty())
      aenderungen.push_back({f.dahinter, f.dahinter,
                             "<div class=\"invalid-feedback d-block\" data-formular-meldung>" + htmlEscape(f.meldung) +
                                 "</div>"});
  }
  Marke& form = m[beste];
  form.setzen("data-formular-zurueck", std::nullopt);
  aenderungen.push_back({form.anfang, form.ende, form.text()});
  if (!markiert && !g.meldungen.empty() && g.meldungImFormular && eingabefelder) {
    // A message the page shows already (its one-shot messages, its own
    // alert) stands there once: the form repeats none of it.
    std::string text;
    for (const auto& meldung : g.meldungen) {
      const std::string t = htmlEscape(meldung);
      // as the page's messages show it: a sentence with its first word
      // capitalised
      if (html.find(t) != std::string::npos || html.find(htmlEscape(satzanfang(meldung))) != std::string::npos)
        continue;
      text += (text.empty() ? "" : "<br>") + t;
    }
    if (!text.empty())
      aenderungen.push_back({form.ende, form.ende,
                             "<div class=\"alert alert-danger\" role=\"alert\" data-formular-meldung>" + text + "</div>"});
  }
  // From the back, so that the positions before stay valid; an insertion at
  // the end of a replaced tag comes after it.
  std::stable_sort(aenderungen.begin(), aenderungen.end(), [](const Aenderung& a, const Aenderung& b) {
    if (a.von != b.von) return a.von > b.von;
    return a.bis > b.bis;
  });
  for (const auto& a : aenderungen) html.replace(a.von, a.bis - a.von, a.text);
  return true;
}

namespace {

// ---- the kept forms ------------------------------------------------------

struct Gemerkt {
  int64_t server = 0;
  std::string sitzung, ziel;
  Formularrueckgabe g;
  std::chrono::steady_clock::time_point zeit;
  size_t bytes = 0;
};

// Bounded in number, in size per form and in size together: what does not
// fit is not kept (the message still comes, the values do not).
constexpr size_t kHoechstensFormulare = 256;
constexpr size_t kHoechstensBytes = 2u << 20;
constexpr size_t kHoechstensZusammen = 32u << 20;
constexpr auto kFrist = std::chrono::minutes(10);

std::mutex gSperre;
std::list<Gemerkt> gFormulare;
std::atomic<size_t> gAnzahl{0};

// Path and query of a target as the router reads them.
std::string zielVon(std::string_view ziel) {
  auto r = httpd::newRequest("GET", ziel.substr(0, ziel.find('#')));
  return r->path + (r->rawQuery.empty() ? "" : "?" + r->rawQuery);
}

// Fields never written back into a page, even where the page would show them.
bool geheim(std::string_view name) {
  const std::string n = toLower(name);
  for (const char* teil : {"passw", "kennwort", "secret", "geheim", "private_key", "key_pem", "api_key", "apikey", "token"})
    if (n.find(teil) != std::string::npos) return true;
  return false;
}

void aufraeumen(std::chrono::steady_clock::time_point jetzt) {
  std::erase_if(gFormulare, [&](const Gemerkt& e) { return jetzt - e.zeit > kFrist; });
  size_t zusammen = 0;
  for (const auto& e : gFormulare) zusammen += e.bytes;
  while (!gFormulare.empty() && (gFormulare.size() > kHoechstensFormulare || zusammen > kHoechstensZusammen)) {
    zusammen -= gFormulare.front().bytes;
    gFormulare.pop_front();
  }
  gAnzahl.store(gFormulare.size());
}

}  // namespace

namespace {

Formularrueckgabe rueckgabeAus(const httpd::Request& r) {
  Formularrueckgabe g;
  g.aktion = r.path;
  for (const auto& [name, werte] : r.form)
    if (!geheim(name)) g.werte.emplace(name, werte);
  return g;
}

}  // namespace

void formularWiedergeben(const httpd::Request& r, const std::string& meldung, std::string& html) {
  if (r.method != "POST" || r.form.empty()) return;
  Formularrueckgabe g = rueckgabeAus(r);
  if (!meldung.empty()) g.meldungen.push_back(meldung);
  g.meldungImFormular = false;
  formularFuellen(html, r.path, g);
}

void formularMerken(Server& s, httpd::Request& r, httpd::Response& w) {
  if (r.method != "POST" || (w.status() != 303 && w.status() != 302)) return;
  const std::string ort = w.header().get("Location");
  if (!httpd::istLokalesZiel(ort) || skriptAnfrage(r)) return;
  const std::string sitzung = sessionIDFromContext(r);
  if (sitzung.empty()) return;
  Formularrueckgabe g;
  for (const auto& m : flash::neueIn(w, r))
    if (m.Type == "error") g.meldungen.push_back(m.Message);
  if (g.meldungen.empty()) return;
  size_t bytes = 0;
  for (const auto& [name, werte] : r.form)
    for (const auto& v : werte) bytes += name.size() + v.size();
  if (bytes > kHoechstensBytes) return;
  auto meldungen = std::move(g.meldungen);
  g = rueckgabeAus(r);
  g.meldungen = std::move(meldungen);
  Gemerkt e{s.Kennung, sitzung, zielVon(ort), std::move(g), std::chrono::steady_clock::now(), bytes};
  std::lock_guard<std::mutex> l(gSperre);
  std::erase_if(gFormulare, [&](const Gemerkt& x) { return x.server == e.server && x.sitzung == e.sitzung; });
  gFormulare.push_back(std::move(e));
  aufraeumen(gFormulare.back().zeit);
}

void formularEinsetzen(Server& s, const httpd::Request& r, std::string& html) {
  if (gAnzahl.load(std::memory_order_relaxed) == 0 || r.method != "GET") return;
  const std::string sitzung = sessionIDFromContext(r);
  if (sitzung.empty()) return;
  const std::string hier = r.path + (r.rawQuery.empty() ? "" : "?" + r.rawQuery);
  std::optional<Formularrueckgabe> g;
  {
    std::lock_guard<std::mutex> l(gSperre);
    aufraeumen(std::chrono::steady_clock::now());
    for (auto it = gFormulare.begin(); it != gFormulare.end(); ++it)
      if (it->server == s.Kennung && it->sitzung == sitzung && it->ziel == hier) {
        g = std::move(it->g);
        gFormulare.erase(it);
        gAnzahl.store(gFormulare.size());
        break;
      }
  }
  if (g) formularFuellen(html, r.path, *g);
}

}  // namespace kh::web
