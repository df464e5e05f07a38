#pragma once
// Depreciation schedules (AfA) of fixed assets: one record per calendar
// year with the year's amount, the months it is spread over and the book
// value after it. The plan is recomputed on every call; nothing is stored.
//
// The plan functions take, in this order: acquisition date ("YYYY-MM-DD"),
// acquisition cost, residual value, useful life in years, method key and
// disposal date ("YYYY-MM-DD", empty while the asset is in use). Unusable
// input gives an empty plan, and so 0 for every amount.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh::afa {

// One year of a plan.
struct Jahr {
  int Jahr = 0;               // calendar year
  double Betrag = 0;          // depreciation of the year, in cents
  int Monate = 0;             // months counted for the year
  double BuchwertDanach = 0;  // book value at the end of the year
  std::string Methode;        // method that produced the year
  int VonMonat = 0;           // first month of the distribution period
  int VerteilMonate = 0;      // months the amount is spread over
  bool Linear = false;        // declining balance: switched to straight-line
  double Satz = 0;            // declining-balance rate or electric-vehicle share

  // Unrounded share of the amount in the month (1-12).
  double MonatsAnteil(int monat) const;
  // Part of the amount accumulated up to and including the month.
  double BisMonat(int monat) const;
};

std::vector<Jahr> Plan(std::string_view anschaffung, double kosten, double restwert, int jahre,
                       std::string_view methode, std::string_view abgang);
// Depreciation falling into one month, in cents.
double MonatsBetrag(std::string_view anschaffung, double kosten, double restwert, int jahre, std::string_view methode,
                    std::string_view abgang, int jahr, int monat);
// Depreciation falling into the period from..to (a month counts when its
// 15th, 00:00 UTC, lies inside), in cents.
double Zeitraum(std::string_view anschaffung, double kosten, double restwert, int jahre, std::string_view methode,
                std::string_view abgang, std::chrono::sys_seconds von, std::chrono::sys_seconds bis);
// The plan's record of a year, if it has one.
std::optional<Jahr> BetragImJahr(std::string_view anschaffung, double kosten, double restwert, int jahre,
                                 std::string_view methode, std::string_view abgang, int jahr);

// Legal ceiling of the declining-balance method for an acquisition date.
struct DegressivGrenze {
  double Satz;    // maximum rate
  double Faktor;  // maximum multiple of the straight-line rate
};
// The ceiling for the date, or none when the method is not allowed then.
std::optional<DegressivGrenze> DegressivSatz(std::string_view anschaffung);
// The declining-balance rate to use; 0 when not allowed.
double DegressiverSatzFuer(std::string_view anschaffung, int jahre);
// Whether the electric-vehicle special depreciation may be chosen.
bool ESonderZulaessig(std::string_view anschaffung);

// German name of a method (template "afaMethode"); other keys unchanged.
std::string Bezeichnung(std::string_view methode);
// Whether the key is one of the six methods.
bool Gueltig(std::string_view methode);

}  // namespace kh::afa
