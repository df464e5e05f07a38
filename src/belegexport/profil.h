#pragma once
// Receipt-transfer profiles: standing arrangements for handing the receipts
// of one business to the tax advisor (rows of `tax_advisor_transfers`).
// So far only what the listing of the profiles needs.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::belegexport {

struct Profil {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string Name;
  bool Aktiv = false;
  std::string Zielart;  // "smb", "webdav", "sftp", "ftps", "ftp", "folder" or "email"
  bool Automatik = false;
  std::string Intervall;  // "monat" or "woche"
  int64_t Tag = 0;        // day of the month
  int64_t Wochentag = 1;  // 1 = Monday to 7 = Sunday

  // The weekday as German adverb ("montags"); "montags" outside 1 to 7.
  std::string WochentagText() const;
};
BOOST_DESCRIBE_STRUCT(Profil, (), (ID, BetriebID, Name, Aktiv, Zielart, Automatik, Intervall, Tag, Wochentag,
                                   WochentagText))

// The profiles of the businesses (empty list: of all), ordered by business,
// name and id. Throws the database's error.
std::vector<Profil> ProfileListe(const db::DB& db, const std::vector<int64_t>& betriebIDs);

}  // namespace kh::belegexport
