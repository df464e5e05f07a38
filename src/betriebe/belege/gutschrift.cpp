// Credit notes of a finalised invoice: returned quantities, price
// reductions and one manual amount, never more than is still creditable.
// The credit note, its mirror postings, the offset against the invoice and
// the invoice's "refunded" status commit together.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegsummen.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/erstattung.h"
#include "finance/gemeldet.h"
#include "finance/geldtuer.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

struct creditNoteLine {
  bool ausRechnung = false;  // taken from an invoice line
  int64_t variantID = 0;
  std::optional<std::string> shortDescription, description, sku, unitCode;
  std::string label, taxCategory;
  double quantity = 0, unitNet = 0, unitGross = 0, discPct = 0, discAmount = 0, taxRate = 0;
  double lineNet = 0, lineTax = 0, lineGross = 0;
};

double r2(double x) { return money::RoundN(x, 2); }
double r4(double x) { return money::RoundN(x, 4); }

}  // namespace

std::string gutschriftPositionsSchluessel(int64_t variantID, const std::string& sku, const std::string& name,
                                          double unitNet) {
  char b[64];
  std::snprintf(b, sizeof b, "%.4f", std::abs(unitNet));
  return std::to_string(variantID) + "|" + sku + "|" + name + "|" + b;
}

std::string GutschriftenDerRechnungSQL(const std::string& d) {
  return d + ".`document_type` = 'credit_note' AND " + d + ".`parent_document_id` = ? AND " + d +
         ".`status` <> 'cancelled'";
}

std::pair<std::map<std::string, double>, double> BelegStorno::bereitsGutgeschrieben(int64_t invoiceID) const {
  std::pair<std::map<std::string, double>, double> out;
  auto t = q1("SELECT COALESCE(SUM(ABS(d.`total_gross`)), 0) FROM `documents` d WHERE " +
                  GutschriftenDerRechnungSQL("d"),
              {invoiceID});
  out.second = t ? r2(t->get<double>(0)) : 0;
  for (const auto& r : q("SELECT COALESCE(i.`variant_id`, 0), COALESCE(i.`sku`, ''), i.`name`, i.`unit_price_net`, "
                         "ABS(i.`quantity`) FROM `document_items` i JOIN `documents` d ON d.`id` = i.`document_id` "
                         "WHERE " + GutschriftenDerRechnungSQL("d"),
                         {invoiceID}))
    out.first[gutschriftPositionsSchluessel(r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2),
                                            r.get<double>(3))] += r.get<double>(4);
  return out;
}

double BelegStorno::OpenRefundAmount(int64_t documentID) const {
  // What any door may still pay back for it: its group's other documents'
  // queued refunds are gone from it (finance/geldtuer.h).
  try {
    return Tx ? finance::ErstattungLesen(*Tx, documentID).Moeglich : finance::ErstattungLesen(DB, documentID).Moeglich;
  } catch (const NotFound&) {
    throw NotFound("Gutschrift nicht gefunden");
  }
}

double BelegStorno::ErstattungUnterwegs(int64_t documentID) const {
  return Tx ? finance::ErstattungLesen(*Tx, documentID).Unterwegs : finance::ErstattungLesen(DB, documentID).Unterwegs;
}

int64_t BelegStorno::CreateCreditNote(int64_t invoiceID, int64_t betriebID,
                                             const std::map<int64_t, double>& mengen, const std::string& manualLabel,
                                             double manualGross, double manualRate, const std::string& date,
                                             int64_t userID) const {
  return CreateCreditNoteWithDiscounts(invoiceID, betriebID, mengen, {}, manualLabel, manualGross, manualRate, date,
                                       userID);
}

int64_t BelegStorno::CreateCreditNoteWithDiscounts(int64_t invoiceID, int64_t, const std::map<int64_t, double>& mengen,
                                                          const std::vector<CreditDiscount>& nachlaesse,
                                                          const std::string& manualLabel, double manualGross,
                                                          double manualRate, const std::string& date,
                                                          int64_t userID) const {
  Document inv;
  try {
    inv = Get(invoiceID);
  } catch (...) {
    belegFehlerWeiter("Ursprungsrechnung nicht gefunden");
  }
  if (!inv.IsLocked || inv.DocumentType != "invoice")
    throw Error("eine Gutschrift kann nur zu einer finalisierten Rechnung angelegt werden");
  std::function<void()> frei = belegSperren(invoiceID);
  struct sperreHalten {
    std::function<void()> f;
    ~sperreHalten() { f(); }
  } sperre{frei};
  const std::string datum = trim(date).empty() ? belegJetzt("%Y-%m-%d") : trim(date);
  const db::Value wer = userID > 0 ? db::Value(userID) : db::Value();
  int64_t id = 0;
  std::vector<int64_t> freigegeben;
  inTx([&](const DocumentRepository& r) {
    // The one door for money: the invoice's group is locked before anything
    // of it is read, so that a payment or another credit note at the same
    // moment is either all in what follows or waits for it.
    const finance::Belegstand stand = finance::AusgangSperren(*r.Tx, invoiceID);
    inv = r.Get(invoiceID);
    if (inv.Status == "cancelled" || inv.CancelledByDocumentID)
      throw Error("die Rechnung ist storniert; eine weitere Gutschrift ist nicht möglich");
    if (inv.Status == "refunded") throw Error("die Rechnung ist bereits vollständig gutgeschrieben");
    finance::BelegKorrekturZulassen(stand, "eine Gutschrift");
    // A final invoice has deducted what this down payment received: a credit
    // note on it would change money that invoice has settled.
    const bool anzahlung = inv.InvoiceKind == "down_payment";
    if (anzahlung && AnzahlungAbgezogen(r, invoiceID))
      throw Error("die Anzahlungsrechnung ist bereits in einer Schlussrechnung verrechnet; eine Gutschrift ist nicht "
                  "möglich");
    // The credit note corrects the return of its own date: not one already
    // filed. (A down payment's tax arises with its money, not here.)
    if (!anzahlung) finance::ZeitraumOffenPruefen(*r.Tx, inv.BetriebID, datum, "die Gutschrift");
    auto [gutgeschrieben, summeGut] = r.bereitsGutgeschrieben(invoiceID);
    const double moeglich = r2(std::abs(inv.TotalGross) - summeGut);

    std::string kat = "S";
    double satz = manualRate;
    static const std::map<std::string, std::string> schemaKat = {
        {"export", "G"}, {"intra_eu", "K"}, {"reverse_charge", "AE"}, {"small_business", "E"}, {"margin_scheme", "Z"}};
    if (auto it = schemaKat.find(inv.TaxScheme); it != schemaKat.end()) {
      kat = it->second;
      satz = 0;
      if (!inv.Items.empty() && !trim(inv.Items.front().TaxCategory).empty()) kat = inv.Items.front().TaxCategory;
    }

    std::vector<creditNoteLine> zeilen;
    // Invoice lines this credit note takes back to the last unit: the
    // project work they billed is open to be billed again.
    std::vector<int64_t> ganzZurueck;
    for (const auto& [itemID, menge] : mengen) {
      if (!(menge > 0)) continue;
      const DocumentItem* it = nullptr;
      for (const auto& x : inv.Items)
        if (x.ID == itemID) it = &x;
      if (!it) continue;
      const double q = std::abs(it->Quantity);
      const std::string key = gutschriftPositionsSchluessel(it->VariantID.value_or(0), it->SKU.value_or(""), it->Name,
                                                            it->UnitPriceNet);
      const double offen = r4(q - (gutgeschrieben.count(key) ? gutgeschrieben[key] : 0));
      const double genommen = std::min(menge, offen);
      if (!(genommen > 0)) continue;
      if (genommen >= offen - 0.00005) ganzZurueck.push_back(itemID);
      const double f = genommen / std::max(q, 0.0001);
      creditNoteLine z;
      z.ausRechnung = true;
      z.variantID = it->VariantID.value_or(0);
      z.shortDescription = it->ShortDescription;
      z.description = it->Description;
      z.sku = it->SKU;
      z.unitCode = it->UnitCode;
      z.label = it->Name;
      z.taxCategory = it->TaxCategory;
      z.quantity = genommen;
      // The credit line keeps the invoice line's unit price and discount, so
      // that its key matches the invoice line and a discounted line can never
      // be credited beyond its quantity.
      z.unitNet = it->UnitPriceNet;
      z.unitGross = it->UnitPriceGross;
      z.discPct = it->DiscountPct;
      z.discAmount = -(f * std::abs(it->DiscountAmount));
      z.taxRate = it->TaxRate;
      // The net share in ten-thousandths, as invoice lines keep it: all units
      // taken back give the invoice line's own net. VAT and gross follow
      // from the credit note's rate groups below.
      z.lineNet = -r4(std::abs(it->LineNet) * f);
      zeilen.push_back(z);
    }
    for (const auto& n : nachlaesse) {
      const double wert = r2(std::abs(n.AmountGross));
      if (wert < 0.005) continue;
      const DocumentItem* it = nullptr;
      for (const auto& x : inv.Items)
        if (x.ID == n.ItemID) it = &x;
      if (!it) continue;
      const double brutto = std::min(wert, r2(std::abs(it->LineGross)));
      if (brutto < 0.005) continue;
      const double netto = it->TaxRate > 0 ? r2(brutto / (1 + it->TaxRate / 100)) : brutto;
      creditNoteLine z;
      z.label = "Preisnachlass: " + it->Name;
      std::string text = "Nachträglicher Preisnachlass zu Position " + std::to_string(it->Position) + " der Rechnung " +
                         inv.DocumentNumber;
      if (!trim(n.Reason).empty()) text += " – " + trim(n.Reason);
      z.description = text;
      z.quantity = 1;
      z.unitNet = netto;
      z.unitGross = brutto;
      z.taxRate = it->TaxRate;
      z.taxCategory = it->TaxCategory.empty() ? "S" : it->TaxCategory;
      z.lineNet = -netto;
      z.lineGross = -brutto;
      zeilen.push_back(z);
    }
    if (manualGross > 0) {
      const double netto = satz > 0 ? r2(manualGross / (1 + satz / 100)) : r2(manualGross);
      creditNoteLine z;
      z.label = trim(manualLabel).empty() ? "Manuelle Gutschrift" : trim(manualLabel);
      z.quantity = 1;
      z.unitNet = netto;
      z.unitGross = manualGross;
      z.taxRate = satz;
      z.taxCategory = kat;
      z.lineNet = -netto;
      z.lineGross = -manualGross;
      zeilen.push_back(z);
    }
    if (zeilen.empty()) throw Error("bitte mindestens eine Position oder einen manuellen Gutschriftsbetrag angeben");
    // The VAT as on every invoice: per rate group from the group's net in
    // cents, rounded once, and spread over the group's lines; a credit note
    // of an invoice priced in gross amounts follows the same rule as it did.
    auto ausBruttoZeile = r.q1("SELECT `totals_from_gross` FROM `documents` WHERE `id` = ?", {invoiceID});
    const bool ausBrutto = ausBruttoZeile && ausBruttoZeile->get<int64_t>(0) != 0;
    std::vector<DocumentItem> posten(zeilen.size());
    for (size_t i = 0; i < zeilen.size(); ++i) {
      posten[i].LineNet = zeilen[i].lineNet;
      posten[i].TaxRate = zeilen[i].taxRate;
    }
    steuerVerteilen(posten, ausBrutto);
    const Belegsummen summen = belegsummenBerechnen(posten, ausBrutto);
    double rabatt = 0;
    for (size_t i = 0; i < zeilen.size(); ++i) {
      zeilen[i].lineTax = posten[i].LineTax;
      zeilen[i].lineGross = posten[i].LineGross;
      rabatt = r2(rabatt + zeilen[i].discAmount);
    }
    const double netto = summen.Netto, steuer = summen.Steuer, brutto = summen.Brutto;
    // Beside a direct debit on its way the credit note may take off only
    // what the debit leaves open: the customer would be debited for it.
    finance::LastschriftDanebenZulassen(stand, std::abs(brutto), "eine Gutschrift");
    if (std::abs(brutto) > moeglich + 0.005)
      throw Error("die Gutschrift über " + fmtde::Money(std::abs(brutto)) +
                  " übersteigt den noch nicht gutgeschriebenen Rechnungsbetrag von " + fmtde::Money(moeglich) +
                  " (bereits gutgeschrieben: " + fmtde::Money(summeGut) + ")");
    Betrieb b;
    try {
      b = Repository(r.DB, r.Tx).Get(inv.BetriebID);
    } catch (...) {
      belegFehlerWeiter("Betrieb nicht gefunden");
    }
    std::string nummer;
    int64_t jahr = 0;
    try {
      jahr = datum.size() >= 4 && std::isdigit(static_cast<unsigned char>(datum[0])) ? std::stoll(datum.substr(0, 4))
                                                                                     : std::stoll(belegJetzt("%Y"));
    } catch (...) {
      belegFehlerWeiter("Gutschriftnummer konnte nicht vergeben werden");
    }
    // Drawn inside the credit note's transaction: one that never commits
    // uses up no number.
    try {
      nummer = Numbering->NextDocumentNumberTx(*r.Tx, inv.BetriebID, "credit_note", b.CreditNotePrefix,
                                               b.InvoiceDigits, jahr);
    } catch (...) {
      belegFehlerWeiter("Gutschriftnummer konnte nicht vergeben werden");
    }
    try {
      id = r.x("INSERT INTO `documents` (`betrieb_id`, `customer_id`, `project_id`, `billing_address_id`, "
               "`shipping_address_id`, `billing_snapshot`, `shipping_snapshot`, `customer_snapshot`, "
               "`document_type`, `document_number`, `parent_document_id`, `status`, `document_date`, `due_date`, "
               "`service_date_from`, `service_date_to`, `currency`, `tax_mode`, `tax_scheme`, `leitweg_id`, "
               "`sepa_mandate_id`, `country_of_supply`, `subtotal_net`, `discount_total`, `tax_total`, "
               "`total_gross`, `totals_from_gross`, `payment_terms`, `payment_method`, `reference`, "
               "`epc_qr_enabled`, `notes_customer`, `notes_internal`, `is_locked`, `locked_at`, `locked_by`, "
               "`created_by`) SELECT `betrieb_id`, "
               "`customer_id`, `project_id`, `billing_address_id`, `shipping_address_id`, `billing_snapshot`, "
               "`shipping_snapshot`, `customer_snapshot`, 'credit_note', ?, `id`, 'open', ?, NULL, "
               "`service_date_from`, `service_date_to`, `currency`, `tax_mode`, `tax_scheme`, `leitweg_id`, "
               "`sepa_mandate_id`, COALESCE(`country_of_supply`, 'DE'), ?, ?, ?, ?, `totals_from_gross`, ?, "
               "COALESCE(`payment_method`, "
               "''), ?, 0, ?, ?, 1, ?, ?, ? FROM `documents` WHERE `id` = ?",
               {nummer, datum, netto, rabatt, steuer, brutto, "Gutschrift zu Rechnung " + inv.DocumentNumber,
                "Gutschrift zu " + inv.DocumentNumber, "Gutschrift zu Rechnung " + inv.DocumentNumber,
                "Erstellt aus Rechnung " + inv.DocumentNumber, belegJetzt("%Y-%m-%d %H:%M:%S"), wer, wer, invoiceID})
               .lastInsertId;
    } catch (...) {
      belegFehlerWeiter("Gutschrift konnte nicht angelegt werden");
    }
    int64_t pos = 0;
    for (const auto& z : zeilen) {
      try {
        r.x("INSERT INTO `document_items` (`document_id`, `position`, `variant_id`, `sku`, `name`, "
            "`short_description`, `description`, `quantity`, `unit_code`, `unit_price_net`, `unit_price_gross`, "
            "`discount_pct`, `discount_amount`, `tax_rate`, `tax_category`, `line_net`, `line_tax`, `line_gross`) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, ++pos, z.variantID > 0 ? db::Value(z.variantID) : db::Value(), z.sku, z.label, z.shortDescription,
             z.description || z.ausRechnung ? db::Value(z.description)
                                            : db::Value("Manuell erfasster Gutschriftsbetrag"),
             -z.quantity, z.unitCode ? db::Value(*z.unitCode) : db::Value("C62"), z.unitNet, z.unitGross, z.discPct,
             z.discAmount, z.taxRate, z.taxCategory.empty() ? "S" : z.taxCategory, z.lineNet, z.lineTax,
             z.lineGross});
      } catch (...) {
        belegFehlerWeiter("Gutschrift-Position konnte nicht gespeichert werden");
      }
    }
    // A down payment holds no receivable and its revenue and VAT arise
    // with its money: its credit note lowers what is still to be received
    // (the offset below) and what it owes beyond that is posted when it is
    // paid back, from the down-payment account with its VAT.
    if (!anzahlung) {
      try {
        r.bookReceivableReverse(id, userID);
      } catch (...) {
        belegFehlerWeiter("Gutschrift konnte nicht gebucht werden");
      }
    }
    r.verrechneGutschrift(id, invoiceID, datum, userID, stand.OffenHoechstens());
    if (std::abs(brutto) >= std::abs(inv.TotalGross) - 0.01)
      r.x("UPDATE `documents` SET `status` = 'refunded' WHERE `id` = ?", {invoiceID});
    if (!ganzZurueck.empty()) {
      freigegeben.clear();
      try {
        freigegeben = projektPositionenGutgeschriebenTx(*r.Tx, invoiceID, ganzZurueck);
      } catch (...) {
        belegFehlerWeiter("Projekt-Positionen konnten nicht freigegeben werden");
      }
    }
  });
  if (!freigegeben.empty() && !Tx) projektPositionenWiederVorlaeufig(ganz(), freigegeben);
  // The credit note stands; its project entry follows and may fail alone.
  createCreditProjectEntry(id, inv.ProjectID, userID);
  return id;
}

void BelegStorno::createCreditProjectEntry(int64_t creditID, int64_t projectID, int64_t userID) const {
  if (projectID <= 0) return;
  try {
    auto g = q1("SELECT COALESCE(`customer_id`, 0), `document_date`, `document_number`, `notes_customer`, "
                         "`subtotal_net`, `total_gross`, COALESCE(`is_locked`, 0) FROM `documents` WHERE `id` = ? AND "
                         "`document_type` = 'credit_note'",
                         {creditID});
    if (!g || g->get<int64_t>(6) == 0) return;
    auto p = q1("SELECT COALESCE(`customer_id`, 0), `default_tax_rate` FROM `erp_projects` WHERE `id` = ?",
                         {projectID});
    if (!p || g->get<int64_t>(0) <= 0 || g->get<int64_t>(0) != p->get<int64_t>(0)) return;
    if (q1("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ? AND `entry_type` = "
                    "'credit_note' AND `source_credit_note_id` = ?",
                    {projectID, creditID})
            ->get<int64_t>(0) > 0)
      return;
    const double betrag = -std::abs(g->get<double>(4));
    double satz = p->get<double>(1);
    if (betrag < 0) satz = money::RoundN(((-std::abs(g->get<double>(5))) - betrag) / betrag * 100, 0);
    std::string datum = g->get<std::string>(1);
    if (datum.size() > 10) datum = datum.substr(0, 10);
    x("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `source_credit_note_id`, `entry_date`, "
            "`title`, `description`, `quantity`, `unit_code`, `unit_price`, `amount`, `cost_amount`, `tax_rate`, "
            "`billable`, `billed`, `created_by`) VALUES (?, 'credit_note', ?, ?, ?, ?, 1, 'LS', ?, ?, 0, ?, 0, 1, ?)",
            {projectID, creditID, datum, "Gutschrift " + g->get<std::string>(2), g->at(3), betrag, betrag, satz,
             userID > 0 ? db::Value(userID) : db::Value()});
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Projektposition zur Gutschrift " + std::to_string(creditID) + " (Projekt " +
                                std::to_string(projectID) + ") konnte nicht angelegt werden: " + e.what());
  }
}

}  // namespace kh::betriebe
