// The EPC payment code (version 002, UTF-8, SEPA credit transfer) of an
// invoice to be paid by transfer, as PNG.
#include "common/strings.h"
#include "qrbild/qrbild.h"
#include "xrviewer/check/check.h"
#include "xrviewer/render/view.h"

namespace kh::xrviewer::render {
namespace {

// White space collapsed, trimmed, cut to n characters.
std::string kuerzen(std::string_view s, size_t n) { return ersteZeichen(collapseSpace(s), n); }

}  // namespace

// Gives no payload unless the amount is set and positive, the name is not empty and the IBAN
// passes its check. The BIC may be empty; its line is then left empty.
std::optional<std::string> giroPayload(std::string_view name, std::string_view iban, std::string_view bic,
                                       std::string_view remittance, const model::Dec& amount) {
  if (!amount.IsSet() || amount.Sign() <= 0 || name.empty() || !check::ValidIBAN(iban)) return std::nullopt;
  std::string betrag = amount.Round(2).String();
  // An amount whose text has no decimal point gets one here: 50 becomes "EUR50.00".
  if (betrag.find('.') == std::string::npos) betrag += ".00";
  std::string b;
  for (char c : bic)
    if (c != ' ') b.push_back(c);
  // The fields are known by their position alone, so the empty ones must stay as empty lines. The
  // loop below runs to a fixed 11 and has to change together with this list.
  std::string zeilen[] = {"BCD",
                          "002",
                          "1",
                          "SCT",
                          toUpper(b),
                          kuerzen(name, 70),
                          toUpper(iban),
                          "EUR" + betrag,
                          "",
                          "",
                          kuerzen(remittance, 140)};
  std::string out;
  for (size_t i = 0; i < 11; ++i) {
    if (i) out.push_back('\n');
    out += zeilen[i];
  }
  return out;
}

// An empty result means either that the values allow no payload or that the payload does not fit
// the code.
std::optional<std::string> giroPNG(std::string_view name, std::string_view iban, std::string_view bic,
                                   std::string_view remittance, const model::Dec& amount) {
  auto p = giroPayload(name, iban, bic, remittance, amount);
  if (!p) return std::nullopt;
  try {
    return qrbild::qrPNGModule(*p, 'M', 6);
  } catch (const Error&) {
    return std::nullopt;  // a payload the code cannot hold: no code, as asked
  }
}

std::optional<std::string> giroOf(const model::Document& doc) {
  const model::Payment& p = doc.Payment;
  if (doc.Kind != model::KindInvoice || !p.MandateRef.empty() || p.MeansCode == "59" || p.MeansCode == "49" ||
      toUpper(doc.Currency) != "EUR")
    return std::nullopt;
  std::string name = firstNonEmpty({p.AccountName, doc.Seller.Name});
  name = blank(name) ? "" : name;
  // Spaces are taken out here because giroPayload strips them only from the BIC and writes the
  // IBAN as it was passed.
  std::string iban;
  for (char c : p.IBAN)
    if (c != ' ') iban.push_back(c);
  // The total including tax stands in only when the payable amount is unset. A payable amount of
  // zero is kept, and giroPayload then gives no code.
  const model::Dec& betrag = doc.Totals.Payable.IsSet() ? doc.Totals.Payable : doc.Totals.TaxInclusive;
  std::string zweck = p.Remittance.empty() ? doc.Number : p.Remittance;
  return giroPNG(name, iban, p.BIC, zweck, betrag);
}

}  // namespace kh::xrviewer::render
