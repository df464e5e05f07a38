// Editing an incoming invoice's header. Every write names the statuses it
// may change in its own statement, and Save writes header and VAT rows in
// one transaction with the row locked, so a booking in between cannot be
// overwritten and a failure leaves the invoice as it was.
#include <algorithm>
#include <cmath>

#include "schema/regel.h"
#include "schema/spalten.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_anzahlungen.h"
#include "betriebe/eingang/eingang_intern.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "finance/eingang_offen.h"

namespace kh::betriebe::eingang {

using money::RoundN;

namespace {

const char* const kGebucht = "Bereits gebuchte Rechnungen können nicht mehr geändert werden.";

db::Value zahlOderNull(std::optional<double> v) { return v ? db::Value(*v) : db::Value(); }
db::Value idOptional(std::optional<int64_t> v) { return v && *v > 0 ? db::Value(*v) : db::Value(); }

bool istAusXML(const IncomingInvoice& inv) {
  return !trim(inv.XMLPath).empty() || inv.SourceFormat == "zugferd" || inv.SourceFormat == "xrechnung_cii" ||
         inv.SourceFormat == "xrechnung_ubl";
}

}  // namespace

std::string NormalizeIncomingPaymentMethod(const std::string& s) {
  // a way of payment past its column is refused, never cut to it
  return schema::WertPruefen("incoming_invoices", "payment_method", trim(s));
}

void IncomingInvoiceRepository::Save(int64_t id, const IncomingInvoiceSaveInput& in) const {
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    IncomingInvoice inv;
    try {
      inv = GetTx(tx, id, true);
    } catch (const std::exception&) {
      throw NotFound("Nicht gefunden.", std::current_exception());
    }
    if (inv.Status == "booked" || inv.Status == "paid") throw Refused(kGebucht);

    std::string nummer = inv.InvoiceNumber, datum = inv.InvoiceDate, leistung = inv.ServiceDate,
                lieferung = inv.DeliveryDate, vonP = inv.ServicePeriodStart, bisP = inv.ServicePeriodEnd,
                faellig = inv.DueDate, name = inv.VendorName, ust = inv.VendorVatID.value_or(""),
                iban = inv.VendorIBAN, bic = inv.VendorBIC, referenz = inv.Reference, waehrung = inv.Currency,
                skontoDatum = inv.SkontoDate, rcMode = inv.ReverseChargeMode;
    double net = inv.TotalNet, tax = inv.TotalTax, gross = inv.TotalGross, skontoPct = inv.SkontoPct,
           rcRate = inv.ReverseChargeRate;
    int64_t skontoTage = inv.SkontoDays;
    const bool ausXML = istAusXML(inv);
    std::map<double, double> tabelle;
    if (!ausXML) {
      nummer = trim(in.InvoiceNumber);
      datum = trim(in.InvoiceDate);
      leistung = in.ServiceDate, lieferung = in.DeliveryDate, vonP = in.ServicePeriodStart,
      bisP = in.ServicePeriodEnd, faellig = in.DueDate;
      skontoPct = std::clamp(in.SkontoPct, 0.0, 100.0);
      skontoTage = std::max<int64_t>(0, in.SkontoDays);
      skontoDatum = in.SkontoDate;
      if (!in.HasReverseCharge) {
        // not on the form: the mode chosen before stays
      } else if (in.ReverseChargeMode == "eu_acquisition" || in.ReverseChargeMode == "reverse_charge_13b" ||
                 in.ReverseChargeMode == "rc13b_inland") {
        rcMode = in.ReverseChargeMode;
        rcRate = std::clamp(in.ReverseChargeRate, 0.0, 100.0);
      } else {
        rcMode.clear();
        rcRate = 0;
      }
      name = trim(in.VendorName), ust = trim(in.VendorVatID), iban = trim(in.VendorIBAN), bic = trim(in.VendorBIC),
      referenz = trim(in.Reference);
    // the supplier's IBAN and BIC by the rules of their columns; the VAT id
    // as the invoice states it, marked where its check fails, never refused
    // for it: the invoice is booked, its input VAT flagged as at risk
    schema::ZeilePruefen("incoming_invoices", {{"vendor_iban", iban}, {"vendor_bic", bic}});
    ust = schema::BelegwertPruefen("incoming_invoices", "vendor_vat_id", ust, "USt-IdNr. des Lieferanten").wert;
      net = in.TotalNet, tax = in.TotalTax, gross = in.TotalGross;
      waehrung = toUpper(in.Currency).substr(0, std::min<size_t>(3, in.Currency.size()));
      if (waehrung.empty()) waehrung = "EUR";
      if (in.HasTaxFields) {
        if (std::fabs(in.OtherTax) >= 0.005 && in.OtherTaxRate <= 0)
          throw Invalid("Bitte zum weiteren USt-Betrag den Steuersatz angeben.");
        tabelle[19] += in.Tax19;
        tabelle[7] += in.Tax7;
        if (std::fabs(in.OtherTax) >= 0.005) tabelle[RoundN(in.OtherTaxRate, 2)] += in.OtherTax;
        double s = 0;
        for (const auto& [satz, betrag] : tabelle) s += betrag;
        tax = RoundN(s, 2);
      }
      if (in.CreditNoteMode) {
        for (auto& [satz, betrag] : tabelle) betrag = -std::fabs(betrag);
        tax = -std::fabs(tax), net = -std::fabs(net), gross = -std::fabs(gross);
      }
      if (in.HasTaxFields) {
        if (std::fabs(gross) < 0.005) gross = RoundN(tax + net, 2);
        // Net, VAT and gross as the invoice states them: figures that do
        // not add up are refused, never made to agree by changing the net
        // (a tax-free part belongs in the net as typed).
        if (std::fabs(gross - (tax + net)) >= 0.005)
          throw schema::SpaltenFehler(
              "incoming_invoices", "total_gross",
              "„Brutto“: " + fmtde::Money(gross) + " ist nicht Netto + USt (" + fmtde::Money(net) + " + " +
                  fmtde::Money(tax) + " = " + fmtde::Money(RoundN(net + tax, 2)) +
                  ") – bitte Netto, USt oder Brutto berichtigen. Nichts gespeichert.");
        // The VAT typed per rate needs its net: rates whose VAT together
        // stands for more net than the invoice has are refused as typed (a
        // received invoice that says so is kept and named in its preview).
        std::vector<IncomingInvoiceTax> zeilen;
        for (const auto& z : steuerZeilenAusFeldern(tabelle, net)) zeilen.push_back({z.satz, z.netto, z.steuer, ""});
        if (!steuerzeilenPassen(zeilen, net).empty()) {
          std::vector<std::string> teile;
          double summe = 0;
          for (const auto& z : zeilen) {
            summe += z.NetAmount;
            if (z.TaxRate > 0)
              teile.push_back(fmtde::Qty(z.TaxRate) + " %: " + fmtde::Money(z.TaxAmount) + " USt auf netto " +
                              fmtde::Money(z.NetAmount));
          }
          throw schema::SpaltenFehler(
              "incoming_invoices", "total_net",
              "„Netto“: " + fmtde::Money(net) + " trägt die USt je Satz nicht (" + join(teile, ", ") +
                  ", zusammen netto " + fmtde::Money(RoundN(summe, 2)) +
                  ") – bitte die USt je Satz oder den Nettobetrag berichtigen. Nichts gespeichert.");
        }
      }
    }

    std::optional<double> kurs = inv.ExchangeRate;
    std::string kursDatum, kursQuelle;
    if (auto r = tx.queryOpt("SELECT COALESCE(`exchange_rate_date`,''), COALESCE(`exchange_rate_source`,'') FROM "
                             "`incoming_invoices` WHERE `id` = ?",
                             {id})) {
      kursDatum = r->get<std::string>(0);
      kursQuelle = r->get<std::string>(1);
    }
    if (toUpper(waehrung) == "EUR") {
      kurs.reset();
    } else if (in.HasExchangeRate) {
      kursDatum = trim(in.ExchangeRateDate);
      const std::string text = trim(in.ExchangeRateText);
      if (!text.empty()) {
        kurs = fmtde::ParseGermanDecimalOK(text).value_or(0);
        kursQuelle = "manual";
        if (auto ezb = fmtde::ParseGermanDecimalOK(trim(in.ECBRateText));
            !trim(in.ECBRateText).empty() && ezb && std::fabs(*ezb - *kurs) < 0.0000005)
          kursQuelle = "ecb_monthly_average";
      } else {
        kurs.reset();
      }
    }

    std::optional<int64_t> bezug = inv.CancelsInvoiceID;
    if (in.HasCancelsInvoice && (inv.TotalGross < 0 || gross < 0 || in.CreditNoteMode)) {
      if (in.CancelsInvoiceID <= 0) {
        bezug.reset();
      } else {
        if (!tx.queryOpt("SELECT `id` FROM `incoming_invoices` WHERE `id` = ? AND `betrieb_id` = ? AND `id` <> ? AND "
                         "`total_gross` > 0",
                         {in.CancelsInvoiceID, inv.BetriebID, id}))
          throw Invalid(
              "die gewählte Original-Eingangsrechnung ist ungültig (nicht gefunden, anderer Betrieb oder selbst eine "
              "Gutschrift) \xE2\x80\x93 die Zuordnung wurde nicht gespeichert");
        bezug = in.CancelsInvoiceID;
      }
    }
    auto feld = [](bool da, int64_t neu, std::optional<int64_t> alt) -> std::optional<int64_t> {
      if (!da) return alt;
      if (neu <= 0) return std::nullopt;
      return neu;
    };
    const auto aufwand = feld(in.HasExpenseAccount, in.ExpenseAccountID, inv.ExpenseAccountID);
    const auto kst = feld(in.HasCostCenter, in.CostCenterID, inv.CostCenterID);
    const auto zahlkonto = feld(in.HasPaymentAccount, in.PaymentAccountID, inv.PaymentAccountID);
    const auto projekt = feld(in.HasProject, in.ProjectID, inv.ProjectID);
    std::string zahlweise = inv.PaymentMethod;
    if (in.HasPaymentMethod) zahlweise = NormalizeIncomingPaymentMethod(in.PaymentMethod);

    try {
      auto r = tx.exec(
          "UPDATE `incoming_invoices` SET `invoice_number` = ?, `invoice_date` = ?, `service_date` = ?, "
          "`delivery_date` = ?, `service_period_start` = ?, `service_period_end` = ?, `due_date` = ?, "
          "`payment_date` = ?, `skonto_pct` = ?, `skonto_days` = ?, `skonto_date` = ?, `reverse_charge_mode` = ?, "
          "`reverse_charge_rate` = ?, `vendor_name` = ?, `contact_id` = ?, `vendor_vat_id` = ?, `vendor_iban` = ?, "
          "`vendor_bic` = ?, `reference` = ?, `total_net` = ?, `total_tax` = ?, `total_gross` = ?, `currency` = ?, "
          "`notes` = ?, `main_db_expense_account_id` = ?, `main_db_cost_center_id` = ?, "
          "`main_db_payment_account_id` = ?, `project_id` = ?, `exchange_rate` = ?, `exchange_rate_date` = ?, "
          "`exchange_rate_source` = ?, `cancels_invoice_id` = ?, `payment_method` = ? "
          "WHERE `id` = ? AND `status` NOT IN ('booked','paid')",
          {nummer, textOrNull(datum), textOrNull(leistung), textOrNull(lieferung), textOrNull(vonP), textOrNull(bisP),
           textOrNull(faellig), textOrNull(trim(in.PaymentDate)), skontoPct, skontoTage, textOrNull(skontoDatum),
           textOrNull(rcMode), rcMode.empty() ? db::Value() : db::Value(rcRate), textOrNull(name),
           idOrNull(in.ContactID), textOrNull(ust), textOrNull(iban), textOrNull(bic), textOrNull(referenz), net, tax,
           gross, waehrung, textOrNull(trim(in.Notes)), idOptional(aufwand), idOptional(kst), idOptional(zahlkonto),
           idOptional(projekt), zahlOderNull(kurs), textOrNull(kursDatum), textOrNull(kursQuelle), idOptional(bezug),
           textOrNull(zahlweise), id});
      // Both engines count the row matched: none means it is missing or booked.
      if (r.rowsAffected != 1) throw Refused(kGebucht);
    } catch (const Refused&) {
      throw;
    } catch (const std::exception&) {
      weiter("Eingangsrechnung konnte nicht gespeichert werden: ");
    }
    if (inv.CancelsInvoiceID.value_or(0) > 0 && !bezug) gutschriftBezugAufgehoben(tx, id);
    if (!ausXML) {
      try {
        std::vector<SteuerZeile> zeilen = in.HasTaxFields ? steuerZeilenAusFeldern(tabelle, net)
                                                          : manuelleSteueraufschluesselung(ItemsTx(tx, id), net, tax);
        steuerZeilenSpeichernTx(tx, id, zeilen);
      } catch (const std::exception&) {
        weiter("Steueraufschlüsselung konnte nicht gespeichert werden: ");
      }
    }
    tx.commit();
  });
}

void IncomingInvoiceRepository::UpdateServiceDates(int64_t id, const std::string& leistung,
                                                   const std::string& lieferung, const std::string& von,
                                                   const std::string& bis) const {
  try {
    Get(id);
  } catch (const std::exception&) {
    weiter("Eingangsrechnung nicht gefunden: ");
  }
  db::ExecResult r;
  try {
    r = DB.exec(
        "UPDATE `incoming_invoices` SET `service_date` = ?, `delivery_date` = ?, `service_period_start` = ?, "
        "`service_period_end` = ? WHERE `id` = ? AND `status` = 'new'",
        {textOrNull(leistung), textOrNull(lieferung), textOrNull(von), textOrNull(bis), id});
  } catch (const std::exception&) {
    weiter("Leistungs-/Lieferdatum konnten nicht gespeichert werden: ");
  }
  if (r.rowsAffected != 1)
    throw Refused("Leistungs-/Lieferdatum können nach dem Verbuchen nicht mehr geändert werden.");
}

void IncomingInvoiceRepository::SetCancelTarget(int64_t id, int64_t zielID) const {
  IncomingInvoice gutschrift;
  try {
    gutschrift = Get(id);
  } catch (const std::exception&) {
    weiter("Eingangsrechnung nicht gefunden: ");
  }
  if (zielID == id) throw Invalid("eine Gutschrift kann sich nicht auf sich selbst beziehen");
  if (zielID > 0) {
    IncomingInvoice ziel;
    try {
      ziel = Get(zielID);
    } catch (const std::exception&) {
      weiter("die verknüpfte Rechnung existiert nicht: ");
    }
    if (ziel.BetriebID != gutschrift.BetriebID)
      throw Invalid("die verknüpfte Rechnung gehört zu einem anderen Betrieb");
  }
  if (gutschrift.CreditNoteSettled && gutschrift.CancelsInvoiceID.value_or(0) != zielID)
    throw Refused("die Gutschrift ist mit ihrer Rechnung bereits verrechnet – die Verknüpfung bleibt");

  // A down payment booked by its payments takes a credit note into what it
  // still asks, without postings: one already booked against the supplier
  // would stand twice, as money owed back and as money not asked.
  const bool schonGebucht = zielID > 0 && zielID != gutschrift.CancelsInvoiceID.value_or(0) &&
                            (gutschrift.Status == "booked" || gutschrift.Status == "paid");
  try {
    db::mitWiederholung([&] {
      auto tx = DB.begin();
      if (schonGebucht && AnzahlungOhneVerbindlichkeit(tx, zielID))
        throw Refused("die Gutschrift ist schon gegen das Lieferantenkonto gebucht; eine Anzahlungsrechnung, die mit "
                      "ihren Zahlungen gebucht wird, nimmt sie so nicht auf – bitte die Gutschrift stornieren und nach "
                      "der Verknüpfung neu buchen");
      // The open amounts of the group follow the change.
      finance::EingangOffenVormerken(tx, id);
      tx.exec("UPDATE `incoming_invoices` SET `cancels_invoice_id` = ? WHERE `id` = ?",
              {zielID > 0 ? db::Value(zielID) : db::Value(), id});
      // Both booked already: the credit note settles the invoice now.
      if (zielID > 0) GutschriftVerrechnenTx(tx, id);
      // Taken away, also where only the number it names stood (the credit
      // note waited for that invoice): it is booked as it reads.
      if (zielID <= 0) gutschriftBezugAufgehoben(tx, id);
      tx.commit();
    });
  } catch (const Refused&) {
    throw;
  } catch (const std::exception&) {
    weiter("Verknüpfung konnte nicht gespeichert werden: ");
  }
}

void IncomingInvoiceRepository::SetBookingPayment(int64_t id, const std::string& datum, int64_t konto) const {
  IncomingInvoice inv;
  try {
    inv = Get(id);
  } catch (const std::exception&) {
    weiter("Eingangsrechnung nicht gefunden: ");
  }
  if (inv.Status == "cancelled") {
    auto tx = DB.begin();
    if (std::string satz = InSchlussrechnungEnthalten(tx, id); !satz.empty()) throw Refused(satz);
  }
  // Nothing sent and nothing stored: there is nothing to change, the
  // booking says why it cannot go on.
  if (trim(datum).empty() && konto <= 0 && trim(inv.PaymentDate).empty() && inv.PaymentAccountID.value_or(0) <= 0)
    return;
  auto r = DB.exec(
      "UPDATE `incoming_invoices` SET `payment_date` = ?, `main_db_payment_account_id` = ? WHERE `id` = ? AND "
      "`status` NOT IN ('booked','paid','cancelled')",
      {textOrNull(trim(datum)), idOrNull(konto), id});
  if (r.rowsAffected != 1)
    throw Refused("Zahlungsdaten können nach dem Verbuchen nicht mehr geändert werden");
}

void IncomingInvoiceRepository::SetProjectEntryID(int64_t id, int64_t entryID) const {
  DB.exec("UPDATE `incoming_invoices` SET `project_entry_id` = ? WHERE `id` = ?", {entryID, id});
}

}  // namespace kh::betriebe::eingang
