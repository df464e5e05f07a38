#pragma once
// The orders of a down payment's events that the sales side is tested in,
// for the tests of both sides of a document group: the supplier's side
// receives the same documents and money in the same orders.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kh::vat::testbasis {

// The month `ym` shifted by `n` months, as "YYYY-MM".
inline std::string agMonat(const std::string& ym, int n) {
  int m = std::stoi(ym.substr(0, 4)) * 12 + std::stoi(ym.substr(5, 2)) - 1 + n;
  char b[8];
  std::snprintf(b, sizeof b, "%04d-%02d", m / 12, m % 12 + 1);
  return b;
}
inline std::string agMonatsende(const std::string& ym) {
  using namespace std::chrono;
  const year_month_day_last l{year(std::stoi(ym.substr(0, 4))) / month(unsigned(std::stoi(ym.substr(5, 2)))) / last};
  return ym + "-" + std::to_string(unsigned(l.day()));
}

// One order of events on a down payment of 5.000,00 + 19 % for a contract
// of 25.000,00 + 19 %, each step in a month (0, 1, 2) of the order's three:
// 'z' pays the down payment the gross given, 'g' credits it that gross
// (what it leaves to refund is stated), 'e' pays the refund back, 's'
// issues the final invoice (it asks what is stated) and has it paid in
// that month.
struct AgSchritt {
  char art;
  int monat;
  double betrag = 0;
  int64_t erwartet = 0;  // cents: the credit note's refund, the final's amount due
};
struct AgFolge {
  std::string name;
  std::vector<AgSchritt> schritte;
};

inline const std::vector<AgFolge>& agFolgen() {
  static const std::vector<AgFolge> f = {
      {"Gutschrift vor dem Geld", {{'g', 0, 1190, 0}, {'z', 1, 4760}, {'s', 2, 0, 2499000}}},
      {"Gutschrift zwischen zwei Zahlungen", {{'z', 0, 2380}, {'g', 0, 1190, 0}, {'z', 1, 2380}, {'s', 2, 0, 2499000}}},
      {"Gutschrift nach dem Geld, Schlussrechnung vor der Erstattung",
       {{'z', 0, 5950}, {'g', 0, 1190, 119000}, {'s', 1, 0, 2499000}, {'e', 2}}},
      {"Gutschrift nach dem Geld, Erstattung vor der Schlussrechnung",
       {{'z', 0, 5950}, {'g', 0, 1190, 119000}, {'e', 1}, {'s', 2, 0, 2499000}}},
      {"Gutschrift über dem offenen Rest", {{'z', 0, 5000}, {'g', 0, 1190, 24000}, {'s', 1, 0, 2499000}, {'e', 2}}},
      {"Gutschrift über dem offenen Rest, Erstattung vor der Schlussrechnung",
       {{'z', 0, 5000}, {'g', 0, 1190, 24000}, {'e', 1}, {'s', 2, 0, 2499000}}},
      // Credited in full, the down payment is no longer offered.
      {"Gutschrift in voller Höhe vor dem Geld", {{'g', 0, 5950, 0}, {'s', 2, 0, 2975000}}},
      {"Gutschrift in voller Höhe nach dem Geld", {{'z', 0, 5950}, {'g', 0, 5950, 595000}, {'e', 1}, {'s', 2, 0, 2975000}}},
  };
  return f;
}

}  // namespace kh::vat::testbasis
