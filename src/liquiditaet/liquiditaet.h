#pragma once
// The weekly liquidity forecast: the booked balance of the bank and cash
// accounts on the reference date plus the expected payments of open
// outgoing and incoming invoices, recurring bookings that move money,
// running contracts and renewing subscriptions, week by week up to the
// horizon. Read-only.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::liquiditaet {

struct Konto {
  int64_t ID = 0;
  std::string Label;
  double Saldo = 0;
};
BOOST_DESCRIBE_STRUCT(Konto, (), (ID, Label, Saldo))

struct Posten {
  std::string Datum, Art, Text, Gegenueber;
  double Betrag = 0;
  bool Ueberfaellig = false;
  std::string Link;
};
BOOST_DESCRIBE_STRUCT(Posten, (), (Datum, Art, Text, Gegenueber, Betrag, Ueberfaellig, Link))

struct Woche {
  std::string Von, Bis;
  int64_t KW = 0;
  double Ein = 0, Aus = 0, Saldo = 0, Bestand = 0;
  std::vector<::kh::liquiditaet::Posten> Posten;
  bool Unterdeckung = false;
};
BOOST_DESCRIBE_STRUCT(Woche, (), (Von, Bis, KW, Ein, Aus, Saldo, Bestand, Posten, Unterdeckung))

struct Vorschau {
  std::string Stichtag, Bis;
  int64_t Tage = 0;
  std::vector<Konto> Konten;
  double Startbestand = 0;
  std::vector<Woche> Wochen;
  double SummeEin = 0, SummeAus = 0, Endbestand = 0;
  double Tiefstand = 0;
  std::string TiefstandDatum;
  double Ueberfaellig = 0, UeberfaelligAus = 0;
  std::vector<std::string> Hinweise;
  int64_t Anzahl = 0;
  double Mindestbestand = 0;
};
BOOST_DESCRIBE_STRUCT(Vorschau, (),
                      (Stichtag, Bis, Tage, Konten, Startbestand, Wochen, SummeEin, SummeAus, Endbestand, Tiefstand,
                       TiefstandDatum, Ueberfaellig, UeberfaelligAus, Hinweise, Anzahl, Mindestbestand))

// The forecast for the businesses (nullopt: all businesses; an empty list:
// none) from the reference date over `tage` days (clamped to 7…366).
// Throws the first failure; nothing partial is returned.
Vorschau Berechnen(const db::DB& db, const std::optional<std::vector<int64_t>>& betriebe, const std::string& stichtag,
                   int tage, double mindestbestand);

// Money text with the minus sign U+2212: «−1.234,50 €».
std::string fmtGeld(double betrag);
// A date text plus days; a text that is no valid date comes back unchanged.
std::string plusTage(const std::string& datum, int tage);

}  // namespace kh::liquiditaet
