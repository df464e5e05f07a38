#pragma once
// The VAT rates as the settings page lists and checks them.
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::betriebe {

// A rate as the settings page shows and checks it: every column, the
// business as 0 for NULL, the dates as stored ("" for NULL).
struct Steuersatz {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string BetriebName;
  std::string Code, Name, RateKey, TaxCategory, Country;
  double Rate = 0;
  bool IsDefault = false;
  bool IsActive = false;
  std::string ValidFrom, ValidTo;
  int64_t Sort = 0;
};
// The rates of every business plus those of the allowed businesses, the
// active ones first, then by business, sort position and rate descending.
std::vector<Steuersatz> SteuersaetzeDerVerwaltung(const db::DB& db, const BetriebFreigabe& erlaubt);
// The active rates for every business valid on the day, by sort position and
// rate descending; only Name, Rate, RateKey and IsDefault are read.
std::vector<Steuersatz> GueltigeSteuersaetzeAllerBetriebe(const db::DB& db, const std::string& datum);
// The active rates by key and start date; only ID, BetriebID, Code,
// RateKey, ValidFrom and ValidTo are read.
std::vector<Steuersatz> AktiveSteuersaetzeNachSchluessel(const db::DB& db);
// How many active rates are marked as default.
int64_t AktiveStandardsaetze(const db::DB& db);

}  // namespace kh::betriebe
