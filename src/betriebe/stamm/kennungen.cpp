/*
 * Brings business and customer identifiers into a normal form and checks them. IBAN and VAT number
 * go straight to the shared schema rules, while Leitweg-ID and GLN are computed here from their
 * check digits. PruefeElektronischeAdresse ties these together: it normalises the scheme, picks
 * the check that belongs to it and throws the German message on a mismatch. Apart from the code
 * list, built once on first use, no state is kept between calls.
 */
#include "betriebe/stamm/kennungen.h"

#include "schema/regel.h"

#include <cctype>

#include "common/error.h"
#include "common/strings.h"

namespace kh::betriebe {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
// True for an empty text as well, so callers test the length alongside.
bool allDigits(const std::string& s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

// Removes only the space character; a tab inside the text stays and makes a later check fail.
std::string withoutBlanksUpper(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return toUpper(out);
}

// Folds the digits of the text, letters written as 10..35, into a remainder
// modulo 97 (ISO 7064 MOD 97-10).
int mod97(const std::string& s) {
  // Taking the remainder at each step keeps the value below 970, so a text of any length cannot
  // overflow. Expects only digits and A to Z. "99232" runs 9, 2, 22, 29, 1.
  int rem = 0;
  auto fold = [&](int d) { rem = (rem * 10 + d) % 97; };
  for (char c : s) {
    if (isDigit(c)) {
      fold(c - '0');
    } else {
      int v = c - 'A' + 10;
      fold(v / 10);
      fold(v % 10);
    }
  }
  return rem;
}

}  // namespace

std::string normUstID(const std::string& s) { return withoutBlanksUpper(trim(s)); }
std::string normEAS(const std::string& s) { return toUpper(trim(s)); }

// The check digits are those of the one rule of stored values.
bool IsValidIBAN(const std::string& in) { return schema::IbanGueltig(in); }

bool IsValidGermanVatID(const std::string& in) { return schema::UstIdGueltig(in); }

bool IsValidLeitwegID(const std::string& in) {
  const std::string s = toUpper(trim(in));
  if (s.empty()) return false;
  // coarse address (2-12 digits), optional "-" fine address (1-30 of 0-9A-Z),
  // "-" and two check digits
  const auto first = s.find('-');
  // Equal positions mean there is no fine address: "992-32" has coarse "992" and check "32". With
  // two hyphens the text between them is the fine part, and "991--49" fails because that part is
  // empty.
  const auto last = s.rfind('-');
  if (first == std::string::npos) return false;
  const std::string coarse = s.substr(0, first);
  const std::string check = s.substr(last + 1);
  std::string fine;
  if (last != first) fine = s.substr(first + 1, last - first - 1);
  if (coarse.size() < 2 || coarse.size() > 12 || !allDigits(coarse)) return false;
  if (check.size() != 2 || !allDigits(check)) return false;
  if (last != first) {
    if (fine.empty() || fine.size() > 30) return false;
    for (char c : fine)
      if (!isDigit(c) && !isUpper(c)) return false;  // also refuses a further hyphen
  }
  return mod97(coarse + fine + check) == 1;
}

bool gtinPruefzifferOK(const std::string& s) {
  if (s.size() != 13) return false;
  // Weights alternate 1 and 3 from the left. For 4007630000017 the sum is 4 + 21 + 6 + 9 + 3 = 43,
  // so the check digit is 7. The outer modulo turns 10 into 0 when the sum is a multiple of ten.
  int sum = 0;
  for (int i = 0; i < 12; ++i) {
    if (!isDigit(s[i])) return false;
    sum += (s[i] - '0') * (i % 2 == 0 ? 1 : 3);
  }
  const int check = (10 - sum % 10) % 10;
  return s[12] == char('0' + check);
}

void PruefeElektronischeAdresse(const std::string& schemeIn, const std::string& idIn) {
  const std::string scheme = normEAS(schemeIn);
  const std::string id = trim(idIn);
  if (scheme.empty() && id.empty()) return;
  if (!scheme.empty() && id.empty())
    throw Error("elektronische Adresse: bitte zum Schema " + scheme + " auch die Kennung angeben");
  if (scheme.empty())
    throw Error(
        "elektronische Adresse: bitte das Schema angeben (z. B. 0204 Leitweg-ID, 0088 GLN, 9930 USt-IdNr.)");
  // Only the shape of the scheme is tested here; a four-digit code without a branch below passes
  // with any non-empty identifier.
  if (!(scheme == "EM" || (scheme.size() == 4 && allDigits(scheme))))
    throw Error("elektronische Adresse: unbekanntes Schema " + quote(scheme) + " (vierstelliger EAS-Code oder EM)");
  if (scheme == "EM") {
    if (id.find('@') == std::string::npos)
      throw Error("elektronische Adresse: " + quote(id) + " ist keine E-Mail-Adresse");
  } else if (scheme == "0088") {
    if (!gtinPruefzifferOK(id))
      throw Error("elektronische Adresse: " + quote(id) + " ist keine gültige GLN (13 Ziffern mit Prüfziffer)");
  } else if (scheme == "0204") {
    if (!IsValidLeitwegID(id)) throw Error("elektronische Adresse: " + quote(id) + " ist keine gültige Leitweg-ID");
  } else if (scheme == "9930") {
    // The prefix has to be tested separately, because IsValidGermanVatID also accepts foreign
    // numbers such as ATU12345678.
    const std::string v = normUstID(id);
    if (!startsWith(v, "DE") || !IsValidGermanVatID(v))
      throw Error("elektronische Adresse: " + quote(id) + " ist keine gültige deutsche USt-IdNr.");
  }
}

const std::set<std::string>& bekannteEASCodes() {
  static const std::set<std::string> codes = [] {
    const std::string list =
        "0002 0007 0009 0037 0060 0088 0096 0097 0106 0130 0135 0142 0147 0151 0154 0158 0170 0177 0183 0184 "
        "0188 0190 0191 0192 0193 0194 0195 0196 0198 0199 0200 0201 0202 0203 0204 0205 0208 0209 0210 0211 "
        "0212 0213 0215 0216 0217 0218 0221 0225 0230 0235 0240 0244 9910 9913 9914 9915 9918 9919 9920 9922 "
        "9923 9924 9925 9926 9927 9928 9929 9930 9931 9932 9933 9934 9935 9936 9937 9938 9939 9940 9941 9942 "
        "9943 9944 9945 9946 9947 9948 9949 9950 9951 9952 9953 9957 9959";
    std::set<std::string> s;
    std::string cur;
    // The appended blank closes the last code, which would otherwise never be inserted.
    for (char c : list + " ") {
      if (std::isspace(static_cast<unsigned char>(c))) {
        if (!cur.empty()) s.insert(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    return s;
  }();
  return codes;
}

}  // namespace kh::betriebe
