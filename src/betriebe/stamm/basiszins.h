#pragma once
// Statutory default interest (§ 288 BGB): the dated base rates of § 247 BGB
// and the interest of an amount over a span of days, split wherever the base
// rate changes or a calendar year ends, each section on its own day basis
// (365 or 366). Also the plain calendar-date helpers the dunning code shares.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// A calendar date "YYYY-MM-DD" (the first ten characters of the text); none
// when the text is not such a valid date.
std::optional<std::chrono::sys_days> datumLesen(std::string_view s);
std::string datumText(std::chrono::sys_days d);
// "DD.MM.YYYY".
std::string datumTextDE(std::chrono::sys_days d);
// Today's local calendar date.
std::chrono::sys_days heuteLokal();
std::string heuteText();
// The current local time "YYYY-MM-DD HH:MM:SS".
std::string jetztText();

// One loaded base rate: from Von up to (not including) Bis. The base rate is
// fixed for half a year at a time, so the last known rate holds up to the
// next 1 January or 1 July after its start and not beyond: a later rate
// that is not entered yet is unknown, never the old one extended.
struct Basiszinsperiode {
  std::chrono::sys_days Von;
  std::chrono::sys_days Bis;
  double Satz = 0;
};

// One section of an interest computation: the days from Von up to the day
// before Bis.
struct Verzugszinsabschnitt {
  std::string Von;
  std::string Bis;
  int64_t Tage = 0;
  double Basiszins = 0;
  double Verzugszins = 0;
  double Betrag = 0;
};

// The base rates ascending by start; an empty list when they cannot be read.
std::vector<Basiszinsperiode> LadeBasiszinssaetze(const db::DB& db);
// The rate in force on the day, if any.
std::optional<double> BasiszinsAm(const std::vector<Basiszinsperiode>& perioden, std::chrono::sys_days tag);

struct Verzugszinsen {
  std::vector<Verzugszinsabschnitt> Abschnitte;
  double Summe = 0;  // rounded once from the unrounded sections
  // The first day of the span without a known base rate ("YYYY-MM-DD"),
  // empty when every day had one; the interest stops the day before.
  std::string OhneBasiszinsAb;
};
Verzugszinsen VerzugszinsAbschnittsweise(std::chrono::sys_days von, std::chrono::sys_days bis,
                                         const std::vector<Basiszinsperiode>& perioden, double betrag,
                                         double aufschlag);
std::string VerzugszinsBeschreibung(const std::vector<Verzugszinsabschnitt>& abschnitte);
// The 1 January or 1 July after the day.
std::chrono::sys_days naechstesHalbjahr(std::chrono::sys_days tag);

}  // namespace kh::betriebe
