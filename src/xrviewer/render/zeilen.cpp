// The rows of the line table: positions, columns and the detail lines under
// each row.
#include "common/strings.h"
#include "xrviewer/codes/codes.h"
#include "xrviewer/render/view.h"

namespace kh::xrviewer::render {

// True as soon as one identifier at any depth has more than six code points: "2.1" is short,
// "ABCDEFG" is long. Lengths are counted in characters, so umlauts do not count double.
bool longLineIDs(const std::vector<model::Line>& lines) {
  for (const auto& l : lines)
    if (zeichen(l.ID) > 6 || longLineIDs(l.Sub)) return true;
  return false;
}

// Appends the row for l, then those of its sub-lines depth first, so a parent directly precedes
// its children. v.L, v.HasPrices and v.seq must be set beforehand. pos is the generated number of
// this line, such as "2".
void addLines(view& v, const model::Line& l, int depth, const std::string& pos, const model::Document& doc) {
  const Lang& L = *v.L;
  lineView r;
  r.Pos = v.seq ? pos : firstNonEmpty({l.ID, pos});
  // Maps the file's identifier to the shown position, for example "ABCDEFG" to "2.1". If an
  // identifier occurs twice, the later row wins.
  if (!l.ID.empty()) v.posOf[l.ID] = r.Pos;
  r.LineID = l.ID;
  r.ItemID = firstNonEmpty({l.SellerItemID, l.BuyerItemID});
  r.Name = firstNonEmpty({l.Name, l.Description});
  r.Qty = num(L, l.Quantity, -1);
  r.Unit = L.S(codes::Unit(l.Unit));
  if (v.HasPrices) {
    r.Price = money(L, l.Price);
    // The base quantity is shown only when it is set and not 1: a price per 100 units gets " /
    // 100".
    if (l.PriceBaseQty.IsSet() && l.PriceBaseQty.Cmp(model::Dec(1, 0)) != 0)
      r.Price += " / " + num(L, l.PriceBaseQty, -1);
    r.Tax = pct(L, l.TaxPercent);
    r.Net = money(L, l.NetAmount);
    // Sub-rows keep 0, so adding up NetCents does not count them on top of their parent.
    if (depth == 0) r.NetCents = cents(l.NetAmount);
  }
  r.Depth = depth;
  r.Attach = l.AttachmentKeys;
  if (l.BackorderQty.IsSet() && l.BackorderQty.Sign() != 0) r.Backorder = num(L, l.BackorderQty, -1);
  r.Optional = l.Optional;

  auto& d = r.Details;
  // Puts related facts on one detail line and adds no line when nothing is left to show.
  auto gemeinsam = [&](const std::vector<std::string>& teile) {
    std::vector<std::string> t;
    for (const auto& x : teile)
      if (!x.empty()) t.push_back(x);
    if (!t.empty()) d.push_back(join(t, " · "));
  };
  // With generated numbers the position column no longer shows the file's identifier, so it
  // becomes the first detail.
  if (v.seq && !l.ID.empty()) d.push_back(L.T("Positions-ID: %s", l.ID));
  // Without a name the description already serves as r.Name and is not repeated.
  if (!l.Description.empty() && l.Description != r.Name) d.push_back(l.Description);
  for (const auto& n : l.Notes) d.push_back(n);
  if (l.Period.Start.IsSet() || l.Period.End.IsSet()) d.push_back(L.T("Zeitraum: %s", period(L, l.Period)));
  {
    std::vector<std::string> t;
    // The item column prefers the seller's number, so the buyer's is listed here only when both
    // exist.
    if (!l.SellerItemID.empty() && !l.BuyerItemID.empty()) t.push_back(L.T("Ihre Art.-Nr. %s", l.BuyerItemID));
    if (!l.StandardItemID.empty()) t.push_back("GTIN/ID " + l.StandardItemID);
    gemeinsam(t);
  }
  {
    std::vector<std::string> t;
    if (!l.OrderLineRef.empty()) t.push_back(L.T("Bestellposition %s", l.OrderLineRef));
    if (!l.AccountingRef.empty()) t.push_back(L.T("Kostenstelle/Konto %s", l.AccountingRef));
    if (!l.ObjectID.empty()) t.push_back(L.T("Objekt %s", l.ObjectID));
    for (const auto& ref : l.References) {
      // A document reference is dropped when its attachment is already linked to this line through
      // AttachmentKeys; otherwise it stays as text.
      bool verlinkt = false;
      if (ref.Label == "Dokument") {
        for (const auto& a : doc.Attachments)
          if (a.ID == ref.Value && std::find(l.AttachmentKeys.begin(), l.AttachmentKeys.end(), a.Key) !=
                                       l.AttachmentKeys.end())
            verlinkt = true;
      }
      if (!verlinkt) t.push_back(locLabel(L, ref.Label) + " " + locValue(L, ref.Value));
    }
    gemeinsam(t);
  }
  {
    std::vector<std::string> t;
    for (const auto& a : l.Attributes)
      t.push_back(a.Label.empty() ? a.Value : locLabel(L, a.Label) + ": " + locValue(L, a.Value));
    if (!l.Classifications.empty()) t.push_back(L.T("Klassifikation: %s", join(l.Classifications, ", ")));
    if (!l.OriginCountry.empty()) t.push_back(L.T("Herkunft: %s", L.S(codes::Country(l.OriginCountry))));
    gemeinsam(t);
  }
  if (!l.Lots.empty()) d.push_back(L.T("Charge: %s", join(l.Lots, ", ")));
  if (!l.Serials.empty()) d.push_back(L.T("Seriennr.: %s", join(l.Serials, ", ")));
  if (!r.Backorder.empty())
    d.push_back(L.T("Rückstand: %s", r.Backorder + " " + r.Unit) + nonEmptyPrefix(" – ", l.BackorderReason));
  if (l.GrossPrice.IsSet() && l.Price.IsSet() && l.GrossPrice.Cmp(l.Price) != 0)
    d.push_back(L.T("Listenpreis %s", money(L, l.GrossPrice)));
  for (const auto& a : l.Allowances) {
    std::string s = firstNonEmpty({a.Reason, L.S(codes::AllowanceReason(a.ReasonCode, a.Charge))});
    if (a.Percent.IsSet()) s += " " + pct(L, a.Percent);
    // The sign comes from the Charge flag, not from the amount: an allowance of 5 at 10 % reads
    // "Mengenrabatt 10 %: −5,00".
    if (a.Amount.IsSet()) s += std::string(": ") + (a.Charge ? "+" : "−") + money(L, a.Amount);
    d.push_back(s);
  }
  if (!l.TaxCategory.empty() && l.TaxCategory != "S")
    d.push_back(L.T("Steuer: %s", L.S(codes::TaxCategory(l.TaxCategory))));

  // d refers to r.Details, so neither may be used after this move.
  v.Lines.push_back(std::move(r));
  // Passes on the generated pos, not r.Pos: the first child of the second line gets "2.1" even if
  // that line's own identifier is "10".
  for (size_t i = 0; i < l.Sub.size(); ++i) addLines(v, l.Sub[i], depth + 1, pos + "." + std::to_string(i + 1), doc);
}

}  // namespace kh::xrviewer::render
