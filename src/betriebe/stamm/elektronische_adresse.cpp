/*
 * Chooses one scheme and identifier pair by falling through a fixed order: the stored pair, for
 * customers then the LeitwegID, then a German VAT ID, and e-mail last.
 */
#include "betriebe/stamm/elektronische_adresse.h"

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/kennungen.h"
#include "common/strings.h"

namespace kh::betriebe {

namespace {
bool deutscheUstID(const std::string& v) { return startsWith(v, "DE") && IsValidGermanVatID(v); }
}  // namespace

std::pair<std::string, std::string> ElektronischeAdresseBetrieb(const Betrieb* b) {
  if (!b) return {};
  const std::string addr = trim(b->ElectronicAddress.value_or(""));
  const std::string scheme = trim(b->ElectronicAddressScheme.value_or(""));
  // Both halves must survive trimming: an address without a scheme is passed over, and the next
  // source decides.
  if (!addr.empty() && !scheme.empty()) return {toUpper(scheme), addr};
  const std::string ust = normUstID(b->VatID.value_or(""));
  if (deutscheUstID(ust)) return {"9930", ust};
  return {"EM", trim(b->Email.value_or(""))};
}

std::pair<std::string, std::string> ElektronischeAdresseKunde(const KundeAdressfelder* k) {
  if (!k) return {};
  const std::string addr = trim(k->ElectronicAddress);
  const std::string scheme = trim(k->ElectronicAddressScheme);
  if (!addr.empty() && !scheme.empty()) return {toUpper(scheme), addr};
  const std::string leitweg = trim(k->LeitwegID);
  if (!leitweg.empty()) return {"0204", toUpper(leitweg)};
  const std::string ust = normUstID(k->VatID);
  if (deutscheUstID(ust)) return {"9930", ust};
  // BillingEmail goes before Email; one of nothing but blanks counts as absent, because it is
  // trimmed before the test.
  const std::string billing = trim(k->BillingEmail);
  if (!billing.empty()) return {"EM", billing};
  return {"EM", trim(k->Email)};
}

}  // namespace kh::betriebe
