#pragma once
// The one way every output path prepares a sales document for a file:
// the business with the global PDF layout, the recipient and its address
// block, the e-invoice settings on the document, the parties of the
// e-invoice, the PDF (with the business-document XML of final offers and
// delivery notes) and its optional signature. Download, preview and mail
// use these, so that a mailed file equals the downloaded one.
#include <string>

#include "betriebe/belege/beleg.h"
#include "betriebe/belege/beleg_snapshot.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"
#include "erechnung/erechnung.h"

namespace kh::web {

class Server;

// The business of the document as the document shows it: a final
// document keeps the seller's data as at its finalisation. Throws the
// repository's error.
betriebe::Betrieb betriebFuerBeleg(Server& s, const betriebe::Document& d);
// The same with the global PDF header texts filled in where the business
// has none.
betriebe::Betrieb betriebForPdf(Server& s, const betriebe::Document& d);

// The recipient and its address text. A self-billing credit note goes to
// its payee contact (an empty record when it has none, and the payee's
// IBAN and name go onto the document); every other document to its
// customer as the document's snapshots have it.
betriebe::DocumentRecipient documentRecipient(Server& s, betriebe::Document& d);

// Completes the document in memory for output: the taxation by payments
// received, for a direct debit the creditor id and, when the document names
// no mandate, the customer's newest active mandate, the payment link of an
// open invoice and the down payments deducted in it.
void prepareXRechnungDocument(Server& s, betriebe::Document& d, const betriebe::Betrieb& b);
// The XRechnung of a prepared document in CII or UBL, with seller and buyer
// swapped on a self-billing credit note that has a payee. Throws with the
// writer's reason.
std::string xrechnungXML(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                         const betriebe::Customer& empfaenger, bool cii);

// Seller, buyer and buyer street text of the e-invoice: the business sells
// to the recipient; on a self-billing credit note with a known payee the
// payee sells and the business buys.
erechnung::EinvoiceParteien belegEinvoiceParteien(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                                                  const betriebe::Customer& empfaenger);

// The setting "embed_xml_in_pdf" is "1" (also when missing).
bool embedXRechnungInPDF(Server& s);

// The PDF of the document: with an invoice XML as ZUGFeRD, and a final
// offer or locked delivery note with its business-document XML versions
// (a version that cannot be made is left out and logged). empfaenger may
// be null. Throws kh::Error with the cause.
std::string belegPDF(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                     const betriebe::Customer* empfaenger, const std::string& adresse, const std::string& xrechnungXML);

// The PDF signed when signing is switched on.
std::string signPDF(Server& s, const std::string& pdf);

}  // namespace kh::web
