#pragma once
// Checks of business and customer identifiers against their published check
// digit algorithms: IBAN (ISO 13616, ISO 7064 MOD 97-10), German VAT
// identification number (ISO 7064 MOD 11,10), Leitweg-ID (MOD 97-10 over
// the joined parts), GLN (GTIN-13), and electronic addresses (EAS scheme
// plus identifier). Pure functions on text.
#include <set>
#include <string>

namespace kh::betriebe {

bool IsValidIBAN(const std::string& s);
bool IsValidGermanVatID(const std::string& s);
bool IsValidLeitwegID(const std::string& s);
bool gtinPruefzifferOK(const std::string& s);
// Throws kh::Error with the German message when scheme and identifier do not
// fit together; nothing happens when both are empty.
void PruefeElektronischeAdresse(const std::string& scheme, const std::string& identifier);

// Trimmed, every blank removed, upper case.
std::string normUstID(const std::string& s);
// Trimmed, upper case.
std::string normEAS(const std::string& s);

// The EAS codes of the code list (without "EM"), for checks that require a
// listed scheme.
const std::set<std::string>& bekannteEASCodes();

}  // namespace kh::betriebe
