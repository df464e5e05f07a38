#pragma once
// The customer rows the live search of the pickers offers: customers for a
// document, transfer recipients and parcel recipients found by the typed
// words.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// The delivery address shown with a hit: the customer's default shipping
// address, else the first one. Texts NULL in the table read as "".
struct TrefferLieferanschrift {
  std::string Firma, Vorname, Nachname, Strasse, Hausnummer, PLZ, Ort, Land;
};

struct KundenTreffer {
  int64_t ID = 0;
  std::string Nummer, Vorname, Nachname, Firma, Email;
  bool ReverseCharge13b = false;
  int64_t AktiveMandate = 0;
  std::optional<TrefferLieferanschrift> Lieferanschrift;  // none without a shipping address
};

// The statement of the customer picker (also run bare by the benchmark):
// without words the 20 newest active, unblocked customers, else the first
// 20 with every word in number, company, name or e-mail, sorted by company,
// last and first name.
std::pair<std::string, db::Params> KundenSuchAbfrage(const std::vector<std::string>& woerter);
std::vector<KundenTreffer> KundenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter);

// A customer as transfer recipient with the bank details of an active
// mandate (one hit per active mandate; empty details without one).
struct UeberweisungsKunde {
  int64_t ID = 0;
  std::string Nummer, Vorname, Nachname, Firma, Kontoinhaber, IBAN, BIC;
};
// Up to 10 active customers with every word in a name, company or number;
// sorted by company, last and first name.
std::vector<UeberweisungsKunde> UeberweisungsempfaengerKundenZuWoertern(const db::DB& db,
                                                                       const std::vector<std::string>& woerter);
// The ids of up to 8 active customers with every word in number, company,
// name or e-mail; sorted by company, last and first name.
std::vector<int64_t> VersandempfaengerKundenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter);

// The customer's trimmed company, else trimmed first and last name; none
// for an unknown customer.
std::optional<std::string> KundenNameZu(const db::DB& db, int64_t kundeID);

bool KundeVorhanden(const db::DB& db, int64_t kundeID);
// The customer as a rental form names them: the trimmed company, else
// "last name, first name", else the customer number; none for an unknown id.
std::optional<std::string> KundeFuerVorgang(const db::DB& db, int64_t kundeID);
// The price lists a customer can be given, by name.
struct Preisliste {
  int64_t ID = 0;
  std::string Name;
};
std::vector<Preisliste> Preislisten(const db::DB& db);

}  // namespace kh::betriebe
