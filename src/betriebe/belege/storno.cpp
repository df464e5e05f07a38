// Cancelling invoices. The cancellation credit note, its negated lines,
// the invoice's new status, the mirror postings and the offset against the
// invoice commit together: a failure stores nothing and is returned, so a
// cancelled invoice never stands without its credit note's postings. Stock
// is taken back after the commit and never undoes the cancellation.
#include <cmath>
#include <ctime>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/belege/shop_storno.h"
#include "betriebe/stamm/betrieb.h"
#include "common/haltepunkt.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/gemeldet.h"
#include "finance/geldtuer.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

db::Value stornoIdOderNull(int64_t v) { return v > 0 ? db::Value(v) : db::Value(); }

// A credit note the invoice had before its cancellation.
struct StornoVorGutschrift {
  int64_t id;
  std::string nummer;
  double netto, rabatt, steuer, brutto;
};

}  // namespace

CreditSettlement PlanCreditSettlement(double invoiceGross, double invoicePaid, double creditGross) {
  CreditSettlement s;
  s.InvoiceOpen = std::max(0.0, money::RoundN(std::abs(invoiceGross) - invoicePaid, 2));
  s.CreditAmount = money::RoundN(std::abs(creditGross), 2);
  double o = std::min(s.InvoiceOpen, s.CreditAmount);
  s.Offset = o < 0.005 ? 0 : money::RoundN(o, 2);
  s.Refund = money::RoundN(s.CreditAmount - s.Offset, 2);
  return s;
}

CreditSettlement BelegStorno::verrechneGutschrift(int64_t creditID, int64_t invoiceID, const std::string& date,
                                                         int64_t userID, double invoiceOpen) const {
  CreditSettlement s;
  inTx([&](const DocumentRepository& r) {
    // Under the group's lock that the credit note's own transaction took
    // before it read anything: the documents as they stand now.
    finance::AusgangSperren(*r.Tx, invoiceID);
    const Document g = r.GetKopf(creditID);
    const Document inv = r.GetKopf(invoiceID);
    // What the credit note has settled already (the deduction a
    // cancellation of a final invoice mirrors) is not set off again; what
    // is open on the invoice is what its receivable held before the credit
    // note, as the caller read it under the same lock.
    s = PlanCreditSettlement(invoiceOpen, 0, std::max(0.0, money::RoundN(std::abs(g.TotalGross) - g.PaidAmount, 2)));
    s.InvoicePaid = inv.PaidAmount;
    s.InvoiceStatus = inv.Status;
    // Whatever is set off: the credit note stands in its invoice's figure
    // from now on (a down payment holds no posting the figure would follow).
    r.offenVormerken(invoiceID);
    r.offenVormerken(creditID);
    if (s.Offset < 0.005) return;
    const db::Value wer = stornoIdOderNull(userID);
    try {
      r.x("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`, `reference`, `notes`, "
          "`created_by`) VALUES (?, ?, ?, 'credit', ?, ?, ?)",
          {invoiceID, date, s.Offset, g.DocumentNumber, "Verrechnung mit Gutschrift " + g.DocumentNumber, wer});
    } catch (...) {
      belegFehlerWeiter("Verrechnung auf der Rechnung");
    }
    const double bezahlt = money::RoundN(s.Offset + inv.PaidAmount, 2);
    std::string status = inv.Status;
    if (status != "cancelled" && status != "refunded")
      status = bezahlt >= std::abs(inv.TotalGross) - 0.005 ? "paid" : "partially_paid";
    try {
      r.x("UPDATE `documents` SET `paid_amount` = ?, `status` = ? WHERE `id` = ?", {bezahlt, status, invoiceID});
    } catch (...) {
      belegFehlerWeiter("Rechnung konnte nicht aktualisiert werden");
    }
    try {
      r.x("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`, `reference`, `notes`, "
          "`created_by`) VALUES (?, ?, ?, 'credit', ?, ?, ?)",
          {creditID, date, s.Offset, inv.DocumentNumber, "Verrechnung mit Rechnung " + inv.DocumentNumber, wer});
    } catch (...) {
      belegFehlerWeiter("Verrechnung auf der Gutschrift");
    }
    const double gBezahlt = money::RoundN(s.Offset + g.PaidAmount, 2);
    try {
      r.x("UPDATE `documents` SET `paid_amount` = ?, `status` = ? WHERE `id` = ?",
          {gBezahlt, gBezahlt >= std::abs(g.TotalGross) - 0.005 ? "refunded" : "partially_paid", creditID});
    } catch (...) {
      belegFehlerWeiter("Gutschrift konnte nicht aktualisiert werden");
    }
    s.InvoicePaid = bezahlt;
    s.InvoiceStatus = status;
  });
  if (!Tx && s.InvoiceStatus == "paid" && s.Offset >= 0.005) meldeBelegEreignis(invoiceID, "zahlung");
  return s;
}

int64_t BelegStorno::Cancel(int64_t id, int64_t userID, const std::string& reason) const {
  std::function<void()> frei = belegSperren(id);
  struct sperreHalten {
    std::function<void()>& f;
    ~sperreHalten() {
      if (f) f();
    }
    void los() {
      if (f) f();
      f = nullptr;
    }
  } sperre{frei};

  Document d;
  try {
    d = Get(id);
  } catch (...) {
    belegFehlerWeiter("Rechnung nicht gefunden");
  }
  if (!d.IsLocked) {
    if (d.DocumentType == "offer" && !IsDraftDocumentNumber(d.DocumentNumber))
      throw Error("Angebote werden nicht storniert; ein nicht mehr benötigtes Angebot kann abgelehnt oder gelöscht "
                  "werden");
    sperre.los();  // the deletion takes the lock itself
    ganz().DeleteDocument(id);
    return 0;
  }
  if (d.Status == "cancelled" || d.CancelledByDocumentID) throw Error("diese Rechnung ist bereits storniert");
  if (d.Status == "refunded")
    throw Error("die Rechnung wurde bereits vollständig gutgeschrieben und kann nicht zusätzlich storniert werden");
  if (d.DocumentType != "invoice" && d.DocumentType != "credit_note" && d.DocumentType != "self_billing")
    throw Error("nur Rechnungen können storniert werden");
  if (d.DocumentType == "credit_note") throw Error("Gutschriften können nicht storniert werden");
  if (d.DocumentType == "self_billing")
    throw Error("Abrechnungsgutschriften werden über „Gutschrift stornieren“ in der Belegansicht storniert");
  const bool anzahlung = d.InvoiceKind == "down_payment";
  const char* kVerrechnet =
      "die Anzahlungsrechnung wurde bereits in einer Schlussrechnung verrechnet und kann nicht storniert werden";
  if (anzahlung && AnzahlungAbgezogen(ganz(), id)) throw Error(kVerrechnet);
  Betrieb b;
  try {
    b = Repository(DB, Tx).Get(d.BetriebID);
  } catch (...) {
    belegFehlerWeiter("Betrieb nicht gefunden");
  }
  // The cancellation is issued now, by the seller as it is now.
  Betrieb verkaeufer = b;
  if (Tx) ApplyGlobalPdfLayout(*Tx, &verkaeufer);
  else ApplyGlobalPdfLayout(DB, &verkaeufer);
  const std::string verkaeuferSnap = VerkaeuferSnapshotJSON(verkaeufer);
  const std::string heute = belegJetzt("%Y-%m-%d");
  const int64_t jahr = std::stoll(heute.substr(0, 4));
  std::string nummer;
  // The reason is kept on the cancellation itself, where the customer and
  // an auditor read it.
  std::string hinweis = "Storno zur Rechnung " + d.DocumentNumber + " vom " + fmtde::Date(d.DocumentDate) + ".";
  std::string grund = reason;
  for (char& c : grund)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  grund = trim(grund);
  if (grund.size() > 500) throw Error("Der Grund der Stornierung darf höchstens 500 Zeichen lang sein.");
  if (!grund.empty()) hinweis += " Grund: " + grund;
  // A final invoice's cancellation mirrors it: it takes back the total, the
  // deducted down payments with it, so that it asks back only the amount
  // the final invoice asked. The down payments stand again, to be deducted
  // by the next final invoice.
  const std::vector<AnzahlungsAbzug> abzuege =
      d.InvoiceKind == "final" ? AnzahlungenZurSchlussrechnung(ganz(), id) : std::vector<AnzahlungsAbzug>{};
  double vorab = 0;
  for (const auto& a : abzuege) vorab += a.Brutto();
  vorab = money::RoundN(vorab, 2);
  std::string abzugText;
  if (vorab >= 0.005) {
    std::vector<std::string> teile;
    for (const auto& a : abzuege) {
      std::string t = a.Nummer;
      if (!a.Datum.empty()) t += " vom " + fmtde::Date(a.Datum);
      std::vector<AnzahlungsTeil> jeSatz = a.Teile;
      if (jeSatz.empty()) jeSatz.push_back({a.Satz, a.Netto, a.USt});
      std::vector<std::string> saetze;
      for (const auto& x : jeSatz)
        saetze.push_back("netto " + fmtde::Money(x.Netto) + ", USt " + fmtde::Qty(x.Satz) +
                         " %: " + fmtde::Money(x.USt));
      teile.push_back(t + ": " + fmtde::Money(a.Brutto()) + " (" + join(saetze, "; ") + ")");
    }
    abzugText = " Die Rechnung zog die Anzahlung(en) " + join(teile, ", ") + " ab; storniert wird sie mit diesem "
                "Abzug, zurückgenommen wird der Betrag von ";
  }
  // What the cancellation asks back of a final invoice: what it takes back
  // less the deducted down payments.
  auto vorabText = [&](double zurueck) {
    return abzugText + fmtde::Money(money::RoundN(zurueck - vorab, 2)) +
           ". Die Anzahlung(en) bleiben bestehen und werden mit der nächsten Schlussrechnung verrechnet.";
  };
  int64_t gutschrift = 0;
  std::vector<int64_t> freigegeben;
  const db::Value wer = stornoIdOderNull(userID);
  inTx([&](const DocumentRepository& r) {
    // The one door for money: the group is locked before anything of it is
    // read; a payment, credit note or write-off that came in since the
    // checks above is seen here.
    const finance::Belegstand stand = finance::AusgangSperren(*r.Tx, id);
    if (stand.Status == "cancelled" || stand.Storniert) throw Error("diese Rechnung ist bereits storniert");
    if (stand.Status == "refunded")
      throw Error("die Rechnung wurde bereits vollständig gutgeschrieben und kann nicht zusätzlich storniert werden");
    // What the invoice still asked before its cancellation: what the ledger
    // keeps for it, never more than its payments leave. The cancellation
    // takes all of it, so a direct debit on its way refuses it.
    const double offenVorher = stand.OffenHoechstens();
    finance::BelegKorrekturZulassen(stand, "die Stornierung", offenVorher);
    // The cancellation corrects the return of its own day: not one already
    // filed (a down payment posts nothing here).
    if (!anzahlung) finance::ZeitraumOffenPruefen(*r.Tx, d.BetriebID, heute, "die Stornierung");
    // What earlier credit notes took back is credited already: the
    // cancellation takes back the rest, so that the invoice is never
    // credited beyond its amount, in the ledger, the VAT return and what the
    // customer is owed alike. Their lines follow the invoice's with the
    // opposite sign, each rate's figure is the invoice's less theirs.
    std::vector<StornoVorGutschrift> frueher;
    for (const auto& z : r.q("SELECT g.`id`, COALESCE(g.`document_number`, ''), COALESCE(g.`subtotal_net`, 0), "
                             "COALESCE(g.`discount_total`, 0), COALESCE(g.`tax_total`, 0), COALESCE(g.`total_gross`, "
                             "0) FROM `documents` g WHERE " + GutschriftenDerRechnungSQL("g") + " ORDER BY g.`id`",
                             {id}))
      frueher.push_back({z.get<int64_t>(0), z.get<std::string>(1), z.get<double>(2), z.get<double>(3),
                         z.get<double>(4), z.get<double>(5)});
    double gutNetto = 0, gutRabatt = 0, gutSteuer = 0, gutBrutto = 0;
    std::vector<std::string> genannt;
    for (const auto& g : frueher) {
      gutNetto = money::RoundN(gutNetto + g.netto, 2);
      gutRabatt = money::RoundN(gutRabatt + g.rabatt, 2);
      gutSteuer = money::RoundN(gutSteuer + g.steuer, 2);
      gutBrutto = money::RoundN(gutBrutto + g.brutto, 2);
      genannt.push_back(g.nummer + " über " + fmtde::Money(std::abs(g.brutto)));
    }
    const double rest = money::RoundN(std::abs(d.TotalGross) - std::abs(gutBrutto), 2);
    if (!frueher.empty() && rest < 0.005)
      throw Error("die Rechnung wurde bereits vollständig gutgeschrieben und kann nicht zusätzlich storniert werden");
    std::string text = hinweis;
    if (!frueher.empty())
      text += " Bereits gutgeschrieben mit " + join(genannt, ", ") + "; storniert wird der verbleibende Betrag von " +
              fmtde::Money(rest) + ".";
    if (vorab >= 0.005) text += vorabText(rest);
    // Drawn inside the cancellation's transaction: a cancellation that never
    // commits uses up no number, so the credit-note range keeps no gaps.
    try {
      nummer = Numbering->NextDocumentNumberTx(*r.Tx, d.BetriebID, "credit_note", b.CreditNotePrefix, b.InvoiceDigits,
                                               jahr);
    } catch (...) {
      belegFehlerWeiter("Gutschriftnummer konnte nicht vergeben werden");
    }
    try {
      gutschrift =
          r.x("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `parent_document_id`, "
              "`project_id`, `customer_id`, `billing_address_id`, `shipping_address_id`, `billing_snapshot`, "
              "`shipping_snapshot`, `customer_snapshot`, `status`, `document_date`, `service_date_from`, "
              "`service_date_to`, `currency`, `tax_mode`, `tax_scheme`, `country_of_supply`, `leitweg_id`, "
              "`subtotal_net`, `discount_total`, `tax_total`, `total_gross`, `payment_terms`, `payment_method`, "
              "`reference`, `epc_qr_enabled`, `sepa_mandate_id`, `notes_customer`, `notes_customer_enabled`, "
              "`is_locked`, `locked_at`, `locked_by`, `created_by`, `seller_snapshot`, `prepaid_amount`, "
              "`paid_amount`) SELECT `betrieb_id`, 'credit_note', ?, `id`, "
              "`project_id`, `customer_id`, `billing_address_id`, `shipping_address_id`, `billing_snapshot`, "
              "`shipping_snapshot`, `customer_snapshot`, 'open', ?, `service_date_from`, `service_date_to`, "
              "`currency`, `tax_mode`, `tax_scheme`, `country_of_supply`, `leitweg_id`, ROUND(-`subtotal_net` - ?, 2), "
              "ROUND(-`discount_total` - ?, 2), ROUND(-`tax_total` - ?, 2), ROUND(-`total_gross` - ?, 2), ?, "
              "COALESCE(`payment_method`, ''), ?, 0, NULL, ?, 1, 1, ?, ?, ?, ?, ?, ? FROM `documents` WHERE `id` = ?",
              {nummer, heute, gutNetto, gutRabatt, gutSteuer, gutBrutto,
               "Der Betrag wird erstattet bzw. mit künftigen Rechnungen verrechnet.", "Storno zu " + d.DocumentNumber,
               text, belegJetzt("%Y-%m-%d %H:%M:%S"), wer, wer, verkaeuferSnap, -vorab, vorab, id})
              .lastInsertId;
    } catch (...) {
      belegFehlerWeiter("Gutschrift konnte nicht angelegt werden");
    }
    try {
      r.x("INSERT INTO `document_items` (`document_id`, `position`, `item_type`, `variant_id`, `sku`, `name`, "
          "`short_description`, `description`, `unit_code`, `unit_price_net`, `unit_price_gross`, `discount_pct`, "
          "`tax_rate`, `tax_category`, `quantity`, `discount_amount`, `line_net`, `line_tax`, `line_gross`, "
          "`purchase_price_net`) SELECT ?, `position`, `item_type`, `variant_id`, `sku`, `name`, `short_description`, "
          "`description`, `unit_code`, `unit_price_net`, `unit_price_gross`, `discount_pct`, `tax_rate`, "
          "`tax_category`, -`quantity`, -`discount_amount`, -`line_net`, -`line_tax`, -`line_gross`, "
          "`purchase_price_net` FROM `document_items` WHERE "
          "`document_id` = ? ORDER BY `position`, `id`",
          {gutschrift, id});
      // The lines of the earlier credit notes back, after the invoice's.
      int64_t nach = r.q1("SELECT COALESCE(MAX(`position`), 0) FROM `document_items` WHERE `document_id` = ?", {id})
                         ->get<int64_t>(0);
      for (const auto& g : frueher) {
        r.x("INSERT INTO `document_items` (`document_id`, `position`, `item_type`, `variant_id`, `sku`, `name`, "
            "`short_description`, `description`, `unit_code`, `unit_price_net`, `unit_price_gross`, `discount_pct`, "
            "`tax_rate`, `tax_category`, `quantity`, `discount_amount`, `line_net`, `line_tax`, `line_gross`, "
            "`purchase_price_net`) SELECT ?, `position` + ?, `item_type`, `variant_id`, `sku`, `name`, "
            "`short_description`, ?, `unit_code`, `unit_price_net`, `unit_price_gross`, `discount_pct`, `tax_rate`, "
            "`tax_category`, -`quantity`, -`discount_amount`, -`line_net`, -`line_tax`, -`line_gross`, "
            "`purchase_price_net` FROM `document_items` WHERE `document_id` = ? ORDER BY `position`, `id`",
            {gutschrift, nach, "Bereits gutgeschrieben mit Gutschrift " + g.nummer, g.id});
        nach += r.q1("SELECT COALESCE(MAX(`position`), 0) FROM `document_items` WHERE `document_id` = ?", {g.id})
                    ->get<int64_t>(0);
      }
    } catch (...) {
      belegFehlerWeiter("Gutschrift-Position konnte nicht gespeichert werden");
    }
    if (anzahlung && AnzahlungAbgezogen(r, id)) throw Error(kVerrechnet);
    db::ExecResult markiert;
    try {
      markiert = r.x("UPDATE `documents` SET `status` = 'cancelled', `cancelled_by_document_id` = ? WHERE `id` = ? "
                     "AND `status` <> 'cancelled' AND `cancelled_by_document_id` IS NULL",
                     {gutschrift, id});
    } catch (...) {
      belegFehlerWeiter("Rechnung konnte nicht als storniert markiert werden");
    }
    if (markiert.rowsAffected != 1) throw Error("diese Rechnung ist bereits storniert");
    // Before the offset below writes its payment: an unpaid invoice would
    // look paid afterwards and its shop order would never be cancelled.
    if (d.DocumentType == "invoice") ShopStornoAnfordern(*r.Tx, id);
    // A down payment was never posted as a receivable and its VAT arose
    // only with its money: its cancellation posts nothing. What it set off
    // below needs no posting, and what it owes back leaves the down-payment
    // account with its VAT when it is paid back (§ 17 Abs. 2 Nr. 2 UStG).
    if (!anzahlung) {
      try {
        r.bookReceivableReverse(gutschrift, userID);
      } catch (...) {
        belegFehlerWeiter("Storno-Gutschrift konnte nicht gebucht werden");
      }
    }
    if (d.InvoiceKind == "final") {
      try {
        schlussAnzahlungenAufloesen(r, d, gutschrift, userID);
      } catch (...) {
        belegFehlerWeiter("Storno Schlussrechnung " + std::to_string(id) + ": Anzahlungsverrechnung nicht zurückgenommen");
      }
    }
    r.verrechneGutschrift(gutschrift, id, heute, userID, offenVorher);
    // The work the invoice billed is open again, with the cancellation:
    // never a cancelled invoice whose entries still count as billed.
    try {
      freigegeben = projektPositionenNachStornoTx(*r.Tx, id);
    } catch (...) {
      belegFehlerWeiter("Projekt-Positionen konnten nicht freigegeben werden");
    }
    haltepunkt("storno_vor_commit");
  });
  haltepunkt("storno_nach_commit");
  try {
    ganz().applyDocumentStockOut(id, userID, true);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Storno " + std::to_string(id) + ": Lagerbewegungen konnten nicht zurückgenommen werden: " + e.what());
  }
  // Material of the released entries is on the site again until billed
  // anew; a cancellation that released nothing (a lump sum, a down
  // payment) is entered into the project as its credit note.
  if (!freigegeben.empty()) {
    if (!Tx) projektPositionenWiederVorlaeufig(ganz(), freigegeben);
  } else if (d.ProjectID > 0) {
    createCreditProjectEntry(gutschrift, d.ProjectID, userID);
  }
  sperre.los();
  meldeBelegEreignis(id, "storniert");
  return gutschrift;
}

}  // namespace kh::betriebe
