#pragma once
// The documents the live search of the pickers offers for the typed words:
// open final invoices and open self-billing credit notes, for a payment to
// be assigned to.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::betriebe {

// One hit; texts NULL in the table read as "", amounts as 0.
struct OffenerBelegTreffer {
  int64_t ID = 0;
  std::string Nummer, Datum, Waehrung;
  double Brutto = 0, Bezahlt = 0;
  // Invoices: what stands open, as every list reads it.
  double Offen = 0;
  // Self-billing: the contact's company, else its trimmed first and last name.
  std::string Kontakt;
  // Invoices: the customer and the billing address of the document.
  std::string KundeFirma, KundeVorname, KundeNachname;
  std::string AnschriftFirma, AnschriftVorname, AnschriftNachname;
  // Invoices of a shop order: its number (else its id) and date.
  std::string Bestellnummer, Bestelldatum;
};

// Up to 15 locked self-billing credit notes of the allowed businesses with
// an open amount, neither draft, cancelled, paid nor refunded, with every
// word in number, the contact's company or last name; newest first.
std::vector<OffenerBelegTreffer> OffeneGutschriftenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter,
                                                              const BetriebFreigabe& erlaubt);
// Up to 15 locked invoices of the allowed businesses that are open, sent,
// partly paid or overdue with an open amount, with every word in number,
// the customer's or billing address's company or name, or the shop order
// number; newest first.
std::vector<OffenerBelegTreffer> OffeneRechnungenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter,
                                                            const BetriebFreigabe& erlaubt);
// The business of a document; none for an unknown document, 0 for one
// without a business.
std::optional<int64_t> BetriebDesBelegs(const db::DB& db, int64_t belegID);

}  // namespace kh::betriebe
