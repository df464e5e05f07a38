// The money side of the view: document allowances and charges, totals, the
// VAT table with its exemption notes, payment rows, payment terms and the
// cash-discount sentences.
#include "common/strings.h"
#include "xrviewer/codes/codes.h"
#include "xrviewer/render/view.h"

namespace kh::xrviewer::render {

namespace {
// Unset and zero amounts both count as absent, so a row guarded by this disappears for 0.00.
// Totals that must show even at zero test IsSet alone.
bool nichtNull(const model::Dec& d) { return d.IsSet() && d.Sign() != 0; }
}  // namespace

// Appends to the lists in v and clears none of them. v.L must be set and v.HasPrices decided
// before the call. Without prices the totals and the VAT table stay out, but allowances, payment
// rows, terms and discount sentences are still added.
void addMoney(view& v, const model::Document& doc) {
  const Lang& L = *v.L;
  auto S = [&](std::string_view t) { return L.S(t); };
  const std::string& cur = doc.Currency;

  for (const auto& a : doc.DocAllowances) {
    // The reason written in the document comes before the text looked up for its code.
    std::string k = firstNonEmpty({a.Reason, S(codes::AllowanceReason(a.ReasonCode, a.Charge))});
    if (a.Percent.IsSet() && a.BaseAmount.IsSet())
      k += " (" + L.T("%s %% von %s", num(L, a.Percent, -1), money(L, a.BaseAmount)) + ")";
    // An allowance is negated here and a charge keeps its sign: an allowance of 10.00 is listed as
    // -10.00.
    v.Allowances.push_back({k, money(L, a.Charge ? a.Amount : a.Amount.Neg()), ""});
  }

  if (v.HasPrices) {
    const model::Totals& t = doc.Totals;
    auto row = [&](const char* label, const model::Dec& d, bool strong = false) {
      v.Totals.push_back({S(label), moneyCur(L, d, cur), strong});
    };
    if (t.LineTotal.IsSet()) row("Summe Positionen", t.LineTotal);
    if (nichtNull(t.AllowanceTotal)) row("Nachlässe", t.AllowanceTotal.Neg());
    if (nichtNull(t.ChargeTotal)) row("Zuschläge", t.ChargeTotal);
    // The net amount is shown only where it differs from the line total. Lines of 100.00 with a
    // net of 100.00 give no second row, a net of 90.00 does.
    if (t.TaxExclusive.IsSet() && t.TaxExclusive.Cmp(t.LineTotal) != 0) row("Nettobetrag", t.TaxExclusive);
    for (const auto& s : doc.Taxes) {
      // An entry without a tax amount gets no row among the totals, yet still appears in the VAT
      // table built further down.
      if (!s.Tax.IsSet()) continue;
      std::string label = s.Percent.IsSet() ? L.T("USt %s %%", num(L, s.Percent, -1)) : S("USt");
      if (!s.Category.empty() && s.Category != "S") label += " (" + S(shortTaxCat(s.Category)) + ")";
      v.Totals.push_back({label, moneyCur(L, s.Tax, cur), false});
    }
    // The tax total stands in only when there is no breakdown, so tax is not listed twice.
    if (doc.Taxes.empty() && t.TaxTotal.IsSet()) row("Umsatzsteuer", t.TaxTotal);
    if (t.TaxInclusive.IsSet()) row("Gesamtbetrag", t.TaxInclusive, true);
    if (nichtNull(t.Prepaid)) row("Bereits gezahlt", t.Prepaid.Neg());
    if (nichtNull(t.Rounding)) row("Rundung", t.Rounding);
    // Skipped when it would repeat the gross total. With 119.00 gross and 19.00 prepaid, the
    // payable 100.00 gets its own row; with nothing prepaid, 119.00 is not printed again.
    if (t.Payable.IsSet() && (!t.TaxInclusive.IsSet() || t.Payable.Cmp(t.TaxInclusive) != 0))
      row(doc.Kind == model::KindQuotation ? "Angebotssumme" : "Zahlbetrag", t.Payable, true);

    for (const auto& s : doc.Taxes) {
      v.Taxes.push_back({pct(L, s.Percent), S(codes::TaxCategory(s.Category)), money(L, s.Taxable), money(L, s.Tax)});
      if (!s.ExemptionText.empty() || !s.ExemptionCode.empty())
        v.TaxNotes.push_back(trim(s.ExemptionText + " " + exemptionCode(s.ExemptionCode)));
    }
  }

  const model::Payment& p = doc.Payment;
  // Blank values are dropped here, so the calls below can pass fields without checking them first.
  auto pay = [&](const std::string& k, const std::string& val) {
    if (!blank(val)) v.Payment.push_back({k, val, ""});
  };
  if (!p.MeansCode.empty()) pay(S("Zahlungsart"), firstNonEmpty({p.MeansText, S(codes::PaymentMeans(p.MeansCode))}));
  pay(S("Kontoinhaber"), p.AccountName);
  pay("IBAN", formatIBAN(p.IBAN));
  pay("BIC", p.BIC);
  pay(S("Bank"), p.BankName);
  pay(S("Verwendungszweck"), p.Remittance);
  // The debited account and creditor ID depend on the mandate reference and are left out without
  // it.
  if (!p.MandateRef.empty()) {
    pay(S("Mandatsreferenz"), p.MandateRef);
    pay(S("Belastetes Konto"), formatIBAN(p.DebitIBAN));
    pay(S("Gläubiger-ID"), p.CreditorID);
  }
  pay(S("Karte"), p.CardInfo);
  for (const auto& a : p.Alternatives) {
    std::vector<std::string> teile = {firstNonEmpty({a.MeansText, S(codes::PaymentMeans(a.MeansCode))}),
                                      formatIBAN(a.IBAN), a.BIC, a.AccountName};
    pay(S("Alternativ"), join(nonEmpty(teile), ", "));
  }

  if (!p.TermsText.empty())
    for (const auto& z : split(p.TermsText, '\n')) v.Terms.push_back(locValue(L, z));

  for (const auto& s : p.Skonto) {
    // The discount's own base wins, then the payable amount, then the gross total.
    model::Dec basis = doc.Totals.Payable.IsSet() ? doc.Totals.Payable : doc.Totals.TaxInclusive;
    if (s.Base.IsSet()) basis = s.Base;
    model::Dec abzug;
    // Multiplied first and rounded once, to two places: 2 % of 1190.00 is 2380 / 100 = 23.80,
    // leaving 1166.20 to pay. Without a basis or percentage abzug stays unset and the sentence
    // ends without amounts.
    if (basis.IsSet() && s.Percent.IsSet()) abzug = basis.Mul(s.Percent).DivRound(model::Dec(100, 0), 2);
    std::string satz = L.T("%s %% Skonto bei Zahlung innerhalb von %d Tagen", num(L, s.Percent, -1), s.Days);
    if (doc.IssueDate.IsSet() && s.Days > 0)
      satz += " (" + L.T("bis %s", date(L, doc.IssueDate.AddDays(s.Days))) + ")";
    if (abzug.IsSet())
      satz += ": " + L.T("Abzug %s, Zahlbetrag %s", moneyCur(L, abzug, cur), moneyCur(L, basis.Sub(abzug), cur));
    v.Skonto.push_back(satz);
  }
}

}  // namespace kh::xrviewer::render
