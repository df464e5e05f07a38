#pragma once
// The incoming invoices the live search of the pickers offers for the typed
// words: those a credit note may cancel, and those still to be paid.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::betriebe {

// One hit; texts NULL in the table read as "", amounts as 0.
struct EingangsrechnungTreffer {
  int64_t ID = 0;
  std::string Nummer, Datum, Lieferant, Waehrung, Status;
  double Brutto = 0, Bezahlt = 0, Wechselkurs = 0;
};

// Up to 12 invoices of the business other than `ohne` with a positive
// total, neither cancelled nor cancelled by another one, with every word in
// number, vendor or reference; newest first.
std::vector<EingangsrechnungTreffer> StornierbareEingangsrechnungenZuWoertern(const db::DB& db, int64_t betrieb,
                                                                              int64_t ohne,
                                                                              const std::vector<std::string>& woerter);
// Up to 15 booked, new or checked invoices of the allowed businesses with an
// open amount in euros (a foreign currency needs its rate), with every word
// in number or vendor; newest first.
std::vector<EingangsrechnungTreffer> OffeneEingangsrechnungenZuWoertern(const db::DB& db,
                                                                        const std::vector<std::string>& woerter,
                                                                        const BetriebFreigabe& erlaubt);

// The years with incoming invoices (of one business when betriebID > 0),
// added to `jahre`.
void JahreDerEingangsrechnungen(const db::DB& db, std::set<int>& jahre, int64_t betriebID = 0);

}  // namespace kh::betriebe
