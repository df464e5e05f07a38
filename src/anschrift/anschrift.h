#pragma once
// Check of one postal address before it is stored or printed on a parcel
// label: repairs what can be repaired without asking (country names, a
// postcode in the city field, a country plate before the postcode, a house
// number inside the street line, Packstation and Postfiliale notation) and
// reports in German what a person has to look at. Pure computation: no
// database, no settings, never fails. The texts and their order are shown to
// users and stored as check notes.
#include <string>
#include <utility>
#include <vector>

namespace kh::anschrift {

struct Anschrift {
  std::string Name;    // first recipient line
  std::string Name2;   // second recipient line ("Namenszusatz")
  std::string Zusatz;  // address addition; post number of a Packstation
  std::string Strasse;
  std::string Hausnr;
  std::string PLZ;
  std::string Ort;
  std::string Land;  // two-letter code after the check, unless not recognised
};

struct Ergebnis {
  ::kh::anschrift::Anschrift Anschrift;  // the normalised address
  std::vector<std::string> Korrekturen;
  std::vector<std::string> Probleme;
  std::string Art;         // "", "postfach", "packstation", "postfiliale"
  std::string Nummer;      // number of the Packstation or Postfiliale
  std::string Postnummer;  // the recipient's post number (6-10 digits)

  bool OK() const { return Probleme.empty(); }
  bool Geaendert() const { return !Korrekturen.empty(); }
  std::string ProblemText() const;
  std::string KorrekturText() const;
};

Ergebnis Pruefen(Anschrift a);

// Splits a street line into street and house number (number empty when none).
std::pair<std::string, std::string> SplitStreet(const std::string& zeile);

struct PLZErgebnis {
  std::string plz;        // formatted postcode
  std::string korrektur;  // only the German leading zero has one
  std::string problem;
};
PLZErgebnis PLZFormat(const std::string& land, const std::string& plz);

// Country text (code, name, three-letter code) to its two-letter code.
std::pair<std::string, bool> Land(const std::string& text);

// Internal steps, exposed for the tests.
std::pair<std::string, bool> landAusKennzeichen(const std::string& kennzeichen);
std::string sauber(const std::string& s);
std::string normHausnr(const std::string& s);
bool enthaeltBuchstabenwort(const std::string& s);
bool istBuchstaben(const std::string& s);
bool istPLZArtig(const std::string& s);

}  // namespace kh::anschrift
