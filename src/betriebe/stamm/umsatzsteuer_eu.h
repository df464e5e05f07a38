#pragma once
// EU membership of a country code, the VAT-identifier form check of a German
// VAT id and the two accounts of a self-assessment (§ 13b reverse charge or
// intra-Community acquisition).
#include <cstdint>
#include <optional>
#include <string>

namespace kh::db {
class Session;
class DB;
}  // namespace kh::db

namespace kh::betriebe {

// Whether a two-letter country code (or VAT prefix "EL", "XI") is in the EU.
bool IsEUCountry(const std::string& code);
// Whether a VAT-identifier prefix belongs to an EU state other than Germany.
bool IstEUUStIdPraefix(const std::string& praefix);

// "DE" and nine digits, after trimming, upper-casing and dropping every
// character other than letters and digits.
bool GermanVATIDLooksPlausible(const std::string& vatID);

struct ReverseChargeAccountPair {
  int64_t InputAccountID = 0;   // input VAT, debited
  int64_t OutputAccountID = 0;  // VAT owed, credited
  std::string Label;
};

// The accounts of the self-assessment of a business for the kind
// ("reverse_charge_13b", "rc13b_inland" or "eu_acquisition") and rate (19 or
// 7 only); none when either account is missing.
std::optional<ReverseChargeAccountPair> ReverseChargeAccounts(db::Session& s, int64_t betriebID,
                                                              const std::string& art, double rate);
std::optional<ReverseChargeAccountPair> ReverseChargeAccounts(const db::DB& db, int64_t betriebID,
                                                              const std::string& art, double rate);

}  // namespace kh::betriebe
