#pragma once
// SEPA direct debits of contacts: creditor identifiers (Gläubiger-ID) and
// mandate references of the mandates a business signed, their checks, and
// the lookup that finds the contact behind a direct debit of the bank import.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::contacts {

// One mandate of a contact; at least one of creditor identifier and
// reference is present in every stored mandate.
struct SepaMandat {
  int64_t ID = 0;
  int64_t ContactID = 0;
  std::string GlaeubigerID;     // normalised; empty when absent
  std::string Mandatsreferenz;  // normalised; empty when absent
  std::string Bezeichnung;      // at most 150 characters
};
BOOST_DESCRIBE_STRUCT(SepaMandat, (), (ID, ContactID, GlaeubigerID, Mandatsreferenz, Bezeichnung))

// White space removed, upper-cased.
std::string NormalizeGlaeubigerID(std::string_view s);
// White space removed; letter case kept.
std::string NormalizeMandatsreferenz(std::string_view s);

// Throws kh::Error when the text is no valid creditor identifier (shape and
// ISO 7064 MOD 97-10 check digits); the message quotes the text as passed.
void GlaeubigerIDPruefen(const std::string& s);

// Normalises the mandate in place and throws kh::Error when it is incomplete
// or one of its parts is invalid.
void sepaMandatPruefen(SepaMandat& m);

// How a mandate is named in messages: "Gläubiger-ID X / Mandat R".
std::string mandatText(const SepaMandat& m);

// The answer of the debit matching.
struct LastschriftTreffer {
  int64_t ContactID = 0;
  std::string Name;
  std::string Merkmal;  // "Mandatsreferenz" or "Gläubiger-ID": what decided
};
BOOST_DESCRIBE_STRUCT(LastschriftTreffer, (), (ContactID, Name, Merkmal))

// A snapshot of the mandates of all active contacts for the bank import: one
// load per page view, then any number of questions without database access.
class LastschriftZuordnung {
 public:
  // The contact behind a direct debit with this creditor identifier and
  // mandate reference; nullopt when no stage decides.
  std::optional<LastschriftTreffer> Kontakt(std::string_view glaeubigerID, std::string_view mandatsreferenz) const;

  // Mandates with normalised creditor identifier and normalised, upper-cased reference.
  std::vector<SepaMandat> mandate;
  std::map<int64_t, std::string> namen;  // contact id → name
};

// Reads the mandates of every active contact.
LastschriftZuordnung LadeLastschriftZuordnung(const db::DB& db);

}  // namespace kh::contacts
