// The reader of openTRANS invoices, quotations and dispatch notifications.
#include <charconv>

#include "common/strings.h"
#include "xrviewer/i18n/i18n.h"
#include "xrviewer/parse/internal.h"

namespace kh::xrviewer::parse {

namespace {

using model::Dec;
using model::Document;
using model::Line;
using xmlx::All;
using xmlx::Child;

const Dec& hundred() {
  // Built on the first call, not at program start, so it does not depend on the order in which
  // static objects of other source files are initialised.
  static const Dec h = model::MustDec("100");
  return h;
}

// "Start – End", one date when both are the same day, else whichever exists.
std::string periodText(const model::Date& start, const model::Date& end) {
  std::string s = start.FormatDE();
  std::string e = end.FormatDE();
  // The days are compared as formatted text, so a delivery window that starts and ends on the same
  // day shows one date instead of a range.
  if (start.IsSet() && end.IsSet() && s != e) return s + " \u2013 " + e;
  if (start.IsSet()) return s;
  return e;
}

std::string taxCategoryOT(std::string_view word) {
  // Only the comparison uses the lower-case form. A word that matches nothing is returned as
  // written, so a category that is already a code such as "S" passes through, and an empty one
  // stays empty for otTotals to fill.
  std::string w = kh::toLower(word);
  if (w == "standard_rate" || w == "reduced_rate") return "S";
  if (w == "zero_rate") return "Z";
  if (w == "exempt" || w == "exemption") return "E";
  if (w == "reverse_charge") return "AE";
  if (w == "intra_community") return "K";
  if (w == "export" || w == "outside_scope") return "G";
  return std::string(word);
}

std::string allowanceType(const std::string& t) {
  // Matches exact lower-case words; any other type is shown as it stands. otItem uses the result
  // only when the allowance has no name of its own.
  if (t == "rebate" || t == "discount") return "Rabatt";
  if (t == "freight" || t == "shipping") return "Fracht";
  if (t == "packing") return "Verpackung";
  if (t == "insurance") return "Versicherung";
  if (t == "small_order_fee") return "Mindermengenzuschlag";
  return t;
}

// A factor (0.19) as a percentage (19) without trailing zeros.
Dec percentOf(const Dec& factor) {
  // An unset factor stays unset instead of becoming 0, because otTotals calculates tax only for a
  // group whose rate is set. The trimming matters too: 0.19 and 0.190 both become 19 and so fall
  // into the same tax group.
  if (!factor.IsSet()) return {};
  return factor.Mul(hundred()).Trimmed();
}

// The whole number at the start of a text (blanks skipped, optional sign).
int leadingNumber(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  bool minus = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    minus = s[0] == '-';
    s.remove_prefix(1);
  }
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // "14 Tage" gives 14. Text without a leading number, and a number too large for int, both give
  // 0.
  if (ec != std::errc() || p == s.data()) return 0;
  return minus ? -v : v;
}

// Reads one PARTY into the model. Values read without being stored, such as FAX and URL, are read
// only so that collectExtras does not list them. A null party gives an empty Party.
model::Party otParty(mapper& m, Node* party) {
  model::Party p;
  if (!party) return p;
  for (Node* id : All(party, "PARTY_ID")) {
    std::string t = m.str(id, "");
    if (!t.empty()) p.IDs.push_back(t);
  }
  Node* a = Child(party, "ADDRESS");
  p.Name = joinNonEmpty(" ", {m.str(a, "NAME"), m.str(a, "NAME2"), m.str(a, "NAME3")});
  auto line = [&](std::string t) {
    if (!t.empty()) p.Address.Lines.push_back(std::move(t));
  };
  line(m.str(a, "DEPARTMENT"));
  line(m.str(a, "STREET"));
  std::string box = m.str(a, "BOXNO");
  if (!box.empty()) line("Postfach " + box);
  line(m.str(a, "ADDRESS_REMARKS"));
  p.Address.Zip = m.str(a, "ZIP");
  p.Address.City = m.str(a, "CITY");
  p.Address.Subdivision = m.str(a, "STATE");
  p.Address.Country = firstNonEmpty({m.str(a, "COUNTRY_CODED"), m.str(a, "COUNTRY")});
  m.str(a, "COUNTRY");
  p.VATID = m.str(a, "VAT_ID");
  p.TaxNumber = m.str(a, "TAX_NUMBER");
  p.Contact.Phone = m.str(a, "PHONE");
  p.Contact.Email = firstNonEmpty({m.str(a, "EMAIL"), m.str(a, "EMAILS/EMAIL")});
  m.str(a, "FAX");
  m.str(a, "URL");
  if (Node* c = Child(a, "CONTACT_DETAILS")) {
    p.Contact.Name = joinNonEmpty(" ", {m.str(c, "ACADEMIC_TITLE"), m.str(c, "TITLE"), m.str(c, "FIRST_NAME"),
                                        m.str(c, "CONTACT_NAME")});
    std::string phone = m.str(c, "PHONE");
    if (!phone.empty()) p.Contact.Phone = phone;
    // Runs after the address-level phone and e-mail were stored. The contact person's own data
    // wins, and the address e-mail already in p.Contact.Email is the last choice; phone works the
    // same way through the check above.
    p.Contact.Email = firstNonEmpty({m.str(c, "EMAILS/EMAIL"), m.str(c, "EMAIL"), p.Contact.Email});
    m.str(c, "CONTACT_ID");
    m.str(c, "FAX");
  }
  return p;
}

// Builds one attachment per MIME element, for the header (empty lineID) as well as for single
// items. An element without embedded data still gives an attachment that carries its name, type
// and description.
std::vector<model::Attachment> otMime(mapper& m, Node* info, const std::string& lineID) {
  std::vector<model::Attachment> out;
  for (Node* mime : All(info, "MIME")) {
    model::Attachment a;
    a.Source = "MIME_INFO";
    a.MimeType = m.str(mime, "MIME_TYPE");
    a.Filename = m.str(mime, "MIME_SOURCE");
    a.Description = firstNonEmpty({m.str(mime, "MIME_DESCR"), m.str(mime, "MIME_ALT")});
    m.str(mime, "MIME_ALT");
    m.str(mime, "MIME_PURPOSE");
    m.str(mime, "MIME_ORDER");
    m.str(mime, "FILE_HASH_VALUE");
    if (Node* data = xmlx::Find(mime, "MIME_EMBEDDED/MIME_DATA")) {
      std::string ct = xmlx::AttrValue(data, "contentType");
      // The contentType attribute sits on the data itself and takes precedence over the MIME_TYPE
      // element read above.
      if (!ct.empty()) a.MimeType = ct;
      auto [bytes, ok] = decodeBase64Lenient(xmlx::RawText(data));
      if (ok) {
        // Data is filled only when the whole text decoded. The partial bytes that
        // decodeBase64Lenient returns after a fault are dropped here, and the attachment stays in
        // the list without content, next to a warning.
        a.Data = std::move(bytes);
      } else {
        m.find(model::SevWarning, "LSPT-ATT", i18n::T("Eingebetteter Anhang ist nicht korrekt Base64-kodiert."), data);
      }
    }
    std::string lower = kh::toLower(a.Filename);
    // A MIME_SOURCE that is a web address moves to URI, and Filename is emptied so the address is
    // not taken for a file name. The test runs on a lower-case copy, so the address itself keeps
    // its spelling.
    if (lower.starts_with("http://") || lower.starts_with("https://")) {
      a.URI = a.Filename;
      a.Filename.clear();
    }
    if (!lineID.empty()) a.LineIDs = {lineID};
    out.push_back(std::move(a));
  }
  return out;
}

// Does nothing once an IBAN is known, which lets otPayment call it for several accounts in turn:
// the first account that supplies a number wins, and later ones change neither the BIC nor the
// holder.
void accountFill(mapper& m, Node* acc, model::Payment& pay) {
  if (!acc || !pay.IBAN.empty()) return;
  for (Node* ba : All(acc, "BANK_ACCOUNT")) {
    std::string t = m.str(ba, "");
    // The first number is taken whatever its type, and a later one marked "iban" replaces it. With
    // a "standard" account followed by an "iban" one, the second is stored; in the reverse order
    // the first one stays.
    if (kh::toLower(xmlx::AttrValue(ba, "type")) == "iban" || pay.IBAN.empty()) pay.IBAN = t;
  }
  for (Node* bc : All(acc, "BANK_CODE")) {
    std::string t = m.str(bc, "");
    // Unlike the account number, a bank code of another type is not used as a fallback; it is read
    // and left out.
    if (kh::toLower(xmlx::AttrValue(bc, "type")) == "bic") pay.BIC = t;
  }
  pay.AccountName = m.str(acc, "HOLDER");
  pay.BankName = m.str(acc, "BANK_NAME");
  m.str(acc, "BANK_COUNTRY");
}

// Fills doc.Payment from PAYMENT first and from the party accounts second. The order decides which
// account is shown, because accountFill keeps the first number it finds.
void otPayment(mapper& m, Node* info, Document& doc) {
  model::Payment& pay = doc.Payment;
  if (Node* p = Child(info, "PAYMENT")) {
    // Only one means is recorded. If several of these elements are present, the order of the
    // checks decides, so ACCOUNT comes before DEBIT, and the elements of the branches not taken
    // remain unread.
    if (Node* acc = Child(p, "ACCOUNT")) {
      pay.MeansCode = "58";
      accountFill(m, acc, pay);
    } else if (Node* debit = Child(p, "DEBIT")) {
      pay.MeansCode = "59";
      xmlx::MarkUsed(debit);
    } else if (Node* card = Child(p, "CARD")) {
      pay.MeansCode = "54";
      pay.CardInfo = joinNonEmpty(", ", {m.str(card, "CARD_NUM"), m.str(card, "CARD_HOLDER_NAME")});
      m.str(card, "CARD_EXPIRATION_DATE");
    } else if (Node* cash = Child(p, "CASH")) {
      pay.MeansCode = "10";
      xmlx::MarkUsed(cash);
    } else if (Node* check = Child(p, "CHECK")) {
      pay.MeansCode = "20";
      xmlx::MarkUsed(check);
    }
    std::vector<std::string> lines;
    for (Node* terms : All(p, "PAYMENT_TERMS")) {
      for (Node* t : All(terms, "PAYMENT_TERM")) lines.push_back(m.str(t, ""));
      for (Node* tfp : All(terms, "TIME_FOR_PAYMENT")) {
        std::string days = m.str(tfp, "DAYS");
        model::Date date = m.date(tfp, "PAYMENT_DATE", "");
        Dec factor = m.dec(tfp, "DISCOUNT_FACTOR", "");
        // Each TIME_FOR_PAYMENT becomes one thing: with a factor other than zero a cash discount,
        // else a sentence with the days, else one with the date. DAYS "30" without a factor gives
        // "Zahlbar innerhalb von 30 Tagen netto.", even if a date is given too.
        if (factor.IsSet() && factor.Sign() != 0) {
          model::Skonto s;
          s.Days = leadingNumber(days);
          s.Percent = factor;
          pay.Skonto.push_back(std::move(s));
        } else if (!days.empty()) {
          lines.push_back("Zahlbar innerhalb von " + days + " Tagen netto.");
        } else if (date.IsSet()) {
          lines.push_back("Zahlbar bis " + date.FormatDE() + ".");
          // The due date is set only when neither a discount nor days are given; with several such
          // entries the last one stays.
          doc.DueDate = date;
        }
      }
      m.date(terms, "VALUE_DATE", "");
    }
    pay.TermsText = kh::join(lines, "\n");
  }
  for (Node* party : All(Child(info, "PARTIES"), "PARTY")) {
    std::string role = kh::toLower(m.str(party, "PARTY_ROLE"));
    Node* acc = Child(party, "ACCOUNT");
    if (!acc) continue;
    // Only accounts on the seller's side can receive the payment. Accounts of other parties are
    // marked used below without being shown.
    if (role == "supplier" || role == "invoice_issuer") accountFill(m, acc, pay);
    xmlx::MarkUsed(acc);
  }
}

// Turns one item element into a Line. Attachments go straight into doc, since they are kept per
// document; the Line itself is returned, and the caller appends it to doc.Lines.
Line otItem(mapper& m, Node* item, Document& doc) {
  Line l;
  l.ID = m.str(item, "LINE_ITEM_ID");
  Node* pid = Child(item, "PRODUCT_ID");
  l.SellerItemID = m.str(pid, "SUPPLIER_PID");
  l.BuyerItemID = m.str(pid, "BUYER_PID");
  for (Node* ip : All(pid, "INTERNATIONAL_PID")) {
    // The first number that gives a text is kept. Further ones are read only to keep them out of
    // the extras.
    if (!l.StandardItemID.empty()) {
      m.str(ip, "");
      continue;
    }
    std::string text = m.str(ip, "");
    std::string type = xmlx::AttrValue(ip, "type");
    std::string lower = kh::toLower(type);
    // "gtin" and "ean" share one label, so type "ean" gives "4012345678901 (GTIN)". Another type
    // is shown as written, and a missing type adds nothing.
    std::string suffix = (lower == "gtin" || lower == "ean") ? "(GTIN)" : (type.empty() ? "" : "(" + type + ")");
    l.StandardItemID = joinNonEmpty(" ", {text, suffix});
  }
  l.Name = m.str(pid, "DESCRIPTION_SHORT");
  l.Description = m.str(pid, "DESCRIPTION_LONG");
  std::string lot = m.str(pid, "LOT_NUMBER");
  if (!lot.empty()) l.Lots.push_back(lot);
  for (Node* sn : All(pid, "SERIAL_NUMBER")) l.Serials.push_back(m.str(sn, ""));
  Node* manu = Child(pid, "MANUFACTURER_INFO");
  addRef(l.Attributes, "Hersteller",
         joinNonEmpty(", ", {m.str(manu, "MANUFACTURER_NAME"), m.str(manu, "MANUFACTURER_PID")}), "");
  m.str(manu, "MANUFACTURER_IDREF");
  m.str(pid, "SUPPLIER_IDREF");
  m.str(pid, "PRODUCT_TYPE");
  for (Node* f : All(Child(item, "PRODUCT_FEATURES"), "FEATURE")) {
    std::vector<std::string> values;
    for (Node* v : All(f, "FVALUE")) values.push_back(m.str(v, ""));
    // Empty values still take their place in the joined text.
    std::string joined;
    // Plain joining instead of joinNonEmpty: the values "rot", "" and "blau" give "rot, , blau",
    // so the position of each value stays visible.
    for (size_t i = 0; i < values.size(); ++i) joined += (i ? ", " : "") + values[i];
    std::string value = joinNonEmpty(" \u2013 ", {joinNonEmpty(" ", {joined, m.str(f, "FUNIT")}),
                                                  m.str(f, "FVALUE_DETAILS")});
    std::string name = m.str(f, "FNAME");
    m.str(f, "FDESCR");
    addRef(l.Attributes, name, value, "");
  }
  for (Node* c : All(Child(item, "PRODUCT_COMPONENTS"), "PRODUCT_COMPONENT")) {
    std::string qty = m.dec(c, "QUANTITY", "").FormatDE(-1);
    std::string unit = m.str(c, "ORDER_UNIT");
    Node* cpid = Child(c, "PRODUCT_ID");
    std::string desc = m.str(cpid, "DESCRIPTION_SHORT");
    std::string sp = m.str(cpid, "SUPPLIER_PID");
    // Empty parts drop out, and the supplier number gets its brackets only when there is one, for
    // example "2 C62 × Schraube (S-1)".
    addRef(l.Attributes, "Bestandteil", joinNonEmpty(" ", {qty, unit, "\u00D7", desc, sp.empty() ? "" : "(" + sp + ")"}),
           "");
    xmlx::MarkUsed(cpid);
  }
  l.Quantity = m.dec(item, "QUANTITY", "");
  l.Unit = m.str(item, "ORDER_UNIT");
  if (Node* ppf = Child(item, "PRODUCT_PRICE_FIX")) {
    l.Price = m.dec(ppf, "PRICE_AMOUNT", "");
    l.PriceBaseQty = m.dec(ppf, "PRICE_QUANTITY", "");
    Node* aocs = Child(ppf, "ALLOW_OR_CHARGES_FIX");
    for (Node* aoc : All(aocs, "ALLOW_OR_CHARGE")) {
      model::AllowanceCharge ac;
      // Only the exact type "surcharge" makes a charge; a missing or different type counts as an
      // allowance.
      ac.Charge = xmlx::AttrValue(aoc, "type") == "surcharge";
      ac.Reason = firstNonEmpty({m.str(aoc, "ALLOW_OR_CHARGE_NAME"), allowanceType(m.str(aoc, "ALLOW_OR_CHARGE_TYPE"))});
      ac.Percent = m.dec(aoc, "ALLOW_OR_CHARGE_VALUE/AOC_PERCENTAGE_FACTOR", "");
      ac.Amount = m.dec(aoc, "ALLOW_OR_CHARGE_VALUE/AOC_MONETARY_AMOUNT", "");
      m.str(aoc, "ALLOW_OR_CHARGE_SEQUENCE");
      l.Allowances.push_back(std::move(ac));
    }
    Dec total = m.dec(aocs, "ALLOW_OR_CHARGES_TOTAL_AMOUNT", "");
    // The total can be assigned to an entry only when there is exactly one. With two or more, or
    // when the entry has its own amount, it is read but not stored.
    if (total.IsSet() && l.Allowances.size() == 1 && !l.Allowances[0].Amount.IsSet()) l.Allowances[0].Amount = total;
    Node* tax = Child(ppf, "TAX_DETAILS_FIX");
    // TAX holds a factor, so 0.19 is stored as 19. TaxPercent is a percentage from here on, and
    // otTotals compares and calculates with it in that form.
    l.TaxPercent = percentOf(m.dec(tax, "TAX", ""));
    l.TaxCategory = taxCategoryOT(m.str(tax, "TAX_CATEGORY"));
    m.str(tax, "TAX_TYPE");
    m.dec(tax, "TAX_AMOUNT", "");
    m.str(tax, "EXEMPTION_REASON");
    m.str(ppf, "PRICE_FLAG");
    xmlx::MarkUsed(Child(ppf, "PRICE_BASE_FIX"));
  }
  l.NetAmount = m.dec(item, "PRICE_LINE_AMOUNT", "");
  Node* dd = Child(item, "DELIVERY_DATE");
  model::Date ds = m.date(dd, "DELIVERY_START_DATE", "");
  model::Date de = m.date(dd, "DELIVERY_END_DATE", "");
  addRef(l.References, "Liefertermin", periodText(ds, de), "");
  Node* oref = Child(item, "ORDER_REFERENCE");
  // Gives "4711 / Pos. 3" when both are present; with only one of them the separator is left out
  // as well.
  l.OrderLineRef = joinNonEmpty(" / Pos. ", {m.str(oref, "ORDER_ID"), m.str(oref, "LINE_ITEM_ID")});
  m.date(oref, "ORDER_DATE", "");
  m.str(oref, "ORDER_DESCR");
  Node* dref = Child(item, "DELIVERY_REFERENCE");
  addRef(l.References, "Lieferschein",
         joinNonEmpty(" / Pos. ", {m.str(dref, "DELIVERY_IDREF"), m.str(dref, "LINE_ITEM_ID")}), "");
  m.date(dref, "DELIVERY_DATE", "");
  addRef(l.References, "Lieferantenauftrag", m.str(item, "SUPPLIER_ORDER_REFERENCE/SUPPLIER_ORDER_ID"), "");
  addRef(l.References, "Kundenauftrag", m.str(item, "CUSTOMER_ORDER_REFERENCE/ORDER_ID"), "");
  for (Node* pd : All(Child(item, "PARTIAL_DELIVERY_LIST"), "PARTIAL_DELIVERY")) {
    // Needs l.Unit, which was read further up, because the partial delivery has no unit of its own
    // here. If the quantity or unit is missing, joinNonEmpty trims the blank that is left over.
    std::string qty = m.dec(pd, "QUANTITY", "").FormatDE(-1) + " " + l.Unit;
    std::string when;
    if (Node* pdd = Child(pd, "DELIVERY_DATE")) {
      model::Date s = m.date(pdd, "DELIVERY_START_DATE", "");
      model::Date e = m.date(pdd, "DELIVERY_END_DATE", "");
      when = periodText(s, e);
    }
    addRef(l.References, "Teillieferung", joinNonEmpty(" am ", {qty, when}), "");
  }
  xmlx::MarkUsed(Child(item, "SHIPMENT_PARTIES_REFERENCE"));
  std::string completed = m.str(item, "DELIVERY_COMPLETED");
  // A missing element adds no reference. Any text other than "true", in whatever case, counts as a
  // partial delivery.
  if (!completed.empty()) {
    addRef(l.References, "Lieferung", kh::toLower(completed) == "true" ? "vollständig" : "Teillieferung", "");
  }
  Node* acct = Child(item, "ACCOUNTING_INFO");
  l.AccountingRef =
      joinNonEmpty(" / ", {m.str(acct, "COST_CATEGORY_ID"), m.str(acct, "COST_TYPE"), m.str(acct, "COST_ACCOUNT")});
  Node* logistic = Child(item, "LOGISTIC_DETAILS");
  if (Node* dim = Child(logistic, "PRODUCT_DIMENSIONS")) {
    addRef(l.Attributes, "Gewicht", m.dec(dim, "WEIGHT", "").FormatDE(-1), "");
    addRef(l.Attributes, "Maße (B × T × H)",
           joinNonEmpty(" \u00D7 ", {m.dec(dim, "WIDTH", "").FormatDE(-1), m.dec(dim, "DEPTH", "").FormatDE(-1),
                                      m.dec(dim, "LENGTH", "").FormatDE(-1)}),
           "");
  }
  for (Node* pkg : All(Child(logistic, "PACKAGE_INFO"), "PACKAGE")) {
    std::string code = m.str(pkg, "PACKING_UNIT_CODE");
    std::string descr = m.str(pkg, "PACKAGE_DESCR");
    addRef(l.Attributes, "Verpackung", joinNonEmpty(" ", {descr, code.empty() ? "" : "(" + code + ")"}), "");
    m.str(pkg, "PACKAGE_ID");
  }
  addRef(l.Attributes, "Ursprungsland", m.str(logistic, "COUNTRY_OF_ORIGIN"), "");
  for (Node* r : All(item, "REMARKS")) {
    std::string t = m.str(r, "");
    if (!t.empty()) l.Notes.push_back(t);
  }
  // l.ID ties the attachment to its line and therefore has to be read before this. Without an ID,
  // LineIDs stays empty and the attachment looks like one of the header.
  for (auto& a : otMime(m, Child(item, "MIME_INFO"), l.ID)) doc.Attachments.push_back(std::move(a));
  return l;
}

// Works out the tax breakdown and the totals. Figures in the summary take precedence, and the sums
// over doc.Lines fill the gaps, so every line must have been appended before the call.
void otTotals(mapper& m, Node* summary, Document& doc) {
  struct Group {
    std::string key;
    model::TaxBreakdown row;
  };
  std::vector<Group> groups;
  Dec netSum;
  for (const Line& l : doc.Lines) {
    if (!l.NetAmount.IsSet()) continue;
    netSum = netSum.Add(l.NetAmount);
    // Lines are grouped by the rate alone, as text. This works because percentOf has removed
    // trailing zeros, so equal rates give equal keys.
    std::string key = l.TaxPercent.String();
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
    if (it == groups.end()) {
      Group g;
      g.key = key;
      // The category comes from the first line of the group, with "S" as the default where that
      // line names none.
      g.row.Category = l.TaxCategory.empty() ? "S" : l.TaxCategory;
      g.row.Percent = l.TaxPercent;
      groups.push_back(std::move(g));
      it = groups.end() - 1;
    }
    it->row.Taxable = it->row.Taxable.Add(l.NetAmount);
  }
  Dec net = m.dec(summary, "NET_VALUE_GOODS", "");
  // The stated net value wins even if it differs from the sum of the lines; no finding is raised
  // for a difference.
  if (!net.IsSet()) net = netSum;
  doc.Totals.LineTotal = net;
  Dec taxTotal;
  if (Node* tt = Child(summary, "TOTAL_TAX")) {
    for (Node* tdf : All(tt, "TAX_DETAILS_FIX")) {
      model::TaxBreakdown row;
      row.Percent = percentOf(m.dec(tdf, "TAX", ""));
      row.Category = taxCategoryOT(m.str(tdf, "TAX_CATEGORY"));
      row.Tax = m.dec(tdf, "TAX_AMOUNT", "");
      m.str(tdf, "TAX_TYPE");
      std::string key = row.Percent.String();
      // The taxable amount is taken from the lines with the same rate. If no line has that rate,
      // Taxable stays unset while the stated tax is still shown.
      for (const Group& g : groups) {
        if (g.key == key) {
          row.Taxable = g.row.Taxable;
          break;
        }
      }
      taxTotal = taxTotal.Add(row.Tax);
      doc.Taxes.push_back(std::move(row));
    }
  } else {
    for (Group& g : groups) {
      // Without TOTAL_TAX the tax is calculated per group, not per line, so rounding happens once
      // per rate: 250.00 at 19 percent is 250.00 × 19 / 100 = 47.50. A group without a rate gets
      // no tax amount.
      if (g.row.Percent.IsSet()) g.row.Tax = g.row.Taxable.Mul(g.row.Percent).DivRound(hundred(), 2);
      taxTotal = taxTotal.Add(g.row.Tax);
      doc.Taxes.push_back(std::move(g.row));
    }
  }
  doc.Totals.TaxTotal = taxTotal;
  doc.Totals.TaxExclusive = net;
  Dec total = m.dec(summary, "TOTAL_AMOUNT", "");
  // Only a missing total is calculated, as net plus tax: 250.00 + 47.50 = 297.50. The same figure
  // serves as the gross total and as the amount payable, since no prepaid amount is read.
  if (!total.IsSet()) total = net.Add(taxTotal);
  doc.Totals.TaxInclusive = total;
  doc.Totals.Payable = total;
}

}  // namespace

// Reads header, parties, payment, items and summary in that order into doc. Calls whose result is
// thrown away mark the element as read, so that collectExtras lists only what this reader does not
// know.
void parseOpenTRANS(Node* root, Document& doc) {
  mapper m{doc};
  std::string r(root->Local());
  doc.Syntax = "openTRANS";
  std::string_view space = root->Space();
  std::string nsVersion;
  // The part after the last "/" serves as the version when the root has no version attribute, so a
  // namespace ending in "/2.1" gives "openTRANS 2.1".
  if (auto p = space.rfind('/'); p != std::string_view::npos) nsVersion = std::string(space.substr(p + 1));
  doc.Version = "openTRANS " + firstNonEmpty({xmlx::AttrValue(root, "version"), nsVersion});
  if (r == "INVOICE") {
    doc.Kind = model::KindInvoice;
    doc.Standard = "openTRANS Rechnung (INVOICE)";
  } else if (r == "QUOTATION") {
    doc.Kind = model::KindQuotation;
    doc.Standard = "openTRANS Angebot (QUOTATION)";
  } else {
    // This branch relies on fromXML, which lets only INVOICE, QUOTATION and DISPATCHNOTIFICATION
    // through. A further root name admitted there would be read as a delivery note until it gets a
    // branch here.
    doc.Kind = model::KindDeliveryNote;
    doc.Standard = "openTRANS Lieferavis (DISPATCHNOTIFICATION)";
  }
  // The element names are built from the root name, so one code path serves all three types:
  // INVOICE gives INVOICE_HEADER, INVOICE_INFO, INVOICE_ID and INVOICE_ITEM.
  Node* header = Child(root, r + "_HEADER");
  Node* control = Child(header, "CONTROL_INFO");
  m.date(control, "GENERATION_DATE", "");
  m.str(control, "GENERATOR_INFO");
  m.str(control, "STOP_AUTOMATIC_PROCESSING");
  Node* info = Child(header, r + "_INFO");
  doc.Number = m.str(info, r + "_ID");
  doc.IssueDate = m.date(info, r + "_DATE", "");
  doc.ValidUntil = m.date(info, "VALID_END_DATE", "");
  model::Date validFrom = m.date(info, "VALID_START_DATE", "");
  if (validFrom.IsSet()) addRef(doc.References, "Gültig ab", validFrom.FormatDE(), "");
  if (Node* dd = Child(info, "DELIVERY_DATE")) {
    model::Date s = m.date(dd, "DELIVERY_START_DATE", "");
    model::Date e = m.date(dd, "DELIVERY_END_DATE", "");
    // Only a delivery note takes the start date as its delivery date. For invoices and quotations
    // the period appears solely as a reference.
    if (doc.Kind == model::KindDeliveryNote) doc.Delivery.Date = s;
    std::string label = xmlx::AttrValue(dd, "type") == "optional" ? "Möglicher Liefertermin" : "Liefertermin";
    addRef(doc.References, label, periodText(s, e), "");
  }
  doc.Language = m.str(info, "LANGUAGE");
  doc.Currency = m.str(info, "CURRENCY");
  doc.Delivery.ShipmentID = m.str(info, "SHIPMENT_ID");
  std::string coverage = m.str(info, "INVOICE_COVERAGE");
  if (coverage == "single") {
    addRef(doc.References, "Abrechnungsumfang", "Einzelrechnung", "");
  } else if (coverage == "multiple") {
    addRef(doc.References, "Abrechnungsumfang", "Sammelrechnung", "");
  }
  addRef(doc.References, "Sendungsverfolgung", m.str(info, "TRACKING_TRACING_URL"), "");
  for (const char* idref : {"BUYER_IDREF", "SUPPLIER_IDREF", "INVOICE_ISSUER_IDREF", "INVOICE_RECIPIENT_IDREF",
                            "DELIVERY_IDREF", "DELIVERER_IDREF"}) {
    m.str(info, idref);
  }
  xmlx::MarkUsed(Child(info, "ORDER_PARTIES_REFERENCE"));
  xmlx::MarkUsed(Child(info, "SHIPMENT_PARTIES_REFERENCE"));
  for (Node* party : All(Child(info, "PARTIES"), "PARTY")) {
    std::string role = kh::toLower(m.str(party, "PARTY_ROLE"));
    model::Party p = otParty(m, party);
    // The invoice parties outrank the trading parties regardless of their order in the file: buyer
    // and customer fill only an empty slot, while invoice_recipient always replaces it. Supplier
    // and invoice_issuer follow the same rule for the seller.
    if (role == "buyer" || role == "customer") {
      if (!doc.Buyer.IsSet()) doc.Buyer = std::move(p);
    } else if (role == "invoice_recipient") {
      doc.Buyer = std::move(p);
    } else if (role == "supplier") {
      if (!doc.Seller.IsSet()) doc.Seller = std::move(p);
    } else if (role == "invoice_issuer") {
      doc.Seller = std::move(p);
    } else if (role == "delivery" || role == "final_delivery") {
      doc.Delivery.PartyName = p.Name;
      doc.Delivery.Address = p.Address;
    } else if (role == "deliverer") {
      addRef(doc.References, "Spediteur", joinNonEmpty(", ", {p.Name, p.Contact.Name, p.Contact.Phone}), "");
    } else {
      // A role without a place in the model is kept as a reference that names the role; addRef
      // drops it if the party has no name.
      addRef(doc.References, "Beteiligte Partei (" + role + ")", p.Name, "");
    }
  }
  Node* history = Child(header, "ORDER_HISTORY");
  doc.OrderRef = m.str(history, "ORDER_ID");
  model::Date orderDate = m.date(history, "ORDER_DATE", "");
  if (orderDate.IsSet()) addRef(doc.References, "Bestelldatum", orderDate.FormatDE(), "");
  addRef(doc.References, "Auftragsnummer", m.str(history, "SUPPLIER_ORDER_ID"), "");
  otPayment(m, info, doc);
  addRef(doc.References, "Geschäftsbedingungen", m.str(info, "TERMS_AND_CONDITIONS"), "");
  for (Node* rem : All(info, "REMARKS")) addNote(doc, m.str(rem, ""));
  for (auto& a : otMime(m, Child(info, "MIME_INFO"), "")) doc.Attachments.push_back(std::move(a));
  const std::string itemName = r + "_ITEM";
  // Comes after the header's MIME_INFO, so document attachments stand before those of the lines in
  // doc.Attachments.
  for (Node* item : All(Child(root, r + "_ITEM_LIST"), itemName)) doc.Lines.push_back(otItem(m, item, doc));
  Node* summary = Child(root, r + "_SUMMARY");
  m.str(summary, "TOTAL_ITEM_NUM");
  // Has to run after the item loop, because it sums up doc.Lines. A delivery note gets no totals,
  // so amounts in its summary stay unread and end up among the extras.
  if (doc.Kind != model::KindDeliveryNote) otTotals(m, summary, doc);
}

}  // namespace kh::xrviewer::parse
