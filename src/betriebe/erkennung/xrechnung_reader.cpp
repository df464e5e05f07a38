// The XRechnung reader (UBL and CII) over pugixml with namespaces resolved
// by hand: elements are matched by namespace and local name, whatever
// prefix the document uses.
#include "betriebe/erkennung/xrechnung_reader.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <pugixml.hpp>
#include <set>

#include "common/error.h"
#include "fmtde/fmtde.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// These URIs are compared exactly with what the document declares. UBL elements are looked up
// under the first two, CII elements under the other four. An element under any other URI counts as
// absent, so its field stays empty instead of raising an error.
const char* const NsCbc = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
const char* const NsCac = "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2";
const char* const NsRsm = "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100";
const char* const NsRam = "urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100";
const char* const NsUdt = "urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100";
const char* const NsQdt = "urn:un:unece:uncefact:data:standard:QualifiedDataType:100";

// A type of its own lets ParseXRechnungXML tell faults in the document from other errors and put
// its prefix before the message. It is local to this unit, so callers outside can only catch it as
// Error.
class XmlFehler : public Error {
 public:
  using Error::Error;
};

// An element with the namespace declarations in force at it.
struct El {
  // A handle into the pugixml tree, not a copy: an El must not be used once the xml_document is
  // gone.
  pugi::xml_node n;
  // Shared between an element and those descendants that declare nothing themselves; it is const
  // because a change would reach all of them.
  std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> ns;  // prefix, uri (innermost last)
  // An empty El stands for an absent element. Lookups on it give empty results again, so the
  // parsers can chain calls without testing each step.
  explicit operator bool() const { return bool(n); }

  // Returns the parent's list itself unless the element declares a namespace; only then is the
  // list copied, once, and extended. New entries go to the end, which lets the backward search in
  // uri() find the innermost declaration first.
  static std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> erweitern(
      const pugi::xml_node& x, std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> alt) {
    std::shared_ptr<std::vector<std::pair<std::string, std::string>>> neu;
    for (auto a : x.attributes()) {
      const char* name = a.name();
      if (std::strncmp(name, "xmlns", 5) != 0) continue;
      // The sixth character must end the name or be a colon, otherwise an ordinary attribute such
      // as "xmlnsx" would count as a declaration.
      if (name[5] != '\0' && name[5] != ':') continue;
      if (!neu) {
        neu = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
        if (alt) *neu = *alt;
      }
      // "xmlns:cbc" is stored under the prefix "cbc", plain "xmlns" under the empty prefix, which
      // is the one uri() looks up for names without a colon.
      neu->emplace_back(name[5] == ':' ? name + 6 : "", a.value());
    }
    if (neu) return neu;
    return alt;
  }
  El(pugi::xml_node x, std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> parent)
      : n(x), ns(erweitern(x, std::move(parent))) {}
  El() = default;

  std::string_view local() const {
    std::string_view s = n.name();
    size_t c = s.find(':');
    return c == std::string_view::npos ? s : s.substr(c + 1);
  }
  // The view points into the shared list or is empty, so it is valid only while that list lives.
  // An undeclared prefix gives an empty URI, which equals none of the constants above.
  std::string_view uri() const {
    std::string_view s = n.name();
    size_t c = s.find(':');
    std::string_view prefix = c == std::string_view::npos ? std::string_view() : s.substr(0, c);
    if (ns)
      for (auto it = ns->rbegin(); it != ns->rend(); ++it)
        if (it->first == prefix) return it->second;
    return {};
  }
  bool ist(const char* u, std::string_view l) const { return local() == l && uri() == u; }

  // Every child element with that namespace and local name.
  std::vector<El> alle(const char* u, std::string_view l) const {
    std::vector<El> out;
    if (!n) return out;
    for (auto c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      // Built from the child, so a declaration on the child itself already counts for its own
      // name.
      El e(c, ns);
      if (e.ist(u, l)) out.push_back(std::move(e));
    }
    return out;
  }
  // The last such child (a repeated element overwrites what it contains).
  El kind(const char* u, std::string_view l) const {
    El r;
    if (!n) return r;
    for (auto c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view s = c.name();
      size_t k = s.find(':');
      // The cheap comparison of the local name comes first, so attributes are scanned for
      // declarations only on children that can match.
      if ((k == std::string_view::npos ? s : s.substr(k + 1)) != l) continue;
      El e(c, ns);
      // Going on after a hit and overwriting it is what makes the last occurrence win.
      if (e.uri() == u) r = std::move(e);
    }
    return r;
  }
  // Only the first text or CDATA child is read; text inside nested elements is not included. An
  // absent element and an empty one both give "".
  std::string text() const { return n ? std::string(n.child_value()) : std::string(); }
  std::string attr(const char* name) const { return n ? std::string(n.attribute(name).value()) : std::string(); }
};

// Follows a path of (namespace, local name) steps; at every step the last
// occurrence that has the rest of the path wins.
El pfad(const El& start, std::initializer_list<std::pair<const char*, const char*>> schritte) {
  std::vector<std::pair<const char*, const char*>> s(schritte);
  // Tries the matching children from last to first and goes back to an earlier one when the rest
  // of the path is missing. With two Delivery elements of which only the first has an
  // ActualDeliveryDate, that date is found; chained kind() calls would stop at the second and find
  // nothing. It is a std::function because it calls itself.
  std::function<El(const El&, size_t)> gehe = [&](const El& e, size_t i) -> El {
    if (i == s.size()) return e;
    auto kinder = e.alle(s[i].first, s[i].second);
    for (auto it = kinder.rbegin(); it != kinder.rend(); ++it) {
      El r = gehe(*it, i + 1);
      if (r) return r;
    }
    return El();
  };
  return gehe(start, 0);
}

std::string pfadText(const El& start, std::initializer_list<std::pair<const char*, const char*>> s) {
  return pfad(start, s).text();
}

// The name with the document's own prefix, so that an error message shows the element as the file
// writes it.
std::string feldVon(const El& e) { return e ? std::string(e.n.name()) : std::string(); }

// Every number of the document (amounts, prices, quantities, rates) stays
// within what a user may enter as an amount.
double zahl(const std::string& roh, const std::string& feld = "") {
  std::string s = trim(roh);
  // An empty or absent number reads as 0, so callers that must tell the two apart have to test the
  // element first, as is done for DuePayable.
  if (s.empty()) return 0;
  std::string_view v = s;
  // std::from_chars takes no leading plus sign, which XML decimals may carry.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), d);
  // The whole text must be a number. "12,50" stops at the comma and is refused; without the
  // comparison of the end pointer it would pass as 12.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size())
    throw XmlFehler((feld.empty() ? std::string() : feld + ": ") + "ungültige Zahl " + quote(s));
  // Invalid is turned into XmlFehler so that a value out of range is reported like every other
  // fault in the document.
  try {
    fmtde::betragPruefen(d, feld.empty() ? "Zahl" : feld);
  } catch (const Invalid& e) {
    throw XmlFehler(e.what());
  }
  return d;
}
double zahlVon(const El& e) { return e ? zahl(e.text(), feldVon(e)) : 0; }
// An amount of money: besides the bound, a value that is not 0 but rounds to
// 0,00 € is refused, as the booking form refuses it.
double betragVon(const El& e) {
  // Used for totals, tax amounts and line sums. Unit prices, quantities and rates go through
  // zahlVon instead, because a unit price below half a cent is legitimate.
  const double v = zahlVon(e);
  try {
    fmtde::fremdBetragPruefen(v, feldVon(e));
  } catch (const Invalid& x) {
    throw XmlFehler(x.what());
  }
  return v;
}

std::string ohneBlanks(const std::string& s) {
  std::string o;
  for (char c : s)
    if (c != ' ') o.push_back(c);
  return o;
}
// Blanks and case do not count: "DE 811 234 565" equals "de811234565".
bool gleicheUStID(const std::string& a, const std::string& b) { return toUpper(ohneBlanks(a)) == toUpper(ohneBlanks(b)); }

// Joins name and description with a dash, as in "Brett – Eiche, geölt"; without a description the
// name stands alone.
std::string beschreibung(const std::string& name, const std::string& desc) {
  std::string n = trim(name);
  if (trim(desc).empty()) return n;
  return trim(n + " – " + trim(desc));
}

using P = std::pair<const char*, const char*>;

// Codes are matched as text, so the caller has to trim them first. A UBL document whose root is
// CreditNote is not looked up here; parseUBL decides that case by the root name.
const std::set<std::string>& gutschriftCodes() {
  static const std::set<std::string> s = {"81", "83", "262", "296", "308", "381", "396", "420", "458", "532"};
  return s;
}

// Sets the rate as units of the invoice currency per euro, rounded to six places, and records
// where it came from. It prefers the stated exchange element and otherwise derives the rate from
// the tax given in both currencies. When neither works, the rate fields stay as they were.
void wechselkurs(ParsedIncomingInvoice& r, const std::string& quelle, const std::string& ziel, double rate,
                 bool elementDa, const std::string& steuerWaehrung, const std::vector<std::pair<std::string, double>>& euroSteuer) {
  std::string cur = toUpper(trim(r.Currency));
  if (cur.empty() || cur == "EUR") return;
  std::string q = toUpper(trim(quelle)), z = toUpper(trim(ziel));
  if (elementDa && rate > 0) {
    // Source EUR and target invoice currency is already the wanted direction: a rate of 1.25 for
    // USD is taken unchanged.
    if (q == "EUR" && z == cur) {
      r.ExchangeRate = money::RoundN(rate, 6);
      r.ExchangeRateSource = "xrechnung";
      return;
    }
    if (z == "EUR" || z.empty() || q == cur) {
      // Stated the other way round, the rate is inverted: USD to EUR at 0.8 becomes 1 / 0.8 = 1.25
      // USD per euro.
      r.ExchangeRate = money::RoundN(1 / rate, 6);
      r.ExchangeRateSource = "xrechnung";
      return;
    }
  }
  // Needs TotalTax, so both parsers add up the taxes before they call this. A tax of 25 USD that
  // is also stated as 20 EUR gives 25 / 20 = 1.25.
  if (toUpper(trim(steuerWaehrung)) == "EUR" && r.TotalTax != 0) {
    for (const auto& [waehrung, e] : euroSteuer) {
      if (toUpper(waehrung) != "EUR" || e == 0) continue;
      double q2 = r.TotalTax / e;
      // Tax amounts of opposite sign give a negative quotient, which is no rate; the next entry is
      // tried.
      if (q2 > 0) {
        r.ExchangeRate = money::RoundN(q2, 6);
        r.ExchangeRateSource = "xrechnung_vat";
        return;
      }
    }
  }
}

// Prefers the structured discount terms and falls back to the free text of the description when
// they are absent or their percentage is not above 0.
std::optional<ParsedSkonto> parseSkontoCII(const El& terms, const std::string& invoiceDate) {
  El dt = terms.kind(NsRam, "ApplicableTradePaymentDiscountTerms");
  if (dt) {
    double pct = zahlVon(dt.kind(NsRam, "CalculationPercent"));
    El bpm = dt.kind(NsRam, "BasisPeriodMeasure");
    int64_t tage = 0;
    if (bpm) {
      std::string t = trim(bpm.text());
      if (!t.empty()) {
        auto r = std::from_chars(t.data(), t.data() + t.size(), tage);
        // The period must be a whole number: "14" passes, "14.5" refuses the document. This is
        // checked even when the percentage is 0 and the period goes unused.
        if (r.ec != std::errc() || r.ptr != t.data() + t.size()) throw XmlFehler("ungültige Ganzzahl " + quote(t));
      }
    }
    if (pct > 0) {
      ParsedSkonto s;
      s.Date = xrNormalizeDate(pfadText(dt, {P{NsRam, "BasisDateTime"}, P{NsUdt, "DateTimeString"}}), "ram:BasisDateTime");
      if (s.Date.empty() && !invoiceDate.empty() && tage > 0) s.Date = addDaysISO(invoiceDate, int(tage));
      s.Pct = money::RoundN(pct, 2);
      s.Days = int(tage);
      return s;
    }
  }
  return parseSkontoTerms(terms.kind(NsRam, "Description").text(), invoiceDate);
}

// Makes a credit note count negative throughout: 100 net, 19 tax and 119 gross become -100, -19
// and -119. A document whose gross is already negative is left alone, as a second change of sign
// would turn it into a charge; so is one with a gross of 0.
void gutschriftVorzeichen(ParsedIncomingInvoice& r) {
  if (!r.IsCreditNote || r.TotalGross <= 0) return;
  r.TotalNet = -r.TotalNet;
  r.TotalTax = -r.TotalTax;
  r.TotalGross = -r.TotalGross;
  r.LineTotal = -r.LineTotal;
  r.DocumentDiscount = -r.DocumentDiscount;
  r.PrepaidAmount = -r.PrepaidAmount;
  r.RoundingAmount = -r.RoundingAmount;
  // An absent payable amount stays absent and does not become 0.
  if (r.DuePayable) r.DuePayable = -*r.DuePayable;
  for (auto& t : r.Taxes) {
    t.Net = -t.Net;
    t.Tax = -t.Tax;
  }
  for (auto& i : r.Items) {
    // The price changes sign and the quantity does not, so that quantity times price still agrees
    // with the negated line sum.
    i.UnitPriceNet = -i.UnitPriceNet;
    i.LineNet = -i.LineNet;
    i.LineTax = -i.LineTax;
  }
}

// Derives the document discount when none is stated: lines of 100 and a net total of 90 give 10.
// The bound of 0.004 lies below half a cent and hides floating-point noise. Since LineTotal must
// be positive, this has to run before gutschriftVorzeichen.
void applyDocumentDiscountFallback(ParsedIncomingInvoice& r) {
  if (r.DocumentDiscount <= 0.004 && r.LineTotal > 0 && r.LineTotal - r.TotalNet > 0.004)
    r.DocumentDiscount = money::RoundN(r.LineTotal - r.TotalNet, 2);
}

// Reads an Invoice or a CreditNote into the common structure. Absent elements leave empty texts or
// 0; malformed numbers and dates throw. Amounts keep the sign the document gives them, as the
// change of sign for credit notes comes later in ParseXRechnungXML.
ParsedIncomingInvoice parseUBL(const El& root) {
  ParsedIncomingInvoice r;
  r.Format = "xrechnung_ubl";
  r.InvoiceNumber = root.kind(NsCbc, "ID").text();
  r.InvoiceDate = xrNormalizeDate(root.kind(NsCbc, "IssueDate").text(), "cbc:IssueDate");
  r.DueDate = xrNormalizeDate(root.kind(NsCbc, "DueDate").text(), "cbc:DueDate");
  r.Currency = root.kind(NsCbc, "DocumentCurrencyCode").text();
  if (r.Currency.empty()) r.Currency = "EUR";
  r.Reference = root.kind(NsCbc, "BuyerReference").text();
  std::string cn = trim(root.kind(NsCbc, "CreditNoteTypeCode").text());
  // The credit note's own type code goes before the invoice type code.
  r.DocumentTypeCode = !cn.empty() ? cn : trim(root.kind(NsCbc, "InvoiceTypeCode").text());
  for (const El& br : root.alle(NsCac, "BillingReference")) {
    El idr = br.kind(NsCac, "InvoiceDocumentReference");
    std::string id = trim(idr.kind(NsCbc, "ID").text());
    if (id.empty()) continue;
    r.PrecedingInvoiceNumbers.push_back(id);
    // The list takes every reference with a number, while the single number and date come from the
    // first of them. Its date is therefore not overwritten by later references.
    if (!r.PrecedingInvoiceNumber.empty()) continue;
    r.PrecedingInvoiceNumber = id;
    r.PrecedingInvoiceDate = xrNormalizeDate(idr.kind(NsCbc, "IssueDate").text(), "cac:InvoiceDocumentReference/cbc:IssueDate");
  }
  El period = root.kind(NsCac, "InvoicePeriod");
  if (period) {
    r.ServicePeriodStart = xrNormalizeDate(period.kind(NsCbc, "StartDate").text(), "cac:InvoicePeriod/cbc:StartDate");
    r.ServicePeriodEnd = xrNormalizeDate(period.kind(NsCbc, "EndDate").text(), "cac:InvoicePeriod/cbc:EndDate");
    // The end of the period counts as the service date; the start is used only when the end is
    // missing.
    r.ServiceDate = !r.ServicePeriodEnd.empty() ? r.ServicePeriodEnd : r.ServicePeriodStart;
  }
  r.DeliveryDate = xrNormalizeDate(pfadText(root, {P{NsCac, "Delivery"}, P{NsCbc, "ActualDeliveryDate"}}), "cac:Delivery/cbc:ActualDeliveryDate");
  El terms = root.kind(NsCac, "PaymentTerms");
  if (terms) r.Skonto = parseSkontoTerms(terms.kind(NsCbc, "Note").text(), r.InvoiceDate);

  El party = pfad(root, {P{NsCac, "AccountingSupplierParty"}, P{NsCac, "Party"}});
  std::string reg = trim(pfadText(party, {P{NsCac, "PartyLegalEntity"}, P{NsCbc, "RegistrationName"}}));
  std::string pname = trim(pfadText(party, {P{NsCac, "PartyName"}, P{NsCbc, "Name"}}));
  // The registered name goes before the trade name, which is kept separately in VendorTradeName.
  r.VendorName = !reg.empty() ? reg : pname;
  for (const El& pts : party.alle(NsCac, "PartyTaxScheme")) {
    std::string id = trim(pts.kind(NsCbc, "CompanyID").text());
    if (id.empty()) continue;
    std::string scheme = toUpper(trim(pfadText(pts, {P{NsCac, "TaxScheme"}, P{NsCbc, "ID"}})));
    // BT-31 is the registration under the scheme "VAT"; any other scheme
    // ("FC" in Germany) carries the seller's tax number, BT-32.
    if (!scheme.empty() && scheme != "VAT") {
      if (r.VendorTaxNumber.empty()) r.VendorTaxNumber = id;
      continue;
    }
    // The first VAT id becomes the main one. Later ones are kept only if they differ from it, so
    // the same id written with blanks is not listed again.
    if (r.VendorVatID.empty())
      r.VendorVatID = id;
    else if (!gleicheUStID(id, r.VendorVatID))
      r.VendorWeitereUStIDs.push_back(id);
  }
  El adr = party.kind(NsCac, "PostalAddress");
  // The outer trim removes the joining blank when one of the two address lines is missing.
  r.VendorStreet = trim(trim(adr.kind(NsCbc, "StreetName").text()) + " " + trim(adr.kind(NsCbc, "AdditionalStreetName").text()));
  r.VendorZip = trim(adr.kind(NsCbc, "PostalZone").text());
  r.VendorCity = trim(adr.kind(NsCbc, "CityName").text());
  r.VendorRegion = trim(adr.kind(NsCbc, "CountrySubentity").text());
  r.VendorCountry = trim(pfadText(adr, {P{NsCac, "Country"}, P{NsCbc, "IdentificationCode"}}));
  El kontakt = party.kind(NsCac, "Contact");
  r.VendorEmail = trim(kontakt.kind(NsCbc, "ElectronicMail").text());
  r.VendorPhone = trim(kontakt.kind(NsCbc, "Telephone").text());
  r.VendorContactPerson = trim(kontakt.kind(NsCbc, "Name").text());
  El legal = party.kind(NsCac, "PartyLegalEntity");
  r.VendorLegalInfo = trim(legal.kind(NsCbc, "CompanyLegalForm").text());
  r.VendorRegisterNumber = trim(legal.kind(NsCbc, "CompanyID").text());
  r.VendorTradeName = pname;
  r.VendorPartyIdentifier = trim(pfadText(party, {P{NsCac, "PartyIdentification"}, P{NsCbc, "ID"}}));
  El ep = party.kind(NsCbc, "EndpointID");
  r.VendorElectronicAddress = trim(ep.text());
  r.VendorElectronicScheme = trim(ep.attr("schemeID"));
  // Repeated payment means: each later one overwrites what it contains.
  for (const El& pm : root.alle(NsCac, "PaymentMeans")) {
    if (El c = pm.kind(NsCbc, "PaymentMeansCode")) r.PaymentMeansCode = trim(c.text());
    El acc = pm.kind(NsCac, "PayeeFinancialAccount");
    if (acc) {
      if (El x = acc.kind(NsCbc, "ID")) r.VendorIBAN = x.text();
      if (El x = acc.kind(NsCbc, "Name")) r.VendorAccountHolder = trim(x.text());
      if (El x = pfad(acc, {P{NsCac, "FinancialInstitutionBranch"}, P{NsCbc, "ID"}})) r.VendorBIC = x.text();
    }
  }
  // Stands after the loop because only the last code found decides.
  r.PaymentMethod = ZahlungsweiseAusZahlungsmittelcode(r.PaymentMeansCode);
  El tot = root.kind(NsCac, "LegalMonetaryTotal");
  r.LineTotal = betragVon(tot.kind(NsCbc, "LineExtensionAmount"));
  r.TotalNet = betragVon(tot.kind(NsCbc, "TaxExclusiveAmount"));
  r.TotalGross = betragVon(tot.kind(NsCbc, "TaxInclusiveAmount"));
  r.DocumentDiscount = betragVon(tot.kind(NsCbc, "AllowanceTotalAmount"));
  r.PrepaidAmount = betragVon(tot.kind(NsCbc, "PrepaidAmount"));
  r.RoundingAmount = betragVon(tot.kind(NsCbc, "PayableRoundingAmount"));
  // Set only when the element exists, so that a stated 0, as on an invoice paid in advance,
  // differs from no statement at all.
  if (El due = tot.kind(NsCbc, "PayableAmount")) r.DuePayable = betragVon(due);
  // A UBL credit note has no DueDate of its own: the due date (BT-9) stands
  // in its payment means.
  if (r.DueDate.empty())
    for (const El& pm : root.alle(NsCac, "PaymentMeans"))
      if (std::string d = xrNormalizeDate(pm.kind(NsCbc, "PaymentDueDate").text(), "cbc:PaymentDueDate"); !d.empty()) r.DueDate = d;
  // Collects the tax amounts with their currencies. A document in a foreign currency may state its
  // tax a second time in euros, and wechselkurs derives the rate from that.
  std::vector<std::pair<std::string, double>> euroSteuer;
  for (const El& tt : root.alle(NsCac, "TaxTotal")) {
    El ta = tt.kind(NsCbc, "TaxAmount");
    euroSteuer.emplace_back(trim(ta.attr("currencyID")), betragVon(ta));
    for (const El& st : tt.alle(NsCac, "TaxSubtotal")) {
      ParsedTax t;
      El cat = st.kind(NsCac, "TaxCategory");
      t.Rate = zahlVon(cat.kind(NsCbc, "Percent"));
      t.Category = cat.kind(NsCbc, "ID").text();
      // A missing category is taken as "S", the standard rate.
      if (t.Category.empty()) t.Category = "S";
      t.Net = betragVon(st.kind(NsCbc, "TaxableAmount"));
      t.Tax = betragVon(st.kind(NsCbc, "TaxAmount"));
      r.Taxes.push_back(t);
    }
  }
  auto zeilen = root.alle(NsCac, "InvoiceLine");
  // Credit note lines are read only when there are no invoice lines; both kinds share the loop
  // below.
  if (zeilen.empty()) zeilen = root.alle(NsCac, "CreditNoteLine");
  int pos = 0;
  for (const El& l : zeilen) {
    ParsedIncomingItem it;
    // Counted in document order from 1, not taken from the line's own id. texteGeprueft names this
    // number in its messages.
    it.Position = ++pos;
    El item = l.kind(NsCac, "Item");
    it.Description = beschreibung(item.kind(NsCbc, "Name").text(), item.kind(NsCbc, "Description").text());
    it.Quantity = zahlVon(l.kind(NsCbc, "InvoicedQuantity"));
    // Credit note lines state their quantity under another name; a quantity missing under both
    // names stays 0.
    if (it.Quantity == 0) it.Quantity = zahlVon(l.kind(NsCbc, "CreditedQuantity"));
    it.UnitPriceNet = zahlVon(pfad(l, {P{NsCac, "Price"}, P{NsCbc, "PriceAmount"}}));
    it.TaxRate = zahlVon(pfad(item, {P{NsCac, "ClassifiedTaxCategory"}, P{NsCbc, "Percent"}}));
    it.LineNet = betragVon(l.kind(NsCbc, "LineExtensionAmount"));
    // The line tax is calculated, not read: 50.00 at 19 % gives 9.50. As each line is rounded on
    // its own, the sum may differ by cents from TotalTax, which is added up from the tax groups.
    it.LineTax = money::RoundN(it.LineNet * it.TaxRate / 100, 2);
    r.Items.push_back(it);
  }
  // Has to come before wechselkurs, which divides this sum by the tax in euros.
  for (const auto& t : r.Taxes) r.TotalTax += t.Tax;
  El ter = root.kind(NsCac, "TaxExchangeRate");
  wechselkurs(r, ter.kind(NsCbc, "SourceCurrencyCode").text(), ter.kind(NsCbc, "TargetCurrencyCode").text(),
              zahlVon(ter.kind(NsCbc, "CalculationRate")), bool(ter), root.kind(NsCbc, "TaxCurrencyCode").text(),
              euroSteuer);
  std::string rootName = toLower(std::string(root.local()));
  // Under a CreditNote root every code but 261 makes a credit note, even a missing one. Under an
  // Invoice root the code has to be in the list.
  r.IsCreditNote = rootName == "creditnote" ? r.DocumentTypeCode != "261" : gutschriftCodes().count(r.DocumentTypeCode) > 0;
  return r;
}

// The counterpart of parseUBL for CII, with the same result structure and the same rule that signs
// stay as written. The header data is spread over the document, its trade agreement, delivery and
// settlement, so these elements are fetched first and reused.
ParsedIncomingInvoice parseCII(const El& root) {
  ParsedIncomingInvoice r;
  r.Format = "xrechnung_cii";
  El doc = root.kind(NsRsm, "ExchangedDocument");
  El tx = root.kind(NsRsm, "SupplyChainTradeTransaction");
  El agr = tx.kind(NsRam, "ApplicableHeaderTradeAgreement");
  El seller = agr.kind(NsRam, "SellerTradeParty");
  El st = tx.kind(NsRam, "ApplicableHeaderTradeSettlement");
  El sums = st.kind(NsRam, "SpecifiedTradeSettlementHeaderMonetarySummation");
  r.InvoiceNumber = doc.kind(NsRam, "ID").text();
  r.DocumentTypeCode = trim(doc.kind(NsRam, "TypeCode").text());
  r.InvoiceDate = xrNormalizeDate(pfadText(doc, {P{NsRam, "IssueDateTime"}, P{NsUdt, "DateTimeString"}}), "rsm:ExchangedDocument/ram:IssueDateTime");
  r.Currency = st.kind(NsRam, "InvoiceCurrencyCode").text();
  if (r.Currency.empty()) r.Currency = "EUR";
  r.Reference = agr.kind(NsRam, "BuyerReference").text();
  for (const El& ird : st.alle(NsRam, "InvoiceReferencedDocument")) {
    std::string id = trim(ird.kind(NsRam, "IssuerAssignedID").text());
    if (id.empty()) continue;
    r.PrecedingInvoiceNumbers.push_back(id);
    // As in parseUBL, the first reference with a number supplies the single number and date.
    if (!r.PrecedingInvoiceNumber.empty()) continue;
    r.PrecedingInvoiceNumber = id;
    r.PrecedingInvoiceDate =
        xrNormalizeDate(pfadText(ird, {P{NsRam, "FormattedIssueDateTime"}, P{NsQdt, "DateTimeString"}}), "ram:InvoiceReferencedDocument/ram:FormattedIssueDateTime");
  }
  El per = st.kind(NsRam, "BillingSpecifiedPeriod");
  if (per) {
    r.ServicePeriodStart = xrNormalizeDate(pfadText(per, {P{NsRam, "StartDateTime"}, P{NsUdt, "DateTimeString"}}), "ram:BillingSpecifiedPeriod/ram:StartDateTime");
    r.ServicePeriodEnd = xrNormalizeDate(pfadText(per, {P{NsRam, "EndDateTime"}, P{NsUdt, "DateTimeString"}}), "ram:BillingSpecifiedPeriod/ram:EndDateTime");
    r.ServiceDate = !r.ServicePeriodEnd.empty() ? r.ServicePeriodEnd : r.ServicePeriodStart;
  }
  r.DeliveryDate = xrNormalizeDate(pfadText(tx, {P{NsRam, "ApplicableHeaderTradeDelivery"},
                                                 P{NsRam, "ActualDeliverySupplyChainEvent"},
                                                 P{NsRam, "OccurrenceDateTime"}, P{NsUdt, "DateTimeString"}}), "ram:ActualDeliverySupplyChainEvent/ram:OccurrenceDateTime");
  El terms = st.kind(NsRam, "SpecifiedTradePaymentTerms");
  r.DueDate = xrNormalizeDate(pfadText(terms, {P{NsRam, "DueDateDateTime"}, P{NsUdt, "DateTimeString"}}), "ram:DueDateDateTime");
  if (terms) r.Skonto = parseSkontoCII(terms, r.InvoiceDate);

  r.VendorName = seller.kind(NsRam, "Name").text();
  if (r.VendorName.empty())
    r.VendorName = pfadText(seller, {P{NsRam, "SpecifiedLegalOrganization"}, P{NsRam, "TradingBusinessName"}});
  auto regs = seller.alle(NsRam, "SpecifiedTaxRegistration");
  // First pass: the first registration marked "VA" gives the VAT id. The next loop runs only if
  // this leaves the id empty.
  for (const El& g : regs) {
    El id = g.kind(NsRam, "ID");
    if (id.attr("schemeID") == "VA") {
      r.VendorVatID = id.text();
      break;
    }
  }
  // A registration without scheme may stand for the VAT id; the tax number
  // (scheme "FC", BT-32) never does.
  if (r.VendorVatID.empty())
    for (const El& g : regs)
      if (El id = g.kind(NsRam, "ID"); toUpper(trim(id.attr("schemeID"))) != "FC" && !trim(id.text()).empty()) {
        r.VendorVatID = id.text();
        break;
      }
  // Runs once the main id is settled, since the comparison with it is what keeps that id out of
  // the list of further ones.
  for (const El& g : regs) {
    El id = g.kind(NsRam, "ID");
    std::string v = trim(id.text());
    if (id.attr("schemeID") == "VA" && !v.empty() && !gleicheUStID(v, r.VendorVatID)) r.VendorWeitereUStIDs.push_back(v);
  }
  for (const El& g : regs) {
    El id = g.kind(NsRam, "ID");
    if (toUpper(id.attr("schemeID")) == "FC") {
      r.VendorTaxNumber = trim(id.text());
      break;
    }
  }
  El adr = seller.kind(NsRam, "PostalTradeAddress");
  r.VendorStreet = trim(trim(adr.kind(NsRam, "LineOne").text()) + " " + trim(adr.kind(NsRam, "LineTwo").text()));
  r.VendorZip = trim(adr.kind(NsRam, "PostcodeCode").text());
  r.VendorCity = trim(adr.kind(NsRam, "CityName").text());
  r.VendorRegion = trim(adr.kind(NsRam, "CountrySubDivisionName").text());
  r.VendorCountry = trim(adr.kind(NsRam, "CountryID").text());
  El kontakt = seller.kind(NsRam, "DefinedTradeContact");
  r.VendorEmail = trim(pfadText(kontakt, {P{NsRam, "EmailURIUniversalCommunication"}, P{NsRam, "URIID"}}));
  r.VendorPhone = trim(pfadText(kontakt, {P{NsRam, "TelephoneUniversalCommunication"}, P{NsRam, "CompleteNumber"}}));
  r.VendorContactPerson = trim(kontakt.kind(NsRam, "PersonName").text());
  r.VendorLegalInfo = trim(seller.kind(NsRam, "Description").text());
  r.VendorPartyIdentifier = trim(seller.kind(NsRam, "ID").text());
  El lo = seller.kind(NsRam, "SpecifiedLegalOrganization");
  r.VendorTradeName = trim(lo.kind(NsRam, "TradingBusinessName").text());
  r.VendorRegisterNumber = trim(lo.kind(NsRam, "ID").text());
  // The element itself is kept, not only its text, because the scheme is an attribute of it.
  El uri = pfad(seller, {P{NsRam, "URIUniversalCommunication"}, P{NsRam, "URIID"}});
  r.VendorElectronicAddress = trim(uri.text());
  r.VendorElectronicScheme = trim(uri.attr("schemeID"));
  // With several payment means each later one overwrites only the parts it contains, so an IBAN
  // from an earlier one survives a later one without an account.
  for (const El& m : st.alle(NsRam, "SpecifiedTradeSettlementPaymentMeans")) {
    if (El c = m.kind(NsRam, "TypeCode")) r.PaymentMeansCode = trim(c.text());
    if (El x = pfad(m, {P{NsRam, "PayeePartyCreditorFinancialAccount"}, P{NsRam, "IBANID"}})) r.VendorIBAN = x.text();
    if (El x = pfad(m, {P{NsRam, "PayeeSpecifiedCreditorFinancialInstitution"}, P{NsRam, "BICID"}}))
      r.VendorBIC = x.text();
  }
  r.PaymentMethod = ZahlungsweiseAusZahlungsmittelcode(r.PaymentMeansCode);
  r.LineTotal = betragVon(sums.kind(NsRam, "LineTotalAmount"));
  r.TotalNet = betragVon(sums.kind(NsRam, "TaxBasisTotalAmount"));
  r.TotalGross = betragVon(sums.kind(NsRam, "GrandTotalAmount"));
  r.DocumentDiscount = betragVon(sums.kind(NsRam, "AllowanceTotalAmount"));
  r.PrepaidAmount = betragVon(sums.kind(NsRam, "TotalPrepaidAmount"));
  r.RoundingAmount = betragVon(sums.kind(NsRam, "RoundingAmount"));
  if (El due = sums.kind(NsRam, "DuePayableAmount")) r.DuePayable = betragVon(due);
  std::vector<std::pair<std::string, double>> euroSteuer;
  // The total may occur once per currency. All are collected for wechselkurs; the invoice's own
  // tax is added up from the tax groups below.
  for (const El& t : sums.alle(NsRam, "TaxTotalAmount")) euroSteuer.emplace_back(trim(t.attr("currencyID")), betragVon(t));
  for (const El& t : st.alle(NsRam, "ApplicableTradeTax")) {
    ParsedTax x;
    x.Rate = zahlVon(t.kind(NsRam, "RateApplicablePercent"));
    x.Category = t.kind(NsRam, "CategoryCode").text();
    if (x.Category.empty()) x.Category = "S";
    x.Net = betragVon(t.kind(NsRam, "BasisAmount"));
    x.Tax = betragVon(t.kind(NsRam, "CalculatedAmount"));
    r.Taxes.push_back(x);
  }
  int pos = 0;
  for (const El& l : tx.alle(NsRam, "IncludedSupplyChainTradeLineItem")) {
    ParsedIncomingItem it;
    it.Position = ++pos;
    El prod = l.kind(NsRam, "SpecifiedTradeProduct");
    it.Description = beschreibung(prod.kind(NsRam, "Name").text(), prod.kind(NsRam, "Description").text());
    it.Quantity = zahlVon(pfad(l, {P{NsRam, "SpecifiedLineTradeDelivery"}, P{NsRam, "BilledQuantity"}}));
    // Unlike in parseUBL, a missing or zero quantity becomes 1 here.
    if (it.Quantity == 0) it.Quantity = 1;
    // Read with zahlVon, so prices below half a cent are accepted.
    it.UnitPriceNet = zahlVon(pfad(l, {P{NsRam, "SpecifiedLineTradeAgreement"}, P{NsRam, "NetPriceProductTradePrice"},
                                       P{NsRam, "ChargeAmount"}}));
    El ls = l.kind(NsRam, "SpecifiedLineTradeSettlement");
    it.TaxRate = zahlVon(pfad(ls, {P{NsRam, "ApplicableTradeTax"}, P{NsRam, "RateApplicablePercent"}}));
    it.LineNet = betragVon(pfad(ls, {P{NsRam, "SpecifiedTradeSettlementLineMonetarySummation"}, P{NsRam, "LineTotalAmount"}}));
    it.LineTax = money::RoundN(it.LineNet * it.TaxRate / 100, 2);
    r.Items.push_back(it);
  }
  // As in parseUBL, the sum must be ready before wechselkurs uses it.
  for (const auto& t : r.Taxes) r.TotalTax += t.Tax;
  El ex = st.kind(NsRam, "TaxApplicableTradeCurrencyExchange");
  wechselkurs(r, ex.kind(NsRam, "SourceCurrencyCode").text(), ex.kind(NsRam, "TargetCurrencyCode").text(),
              zahlVon(ex.kind(NsRam, "ConversionRate")), bool(ex), st.kind(NsRam, "TaxCurrencyCode").text(), euroSteuer);
  // The CII root has the same name for invoices and credit notes, so the type code alone decides.
  r.IsCreditNote = gutschriftCodes().count(r.DocumentTypeCode) > 0;
  return r;
}

// The declared encoding must be UTF-8 (or absent).
void kodierungPruefen(const std::string& xml) {
  // Looks for the XML declaration at the very start; the caller passes only the first 512 bytes of
  // the text to the search. The check is needed because the document is then loaded as UTF-8
  // whatever it declares, and umlauts in another encoding would be misread.
  static const RE2 decl(R"(^\s*<\?xml[^>]*?encoding\s*=\s*["']([^"']*)["'])");
  std::string enc;
  if (RE2::PartialMatch(xml.substr(0, 512), decl, &enc)) {
    std::string e = toLower(enc);
    if (e != "utf-8" && e != "utf8") throw XmlFehler("Zeichenkodierung " + quote(enc) + " wird nicht unterstützt");
  }
}

// Every text of the read invoice through the check of form text, so that
// nothing kept from it later fails to print: bytes that are no UTF-8
// refuse the file (naming the field), noncharacters and control
// characters go.
void texteGeprueft(ParsedIncomingInvoice& r) {
  using P = ParsedIncomingInvoice;
  // Pairs the label for the error message with the member to check. A text member added to the
  // invoice structure is checked only if it gets a row here.
  static const std::pair<const char*, std::string P::*> felder[] = {
      {"Format", &P::Format},
      {"Rechnungsnummer", &P::InvoiceNumber},
      {"Rechnungsdatum", &P::InvoiceDate},
      {"Leistungsdatum", &P::ServiceDate},
      {"Leistungszeitraum von", &P::ServicePeriodStart},
      {"Leistungszeitraum bis", &P::ServicePeriodEnd},
      {"Lieferdatum", &P::DeliveryDate},
      {"Fälligkeit", &P::DueDate},
      {"Währung", &P::Currency},
      {"Lieferant", &P::VendorName},
      {"USt-IdNr.", &P::VendorVatID},
      {"IBAN", &P::VendorIBAN},
      {"BIC", &P::VendorBIC},
      {"Zahlungsmittel", &P::PaymentMeansCode},
      {"Zahlungsart", &P::PaymentMethod},
      {"Straße", &P::VendorStreet},
      {"PLZ", &P::VendorZip},
      {"Ort", &P::VendorCity},
      {"Land", &P::VendorCountry},
      {"E-Mail", &P::VendorEmail},
      {"Telefon", &P::VendorPhone},
      {"Steuernummer", &P::VendorTaxNumber},
      {"Kontoinhaber", &P::VendorAccountHolder},
      {"Ansprechpartner", &P::VendorContactPerson},
      {"Rechtliche Angaben", &P::VendorLegalInfo},
      {"Handelsname", &P::VendorTradeName},
      {"Kennung des Lieferanten", &P::VendorPartyIdentifier},
      {"Registernummer", &P::VendorRegisterNumber},
      {"Elektronische Adresse", &P::VendorElectronicAddress},
      {"Schema der elektronischen Adresse", &P::VendorElectronicScheme},
      {"Region", &P::VendorRegion},
      {"Referenz", &P::Reference},
      {"Kursquelle", &P::ExchangeRateSource},
      {"Dokumentart", &P::DocumentTypeCode},
      {"Vorausgegangene Rechnung", &P::PrecedingInvoiceNumber},
      {"Datum der vorausgegangenen Rechnung", &P::PrecedingInvoiceDate},
  };
  // eingabeText gives no value for bytes that are not UTF-8; otherwise its cleaned text replaces
  // the original in place.
  auto pruefen = [](std::string& text, const std::string& wo) {
    auto t = eingabeText(text);
    if (!t) throw XmlFehler(wo + " enthält Zeichen, die kein gültiges UTF-8 sind");
    text = std::move(*t);
  };
  for (const auto& [feld, m] : felder) pruefen(r.*m, std::string("Feld „") + feld + "“");
  for (auto& u : r.VendorWeitereUStIDs) pruefen(u, "Feld „Weitere USt-IdNr.“");
  if (r.Skonto) pruefen(r.Skonto->Date, "Feld „Skontodatum“");
  for (auto& t : r.Taxes) pruefen(t.Category, "Feld „Steuerkategorie“");
  for (auto& it : r.Items)
    pruefen(it.Description, "Position " + std::to_string(it.Position) + ", Feld „Beschreibung“");
}

}  // namespace

// Blanks around the code are ignored, so " 58 " gives "bank_transfer". An unlisted or missing code
// gives "", leaving the payment method open.
std::string ZahlungsweiseAusZahlungsmittelcode(const std::string& code) {
  std::string c = trim(code);
  if (c == "10") return "cash";
  if (c == "30" || c == "31" || c == "42" || c == "58") return "bank_transfer";
  if (c == "49" || c == "59") return "direct_debit";
  if (c == "97") return "credit";
  return "";
}

// Returns a date as YYYY-MM-DD, or "" for empty input, so an absent date is no error. The compact
// form is rewritten first: "20260315" becomes "2026-03-15". Anything fmtde::fremdDatum refuses
// throws, naming the given field.
std::string xrNormalizeDate(const std::string& roh, const std::string& feld) {
  std::string s = trim(roh);
  if (s.empty()) return "";
  if (s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    s = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2);
  // xs:date may carry a zone ("2026-03-15Z", "2026-03-15+01:00"); it names
  // the same day.
  static const RE2 zone(R"((\d{4}-\d{2}-\d{2})(Z|[+-]\d{2}:\d{2}))");
  // Only the full form of date plus zone is shortened; anything else reaches the check below
  // unchanged.
  std::string tag;
  if (RE2::FullMatch(s, zone, &tag)) s = tag;
  try {
    return fmtde::fremdDatum(s, feld);
  } catch (const Invalid& e) {
    throw XmlFehler(e.what());
  }
}

// Adds calendar days to an ISO date: 2024-02-20 plus 10 gives 2024-03-01, as 2024 is a leap year.
// Input not shaped like dddd-dd-dd gives "" instead of an error.
std::string addDaysISO(const std::string& iso, int anzahl) {
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return "";
  int y = 0, m = 0, d = 0;
  // The positions left out, 4 and 7, hold the dashes. With digits ensured everywhere else,
  // std::stoi below cannot throw.
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (iso[size_t(i)] < '0' || iso[size_t(i)] > '9') return "";
  y = std::stoi(iso.substr(0, 4));
  m = std::stoi(iso.substr(5, 2));
  d = std::stoi(iso.substr(8, 2));
  using namespace std::chrono;
  // Like a calendar that normalises: day 32 of January is 1 February.
  sys_days t = sys_days(year(y) / month(unsigned(m)) / day(1)) + std::chrono::days(d - 1 + anzahl);
  year_month_day ymd(t);
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return b;
}

// Reads a cash discount from a note, first in the fixed #SKONTO# notation, then from free wording.
// Gives nothing unless the note mentions "skonto" or "discount", so that a plain payment term such
// as "14 Tage netto" is not taken for one.
std::optional<ParsedSkonto> parseSkontoTerms(const std::string& note, const std::string& invoiceDate) {
  std::string n = trim(note);
  if (n.empty()) return std::nullopt;
  std::string lower = toLower(n);
  if (lower.find("skonto") == std::string::npos && lower.find("discount") == std::string::npos) return std::nullopt;
  // Example: "#SKONTO#TAGE=14#PROZENT=2.25#" gives 14 days and 2.25 %, and with the invoice date
  // 2024-03-01 the deadline 2024-03-15. The digit limits also keep std::stoi within range.
  static const RE2 grammatik(R"((?i)#SKONTO#TAGE=(\d{1,3})#PROZENT=(\d{1,2}(?:\.\d{1,2})?)#)");
  std::string tageS, pctS;
  if (RE2::PartialMatch(n, grammatik, &tageS, &pctS)) {
    int tage = std::stoi(tageS);
    double pct = std::stod(pctS);
    // With 0 days or 0 percent the fixed notation is not used and the free wording below is tried.
    if (tage > 0 && pct > 0) {
      ParsedSkonto s;
      s.Pct = pct;
      s.Days = tage;
      s.Date = invoiceDate.empty() ? "" : addDaysISO(invoiceDate, tage);
      return s;
    }
  }
  static const RE2 prozent(R"((\d{1,2}(?:[.,]\d{1,2})?)\s*%)");
  static const RE2 tageRe(R"((?i)(\d{1,3})\s*(?:Tag|Tagen|Tage|days?))");
  static const RE2 datum(R"((\d{1,2})\.(\d{1,2})\.(\d{4}))");
  double pct = 0;
  std::string p;
  if (RE2::PartialMatch(n, prozent, &p)) {
    // std::stod is given a point as decimal separator: "2,5 %" becomes 2.5.
    std::replace(p.begin(), p.end(), ',', '.');
    pct = std::stod(p);
  }
  int tage = 0;
  std::string t;
  if (RE2::PartialMatch(n, tageRe, &t)) tage = std::stoi(t);
  std::vector<std::string> daten;
  re2::StringPiece rest(n);
  std::string dd, mm, yy;
  // Collects every German date in the note as year-month-day with leading zeros, "1.3.2024" as
  // "2024-03-01". In this form sorting as text is sorting by time, so the first entry is the
  // earliest date, which is the one used.
  while (RE2::FindAndConsume(&rest, datum, &dd, &mm, &yy)) {
    char b[16];
    std::snprintf(b, sizeof b, "%s-%02d-%02d", yy.c_str(), std::stoi(mm), std::stoi(dd));
    daten.push_back(b);
  }
  std::sort(daten.begin(), daten.end());
  std::string explizit = daten.empty() ? "" : daten.front();
  // Without a percentage there is no discount, whatever days or dates the note names.
  if (pct == 0) return std::nullopt;
  ParsedSkonto s;
  s.Pct = pct;
  if (tage > 0) {
    s.Days = tage;
    // A date written in the note goes before one calculated from the days. With neither a written
    // date nor an invoice date, the days stand alone and the date is empty.
    s.Date = !explizit.empty() ? explizit : (invoiceDate.empty() ? "" : addDaysISO(invoiceDate, tage));
    return s;
  }
  // A percentage with neither days nor a date has no deadline and is dropped.
  if (explizit.empty()) return std::nullopt;
  s.Date = explizit;
  return s;
}

ParsedIncomingInvoice ParseXRechnungXML(const std::string& xml) {
  // Element names are case-sensitive: an openTRANS <INVOICE> is no UBL.
  static const RE2 ubl1(R"(<(\w+:)?Invoice\b)");
  static const RE2 ubl2(R"(<(\w+:)?CreditNote\b)");
  static const RE2 cii(R"(<(\w+:)?CrossIndustryInvoice\b)");
  // Decides the format on the raw text before parsing. The word boundary keeps "<cac:InvoiceLine"
  // from counting as an Invoice element. An unknown format throws outside the try block, so its
  // message goes without the parsing prefix.
  bool istUBL = RE2::PartialMatch(xml, ubl1) || RE2::PartialMatch(xml, ubl2);
  if (!istUBL && !RE2::PartialMatch(xml, cii))
    throw Error("Unbekanntes XML-Format – weder UBL (Invoice/CreditNote) noch CII Root-Element gefunden");
  try {
    kodierungPruefen(xml);
    pugi::xml_document doc;
    // The document type is parsed only to refuse it: no DTD, hence no entity
    // of the document's own, is ever read.
    auto res = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!res) throw XmlFehler(std::string(res.description()) + " bei Byte " + std::to_string(res.offset));
    for (auto c : doc.children())
      if (c.type() == pugi::node_doctype) throw XmlFehler("Dokumenttyp-Deklarationen (DTD) sind nicht erlaubt");
    pugi::xml_node rootNode = doc.document_element();
    // There is no parent list, so the declarations on the root element itself start the chain.
    El root(rootNode, nullptr);
    ParsedIncomingInvoice r = istUBL ? parseUBL(root) : parseCII(root);
    // The order matters: the discount is derived while the sums are still positive, and only then
    // do credit notes change sign, which turns that discount as well. The text check comes last,
    // when all texts are filled.
    applyDocumentDiscountFallback(r);
    gutschriftVorzeichen(r);
    texteGeprueft(r);
    return r;
  } catch (const XmlFehler& e) {
    // The original exception is passed along as the cause. Errors of other types leave the
    // function unchanged.
    throw Error(std::string("XML-Parsing fehlgeschlagen: ") + e.what(), std::current_exception());
  }
}

}  // namespace kh::betriebe
