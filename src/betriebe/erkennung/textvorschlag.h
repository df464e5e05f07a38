#pragma once
// The capture proposal read from the recognised text of an incoming
// invoice: keyword and pattern heuristics for German (and some English)
// invoices that skip the own companies' names, VAT numbers and IBANs.
#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace kh::betriebe {

struct Rechnungsvorschlag {
  bool Textebene = false;
  std::string Rechnungsnr;
  std::string Rechnungsdatum;
  std::string Faellig;
  std::string Leistungsdatum;
  double Netto = 0;
  double Steuer19 = 0;
  double Steuer7 = 0;
  double Brutto = 0;
  std::string IBAN;
  std::string BIC;
  std::string UStID;
  double SkontoPct = 0;
  int SkontoTage = 0;
  std::string Lieferant;
  int64_t KontaktID = 0;
  std::string Quelle;

  // The number of recognised fields (at most 13).
  int Anzahl() const;
  // The keys the pages send: every key but "textebene" only when set.
  boost::json::object json() const;
};

// The own company data that recognition must not take for the supplier's.
// The members stand in the order of the three lists.
struct Eigene {
  std::vector<std::string> Namen;
  std::vector<std::string> UStIDs;
  std::vector<std::string> IBANs;

  // The text names one of the own companies (one contains the other,
  // compared with white space collapsed and in lower case).
  bool name(const std::string& text) const;
  // The list holds the value (blanks removed, upper case).
  static bool enthaelt(const std::vector<std::string>& liste, const std::string& wert);
};

Rechnungsvorschlag VorschlagAusText(const std::string& text, const Eigene& eigene);
Rechnungsvorschlag VorschlagAusText(const std::string& text, const std::vector<std::string>& namen,
                                    const std::vector<std::string>& ustIDs, const std::vector<std::string>& ibans);

// Year, month and day of a date match whose six groups are day, month and
// year (two or four digits; two stand for 20xx) or year, month and day
// (ISO); the groups hold digits only. Not checked for a real date.
struct DatumsTeile {
  int Jahr = 0, Monat = 0, Tag = 0;
};
DatumsTeile datumAusGruppen(const std::string (&g)[6]);

// White-space runs as one blank, trimmed.
std::string leerraumZusammenfassen(const std::string& s);

// An amount in German or English notation rounded to cents; 0 when unreadable.
double betragParsen(const std::string& s);

}  // namespace kh::betriebe
