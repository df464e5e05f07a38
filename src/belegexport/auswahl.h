#pragma once
// Which receipts of a business belong to a period, and to which month or
// ISO week each one counts: by invoice date, or for outgoing invoices under
// cash-basis taxation by the payments received. Period keys: a month
// "YYYY-MM", an ISO week "YYYY-Www", a free range "YYYY-MM-DD_YYYY-MM-DD".
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::belegexport {

using Zeit = std::chrono::system_clock::time_point;

struct Auswahl {
  int64_t BetriebID = 0;
  std::string Von, Bis;  // YYYY-MM
  std::string Zeitraum;  // "monat", "woche" or "frei"
  std::string VonTag, BisTag;
  bool Ausgang = false;
  bool Eingang = false;
  std::string Grundlage;
  std::string EingangNach;

  // (first day, last day) as YYYY-MM-DD; throws kh::Error with the message.
  std::pair<std::string, std::string> Grenzen() const;
  std::string ZeitraumText() const;
  std::string ZeitraumDatei() const;
};

struct Beleg {
  std::string Art;     // "ausgang" or "eingang"
  std::string Quelle;  // "document" or "incoming"
  int64_t ID = 0;
  std::string Typ;  // "invoice", "credit_note", "self_billing", "incoming"
  std::string Nummer;
  std::string Datum;
  std::string Partner;
  double Netto = 0, Steuer = 0, Brutto = 0;
  std::string Monat;
  std::string Periode;
  std::string ZuordDatum;
  std::string Grund;
  std::string Zahlung;
  double Gezahlt = 0;
  std::string Waehrung = "EUR";
  bool Gesperrt = false;
  std::string PDFPfad, XMLPfad;
  bool Storniert = false;

  // Quelle:ID:Monat, the key under which a receipt counts once per month.
  std::string Schluessel() const;
  std::string TypText() const;
};
BOOST_DESCRIBE_STRUCT(Beleg, (),
                      (Art, Quelle, ID, Typ, Nummer, Datum, Partner, Netto, Steuer, Brutto, Monat, Periode, ZuordDatum,
                       Grund, Zahlung, Gezahlt, Waehrung, Gesperrt, PDFPfad, XMLPfad, Storniert, Schluessel, TypText))

struct Bestand {
  belegexport::Auswahl Auswahl;
  std::string Grundlage;  // "soll" or "ist"
  std::vector<Beleg> Belege;
  std::vector<std::string> Hinweise;

  // The distinct periods of the receipts, ascending.
  std::vector<std::string> Monate() const;
  // The period key of a date under this selection's mode.
  std::string periode(const std::string& datum) const;
};

// Validates the selection and selects, assigns and orders the receipts.
// Throws kh::Error (invalid selection, "Ausgangsbelege laden: …", ...).
Bestand Ermitteln(const db::DB& db, Auswahl a);

std::pair<std::string, std::string> MonatsGrenzen(const std::string& von, const std::string& bis);
std::string WocheVon(Zeit t);
std::string WocheVonDatum(std::chrono::year_month_day d);
// Monday and Sunday (YYYY-MM-DD) of a week given as "YYYY-Www", a date
// YYYY-MM-DD or DD.MM.YYYY. Throws kh::Error.
std::pair<std::string, std::string> WocheGrenzen(const std::string& text);
// The start of a period (local midnight); the zero time when unreadable.
Zeit periodeStart(const std::string& key);
std::string PeriodeText(const std::string& key);
std::string PeriodeDatei(const std::string& key);
// A day as YYYY-MM-DD.
std::string tagText(std::chrono::year_month_day d);
// ISO year and week of a day.
std::pair<int, int> isoWoche(std::chrono::year_month_day d);
const std::vector<std::string>& Monatsnamen();
// Two decimals, decimal comma, no grouping (1234.5 gives 1234,50).
std::string betragText(double x);
// YYYY-MM-DD as DD.MM.YYYY; shorter texts unchanged.
std::string datumDE(const std::string& s);

// Loaders with fixed conditions of the program ("?" placeholders only).
std::pair<std::map<int64_t, Beleg>, std::vector<int64_t>> ausgangLaden(const db::DB& db, const std::string& bedingung,
                                                                        const db::Params& args);
std::vector<Beleg> eingangLaden(const db::DB& db, const std::string& bedingung, const std::string& ordnung,
                                const db::Params& args);

}  // namespace kh::belegexport
