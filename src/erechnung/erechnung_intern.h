#pragma once
// What the UBL and CII writers share: the document as an e-invoice sees it,
// with its amounts in the invoice's own sign, VAT breakdown and parties.
#include <string>
#include <vector>

#include "betriebe/belege/beleg.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "erechnung/xr_builder.h"

namespace kh::erechnung::intern {

inline constexpr const char* kXRechnungID = "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0";
inline constexpr const char* kPeppolProfil = "urn:fdc:peppol.eu:2017:poacc:billing:01:1.0";

struct XRPosition {
  const betriebe::DocumentItem* Zeile = nullptr;
  int64_t Nummer = 0;
  double Menge = 0, Preis = 0, Rabatt = 0, Netto = 0;
  std::string Kategorie, Einheit;
  double Satz = 0;
};

// A document-level allowance (or charge).
struct XRAbschlag {
  bool Zuschlag = false;
  double Betrag = 0;
  std::string Grund, Kategorie;
  double Satz = 0;
};

struct XRSteuer {
  std::string Kategorie;
  double Satz = 0, Basis = 0, Steuer = 0;
  std::string Grund, GrundCode;  // exemption reason text and VATEX code
};

struct XRPartei {
  std::string Name, Handelsname, Strasse, PLZ, Ort, Land;
  std::string UStID, Steuernummer;
  std::string EAdresseSchema, EAdresse;
  std::string KontaktName, Telefon, Email;
};

struct XRDaten {
  const betriebe::Document* D = nullptr;
  bool Gutschrift = false;  // CreditNote / type 381
  std::string Typcode, Nummer, Datum, Faellig, Waehrung, Referenz, Bestellung, Vertrag;
  std::string VorgaengerNummer, VorgaengerDatum;
  // Further preceding invoices (BG-3): the down payments a final invoice
  // deducts, number and date.
  std::vector<std::pair<std::string, std::string>> Bezuege;
  std::string Lieferdatum, ZeitraumVon, ZeitraumBis;
  bool LieferAnschrift = false;
  bool IstVersteuerung = false;  // VAT due when paid (cash accounting)  // the deliver-to address, needed for intra-Community supplies
  XRPartei Verkaeufer, Kaeufer;
  std::string Zahlart;  // UNTDID 4461 code
  std::string ZahlartText;  // the payment means in words (BT-82), may be empty
  std::string IBAN, BIC, Kontoinhaber, Glaeubiger, Mandat, LastschriftIBAN;
  std::string Zahlungsbedingungen;  // with the "#SKONTO#" line
  std::vector<std::string> Hinweise;
  std::vector<XRPosition> Positionen;
  std::vector<XRAbschlag> Abschlaege;
  std::vector<XRSteuer> Steuern;
  double SummeZeilen = 0, SummeAbschlaege = 0, SummeZuschlaege = 0, Netto = 0, Steuer = 0, Brutto = 0,
         Vorauszahlung = 0, Zahlbetrag = 0;
};

// Throws kh::Error naming every missing mandatory item.
XRDaten xrDaten(const betriebe::Document& d, const betriebe::Betrieb& v, const betriebe::Customer& k,
                const std::string& adresse);

std::string betrag(double v);     // "12.30"
std::string menge(double v);      // up to four decimals, no trailing zeros
std::string datumISO(const std::string& s);  // first ten characters
std::string datum102(const std::string& s);  // "20260131"

// UBL building blocks of a party: the postal address (empty parts left
// out) and one tax registration under a tax scheme ("VAT", "FC").
void ublAnschrift(xrBuilder& x, const std::string& strasse, const std::string& ort, const std::string& plz,
                  const std::string& land);
void ublSteuerschema(xrBuilder& x, const std::string& id, const char* schema);
// The UBL elements of the embedded attachments.
void ublAnlagen(xrBuilder& x, const std::vector<betriebe::EAnlage>& anlagen);
// Flushes and returns the document, or throws the builder's error.
std::string fertig(xrBuilder& x);

}  // namespace kh::erechnung::intern
