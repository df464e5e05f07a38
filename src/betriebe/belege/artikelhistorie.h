#pragma once
// What a customer bought of one article: the final invoices and credit
// notes (not cancelled) with a line of the article or of one of its
// variants (or, for a line without variant, of its number), credit notes
// counted negative.
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::betriebe {

struct ArtikelHistorieSumme {
  int64_t Belege = 0;
  std::string ErsterKauf;  // the earliest document date, "" without any
  double Menge = 0, Netto = 0;
};

struct ArtikelHistorieZeile {
  int64_t BelegID = 0;
  std::string Nummer, Datum, Typ, Projektnummer, Projektname;  // NULL reads as ""
  double Menge = 0, Einzelpreis = 0, Netto = 0;
};

// The documents of the allowed businesses within the year (ErsterKauf stays "").
ArtikelHistorieSumme ArtikelHistorieImJahr(const db::DB& db, int64_t kunde, int64_t artikel, int jahr,
                                           const BetriebFreigabe& erlaubt);
// All documents of the allowed businesses.
ArtikelHistorieSumme ArtikelHistorieGesamt(const db::DB& db, int64_t kunde, int64_t artikel,
                                           const BetriebFreigabe& erlaubt);
// The ten newest lines, newest document first.
std::vector<ArtikelHistorieZeile> LetzteZeilenMitArtikel(const db::DB& db, int64_t kunde, int64_t artikel,
                                                         const BetriebFreigabe& erlaubt);

// Where an article was sold: the lines of finalised invoices and credit
// notes of the allowed businesses that hold it, by variant link or by the
// number of the article or one of its variants. Texts NULL read as "".
struct ArtikelVerkaufZeile {
  int64_t DocumentID = 0;
  std::string DocumentNumber, DocumentDate, DocumentType;
  bool Cancelled = false;
  int64_t CustomerID = 0;
  std::string CustomerCompany, CustomerFirstName, CustomerLastName;
  double Quantity = 0;
  std::string UnitCode;
  double UnitPriceNet = 0, LineNet = 0;
};
int64_t VerkaeufeDesArtikelsZaehlen(const db::DB& db, int64_t artikel, const BetriebFreigabe& erlaubt);
// One page of them, newest document first, in line order.
std::vector<ArtikelVerkaufZeile> VerkaeufeDesArtikels(const db::DB& db, int64_t artikel, const BetriebFreigabe& erlaubt,
                                                      int64_t limit, int64_t offset);

}  // namespace kh::betriebe
