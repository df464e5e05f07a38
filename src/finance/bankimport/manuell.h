#pragma once
// Payments booked by hand before their statement line arrived: finding the
// one a new line corresponds to, comparing and linking the two, so that the
// money is never booked a second time.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"
#include "finance/bankimport/bankimport.h"

namespace kh::finance {

struct manuelleNummer {
  std::string nummer, text;
};

struct Abweichung {
  bool Datum = false, Konto = false;
  bool Vorhanden() const { return Datum || Konto; }
};

struct ManuelleZahlung {
  // "invoice", "credit", "incoming", "incoming_direct" or "deposit".
  std::string Art;
  int64_t BelegID = 0;
  std::string Belegnummer, Partei;
  int64_t BetriebID = 0, ZahlungID = 0, BuchungID = 0;
  std::string Buchungsnummer, Datum;
  double Betrag = 0;
  int64_t GeldkontoID = 0;
  int64_t Stufe = 0;  // 1 number in the purpose, 3 amount, date and counterparty
  std::string Grund;
  std::vector<manuelleNummer> nummernListe;
  std::vector<std::string> ibans;

  Abweichung Vergleiche(const std::string& datum, int64_t geldkontoID) const;
  // The kinds whose payment booking may be moved to the line's date and account.
  bool Korrigierbar() const { return Art == "invoice" || Art == "incoming"; }
  std::string Bezeichnung() const;
  bool nummerImZweck(const std::string& zweckGross) const;
  std::string nummernText() const;
  bool parteiTrifft(const std::string& nameGross, const std::string& iban) const;
};

struct BezahlterBeleg {
  std::string Art;  // "invoice" or "incoming"
  std::string Nummer;
  double Betrag = 0;
  std::string Zahlungstag;
};

// The value date when set, else the transaction date, as "YYYY-MM-DD".
std::string ZahltagDerBewegung(const BankImportTransaction& t);
std::optional<ManuelleZahlung> FindeManuelleZahlung(const db::DB& db, const BankImportTransaction& t);
// The same for several lines at once (a page of them): each source is read
// once for all of them, by the index of its amounts; an entry per line.
std::vector<std::optional<ManuelleZahlung>> FindeManuelleZahlungen(const db::DB& db,
                                                                   const std::vector<const BankImportTransaction*>& lines);
// Links the payment booking to the line and marks the line booked, in the
// caller's transaction. The booking row is locked first, so that two lines
// never link one payment.
void VerknuepfeManuelleZahlungTx(db::Tx& tx, const BankImport* run, const BankImportTransaction& t,
                                 const ManuelleZahlung& z);
int64_t BetragsSchluessel(double amount);
// The paid sales and supplier invoices of the businesses whose numbers the
// purposes may name (found by the index of each business's numbers), last
// paid on or after the day: those a line can say it pays again.
std::vector<BezahlterBeleg> BezahlteBelegeZuZwecken(const db::DB& db, const std::vector<std::string>& zwecke,
                                                   const std::set<int64_t>& betriebe, const std::string& abDatum);
std::optional<BezahlterBeleg> BezahlterBelegImZweck(const std::vector<BezahlterBeleg>& belege,
                                                    const BankImportTransaction& t);

}  // namespace kh::finance
