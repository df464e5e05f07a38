#pragma once
// Payroll preparation of a business: the fixed payroll categories, the
// export settings and the wage types mapped to the categories, the export
// formats and the statutory limits the month's findings test against.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::lohn {

struct Kategorie {
  std::string Key, Label, Hinweis, Abwesenheit, Ausfall;
  bool Zuschlag = false;
};
// The 15 categories in the order of pages, findings and files.
const std::vector<Kategorie>& Kategorien();
// The category of a key; an unknown key gives one whose Key and Label are the key.
Kategorie KategorieZu(std::string_view key);
// The category that the days of an absence kind feed ("sonstiges" for an unknown kind).
std::string kategorieDerAbwesenheit(std::string_view kind);

struct Format {
  std::string Key, Label, Hinweis;
};
const std::vector<Format>& Formate();
std::string FormatLabel(std::string_view key);

struct Einstellungen {
  int64_t BetriebID = 0;
  std::string Beraternummer, Mandantennummer, Format = "datev_lodas";
  bool FreigabePflicht = true, KostenstelleUeberg = false, GehaltStunden = false, Mehrarbeit = false;
};

struct Lohnart {
  std::string Kategorie, Nummer, Ausfall, Einheit = "hours";
  bool Uebertragen() const { return Einheit != "none"; }
};

struct Grenzwerte {
  double Mindestlohn = 0, Minijob = 0;
  bool Bekannt = false;
};
// Minimum wage per hour and mini-job limit per month of a year.
Grenzwerte Grenzen(int jahr);

class Repository {
 public:
  explicit Repository(const db::DB& db) : DB(db) {}

  // Never fails: a missing or unreadable row gives the defaults.
  lohn::Einstellungen Einstellungen(int64_t betriebID) const;
  void EinstellungenSpeichern(const lohn::Einstellungen& e) const;
  // Complete for all categories; never fails.
  std::map<std::string, Lohnart> Lohnarten(int64_t betriebID) const;
  // All mappings in one transaction: an invalid one stores none.
  void LohnartenSpeichern(int64_t betriebID, const std::vector<Lohnart>& arten) const;

  db::DB DB;
};

}  // namespace kh::lohn
