// German IBANs for the benchmarks' statements and rules: the readers refuse
// an IBAN whose check digits fail, as a bank's file never carries one.
#pragma once

#include <cstdio>
#include <string>

namespace kh::bench {

// "DE", the ISO 7064 MOD 97-10 check digits and the 18-digit BBAN (bank code
// and account number).
inline std::string deutscheIban(const std::string& bban) {
  int rest = 0;
  for (char c : bban + "131400") rest = (rest * 10 + (c - '0')) % 97;
  char pruef[3];
  std::snprintf(pruef, sizeof pruef, "%02d", 98 - rest);
  return "DE" + std::string(pruef) + bban;
}

// The i-th IBAN of a series: its number as the BBAN.
inline std::string deutscheIban(int i) {
  char bban[24];
  std::snprintf(bban, sizeof bban, "%018d", i);
  return deutscheIban(std::string(bban));
}

}  // namespace kh::bench
