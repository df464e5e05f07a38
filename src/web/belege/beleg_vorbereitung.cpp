/*
 * Completes a stored sales document in memory and turns it into e-invoice XML and a PDF. The
 * business is loaded first, documentRecipient finds the addressee and prepareXRechnungDocument
 * adds tax and payment data; both may write to the document, so they belong before the XML and PDF
 * functions, which take it as const. On a self-billing document the payee contact stands in for
 * the customer, and belegEinvoiceParteien swaps seller and buyer. A vanished customer or payee and
 * a failed SEPA lookup are tolerated, while errors of the XML writers and the PDF generator reach
 * the caller.
 */
#include "web/belege/beleg_vorbereitung.h"
#include "betriebe/belege/belege.h"

#include <optional>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/ausgabe/beleg_pdf.h"
#include "betriebe/zahlungen/zahlungslink.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/sepa/sepa_mandates.h"
#include "common/log.h"
#include "common/strings.h"
#include "pdfsig/pdfsig.h"
#include "finance/kontenfindung.h"
#include "settings/settings.h"
#include "web/belege/ausgabe.h"
#include "web/server.h"

namespace kh::web {

namespace {

// Compares the trimmed lower-case text, so " SEPA_Lastschrift " counts as a direct debit; a
// missing method becomes "" and does not.
bool vorbereitungLastschrift(const std::optional<std::string>& methode) {
  const std::string m = toLower(trim(methode.value_or("")));
  return m == "direct_debit" || m == "lastschrift" || m == "sepa_lastschrift" || m == "sepa_direct_debit" ||
         m == "debit";
}

// Drops spaces and tabs anywhere in the text, not just at the ends: "DE02 1203 0000" becomes
// "DE0212030000".
std::string vorbereitungOhneLeer(const std::string& s) {
  std::string o;
  for (char c : s)
    if (c != ' ' && c != '\t') o += c;
  return o;
}


// The outer trim removes the joining space when one part is missing: street "Hauptstraße" without
// a number gives "Hauptstraße", and two missing parts give "".
std::string vorbereitungStrasse(const betriebe::Customer& c) {
  return trim(c.Street.value_or("") + " " + c.HouseNumber.value_or(""));
}

}  // namespace

betriebe::Betrieb betriebFuerBeleg(Server& s, const betriebe::Document& d) {
  betriebe::Betrieb b = betriebe::Repository(s.DB).Get(d.BetriebID);
  // The snapshot goes over the freshly loaded record, so a locked document shows its stored seller
  // data, while a draft follows the current master data.
  if (d.IsLocked) betriebe::VerkaeuferAusSnapshot(d.SellerSnapshot, &b);
  return b;
}

betriebe::Betrieb betriebForPdf(Server& s, const betriebe::Document& d) {
  betriebe::Betrieb b = betriebe::Repository(s.DB).Get(d.BetriebID);
  betriebe::ApplyGlobalPdfLayout(s.DB, &b);
  // the snapshot was taken with the layout applied, and so goes over it
  if (d.IsLocked) betriebe::VerkaeuferAusSnapshot(d.SellerSnapshot, &b);
  return b;
}

betriebe::DocumentRecipient documentRecipient(Server& s, betriebe::Document& d) {
  if (d.DocumentType == "self_billing") {
    std::optional<betriebe::SelfBillingContact> c;
    try {
      c = betriebe::ContactFor(betriebe::NeuesDocumentRepository(s.DB), d.ID);
    } catch (const NotFound&) {
      // a payee that is gone prints none; a failing database stops the output
      c.reset();
    }
    // Without a payee the result is an empty record, and the recipient name and IBAN on the
    // document stay as they were.
    if (!c) return {};
    betriebe::DocumentRecipient out;
    const std::string name = c->DisplayName();
    if (!name.empty()) out.Recipient.CompanyName = name;
    out.Recipient.TaxNumber = c->TaxID;
    if (!c->VatID.empty()) out.Recipient.VatID = c->VatID;
    // Written to the caller's document, not to the result, which is why this function takes it by
    // non-const reference.
    d.RecipientIBAN = c->IBAN.value_or("");
    d.RecipientName = name;
    out.AddressBlock = c->AddressLines();
    return out;
  }
  std::optional<betriebe::Customer> kunde;
  // An id of 0 or less means no customer is linked; the lookup is skipped and the resolver gets a
  // null customer.
  if (d.CustomerID > 0) {
    try {
      kunde = s.Customers->GetOhneZaehler(d.CustomerID, betriebe::BetriebFreigabe::Alle());
    } catch (const NotFound&) {
      // a customer deleted meanwhile: the document's own snapshot serves
      kunde.reset();
    }
  }
  return betriebe::ResolveDocumentRecipient(&d, kunde ? &*kunde : nullptr);
}

void prepareXRechnungDocument(Server& s, betriebe::Document& d, const betriebe::Betrieb& b) {
  // the type the invoice is taxed under: that of its business on its date
  if (finance::VersteuerungAm(s.DB, d.BetriebID, d.DocumentDate) == "ist") d.IstTaxation = true;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  // What the PDF prints below the totals: the payment link of an open
  // invoice and the down payments this invoice deducts.
  if (d.Zahlungslink.empty()) d.Zahlungslink = betriebe::zahlungslinkLaden(repo, d);
  // A missing deduction flag counts as yes. Down payments already on the document are kept and not
  // loaded again.
  if (d.DocumentType == "invoice" && d.Anzahlungen.empty() && d.ZiehtAnzahlungenAb.value_or(true))
    d.Anzahlungen = betriebe::AnzahlungenZurSchlussrechnung(repo, d.ID);
  if (!vorbereitungLastschrift(d.PaymentMethod)) return;
  // The creditor id: the business's main bank account first, then the one
  // with the business's IBAN, then any; default accounts before others.
  d.SepaCreditorID.reset();
  // A failed lookup is logged and leaves the creditor id cleared by the reset above, so the output
  // goes on without one instead of with a stale value.
  try {
    const std::string iban = vorbereitungOhneLeer(b.BankIBAN.value_or(""));
    d.SepaCreditorID = betriebe::GlaeubigerIDFuerBetrieb(s.DB, b.MainDBBankAccountID, iban);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Gläubiger-ID für Beleg " + std::to_string(d.ID) + ": " + e.what());
  }
  // A mandate reference already on the document wins over the customer's newest one; a reference
  // of blanks counts as none.
  if (!trim(d.SepaMandateReference.value_or("")).empty() || d.CustomerID <= 0) return;
  try {
    if (auto m = betriebe::NeuestesAktivesMandat(s.DB, d.CustomerID, d.BetriebID)) {
      d.SepaMandateReference = m->Referenz;
      d.SepaMandateIBAN = m->IBAN;
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, "SEPA-Mandat für Beleg " + std::to_string(d.ID) + ": " + e.what());
  }
}

std::string xrechnungXML(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                         const betriebe::Customer& empfaenger, bool cii) {
  // Both formats get the same parties, so CII and UBL differ in the writer and not in who sells or
  // buys.
  auto p = belegEinvoiceParteien(s, d, b, empfaenger);
  return cii ? erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse)
             : erechnung::GenerateXRechnungUBL(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
}


erechnung::EinvoiceParteien belegEinvoiceParteien(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                                                  const betriebe::Customer& empfaenger) {
  // Starts with the ordinary roles, business sells and recipient buys; the early returns below
  // hand out exactly this when the document is no self-billing one or its payee cannot be found.
  erechnung::EinvoiceParteien p{b, empfaenger, vorbereitungStrasse(empfaenger)};
  if (d.DocumentType != "self_billing") return p;
  std::optional<betriebe::SelfBillingContact> c;
  try {
    c = betriebe::ContactFor(betriebe::NeuesDocumentRepository(s.DB), d.ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "E-Rechnung: Zahlungsempfänger von Beleg " + std::to_string(d.ID) + " nicht ermittelbar: " + e.what());
    return p;
  }
  if (!c) return p;
  auto partner = betriebe::SelfBillingParties(&b, &*c);
  p.Verkaeufer = partner.Seller;
  // The buyer is replaced only when the swap yields one; otherwise the recipient passed in stays.
  if (partner.Buyer) p.Kaeufer = *partner.Buyer;
  const std::string zeile = trim(b.AddressLine1.value_or(""));
  const std::string ort = trim(b.PostalCode.value_or("") + " " + b.City.value_or(""));
  // The street text must now describe the business as buyer. "Werkstattweg 3" with "10115 Berlin"
  // gives two lines; if one part is empty the other stands alone without a line break.
  p.Strasse = zeile.empty() ? ort : (ort.empty() ? zeile : zeile + "\n" + ort);
  return p;
}

bool embedXRechnungInPDF(Server& s) { return settings::Get(s.DB, "embed_xml_in_pdf", "1") == "1"; }

std::string belegPDF(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                     const betriebe::Customer* empfaenger, const std::string& adresse, const std::string& xrechnungXML) {
  std::vector<pdfa::Anhang> anhaenge;
  // The extra XML versions are limited to final offers and delivery notes and to a setting that is
  // on when missing; in other cases the attachment list stays empty.
  if (belegFinal(d) && (d.DocumentType == "offer" || d.DocumentType == "delivery_note") &&
      settings::Get(s.DB, "geschaeftsdokument_xml_in_pdf", "1") == "1") {
    auto g = erechnung::GeschaeftsdokumentPDFAnhaenge(d, b, empfaenger);
    for (const auto& f : g.Fehler)
      log::line(log::kWarnung, "XML im PDF zu " + d.DocumentNumber + ": " + f + " - PDF ohne diese Fassung");
    anhaenge = std::move(g.Anhaenge);
  }
  return betriebe::GeneratePDFMitAnhaengen(d, b, adresse, s.UploadsDir, xrechnungXML, anhaenge);
}

std::string signPDF(Server& s, const std::string& pdf) { return pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf); }

}  // namespace kh::web
