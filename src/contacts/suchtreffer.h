#pragma once
// The address-book rows the live search of the pickers offers: contacts,
// transfer recipients and parcel recipients found by the typed words.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::contacts {

// One hit; texts NULL in the table read as "". Each search fills the
// columns it looks at and shows.
struct KontaktTreffer {
  int64_t ID = 0;
  std::string Nummer, Vorname, Nachname, Firma, Ort, Handelsname;
  std::string UstID, IBAN, BIC, Kreditorennummer, Kontoinhaber, Bank;
};

// Up to 15 active contacts with every word in a name, number, company,
// trade name, city, tax or VAT id (also one of the further VAT ids), IBAN,
// e-mail, creditor number, type, account holder or SEPA creditor id of a
// mandate; sorted by company (else last name), last and first name.
std::vector<KontaktTreffer> KontakteZuWoertern(const db::DB& db, const std::vector<std::string>& woerter);
// Up to 10 active contacts with every word in a name, number or company,
// with their bank details; sorted by company, last and first name.
std::vector<KontaktTreffer> UeberweisungsempfaengerZuWoertern(const db::DB& db,
                                                             const std::vector<std::string>& woerter);
// The ids of up to 8 active contacts with every word in a name, number,
// company or city; sorted by company, last and first name.
std::vector<int64_t> VersandempfaengerZuWoertern(const db::DB& db, const std::vector<std::string>& woerter);

// A self-billing credit note to the contact (dates as the day only).
struct KontaktGutschrift {
  int64_t ID = 0;
  std::string DocumentNumber, DocumentDate;
  std::optional<std::string> DueDate;
  std::string Status;
  double SubtotalNet = 0, TaxTotal = 0, TotalGross = 0;
};
// The self-billing credit notes to the contact in the allowed businesses,
// newest first; a failing read is logged and gives what was read so far.
std::vector<KontaktGutschrift> GutschriftenDesKontakts(const db::DB& db, int64_t contactID,
                                                       const betriebe::BetriebFreigabe& erlaubt);

}  // namespace kh::contacts
