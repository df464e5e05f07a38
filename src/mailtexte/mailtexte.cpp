/*
 * Turns a stored or default mail template into a finished subject and body, and writes changed
 * wording back. Fuellen looks the key up, Laden joins the catalogue entry with its own texts, and
 * FuellenText adds the signature and runs Ersetzen on both parts. Ersetzen, FuellenText and
 * Unbekannte share one scanner, jederPlatzhalter, so they agree on what counts as a placeholder.
 * An empty own text is the stored sign for "use the default"; Speichern writes it and the
 * Wirksamer methods read it.
 */
#include "mailtexte/mailtexte.h"

#include <algorithm>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "settings/settings.h"
#include "common/log.h"

namespace kh::mailtexte {
namespace {

bool istBuchstabe(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// Digits may follow a letter or underscore but not start a name: "{{1x}}" is plain text, "{{x1}}"
// is a placeholder.
bool istNamenszeichen(char c) { return istBuchstabe(c) || (c >= '0' && c <= '9'); }

// A placeholder at position i: "{{", blanks, a name, blanks, "}}". Gives
// the end position and the name, or false.
bool platzhalterBei(std::string_view s, size_t i, size_t& ende, std::string_view& name) {
  if (s.compare(i, 2, "{{") != 0) return false;
  size_t j = i + 2;
  while (j < s.size() && s[j] == ' ') ++j;
  // The bound is tested before s[j] is read, because a text such as "{{  " ends while blanks are
  // being skipped.
  if (j >= s.size() || !istBuchstabe(s[j])) return false;
  size_t anfang = j;
  while (j < s.size() && istNamenszeichen(s[j])) ++j;
  // The name is a view into s, so it is valid only as long as the scanned text lives.
  name = s.substr(anfang, j - anfang);
  while (j < s.size() && s[j] == ' ') ++j;
  // Here j may equal s.size(); compare accepts that position and reports a difference, so "{{name"
  // is refused without reading past the end.
  if (s.compare(j, 2, "}}") != 0) return false;
  ende = j + 2;
  return true;
}

// Calls fn(start, end, name) for every placeholder of the text, left to right.
template <class F>
void jederPlatzhalter(std::string_view s, F&& fn) {
  size_t i = 0;
  while (i < s.size()) {
    size_t ende = 0;
    std::string_view name;
    if (s[i] == '{' && platzhalterBei(s, i, ende, name)) {
      fn(i, ende, name);
      // Scanning resumes behind the closing braces, so matches never overlap. After a miss it
      // moves one character: "{{{name}}}" fails at 0, matches at 1 and keeps its outer braces.
      i = ende;
    } else {
      ++i;
    }
  }
}

std::string betreffBereinigen(std::string_view betreff) {
  return trim(replaceAll(std::string(betreff), "\r\n", " "));
}

// Every line break (CR, LF) of a subject becomes a blank.
std::string ohneUmbruch(std::string s) {
  // The pair goes first so that it becomes one blank; the loop alone would turn "a\r\nb" into "a",
  // two blanks, "b".
  s = replaceAll(std::move(s), "\r\n", " ");
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

std::string textBereinigen(std::string_view text) {
  std::string t = replaceAll(std::string(text), "\r\n", "\n");
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n')) t.pop_back();
  return t;
}

}  // namespace

bool Gespeichert::Angepasst() const { return !trim(EigenerBetreff).empty() || !trim(EigenerText).empty(); }

// Trimming only decides which text applies; an own text is returned with its outer blanks.
std::string Gespeichert::WirksamerBetreff() const { return trim(EigenerBetreff).empty() ? Betreff : EigenerBetreff; }

std::string Gespeichert::WirksamerText() const { return trim(EigenerText).empty() ? Text : EigenerText; }

Gespeichert Laden(const db::DB& db, std::string_view key) {
  Gespeichert g;
  const Vorlage* v = VorlageFuer(key);
  if (!v) return g;
  // Copies the catalogue entry into the base part only; the own texts stay empty until a store
  // supplies them.
  static_cast<Vorlage&>(g) = *v;
  // A filled SettingsBetreff alone selects the settings store for both texts, here and in
  // Speichern, so the two methods must keep using the same test.
  if (!v->SettingsBetreff.empty()) {
    g.EigenerBetreff = settings::Get(db, v->SettingsBetreff, "");
    g.EigenerText = settings::Get(db, v->SettingsText, "");
    return g;
  }
  try {
    auto row = db.queryOpt("SELECT `subject`, `body` FROM `pdf_templates` WHERE `template_key` = ?", {v->Key});
    if (row) {
      g.EigenerBetreff = row->get<std::string>(0);
      g.EigenerText = row->get<std::string>(1);
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Eigene Mailvorlage lesen: ") + ex.what());
  }
  return g;
}

void Speichern(const db::DB& db, std::string_view key, std::string_view betreff, std::string_view text) {
  const Vorlage* v = VorlageFuer(key);
  if (!v) throw Error("unbekannte Vorlage");
  std::string b = betreffBereinigen(betreff);
  std::string t = textBereinigen(text);
  // Compared after normalising, so a default that comes back from a form with CR LF line ends
  // still counts as unchanged and is stored empty.
  if (b == v->Betreff) b.clear();
  if (t == v->Text) t.clear();
  if (!v->SettingsBetreff.empty()) {
    // Subject and text belong together: both or neither.
    db.transaction([&](db::Tx& tx) {
      settings::SetWithCategoryTx(tx, v->SettingsBetreff, b, "email");
      settings::SetWithCategoryTx(tx, v->SettingsText, t, "email");
    });
    return;
  }
  db.transaction([&](db::Tx& tx) {
    // The lookup and the write share one transaction. An existing row is updated by its id and
    // also takes the current Titel as its name.
    auto vorhanden = tx.queryOpt("SELECT `id` FROM `pdf_templates` WHERE `template_key` = ?", {v->Key});
    if (vorhanden) {
      tx.exec("UPDATE `pdf_templates` SET `name` = ?, `subject` = ?, `body` = ? WHERE `id` = ?",
              {v->Titel, b, t, vorhanden->get<int64_t>(0)});
    } else {
      tx.exec("INSERT INTO `pdf_templates` (`template_key`, `name`, `subject`, `body`) VALUES (?, ?, ?, ?)",
              {v->Key, v->Titel, b, t});
    }
  });
}

std::string Ersetzen(std::string_view text, const Werte& werte, std::string_view bereich) {
  const auto& aliase = Aliase(bereich);
  auto wert = [&](std::string_view name) -> const std::string* {
    auto it = werte.find(std::string(name));
    // A value under the written name wins; the alias is tried only when there is none. An empty
    // value counts as found, nullptr means unknown.
    if (it != werte.end()) return &it->second;
    auto a = aliase.find(std::string(name));
    if (a == aliase.end()) return nullptr;
    it = werte.find(a->second);
    return it == werte.end() ? nullptr : &it->second;
  };
  std::string out;
  out.reserve(text.size());
  // End of the part of the text already copied. Each match first copies the stretch before it, and
  // the append after the scan adds the rest. Inserted values are not scanned again, so braces
  // inside a value stay literal.
  size_t bis = 0;
  jederPlatzhalter(text, [&](size_t anfang, size_t ende, std::string_view name) {
    out.append(text.substr(bis, anfang - bis));
    bis = ende;
    const std::string* w = wert(name);
    if (!w) {
      out.append(text.substr(anfang, ende - anfang));
      return;
    }
    // With an empty value, "vom 10.11.2026 {{versandformat}}." has the blank before the
    // placeholder removed from out and ends as "vom 10.11.2026.".
    if (w->empty() && ende < text.size() && std::string_view(".,;:!?)").find(text[ende]) != std::string_view::npos) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    out.append(*w);
  });
  out.append(text.substr(bis));
  return out;
}

std::pair<std::string, std::string> Fuellen(const db::DB& db, std::string_view key, const Werte& werte) {
  const Vorlage* v = VorlageFuer(key);
  if (!v) return {};
  Gespeichert g = Laden(db, key);
  // The first group of the template decides which aliases apply; without groups the area is empty.
  std::string bereich = v->Gruppen.empty() ? "" : v->Gruppen.front();
  return FuellenText(db, g.WirksamerBetreff(), g.WirksamerText(), werte, bereich);
}

std::pair<std::string, std::string> FuellenText(const db::DB& db, std::string_view betreffVorlage,
                                                std::string_view textVorlage, const Werte& werte,
                                                std::string_view bereich) {
  // These starting values hold when a read throws: without a signature nothing is appended, and if
  // only the second read fails, the signature is still appended.
  std::string signatur, anhaengen = "1";
  try {
    signatur = textBereinigen(settings::Get(db, "email_signature", ""));
    anhaengen = trim(settings::Get(db, "email_signature_append", "1"));
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Mailsignatur lesen: ") + ex.what());
  }
  Werte w = werte;
  // A signature the caller brings (a business's or a user's own) stands
  // instead of the general one.
  if (auto it = w.find("signatur"); it != w.end()) signatur = it->second;
  else w["signatur"] = signatur;
  // Looked up in the template and not in the filled body, so a value that happens to contain
  // "{{signatur}}" does not stop the appending.
  bool hatPlatzhalter = false;
  jederPlatzhalter(textVorlage, [&](size_t, size_t, std::string_view name) {
    if (name == "signatur") hatPlatzhalter = true;
  });
  std::string body = Ersetzen(textVorlage, w, bereich);
  if (anhaengen == "1" && !hatPlatzhalter && !trim(signatur).empty()) {
    // The body loses its trailing white space first, so exactly one empty line stands before the
    // separator: "Holzwurm\n" and "Gruß" give "Holzwurm\n\n-- \nGruß".
    body = textBereinigen(body) + "\n\n-- \n" + signatur;
  }
  // Line breaks are removed after the replacement because the values can bring them in as well as
  // the template.
  std::string betreff = ohneUmbruch(Ersetzen(betreffVorlage, w, bereich));
  return {betreff, body};
}

std::vector<std::string> Unbekannte(const std::vector<std::string>& texte, const Vorlage& v) {
  std::set<std::string, std::less<>> bekannt;
  for (const auto& p : PlatzhalterFuer(v)) bekannt.insert(p.Name);
  for (const auto& g : v.Gruppen)
    for (const auto& [alias, ziel] : Aliase(g)) bekannt.insert(alias);
  std::set<std::string> fremd;  // std::string orders by byte
  for (const auto& t : texte) {
    jederPlatzhalter(t, [&](size_t, size_t, std::string_view name) {
      // The name is put back into braces without inner blanks, so "{{x}}" and "{{ x }}" become one
      // entry of the set.
      if (!bekannt.count(name)) fremd.insert("{{" + std::string(name) + "}}");
    });
  }
  return {fremd.begin(), fremd.end()};
}

}  // namespace kh::mailtexte
