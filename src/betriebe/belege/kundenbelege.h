#pragma once
// The documents of one type listed on a customer's page.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::betriebe {

// Texts NULL in the table read as "", amounts as 0.
struct KundenBeleg {
  int64_t ID = 0;
  std::string Nummer, Datum, Status, Faelligkeit, Betrieb;
  double Brutto = 0, Bezahlt = 0;
};

// The customer's 500 newest documents of the type in the allowed businesses.
std::vector<KundenBeleg> BelegeDesKunden(const db::DB& db, int64_t kunde, const std::string& art,
                                         const BetriebFreigabe& erlaubt);

// A finalised invoice or credit note of the period that lacks its PDF or
// its XRechnung file.
struct BelegOhneDatei {
  int64_t ID = 0;
  std::string Typ;
  bool OhnePDF = false, OhneXML = false;
};
// By id; dates are year-month-day, both included.
std::vector<BelegOhneDatei> RechnungenOhneDateien(const db::DB& db, const std::string& von, const std::string& bis);

// The years with documents (of one business when betriebID > 0), added to `jahre`.
void JahreDerBelege(const db::DB& db, std::set<int>& jahre, int64_t betriebID = 0);

}  // namespace kh::betriebe
