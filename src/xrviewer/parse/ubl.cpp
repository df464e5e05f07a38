// The reader of UBL 2 invoices, credit notes, quotations and despatch
// advices.
#include <unordered_map>

#include "common/strings.h"
#include "xrviewer/codes/codes.h"
#include "xrviewer/i18n/i18n.h"
#include "xrviewer/parse/internal.h"

namespace kh::xrviewer::parse {

namespace {

using model::Dec;
using model::Document;
using model::Line;
using xmlx::All;
using xmlx::Child;


// True when the text without blanks has at least four bytes and starts with
// two capital letters: a loose test that tells a VAT identifier from a tax
// number.
bool looksLikeVATID(std::string_view s) {
  // Blanks are dropped first, so that an identifier written in groups, such as "DE 123 456 789",
  // is judged like one written together.
  std::string t;
  for (char c : s) {
    if (c != ' ') t += c;
  }
  // The length test has to come first: it guarantees that t[0] and t[1] exist. A number such as
  // 12/345/67890 fails at its first character.
  return t.size() >= 4 && t[0] >= 'A' && t[0] <= 'Z' && t[1] >= 'A' && t[1] <= 'Z';
}

// Reads a postal address into free lines, in the order they are added here, and separate fields
// for town, postcode, region and country. A null node gives an empty address, so callers may pass
// the result of a lookup untested. Blank parts add no line: "Weg" and "5" make "Weg 5", and if
// both are missing the list starts with the next part that has text.
model::Address ublAddress(mapper& m, Node* a) {
  model::Address addr;
  if (!a) return addr;
  auto add = [&](std::string t) {
    if (!t.empty()) addr.Lines.push_back(std::move(t));
  };
  add(joinNonEmpty(" ", {m.str(a, "StreetName"), m.str(a, "BuildingNumber")}));
  add(m.str(a, "AdditionalStreetName"));
  add(m.str(a, "BuildingName"));
  for (Node* l : All(a, "AddressLine")) add(m.str(l, "Line"));
  addr.City = m.str(a, "CityName");
  addr.Zip = m.str(a, "PostalZone");
  addr.Subdivision = m.str(a, "CountrySubentity");
  addr.Country = m.str(a, "Country/IdentificationCode");
  // The result is dropped on purpose. Reading an element marks it as used, and collectExtras lists
  // what is left unread, so without this call the code would show up among the extras. The other
  // calls in this unit whose result is ignored work the same way.
  m.str(a, "AddressFormatCode");
  return addr;
}

// Shared by all the document kinds for seller and buyer, and by invoices also for payee and tax
// representative. A null node gives an empty party.
model::Party ublParty(mapper& m, Node* p) {
  model::Party party;
  if (!p) return party;
  if (Node* ep = Child(p, "EndpointID")) {
    party.ElectronicAddr = m.str(ep, "");
    std::string scheme = xmlx::AttrValue(ep, "schemeID");
    // The scheme is shown behind the address unless it is EM: 123 with scheme 0088 becomes "123
    // (0088)", while an address with scheme EM stays bare.
    if (!scheme.empty() && scheme != "EM") party.ElectronicAddr += " (" + scheme + ")";
  }
  for (Node* pi : All(p, "PartyIdentification")) {
    Node* id = Child(pi, "ID");
    // The entry marked SEPA is the creditor identifier. It belongs to the payment data, where
    // sepaCreditorID fetches it, and not among the party's own IDs.
    if (xmlx::AttrValue(id, "schemeID") == "SEPA") continue;
    std::string t = m.str(id, "");
    if (!t.empty()) party.IDs.push_back(t);
  }
  std::string trading = m.str(p, "PartyName/Name");
  Node* legal = Child(p, "PartyLegalEntity");
  // The registered name wins and the trading name stands in for it. TradingName is set only when
  // it differs from Name, so a party that has nothing but a PartyName does not show the same name
  // twice.
  party.Name = firstNonEmpty({m.str(legal, "RegistrationName"), trading});
  if (!trading.empty() && trading != party.Name) party.TradingName = trading;
  party.LegalID = m.str(legal, "CompanyID");
  party.LegalInfo = m.str(legal, "CompanyLegalForm");
  party.Address = ublAddress(m, Child(p, "PostalAddress"));
  for (Node* ts : All(p, "PartyTaxScheme")) {
    std::string id = m.str(ts, "CompanyID");
    std::string scheme = m.str(ts, "TaxScheme/ID");
    // Either sign is enough, so a VAT identifier under a missing or odd scheme is still recognised
    // by its form. Anything else is a tax number. A later entry of the same kind overwrites an
    // earlier one.
    if (kh::toLower(scheme) == "vat" || looksLikeVATID(id)) {
      party.VATID = id;
    } else {
      party.TaxNumber = id;
    }
    m.str(ts, "ExemptionReason");
    m.str(ts, "RegistrationName");
    m.str(ts, "TaxScheme/TaxTypeCode");
    m.str(ts, "TaxScheme/Name");
  }
  if (Node* c = Child(p, "Contact")) {
    party.Contact.Name = m.str(c, "Name");
    party.Contact.Phone = m.str(c, "Telephone");
    party.Contact.Email = m.str(c, "ElectronicMail");
    m.str(c, "Telefax");
    m.str(c, "ID");
  }
  return party;
}

// Returns the text of the first identification marked SEPA, or "" when there is none. It
// complements ublParty, which passes over exactly these entries.
std::string sepaCreditorID(mapper& m, Node* party) {
  for (Node* pi : All(party, "PartyIdentification")) {
    Node* id = Child(pi, "ID");
    if (id && xmlx::AttrValue(id, "schemeID") == "SEPA") return m.str(id, "");
  }
  return "";
}

// Reads the allowances and charges directly named by parent, which may be the document root, an
// invoice line or a quotation's line item. Both kinds come back in one list in document order and
// are told apart by Charge.
std::vector<model::AllowanceCharge> ublAllowances(mapper& m, Node* parent) {
  std::vector<model::AllowanceCharge> out;
  for (Node* a : All(parent, "AllowanceCharge")) {
    model::AllowanceCharge ac;
    // A missing indicator gives false, so the entry then counts as an allowance and not as a
    // charge.
    ac.Charge = kh::toLower(m.str(a, "ChargeIndicator")) == "true";
    ac.ReasonCode = m.str(a, "AllowanceChargeReasonCode");
    ac.Reason = m.str(a, "AllowanceChargeReason");
    ac.Percent = m.dec(a, "MultiplierFactorNumeric", "BT-94");
    ac.Amount = m.dec(a, "Amount", "BT-92");
    ac.BaseAmount = m.dec(a, "BaseAmount", "BT-93");
    if (Node* tc = Child(a, "TaxCategory")) {
      ac.TaxCategory = m.str(tc, "ID");
      ac.TaxPercent = m.dec(tc, "Percent", "BT-96");
      // Nothing of the tax scheme is kept, so it is only marked; otherwise it would be listed as
      // an extra.
      xmlx::MarkUsed(Child(tc, "TaxScheme"));
    }
    out.push_back(std::move(ac));
  }
  return out;
}

// Fills a line that the caller has begun, because invoice, quotation and despatch lines share this
// part but differ in the rest. A null item leaves the line as it is.
void ublItem(mapper& m, Node* item, Line& l) {
  if (!item) return;
  l.Description = m.str(item, "Description");
  l.Name = m.str(item, "Name");
  l.BuyerItemID = m.str(item, "BuyersItemIdentification/ID");
  l.SellerItemID = m.str(item, "SellersItemIdentification/ID");
  l.StandardItemID = m.str(item, "StandardItemIdentification/ID");
  l.OriginCountry = m.str(item, "OriginCountry/IdentificationCode");
  for (Node* cc : All(item, "CommodityClassification")) {
    Node* code = Child(cc, "ItemClassificationCode");
    std::string t = m.str(code, "");
    // The name of the code list goes in front: code 4711 from list STI becomes "STI 4711", and
    // without a listID only the code is shown. An entry without a code is dropped even if it names
    // a list.
    if (!t.empty()) l.Classifications.push_back(joinNonEmpty(" ", {xmlx::AttrValue(code, "listID"), t}));
  }
  if (Node* tc = Child(item, "ClassifiedTaxCategory")) {
    l.TaxCategory = m.str(tc, "ID");
    l.TaxPercent = m.dec(tc, "Percent", "BT-152");
    xmlx::MarkUsed(Child(tc, "TaxScheme"));
  }
  for (Node* prop : All(item, "AdditionalItemProperty")) {
    std::string name = m.str(prop, "Name");
    std::string value = m.str(prop, "Value");
    // Only a missing value drops the property; one without a name is kept.
    if (!value.empty()) l.Attributes.push_back({name, value, "BG-32"});
  }
  for (Node* inst : All(item, "ItemInstance")) {
    std::string serial = m.str(inst, "SerialID");
    if (!serial.empty()) l.Serials.push_back(serial);
    if (Node* lot = Child(inst, "LotIdentification")) {
      std::string number = m.str(lot, "LotNumberID");
      model::Date expiry = m.date(lot, "ExpiryDate", "");
      // Lot L7 with an expiry date gives "L7, MHD 31.12.2026". The separator appears only between
      // two parts that are not blank, so a date without a lot number stands alone, without "MHD".
      std::string text = expiry.IsSet() ? joinNonEmpty(", MHD ", {number, expiry.FormatDE()}) : number;
      if (!text.empty()) l.Lots.push_back(text);
    }
  }
}

// Used for invoice and quotation lines; despatch lines have no price step. A null price leaves the
// price fields of the line untouched.
void ublPrice(mapper& m, Node* price, Line& l) {
  if (!price) return;
  l.Price = m.dec(price, "PriceAmount", "BT-146");
  l.PriceBaseQty = m.dec(price, "BaseQuantity", "BT-149");
  if (Node* ac = Child(price, "AllowanceCharge")) {
    m.str(ac, "ChargeIndicator");
    l.GrossPrice = m.dec(ac, "BaseAmount", "BT-148");
    // The discount itself is not stored, but reading it marks the element as used and reports a
    // malformed number.
    m.dec(ac, "Amount", "BT-147");
  }
}

// Reads one line of an invoice or credit note and calls itself for the lines nested in it, so that
// l.Sub mirrors the nesting in the XML.
Line ublInvoiceLine(mapper& m, Node* n) {
  Line l;
  l.ID = m.str(n, "ID");
  for (Node* note : All(n, "Note")) l.Notes.push_back(m.str(note, ""));
  // Credit notes name the quantity differently. The unit hangs on the same element as the number,
  // so both are taken from whichever node was found.
  Node* q = Child(n, "InvoicedQuantity");
  if (!q) q = Child(n, "CreditedQuantity");
  l.Quantity = m.dec(q, "", "BT-129");
  l.Unit = xmlx::AttrValue(q, "unitCode");
  l.NetAmount = m.dec(n, "LineExtensionAmount", "BT-131");
  l.AccountingRef = m.str(n, "AccountingCost");
  if (Node* per = Child(n, "InvoicePeriod")) {
    l.Period.Start = m.date(per, "StartDate", "BT-134");
    l.Period.End = m.date(per, "EndDate", "BT-135");
  }
  l.OrderLineRef = m.str(n, "OrderLineReference/LineID");
  for (Node* ref : All(n, "DocumentReference")) {
    std::string id = m.str(ref, "ID");
    std::string type = m.str(ref, "DocumentTypeCode");
    // The first reference that has type 130 or no type, and an ID, becomes the object identifier;
    // later ones do not replace it. Each ID is also passed to addRef, because ublAttachments
    // compares the line's references with the IDs of the attachments.
    if ((type == "130" || type.empty()) && l.ObjectID.empty()) l.ObjectID = id;
    addRef(l.References, "Dokument", id, "");
  }
  l.Allowances = ublAllowances(m, n);
  ublItem(m, Child(n, "Item"), l);
  ublPrice(m, Child(n, "Price"), l);
  // Both names are tried whatever the root element is, so no flag for the document kind has to be
  // handed down.
  for (Node* sub : All(n, "SubInvoiceLine")) l.Sub.push_back(ublInvoiceLine(m, sub));
  for (Node* sub : All(n, "SubCreditNoteLine")) l.Sub.push_back(ublInvoiceLine(m, sub));
  return l;
}

// Reads the tax totals with their breakdown and the sums of the document. totalsName is needed
// because invoices call the block LegalMonetaryTotal and quotations QuotedMonetaryTotal. The
// caller must have set doc.Currency before, since the loop below compares each tax total with it.
void ublTaxAndTotals(mapper& m, Node* root, Document& doc, std::string_view totalsName) {
  if (doc.Currency.empty()) {
    // Shown in the currency of the amount due, so that a tax total in the
    // tax currency is still told apart; but the document currency code
    // itself (BT-5) is missing, and that stays a finding.
    doc.Currency = xmlx::AttrValue(Child(Child(root, totalsName), "PayableAmount"), "currencyID");
    if (!doc.Currency.empty())
      m.find(model::SevError, "BR-05", i18n::T("Pflichtangabe fehlt: %s.", i18n::UI().S("Währung")), root);
  }
  for (Node* tt : All(root, "TaxTotal")) {
    Node* amountNode = Child(tt, "TaxAmount");
    std::string currency = xmlx::AttrValue(amountNode, "currencyID");
    Dec amount = m.dec(amountNode, "", "BT-110");
    // A total counts as one in the tax currency only when both currencies are known and differ. In
    // an EUR document a TaxTotal in PLN becomes a reference, and its subtotals are skipped so that
    // doc.Taxes does not mix currencies. A total without a currencyID is taken to be in the
    // document currency.
    if (!doc.Currency.empty() && !currency.empty() && currency != doc.Currency) {
      addRef(doc.References, "Umsatzsteuer in Steuerwährung", amount.FormatDE(2) + " " + currency, "BT-111");
      continue;
    }
    doc.Totals.TaxTotal = amount;
    for (Node* sub : All(tt, "TaxSubtotal")) {
      model::TaxBreakdown tb;
      tb.Taxable = m.dec(sub, "TaxableAmount", "BT-116");
      tb.Tax = m.dec(sub, "TaxAmount", "BT-117");
      if (Node* tc = Child(sub, "TaxCategory")) {
        tb.Category = m.str(tc, "ID");
        tb.Percent = m.dec(tc, "Percent", "BT-119");
        tb.ExemptionCode = m.str(tc, "TaxExemptionReasonCode");
        tb.ExemptionText = m.str(tc, "TaxExemptionReason");
        xmlx::MarkUsed(Child(tc, "TaxScheme"));
      }
      doc.Taxes.push_back(std::move(tb));
    }
  }
  Node* totals = Child(root, totalsName);
  if (totals) {
    auto& t = doc.Totals;
    t.LineTotal = m.dec(totals, "LineExtensionAmount", "BT-106");
    t.TaxExclusive = m.dec(totals, "TaxExclusiveAmount", "BT-109");
    t.TaxInclusive = m.dec(totals, "TaxInclusiveAmount", "BT-112");
    t.AllowanceTotal = m.dec(totals, "AllowanceTotalAmount", "BT-107");
    t.ChargeTotal = m.dec(totals, "ChargeTotalAmount", "BT-108");
    t.Prepaid = m.dec(totals, "PrepaidAmount", "BT-113");
    t.Rounding = m.dec(totals, "PayableRoundingAmount", "BT-114");
    t.Payable = m.dec(totals, "PayableAmount", "BT-115");
  }
}

// Joins the notes of all PaymentTerms with line breaks before parsing. parseTerms recognises a
// discount marker only at the start of a line, so joining with blanks would turn the terms of a
// second note into plain text.
void paymentTerms(mapper& m, Node* root, Document& doc) {
  std::vector<std::string> notes;
  for (Node* pt : All(root, "PaymentTerms")) {
    for (Node* note : All(pt, "Note")) notes.push_back(m.str(note, ""));
  }
  std::tie(doc.Payment.TermsText, doc.Payment.Skonto) = parseTerms(kh::join(notes, "\n"));
}

// Reads invoices and credit notes. Some steps depend on earlier ones: the currency comes before
// the totals, and the document's own due date before the payment means, which only fill a gap.
void ublInvoice(mapper& m, Node* root, Document& doc) {
  bool credit = root->Local() == "CreditNote";
  doc.TypeCode = m.str(root, credit ? "CreditNoteTypeCode" : "InvoiceTypeCode");
  // A credit note is known by its root element or, under an Invoice root, by its type code. The
  // flag credit stands for the root alone and is kept apart from Kind because it decides the
  // element names.
  doc.Kind = credit || codes::IsCreditType(kh::trim(doc.TypeCode)) ? model::KindCreditNote : model::KindInvoice;
  // parseUBL has already put the CustomizationID into doc.Version. The search minds the case, and
  // a document without the word falls under the general standard.
  doc.Standard = doc.Version.find("xrechnung") != std::string::npos ? "XRechnung (UBL)" : "EN 16931 (UBL)";
  doc.DueDate = m.date(root, "DueDate", "BT-9");
  model::Date taxPoint = m.date(root, "TaxPointDate", "BT-7");
  if (taxPoint.IsSet()) addRef(doc.References, "Steuerdatum", taxPoint.FormatDE(), "BT-7");
  doc.Currency = m.str(root, "DocumentCurrencyCode");
  addRef(doc.References, "Steuerwährung", m.str(root, "TaxCurrencyCode"), "BT-6");
  addRef(doc.References, "Kontierungshinweis", m.str(root, "AccountingCost"), "BT-19");
  doc.BuyerReference = m.str(root, "BuyerReference");
  if (Node* per = Child(root, "InvoicePeriod")) {
    doc.Period.Start = m.date(per, "StartDate", "BT-73");
    doc.Period.End = m.date(per, "EndDate", "BT-74");
    std::string code = m.str(per, "DescriptionCode");
    // The three codes with a known meaning are put into words; any other code is shown as it
    // stands.
    if (code == "3") {
      code = "Rechnungsdatum";
    } else if (code == "35") {
      code = "Liefer-/Leistungsdatum";
    } else if (code == "432") {
      code = "Zahlungsdatum";
    }
    addRef(doc.References, "Steuerfälligkeit", code, "BT-8");
  }
  if (Node* order = Child(root, "OrderReference")) {
    doc.OrderRef = m.str(order, "ID");
    addRef(doc.References, "Auftragsnummer", m.str(order, "SalesOrderID"), "BT-14");
  }
  for (Node* br : All(root, "BillingReference")) {
    Node* inv = Child(br, "InvoiceDocumentReference");
    std::string id = m.str(inv, "ID");
    model::Date d = m.date(inv, "IssueDate", "BT-26");
    // Number RE-1 and date 2026-01-15 give "RE-1 vom 15.01.2026". A blank part drops out together
    // with the separator, so the number alone does not end in "vom".
    addRef(doc.References, "Vorausgegangene Rechnung", joinNonEmpty(" vom ", {id, d.FormatDE()}), "BT-25");
  }
  addRef(doc.References, "Versandanzeige", m.str(root, "DespatchDocumentReference/ID"), "BT-16");
  addRef(doc.References, "Wareneingang", m.str(root, "ReceiptDocumentReference/ID"), "BT-15");
  addRef(doc.References, "Ausschreibung/Los", m.str(root, "OriginatorDocumentReference/ID"), "BT-17");
  addRef(doc.References, "Vertrag", m.str(root, "ContractDocumentReference/ID"), "BT-12");
  doc.ProjectRef = m.str(root, "ProjectReference/ID");
  doc.Seller = ublParty(m, xmlx::Find(root, "AccountingSupplierParty/Party"));
  doc.Buyer = ublParty(m, xmlx::Find(root, "AccountingCustomerParty/Party"));
  if (Node* payee = Child(root, "PayeeParty")) doc.Payee = ublParty(m, payee);
  if (Node* rep = Child(root, "TaxRepresentativeParty")) doc.TaxRep = ublParty(m, rep);
  if (Node* del = Child(root, "Delivery")) {
    doc.DeliveryDate = m.date(del, "ActualDeliveryDate", "BT-72");
    doc.Delivery.Date = doc.DeliveryDate;
    addRef(doc.References, "Lieferort-Kennung", m.str(del, "DeliveryLocation/ID"), "BT-71");
    doc.Delivery.Address = ublAddress(m, xmlx::Find(del, "DeliveryLocation/Address"));
    doc.Delivery.PartyName = m.str(del, "DeliveryParty/PartyName/Name");
  }
  for (Node* pm : All(root, "PaymentMeans")) {
    Node* codeNode = Child(pm, "PaymentMeansCode");
    std::string code = m.str(codeNode, "");
    std::string text = xmlx::AttrValue(codeNode, "name");
    model::Date due = m.date(pm, "PaymentDueDate", "BT-9");
    // The document's own due date has priority. Among several payment means, the first one with a
    // date fills the gap.
    if (due.IsSet() && !doc.DueDate.IsSet()) doc.DueDate = due;
    std::string pid = m.str(pm, "PaymentID");
    // The first payment reference that is not blank is kept; a blank one does not stop a later one
    // from being used.
    if (kh::trim(doc.Payment.Remittance).empty()) doc.Payment.Remittance = pid;
    Node* acc = Child(pm, "PayeeFinancialAccount");
    std::string iban = m.str(acc, "ID");
    std::string name = m.str(acc, "Name");
    std::string bic = m.str(acc, "FinancialInstitutionBranch/ID");
    addPaymentMeans(doc.Payment, {code, text, iban, name, bic});
    // Card and mandate data are plain assignments: with several payment means, a later card or
    // mandate replaces the earlier one.
    if (Node* card = Child(pm, "CardAccount")) {
      doc.Payment.CardInfo = joinNonEmpty(
          ", ", {m.str(card, "PrimaryAccountNumberID"), m.str(card, "NetworkID"), m.str(card, "HolderName")});
    }
    if (Node* mandate = Child(pm, "PaymentMandate")) {
      doc.Payment.MandateRef = m.str(mandate, "ID");
      doc.Payment.DebitIBAN = m.str(mandate, "PayerFinancialAccount/ID");
    }
  }
  paymentTerms(m, root, doc);
  std::string creditor = sepaCreditorID(m, xmlx::Find(root, "AccountingSupplierParty/Party"));
  // The payee is asked only when the seller carries no creditor identifier. If neither has one,
  // CreditorID stays as it was.
  if (creditor.empty()) creditor = sepaCreditorID(m, Child(root, "PayeeParty"));
  if (!creditor.empty()) doc.Payment.CreditorID = creditor;
  doc.DocAllowances = ublAllowances(m, root);
  ublTaxAndTotals(m, root, doc, "LegalMonetaryTotal");
  // The name follows the root and not Kind: an Invoice root whose type code makes it a credit note
  // still holds InvoiceLine elements.
  const char* lineName = credit ? "CreditNoteLine" : "InvoiceLine";
  size_t anzahl = 0;
  // Counted in a pass of its own because reserveLines needs the number before the first line is
  // appended. The loop variable serves only the count, hence the attribute.
  for ([[maybe_unused]] Node* l : All(root, lineName)) ++anzahl;
  reserveLines(doc.Lines, anzahl);
  for (Node* l : All(root, lineName)) doc.Lines.push_back(ublInvoiceLine(m, l));
}

// "kg" for "KGM", any other code unchanged.
std::string unitText(std::string_view code) { return code == "KGM" ? "kg" : std::string(code); }

// The element's own decimal in German form without trailing zeros.
std::string decText(mapper& m, Node* n) { return m.dec(n, "", "").FormatDE(-1); }

// Reads an offer with the helpers of the invoice for parties, items, prices and totals, but builds
// the lines itself, because their content sits in a LineItem below each QuotationLine. Many reads
// pass an empty BT number, which leaves that part out of a finding's message.
void ublQuotation(mapper& m, Node* root, Document& doc) {
  doc.Kind = model::KindQuotation;
  doc.Standard = "UBL Angebot (Quotation)";
  // Both codes are read before firstNonEmpty chooses, so the document currency is marked as used
  // even when the pricing currency wins.
  doc.Currency = firstNonEmpty({m.str(root, "PricingCurrencyCode"), m.str(root, "DocumentCurrencyCode")});
  m.str(root, "LineCountNumeric");
  if (Node* vp = Child(root, "ValidityPeriod")) {
    // Only the end of the period is kept, as ValidUntil; the start is read so that it does not
    // become an extra and an invalid date is reported.
    m.date(vp, "StartDate", "");
    doc.ValidUntil = m.date(vp, "EndDate", "");
  }
  if (Node* rfq = Child(root, "RequestForQuotationDocumentReference")) {
    std::string id = m.str(rfq, "ID");
    model::Date d = m.date(rfq, "IssueDate", "");
    addRef(doc.References, "Ihre Anfrage", joinNonEmpty(" vom ", {id, d.FormatDE()}), "");
    m.str(rfq, "UUID");
  }
  doc.Seller = ublParty(m, xmlx::Find(root, "SellerSupplierParty/Party"));
  m.str(root, "SellerSupplierParty/CustomerAssignedAccountID");
  Node* buyer = xmlx::Find(root, "BuyerCustomerParty/Party");
  // When no buyer is named, the party that asked for the offer takes its place.
  if (!buyer) buyer = xmlx::Find(root, "OriginatorCustomerParty/Party");
  doc.Buyer = ublParty(m, buyer);
  if (Node* del = Child(root, "Delivery")) {
    doc.Delivery.Address = ublAddress(m, Child(del, "DeliveryAddress"));
    if (Node* rp = Child(del, "RequestedDeliveryPeriod")) {
      // The start of the requested period stands for the delivery date; the times and the end are
      // read without being stored.
      doc.Delivery.Date = m.date(rp, "StartDate", "");
      m.str(rp, "StartTime");
      m.date(rp, "EndDate", "");
      m.str(rp, "EndTime");
    }
  }
  doc.Delivery.Terms = m.str(root, "DeliveryTerms/SpecialTerms");
  paymentTerms(m, root, doc);
  doc.DocAllowances = ublAllowances(m, root);
  ublTaxAndTotals(m, root, doc, "QuotedMonetaryTotal");
  for (Node* ql : All(root, "QuotationLine")) {
    Node* li = Child(ql, "LineItem");
    Line l;
    // The number of the outer line has priority and that of the LineItem stands in. Both are read
    // in any case, so neither is left as an extra.
    l.ID = firstNonEmpty({m.str(ql, "ID"), m.str(li, "ID")});
    for (Node* note : All(ql, "Note")) l.Notes.push_back(m.str(note, ""));
    // Notes can sit on both levels; those of the outer line come first.
    for (Node* note : All(li, "Note")) l.Notes.push_back(m.str(note, ""));
    Node* q = Child(li, "Quantity");
    l.Quantity = m.dec(q, "", "");
    l.Unit = xmlx::AttrValue(q, "unitCode");
    l.NetAmount = m.dec(li, "LineExtensionAmount", "");
    m.dec(li, "TotalTaxAmount", "");
    ublPrice(m, Child(li, "Price"), l);
    ublItem(m, Child(li, "Item"), l);
    l.Allowances = ublAllowances(m, li);
    doc.Lines.push_back(std::move(l));
  }
}

// Reads a delivery note. It calls none of the steps for prices, payment terms or totals, so those
// parts of the document stay as they were. The sender is stored as Seller and the recipient as
// Buyer, as in the other kinds.
void ublDespatch(mapper& m, Node* root, Document& doc) {
  doc.Kind = model::KindDeliveryNote;
  doc.Standard = "UBL Lieferschein (DespatchAdvice)";
  doc.TypeCode = m.str(root, "DespatchAdviceTypeCode");
  m.str(root, "DocumentStatusCode");
  m.str(root, "LineCountNumeric");
  if (Node* order = Child(root, "OrderReference")) {
    doc.OrderRef = m.str(order, "ID");
    addRef(doc.References, "Bestelldatum", m.date(order, "IssueDate", "").FormatDE(), "");
    addRef(doc.References, "Auftragsnummer", m.str(order, "SalesOrderID"), "");
    m.str(order, "UUID");
  }
  doc.Seller = ublParty(m, xmlx::Find(root, "DespatchSupplierParty/Party"));
  addRef(doc.References, "Unsere Kundennummer", m.str(root, "DespatchSupplierParty/CustomerAssignedAccountID"), "");
  doc.Buyer = ublParty(m, xmlx::Find(root, "DeliveryCustomerParty/Party"));
  addRef(doc.References, "Ihre Kundennummer", m.str(root, "DeliveryCustomerParty/SupplierAssignedAccountID"), "");
  m.str(root, "DeliveryCustomerParty/CustomerAssignedAccountID");
  if (Node* sh = Child(root, "Shipment")) {
    doc.Delivery.ShipmentID = m.str(sh, "ID");
    if (Node* gw = Child(sh, "GrossWeightMeasure")) {
      // A weight of 12.50 with unit KGM reads "12,5 kg". With another unit the code itself follows
      // the number.
      doc.Delivery.GrossWeight = joinNonEmpty(" ", {decText(m, gw), unitText(xmlx::AttrValue(gw, "unitCode"))});
    }
    doc.Delivery.PackageCount = m.str(sh, "TotalTransportHandlingUnitQuantity");
    m.str(sh, "Consignment/ID");
    if (Node* del = Child(sh, "Delivery")) {
      doc.Delivery.Date = m.date(del, "ActualDeliveryDate", "");
      // Copied before the fallbacks below, so DeliveryDate holds the actual date only, while
      // Delivery.Date may end up with a requested or estimated one.
      doc.DeliveryDate = doc.Delivery.Date;
      doc.Delivery.Address = ublAddress(m, Child(del, "DeliveryAddress"));
      // The fallbacks run in a fixed order: the start of the requested period is tried when there
      // is no actual date, and the estimated period only when that gave nothing either.
      if (!doc.Delivery.Date.IsSet()) {
        if (Node* rp = Child(del, "RequestedDeliveryPeriod")) {
          doc.Delivery.Date = m.date(rp, "StartDate", "");
          m.str(rp, "StartTime");
          m.date(rp, "EndDate", "");
          m.str(rp, "EndTime");
        }
      }
      if (!doc.Delivery.Date.IsSet()) {
        if (Node* ep = Child(del, "EstimatedDeliveryPeriod")) doc.Delivery.Date = m.date(ep, "StartDate", "");
      }
    }
  }
  for (Node* dl : All(root, "DespatchLine")) {
    Line l;
    l.ID = m.str(dl, "ID");
    for (Node* note : All(dl, "Note")) l.Notes.push_back(m.str(note, ""));
    m.str(dl, "LineStatusCode");
    Node* q = Child(dl, "DeliveredQuantity");
    l.Quantity = m.dec(q, "", "");
    l.Unit = xmlx::AttrValue(q, "unitCode");
    l.BackorderQty = m.dec(dl, "BackorderQuantity", "");
    l.BackorderReason = m.str(dl, "BackorderReason");
    // The open quantity goes into the line's references as a number without its unit.
    addRef(l.References, "Offene Menge", decText(m, Child(dl, "OutstandingQuantity")), "");
    l.OrderLineRef = m.str(dl, "OrderLineReference/LineID");
    // A despatch can cover several orders, so the order is kept with each line in addition to the
    // one in the header.
    if (Node* order = xmlx::Find(dl, "OrderLineReference/OrderReference")) {
      std::string id = m.str(order, "ID");
      model::Date d = m.date(order, "IssueDate", "");
      addRef(l.References, "Bestellung", joinNonEmpty(" vom ", {id, d.FormatDE()}), "");
      addRef(l.References, "Auftragsnummer", m.str(order, "SalesOrderID"), "");
      m.str(order, "UUID");
    }
    m.str(dl, "OrderLineReference/SalesOrderLineID");
    ublItem(m, Child(dl, "Item"), l);
    doc.Lines.push_back(std::move(l));
  }
}

// Works in two passes: the first turns the additional documents into attachments or references,
// the second notes on each attachment which lines refer to it. It therefore has to run after the
// lines have been read.
void ublAttachments(mapper& m, Node* root, Document& doc) {
  for (Node* ref : All(root, "AdditionalDocumentReference")) {
    std::string id = m.str(ref, "ID");
    std::string type = m.str(ref, "DocumentTypeCode");
    // Type 130 names an object the invoice is about and not a document, so it becomes a reference
    // and no attachment.
    if (type == "130") {
      addRef(doc.References, "Objektkennung", id, "BT-18");
      continue;
    }
    model::Attachment a;
    a.ID = id;
    a.Description = m.str(ref, "DocumentDescription");
    a.Source = "AdditionalDocumentReference";
    // Kept apart from the data, because an embedded object counts as an attachment even when its
    // content cannot be decoded.
    bool embedded = false;
    if (Node* att = Child(ref, "Attachment")) {
      if (Node* bin = Child(att, "EmbeddedDocumentBinaryObject")) {
        embedded = true;
        a.MimeType = xmlx::AttrValue(bin, "mimeCode");
        a.Filename = xmlx::AttrValue(bin, "filename");
        auto [data, ok] = decodeBase64Lenient(xmlx::RawText(bin));
        // A failed decoding only adds a warning that points at the element; the attachment still
        // enters the list, with whatever the decoder returned.
        if (!ok) {
          m.find(model::SevWarning, "LSPT-ATT",
                 i18n::T("Anhang „%s“ ist nicht korrekt Base64-kodiert und kann nicht geöffnet werden.", id), bin);
        }
        a.Data = std::move(data);
      }
      a.URI = m.str(att, "ExternalReference/URI");
    }
    // Without content, link or description there is nothing to open or show but the ID, so such an
    // entry becomes a plain reference.
    if (embedded || !a.URI.empty() || !a.Description.empty()) {
      doc.Attachments.push_back(std::move(a));
    } else {
      addRef(doc.References, "Weiteres Dokument", id, "BT-122");
    }
  }
  // Holds index lists because several attachments may share one ID. The indices stay valid since
  // the attachment list no longer grows from here on.
  std::unordered_map<std::string, std::vector<size_t>> byID;
  for (size_t i = 0; i < doc.Attachments.size(); ++i) {
    // Attachments without an ID are left out, so a reference with an empty value cannot match
    // them.
    if (!doc.Attachments[i].ID.empty()) byID[doc.Attachments[i].ID].push_back(i);
  }
  if (byID.empty()) return;
  for (Line* l : doc.AllLines()) {
    for (const auto& r : l->References) {
      auto it = byID.find(r.Value);
      if (it == byID.end()) continue;
      for (size_t i : it->second) doc.Attachments[i].LineIDs.push_back(l->ID);
    }
  }
}

}  // namespace

// Reads the fields that the UBL documents have in common, then branches by root element, and
// handles attachments at the end. The version has to be set before the branch, because ublInvoice
// derives the standard's name from it.
void parseUBL(Node* root, Document& doc) {
  mapper m{doc};
  doc.Syntax = "UBL";
  doc.Version = m.str(root, "CustomizationID");
  std::string ublVersion = m.str(root, "UBLVersionID");
  // The UBL version only stands in for a missing CustomizationID: 2.1 becomes "UBL 2.1".
  if (doc.Version.empty() && !ublVersion.empty()) doc.Version = "UBL " + ublVersion;
  addRef(doc.References, "Geschäftsprozess", m.str(root, "ProfileID"), "BT-23");
  doc.Number = m.str(root, "ID");
  doc.IssueDate = m.date(root, "IssueDate", "BT-2");
  m.str(root, "IssueTime");
  m.str(root, "UUID");
  m.str(root, "CopyIndicator");
  for (Node* note : All(root, "Note")) addNote(doc, m.str(note, ""));
  // The branches compare the local name, so the namespace prefix does not matter. A root outside
  // these four gets just the shared fields and the attachments.
  if (root->Local() == "Invoice" || root->Local() == "CreditNote") {
    ublInvoice(m, root, doc);
  } else if (root->Local() == "Quotation") {
    ublQuotation(m, root, doc);
  } else if (root->Local() == "DespatchAdvice") {
    ublDespatch(m, root, doc);
  }
  // Comes last because it links attachments to lines, which the branch above has just filled in.
  ublAttachments(m, root, doc);
}

}  // namespace kh::xrviewer::parse
