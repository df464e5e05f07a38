// The receipt stamp: templates, the date placeholder, values proposed from
// the document, the logo check and the stored JSON form.
#include <boost/json.hpp>

#include "common/base64.h"
#include "common/error.h"
#include "common/strings.h"
#include "xrviewer/render/view.h"

namespace kh::xrviewer::render {

namespace {

// With the label alone this gives a text field with a writing line and no value.
StampField feld(const char* label, const char* kind = "", const char* value = "") {
  StampField f;
  f.Label = label;
  f.Kind = kind;
  f.Value = value;
  return f;
}

// Takes local time, so the date changes at local midnight. 5 March 2025 becomes 05.03.2025, with
// leading zeros.
std::string ttmmjjjj(std::chrono::local_seconds t) {
  using namespace std::chrono;
  year_month_day ymd{floor<days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04d", unsigned(ymd.day()), unsigned(ymd.month()), int(ymd.year()));
  return buf;
}

// 22 characters long. ValidLogo and logoPNG cut the text at that number, so a change here has to
// change it there too.
const char* const kLogoPraefix = "data:image/png;base64,";

}  // namespace

// The date placeholder stays in the values until Expand replaces it. Columns and Logo keep their
// defaults: one column, no logo.
Stamp StampTemplate(std::string_view name) {
  Stamp s;
  if (name == "quotation") {
    s.Title = "Angebotsprüfung";
    s.Fields = {feld("Eingegangen am", "", "{heute}"), feld("Vorgang / Projekt"), feld("Preise geprüft", "check"),
                feld("Entscheidung", "sign")};
  } else if (name == "despatch") {
    s.Title = "Wareneingang";
    s.Fields = {feld("Eingegangen am", "", "{heute}"), feld("Ware vollständig", "check"),
                feld("Ware unbeschädigt", "check"), feld("Lagerort"), feld("Geprüft von", "sign")};
  } else {
    s.Title = "Rechnungsprüfung";
    s.Fields = {feld("Eingegangen am", "", "{heute}"), feld("Kostenstelle"), feld("Sachkonto"),
                feld("sachlich richtig", "check"), feld("rechnerisch richtig", "check"),
                feld("Zur Zahlung freigegeben", "sign")};
  }
  return s;
}

Stamp DefaultStamp(model::Kind kind, std::chrono::system_clock::time_point t) {
  // Kinds other than quotation and delivery note, credit notes included, get the invoice template.
  const char* name = kind == model::KindQuotation ? "quotation" : kind == model::KindDeliveryNote ? "despatch" : "invoice";
  return StampTemplate(name).Expand(t);
}

// Works on a copy, so a stored stamp keeps its placeholder and can be expanded again on another
// day. Title and labels are not searched.
Stamp Stamp::Expand(std::chrono::system_clock::time_point t) const {
  Stamp s = *this;
  std::string heute = ttmmjjjj(lokal(t));
  for (auto& f : s.Fields) {
    // 7 is the length of the placeholder. The search goes on behind the inserted date, so a value
    // with two placeholders gets both replaced and the inserted text is not read again.
    for (size_t p = f.Value.find("{heute}"); p != std::string::npos; p = f.Value.find("{heute}", p + heute.size()))
      f.Value.replace(p, 7, heute);
  }
  return s;
}

std::string StampSource(const model::Document& doc, std::string_view source) {
  // The first reference with this number and a value wins; empty ones are passed over, so they do
  // not hide a later one that is filled.
  auto referenz = [&](std::string_view bt) -> std::string {
    for (const auto& r : doc.References)
      if (r.BT == bt && !r.Value.empty()) return r.Value;
    return "";
  };
  if (source == "due") return doc.DueDate.IsSet() ? doc.DueDate.FormatDE() : "";
  if (source == "order") return doc.OrderRef;
  if (source == "number") return doc.Number;
  if (source == "seller") return doc.Seller.Name;
  if (source == "project") return doc.ProjectRef;
  if (source == "buyerref") return doc.BuyerReference;
  if (source == "contract") return referenz("BT-12");
  // A cost centre given for the whole document goes first. Failing that, the first line that has
  // one stands for all, even if other lines name different ones.
  if (source == "costcenter") {
    std::string r = referenz("BT-19");
    if (!r.empty()) return r;
    for (const auto& l : doc.Lines)
      if (!l.AccountingRef.empty()) return l.AccountingRef;
    return "";
  }
  return "";
}

// Returns proposals and leaves the fields as they are. The key is the label, so two fields with
// the same label share one entry.
std::map<std::string, std::string> Stamp::Prefill(const model::Document& doc) const {
  std::map<std::string, std::string> out;
  for (const auto& f : Fields) {
    if (f.Source.empty()) continue;
    std::string v = StampSource(doc, f.Source);
    // An empty value must not be entered, or it would wipe the proposal of an earlier field with
    // the same label.
    if (!v.empty()) out[f.Label] = v;
  }
  return out;
}

bool ValidLogo(std::string_view text) {
  // Length and prefix are checked before decoding, so an oversized text costs next to nothing and
  // substr(22) cannot run past the end.
  if (text.size() < 22 || text.size() > 400000 || !startsWith(text, kLogoPraefix)) return false;
  return base64Decode(text.substr(22)).has_value();
}

std::optional<std::string> logoPNG(std::string_view text) {
  if (!ValidLogo(text)) return std::nullopt;
  return base64Decode(text.substr(22));
}

// Title, label and the field list are written even when empty. What is left out is read back by
// StampFromJSON as the default of its member, so a stamp survives the round trip.
std::string StampJSON(const Stamp& s) {
  boost::json::object o;
  o["title"] = s.Title;
  boost::json::array felder;
  for (const auto& f : s.Fields) {
    boost::json::object j;
    j["label"] = f.Label;
    if (!f.Value.empty()) j["value"] = f.Value;
    if (!f.Kind.empty()) j["kind"] = f.Kind;
    if (!f.Options.empty()) {
      boost::json::array a;
      for (const auto& x : f.Options) a.emplace_back(x);
      j["options"] = std::move(a);
    }
    if (!f.Source.empty()) j["source"] = f.Source;
    if (f.Required) j["required"] = true;
    felder.emplace_back(std::move(j));
  }
  o["fields"] = std::move(felder);
  if (s.Columns != 0) o["columns"] = s.Columns;
  if (!s.Logo.empty()) o["logo"] = s.Logo;
  return boost::json::serialize(o);
}

// Strict where a wrong type would change the printed stamp: texts, columns and the field list
// throw. "required" and "options" are not drawn, so a wrong type there is ignored. Unknown members
// are ignored too.
Stamp StampFromJSON(std::string_view json) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json, ec);
  if (ec || !v.is_object()) throw Error("Stempel: kein JSON-Objekt");
  // A missing member and null both count as empty text; a number or a list throws and names the
  // member.
  auto text = [](const boost::json::object& o, const char* k) -> std::string {
    auto it = o.find(k);
    if (it == o.end() || it->value().is_null()) return "";
    if (!it->value().is_string()) throw Error(std::string("Stempel: „") + k + "“ ist kein Text");
    return std::string(it->value().as_string());
  };
  const auto& o = v.as_object();
  Stamp s;
  s.Title = text(o, "title");
  s.Logo = text(o, "logo");
  if (auto it = o.find("columns"); it != o.end() && !it->value().is_null()) {
    // A JSON number with a fraction part, such as 2.0, is not an integer here and is refused.
    if (!it->value().is_int64()) throw Error("Stempel: „columns“ ist keine Zahl");
    s.Columns = int(it->value().as_int64());
  }
  if (auto it = o.find("fields"); it != o.end() && !it->value().is_null()) {
    if (!it->value().is_array()) throw Error("Stempel: „fields“ ist keine Liste");
    for (const auto& f : it->value().as_array()) {
      if (!f.is_object()) throw Error("Stempel: ein Feld ist kein Objekt");
      const auto& fo = f.as_object();
      StampField x;
      x.Label = text(fo, "label");
      x.Value = text(fo, "value");
      x.Kind = text(fo, "kind");
      x.Source = text(fo, "source");
      if (auto r = fo.find("required"); r != fo.end() && r->value().is_bool()) x.Required = r->value().as_bool();
      // Entries that are not texts are skipped one by one; the rest of the list is kept.
      if (auto op = fo.find("options"); op != fo.end() && op->value().is_array())
        for (const auto& e : op->value().as_array())
          if (e.is_string()) x.Options.emplace_back(e.as_string());
      s.Fields.push_back(std::move(x));
    }
  }
  return s;
}

}  // namespace kh::xrviewer::render
