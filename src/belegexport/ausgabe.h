#pragma once
// Transfer runs: the receipts of a selection as one ZIP download, as files
// (or one ZIP per period) on a storage target, or as one mail per receipt.
// Profile runs keep a log of every transferred file, so that a receipt is
// handed over once; only one run of a profile works at a time, also across
// processes (page, scheduler, "cron" command).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "backup/ablage.h"
#include "belegexport/auswahl.h"
#include "belegexport/muster.h"
#include "db/db.h"

namespace kh::belegexport {

struct Datei {
  std::string Art;     // "pdf" or "xml"
  std::string Endung;  // ".pdf", ".xml"
  std::string Daten;
  std::string Pfad;  // instead of Daten when only the checked place was asked for
};

struct Quellen {
  std::string Uploads;
  // Make the stored PDF / e-invoice XML of a sales document; return its path. Throw on failure.
  std::function<std::string(int64_t)> PDF;
  std::function<std::string(int64_t)> XML;

  // The files of a receipt and a message (empty when nothing to report);
  // with nurPfade their checked places instead of their bytes.
  std::pair<std::vector<Datei>, std::string> Dateien(Beleg& b, bool pdf, bool xml, bool nurPfade = false) const;
  // The bytes of a stored path below the uploads folder. Throws kh::Error.
  std::string lesen(const std::string& gespeichert) const;
  // The place on disk of a stored path below the uploads folder, checked
  // to be a readable file. Throws kh::Error.
  std::string pfad(const std::string& gespeichert) const;
};

struct Bericht {
  int64_t Belege = 0;
  int64_t Dateien = 0;
  int64_t Uebersprungen = 0;
  int64_t Fehler = 0;
  std::string Ziel;
  std::vector<std::string> Meldungen;

  void melde(std::string m) { Meldungen.push_back(std::move(m)); }
  std::string Text() const;
};

// Thrown by a run that stopped: carries the report of what was done, and
// the failure that stopped it as its cause (so that a database's own words
// go to the log, not onto the page).
class LaufFehler : public Error {
 public:
  LaufFehler(std::string text, Bericht b, std::exception_ptr ursache = nullptr)
      : Error(std::move(text), std::move(ursache)), bericht(std::move(b)) {}
  Bericht bericht;
};

using MailFunktion = std::function<void(const std::string& an, const std::string& betreff, const std::string& text,
                                        const std::string& name, const std::string& daten)>;

struct Lauf {
  db::DB DB;
  belegexport::Quellen Quellen;
  belegexport::Muster Muster;
  bool PDF = true;
  bool XML = false;
  bool Liste = false;
  bool AlsZIP = false;
  bool NurNeue = false;
  bool Sofort = false;
  int64_t ProfilID = 0;
  MailFunktion Mail;
  std::string MailAusgang, MailEingang;
  std::function<std::chrono::system_clock::time_point()> Uhr;

  // All three throw LaufFehler (with the report so far) when the run stops;
  // InAblage and PerMail of a profile throw LaeuftBereits, before anything
  // is done, while a run of the same profile is at work on any server.
  // ZIP writes the archive into the file `pfad` (replaced); the receipts'
  // stored files are read in pieces while it is written, never held whole.
  Bericht ZIP(const std::string& pfad, const Bestand& b);
  Bericht InAblage(backup::Ablage& ziel, const Bestand& b);
  Bericht PerMail(const Bestand& b);

  std::chrono::system_clock::time_point jetzt() const;
};

std::string hashVon(const std::string& bytes);
void ProtokollLeeren(const db::DB& db, int64_t profilID);
int64_t ProtokollAnzahl(const db::DB& db, int64_t profilID);

// The receipt list of one period: UTF-8 with byte-order mark, ";" and CR LF.
std::string Belegliste(const std::vector<Beleg>& belege, const std::map<std::string, std::vector<std::string>>& namen);
std::string csvFeld(const std::string& s);

}  // namespace kh::belegexport
