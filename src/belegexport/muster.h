#pragma once
// Folder and file-name patterns of the receipt transfer: placeholders, the
// check before a pattern is stored or used, filling them for a period and
// receipt, and the cleaning of every name part.
#include <string>
#include <vector>

namespace kh::belegexport {

struct Beleg;

struct Muster {
  std::string Ordner;   // blank: "{jahr}/{monat}/{art}"
  std::string Datei;    // blank: "{datum}_{nummer}_{partner}"
  std::string Betrieb;  // label for {betrieb}

  // The relative folder ("/" between parts), possibly empty.
  std::string OrdnerFuer(const std::string& periode, const std::string& art) const;
  // The file name without extension, never empty.
  std::string DateiFuer(const Beleg& b) const;
};

const std::vector<std::string>& OrdnerPlatzhalter();
const std::vector<std::string>& DateiPlatzhalter();

// Throws kh::Error with the first rule a pattern breaks.
void MusterPruefen(const std::string& ordner, const std::string& datei);
// The text cleaned for use as one folder or file name.
std::string segment(const std::string& s);

}  // namespace kh::belegexport
