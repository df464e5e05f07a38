#include "backup/profil.h"
#include "backup/speicher.h"

namespace kh::backup::intern {

std::unique_ptr<Speicher> entferntOeffnen(const db::DB&, const std::string&, const Profile& p) {
  throw fehler("Verbinden", FehlerArt::Allgemein, nullptr,
               "die Zielart „" + p.Type + "“ ist in dieser Ausgabe noch nicht verfügbar");
}

}  // namespace kh::backup::intern
