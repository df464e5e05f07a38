#pragma once
// The rules every SEPA file of the system obeys: text reduced to the SEPA
// character set with a length per field, the normal form of an IBAN, the
// counterparty's postal address and when it is compulsory (outside the EEA),
// the lookup of that address for a queued payment, and the default
// collection date of a direct-debit file.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"

namespace kh::finance {

// The postal address of the other party of one payment.
struct SepaAnschrift {
  std::string Strasse, Hausnummer, PLZ, Ort, Land;
  // Town given and a two-letter country.
  bool Vollstaendig() const;
};

// The structured address element PstlAdr of both SEPA files.
struct sepaPstlAdr {
  std::string StrtNm, BldgNb, PstCd, TwnNm, Ctry;
};

// Transliterated, decomposed, reduced to letters, digits and / - ? : ( ) . , ' +
// and blanks, blanks collapsed and trimmed, then cut to `limit` characters.
std::string sepaText(std::string_view s, size_t limit);
// Every white-space character removed, letters in capitals.
std::string sepaIbanNorm(std::string_view iban);
// Whether a file must carry the counterparty's address for this IBAN: its
// country lies outside the EEA country set.
bool SepaAnschriftNoetig(std::string_view iban);
// The address of a queued payment's source; empty fields when unknown.
SepaAnschrift sepaAnschriftZu(const db::DB& db, const std::string& sourceType, int64_t sourceID);
// The address the payment's file entry must carry: none inside the EEA; for
// an account outside it the source's address, which must be complete
// (throws the "außerhalb des EWR" message otherwise).
std::optional<SepaAnschrift> sepaAnschriftFuer(const db::DB& db, const std::string& iban,
                                               const std::string& sourceType, int64_t sourceID,
                                               const std::string& holder, const std::string& label);
std::optional<sepaPstlAdr> sepaPstlAdrAus(const std::optional<SepaAnschrift>& a);
// The n-th TARGET2 business day after the day of t (n <= 0: the day itself),
// as YYYY-MM-DD.
std::string nextBusinessDay(std::chrono::sys_days day, int n);

// Trimmed, upper-cased, FRST/RCUR/OOFF/FNAL kept, anything else RCUR.
std::string normalizeSepaSequence(std::string_view s);
// BICFI form: 4 letters bank, 2 letters country, 2 letters/digits location,
// optionally 3 letters/digits branch.
bool sepaBICGueltig(std::string_view bic);
// A calendar date written YYYY-MM-DD.
bool sepaDatumGueltig(std::string_view d);

}  // namespace kh::finance
