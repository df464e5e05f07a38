#pragma once
// Receipts: reading a receipt proposal from recognised text, preparing
// receipt photos, the category and payment-mode tables and the receipt
// entry that the incoming-invoice repository (betriebe/eingang) stores.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct ParsedIncomingInvoice;

struct QuittungsSatz {
  double Satz = 0;
  double Netto = 0;
  double Steuer = 0;
  double Brutto = 0;
};

struct Quittungsvorschlag {
  std::string Datum;
  std::string Uhrzeit;
  std::string Haendler;
  std::string Belegnummer;
  std::string UStID;
  double Brutto = 0;
  std::vector<QuittungsSatz> Saetze;
  bool Geschaetzt = false;
  std::string Zahlart;
  std::string Kategorie;
  double Liter = 0;
  bool Erkannt = false;
  bool HaendlerBekannt = false;
  std::string Quelle;
};

// The proposal read from receipt text; today is the local date.
Quittungsvorschlag QuittungAusText(const std::string& text);
QuittungsSatz QuittungsSatzAusBrutto(double satz, double brutto);
// Image endings of receipts; the endings an upload may have.
bool quittungBildEndung(std::string ending);
bool QuittungErlaubteEndung(std::string ending);

// The proposal from an embedded e-invoice and the PDF's text layer.
Quittungsvorschlag quittungAusERechnung(const ParsedIncomingInvoice& p, const std::string& textebene);
struct Rechnungsvorschlag;
// Completes a PDF receipt's proposal from the invoice heuristics.
void quittungMitRechnungserkennung(Quittungsvorschlag& q, const Rechnungsvorschlag& r);

// ---- photos ----

// An upright JPEG on white, at most 2400 pixels on its longest side; kept
// only when smaller than the upload (HEIC and HEIF always); a picture that
// cannot be decoded is kept as uploaded.
struct QuittungBild {
  std::string daten;
  std::string name;
  bool umgewandelt = false;
};
// A picture whose header shows more pixels than can be decoded throws
// bilder::BildFehler (too large): it could never be read or shown.
QuittungBild QuittungBildKomprimieren(const std::string& dateiname, const std::string& daten);
// HEIC to PNG with ImageMagick (or heif-convert when ImageMagick lacks the
// HEIC coder); "" when not possible.
std::string heicZuPNG(const std::string& daten);
// The EXIF orientation of a JPEG (0: none) and of a TIFF header.
int exifOrientierung(const std::string& jpeg);
int tiffOrientierung(std::string_view tiff);

// ---- categories, payment modes, the entry ----

struct QuittungsKategorie {
  std::string Key;
  std::string Label;
  std::string Icon;
  std::vector<std::string> Konten;
  bool Kfz = false;
  bool Bewirtung = false;
};
const std::vector<QuittungsKategorie>& QuittungsKategorien();
const QuittungsKategorie* QuittungsKategorieZu(const std::string& key);

struct QuittungZahlart {
  std::string Key, Label, Hinweis, Icon;
};
const std::vector<QuittungZahlart>& QuittungZahlarten();
std::string QuittungZahlartLabel(const std::string& key);

struct QuittungEingabe {
  std::string Datum;
  std::string Haendler;
  std::string Belegnummer;
  std::map<double, double> Betraege;  // rate in percent -> gross
  std::string Kategorie;
  int64_t AufwandKontoID = 0;
  std::string Zahlart;
  int64_t ZahlungskontoID = 0;
  std::string Kennzeichen;
  std::string Anlass, Teilnehmer;
  double Trinkgeld = 0;
  double Liter = 0;
  std::string Notiz;
  int64_t ProjektID = 0, KontaktID = 0;
  bool Buchen = false;

  double Brutto() const;
};

QuittungEingabe QuittungEingabeAusVorschlag(const Quittungsvorschlag& v);

struct QuittungsZeile {
  int64_t ID = 0;
  std::string Datum, Haendler, Nummer;
  double Brutto = 0, Bezahlt = 0;
  std::string Status, Zahlart, Datei;
  bool Bild = false;
  std::string Kategorie;
  bool OhneBetrag = false;
  bool Kleinbetrag = false;
  std::string ErstelltAm;
  bool BankOffen = false;
  std::string ZahlartLabel;
  std::string KategorieText;
};

// Accounts by role, among active accounts, the lowest number first; 0 when none.
int64_t QuittungKategorieKonto(const db::DB& db, const std::string& key);
int64_t kontoNachSchluessel(const db::DB& db, const std::string& reportKey);
int64_t QuittungKasseKonto(const db::DB& db);
int64_t QuittungPrivatKonto(const db::DB& db);

// Text after the last "." in lower case; "" without a dot.
std::string dateiEndung(const std::string& name);
// The category key of the first marked category line of the notes.
std::string quittungKategorieAusNotiz(const std::string& notes);
// The note line that names a receipt's category.
inline constexpr const char* PrefixKategorie = "Quittung/Kategorie: ";

}  // namespace kh::betriebe
