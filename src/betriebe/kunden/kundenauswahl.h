#pragma once
// Customers as a choice list and found by number or company name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// The active customers (is_active NULL counts as active) by customer
// number, at most limit: a choice list of owners. The names come trimmed.
struct KundeZurAuswahl {
  int64_t ID = 0;
  std::string Nummer, Firma, Vorname, Nachname;
};
std::vector<KundeZurAuswahl> AktiveKundenZurAuswahl(const db::DB& db, int limit);
// The first customer (by id) with this customer number, or 0.
int64_t KundeMitNummer(const db::DB& db, const std::string& nummer);
// The first customer (by id) whose company name equals the text without
// case and surrounding blanks, of the active ones only when nurAktive; 0
// for none.
int64_t KundeMitFirma(const db::DB& db, const std::string& firma, bool nurAktive);

// Whether the customer is marked for the reverse charge of § 13b UStG
// (false for an unknown one).
bool KundeMitUmkehrSteuerschuld(const db::DB& db, int64_t customerID);
// Company, first and last name of the customer; none for an unknown one.
struct KundenName {
  std::optional<std::string> Firma, Vorname, Nachname;
};
std::optional<KundenName> KundenNameLesen(const db::DB& db, int64_t customerID);

// The customer's default cash discount (0 for NULL), read in the caller's
// transaction; none for an unknown customer.
struct SkontoVorgabe {
  int64_t Tage = 0;
  double Prozent = 0;
};
std::optional<SkontoVorgabe> SkontoVorgabeDesKunden(db::Session& tx, int64_t customerID);

}  // namespace kh::betriebe
