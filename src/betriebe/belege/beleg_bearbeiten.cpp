// Editing the lines and the header of a draft. Each operation is one
// transaction that tests the lock inside and ends with the recalculated
// totals, so an edit racing a finalisation either lands in the final totals
// or is refused.
#include <algorithm>
#include <cstdio>
#include <set>

#include "schema/regel.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/artikel/rabatte.h"
#include "betriebe/belege/steuerschema.h"
#include "betriebe/stamm/payment_methods.h"
#include "common/log.h"
#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "schema/spalten.h"

namespace kh::betriebe {

namespace {

// Turns an empty string into SQL NULL, so optional text columns have one form for "no value". A
// string of blanks is not empty and is stored as it is, unless the caller trims it first, as
// UpdateHeader does for the delivery address.
db::Value bearbTextOderNull(const std::string& s) {
  if (s.empty()) return db::Null{};
  return s;
}

}  // namespace

// False means locked and nothing else: an unknown id raises db::NoRows instead of looking like a
// finalised document.
bool BelegBearbeitung::isEditable(int64_t id) const {
  auto r = q1("SELECT `is_locked` FROM `documents` WHERE `id` = ?", {id});
  if (!r) throw db::NoRows();
  return r->get<int64_t>(0) == 0;
}

// An empty code passes, because callers may leave the unit out; UpdateItem then keeps the stored
// one. A code that is given must exist in `units`, and the refusal names table, column and label.
void BelegBearbeitung::validateUnitCode(const std::string& code) const {
  if (code.empty()) return;
  if (!q1("SELECT 1 FROM `units` WHERE `code` = ?", {code}))
    throw schema::WertFehler("document_items", "unit_code", "Einheit", code,
                             "ist keine gültige Mengeneinheit – für XRechnung-Konformität ist ein gültiger "
                             "UN/CEFACT-Code erforderlich (z. B. C62 für Stück, HUR für Stunde)");
}

// Appends a line and returns its id. The steps build on each other: the header row gives lock,
// type and scheme, computeItem turns the input into amounts, type and scheme then adjust the
// computed line, and only the adjusted line is inserted.
int64_t BelegBearbeitung::AddItem(int64_t id, double defaultRate, const DocumentItemInput& in) const {
  int64_t neu = 0;
  inTx([&](const DocumentRepository& r) {
    // One read fetches the lock together with the type and tax scheme needed further down, so all
    // three describe the same state of the document.
    auto kopf = r.q1("SELECT `is_locked`, `document_type`, `tax_scheme` FROM `documents` WHERE `id` = ?", {id});
    if (!kopf) throw NotFound("Beleg nicht gefunden: " + std::string(db::NoRows().what()));
    if (kopf->get<int64_t>(0) != 0) throw ErrBelegGesperrt();
    r.validateUnitCode(in.UnitCode);
    DocumentItem it = computeItem(in, defaultRate);
    // A delivery note carries quantities but no money. The zeroing comes after computeItem, which
    // would otherwise fill the amounts again; quantity, tax rate and purchase price are left as
    // computed.
    if (kopf->get<std::string>(1) == "delivery_note") {
      it.UnitPriceNet = it.UnitPriceGross = it.DiscountPct = it.DiscountAmount = 0;
      it.LineNet = it.LineTax = it.LineGross = 0;
    }
    // The SKU goes through belegArtikelnummer with the variant id, or 0 when the line has no
    // variant. A missing or empty SKU skips the lookup.
    if (it.SKU && !it.SKU->empty()) it.SKU = belegArtikelnummer(r.Tx, DB, *it.SKU, it.VariantID.value_or(0));
    // Under the margin scheme a line without purchase price takes the one
    // paid on the latest self-billing credit note of the article.
    if (kopf->get<std::string>(2) == "margin_scheme" && it.PurchasePriceNet < 0.005 && it.VariantID.value_or(0) > 0) {
      // Under half a cent counts as "no purchase price": 0.004 would print as 0.00 and is
      // replaced, 0.01 is kept as entered. The lookup goes by variant, so a line without one keeps
      // what it has, as does a variant for which nothing is found.
      const Einkaufspreis ek = LastPurchaseFromSelfBilling(r, *it.VariantID);
      if (ek.Gefunden) {
        it.PurchasePriceNet = ek.Preis;
        char b[64];
        std::snprintf(b, sizeof b, "%.2f", ek.Preis);
        log::line(log::kInfo, "Differenzbesteuerung: Einkaufspreis " + std::string(b) + " aus " + ek.Belegnummer +
                  " übernommen (Variante " + std::to_string(*it.VariantID) + ")");
      }
    }
    // The new line goes to the end. COALESCE yields 0 for a document without lines, so the first
    // gets 1. Gaps left by deletions are not filled: with positions 1 and 3 the next one is 4.
    const int64_t pos =
        r.q1("SELECT COALESCE(MAX(`position`), 0) FROM `document_items` WHERE `document_id` = ?", {id})->get<int64_t>(0) +
        1;
    try {
      neu = r.x("INSERT INTO `document_items` (`document_id`, `position`, `sku`, `name`, `short_description`, "
                "`description`, `unit_code`, `quantity`, `unit_price_net`, `unit_price_gross`, `discount_pct`, "
                "`discount_amount`, `tax_rate`, `tax_category`, `purchase_price_net`, `line_net`, `line_tax`, "
                "`line_gross`, `variant_id`, `source_document_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "?, ?, ?, ?, ?, ?)",
                {id, pos, it.SKU, it.Name, it.ShortDescription, it.Description, it.UnitCode, it.Quantity,
                 it.UnitPriceNet, it.UnitPriceGross, it.DiscountPct, it.DiscountAmount, it.TaxRate, it.TaxCategory,
                 it.PurchasePriceNet, it.LineNet, it.LineTax, it.LineGross, it.VariantID, it.SourceDocumentID})
                .lastInsertId;
    } catch (const std::exception&) {
      belegFehlerWeiter("Position konnte nicht gespeichert werden");
    }
    // the first line makes a provisional draft an ordinary one
    r.x("UPDATE `documents` SET `is_provisional` = 0 WHERE `id` = ? AND `is_provisional` = 1", {id});
    // Must stay behind the insert and inside the transaction, so the totals include the new line
    // and are committed together with it.
    r.recalcTotalsHier(id);
  });
  return neu;
}

// Rewrites the editable part of a line and computes its amounts here, not through computeItem.
// SKU, variant, purchase price, position and source document are not in the UPDATE and keep their
// stored values.
void BelegBearbeitung::UpdateItem(int64_t id, int64_t itemID, const DocumentItemInput& in) const {
  inTx([&](const DocumentRepository& r) {
    // The lock is tested before anything is read or written, within the same transaction as the
    // change.
    r.sperrePruefen(id);
    auto alt = r.q1("SELECT `name`, `quantity`, `unit_price_net`, `tax_rate`, `discount_pct`, `unit_code` FROM "
                    "`document_items` WHERE `id` = ? AND `document_id` = ?",
                    {itemID, id});
    if (!alt) throw NotFound("Position nicht gefunden");
    // A blank unit means "not changed": the stored code is carried over without being validated
    // again. Only a code sent by the caller is checked against `units`.
    const std::string unit = trim(in.UnitCode);
    std::string unitNeu = alt->get<std::string>(5);
    if (!unit.empty()) {
      r.validateUnitCode(unit);
      unitNeu = unit;
    }
    // The percentage is limited before it is used: 120 becomes 100 and gives a net of 0 rather
    // than a negative one, and -5 becomes 0 rather than a surcharge.
    const double pct = std::clamp(in.DiscountPct, 0.0, 100.0);
    // Each step rounds to four decimals and feeds the next, so the stored columns add up among
    // themselves. Example: 3 × 19.99 with 10 % discount and 19 % tax gives amount 59.97, discount
    // 5.997, net 53.973, tax 10.2549 and gross 64.2279.
    const double amount = money::RoundN(in.Quantity * in.UnitPriceNet, 4);
    const double rabatt = money::RoundN(amount * pct / 100.0, 4);
    const double net = money::RoundN(amount - rabatt, 4);
    const double tax = money::RoundN(net * in.TaxRate / 100.0, 4);
    const double gross = money::RoundN(tax + net, 4);
    // The input check and the amount check below both come before the UPDATE, so a refused value
    // is reported before anything has been written.
    positionsEingabePruefen(in);
    const double unitGross = BruttoAusNetto(in.UnitPriceNet, in.TaxRate);
    schema::BetragPruefen("document_items", "line_gross", gross, "Positionsbetrag");
    db::ExecResult e;
    try {
      e = r.x("UPDATE `document_items` SET `name` = ?, `short_description` = ?, `description` = ?, `unit_code` = ?, "
              "`quantity` = ?, `unit_price_net` = ?, `unit_price_gross` = ?, `discount_pct` = ?, `discount_amount` = ?, "
              "`tax_rate` = ?, `line_net` = ?, `line_tax` = ?, `line_gross` = ? WHERE `id` = ? AND `document_id` = ?",
              {in.Name, bearbTextOderNull(in.ShortDescription), bearbTextOderNull(in.Description),
               bearbTextOderNull(unitNeu), in.Quantity, in.UnitPriceNet, unitGross, pct, rabatt, in.TaxRate, net, tax,
               gross, itemID, id});
    } catch (const std::exception&) {
      belegFehlerWeiter("Position konnte nicht aktualisiert werden");
    }
    // The WHERE clause names the line and the document, so a line id belonging to another document
    // matches no row and ends here instead of changing that document.
    if (e.rowsAffected == 0) throw NotFound("Position nicht gefunden");
    std::string scheme;
    if (auto s = r.q1("SELECT `tax_scheme` FROM `documents` WHERE `id` = ?", {id})) scheme = s->get<std::string>(0);
    const std::string kat = toUpper(trim(in.TaxCategory));
    // Stays unset when the scheme gives no answer, and the stored category is then kept. That is
    // the case for export with a category other than G or O, for intra_eu with one other than K or
    // AE, and for schemes not listed here, such as margin_scheme.
    std::optional<std::string> neueKat;
    if (scheme == "export") {
      if (kat == "G" || kat == "O") neueKat = kat;
    } else if (scheme == "intra_eu") {
      if (kat == "K" || kat == "AE") neueKat = kat;
    } else if (scheme.empty() || scheme == "standard") {
      // With the standard scheme the rate decides first: 19 % is S even if E was sent. At 0 % a
      // sent E or Z is kept, and other input, including S or blank, becomes Z.
      neueKat = in.TaxRate > 0 ? "S" : ((kat == "E" || kat == "Z") ? kat : "Z");
    }
    if (neueKat)
      r.x("UPDATE `document_items` SET `tax_category` = ? WHERE `id` = ? AND `document_id` = ?", {*neueKat, itemID, id});
    r.recalcTotalsHier(id);
  });
}

// Deletes a line and reopens what it had billed. Project entries and subscription periods are
// handled inside the transaction; their follow-up work waits in frei and abos until it has ended.
void BelegBearbeitung::DeleteItem(int64_t id, int64_t itemID) const {
  std::vector<int64_t> frei, abos;
  inTx([&](const DocumentRepository& r) {
    r.sperrePruefen(id);
    // Collected while the line still exists, because the release after the DELETE needs to know
    // which entries it had billed.
    const auto eintraege = projektPositionenDerZeile(*r.Tx, itemID);
    // The subscription periods this line billed are open again, and their
    // subscriptions say so in their history.
    abos.clear();
    // The subscription table may be absent from a database; this step is then skipped and the line
    // is deleted all the same.
    if (db::tableExistsOn(*r.Tx, "subscription_invoice_items")) {
      // DISTINCT gives one history entry per subscription, even if the line billed several of its
      // periods.
      for (const auto& a : r.Tx->query("SELECT DISTINCT `subscription_id` FROM `subscription_invoice_items` WHERE "
                                       "`document_item_id` = ? AND `document_id` = ?",
                                       {itemID, id}))
        abos.push_back(a.get<int64_t>(0));
      if (!abos.empty()) {
        r.x("DELETE FROM `subscription_invoice_items` WHERE `document_item_id` = ? AND `document_id` = ?", {itemID, id});
        for (int64_t abo : abos)
          r.x("INSERT INTO `subscription_history` (`subscription_id`, `action`, `details`) VALUES (?, 'hinweis', "
              "'Rechnungsposition entfernt – der Zeitraum wurde wieder zur Abrechnung freigegeben.')",
              {abo});
      }
    }
    db::ExecResult e;
    try {
      e = r.x("DELETE FROM `document_items` WHERE `id` = ? AND `document_id` = ?", {itemID, id});
    } catch (const std::exception&) {
      belegFehlerWeiter("Position konnte nicht gelöscht werden");
    }
    // Thrown inside the transaction, so the subscription rows removed and history entries written
    // above are undone as well.
    if (e.rowsAffected == 0) throw NotFound("Position nicht gefunden");
    // the project entries only this line billed are open again
    frei = eintraege.empty() ? std::vector<int64_t>{} : projektPositionenFreigeben(*r.Tx, id, itemID, eintraege);
    r.recalcTotalsHier(id);
  });
  // Skipped when this object already works inside a caller's transaction, since the deletion is
  // not yet final at this point.
  if (!Tx) projektPositionenWiederVorlaeufig(ganz(), frei);
  // ReleaseBilledPeriods is optional; when unset, the periods are still freed by the DELETE above.
  // It is called only if the line had billed a subscription.
  if (!abos.empty() && ReleaseBilledPeriods) ReleaseBilledPeriods(abos);
}

// The new customer must already be stored on the document: the new term is read through its
// `customer_id`, and only the old one comes from alterKunde. Example: dated 1 March with an old
// term of 14 days and due on 15 March, a new term of 30 days moves it to 31 March. Due on 20
// March, it was set by hand and stays.
std::string BelegBearbeitung::FaelligkeitNachKunde(int64_t id, int64_t alterKunde) const {
  std::string neu;
  inTx([&](const DocumentRepository& r) {
    auto k = r.q1("SELECT `document_type`, `betrieb_id`, COALESCE(`customer_id`, 0), COALESCE(CAST(`document_date` "
                  "AS CHAR), ''), COALESCE(CAST(`due_date` AS CHAR), ''), COALESCE(`is_locked`, 0) FROM `documents` "
                  "WHERE `id` = ?",
                  {id});
    // Leaves only the lambda. neu is still empty, so the caller gets an empty string for an
    // unknown, locked or non-invoice document too.
    if (!k || k->get<std::string>(0) != "invoice" || k->get<int64_t>(5) != 0) return;
    const int64_t betrieb = k->get<int64_t>(1);
    // Keeps the ten characters of the date part, so a time portion cannot disturb the comparison.
    const std::string datum = k->get<std::string>(3).substr(0, 10), faellig = k->get<std::string>(4).substr(0, 10);
    if (faellig.empty() || faellig != FaelligAm(datum, ZahlungszielTageTx(*r.Tx, betrieb, alterKunde))) return;
    neu = FaelligAm(datum, ZahlungszielTageTx(*r.Tx, betrieb, k->get<int64_t>(2)));
    if (!neu.empty() && neu != faellig)
      r.x("UPDATE `documents` SET `due_date` = ? WHERE `id` = ? AND `is_locked` = 0", {neu, id});
  });
  return neu;
}

// Works in two stages. Customer, payment method and discount are checked and normalised on the
// copy in before the transaction; inside it the lock is tested, the due date and mandate are
// settled and the row is written. vorher holds the customer before the change, which the discount,
// due date and shipping address steps need.
void BelegBearbeitung::UpdateHeader(int64_t id, const UpdateHeaderInput& input) const {
  UpdateHeaderInput in = input;
  std::string typ, vorherTyp;
  int64_t vorher = 0;
  {
    auto k = q1("SELECT `document_type`, COALESCE(`customer_id`, 0), `global_discount_type`, `betrieb_id`, "
                "COALESCE(`payment_method`, '') FROM `documents` WHERE `id` = ?",
                {id});
    if (!k) throw NotFound("Beleg nicht gefunden: " + std::string(db::NoRows().what()));
    typ = k->get<std::string>(0);
    vorher = k->get<int64_t>(1);
    // a method the business offers (its active ones), or the one the
    // document already has; nothing else is a payment method of it
    if (const std::string zahlart = trim(in.PaymentMethod);
        !zahlart.empty() && zahlart != trim(k->get<std::string>(4))) {
      bool angeboten = false;
      for (const auto& m : PaymentMethodRepository(DB).List(k->get<int64_t>(3)))
        angeboten = angeboten || (m.IsActive && m.MethodKey == zahlart);
      if (!angeboten) throw Invalid("„Zahlungsart“: «" + zahlart + "» ist keine Zahlungsart des Betriebs.");
    }
  }
  if (in.GlobalDiscountType != "percent" && in.GlobalDiscountType != "absolute") in.GlobalDiscountType.clear();
  // without a known type there is no total discount, so no value is kept either
  if (in.GlobalDiscountValue <= 0 || in.GlobalDiscountType.empty()) {
    // Type and value are cleared as a pair: "percent" with 0 ends as no type and 0, just like an
    // unknown type with 10.
    in.GlobalDiscountType.clear();
    in.GlobalDiscountValue = 0;
  }
  if (typ != "self_billing") {
    if (in.CustomerID < 1) throw Error("bitte einen Kunden auswählen");
    auto c = q1("SELECT COALESCE(`is_blocked`, 0) FROM `customers` WHERE `id` = ?", {in.CustomerID});
    if (!c) throw NotFound("Kunde nicht gefunden: " + std::string(db::NoRows().what()));
    if (c->get<int64_t>(0) == 1) throw Error("der zugeordnete Kunde ist gesperrt");
    if (typ == "offer" || typ == "order_confirmation" || typ == "invoice") {
      // The adjustment works on DB and not on a transaction, so it runs before inTx opens one.
      // Inside a caller's transaction it is left out and the discount stays as sent.
      if (!Tx) {
        auto w = pauschalBeiKundenwechsel(DB, vorher, in.CustomerID, in.GlobalDiscountType, in.GlobalDiscountValue);
        in.GlobalDiscountType = w.Typ;
        in.GlobalDiscountValue = w.Wert;
      }
    }
  }
  inTx([&](const DocumentRepository& r) {
    // Read again because the first look at the row happened outside the transaction, and the
    // document may have been finalised since.
    auto k = r.q1("SELECT `is_locked`, `betrieb_id`, `contact_id`, COALESCE(CAST(`document_date` AS CHAR), ''), "
                  "COALESCE(CAST(`due_date` AS CHAR), '') FROM `documents` WHERE `id` = ?",
                  {id});
    if (!k) throw NotFound("Beleg nicht gefunden: " + std::string(db::NoRows().what()));
    if (k->get<int64_t>(0) != 0) throw ErrBelegGesperrt();
    // An invoice's due date that still is the date plus the payment term
    // follows a new date or customer; one the user set stays.
    if (typ == "invoice") {
      const std::string altDatum = k->get<std::string>(3).substr(0, 10), altFaellig = k->get<std::string>(4).substr(0, 10);
      const int64_t betrieb = k->get<int64_t>(1);
      const int64_t altTage = ZahlungszielTageTx(*r.Tx, betrieb, vorher);
      // The stored due date counts as automatic only if it equals the stored date plus the old
      // customer's term; an empty one does not.
      const bool automatisch = !altFaellig.empty() && altFaellig == FaelligAm(altDatum, altTage);
      // Untouched, or moved along with the date by the page under the old term.
      const std::string gesendet = trim(in.DueDate);
      const bool mitgezogen = gesendet == altFaellig || gesendet == FaelligAm(in.DocumentDate, altTage);
      // Example: dated 1 March, term 14, due 15 March, and the date moves to 10 March. A sent due
      // date of 15 March (untouched) or 24 March (moved along) is recalculated with the current
      // customer's term; 20 March is the user's own choice and is stored.
      if (automatisch && mitgezogen && (in.DocumentDate != altDatum || in.CustomerID != vorher)) {
        const std::string neu = FaelligAm(in.DocumentDate, ZahlungszielTageTx(*r.Tx, betrieb, in.CustomerID));
        if (!neu.empty()) in.DueDate = neu;
      }
    }
    // A self-billing note has a contact as payee instead of a customer. The UPDATE below does not
    // write `contact_id`, so it must already be stored.
    if (typ == "self_billing" && (k->at(2).isNull() || k->get<int64_t>(2) < 1))
      throw Error("bitte den Zahlungsempfänger auswählen");
    // Stays NULL for other payment methods, so moving away from direct debit also removes the
    // mandate from the document.
    db::Value mandat = db::Null{};
    if (in.PaymentMethod == "direct_debit") {
      // Only active mandates of this customer count, either for this business or with `betrieb_id`
      // 0. The requested one is taken if it is among them; otherwise a single mandate is chosen by
      // itself. With two or more and no match, gewaehlt stays 0 and the change is refused.
      auto m = r.q("SELECT `id` FROM `customer_sepa_mandates` WHERE `customer_id` = ? AND `status` = 'active' AND "
                   "(`betrieb_id` = 0 OR `betrieb_id` = ?) ORDER BY `sign_date` DESC, `id` DESC",
                   {in.CustomerID, k->get<int64_t>(1)});
      int64_t gewaehlt = 0;
      for (const auto& row : m)
        if (in.SepaMandateID > 0 && row.get<int64_t>(0) == in.SepaMandateID) gewaehlt = in.SepaMandateID;
      if (gewaehlt == 0 && m.size() == 1) gewaehlt = m[0].get<int64_t>(0);
      if (gewaehlt == 0)
        throw Error("Zahlart „SEPA-Lastschrift“ nicht möglich: Der Kunde hat kein aktives SEPA-Lastschriftmandat. Bitte "
                    "zuerst im Kundendatensatz ein Mandat anlegen. Die Zahlart wurde nicht übernommen");
      mandat = gewaehlt;
    }
    const std::string liefer = trim(in.DeliveryAddressOverride);
    // The listed columns are overwritten as a whole, so the caller has to send the complete
    // header: a text left empty is stored as NULL. Self-billing stores no customer, whatever the
    // input holds.
    r.x("UPDATE `documents` SET `customer_id` = ?, `document_date` = ?, `due_date` = ?, `skonto_pct` = ?, "
        "`skonto_days` = ?, `reference` = ?, `order_number` = ?, `contract_number` = ?, `notes_customer` = ?, "
        "`notes_customer_enabled` = ?, `notes_internal` = ?, `additional_text` = ?, `additional_text_enabled` = ?, "
        "`payment_terms` = ?, `service_date_from` = ?, `service_date_to` = ?, `delivery_date` = ?, `payment_method` = "
        "?, `sepa_mandate_id` = ?, `delivery_address_override` = ?, `global_discount_type` = ?, "
        "`global_discount_value` = ?, `billing_address_id` = ?, `is_provisional` = 0 WHERE `id` = ? AND "
        "`is_locked` = 0",
        {typ == "self_billing" ? db::Value(db::Null{}) : db::Value(in.CustomerID), in.DocumentDate,
         bearbTextOderNull(in.DueDate), in.SkontoPct, in.SkontoDays, bearbTextOderNull(in.Reference),
         bearbTextOderNull(in.OrderNumber), bearbTextOderNull(in.ContractNumber), bearbTextOderNull(in.NotesCustomer),
         in.NotesCustomerEnabled, bearbTextOderNull(in.NotesInternal), bearbTextOderNull(in.AdditionalText),
         in.AdditionalTextEnabled, bearbTextOderNull(in.PaymentTerms), bearbTextOderNull(in.ServiceDateFrom),
         bearbTextOderNull(in.ServiceDateTo), bearbTextOderNull(in.DeliveryDate), bearbTextOderNull(in.PaymentMethod),
         mandat, bearbTextOderNull(liefer), bearbTextOderNull(in.GlobalDiscountType), in.GlobalDiscountValue,
         in.BillingAddressID > 0 ? db::Value(in.BillingAddressID) : db::Value(db::Null{}), id});
    // Three cases: unset leaves the project alone, 0 or less removes it, and a positive id assigns
    // it.
    if (in.ProjectID)
      r.x("UPDATE `documents` SET `project_id` = ? WHERE `id` = ? AND `is_locked` = 0",
          {*in.ProjectID > 0 ? db::Value(*in.ProjectID) : db::Value(db::Null{}), id});
    // A shipping address taken from the previous customer must not stay on the new customer's
    // document, so it goes together with its snapshot. An address that is not one of the previous
    // customer's is kept.
    if (typ != "self_billing" && vorher > 0 && vorher != in.CustomerID)
      r.x("UPDATE `documents` SET `shipping_address_id` = NULL, `shipping_snapshot` = NULL WHERE `id` = ? AND "
          "COALESCE(`is_locked`, 0) = 0 AND `shipping_address_id` IN (SELECT `id` FROM `customer_addresses` WHERE "
          "`customer_id` = ?)",
          {id, vorher});
    // Needed although no line changed, because the total discount may have.
    r.recalcTotalsHier(id);
  });
}

// Makes no lock test, as the choice stays open after finalisation. The row count is not looked at,
// so an unknown id changes nothing and raises nothing here.
void BelegBearbeitung::SetEpcQrEnabled(int64_t id, std::optional<int64_t> wert) const {
  x("UPDATE `documents` SET `epc_qr_enabled` = ? WHERE `id` = ?", {wert ? db::Value(*wert) : db::Value(db::Null{}), id});
}

void BelegBearbeitung::SetShippingExcluded(int64_t id, bool flag) const {
  // A row set to the value it holds counts as matched, on both engines.
  if (x("UPDATE `documents` SET `shipping_excluded` = ? WHERE `id` = ?", {int64_t(flag ? 1 : 0), id}).rowsAffected == 0)
    throw db::NoRows();
}

void BelegBearbeitung::ReorderItems(int64_t id, const std::vector<int64_t>& itemIDs) const {
  // Nothing to do, so it returns even before the lock test.
  if (id < 1 || itemIDs.empty()) return;
  inTx([&](const DocumentRepository& r) {
    r.sperrePruefen(id);
    std::set<int64_t> vorhanden;
    try {
      for (const auto& row : r.q("SELECT `id` FROM `document_items` WHERE `document_id` = ?", {id}))
        vorhanden.insert(row.get<int64_t>(0));
    } catch (const std::exception&) {
      belegFehlerWeiter("Positionen konnten nicht gelesen werden");
    }
    std::set<int64_t> gesetzt;
    int64_t pos = 0;
    for (int64_t i : itemIDs) {
      // Ids from other documents and repeated ids are passed over before ++pos, so they use up no
      // number.
      if (!vorhanden.count(i) || gesetzt.count(i)) continue;
      gesetzt.insert(i);
      r.x("UPDATE `document_items` SET `position` = ? WHERE `id` = ? AND `document_id` = ?", {++pos, i, id});
    }
    // Lines not named still hold their old positions here, which keeps their order among
    // themselves; the id settles ties. Their numbers continue from the last pos given above.
    for (const auto& row : r.q("SELECT `id` FROM `document_items` WHERE `document_id` = ? ORDER BY `position`, `id`",
                               {id})) {
      const int64_t i = row.get<int64_t>(0);
      if (gesetzt.count(i)) continue;
      r.x("UPDATE `document_items` SET `position` = ? WHERE `id` = ?", {++pos, i});
    }
  });
}

}  // namespace kh::betriebe
