// Writing the export as it is made: the run's work folder, files written
// piece by piece, EXTF files as streams, booking rows sorted day by day, and
// the download archive built from the files in the work folder.
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/tempdatei.h"
#include "common/error.h"
#include "common/log.h"
#include "steuerberater/intern.h"
#include "steuerberater/steuerberater.h"
#include "ziplimit/schreiben.h"

namespace kh::steuerberater {

// Creates the run's folder below basis and keeps its path. The object owns the folder: its
// destructor removes it with everything inside, so a path handed out from it is valid only while
// the object lives.
Arbeitsordner::Arbeitsordner(const std::string& basis) {
  pfad_ = tempdatei::verzeichnis("kh-steuerberater-", basis).string();
}

Arbeitsordner::~Arbeitsordner() {
  // With an error_code, remove_all reports failure through ec instead of a filesystem exception,
  // which must not leave a destructor. A folder that stays behind is only logged.
  std::error_code ec;
  std::filesystem::remove_all(pfad_, ec);
  if (ec) log::line(log::kWarnung, "Arbeitsordner " + pfad_ + " nicht entfernt: " + ec.message());
}

auslagerDatei::auslagerDatei(std::string pfad, bool ansi) : pfad_(std::move(pfad)), ansi_(ansi) {
  f_ = std::fopen(pfad_.c_str(), "wb");
  if (!f_) throw Error("Datei " + pfad_ + " nicht angelegt: " + std::strerror(errno));
  // Reserves a quarter more than kGrenze, so text that runs somewhat past that mark still fits
  // without a reallocation.
  puffer_.reserve(kGrenze + (kGrenze >> 2));
}

// Closes the handle but does not write what is still in puffer_. A file is complete only after
// fertig() has returned.
auslagerDatei::~auslagerDatei() {
  if (f_) std::fclose(f_);
}

void auslagerDatei::leeren() {
  if (!f_) throw Error("Datei " + pfad_ + " ist bereits geschlossen");
  if (puffer_.empty()) return;
  std::string umgesetzt;
  // raus refers either to the converted text in umgesetzt or directly to puffer_, so unconverted
  // output is not copied. The buffer is cleared only after the full length was written.
  const std::string& raus = ansi_ ? (umgesetzt = ansi(puffer_)) : puffer_;
  if (std::fwrite(raus.data(), 1, raus.size(), f_) != raus.size())
    throw Error("Datei " + pfad_ + " nicht geschrieben: " + std::strerror(errno));
  puffer_.clear();
}

void auslagerDatei::fertig() {
  leeren();
  std::FILE* f = f_;
  // The handle is given up before fclose, so the destructor does not close it a second time when
  // the error below is thrown.
  f_ = nullptr;
  if (std::fclose(f) != 0) throw Error("Datei " + pfad_ + " nicht geschrieben: " + std::strerror(errno));
}

// Puts the head row and the column names into the buffer. The number of columns becomes breite_,
// which anfuegen() then demands of each row; the head row itself is not measured against it.
datevStrom::datevStrom(std::string pfad, const datevKopf& kopf, const std::vector<std::string>& spalten)
    : datei_(std::move(pfad), true), breite_(spalten.size()) {
  datevZeileAnhaengen(datei_.puffer(), kopf.zeile());
  datevZeileT namen;
  namen.reserve(spalten.size());
  for (const auto& s : spalten) namen.push_back(datevFeld{s, false});
  datevZeileAnhaengen(datei_.puffer(), namen);
}

void datevStrom::anfuegen(const datevZeileT& felder) {
  if (felder.size() != breite_)
    throw Error("DATEV-Zeile mit " + std::to_string(felder.size()) + " statt " + std::to_string(breite_) +
                " Feldern");
  datevZeileAnhaengen(datei_.puffer(), felder);
  ++zeilen;
  datei_.weiter();
}

void stapelSchreiber::zeile(stapelZeile z, int rang) {
  // tag_ collects the rows of one day, and a new date writes out the day before it. Dates are
  // compared as strings, so after rows of 2024-03-05 one of 2024-03-04 is refused.
  if (z.sortDatum != datum_) {
    if (!tag_.empty() && z.sortDatum < datum_)
      throw Error("Buchungsstapel: Zeile vom " + z.sortDatum + " nach Zeilen vom " + datum_);
    tagSchreiben();
    datum_ = z.sortDatum;
  }
  tag_.emplace_back(std::move(z), rang);
}

void stapelSchreiber::tagSchreiben() {
  auto vor = [](const std::pair<stapelZeile, int>& a, const std::pair<stapelZeile, int>& b) {
    if (a.first.sortID != b.first.sortID) return a.first.sortID < b.first.sortID;
    return a.second < b.second;
  };
  // Orders by sortID, then by rang; rows equal in both keep their order of arrival. As (sortID,
  // rang), the rows (7,1), (5,2), (5,1) leave as (5,1), (5,2), (7,1).
  if (!std::is_sorted(tag_.begin(), tag_.end(), vor)) std::stable_sort(tag_.begin(), tag_.end(), vor);
  for (const auto& [z, rang] : tag_) {
    z.felderIn(felder_);
    ziel_.anfuegen(felder_);
    ++anzahl;
  }
  tag_.clear();
}

// The last day has no later date to push it out, so its rows reach ziel_ only through this call.
void stapelSchreiber::fertig() { tagSchreiben(); }

std::string Datei::bytes() const {
  if (Pfad.empty()) return Inhalt;
  std::ifstream in(Pfad, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file sets the fail bit on s, not on in, so it yields an empty string. A file that
  // could not be opened leaves in failed and throws.
  if (!in || in.bad()) throw Error("Datei " + Name + " nicht lesbar");
  return s.str();
}

void Ergebnis::ZIPSchreiben(const std::string& pfad) const {
  ziplimit::Dateizip z(pfad);
  std::time_t t = std::time(nullptr);
  for (const auto& d : Dateien) {
    if (d.Pfad.empty()) z.hinzufuegen(d.Name, d.Inhalt, t);
    else z.dateiHinzufuegen(d.Name, d.Pfad, t);
  }
  z.schliessen();
}

std::string Ergebnis::ZIP() const {
  bool gross = std::any_of(Dateien.begin(), Dateien.end(), [](const Datei& d) { return !d.Pfad.empty(); });
  if (!gross) {
    ziplimit::Speicherzip z;
    std::time_t t = std::time(nullptr);
    for (const auto& d : Dateien) z.hinzufuegen(d.Name, d.Inhalt, t);
    return z.schliessen();
  }
  // A folder made just for this call lives until the function returns and is then removed by its
  // destructor. If Ordner is set, the archive is built there and deleted by hand below.
  auto ordner = Ordner ? Ordner : std::make_shared<Arbeitsordner>("");
  std::string pfad = ordner->datei("Archiv.zip");
  ZIPSchreiben(pfad);
  Datei archiv{"Archiv.zip", "", pfad};
  std::string bytes = archiv.bytes();
  std::error_code ec;
  std::filesystem::remove(pfad, ec);
  if (ec) log::line(log::kWarnung, "Datei " + pfad + " nicht entfernt: " + ec.message());
  return bytes;
}

}  // namespace kh::steuerberater
