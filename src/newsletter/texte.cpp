/*
 * Builds the texts of a newsletter from customer data and carries filters to and from JSON.
 * Ersetzen fills the placeholders that Variablen lists, taking values from Briefanrede and
 * Anzeigename. Images stand in the text as ![name](bild:ID): BildVerweis writes that form,
 * JederBildVerweis scans for it and BildIDs collects the ids through it. FilterJSON and
 * FilterAusJSON share their key names, so both must change together.
 */
#include <algorithm>
#include <boost/json.hpp>

#include "common/strings.h"
#include "newsletter/newsletter.h"

namespace kh::newsletter {

std::string Kunde::Anzeigename() const {
  std::string f = trim(Firma);
  if (!f.empty()) return f;
  return trim(Vorname + " " + Nachname);
}

// These eight names are the same as in the table werte in Ersetzen; a placeholder added only here
// would stay in the text unreplaced.
const std::vector<Variable>& Variablen() {
  static const std::vector<Variable> v = {
      {"{Anrede}", "Briefanrede, z. B. „Sehr geehrte Frau Müller“"},
      {"{Vorname}", "Vorname"},
      {"{Nachname}", "Nachname"},
      {"{Name}", "Firma, sonst Vor- und Nachname"},
      {"{Firma}", "Firma"},
      {"{Kundennummer}", "Kundennummer"},
      {"{EMail}", "E-Mail-Adresse des Empfängers"},
      {"{Betrieb}", "Name des eigenen Betriebs"},
  };
  return v;
}

std::string StatusText(std::string_view status) {
  if (status == "draft") return "Entwurf";
  if (status == "sending") return "wird versendet";
  if (status == "sent") return "versendet";
  return std::string(status);
}

// English is used only for the exact language "en", German for anything else. The prefix test on
// "herr" also accepts "Herrn". Without a known form of address the greeting takes the first name
// and leaves out the title.
std::string Briefanrede(const Kunde& k) {
  bool en = k.Sprache == "en";
  std::string nach = trim(k.Nachname);
  if (nach.empty()) return en ? "Dear Sir or Madam" : "Sehr geehrte Damen und Herren";
  std::string anrede = toLower(trim(k.Anrede));
  // The outer trim removes the leading blank that an empty title leaves.
  auto mitTitel = [&] { return trim(trim(k.Titel) + " " + nach); };
  if (startsWith(anrede, "herr") || anrede == "mr" || anrede == "mr.")
    return (en ? "Dear Mr " : "Sehr geehrter Herr ") + mitTitel();
  if (startsWith(anrede, "frau") || anrede == "ms" || anrede == "ms." || anrede == "mrs" || anrede == "mrs.")
    return (en ? "Dear Ms " : "Sehr geehrte Frau ") + mitTitel();
  return (en ? "Dear " : "Guten Tag ") + trim(trim(k.Vorname) + " " + nach);
}

// One pass from left to right: inserted values are not scanned again, so a company name containing
// "{Name}" stays as it is. Unknown placeholders are copied unchanged.
std::string Ersetzen(std::string_view text, std::string_view betrieb, const Kunde& k) {
  const std::pair<std::string_view, std::string> werte[] = {
      {"{Anrede}", Briefanrede(k)},       {"{Vorname}", trim(k.Vorname)},
      {"{Nachname}", trim(k.Nachname)},   {"{Firma}", trim(k.Firma)},
      {"{Kundennummer}", trim(k.Nummer)}, {"{EMail}", trim(k.Email)},
      {"{Name}", k.Anzeigename()},        {"{Betrieb}", trim(betrieb)},
  };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool ersetzt = false;
    if (text[i] == '{') {
      for (const auto& [name, wert] : werte) {
        // compare stops at the end of the text, so a placeholder cut off there does not match.
        if (text.compare(i, name.size(), name) == 0) {
          out += wert;
          i += name.size();
          ersetzt = true;
          break;
        }
      }
    }
    if (!ersetzt) out += text[i++];
  }
  return out;
}

// fn gets the start, the position after the end, the text between the square brackets and the id.
// For "![a](bild:7)" that is 0, 12, "a" and 7.
void JederBildVerweis(std::string_view text,
                      const std::function<void(size_t, size_t, std::string_view, int64_t)>& fn) {
  size_t i = 0;
  while ((i = text.find("![", i)) != std::string_view::npos) {
    size_t zu = i + 2;
    while (zu < text.size() && text[zu] != ']' && text[zu] != '\n' && text[zu] != '\r') ++zu;
    if (zu >= text.size() || text[zu] != ']') {
      // Going on right after "![" still finds a valid reference that begins inside a broken one.
      i += 2;
      continue;
    }
    std::string_view rest = text.substr(zu + 1);
    if (rest.substr(0, 6) != "(bild:") {
      i += 2;
      continue;
    }
    size_t j = zu + 7;
    // At most 18 digits are read, which fits 64 bits, so stoll cannot run out of range. A longer
    // number fails the check for ")" below.
    size_t ziffern = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - ziffern < 18) ++j;
    if (j == ziffern || j >= text.size() || text[j] != ')') {
      i += 2;
      continue;
    }
    int64_t id = std::stoll(std::string(text.substr(ziffern, j - ziffern)));
    fn(i, j + 1, text.substr(i + 2, zu - i - 2), id);
    i = j + 1;
  }
}

std::vector<int64_t> BildIDs(std::string_view text) {
  std::vector<int64_t> ids;
  JederBildVerweis(text, [&](size_t, size_t, std::string_view, int64_t id) {
    if (id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  });
  return ids;
}

std::string BildVerweis(const Datei& d) {
  std::string name = d.Name;
  // A "]" or a line break in the name would end the text part early for JederBildVerweis.
  for (char& c : name)
    if (c == '[' || c == ']' || c == '(' || c == ')' || c == '\n' || c == '\r') c = ' ';
  return "![" + name + "](bild:" + std::to_string(d.ID) + ")";
}

// Unset fields are left out, so a filter without conditions becomes "{}".
std::string FilterJSON(const Filter& f) {
  boost::json::object o;
  if (!f.Art.empty()) o["art"] = f.Art;
  if (f.GruppeID != 0) o["gruppe"] = f.GruppeID;
  if (!f.Sprache.empty()) o["sprache"] = f.Sprache;
  if (!f.Land.empty()) o["land"] = f.Land;
  if (!f.PLZ.empty()) o["plz"] = f.PLZ;
  if (!f.Suche.empty()) o["suche"] = f.Suche;
  if (f.NurBetrieb) o["nur_betrieb"] = true;
  if (f.MitInaktiven) o["inaktive"] = true;
  if (f.MitGesperrten) o["gesperrte"] = true;
  if (!f.BelegeSeitDatum.empty()) o["belege_seit"] = f.BelegeSeitDatum;
  if (!f.KundenIDs.empty()) {
    boost::json::array a;
    for (auto id : f.KundenIDs) a.push_back(id);
    o["kunden"] = std::move(a);
  }
  return boost::json::serialize(o);
}

// Text that does not parse, or is not an object, gives a default Filter instead of an error. A
// value of the wrong type counts as missing.
Filter FilterAusJSON(std::string_view json) {
  Filter f;
  boost::system::error_code ec;
  auto v = boost::json::parse(json, ec);
  if (ec || !v.is_object()) return f;
  const auto& o = v.as_object();
  auto text = [&](const char* k) -> std::string {
    auto* x = o.if_contains(k);
    return x && x->is_string() ? std::string(x->as_string()) : "";
  };
  auto wahr = [&](const char* k) {
    auto* x = o.if_contains(k);
    return x && x->is_bool() && x->as_bool();
  };
  f.Art = text("art");
  if (auto* g = o.if_contains("gruppe"); g && g->is_int64()) f.GruppeID = g->as_int64();
  f.Sprache = text("sprache");
  f.Land = text("land");
  f.PLZ = text("plz");
  f.Suche = text("suche");
  f.NurBetrieb = wahr("nur_betrieb");
  f.MitInaktiven = wahr("inaktive");
  f.MitGesperrten = wahr("gesperrte");
  f.BelegeSeitDatum = text("belege_seit");
  if (auto* a = o.if_contains("kunden"); a && a->is_array())
    for (const auto& x : a->as_array())
      if (x.is_int64()) f.KundenIDs.push_back(x.as_int64());
  return f;
}

}  // namespace kh::newsletter
