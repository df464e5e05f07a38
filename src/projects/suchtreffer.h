#pragma once
// The projects the live search of the pickers offers for the typed words.
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::projects {

// One hit; texts NULL in the table read as "". The customer's main address
// is the billing address, else the default, else the first one.
struct ProjektTreffer {
  int64_t ID = 0;
  std::string Nummer, Name, Status;
  int64_t KundeID = 0;
  std::string KundeFirma, KundeVorname, KundeNachname;
  std::string Strasse, Hausnummer, PLZ, Ort;
  std::string KundePLZ, KundeOrt;
};

// Up to 12 projects of the allowed businesses with every word in number,
// name, customer name, project place, the customer's main city or the
// place of one of its appointments; only the customer's when kunde > 0.
// Sorted by status and name.
std::vector<ProjektTreffer> ProjekteZuWoertern(const db::DB& db, const std::vector<std::string>& woerter,
                                               int64_t kunde, const betriebe::BetriebFreigabe& erlaubt);

}  // namespace kh::projects
