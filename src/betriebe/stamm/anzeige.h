#pragma once
// How a business looks in the user interface: the badge with its display
// code and colour, and the order and hidden entries of its side menu.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// Normalised (code, colour); throws the German message when invalid. An
// empty code gives two empty texts, whatever the colour.
std::pair<std::string, std::string> AnzeigeNormalisieren(const std::string& code, const std::string& colour);
// "#111827" (dark) or "#ffffff", for contrast with the background.
std::string AnzeigeTextfarbe(const std::string& background);

// One stored menu entry of a business.
struct MenueEinstellung {
  std::string Key;
  int64_t Position = 0;
  bool Ausgeblendet = false;
};
using MenueEinstellungen = std::map<std::string, MenueEinstellung>;

// The stored entries; on a read failure *fehler gets the message and the
// entries read so far are returned (an empty map when the query failed).
MenueEinstellungen MenueLaden(const db::DB& db, int64_t betriebID, std::string* fehler = nullptr);
void MenueSpeichern(const db::DB& db, int64_t betriebID, const std::vector<std::string>& order,
                    const std::set<std::string>& hidden, const std::vector<std::string>& standardKeys,
                    const std::set<std::string>& fixed);
void MenueZuruecksetzen(const db::DB& db, int64_t betriebID);
// The keys in display order; every standard key exactly once.
std::vector<std::string> MenueOrdnen(const std::vector<std::string>& standardKeys, const MenueEinstellungen* s);

}  // namespace kh::betriebe
