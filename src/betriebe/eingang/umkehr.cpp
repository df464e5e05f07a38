// Reverse charge and EU acquisition of an incoming invoice: the mode and
// its rate, the identities an EU acquisition needs, and the suggestion the
// invoice page shows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "schema/regel.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_intern.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/umsatzsteuer_eu.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe::eingang {

// Proposes a mode from the supplier's VAT id and the tax categories of the structured invoice, and
// writes nothing. An empty Mode in a returned suggestion means that the user has to choose between
// goods and services.
std::optional<ReverseChargeSuggestion> DetectReverseChargeWithTaxCategories(const std::string& vendorVatID,
                                                                            const std::vector<std::string>& kategorien,
                                                                            double net, double tax) {
  // Amounts under half a cent count as zero. Any VAT shown, or a net of zero, ends the search; a
  // negative net goes on, as only its size is tested.
  if (std::fabs(tax) >= 0.005 || std::fabs(net) < 0.005) return std::nullopt;
  auto [praefix, eu] = betriebe::ForeignEUVATCountry(vendorVatID);
  if (!eu) {
    // A supplier at home (or outside the EU) whose structured invoice names
    // category AE: the business owes the VAT under § 13b Abs. 2 UStG and
    // deducts it again as input VAT, just as for an EU supplier.
    const bool ae = std::any_of(kategorien.begin(), kategorien.end(),
                                [](const std::string& k) { return toUpper(trim(k)) == "AE"; });
    // Without a foreign EU id, category AE is the only sign of reverse charge, so nothing is
    // proposed when it is absent.
    if (!ae) return std::nullopt;
    // The text is worked out at a fixed 19 %: a net of 8400 gives a tax of 1596, named once as
    // owed and once as deductible.
    const double steuer = money::RoundN(net * 19 / 100, 2);
    ReverseChargeSuggestion v;
    v.Mode = "rc13b_inland";
    v.Reason = "Die strukturierte Rechnung kennzeichnet den Umsatz mit Steuerkategorie AE (Steuerschuldnerschaft des "
               "Leistungsempfängers) und weist keine Umsatzsteuer aus; der Lieferant hat keine USt-IdNr. eines "
               "anderen EU-Staats. Die Steuer schuldet der Betrieb nach § 13b Abs. 2 UStG: bei 19 % "
               "Bemessungsgrundlage " +
               fmtde::Money(money::RoundN(net, 2)) + " (Kz 84), Steuer " + fmtde::Money(steuer) +
               " (Kz 85), als Vorsteuer abziehbar " + fmtde::Money(steuer) + " (Kz 67).";
    return v;
  }
  ReverseChargeSuggestion v;
  std::string satz;
  // AE decides wherever it stands in the list: {"K", "AE"} first sets the sentence for K, then AE
  // overwrites it and sets the mode. K alone adds its sentence but leaves the mode empty.
  for (const auto& k : kategorien) {
    const std::string c = toUpper(trim(k));
    if (c == "AE") {
      v.Mode = "reverse_charge_13b";
      satz = " Die strukturierte Rechnung kennzeichnet den Umsatz mit Steuerkategorie AE (Reverse Charge).";
      break;
    }
    if (c == "K")
      satz = " Die strukturierte Rechnung kennzeichnet den Umsatz mit Steuerkategorie K (innergemeinschaftliche "
             "Lieferung); die Waren-/Leistungsart muss dennoch bestätigt werden.";
  }
  v.Reason = "Nicht-deutsche EU-USt-IdNr. (" + praefix + ") und keine Umsatzsteuer ausgewiesen." + satz;
  if (v.Mode.empty())
    v.Reason +=
        " Die USt-IdNr. ist das Primärmerkmal für den EU-Auslandsbezug, unterscheidet aber nicht zwischen Waren und "
        "Dienstleistungen. Bitte EU-Erwerb (Waren) oder Reverse Charge (Leistungen) auswählen.";
  return v;
}

// Checks the supplier's id, then the business's id, then the invoice's VAT, and throws at the
// first that fails. It runs on the caller's session, so it sees the state of that transaction.
void validateEUAcquisitionIdentity(db::Session& s, const IncomingInvoice& inv) {
  if (!betriebe::ForeignEUVATCountry(inv.VendorVatID.value_or("")).second)
    throw Invalid(
        "Für einen innergemeinschaftlichen Erwerb ist eine nicht-deutsche EU-USt-IdNr. des Lieferanten erforderlich.");
  auto b = s.queryOpt("SELECT `vat_id` FROM `betriebe` WHERE `id` = ?", {inv.BetriebID});
  // A business row that is not found is refused in the same way as one without a plausible German
  // id.
  if (!b || !betriebe::GermanVATIDLooksPlausible(b->at(0).asString()))
    throw Invalid(
        "Für einen innergemeinschaftlichen Erwerb muss beim Betrieb eine plausible deutsche USt-IdNr. (DE…) "
        "hinterlegt sein.");
  if (std::fabs(inv.TotalTax) >= 0.005)
    throw Invalid(
        "Die Rechnung weist bereits Umsatzsteuer aus; ein innergemeinschaftlicher Erwerb kann so nicht als "
        "Selbstveranlagung gebucht werden.");
}

// Sets or, with an empty mode, clears the reverse charge of an invoice that is still new. An
// unknown mode is refused before a transaction is opened.
void IncomingInvoiceRepository::UpdateReverseCharge(int64_t id, const std::string& mode, double rate) const {
  if (!mode.empty() && mode != "reverse_charge_13b" && mode != "rc13b_inland" && mode != "eu_acquisition")
    throw schema::WertFehler("incoming_invoices", "reverse_charge_mode", "Steuerschuldumkehr", mode,
                             "ist keine der möglichen Arten der Steuerschuldumkehr");
  // Reading, checking and writing all sit inside the closure, so if it is run again it judges the
  // invoice afresh and not by a stale status.
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    IncomingInvoice inv;
    try {
      inv = GetTx(tx, id, true);
    } catch (const std::exception&) {
      rethrowWrapped("Eingangsrechnung nicht gefunden");
    }
    if (inv.Status != "new") throw Refused("Die Steuerschuldumkehr kann nach dem Verbuchen nicht mehr geändert werden.");
    // Only this mode depends on the identities of both sides; the other modes are stored without
    // such a check.
    if (mode == "eu_acquisition") validateEUAcquisitionIdentity(tx, inv);
    // An empty mode and a rate of 0 are handed to textOrNull and to an empty db::Value, so a
    // cleared setting leaves no rate behind.
    try {
      // The status is part of the statement: a booking in between changes nothing.
      tx.exec("UPDATE `incoming_invoices` SET `reverse_charge_mode` = ?, `reverse_charge_rate` = ? WHERE `id` = ? AND "
              "`status` = 'new'",
              {textOrNull(mode), rate > 0 || rate < 0 ? db::Value(rate) : db::Value(), id});
    } catch (const std::exception&) {
      rethrowWrapped("Steuerschuldumkehr konnte nicht gespeichert werden");
    }
    tx.commit();
  });
}

// Replaces the account assignment of all items of the invoice, not just of those named in
// `konten`: an item missing there, or any item when `an` is false, loses its account and asset
// group.
void IncomingInvoiceRepository::SaveSplitBooking(int64_t id, bool an, const std::map<int64_t, int64_t>& konten,
                                                 const std::set<int64_t>& gruppe) const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  char gruppenID[16];
  // The group id is "G" and the low 24 bits of the clock as six hex digits, for example G00abcd:
  // seven characters and the terminator, well within the buffer. It is made once, outside the
  // closure, so all grouped items of this call share it.
  std::snprintf(gruppenID, sizeof gruppenID, "G%06llx", static_cast<unsigned long long>(ns) & 0xFFFFFFull);
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    const IncomingInvoice inv = GetTx(tx, id, true);
    if (inv.Status == "booked" || inv.Status == "paid")
      throw Refused("Rechnung bereits gebucht – Split-Zuordnung nicht mehr änderbar");
    for (const auto& p : ItemsTx(tx, id)) {
      int64_t konto = 0;
      // An account id of 0 or less in the map counts as no account.
      if (an)
        if (auto it = konten.find(p.ID); it != konten.end() && it->second > 0) konto = it->second;
      std::string asset;
      // An item joins the group only if it was asked for, has an account, and that account is a
      // fixed or financial asset. An item on an expense account stays ungrouped even when it is
      // listed in `gruppe`.
      if (konto > 0 && gruppe.count(p.ID) &&
          tx.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `id` = ? AND `account_type` = 'asset' AND `report_key` "
                      "IN ('fixed_equipment', 'fixed_property', 'financial_assets')",
                      {konto}))
        asset = gruppenID;
      // Both columns are written for each item, so values of an earlier split do not survive.
      tx.exec("UPDATE `incoming_invoice_items` SET `expense_account_id` = ?, `asset_group` = ? WHERE `id` = ?",
              {idOrNull(konto), textOrNull(asset), p.ID});
    }
    // The flag is committed together with the item rows, and the status is tested once more within
    // the statement.
    tx.exec("UPDATE `incoming_invoices` SET `split_booking` = ? WHERE `id` = ? AND `status` NOT IN ('booked', 'paid')",
            {an ? 1 : 0, id});
    tx.commit();
  });
}

}  // namespace kh::betriebe::eingang
