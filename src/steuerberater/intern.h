#pragma once
// Helpers shared by the steps of one export run.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "steuerberater/steuerberater.h"

namespace kh::steuerberater {

// What the ledger postings of one receipt say about its accounts.
struct buchungsKonten {
  std::map<double, std::shared_ptr<const konto>> proSatz;  // revenue or expense account per rounded rate
  std::string personenkonto;                                // padded debtor or creditor account
  int64_t kostenstelleID = 0;
  // The output tax postings of a sales document: amount and tax account.
  std::vector<std::pair<double, std::string>> steuerkonten;
  // The VAT on the margin of a margin-scheme document as the ledger posted
  // it (from the revenue account): DATEV books it only as its own row.
  std::vector<steuerPaar> margensteuer;
};

// Ids per IN list: every list has this many placeholders.
constexpr size_t kInListe = 500;

// Condition on the incoming document under the alias: a supplier's down
// payment, or a credit note on one. Booked by their money (payments and
// refunds post the expense and input tax on their days), their postings go
// over in the journal, not as rows of the incoming batch; the batch and the
// journal without invoices divide them by this one rule.
inline std::string anzahlungsgruppeSQL(const std::string& i) {
  return "(" + i + ".`invoice_kind` = 'down_payment' OR (" + i + ".`total_gross` < 0 AND EXISTS (SELECT 1 FROM "
         "`incoming_invoices` az WHERE az.`id` = " + i + ".`cancels_invoice_id` AND az.`invoice_kind` = "
         "'down_payment')))";
}
// The placeholders of an IN list for the ids [von, bis) (one to kInListe of
// them), whose values are appended to p. A short list repeats its last id up
// to kInListe, so that every chunk runs the same statement text and the
// prepared statement is taken from the connection's cache.
const std::string& inListe(const std::vector<int64_t>& ids, size_t von, size_t bis, db::Params& p);
// Postings of sales documents (revenue side per rate, debtor side, cost centre), per document id.
std::map<int64_t, buchungsKonten> ausgangKontenAlle(const db::DB& db, const kontenIndex& k,
                                                    const std::vector<int64_t>& ids);
std::vector<stapelZeile> stapelAusgang(const Auswahl& a, const ausgangsBeleg& r);
std::vector<stapelZeile> stapelEingang(const Auswahl& a, const eingangsBeleg& r);
// The first ten characters of the first candidate that has at least ten, else sonst.
std::string leistungsdatum(const std::vector<const std::optional<std::string>*>& kandidaten, const std::string& sonst);
// The row of one of the ledger's tax postings that goes with a receipt's
// rows, keyless; the caller sets the booking text.
stapelZeile steuerbuchungsZeile(const steuerPaar& p, const std::string& belegdatum, const std::string& belegnummer,
                                const std::string& kost, const std::string& leistung, bool festschreiben,
                                int64_t sortID);
std::string ohneLeerzeichen(const std::string& s);
// The day after a day "YYYY-MM-DD" (a text that is no day as it stands).
std::string tagDanach(const std::string& d);
// Runs a query over `bookings b` page by page in (booking_date, id) order
// and hands each row on: a year of a million postings is never held as one
// result. The statement ends with its WHERE conditions, without the period
// [von, bis] of b.`booking_date`, which is added here; column 0 is b.`id`
// and column `datumSpalte` b.`booking_date`.
void buchungenSeitenweise(const db::DB& db, const std::string& abfrage, const db::Params& params,
                          const std::string& von, const std::string& bis, size_t datumSpalte,
                          const std::function<void(const db::Row&)>& zeile, size_t seite = 20000);
// The postings of the period (of the business or of none, cancelled ones
// included) page by page in (date, id) order, with the columns of `bsp`:
// the journal and the GoBD postings table are written from one pass.
void buchungenDesZeitraums(const db::DB& db, const Auswahl& a, size_t seite,
                           const std::function<void(const db::Row&)>& zeile);
namespace bsp {
enum : size_t {
  ID, Nummer, Datum, Wertstellung, Text, Soll, Haben, Betrag, Satz, Steuer, Steuerzeile, Kostenstelle, Referenz,
  Quelle, QuelleID, Parent, Storno, StorniertDurch, Geloescht, Angelegt, Von, Netto, KostenstelleID, OhneBetrieb
};
}  // namespace bsp
// The GoBD postings table, filled row by row from those columns (postings
// whose accounts are not in the chart are left out).
struct gobdBuchungen;
std::shared_ptr<gobdBuchungen> gobdBuchungenOeffnen(const Arbeitsordner& ordner);
void gobdBuchung(gobdBuchungen& g, const kontenIndex& k, const db::Row& r);
// The family a posting shares with its VAT row ("invoice", "incoming", ...).
std::string quellFamilie(const std::string& typ);
// (country, number) of a VAT identifier; both empty when it is none.
std::pair<std::string, std::string> ustIDTeilen(const std::string& s);

// A file of the run written piece by piece: text is collected in a buffer
// and written out whenever the buffer has grown large, so that a file of a
// million rows never stands in memory. With `ansi` the UTF-8 text is turned
// into Windows-1252 on the way out (the buffer is only written at the end of
// a row, never inside a character).
class auslagerDatei {
 public:
  auslagerDatei(std::string pfad, bool ansi);  // throws kh::Error
  ~auslagerDatei();
  auslagerDatei(const auslagerDatei&) = delete;
  auslagerDatei& operator=(const auslagerDatei&) = delete;

  std::string& puffer() { return puffer_; }
  // Call after each finished row.
  void weiter() {
    if (puffer_.size() >= kGrenze) leeren();
  }
  // Writes what is left and closes the file. Throws kh::Error.
  void fertig();
  const std::string& pfad() const { return pfad_; }

 private:
  void leeren();
  static constexpr size_t kGrenze = size_t{1} << 20;
  std::string pfad_;
  bool ansi_;
  std::FILE* f_ = nullptr;
  std::string puffer_;
};

// An EXTF file written as it goes: header and column line first, then each
// data line (checked against the column count).
class datevStrom {
 public:
  datevStrom(std::string pfad, const datevKopf& kopf, const std::vector<std::string>& spalten);
  void anfuegen(const datevZeileT& felder);
  void fertig() { datei_.fertig(); }
  const std::string& pfad() const { return datei_.pfad(); }
  size_t zeilen = 0;

 private:
  auslagerDatei datei_;
  size_t breite_;
};

// Booking rows into an EXTF batch in the batch's order (date, then the
// row's sort key). The rows must arrive by date; those of one day are held
// until the day is complete and are then sorted, as a sort of the whole
// batch would order them. Rows of `rang` 1 sort after rows of rang 0 with
// the same date and key.
class stapelSchreiber {
 public:
  explicit stapelSchreiber(datevStrom& ziel) : ziel_(ziel) {}
  void zeile(stapelZeile z, int rang = 0);
  // Writes the last day. Throws kh::Error.
  void fertig();
  size_t anzahl = 0;

 private:
  void tagSchreiben();
  datevStrom& ziel_;
  std::vector<std::pair<stapelZeile, int>> tag_;
  std::string datum_;
  datevZeileT felder_;
};

// The GoBD tables of the receipts, written while the receipts are read.
std::shared_ptr<gobdBelegTabellen> gobdBelegTabellenOeffnen(const Arbeitsordner& ordner);
void gobdZeilen(gobdBelegTabellen& t, const ausgangsBeleg& r);
void gobdZeilen(gobdBelegTabellen& t, const eingangsBeleg& r, const kontenIndex& k);

// Where the rows of a batch go, one by one.
using stapelZiel = std::function<void(stapelZeile&&)>;

}  // namespace kh::steuerberater
