// The reader of UN/CEFACT Cross Industry Invoice documents (XRechnung-CII,
// ZUGFeRD, Factur-X).
#include <unordered_map>
#include <unordered_set>

#include "common/strings.h"
#include "xrviewer/codes/codes.h"
#include "xrviewer/i18n/i18n.h"
#include "xrviewer/parse/internal.h"

namespace kh::xrviewer::parse {

namespace {

using model::Dec;
using model::Document;
using model::Line;
using model::Party;
using xmlx::All;
using xmlx::Child;

// The most line IDs a finding about left-out lines names.
constexpr size_t maxNamedLines = 20;
// A line tree has at most 33 levels: depths 0 to 32.
constexpr int maxLineDepth = 32;


// Serves seller, buyer, tax representative, payee and ship-to alike. A null p gives an empty
// Party, whose IsSet() is false, so callers may hand over an absent element unchecked. Plain IDs
// are collected before global ones, which decides what parseCII finds as IDs.front() for the
// delivery place.
Party ciiParty(mapper& m, Node* p) {
  Party party;
  if (!p) return party;
  for (Node* id : All(p, "ID")) {
    std::string t = m.str(id, "");
    if (!t.empty()) party.IDs.push_back(t);
  }
  for (Node* gid : All(p, "GlobalID")) {
    std::string t = m.str(gid, "");
    if (t.empty()) continue;
    std::string scheme = xmlx::AttrValue(gid, "schemeID");
    // Scheme 0088 is shown as "(GLN)", another scheme such as 0060 as "(0060)", and a missing
    // scheme adds nothing.
    std::string suffix = scheme == "0088" ? "(GLN)" : (scheme.empty() ? "" : "(" + scheme + ")");
    party.IDs.push_back(joinNonEmpty(" ", {t, suffix}));
  }
  party.Name = m.str(p, "Name");
  party.LegalInfo = m.str(p, "Description");
  if (Node* legal = Child(p, "SpecifiedLegalOrganization")) {
    party.LegalID = m.str(legal, "ID");
    std::string trading = m.str(legal, "TradingBusinessName");
    if (!trading.empty() && trading != party.Name) party.TradingName = trading;
  }
  if (Node* c = Child(p, "DefinedTradeContact")) {
    party.Contact.Name = joinNonEmpty(", ", {m.str(c, "PersonName"), m.str(c, "DepartmentName")});
    party.Contact.Phone = m.str(c, "TelephoneUniversalCommunication/CompleteNumber");
    party.Contact.Email = m.str(c, "EmailURIUniversalCommunication/URIID");
  }
  if (Node* a = Child(p, "PostalTradeAddress")) {
    for (const char* l : {"LineOne", "LineTwo", "LineThree"}) {
      std::string t = m.str(a, l);
      if (!t.empty()) party.Address.Lines.push_back(t);
    }
    party.Address.Zip = m.str(a, "PostcodeCode");
    party.Address.City = m.str(a, "CityName");
    party.Address.Country = m.str(a, "CountryID");
    party.Address.Subdivision = m.str(a, "CountrySubDivisionName");
  }
  if (Node* uri = xmlx::Find(p, "URIUniversalCommunication/URIID")) {
    party.ElectronicAddr = m.str(uri, "");
    std::string scheme = xmlx::AttrValue(uri, "schemeID");
    // The address stays bare when the scheme is missing or EM; any other is appended, so "123"
    // with scheme 0088 becomes "123 (0088)".
    if (!scheme.empty() && scheme != "EM") party.ElectronicAddr += " (" + scheme + ")";
  }
  for (Node* reg : All(p, "SpecifiedTaxRegistration")) {
    Node* id = Child(reg, "ID");
    std::string t = m.str(id, "");
    // FC marks the tax number; every other scheme, a missing one included, counts as VAT ID. With
    // several registrations of one sort the last one wins.
    if (xmlx::AttrValue(id, "schemeID") == "FC") {
      party.TaxNumber = t;
    } else {
      party.VATID = t;
    }
  }
  return party;
}

// Serves both levels: ciiLine passes a line's settlement, parseCII the header settlement.
std::vector<model::AllowanceCharge> ciiAllowances(mapper& m, Node* parent) {
  std::vector<model::AllowanceCharge> out;
  for (Node* a : All(parent, "SpecifiedTradeAllowanceCharge")) {
    model::AllowanceCharge ac;
    ac.Charge = kh::toLower(m.str(a, "ChargeIndicator/Indicator")) == "true";
    ac.Percent = m.dec(a, "CalculationPercent", "BT-94");
    ac.BaseAmount = m.dec(a, "BasisAmount", "BT-93");
    ac.Amount = m.dec(a, "ActualAmount", "BT-92");
    ac.ReasonCode = m.str(a, "ReasonCode");
    ac.Reason = m.str(a, "Reason");
    if (Node* tax = Child(a, "CategoryTradeTax")) {
      // A call whose result is dropped, here and below, reads an element that the model does not
      // store.
      m.str(tax, "TypeCode");
      ac.TaxCategory = m.str(tax, "CategoryCode");
      ac.TaxPercent = m.dec(tax, "RateApplicablePercent", "BT-96");
    }
    out.push_back(std::move(ac));
  }
  return out;
}

// One line item, filled into l (a fresh line: lines are large and built in
// place); parent receives the parent reference it gives.
void ciiLine(mapper& m, Node* item, Line& l, std::string& parent) {
  // l must be fresh, since only fields of elements that are present get written and ObjectID is
  // tested for emptiness further down. parent is cleared first because it is assigned only if the
  // line document element exists; empty means top level to buildLineTree.
  parent.clear();
  if (Node* d = Child(item, "AssociatedDocumentLineDocument")) {
    l.ID = m.str(d, "LineID");
    parent = m.str(d, "ParentLineID");
    m.str(d, "LineStatusReasonCode");
    for (Node* note : All(d, "IncludedNote")) {
      m.str(note, "SubjectCode");
      std::string t = m.str(note, "Content");
      if (!t.empty()) l.Notes.push_back(t);
    }
  }
  if (Node* p = Child(item, "SpecifiedTradeProduct")) {
    l.StandardItemID = m.str(p, "GlobalID");
    l.SellerItemID = m.str(p, "SellerAssignedID");
    l.BuyerItemID = m.str(p, "BuyerAssignedID");
    l.Name = m.str(p, "Name");
    l.Description = m.str(p, "Description");
    for (Node* c : All(p, "ApplicableProductCharacteristic")) {
      std::string label = m.str(c, "Description");
      std::string value = m.str(c, "Value");
      if (!value.empty()) l.Attributes.push_back({label, value, "BG-32"});
    }
    for (Node* c : All(p, "DesignatedProductClassification")) {
      Node* code = Child(c, "ClassCode");
      std::string t = m.str(code, "");
      if (!t.empty()) l.Classifications.push_back(joinNonEmpty(" ", {xmlx::AttrValue(code, "listID"), t}));
      m.str(c, "ClassName");
    }
    l.OriginCountry = m.str(p, "OriginTradeCountry/ID");
  }
  if (Node* a = Child(item, "SpecifiedLineTradeAgreement")) {
    l.OrderLineRef = m.str(a, "BuyerOrderReferencedDocument/LineID");
    if (Node* g = Child(a, "GrossPriceProductTradePrice")) {
      l.GrossPrice = m.dec(g, "ChargeAmount", "BT-148");
      // Not stored: the base quantity kept in PriceBaseQty has to belong to Price, which is the
      // net price.
      m.dec(g, "BasisQuantity", "BT-149");
      for (Node* ac : All(g, "AppliedTradeAllowanceCharge")) {
        m.str(ac, "ChargeIndicator/Indicator");
        m.dec(ac, "ActualAmount", "BT-147");
      }
    }
    if (Node* n = Child(a, "NetPriceProductTradePrice")) {
      l.Price = m.dec(n, "ChargeAmount", "BT-146");
      l.PriceBaseQty = m.dec(n, "BasisQuantity", "BT-149");
    }
  }
  if (Node* d = Child(item, "SpecifiedLineTradeDelivery")) {
    Node* q = Child(d, "BilledQuantity");
    l.Quantity = m.dec(q, "", "BT-129");
    l.Unit = xmlx::AttrValue(q, "unitCode");
  }
  if (Node* s = Child(item, "SpecifiedLineTradeSettlement")) {
    if (Node* tax = Child(s, "ApplicableTradeTax")) {
      m.str(tax, "TypeCode");
      l.TaxCategory = m.str(tax, "CategoryCode");
      l.TaxPercent = m.dec(tax, "RateApplicablePercent", "BT-152");
      std::string code = m.str(tax, "ExemptionReasonCode");
      std::string reason = m.str(tax, "ExemptionReason");
      addRef(l.References, "Steuerbefreiung", joinNonEmpty(" ", {code, reason}), "");
    }
    if (Node* per = Child(s, "BillingSpecifiedPeriod")) {
      l.Period.Start = m.date(per, "StartDateTime/DateTimeString", "BT-134");
      l.Period.End = m.date(per, "EndDateTime/DateTimeString", "BT-135");
    }
    l.Allowances = ciiAllowances(m, s);
    l.NetAmount = m.dec(s, "SpecifiedTradeSettlementLineMonetarySummation/LineTotalAmount", "BT-131");
    for (Node* ref : All(s, "AdditionalReferencedDocument")) {
      std::string id = m.str(ref, "IssuerAssignedID");
      // The first non-empty identifier wins; later ones are read but not kept. parseCII matches it
      // against attachment IDs once the line tree stands.
      if (l.ObjectID.empty() && !id.empty()) l.ObjectID = id;
      m.str(ref, "TypeCode");
      m.str(ref, "ReferenceTypeCode");
    }
    l.AccountingRef = m.str(s, "ReceivableSpecifiedTradeAccountingAccount/ID");
  }
}

// Builds the line tree from the flat list of items. Lines that name a
// parent go under every line of that ID; the tree is cut at 33 levels, at
// MaxTreeLines lines and, where IDs are shared, at MaxCopiedLines copies;
// lines left out are named in one finding.
struct LineTree {
  // The first four members are filled by position in buildLineTree, so their order matters.
  // parents[i] belongs to lines[i]. parents is only borrowed and must outlive the tree, whereas
  // lines is owned and consumed while building.
  mapper& m;
  std::vector<Line> lines;
  const std::vector<std::string>& parents;
  size_t limit;
  // With unique IDs every line is placed at most once and can be moved.
  bool shared = false;
  // Parent ID to the indices of the lines naming it, in document order. Indices stay valid when a
  // line is moved out of lines.
  std::unordered_map<std::string, std::vector<size_t>> children;
  std::vector<bool> reached;
  size_t built = 0;
  bool capped = false;

  // All IDs are collected before the lines are sorted into top level and children, since a line
  // may name a parent that comes later in the list.
  void build(Document& doc) {
    std::unordered_set<std::string> known;
    // insert reports false for an ID already present, so one repeat is enough: with IDs 1, 2, 2
    // the third insert sets shared, and make then copies instead of moving.
    for (const auto& l : lines) shared |= !known.insert(l.ID).second;
    // Shared IDs can multiply copies at each level, so the bound follows the real line count: 10
    // lines allow 10 + MaxCopiedLines placements, or limit if that is smaller.
    if (shared) limit = std::min(limit, lines.size() + MaxCopiedLines);
    std::vector<size_t> top;
    for (size_t i = 0; i < lines.size(); ++i) {
      const Line& line = lines[i];
      const std::string& parent = parents[i];
      // A line becomes a child only if its parent exists and has another ID than its own; a line
      // placed under itself would never be reached from the top.
      if (!parent.empty() && known.contains(parent) && parent != line.ID) {
        children[parent].push_back(i);
      } else {
        if (!parent.empty()) {
          m.find(model::SevWarning, "LSPT-LINE",
                 i18n::T("Position %s verweist auf eine nicht vorhandene übergeordnete Position %s.", line.ID, parent),
                 nullptr);
        }
        top.push_back(i);
      }
    }
    reached.assign(lines.size(), false);
    doc.Lines.reserve(doc.Lines.size() + top.size());
    for (size_t p : top) {
      // Tested before each placement, here and in make, so built never exceeds limit and the
      // number in the finding is exact. A list that ends just at the limit does not set capped, as
      // no line is left waiting.
      if (built >= limit) {
        capped = true;
        break;
      }
      doc.Lines.push_back(make(p, 0));
    }
    if (capped) {
      m.find(model::SevWarning, "LSPT-LINE",
             i18n::T("Die Positionen verweisen so oft aufeinander, dass nur die ersten %d Positionen angezeigt werden.",
                     static_cast<std::int64_t>(limit)),
             nullptr);
      // After a cut, unreached lines may simply have come after the limit, so the circle-or-depth
      // finding below would give a wrong reason.
      return;
    }
    std::vector<std::string> missing;
    size_t count = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (reached[i]) continue;
      // The ID is still intact: make moves out only lines it has marked as reached. Counting goes
      // on past maxNamedLines so that the list can show it was shortened: 25 missing lines give 20
      // names and "…".
      if (++count <= maxNamedLines) missing.push_back(lines[i].ID);
    }
    if (count > 0) {
      std::string list = kh::join(missing, ", ");
      if (count > maxNamedLines) list += ", …";
      m.find(model::SevWarning, "LSPT-LINE",
             i18n::T("Die Positionen %s werden nicht angezeigt: ihre übergeordneten Positionen verweisen im Kreis "
                     "oder sind tiefer als %d Ebenen verschachtelt.",
                     list, maxLineDepth + 1),
             nullptr);
    }
  }

  // Places line p and, recursively, the lines naming it as parent; the caller has checked the
  // limit. Circles cannot recurse forever: with unique IDs a line has one parent, so no top line
  // leads into a circle, and with shared IDs the depth and the limit stop it.
  Line make(size_t p, int depth) {
    ++built;
    reached[p] = true;
    // With shared IDs the line may be needed again under another parent, so it has to stay in
    // lines. After a move lines[p] no longer holds its ID, hence the lookup by l.ID.
    Line l = shared ? lines[p] : std::move(lines[p]);
    // Top lines have depth 0, so lines at depth 32 are placed but get no children: 33 levels in
    // all.
    if (depth < maxLineDepth) {
      auto it = children.find(l.ID);
      if (it != children.end()) {
        for (size_t q : it->second) {
          if (built >= limit) {
            capped = true;
            break;
          }
          l.Sub.push_back(make(q, depth + 1));
        }
      }
    }
    return l;
  }
};

// Called once per payment means element. Card and debit account are single fields, so a later
// element overwrites an earlier one, but an element without them leaves them alone.
void paymentMeans(mapper& m, Node* pm, Document& doc) {
  std::string code = m.str(pm, "TypeCode");
  std::string text = m.str(pm, "Information");
  if (Node* card = Child(pm, "ApplicableTradeSettlementFinancialCard")) {
    doc.Payment.CardInfo = joinNonEmpty(", ", {m.str(card, "ID"), m.str(card, "CardholderName")});
  }
  std::string debit = m.str(pm, "PayerPartyDebtorFinancialAccount/IBANID");
  if (!debit.empty()) doc.Payment.DebitIBAN = debit;
  Node* acc = Child(pm, "PayeePartyCreditorFinancialAccount");
  std::string iban = firstNonEmpty({m.str(acc, "IBANID"), m.str(acc, "ProprietaryID")});
  std::string name = m.str(acc, "AccountName");
  std::string bic = m.str(pm, "PayeeSpecifiedCreditorFinancialInstitution/BICID");
  // Filled by position: code, text, IBAN, account name, BIC. All are strings, so a swapped pair
  // would still compile.
  addPaymentMeans(doc.Payment, {code, text, iban, name, bic});
}

void taxRow(mapper& m, Node* t, Document& doc) {
  model::TaxBreakdown tb;
  tb.Tax = m.dec(t, "CalculatedAmount", "BT-117");
  tb.Taxable = m.dec(t, "BasisAmount", "BT-116");
  tb.Category = m.str(t, "CategoryCode");
  tb.Percent = m.dec(t, "RateApplicablePercent", "BT-119");
  tb.ExemptionText = m.str(t, "ExemptionReason");
  tb.ExemptionCode = m.str(t, "ExemptionReasonCode");
  m.str(t, "TypeCode");
  std::string due = m.str(t, "DueDateTypeCode");
  // Three codes are replaced by words; any other is shown as it stands.
  if (due == "5") {
    due = "Rechnungsdatum";
  } else if (due == "29") {
    due = "Liefer-/Leistungsdatum";
  } else if (due == "72") {
    due = "Zahlungsdatum";
  }
  addRef(doc.References, "Steuerfälligkeit", due, "BT-8");
  addRef(doc.References, "Steuerdatum", m.date(t, "TaxPointDate/DateString", "BT-7").FormatDE(), "BT-7");
  doc.Taxes.push_back(std::move(tb));
}

void ciiAttachment(mapper& m, Node* ref, Document& doc) {
  std::string id = m.str(ref, "IssuerAssignedID");
  std::string type = m.str(ref, "TypeCode");
  // This type and 130 below carry an identifier, not a document: they become references and return
  // before an Attachment is made, so step 12 of parseCII never links them to a line.
  if (type == "50") {
    addRef(doc.References, "Ausschreibung/Los", id, "BT-17");
    return;
  }
  if (type == "130") {
    addRef(doc.References, "Objektkennung", id, "BT-18");
    m.str(ref, "ReferenceTypeCode");
    return;
  }
  model::Attachment a;
  a.ID = id;
  a.Description = m.str(ref, "Name");
  a.URI = m.str(ref, "URIID");
  a.Source = "AdditionalReferencedDocument";
  // Data is set only inside this branch: without the binary element it stays nullopt, which says
  // that the document merely names the file.
  if (Node* bin = Child(ref, "AttachmentBinaryObject")) {
    a.MimeType = xmlx::AttrValue(bin, "mimeCode");
    a.Filename = xmlx::AttrValue(bin, "filename");
    auto [data, ok] = decodeBase64Lenient(xmlx::RawText(bin));
    if (!ok) {
      m.find(model::SevWarning, "LSPT-ATT",
             i18n::T("Anhang „%s“ ist nicht korrekt Base64-kodiert und kann nicht geöffnet werden.", id), bin);
    }
    a.Data = std::move(data);
  }
  doc.Attachments.push_back(std::move(a));
}

}  // namespace

// Adds the lines to doc.Lines as a tree; parents must have one entry per line, empty for a top
// line. A flat list that exceeds the limit goes through LineTree as well, which cuts it and adds
// the finding.
void buildLineTree(mapper& m, std::vector<Line> lines, const std::vector<std::string>& parents, Document& doc,
                   size_t limit) {
  // Most documents name no parent: their lines are the list as read.
  if (std::all_of(parents.begin(), parents.end(), [](const std::string& p) { return p.empty(); }) &&
      lines.size() <= limit) {
    if (doc.Lines.empty()) {
      doc.Lines = std::move(lines);
    } else {
      for (auto& l : lines) doc.Lines.push_back(std::move(l));
    }
    return;
  }
  LineTree tree{m, std::move(lines), parents, limit};
  tree.build(doc);
}

// Some steps need earlier ones: the kind needs TypeCode, the tax totals need Currency, and linking
// attachments needs both the attachments and the finished line tree.
void parseCII(Node* root, Document& doc) {
  mapper m{doc};
  doc.Syntax = "CII";
  Node* context = Child(root, "ExchangedDocumentContext");
  Node* exchanged = Child(root, "ExchangedDocument");
  Node* transaction = Child(root, "SupplyChainTradeTransaction");
  Node* agreement = Child(transaction, "ApplicableHeaderTradeAgreement");
  Node* delivery = Child(transaction, "ApplicableHeaderTradeDelivery");
  Node* settlement = Child(transaction, "ApplicableHeaderTradeSettlement");

  // 1. Frame.
  addRef(doc.References, "Geschäftsprozess", m.str(context, "BusinessProcessSpecifiedDocumentContextParameter/ID"),
         "BT-23");
  doc.Version = m.str(context, "GuidelineSpecifiedDocumentContextParameter/ID");
  m.str(context, "TestIndicator/Indicator");
  // First match wins, so an ID containing both xrechnung and zugferd counts as XRechnung. find
  // respects case.
  if (doc.Version.find("xrechnung") != std::string::npos) {
    doc.Standard = "XRechnung (CII)";
  } else if (doc.Version.find("factur-x") != std::string::npos || doc.Version.find("zugferd") != std::string::npos) {
    doc.Standard = "ZUGFeRD / Factur-X";
  } else {
    doc.Standard = "EN 16931 (CII)";
  }

  // 2. Header.
  doc.Number = m.str(exchanged, "ID");
  m.str(exchanged, "Name");
  doc.TypeCode = m.str(exchanged, "TypeCode");
  doc.IssueDate = m.date(exchanged, "IssueDateTime/DateTimeString", "BT-2");
  for (Node* note : All(exchanged, "IncludedNote")) {
    m.str(note, "SubjectCode");
    addNote(doc, m.str(note, "Content"));
  }
  doc.Kind = codes::IsCreditType(kh::trim(doc.TypeCode)) ? model::KindCreditNote : model::KindInvoice;

  // 3. Agreement.
  doc.BuyerReference = m.str(agreement, "BuyerReference");
  doc.Seller = ciiParty(m, Child(agreement, "SellerTradeParty"));
  doc.Buyer = ciiParty(m, Child(agreement, "BuyerTradeParty"));
  if (Node* rep = Child(agreement, "SellerTaxRepresentativeTradeParty")) doc.TaxRep = ciiParty(m, rep);
  addRef(doc.References, "Auftragsnummer", m.str(agreement, "SellerOrderReferencedDocument/IssuerAssignedID"),
         "BT-14");
  doc.OrderRef = m.str(agreement, "BuyerOrderReferencedDocument/IssuerAssignedID");
  addRef(doc.References, "Vertrag", m.str(agreement, "ContractReferencedDocument/IssuerAssignedID"), "BT-12");
  if (Node* proj = Child(agreement, "SpecifiedProcuringProject")) {
    doc.ProjectRef = joinNonEmpty(" \u2013 ", {m.str(proj, "ID"), m.str(proj, "Name")});
  }
  for (Node* ref : All(agreement, "AdditionalReferencedDocument")) ciiAttachment(m, ref, doc);

  // 4. Delivery.
  if (Node* shipTo = Child(delivery, "ShipToTradeParty")) {
    Party p = ciiParty(m, shipTo);
    doc.Delivery.PartyName = p.Name;
    doc.Delivery.Address = p.Address;
    if (!p.IDs.empty()) addRef(doc.References, "Lieferort-Kennung", p.IDs.front(), "BT-71");
  }
  doc.DeliveryDate = m.date(delivery, "ActualDeliverySupplyChainEvent/OccurrenceDateTime/DateTimeString", "BT-72");
  doc.Delivery.Date = doc.DeliveryDate;
  addRef(doc.References, "Versandanzeige", m.str(delivery, "DespatchAdviceReferencedDocument/IssuerAssignedID"),
         "BT-16");
  addRef(doc.References, "Wareneingang", m.str(delivery, "ReceivingAdviceReferencedDocument/IssuerAssignedID"),
         "BT-15");

  // 5. Settlement.
  doc.Payment.CreditorID = m.str(settlement, "CreditorReferenceID");
  doc.Payment.Remittance = m.str(settlement, "PaymentReference");
  addRef(doc.References, "Steuerwährung", m.str(settlement, "TaxCurrencyCode"), "BT-6");
  doc.Currency = m.str(settlement, "InvoiceCurrencyCode");
  if (Node* payee = Child(settlement, "PayeeTradeParty")) doc.Payee = ciiParty(m, payee);
  for (Node* pm : All(settlement, "SpecifiedTradeSettlementPaymentMeans")) paymentMeans(m, pm, doc);
  for (Node* t : All(settlement, "ApplicableTradeTax")) taxRow(m, t, doc);
  if (Node* per = Child(settlement, "BillingSpecifiedPeriod")) {
    doc.Period.Start = m.date(per, "StartDateTime/DateTimeString", "BT-73");
    doc.Period.End = m.date(per, "EndDateTime/DateTimeString", "BT-74");
  }
  doc.DocAllowances = ciiAllowances(m, settlement);
  std::vector<std::string> descriptions;
  for (Node* terms : All(settlement, "SpecifiedTradePaymentTerms")) {
    std::string d = m.str(terms, "Description");
    if (!d.empty()) descriptions.push_back(d);
    model::Date due = m.date(terms, "DueDateDateTime/DateTimeString", "BT-9");
    // An unset date must not wipe one read from an earlier terms element; of several set dates the
    // last stays.
    if (due.IsSet()) doc.DueDate = due;
    std::string mandate = m.str(terms, "DirectDebitMandateID");
    if (!mandate.empty()) doc.Payment.MandateRef = mandate;
  }
  // The descriptions are joined first so that parseTerms sees the terms of every element in one
  // text. Assigning inside the loop would leave only the last element's terms.
  std::tie(doc.Payment.TermsText, doc.Payment.Skonto) = parseTerms(kh::join(descriptions, "\n"));
  if (Node* sum = Child(settlement, "SpecifiedTradeSettlementHeaderMonetarySummation")) {
    auto& t = doc.Totals;
    t.LineTotal = m.dec(sum, "LineTotalAmount", "BT-106");
    t.ChargeTotal = m.dec(sum, "ChargeTotalAmount", "BT-108");
    t.AllowanceTotal = m.dec(sum, "AllowanceTotalAmount", "BT-107");
    t.TaxExclusive = m.dec(sum, "TaxBasisTotalAmount", "BT-109");
    for (Node* tax : All(sum, "TaxTotalAmount")) {
      Dec amount = m.dec(tax, "", "BT-110");
      std::string currency = xmlx::AttrValue(tax, "currencyID");
      // With document currency EUR, an amount marked USD becomes a reference, while one marked EUR
      // or not marked at all becomes the tax total. If the document names no currency, every
      // amount goes to TaxTotal and the last one stays.
      if (!currency.empty() && !doc.Currency.empty() && currency != doc.Currency) {
        addRef(doc.References, "Umsatzsteuer in Steuerwährung", amount.FormatDE(2) + " " + currency, "BT-111");
      } else {
        t.TaxTotal = amount;
      }
    }
    t.Rounding = m.dec(sum, "RoundingAmount", "BT-114");
    t.TaxInclusive = m.dec(sum, "GrandTotalAmount", "BT-112");
    t.Prepaid = m.dec(sum, "TotalPrepaidAmount", "BT-113");
    t.Payable = m.dec(sum, "DuePayableAmount", "BT-115");
  }
  for (Node* inv : All(settlement, "InvoiceReferencedDocument")) {
    std::string number = m.str(inv, "IssuerAssignedID");
    std::string date = m.date(inv, "FormattedIssueDateTime/DateTimeString", "BT-26").FormatDE();
    addRef(doc.References, "Vorausgegangene Rechnung", joinNonEmpty(" vom ", {number, date}), "BT-25");
  }
  addRef(doc.References, "Kontierungshinweis", m.str(settlement, "ReceivableSpecifiedTradeAccountingAccount/ID"),
         "BT-19");

  // 11. Lines.
  std::vector<Line> lines;
  std::vector<std::string> parents;
  // Lines are large: one allocation, no moving while the list grows.
  size_t anzahl = 0;
  for ([[maybe_unused]] Node* item : All(transaction, "IncludedSupplyChainTradeLineItem")) ++anzahl;
  reserveLines(lines, anzahl);
  parents.reserve(anzahl);
  for (Node* item : All(transaction, "IncludedSupplyChainTradeLineItem")) {
    // Each item appends one entry to both lists, even if ciiLine finds nothing in it, which keeps
    // lines and parents parallel.
    ciiLine(m, item, lines.emplace_back(), parents.emplace_back());
  }
  buildLineTree(m, std::move(lines), parents, doc);

  // 12. Attachments named by a line's object identifier.
  std::unordered_map<std::string, std::vector<size_t>> byID;
  // Several attachments may share an ID, hence index lists. Attachments without an ID land under
  // the empty key, which is never looked up because lines without an ObjectID are skipped.
  for (size_t i = 0; i < doc.Attachments.size(); ++i) byID[doc.Attachments[i].ID].push_back(i);
  // Walks the finished tree, sub-lines included; the pointers hold because the loop changes only
  // doc.Attachments.
  for (Line* l : doc.AllLines()) {
    if (l->ObjectID.empty()) continue;
    auto it = byID.find(l->ObjectID);
    if (it == byID.end()) continue;
    for (size_t i : it->second) doc.Attachments[i].LineIDs.push_back(l->ID);
  }
}

}  // namespace kh::xrviewer::parse
