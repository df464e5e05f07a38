#pragma once
// Units of measure of articles and document positions. Every unit carries a
// code of the EN 16931 unit code list, since electronic invoices carry it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct Unit {
  int64_t ID = 0;
  std::string Code;
  std::string Name;
  bool IsDecimal = false;
  std::string NameEN;
  bool IsActive = true;
  std::string ListCode;
};

struct UnitFilter {
  std::string Suche;
  std::string Status;  // "alle", "inaktiv", otherwise active units
  std::string Liste;   // "rec20", "rec21", otherwise both
};

struct StandardUnit {
  const char* Code;
  const char* Name;
  bool IsDecimal;
};
// The 27 units every installation offers.
const std::vector<StandardUnit>& StandardUnits();

// How a unit is named wherever one is picked: its German name with the code
// ("Stück (C62)"), the short form for a narrow column ("Stk", "Std", "m";
// the name where there is no usual one) and the further words it is found
// by ("Std h Stunde Stunden"; empty for a unit without any).
std::string EinheitAnzeige(std::string_view code, std::string_view name);
std::string EinheitKurzform(std::string_view code, std::string_view name);
std::string EinheitSuchworte(std::string_view code);

// The codes of the EN 16931 unit code list (Recommendations 20 and 21).
const std::unordered_set<std::string>& ErlaubteEinheitenCodes();

// Checks code and name; throws the message of the first failed check.
void validateUnit(const std::string& code, const std::string& name, bool isDecimal);

struct UnitListe {
  std::vector<Unit> Units;
  int64_t Total = 0;
};

class UnitRepository {
 public:
  explicit UnitRepository(db::DB db) : DB(std::move(db)) {}

  // Active units and those used by an article, by name.
  std::vector<Unit> List() const;
  // Active units, C62, HUR and H87 first.
  std::vector<Unit> ListForDocuments() const;
  UnitListe ListVerwaltung(const UnitFilter& f, int limit) const;
  // NoRows for an unknown id.
  Unit Get(int64_t id) const;
  // The code of a unit; none for an unknown id.
  std::optional<std::string> CodeOf(int64_t id) const;
  // The first unit with the code; none without one.
  std::optional<int64_t> IDOfCode(const std::string& code) const;
  int64_t Create(const std::string& code, const std::string& name, bool isDecimal) const;
  void Update(int64_t id, const std::string& code, const std::string& name, bool isDecimal) const;
  // Both throw NotFound for a unit that is not there.
  void SetActive(int64_t id, bool active) const;
  void Delete(int64_t id) const;
  // Adds the missing standard units; returns how many it added.
  int EnsureStandardUnits() const;

  db::DB DB;
};

}  // namespace kh::betriebe
