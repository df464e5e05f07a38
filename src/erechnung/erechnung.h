#pragma once
// The electronic documents of the sales documents: XRechnung 3.0 invoices
// and credit notes in UBL 2.1 and CII D16B, and the business-document XML of
// offers and delivery notes (UBL 2.5, Peppol despatch advice, openTRANS 2.1).
//
// The writers never hand out XML that breaks the rules of its standard
// where the data can be checked beforehand: missing mandatory data fails with
// a German error (kh::Error) that names every missing item.
#include <string>
#include <vector>

#include "betriebe/belege/beleg.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "pdfa/pdfa.h"

namespace kh::contacts {
struct Contact;
}

namespace kh::erechnung {

// Seller, buyer and the buyer's street text of an e-invoice.
struct EinvoiceParteien {
  betriebe::Betrieb Verkaeufer;
  betriebe::Customer Kaeufer;
  std::string Strasse;
};

// The parties of an e-invoice: the business sells to the recipient, except
// on a self-billing credit note, where the payee (when known) is the seller
// and the business the buyer. recipient may be null.
EinvoiceParteien einvoiceParties(const betriebe::Document& d, const betriebe::Betrieb& b,
                                 const betriebe::Customer* recipient, const std::string& strasse,
                                 const contacts::Contact* zahlungsempfaenger);

// XRechnung 3.0 in UBL 2.1 (Invoice, or CreditNote for a credit note) and in
// CII D16B. adresse: the buyer's street text (first line used). Throws
// kh::Error when mandatory data is missing.
// What an e-invoice needs of its seller and the seller lacks (the texts the
// writers name: "Telefonnummer des Verkäufers (Kontakt)", ...); empty when
// nothing is missing. The check before finalising asks the same.
std::vector<std::string> FehlendeVerkaeuferangaben(const betriebe::Betrieb& verkaeufer);
// What an e-invoice needs of its buyer and the customer record lacks: the
// text the writers name ("elektronische Adresse des Käufers") and the field
// of the customer form that gives it ("E-Mail"). The check before finalising
// names both, so that an invoice does not leave without its e-invoice
// unannounced.
struct FehlendeKaeuferangabe {
  std::string Text, Feld;
};
std::vector<FehlendeKaeuferangabe> FehlendeKaeuferangaben(const betriebe::Document& d, const betriebe::Customer& kaeufer);
std::string GenerateXRechnungUBL(const betriebe::Document& d, const betriebe::Betrieb& verkaeufer,
                                 const betriebe::Customer& kaeufer, const std::string& adresse);
std::string GenerateXRechnungCII(const betriebe::Document& d, const betriebe::Betrieb& verkaeufer,
                                 const betriebe::Customer& kaeufer, const std::string& adresse);

// Business documents of offers and delivery notes.
struct GeschaeftsdokumentDatei {
  std::string XML;
  std::string DateiName;
};
// An offer counts as final once it has no draft number, anything else once locked.
bool GeschaeftsdokumentFinal(const betriebe::Document& d);
// The XML of an offer or delivery note in the standard of key; recipient may
// be null. Throws kh::Error with the refusals of the download.
GeschaeftsdokumentDatei GeschaeftsdokumentXML(const betriebe::Document* d, const betriebe::Betrieb* b,
                                              const betriebe::Customer* recipient, const std::string& key);

// Every business-document XML version of an offer or delivery note, ready
// to embed in its PDF, and one error text for each version that could not
// be made.
struct GeschaeftsdokumentAnhaenge {
  std::vector<pdfa::Anhang> Anhaenge;
  std::vector<std::string> Fehler;
};
GeschaeftsdokumentAnhaenge GeschaeftsdokumentPDFAnhaenge(const betriebe::Document& d, const betriebe::Betrieb& b,
                                                         const betriebe::Customer* recipient);

}  // namespace kh::erechnung
