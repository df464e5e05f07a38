/*
 * Gathers the page areas of the web interface into one table that pairs an area's name with the
 * function registering its routes. The functions come from the areas' own headers, so a new area
 * needs both an include and an entry here. Nothing is registered in this code; whoever takes the
 * list calls the functions.
 */
#include "web/alle/alle.h"

#include "web/artikel/routen.h"
#include "web/kunden/routen.h"
#include "web/betriebe/routen.h"
#include "web/belege/routen.h"
#include "web/buchhaltung/routen.h"
#include "web/bank/routen.h"
#include "web/eingang/routen.h"
#include "web/auswertungen/routen.h"
#include "web/steuer/routen.h"
#include "web/zahlungen/routen.h"
#include "web/organisation/routen.h"
#include "web/sicherung/routen.h"
#include "web/daten/routen.h"
#include "web/abonnements/routen.h"
#include "web/projekte/routen.h"
#include "web/kalender/routen.h"
#include "web/gaeb/routen.h"
#include "web/aufgaben/routen.h"
#include "web/dokumente/routen.h"
#include "web/personal/routen.h"
#include "web/miete/routen.h"
#include "web/shop/routen.h"
#include "web/versand/routen.h"

#include "web/start/routen.h"
#include "web/verwaltung/routen.h"
#include "web/vertrieb/routen.h"

namespace kh::web {

// The list is built on the first call and then shared, so the returned reference stays valid until
// the program ends. The order of the entries counts, not that of the includes: miete is included
// before shop but comes last.
const std::vector<Bereich>& alleBereiche() {
  static const std::vector<Bereich> v = {
      {"start", startRouten},
      {"verwaltung", verwaltungRouten},
      {"vertrieb", vertriebRouten},
      {"artikel", artikelRouten},
      {"kunden", kundenRouten},
      {"betriebe", betriebeRouten},
      {"belege", belegeRouten},
      {"buchhaltung", buchhaltungRouten},
      {"bank", bankRouten},
      {"eingang", eingangRouten},
      {"auswertungen", auswertungenRouten},
      {"steuer", steuerRouten},
      {"zahlungen", zahlungenRouten},
      {"organisation", organisationRouten},
      {"sicherung", sicherungRouten},
      {"daten", datenRouten},
      {"abonnements", abonnementsRouten},
      {"projekte", projekteRouten},
      {"kalender", kalenderRouten},
      {"gaeb", gaebRouten},
      {"aufgaben", aufgabenRouten},
      {"dokumente", dokumenteRouten},
      {"personal", personalRouten},
      {"shop", shopRouten},
      {"versand", versandRouten},
      {"miete", mieteRouten},
  };
  return v;
}

}  // namespace kh::web
