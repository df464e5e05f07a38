#pragma once
// What a document's page shows beside the document itself: the number of a
// linked document, the stored PDF, the postings of the document and its
// payments, and the invoice that bills a delivery note.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/belege/belegverweis.h"
#include "db/db.h"

namespace kh::betriebe {

class DocumentRepository;

// A linked document's id and number (Datum stays empty); none when missing.
std::optional<BelegVerweis> BelegNummerLesen(const DocumentRepository& r, int64_t id);
// The document's stored PDF: its path and checksum ("" when none) and
// whether the document is locked.
struct BelegPdfAblage {
  std::string Pfad, Sha256;
  bool Gesperrt = false;
  // the recorded checksums of the XRechnung in each syntax ("" when none)
  std::string UblSha256, CiiSha256;
};
// None when the document is missing.
std::optional<BelegPdfAblage> BelegPdfAblageLesen(const DocumentRepository& r, int64_t id);
// Whether the document's totals follow its gross prices (`totals_from_gross`).
bool BelegSummenAusBrutto(const DocumentRepository& r, int64_t id);
// What the files issued at once recorded (a value left out stays as it
// is): the PDF's path and checksum and the XRechnung checksums, one write.
struct BelegDateienVermerk {
  std::optional<std::string> PdfPfad, PdfSha256, UblSha256, CiiSha256;
  bool leer() const { return !PdfPfad && !PdfSha256 && !UblSha256 && !CiiSha256; }
};
void BelegDateienVermerken(const DocumentRepository& r, int64_t id, const BelegDateienVermerk& v);
// Records the PDF kept for the document.
void BelegPdfVermerken(const DocumentRepository& r, int64_t id, const std::string& pfad, const std::string& sha256);
// Records the checksum of a kept PDF that has none yet.
void BelegPdfPruefsummeNachtragen(const DocumentRepository& r, int64_t id, const std::string& sha256);
// The start of the name of a document's kept PDF by its kind ("Rechnung_");
// a credit note that cancels its invoice (storno) is a "Stornorechnung_".
std::string BelegPdfPraefix(const std::string& art, bool storno);
// Whether a document records the stored path as its PDF or its XRechnung,
// or a receipt names it: a file at such a path is an issued one, never a
// leftover.
bool BelegDateiVergeben(const DocumentRepository& r, const std::string& pfad);
// Which of the optional parts of a document's page have rows: its
// dunnings, its rental settlement, its attachments, its labels (or a label
// on its way), the SEPA mandates of its customer, its shop order. One
// statement for the page, where one per part would mostly find nothing.
struct BelegTeile {
  bool Mahnungen = true, Miete = true, Anhaenge = true, Versand = true, Mandate = true, ShopAuftrag = true;
  // down payments this document deducts; a block of its dunning
  bool Abzuege = true, Mahnsperre = true;
  // Asked of a draft only (a final document's page shows none of them):
  // rows that tie lines to this draft (down payments either way, project
  // entries, subscription periods, rental settlements), subscription periods
  // alone
  bool Verknuepft = true, AboZeitraeume = true;
  // the customer's: down payment invoices besides this one, subscriptions
  // that may bill, rentals that are out or back, article and category
  // discounts
  bool KundenAnzahlungen = true, KundenAbos = true, KundenMieten = true, KundenRabatte = true;
};
BelegTeile BelegTeileLesen(const DocumentRepository& r, int64_t id, int64_t customerID, bool entwurf);
// The SHA-256 of the XRechnung of the document in the syntax ("ubl" or
// "cii") as issued; "" when none is recorded.
std::string XRechnungPruefsummeLesen(const DocumentRepository& r, int64_t id, const std::string& syntax);
void XRechnungPruefsummeVermerken(const DocumentRepository& r, int64_t id, const std::string& syntax,
                                  const std::string& sha256);
// Every stored path below the prefix that a document records as its PDF or
// XRechnung or a receipt names (for the start-up check of the archive
// folder).
std::vector<std::string> VergebeneBelegDateien(const db::DB& db, const std::string& praefix);
// The check of the folders of issued files at the start: what writers cut
// off left (hidden temporary files, empty files no document records) is
// removed; the files of a final document that an output cut off before
// their record left there (its PDF, found by its name, when no other
// document of that name lacks its PDF; its XRechnung, which carries the
// document's id) are recorded as its own, so that every list and export
// finds them without a download first; other files no document records
// that are not empty are named for the administrator in the log, never
// removed (an archive keeps what it holds); a recorded file that is empty
// is named as damaged. Failures are logged. With aendern false (the check
// of the command line) nothing is removed, recorded or logged: the finding
// says what the next start records.
struct AusgabeordnerBefund {
  std::vector<std::string> Entfernt, OhneBeleg, Leer;
  // The files recorded now (or to be recorded) for their final document,
  // each as "<stored path> (<number>)".
  std::vector<std::string> Nachgetragen;
  // The youngest temporary file of a cut write that was left for being too
  // young to count as one (a writer may still be at work on it).
  std::optional<std::filesystem::file_time_type> JuengsterRest;
};
AusgabeordnerBefund AusgabeordnerPruefen(const db::DB& db, const std::string& uploadsDir, bool aendern = true);
// Whether another locked document carries the number in the month
// (year-month).
bool AndererFinalerBelegMitNummer(const DocumentRepository& r, const std::string& nummer, int64_t id,
                                  const std::string& monat);
// The XRechnung file recorded for the document when no other document
// records the same path; "" otherwise.
std::string EigeneXRechnungAblage(const DocumentRepository& r, int64_t id);
void XRechnungAblageVermerken(const DocumentRepository& r, int64_t id, const std::string& pfad);
// The time of the last print and of the last download, now.
void AlsGedrucktVermerken(const DocumentRepository& r, int64_t id);
void AlsHeruntergeladenVermerken(const DocumentRepository& r, int64_t id);
// A draft that gets a line is no longer provisional.
void NichtMehrVorlaeufig(const DocumentRepository& r, int64_t id);

// One posting in the document's booking history.
struct BelegBuchungszeile {
  int64_t ID = 0;
  std::string BookingNumber, Description;
  double Amount = 0;
  std::string SourceType;
  int64_t DebitAccountID = 0;
  std::string DebitNumber, DebitName;
  int64_t CreditAccountID = 0;
  std::string CreditNumber, CreditName;
};
// The postings of the document, of its payments and, when stornoID is
// given, the reversals booked on the cancellation; by booking date, then id.
// One statement for all of them. zahlungen false: the document has no
// payments, their part is not asked. A down payment's (anzahlung) are its
// receipts, and its refunds, posted on its credit notes.
std::vector<BelegBuchungszeile> BuchungenDesBelegs(const DocumentRepository& r, int64_t id,
                                             std::optional<int64_t> stornoID, bool zahlungen = true,
                                             bool anzahlung = false);

// The first invoice (lowest id) whose lines bill the delivery note: id and
// number; none when no invoice does.
std::optional<BelegVerweis> ErsteRechnungZumLieferschein(const DocumentRepository& r, int64_t lieferschein);

// What a bulk action needs of each chosen document.
struct BelegKopf {
  int64_t ID = 0;
  std::string Art, Nummer;
  int64_t BetriebID = 0;
  bool Entwurf = false;  // unlocked and in status draft
};
// The chosen documents that exist (of the business when given), by id; one
// statement.
std::vector<BelegKopf> BelegKoepfe(const DocumentRepository& r, const std::vector<int64_t>& ids,
                                   std::optional<int64_t> betriebID = std::nullopt);
// Sets the customer of an unlocked document (a locked one stays as it is).
void EntwurfKundeSetzen(const DocumentRepository& r, int64_t id, int64_t customerID);
// Lets an unlocked document take the EPC QR choice of its payment method again.
void EntwurfEpcQrVorgabe(const DocumentRepository& r, int64_t id);
// The business of a document; none when the document is missing.
std::optional<int64_t> BetriebDesBelegs(const DocumentRepository& r, int64_t id);
// The document's overall discount as stored: kind ("" when none) and
// value; throws db::NoRows when the document is missing.
struct Gesamtrabatt {
  std::string Art;
  double Wert = 0;
};
Gesamtrabatt GesamtrabattLesen(const DocumentRepository& r, int64_t id);
// Records a sending by e-mail to the address: time, address, one more.
void AlsVersendetVermerken(const DocumentRepository& r, int64_t id, const std::string& an);
// How many final invoices and credit notes of the business are still open
// (open, sent, partly paid or overdue).
int64_t OffeneAusgangsbelege(const DocumentRepository& r, int64_t betriebID);
// The documents of the kind made from this one (its follow-ups): locked
// ones first, then the newest.
std::vector<int64_t> FolgebelegeDerArt(const DocumentRepository& r, int64_t id, const std::string& art);

}  // namespace kh::betriebe
