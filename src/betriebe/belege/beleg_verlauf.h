#pragma once
// The history of one sales document: a time line of everything that
// happened to it, the ledger bookings of the document, its credit notes and
// payments with the running balance of the receivable (or, for a
// self-billing credit note, of the liability), and the reconciliation of
// that balance against what the documents still call open. Read only.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "betriebe/belege/belegverweis.h"
#include "betriebe/belege/beleg.h"

namespace kh::betriebe {

struct AuditEreignis {
  std::string Zeit;  // "YYYY-MM-DD HH:MM" or a bare date
  std::string Art;   // beleg, versand, storno, gutschrift, zahlung, mahnung, protokoll, buchung
  std::string Titel;
  std::string Text;
  double Betrag = 0;
  bool MitBetrag = false;
  std::string Link;
  std::string Wer;
};

struct AuditBuchung {
  int64_t ID = 0;
  std::string Nummer;
  std::string Datum;
  std::string Text;
  std::string Soll;
  std::string Haben;
  double Betrag = 0;
  std::string Quelle;
  bool Storniert = false;
  bool IstStorno = false;
  double Forderung = 0;  // change of the receivable (liability) by this booking
  double Saldo = 0;      // running balance after it
  std::string Erfasst;
};

struct BelegAuditErgebnis {
  Document Beleg;
  std::vector<AuditEreignis> Ereignisse;
  std::vector<AuditBuchung> Buchungen;
  double SummeSoll = 0;
  double SummeHaben = 0;
  double SaldoForderung = 0;
  double OffenLautBeleg = 0;
  double Abweichung = 0;
  bool MitForderung = false;
  std::vector<BelegVerweis> Gutschriften;
  std::string Kontoart;  // "Forderung", "Verbindlichkeit" or empty
  std::string Hinweis;

  // working state
  std::set<int64_t> konten;
  double vorzeichen = 1;
  bool sqliteZeit = false;
  std::string ortszeitAb;
  bool ortszeitBekannt = false;

  // A time stamp the database generated, shifted from UTC into local time
  // where SQLite stored it before the local-time triggers.
  std::string dbZeit(const std::string& t) const;
};

// First "T" to a blank, trimmed, cut to date and minutes.
std::string auditZeit(const std::string& t);
// German headline of an audit-log action.
std::string auditAktionText(const std::string& aktion);

}  // namespace kh::betriebe
