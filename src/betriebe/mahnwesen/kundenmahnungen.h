#pragma once
// The reminders listed on a customer's page.
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::betriebe {

// Texts NULL in the table read as "", amounts as 0.
struct KundenMahnung {
  int64_t ID = 0, Stufe = 0, BelegID = 0;
  std::string Nummer, Datum, Faelligkeit, Belegnummer;
  double Gebuehr = 0;
  bool Versandt = false;
};

// The 500 newest reminders of the customer's documents in the allowed businesses.
std::vector<KundenMahnung> MahnungenDesKunden(const db::DB& db, int64_t kunde, const BetriebFreigabe& erlaubt);

}  // namespace kh::betriebe
