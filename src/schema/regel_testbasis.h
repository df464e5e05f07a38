#pragma once
// The bad values of each kind of rule, for the sweeps over every door: what
// a door must refuse for a column, derived from the column's rule, so that
// a column a door reaches is walked with the values of its kind without
// being listed anywhere.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fmtde/fmtde.h"
#include "schema/regel.h"
#include "schema/spalten.h"

namespace kh::schema::testbasis {

inline std::string wiederholt(const std::string& zeichen, int64_t n) {
  std::string s;
  s.reserve(size_t(n) * zeichen.size());
  for (int64_t i = 0; i < n; ++i) s += zeichen;
  return s;
}

// Values the rule refuses, each a kind of fault (an exponent, NaN, a text
// for a number, a negative value, a day that does not exist, a choice not
// listed, a check digit that fails, one character past the width in "ä"
// and "😀", 70,000 characters, a required value left blank).
inline std::vector<std::string> SchlechteWerte(const Regel& r) {
  std::vector<std::string> v;
  const bool zahl = r.art == Wertart::Betrag || r.art == Wertart::Menge || r.art == Wertart::Prozent ||
                    r.art == Wertart::Steuersatz || r.art == Wertart::Ganzzahl || r.art == Wertart::Schalter ||
                    r.art == Wertart::Verweis;
  if (zahl) {
    v = {"1e6", "1e20", "NaN", "abc"};
    if (!r.negativ) v.push_back("-5");
  }
  switch (r.art) {
    case Wertart::Betrag: v.push_back("99999999999999"); break;
    case Wertart::Menge: v.push_back("99999999999999"); break;
    case Wertart::Prozent:
    case Wertart::Steuersatz: v.push_back("150"); break;
    case Wertart::Ganzzahl:
      v.push_back("1,5");
      if (r.max > 0) v.push_back(std::to_string(int64_t(r.max) + 1));
      break;
    case Wertart::Schalter: v.push_back("2"); break;
    case Wertart::Verweis:
      if (!r.leer) v.push_back("0");
      break;
    case Wertart::Datum: v = {"2026-02-31", "abc", "-5"}; break;
    case Wertart::Email: v = {"keine-mail", "rechnung@"}; break;
    case Wertart::Iban: v = {"DE00123", "DE88370400440532013000"}; break;
    case Wertart::Bic: v = {"XYZ"}; break;
    case Wertart::UstId: v = {"DE123", "DE136695977"}; break;
    case Wertart::Land: v = {"XX", "Dänemark"}; break;
    case Wertart::Sprache: v = {"klingonisch"}; break;
    case Wertart::Waehrung: v = {"XYZ", "Euro"}; break;
    case Wertart::Url: v = {"javascript:alert(1)"}; break;
    case Wertart::Auswahl: v = {"gibtsnicht"}; break;
    default: break;
  }
  if (r.zeichen > 0) {
    v.push_back(wiederholt("ä", r.zeichen + 1));
    v.push_back(wiederholt("😀", r.zeichen + 1));
  } else if (r.bytes > 0 && r.bytes <= 65535) {
    v.push_back(std::string(70000, 'a'));
  }
  if (!r.leer) v.push_back("  ");
  return v;
}

// Numbers a peer gives as numbers (a shop's JSON, a statement's amount)
// that the rule refuses: no number (NaN, what a text that is none reads
// as, and infinity), one far beyond every column, the first past this
// column, a negative one where none is taken, a percentage above 100 and a
// fraction of a whole number.
inline std::vector<double> SchlechteZahlen(const Regel& r) {
  std::vector<double> v = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e20};
  if (const Dezimal d = Dezimalspalte(r.tabelle, r.spalte); d.Stellen > 0)
    v.push_back(std::pow(10.0, double(d.Stellen - d.Nachkomma)));
  if (!r.negativ) v.push_back(-5);
  if (r.art == Wertart::Prozent || r.art == Wertart::Steuersatz) v.push_back(150);
  if (r.art == Wertart::Ganzzahl) v.push_back(1.5);
  return v;
}

}  // namespace kh::schema::testbasis
