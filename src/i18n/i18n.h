#pragma once
// The fixed German vocabulary: label sets (stored key -> label and badge
// colour, in select-box order), the audit-log texts, general terms, and
// the functions that make audit rows readable. Read-only after the first
// use; safe from any number of threads.
#include <string>
#include <string_view>
#include <vector>

namespace kh::i18n {

// One entry of Options: stored key and German label.
struct KV {
  std::string Key;
  std::string Value;
  bool operator==(const KV&) const = default;
};

// Label of a key in a set (template "label"); unknown: ucfirstSpaced(key).
std::string Label(std::string_view set, std::string_view key);
// Badge colour suffix of a key (template "badgeClass"), possibly empty;
// unknown: "secondary".
std::string Badge(std::string_view set, std::string_view key);
// All entries of a set in order (template "options"); unknown: empty.
std::vector<KV> Options(std::string_view set);
// A general term (template "t"); unknown: ucfirstSpaced(key).
std::string T(std::string_view key);
// German text of an audit action key (template "auditAktion").
std::string AuditAktion(std::string_view aktion);
// German text of an audit object type (template "auditObjekt").
std::string AuditObjekt(std::string_view objekt);
// German text of an audit field name.
std::string AuditFeld(std::string_view feld);
// The change list of an audit row from its old and new values as JSON
// objects (template "auditDetails"): «Betrag: 100 → 100,50 · Status: Offen
// → Bezahlt». Values that are not JSON objects are shown as they are.
std::string AuditDetails(std::string_view alt, std::string_view neu);

// Action and object keys whose German labels contain a search text.
struct AuditSchluessel {
  std::vector<std::string> Aktionen;
  std::vector<std::string> Objekte;
};
AuditSchluessel AuditSchluesselZu(std::string_view suche);

// A key made readable: "_" as blank, first letter upper-cased
// («payment_method» -> «Payment method»).
std::string ucfirstSpaced(std::string_view key);

}  // namespace kh::i18n
