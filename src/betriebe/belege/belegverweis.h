#pragma once
// Short references between sales documents: the delivery notes of an
// invoice and the members of a split invoice, as a loaded document carries
// them.
#include <cstdint>
#include <string>

namespace kh::betriebe {

// A reference to another document.
struct BelegVerweis {
  int64_t ID = 0;
  std::string Nummer;
  std::string Datum;  // year-month-day, empty when missing
  // The date as day.month.year; a shorter text unchanged.
  std::string DatumDE() const;
};

// One invoice of a split group as loaded.
struct Teilrechnung {
  int64_t ID = 0;
  std::string Nummer;
  double Anteil = 0;
  std::string Kunde;
  std::string Status;
  bool Gesperrt = false;
  double TotalGross = 0;
  bool Selbst = false;  // the document through which the group was loaded

  bool Entwurf() const;
  std::string AnteilText() const;
};

}  // namespace kh::betriebe
